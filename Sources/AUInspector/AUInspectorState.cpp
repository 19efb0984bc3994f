// The inspector in its document: the entry each open inspector writes when
// the document is saved, and reopening the saved inspectors.
#include "Sources/AUInspector/AUInspector.h"

#include "Sources/AUInspector/AUPresetManager.h"
#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/Controls/MixerTextButton.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/GenericView.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

namespace ui = korvo::ui;
namespace core = korvo::core;
using core::Array;
using core::Boolean;
using core::Dictionary;
using core::MutableArray;
using core::MutableDictionary;
using core::Number;
using core::Ref;
using core::String;

namespace {

// The keys of one saved inspector.
constexpr const char* kWindowRectKey = "kAUInspectorStateKey_WindowRect";
// These strings are stored in documents. Changing one makes the entries saved earlier read as if
// that value were missing.
constexpr const char* kWindowLevelKey = "kAUInspectorStateKey_WindowLevel";
constexpr const char* kBusTypeKey = "kAUInspectorStateKey_BusType";
constexpr const char* kBusIndexKey = "kAUInspectorStateKey_BusIndex";
constexpr const char* kTrackIndexKey = "kAUInspectorStateKey_TrackIndex";
// Holds -1 for the track's source and 0 or more for an insert effect, not the position in the
// effect pop-up.
constexpr const char* kEffectIndexKey = "kAUInspectorStateKey_EffectIndex";
constexpr const char* kBypassedKey = "kAUInspectorStateKey_Bypassed";
constexpr const char* kCurrentViewNameKey = "kAUInspectorStateKey_CurrentViewName";
constexpr const char* kDrawerShowingKey = "kAUInspectorStateKey_PresetDrawerShowing";
constexpr const char* kExpandedItemsKey = "kAUInspectorStateKey_PresetDrawerExpandedItems";
constexpr const char* kExpertParamsKey = "kAUInspectorStateKey_GenericViewShowExpertParams";
constexpr const char* kBusTypeInput = "kBusType_Input";
constexpr const char* kBusTypeSend = "kBusType_Send";
// Also what a missing or unknown bus type is read as, since the restoring code tests only for the
// other two.
constexpr const char* kBusTypeOutput = "kBusType_Output";

// Pairs each screen's full area with its available area, both converted by frameFromQt so that
// they can be compared with saved window frames.
std::vector<ScreenGeometry> screens()
{
    std::vector<ScreenGeometry> out;
    for (QScreen* screen : QGuiApplication::screens())
        out.push_back({ui::frameFromQt(screen->geometry()), ui::frameFromQt(screen->availableGeometry())});
    return out;
}

// The fallback stands in for a missing key and for a value that is not a number.
std::int64_t integer(const Dictionary& d, const char* key, std::int64_t fallback = 0)
{
    const auto* n = d.get<Number>(key);
    return n ? n->sint64() : fallback;
}

// Accepts a Boolean or a number, where any number but 0 is true. A missing key reads as false, so
// callers that must tell absent from false have to look for the key themselves.
bool flag(const Dictionary& d, const char* key)
{
    if (const auto* b = d.get<Boolean>(key))
        return b->value();
    const auto* n = d.get<Number>(key);
    return n && n->sint64() != 0;
}

// The item at a saved index: the last one for an index at or past the end, or
// a negative one. `clamped` is set when the index was not the item's own.
template <class T>
T* pick(const std::vector<T*>& items, std::int64_t index, bool& clamped)
{
    // With nothing to choose from the result is null and clamped stays as it was, so callers must
    // check the pointer too.
    if (items.empty())
        return nullptr;
    if (index < 0 || index >= std::int64_t(items.size())) {
        // With three items, a saved index of 5 gives items[2] and sets the flag. The flag is never
        // reset here, so one variable can gather the outcome of several picks.
        clamped = true;
        return items.back();
    }
    return items[std::size_t(index)];
}

} // namespace

// --- saving ------------------------------------------------------------------------------------------------

void AUInspector::privSavePreferencesData(const korvo::app::Notification& notification)
{
    // The notification is answered only for the inspector's own document, and only while its
    // window is visible; a hidden inspector leaves no entry and will not be reopened.
    const TrackDocument* document = owningDocument();
    if (!document || notification.object != document || !mInspectorWindow || !mInspectorWindow->isVisible())
        return;
    // The entry is written into the dictionary the notification carries, which is why the const is
    // cast away. If that dictionary is not a mutable one the cast gives null and nothing is saved.
    auto* userData = dynamic_cast<MutableDictionary*>(const_cast<Dictionary*>(notification.userInfo.get()));
    if (!userData)
        return;
    auto entry = MutableDictionary::create();

    core::Rect screenFrame = mInspectorWindow->frame();
    if (const QScreen* s = mInspectorWindow->screen())
        screenFrame = ui::frameFromQt(s->geometry());
    // The window's own frame: the presets drawer widens the window while it
    // shows, and opens again (widening it again) when the inspector is
    // restored, which made the window grow at every save and reopening.
    core::Rect frame = mInspectorWindow->frame();
    if (uiPresetDrawer) {
        // With the drawer on the left, a frame at x 100 and 700 wide and a drawer width of 200 is
        // saved as x 300, width 500. On another edge only the width shrinks and x stays 100.
        const double drawer = uiPresetDrawer->openWidth();
        frame.size.width -= drawer;
        if (uiPresetDrawer->edge() == ui::Drawer::Edge::left)
            frame.origin.x += drawer;
    }
    entry->set(kWindowRectKey, String::create(core::formatRect(WindowFrameWithTopOffset(frame, screenFrame))));
    const auto windows = ui::Window::orderedWindows();
    const auto at = std::find(windows.begin(), windows.end(), mInspectorWindow);
    // The position in the window order is the saved level; a window not found in the list gets 0.
    // CompareInspectorStatesByWindowLevel sorts by this number when reopening.
    entry->set(kWindowLevelKey, Number::fromSInt64(at == windows.end() ? 0 : at - windows.begin()));

    // Output bus 0 is the starting assumption and also what is saved if the owning bus is in none
    // of the three lists.
    std::string type = kBusTypeOutput;
    std::int64_t busIndex = 0;
    const DocumentData& data = document->data();
    for (std::int64_t i = 0; i < data.inputBusCount(); ++i)
        if (data.inputBusAtIndex(i) == mOwningBus) {
            type = kBusTypeInput;
            busIndex = i;
        }
    // Still the output type here means that no input bus matched. The found flag ends the search
    // at the first match and keeps the master loop from running after a send bus was found.
    if (type == kBusTypeOutput) {
        bool found = false;
        for (std::int64_t i = 0; i < data.sendBusCount() && !found; ++i)
            if (data.sendBusAtIndex(i) == mOwningBus) {
                type = kBusTypeSend;
                busIndex = i;
                found = true;
            }
        for (std::int64_t i = 0; i < data.masterBusCount() && !found; ++i)
            if (data.masterBusAtIndex(i) == mOwningBus) {
                busIndex = i;
                found = true;
            }
    }
    entry->set(kBusTypeKey, String::create(type));
    entry->set(kBusIndexKey, Number::fromSInt64(busIndex));
    entry->set(kTrackIndexKey, Number::fromSInt64(mOwningBus ? mOwningBus->columnOfTrack(mCurrentTrack) : 0));
    entry->set(kBypassedKey, Boolean::create(mTBIBypassView && mTBIBypassView->cell().state() == 1));
    const std::int64_t k = mTBIEffectView ? mTBIEffectView->indexOfSelectedItem() : -1;
    // Turns the pop-up position into the saved index. In an effects-only list they are the same.
    // Otherwise the source is item 0 and the effects start at item 2, so item 0 is saved as -1 and
    // item 3 as 1. No selection there gives -3, which on reopening matches no unit.
    entry->set(kEffectIndexKey, Number::fromSInt64(mAUListHasEffectsOnly ? k : (k == 0 ? -1 : k - 2)));
    if (mTBIAUViewView && mTBIAUViewView->selectedItem())
        entry->set(kCurrentViewNameKey, String::create(mTBIAUViewView->titleOfSelectedItem()));
    entry->set(kDrawerShowingKey,
               Boolean::create(uiPresetDrawer && uiPresetDrawer->state() == ui::Drawer::State::open));
    if (mCurrentPresetManagerRef)
        if (Ref<Array> expanded = mCurrentPresetManagerRef->expandedItems())
            entry->set(kExpandedItemsKey, expanded);
    // Written only when a generic view is showing, so a missing key means there was no setting to
    // keep, which is different from false.
    if (const ui::GenericView* generic = shownGenericView())
        entry->set(kExpertParamsKey, Boolean::create(generic->showsExpertParameters()));

    // All inspectors of the document append to one list under this key. The first to answer the
    // notification creates it, and the later ones must find and extend it or they would drop the
    // entries already there.
    Ref<MutableArray> list = core::valueCast<MutableArray>(Ref<core::Value>::retain(userData->get(kAUInspectorListKey)));
    if (!list) {
        list = MutableArray::create();
        userData->set(kAUInspectorListKey, list);
    }
    list->append(entry);
}

// --- reopening ---------------------------------------------------------------------------------------------

int AUInspector::CompareInspectorStatesByWindowLevel(const Dictionary& a, const Dictionary& b)
{
    // An entry without a level counts as 0.
    const std::int64_t la = integer(a, kWindowLevelKey), lb = integer(b, kWindowLevelKey);
    // The larger level sorts first: levels 0, 2 and 1 come out as 2, 1, 0.
    return la > lb ? -1 : (la < lb ? 1 : 0);
}

// Works in two passes. The first creates each inspector, finds its bus, track and unit, and
// announces it; the second applies what needs the finished window. Saved indexes are looked up in
// the document as it is now, so they may have to be clamped.
void AUInspector::restoreInstancesFromDictionary(const Dictionary* userData, DocumentData& data)
{
    const auto* list = userData ? userData->get<Array>(kAUInspectorListKey) : nullptr;
    if (!list)
        return;
    // Values in the list that are not dictionaries are skipped, so the later code can rely on each
    // entry.
    std::vector<const Dictionary*> entries;
    for (const auto& v : list->values())
        if (const auto* d = core::valueCast<Dictionary>(v.get()))
            entries.push_back(d);
    // The window furthest back first, the front-most last.
    std::stable_sort(entries.begin(), entries.end(), [](const Dictionary* a, const Dictionary* b) {
        // Must be false for equal levels, as the sort needs a strict order; entries of the same
        // level then keep the order in which they were saved.
        return CompareInspectorStatesByWindowLevel(*a, *b) < 0;
    });

    // What the second pass needs for one inspector. The pointer does not own it: ownership goes to
    // keepUntilClosed. An empty expert means that no setting was saved.
    struct Pending {
        AUInspector* inspector;
        bool drawer;
        Ref<Array> expanded;
        std::optional<bool> expert;
    };
    std::vector<Pending> pending;
    // Reopening what the file holds changes nothing in it: a saved bypass put
    // back (and announced to the strips, which mark their document changed)
    // leaves a document that was unchanged unchanged.
    TrackDocument* document = data.owner();
    // Has to be read before the first inspector is set up, because applying a bypass can mark the
    // document as changed.
    const bool wasEdited = document && document->isDocumentEdited();
    for (const Dictionary* entry : entries) {
        std::string rect;
        // The saved frame is fitted to the screens present now, which may not be those it was
        // saved on. A missing or unreadable rectangle leaves rect as it was declared.
        if (const auto* text = entry->get<String>(kWindowRectKey))
            if (const auto saved = core::parseRect(text->utf8()))
                rect = core::formatRect(ConstrainSavedFrameToScreens(*saved, screens()));
        auto inspector = std::make_unique<AUInspector>(rect);

        const auto* typeText = entry->get<String>(kBusTypeKey);
        const std::string type = typeText ? typeText->utf8() : std::string();
        std::vector<Bus*> buses;
        if (type == kBusTypeInput)
            for (const auto& b : data.inputBuses())
                buses.push_back(b.get());
        else if (type == kBusTypeSend)
            for (const auto& b : data.sendBuses())
                buses.push_back(b.get());
        else
            for (const auto& b : data.masterBuses())
                buses.push_back(b.get());

        // Shared by the bus, track and effect lookups: once any of them had to settle for another
        // item, the unit found is not known to be the saved one.
        bool clamped = false;
        Bus* bus = pick(buses, integer(*entry, kBusIndexKey), clamped);
        Track* track = nullptr;
        // A missing bus or one without tracks leaves the track null, and the inspector is still
        // opened with no track and no unit.
        if (bus && bus->numTracks() > 0) {
            std::vector<Track*> tracks;
            for (const auto& t : bus->tracks())
                tracks.push_back(t.get());
            track = pick(tracks, integer(*entry, kTrackIndexKey), clamped);
        }
        const CAAudioUnit* unit = nullptr;
        // The fallback is -1, so an entry without an effect index asks for the source and not for
        // the first insert effect.
        const std::int64_t effect = integer(*entry, kEffectIndexKey, -1);
        if (track) {
            if (effect == -1) {
                // Only a generator's or an instrument's source: a device-input
                // track's is the engine's device-input mixer.
                if (isSourceShownFirst(track))
                    unit = static_cast<const InputTrack*>(track)->getAURef();
            } else if (effect >= 0 && track->insertEffectsCount() > 0) {
                // A saved index of 4 on a track that now has three inserts takes the one at index
                // 2 and sets clamped, which later keeps the saved bypass off it.
                if (effect >= track->insertEffectsCount()) {
                    clamped = true;
                    unit = track->insertEffectAtIndex(track->insertEffectsCount() - 1);
                } else {
                    unit = track->insertEffectAtIndex(effect);
                }
            }
        }

        inspector->mInspectorHasShownForTheFirstTime = true;
        const auto* view = entry->get<String>(kCurrentViewNameKey);
        inspector->setCurrentTrack(track, unit, view ? std::optional(view->utf8()) : std::nullopt);
        // A saved bypass belongs to the unit it was saved with: an inspector
        // that had to take another one leaves that unit as it is.
        const bool bypassed = flag(*entry, kBypassedKey);
        if (inspector->mTBIBypassView && inspector->mTBIBypassView->isEnabled()) {
            // The state goes on the button first, because the handler below is called with an
            // empty sender and gets no value of its own.
            inspector->mTBIBypassView->cell().setState(bypassed ? 1 : 0);
            if (bypassed && !clamped)
                inspector->iaBypassEffectChanged({});
            else
                inspector->populateBypassEffectButton();
        }

        Pending p{inspector.get(), flag(*entry, kDrawerShowingKey), nullptr, std::nullopt};
        // The array is retained so that it lasts until the second pass reads it.
        if (const auto* expanded = entry->get<Array>(kExpandedItemsKey))
            p.expanded = Ref<Array>::retain(const_cast<Array*>(expanded));
        // The key is tested first because flag alone would turn a missing setting into false and
        // force it on the view.
        if (entry->get(kExpertParamsKey))
            p.expert = flag(*entry, kExpertParamsKey);
        pending.push_back(p);

        // Kept until a strip takes it (or it closes).
        AUInspector* raw = inspector.get();
        // The move leaves the local pointer empty, so the raw pointer is taken beforehand; from
        // here on raw and the Pending entry are what reach the inspector.
        keepUntilClosed(std::move(inspector));
        auto info = MutableDictionary::create();
        // Both pointers travel as plain integers, and a receiver has to cast them back. The
        // numbers keep nothing alive, and 0 means there is no unit.
        info->set("effect", Number::fromUInt64(std::uint64_t(std::uintptr_t(unit ? unit->GetAudioUnit() : nullptr))));
        info->set("inspector", Number::fromUInt64(std::uint64_t(std::uintptr_t(raw))));
        korvo::app::NotificationCenter::defaultCenter().post(kInspectorWindowOpenedNotification, track, info);
    }

    // Finishing: what needs the inspector whole (its drawer, its rows). An
    // inspector is whole as soon as it has been shown: there is nothing to
    // wait for.
    for (const Pending& p : pending) {
        AUInspector& inspector = *p.inspector;
        if (!inspector.inspectorIsFullyConstructed())
            continue;
        // The first test asks whether a setting was saved, not what it is, so a saved false is
        // applied as well.
        if (p.expert)
            if (ui::GenericView* generic = inspector.shownGenericView())
                generic->setShowsExpertParameters(*p.expert);
        if (p.drawer && inspector.uiPresetDrawer) {
            // Opening the drawer here does not go through the pop-up's handler, so the menu item
            // has to be brought in line afterwards, once the drawer's state has changed.
            inspector.uiPresetDrawer->open();
            inspector.privSynchronizeHideShowPreset();
        }
        if (p.expanded && inspector.mCurrentPresetManagerRef)
            inspector.mCurrentPresetManagerRef->setExpandedItems(p.expanded.get());
    }
    // Only a change mark that arose during the reopening is cleared. A document that already had
    // unsaved changes keeps its mark.
    if (document && !wasEdited && document->isDocumentEdited())
        document->updateChangeCount(TrackDocument::Change::cleared);
}
