// The main interface file: the launch splash and the main menu. Menu items
// carry the tags the controller validates and retitles by.
#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/MainMenuTags.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "platform/ui/Events.h"
#include "platform/ui/Menu.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QProgressBar>
#include <QVBoxLayout>

namespace korvo::shell {

namespace {

constexpr std::uint32_t kCommand = ui::modifier::command;
constexpr std::uint32_t kShift = ui::modifier::shift;

// One menu line, filled in by position, so a row with a key but no tag of its own must spell out
// the 0. A key is combined with command unless the row gives another mask, and a separator's title
// is ignored.
struct Row {
    const char* title;
    const char* action; // null: a separator
    int tag = 0;
    const char* key = "";
    std::uint32_t modifiers = kCommand;
};

// Appends a titled submenu to the bar. The tag goes on the bar item that holds the submenu, while
// each row's own tag goes on its command.
ui::Menu* addSubmenu(ui::Menu& bar, const char* title, int tag, std::initializer_list<Row> rows)
{
    ui::MenuItem* holder = bar.addItem(title);
    holder->setTag(tag);
    auto menu = std::make_unique<ui::Menu>(title);
    for (const Row& row : rows) {
        if (!row.action) {
            menu->addSeparator();
            continue;
        }
        ui::MenuItem* item = menu->addItem(row.title, row.action);
        item->setTag(row.tag);
        // An empty string means no shortcut. The first character is read without a null test, so a
        // row's key must be a string, even if empty.
        if (*row.key)
            item->setKeyEquivalent(row.key, row.modifiers);
    }
    // The plain pointer is taken before the move, which leaves the unique_ptr empty. The holder
    // then owns the menu, and the returned pointer is valid only as long as the holder keeps it.
    ui::Menu* raw = menu.get();
    holder->setSubmenu(std::move(menu));
    return raw;
}

std::unique_ptr<ui::Menu> makeMainMenu()
{
    auto bar = std::make_unique<ui::Menu>("Main Menu");
    // Rows that give no tag share the value 0, so code that looks items up by tag cannot tell them
    // apart. An item that must be validated or retitled that way needs a tag of its own.
    addSubmenu(*bar, "Korvo", menutag::kApplicationMenu,
               {{"About Korvo", "showAbout:"},
                {"", nullptr},
                {"Preferences...", "editPreferences:", 0, ","},
                {"", nullptr},
                {"Quit Korvo", "terminate:", 0, "q"}});
    // Save and Save As use the same letter and differ only in the mask, command against
    // command-shift.
    addSubmenu(*bar, "File", menutag::kFileMenu,
               {{"New", "newDocument:", menutag::kNewDocument, "n"},
                {"Open...", "openDocument:", menutag::kOpenDocument, "o"},
                {"", nullptr},
                {"Close", "performClose:", 0, "w"},
                {"Save", "saveDocument:", 0, "s"},
                {"Save As...", "saveDocumentAs:", 0, "s", kCommand | kShift},
                {"Revert to Saved", "revertDocumentToSaved:"}});
    addSubmenu(*bar, "Track", menutag::kTrackMenu,
               {{"Edit Selected Track...", "editTrack:", menutag::kEditTrack, "e"},
                {"Delete Selected Track", "deleteTrack:", menutag::kDeleteTrack},
                {"Collapse Selected Track", "toggleCollapseTrack:", menutag::kCollapseTrack, "k"},
                {"Edit Selected AudioUnit", "iaEditSelectedAudioUnitPressed:", menutag::kEditSelectedUnit, "u"},
                {"", nullptr},
                {"New Audio Track...", "addAudioTrack:", menutag::kNewAudioTrack, "1"},
                {"New MIDI Track...", "addMIDITrack:", menutag::kNewMIDITrack, "2"},
                {"New AU Source...", "addAUSource:", menutag::kNewAUSource, "3"},
                {"New Send Bus...", "addSendBus:", menutag::kNewSendBus, "4"}});
    addSubmenu(*bar, "Session", menutag::kSessionMenu,
               {{"Initialize Session", "toggleSessionInitialization:", menutag::kSessionInitialization},
                {"Print Sessions", "printSessions:", menutag::kPrintSessions},
                {"Clear AU Info Cache", "clearAUInfoCache:"}});
    // The Show titles are just the starting text of toggle commands; the tags let the controller
    // find these items and change the wording.
    addSubmenu(*bar, "Window", menutag::kWindowMenu,
               {{"Show Transport", "toggleTransportWindow:", menutag::kTransportWindow, "t"},
                {"Show CPU Load", "toggleLoadWindow:", menutag::kCPULoadWindow},
                {"Show MIDI Mappings", "toggleMidiMappingsWindow:", menutag::kMIDIMappingsWindow, "m", kCommand | kShift},
                {"Show Document Latencies", "toggleLatencyWindow:", menutag::kLatencyWindow},
                {"Show Control Surface Simulator", "toggleControlSurfaceSim:", menutag::kControlSurfaceSimulator},
                {"", nullptr},
                {"Show Strip Library", "toggleLibraryWindow:", menutag::kStripLibraryWindow, "l"},
                {"Show Patch Drawer", "togglePatchDrawer:", menutag::kPatchDrawer},
                {"Show View Options", "toggleViewOptions:", menutag::kViewOptionsDrawer},
                {"Show Studio", "toggleStudioView:", menutag::kStudioDrawer},
                {"", nullptr},
                {"Next Window", "showNextWindow:"},
                {"Previous Window", "showPreviousWindow:"}});
    addSubmenu(*bar, "Help", menutag::kHelpMenu, {{"Korvo Help", "showHelp:", 0, "?"}});
    return bar;
}

} // namespace

// Registers the builder if needed and runs it with the application as owner. The builder fills in
// the application's labels, progress bar, splash window and main menu, so those members are to be
// used only after this call.
std::unique_ptr<ui::LoadedInterface> QuilletApp::loadMainInterface(QuilletApp& application)
{
    auto& registry = ui::InterfaceRegistry::shared();
    // The check keeps a repeated call from registering the name twice. The builder captures
    // nothing and asks the loader for its owner, so it does not hold on to the application of the
    // first call.
    if (!registry.contains("MainMenu"))
        registry.add("MainMenu", [](ui::InterfaceLoader& file) {
            auto& app = file.owner<QuilletApp>();
            auto* splash = file.addWindow(new ui::Window(ui::Window::Style::borderless, ui::Window::Level::floating));
            splash->setContentSize({420, 150});
            // Constructing the layout with the content view installs it there, and adding the
            // labels and the bar makes them that view's children. The application's pointers to
            // them are therefore borrowed and end with the splash window.
            auto* layout = new QVBoxLayout(splash->contentView());
            layout->setContentsMargins(24, 24, 24, 20);
            app.primaryStatusLabel = new QLabel("Korvo is starting up");
            QFont font = app.primaryStatusLabel->font();
            // Scaled from the platform's default font, so a 10 point default gives a 15 point
            // heading.
            font.setPointSizeF(font.pointSizeF() * 1.5);
            font.setBold(true);
            app.primaryStatusLabel->setFont(font);
            app.progressBar = new QProgressBar;
            app.progressBar->setTextVisible(false);
            app.secondaryStatusLabel = new QLabel("Looking for audio units...");
            layout->addWidget(app.primaryStatusLabel);
            // The stretch takes up the spare height, holding the heading at the top and the
            // progress bar with its status line at the bottom.
            layout->addStretch(1);
            layout->addWidget(app.progressBar);
            layout->addWidget(app.secondaryStatusLabel);
            app.splashScreen = splash;
            app.mainMenu = makeMainMenu();
            // The delegate gets a plain pointer to the menu the application keeps, so the menu has
            // to be stored first and must not be replaced without telling the delegate.
            app.delegate().setMainMenu(app.mainMenu.get());
        });
    return registry.load("MainMenu", application);
}

// Gives a window its own menu bar showing the shared menus. Each call makes a new bar, and the
// window must already have a layout, since the bar is placed through it.
void QuilletApp::attachMainMenu(ui::Window& window) const
{
    if (!mainMenu)
        return;
    mainMenu->detachShortcuts(window); // the bar's menus carry them: once is enough
    auto* bar = new QMenuBar(&window);
    // QMenuBar does not take ownership of a menu added this way, so the same menus can hang on the
    // bars of several windows. They belong to mainMenu, which has to outlive the bars' use of
    // them.
    for (const auto& item : mainMenu->items())
        if (item->submenu())
            bar->addMenu(item->submenu()->qmenu());
    window.layout()->setMenuBar(bar);
}

// Lets a window without a menu bar still answer the main menu's shortcuts. It sets the state from
// the window as it is now, so calling it again after the modality changes brings the shortcuts
// into line.
void QuilletApp::shareMainMenuKeys(ui::Window& window) const
{
    // A window given a bar by attachMainMenu has it as a direct child and already gets the keys
    // from it; attaching them again would register them twice. A bar nested deeper in the window
    // does not count.
    if (!mainMenu || &window == splashScreen || window.findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    // A modal window, or a widget embedded in another window, has the keys removed, so a main menu
    // shortcut typed in a modal dialog is not picked up through that dialog.
    if (window.isWindow() && window.windowModality() == Qt::NonModal)
        mainMenu->attachShortcuts(window);
    else
        mainMenu->detachShortcuts(window);
}

} // namespace korvo::shell
