// Drawers, tab views, pop-up buttons, the toolbar, the shared colour panel,
// panels, window frames and their autosave names.
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/ColorPanel.h"
#include "platform/ui/Control.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Panel.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QAction>
#include <QColorDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace korvo;
using namespace korvo::ui;

namespace {
// Written by the action methods of Receiver and compared by the tests. An action adds one line,
// and SetUp() empties the list, so a test finds only its own lines.
std::vector<std::string> gLog;

// A target for the controls' actions. A control names its action by a string, the table leads from
// that string to a member function, and the function logs what it learns from the sender or the
// shared colour panel.
class Receiver : public View {
public:
    const ActionTable* actionTable() const override
    {
        // Built once, on the first call, and shared by all receivers, so the pointer returned
        // stays valid. It is built on top of View's table.
        static const ActionTable table(View::actionTable(),
                                       {action("clockSourceChanged:", &Receiver::clockSource),
                                        action("showPresets:", &Receiver::presets),
                                        action("changeColor:", &Receiver::changeColor)});
        return &table;
    }
    void clockSource(const Sender& s)
    {
        // The sender's object may be of another class; the failed cast then logs "?" instead of
        // following a null pointer.
        auto* popup = dynamic_cast<PopUpButton*>(s.object);
        gLog.push_back("clock " + (popup ? popup->titleOfSelectedItem() : std::string("?")));
    }
    void presets(const Sender& s) { gLog.push_back("presets " + identifier(s.object)); }
    // Reads the colour from the shared panel, not from the sender. QColor::name() gives #rrggbb
    // here, so alpha does not show in the log.
    void changeColor(const Sender&) { gLog.push_back("colour " + ColorPanel::shared().color().name().toStdString()); }
};
} // namespace

class UiControls : public korvo::test::OffscreenTest {
protected:
    void SetUp() override { gLog.clear(); }
};

// The drawer is 150 wide, so the window grows from 400 to 550. As it opens on the left, the
// window's left edge has to move by the same 150, or the content would jump to the right on the
// screen.
TEST_F(UiControls, ADrawerOpensBesideItsWindowWhoseContentKeepsItsPlace)
{
    Window window;
    window.setTitle("Drawer");
    window.setGeometry(300, 100, 400, 300);
    auto* label = new QLabel("Console", window.contentView());
    label->move(10, 10);
    window.show();
    Drawer drawer(window, Drawer::Edge::left, {150, 300});
    drawer.setMinContentSize({120, 0});
    new QLabel("Studio", drawer.contentView());
    std::vector<std::string> hooks;
    // Reads the state inside the hook: it must already be opening when onWillOpen runs, otherwise
    // "?" ends up in the list.
    drawer.onWillOpen = [&] { hooks.push_back(drawer.state() == Drawer::State::opening ? "will open" : "?"); };
    drawer.onDidOpen = [&] { hooks.push_back("did open"); };
    drawer.onDidClose = [&] { hooks.push_back("did close"); };

    // Taken in screen coordinates, because the content's position within the window changes when
    // the drawer opens at its left.
    const QPoint contentAt = window.contentView()->mapToGlobal(QPoint(0, 0));
    drawer.open();
    QApplication::processEvents();
    EXPECT_EQ(drawer.state(), Drawer::State::open);
    EXPECT_EQ(window.width(), 550);
    EXPECT_EQ(window.contentView()->width(), 400);
    EXPECT_EQ(window.contentView()->mapToGlobal(QPoint(0, 0)), contentAt);
    korvo::test::saveScreenshot(window, "open");
    drawer.close();
    QApplication::processEvents();
    EXPECT_EQ(window.width(), 400);
    EXPECT_EQ(window.contentView()->mapToGlobal(QPoint(0, 0)), contentAt);
    EXPECT_EQ(hooks, (std::vector<std::string>{"will open", "did open", "did close"}));
    // The drawer is closed at this point, so the minimum holds for a size set in advance too: 50
    // becomes 120.
    drawer.setContentSize({50, 300}); // below the minimum
    EXPECT_EQ(drawer.contentSize().width, 120);
}

// A drawer without room on its preferred edge of the screen opened past that
// edge, out of reach: it opens on the other edge instead, or, with room on
// neither, on its own and the window moves onto the screen. A window that
// with the drawer is wider than the screen gives up width of its content
// while the drawer is open, rather than push the drawer off the screen.
TEST_F(UiControls, ADrawerWithoutRoomOnItsEdgeOpensWhereItCanBeReached)
{
    struct Case {
        const char* name;
        Drawer::Edge preferred;
        int left, width; // of the window, from the screen's left edge
        Drawer::Edge opensOn;
        bool moves;
        bool tooWide = false; // with the drawer, for the screen: the content gives up the excess
    };
    // The cases are computed from the usable area of the screen, so they do not depend on one
    // resolution.
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const int drawerWidth = 200;
    // In right-at-edge a window 300 wide starts 320 before the screen's right edge. That leaves 20
    // for a drawer of 200, so it opens on the left. In right-no-room there are 100 free on the
    // left and 150 on the right, too little on either side, so the drawer keeps its edge and the
    // window moves.
    const Case cases[] = {
        {"right-fits", Drawer::Edge::right, 100, 300, Drawer::Edge::right, false},
        {"right-at-edge", Drawer::Edge::right, room.width() - 320, 300, Drawer::Edge::left, false},
        {"left-at-edge", Drawer::Edge::left, 20, 300, Drawer::Edge::right, false},
        {"right-no-room", Drawer::Edge::right, 100, room.width() - 250, Drawer::Edge::right, true},
        {"left-no-room", Drawer::Edge::left, 150, room.width() - 250, Drawer::Edge::left, true},
        // Too wide for the screen with the drawer: the content gives up width.
        {"right-too-wide", Drawer::Edge::right, 0, room.width() - 100, Drawer::Edge::right, false, true},
        {"left-too-wide", Drawer::Edge::left, 0, room.width() - 50, Drawer::Edge::left, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window window;
        window.setGeometry(room.left() + c.left, room.top() + 100, c.width, 300);
        new QLabel("Console", window.contentView());
        window.show();
        QApplication::processEvents();
        Drawer drawer(window, c.preferred, {double(drawerWidth), 300});
        new QLabel("Studio", drawer.contentView());
        const QPoint contentAt = window.contentView()->mapToGlobal(QPoint(0, 0));
        // setGeometry() does not count the window frame, but the frame has to fit on the screen
        // too, so its width is part of the excess. Without a frame, right-too-wide has to give up
        // (W - 100) + 200 - W = 100, where W is the width of the screen.
        const int frame = window.frameGeometry().width() - window.width();
        const int narrowed = c.tooWide ? c.width + drawerWidth + frame - room.width() : 0;

        drawer.open();
        QApplication::processEvents();
        EXPECT_EQ(drawer.edge(), c.opensOn);
        // The drawer adds its full 200 in each case; what the screen cannot hold comes off the
        // content alone.
        EXPECT_EQ(window.width(), c.width + drawerWidth - narrowed);
        EXPECT_EQ(window.contentView()->width(), c.width - narrowed);
        EXPECT_TRUE(room.contains(window.frameGeometry())) << window.frameGeometry().left() << " "
                                                            << window.frameGeometry().right();
        const QPoint drawerAt = drawer.contentView()->mapToGlobal(QPoint(0, 0));
        const QPoint nowAt = window.contentView()->mapToGlobal(QPoint(0, 0));
        // Compares positions on the screen, so it checks where the drawer really is and not just
        // what edge() reports.
        EXPECT_EQ(drawerAt.x() < nowAt.x(), c.opensOn == Drawer::Edge::left);
        EXPECT_EQ(nowAt != contentAt, c.moves);
        korvo::test::saveScreenshot(window, c.name);
        // A narrower drawer gives the content back what it took; a wider one
        // takes it again.
        drawer.setContentSize({drawerWidth - 50.0, 300});
        QApplication::processEvents();
        // With 100 given up, a drawer 50 narrower leaves 50 to give up. Where less than 50 was
        // given up, max() keeps the expected width at the original one, as the content does not
        // grow beyond it.
        EXPECT_EQ(window.contentView()->width(), c.width - std::max(0, narrowed - 50));
        EXPECT_TRUE(room.contains(window.frameGeometry()));
        drawer.setContentSize({double(drawerWidth), 300});
        QApplication::processEvents();
        EXPECT_EQ(window.contentView()->width(), c.width - narrowed);
        EXPECT_TRUE(room.contains(window.frameGeometry()));
        // Taken while the drawer is open, since the window may have moved to make room. Closing
        // does not undo that move, so the content is expected here and not at contentAt.
        const QPoint openAt = window.contentView()->mapToGlobal(QPoint(0, 0));

        drawer.close();
        QApplication::processEvents();
        EXPECT_EQ(window.width(), c.width);
        EXPECT_EQ(window.contentView()->mapToGlobal(QPoint(0, 0)), openAt);
        // Opening on the other edge lasts only as long as the drawer is open: once closed, it
        // reports the preferred edge again.
        EXPECT_EQ(drawer.edge(), c.preferred);
    }
}

// The first item added is selected without a call. After that, a change asks shouldSelect first,
// then runs onWillSelect while the old item is still selected, and onDidSelect last.
TEST_F(UiControls, TabViewsSelectByIdentifierAndIndexAndMayRefuse)
{
    TabView tabs;
    tabs.resize(300, 200);
    tabs.addItem("general", "General");
    tabs.addItem("devices", "Devices");
    tabs.addItem("colors", "Colors");
    EXPECT_EQ(tabs.selectedIdentifier(), "general");
    std::vector<std::string> log;
    tabs.onWillSelect = [&](const std::string& id) { log.push_back("will " + id + " from " + tabs.selectedIdentifier()); };
    tabs.onDidSelect = [&](const std::string& id) { log.push_back("did " + id); };
    tabs.shouldSelect = [](const std::string& id) { return id != "colors"; };
    tabs.selectItem("devices");
    tabs.selectItemAtIndex(2); // refused
    EXPECT_EQ(tabs.selectedIdentifier(), "devices");
    // The refused tab leaves no line at all, which shows that onWillSelect does not run before the
    // refusal.
    EXPECT_EQ(log, (std::vector<std::string>{"will devices from general", "did devices"}));
    // removeItem() hands back the item's view, which insertItem() then takes again. The selection
    // follows the item and not the index: "devices" goes from 1 to 0 and back to 1, and stays
    // selected.
    View* removed = tabs.removeItem(0);
    EXPECT_EQ(tabs.indexOfItem("devices"), 0);
    tabs.insertItem("general", "General", removed, 0);
    EXPECT_EQ(tabs.identifierAtIndex(0), "general");
    EXPECT_EQ(tabs.selectedIdentifier(), "devices");
    tabs.show();
    // A click on a refused tab changes nothing.
    auto* bar = tabs.findChild<QTabBar*>();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(2).center());
    EXPECT_EQ(tabs.selectedIdentifier(), "devices");
    // This click also proves that clicks reach the bar; without it, the result above could mean
    // that both were ignored.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
    EXPECT_EQ(tabs.selectedIdentifier(), "general");
}

TEST_F(UiControls, APopUpAnnouncesItselfBeforeItOpensAndSendsItsAction)
{
    Window window;
    auto* receiver = new Receiver;
    receiver->setParent(window.contentView());
    auto* popup = new PopUpButton(window.contentView());
    popup->setTarget(receiver);
    popup->setAction("clockSourceChanged:");
    popup->addItem("Internal")->setTag(0);
    // The separator takes an index of its own, so "MIDI Clock" is item 2. It also counts among the
    // 4 actions expected in the open menu.
    popup->addSeparator();
    MenuItem* midi = popup->addItem("MIDI Clock");
    midi->setTag(2);
    midi->setRepresentedObject(std::string("midi"));
    window.show();

    EXPECT_EQ(popup->titleOfSelectedItem(), "Internal");
    EXPECT_TRUE(popup->selectItemWithTag(2));
    EXPECT_EQ(popup->indexOfSelectedItem(), 2);
    EXPECT_EQ(popup->indexOfItemWithRepresentedObject(std::string("midi")), 2);
    // A title that is not found clears the selection instead of keeping the old one, hence the
    // return to item 0 below.
    EXPECT_FALSE(popup->selectItemWithTitle("Nothing"));
    EXPECT_EQ(popup->selectedItem(), nullptr);
    popup->selectItemAtIndex(0);

    // The observer adds an item; it is in the menu that shows, and it is chosen.
    int announced = 0;
    auto observation = app::NotificationCenter::defaultCenter().observe(
        PopUpButton::willPopUpNotification, popup, [&](const app::Notification&) {
            ++announced;
            // Keeps a repeated announcement from adding the item twice.
            if (!popup->itemWithTitle("Word Clock"))
                popup->addItem("Word Clock")->setTag(3);
        });
    bool shownWithNewItem = false;
    // The click below does not return until the menu closes, so what has to happen while it is
    // open is queued beforehand and runs inside the menu's own event loop.
    QTimer::singleShot(30, [&] {
        QMenu* menu = popup->menu().qmenu();
        shownWithNewItem = menu->isVisible() && menu->actions().size() == 4;
        menu->activeAction();
        popup->menu().itemWithTitle("Word Clock")->qaction()->trigger();
        // trigger() runs the action but leaves the menu open; without close() the click would not
        // return.
        menu->close();
    });
    QTest::mouseClick(popup, Qt::LeftButton);
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(shownWithNewItem);
    EXPECT_EQ(popup->titleOfSelectedItem(), "Word Clock");
    // One line only: the selections made from code above sent no action.
    EXPECT_EQ(gLog, std::vector<std::string>{"clock Word Clock"});
}

namespace {
// A pop-up whose choices rebuild its whole menu, submenus included, as a
// strip's insert pop-up does when the insert chosen in it is added.
class Rebuilder : public View {
public:
    explicit Rebuilder(PopUpButton& popup) : popup_(popup) {}
    const ActionTable* actionTable() const override
    {
        static const ActionTable table(View::actionTable(), {action("rebuild:", &Rebuilder::rebuild)});
        return &table;
    }
    // Throws the whole menu away and builds it again. The submenu's items send "rebuild:" to this
    // view, so choosing one leads through rebuild() back to here, while the choice is still being
    // handled.
    void fill()
    {
        popup_.removeAllItems();
        popup_.addItem("None");
        auto makers = std::make_unique<Menu>("Makers");
        for (const char* name : {"Delay", "Limiter"})
            makers->addItem(name, "rebuild:")->setTarget(this);
        popup_.addItem("Makers")->setSubmenu(std::move(makers));
    }
    void rebuild(const Sender& s)
    {
        const MenuItem* item = MenuItem::fromSender(s);
        // The title is copied before fill() runs, because fill() removes the item it is read from.
        chosen.push_back(item ? item->title() : "?");
        fill();
    }
    std::vector<std::string> chosen;

private:
    PopUpButton& popup_;
};
} // namespace

// An insert chosen in a submenu of a strip's pop-up crashed the program: the
// action rebuilt the pop-up's menu and so deleted the submenu whose mouse
// release was still being handled. The menus a choice came through now
// outlive its handling and are deleted by the event loop after it.
TEST_F(UiControls, ASubmenuChoiceThatRebuildsItsPopUpDeletedTheSubmenuUnderItsOwnClick)
{
    Window window;
    auto* popup = new PopUpButton(window.contentView());
    auto* rebuilder = new Rebuilder(*popup);
    rebuilder->setParent(window.contentView());
    rebuilder->fill();
    window.show();

    // A QPointer becomes null when its object is deleted, so the test can ask about the old
    // submenu without touching freed memory.
    QPointer<QMenu> submenu = popup->menu().itemWithTitle("Makers")->submenu()->qmenu();
    bool submenuShown = false, submenuAliveAfterItsClick = false;
    // The steps are nested timers because the click that opens the pop-up blocks: the first opens
    // the submenu from within the menu's event loop, the second chooses an item in it.
    QTimer::singleShot(30, [&] {
        QMenu* top = popup->menu().qmenu();
        QAction* makers = popup->menu().itemWithTitle("Makers")->qaction();
        QTest::mouseClick(top, Qt::LeftButton, {}, top->actionGeometry(makers).center());
        QTimer::singleShot(200, [&] { // the submenu opens after a delay of Qt's
            submenuShown = submenu && submenu->isVisible();
            // Closes the menu by hand if the submenu did not appear; otherwise the outer click
            // would not return, and the test would hang instead of failing.
            if (!submenuShown) {
                popup->menu().qmenu()->close();
                return;
            }
            QAction* delay = submenu->actions().at(0);
            QTest::mouseClick(submenu, Qt::LeftButton, {}, submenu->actionGeometry(delay).center());
            // The click has already run rebuild() by now, so the pop-up holds a new submenu while
            // the old one must still exist.
            submenuAliveAfterItsClick = !submenu.isNull();
        });
    });
    QTest::mouseClick(popup, Qt::LeftButton);
    ASSERT_TRUE(submenuShown);
    EXPECT_EQ(rebuilder->chosen, std::vector<std::string>{"Delay"});
    EXPECT_TRUE(submenuAliveAfterItsClick);
    // The rebuilt menu is the one that shows, and the old submenu goes once
    // the loop runs.
    EXPECT_EQ(popup->menu().numberOfItems(), 2);
    EXPECT_NE(popup->menu().itemWithTitle("Makers")->submenu()->qmenu(), submenu.data());
    // The number of rounds is limited, so a submenu that is never deleted fails the test instead
    // of blocking it.
    for (int i = 0; i < 100 && submenu; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(submenu.isNull());
}

TEST_F(UiControls, TheToolbarSendsActionsAndKeepsOneSelectedItem)
{
    Window window;
    window.setTitle("Inspector");
    auto* receiver = new Receiver;
    receiver->setParent(window.contentView());
    Toolbar toolbar("InspectorToolbar");
    Image icon = Image::blank({32, 32});
    icon.draw([](Graphics& g) { g.fillRect({{4, 4}, {24, 24}}, QColor(40, 120, 200)); });
    toolbar.addItem({"presets", "Presets", "Show the presets", icon, receiver, "showPresets:", true, nullptr});
    toolbar.addItem({"editor", "Editor", "", icon, receiver, "showPresets:", true, nullptr});
    // Inserted in front, so "presets" moves from index 0 to 1 and "editor" to 2. The qaction(1)
    // triggered below is therefore "presets".
    toolbar.insertItem({"midi", "MIDI", "", icon, receiver, "showPresets:", false, nullptr}, 0);
    window.setToolbar(&toolbar);
    window.show();
    EXPECT_EQ(toolbar.indexOfItem("presets"), 1);
    toolbar.setSelectedItemIdentifier("editor");
    EXPECT_EQ(toolbar.selectedItemIdentifier(), "editor");
    // Triggering an item both moves the selection and sends its action. Selecting "editor" from
    // code sent none, so the log holds a single line.
    toolbar.qaction(1)->trigger();
    EXPECT_EQ(toolbar.selectedItemIdentifier(), "presets");
    EXPECT_EQ(gLog, std::vector<std::string>{"presets presets"});
    toolbar.setSelectedItemIdentifier("");
    EXPECT_EQ(toolbar.selectedItemIdentifier(), "");
    korvo::test::saveScreenshot(window, "toolbar");
    toolbar.removeItemAtIndex(0);
    EXPECT_EQ(toolbar.numberOfItems(), 2);
}

// The panel is shared by the whole process, so a target left in it would carry over into later
// tests. Deleting the receiver at the end clears it.
TEST_F(UiControls, TheColourPanelSendsChangeColorToItsTargetUntilTheTargetGoes)
{
    Window window;
    auto* ramp = new Receiver;
    ramp->setParent(window.contentView());
    window.show();
    ColorPanel& panel = ColorPanel::shared();
    EXPECT_TRUE(panel.dialog()->testOption(QColorDialog::ShowAlphaChannel));
    panel.setColor(QColor(255, 0, 0)); // no action for a colour set from code
    panel.setTarget(ramp);
    // Changes the colour inside the dialog, as a user's choice would. The panel then sends the
    // action, and the receiver reads the new colour back from the panel.
    panel.dialog()->setCurrentColor(QColor(0, 0, 255));
    EXPECT_EQ(gLog, std::vector<std::string>{"colour #0000ff"});
    // The window does not delete the receiver a second time, because a QObject leaves its parent
    // when it is destroyed. The panel has to drop its pointer by itself.
    delete ramp;
    EXPECT_EQ(panel.target(), nullptr);
}

TEST_F(UiControls, PanelsFloatAndFramesAreSavedUnderTheirAutosaveName)
{
    Panel panel;
    EXPECT_TRUE(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(panel.level(), Window::Level::floating);

    Window window;
    window.setFrameAutosaveName("Transport");
    window.show();
    // The name is already set, so this change of frame is written to the user defaults under the
    // key for "Transport".
    window.setFrame({{100, 200}, {300, 150}});
    QApplication::processEvents();
    const auto stored = app::UserDefaults::standard().stringForKey(Window::frameDefaultsKey("Transport"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, "{{100, 200}, {300, 150}}");
    Window again;
    // Setting the name is enough to take over the stored frame: this window is neither shown nor
    // given a frame of its own.
    EXPECT_TRUE(again.setFrameAutosaveName("Transport"));
    EXPECT_EQ(again.frame(), (core::Rect{{100, 200}, {300, 150}}));
}

TEST_F(UiControls, AnAnimatedResizeKeepsTheTopEdge)
{
    Window window;
    window.show();
    window.setFrame({{100, 300}, {400, 316}});
    const int top = window.geometry().top();
    std::vector<int> tops;
    QTimer probe;
    // The probe can fire only while an event loop runs. Its samples therefore come from inside the
    // animated setFrame(), which returns once the final size is reached.
    QObject::connect(&probe, &QTimer::timeout, [&] { tops.push_back(window.geometry().top()); });
    probe.start(10);
    // Frames measure y upwards from the bottom, unlike Qt's geometry. The top edge is at 300 + 316
    // = 616, and a height of 500 from y = 116 ends there again, so only the bottom edge should
    // move.
    window.setFrame({{100, 300 + 316 - 500}, {400, 500}}, true);
    EXPECT_EQ(window.height(), 500);
    EXPECT_EQ(window.geometry().top(), top);
    // Makes sure that the resize was watched on its way; with no samples, the loop below would
    // pass without checking anything.
    EXPECT_GE(tops.size(), 3u);
    for (int t : tops)
        EXPECT_EQ(t, top);
}
