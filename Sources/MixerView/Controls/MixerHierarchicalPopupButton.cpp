/*
 * Builds a pop-up menu with nested submenus from dictionaries, lists and texts, and tracks the
 * chosen entry at whatever depth it lies. Leaf items and the button itself report to
 * _hierPopupSelected, which updates the marks and then forwards the owner's own action to the
 * owner's target. The current and previous choices are kept as a menu item pointer plus a copied
 * title and object, so parts of a choice outlive its item. Code that removes items has to drop
 * those pointers first. A button made by platformLook also carries a cell that draws its title.
 */
#include "Sources/MixerView/Controls/MixerHierarchicalPopupButton.h"

#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "platform/app/Localization.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

using korvo::core::Rect;
using korvo::ui::MenuItem;

namespace {

const korvo::ui::Image& bulletImage()
{
    static const korvo::ui::Image bullet = korvo::ui::Image::named("Bullet");
    return bullet;
}

// A text is its own title and a unit gives its description; a null unit gives an empty title.
std::string leafTitle(const HierarchicalItems::Leaf& leaf)
{
    if (const auto* text = std::get_if<std::string>(&leaf))
        return *text;
    const auto& object = std::get<std::shared_ptr<KRVComponentWrapper>>(leaf);
    return object ? object->description() : std::string();
}

// Texts by their bytes, units by their own order, texts before units.
bool leafLess(const HierarchicalItems::Leaf& a, const HierarchicalItems::Leaf& b)
{
    const auto* ua = std::get_if<std::shared_ptr<KRVComponentWrapper>>(&a);
    const auto* ub = std::get_if<std::shared_ptr<KRVComponentWrapper>>(&b);
    if (ua && ub && *ua && *ub)
        return (*ua)->compare(**ub) < 0;
    if (!ua && !ub)
        return std::get<std::string>(a) < std::get<std::string>(b);
    // One of each kind is left here: the answer is true when a is the text, which puts texts
    // first.
    return !ua;
}

} // namespace

// --- platform-look cell

korvo::ui::TextAttributes& AquaHierarchicalPopupCell::normalAttributes()
{
    // One static set serves all cells, so a font written by one cell's constructor or
    // setControlSize applies to the others as well.
    static korvo::ui::TextAttributes attributes{korvo::ui::systemFont(13), QColor(Qt::black),
                                                korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
    return attributes;
}

korvo::ui::TextAttributes& AquaHierarchicalPopupCell::disabledAttributes()
{
    static korvo::ui::TextAttributes attributes{korvo::ui::systemFont(13), QColor(Qt::gray),
                                                korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
    return attributes;
}

AquaHierarchicalPopupCell::AquaHierarchicalPopupCell() : mFont(korvo::ui::systemFont(13))
{
    normalAttributes().font = mFont;
    disabledAttributes().font = mFont;
}

void AquaHierarchicalPopupCell::setControlSize(ControlSize size)
{
    mSize = size;
    // Any size other than regular gets the 11 point font.
    mFont = korvo::ui::systemFont(size == ControlSize::regular ? 13 : 11);
    normalAttributes().font = mFont;
    disabledAttributes().font = mFont;
}

void AquaHierarchicalPopupCell::drawInteriorWithFrame(korvo::ui::Graphics& g, const Rect& frame,
                                                      const std::string& title, bool enabled)
{
    // Leaves 10 points free at each side, 3 above and 1 below: a frame of 100 by 22 gives a text
    // area of 80 by 18.
    const Rect r{{frame.origin.x + 10, frame.origin.y + 3}, {frame.size.width - 20, frame.size.height - 4}};
    g.drawText(title, r, enabled ? normalAttributes() : disabledAttributes());
}

// --- button

MixerHierarchicalPopupButton::MixerHierarchicalPopupButton(const Rect& frame, QWidget* parent)
    : KRVMixerPopupButton(frame, parent)
{
    // The base control reports to this object, not to the owner. The owner's target and action are
    // held in itsTarget and itsAction and are used once the choice has been recorded.
    PopUpButton::setTarget(this);
    PopUpButton::setAction("_hierPopupSelected:");
    bulletImage();
}

MixerHierarchicalPopupButton* MixerHierarchicalPopupButton::platformLook(QWidget* parent)
{
    // The button starts with an empty frame, so the caller has to place it. A parent owns it in
    // the usual Qt way; without one the caller must delete it.
    auto* button = new MixerHierarchicalPopupButton(Rect{}, parent);
    button->pbInit();
    return button;
}

void MixerHierarchicalPopupButton::pbInit()
{
    // The presence of this cell is what switches paintEvent to the platform look.
    mAquaCell = std::make_unique<AquaHierarchicalPopupCell>();
    PopUpButton::setTarget(this);
    PopUpButton::setAction("_hierPopupSelected:");
    bulletImage();
    flipped = true;
    hasSpecialItems = false;
}

const korvo::ui::ActionTable* MixerHierarchicalPopupButton::actionTable() const
{
    // The name here must stay the same as the one given to the base control and to each leaf item,
    // or choices no longer reach the method.
    static const korvo::ui::ActionTable table(
        nullptr, {korvo::ui::action("_hierPopupSelected:", &MixerHierarchicalPopupButton::_hierPopupSelected)});
    return &table;
}

// --- building

void MixerHierarchicalPopupButton::addHierarchicalItemsWithTitles(const HierarchicalItems& items, bool sortItems)
{
    // The flag matters for dictionaries only: without it their keys keep the order given, while
    // the entries of a list are sorted either way.
    if (sortItems && items.isDictionary())
        _sortAndAddObject(*items.asDictionary(), menu());
    else
        _addObject(items, menu());
}

void MixerHierarchicalPopupButton::_addLeaf(const HierarchicalItems::Leaf& leaf, Menu& menu)
{
    MenuItem* item = menu.addItem(leafTitle(leaf), "_hierPopupSelected:");
    item->setTarget(this);
    // The object is stored as a shared_ptr of exactly this type. refTo and
    // itemWithRepresentedObject cast back to the same type, so storing another pointer type would
    // make units impossible to find.
    if (const auto* object = std::get_if<std::shared_ptr<KRVComponentWrapper>>(&leaf))
        item->setRepresentedObject(*object);
}

// Calls itself for nested dictionaries: each key becomes an item with a submenu holding its value.
// Lists and single texts end the descent as leaf items.
void MixerHierarchicalPopupButton::_addObject(const HierarchicalItems& object, Menu& menu)
{
    if (const auto* dictionary = object.asDictionary()) {
        for (const auto& [key, value] : *dictionary) {
            MenuItem* item = menu.addItem(key);
            auto submenu = std::make_unique<Menu>(key);
            _addObject(value, *submenu);
            item->setSubmenu(std::move(submenu));
        }
    } else if (const auto* list = std::get_if<HierarchicalItems::List>(&object.value)) {
        // Sorts a copy, as the caller's list is const; leaves that compare equal keep their order.
        HierarchicalItems::List sorted = *list;
        std::stable_sort(sorted.begin(), sorted.end(), leafLess);
        for (const auto& leaf : sorted)
            _addLeaf(leaf, menu);
    } else {
        _addLeaf(std::get<std::string>(object.value), menu);
    }
}

void MixerHierarchicalPopupButton::_sortAndAddObject(const HierarchicalItems::Dictionary& dictionary, Menu& menu)
{
    // Pointers spare copying whole subtrees, and they stay valid because the dictionary is not
    // changed during the call.
    std::vector<const std::pair<std::string, HierarchicalItems>*> entries;
    for (const auto& entry : dictionary)
        entries.push_back(&entry);
    // Keys are compared by their bytes, so "Zoo" comes before "alpha".
    std::stable_sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* entry : entries) {
        MenuItem* item = menu.addItem(entry->first);
        auto submenu = std::make_unique<Menu>(entry->first);
        // Inner dictionaries are sorted at each level too; anything else goes through _addObject.
        if (const auto* inner = entry->second.asDictionary())
            _sortAndAddObject(*inner, *submenu);
        else
            _addObject(entry->second, *submenu);
        item->setSubmenu(std::move(submenu));
    }
}

// --- removing

namespace {
// Searches the menu and its submenus by address alone and never reads through the item pointer.
bool menuHolds(const korvo::ui::Menu& menu, const MenuItem* item)
{
    for (const auto& i : menu.items())
        if (i.get() == item || (i->submenu() && menuHolds(*i->submenu(), item)))
            return true;
    return false;
}
} // namespace

// Has to run while the menu still holds its items, since the search walks them; afterwards the
// pointers would refer to destroyed items. Only the pointer is cleared, so the remembered title
// and object remain.
void MixerHierarchicalPopupButton::detach(const Menu& removed)
{
    for (ItemRef* ref : {&prevItem, &currItem})
        if (ref->item && menuHolds(removed, ref->item))
            ref->item = nullptr;
}

void MixerHierarchicalPopupButton::removeAllItems()
{
    detach(menu());
    PopUpButton::removeAllItems();
    update();
}

void MixerHierarchicalPopupButton::removeItemAtIndex(int index)
{
    MenuItem* item = menu().itemAtIndex(index);
    if (!item)
        return;
    // A remembered choice is lost with the removed item itself or with anything nested under it.
    for (ItemRef* ref : {&prevItem, &currItem})
        if (ref->item == item || (item->submenu() && ref->item && menuHolds(*item->submenu(), ref->item)))
            ref->item = nullptr;
    PopUpButton::removeItemAtIndex(index);
    update();
}

// --- selection

MixerHierarchicalPopupButton::ItemRef MixerHierarchicalPopupButton::refTo(MenuItem* item)
{
    ItemRef ref;
    if (!item)
        return ref;
    ref.item = item;
    // Title and object are copied so that they can still be answered after the item has gone.
    ref.title = item->title();
    if (const auto* o = std::any_cast<std::shared_ptr<KRVComponentWrapper>>(&item->representedObject()))
        ref.object = *o;
    return ref;
}

// Answers the items whose submenus lead to this one, nearest first. For a leaf in "Hall" inside
// "Reverb" the result is "Hall", "Reverb"; a top-level item gives an empty list.
std::vector<MenuItem*> MixerHierarchicalPopupButton::parentsOf(const MenuItem* item)
{
    std::vector<MenuItem*> parents;
    for (const Menu* m = item ? item->menu() : nullptr; m && m->supermenuItem(); m = m->supermenuItem()->menu())
        parents.push_back(m->supermenuItem());
    return parents;
}

MenuItem* MixerHierarchicalPopupButton::topLevelItemOf(MenuItem* item) const
{
    if (!item)
        return nullptr;
    const auto parents = parentsOf(item);
    MenuItem* top = parents.empty() ? item : parents.back();
    // An item whose outermost menu is not this button's menu gives null. The const_cast serves
    // only to compare addresses.
    return top->menu() == &const_cast<MixerHierarchicalPopupButton*>(this)->menu() ? top : nullptr;
}

void MixerHierarchicalPopupButton::clearMarks(const ItemRef& ref)
{
    if (!ref.item)
        return;
    ref.item->setState(MenuItem::State::off);
    for (MenuItem* parent : parentsOf(ref.item)) {
        parent->setState(MenuItem::State::off);
        parent->setImage({});
    }
}

void MixerHierarchicalPopupButton::setMarks(MenuItem* item)
{
    // clearMarks reaches only a remembered item and its parents, so the first entry is cleared
    // separately. This comes before the new mark is set, or choosing the first entry would leave
    // it unmarked.
    if (MenuItem* first = menu().itemAtIndex(0))
        first->setState(MenuItem::State::off);
    item->setState(MenuItem::State::on);
    for (MenuItem* parent : parentsOf(item)) {
        parent->setImage(bulletImage());
        parent->setState(MenuItem::State::mixed);
    }
}

void MixerHierarchicalPopupButton::_hierPopupSelected(const korvo::ui::Sender& sender)
{
    // With special items, a message from the button itself goes straight to the owner, with the
    // button as sender, and neither the marks nor the remembered choices change.
    if (hasSpecialItems && sender.object == this) {
        korvo::ui::sendAction(itsAction, itsTarget, korvo::ui::Sender{this, nullptr});
        return;
    }
    MenuItem* chosen = MenuItem::fromSender(sender);
    // The sender may be the button rather than a menu item; the base's own selection then tells
    // what was chosen.
    if (!chosen && sender.object == this)
        chosen = PopUpButton::selectedItem();
    if (!chosen)
        return;
    prevItem = currItem;
    currItem = refTo(chosen);
    // Old marks go before new ones are set: both choices may share parents or be the same item,
    // and the other order would wipe the fresh marks.
    clearMarks(prevItem);
    setMarks(chosen);
    update();
    // The owner receives the chosen item's QAction as sender, not the button.
    korvo::ui::sendAction(itsAction, itsTarget, korvo::ui::Sender{chosen->qaction(), nullptr});
}

void MixerHierarchicalPopupButton::selectItemAtIndex(int index)
{
    prevItem = currItem;
    // Selecting by index leaves no remembered current item, so objectForSelectedItem answers null
    // afterwards. No action is sent from here.
    currItem = {};
    clearMarks(prevItem);
    PopUpButton::selectItemAtIndex(index);
    update();
}

MenuItem* MixerHierarchicalPopupButton::itemWithRepresentedObject(const KRVComponentWrapper* object, const Menu& menu)
{
    for (const auto& item : menu.items()) {
        const auto* o = std::any_cast<std::shared_ptr<KRVComponentWrapper>>(&item->representedObject());
        // Units match by identity, not by equal content, and a null object matches nothing.
        if (o && o->get() == object && object)
            return item.get();
        if (item->submenu())
            if (MenuItem* found = itemWithRepresentedObject(object, *item->submenu()))
                return found;
    }
    return nullptr;
}

void MixerHierarchicalPopupButton::selectItemWithObject(const KRVComponentWrapper* object)
{
    const std::string none = korvo::app::localizedString("None");
    // The search must finish before prevItem is overwritten: selectPreviousItem passes a pointer
    // taken from prevItem, which may hold the last reference to that object.
    MenuItem* found = itemWithRepresentedObject(object, menu());
    // Nothing found leaves no current item (the button shows "None").
    prevItem = currItem;
    currItem = found ? refTo(found) : ItemRef{};
    clearMarks(prevItem);
    if (found && !found->title().empty() && found->title() != none) {
        setMarks(found);
        update();
        return;
    }
    // Also reached when the item found has an empty title or is "None" itself: it stays the
    // current item but gets no marks. The text compared is the localized one.
    PopUpButton::selectItemWithTitle(none);
    update();
}

void MixerHierarchicalPopupButton::selectPreviousItem()
{
    // The object is preferred because it can be found again in a rebuilt menu, at any depth. The
    // index works only for the top level, and -1 is used when nothing is left to go back to. Since
    // the selection calls store the current choice as the previous one, two calls in a row switch
    // between two units still in the menu.
    if (prevItem.present() && prevItem.object)
        selectItemWithObject(prevItem.object.get());
    else if (prevItem.item)
        selectItemAtIndex(menu().indexOfItem(prevItem.item));
    else
        selectItemAtIndex(-1);
}

std::shared_ptr<KRVComponentWrapper> MixerHierarchicalPopupButton::objectForSelectedItem() const
{
    return currItem.object;
}

// Holds a shared_ptr when a unit is chosen; otherwise the std::any is empty rather than holding a
// null pointer.
std::any MixerHierarchicalPopupButton::selectedRepresentedObject() const
{
    if (currItem.object)
        return currItem.object;
    return {};
}

std::string MixerHierarchicalPopupButton::titleOfSelectedItem() const
{
    // A live item is asked first, so a changed title shows; the copied title serves once the item
    // has been removed, and the base answers when no choice is remembered.
    if (currItem.item)
        return currItem.item->title();
    if (currItem.present())
        return currItem.title;
    return PopUpButton::titleOfSelectedItem();
}

void MixerHierarchicalPopupButton::disableItemWithTag(int tag)
{
    if (MenuItem* item = menu().itemWithTag(tag)) {
        // Without its action the item has nothing to send, in addition to being disabled.
        item->setAction({});
        item->setEnabled(false);
    }
}

void MixerHierarchicalPopupButton::paintEvent(QPaintEvent* event)
{
    if (!mAquaCell) {
        KRVMixerPopupButton::paintEvent(event);
        return;
    }
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws only the button's body; with the text left in, the title would appear twice,
    // as the cell draws it below.
    option.text.clear();
    p.drawControl(QStyle::CE_PushButton, option);
    korvo::ui::Graphics g(p, height(), true);
    mAquaCell->drawInteriorWithFrame(g, {{0, 0}, {double(width()), double(height())}}, titleOfSelectedItem(),
                                     isEnabled());
}
