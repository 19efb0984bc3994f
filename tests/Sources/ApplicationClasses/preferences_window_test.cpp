// The preferences window: its toolbar, the panes' prepare and end calls as
// tabs change and the window closes, the title, and the pane resizing that
// keeps the window's top edge.

#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/PreferencesController.h"
#include "platform/app/RunLoop.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Toolbar.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace korvo::shelltest {
namespace {

// Drives the preferences controller through its toolbar actions, its tab identifiers and its
// window, and checks the calls each pane receives and the frame that results. The counting pane
// writes its prepare and end calls into a log shared by all panes of a test, so one comparison
// covers both which calls were made and in what order. Tests put such panes in place of the
// controller's own before the tab is displayed. Other tests use the real panes to compare the
// toolbar with the tabs, to look for clipped controls, and to check that the window is kept and
// reused after closing.
class CountingPane : public PreferencePane {
public:
    CountingPane(std::string identifier, std::vector<std::string>& log, double height = 316)
        : PreferencePane(identifier), log_(log), height_(height)
    {
    }
    void prepareTab() override
    {
        // The entry is logged before the base version runs, and the base version is still called,
        // so a counting pane is prepared like any other.
        log_.push_back("prepare " + identifier());
        PreferencePane::prepareTab();
    }
    void endTab() override { log_.push_back("end " + identifier()); }
    double paneHeight() const override { return height_; }

private:
    // Held by reference, so the vector must outlive the pane; the tests declare it first.
    std::vector<std::string>& log_;
    double height_;
};

TEST(PreferencesWindow, ToolbarItemsInOrder)
{
    PreferencesController controller;
    ui::Window* window = controller.window();
    ASSERT_TRUE(window);
    ui::Toolbar* toolbar = controller.toolbar();
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->identifier(), "Korvo Preferences Toolbar Identifier");
    // The columns are the toolbar item's identifier, its label, its tool tip and the identifier of
    // the tab it belongs to.
    const char* expected[][4] = {
        {"General Preferences Toolbar Item Identifier", "General", "General Settings for Korvo", "general"},
        {"Document Preferences Toolbar Item Identifier", "Document", "Default Document Settings", "document"},
        {"Device Preferences Toolbar Item Identifier", "Devices", "Device settings for Korvo", "devices"},
        {"Color Preferences Toolbar Item Identifier", "Colors", "Color Scheme for Korvo Documents", "colors"},
        {"Color Recording Toolbar Item Identifier", "Recording", "Recording settings for Korvo", "record"},
        {"Key Bindings Toolbar Item Identifier", "Key Bindings", "Key binding settings for Korvo", "bindings"},
    };
    // Asserted, because the loop below takes items by index and uses them without a null check.
    ASSERT_EQ(toolbar->numberOfItems(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const ui::ToolbarItem* item = toolbar->itemAtIndex(i);
        EXPECT_EQ(item->identifier, expected[i][0]);
        EXPECT_EQ(item->label, expected[i][1]);
        EXPECT_EQ(item->toolTip, expected[i][2]);
        EXPECT_EQ(item->target, &controller);
        // Toolbar and tab view must list the panes in the same order, as both are checked with the
        // same index.
        EXPECT_EQ(controller.mTabView->identifierAtIndex(i), expected[i][3]);
        EXPECT_TRUE(controller.paneForIdentifier(expected[i][3]));
    }
    EXPECT_EQ(toolbar->selectedItemIdentifier(), "General Preferences Toolbar Item Identifier");
    EXPECT_EQ(window->title(), "General");
    controller.showWindow();
    korvo::test::saveScreenshot(*window, "general");
}

TEST(PreferencesWindow, PanesArePreparedAndEndedAsTabsChange)
{
    PreferencesController controller;
    // The window is loaded first, so that the panes assigned below replace the ones that come with
    // it.
    controller.window();
    std::vector<std::string> log;
    // There is no counting pane for "document", so moving to or from that tab adds no entry of its
    // own to the log.
    CountingPane general("general", log), devices("devices", log), colors("colors", log), bindings("bindings", log),
        record("record", log);
    controller.controlsTabController = &general;
    controller.deviceController = &devices;
    controller.colorsController = &colors;
    controller.keyBindingController = &bindings;
    controller.recordingController = &record;
    controller.showWindow();

    // Through the toolbar's actions, as a click sends them.
    struct Step {
        const char* action;
        std::vector<std::string> log;
        const char* title;
    };
    // Each log holds the whole effect of one step, with the end call of the old pane before the
    // prepare call of the new one. Leaving devices or colors logs an end, while leaving record or
    // general logs only the pane that follows. The steps build on each other, so their order
    // matters.
    const Step steps[] = {
        {"showDeviceSettings:", {"prepare devices"}, "Devices"},
        {"showColorSettings:", {"end devices", "prepare colors"}, "Colors"},
        {"showRecordingSettings:", {"end colors", "prepare record"}, "Recording"},
        {"showGeneralSettings:", {"prepare general"}, "General"},
        {"showDeviceSettings:", {"prepare devices"}, "Devices"},
        {"showDocumentSettings:", {"end devices"}, "Document"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        // Cleared for each step, so that the comparison sees only the calls of this action.
        log.clear();
        ASSERT_TRUE(controller.perform(step.action));
        EXPECT_EQ(log, step.log);
        EXPECT_EQ(controller.window()->title(), step.title);
    }

    // From elsewhere: both the tab and its toolbar item.
    log.clear();
    controller.displayItemWithIdentifier("bindings");
    EXPECT_EQ(controller.mTabView->selectedIdentifier(), "bindings");
    EXPECT_EQ(controller.toolbar()->selectedItemIdentifier(), "Key Bindings Toolbar Item Identifier");
    // The tab left here is "document", which does not log, so the prepare call stands alone.
    EXPECT_EQ(log, std::vector<std::string>{"prepare bindings"});

    // Closing ends the pane shown.
    log.clear();
    controller.window()->performClose();
    EXPECT_EQ(log, std::vector<std::string>{"end bindings"});
}

TEST(PreferencesWindow, APaneSizesTheWindowKeepingItsTopEdge)
{
    PreferencesController controller;
    controller.showWindow();
    std::vector<std::string> log;
    CountingPane tall("record", log, 500);
    // This pane was not loaded by the controller, so it is given by hand the window it has to
    // resize.
    tall.prefsWindow = controller.window();
    controller.recordingController = &tall;
    // Pending events are handled before each frame is read, so that both frames are settled ones.
    app::processPendingEvents();
    const core::Rect before = controller.window()->frame();
    controller.displayItemWithIdentifier("record");
    app::processPendingEvents();
    const core::Rect after = controller.window()->frame();
    EXPECT_EQ(after.size.height, 500);
    EXPECT_EQ(after.size.width, before.size.width);
    EXPECT_EQ(after.origin.x, before.origin.x);
    // The bottom edge moves to take up the change in height; the sum of origin.y and height, which
    // is the top edge, must not change.
    EXPECT_EQ(after.origin.y + after.size.height, before.origin.y + before.size.height);
}

// Each pane shows every control whole: none reaches past the window's edge
// or past a view that holds it, other than the scrolling contents of a list.
TEST(PreferencesWindow, EveryPaneShowsItsControlsWhole)
{
    PreferencesController controller;
    controller.showWindow();
    ui::Window& window = *controller.window();
    // Labels without text are left out, as there is nothing of them to be cut off.
    auto isControl = [](const QWidget* w) {
        if (const auto* label = qobject_cast<const QLabel*>(w))
            return !label->text().isEmpty();
        return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
               qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
               qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractScrollArea*>(w);
    };
    // Walks up the parents until one of them is the viewport of a scroll area. What lies inside a
    // viewport may rightly be cut off, while the scroll area itself still counts as a control.
    auto inAList = [](const QWidget* w) {
        for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
            if (const auto* area = qobject_cast<const QAbstractScrollArea*>(p->parentWidget());
                area && area->viewport() == p)
                return true;
        return false;
    };
    auto rectIn = [&](const QWidget* w) { return QRect(w->mapTo(&window, QPoint(0, 0)), w->size()); };
    for (const auto& row : preferencesToolbarRows()) {
        SCOPED_TRACE(row.tab);
        controller.displayItemWithIdentifier(row.tab);
        app::processPendingEvents();
        korvo::test::saveScreenshot(window, std::string("PreferencesWindow.Pane.") + row.tab);
        int controls = 0;
        // The search returns the widgets of every tab, so those on hidden pages are dropped by
        // isVisibleTo().
        for (const QWidget* control : window.findChildren<QWidget*>()) {
            if (!isControl(control) || !control->isVisibleTo(&window) || inAList(control))
                continue;
            ++controls;
            const QRect whole = rectIn(control);
            // The control's rectangle is cut down by the window and then by each view around it,
            // all in window coordinates. A control 40 wide at x 380 in a window 400 wide keeps
            // only 20, so it differs from the whole and fails.
            QRect shown = whole & window.rect();
            for (const QWidget* p = control->parentWidget(); p && p != &window; p = p->parentWidget())
                shown &= rectIn(p);
            // Read as a property because the controls share no text method; one without such a
            // property gives an empty string.
            const QString text = control->property("text").toString();
            EXPECT_EQ(shown, whole) << control->metaObject()->className() << " \"" << text.toStdString() << "\" at "
                                    << whole.x() << "," << whole.y() << " " << whole.width() << "x" << whole.height()
                                    << " in a window " << window.width() << "x" << window.height();
        }
        // Without this, a pane in which no control was found would pass unchecked.
        EXPECT_GT(controls, 0);
    }
    window.performClose();
}

TEST(PreferencesWindow, TheControllerOpensItOnceForTheRun)
{
    TestController controller;
    controller.showPreferencesTabWithIdentifier("devices");
    PreferencesController* first = controller.preferencesController();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->window()->isVisible());
    EXPECT_EQ(first->mTabView->selectedIdentifier(), "devices");
    first->window()->performClose();
    // Closing only hides the window: the second opening must find the same controller, still on
    // the "devices" tab it was left on.
    controller.editPreferences();
    EXPECT_EQ(controller.preferencesController(), first);
    EXPECT_TRUE(first->window()->isVisible());
    EXPECT_EQ(first->window()->title(), "Devices");
}

} // namespace
} // namespace korvo::shelltest
