/*
 * Draws a small swatch button and trades its colour with the shared panel: a click makes the well
 * the panel's target, and the panel's action comes back through the action table to changeColor.
 * The kept model colour belongs to the shown colour it was converted to, so each write of the
 * shown colour drops it.
 */
#include "platform/ui/ColorWell.h"

#include "platform/ui/ColorConversion.h"
#include "platform/ui/ColorPanel.h"
#include "platform/ui/Graphics.h"

#include <QPainter>

namespace korvo::ui {

ColorWell::ColorWell(QWidget* parent) : QPushButton(parent)
{
    setFixedSize(44, 24);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, [this] { activate(); });
}

ColorWell::~ColorWell()
{
    // The panel holds a raw pointer to its target; left set, it would dangle once the well is
    // gone.
    ColorPanel::shared().responderGone(this);
}

void ColorWell::setColor(const QColor& color)
{
    model_.reset();
    color_ = color;
    if (ColorPanel::shared().target() == this)
        ColorPanel::shared().setColor(color);
    update();
}

void ColorWell::setModelColor(const core::Color& color)
{
    setColor(toQt(color));
    // Stored last, because setColor clears it.
    model_ = color;
}

core::Color ColorWell::modelColor() const
{
    if (model_ && toQt(*model_) == color_)
        return *model_;
    return fromQt(color_);
}

void ColorWell::activate()
{
    auto& panel = ColorPanel::shared();
    panel.setTarget(this);
    panel.setColor(color_);
    panel.show();
}

const ActionTable* ColorWell::actionTable() const
{
    static const ActionTable table(nullptr, {action("changeColor:", &ColorWell::changeColor)});
    return &table;
}

void ColorWell::changeColor(const Sender&)
{
    // Written directly: setColor would push the colour back into the panel it came from.
    color_ = ColorPanel::shared().color();
    model_.reset();
    update();
    if (onColorChanged)
        onColorChanged(color_);
}

void ColorWell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The half-pixel inset puts the one-pixel border on pixel centres, so it stays sharp.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(hasFocus() ? focusRingColor() : QColor(20, 20, 24), 1.0));
    p.setBrush(QColor(58, 60, 66));
    p.drawRoundedRect(outer, 4, 4);
    const QRectF swatch = outer.adjusted(4, 4, -4, -4);
    p.setPen(QPen(QColor(0, 0, 0, 140), 1.0));
    p.setBrush(color_);
    p.drawRoundedRect(swatch, 2, 2);
}

} // namespace korvo::ui
