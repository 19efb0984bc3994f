#pragma once
// The preferences window: six panes behind a toolbar, one tab page each
// ("general", "document", "devices", "colors", "record", "bindings"). The
// window title follows the selected pane's label. Before a pane shows, the
// defaults are written to disk, the pane being left ends ("devices",
// "colors" and "bindings" only) and the incoming pane prepares itself; on
// closing the shown pane ends, editing in progress is committed and the
// defaults are written.
//
// Panes write each setting the moment its control changes; there is no OK or
// Apply step. The panes' contents come with their own classes; a pane
// without one is an empty page.
//
// Threads. Main thread.

#include "platform/ui/Responder.h"
#include "platform/ui/WindowController.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace korvo::ui {
class TabView;
class View;
class Toolbar;
class Window;
} // namespace korvo::ui

namespace korvo::shell {

inline constexpr const char* kPreferencesToolbarIdentifier = "Korvo Preferences Toolbar Identifier";

// One pane's controller.
class PreferencePane : public ui::Responder {
public:
    explicit PreferencePane(std::string identifier) : identifier_(std::move(identifier)) {}
    const std::string& identifier() const { return identifier_; }
    ui::Window* prefsWindow = nullptr;

    // Loads the controls from the defaults and sizes the window to the pane.
    virtual void prepareTab();
    // Ends what the pane keeps running while shown.
    virtual void endTab() {}
    // The pane's height in points.
    virtual double paneHeight() const { return 316.0; }
    // Makes the pane's controls in its tab page (the "Preferences" interface
    // file calls it while loading, before any hook).
    virtual void buildPage(ui::View& page) {}
    // Sizes the window to the height, keeping its top edge.
    void resizeWindow(double height);

private:
    std::string identifier_;
};

struct PreferencesToolbarRow {
    const char* itemIdentifier;
    const char* label;
    const char* toolTip;
    const char* imageName;
    const char* action;
    const char* tab;
};
// The toolbar's items, in order.
const std::array<PreferencesToolbarRow, 6>& preferencesToolbarRows();

class PreferencesController : public ui::WindowController {
public:
    PreferencesController();
    ~PreferencesController() override;

    const ui::ActionTable* actionTable() const override;

    // Outlets of the "Preferences" interface file.
    PreferencePane* controlsTabController = nullptr;
    PreferencePane* documentController = nullptr;
    PreferencePane* deviceController = nullptr;
    PreferencePane* colorsController = nullptr;
    PreferencePane* recordingController = nullptr;
    PreferencePane* keyBindingController = nullptr;
    ui::TabView* mTabView = nullptr;

    void awakeFromInterfaceFile() override;
    void setupToolbar();
    // The tab about to be selected (the tab view's before-hook).
    void tabView(const std::string& identifier);
    void windowWillClose() override;
    void displayItemWithIdentifier(const std::string& identifier);
    ui::Toolbar* toolbar() const { return toolbar_.get(); }
    PreferencePane* paneForIdentifier(const std::string& identifier) const;

    void showGeneralSettings(const ui::Sender& = {}) { displayItemWithIdentifier("general"); }
    void showDocumentSettings(const ui::Sender& = {}) { displayItemWithIdentifier("document"); }
    void showDeviceSettings(const ui::Sender& = {}) { displayItemWithIdentifier("devices"); }
    void showColorSettings(const ui::Sender& = {}) { displayItemWithIdentifier("colors"); }
    void showRecordingSettings(const ui::Sender& = {}) { displayItemWithIdentifier("record"); }
    void showKeyBindingSettings(const ui::Sender& = {}) { displayItemWithIdentifier("bindings"); }

    // Registers the interface file "Preferences" (the program does once).
    static void registerInterfaceFile();

private:
    std::unique_ptr<ui::Toolbar> toolbar_;
    std::string shown_;
};

} // namespace korvo::shell
