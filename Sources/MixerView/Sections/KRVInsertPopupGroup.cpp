/*
 * Builds the menu of one insert slot, keeps the items above the lists in step with the unit shown,
 * and turns a chosen item into a call on the supervisor. A setInsertPopupWith... call comes first,
 * as it empties the menu; the append... calls add lists to it, and setInsert follows because it
 * selects the unit among the items already there. The pop-up's selected item records which unit is
 * shown. A choice above the effects header is a command; one below it names a unit, whose channel
 * label comes from the submenu titles or from the label kept when that level was folded.
 */
#include "Sources/MixerView/Sections/KRVInsertPopupGroup.h"

#include "Sources/MixerView/Controls/KRVStripField.h"
#include "platform/app/Localization.h"
#include "platform/ui/View.h"

using korvo::core::Rect;
using korvo::ui::MenuItem;

namespace {

// The localized format with its one "%@" (or each in turn) replaced.
std::string format(std::string_view key, std::initializer_list<std::string> arguments)
{
    // Placeholders without an argument stay in the text, and arguments without a placeholder are
    // dropped.
    std::string text = korvo::app::localizedString(key);
    std::size_t from = 0;
    for (const std::string& a : arguments) {
        const std::size_t at = text.find("%@", from);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, a);
        // The search goes on behind the inserted text, so a "%@" inside an argument, such as a
        // unit's name, is not taken for a placeholder.
        from = at + a.size();
    }
    return text;
}

// Null when there is no item, when the item carries no wrapper, or when the wrapper is not an
// InsertEffect. The any_cast matches the exact pointer type, so the object has to be stored as a
// shared_ptr to KRVComponentWrapper and not to the derived class.
std::shared_ptr<InsertEffect> effectOf(const MenuItem* item)
{
    if (!item)
        return nullptr;
    const auto* o = std::any_cast<std::shared_ptr<KRVComponentWrapper>>(&item->representedObject());
    return o ? std::dynamic_pointer_cast<InsertEffect>(*o) : nullptr;
}

// Gives 0 for anything but a dictionary, so a plain list of units is not mistaken for a level that
// can be folded.
std::size_t keyCount(const HierarchicalItems& items)
{
    const auto* d = items.asDictionary();
    return d ? d->size() : 0;
}

} // namespace

// The supervisor may be null or may not implement the supervisor interface; mSupervisorHandler is
// then null, which the action methods test before they report anything. Both supervisor pointers
// are plain ones, so the supervisor has to outlive the slot's actions.
KRVInsertPopupGroup::KRVInsertPopupGroup(const Rect& frame, KRVPseudoViewBase* supervisor)
    : KRVPseudoViewBase(frame, supervisor ? supervisor->_view() : nullptr), mSupervisor(supervisor),
      mSupervisorHandler(dynamic_cast<KRVInsertPopupGroupSupervisor*>(supervisor))
{
    mInsertPopup = new MixerHierarchicalPopupButton(Rect{}, mViewObject);
    mInsertPopup->setHasSpecialItems(true);
    mInsertPopup->setEnabled(false);
    // Enabled states are set by hand here; the list headers must stay disabled.
    mInsertPopup->setAutoenablesItems(false);
    mInsertPopup->setTarget(this);
    mInsertPopup->setAction("insertChanged:");
    mInsertPopup->setCanDragContent(true, kKRVInsertEffectPBoardType);
    layoutPopup();
    // A child widget made after its parent is on screen stays hidden until it is shown, while one
    // shown without a parent would open as a window of its own.
    if (mViewObject)
        mInsertPopup->show();

    // The button takes the left 11 points of the frame and the pop-up starts at 12, so the two do
    // not overlap.
    mBypassButton = std::make_shared<KRVLabelButton>(
        Rect{{frame.origin.x, frame.origin.y + frame.size.height - 16}, {11, 14}}, true, mViewObject);
    mBypassButton->setEnabled(false);
    mBypassButton->setLabel(korvo::app::localizedString("B"));
    mBypassButton->setTarget(this);
    mBypassButton->setAction("bypassChanged:");
    addSubview(mBypassButton);
    mBypassButton->setEnabled(false);
}

KRVInsertPopupGroup::~KRVInsertPopupGroup() { releaseStripWidget(mInsertPopup); }

// The drawn bypass button and the pop-up widget send their actions through separate tables. The
// names here must match those given to setAction in the constructor.
const ControlActionTable* KRVInsertPopupGroup::controlActions() const
{
    static const ControlActionTable table(nullptr, {controlAction("bypassChanged:", &KRVInsertPopupGroup::bypassChanged)});
    return &table;
}

const korvo::ui::ActionTable* KRVInsertPopupGroup::actionTable() const
{
    static const korvo::ui::ActionTable table(nullptr,
                                              {korvo::ui::action("insertChanged:", &KRVInsertPopupGroup::insertChanged)});
    return &table;
}

// Converts the slot's frame from view to widget coordinates, because the pop-up is a real widget
// and does not follow the pseudo-view's frame. Without a view the numbers are used as they are.
void KRVInsertPopupGroup::layoutPopup()
{
    if (!mInsertPopup)
        return;
    const Rect r{{mFrame.origin.x + 12, mFrame.origin.y}, {mFrame.size.width - 12, 15}};
    const QRectF q = mViewObject ? mViewObject->toWidgetRect(r)
                                 : QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height);
    mInsertPopup->setGeometry(q.toRect());
}

// --- building the menu

HierarchicalItems::Dictionary KRVInsertPopupGroup::itemsFromNameTree(const NameTree& tree)
{
    // The result has three levels: channel label, manufacturer, list of units. A label whose
    // manufacturer map is null still gets an entry, with an empty dictionary.
    HierarchicalItems::Dictionary result;
    for (const auto& [label, makers] : tree) {
        HierarchicalItems::Dictionary byMaker;
        if (makers)
            for (const auto& [maker, units] : *makers) {
                HierarchicalItems::List list;
                // The upcast gives the stored object the type that effectOf asks for.
                for (const auto& unit : units)
                    list.emplace_back(std::static_pointer_cast<KRVComponentWrapper>(unit));
                byMaker.emplace_back(maker, HierarchicalItems::list(std::move(list)));
            }
        result.emplace_back(label, HierarchicalItems::dictionary(std::move(byMaker)));
    }
    return result;
}

// Removes everything, including the special items of a filled slot, so setInsert has to run again
// after a rebuild. "None" must be item 0, since showFilledSlotItems turns that item into the
// unit's own.
void KRVInsertPopupGroup::startMenu()
{
    mInsertPopup->removeAllItems();
    MenuItem* none = mInsertPopup->menu().addItem(korvo::app::localizedString("None"), mInsertPopup->action());
    none->setTag(noneTag);
    none->setTarget(this);
    mInsertPopup->addSeparator();
}

// The header has to be the last item when the tree is added, because addHierarchicalItems writes a
// folded channel label into the last item's title.
void KRVInsertPopupGroup::appendList(int headerTag, const std::string& header, const NameTree& tree)
{
    MenuItem* item = mInsertPopup->addItem(korvo::app::localizedString(header));
    item->setTag(headerTag);
    item->setEnabled(false);
    addHierarchicalItems(itemsFromNameTree(tree));
}

void KRVInsertPopupGroup::setInsertPopupWithHeirarchicalEffects(const NameTree& effects)
{
    startMenu();
    appendList(effectsHeaderTag, "Effects", effects);
    // Index -1 leaves nothing selected, so currentInsert finds no unit until setInsert picks one.
    mInsertPopup->selectItemAtIndex(-1);
    mInsertPopup->setEnabled(true);
    setBypassEnabled(false);
    mInsertPopup->disableItemWithTag(effectsHeaderTag);
}

void KRVInsertPopupGroup::setInsertPopupWithHeirarchicalEffects(const NameTree& effects, const NameTree& converters)
{
    startMenu();
    appendList(effectsHeaderTag, "Effects", effects);
    mInsertPopup->addSeparator();
    appendList(convertersHeaderTag, "Converters", converters);
    mInsertPopup->selectItemAtIndex(-1);
    mInsertPopup->setEnabled(true);
    for (int tag : {effectsHeaderTag, convertersHeaderTag})
        mInsertPopup->disableItemWithTag(tag);
    setBypassEnabled(false);
}

// Adds to the menu that is already there and does not start a new one. An empty tree adds neither
// a header nor a separator.
void KRVInsertPopupGroup::appendPannersIfAvailableWithHeirarchicalEffects(const NameTree& panners)
{
    if (panners.empty())
        return;
    mInsertPopup->addSeparator();
    appendList(pannersHeaderTag, "Panners", panners);
    mInsertPopup->selectItemAtIndex(-1);
    mInsertPopup->setEnabled(true);
    for (int tag : {effectsHeaderTag, convertersHeaderTag, pannersHeaderTag})
        mInsertPopup->disableItemWithTag(tag);
}

void KRVInsertPopupGroup::appendSidechainsIfAvailableWithHeirarchicalEffects(const NameTree& sidechains)
{
    if (sidechains.empty())
        return;
    mInsertPopup->addSeparator();
    appendList(sidechainsHeaderTag, "Sidechains", sidechains);
    mInsertPopup->selectItemAtIndex(-1);
    mInsertPopup->setEnabled(true);
    for (int tag : {effectsHeaderTag, convertersHeaderTag, pannersHeaderTag, sidechainsHeaderTag})
        mInsertPopup->disableItemWithTag(tag);
}

void KRVInsertPopupGroup::setInsertPopupWithItems(const std::vector<std::string>& titles)
{
    startMenu();
    for (const std::string& t : titles)
        mInsertPopup->addItem(t);
    mInsertPopup->selectItemAtIndex(-1);
    mInsertPopup->setEnabled(true);
    setBypassEnabled(false);
}

// A tree with a single channel configuration is shown without the
// configuration level (its label goes into the header: "Stereo Effects"),
// and a configuration with a single manufacturer without the manufacturer
// level.
void KRVInsertPopupGroup::addHierarchicalItems(HierarchicalItems::Dictionary tree)
{
    // Example: {"Stereo": {"Maker A": [x, y]}} has one label and one manufacturer. The value
    // becomes the list [x, y], the header "Effects" becomes "Stereo Effects", and x and y go
    // straight into the top level.
    const bool single = tree.size() == 1;
    // With the label gone from the submenus, insertChanged has no title to read it from and falls
    // back on this copy.
    if (single)
        mDefaultChannelStr = tree.front().first;
    for (auto& [label, value] : tree)
        if (keyCount(value) == 1) {
            // The inner value is moved out first; assigning it directly would overwrite the
            // dictionary that still holds it.
            HierarchicalItems inner = std::move(value.asDictionary()->front().second);
            value = std::move(inner);
        }
    if (single) {
        const int last = mInsertPopup->numberOfItems() - 1;
        if (MenuItem* header = mInsertPopup->itemAtIndex(last)) {
            header->setTitle(format("%@ %@", {mDefaultChannelStr, header->title()}));
            header->setEnabled(false);
        }
        mInsertPopup->addHierarchicalItemsWithTitles(tree.front().second, true);
        return;
    }
    mInsertPopup->addHierarchicalItemsWithTitles(HierarchicalItems::dictionary(std::move(tree)), true);
}

// --- the slot's unit

void KRVInsertPopupGroup::setInsert(const std::shared_ptr<InsertEffect>& effect)
{
    // An empty slot ends up disabled. The section enables the first free one again with setActive.
    if (!effect) {
        mInsertPopup->selectItemAtIndex(-1);
        mHasInsert = false;
        setActive(false);
        setBypassEnabled(false);
        return;
    }
    mInsertPopup->selectItemWithObject(effect.get());
    mHasInsert = true;
    // The menu's own object for the unit is preferred; the given one serves when the menu has no
    // match.
    const std::shared_ptr<InsertEffect> shown = currentInsert() ? currentInsert() : effect;
    showFilledSlotItems(*shown);
    mInsertPopup->setToolTip(QString::fromStdString(format("%@ Insert Effect.", {shown->effectName()})));
    // The items above the lists may have changed just now, so the unit is selected again, by
    // object and not by index.
    mInsertPopup->selectItemWithObject(shown.get());
    setActive(true);
    setBypassEnabled(true);
}

std::shared_ptr<InsertEffect> KRVInsertPopupGroup::currentInsert() const
{
    return std::dynamic_pointer_cast<InsertEffect>(mInsertPopup->objectForSelectedItem());
}

// Works on a fresh menu and on one already filled, using the tags to tell them apart. A fresh menu
// [None, separator, header] becomes [name, separator, Remove, separator, header], and a side-chain
// item goes in at index 2, in front of Remove.
void KRVInsertPopupGroup::showFilledSlotItems(const InsertEffect& effect)
{
    const std::string name = effect.effectName();
    if (MenuItem* first = mInsertPopup->itemAtIndex(0)) {
        first->setTitle(name);
        first->setTag(effectTag);
    }
    const std::string removeTitle = format("Remove %@", {name});
    if (mInsertPopup->indexOfItemWithTag(removeTag) < 0) {
        MenuItem* remove = mInsertPopup->menu().insertItem(removeTitle, "insertChanged:", 1);
        remove->setTag(removeTag);
        remove->setTarget(this);
        // This separator goes in at 1 as well and pushes Remove down to index 2.
        mInsertPopup->menu().insertSeparator(1);
    } else {
        mInsertPopup->menu().itemWithTag(removeTag)->setTitle(removeTitle);
    }
    const bool in = effect.supportsInputSideChains();
    // Output side chains are offered just where the section has allowed them.
    const bool out = effect.supportsOutputSideChains() && mAllowOutputSidechains;
    const std::string key = in && out ? "Edit Inputs and Outputs%@" : in ? "Edit Inputs%@" : "Edit Outputs%@";
    // The ellipsis goes into the key before it is looked up.
    std::string title = key;
    // Each of the three keys contains "%@", so the search cannot fail. The string looked up is
    // then, for example, "Edit Inputs" followed by the ellipsis.
    title.replace(title.find("%@"), 2, "\u2026");
    title = korvo::app::localizedString(title);
    const int existing = mInsertPopup->indexOfItemWithTag(sideChainTag);
    if (in || out) {
        if (existing < 0) {
            MenuItem* item = mInsertPopup->menu().insertItem(title, mInsertPopup->action(), 2);
            item->setTag(sideChainTag);
            item->setTarget(this);
        } else {
            mInsertPopup->itemAtIndex(existing)->setTitle(title);
        }
    } else if (existing >= 0) {
        // Index 2 is where the side-chain item was inserted above.
        mInsertPopup->removeItemAtIndex(2);
    }
}

// --- state

bool KRVInsertPopupGroup::isActive() const { return mInsertPopup->isEnabled(); }

// Deactivating also clears the selection and the bypass state; activating changes nothing but the
// pop-up's enabled state.
void KRVInsertPopupGroup::setActive(bool active)
{
    mInsertPopup->setEnabled(active);
    if (!active) {
        mInsertPopup->selectItemAtIndex(-1);
        setBypassEnabled(false);
    }
}

// Enables the button as a side effect, so it is meant for units that can be bypassed; the others
// get setBypassEnabled(false).
void KRVInsertPopupGroup::setBypass(bool bypassed)
{
    mBypassButton->setEnabled(true);
    mBypassButton->setState(bypassed ? 1 : 0);
}

bool KRVInsertPopupGroup::isBypassed() const { return mBypassButton->state() == 1; }

void KRVInsertPopupGroup::setBypassEnabled(bool enabled)
{
    mBypassButton->setEnabled(enabled);
    // A disabled button must not go on showing a bypass that belonged to an earlier unit.
    if (!enabled)
        mBypassButton->setState(0);
}

// mIsEnabled follows this call alone. setActive switches the pop-up without touching it, so the
// two can differ.
void KRVInsertPopupGroup::setEnabled(bool enabled)
{
    if (enabled == mIsEnabled)
        return;
    mInsertPopup->setEnabled(enabled);
    mIsEnabled = enabled;
}

void KRVInsertPopupGroup::setHidden(bool hidden)
{
    if (hidden == mIsHidden)
        return;
    // The pop-up is a widget of its own and has to be hidden separately from the drawn part.
    mInsertPopup->setHidden(hidden);
    KRVPseudoViewBase::setHidden(hidden);
}

void KRVInsertPopupGroup::setFrame(const Rect& frame)
{
    KRVPseudoViewBase::setFrame(frame);
    layoutPopup();
}

// Sets the pop-up's right edge to 1 point before x = 25 (collapsed) or x = 71, in view
// coordinates. A pop-up starting at 14 becomes 25 - 14 - 1 = 10 or 71 - 14 - 1 = 56 wide. A later
// setFrame takes the width from the frame again.
void KRVInsertPopupGroup::setCollapsed(bool collapsed)
{
    const QRect g = mInsertPopup->geometry();
    const Rect r = mViewObject ? mViewObject->fromWidgetRect(g) : Rect{{double(g.x()), double(g.y())}, {}};
    const int width = int((collapsed ? 25 : 71) - r.origin.x - 1);
    mInsertPopup->resize(std::max(width, 0), g.height());
}

// Just the drawn button is tested here; the pop-up gets its mouse events as a widget.
KRVPseudoViewBase* KRVInsertPopupGroup::mouseDownAtPoint(Point p) { return mBypassButton->mouseDownAtPoint(p); }

// --- actions

void KRVInsertPopupGroup::bypassChanged(KRVPseudoViewBase*)
{
    if (mSupervisorHandler)
        mSupervisorHandler->effectSetBypassWithState(*this, mBypassButton->state() == 1);
}

void KRVInsertPopupGroup::editEffect()
{
    if (mHasInsert && mSupervisorHandler)
        mSupervisorHandler->editEffect(*this);
}

void KRVInsertPopupGroup::insertChanged(const korvo::ui::Sender& sender)
{
    MenuItem* item = MenuItem::fromSender(sender);
    // The action may come from the pop-up itself and not from an item; its selected item is then
    // the choice.
    if (!item && sender.object == mInsertPopup.data())
        item = static_cast<korvo::ui::PopUpButton*>(mInsertPopup.data())->selectedItem();
    mCurrentInsertItem = item;
    if (!item)
        return;
    // A unit may sit in a submenu, so its top-level ancestor is what gets compared with the
    // effects header.
    MenuItem* top = mInsertPopup->topLevelItemOf(item);
    const int i = top ? mInsertPopup->menu().indexOfItem(top) : -1;
    const int h = mInsertPopup->indexOfItemWithTag(effectsHeaderTag);

    // Choosing the unit that is already shown opens its editor and does not insert it a second
    // time.
    if (mInsertPopup->selectedItem() && mInsertPopup->selectedItem() == mInsertPopup->previousItem() && i > h) {
        editEffect();
        return;
    }
    if (i != -1 && i < h) {
        switch (item->tag()) {
        // Reached while the slot is empty, since a filled slot has this item retitled and tagged
        // effectTag.
        case noneTag:
            mInsertPopup->selectItemAtIndex(-1);
            return;
        case effectTag:
            editEffect();
            return;
        case removeTag:
            // After a successful removal the menus have been rebuilt, so item and i no longer
            // refer to anything valid and must not be used.
            if (mSupervisorHandler && mSupervisorHandler->effectRemovedFromGroup(*this))
                return;
            // The removal was refused: the selection returns to the unit, and the Remove item
            // loses its check mark.
            if (const auto shown = currentInsert())
                mInsertPopup->selectItemWithObject(shown.get());
            if (MenuItem* at = mInsertPopup->itemAtIndex(i))
                at->setState(MenuItem::State::off);
            return;
        case sideChainTag:
            if (mSupervisorHandler)
                mSupervisorHandler->editSideChainForEffectInPopupGroup(item->representedObject(), *this);
            return;
        default:
            return;
        }
    }

    // This shared pointer keeps the unit alive while the supervisor rebuilds the menus, which
    // deletes the item it came from.
    const std::shared_ptr<InsertEffect> unit = effectOf(item);
    std::string label = mDefaultChannelStr;
    const korvo::ui::Menu* menu = item->menu();
    MenuItem* parentItem = menu ? menu->supermenuItem() : nullptr;          // the item whose submenu holds it
    MenuItem* grandItem = parentItem && parentItem->menu() ? parentItem->menu()->supermenuItem() : nullptr;
    // Unfolded, the path is channel label, manufacturer, unit, so the label is two levels up. With
    // the manufacturer folded it is one level up, which the validity test tells from a
    // manufacturer's name. With the channel level folded, mDefaultChannelStr stands.
    if (grandItem)
        label = grandItem->title();
    else if (parentItem && InsertEffect::isValidInputOutputString(parentItem->title()))
        label = parentItem->title();
    if (!unit || label.empty() || !mSupervisorHandler)
        return;
    const korvo::Status status = mSupervisorHandler->effectAddedToGroup(unit, *this, label);
    if (status != 0) {
        // The chain did not change, so the menu goes back to the unit it showed before.
        mInsertPopup->selectPreviousItem();
        unit->handleComponentError(status, "add the effect");
        return;
    }
    mHasInsert = true;
    showFilledSlotItems(*unit);
}
