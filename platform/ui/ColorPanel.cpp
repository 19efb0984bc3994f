/*
 * Wraps one modeless Qt colour dialog and turns the user's colour changes into action messages.
 * The dialog's signal leads to changed, which sends to the chosen target or, without one, through
 * sendAction. A flag raised by setColor around its own change keeps that change from being sent.
 */
#include "platform/ui/ColorPanel.h"

#include <QColorDialog>

namespace korvo::ui {

namespace detail {
void setColorPanelForget(void (*forget)(Responder*));
}

ColorPanel& ColorPanel::shared()
{
    static ColorPanel* panel = [] {
        auto* p = new ColorPanel; // lives as long as the program
        // The hook takes a plain function pointer, so the lambda can capture nothing and reaches
        // the panel through shared().
        detail::setColorPanelForget([](Responder* r) { ColorPanel::shared().responderGone(r); });
        return p;
    }();
    return *panel;
}

ColorPanel::ColorPanel() : dialog_(std::make_unique<QColorDialog>())
{
    dialog_->setOption(QColorDialog::ShowAlphaChannel);
    dialog_->setOption(QColorDialog::NoButtons);
    dialog_->setModal(false);
    dialog_->setWindowTitle("Colors");
    QObject::connect(dialog_.get(), &QColorDialog::currentColorChanged, dialog_.get(),
                     [this](const QColor& c) { changed(c); });
}

QColor ColorPanel::color() const { return dialog_->currentColor(); }

void ColorPanel::setColor(const QColor& color)
{
    // setCurrentColor emits currentColorChanged before it returns, so the flag is still set when
    // changed runs.
    settingColor_ = true;
    dialog_->setCurrentColor(color);
    settingColor_ = false;
}

void ColorPanel::show()
{
    dialog_->show();
    dialog_->raise();
}

void ColorPanel::hide() { dialog_->hide(); }
bool ColorPanel::isVisible() const { return dialog_->isVisible(); }

void ColorPanel::changed(const QColor&)
{
    if (settingColor_)
        return;
    const Sender sender{dialog_.get(), nullptr};
    if (target_)
        target_->tryToPerform(action, sender);
    else
        sendAction(action, nullptr, sender);
}

} // namespace korvo::ui
