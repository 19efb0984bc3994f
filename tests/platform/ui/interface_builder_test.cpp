// Interface files built by registered builders: outlets are set before any
// awake hook, hooks run once in the order the objects were made and the owner
// last; window controllers load their file on the first request for the window.
#include "platform/core/Log.h"
#include "platform/ui/InterfaceBuilder.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvo;
using namespace korvo::ui;

namespace {

// The fake objects append a line to this shared log from their hooks, and the tests compare the
// whole log, which checks order and wiring at once. The fixture empties it and registers the
// builder before each test. From there a controller's first window request leads to the builder,
// which makes and connects the objects, and the hooks then write their lines.
std::vector<std::string> gHooks;

class PaneController : public Responder {
public:
    explicit PaneController(std::string n) : name(std::move(n)) {}
    void awakeFromInterfaceFile() override
    {
        // The text depends on the outlet at the moment the hook runs, so wiring done too late
        // shows up as "first without window".
        gHooks.push_back(name + (prefsWindow ? " sees its window" : " without window"));
    }
    std::string name;
    Window* prefsWindow = nullptr; // outlet
};

class MeterView : public View {
public:
    void awakeFromInterfaceFile() override { gHooks.push_back("view"); }
};

class PrefsController : public WindowController {
public:
    PrefsController() : WindowController("TestPreferences") {}
    void awakeFromInterfaceFile() override
    {
        // One null outlet out of the three is enough to log "owner misses outlets".
        gHooks.push_back(std::string("owner") + (nameField && firstPane && secondPane ? " sees outlets" : " misses outlets"));
    }
    void windowDidLoad() override { gHooks.push_back("did load"); }
    QLineEdit* nameField = nullptr;
    PaneController* firstPane = nullptr;
    PaneController* secondPane = nullptr;
};

void registerPreferences()
{
    // This only stores the builder; it runs when the name is loaded. It captures nothing, so it
    // can outlive this function.
    InterfaceRegistry::shared().add("TestPreferences", [](InterfaceLoader& file) {
        auto& owner = file.owner<PrefsController>();
        auto* window = file.addWindow(new Window);
        window->setTitle("Preferences");
        owner.setWindow(window);
        auto* meter = new MeterView;
        meter->setParent(window->contentView());
        // The view is made with plain new rather than through the file, so its hook has to be
        // asked for. Asking before the two panes are made puts "view" first in the log.
        file.awakes(*meter);
        owner.firstPane = file.make<PaneController>("first");
        owner.secondPane = file.make<PaneController>("second");
        owner.nameField = new QLineEdit(window->contentView());
        owner.nameField->setObjectName("nameField");
        // Outlets of the pane controllers, set after they are made.
        owner.firstPane->prefsWindow = window;
        owner.secondPane->prefsWindow = window;
    });
}

} // namespace

class UiInterfaceFiles : public korvo::test::OffscreenTest {
protected:
    void SetUp() override
    {
        gHooks.clear();
        registerPreferences();
    }
};

TEST_F(UiInterfaceFiles, OutletsAreSetBeforeTheHooksWhichRunInAFixedOrder)
{
    PrefsController controller;
    EXPECT_FALSE(controller.isWindowLoaded());
    EXPECT_TRUE(gHooks.empty()); // lazy: nothing until the window is asked for
    Window* window = controller.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowController(), &controller);
    EXPECT_EQ(gHooks, (std::vector<std::string>{"view", "first sees its window", "second sees its window",
                                                "owner sees outlets", "did load"}));
    EXPECT_EQ(controller.window(), window); // loaded once
    // Still five entries: the second request ran no hook again.
    EXPECT_EQ(gHooks.size(), 5u);
    controller.showWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->nextResponder(), &controller);
}

TEST_F(UiInterfaceFiles, AnUnknownFileLoadsNothingAndSaysSo)
{
    std::vector<std::string> lines;
    auto previous = core::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    WindowController controller("NoSuchFile");
    EXPECT_EQ(controller.window(), nullptr);
    // Restored before the ASSERT below, which leaves the test on failure; the sink writes into a
    // local vector.
    core::setLogSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("NoSuchFile"), std::string::npos);
}

TEST_F(UiInterfaceFiles, NonViewObjectsLiveAsLongAsTheLoadedFile)
{
    struct Helper : Responder {
        explicit Helper(bool& gone) : gone_(gone) {}
        ~Helper() override { gone_ = true; }
        // A reference to the test's own flag, so the destruction can still be read once the object
        // is gone.
        bool& gone_;
    };
    bool gone = false;
    Helper* helper = nullptr;
    InterfaceRegistry::shared().add("TestHelperFile", [&](InterfaceLoader& file) { helper = file.make<Helper>(gone); });
    PaneController owner("owner");
    auto loaded = InterfaceRegistry::shared().load("TestHelperFile", owner);
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->objects().size(), 1u);
    EXPECT_EQ(loaded->objects()[0].get(), helper);
    // Helper has no hook of its own, and nothing sets the owner's window outlet, hence this single
    // line.
    EXPECT_EQ(gHooks, (std::vector<std::string>{"owner without window"}));
    EXPECT_FALSE(gone);
    // The loaded file owns the helper, so the raw pointer must not be used after this.
    loaded.reset();
    EXPECT_TRUE(gone);
}
