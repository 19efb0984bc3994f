// The application object: the launch step and its completion, key routing
// through the command table, control-surface commands and their object
// cache, and window cycling.

#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/MainMenuTags.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "Sources/Model/Document/InsertEffectManager.h"
#include "platform/app/RunLoop.h"
#include "platform/ui/View.h"
#include "platform/core/PropertyList.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <unistd.h>

namespace korvo::shelltest {
namespace {

using korvo::test::ScriptedPresenter;

// Builds one row of the key table as a property-list dictionary, in the form SetUp writes to disk.
// The action string doubles as the command name. A row made without a key code can be reached by
// command id but not by a key press.
core::Ref<core::Dictionary> entry(int command, int target, const char* action, std::optional<int> keyCode = {},
                                  std::uint32_t modifiers = 0, std::optional<int> parameter = {})
{
    auto d = core::MutableDictionary::create();
    d->set("command id", core::Number::fromSInt32(command));
    d->set("target type", core::Number::fromSInt32(target));
    d->set("action", core::String::create(action));
    d->set("command name", core::String::create(action));
    // This asks whether a key code was passed, not whether it is nonzero. Key code 0 is a real key
    // here (showAbout: uses it), so it is still written. Modifiers go in only together with a key
    // code.
    if (keyCode) {
        d->set("key code", core::Number::fromSInt32(*keyCode));
        d->set("modifiers", core::Number::fromUInt32(modifiers));
    }
    // Left out when not given, so that an action without a parameter differs from one with a
    // parameter of 0.
    if (parameter)
        d->set("param", core::Number::fromSInt32(*parameter));
    return d;
}

constexpr std::uint32_t kCommand = ui::modifier::command;

// A controller and application object over a command table of our own.
class ApplicationObject : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test name keep the folders of tests running at the same time
        // apart.
        folder_ = std::filesystem::temp_directory_path() /
                  ("korvo-app-test-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        auto bindings = core::MutableArray::create();
        // Arguments run: command id, target type, action, key code, modifiers, parameter. Target
        // type 0 is the application, 1 the engine, 2 the document window and 3 the transport
        // window; 5 stands for a type that key routing drops. The last three rows have no key and
        // serve the control-surface test.
        for (auto e : {
                 entry(2, 0, "showAbout:", 0, kCommand),                       // app: key A
                 entry(10, 1, "toggleEngine:", 49, kCommand),                  // engine: space
                 entry(1, 2, "toggleDrawer:", 2, kCommand),                    // window: D
                 entry(4, 2, "openLibraryDrawer:", 18, kCommand | ui::modifier::control, 1), // with a parameter
                 entry(7, 5, "nowhere:", 3, kCommand),                         // target type 5: F
                 entry(8, 2, "disabled:", 5, kCommand),                        // G, switched off below
                 entry(9, 2, "returnKey:", 36, 0),                              // Return
                 entry(1001, 2, "takeValueForRemoteEvent:"),
                 entry(30, 3, "setTempo:"),
                 entry(31, 0, "appCommand:"),
             })
            bindings->append(e);
        auto root = core::MutableDictionary::create();
        root->set("ROZ Bindings", bindings);
        // A fatal failure here skips the test body but TearDown still runs, which is why TearDown
        // has to cope with an application_ that was never made.
        ASSERT_TRUE(core::writePropertyListFile(folder_ / "table.xml", *root));
        application_ = std::make_unique<QuilletApp>(controller_);
        // The surface manager shares the controller's key manager, so the bindings the key test
        // looks up through controller_ belong to the same manager. The table must be on disk
        // before this line; user.xml is named but not written by the fixture.
        application_->setSurfaceManager(std::make_unique<ControlSurfaceManager>(
            controller_.keyManager(), folder_ / "table.xml", folder_ / "user.xml"));
        ui::setApplicationResponders(application_.get(), &controller_);
    }
    void TearDown() override
    {
        // The responders were registered as raw pointers, so they are cleared before the
        // application object they point to is destroyed.
        ui::setApplicationResponders(nullptr, nullptr);
        application_.reset();
        std::filesystem::remove_all(folder_);
    }

    std::filesystem::path folder_;
    // Declared before application_, which is built on it: members are destroyed in reverse order,
    // so the controller outlives the application object.
    TestController controller_;
    std::unique_ptr<QuilletApp> application_;
};

TEST_F(ApplicationObject, KeysRunTheirBindingByTargetType)
{
    ScriptedPresenter presenter;
    TrackDocument* document = controller_.add(std::nullopt);
    FakeDocumentWindow* window = controller_.lastWindow;
    ASSERT_EQ(controller_.currentDocument(), document);
    // Switches off the mapping of key 5 (G) in the loaded table. The binding still exists, so the
    // row for it below tests the enabled flag and not a missing entry.
    controller_.keyManager()
        .bindingForKey(5, kCommand)
        ->keyMapping()
        ->setEnabled(false);

    // One key press and what it must cause: the return value of handleKeyEvent, the calls recorded
    // by the fake window, and the number of new alerts.
    struct Case {
        const char* name;
        ui::KeyCode key;
        std::uint32_t modifiers;
        bool handled;
        std::vector<std::string> calls;
        int alerts;
    };
    // The alert count shows that showAbout: ran, since it leaves no call on the window. In the
    // parameter row, key 18 with command and control finds command 4, whose parameter 1 is
    // appended to the recorded call: "window openLibraryDrawer: 1".
    const Case cases[] = {
        {"application: the responder chain", 0, kCommand, true, {}, 1},
        {"device-dependent bits do not count", 0, 0x10010F, true, {}, 1},
        {"engine: the window controller performs it", 49, kCommand, true, {"engine toggleEngine:"}, 0},
        {"window command, one argument", 2, kCommand, true, {"window toggleDrawer:"}, 0},
        {"window command with its parameter", 18, kCommand | ui::modifier::control, true,
         {"window openLibraryDrawer: 1"}, 0},
        {"another target type is dropped", 3, kCommand, false, {}, 0},
        {"a disabled binding is dropped", 5, kCommand, false, {}, 0},
        {"no binding", 0, 0, false, {}, 0},
        {"a key outside the table", 40, kCommand, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->calls.clear();
        // The presenter keeps its alerts from row to row, so each row compares against the count
        // taken just before its key press.
        const std::size_t alertsBefore = presenter.alerts().size();
        ui::KeyEvent event;
        event.keyCode = c.key;
        event.modifierFlags = c.modifiers;
        EXPECT_EQ(application_->handleKeyEvent(event, application_.get()), c.handled);
        EXPECT_EQ(window->calls, c.calls);
        EXPECT_EQ(int(presenter.alerts().size() - alertsBefore), c.alerts);
    }

    // A real key press in the document window takes the same way.
    application_->installKeyRouting();
    window->calls.clear();
    // Qt's ControlModifier plays the part of kCommand here: the press must arrive as key code 2
    // with command, the toggleDrawer: row of the table.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, "d");
    QApplication::sendEvent(window->window(), &press);
    EXPECT_EQ(window->calls, std::vector<std::string>{"window toggleDrawer:"});

    // Return runs its binding, unless the window shows a default button: that
    // is pressed instead (a sheet's OK). Escape presses the cancel button.
    window->calls.clear();
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack,
    // be sent a second time below, and have its effect checked on the next line.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(window->window(), &enter);
    EXPECT_EQ(window->calls, std::vector<std::string>{"window returnKey:"});
    auto* ok = new QPushButton("OK", window->window()->contentView());
    auto* cancel = new QPushButton("Cancel", window->window()->contentView());
    ok->setDefault(true);
    window->window()->setCancelButton(cancel);
    // Qt does not show a child that is added to a window already on screen, so both buttons are
    // shown explicitly. The routing looks for a default button that the window shows.
    ok->show();
    cancel->show();
    int oks = 0, cancels = 0;
    QObject::connect(ok, &QPushButton::clicked, [&] { ++oks; });
    QObject::connect(cancel, &QPushButton::clicked, [&] { ++cancels; });
    window->calls.clear();
    QApplication::sendEvent(window->window(), &enter);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    QApplication::sendEvent(window->window(), &escape);
    EXPECT_EQ(oks, 1);
    EXPECT_EQ(cancels, 1);
    // Return must press the button instead of running returnKey:, not in addition to it.
    EXPECT_TRUE(window->calls.empty());
}

TEST_F(ApplicationObject, SurfaceCommandsResolveOncePerDocumentAndReachTheTransport)
{
    // Before any document: nothing happens and nothing is resolved.
    application_->handleRemoteCommand(1001, 3, 0.5);
    TrackDocument* first = controller_.add(std::nullopt);
    FakeDocumentWindow* window = controller_.lastWindow;
    EXPECT_EQ(window->resolved, 0);

    RecordingHandler strip;
    // The fake window answers with this object when asked to resolve a command's target, and
    // counts the requests in resolved.
    window->resolvesTo = &strip;
    // Command 1001 is takeValueForRemoteEvent:, 3 is the specifier that tells objects of the same
    // command apart, and 0.5 is the value passed on.
    application_->handleRemoteCommand(1001, 3, 0.5);
    application_->handleRemoteCommand(1001, 3, 0.75);
    EXPECT_EQ(window->resolved, 1) << "the second command uses the cached object";
    ASSERT_EQ(strip.events.size(), 2u);
    EXPECT_EQ(strip.events[1], (std::pair<std::string, double>{"takeValueForRemoteEvent:", 0.75}));
    EXPECT_TRUE(strip.binding);

    // Another specifier is another object; a nil answer is asked again next time.
    window->resolvesTo = nullptr;
    application_->handleRemoteCommand(1001, 4, 1.0);
    application_->handleRemoteCommand(1001, 4, 1.0);
    // One lookup from before plus one for each of the two commands makes 3. If the nil answer had
    // been cached, the count would stop at 2.
    EXPECT_EQ(window->resolved, 3);

    // Commands of the transport window (target type 3) reach it.
    struct TransportWindow : PlainSecondaryWindow, RecordingHandler {
        using PlainSecondaryWindow::PlainSecondaryWindow;
    };
    // Stays null until the factory below makes a transport window, so the assertion after the
    // command also proves that the command caused the window to be created.
    TransportWindow* transport = nullptr;
    controller_.secondaryWindowFactory = [&](SecondaryWindowController::Kind kind, TrackDocument& document)
        -> std::unique_ptr<SecondaryWindowController> {
        // Each kind of window gets this class, but only the transport one is noted. Ownership
        // passes to the caller; the noted pointer merely observes.
        auto made = std::make_unique<TransportWindow>(kind, document);
        if (kind == SecondaryWindowController::Kind::transport)
            transport = made.get();
        return made;
    };
    application_->handleRemoteCommand(30, 0, 120.0);
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->owningDocument(), first);
    EXPECT_EQ(transport->events, (std::vector<std::pair<std::string, double>>{{"setTempo:", 120.0}}));

    // The application's own commands do nothing; a closed document leaves no cached object behind.
    application_->handleRemoteCommand(31, 0, 1.0);
    controller_.closeDocument(first);
    // 1001 with specifier 3 is the pair that was cached with strip above, so a null answer means
    // closing the document dropped the entry.
    EXPECT_EQ(application_->surfaceManager()->objectForCommand(1001, 3, first), nullptr);
}

TEST(WindowCycling, NextAndPreviousSkipHiddenWindowsAndWrapOnce)
{
    struct Case {
        const char* name;
        // The windows in cycling order; the answer is an index into this list, or empty when there
        // is nowhere to go.
        std::vector<CycleEntry> windows;
        bool reverse;
        std::optional<std::size_t> answer;
    };
    // The first flag marks the key window, the second a window that is shown and may be chosen.
    const CycleEntry key{true, true}, open{false, true}, hidden{false, false};
    // The search starts beside the key window and ends when it comes round to it again. For {open,
    // key, hidden} forwards it passes hidden index 2, wraps and picks 0. For {key, open, hidden}
    // in reverse it wraps to 2, passes it and picks 1. Without a key window there is no starting
    // point, so the answer is empty.
    const Case cases[] = {
        {"after the key window, skipping a hidden one", {key, hidden, open}, false, 2},
        {"wraps to the start", {open, key, hidden}, false, 0},
        {"no key window", {open, open}, false, std::nullopt},
        {"the key window alone", {key, hidden}, false, std::nullopt},
        {"nothing before the key window either", {hidden, key, hidden}, false, std::nullopt},
        {"previous", {open, key, open}, true, 0},
        {"previous wraps to the end", {key, open, hidden}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextWindowIndex(c.windows, c.reverse), c.answer);
    }
}

TEST_F(ApplicationObject, ShowNextWindowMakesTheNextShownWindowKey)
{
    ui::Window a, b, c, panel(ui::Window::Style::borderless);
    // Has to come before the windows are shown, or their order a, b, c, panel would not be
    // recorded.
    application_->installKeyRouting(); // also notes the order in which windows first show
    for (ui::Window* w : {&a, &b, &c, &panel}) {
        w->setContentSize({200, 100});
        w->makeKeyAndOrderFront();
    }
    a.setTitle("A");
    b.setTitle("B (hidden)");
    c.setTitle("C");
    b.orderOut();
    a.makeKeyAndOrderFront();
    app::processPendingEvents();
    // Cycling starts from the key window, so the rest of the test means nothing unless A really
    // has become key.
    ASSERT_EQ(ui::Window::keyWindow(), &a);
    // Activation reaches the windows through the event loop.
    application_->showNextWindow();
    // From A the hidden B is passed over, which leaves C.
    app::processPendingEvents();
    EXPECT_EQ(ui::Window::keyWindow(), &c);
    application_->showNextWindow(); // the borderless panel cannot become key: back to A
    app::processPendingEvents();
    EXPECT_EQ(ui::Window::keyWindow(), &a);
    // Backwards from A the search wraps to the end of the order, passes the borderless panel and
    // stops at C.
    application_->showPreviousWindow();
    app::processPendingEvents();
    EXPECT_EQ(ui::Window::keyWindow(), &c);
}

TEST(ApplicationLaunch, SplashScanLaunchDocumentAndCompletion)
{
    DefaultsGuard guard({prefs::kLaunchDocumentStyle});
    // Must be set before finishLaunching, which opens the launch document this preference selects.
    app::UserDefaults::standard().setInteger(prefs::kLaunchDocumentStyle, prefs::kLaunchDefaultConfiguration);
    // This test uses its own controller and application instead of the fixture, because the
    // fixture installs a surface manager by hand and here the launch has to supply it.
    TestController controller;
    QuilletApp application(controller);
    int scans = 0;
    // Stands in for the plug-in scan. It counts its calls, checks that the splash window is
    // already up, and sends one progress notification; the launch must also go through with the
    // null catalogue it returns.
    controller.catalogueFactory = [&](QuilletApp* app) -> std::shared_ptr<InsertEffectManager> {
        ++scans;
        // The catalogue reports its progress while it scans.
        EXPECT_TRUE(app->splashScreen && app->splashScreen->isVisible());
        auto& center = app::NotificationCenter::defaultCenter();
        // Registered with the application as observer and with no particular sender, which suits
        // the post below, where the sender is null.
        center.addObserver(app, kAudioUnitScannedNotification, nullptr,
                           [app](const app::Notification& n) { app->updateStatusForScannedAU(n); });
        auto info = core::MutableDictionary::create();
        info->set("string", core::String::create("Korvo: Delay"));
        center.post(kAudioUnitScannedNotification, nullptr, info);
        return nullptr;
    };
    // Loading the interface is enough to run the launch step: nothing else is called before the
    // checks for initialization and a single scan.
    auto file = QuilletApp::loadMainInterface(application);
    ASSERT_TRUE(file);
    EXPECT_TRUE(application.isInitialized());
    EXPECT_EQ(scans, 1);
    application.awakeFromInterfaceFile(); // again: the launch step runs once
    EXPECT_EQ(scans, 1);
    ASSERT_TRUE(application.secondaryStatusLabel);
    EXPECT_EQ(application.secondaryStatusLabel->text().toStdString(), "Korvo: Delay");
    // Taken before finishLaunching, which clears the splashScreen pointer dereferenced here.
    korvo::test::saveScreenshot(*application.splashScreen, "splash");

    // Backspace with command deletes the selected track.
    ui::MenuItem* remove = controller.mainMenu()->itemWithTag(menutag::kTrackMenu)->submenu()->itemWithTag(menutag::kDeleteTrack);
    EXPECT_EQ(remove->qaction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Backspace));

    // Copied first because finishLaunching resets the member to null, and the test still has to
    // ask the window whether it is hidden.
    ui::Window* splash = application.splashScreen;
    application.finishLaunching();
    EXPECT_FALSE(splash->isVisible());
    EXPECT_EQ(application.splashScreen, nullptr);
    EXPECT_TRUE(application.surfaceManager());
    // The default configuration's document is opened.
    EXPECT_EQ(controller.untitled, 1);
    EXPECT_EQ(controller.documents().size(), 1u);
    // The defaults are registered now, and the progress display has ended.
    EXPECT_FALSE(controller.isFirstLaunch());
    // The test never writes this preference, so the value comes from the defaults registered
    // during launch.
    EXPECT_EQ(app::UserDefaults::standard().integerForKey(prefs::kKnobMouseTrackingStyle), 2);
    auto info = core::MutableDictionary::create();
    info->set("string", core::String::create("later"));
    // Posts the same notification once more after the launch. The label must keep "Korvo: Delay";
    // if the application were still listening, it would read "later".
    app::NotificationCenter::defaultCenter().post(kAudioUnitScannedNotification, nullptr, info);
    EXPECT_EQ(application.secondaryStatusLabel->text().toStdString(), "Korvo: Delay");
}

} // namespace
} // namespace korvo::shelltest
