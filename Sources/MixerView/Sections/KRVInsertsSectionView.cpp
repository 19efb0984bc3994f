/*
 * Shows a track's insert chain as a column of slots and turns menu choices and drops into changes
 * of that chain. The track holds the truth: slot i stands for unit i, and after a change the
 * document is marked and rebuildPopups matches slots and menus to the track again. During a drag,
 * beginDrag and continueDrag store a drop position in mDragLocation, drawRect shows it,
 * prepareDrag checks a whole strip, and performDrag carries out the drop. Inspector managers are
 * kept by audio unit, so a key has to be read before its unit is removed or replaced.
 */
#include "Sources/MixerView/Sections/KRVInsertsSectionView.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/MixerView/Sections/StripLibraryHook.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Sections/StripInspectorManager.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/MixerView/Sections/SectionViewTitleRegion.h"
#include "engine/CAEffectStripBase.h"
#include "engine/CAEffectStripPropertyList.h"
#include "engine/CAERestoreRefusal.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/app/Localization.h"
#include "platform/app/MainThread.h"
#include "platform/app/UserDefaults.h"
#include "platform/core/Log.h"
#include "platform/ui/Events.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/View.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <typeinfo>
#include <utility>

using korvo::Status;
using korvo::core::Rect;
namespace ui = korvo::ui;
namespace st = korvo::status;
using korvo::app::localizedString;

namespace {

// Both the height of a slot and the distance from one slot to the next.
constexpr double kSlotPitch = 16;

// One opener serves all sections. It is empty until setSideChainEditorOpener is called, and
// callers test for that.
KRVInsertsSectionView::SideChainEditorOpener& sideChainOpener()
{
    static KRVInsertsSectionView::SideChainEditorOpener opener;
    return opener;
}

// Also shared by all sections; while it is empty, currentModifierFlags asks the keyboard.
std::function<std::uint32_t()>& modifierReader()
{
    static std::function<std::uint32_t()> reader;
    return reader;
}

std::uint32_t currentModifierFlags()
{
    if (modifierReader())
        return modifierReader()();
    return ui::modifierFlagsFromQt(QGuiApplication::queryKeyboardModifiers());
}

// The section whose chain is being dragged out (a drop back onto it is refused).
const KRVInsertsSectionView*& draggingSection()
{
    // A plain pointer that owns nothing, so the destructor and the drag cleanup clear it when it
    // names their section.
    static const KRVInsertsSectionView* section = nullptr;
    return section;
}

// Replaces the first "%@" alone and returns the text unchanged when there is none.
std::string replaced(std::string text, const std::string& with)
{
    if (auto at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, with);
    return text;
}

std::string replacedNumber(std::string text, long value)
{
    if (auto at = text.find("%ld"); at != std::string::npos)
        text.replace(at, 3, std::to_string(value));
    return text;
}

} // namespace

void KRVInsertsSectionView::registerSectionClass()
{
    KRVTrackView::registerSectionClass("KRVInsertsSectionView", makeSection<KRVInsertsSectionView>);
}

void KRVInsertsSectionView::setSideChainEditorOpener(SideChainEditorOpener opener)
{
    sideChainOpener() = std::move(opener);
}

void KRVInsertsSectionView::setModifierFlagsReaderForTesting(std::function<std::uint32_t()> reader)
{
    modifierReader() = std::move(reader);
}

KRVInsertsSectionView::KRVInsertsSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner,
                                             std::int64_t initialSlotCount)
    : KRVSectionView(frame, info, owner)
{
    Track* t = track();
    // A track that already has more units than the requested number of slots raises the minimum,
    // which rebuildPopups then keeps.
    mInitialGroupCount = std::max<std::int64_t>(initialSlotCount, t ? t->insertEffectsCount() : 0);
    Bus* bus = t ? t->ownerBus() : nullptr;
    // The cast accepts classes derived from InputBus, whereas the typeid test below accepts an
    // AUInputBus itself and no subclass.
    mShowOutputSidechains = dynamic_cast<InputBus*>(bus) != nullptr;
    setShowConverters(bus && typeid(*bus) == typeid(AUInputBus));
    rebuildPopups(false);
    mContentHeight = 18.0 * double(mInsertGroups.size()) + 15.0;

    auto& center = korvo::app::NotificationCenter::defaultCenter();
    if (bus)
        mObservations.push_back(center.observe(modelnotification::kSendBusCountChange, bus,
                                               [this](const korvo::app::Notification&) { rebuildPopups(); }));
    // Observed for every track, not just this one, because the handler also marks the other
    // track's document.
    mObservations.push_back(center.observe(modelnotification::kBypassEffectChanged, nullptr,
                                           [this](const korvo::app::Notification& n) {
                                               // The notifying track's document is edited; only the
                                               // own track's change rebuilds the slots.
                                               const auto* other = static_cast<const Track*>(n.object);
                                               if (other && other->ownerBus())
                                                   const_cast<Bus*>(other->ownerBus())->dirtyDocument();
                                               if (other && other == track())
                                                   rebuildPopups();
                                           }));
    if (t) {
        mObservations.push_back(center.observe(modelnotification::kTrackNeedsUpdate, t,
                                               [this](const korvo::app::Notification&) { rebuildPopups(); }));
        mObservations.push_back(center.observe(
            kInspectorWindowOpenedNotification, t, [this](const korvo::app::Notification& n) {
                if (!n.userInfo)
                    return;
                // The unit travels as its address (a number), the inspector as an opaque value.
                const auto* effect = n.userInfo->get<korvo::core::Number>("effect");
                if (!effect)
                    return;
                // The address must be the same one unitKey returns, or editEffect would not find
                // this manager again.
                const void* key = reinterpret_cast<const void*>(std::uintptr_t(effect->uint64()));
                // A unit that already has an entry keeps it.
                if (mInspectorDict.count(key))
                    return;
                if (auto manager = makeStripInspectorManager()) {
                    mInspectorDict[key] = manager;
                    manager->setCurrentInspector(n.userInfo->get("inspector"));
                }
            }));
    }

    // The console takes unit and strip drags.
    if (ui::View* view = _view()) {
        // The view's present types are read and extended, so what others have registered on the
        // same view is kept. Registration is repeated just when a type was missing.
        std::vector<std::string> types = view->registeredDraggedTypes();
        bool changed = false;
        for (const char* type : {kAUStripPasteboardType, kKRVInsertEffectPBoardType})
            if (std::find(types.begin(), types.end(), type) == types.end()) {
                types.push_back(type);
                changed = true;
            }
        if (changed)
            view->registerForDraggedTypes(types);
    }
}

KRVInsertsSectionView::~KRVInsertsSectionView()
{
    if (draggingSection() == this)
        draggingSection() = nullptr;
    // The observers capture this, so they go before the slots are taken down.
    mObservations.clear();
    for (const auto& slot : mInsertGroups)
        removeSubview(slot.get());
}

// Null when there is no track view or it has no track; callers have to check.
Track* KRVInsertsSectionView::track() const
{
    return mTrackView ? mTrackView->itsTrack() : nullptr;
}

// The key is the underlying audio unit and not the address of the CAAudioUnit object around it. A
// null unit gives a null key.
const void* KRVInsertsSectionView::unitKey(const CAAudioUnit* unit)
{
    return unit ? static_cast<const void*>(unit->GetAudioUnit()) : nullptr;
}

// The slots start 16 points below the section's top. For a section at y = 100, slot 0 is at 116
// and slot 2 at 116 + 2 * 16 = 148.
Rect KRVInsertsSectionView::slotFrame(std::int64_t index) const
{
    const double b = mFrame.origin.y + 15;
    return {{mFrame.origin.x + 2, b + 1 + kSlotPitch * double(index)}, {mFrame.size.width - 3, kSlotPitch}};
}

// The slot goes to the end of mInsertGroups while index sets just its frame, so index has to equal
// the number of slots before the call.
std::shared_ptr<KRVInsertPopupGroup> KRVInsertsSectionView::makeSlot(std::int64_t index)
{
    auto slot = std::make_shared<KRVInsertPopupGroup>(slotFrame(index), this);
    slot->setAllowOutputSidechains(mShowOutputSidechains);
    slot->setCollapsed(mTrackView && mTrackView->isCollapsed());
    slot->setAutoResizingMask(widthSizable);
    mInsertGroups.push_back(slot);
    addSubview(slot);
    return slot;
}

// The set call empties the menu and the two append calls add to it, so their order matters. The
// index goes along because the units on offer depend on the place in the chain.
void KRVInsertsSectionView::fillMenus(KRVInsertPopupGroup& slot, std::int64_t index)
{
    Track* t = track();
    const CAEffectStripBase* strip = t ? t->effectStrip() : nullptr;
    const long i = long(index);
    if (mShowConverters)
        slot.setInsertPopupWithHeirarchicalEffects(InsertEffect::insertEffectsNameTreeForEffectAtIndex(i, strip),
                                                   InsertEffect::converterNameTreeForEffectAtIndex(i, strip));
    else
        slot.setInsertPopupWithHeirarchicalEffects(InsertEffect::insertEffectsNameTreeForEffectAtIndex(i, strip));
    slot.appendPannersIfAvailableWithHeirarchicalEffects(InsertEffect::pannerNameTreeForEffectAtIndex(i, strip));
    const bool outputTrack = t && dynamic_cast<MasterBus*>(t->ownerBus());
    if (auto sidechains = InsertEffect::sidechainNameTreeForEffectAtIndex(i, strip, outputTrack))
        slot.appendSidechainsIfAvailableWithHeirarchicalEffects(*sidechains);
}

// Rebuilds at once, as the converters are part of the menus.
void KRVInsertsSectionView::setShowConverters(bool show)
{
    mShowConverters = show;
    rebuildPopups();
}

// Matches the slots to the track in steps: one slot for each unit, a free slot behind them,
// surplus slots removed, the rest emptied, and the first free slot made usable. It can be repeated
// at any time and reuses the slots it finds.
void KRVInsertsSectionView::rebuildPopups(bool allowResize)
{
    Track* t = track();
    const std::int64_t n = t ? t->insertEffectsCount() : 0;
    for (std::int64_t i = 0; i < n; ++i) {
        if (i >= std::int64_t(mInsertGroups.size()))
            makeSlot(i);
        KRVInsertPopupGroup& slot = *mInsertGroups[std::size_t(i)];
        fillMenus(slot, i);
        const CAAudioUnit* unit = t->insertEffectAtIndex(i);
        // The menu is filled first because setInsert looks for the unit among its items.
        slot.setInsert(unit ? InsertEffect::insertEffectFromAudioUnit(*unit) : nullptr);
        // Has to follow setInsert, which enables the bypass button for any unit, including one
        // that does not support bypass.
        if (t->supportsBypassAtIndex(i)) {
            slot.setBypassEnabled(true);
            slot.setBypass(t->insertEffectIsBypassedAtIndex(i));
        } else {
            slot.setBypassEnabled(false);
        }
    }
    // The empty slot for the next unit.
    if (n < kMaxInserts && std::int64_t(mInsertGroups.size()) == n) {
        auto slot = makeSlot(n);
        slot->setFrame(slotFrame(n));
    }
    // Never fewer slots than the section was made with.
    const std::int64_t keep = n >= mInitialGroupCount ? n + 1 : mInitialGroupCount;
    // With a minimum of 4 slots, 2 units keep 4 slots, 4 units keep 5, and 5 units keep 6.
    while (std::int64_t(mInsertGroups.size()) > std::max<std::int64_t>(keep, 1)) {
        auto last = mInsertGroups.back();
        last->setInsert(nullptr);
        last->remove();
        removeSubview(last.get());
        mInsertGroups.pop_back();
    }
    // Empties and disables each slot behind the last unit.
    for (std::size_t i = std::size_t(n); i < mInsertGroups.size(); ++i)
        mInsertGroups[i]->setInsert(nullptr);
    // Of the empty slots just the first is enabled, so a new unit goes directly behind the last
    // one and the chain gets no gaps. This must come after the loop above, which disables that
    // slot too.
    if (n < std::int64_t(mInsertGroups.size())) {
        fillMenus(*mInsertGroups[std::size_t(n)], n);
        mInsertGroups[std::size_t(n)]->setActive(true);
    }

    const double title = mTitleRegion ? mTitleRegion->frame().size.height : 14;
    // Example: 4 slots under a title of 14 give 4 * 16 + 14 + 2 = 80.
    const double h = std::trunc(kSlotPitch * double(mInsertGroups.size()) + title + 2);
    if (h != mContentHeight) {
        // The constructor passes false: the height is noted without asking for a new layout.
        if (allowResize)
            setContentHeight(h);
        else
            mContentHeight = h;
    }
}

// Compares addresses, not the kind of unit. A null effect matches the first slot that shows no
// unit.
std::int64_t KRVInsertsSectionView::indexOfEffect(const InsertEffect* effect) const
{
    for (std::size_t i = 0; i < mInsertGroups.size(); ++i)
        if (mInsertGroups[i]->currentInsert().get() == effect)
            return std::int64_t(i);
    return -1;
}

// The result doubles as the unit's index in the track's chain. It is -1 for a slot that this
// section no longer holds.
std::int64_t KRVInsertsSectionView::indexOfSlot(const KRVInsertPopupGroup* slot) const
{
    for (std::size_t i = 0; i < mInsertGroups.size(); ++i)
        if (mInsertGroups[i].get() == slot)
            return std::int64_t(i);
    return -1;
}

void KRVInsertsSectionView::markDocumentChanged() const
{
    if (Track* t = track(); t && t->ownerBus())
        t->ownerBus()->dirtyDocument();
}

korvo::Status KRVInsertsSectionView::effectAddedToGroup(const std::shared_ptr<InsertEffect>& effect,
                                                        KRVInsertPopupGroup& slot, const std::string& channelString)
{
    const std::int64_t a = indexOfSlot(&slot);
    Track* t = track();
    // Nothing has changed at this point; the slot takes any status but 0 as a failure and goes
    // back to its previous selection.
    if (a < 0 || !t || !effect)
        return -1;
    // Stereo in and out are the starting values handed to decodeInputs along with the channel
    // label.
    long in = 2, out = 2;
    InsertEffect::decodeInputs(&in, &out, channelString);
    // A replaced unit's inspectors go with it.
    const void* replacedKey = unitKey(t->insertEffectAtIndex(a));
    if (Status s = t->addInsertEffect(*effect, a, in, out); s != st::ok)
        return s;
    // Erased after the insertion has succeeded; a failed one leaves the old unit's inspector in
    // place.
    if (replacedKey)
        mInspectorDict.erase(replacedKey);
    markDocumentChanged();
    rebuildPopups();
    // The slot is looked up again by index, because the rebuild may have changed the list. It is
    // held weakly, since it can be gone by the time the call runs. The lambda locks it before
    // touching the section, whose slots are released with it, and then checks that the slot is
    // still in the list.
    if (korvo::app::UserDefaults::standard().boolForKey(korvo::prefkey::kCreateInspectorForNewAudioUnit)) {
        // After the menu has closed.
        std::weak_ptr<KRVInsertPopupGroup> weak = mInsertGroups.size() > std::size_t(a) ? mInsertGroups[std::size_t(a)]
                                                                                        : nullptr;
        korvo::app::performOnMainThread([this, weak] {
            if (auto s = weak.lock(); s && indexOfSlot(s.get()) >= 0)
                editEffect(*s);
        });
    }
    return st::ok;
}

bool KRVInsertsSectionView::effectRemovedFromGroup(KRVInsertPopupGroup& slot)
{
    const std::int64_t b = indexOfSlot(&slot);
    Track* t = track();
    if (b < 0 || !t)
        return false;
    // Read now, because the unit is not available once it has been removed.
    const void* key = unitKey(t->insertEffectAtIndex(b));
    if (!t->removeInsertEffectAtIndex(b))
        return false;
    mInspectorDict.erase(key);
    markDocumentChanged();
    // This rebuilds the calling slot's own menu, so the caller must not use its menu items after a
    // true result.
    rebuildPopups();
    invalidate();
    return true;
}

// The slot's position identifies the unit, so the item's object is not needed. Without an opener
// the call does nothing.
void KRVInsertsSectionView::editSideChainForEffectInPopupGroup(const std::any&, KRVInsertPopupGroup& slot)
{
    const std::int64_t a = indexOfSlot(&slot);
    if (a < 0 || !track() || !sideChainOpener())
        return;
    sideChainOpener()(*track(), a);
}

// Neither marks the document nor rebuilds the slots; the constructor's observer of
// kBypassEffectChanged does both.
void KRVInsertsSectionView::effectSetBypassWithState(KRVInsertPopupGroup& slot, bool bypassed)
{
    const std::int64_t a = indexOfSlot(&slot);
    if (a >= 0 && track())
        track()->insertEffectSetBypassed(bypassed, a);
}

void KRVInsertsSectionView::editEffect(KRVInsertPopupGroup& slot)
{
    const std::int64_t a = indexOfSlot(&slot);
    Track* t = track();
    CAAudioUnit* unit = t && a >= 0 ? t->insertEffectAtIndex(a) : nullptr;
    if (!unit)
        return;
    // Opening an editor counts as a change to the document.
    markDocumentChanged();
    // The lookup creates an empty entry for a new unit, which is filled below. The reference lets
    // the new manager go straight into the map.
    auto& manager = mInspectorDict[unitKey(unit)];
    if (!manager)
        manager = makeStripInspectorManager();
    // The flag tells the manager whether the option key is down at this moment.
    if (manager)
        manager->showInspectorForTrack(*t, *unit, (currentModifierFlags() & korvo::ui::modifier::option) != 0);
}

// Looks the unit up without creating an entry, unlike editEffect.
std::shared_ptr<StripInspectorManager> KRVInsertsSectionView::inspectorManagerForUnit(const CAAudioUnit& unit) const
{
    auto it = mInspectorDict.find(unitKey(&unit));
    return it == mInspectorDict.end() ? nullptr : it->second;
}

void KRVInsertsSectionView::dropInspectorsOfAllUnits()
{
    mInspectorDict.clear();
}

void KRVInsertsSectionView::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    // Each slot has its own pop-up widget, so the state is passed on to each of them before the
    // section records its own.
    for (const auto& slot : mInsertGroups)
        slot->setEnabled(enabled);
    KRVPseudoViewBase::setEnabled(enabled);
}

void KRVInsertsSectionView::setHidden(bool hidden)
{
    if (hidden == isHidden())
        return;
    // The pop-ups are real widgets and would stay visible if just the section's drawn part were
    // hidden.
    for (const auto& slot : mInsertGroups)
        slot->setHidden(hidden);
    KRVSectionView::setHidden(hidden);
}

void KRVInsertsSectionView::setCollapsed(bool collapsed)
{
    for (const auto& slot : mInsertGroups)
        slot->setCollapsed(collapsed);
    KRVSectionView::setCollapsed(collapsed);
    // The collapsed state counts as a document change.
    markDocumentChanged();
}

void KRVInsertsSectionView::setFrame(const Rect& frame)
{
    const double oldHeight = mFrame.size.height;
    KRVSectionView::setFrame(frame);
    // A change of width or position alone does not affect which slots fit.
    if (frame.size.height == oldHeight)
        return;
    // The section allows 5 points of overhang at the bottom. At y = 100 with height 80 the limit
    // is 185: slot 3 ends at 180 and stays, while slot 4 would end at 196 and is hidden.
    const Rect room{frame.origin, {frame.size.width, frame.size.height + 5}};
    bool clipped = false;
    for (const auto& slot : mInsertGroups) {
        const Rect& f = slot->frame();
        const bool inside = f.origin.x >= room.origin.x && f.origin.y >= room.origin.y &&
                            f.origin.x + f.size.width <= room.origin.x + room.size.width &&
                            f.origin.y + f.size.height <= room.origin.y + room.size.height;
        // A slot that does not fit entirely is hidden and not cut off, as its pop-up is a widget.
        slot->setHidden(!inside);
        clipped = clipped || !inside;
    }
    setContentClipped(clipped);
}

KRVPseudoViewBase* KRVInsertsSectionView::mouseDownAtPoint(Point p)
{
    if (KRVPseudoViewBase* hit = KRVSectionView::mouseDownAtPoint(p))
        return hit;
    // A press on the title belongs to the section itself. The right and bottom edges are outside,
    // so adjoining areas do not both claim a point.
    if (mTitleRegion) {
        const Rect& t = mTitleRegion->frame();
        if (p.x >= t.origin.x && p.x < t.origin.x + t.size.width && p.y >= t.origin.y &&
            p.y < t.origin.y + t.size.height)
            return this;
    }
    return nullptr;
}

void KRVInsertsSectionView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mTrackView && mTrackView->isHidden())
        return;
    KRVSectionView::drawRect(g, dirty);
    // Zero means no drop position. A whole number n means on slot n - 1, and k + 0.5 means the gap
    // in front of slot k. So 2 frames slot 1, and 1.5 draws a line above slot 1.
    if (mDragLocation <= 0)
        return;
    g.save();
    const double whole = std::floor(mDragLocation);
    if (mDragLocation != whole) {
        const auto k = std::size_t(whole);
        if (k < mInsertGroups.size()) {
            const Rect& f = mInsertGroups[k]->frame();
            ui::Path line;
            line.moveTo({f.origin.x, f.origin.y - 0.5});
            line.lineTo({f.origin.x + f.size.width, f.origin.y - 0.5});
            g.stroke(line, Qt::black);
        }
    } else if (whole >= 1 && std::size_t(whole) - 1 < mInsertGroups.size()) {
        g.frameRect(mInsertGroups[std::size_t(whole) - 1]->frame(), Qt::black);
    }
    g.restore();
}

// Draws the chain from the track's data and not from the slots, because the pop-ups are widgets
// and not part of what the section draws. Only the target's origin is used; the size is the
// section's own.
void KRVInsertsSectionView::renderInRect(Graphics& g, const Rect& target)
{
    const double w = mFrame.size.width;
    KRVSectionView::renderInRect(g, {target.origin, {w, mFrame.size.height}});
    Track* t = track();
    if (!t)
        return;
    const double title = mTitleRegion ? mTitleRegion->frame().size.height : 14;
    const std::int64_t n = t->insertEffectsCount();
    for (std::int64_t i = 0; i < n; ++i) {
        // With a target at y = 0 and a title of 14, the boxes start at 14.5, 32.5 and so on. The
        // half point centres one-point lines on pixels.
        const double y = target.origin.y + 18.0 * double(i) + title + 0.5;
        const Rect box{{target.origin.x + 2.5, y}, {w - 4, 15}};
        g.fillRect(box, QColor(211, 211, 211));
        g.frameRect(box, Qt::black);
        // The connector joins a box to the next one, so the last box has none.
        if (i + 1 < n) {
            ui::Path connector;
            connector.moveTo({target.origin.x + w / 2 - 1.5, y + 15});
            connector.lineTo({target.origin.x + w / 2 - 1.5, y + 19});
            g.stroke(connector, Qt::black);
        }
        g.drawText(t->insertEffectNameAtIndex(i).value_or(""), {{target.origin.x + 4.5, y}, {w - 8, 15}},
                   titleAttributes());
    }
}

std::optional<ui::Image> KRVInsertsSectionView::createSectionImage()
{
    ui::Image image = ui::Image::blank(mFrame.size);
    // Flipped, so that y grows downwards as in the section's own drawing.
    image.setFlipped(true);
    image.draw([this](Graphics& g) { renderInRect(g, {{0, 0}, mFrame.size}); });
    return image;
}

// --- drops ---------------------------------------------------------------------------

double KRVInsertsSectionView::dropPositionForPoint(Point p, bool allowDropOnSlot, double startHint) const
{
    // Returns the position in the form drawRect reads, or 0 when the point is on no slot.
    const std::int64_t n = std::int64_t(mInsertGroups.size());
    std::vector<std::int64_t> order;
    // The hint changes just the order in which the slots are tried. With 5 slots a hint of 3 gives
    // 2, 1, 3 and then 0 and 4. A hint of 0 is out of range and starts with the first two slots.
    if (startHint - 1 >= 0 && startHint - 1 < double(n)) {
        const auto s = std::int64_t(std::trunc(startHint));
        order.push_back(s - 1);
        if (s - 2 >= 0)
            order.push_back(s - 2);
        if (s < n)
            order.push_back(s);
    } else {
        if (n > 0)
            order.push_back(0);
        if (n > 1)
            order.push_back(1);
    }
    for (std::int64_t i = 0; i < n; ++i)
        if (std::find(order.begin(), order.end(), i) == order.end())
            order.push_back(i);
    for (std::int64_t k : order) {
        const Rect& f = mInsertGroups[std::size_t(k)]->frame();
        const bool inside = p.x >= f.origin.x && p.x < f.origin.x + f.size.width && p.y >= f.origin.y &&
                            p.y < f.origin.y + f.size.height;
        if (!inside)
            continue;
        if (allowDropOnSlot) {
            // With a single slot the whole of it is the target, and no gap is offered.
            if (n == 1)
                return 1;
            // The upper quarter means the gap above, the middle half the slot itself, the lower
            // quarter the gap below. For slot 0 at y = 116 with height 16, y below 120 gives 0.5,
            // below 128 gives 1, and the rest gives 1.5.
            if (p.y < f.origin.y + f.size.height / 4)
                return double(k) + 0.5;
            if (p.y < f.origin.y + 3 * f.size.height / 4)
                return double(k) + 1;
            return double(k) + 1.5;
        }
        // Without drops on a slot, its two halves mean the gap above and the gap below.
        return p.y < f.origin.y + f.size.height / 2 ? double(k) + 0.5 : double(k) + 1.5;
    }
    return 0;
}

// Follows the drag from the pop-up widget to its target, the slot, and on to the slot's owner, the
// section. A drag from any other kind of source gives null, and the slot pointer is then null as
// well.
KRVInsertsSectionView* KRVInsertsSectionView::dragOrigin(const DraggingInfo& info, KRVInsertPopupGroup** slot)
{
    auto* popup = dynamic_cast<MixerHierarchicalPopupButton*>(info.source);
    auto* group = popup ? dynamic_cast<KRVInsertPopupGroup*>(popup->target()) : nullptr;
    if (slot)
        *slot = group;
    return group ? dynamic_cast<KRVInsertsSectionView*>(group->owner()) : nullptr;
}

KRVPseudoViewBase::DragOperation KRVInsertsSectionView::handleEffectDrag(const DraggingInfo& info)
{
    KRVInsertPopupGroup* sourceSlot = nullptr;
    KRVInsertsSectionView* origin = dragOrigin(info, &sourceSlot);
    Track* t = track();
    if (!origin || !t || !origin->track())
        return ui::drag::none;
    // The dragged unit is the source slot's (its position in its own section).
    const std::int64_t h = origin->indexOfSlot(sourceSlot);
    const Point p = info.location;
    double position = 0;
    DragOperation answer = ui::drag::none;

    // Within one section the drop moves a unit, so only gaps count. From another section it copies
    // the unit, and the slots themselves are targets too.
    if (origin == this) {
        // A chain with room left has a free slot behind its units, so fewer than three slots mean
        // at most one unit and nothing to reorder.
        if (mInsertGroups.size() < 3)
            return ui::drag::none;
        mAllowDragOnPopup = false;
        position = dropPositionForPoint(p, false, 0);
        // These are the gaps on either side of the dragged unit, where a drop would change
        // nothing. For unit 1 they are 1.5 and 2.5.
        if (position >= double(h) + 0.5 && position <= double(h) + 1.5)
            position = 0;
        else if (position > 0 && !t->canMoveInsertEffectAtIndex(h, std::int64_t(std::floor(position))))
            position = 0;
        // Copy is answered when it is the one operation the source offers, and move otherwise.
        if (position > 0)
            answer = info.sourceOperationMask == ui::drag::copy ? ui::drag::copy : ui::drag::move;
    } else {
        mAllowDragOnPopup = true;
        position = dropPositionForPoint(p, true, 0);
        const CAAudioUnit* unit = h >= 0 ? origin->track()->insertEffectAtIndex(h) : nullptr;
        if (position > 0 && unit) {
            const long si = long(GetAudioUnitInputChannelCount(*unit));
            const long so = long(GetAudioUnitOutputChannelCount(*unit));
            const std::int64_t n = t->insertEffectsCount();
            const auto k = std::int64_t(std::floor(position));
            auto inOf = [&](std::int64_t i) { return long(GetAudioUnitInputChannelCount(*t->insertEffectAtIndex(i))); };
            auto outOf = [&](std::int64_t i) {
                return long(GetAudioUnitOutputChannelCount(*t->insertEffectAtIndex(i)));
            };
            // The input and output channel counts the place requires. The dragged unit must match
            // both exactly, so that the units around it keep their formats.
            long ni = 0, no = 0;
            // An empty chain requires the track's own channel count on both sides.
            if (n == 0) {
                ni = no = long(t->numChannels());
            } else if (position == double(k)) {
                const std::int64_t at = std::min(k - 1, n - 1);
                ni = inOf(at);
                no = outOf(at);
            } else if (position == 0.5) {
                ni = no = inOf(0);
            } else if (k >= n) {
                ni = no = outOf(n - 1);
            } else {
                // Between two units it takes the output of the one before and delivers the input
                // of the one after. If unit 0 goes from 1 to 2 channels and unit 1 takes 2,
                // position 1.5 requires 2 in and 2 out.
                ni = outOf(k - 1);
                no = inOf(k);
            }
            if (ni != si || no != so)
                position = 0;
        } else {
            position = 0;
        }
        if (position > 0)
            answer = ui::drag::copy;
    }
    // Stored even when it is 0, which removes the old mark; performDrag reads this value later.
    mDragLocation = position;
    invalidate();
    return answer;
}

KRVPseudoViewBase::DragOperation KRVInsertsSectionView::beginDrag(const DraggingInfo& info)
{
    if (!info.pasteboard)
        return ui::drag::none;
    const auto& types = info.pasteboard->types();
    if (std::find(types.begin(), types.end(), kAUStripPasteboardType) != types.end()) {
        auto strip = info.pasteboard->propertyList(kAUStripPasteboardType);
        // A strip that brings its own source is refused as soon as it enters. continueDrag does
        // not look at this again, but prepareDrag does.
        return AUStripHasSource(strip.get()) ? ui::drag::none : ui::drag::copy;
    }
    if (std::find(types.begin(), types.end(), kKRVInsertEffectPBoardType) != types.end())
        return handleEffectDrag(info);
    return ui::drag::none;
}

KRVPseudoViewBase::DragOperation KRVInsertsSectionView::continueDrag(const DraggingInfo& info)
{
    if (!info.pasteboard)
        return ui::drag::none;
    const auto& types = info.pasteboard->types();
    // The position is worked out anew on every movement, and with it the answer and the mark.
    if (std::find(types.begin(), types.end(), kKRVInsertEffectPBoardType) != types.end())
        return handleEffectDrag(info);
    if (std::find(types.begin(), types.end(), kAUStripPasteboardType) != types.end())
        return ui::drag::copy;
    return ui::drag::none;
}

void KRVInsertsSectionView::cancelDrag(const DraggingInfo&)
{
    // Besides removing the mark, a zero makes performDrag refuse a unit drop.
    mDragLocation = 0;
    invalidate();
}

bool KRVInsertsSectionView::prepareDrag(const DraggingInfo& info)
{
    // An agreement given for an earlier drop must not count for this one.
    mStripReplacementConfirmed = false;
    // Refuses to drop the chain on the section it was dragged from.
    if (draggingSection() == this)
        return false;
    if (!info.pasteboard)
        return false;
    const auto& types = info.pasteboard->types();
    // Single units were already judged by handleEffectDrag, so the checks below concern whole
    // strips.
    if (std::find(types.begin(), types.end(), kAUStripPasteboardType) == types.end())
        return true;
    Track* t = track();
    CAEffectStripBase* strip = t ? t->effectStrip() : nullptr;
    auto dictionary = info.pasteboard->propertyList(kAUStripPasteboardType);
    if (!strip || !dictionary)
        return false;
    // A source's strips belong on the console, not in a chain.
    if (AUStripHasSource(dictionary.get()))
        return false;
    std::uint32_t entering = 0, firstIn = 0, lastOut = 0;
    if (strip->GetSourceNumberChannels(&entering) != st::ok)
        return false;
    if (!AUStripGetMaxChannels(dictionary.get(), &firstIn, &lastOut))
        return false;
    // The first unit of the new strip must take exactly the number of channels the track's source
    // delivers.
    if (entering != firstIn)
        return false;
    const MasterBus* master = t->ownerBus() ? t->ownerBus()->masterBus() : nullptr;
    const std::int64_t outputs = master ? master->getMaxOutputChannelCount() : 0;
    // Strict matching asks for the same number of outputs, otherwise the master needs at least as
    // many. A strip with 2 outputs on a master with 4 passes only without strict matching. A
    // missing master counts as 0 outputs.
    if (requireStrictStripMatching() ? outputs != std::int64_t(lastOut) : outputs < std::int64_t(lastOut))
        return false;
    if (AUStripCopyMissingUnits(dictionary.get()))
        return false;
    // With no units to lose there is nothing to ask.
    if (t->insertEffectsCount() == 0)
        return true;
    ui::Alert alert;
    alert.style = ui::Alert::Style::critical;
    alert.messageText =
        localizedString("Do you want to replace your insert effects with the effects in the strip you are dragging?");
    alert.informativeText = localizedString("This action cannot be undone.");
    alert.buttons = {localizedString("Cancel"), localizedString("OK")};
    // The chain is replaced only when the drop is performed, once the new
    // strip is known to load.
    mStripReplacementConfirmed = ui::Presenter::current().runAlert(alert) == ui::alertResponse::secondButton;
    return mStripReplacementConfirmed;
}

void KRVInsertsSectionView::reportStripNotLoaded(const korvo::core::Value* strip, Status status,
                                                 const std::string& refusal, bool restored)
{
    const auto* dictionary = korvo::core::valueCast<korvo::core::Dictionary>(strip);
    // A strip without a dictionary or a name is reported as "Untitled".
    const korvo::core::String* name = dictionary ? dictionary->get<korvo::core::String>("name") : nullptr;
    ui::Alert alert;
    alert.style = ui::Alert::Style::warning;
    alert.messageText = replaced(localizedString("The strip \"%@\" could not be loaded."),
                                 name ? std::string(name->utf8()) : localizedString("Untitled"));
    // The engine's own words for what it refused, where it gave them.
    alert.informativeText = refusal.empty()
                                ? replacedNumber(localizedString("The strip can't be read (error %ld)."), long(status))
                                : replaced(localizedString("The strip can't be read: %@."), refusal);
    alert.informativeText += " ";
    // The last sentence tells the user which chain the track is left with.
    alert.informativeText += restored ? localizedString("The insert effects it was to replace are back.")
                                      : localizedString("The insert effects it was to replace could not be put back.");
    alert.buttons = {localizedString("OK")};
    ui::Presenter::current().runAlert(alert);
}

bool KRVInsertsSectionView::performDrag(const DraggingInfo& info)
{
    Track* t = track();
    if (!info.pasteboard || !t)
        return false;
    const auto& types = info.pasteboard->types();
    if (std::find(types.begin(), types.end(), kAUStripPasteboardType) != types.end()) {
        // Only a failure of a replacement the user agreed to is reported.
        const bool confirmed = std::exchange(mStripReplacementConfirmed, false);
        CAEffectStripBase* strip = t->effectStrip();
        auto dictionary = info.pasteboard->propertyList(kAUStripPasteboardType);
        if (!strip || !dictionary)
            return false;
        // Keep the chain to put back when the new one does not load.
        korvo::core::Ref<korvo::core::Dictionary> previous;
        // If the present chain cannot be saved, the drop ends here, before anything has been
        // changed. An empty chain leaves previous null.
        if (strip->GetNumberInserts() > 0 && strip->CopyAUStripDictionary(previous, true) != st::ok)
            return false;
        // The editor windows are told to close while their units still exist, as the units are
        // removed next.
        for (std::int64_t i = 0; i < t->insertEffectsCount(); ++i)
            if (const CAAudioUnit* unit = t->insertEffectAtIndex(i))
                korvo::app::NotificationCenter::defaultCenter().post(kCloseEffectWindowNotification, unitKey(unit));
        if (strip->RemoveAllInserts(true) != st::ok)
            return false;
        dropInspectorsOfAllUnits();
        const Status loaded = strip->LoadAUStrip(dictionary.get());
        // Read before the old chain is loaded again, which starts a restore of its own.
        const std::string refusal = loaded != st::ok ? CAERestoreRefusal::Text() : std::string();
        bool restored = false;
        if (loaded != st::ok && previous) {
            // Clears away whatever the failed load left behind, so the old chain goes into an
            // empty strip.
            strip->RemoveAllInserts(true);
            restored = strip->LoadAUStrip(previous.get()) == st::ok;
            if (!restored)
                korvo::core::systemLog("Cannot restore the insert effects after a failed strip drop: %ld",
                                       long(loaded));
        }
        // The chain this strip's document holds changed, unless the old one
        // came back whole.
        if (!restored)
            markDocumentChanged();
        // Needed after a failure as well, because the chain was removed and loaded again and the
        // units in it are new.
        rebuildPopups();
        mDragLocation = 0;
        invalidate();
        if (loaded != st::ok && confirmed)
            reportStripNotLoaded(dictionary.get(), loaded, refusal, restored);
        return loaded == st::ok;
    }

    KRVInsertPopupGroup* sourceSlot = nullptr;
    KRVInsertsSectionView* origin = dragOrigin(info, &sourceSlot);
    const double p = mDragLocation;
    // A position of 0 means the last handleEffectDrag found no valid place.
    if (!origin || !origin->track() || p <= 0)
        return false;
    const std::int64_t h = origin->indexOfSlot(sourceSlot);
    const auto k = std::int64_t(std::floor(p));
    if (h < 0 || origin->track()->insertEffectAtIndex(h) == nullptr)
        return false; // nothing was dragged that the origin knows
    if (origin == this) {
        // The position is a gap here, so k is the index of the slot below it.
        if (Status s = t->moveInsertEffectAtIndex(h, k); s != st::ok) {
            ui::Alert alert;
            alert.messageText = replaced(localizedString("The effect %@ could not be moved because of an error."),
                                         t->insertEffectNameAtIndex(h).value_or(""));
            alert.informativeText = replacedNumber(localizedString("Error code: %ld. The move has been cancelled."), long(s));
            alert.buttons = {localizedString("OK")};
            ui::Presenter::current().runAlert(alert);
            mDragLocation = 0;
            invalidate();
            return false;
        }
    } else {
        CAAudioUnit* sourceUnit = origin->track()->insertEffectAtIndex(h);
        const auto entry = sourceSlot->currentInsert();
        if (!entry)
            return false;
        const long in = long(GetAudioUnitInputChannelCount(*sourceUnit));
        const long out = long(GetAudioUnitOutputChannelCount(*sourceUnit));
        // In a gap the unit is inserted at k; on a slot it replaces the unit at k - 1. So 1.5
        // inserts at index 1, and 2 replaces the unit at index 1.
        const bool gap = p != double(k);
        const std::int64_t at = gap ? k : k - 1;
        // Only a replacement has an inspector to drop, and its key is read while the old unit is
        // still there.
        const void* replacedKey = gap ? nullptr : unitKey(t->insertEffectAtIndex(at));
        const Status s = gap ? t->insertEffect(*entry, at, in, out) : t->addInsertEffect(*entry, at, in, out);
        if (s != st::ok)
            return false;
        if (replacedKey)
            mInspectorDict.erase(replacedKey);
        // The new unit takes over the settings of the dragged one. If they cannot be read, the
        // unit stays in the chain with its initial state and the drop still succeeds.
        korvo::core::Ref<korvo::core::Value> state;
        if (sourceUnit->GetClassInfo(state) == st::ok && state)
            if (CAAudioUnit* copy = t->insertEffectAtIndex(at))
                copy->SetClassInfo(*state);
    }
    markDocumentChanged();
    rebuildPopups();
    mDragLocation = 0;
    invalidate();
    return true;
}

// --- the chain dragged out --------------------------------------------------------------

bool KRVInsertsSectionView::isDragSource() const
{
    return track() && track()->insertEffectsCount() > 0;
}

// Puts the whole chain on the pasteboard as a strip dictionary. A false result means that nothing
// was marked as being dragged.
bool KRVInsertsSectionView::prepareForDragWithPasteboard(ui::Pasteboard& pasteboard, void*)
{
    Track* t = track();
    const CAEffectStripBase* strip = t ? t->effectStrip() : nullptr;
    if (!strip)
        return false;
    korvo::core::Ref<korvo::core::Dictionary> dictionary;
    if (Status s = strip->CopyAUStripDictionary(dictionary, true); s != st::ok || !dictionary) {
        korvo::core::systemLog("Cannot save AUStrip: %ld", long(s));
        return false;
    }
    pasteboard.declareTypes({kAUStripPasteboardType});
    if (!pasteboard.setPropertyList(kAUStripPasteboardType, *dictionary))
        return false;
    // Set once the pasteboard holds the strip; prepareDrag compares it to recognise a drop on the
    // same section.
    draggingSection() = this;
    revealStripLibrary();
    return true;
}

// Stacks the picture of the chain on that of the sends section, if the track is an input track
// with sends. A chain 80 high and sends 40 high give an image of 120.
std::optional<ui::Image> KRVInsertsSectionView::createDragImage()
{
    std::optional<ui::Image> own = createSectionImage();
    if (!own)
        return std::nullopt;
    Track* t = track();
    std::optional<ui::Image> sends;
    auto* input = dynamic_cast<InputTrack*>(t);
    if (input && input->numSends() > 0 && mTrackView && mTrackView->manager())
        if (KRVSectionView* section = mTrackView->manager()->sectionWithType(SectionInfo::sends))
            sends = section->createSectionImage();
    const double w = mFrame.size.width;
    const double h1 = own->size().height;
    const double h2 = sends ? sends->size().height : 0;
    ui::Image image = ui::Image::blank({w, h1 + h2});
    image.setFlipped(true);
    // The track's colour, or gray without a track, goes in first as a background at 80 percent
    // opacity.
    const QColor colour = t ? qcolor(t->color()) : QColor(Qt::gray);
    image.draw([&](Graphics& g) {
        QColor fill = colour;
        fill.setAlphaF(0.8);
        g.fillRect({{0, 0}, {w, h1 + h2}}, fill);
        g.drawImage(*own, {{0, 0}, {w, h1}});
        if (sends)
            g.drawImage(*sends, {{0, h1}, {w, h2}});
    });
    return image;
}

// Ends what prepareForDragWithPasteboard began; until then prepareDrag refuses drops on this
// section.
void KRVInsertsSectionView::performPostDragCleanupWithUserData(void*)
{
    // The chain dragged out stays as it was: a drop that changes a document
    // marks that document itself, and a drag dropped nowhere changes nothing.
    if (draggingSection() == this)
        draggingSection() = nullptr;
}
