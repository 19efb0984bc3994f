#pragma once
// The shared colour panel: one non-modal panel with alpha for the whole
// program. When the user changes the colour, the action "changeColor:" goes to
// the panel's target (the control that last took the panel, which stays its
// target after it resigns first responder), or with no target along the
// responder chain; the sender is the panel, whose color() is the new colour.
//
// Threads. Main thread.

#include "platform/ui/Responder.h"

#include <QColor>
#include <QPointer>

#include <memory>

class QColorDialog;

namespace korvo::ui {

class ColorPanel {
public:
    static ColorPanel& shared();

    QColor color() const;
    // Sets the shown colour without sending the action.
    void setColor(const QColor& color);

    Responder* target() const { return target_; }
    void setTarget(Responder* target) { target_ = target; }

    void show();
    void hide();
    bool isVisible() const;

    QColorDialog* dialog() const { return dialog_.get(); }
    // The action the panel sends ("changeColor:").
    static constexpr const char* action = "changeColor:";

    // A responder going away stops being the target.
    void responderGone(Responder* r)
    {
        if (target_ == r)
            target_ = nullptr;
    }

private:
    ColorPanel();
    void changed(const QColor& color);

    std::unique_ptr<QColorDialog> dialog_;
    Responder* target_ = nullptr;
    bool settingColor_ = false;
};

} // namespace korvo::ui
