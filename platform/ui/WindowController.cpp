/*
 * Loads a window from an interface file when it is first asked for and owns it from then on. The
 * loader hands the window over through setWindow during the load; showing, closing and the
 * will-load and did-load hooks all work around that one pointer.
 */
#include "platform/ui/WindowController.h"

#include "platform/ui/Window.h"

namespace korvo::ui {

WindowController::WindowController(std::string interfaceFileName) : fileName_(std::move(interfaceFileName)) {}

WindowController::~WindowController()
{
    if (window_) {
        Window* w = window_;
        // The member is cleared and the back link cut before the delete, so the window no longer
        // refers to this controller while it is destroyed.
        window_ = nullptr;
        w->setWindowController(nullptr);
        if (loaded_)
            loaded_->releaseWindow(w);
        delete w;
    }
    loaded_.reset();
}

Window* WindowController::window()
{
    if (!window_)
        loadWindow();
    return window_;
}

void WindowController::loadWindow()
{
    // loading_ stops a second load when a hook or the loader asks for the window during the first
    // one.
    if (window_ || loading_ || fileName_.empty())
        return;
    loading_ = true;
    windowWillLoad();
    loaded_ = InterfaceRegistry::shared().load(fileName_, *this);
    loading_ = false;
    if (window_ && loaded_)
        loaded_->releaseWindow(window_);
    if (window_)
        windowDidLoad();
}

void WindowController::setWindow(Window* window)
{
    if (window == window_)
        return;
    if (window_) {
        window_->setWindowController(nullptr);
        delete window_;
    }
    window_ = window;
    if (window_) {
        window_->setWindowController(this);
        if (loaded_)
            loaded_->releaseWindow(window_);
    }
}

void WindowController::showWindow()
{
    if (Window* w = window())
        w->makeKeyAndOrderFront();
}

void WindowController::close()
{
    if (window_ && window_->isVisible())
        window_->performClose();
}

Responder* WindowController::nextResponder() const
{
    if (document_)
        return document_;
    return Responder::nextResponder();
}

} // namespace korvo::ui
