// Menus: items found by tag and title, represented objects, submenus; the
// validation that runs before a menu shows and before a key equivalent fires,
// and can veto it.
#include "platform/ui/Control.h"
#include "platform/ui/Menu.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace korvo;
using namespace korvo::ui;

namespace {

// The tests build menus and read them back both through the wrappers and through the Qt actions
// beneath. For validation, this view is first responder and acts as both target and validator: it
// notes the titles it is asked about and counts the saves that reach it. Comparing the two tells a
// vetoed action from one that was never asked about. The view must be first responder before a
// menu opens or a key is pressed.
class DocumentView : public View, public MenuItemValidator {
public:
    const ActionTable* actionTable() const override
    {
        // Built on the first call and shared by all instances, so it holds member pointers and no
        // state of a single view.
        static const ActionTable table(View::actionTable(), {action("saveDocument:", &DocumentView::save),
                                                             action("showMixer:", &DocumentView::showMixer)});
        return &table;
    }
    bool acceptsFirstResponder() const override { return true; }
    bool validateMenuItem(MenuItem& item) override
    {
        // Noted before the answer is worked out, so refused items are recorded too.
        validated.push_back(item.title());
        // Only saving depends on the flag: with canSave false, "saveDocument:" gives false while
        // "showMixer:" still gives true.
        return item.action() != "saveDocument:" || canSave;
    }
    void save(const Sender& s)
    {
        ++saves;
        lastTag = senderTag(s);
        lastItem = MenuItem::fromSender(s);
    }
    void showMixer(const Sender&) {}

    bool canSave = true;
    int saves = 0;
    // Starts at -1 so that a save that never ran cannot pass for one sent with a real tag.
    int lastTag = -1;
    MenuItem* lastItem = nullptr;
    std::vector<std::string> validated;
};

} // namespace

class UiMenus : public korvo::test::OffscreenTest {};

TEST_F(UiMenus, ItemsAreFoundByTagTitleAndRepresentedObject)
{
    Menu menu("Window");
    MenuItem* a = menu.addItem("Transport", "showTransport:");
    a->setTag(110);
    menu.addSeparator();
    // Inserting at 0 moves the others down: Mixer 0, Transport 1, separator 2. The index checks
    // below rest on this order.
    MenuItem* b = menu.insertItem("Mixer", "showMixer:", 0);
    b->setTag(100);
    // Wrapped in std::string because any_cast needs the exact stored type; a bare literal would be
    // held as a const char* and the cast below would throw.
    b->setRepresentedObject(std::string("mixer"));
    auto sub = std::make_unique<Menu>("Recent");
    sub->addItem("One.trak", "openRecent:");
    // Ownership passes to the item, so the submenu is reached through a->submenu() from here on.
    a->setSubmenu(std::move(sub));

    EXPECT_EQ(menu.numberOfItems(), 3);
    EXPECT_EQ(menu.indexOfItemWithTag(110), 1);
    EXPECT_EQ(menu.itemWithTag(100), b);
    EXPECT_EQ(menu.itemWithTag(7), nullptr);
    EXPECT_EQ(menu.itemWithTitle("Transport"), a);
    EXPECT_TRUE(menu.itemAtIndex(2)->isSeparator());
    EXPECT_EQ(std::any_cast<std::string>(b->representedObject()), "mixer");
    EXPECT_EQ(a->submenu()->supermenuItem(), a);
    EXPECT_EQ(menu.qmenu()->actions().size(), 3);
    // Removes Mixer, so b is not used again; Transport moves from 1 to 0.
    menu.removeItemAtIndex(0);
    EXPECT_EQ(menu.indexOfItemWithTag(110), 0);
    EXPECT_EQ(menu.qmenu()->actions().size(), 2);
}

TEST_F(UiMenus, ValidationEnablesItemsBeforeTheMenuShows)
{
    Window window;
    auto* doc = new DocumentView;
    doc->setParent(window.contentView());
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(window.makeFirstResponder(doc));

    Menu menu("File");
    MenuItem* save = menu.addItem("Save", "saveDocument:");
    MenuItem* unknown = menu.addItem("Nobody does this", "noOneHasIt:");
    MenuItem* noAction = menu.addItem("Header");
    doc->canSave = false;
    int willOpen = 0;
    menu.onWillOpen = [&](Menu&) { ++willOpen; };

    // These start true, so the checks fail if the timer never gets to read the actions.
    bool saveEnabled = true, unknownEnabled = true, headerEnabled = true;
    // Queued first because popUp returns only once the menu has closed: the timer reads the states
    // while it is open, then closes it.
    QTimer::singleShot(30, [&] {
        saveEnabled = save->qaction()->isEnabled();
        unknownEnabled = unknown->qaction()->isEnabled();
        headerEnabled = noAction->qaction()->isEnabled();
        menu.qmenu()->close();
    });
    menu.popUp(QPoint(10, 10));
    EXPECT_EQ(willOpen, 1);
    EXPECT_FALSE(saveEnabled);   // the validator says no
    EXPECT_FALSE(unknownEnabled); // nobody responds
    EXPECT_FALSE(headerEnabled);  // no action
    // The validator is asked about Save alone; the other two are disabled without reaching it.
    EXPECT_EQ(doc->validated, std::vector<std::string>{"Save"});

    // Auto-enabling off: the items' own flags count.
    menu.setAutoenablesItems(false);
    // The opposite of what validation gave this item, so the check shows that its own flag decides
    // now.
    noAction->setEnabled(true);
    save->setEnabled(false);
    menu.update();
    EXPECT_TRUE(noAction->qaction()->isEnabled());
    EXPECT_FALSE(save->qaction()->isEnabled());
}

TEST_F(UiMenus, ValidationRunsBeforeAKeyEquivalentFiresAndCanVetoIt)
{
    Window window;
    auto* doc = new DocumentView;
    doc->setParent(window.contentView());
    Menu menu("File");
    MenuItem* save = menu.addItem("Save", "saveDocument:");
    save->setTag(21);
    save->setKeyEquivalent("s"); // command-S: Ctrl+S here
    EXPECT_EQ(save->qaction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    MenuItem* remove = menu.addItem("Remove", "removeStrip:");
    remove->setKeyEquivalent("\b");
    EXPECT_EQ(remove->qaction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Backspace));
    // Lets the keys work from the window although this menu is never opened.
    menu.attachShortcuts(window);
    window.makeKeyAndOrderFront();
    // Qt matches window shortcuts only in the active window, so the window is made active before
    // any key is sent.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(window.makeFirstResponder(doc));
    doc->setFocus();

    QTest::keyClick(doc, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(doc->validated, std::vector<std::string>{"Save"});
    EXPECT_EQ(doc->saves, 1);
    EXPECT_EQ(doc->lastTag, 21);
    EXPECT_EQ(doc->lastItem, save);

    doc->canSave = false;
    QTest::keyClick(doc, Qt::Key_S, Qt::ControlModifier);
    // The second press asks again rather than reusing the earlier yes.
    EXPECT_EQ(doc->validated.size(), 2u);
    EXPECT_EQ(doc->saves, 1); // vetoed
}

// Regression: a send bus named with an "&" ("Rock & Roll") lost it in the
// sends pop-up, and the letter after it was underlined as a keyboard
// mnemonic: titles went to Qt as they were. They are plain text: shown with
// the "&", read back as set, never a mnemonic, in a menu, a submenu and a
// pop-up button's face.
TEST_F(UiMenus, AnAmpersandInATitleWasTakenForAMnemonicAndLost)
{
    // "&Save" would underline the S if passed on raw, and "a && b" must come back with both signs,
    // so a doubled "&" in a title is not collapsed.
    for (const std::string title : {"Rock & Roll", "Réverb \"Hall\" 1/2 ‹ü&>", "&Save", "a && b", "plain"}) {
        SCOPED_TRACE(title);
        Menu menu(title);
        MenuItem* item = menu.addItem(title, "");
        MenuItem* renamed = menu.addItem("first", "");
        // Covers renaming as well as creation, since a title can reach Qt either way.
        renamed->setTitle(title);
        EXPECT_EQ(item->title(), title);
        EXPECT_EQ(renamed->title(), title);
        EXPECT_EQ(menu.title(), title);
        // Two items now share this title, and the search gives the first.
        EXPECT_EQ(menu.itemWithTitle(title), item);
        // Qt's text may differ from the title that was set, so it is checked only for having no
        // mnemonic.
        for (const QString& shown : {item->qaction()->text(), renamed->qaction()->text(), menu.qmenu()->title()})
            EXPECT_TRUE(QKeySequence::mnemonic(shown).isEmpty()) << shown.toStdString();

        PopUpButton button;
        button.addItem(title);
        button.selectItemWithTitle(title);
        EXPECT_EQ(button.titleOfSelectedItem(), title);
        EXPECT_TRUE(QKeySequence::mnemonic(button.text()).isEmpty()) << button.text().toStdString();
    }
}
