#pragma once
// A colour well: a small button that shows a colour. Clicking it makes the
// well the shared colour panel's target and shows the panel with the well's
// colour; the panel's "changeColor:" then sets the well's colour, and the
// well sends its own action (when one is connected, see onColorChanged).
//
// A well filled with a model colour (setModelColor) shows it at Qt's precision
// and answers it exactly (modelColor) until its colour changes, so that a
// sheet confirmed without touching the well hands back the very colour it was
// given.
//
// Threads. Main thread.

#include "platform/core/Color.h"
#include "platform/ui/Responder.h"

#include <QColor>
#include <QPushButton>

#include <functional>
#include <optional>

namespace korvo::ui {

class ColorWell : public QPushButton, public Responder {
public:
    explicit ColorWell(QWidget* parent = nullptr);
    ~ColorWell() override;

    QColor color() const { return color_; }
    // Sets the shown colour (no action is sent); the panel follows while the
    // well is its target.
    void setColor(const QColor& color);
    // Shows a model colour and keeps it, exactly, until the colour changes.
    void setModelColor(const core::Color& color);
    // The kept model colour while the well still shows it; otherwise the
    // shown colour as a device-RGB value.
    core::Color modelColor() const;

    // Makes the well the panel's target and shows the panel.
    void activate();

    const ActionTable* actionTable() const override;
    void changeColor(const Sender& sender);

    // Called after the user changed the colour through the panel.
    std::function<void(const QColor&)> onColorChanged;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor color_ = Qt::white;
    std::optional<core::Color> model_; // what setModelColor gave, while color_ shows it
};

} // namespace korvo::ui
