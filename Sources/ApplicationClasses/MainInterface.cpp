// The main interface file: the launch splash and the main menu. Menu items
// carry the tags the controller validates and retitles by.
#include "Sources/ApplicationClasses/AppController.h"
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

struct Row {
    const char* title;
    const char* action; // null: a separator
    int tag = 0;
    const char* key = "";
    std::uint32_t modifiers = kCommand;
};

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
        if (*row.key)
            item->setKeyEquivalent(row.key, row.modifiers);
    }
    ui::Menu* raw = menu.get();
    holder->setSubmenu(std::move(menu));
    return raw;
}

std::unique_ptr<ui::Menu> makeMainMenu()
{
    auto bar = std::make_unique<ui::Menu>("Main Menu");
    addSubmenu(*bar, "Korvo", 1,
               {{"About Korvo", "showAbout:"},
                {"", nullptr},
                {"Preferences...", "editPreferences:", 0, ","},
                {"", nullptr},
                {"Quit Korvo", "terminate:", 0, "q"}});
    addSubmenu(*bar, "File", 2,
               {{"New", "newDocument:", 200, "n"},
                {"Open...", "openDocument:", 210, "o"},
                {"", nullptr},
                {"Close", "performClose:", 0, "w"},
                {"Save", "saveDocument:", 0, "s"},
                {"Save As...", "saveDocumentAs:", 0, "s", kCommand | kShift},
                {"Revert to Saved", "revertDocumentToSaved:"}});
    addSubmenu(*bar, "Track", 3,
               {{"Edit Selected Track...", "editTrack:", 20, "e"},
                {"Delete Selected Track", "deleteTrack:", 21},
                {"Collapse Selected Track", "toggleCollapseTrack:", 25, "k"},
                {"Edit Selected AudioUnit", "iaEditSelectedAudioUnitPressed:", 101, "u"},
                {"", nullptr},
                {"New Audio Track...", "addAudioTrack:", 26, "1"},
                {"New MIDI Track...", "addMIDITrack:", 23, "2"},
                {"New AU Source...", "addAUSource:", 27, "3"},
                {"New Send Bus...", "addSendBus:", 151, "4"}});
    addSubmenu(*bar, "Session", 5,
               {{"Initialize Session", "toggleSessionInitialization:", 152},
                {"Print Sessions", "printSessions:", 24},
                {"Clear AU Info Cache", "clearAUInfoCache:"}});
    addSubmenu(*bar, "Window", 6,
               {{"Show Transport", "toggleTransportWindow:", 160, "t"},
                {"Show CPU Load", "toggleLoadWindow:", 100},
                {"Show MIDI Mappings", "toggleMidiMappingsWindow:", 180, "m", kCommand | kShift},
                {"Show Document Latencies", "toggleLatencyWindow:", 156},
                {"Show Control Surface Simulator", "toggleControlSurfaceSim:", kControlSurfaceSimulatorMenuTag},
                {"", nullptr},
                {"Show Strip Library", "toggleLibraryWindow:", 110, "l"},
                {"Show Patch Drawer", "togglePatchDrawer:", 111},
                {"Show View Options", "toggleViewOptions:", 115},
                {"Show Studio", "toggleStudioView:", 116},
                {"", nullptr},
                {"Next Window", "showNextWindow:"},
                {"Previous Window", "showPreviousWindow:"}});
    addSubmenu(*bar, "Help", 7, {{"Korvo Help", "showHelp:", 0, "?"}});
    return bar;
}

} // namespace

std::unique_ptr<ui::LoadedInterface> QuilletApp::loadMainInterface(QuilletApp& application)
{
    auto& registry = ui::InterfaceRegistry::shared();
    if (!registry.contains("MainMenu"))
        registry.add("MainMenu", [](ui::InterfaceLoader& file) {
            auto& app = file.owner<QuilletApp>();
            auto* splash = file.addWindow(new ui::Window(ui::Window::Style::borderless, ui::Window::Level::floating));
            splash->setContentSize({420, 150});
            auto* layout = new QVBoxLayout(splash->contentView());
            layout->setContentsMargins(24, 24, 24, 20);
            app.primaryStatusLabel = new QLabel("Korvo is starting up");
            QFont font = app.primaryStatusLabel->font();
            font.setPointSizeF(font.pointSizeF() * 1.5);
            font.setBold(true);
            app.primaryStatusLabel->setFont(font);
            app.progressBar = new QProgressBar;
            app.progressBar->setTextVisible(false);
            app.secondaryStatusLabel = new QLabel("Looking for audio units...");
            layout->addWidget(app.primaryStatusLabel);
            layout->addStretch(1);
            layout->addWidget(app.progressBar);
            layout->addWidget(app.secondaryStatusLabel);
            app.splashScreen = splash;
            app.mainMenu = makeMainMenu();
            app.delegate().setMainMenu(app.mainMenu.get());
        });
    return registry.load("MainMenu", application);
}

void QuilletApp::attachMainMenu(ui::Window& window) const
{
    if (!mainMenu)
        return;
    auto* bar = new QMenuBar(&window);
    for (const auto& item : mainMenu->items())
        if (item->submenu())
            bar->addMenu(item->submenu()->qmenu());
    window.layout()->setMenuBar(bar);
}

} // namespace korvo::shell
