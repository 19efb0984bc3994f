// The Key Bindings pane: learning a shortcut with the learning button
// (command keys included), a combination in use (NO keeps what was, YES
// gives it to the selected command, which a press then runs, also after the
// table is read again), the on/off boxes, and the table written back.

#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/CommandBinding.h"
#include "Sources/ApplicationClasses/KeyBindingsController.h"
#include "Sources/ApplicationClasses/PreferencesController.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "platform/ui/Events.h"
#include "platform/ui/Menu.h"
#include "platform/core/PropertyList.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QAction>
#include <QKeySequence>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace korvo::shell {
namespace {

namespace fs = std::filesystem;

// These codes tie the table in SetUp to the lookups: Alpha is stored there on key code 0 and Beta
// on 11, and no command starts on 40, which leaves that key free for the test of an unused
// combination.
constexpr std::uint16_t kKeyA = 0, kKeyB = 11, kKeyK = 40;
constexpr std::uint32_t kCommand = ui::modifier::command;

// Drives the real preferences window over a private table of two commands, Alpha on Ctrl+A and
// Beta on Ctrl+B. A test selects a command's row, learns a combination through the button, then
// checks the result in three places: the pane's fields, the key lookup in keys_, and user.xml on
// disk.
class KeyBindingsPane : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        fs::create_directories(dir_);
        // Both modifiers entries must equal kCommand, since the tests look these bindings up with
        // it.
        const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>ROZ Bindings</key><array>
<dict><key>command id</key><integer>1</integer><key>command name</key><string>Alpha</string>
<key>action</key><string>alpha:</string><key>target type</key><integer>0</integer>
<key>key code</key><integer>0</integer><key>modifiers</key><integer>1048576</integer><key>key group</key><integer>0</integer></dict>
<dict><key>command id</key><integer>2</integer><key>command name</key><string>Beta</string>
<key>action</key><string>beta:</string><key>target type</key><integer>0</integer>
<key>key code</key><integer>11</integer><key>modifiers</key><integer>1048576</integer><key>key group</key><integer>0</integer></dict>
</array></dict></plist>)";
        auto root = core::readXmlPropertyList(std::string_view(xml));
        ASSERT_TRUE(root && core::writePropertyListFile(dir_ / "table.xml", *root));
        // No user.xml exists at this point, so the manager starts from table.xml, and a user.xml
        // found later proves that the pane wrote the table.
        manager_ = std::make_unique<ControlSurfaceManager>(keys_, dir_ / "table.xml", dir_ / "user.xml");
        prefs_.window();
        pane_ = dynamic_cast<KeyBindingsController*>(prefs_.paneForIdentifier("bindings"));
        ASSERT_TRUE(pane_);
        // The pane gets the fixture's key map and manager before it is displayed, so that its rows
        // are the bindings Command() returns.
        pane_->keys = &keys_;
        pane_->surfaceManager = manager_.get();
        prefs_.showWindow();
        prefs_.displayItemWithIdentifier("bindings");
    }
    void TearDown() override
    {
        // The window closes while the table's directory still exists. GoogleTest runs TearDown
        // even when an assertion in SetUp failed, so nothing here may depend on pane_ being set.
        prefs_.window()->performClose();
        fs::remove_all(dir_);
        test::OffscreenTest::TearDown();
    }
    CommandBinding* Command(int number) { return manager_->bindingForCommand(number); }
    // Finds the row by identity, not by name, so the binding has to come from manager_. A binding
    // without a row records a failure but does not stop the test, which then goes on with the
    // previous selection.
    void Select(const CommandBinding* binding)
    {
        for (int row = 0; row < pane_->keysetOutlineView->numberOfRows(); ++row)
            if (pane_->keysetOutlineView->itemAtRow(row) == binding) {
                pane_->keysetOutlineView->selectRow(row);
                return;
            }
        ADD_FAILURE() << "no row";
    }
    // Clicks the learning button and presses the combination on it.
    void Learn(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        // The press alone starts the learning, and the key is then sent to the same button. Any
        // alert comes up inside keyClick, so a test that expects one must queue its answer before
        // calling Learn. The learning is over afterwards whether the answer was NO or YES.
        QTest::mousePress(pane_->chooseKeyButton, Qt::LeftButton);
        EXPECT_TRUE(KRVLearningButton::learning());
        QTest::keyClick(pane_->chooseKeyButton, key, modifiers);
        EXPECT_FALSE(KRVLearningButton::learning());
    }
    std::string Shown() const { return pane_->shortcutDisplayField->text().toStdString(); }

    // The process id keeps test programs running side by side apart. Tests within one process
    // share the name, so TearDown must remove the directory, or a user.xml left by one test would
    // be there for the next.
    fs::path dir_ = fs::temp_directory_path() / ("korvo-bindings-" + std::to_string(::getpid()));
    // Members are destroyed in reverse order: the preferences window goes first, then the manager,
    // and last the key map that the manager was built on.
    KeyMappingManager keys_;
    std::unique_ptr<ControlSurfaceManager> manager_;
    test::ScriptedPresenter presenter_;
    PreferencesController prefs_;
    KeyBindingsController* pane_ = nullptr;
};

TEST_F(KeyBindingsPane, LearnsAnUnusedCombinationAndWritesTheTableWhenLeft)
{
    Select(Command(1));
    EXPECT_TRUE(pane_->chooseKeyButton->isEnabled());
    EXPECT_EQ(pane_->commandNameField->text().toStdString(), "Alpha");
    Learn(Qt::Key_K, Qt::ControlModifier); // Ctrl is the command key here
    EXPECT_EQ(Shown(), "Ctrl+K");
    // Learning moves the binding: Ctrl+K now finds Alpha, and its old Ctrl+A finds nothing.
    EXPECT_EQ(keys_.bindingForKey(kKeyK, kCommand), Command(1));
    EXPECT_FALSE(keys_.bindingForKey(kKeyA, kCommand));
    EXPECT_TRUE(presenter_.alerts().empty());
    test::saveScreenshot(*prefs_.window(), "bindings");
    // Learning changes only the bindings in memory; switching to another pane is what writes the
    // file.
    EXPECT_FALSE(fs::exists(dir_ / "user.xml"));
    prefs_.displayItemWithIdentifier("general");
    ASSERT_TRUE(fs::exists(dir_ / "user.xml"));

    // A group row: nothing to learn.
    prefs_.displayItemWithIdentifier("bindings");
    // Row 0 is a group heading, so the name field shows the group's title and the button is
    // disabled.
    pane_->keysetOutlineView->selectRow(0);
    EXPECT_FALSE(pane_->chooseKeyButton->isEnabled());
    EXPECT_EQ(pane_->commandNameField->text().toStdString(), "Window Navigation");
}

TEST_F(KeyBindingsPane, ACombinationInUseAsksAndYesMakesTheSelectedCommandRunIt)
{
    Select(Command(2));
    presenter_.answerAlert(ui::alertResponse::firstButton); // NO
    Learn(Qt::Key_A, Qt::ControlModifier);
    ASSERT_EQ(presenter_.alerts().size(), 1u);
    EXPECT_EQ(presenter_.alerts()[0].messageText,
              "Warning: the key comination you have chosen (Ctrl+A) is already in use by the command Alpha.");
    EXPECT_EQ(keys_.bindingForKey(kKeyA, kCommand), Command(1));
    EXPECT_EQ(keys_.bindingForKey(kKeyB, kCommand), Command(2)); // unchanged

    presenter_.answerAlert(ui::alertResponse::secondButton); // YES
    Learn(Qt::Key_A, Qt::ControlModifier);
    // Two commands now hold Ctrl+A, and the lookup has to settle on the one that was given it
    // last.
    EXPECT_EQ(keys_.bindingForKey(kKeyA, kCommand), Command(2));
    EXPECT_EQ(Command(1)->keyMapping()->keyCode(), kKeyA); // Alpha keeps showing it

    // Written and read again: the choice holds.
    prefs_.displayItemWithIdentifier("general");
    // table.xml still has Alpha on Ctrl+A and Beta on Ctrl+B, so finding Beta on Ctrl+A can only
    // come from user.xml. The second manager makes bindings of its own, hence the comparison with
    // its command 2 and not with Command(2).
    KeyMappingManager reread;
    ControlSurfaceManager again(reread, dir_ / "table.xml", dir_ / "user.xml");
    EXPECT_EQ(reread.bindingForKey(kKeyA, kCommand), again.bindingForCommand(2));
}

// A combination that a menu item has as its shortcut (Track > New Send Bus...
// on Ctrl+4) used to be taken without a word, and its presses kept choosing
// the menu item. It asks as a combination another command uses does, naming
// the item: NO keeps the old shortcut, YES takes the combination all the same.
TEST_F(KeyBindingsPane, ACombinationAMenuItemUsesAsksNamingTheItemAndNoKeepsTheOldShortcut)
{
    AppController controller;
    controller.catalogueFactory = [](QuilletApp*) { return nullptr; };
    QuilletApp application(controller);
    auto file = QuilletApp::loadMainInterface(application);
    ASSERT_TRUE(file && application.mainMenu);
    constexpr std::uint16_t kKey4 = 21;
    const ui::MenuItem* newSendBus = KRVLearningButton::menuItemForKey(*application.mainMenu, kKey4, kCommand);
    ASSERT_NE(newSendBus, nullptr);
    EXPECT_EQ(newSendBus->title(), "New Send Bus...");
    // The modifiers count in the match: the same key with Shift added belongs to no menu item.
    EXPECT_EQ(KRVLearningButton::menuItemForKey(*application.mainMenu, kKey4, kCommand | ui::modifier::shift),
              nullptr);
    pane_->chooseKeyButton->menus = application.mainMenu.get();

    struct Case {
        int answer;
        std::uint16_t alphaKey; // Alpha's key afterwards
    };
    // NO has to come first. It leaves Alpha on key 0, and YES then moves it to 21; the other way
    // round, NO would keep 21 and the expected 0 would be wrong.
    for (const Case& c : {Case{ui::alertResponse::firstButton, kKeyA}, Case{ui::alertResponse::secondButton, kKey4}}) {
        SCOPED_TRACE(c.answer);
        // The presenter keeps the alerts of earlier rounds, so each round counts from where it
        // began.
        const std::size_t asked = presenter_.alerts().size();
        Select(Command(1));
        presenter_.answerAlert(c.answer);
        Learn(Qt::Key_4, Qt::ControlModifier);
        ASSERT_EQ(presenter_.alerts().size(), asked + 1);
        // The four dots are the three of the item's title and the full stop of the sentence.
        EXPECT_EQ(presenter_.alerts().back().messageText,
                  "Warning: the key comination you have chosen (Ctrl+4) is already in use by the command New Send "
                  "Bus....");
        EXPECT_EQ(presenter_.alerts().back().informativeText, "Are you sure you want to use this hot key?");
        EXPECT_EQ(Command(1)->keyMapping()->keyCode(), c.alphaKey);
        EXPECT_EQ(keys_.bindingForKey(c.alphaKey, kCommand), Command(1));
        EXPECT_EQ(Shown(), c.alphaKey == kKeyA ? "Ctrl+A" : "Ctrl+4");
    }
    // A combination that no menu item and no command has asks nothing.
    const std::size_t asked = presenter_.alerts().size();
    constexpr std::uint16_t kKeyJ = 38;
    ASSERT_EQ(KRVLearningButton::menuItemForKey(*application.mainMenu, kKeyJ, kCommand), nullptr);
    // Alpha is still selected from the last round, and no answer is queued because no alert may
    // come.
    Learn(Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(presenter_.alerts().size(), asked);
    EXPECT_EQ(keys_.bindingForKey(kKeyJ, kCommand), Command(1));
}

// The on column can be edited in the table, the shortcut column cannot. Switching a shortcut off
// takes effect on the binding at once but does not mark the pane as edited, so leaving the pane
// writes no file.
TEST_F(KeyBindingsPane, OnBoxDisablesAShortcutWithoutWritingTheTable)
{
    const CommandBinding* alpha = Command(1);
    EXPECT_TRUE(pane_->shouldEdit("on", alpha));
    EXPECT_FALSE(pane_->shouldEdit("shortcut", alpha));
    pane_->setObjectValue(false, "on", alpha);
    EXPECT_FALSE(alpha->keyMapping()->isEnabled());
    EXPECT_FALSE(pane_->isEdited());
    prefs_.displayItemWithIdentifier("general");
    EXPECT_FALSE(fs::exists(dir_ / "user.xml"));
}

// The pane names each shortcut as the menus name theirs: a table of the main
// menu's shortcuts, one command for each, reads in the pane as in the menus.
TEST(KeyBindingsPaneTexts, EqualTheMenusShortcutTexts)
{
    AppController controller;
    controller.catalogueFactory = [](QuilletApp*) { return nullptr; };
    QuilletApp application(controller);
    auto file = QuilletApp::loadMainInterface(application);
    ASSERT_TRUE(file && application.mainMenu);
    // Titles must differ from one another: a repeated one would replace the earlier text and leave
    // the size, which also numbers the commands, unchanged.
    std::map<std::string, std::string> menuTexts; // command name -> what its menu item shows
    std::string entries;
    // A std::function because the lambda calls itself for submenus.
    std::function<void(const ui::Menu&)> collect = [&](const ui::Menu& menu) {
        for (const auto& item : menu.items()) {
            if (item->submenu())
                collect(*item->submenu());
            const QKeySequence shortcut = item->qaction()->shortcut();
            if (shortcut.isEmpty())
                continue;
            const QKeyCombination key = shortcut[0];
            const auto code = ui::keyCodeFromQt(key.key(), key.keyboardModifiers());
            // A failed assertion leaves only this call of the lambda; the test itself runs on,
            // marked as failed.
            ASSERT_TRUE(code) << item->title();
            // A shifted symbol ("?") is a key of its own in a menu only: a
            // binding names the key it is on, with Shift.
            if (ui::qtKeyFromKeyCode(*code)->key != key.key())
                continue;
            menuTexts[item->title()] = shortcut.toString(QKeySequence::NativeText).toStdString();
            // Taken after the insertion above, so the ids start at 1.
            const std::string number = std::to_string(menuTexts.size());
            entries += "<dict><key>command id</key><integer>" + number + "</integer><key>command name</key><string>" +
                       item->title() + "</string><key>action</key><string>c" + number +
                       ":</string><key>target type</key><integer>0</integer><key>key code</key><integer>" +
                       std::to_string(*code) + "</integer><key>modifiers</key><integer>" +
                       std::to_string(ui::modifierFlagsFromQt(key.keyboardModifiers())) +
                       "</integer><key>key group</key><integer>0</integer></dict>";
        }
    };
    collect(*application.mainMenu);
    // Without a minimum, a menu that yielded no shortcuts would pass, as the loop below would
    // compare nothing.
    ASSERT_GE(menuTexts.size(), 10u);

    const fs::path dir = fs::temp_directory_path() / ("korvo-menu-keys-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto root = core::readXmlPropertyList(std::string_view(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>ROZ Bindings</key><array>" +
        entries + "</array></dict></plist>"));
    ASSERT_TRUE(root && core::writePropertyListFile(dir / "table.xml", *root));
    KeyMappingManager keys;
    ControlSurfaceManager manager(keys, dir / "table.xml", dir / "user.xml");
    test::ScriptedPresenter presenter;
    PreferencesController prefs;
    prefs.window();
    auto* pane = dynamic_cast<KeyBindingsController*>(prefs.paneForIdentifier("bindings"));
    ASSERT_TRUE(pane);
    pane->keys = &keys;
    pane->surfaceManager = &manager;
    prefs.showWindow();
    prefs.displayItemWithIdentifier("bindings");
    std::size_t rows = 0;
    for (int row = 0; row < pane->keysetOutlineView->numberOfRows(); ++row) {
        const ui::Item item = pane->keysetOutlineView->itemAtRow(row);
        const CommandBinding* binding = pane->bindingOfItem(item);
        // Group headings have no binding and are not counted.
        if (!binding)
            continue;
        ++rows;
        EXPECT_EQ(pane->objectValue("shortcut", item).toString().toStdString(),
                  menuTexts[binding->commandName()])
            << binding->commandName();
    }
    // Catches commands that got no row, which the comparison of texts alone would miss.
    EXPECT_EQ(rows, menuTexts.size());
    test::saveScreenshot(*prefs.window(), "KeyBindingsPaneTexts.MenuShortcuts");
    prefs.window()->performClose();
    fs::remove_all(dir);
}

} // namespace
} // namespace korvo::shell
