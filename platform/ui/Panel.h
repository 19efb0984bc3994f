#pragma once
// Panels: utility windows that float above the document windows (a
// stays-on-top tool window), stay shown when the program is not active, and
// become key only when a control in them needs the keyboard.
//
// Threads. Main thread.

#include "platform/ui/Window.h"

namespace korvo::ui {

class Panel : public Window {
public:
    explicit Panel(Level level = Level::floating) : Window(Style::utility, level)
    {
        setAttribute(Qt::WA_ShowWithoutActivating, true);
    }
    // A panel is never the main window.
    bool canBecomeMain() const { return false; }
};

} // namespace korvo::ui
