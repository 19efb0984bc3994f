// Target/action: per-class action tables with inheritance, the responder chain
// from the focused view to the application's controller, first-responder
// vetoes, and the key-equivalent path that lets a focused view take a
// shortcut before the menus.
#include "platform/ui/Responder.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowController.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace korvo;
using namespace korvo::ui;

namespace {

// Records which responder performed an action, so tests can compare the log with the expected
// performer. Views and controllers publish their actions through actionTable(), and a table may
// continue in a parent table. An action sent without a target starts at the first responder and
// climbs through views, window, controller and document to the application's responders. Focus
// therefore has to be set before such a send, and the log emptied between cases.
std::vector<std::string> gLog;

class BaseView : public View {
public:
    using View::View;
    const ActionTable* actionTable() const override
    {
        // Built on the first call and shared by all instances. The parent pointer is what makes
        // the actions of View available here as well.
        static const ActionTable table(View::actionTable(), {action("mute:", &BaseView::mute)});
        return &table;
    }
    void mute(const Sender&) { gLog.push_back("base mute"); }
};

class StripView : public BaseView {
public:
    using BaseView::BaseView;
    const ActionTable* actionTable() const override
    {
        // The qualified call gets the parent's table without virtual dispatch. A virtual call
        // would come back into this function while the static is still being initialised.
        static const ActionTable table(BaseView::actionTable(), {action("setVolumeValue:", &StripView::setVolume)});
        return &table;
    }
    void setVolume(const Sender& s)
    {
        auto* n = core::valueCast<core::Number>(s.value).get();
        // A missing or non-numeric value is logged as -1. std::to_string prints six decimals, so
        // 0.5 appears as 0.500000.
        gLog.push_back("strip volume " + std::to_string(n ? n->float64() : -1));
    }
    bool acceptsFirstResponder() const override { return true; }
    // Refusing to resign keeps the focus here, even when the next view would accept it. The flag
    // is read at each request, so a test can change it between two attempts.
    bool resignFirstResponder() override { return !holdFocus; }
    bool holdFocus = false;
};

class NamedResponder : public Responder {
public:
    NamedResponder(std::string name, std::string action) : name_(std::move(name))
    {
        // The table belongs to the object rather than being static, because the action name
        // differs per instance. Its entry captures this, so it is valid only while the object
        // lives at the same address.
        table_ = std::make_unique<ActionTable>(nullptr, std::initializer_list<ActionTable::Entry>{
            {std::move(action), [this](Responder&, const Sender&) { gLog.push_back(name_); }}});
    }
    const ActionTable* actionTable() const override { return table_.get(); }

private:
    std::string name_;
    std::unique_ptr<ActionTable> table_;
};

class Controller : public WindowController {
public:
    const ActionTable* actionTable() const override
    {
        static const ActionTable table(nullptr, {action("showInspector:", &Controller::show)});
        return &table;
    }
    void show(const Sender&) { gLog.push_back("controller"); }
};

} // namespace

class UiResponders : public korvo::test::OffscreenTest {
protected:
    void SetUp() override { gLog.clear(); }
    void TearDown() override
    {
        // The registered responders are locals of a test body and are gone by now, so the pointers
        // are dropped before another test can walk the chain.
        setApplicationResponders(nullptr, nullptr);
        OffscreenTest::TearDown();
    }
};

TEST_F(UiResponders, ActionTablesInheritAndAnswerRespondsTo)
{
    StripView v;
    EXPECT_TRUE(v.respondsTo("mute:"));
    EXPECT_TRUE(v.respondsTo("setVolumeValue:"));
    // The colon is part of the name: without it the lookup finds nothing.
    EXPECT_FALSE(v.respondsTo("setVolumeValue"));
    BaseView b;
    EXPECT_FALSE(b.respondsTo("setVolumeValue:"));
    // Inherited names come before the class's own.
    EXPECT_EQ(v.actionTable()->names(), (std::vector<std::string>{"mute:", "setVolumeValue:"}));
    EXPECT_TRUE(v.perform("setVolumeValue:", {nullptr, core::Number::fromFloat64(0.5)}));
    EXPECT_EQ(gLog, (std::vector<std::string>{"strip volume 0.500000"}));
}

TEST_F(UiResponders, AnActionReachesTheFirstObjectInTheChainThatHasIt)
{
    Controller controller;
    auto* window = new Window;
    controller.setWindow(window);
    NamedResponder document("document", "saveDocument:");
    controller.setDocument(&document);
    NamedResponder application("application", "terminate:");
    // Stands last in the chain with the same action as the document, so it is reached only when
    // named as the target.
    NamedResponder appController("app controller", "saveDocument:"); // hidden by the document
    setApplicationResponders(&application, &appController);

    auto* outer = new BaseView(window->contentView());
    auto* strip = new StripView(outer);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(window->makeFirstResponder(strip));
    EXPECT_EQ(window->firstResponder(), strip);

    const std::vector<Responder*> chain = responderChain(strip);
    // Superviews come first, then the window and its controller, then the document, and the
    // application's two responders last, in the order they were registered.
    const std::vector<Responder*> expected{strip,       outer,        window->contentView(), window, &controller,
                                           &document,   &application, &appController};
    EXPECT_EQ(chain, expected);

    struct Case {
        const char* action;
        bool performed;
        const char* by;
    };
    const Case cases[] = {
        {"setVolumeValue:", true, "strip volume -1.000000"},
        {"mute:", true, "base mute"}, // the strip inherits it: the strip performs it, not the outer view
        {"showInspector:", true, "controller"},
        {"saveDocument:", true, "document"},
        {"terminate:", true, "application"},
        {"noSuchAction:", false, ""},
    };
    for (const Case& c : cases) {
        gLog.clear();
        // The null target means the search begins at the focused strip. A failed send must also
        // leave the log empty.
        EXPECT_EQ(sendAction(c.action, nullptr), c.performed) << c.action;
        EXPECT_EQ(gLog, c.performed ? std::vector<std::string>{c.by} : std::vector<std::string>{}) << c.action;
    }
    EXPECT_EQ(targetForAction("saveDocument:"), &document);
    EXPECT_EQ(targetForAction("noSuchAction:"), nullptr);
    // From the outer view the strip's own action is not found: the chain goes up, not down.
    EXPECT_FALSE(outer->tryToPerform("setVolumeValue:"));
    // A target that does not respond is not passed over to the chain.
    EXPECT_FALSE(sendAction("saveDocument:", strip));
    // An explicit target performs the action itself, although the document would come first in the
    // chain.
    EXPECT_TRUE(sendAction("saveDocument:", &appController));
}

TEST_F(UiResponders, FirstResponderVetoes)
{
    Window window;
    auto* a = new StripView(window.contentView());
    auto* b = new StripView(window.contentView());
    auto* plain = new BaseView(window.contentView()); // does not accept
    window.makeKeyAndOrderFront();
    // Refused because the view does not accept focus, before any other view has been asked to give
    // it up.
    EXPECT_FALSE(window.makeFirstResponder(plain));
    ASSERT_TRUE(window.makeFirstResponder(a));
    a->holdFocus = true;
    // The second view accepts focus, but the first will not resign, so the first responder must
    // stay unchanged.
    EXPECT_FALSE(window.makeFirstResponder(b));
    EXPECT_EQ(window.firstResponder(), a);
    a->holdFocus = false;
    EXPECT_TRUE(window.makeFirstResponder(b));
    EXPECT_EQ(window.firstResponder(), b);
}

namespace {
class LearningView : public View {
public:
    bool learning = true;
    std::vector<std::uint32_t> seen;

protected:
    // Returning true claims the key and keeps it from the shortcut; returning false lets it go on
    // to the window's action.
    bool performKeyEquivalent(const KeyEvent& k) override
    {
        if (!learning)
            return false;
        // Packs modifiers and key code into one number for comparison, with 0xFFFF in the low bits
        // when the event has no key code.
        seen.push_back(k.modifierFlags | (k.keyCode ? *k.keyCode : 0xFFFF));
        return true;
    }
};
} // namespace

TEST_F(UiResponders, AFocusedViewSeesAShortcutBeforeTheMenus)
{
    Window window;
    auto* learner = new LearningView;
    learner->setParent(window.contentView());
    learner->setFocusPolicy(Qt::StrongFocus);
    int fired = 0;
    QAction shortcut(&window);
    shortcut.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    window.addAction(&shortcut);
    QObject::connect(&shortcut, &QAction::triggered, [&] { ++fired; });
    window.show();
    // A QAction shortcut by default fires only in the active window, so without this the second
    // key click could not reach it.
    QApplication::setActiveWindow(&window);
    learner->setFocus();

    QTest::keyClick(learner, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);
    // Exactly one entry: the view is offered the key once, with Control arriving as the command
    // modifier and S as key code 1.
    EXPECT_EQ(learner->seen, (std::vector<std::uint32_t>{modifier::command | 1}));

    // The same key is now declined, so the count goes from 0 to 1, which also shows that the
    // shortcut was working all along.
    learner->learning = false;
    QTest::keyClick(learner, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(fired, 1);
}
