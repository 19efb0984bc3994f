#pragma once
// What the application shell asks of a document's window controller beyond
// what the document itself asks (DocumentWindowController): the window
// commands that key bindings forward, the objects of control-surface
// commands, the selected bus view the menus act on, and the drawer.
// ShellDocumentWindow is all of it with the window: the console's window
// controller is one, and so is any window the shell opens a document in.
//
// Threads. Main thread.

#include "Sources/Model/Document/DocumentWindowController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"

#include <cstdint>
#include <optional>
#include <string>

class Bus;

namespace korvo::ui {
class Responder;
}

namespace korvo::shell {

class RemoteControlHandler;

// The selected bus view as the menus read it.
struct SelectedBusView {
    Bus* bus = nullptr;
    bool isOutputBus = false;
    bool collapsed = false;
    int groupType = 0;            // KRVSkin: midiGroup (instrument), auGroup (generator), others
    bool hasTracks = false;
    bool firstTrackHasInserts = false;
};

class DocumentWindowCommands {
public:
    virtual ~DocumentWindowCommands() = default;

    // A key binding's window command, without and with its parameter.
    virtual void handleWindowCommand(const std::string& selector, ui::Responder* sender) {}
    virtual void handleWindowCommand(const std::string& selector, ui::Responder* sender, std::int64_t parameter) {}
    // The control a surface command reaches (null: none).
    virtual RemoteControlHandler* objectForCommand(std::int32_t command, std::int32_t specifier) { return nullptr; }

    // The selected bus view (none: nothing selected).
    virtual std::optional<SelectedBusView> selectedBusViewState() const { return std::nullopt; }
    virtual void invokeEditorOfSelectedBus() {}
    virtual void setSelectedBusViewCollapsed(bool collapsed) {}
    // Takes the selected bus view out of the console before its bus goes.
    virtual void removeSelectedBusView() {}

    // The drawer: whether there is one, whether it is open, on which tab.
    virtual bool hasDrawer() const { return false; }
    virtual bool drawerIsOpen() const { return false; }
    virtual std::string identifierOfCurrentTab() const { return {}; }
    virtual void toggleDrawer() {}
    virtual void openLibraryDrawerShowingTabWithIdentifier(const std::string& identifier) {}
};

// What a document window controller must be: the window, what the document
// asks of it and what the shell asks of it. Its window is titled by the
// document's name and marks the document's unsaved changes.
class ShellDocumentWindow : public ui::WindowController, public ::DocumentWindowController, public DocumentWindowCommands {
public:
    using ui::WindowController::WindowController;

    void setDocumentEdited(bool edited) override
    {
        if (isWindowLoaded())
            window()->setDocumentEdited(edited);
    }
    void synchronizeWindowTitleWithDocumentName(const std::string& displayName) override
    {
        if (isWindowLoaded())
            window()->setTitle(displayName);
    }
};

} // namespace korvo::shell
