/*
 * Runs the preferences window: six panes on the pages of a tab view with hidden tabs, switched
 * from a toolbar. One table of rows feeds the tabs and the toolbar items and sets the order in
 * which panes are paired with pages. Loading the window builds the pages, then
 * awakeFromInterfaceFile adds the toolbar and prepares the first page. Later selections reach
 * tabView through the tab view's callback; it ends the pane being left, sizes the window for the
 * new one and remembers it in shown_.
 */
#include "Sources/ApplicationClasses/PreferencesController.h"

#include "Sources/ApplicationClasses/ColorPaneController.h"
#include "Sources/ApplicationClasses/DevicePaneController.h"
#include "Sources/ApplicationClasses/GeneralPaneControllers.h"
#include "Sources/ApplicationClasses/KeyBindingsController.h"

#include "platform/app/UserDefaults.h"
#include "platform/ui/InterfaceBuilder.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>

namespace korvo::shell {

namespace {

// Only these three panes are told when they are left or the window closes; the others get no
// endTab call.
bool endsWhenLeft(const std::string& identifier)
{
    return identifier == "devices" || identifier == "colors" || identifier == "bindings";
}

} // namespace

void PreferencePane::prepareTab() { resizeWindow(paneHeight()); }

// Gives the window a new content height and keeps its width. Does nothing until the pane has been
// given its window.
void PreferencePane::resizeWindow(double height)
{
    if (!prefsWindow)
        return;
    // Controls shown or hidden just now count for the window's least size
    // before it takes the new height.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // A window without a place yet takes it as it shows: the size only.
    if (!prefsWindow->hasPlace()) {
        prefsWindow->setContentSize({prefsWindow->frame().size.width, height});
        return;
    }
    // Window coordinates have no user-space scaling on this platform.
    core::Rect frame = prefsWindow->frame();
    // The origin is the lower left corner with y going up, so it moves to keep the top edge still:
    // at y 100, going from height 316 to 400 gives y 16, and the top stays at 416.
    frame.origin.y += frame.size.height - height;
    frame.size.height = height;
    prefsWindow->setFrame(frame, prefsWindow->isVisible());
}

// The order must match the two arrays in registerInterfaceFile, and the last field must match the
// names in paneForIdentifier and endsWhenLeft. The action names must appear in actionTable.
const std::array<PreferencesToolbarRow, 6>& preferencesToolbarRows()
{
    static const std::array<PreferencesToolbarRow, 6> rows = {{
        {"General Preferences Toolbar Item Identifier", "General", "General Settings for Korvo", "GeneralPreferences",
         "showGeneralSettings:", "general"},
        {"Document Preferences Toolbar Item Identifier", "Document", "Default Document Settings", "Document",
         "showDocumentSettings:", "document"},
        {"Device Preferences Toolbar Item Identifier", "Devices", "Device settings for Korvo", "Device",
         "showDeviceSettings:", "devices"},
        {"Color Preferences Toolbar Item Identifier", "Colors", "Color Scheme for Korvo Documents", "colors",
         "showColorSettings:", "colors"},
        {"Color Recording Toolbar Item Identifier", "Recording", "Recording settings for Korvo", "MicrophoneBig",
         "showRecordingSettings:", "record"},
        {"Key Bindings Toolbar Item Identifier", "Key Bindings", "Key binding settings for Korvo", "KeyBinding",
         "showKeyBindingSettings:", "bindings"},
    }};
    return rows;
}

PreferencesController::PreferencesController() : ui::WindowController("Preferences") { registerInterfaceFile(); }

PreferencesController::~PreferencesController()
{
    // The window does not own the toolbar, so it must let go before toolbar_ frees it. Asking
    // first whether the window is loaded avoids touching one that was never made.
    if (isWindowLoaded() && window()->toolbar() == toolbar_.get())
        window()->setToolbar(nullptr);
}

const ui::ActionTable* PreferencesController::actionTable() const
{
    // Built once on first use and chained to the base class's table, so the inherited actions
    // still resolve.
    static const ui::ActionTable table(ui::WindowController::actionTable(), {
        ui::action("showGeneralSettings:", &PreferencesController::showGeneralSettings),
        ui::action("showDocumentSettings:", &PreferencesController::showDocumentSettings),
        ui::action("showDeviceSettings:", &PreferencesController::showDeviceSettings),
        ui::action("showColorSettings:", &PreferencesController::showColorSettings),
        ui::action("showRecordingSettings:", &PreferencesController::showRecordingSettings),
        ui::action("showKeyBindingSettings:", &PreferencesController::showKeyBindingSettings),
    });
    return &table;
}

void PreferencesController::registerInterfaceFile()
{
    auto& registry = ui::InterfaceRegistry::shared();
    // The registry is shared, so a second controller must not add the entry again. The builder
    // takes its owner from the loader and captures no controller, so the one entry serves them
    // all.
    if (registry.contains("Preferences"))
        return;
    registry.add("Preferences", [](ui::InterfaceLoader& file) {
        auto& owner = file.owner<PreferencesController>();
        auto* window = file.addWindow(new ui::Window(ui::Window::Style::titled));
        window->setContentSize({620, 316});
        owner.setWindow(window);
        auto* content = window->contentView();
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        owner.mTabView = new ui::TabView(content);
        owner.mTabView->setTabsHidden(true);
        layout->addWidget(owner.mTabView);
        // Outlets, panes and table rows are matched by position alone: index 2 is the device pane
        // in all three. Moving an entry in one means moving it in the others.
        PreferencePane** outlets[] = {&owner.controlsTabController, &owner.documentController,
                                      &owner.deviceController,      &owner.colorsController,
                                      &owner.recordingController,   &owner.keyBindingController};
        PreferencePane* panes[] = {file.make<ControlsPaneController>(), file.make<DocumentPaneController>(),
                                   file.make<DevicePaneController>(),   file.make<ColorPaneController>(),
                                   file.make<RecordingPaneController>(), file.make<KeyBindingsController>()};
        std::size_t i = 0;
        for (const auto& row : preferencesToolbarRows()) {
            ui::View* page = owner.mTabView->addItem(row.tab, row.label);
            PreferencePane* pane = panes[i];
            // Set before buildPage, so a pane can already reach its window while it builds.
            pane->prefsWindow = window;
            pane->buildPage(*page);
            *outlets[i++] = pane;
        }
        // Connected last, so adding the pages cannot call tabView while some outlets are still
        // unset.
        owner.mTabView->onWillSelect = [&owner](const std::string& identifier) { owner.tabView(identifier); };
    });
}

PreferencePane* PreferencesController::paneForIdentifier(const std::string& identifier) const
{
    if (identifier == "general")
        return controlsTabController;
    if (identifier == "document")
        return documentController;
    if (identifier == "devices")
        return deviceController;
    if (identifier == "colors")
        return colorsController;
    if (identifier == "record")
        return recordingController;
    if (identifier == "bindings")
        return keyBindingController;
    // An unknown identifier gives null, which the callers check for.
    return nullptr;
}

void PreferencesController::awakeFromInterfaceFile()
{
    setupToolbar();
    // The first page was selected before the callback was connected, so its pane is prepared by
    // hand here.
    tabView(mTabView->selectedIdentifier());
}

void PreferencesController::setupToolbar()
{
    toolbar_ = std::make_unique<ui::Toolbar>(kPreferencesToolbarIdentifier);
    toolbar_->setDisplayMode(ui::Toolbar::DisplayMode::iconAndLabel);
    for (const auto& row : preferencesToolbarRows()) {
        ui::ToolbarItem item;
        item.identifier = row.itemIdentifier;
        item.label = row.label;
        item.toolTip = row.toolTip;
        item.image = ui::Image::named(row.imageName);
        item.target = this;
        item.action = row.action;
        item.selectable = true;
        toolbar_->addItem(item);
    }
    window()->setToolbar(toolbar_.get());
    // Row 0 is the general page, the first tab added.
    toolbar_->setSelectedItemIdentifier(preferencesToolbarRows()[0].itemIdentifier);
    window()->setTitle(mTabView->labelAtIndex(mTabView->indexOfSelectedItem()));
}

// Called before the tab view changes page, so the title and pane are looked up by the identifier
// passed in, not by the current selection.
void PreferencesController::tabView(const std::string& identifier)
{
    app::UserDefaults::standard().synchronize();
    // Going from devices to general ends the device pane; going from general to colors ends
    // nothing, and selecting the same page again does not end it.
    if (endsWhenLeft(shown_) && shown_ != identifier)
        if (PreferencePane* leaving = paneForIdentifier(shown_))
            leaving->endTab();
    // Only the incoming page counts for the window's least size, so that each
    // pane can give the window its own height.
    for (int i = 0; i < mTabView->numberOfItems(); ++i)
        if (ui::View* page = mTabView->viewAtIndex(i)) {
            const bool incoming = mTabView->identifierAtIndex(i) == identifier;
            page->setSizePolicy(incoming ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                incoming ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        }
    // Comes after the size policies, because prepareTab sets the window's height, which the larger
    // pages would otherwise hold up.
    if (PreferencePane* incoming = paneForIdentifier(identifier))
        incoming->prepareTab();
    shown_ = identifier;
    window()->setTitle(mTabView->labelAtIndex(mTabView->indexOfItem(identifier)));
}

// The order matters: the pane ends first, then the field being edited stores its value, and only
// then are the defaults synchronized, so that value is included.
void PreferencesController::windowWillClose()
{
    if (endsWhenLeft(shown_))
        if (PreferencePane* pane = paneForIdentifier(shown_))
            pane->endTab();
    // Taking the focus away ends editing in progress, which stores the field's value.
    window()->makeFirstResponder(nullptr);
    app::UserDefaults::standard().synchronize();
}

void PreferencesController::displayItemWithIdentifier(const std::string& identifier)
{
    // Called for its effect: mTabView is set only while the window loads, and the next line needs
    // it.
    window();
    const int index = mTabView->indexOfItem(identifier);
    if (index < 0)
        return;
    // Selecting the page that is already selected is no change of page, so tabView is run directly
    // if shown_ still names another one.
    if (index == mTabView->indexOfSelectedItem() && shown_ != identifier)
        tabView(identifier);
    mTabView->selectItem(identifier);
    // The page can be chosen without a click in the toolbar, so the highlighted item is set to
    // match.
    for (const auto& row : preferencesToolbarRows())
        if (identifier == row.tab)
            toolbar_->setSelectedItemIdentifier(row.itemIdentifier);
}

} // namespace korvo::shell
