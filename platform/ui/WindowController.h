#pragma once
// Window controllers: own one window made from an interface file, loaded
// lazily on the first request for the window (or at once, with loadWindow()).
// The controller is the file's owner: the builder sets its outlets and gives
// it its window (setWindow). In the responder chain it follows its window and
// leads to its document.
//
// Threads. Main thread.

#include "platform/ui/InterfaceBuilder.h"
#include "platform/ui/Responder.h"

#include <memory>
#include <string>

namespace korvo::ui {

class Window;

class WindowController : public Responder {
public:
    explicit WindowController(std::string interfaceFileName = {});
    ~WindowController() override;

    const std::string& interfaceFileName() const { return fileName_; }

    // The window, loading the interface file on first use (null when the file
    // is unknown or makes no window).
    Window* window();
    bool isWindowLoaded() const { return window_ != nullptr; }
    void loadWindow();
    // Called by the builder: the controller's window (the controller owns it).
    void setWindow(Window* window);

    // Shows the window in front and makes it key.
    void showWindow();
    void close();

    Responder* document() const { return document_; }
    void setDocument(Responder* document) { document_ = document; }
    Responder* nextResponder() const override;

    // Hooks.
    virtual void windowWillLoad() {}
    virtual void windowDidLoad() {}
    virtual void windowWillClose() {}

    // The window tells its controller it is being destroyed by someone else.
    void windowDestroyed() { window_ = nullptr; }

private:
    std::string fileName_;
    Window* window_ = nullptr; // owned
    std::unique_ptr<LoadedInterface> loaded_;
    Responder* document_ = nullptr;
    bool loading_ = false;
};

} // namespace korvo::ui
