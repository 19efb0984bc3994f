/*
 * Keeps a process-wide list of controllers, one for each MIDI source met, plus two pseudo
 * controllers: mAny for units placed on any source and mNone for units placed on none. Readers
 * walk the list through atomics without a lock, while appends run under mAppendMutex and publish
 * an entry before the count that covers it. A source that appears later is given what mAny and
 * mAnyDestinations hold, through FollowAnySource, once the append lock is released. Saving walks
 * the same list, and restoring finds a stored source by its unique ID first and by its name
 * second.
 */
#include "engine/CAEMIDIControllerList.h"

#include "engine/CAEMIDIDestination.h"
#include "engine/CAEMIDILearn.h"
#include "engine/CAERestoreLimits.h"
#include "engine/CAEffectStripBase.h"
#include "engine/CAESession.h"
#include "platform/core/Log.h"

#include <algorithm>

using korvo::Status;
namespace core = korvo::core;
namespace midi = korvo::midi;

namespace {
// Null until the first Get(). The release store there pairs with the acquire loads, so a thread
// that sees the pointer also sees the finished list behind it.
std::atomic<CAEMIDIControllerList*> gList{nullptr};
std::mutex gCreateMutex;

core::Ref<core::Number> S32(std::int32_t v) { return core::Number::fromSInt32(v); }
} // namespace

CAEMIDIControllerList& CAEMIDIControllerList::Get()
{
    CAEMIDIControllerList* list = gList.load(std::memory_order_acquire);
    if (list)
        return *list;
    std::lock_guard lock(gCreateMutex);
    // Looks again under the lock: another thread may have created the list between the first load
    // and the lock, and a second list would split the controllers between two owners.
    list = gList.load(std::memory_order_acquire);
    if (!list) {
        list = new CAEMIDIControllerList; // lives until the process ends
        gList.store(list, std::memory_order_release);
    }
    return *list;
}

// Lets a caller ask without the side effect of Get(), which would create the list and a controller
// for each present source.
bool CAEMIDIControllerList::Exists() { return gList.load(std::memory_order_acquire) != nullptr; }

CAEMIDIControllerList::CAEMIDIControllerList() : mAny(0, true), mNone(0, false)
{
    GetSharedMIDIClient();
    // AppendLocked expects this lock to be held by its caller, here as everywhere else.
    std::lock_guard lock(mAppendMutex);
    const std::size_t n = midi::sourceCount();
    // No "created" flag is asked for, as nothing has been placed on any source yet that
    // FollowAnySource could hand on.
    for (std::size_t i = 0; i < n; ++i)
        if (MIDIEndpointRef source = midi::sourceAt(i))
            AppendLocked(source, nullptr);
}

// ---------------------------------------------------------------------------
// Finding controllers

CAEMIDIController* CAEMIDIControllerList::GetController(std::uint32_t index) const
{
    // The acquire load pairs with the release store of the count in AppendLocked, so an index
    // below the count finds its entry already stored. An index at or past the count gives null.
    if (index >= mCount.load(std::memory_order_acquire))
        return nullptr;
    return Entry(index).load(std::memory_order_acquire);
}

// A linear search by endpoint. In spite of the name it is also called without the lock, by
// GetControllerForEndpoint and HasSource. That works because entries are only ever added and each
// is stored before the count includes it; removing or reordering entries would break those
// callers.
CAEMIDIController* CAEMIDIControllerList::FindLocked(MIDIEndpointRef endpoint) const
{
    const std::uint32_t n = mCount.load(std::memory_order_acquire);
    for (std::uint32_t i = 0; i < n; ++i) {
        CAEMIDIController* c = Entry(i).load(std::memory_order_acquire);
        if (c && c->GetSource() == endpoint)
            return c;
    }
    return nullptr;
}

// Returns the controller the endpoint already has, or makes one. The caller holds mAppendMutex,
// and must call FollowAnySource itself, after unlocking, when *created comes back true. Null means
// the list is full.
CAEMIDIController* CAEMIDIControllerList::AppendLocked(MIDIEndpointRef endpoint, bool* created)
{
    if (created)
        *created = false;
    if (CAEMIDIController* c = FindLocked(endpoint))
        return c;
    // A relaxed load is enough here, since the count is written only in this method and the
    // caller's lock keeps other writers out.
    const std::uint32_t n = mCount.load(std::memory_order_relaxed);
    // The table of chunks has a fixed size, so this bounds the sources met over the whole run, not
    // those present at one time: an entry is not given up when its source goes away.
    if (n >= kChunkControllers * kChunks) {
        korvo::core::systemLog("MIDI: no controller for another source (%u sources met in this run)", n);
        return nullptr;
    }
    // Opens a chunk whenever the previous ones are full: with chunks of 64, n = 128 would open
    // chunk 2. Growing by chunks leaves existing entries where they are, so readers without the
    // lock are not disturbed.
    if (n % kChunkControllers == 0)
        mChunks[n / kChunkControllers].store(new Chunk{}, std::memory_order_release); // never deleted
    auto* c = new CAEMIDIController(endpoint, false); // never deleted
    // The entry has to be stored before the count. The other way round, a reader could see an
    // index as valid and load a null controller from it.
    Entry(n).store(c, std::memory_order_release);
    mCount.store(n + 1, std::memory_order_release);
    if (created)
        *created = true;
    return c;
}

CAEMIDIController* CAEMIDIControllerList::GetControllerForEndpoint(MIDIEndpointRef endpoint)
{
    if (endpoint == 0)
        return nullptr;
    // The usual case is answered without the lock. AppendLocked searches again under it, so two
    // threads asking for the same new endpoint get one controller.
    if (CAEMIDIController* c = FindLocked(endpoint))
        return c;
    bool created = false;
    CAEMIDIController* c = nullptr;
    {
        std::lock_guard lock(mAppendMutex);
        c = AppendLocked(endpoint, &created);
    }
    // Done outside the block above because FollowAnySource takes mAppendMutex itself.
    if (created)
        FollowAnySource(c);
    return c;
}

// A source that is present wins over a substitute registered for the same ID, and may get its
// controller created by this very call. The substitute is used only when the ID is unknown or
// belongs to something other than a source.
CAEMIDIController* CAEMIDIControllerList::GetControllerForUniqueID(std::int32_t uniqueID)
{
    midi::ObjectRef object = 0;
    midi::ObjectType type = midi::ObjectType::other;
    if (midi::findByUniqueID(uniqueID, object, type) == korvo::status::ok && type == midi::ObjectType::source)
        return GetControllerForEndpoint(object);
    auto it = mSubstitutes.find(uniqueID);
    return it != mSubstitutes.end() ? it->second : nullptr;
}

// Names need not be unique: the first exact match in list order is returned. mAny, mNone and the
// substitutes are not searched.
CAEMIDIController* CAEMIDIControllerList::FindControllerByName(std::string_view name)
{
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i) {
        CAEMIDIController* c = GetController(i);
        if (c && c->GetName() == name)
            return c;
    }
    return nullptr;
}

CAEMIDIController* CAEMIDIControllerList::FindControllerByName(const core::String* name)
{
    if (!name)
        return nullptr;
    return FindControllerByName(std::string_view(name->utf8()));
}

void CAEMIDIControllerList::RegisterOfflineController(std::int32_t uniqueID, CAEMIDIController* controller)
{
    midi::ObjectRef object = 0;
    midi::ObjectType type = midi::ObjectType::other;
    // An ID the system knows, for an object of whatever type, gets no substitute.
    if (midi::findByUniqueID(uniqueID, object, type) == korvo::status::ok)
        return;
    // Registering the same ID again replaces the earlier controller. The map holds plain pointers,
    // so ForgetOfflineController drops the entry without deleting the controller.
    mSubstitutes[uniqueID] = controller;
}

void CAEMIDIControllerList::ForgetOfflineController(std::int32_t uniqueID) { mSubstitutes.erase(uniqueID); }

// ---------------------------------------------------------------------------
// Set-up changes

bool CAEMIDIControllerList::HasSource(MIDIEndpointRef endpoint) const { return FindLocked(endpoint) != nullptr; }

void CAEMIDIControllerList::AddNewSources()
{
    // Collected under the lock and served after it, for the new controllers only; those already
    // known have had their share of the any-source placements.
    std::vector<CAEMIDIController*> added;
    {
        std::lock_guard lock(mAppendMutex);
        const std::size_t n = midi::sourceCount();
        for (std::size_t i = 0; i < n; ++i) {
            const MIDIEndpointRef source = midi::sourceAt(i);
            if (source == 0)
                continue;
            bool created = false;
            CAEMIDIController* c = AppendLocked(source, &created);
            if (created)
                added.push_back(c);
        }
    }
    for (CAEMIDIController* c : added)
        FollowAnySource(c);
}

void CAEMIDIControllerList::SetupChanged()
{
    // New sources come first, so that the loop below covers their controllers as well. The
    // mSetupChanged callback comes last and finds the list up to date.
    AddNewSources();
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i)
        if (CAEMIDIController* c = GetController(i))
            c->FollowSourceOnlineState();
    CAEMIDIDestination::FollowAllSenders();
    CAEHotMapListener::ConnectNewSources();
    if (mSetupChanged)
        mSetupChanged();
}

// Brings a new controller level with the older ones by copying what is placed on any source. A
// unit that is switched off in mAny arrives switched off. Callers must not hold mAppendMutex,
// which is locked further down.
void CAEMIDIControllerList::FollowAnySource(CAEMIDIController* controller)
{
    if (!controller)
        return;
    // Parameter mappings of units placed on any source.
    for (const auto& [key, parameter] : mAny.GetParameterMap())
        controller->MapParameter(CAEMIDIController::EventStatus(key), CAEMIDIController::EventController(key),
                                 &parameter);
    // Music devices and effects played by any source, in their current state.
    for (const auto& [channel, units] : mAny.GetActiveUnits())
        for (const CAEMIDIController::ActiveAudioUnit& u : units)
            controller->AddUnit(u.mUnit.GetAudioUnit(), u.mActive, channel);
    // A copy is taken so that AddDestination runs without the append lock.
    std::vector<CAEMIDIDestination*> destinations;
    {
        std::lock_guard lock(mAppendMutex);
        destinations = mAnyDestinations;
    }
    for (CAEMIDIDestination* d : destinations)
        controller->AddDestination(d);
}

// ---------------------------------------------------------------------------
// Destinations on any source

Status CAEMIDIControllerList::AddAnySourceDestination(CAEMIDIDestination* destination)
{
    if (!destination)
        return -50;
    {
        std::lock_guard lock(mAppendMutex);
        // Adding a destination twice is not an error: the second call returns ok and leaves the
        // controllers alone.
        if (std::find(mAnyDestinations.begin(), mAnyDestinations.end(), destination) != mAnyDestinations.end())
            return korvo::status::ok;
        // Recorded before the walk over the controllers. A source appended in the meantime is then
        // reached either by that walk or by FollowAnySource.
        mAnyDestinations.push_back(destination);
    }
    Status result = korvo::status::ok;
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i) {
        Status err = GetController(i)->AddDestination(destination);
        // A failure does not end the walk: the remaining sources still get the destination, and
        // the first error is the one returned.
        if (err && result == korvo::status::ok)
            result = err;
    }
    return result;
}

Status CAEMIDIControllerList::RemoveAnySourceDestination(CAEMIDIDestination* destination)
{
    {
        std::lock_guard lock(mAppendMutex);
        auto it = std::find(mAnyDestinations.begin(), mAnyDestinations.end(), destination);
        if (it == mAnyDestinations.end())
            return -50;
        // Taken off the record before the walk, so that FollowAnySource stops handing it to new
        // sources. A destination that was not on record returns -50 above, with no controller
        // touched.
        mAnyDestinations.erase(it);
    }
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i)
        GetController(i)->RemoveDestination(destination);
    return korvo::status::ok;
}

bool CAEMIDIControllerList::IsAnySourceDestination(CAEMIDIDestination* destination) const
{
    std::lock_guard lock(mAppendMutex);
    return std::find(mAnyDestinations.begin(), mAnyDestinations.end(), destination) != mAnyDestinations.end();
}

// ---------------------------------------------------------------------------
// Placing units

Status CAEMIDIControllerList::AddUnitToAllSources(CAEffectStripBase* strip, AudioUnit unit, std::int32_t channel)
{
    if (!unit || channel < 0)
        return -50;
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i)
        if (Status err = GetController(i)->AddStripUnit(strip, unit, channel))
            return err;
    // mAny comes last, so it records the unit only after every source has accepted it. From then
    // on, new sources get the unit as well.
    return mAny.AddStripUnit(strip, unit, channel);
}

Status CAEMIDIControllerList::AddUnitToNoSource(CAEffectStripBase* strip, AudioUnit unit, std::int32_t channel)
{
    if (!unit || channel < 0)
        return -50;
    return mNone.AddStripUnit(strip, unit, channel);
}

void CAEMIDIControllerList::RemoveUnitFromAllSources(AudioUnit unit, std::int32_t channel)
{
    if (!unit || channel < 0)
        return;
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i)
        GetController(i)->RemoveActiveUnit(unit, std::uint32_t(channel));
    // Without this, the next source to appear would be given the unit on this channel again.
    mAny.RemoveActiveUnit(unit, std::uint32_t(channel));
}

void CAEMIDIControllerList::RemoveUnitFromNoSource(AudioUnit unit, std::int32_t channel)
{
    if (!unit || channel < 0)
        return;
    mNone.RemoveActiveUnit(unit, std::uint32_t(channel));
}

bool CAEMIDIControllerList::IsUnitOnAnySourceChannel(AudioUnit unit, std::uint32_t channel) const
{
    // Asks mAny alone. A unit placed by hand on each source separately does not count as being on
    // any source.
    return mAny.IsUnitActiveOnChannel(unit, channel);
}

bool CAEMIDIControllerList::IsUnitOnNoSourceChannel(AudioUnit unit, std::uint32_t channel) const
{
    return mNone.IsUnitActiveOnChannel(unit, channel);
}

bool CAEMIDIControllerList::IsUnitOnNoSource(AudioUnit unit) const { return mNone.HasUnit(unit); }

// The pseudo controllers are asked first, because a unit placed on any source also sits on the
// real controllers, and the first of those would be taken for its only source. Null with both
// flags false means the unit is placed nowhere. Either flag pointer may be null.
CAEMIDIController* CAEMIDIControllerList::FindSourceOfUnit(AudioUnit unit, bool* isAny, bool* isNone) const
{
    if (isAny)
        *isAny = false;
    if (isNone)
        *isNone = false;
    if (mAny.HasUnit(unit)) {
        if (isAny)
            *isAny = true;
        return nullptr;
    }
    if (mNone.HasUnit(unit)) {
        if (isNone)
            *isNone = true;
        return nullptr;
    }
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i)
        if (GetController(i)->HasUnit(unit))
            return GetController(i);
    return nullptr;
}

// A unit on any source is switched on every controller, a unit with a source of its own only
// there. One on no source, or not placed at all, is left as it is.
void CAEMIDIControllerList::SetUnitActive(AudioUnit unit, bool active)
{
    bool isAny = false;
    bool isNone = false;
    CAEMIDIController* source = FindSourceOfUnit(unit, &isAny, &isNone);
    if (isAny) {
        // The any entry keeps the state too, for sources that appear later.
        mAny.SetUnitActive(unit, active);
        const std::uint32_t n = GetNumberControllers();
        for (std::uint32_t i = 0; i < n; ++i)
            GetController(i)->SetUnitActive(unit, active);
    } else if (source) {
        source->SetUnitActive(unit, active);
    }
}

void CAEMIDIControllerList::RemoveUnit(AudioUnit unit)
{
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i)
        GetController(i)->RemoveUnit(unit);
    // The pseudo controllers must let go too; mAny would otherwise pass the removed unit to the
    // next new source.
    mAny.RemoveUnit(unit);
    mNone.RemoveUnit(unit);
}

// A null side stands for mNone, so null as "to" parks the unit on no source. Both null leaves
// nothing to move and returns -50.
Status CAEMIDIControllerList::MoveUnitMappings(CAEffectStripBase* strip, AudioUnit unit, CAEMIDIController* from,
                                               CAEMIDIController* to)
{
    if (!from && !to)
        return -50;
    if (!from)
        from = &mNone;
    if (!to)
        to = &mNone;
    CAEMIDIController::ParameterMap params;
    from->CollectParameterMappings(unit, &params);
    for (const auto& [key, parameter] : params)
        if (Status err = to->MapParameter(CAEMIDIController::EventStatus(key), CAEMIDIController::EventController(key),
                                          &parameter))
            return err;
    // Goes through the 16 MIDI channels, 0 to 15, and repeats the placement on each one where the
    // unit is active.
    for (std::uint32_t channel = 0; channel < 16; ++channel)
        if (from->IsUnitActiveOnChannel(unit, channel))
            if (Status err = to->AddStripUnit(strip, unit, std::int32_t(channel)))
                return err;
    // The old placement goes only once everything is copied. An error return above leaves it in
    // place.
    from->RemoveUnit(unit);
    return korvo::status::ok;
}

Status CAEMIDIControllerList::MoveUnitFromAnyToSource(CAEffectStripBase* strip, AudioUnit unit,
                                                      CAEMIDIController* to)
{
    // Moves only what mAny holds. The copies on the real controllers are cleared below, except on
    // the target; with a null target the unit goes to mNone and every real controller loses it.
    Status result = MoveUnitMappings(strip, unit, &mAny, to);
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i) {
        CAEMIDIController* c = GetController(i);
        if (c != to)
            c->RemoveUnit(unit);
    }
    return result;
}

Status CAEMIDIControllerList::MoveUnitToAnySource(CAEffectStripBase* strip, AudioUnit unit, CAEMIDIController* from)
{
    // A null source means the unit comes from mNone, whose mappings are then spread to all
    // sources.
    CAEMIDIController* p = from ? from : &mNone;
    CAEMIDIController::ParameterMap params;
    p->CollectParameterMappings(unit, &params);
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i) {
        CAEMIDIController* c = GetController(i);
        // The controller the mappings were read from has them already.
        if (c == p)
            continue;
        for (const auto& [key, parameter] : params)
            if (Status err = c->MapParameter(CAEMIDIController::EventStatus(key),
                                             CAEMIDIController::EventController(key), &parameter))
                return err;
    }
    // The any entry keeps the mappings too: sources that appear later get them,
    // and the unit is saved as placed on any source.
    if (p != &mAny)
        for (const auto& [key, parameter] : params)
            if (Status err = mAny.MapParameter(CAEMIDIController::EventStatus(key),
                                               CAEMIDIController::EventController(key), &parameter))
                return err;
    // Channel placements need no separate step for mAny, as AddUnitToAllSources records them there
    // itself.
    for (std::uint32_t channel = 0; channel < 16; ++channel)
        if (p->IsUnitActiveOnChannel(unit, channel))
            if (Status err = AddUnitToAllSources(strip, unit, std::int32_t(channel)))
                return err;
    // Clears the old place of a unit that came from no source; otherwise FindSourceOfUnit and the
    // saving code would still find it in mNone.
    mNone.RemoveUnit(unit);
    return korvo::status::ok;
}

// ---------------------------------------------------------------------------
// Saving and restoring

namespace {

// Adds the source's identity to a controller's entry. Only real sources are
// recorded as used by the session: "any" and "none" are never missing, so
// they never send a document to the missing-source path.
void AddIdentity(CAEMIDIController* c, core::MutableDictionary& entry, CAESession* session)
{
    if (!c->IsPseudo()) {
        entry.set("midi source uid", S32(c->GetUniqueID()));
        entry.set("name", c->CopyName());
        if (session)
            session->AddUsedController(c);
    } else {
        // Pseudo entries carry a name but no "midi source uid". RestoreUnitMappings relies on that
        // absence to tell them from real sources.
        entry.set("name", core::String::create(c->IsAny() ? CAEMIDIControllerList::kAnySourceName
                                                           : CAEMIDIControllerList::kNoSourceName));
    }
}

// Appends to `array` (made on first use) the entry `save(c, entry)` writes for
// the controller, with the source's identity; nothing when it writes none.
template <class Save>
Status AppendEntry(CAEMIDIController* c, CAESession* session, core::Ref<core::MutableArray>& array, Save save)
{
    core::Ref<core::MutableDictionary> entry;
    if (Status err = save(c, entry))
        return err;
    if (!entry)
        return korvo::status::ok;
    AddIdentity(c, *entry, session);
    if (!array)
        array = core::MutableArray::create();
    array->append(entry);
    return korvo::status::ok;
}

// The entries `save` writes for every source, null when there are none.
template <class Save>
Status SaveEntries(const CAEMIDIControllerList& list, CAESession* session, core::Ref<core::Array>& out, Save save)
{
    // Cleared first, so the caller gets null rather than an old array when saving fails halfway.
    out = nullptr;
    core::Ref<core::MutableArray> array;
    const std::uint32_t n = list.GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i)
        if (Status err = AppendEntry(list.GetController(i), session, array, save))
            return err;
    out = array;
    return korvo::status::ok;
}

} // namespace

Status CAEMIDIControllerList::SaveSessionEvents(CAESession* session, core::Ref<core::Array>& out)
{
    // Only real controllers are visited, so mAny and mNone add nothing to session or strip events.
    return SaveEntries(*this, session, out, [session](CAEMIDIController* c, core::Ref<core::MutableDictionary>& entry) {
        return c->SaveSessionEvents(session, entry);
    });
}

Status CAEMIDIControllerList::SaveStripEvents(CAEffectStrip* strip, core::Ref<core::Array>& out)
{
    return SaveEntries(*this, CAEMIDIController::GetStripSession(strip), out,
                       [strip](CAEMIDIController* c, core::Ref<core::MutableDictionary>& entry) {
                           return c->SaveStripEvents(strip, entry);
                       });
}

Status CAEMIDIControllerList::SaveUnitMappings(CAESession* session, AudioUnit unit, core::Ref<core::Array>& out)
{
    out = nullptr;
    auto saveOne = [&](CAEMIDIController* c, core::Ref<core::MutableArray>& array) {
        return AppendEntry(c, session, array, [unit](CAEMIDIController* controller,
                                                     core::Ref<core::MutableDictionary>& entry) {
            return controller->SaveUnitMappings(unit, entry);
        });
    };
    core::Ref<core::MutableArray> array;
    // A unit on any source is mapped on the real controllers too. Asking mAny first saves it as
    // one "any" entry instead of one per source, which would tie it to the sources present today.
    if (mAny.IsUnitMapped(unit)) {
        if (Status err = saveOne(&mAny, array))
            return err;
    } else if (mNone.IsUnitMapped(unit)) {
        if (Status err = saveOne(&mNone, array))
            return err;
    } else {
        const std::uint32_t n = GetNumberControllers();
        for (std::uint32_t i = 0; i < n; ++i)
            if (Status err = saveOne(GetController(i), array))
                return err;
    }
    out = array;
    return korvo::status::ok;
}

// Shared by the session and strip events: checks each entry, finds its controller and hands both
// to `restore`. It stops at the first error, at which point earlier entries have already been
// applied.
template <class Restore>
Status CAEMIDIControllerList::RestoreEvents(const core::Value* value, Restore restore)
{
    const auto* array = core::valueCast<core::Array>(value);
    // The count is checked before any entry is touched, so a value that is not an array, or is too
    // long, changes nothing.
    if (!array || array->count() > kMaxRestoredMIDIMappings)
        return -1;
    for (std::size_t i = 0; i < array->count(); ++i) {
        const auto* entry = array->get<core::Dictionary>(i);
        if (!entry || !entry->get<core::String>("name"))
            return -1;
        const auto* uid = entry->get<core::Number>("midi source uid");
        // An entry without an ID names no real source and is passed over; a missing name, by
        // contrast, fails the whole restore.
        if (!uid)
            continue;
        // The ID decides, and the name is the fallback, for instance when a device of the same
        // name now has another ID. If neither finds a controller, the entry is skipped and the
        // result is still ok.
        CAEMIDIController* c = GetControllerForUniqueID(uid->sint32());
        if (!c)
            c = FindControllerByName(entry->get<core::String>("name"));
        if (!c)
            continue;
        if (Status err = restore(c, entry))
            return err;
    }
    return korvo::status::ok;
}

Status CAEMIDIControllerList::RestoreSessionEvents(CAESession* session, const core::Value* array)
{
    // Entries of several stored sources may land on one controller (a
    // substitute, or one found by name): their mappings add up there.
    std::map<CAEMIDIController*, CAEMIDIController::RestoredActions> restored;
    // Indexing the map makes an empty record the first time a controller turns up and returns the
    // same one for its later entries. The map outlives the whole restore, and its records do not
    // move as others are added.
    return RestoreEvents(array, [session, &restored](CAEMIDIController* c, const core::Dictionary* entry) {
        return c->RestoreSessionEvents(session, entry, &restored[c]);
    });
}

Status CAEMIDIControllerList::RestoreStripEvents(CAEffectStrip* strip, const core::Value* array)
{
    // One record per controller for this call, as in RestoreSessionEvents, so a second strip
    // starts with empty ones.
    std::map<CAEMIDIController*, CAEMIDIController::RestoredActions> restored;
    return RestoreEvents(array, [strip, &restored](CAEMIDIController* c, const core::Dictionary* entry) {
        return c->RestoreStripEvents(strip, entry, &restored[c]);
    });
}

Status CAEMIDIControllerList::RestoreUnitMappings(AudioUnit unit, const core::Value* value)
{
    const auto* array = core::valueCast<core::Array>(value);
    if (!array || array->count() > kMaxRestoredMIDIMappings)
        return -1;
    for (std::size_t i = 0; i < array->count(); ++i) {
        const auto* entry = array->get<core::Dictionary>(i);
        const core::String* name = entry ? entry->get<core::String>("name") : nullptr;
        if (!name)
            return -1;
        if (const auto* uid = entry->get<core::Number>("midi source uid")) {
            CAEMIDIController* target = GetControllerForUniqueID(uid->sint32());
            if (!target)
                target = FindControllerByName(name);
            // Unlike session and strip events, a unit's mappings are not dropped when their source
            // cannot be found: they go to mNone, where they stay with the unit and can be moved to
            // a source later.
            if (!target)
                target = &mNone;
            if (Status err = target->RestoreUnitMappings(unit, entry))
                return err;
        } else if (name->utf8() == kAnySourceName) {
            // Written to every present source and then to mAny, which passes them to sources that
            // appear later and makes the unit count as placed on any source when it is saved
            // again.
            const std::uint32_t n = GetNumberControllers();
            for (std::uint32_t k = 0; k < n; ++k)
                if (Status err = GetController(k)->RestoreUnitMappings(unit, entry))
                    return err;
            if (Status err = mAny.RestoreUnitMappings(unit, entry))
                return err;
        } else if (name->utf8() == kNoSourceName) {
            // An entry with neither an ID nor one of the two pseudo names matches no branch and is
            // ignored.
            if (Status err = mNone.RestoreUnitMappings(unit, entry))
                return err;
        }
    }
    return korvo::status::ok;
}

void CAEMIDIControllerList::Print(FILE* file) const
{
    // Real controllers come first, in the order they were met, then mAny and mNone.
    const std::uint32_t n = GetNumberControllers();
    for (std::uint32_t i = 0; i < n; ++i)
        GetController(i)->Print(file);
    mAny.Print(file);
    mNone.Print(file);
}
