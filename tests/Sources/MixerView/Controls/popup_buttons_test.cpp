// The strip pop-ups: the delegate refresh and the Command-drag of the console
// pop-up, the hierarchical pop-up (sorted build, choices at any depth, marks,
// selection by object) and the insert slot built on it (menus, decoding of a
// choice, the side-chain item).
#include "Sources/MixerView/Sections/KRVInsertPopupGroup.h"
#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "Sources/MixerView/Controls/MixerHierarchicalPopupButton.h"
#include "platform/audiounit/Registry.h"
#include "platform/audiounit/UnitBase.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QAction>
#include <QPainter>
#include <gtest/gtest.h>

using korvo::core::Rect;
using korvo::ui::MenuItem;

namespace {

// Units with the names a test chooses ("Maker: Unit").
class Units {
public:
    // Every call raises the code, so each unit gets a description of its own and two units with
    // similar names stay distinct. The factory returns null: these units are there to be listed
    // and chosen, not run. The two flags say whether the unit has side-chain inputs and outputs.
    std::shared_ptr<InsertEffect> make(const std::string& name, bool in = false, bool out = false)
    {
        const korvo::au::ComponentDescription d{0x61756678 /* effect */, OSType(++code_), 0x54657374, 0, 0};
        const auto* c = registry_.add(d, name, [](const korvo::au::Component&) { return nullptr; });
        return std::make_shared<InsertEffect>(CAComponent(c), in, out, false);
    }

private:
    korvo::au::Registry registry_;
    std::uint32_t code_ = 0x41000000;
};

// Records the actions the pop-up sends.
class Receiver : public korvo::ui::Responder {
public:
    const korvo::ui::ActionTable* actionTable() const override
    {
        // Maps the selector text to the method, so a pop-up whose action is "chosen:" finds it by
        // name. The table is static because callers get a pointer to it.
        static const korvo::ui::ActionTable table(nullptr, {korvo::ui::action("chosen:", &Receiver::chosen)});
        return &table;
    }
    // The raw sender is kept because the tests must tell an item's own action from the pop-up
    // button itself.
    void chosen(const korvo::ui::Sender& s) { senders.push_back(s.object); }
    std::vector<QObject*> senders;
};

// Triggers the item's action as a user's pick would, without opening a menu. A null item is
// reported as a failure, but the assertion leaves just this helper and the calling test goes on.
void choose(MenuItem* item)
{
    ASSERT_NE(item, nullptr);
    item->qaction()->trigger();
}

// Gives null when the title is missing or has no submenu, which choose then reports.
MenuItem* submenuItem(korvo::ui::PopUpButton& p, const std::string& top, int index)
{
    MenuItem* t = p.itemWithTitle(top);
    return t && t->submenu() ? t->submenu()->itemAtIndex(index) : nullptr;
}

class PopupButtons : public korvo::test::OffscreenTest {};

TEST_F(PopupButtons, HierarchicalBuildSortsChecksAndBullets)
{
    MixerHierarchicalPopupButton popup(Rect{{0, 0}, {80, 15}});
    Receiver receiver;
    popup.setTarget(&receiver);
    popup.setAction("chosen:");
    using H = HierarchicalItems;
    // Titles go in reversed at both levels, so the order found below can come from sorting alone.
    popup.addHierarchicalItemsWithTitles(H::dictionary({{"B", H::list({std::string("b2"), std::string("b1")})},
                                                        {"A", H::list({std::string("a2"), std::string("a1")})}}),
                                         true);
    ASSERT_EQ(popup.numberOfItems(), 2);
    EXPECT_EQ(popup.itemAtIndex(0)->title(), "A");
    EXPECT_EQ(popup.itemAtIndex(1)->title(), "B");
    EXPECT_EQ(submenuItem(popup, "A", 0)->title(), "a1");
    EXPECT_EQ(submenuItem(popup, "A", 1)->title(), "a2");

    MenuItem* a2 = submenuItem(popup, "A", 1);
    choose(a2);
    EXPECT_EQ(popup.selectedItem(), a2);
    EXPECT_EQ(a2->state(), MenuItem::State::on);
    // The top-level item on the way to the checked leaf gets the mixed mark, which shows where the
    // choice sits while the submenu is closed.
    EXPECT_EQ(popup.itemAtIndex(0)->state(), MenuItem::State::mixed);
    ASSERT_EQ(receiver.senders.size(), 1u);
    // The sender is the object behind the menu item, so it is turned back into the item before
    // comparing.
    EXPECT_EQ(MenuItem::fromSender({receiver.senders[0], nullptr}), a2);
    EXPECT_EQ(popup.titleOfSelectedItem(), "a2"); // the leaf, not its submenu

    MenuItem* b1 = submenuItem(popup, "B", 0);
    // A choice in another submenu has to clear two old marks, the leaf's check and its parent's
    // mixed mark, before it sets its own.
    choose(b1);
    EXPECT_EQ(a2->state(), MenuItem::State::off);
    EXPECT_EQ(popup.itemAtIndex(0)->state(), MenuItem::State::off);
    EXPECT_EQ(popup.itemAtIndex(1)->state(), MenuItem::State::mixed);
    EXPECT_EQ(popup.previousItem(), a2);
}

TEST_F(PopupButtons, HierarchicalSelectionByObjectAndSpecialItems)
{
    Units units;
    // Both units are real, but the menu will hold Echo alone; the other serves as an object that
    // no item represents.
    const auto echo = units.make("Acme: Echo"), other = units.make("Acme: Other");
    MixerHierarchicalPopupButton popup(Rect{{0, 0}, {80, 15}});
    Receiver receiver;
    popup.setTarget(&receiver);
    popup.setAction("chosen:");
    popup.addItem("None");
    using H = HierarchicalItems;
    popup.addHierarchicalItemsWithTitles(H::dictionary({{"Acme", H::list({echo})}}), true);

    popup.selectItemWithObject(echo.get());
    EXPECT_EQ(popup.objectForSelectedItem(), echo);
    // The title is the part of "Acme: Echo" after the maker.
    EXPECT_EQ(popup.titleOfSelectedItem(), "Echo");
    // Rebuilding detaches the items; the previous one is reselected by its object.
    popup.removeAllItems();
    popup.addItem("None");
    popup.addHierarchicalItemsWithTitles(H::dictionary({{"Acme", H::list({echo})}}), true);
    popup.selectItemWithObject(other.get()); // represented by no item
    // An object without an item falls back to the first entry and does not keep the old selection.
    EXPECT_EQ(popup.indexOfSelectedItem(), 0);
    EXPECT_EQ(popup.titleOfSelectedItem(), "None");
    // The fallback to "None" counted as a change of selection, so the item to go back to is Echo.
    popup.selectPreviousItem();
    EXPECT_EQ(popup.objectForSelectedItem(), echo);

    // With special items a top-level choice goes straight out with the button as sender.
    popup.setHasSpecialItems(true);
    MenuItem* current = popup.selectedItem();
    choose(popup.itemAtIndex(0));
    // A count of one also shows that the earlier selections by object sent no action.
    ASSERT_EQ(receiver.senders.size(), 1u);
    EXPECT_EQ(receiver.senders[0], &popup);
    // The pop-up leaves its selection alone here; what the choice means is up to the receiver.
    EXPECT_EQ(popup.selectedItem(), current);
}

TEST_F(PopupButtons, PlatformLookFollowsTheControlSize)
{
    // The call hands back a plain pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<MixerHierarchicalPopupButton> popup(MixerHierarchicalPopupButton::platformLook());
    EXPECT_TRUE(popup->isFlipped());
    // Qt reports a point size of -1 for a font that was sized in pixels, so the pixel size is used
    // in that case.
    const auto size = [](const QFont& f) { return f.pointSizeF() > 0 ? f.pointSizeF() : double(f.pixelSize()); };
    EXPECT_EQ(size(AquaHierarchicalPopupCell::normalAttributes().font), 13);
    // The attributes are read through static functions, so the size set on this one cell is what
    // they report from then on.
    popup->aquaCell()->setControlSize(AquaHierarchicalPopupCell::ControlSize::small);
    EXPECT_EQ(size(AquaHierarchicalPopupCell::normalAttributes().font), 11);
    EXPECT_EQ(size(AquaHierarchicalPopupCell::disabledAttributes().font), 11);
}

// Counts the menu openings and drags instead of running them.
class ProbePopup : public KRVMixerPopupButton {
public:
    using KRVMixerPopupButton::KRVMixerPopupButton;
    int menus = 0, drags = 0;
    // The delegate below writes into the same list, which is how the order of refresh and menu
    // becomes visible.
    std::vector<std::string> events;

protected:
    // Overridden because a real menu would wait for a user and block the test.
    void runMenu() override
    {
        ++menus;
        events.push_back("menu");
    }
    void runDrag(const korvo::ui::Pasteboard&) override { ++drags; }
};

class Refresher : public NSPopUpButtonDelegate {
public:
    explicit Refresher(std::vector<std::string>& events) : events_(events) {}
    void popUpButtonNeedsUpdate(NSPopUpButtonWithDelegate&) override { events_.push_back("refresh"); }

private:
    std::vector<std::string>& events_;
};

TEST_F(PopupButtons, CommandPressDragsTheSelectedUnitElseTheMenuOpens)
{
    Units units;
    const auto echo = units.make("Acme: Echo");
    ProbePopup popup(Rect{{0, 0}, {80, 15}});
    popup.setPopUpButtonDelegate(std::make_shared<Refresher>(popup.events));
    popup.addItem("None");
    MenuItem* item = popup.addItem("Echo");
    item->setRepresentedObject(std::shared_ptr<KRVComponentWrapper>(echo));

    // No drag-out, or no Command key, or no object: the menu opens after the refresh.
    popup.mouseDown(korvo::ui::modifier::command);
    popup.setCanDragContent(true, kKRVInsertEffectPBoardType);
    popup.mouseDown(0);
    popup.mouseDown(korvo::ui::modifier::command); // "None" selected: no object
    EXPECT_EQ(popup.menus, 3);
    // Each refresh comes before its menu, so the delegate can still change the items that are
    // about to be shown.
    EXPECT_EQ((std::vector<std::string>{"refresh", "menu", "refresh", "menu", "refresh", "menu"}), popup.events);
    EXPECT_EQ(popup.drags, 0);

    popup.selectItemAtIndex(1);
    // Asks for the drag's content without starting a drag; a null answer would mean that this
    // press opens the menu.
    const auto board = popup.dragPasteboardForPress(korvo::ui::modifier::command);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->types(), std::vector<std::string>{kKRVInsertEffectPBoardType});
    const auto plist = board->propertyList(kKRVInsertEffectPBoardType);
    // The cast gives null for a value of another type, and the assertions stop the test before a
    // null is used. The unit's data is a dictionary nested under "Insert effect".
    const auto* d = plist ? korvo::core::valueCast<korvo::core::Dictionary>(plist.get()) : nullptr;
    ASSERT_NE(d, nullptr);
    const auto* unit = d->get<korvo::core::Dictionary>("Insert effect");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->get<korvo::core::String>("name")->utf8(), "Echo");
    popup.mouseDown(korvo::ui::modifier::command);
    EXPECT_EQ(popup.drags, 1);
    // The drag replaces the menu, so the count stays at the three from before.
    EXPECT_EQ(popup.menus, 3);
    // False asks about drops outside the application, where the unit may be copied and nothing
    // else.
    EXPECT_EQ(KRVMixerPopupButton::draggingSourceOperationMaskForLocal(false), korvo::ui::drag::copy);
}

TEST_F(PopupButtons, CellActivityAndSingleItemLook)
{
    KRVPopupButtonCell cell;
    EXPECT_GT(cell.arrowWidth(), 0);
    cell.setActive(true);
    EXPECT_DOUBLE_EQ(cell.labelColor().alpha(), 1.0);
    cell.setActive(false);
    EXPECT_DOUBLE_EQ(cell.labelColor().alpha(), 0.75);
    // The cell is still inactive here, so the disabled alpha of 0.5 replaces the 0.75 and is not
    // multiplied with it.
    cell.setEnabled(false);
    EXPECT_DOUBLE_EQ(cell.labelColor().alpha(), 0.5);
    cell.setActive(true);
    cell.setEnabled(true);
    EXPECT_DOUBLE_EQ(cell.labelColor().alpha(), 1.0);

    // One item and no forced background: no fill, no arrow.
    QImage one(60, 15, QImage::Format_ARGB32), two(60, 15, QImage::Format_ARGB32);
    // Both pictures get the same drawing and differ in the item count alone, 1 against 2.
    for (auto [image, items] : {std::pair{&one, 1}, std::pair{&two, 2}}) {
        // A new QImage holds undefined pixels. Clearing it first makes any alpha above 0 proof
        // that something was painted.
        image->fill(Qt::transparent);
        QPainter p(image);
        korvo::ui::Graphics g(p, 15, true);
        cell.drawWithFrame(g, {{0, 0}, {60, 15}}, items, "");
    }
    // The sampled pixel is near the right edge of the 60-point cell, at mid height.
    EXPECT_EQ(one.pixelColor(55, 7).alpha(), 0);
    EXPECT_GT(two.pixelColor(55, 7).alpha(), 0);
}

// --- insert slot

class FakeInsertsSection : public KRVPseudoViewBase, public KRVInsertPopupGroupSupervisor {
public:
    using KRVPseudoViewBase::KRVPseudoViewBase;
    korvo::Status effectAddedToGroup(const std::shared_ptr<InsertEffect>& effect, KRVInsertPopupGroup&,
                                     const std::string& channelString) override
    {
        // The call is recorded whatever status is returned, so a failed insertion still shows up
        // in the list.
        added.emplace_back(effect, channelString);
        return addStatus;
    }
    // The answer decides whether the slot may let go of its unit; a test sets it to false to play
    // a refusal.
    bool effectRemovedFromGroup(KRVInsertPopupGroup&) override
    {
        ++removals;
        return removeAnswer;
    }
    void editSideChainForEffectInPopupGroup(const std::any&, KRVInsertPopupGroup&) override { ++sideChainEdits; }
    void effectSetBypassWithState(KRVInsertPopupGroup&, bool bypassed) override { bypasses.push_back(bypassed); }
    void editEffect(KRVInsertPopupGroup&) override { ++edits; }

    std::vector<std::pair<std::shared_ptr<InsertEffect>, std::string>> added;
    // Zero stands for success; the failure test puts an error status here.
    korvo::Status addStatus = 0;
    bool removeAnswer = true;
    int removals = 0, sideChainEdits = 0, edits = 0;
    std::vector<bool> bypasses;
};

class InsertSlot : public PopupButtons {
protected:
    KRVPseudoViewContainerView host{Rect{{0, 0}, {80, 40}}};
    // Member order matters: the section is built with the host's address and the slot with the
    // section's, so each has to exist before the next one and outlive it.
    std::shared_ptr<FakeInsertsSection> section =
        std::make_shared<FakeInsertsSection>(Rect{{0, 0}, {71, 40}}, &host);
    std::shared_ptr<KRVInsertPopupGroup> slot = std::make_shared<KRVInsertPopupGroup>(Rect{{0, 2}, {71, 18}}, section.get());
    Units units;
    std::vector<ManufacturerMap> makers; // what the trees point into
    // The trees keep addresses of elements in makers, and a vector that grows past its capacity
    // moves them. Eight places are enough for one test: the side-chain test uses the most, five
    // trees in its loop and one after it.
    InsertSlot() { makers.reserve(8); }

    // Each map is copied into makers and the tree points at the copy, because the maps in the
    // initializer list are gone after the call.
    NameTree tree(std::initializer_list<std::pair<std::string, ManufacturerMap>> entries)
    {
        NameTree t;
        for (const auto& [label, map] : entries) {
            makers.push_back(map);
            t[label] = &makers.back();
        }
        return t;
    }
    // Separators are written as "-", so a single comparison covers the whole layout of the menu.
    std::vector<std::string> titles() const
    {
        std::vector<std::string> t;
        for (const auto& i : slot->popup()->menu().items())
            t.push_back(i->isSeparator() ? "-" : i->title());
        return t;
    }
};

TEST_F(InsertSlot, SingleConfigurationFoldsIntoTheHeaderAndAddsWithItsLabel)
{
    const auto echo = units.make("Acme: Echo"), delay = units.make("Acme: Delay");
    slot->setInsertPopupWithHeirarchicalEffects(tree({{"Stereo", {{"Acme", {echo, delay}}}}}));
    // With one configuration there is no submenu: its label moves into the header and the units
    // follow directly. Echo was passed first, but Delay is listed first because the units are
    // sorted.
    EXPECT_EQ(titles(), (std::vector<std::string>{"None", "-", "Stereo Effects", "Delay", "Echo"}));
    // The header is a caption, so it cannot be chosen.
    EXPECT_FALSE(slot->popup()->itemAtIndex(2)->isEnabled());
    EXPECT_TRUE(slot->isActive());
    // The slot can be used while empty, but there is no unit yet that could be bypassed.
    EXPECT_FALSE(slot->bypassButton()->isEnabled());

    choose(slot->popup()->itemAtIndex(4));
    ASSERT_EQ(section->added.size(), 1u);
    EXPECT_EQ(section->added[0].first, echo);
    // The label comes from the tree's key, even though the menu shows it just as part of the
    // header.
    EXPECT_EQ(section->added[0].second, "Stereo");
    EXPECT_TRUE(slot->isDisplayingEffect());
    // "None" and its separator give way to four entries: the unit, a separator, the remove item
    // and another separator. Echo in the list therefore moves from index 4 to 6.
    EXPECT_EQ(titles(), (std::vector<std::string>{"Echo", "-", "Remove Echo", "-", "Stereo Effects", "Delay", "Echo"}));

    // The unit shown, chosen again: its editor opens, nothing is inserted.
    choose(slot->popup()->itemAtIndex(6));
    EXPECT_EQ(section->added.size(), 1u);
    EXPECT_EQ(section->edits, 1);
}

TEST_F(InsertSlot, SeveralConfigurationsGiveSubmenusAndTheirLabels)
{
    const auto a = units.make("Acme: Widen"), b = units.make("Bolt: Split"), c = units.make("Acme: Mono Thing");
    slot->setInsertPopupWithHeirarchicalEffects(
        tree({{"Mono -> Stereo", {{"Acme", {a}}, {"Bolt", {b}}}}, {"Mono", {{"Acme", {c}}}}}));
    // With two configurations the header is plain "Effects" and each label becomes a submenu of
    // its own.
    EXPECT_EQ(titles(), (std::vector<std::string>{"None", "-", "Effects", "Mono", "Mono -> Stereo"}));
    // One maker: no maker level.
    choose(submenuItem(*slot->popup(), "Mono", 0));
    // Two makers: the label comes from two levels up.
    choose(submenuItem(*slot->popup(), "Mono -> Stereo", 1)->submenu()->itemAtIndex(0));
    ASSERT_EQ(section->added.size(), 2u);
    EXPECT_EQ(section->added[0], std::pair(c, std::string("Mono")));
    // The chosen unit is one level deeper than in the other submenu, below its maker, yet the
    // label handed on is the configuration and not "Bolt".
    EXPECT_EQ(section->added[1], std::pair(b, std::string("Mono -> Stereo")));
}

TEST_F(InsertSlot, SideChainItemFollowsTheUnitAndTheSlot)
{
    struct Case {
        bool in, out, allowOut;
        const char* item; // at index 2, or null for none
    };
    // Inputs get an item whenever the unit has them, while outputs also need the slot's
    // permission. In the last case the unit has both, but the title names the inputs alone.
    for (const Case c : {Case{true, false, false, "Edit Inputs\u2026"}, Case{false, true, false, nullptr},
                         Case{false, true, true, "Edit Outputs\u2026"}, Case{true, true, true, "Edit Inputs and Outputs\u2026"},
                         Case{true, true, false, "Edit Inputs\u2026"}}) {
        const auto unit = units.make("Acme: Chain", c.in, c.out);
        slot->setAllowOutputSidechains(c.allowOut);
        slot->setInsertPopupWithHeirarchicalEffects(tree({{"Stereo", {{"Acme", {unit}}}}}));
        slot->setInsert(unit);
        // Both sides are yes/no answers, so one line checks that the item is at index 2 when
        // expected and not there when no title is given.
        EXPECT_EQ(slot->popup()->indexOfItemWithTag(KRVInsertPopupGroup::sideChainTag) == 2, c.item != nullptr) << c.in << c.out << c.allowOut;
        if (c.item) {
            EXPECT_EQ(slot->popup()->itemAtIndex(2)->title(), c.item);
        }
        EXPECT_EQ(slot->currentInsert(), unit);
        EXPECT_TRUE(slot->bypassButton()->isEnabled());
    }
    // Replacing a unit with side chains by a plain one drops the item.
    const auto chained = units.make("Acme: Keyed", true), plain = units.make("Acme: Plain");
    slot->setInsertPopupWithHeirarchicalEffects(tree({{"Stereo", {{"Acme", {chained, plain}}}}}));
    slot->setInsert(chained);
    EXPECT_EQ(slot->popup()->indexOfItemWithTag(KRVInsertPopupGroup::sideChainTag), 2);
    // The last entry is "Plain", because it sorts after "Keyed".
    choose(slot->popup()->menu().itemAtIndex(slot->popup()->numberOfItems() - 1)); // "Plain"
    EXPECT_EQ(slot->popup()->indexOfItemWithTag(KRVInsertPopupGroup::sideChainTag), -1);
    // The remove item takes index 2, which the side-chain item held before.
    EXPECT_EQ(slot->popup()->itemAtIndex(2)->title(), "Remove Plain");
}

TEST_F(InsertSlot, SpecialItemsNoneRemoveAndFailures)
{
    std::vector<AlertRequest> alerts;
    // Alerts are collected and answered with 1, so no dialog opens. The runner refers to a local
    // list, so the previous one is kept here and put back further down, ahead of the first
    // assertion that could leave the test early.
    const AlertRunner before = SetAlertRunner([&](const AlertRequest& r) {
        alerts.push_back(r);
        return 1;
    });
    const auto echo = units.make("Acme: Echo"), delay = units.make("Acme: Delay");
    slot->setInsertPopupWithHeirarchicalEffects(tree({{"Stereo", {{"Acme", {echo, delay}}}}}));

    // "None" in an empty slot leaves it empty without a selection.
    choose(slot->popup()->itemAtIndex(0));
    // An index of -1 means that nothing is selected, not even "None".
    EXPECT_EQ(slot->popup()->indexOfSelectedItem(), -1);
    EXPECT_TRUE(section->added.empty());

    slot->setInsert(echo);
    slot->setBypass(true);
    EXPECT_TRUE(slot->isBypassed());
    // A refused removal keeps the unit and unchecks the remove item.
    section->removeAnswer = false;
    // The item is found by tag because its title and position depend on the unit.
    choose(slot->popup()->menu().itemWithTag(KRVInsertPopupGroup::removeTag));
    EXPECT_EQ(section->removals, 1);
    // The slot asks the section first, and a refusal leaves its unit in place.
    EXPECT_EQ(slot->currentInsert(), echo);
    EXPECT_EQ(slot->popup()->menu().itemWithTag(KRVInsertPopupGroup::removeTag)->state(), MenuItem::State::off);

    // A failed insertion shows the unit from before and reports the status.
    section->addStatus = -50;
    // Found by title, since the indices shift once the slot is filled.
    choose(slot->popup()->menu().itemWithTitle("Delay"));
    // The choice had already moved to Delay, so the slot must go back to Echo when the section
    // reports an error.
    EXPECT_EQ(slot->currentInsert(), echo);
    SetAlertRunner(before);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].message.find("add the effect"), std::string::npos);
    // The search is for the number alone, so the rest of the wording can change.
    EXPECT_NE(alerts[0].informativeText.find("-50"), std::string::npos);

    // The unit's own item opens its editor; setInsert(nullptr) empties and disables the slot.
    choose(slot->popup()->itemAtIndex(0));
    EXPECT_EQ(section->edits, 1);
    slot->setInsert(nullptr);
    // This differs from a slot whose menu was just filled, which is empty but active.
    EXPECT_FALSE(slot->isActive());
    EXPECT_FALSE(slot->bypassButton()->isEnabled());
    // The bypass was on since before the refused removal, so emptying the slot has to clear it as
    // well.
    EXPECT_FALSE(slot->isBypassed());
}

TEST_F(InsertSlot, CommandPressOnAFilledSlotDragsItsUnit)
{
    const auto echo = units.make("Acme: Echo");
    slot->setInsertPopupWithHeirarchicalEffects(tree({{"Stereo", {{"Acme", {echo}}}}}));
    EXPECT_EQ(slot->popup()->dragPasteboardForPress(korvo::ui::modifier::command), nullptr); // empty slot: the menu opens
    slot->setInsert(echo);
    const auto board = slot->popup()->dragPasteboardForPress(korvo::ui::modifier::command);
    ASSERT_NE(board, nullptr);
    // The type name is spelled out here, so a change to its text makes this test fail.
    EXPECT_EQ(board->types(), std::vector<std::string>{"KRVInsertEffectPBoardType"});
    const auto plist = board->propertyList("KRVInsertEffectPBoardType");
    const auto* d = plist ? korvo::core::valueCast<korvo::core::Dictionary>(plist.get()) : nullptr;
    ASSERT_NE(d, nullptr);
    const auto* unit = d->get<korvo::core::Dictionary>("Insert effect");
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->get<korvo::core::String>("name")->utf8(), "Echo");
    // "Acme: Echo" is split at the colon into manufacturer and name, and the two travel as
    // separate entries.
    EXPECT_EQ(unit->get<korvo::core::String>("manufacturer")->utf8(), "Acme");
    // The drag travels as our MIME type, readable back from the data.
    const korvo::ui::Pasteboard received(*board->mimeData());
    EXPECT_TRUE(received.availableType({"KRVInsertEffectPBoardType"}).has_value());
    // Even a filled slot opens its menu when Command is not held.
    EXPECT_EQ(slot->popup()->dragPasteboardForPress(0), nullptr);
}

TEST_F(InsertSlot, BypassButtonReportsItsState)
{
    const auto echo = units.make("Acme: Echo");
    slot->setInsertPopupWithHeirarchicalEffects(tree({{"Stereo", {{"Acme", {echo}}}}}));
    slot->setInsert(echo);
    host.addSubview(section);
    section->addSubview(slot);
    const Rect b = slot->bypassButton()->frame();
    // The answer is the view that takes the press, and the release is sent straight to it. If
    // nothing took the press, no bypass is recorded and the count check below fails.
    KRVPseudoViewBase* hit = slot->mouseDownAtPoint({b.origin.x + 5, b.origin.y + 5});
    if (hit)
        hit->mouseUpAtPoint({b.origin.x + 5, b.origin.y + 5});
    ASSERT_EQ(section->bypasses.size(), 1u);
    // The button was off, so the first click reports true.
    EXPECT_TRUE(section->bypasses[0]);
    // The pop-up sits right of the button, 15 high, and follows the slot.
    EXPECT_EQ(slot->popup()->geometry(), QRect(12, 2, 59, 15));
    // The pop-up starts at x 12 and takes what is left of the slot, 71 - 12 = 59. Moving the slot
    // from y 2 to 20 must move it down too and leave its size alone.
    slot->setFrame({{0, 20}, {71, 18}});
    EXPECT_EQ(slot->popup()->geometry(), QRect(12, 20, 59, 15));
    slot->setCollapsed(true);
    // Collapsed, the sum starts from 25 and not 71: less the 12 on the left and one more point,
    // the pop-up is 12 wide.
    EXPECT_EQ(slot->popup()->width(), 25 - 12 - 1);
}

} // namespace
