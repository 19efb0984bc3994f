// The controller's document windows and menus: validation and titles by tag,
// the secondary windows of each document (their table, the shared CPU load
// timer, their places saved in the document), the learn-begin opening of the
// mappings window, and the drawer commands.

#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/ControlSurfaceSimController.h"
#include "Sources/ApplicationClasses/KRVLatencyWindowController.h"
#include "Sources/ApplicationClasses/MainMenuTags.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/ApplicationClasses/PreferencesController.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "Sources/ApplicationClasses/ShellDocumentServices.h"
#include "Sources/AUInspector/KRVLibraryWindowController.h"
#include "Sources/MixerView/Sections/StripLibraryHook.h"
#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "engine/CAEDocumentInspection.h"
#include "engine/CAEMIDIController.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"
#include "platform/ui/Modal.h"
#include "platform/ui/TabView.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace korvo::shelltest {
namespace {

ui::MenuItem* findTag(const ui::Menu& menu, int tag)
{
    for (const auto& item : menu.items()) {
        if (item->submenu())
            if (ui::MenuItem* found = findTag(*item->submenu(), tag))
                return found;
        if (item->tag() == tag && !item->submenu())
            return item.get();
    }
    return nullptr;
}

class AppWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller_.catalogueFactory = [](QuilletApp*) { return nullptr; };
        file_ = QuilletApp::loadMainInterface(application_);
        ASSERT_TRUE(file_);
        application_.finishLaunching(); // with style 7 the assistant made one document; close it
        for (TrackDocument* d : controller_.documents())
            controller_.closeDocument(d);
    }
    void TearDown() override { app::processPendingEvents(); }

    // Enabled, and the title it shows.
    std::pair<bool, std::string> validate(int tag)
    {
        ui::MenuItem* item = findTag(*controller_.mainMenu(), tag);
        EXPECT_TRUE(item) << tag;
        if (!item)
            return {false, ""};
        const bool enabled = controller_.validateMenuItem(*item);
        return {enabled, item->title()};
    }

    DefaultsGuard guard_{{prefs::kLaunchDocumentStyle, prefs::kShowMidiMappingWindow}};
    TestController controller_;
    QuilletApp application_{controller_};
    std::unique_ptr<ui::LoadedInterface> file_;
};

TEST_F(AppWindows, MenuItemsValidateAndRetitleByTag)
{
    using Result = std::pair<bool, std::string>;
    struct Check {
        int tag;
        Result result;
    };
    auto run = [&](const char* state, std::initializer_list<Check> checks) {
        SCOPED_TRACE(state);
        for (const Check& c : checks) {
            SCOPED_TRACE(c.tag);
            EXPECT_EQ(validate(c.tag), c.result);
        }
    };
    const bool clock = IsClockSupported();
    run("no document", {{menutag::kEditTrack, {false, "Edit Selected Track..."}},
                        {menutag::kNewMIDITrack, {false, "New MIDI Track..."}},
                        {menutag::kCPULoadWindow, {false, "Show CPU Load"}},
                        {menutag::kTransportWindow, {false, "Show Transport"}},
                        {menutag::kMIDIMappingsWindow, {false, "Show MIDI Mappings"}},
                        {menutag::kStripLibraryWindow, {true, "Show Strip Library"}},
                        {menutag::kNewDocument, {true, "New"}},
                        {menutag::kOpenDocument, {true, "Open..."}}});

    controller_.add(std::nullopt);
    FakeDocumentWindow* window = controller_.lastWindow;
    run("a document, nothing selected", {{menutag::kEditTrack, {false, "Edit Selected Track..."}},
                                         {menutag::kDeleteTrack, {false, "Delete Selected Track"}},
                                         {menutag::kNewMIDITrack, {true, "New MIDI Track..."}},
                                         {menutag::kPrintSessions, {false, "Print Sessions"}},
                                         {menutag::kCollapseTrack, {false, "Collapse Selected Track"}},
                                         {menutag::kNewAudioTrack, {false, "New Audio Track..."}},
                                         {menutag::kCPULoadWindow, {true, "Show CPU Load"}},
                                         {menutag::kPatchDrawer, {false, "Show Patch Drawer"}},
                                         {menutag::kSessionInitialization, {true, "Initialize Session"}},
                                         {menutag::kLatencyWindow, {true, "Show Document Latencies"}},
                                         {menutag::kTransportWindow, {clock, "Show Transport"}},
                                         {menutag::kMIDIMappingsWindow, {true, "Show MIDI Mappings"}}});

    SelectedBusView output;
    output.isOutputBus = true;
    output.hasTracks = true;
    window->selected = output;
    run("the output bus selected", {{menutag::kEditTrack, {true, "Edit Selected Track..."}},
                                    {menutag::kDeleteTrack, {false, "Delete Selected Track"}},
                                    {menutag::kCollapseTrack, {true, "Collapse Selected Track"}},
                                    {menutag::kEditSelectedUnit, {false, "Edit Selected AudioUnit"}}});

    SelectedBusView instrument;
    instrument.groupType = 2;
    instrument.hasTracks = true;
    instrument.collapsed = true;
    window->selected = instrument;
    run("a collapsed instrument bus", {{menutag::kDeleteTrack, {true, "Delete Selected Track"}},
                                       {menutag::kCollapseTrack, {true, "Expand Selected Track"}},
                                       {menutag::kEditSelectedUnit, {true, "Edit Selected Instrument"}}});
    SelectedBusView generator;
    generator.groupType = 3;
    generator.hasTracks = true;
    window->selected = generator;
    run("a generator bus", {{menutag::kEditSelectedUnit, {true, "Edit Selected Generator"}}});
    SelectedBusView audio;
    audio.groupType = 1;
    audio.hasTracks = true;
    audio.firstTrackHasInserts = true;
    window->selected = audio;
    run("an audio bus with an insert", {{menutag::kEditSelectedUnit, {true, "Edit Selected AudioUnit"}}});
    window->selected = SelectedBusView{};
    run("a bus without tracks", {{menutag::kEditSelectedUnit, {false, "Edit Selected AudioUnit"}}});

    window->drawer = true;
    window->drawerOpen = true;
    window->drawerTab = "patches";
    run("the drawer open on the patches", {{menutag::kPatchDrawer, {true, "Hide Patch Drawer"}},
                                           {menutag::kViewOptionsDrawer, {true, "Show View Options"}},
                                           {menutag::kStudioDrawer, {true, "Show Studio"}}});

    TrackDocument* document = controller_.currentDocument();
    controller_.showLoadWindow(controller_.loadWindowForDocument(document), document);
    controller_.midiMappingWindowForDocument(document)->window()->makeKeyAndOrderFront();
    controller_.transportWindowForDocument(document)->window()->makeKeyAndOrderFront();
    run("its secondary windows shown", {{menutag::kCPULoadWindow, {true, "Hide CPU Load"}},
                                        {menutag::kTransportWindow, {clock, "Hide Transport"}},
                                        {menutag::kMIDIMappingsWindow, {true, "Hide MIDI Mappings"}}});
}

// The latency window and the simulator come and go with their commands; a
// latency window closed with its close box comes back at the next command.
TEST_F(AppWindows, LatencyWindowAndSimulatorToggle)
{
    controller_.add(std::nullopt);
    auto visible = [](ui::WindowController* c) { return c && c->isWindowLoaded() && c->window()->isVisible(); };
    controller_.toggleLatencyWindow();
    ASSERT_TRUE(visible(static_cast<ui::WindowController*>(controller_.latencyWindowController())));
    EXPECT_EQ(validate(menutag::kLatencyWindow), (std::pair<bool, std::string>{true, "Hide Document Latencies"}));
    controller_.toggleLatencyWindow();
    EXPECT_FALSE(controller_.latencyWindowController());
    EXPECT_EQ(validate(menutag::kLatencyWindow), (std::pair<bool, std::string>{true, "Show Document Latencies"}));

    controller_.toggleLatencyWindow();
    static_cast<ui::WindowController*>(controller_.latencyWindowController())->window()->performClose();
    EXPECT_EQ(validate(menutag::kLatencyWindow), (std::pair<bool, std::string>{true, "Show Document Latencies"}));
    controller_.toggleLatencyWindow(); // shows it again, not just forgetting it
    EXPECT_TRUE(visible(static_cast<ui::WindowController*>(controller_.latencyWindowController())));

    controller_.toggleControlSurfaceSim();
    EXPECT_TRUE(visible(static_cast<ui::WindowController*>(controller_.controlSurfaceSimulator())));
    EXPECT_EQ(validate(menutag::kControlSurfaceSimulator).second, "Hide Control Surface Simulator");
    controller_.toggleControlSurfaceSim();
    EXPECT_FALSE(controller_.controlSurfaceSimulator());
}

// The program's end with the simulator shown: the application, which owns
// the surface manager the simulator is registered with, goes before the
// controller that holds the simulator (the program's main makes them in this
// order). The simulator went after the manager and unregistered from it
// through freed memory.
TEST(AppWindowsAtTheEnd, TheSimulatorGoesBeforeTheApplicationsSurfaceManager)
{
    DefaultsGuard guard{{prefs::kLaunchDocumentStyle, prefs::kShowMidiMappingWindow}};
    TestController controller;
    controller.catalogueFactory = [](QuilletApp*) { return nullptr; };
    {
        QuilletApp application{controller};
        auto file = QuilletApp::loadMainInterface(application);
        ASSERT_TRUE(file);
        application.finishLaunching();
        for (TrackDocument* d : controller.documents())
            controller.closeDocument(d);
        controller.toggleControlSurfaceSim();
        ASSERT_TRUE(controller.controlSurfaceSimulator());
        ASSERT_EQ(application.surfaceManager()->controlSurface(),
                  static_cast<ControlSurface*>(controller.controlSurfaceSimulator()));
    }
    EXPECT_FALSE(controller.controlSurfaceSimulator());
    app::processPendingEvents();
}

TEST(SecondaryWindowPlaces, TheTopOffsetIsKeptOnAnotherScreen)
{
    const core::Rect frame{{100, 500}, {300, 200}};
    EXPECT_EQ(topOffset(frame, {{0, 0}, {1440, 900}}), 200);
    struct Case {
        const char* name;
        core::Rect saved;
        double offset;
        core::Rect mainScreen;
        core::Rect restored;
    };
    const Case cases[] = {
        {"same screen", frame, 200, {{0, 0}, {1440, 900}}, frame},
        {"a taller main screen", frame, 200, {{0, 0}, {1920, 1200}}, {{100, 800}, {300, 200}}},
        {"a shorter one", frame, 200, {{0, 0}, {1024, 600}}, {{100, 200}, {300, 200}}},
        {"off every screen: as saved", {{5000, 500}, {300, 200}}, 200, {{0, 0}, {1440, 900}},
         {{5000, 500}, {300, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(restoredFrame(c.saved, c.offset, c.mainScreen), c.restored);
    }
}

// Regression: a transport window saved at the right of a large screen came
// back with its title bar above the top of a smaller one (the frame, off
// the screen, was restored unchanged), out of the user's reach on every
// later launch. A frame is moved until its title bar is on the screen; one
// within reach stays where it was.
TEST(SecondaryWindowPlaces, AFrameSavedOnALargerScreenCameBackAboveTheTopOfASmallerOne)
{
    const core::Rect screen{{0, 0}, {1024, 700}};
    struct Case {
        const char* name;
        core::Rect frame;
        core::Rect kept;
    };
    const Case cases[] = {
        {"on the screen", {{100, 200}, {300, 200}}, {{100, 200}, {300, 200}}},
        {"half past the right edge: within reach", {{900, 200}, {300, 200}}, {{900, 200}, {300, 200}}},
        {"saved on a 1600 x 1000 screen, top right", {{1049, 760}, {330, 140}}, {{984, 560}, {330, 140}}},
        {"above the top", {{100, 650}, {300, 200}}, {{100, 500}, {300, 200}}},
        {"below the bottom", {{100, -500}, {300, 200}}, {{100, -160}, {300, 200}}},
        {"past the left edge", {{-900, 200}, {300, 200}}, {{-260, 200}, {300, 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titleBarOnScreen(c.frame, screen), c.kept);
    }
}

TEST_F(AppWindows, SecondaryWindowsAreSavedInTheDocumentAndRestored)
{
    TrackDocument* first = controller_.add(std::nullopt);
    auto userData = core::MutableDictionary::create();
    userData->set(kSecondaryWindowsKey, core::String::create("left from before"));
    controller_.saveDataInDictionary(*userData, first);
    EXPECT_FALSE(userData->contains(kSecondaryWindowsKey)) << "no visible secondary window: no entry";

    SecondaryWindowController* transport = controller_.transportWindowForDocument(first);
    transport->window()->makeKeyAndOrderFront();
    transport->window()->setFrame({{100, 150}, {300, 200}});
    app::processPendingEvents();
    const core::Rect shown = transport->window()->frame();
    const core::Rect screen = controller_.mainScreenFrame();
    controller_.saveDataInDictionary(*userData, first);
    const auto* saved = userData->get<core::Dictionary>(kSecondaryWindowsKey);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->keys(), (std::vector<std::string>{"Transport Window Frame", "Transport Window top offset"}));
    EXPECT_EQ(saved->get<core::String>("Transport Window Frame")->utf8(), core::formatRect(shown));
    EXPECT_EQ(saved->get<core::Number>("Transport Window top offset")->float64(),
              screen.size.height - (shown.origin.y + shown.size.height));

    // Another document restores it the same distance below the top of a taller main screen.
    const double offset = saved->get<core::Number>("Transport Window top offset")->float64();
    controller_.mainScreenFrame = [screen] { return core::Rect{{0, 0}, {screen.size.width, screen.size.height + 100}}; };
    TrackDocument* second = controller_.add(std::nullopt);
    controller_.restoreDataFromDictionary(*userData, second);
    ASSERT_TRUE(controller_.isTransportWindowVisibleForDocument(second));
    app::processPendingEvents();
    const core::Rect restored = controller_.transportWindowForDocument(second)->window()->frame();
    EXPECT_EQ(restored.origin.x, shown.origin.x);
    EXPECT_EQ(restored.origin.y, screen.size.height + 100 - shown.size.height - offset);
    EXPECT_EQ(restored.size, shown.size);
    EXPECT_FALSE(controller_.isLoadWindowVisibleForDocument(second));

    // On a main screen that the saved place misses, its title bar comes back on it.
    const core::Rect small{{0, 0}, {90, 120}};
    controller_.mainScreenFrame = [small] { return small; };
    controller_.screenGeometries = [small] { return std::vector<ScreenGeometry>{{small, small}}; };
    TrackDocument* third = controller_.add(std::nullopt);
    controller_.restoreDataFromDictionary(*userData, third);
    app::processPendingEvents();
    const core::Rect kept = controller_.transportWindowForDocument(third)->window()->frame();
    EXPECT_LE(kept.origin.y + kept.size.height, small.size.height);
    EXPECT_GE(kept.origin.y + kept.size.height, kTitleBarReach);
    EXPECT_LE(kept.origin.x, small.size.width - kTitleBarReach);
}

// Regression: the transport, mappings and CPU load windows saved in a
// document on a screen that has gone (the right one of two) came back at the
// edge of the remaining screen with 40 points of them showing, their controls
// out of reach until each was dragged in; the document window and the
// inspectors came back whole. A frame that misses every screen is placed as
// theirs are: wholly on the screen; one that shows stays where it was.
TEST_F(AppWindows, SecondaryWindowsSavedOnAScreenThatWentCameBackAsASliverAtItsEdge)
{
    // Closing the windows saves their frames under their names.
    DefaultsGuard frames{{ui::Window::frameDefaultsKey(prefs::kTransportWindowFrame),
                          ui::Window::frameDefaultsKey(prefs::kMIDIMappingWindowFrame)}};
    const core::Rect screen = controller_.mainScreenFrame();
    ASSERT_GT(screen.size.width, 400);
    const double w = screen.size.width, h = screen.size.height;
    auto frameText = [](core::Rect r) { return core::String::create(core::formatRect(r)); };
    struct Case {
        const char* name;
        core::Rect saved;
        double offset;
        std::optional<core::Rect> kept; // none: wholly on the screen
    };
    const Case cases[] = {
        {"on the screen that went, right of this one", {{w + 300, h - 250}, {360, 150}}, 100, std::nullopt},
        {"far above and left", {{-3000, h + 2000}, {300, 120}}, -2500, std::nullopt},
        {"on this screen", {{100, h - 250}, {360, 150}}, 100, core::Rect{{100, h - 250}, {360, 150}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto secondary = core::MutableDictionary::create();
        for (const char* kind : {"CPU Load", "Transport", "Midi Mappings"}) {
            secondary->set(std::string(kind) + " Window Frame", frameText(c.saved));
            secondary->set(std::string(kind) + " Window top offset", core::Number::fromFloat64(c.offset));
        }
        auto userData = core::MutableDictionary::create();
        userData->set(kSecondaryWindowsKey, secondary);
        TrackDocument* document = controller_.add(std::nullopt);
        controller_.restoreDataFromDictionary(*userData, document);
        app::processPendingEvents();
        for (SecondaryWindowController* window :
             {controller_.loadWindowForDocument(document), controller_.transportWindowForDocument(document),
              controller_.midiMappingWindowForDocument(document)}) {
            ASSERT_TRUE(window->isVisible());
            const core::Rect f = window->window()->frame();
            if (c.kept) {
                EXPECT_EQ(f, *c.kept);
                continue;
            }
            EXPECT_GE(f.origin.x, screen.origin.x) << core::formatRect(f);
            EXPECT_LE(f.origin.x + f.size.width, screen.origin.x + w) << core::formatRect(f);
            EXPECT_GE(f.origin.y, screen.origin.y) << core::formatRect(f);
            EXPECT_LE(f.origin.y + f.size.height, screen.origin.y + h) << core::formatRect(f);
        }
        controller_.closeDocument(document);
    }
}

// Regression: the transport and mappings windows shown from the Window menu
// took the frame saved under their names as it was: saved at the right of a
// larger screen, they opened wholly beyond the edge of a smaller one. They
// are brought back on the screen as every saved frame is; one that shows
// stays where it was saved.
TEST_F(AppWindows, AWindowMenuFrameSavedOnALargerScreenOpenedOffTheScreen)
{
    const std::string transportKey = ui::Window::frameDefaultsKey(prefs::kTransportWindowFrame);
    const std::string mappingsKey = ui::Window::frameDefaultsKey(prefs::kMIDIMappingWindowFrame);
    DefaultsGuard frames{{transportKey, mappingsKey}};
    const core::Rect screen = ui::frameFromQt(QGuiApplication::primaryScreen()->geometry());
    ASSERT_GT(screen.size.width, 650);
    const double w = screen.size.width, h = screen.size.height;
    struct Case {
        const char* name;
        core::Rect transport;
        core::Rect mappings;
        bool kept;
    };
    const Case cases[] = {
        {"right of the screen", {{w + 820, 90}, {360, 150}}, {{w + 620, 240}, {584, 300}}, false},
        {"above and left of it", {{-2000, h + 400}, {360, 150}}, {{-900, h + 50}, {584, 300}}, false},
        {"on it", {{40, 60}, {360, 150}}, {{50, 70}, {584, 300}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::UserDefaults::standard().setString(transportKey, core::formatRect(c.transport));
        app::UserDefaults::standard().setString(mappingsKey, core::formatRect(c.mappings));
        TrackDocument* document = controller_.add(std::nullopt);
        ASSERT_EQ(controller_.currentDocument(), document);
        EXPECT_TRUE(ui::sendAction("toggleTransportWindow:", &controller_));
        EXPECT_TRUE(ui::sendAction("toggleMidiMappingsWindow:", &controller_));
        app::processPendingEvents();
        const std::pair<SecondaryWindowController*, core::Rect> shown[] = {
            {controller_.transportWindowForDocument(document), c.transport},
            {controller_.midiMappingWindowForDocument(document), c.mappings}};
        for (const auto& [window, saved] : shown) {
            ASSERT_TRUE(window->isVisible());
            const core::Rect f = window->window()->frame();
            if (c.kept) {
                EXPECT_EQ(f, saved);
                continue;
            }
            EXPECT_EQ(f.size, saved.size);
            EXPECT_GE(f.origin.x, screen.origin.x) << core::formatRect(f);
            EXPECT_LE(f.origin.x + f.size.width, screen.origin.x + w) << core::formatRect(f);
            EXPECT_LE(f.origin.y + f.size.height, screen.origin.y + h) << core::formatRect(f);
            EXPECT_GE(f.origin.y + f.size.height, screen.origin.y) << core::formatRect(f);
        }
        controller_.closeDocument(document);
    }
}

// A document saved under another name: its visible transport, mappings and
// CPU load windows take the new name (their titles read the old one before),
// a hidden one is left alone.
TEST_F(AppWindows, SecondaryWindowsFollowADocumentSavedUnderANewName)
{
    ShellDocumentServices services([](const TrackDocument&) -> ui::Window* { return nullptr; });
    services.setApplicationController(&controller_);
    DocumentServices* previous = DocumentServices::install(&services);
    TrackDocument* document = controller_.add(std::nullopt);
    auto* transport = static_cast<PlainSecondaryWindow*>(controller_.transportWindowForDocument(document));
    auto* mappings = static_cast<PlainSecondaryWindow*>(controller_.midiMappingWindowForDocument(document));
    auto* load = static_cast<PlainSecondaryWindow*>(controller_.loadWindowForDocument(document));
    transport->window()->makeKeyAndOrderFront();
    mappings->window()->makeKeyAndOrderFront();

    document->setFileName("/tmp/Live Set.trak");
    EXPECT_EQ(transport->names, std::vector<std::string>{"Live Set"});
    EXPECT_EQ(mappings->names, std::vector<std::string>{"Live Set"});
    EXPECT_TRUE(load->names.empty()) << "not shown";
    DocumentServices::install(previous);
}

TEST_F(AppWindows, OneLoadTimerWhileAnyLoadWindowShows)
{
    TrackDocument* a = controller_.add(std::nullopt);
    TrackDocument* b = controller_.add(std::nullopt);
    auto* loadA = static_cast<PlainSecondaryWindow*>(controller_.loadWindowForDocument(a));
    auto* loadB = static_cast<PlainSecondaryWindow*>(controller_.loadWindowForDocument(b));
    EXPECT_EQ(controller_.loadWindowForDocument(a), loadA);
    EXPECT_FALSE(controller_.isLoadTimerRunning());
    controller_.showLoadWindow(loadA, a);
    controller_.showLoadWindow(loadB, b);
    ASSERT_TRUE(controller_.isLoadTimerRunning());
    app::runUntil([&] { return loadA->loads >= 2 && loadB->loads >= 2; }, std::chrono::seconds(5));
    EXPECT_GE(loadB->loads, 2);

    controller_.closeLoadWindowForDocument(a);
    EXPECT_TRUE(controller_.isLoadTimerRunning()) << "b's load window still shows";
    EXPECT_FALSE(controller_.isLoadWindowVisibleForDocument(a));
    controller_.closeLoadWindowForDocument(b);
    EXPECT_FALSE(controller_.isLoadTimerRunning());
}

TEST_F(AppWindows, ALearnOpensOneMappingsWindowForItsDocument)
{
    TrackDocument* a = controller_.add(std::nullopt);
    TrackDocument* b = controller_.add(std::nullopt);
    auto begin = [&](TrackDocument* document) {
        learn::HotMapBeginInfo info{nullptr, CAEMIDIAction::kStripVolume, document};
        app::NotificationCenter::defaultCenter().post(learn::kBeginMIDIHotMapNotification, &info);
    };
    auto& defaults = app::UserDefaults::standard();
    defaults.setBool(prefs::kShowMidiMappingWindow, false);
    begin(a);
    EXPECT_FALSE(controller_.isMidiMappingWindowVisibleForDocument(a));

    defaults.setBool(prefs::kShowMidiMappingWindow, true);
    begin(a);
    auto* mappings = static_cast<PlainSecondaryWindow*>(controller_.midiMappingWindowForDocument(a));
    EXPECT_TRUE(controller_.isMidiMappingWindowVisibleForDocument(a));
    EXPECT_EQ(mappings->hotMaps, 1);
    begin(a);
    EXPECT_EQ(controller_.midiMappingWindowForDocument(a), mappings);
    EXPECT_EQ(mappings->hotMaps, 1) << "already showing";

    // Closing the window of a document that is not the current one takes that document's entry.
    begin(b);
    ASSERT_EQ(controller_.currentDocument(), b);
    SecondaryWindowController* mappingsB = controller_.midiMappingWindowForDocument(b);
    mappings->window()->performClose();
    app::processPendingEvents();
    EXPECT_FALSE(controller_.isMidiMappingWindowVisibleForDocument(a));
    EXPECT_EQ(controller_.midiMappingWindowForDocument(b), mappingsB);
    EXPECT_TRUE(app::UserDefaults::standard().contains(ui::Window::frameDefaultsKey(prefs::kMIDIMappingWindowFrame)));

    // A document going closes its visible secondary windows.
    controller_.closeDocument(b);
    app::processPendingEvents();
    EXPECT_FALSE(controller_.isMidiMappingWindowVisibleForDocument(b));
}

TEST_F(AppWindows, DrawerCommandsCloseTheShownTabAndSwitchToAnother)
{
    controller_.add(std::nullopt);
    FakeDocumentWindow* window = controller_.lastWindow;
    window->drawer = true;
    controller_.toggleDrawerWithIdentifier("patches"); // closed: opens on the tab
    controller_.toggleDrawerWithIdentifier("studio");  // open on another tab: switches
    controller_.toggleDrawerWithIdentifier("studio");  // open on that tab: closes
    EXPECT_EQ(window->calls, (std::vector<std::string>{"open patches", "open studio", "toggleDrawer"}));
    EXPECT_FALSE(window->drawerOpen);
}

// The strip library: the toggle shows the window, then closes it and lets its
// controller go; a strip dragged out of a console brings it forward.
TEST_F(AppWindows, TheStripLibraryWindowTogglesAndComesForwardForAStripDrag)
{
    EXPECT_EQ(validate(menutag::kStripLibraryWindow), std::make_pair(true, std::string("Show Strip Library")));
    EXPECT_TRUE(ui::sendAction("toggleLibraryWindow:", &controller_));
    ASSERT_TRUE(controller_.isLibraryWindowVisible());
    EXPECT_EQ(validate(menutag::kStripLibraryWindow), std::make_pair(true, std::string("Hide Strip Library")));
    EXPECT_TRUE(controller_.libraryManager()->window()->isVisible());

    controller_.toggleLibraryWindow();
    app::processPendingEvents();
    EXPECT_FALSE(controller_.isLibraryWindowVisible());
    EXPECT_EQ(validate(menutag::kStripLibraryWindow), std::make_pair(true, std::string("Show Strip Library")));

    revealStripLibrary();
    EXPECT_TRUE(controller_.isLibraryWindowVisible());
    // It comes forward at the screen's right edge: cascaded from a console, as
    // new windows are, it covered the first strips where the drag was going.
    {
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect library = controller_.libraryManager()->window()->frameGeometry();
        EXPECT_GT(library.left(), room.center().x()) << library.left();
        EXPECT_LE(library.right(), room.right());
        EXPECT_GE(library.top(), room.top());
    }
    revealStripLibrary(); // already showing: stays
    EXPECT_TRUE(controller_.isLibraryWindowVisible());
    controller_.toggleLibraryWindow();
    app::processPendingEvents();
}

// The main menu's keys act in every window of the program, as from a menu bar
// of its own (a console's): Ctrl+L shows the strip library from the preferences
// window and hides it from the library window; in a window running modally it
// does nothing.
TEST_F(AppWindows, TheMainMenuKeysActInEveryWindowButOneRunningModally)
{
    application_.installKeyRouting();
    ui::setApplicationResponders(&application_, &controller_); // as the program does
    struct Unset {
        ~Unset() { ui::setApplicationResponders(nullptr, nullptr); }
    } unset;
    auto pressCtrlL = [](ui::Window& w) {
        w.makeKeyAndOrderFront();
        QApplication::setActiveWindow(&w);
        app::processPendingEvents();
        QTest::keyClick(&w, Qt::Key_L, Qt::ControlModifier);
        app::processPendingEvents();
    };
    controller_.editPreferences();
    ui::Window* preferences = controller_.preferencesController()->window();
    ASSERT_TRUE(preferences && preferences->isVisible());
    pressCtrlL(*preferences);
    ASSERT_TRUE(controller_.isLibraryWindowVisible());
    pressCtrlL(*controller_.libraryManager()->window());
    EXPECT_FALSE(controller_.isLibraryWindowVisible());

    ui::Window panel;
    {
        auto session = ui::beginModalSession(panel);
        pressCtrlL(panel);
        EXPECT_FALSE(controller_.isLibraryWindowVisible());
        ui::endModalSession(std::move(session));
    }
    // Shown again without a session, the same window takes them.
    panel.makeKeyAndOrderFront();
    pressCtrlL(panel);
    EXPECT_TRUE(controller_.isLibraryWindowVisible());
    controller_.toggleLibraryWindow();
    panel.close();
    preferences->close();
    app::processPendingEvents();
}

// Regression: the output sheet's "Devices..." button sends the action
// "showPreferencesTabWithIdentifier:" with "devices" to the application; no one
// answered it and the button did nothing. The controller now opens that pane
// (and an unknown pane leaves the preferences on the one they show).
TEST_F(AppWindows, TheOutputSheetsDevicesButtonReachedNoOneAndOpenedNothing)
{
    ui::setApplicationResponders(&application_, &controller_); // as the program does
    struct Unset {
        ~Unset() { ui::setApplicationResponders(nullptr, nullptr); }
    } unset;
    const auto ask = [](const char* pane) {
        return ui::sendAction("showPreferencesTabWithIdentifier:", nullptr,
                              ui::Sender{nullptr, core::String::create(pane)});
    };
    EXPECT_TRUE(ask("devices"));
    PreferencesController* preferences = controller_.preferencesController();
    ASSERT_TRUE(preferences && preferences->window()->isVisible());
    EXPECT_EQ(preferences->mTabView->selectedIdentifier(), "devices");
    EXPECT_TRUE(ask("no such pane"));
    EXPECT_EQ(preferences->mTabView->selectedIdentifier(), "devices");
    preferences->window()->close();
    app::processPendingEvents();
}

} // namespace
} // namespace korvo::shelltest
