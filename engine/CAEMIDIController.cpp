/*
 * Takes the packets of one MIDI source and hands them on to destinations, to audio units by
 * channel, to mapped unit parameters and to strip and session actions. Edits change the maps under
 * mEditMutex, then PublishLocked builds a fresh immutable table and swaps it in. The MIDI thread
 * enters through HandlePacketList and reads that table without taking mEditMutex. An edit must
 * publish, then call Synchronize outside the lock, and only then end what a removed unit holds and
 * adjust the connection count. Each mapping and each unit on a channel holds one count on the
 * source, and the shared input port exists while some source is connected.
 */
#include "engine/CAEMIDIController.h"

#include "engine/CAEMIDIControllerList.h"
#include "engine/CAEMIDIDestination.h"
#include "engine/CAEffectStripBase.h"
#include "engine/CAESession.h"
#include "engine/MIDIPacketEmitter.h"
#include "platform/audiounit/ParameterListener.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

using korvo::Status;
namespace core = korvo::core;
namespace midi = korvo::midi;
namespace au = korvo::au;

// ---------------------------------------------------------------------------
// What the dispatch reads: an immutable copy of the edited state.

struct CAEMIDIController::DispatchTables {
    // Copied in the order of the edited map, so it is sorted by key, which the binary searches of
    // KeyRange rely on. Pairs with equal keys keep the order they were mapped in.
    std::vector<std::pair<MIDIEventType, MappedParameter>> mParameters; // map order
    std::vector<std::pair<MIDIEventType, CAEStripEvent>> mStrips;
    std::vector<std::pair<MIDIEventType, CAESessionEvent>> mSessions;
    // Indexed by channel 0 to 15. The entries refer to the same sent-message state as the edited
    // lists, so what a dispatch records here is what the main thread later ends.
    std::array<std::vector<SentToUnit>, 16> mUnits; // active units per channel
    std::vector<CAEMIDIDestination*> mDestinations;
    bool mHasUnits = false; // some channel list exists (active or not)
    // Lets a dispatch skip building keys and searching the three vectors when nothing is mapped.
    bool mHasMappings = false;
};

namespace {

// Finds all pairs with one key by two binary searches, so the vector must be sorted by key. With
// keys 5, 7, 7, 9 the key 7 gives the range from index 1 up to but not including 3. A key that is
// absent gives an empty range, with both iterators equal.
template <class Pair>
std::pair<typename std::vector<Pair>::const_iterator, typename std::vector<Pair>::const_iterator>
KeyRange(const std::vector<Pair>& v, std::uint32_t key)
{
    auto lo = std::lower_bound(v.begin(), v.end(), key, [](const Pair& p, std::uint32_t k) { return p.first < k; });
    auto hi = std::upper_bound(lo, v.end(), key, [](std::uint32_t k, const Pair& p) { return k < p.first; });
    return {lo, hi};
}

// -- Process-wide client and input port ----------------------------------------

std::mutex gClientMutex;
// 0 means not created yet. Guarded by gClientMutex.
MIDIClientRef gClient = 0;

// Guards the input port, the count of connected sources and every controller's
// connection count. Never taken by a dispatch.
std::mutex gConnectionMutex;
// 0 while no source is connected. The first connection creates it and the release of the last one
// disposes of it.
MIDIPortRef gInputPort = 0;
// A copy of gInputPort that can be read without gConnectionMutex. Every change of the port must
// store it here as well.
std::atomic<MIDIPortRef> gInputPortSeen{0};
std::int32_t gConnectedSources = 0;

// The connection reference is the controller that RetainConnection passed to connectSource, which
// is how a packet list on the shared port finds its controller.
void InputPortRead(const MIDIPacketList& list, void* connectionRef)
{
    CAEMIDIControllerReadProc(&list, nullptr, connectionRef);
}

// These two kinds carry a single 7-bit data byte, so their values are scaled by 127 instead of
// 16383.
bool IsPCOrPressure(std::uint8_t status)
{
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0;
}

// Saved numbers are written unsigned, and ReadU32 reads them back the same way.
core::Ref<core::Number> U32(std::uint32_t v) { return core::Number::fromUInt32(v); }

// Leaves `out` untouched when the key is absent or its value is not a number, so callers must
// check the result before they use it.
bool ReadU32(const core::Dictionary& d, std::string_view key, std::uint32_t& out)
{
    const core::Number* n = d.get<core::Number>(key);
    if (!n)
        return false;
    out = n->uint32();
    return true;
}

// Reports the status byte and controller of the first of `events` that
// `wanted` picks; false when there is none. The caller holds the edit lock.
template <class Events, class Wanted>
bool FindEventMapping(const Events& events, Wanted wanted, std::uint8_t* status, std::uint16_t* controller)
{
    // The search runs in map order, so with several mappings of one action the lowest key is
    // reported.
    for (const auto& [key, e] : events)
        if (wanted(e)) {
            // Either pointer may be null when the caller wants only the other half, or merely
            // wants to know whether a mapping exists.
            if (status)
                *status = CAEMIDIController::EventStatus(key);
            if (controller)
                *controller = CAEMIDIController::EventController(key);
            return true;
        }
    return false;
}

} // namespace

// Creates the client on first use and keeps it for later calls. A failed creation leaves gClient
// at 0, so the next call tries again.
MIDIClientRef GetSharedMIDIClient()
{
    std::lock_guard lock(gClientMutex);
    if (gClient == 0) {
        MIDIClientRef client = 0;
        if (midi::createClient("CAE MIDI Controller", &CAEMIDINotifyProc, client) == korvo::status::ok)
            gClient = client;
    }
    return gClient;
}

// Takes no lock, so it can be called while another thread is connecting or releasing. It returns 0
// when there is no port.
MIDIPortRef GetSharedMIDIInputPort() { return gInputPortSeen.load(std::memory_order_acquire); }

// The content of the notification is not looked at: whatever changed, the controller list is told
// to look at the setup again.
void CAEMIDINotifyProc(const midi::Notification&) { CAEMIDIControllerList::Get().SetupChanged(); }

// The second argument is unused. A null list or a null reference is ignored.
void CAEMIDIControllerReadProc(const MIDIPacketList* list, void*, void* connectionRefCon)
{
    if (list && connectionRefCon)
        static_cast<CAEMIDIController*>(connectionRefCon)->HandlePacketList(*list);
}

// ---------------------------------------------------------------------------

CAEMIDIController::CAEMIDIController(MIDIEndpointRef source, bool any)
    : mStreamState(MIDIStreamState::kKeepParameterValues),
      mSource(source),
      mKind(source != 0 ? kSource : (any ? kAnySource : kNoSource))
{
    // Records the state at creation, so that the first FollowSourceOnlineState compares against it
    // and does not report a departure that happened earlier.
    mSeenOnline.store(mKind == kSource && IsOnline(), std::memory_order_relaxed);
    mSeenTimesOffline.store(TimesOffline(), std::memory_order_relaxed);
    std::lock_guard lock(mEditMutex);
    // Publishes an empty table at once, so a packet that arrives before the first edit finds a
    // valid one.
    PublishLocked();
}

// PublishLocked retires a table only after replacing it, so the current table is not in mRetired
// and each one is deleted once.
CAEMIDIController::~CAEMIDIController()
{
    // Controllers live as long as the process; nothing dispatches any more.
    delete mPublished.exchange(nullptr);
    for (const DispatchTables* t : mRetired)
        delete t;
}

std::int32_t CAEMIDIController::GetUniqueID() const
{
    // 0 stands both for a pseudo controller and for a source whose ID could not be read, so it
    // does not identify a source.
    if (IsPseudo())
        return 0;
    std::int32_t id = 0;
    if (midi::getProperty(mSource, midi::IntegerProperty::uniqueID, id) != korvo::status::ok)
        return 0;
    return id;
}

bool CAEMIDIController::IsOnline() const
{
    if (IsPseudo())
        return true;
    std::int32_t offline = 0;
    // A source whose state cannot be read counts as online, so a failed query does not look like a
    // departure and cut off sounding notes.
    if (midi::getProperty(mSource, midi::IntegerProperty::offline, offline) != korvo::status::ok)
        return true;
    return offline == 0;
}

std::int32_t CAEMIDIController::TimesOffline() const
{
    if (IsPseudo())
        return 0;
    std::int32_t times = 0;
    if (midi::getProperty(mSource, midi::IntegerProperty::timesOffline, times) != korvo::status::ok)
        return 0;
    return times;
}

std::string CAEMIDIController::GetName() const
{
    // The pseudo controllers have no endpoint to ask, so they get fixed names.
    if (IsAny())
        return "Any";
    if (IsNone())
        return "None";
    // There are no external-device connections to name here: the source's
    // display name, else the empty string.
    std::string name;
    if (midi::getProperty(mSource, midi::StringProperty::displayName, name) != korvo::status::ok)
        name.clear();
    return name;
}

core::Ref<core::String> CAEMIDIController::CopyName() const { return core::String::create(GetName()); }

// ---------------------------------------------------------------------------
// Connections

Status CAEMIDIController::RetainConnection()
{
    // Pseudo controllers have no endpoint to connect. ChangeConnections can still be called on
    // them, as it ignores this error.
    if (IsPseudo())
        return -50;
    std::lock_guard lock(gConnectionMutex);
    // Counted before connecting and kept when connecting fails. The later release then still has
    // its match, and the next retain tries the connection again because mConnected is still false.
    ++mConnectionCount;
    if (mConnected)
        return korvo::status::ok;
    // The port is shared by all controllers, so it is created for the first connection only.
    if (gInputPort == 0) {
        const MIDIClientRef client = GetSharedMIDIClient();
        if (client == 0)
            return midi::status::invalidClient;
        MIDIPortRef port = 0;
        // An error here leaves gInputPort at 0, and the next retain starts over with creating it.
        if (Status err = midi::createInputPort(client, "CAE Input port", &InputPortRead, port))
            return err;
        gInputPort = port;
        gInputPortSeen.store(port, std::memory_order_release);
    }
    // Done before connecting, because packets can arrive on the MIDI thread as soon as the source
    // is connected.
    mTimeFilter.Reset();
    // `this` is handed over as the connection reference and comes back in InputPortRead, so the
    // controller must outlive the connection.
    if (Status err = midi::connectSource(gInputPort, mSource, this)) {
        // With no other source connected, the port would stay open for nothing. If others use it,
        // it has to stay.
        if (gConnectedSources == 0) {
            midi::disposePort(gInputPort);
            gInputPort = 0;
            gInputPortSeen.store(0, std::memory_order_release);
        }
        return err;
    }
    mConnected = true;
    ++gConnectedSources;
    return korvo::status::ok;
}

Status CAEMIDIController::ReleaseConnection()
{
    if (IsPseudo())
        return -50;
    std::lock_guard lock(gConnectionMutex);
    // A release without a matching retain touches nothing: the shared port
    // stays for the other sources.
    if (mConnectionCount <= 0)
        return korvo::status::ok;
    // Only the last release disconnects: a count of 2 goes to 1 and stays connected, a count of 1
    // goes to 0 and goes on below.
    if (--mConnectionCount > 0)
        return korvo::status::ok;
    // The count can reach 0 without a connection when connecting failed, and then
    // gConnectedSources was not raised for this controller.
    if (!mConnected)
        return korvo::status::ok;
    mConnected = false;
    // The status is kept for the caller, but the counting and the disposal of the port below go
    // ahead even if disconnecting failed.
    Status result = midi::disconnectSource(gInputPort, mSource);
    // The last connected source takes the port with it. The next retain of a controller creates a
    // new one.
    if (--gConnectedSources <= 0) {
        gConnectedSources = 0;
        if (gInputPort != 0) {
            midi::disposePort(gInputPort);
            gInputPort = 0;
            gInputPortSeen.store(0, std::memory_order_release);
        }
    }
    return result;
}

std::int32_t CAEMIDIController::GetConnectionCount() const
{
    std::lock_guard lock(gConnectionMutex);
    // This counts what asked for the connection. It can be above 0 while IsConnected is false, if
    // connecting failed.
    return mConnectionCount;
}

bool CAEMIDIController::IsConnected() const
{
    std::lock_guard lock(gConnectionMutex);
    return mConnected;
}

void CAEMIDIController::ChangeConnections(int retains, int releases)
{
    // Retains come first so that replacing a mapping does not drop the connection. With a count of
    // 1, one retain and one release go 1, 2, 1; in the other order the source would be
    // disconnected and connected again in between.
    for (int i = 0; i < retains; ++i)
        RetainConnection();
    for (int i = 0; i < releases; ++i)
        ReleaseConnection();
}

// ---------------------------------------------------------------------------
// Publishing the dispatch tables

void CAEMIDIController::PublishLocked()
{
    // The caller holds mEditMutex. The table is filled completely before the exchange below and is
    // not changed afterwards, which is why a dispatch can read it without a lock.
    auto* t = new DispatchTables;
    t->mParameters.reserve(mParameterMap.size());
    for (const auto& [key, p] : mParameterMap)
        t->mParameters.emplace_back(key, p);
    // The map's order is kept, and KeyRange needs it.
    t->mStrips.assign(mStripEvents.begin(), mStripEvents.end());
    t->mSessions.assign(mSessionEvents.begin(), mSessionEvents.end());
    for (const auto& [channel, units] : mActiveUnits) {
        // AddUnit accepts music devices on higher channel numbers. Those lists are kept and saved
        // but have no place in the 16-entry array, so no channel message reaches them.
        if (channel < 16)
            for (const ActiveAudioUnit& u : units)
                if (u.mActive && u.mUnit.IsValid())
                    t->mUnits[channel].push_back(SentToUnit{u.mUnit.GetAudioUnit(), u.mSent});
    }
    t->mDestinations = mDestinations;
    // True as soon as a list exists, even if all its units are inactive.
    t->mHasUnits = !mActiveUnits.empty();
    t->mHasMappings = !mParameterMap.empty() || !mStripEvents.empty() || !mSessionEvents.empty();
    // The exchange must come before ReclaimRetired reads the dispatch sequence. Both are
    // sequentially consistent, so a dispatch that starts after that read is sure to load the new
    // table.
    const DispatchTables* old = mPublished.exchange(t, std::memory_order_seq_cst);
    // A dispatch may still be reading the old table, so it is set aside for ReclaimRetired and not
    // deleted here.
    if (old)
        mRetired.push_back(old);
}

// Frees the replaced tables once no dispatch can be reading them. With `wait` false it does not
// block, and keeps them for a later call if a dispatch is running.
void CAEMIDIController::ReclaimRetired(bool wait)
{
    std::vector<const DispatchTables*> victims;
    {
        std::lock_guard lock(mEditMutex);
        // Taken out under the lock but freed outside it, so mEditMutex is not held while waiting
        // for the dispatch.
        victims.swap(mRetired);
    }
    if (victims.empty())
        return;
    // Every victim was replaced before this load; a dispatch that starts later
    // reads a newer table, so only one running now can hold a victim.
    const std::uint32_t seen = mDispatchSequence.load(std::memory_order_seq_cst);
    // HandlePacketList adds one on entry and one on exit, so an odd value means a dispatch is
    // running: 6 is idle, 7 is inside, 8 is idle again.
    if (seen & 1u) {
        if (!wait) {
            std::lock_guard lock(mEditMutex);
            // Put back in front of nothing in particular: the order of retired tables does not
            // matter, as they are all freed together.
            mRetired.insert(mRetired.end(), victims.begin(), victims.end());
            return;
        }
        // Waits for the sequence to change, not for it to become even. With 7 seen, 8 and 9 both
        // end the wait, because a dispatch numbered 9 started later and reads a newer table.
        // Waiting for an even value could go on for long under steady traffic.
        for (int spins = 0; mDispatchSequence.load(std::memory_order_seq_cst) == seen; ++spins) {
            // Most dispatches should end within the yields; after 64 of them the loop sleeps so as
            // not to burn the processor.
            if (spins < 64)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    for (const DispatchTables* t : victims)
        delete t;
}

// On the MIDI thread the running dispatch may be the caller's own, and waiting for it would never
// end. There the tables are freed only if no dispatch is running, and otherwise stay retired.
void CAEMIDIController::Synchronize() { ReclaimRetired(!midi::isMidiThread()); }

// ---------------------------------------------------------------------------
// The source going away

void CAEMIDIController::FollowSourceOnlineState()
{
    if (IsPseudo())
        return;
    // The source may have gone and come back since the last look (a program
    // killed and started again at once): online then as now, but gone in
    // between, which the count of its departures tells.
    const bool online = IsOnline();
    const std::int32_t timesOffline = TimesOffline();
    // Each exchange stands in its own statement so that both remembered values are updated on
    // every call. Joined in one condition, the second could be skipped and report a stale change
    // later.
    const bool wentOffline = mSeenOnline.exchange(online, std::memory_order_relaxed) && !online;
    // Example: online before and now, with the departure count going from 2 to 3. wentOffline is
    // false, but the changed count shows that the source was gone in between.
    const bool wentAndCameBack = mSeenTimesOffline.exchange(timesOffline, std::memory_order_relaxed) != timesOffline;
    if (!wentOffline && !wentAndCameBack)
        return;
    std::vector<CAEMIDIDestination*> destinations;
    {
        std::lock_guard lock(mEditMutex);
        // Copied so that the destinations are called without mEditMutex held.
        destinations = mDestinations;
    }
    // Destinations are removed on this thread only, so each is still alive.
    for (CAEMIDIDestination* destination : destinations)
        destination->EndWhatSoundsFrom(this);
    // Units on channels are sent to directly and not through a destination, so what they hold has
    // to be ended separately.
    EndWhatSoundsOnChannelUnits();
}

void CAEMIDIController::EndWhatSoundsOnChannelUnits()
{
    // The units active on each channel now, as the dispatch sees them. Units
    // leave the lists on this thread only, before they go, so each is alive;
    // what an inactive one was sent was ended when it went inactive.
    std::vector<SentToUnit> units;
    {
        std::lock_guard lock(mEditMutex);
        for (const auto& [channel, list] : mActiveUnits)
            if (channel < 16)
                for (const ActiveAudioUnit& u : list)
                    if (u.mActive && u.mUnit.IsValid())
                        units.push_back(SentToUnit{u.mUnit.GetAudioUnit(), u.mSent});
    }
    // Called after the lock is released, so edits are not held up while messages go to the units.
    EndWhatUnitsHold(units);
}

// If the units are being removed or made inactive, the caller must publish and synchronize first.
// Otherwise a dispatch still using the old table could start a note after its ending was sent.
void CAEMIDIController::EndWhatUnitsHold(const std::vector<SentToUnit>& units)
{
    // Sends each message of what a unit's state ends to that unit, as the
    // dispatch sends the source's own messages (frame offset 0, behind what the
    // source sent it).
    class Ending final : public MIDIPacketEmitter {
    public:
        explicit Ending(AudioUnit unit) : mUnit(unit) {}
        void EmitPacketList(const midi::PacketList* list) override
        {
            for (const MIDIPacket& packet : *list) {
                const std::uint8_t* const end = packet.end();
                for (const std::uint8_t* m = packet.data(); m < end;) {
                    const std::uint8_t* next = MIDIPacketNextMessage(&packet, m);
                    const std::ptrdiff_t length = next - m;
                    // Without progress the loop would not end, so the rest of the packet is
                    // dropped.
                    if (length <= 0)
                        break;
                    // Bytes the message does not have are passed as 0, as in Dispatch: a message
                    // of two bytes gets 0 as its second data byte.
                    mUnit->midiEvent(m[0], length > 1 ? m[1] : 0, length > 2 ? m[2] : 0, 0);
                    m = next;
                }
            }
        }

    private:
        AudioUnit mUnit;
    };
    // Held only while the messages are queued: the dispatch may wait for it.
    while (mUnitsBusy.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    for (const SentToUnit& u : units) {
        if (!u.mUnit || !u.mSent)
            continue;
        // One emitter for each unit, since it is bound to the unit it sends to.
        Ending ending(u.mUnit);
        u.mSent->EmitResetMessages(&ending); // and forgets it
        // Sends what the emitter still holds back while the flag is taken, so the ending is
        // complete before the dispatch can send to the unit again.
        ending.Flush();
    }
    mUnitsBusy.clear(std::memory_order_release);
}

// ---------------------------------------------------------------------------
// Destinations

Status CAEMIDIController::AddDestination(CAEMIDIDestination* destination)
{
    if (IsPseudo() || !destination)
        return -50;
    {
        std::lock_guard lock(mEditMutex);
        if (std::find(mDestinations.begin(), mDestinations.end(), destination) == mDestinations.end()) {
            // Listed once even if added again, so that a packet list is not forwarded to it twice.
            mDestinations.push_back(destination);
            PublishLocked();
        }
    }
    Synchronize();
    // Connects after publishing, so the first packets already find the destination. If connecting
    // fails the error is returned but the destination stays listed, and RemoveDestination is still
    // needed to take it out.
    return RetainConnection();
}

Status CAEMIDIController::RemoveDestination(CAEMIDIDestination* destination)
{
    if (IsPseudo())
        return -50;
    {
        std::lock_guard lock(mEditMutex);
        auto it = std::find(mDestinations.begin(), mDestinations.end(), destination);
        // An unknown destination changes neither the table nor the connection count.
        if (it == mDestinations.end())
            return -50;
        mDestinations.erase(it);
        PublishLocked();
    }
    // When called off the MIDI thread, no dispatch is using the destination after this returns, so
    // the caller can then destroy it.
    Synchronize();
    // The status of disconnecting is dropped: the destination is out of the list either way.
    ReleaseConnection();
    return korvo::status::ok;
}

bool CAEMIDIController::HasDestination(CAEMIDIDestination* destination) const
{
    std::lock_guard lock(mEditMutex);
    return std::find(mDestinations.begin(), mDestinations.end(), destination) != mDestinations.end();
}

// ---------------------------------------------------------------------------
// Units on channels

bool CAEMIDIController::IsMusicDeviceOrEffect(AudioUnit unit)
{
    if (!unit)
        return false;
    // This splits units into two groups: music devices and music effects are sent the MIDI
    // messages themselves, while others are driven through parameter mappings.
    const korvo::FourCC type = unit->description().type;
    return type == au::componentType::musicDevice || type == au::componentType::musicEffect;
}

Status CAEMIDIController::AddUnit(AudioUnit unit, bool active, std::uint32_t channel)
{
    if (!unit)
        return -50;
    // Connections are counted after the edit lock is released, so mEditMutex and gConnectionMutex
    // are not held together and cannot deadlock against each other.
    int retains = 0;
    {
        std::lock_guard lock(mEditMutex);
        retains = AddUnitLocked(unit, active, channel);
        PublishLocked();
    }
    Synchronize();
    ChangeConnections(retains, 0);
    return korvo::status::ok;
}

// Returns how many connections the caller must retain: 0 for a unit already on the channel, 1 for
// a newly listed one, or the number of parameters mapped by default. The caller holds mEditMutex
// and publishes afterwards.
int CAEMIDIController::AddUnitLocked(AudioUnit unit, bool active, std::uint32_t channel)
{
    if (IsMusicDeviceOrEffect(unit)) {
        std::vector<ActiveAudioUnit>& list = mActiveUnits[channel];
        // A unit already listed keeps its active flag: `active` is not applied to it.
        // SetUnitActive changes it.
        for (const ActiveAudioUnit& u : list)
            if (u.mUnit.GetAudioUnit() == unit)
                return 0;
        // Each entry has its own record of what was sent, so a unit on two channels can have one
        // of them ended without touching the other.
        list.push_back(ActiveAudioUnit{CAAudioUnit(unit), active,
                                       std::make_shared<MIDIChannelState>(std::uint8_t(channel & 0x0F), false)});
        return 1;
    }
    // A control-change status byte has room for 16 channels, so a unit with parameter mappings
    // gets none on a higher one.
    if (channel < 16)
        return MapUnitParametersByDefaultLocked(unit, channel);
    return 0;
}

Status CAEMIDIController::AddStripUnit(CAEffectStripBase* strip, AudioUnit unit, std::int32_t channel)
{
    // Checked before the conversion to unsigned, which would turn -1 into a very large channel.
    if (!unit || channel < 0)
        return -50;
    // The unit starts out receiving MIDI only if its strip is sounding in a running session.
    // Without a strip it is added inactive, until SetUnitActive turns it on.
    const bool active = strip && strip->IsSounding() && strip->GetSession() && strip->GetSession()->IsRunning();
    return AddUnit(unit, active, std::uint32_t(channel));
}

void CAEMIDIController::RemoveActiveUnit(AudioUnit unit, std::uint32_t channel)
{
    if (!IsMusicDeviceOrEffect(unit))
        return;
    int releases = 0;
    std::vector<SentToUnit> left;
    {
        std::lock_guard lock(mEditMutex);
        auto it = mActiveUnits.find(channel);
        if (it == mActiveUnits.end())
            return;
        auto& list = it->second;
        auto u = std::find_if(list.begin(), list.end(),
                              [unit](const ActiveAudioUnit& a) { return a.mUnit.GetAudioUnit() == unit; });
        if (u == list.end())
            return;
        // Recorded before the erase, which takes the entry with the sent-message state away and
        // makes `u` invalid.
        left.push_back(SentToUnit{unit, u->mSent});
        list.erase(u);
        ++releases;
        // An empty list must go, because PublishLocked takes the presence of a list to mean that
        // there are units.
        if (list.empty())
            mActiveUnits.erase(it);
        PublishLocked();
    }
    Synchronize(); // no dispatch sends to the unit on the channel any more
    // Comes after Synchronize so that the ending is the last thing the unit receives on this
    // channel from this source.
    EndWhatUnitsHold(left);
    ChangeConnections(0, releases);
}

// Applies to every channel the unit is on. The connection count does not change, as it follows the
// entries in the lists and not their active flags.
void CAEMIDIController::SetUnitActive(AudioUnit unit, bool active)
{
    if (!IsMusicDeviceOrEffect(unit))
        return;
    std::vector<SentToUnit> left;
    {
        std::lock_guard lock(mEditMutex);
        bool changed = false;
        for (auto& [channel, list] : mActiveUnits)
            for (ActiveAudioUnit& u : list)
                if (u.mUnit.GetAudioUnit() == unit && u.mActive != active) {
                    u.mActive = active;
                    changed = true;
                    // One entry for each channel it was active on, so the notes of each of them
                    // are ended.
                    if (!active)
                        left.push_back(SentToUnit{unit, u.mSent});
                }
        // Without a change there is nothing to publish, and no waiting for a dispatch.
        if (!changed)
            return;
        PublishLocked();
    }
    Synchronize(); // no dispatch sends to the unit any more if it went inactive
    EndWhatUnitsHold(left);
}

bool CAEMIDIController::IsUnitActiveOnChannel(AudioUnit unit, std::uint32_t channel) const
{
    if (!IsMusicDeviceOrEffect(unit))
        return false;
    std::lock_guard lock(mEditMutex);
    auto it = mActiveUnits.find(channel);
    if (it == mActiveUnits.end())
        return false;
    // True for any unit listed on the channel, even an inactive one. IsUnitFlaggedActive also
    // looks at the active flag.
    return std::any_of(it->second.begin(), it->second.end(),
                       [unit](const ActiveAudioUnit& a) { return a.mUnit.GetAudioUnit() == unit; });
}

bool CAEMIDIController::IsUnitFlaggedActive(AudioUnit unit, std::uint32_t channel) const
{
    std::lock_guard lock(mEditMutex);
    auto it = mActiveUnits.find(channel);
    if (it == mActiveUnits.end())
        return false;
    return std::any_of(it->second.begin(), it->second.end(), [unit](const ActiveAudioUnit& a) {
        return a.mUnit.GetAudioUnit() == unit && a.mActive;
    });
}

bool CAEMIDIController::HasUnit(AudioUnit unit) const
{
    if (!IsMusicDeviceOrEffect(unit))
        return false;
    std::lock_guard lock(mEditMutex);
    for (const auto& [channel, list] : mActiveUnits)
        for (const ActiveAudioUnit& u : list)
            if (u.mUnit.GetAudioUnit() == unit)
                return true;
    return false;
}

bool CAEMIDIController::HasParameterMappings(AudioUnit unit) const
{
    if (!unit)
        return false;
    std::lock_guard lock(mEditMutex);
    // Searches the whole map, as it is ordered by message and not by unit.
    for (const auto& [key, p] : mParameterMap)
        if (p.mParameter.mAudioUnit == unit)
            return true;
    return false;
}

std::vector<std::uint32_t> CAEMIDIController::GetUnitChannels(AudioUnit unit) const
{
    std::vector<std::uint32_t> channels;
    std::lock_guard lock(mEditMutex);
    for (const auto& [channel, list] : mActiveUnits)
        for (const ActiveAudioUnit& u : list)
            if (u.mUnit.GetAudioUnit() == unit) {
                channels.push_back(channel);
                // AddUnitLocked lists a unit once per channel, so the rest of this list can be
                // skipped. The outer loop goes on to the next channel.
                break;
            }
    return channels;
}

// Takes the unit out of both the parameter mappings and the channel lists. Each removed entry held
// one connection, so the releases are the sum of both: three mappings and two channels give five.
void CAEMIDIController::RemoveUnit(AudioUnit unit)
{
    if (!unit)
        return;
    int releases = 0;
    std::vector<SentToUnit> left;
    {
        std::lock_guard lock(mEditMutex);
        for (auto it = mParameterMap.begin(); it != mParameterMap.end();) {
            if (it->second.mParameter.mAudioUnit == unit) {
                it = mParameterMap.erase(it);
                ++releases;
            } else {
                ++it;
            }
        }
        if (IsMusicDeviceOrEffect(unit)) {
            for (auto it = mActiveUnits.begin(); it != mActiveUnits.end();) {
                auto& list = it->second;
                const auto before = list.size();
                // Collected before erase_if removes the entries that hold the state.
                for (const ActiveAudioUnit& a : list)
                    if (a.mUnit.GetAudioUnit() == unit)
                        left.push_back(SentToUnit{unit, a.mSent});
                std::erase_if(list, [unit](const ActiveAudioUnit& a) { return a.mUnit.GetAudioUnit() == unit; });
                releases += int(before - list.size());
                if (list.empty())
                    it = mActiveUnits.erase(it);
                else
                    ++it;
            }
        }
        // The unit was not known here, so nothing is published and no connection released.
        if (releases == 0)
            return;
        PublishLocked();
    }
    Synchronize(); // no dispatch sends to the unit any more
    EndWhatUnitsHold(left);
    ChangeConnections(0, releases);
}

// ---------------------------------------------------------------------------
// Parameter mappings

bool CAEMIDIController::IsMappableEvent(std::uint8_t status, std::uint16_t controller)
{
    // The controller number matters for control changes only. Other kinds can all be mapped.
    if ((status & 0xF0) != 0xB0)
        return true;
    // In the MIDI standard these are the two halves of data entry, which carry the value of a
    // numbered parameter and do not stand for a control of their own.
    if (controller == 6 || controller == 38)
        return false;
    // Data increment and decrement and the parameter number selectors of the MIDI standard: they
    // choose or step another parameter.
    if (controller >= 96 && controller <= 101)
        return false;
    // In the MIDI standard these are the low halves of controllers 0 to 31, so the mapping belongs
    // on the controller 32 below.
    if (controller >= 32 && controller <= 63)
        return false;
    // NRPN numbers as used by the default mapping start at 0x8000, above the ranges tested here,
    // and so are mappable.
    return true;
}

// `parameter` must name a unit, as it is used without a check. The caller holds mEditMutex,
// publishes, and retains one connection for the 1 returned.
int CAEMIDIController::MapParameterLocked(std::uint8_t status, std::uint16_t controller, const AUParameter& parameter)
{
    MappedParameter mapped;
    mapped.mParameter = parameter;
    au::ParameterInfo info{};
    std::uint32_t size = sizeof info;
    // Asked once here and kept with the mapping, so the MIDI thread does not have to query the
    // unit for every message. For this property the parameter ID goes where the element normally
    // stands.
    if (parameter.mAudioUnit->getProperty(au::property::parameterInfo, parameter.mScope, parameter.mParameterID,
                                          &info, &size) == korvo::status::ok) {
        // With this flag the unit hands over ownership of the name strings, so they must be
        // released here or they leak.
        if (info.flags & au::parameterFlags::cfNameRelease) {
            if (info.cfName)
                info.cfName->release();
            if (info.unitName)
                info.unitName->release();
        }
        // Cleared because the info is copied into each published table, and the strings may just
        // have been released.
        info.cfName = nullptr;
        info.unitName = nullptr;
        mapped.mInfo = info;
        // Without info the mapping still works: SetMappedParameters then sets the plain value from
        // 0 to 1.
        mapped.mHasInfo = true;
    }
    // Equal keys keep their insertion order: the new pair goes after them.
    mParameterMap.emplace_hint(mParameterMap.upper_bound(MakeEventType(status, controller)),
                               MakeEventType(status, controller), mapped);
    return 1;
}

Status CAEMIDIController::MapParameter(std::uint8_t status, std::uint16_t controller, const AUParameter* parameter)
{
    // Music devices are refused because they receive the messages directly through their channel
    // list.
    if (!parameter || !parameter->mAudioUnit || IsMusicDeviceOrEffect(parameter->mAudioUnit) ||
        !IsMappableEvent(status, controller))
        return -50;
    {
        std::lock_guard lock(mEditMutex);
        // Mapping the same parameter to the same message again adds a second entry, with a
        // connection of its own.
        MapParameterLocked(status, controller, *parameter);
        PublishLocked();
    }
    Synchronize();
    RetainConnection();
    return korvo::status::ok;
}

Status CAEMIDIController::MapUnitParametersByDefault(AudioUnit unit, std::uint32_t channel)
{
    // The channel becomes the low four bits of the status byte, so only 0 to 15 are accepted.
    if (!unit || IsMusicDeviceOrEffect(unit) || channel > 15)
        return -50;
    int retains = 0;
    {
        std::lock_guard lock(mEditMutex);
        retains = MapUnitParametersByDefaultLocked(unit, channel);
        PublishLocked();
    }
    Synchronize();
    ChangeConnections(retains, 0);
    return korvo::status::ok;
}

namespace {

// True with no IDs when the scope has no parameters, false when the unit could not be asked. The
// default mapping treats the two differently only for a scope that it would otherwise go through
// again.
bool ReadParameterList(AudioUnit unit, au::Scope scope, std::vector<au::ParameterID>& ids)
{
    ids.clear();
    std::uint32_t size = 0;
    if (unit->getPropertyInfo(au::property::parameterList, scope, 0, &size, nullptr) != korvo::status::ok)
        return false;
    // The size is in bytes: 12 bytes of 4-byte IDs make 3 entries.
    ids.resize(size / sizeof(au::ParameterID));
    if (ids.empty())
        return true;
    if (unit->getProperty(au::property::parameterList, scope, 0, ids.data(), &size) != korvo::status::ok) {
        ids.clear();
        return false;
    }
    // The unit may have returned fewer bytes than it announced, so entries it did not fill are cut
    // off.
    ids.resize(size / sizeof(au::ParameterID));
    return true;
}

} // namespace

int CAEMIDIController::MapUnitParametersByDefaultLocked(AudioUnit unit, std::uint32_t channel)
{
    // Channel 3 gives 0xB3. Channel 16 would give 0xC0, another kind of message, so callers must
    // keep the channel below 16.
    const std::uint8_t status = std::uint8_t(0xB0 + channel);
    int retains = 0;
    bool globalDone = false;
    std::vector<au::ParameterID> ids;

    // Few global parameters with small IDs: plain control changes.
    if (!ReadParameterList(unit, au::Scope::global, ids)) {
        // The global parameters cannot be read, so the loop below starts at the next scope.
        globalDone = true;
    } else if (ids.size() < 32 && std::all_of(ids.begin(), ids.end(), [](au::ParameterID id) { return id <= 31; })) {
        for (au::ParameterID id : ids) {
            std::uint16_t cc = 0;
            // Controller 6 is one that IsMappableEvent rejects, so the IDs from 6 on move up by
            // one: 5 stays 5, 6 becomes 7 and 30 becomes 31.
            if (id <= 5)
                cc = std::uint16_t(id);
            else if (id <= 30)
                cc = std::uint16_t(id + 1);
            else
                cc = 0;
            retains += MapParameterLocked(status, cc, AUParameter{unit, id, au::Scope::global, 0});
        }
        // The loop below starts at scope 1, so the global parameters do not get a second mapping
        // as NRPN numbers. A unit without global parameters also comes through here.
        globalDone = true;
    }

    // Otherwise every scope's parameters up to ID 63, on up to 64 elements, as
    // NRPN numbers.
    for (std::uint32_t s = globalDone ? 1 : 0; s <= 3; ++s) {
        const auto scope = static_cast<au::Scope>(s);
        std::uint32_t elements = 0;
        std::uint32_t size = sizeof elements;
        if (unit->getProperty(au::property::elementCount, scope, 0, &elements, &size) != korvo::status::ok ||
            elements == 0)
            continue;
        if (!ReadParameterList(unit, scope, ids) || ids.empty())
            continue;
        // Keeps each element number within the six bits it has in the NRPN number below.
        elements = std::min<std::uint32_t>(elements, 64);
        for (au::ParameterID id : ids) {
            // A larger ID would run into the bits of the element: ID 64 on element 0 would have
            // the number of ID 0 on element 1.
            if (id > 63)
                continue;
            for (std::uint32_t e = 0; e < elements; ++e) {
                // Scope 1, element 2, ID 5 gives 4096 + 128 + 5 = 4229, and 0x9085 with the top
                // bit set. The largest, scope 3, element 63, ID 63, gives 16383, which just fits
                // the 14 bits of an NRPN number. The top bit keeps these apart from plain
                // controller numbers.
                const auto nrpn = std::uint16_t(0x8000 + (s * 4096 + e * 64 + id));
                retains += MapParameterLocked(status, nrpn, AUParameter{unit, id, scope, e});
            }
        }
    }
    return retains;
}

// Adds to `out` without clearing it, so the mappings from several controllers can be gathered in
// one map.
void CAEMIDIController::CollectParameterMappings(AudioUnit unit, ParameterMap* out) const
{
    if (!out)
        return;
    std::lock_guard lock(mEditMutex);
    for (const auto& [key, p] : mParameterMap)
        if (p.mParameter.mAudioUnit == unit)
            out->emplace(key, p.mParameter);
}

CAEMIDIController::ParameterMap CAEMIDIController::GetParameterMap() const
{
    // Returns a copy, so the caller can walk it while the mappings change. The cached parameter
    // info is left out.
    ParameterMap out;
    std::lock_guard lock(mEditMutex);
    for (const auto& [key, p] : mParameterMap)
        out.emplace(key, p.mParameter);
    return out;
}

CAEMIDIController::StripEventMap CAEMIDIController::GetStripEvents() const
{
    std::lock_guard lock(mEditMutex);
    return mStripEvents;
}

CAEMIDIController::SessionEventMap CAEMIDIController::GetSessionEvents() const
{
    std::lock_guard lock(mEditMutex);
    return mSessionEvents;
}

CAEMIDIController::ActiveUnitMap CAEMIDIController::GetActiveUnits() const
{
    std::lock_guard lock(mEditMutex);
    // The list is copied, but the sent-message states in it are shared with the live entries and
    // are written by dispatches.
    return mActiveUnits;
}

// ---------------------------------------------------------------------------
// Strip actions

int CAEMIDIController::UnmapStripEventLocked(CAEffectStrip* strip, std::uint32_t action,
                                             std::optional<MIDIEventType> only)
{
    // Every mapping of the action goes (a restore may have given it several),
    // or the one of that message.
    return int(std::erase_if(mStripEvents, [&](const auto& p) {
        // An empty `only` matches every message. The count returned is the number of connections
        // the caller has to release.
        return p.second.mStrip == strip && p.second.mEventType == action && (!only || p.first == *only);
    }));
}

Status CAEMIDIController::MapStripEvent(CAEffectStrip* strip, std::uint32_t action, std::uint8_t status,
                                        std::uint16_t controller, bool replace)
{
    if (!IsMappableEvent(status, controller))
        return -50;
    int releases = 0;
    {
        std::lock_guard lock(mEditMutex);
        const MIDIEventType key = MakeEventType(status, controller);
        // Replacing removes every earlier mapping of this action on the strip from this
        // controller, whatever message it had, before the new one goes in.
        if (replace) {
            releases = UnmapStripEventLocked(strip, action);
        } else {
            // Without replacing, an exact repeat leaves before the insert, so it gets no second
            // entry, which would perform the action twice, and no extra connection.
            const auto [first, last] = mStripEvents.equal_range(key);
            if (std::any_of(first, last,
                            [&](const auto& p) { return p.second.mStrip == strip && p.second.mEventType == action; }))
                return korvo::status::ok;
        }
        // Inserted behind the entries with the same key, so the actions of one message run in the
        // order they were mapped.
        mStripEvents.emplace_hint(mStripEvents.upper_bound(key), key, CAEStripEvent{strip, action});
        PublishLocked();
    }
    Synchronize();
    // One retain for the new mapping, then the releases of those it replaced, so the source stays
    // connected.
    ChangeConnections(1, releases);
    return korvo::status::ok;
}

Status CAEMIDIController::UnmapStripEvent(CAEffectStrip* strip, std::uint32_t action)
{
    return UnmapStripEvent(strip, action, std::nullopt);
}

Status CAEMIDIController::UnmapStripEvent(CAEffectStrip* strip, std::uint32_t action, std::uint8_t status,
                                          std::uint16_t controller)
{
    return UnmapStripEvent(strip, action, MakeEventType(status, controller));
}

Status CAEMIDIController::UnmapStripEvent(CAEffectStrip* strip, std::uint32_t action,
                                          std::optional<MIDIEventType> only)
{
    int releases = 0;
    {
        std::lock_guard lock(mEditMutex);
        releases = UnmapStripEventLocked(strip, action, only);
        // Nothing was mapped, which is not an error. The table and the connections stay as they
        // are.
        if (releases == 0)
            return korvo::status::ok;
        PublishLocked();
    }
    Synchronize();
    ChangeConnections(0, releases);
    return korvo::status::ok;
}

bool CAEMIDIController::GetStripEventMapping(CAEffectStrip* strip, std::uint32_t action, std::uint8_t* status,
                                             std::uint16_t* controller) const
{
    std::lock_guard lock(mEditMutex);
    // With several mappings of the action, the first in key order is reported.
    return FindEventMapping(
        mStripEvents, [&](const auto& e) { return e.mStrip == strip && e.mEventType == action; }, status, controller);
}

bool CAEMIDIController::HasStripEventMappings(CAEffectStrip* strip) const
{
    std::lock_guard lock(mEditMutex);
    return std::any_of(mStripEvents.begin(), mStripEvents.end(),
                       [strip](const auto& p) { return p.second.mStrip == strip; });
}

// To be called before the strip goes away: once Synchronize has returned off the MIDI thread, no
// dispatch holds a table with this strip in it.
void CAEMIDIController::RemoveStripEvents(CAEffectStrip* strip)
{
    int releases = 0;
    {
        std::lock_guard lock(mEditMutex);
        releases = int(std::erase_if(mStripEvents, [strip](const auto& p) { return p.second.mStrip == strip; }));
        if (releases == 0)
            return;
        PublishLocked();
    }
    Synchronize();
    ChangeConnections(0, releases);
}

// ---------------------------------------------------------------------------
// Session actions

int CAEMIDIController::UnmapSessionEventLocked(CAESession* session, std::uint32_t action, std::int32_t output,
                                               std::optional<MIDIEventType> only)
{
    // Every mapping of the action goes (a restore may have given it several),
    // or the one of that message.
    return int(std::erase_if(mSessionEvents, [&](const auto& p) {
        // The output index is part of what identifies a session action, so the same action can be
        // mapped separately for each output.
        return p.second.mSession == session && p.second.mEventType == action && p.second.mOutputIndex == output &&
               (!only || p.first == *only);
    }));
}

Status CAEMIDIController::MapSessionEvent(CAESession* session, std::uint32_t action, std::int32_t output,
                                          std::uint8_t status, std::uint16_t controller, bool replace)
{
    if (!IsMappableEvent(status, controller))
        return -50;
    int releases = 0;
    {
        std::lock_guard lock(mEditMutex);
        const MIDIEventType key = MakeEventType(status, controller);
        // Replaces only the mappings of this action for this output. Those of the same action for
        // other outputs stay.
        if (replace) {
            releases = UnmapSessionEventLocked(session, action, output);
        } else {
            // One message may drive the same action for two outputs. Only a repeat with the same
            // session, action and output is ignored.
            const auto [first, last] = mSessionEvents.equal_range(key);
            if (std::any_of(first, last, [&](const auto& p) {
                    return p.second.mSession == session && p.second.mEventType == action &&
                           p.second.mOutputIndex == output;
                }))
                return korvo::status::ok;
        }
        mSessionEvents.emplace_hint(mSessionEvents.upper_bound(key), key, CAESessionEvent{session, action, output});
        PublishLocked();
    }
    Synchronize();
    ChangeConnections(1, releases);
    return korvo::status::ok;
}

Status CAEMIDIController::UnmapSessionEvent(CAESession* session, std::uint32_t action, std::int32_t output)
{
    return UnmapSessionEvent(session, action, output, std::nullopt);
}

Status CAEMIDIController::UnmapSessionEvent(CAESession* session, std::uint32_t action, std::int32_t output,
                                            std::uint8_t status, std::uint16_t controller)
{
    return UnmapSessionEvent(session, action, output, MakeEventType(status, controller));
}

Status CAEMIDIController::UnmapSessionEvent(CAESession* session, std::uint32_t action, std::int32_t output,
                                            std::optional<MIDIEventType> only)
{
    int releases = 0;
    {
        std::lock_guard lock(mEditMutex);
        releases = UnmapSessionEventLocked(session, action, output, only);
        if (releases == 0)
            return korvo::status::ok;
        PublishLocked();
    }
    Synchronize();
    ChangeConnections(0, releases);
    return korvo::status::ok;
}

bool CAEMIDIController::GetSessionEventMapping(CAESession* session, std::uint32_t action, std::int32_t output,
                                               std::uint8_t* status, std::uint16_t* controller) const
{
    std::lock_guard lock(mEditMutex);
    return FindEventMapping(
        mSessionEvents,
        [&](const auto& e) { return e.mSession == session && e.mEventType == action && e.mOutputIndex == output; },
        status, controller);
}

bool CAEMIDIController::HasSessionEventMappings(CAESession* session) const
{
    std::lock_guard lock(mEditMutex);
    return std::any_of(mSessionEvents.begin(), mSessionEvents.end(),
                       [session](const auto& p) { return p.second.mSession == session; });
}

bool CAEMIDIController::HasSessionEventMappingsForOutput(CAESession* session, std::int32_t output) const
{
    std::lock_guard lock(mEditMutex);
    // Matches any action of the session, as long as it is mapped for this output.
    return std::any_of(mSessionEvents.begin(), mSessionEvents.end(), [session, output](const auto& p) {
        return p.second.mSession == session && p.second.mOutputIndex == output;
    });
}

// To be called before the session goes away, for the same reason as RemoveStripEvents: the
// published table holds plain pointers.
void CAEMIDIController::RemoveSessionEvents(CAESession* session)
{
    int releases = 0;
    {
        std::lock_guard lock(mEditMutex);
        releases =
            int(std::erase_if(mSessionEvents, [session](const auto& p) { return p.second.mSession == session; }));
        if (releases == 0)
            return;
        PublishLocked();
    }
    Synchronize();
    ChangeConnections(0, releases);
}

// ---------------------------------------------------------------------------
// Saved entries

namespace {

// The "params" entry of the events in `events` that `mine` picks, each with its
// status byte, controller and event type, and what `addMore` adds; null when
// there are none. The caller holds the edit lock.
template <class Events, class Mine, class AddMore>
core::Ref<core::MutableDictionary> SavedEvents(const Events& events, Mine mine, AddMore addMore)
{
    core::Ref<core::MutableArray> params;
    for (const auto& [key, e] : events) {
        if (!mine(e))
            continue;
        auto d = core::MutableDictionary::create();
        // The key is saved as its two parts, and restoring rebuilds it from them through
        // MakeEventType.
        d->set("midi status byte", U32(CAEMIDIController::EventStatus(key)));
        d->set("midi controller ID", U32(CAEMIDIController::EventController(key)));
        d->set("map event type", U32(e.mEventType));
        addMore(e, *d);
        // Created at the first match, so an object without events yields null and not an empty
        // entry.
        if (!params)
            params = core::MutableArray::create();
        params->append(d);
    }
    if (!params)
        return nullptr;
    auto out = core::MutableDictionary::create();
    out->set("params", params);
    return out;
}

// Maps each saved event of an entry written by SavedEvents through
// `map(dictionary, status, controller, eventType)`.
template <class Map>
Status RestoreEvents(const core::Dictionary* entry, Map map)
{
    // A missing entry is an error, but an entry without "params" simply holds no events.
    if (!entry)
        return -1;
    const core::Value* value = entry->get("params");
    if (!value)
        return korvo::status::ok;
    const auto* params = core::valueCast<core::Array>(value);
    if (!params)
        return -1;
    // Stops at the first bad item or failed mapping. Events before it stay mapped, so an error
    // does not mean that nothing changed.
    for (std::size_t i = 0; i < params->count(); ++i) {
        const auto* d = params->get<core::Dictionary>(i);
        std::uint32_t status = 0, controller = 0, action = 0;
        if (!d || !ReadU32(*d, "midi status byte", status) || !ReadU32(*d, "midi controller ID", controller) ||
            !ReadU32(*d, "map event type", action))
            return -1;
        // The numbers are cut down to 8 and 16 bits, which holds every status byte and also NRPN
        // numbers from 0x8000 up.
        if (Status err = map(*d, std::uint8_t(status), std::uint16_t(controller), action))
            return err;
    }
    return korvo::status::ok;
}

} // namespace

Status CAEMIDIController::SaveSessionEvents(CAESession* session, core::Ref<core::MutableDictionary>& out) const
{
    std::lock_guard lock(mEditMutex);
    // The output index is saved as unsigned: -1 is written as 4294967295, and the cast in
    // RestoreSessionEvents turns it back into -1.
    out = SavedEvents(
        mSessionEvents, [session](const auto& e) { return e.mSession == session; },
        [](const auto& e, core::MutableDictionary& d) { d.set("which output", U32(std::uint32_t(e.mOutputIndex))); });
    return korvo::status::ok;
}

Status CAEMIDIController::SaveStripEvents(CAEffectStrip* strip, core::Ref<core::MutableDictionary>& out) const
{
    std::lock_guard lock(mEditMutex);
    out = SavedEvents(
        mStripEvents, [strip](const auto& e) { return e.mStrip == strip; },
        [](const auto&, core::MutableDictionary&) {});
    return korvo::status::ok;
}

Status CAEMIDIController::SaveUnitMappings(AudioUnit unit, core::Ref<core::MutableDictionary>& out) const
{
    // Stays null when the unit has neither mappings nor channels here.
    out = nullptr;
    core::Ref<core::MutableArray> params;
    core::Ref<core::MutableArray> channels;
    {
        std::lock_guard lock(mEditMutex);
        for (const auto& [key, p] : mParameterMap) {
            if (p.mParameter.mAudioUnit != unit)
                continue;
            auto d = core::MutableDictionary::create();
            d->set("midi status byte", U32(EventStatus(key)));
            d->set("midi controller ID", U32(EventController(key)));
            d->set("scope", U32(std::uint32_t(p.mParameter.mScope)));
            d->set("element ID", U32(p.mParameter.mElement));
            d->set("paramID", U32(p.mParameter.mParameterID));
            if (!params)
                params = core::MutableArray::create();
            params->append(d);
        }
        if (IsMusicDeviceOrEffect(unit)) {
            for (const auto& [channel, list] : mActiveUnits) {
                if (std::none_of(list.begin(), list.end(),
                                 [unit](const ActiveAudioUnit& a) { return a.mUnit.GetAudioUnit() == unit; }))
                    continue;
                if (!channels)
                    channels = core::MutableArray::create();
                // Only the channel number is saved. Whether the unit was active is not, and
                // RestoreUnitMappings adds it as inactive.
                channels->append(U32(channel));
            }
        }
    }
    if (params || channels) {
        out = core::MutableDictionary::create();
        if (params)
            out->set("params", params);
        if (channels)
            out->set("channels", channels);
    }
    return korvo::status::ok;
}

Status CAEMIDIController::RestoreSessionEvents(CAESession* session, const core::Dictionary* entry,
                                               RestoredActions* restored)
{
    RestoredActions alone;
    // A caller that passes the same set to several calls makes them count as one restore. Without
    // a set, each call stands alone.
    RestoredActions& done = restored ? *restored : alone;
    return RestoreEvents(entry, [&](const core::Dictionary& d, std::uint8_t status, std::uint16_t controller,
                                    std::uint32_t action) -> Status {
        std::uint32_t output = 0;
        if (!ReadU32(d, "which output", output))
            return -1;
        // The first saved event of an action and output replaces what was mapped before, and later
        // ones are added to it. With two events for action 4 and output 0, the first clears the
        // old mappings and both are there at the end. If each replaced, only the last would
        // survive.
        const bool first = !done.contains({action, std::int32_t(output)});
        if (Status err = MapSessionEvent(session, action, std::int32_t(output), status, controller, first))
            return err;
        // Recorded only after the mapping succeeded, so a failed one does not count as the first.
        done.insert({action, std::int32_t(output)});
        return korvo::status::ok;
    });
}

Status CAEMIDIController::RestoreStripEvents(CAEffectStrip* strip, const core::Dictionary* entry,
                                             RestoredActions* restored)
{
    RestoredActions alone;
    RestoredActions& done = restored ? *restored : alone;
    return RestoreEvents(entry, [&](const core::Dictionary&, std::uint8_t status, std::uint16_t controller,
                                    std::uint32_t action) -> Status {
        // Strip actions have no output, so -1 fills that half of the pair.
        const bool first = !done.contains({action, -1});
        if (Status err = MapStripEvent(strip, action, status, controller, first))
            return err;
        done.insert({action, -1});
        return korvo::status::ok;
    });
}

// Adds to what is already mapped and does not clear it first. It stops at the first bad item or
// failed mapping, leaving earlier ones in place.
Status CAEMIDIController::RestoreUnitMappings(AudioUnit unit, const core::Dictionary* entry)
{
    if (!entry)
        return -1;
    if (const core::Value* value = entry->get("params")) {
        const auto* params = core::valueCast<core::Array>(value);
        if (!params)
            return -1;
        for (std::size_t i = 0; i < params->count(); ++i) {
            const auto* d = params->get<core::Dictionary>(i);
            std::uint32_t scope = 0, element = 0, id = 0, status = 0, controller = 0;
            if (!d || !ReadU32(*d, "scope", scope) || !ReadU32(*d, "element ID", element) ||
                !ReadU32(*d, "paramID", id) || !ReadU32(*d, "midi status byte", status) ||
                !ReadU32(*d, "midi controller ID", controller))
                return -1;
            const AUParameter parameter{unit, id, static_cast<au::Scope>(scope), element};
            if (Status err = MapParameter(std::uint8_t(status), std::uint16_t(controller), &parameter))
                return err;
        }
    }
    if (const core::Value* value = entry->get("channels")) {
        const auto* channels = core::valueCast<core::Array>(value);
        if (!channels)
            return -1;
        for (std::size_t i = 0; i < channels->count(); ++i) {
            const auto* n = channels->get<core::Number>(i);
            if (!n)
                return -1;
            // Added as inactive, so no messages reach the unit until SetUnitActive turns it on.
            AddUnit(unit, false, n->uint32());
        }
    }
    return korvo::status::ok;
}

// ---------------------------------------------------------------------------
// Dispatch (MIDI thread)

void CAEMIDIController::HandlePacketList(const MIDIPacketList& list)
{
    // Makes the sequence odd, and must come before the table is loaded. The other way round,
    // ReclaimRetired could see no dispatch running and free the table just loaded.
    mDispatchSequence.fetch_add(1, std::memory_order_seq_cst);
    if (const DispatchTables* t = mPublished.load(std::memory_order_seq_cst))
        Dispatch(*t, list);
    // Makes the sequence even again once the table is no longer used, which releases a waiting
    // ReclaimRetired.
    mDispatchSequence.fetch_add(1, std::memory_order_seq_cst);
}

void CAEMIDIController::Dispatch(const DispatchTables& t, const MIDIPacketList& list)
{
    // Destinations get the whole packet list, before any of it is taken apart for the units and
    // mappings.
    for (CAEMIDIDestination* destination : t.mDestinations)
        ThruToDestination(destination, list);

    if (!t.mHasMappings && !t.mHasUnits)
        return;

    for (const MIDIPacket& packet : list) {
        const std::uint8_t* b = packet.data();
        const std::uint8_t* const end = packet.end();
        while (b < end) {
            const std::uint8_t status = *b;
            if (status < 0x80 || status == 0xF0 || status == 0xF7) {
                // SysEx, or its continuation: the rest of the packet.
                SendSysExToUnits(t, b, std::size_t(end - b));
                // Leaves this packet only. The next packet of the list is parsed from its start.
                break;
            }
            const std::uint8_t channel = status & 0x0F;
            const std::uint8_t kind = status & 0xF0;
            const std::ptrdiff_t left = end - b;
            if (kind == 0x80 || kind == 0x90 || kind == 0xA0) {
                // A message cut short at the end of the packet is dropped, so no byte past `end`
                // is read.
                if (left < 3)
                    break;
                SendToChannelUnits(t, channel, status, b[1], b[2]);
                b += 3;
            } else if (kind == 0xB0) {
                if (left < 3)
                    break;
                std::uint16_t id = 0;
                std::uint16_t value = 0;
                // Turns the control change into a controller or parameter number and a 14-bit
                // value, using what came earlier on this channel. When it returns true, no mapping
                // is looked up for this message.
                const bool select =
                    mStreamState.GetChannelState(channel).GetControlState().ProcessControlChange(b[1], b[2], &id,
                                                                                                 &value);
                if (!select && t.mHasMappings) {
                    const MIDIEventType key = MakeEventType(status, id);
                    // The value is a fraction of the 14-bit range: 16383 gives 1.0 and 8192 gives
                    // just over 0.5.
                    DispatchStripEvents(t, key, double(value) / 16383.0);
                    DispatchSessionEvents(t, key, double(value) / 16383.0);
                }
                // Units get the bytes as they came, even those that no mapping is looked up for,
                // so they can follow parameter numbers themselves. Actions have run by now, and
                // mapped parameters are set last.
                SendToChannelUnits(t, channel, status, b[1], b[2]);
                if (!select && t.mHasMappings)
                    SetMappedParameters(t, MakeEventType(status, id), value);
                b += 3;
            } else if (kind == 0xC0 || kind == 0xD0) {
                if (left < 2)
                    break;
                // These kinds have no controller number, so their mappings are looked up under
                // controller 0.
                const MIDIEventType key = MakeEventType(status, 0);
                if (t.mHasMappings) {
                    // One data byte of 7 bits, so 127 is full scale: 64 gives about 0.504.
                    DispatchStripEvents(t, key, double(b[1]) / 127.0);
                    DispatchSessionEvents(t, key, double(b[1]) / 127.0);
                }
                SendToChannelUnits(t, channel, status, b[1], 0);
                if (t.mHasMappings)
                    SetMappedParameters(t, key, b[1]);
                b += 2;
            } else if (kind == 0xE0) {
                if (left < 3)
                    break;
                const MIDIEventType key = MakeEventType(status, 0);
                // The low seven bits come first. Bytes 0 and 64 give 8192, the centre of the
                // wheel, and 127 and 127 give 16383.
                const std::uint16_t value = std::uint16_t(b[2] * 128 + b[1]);
                if (t.mHasMappings) {
                    DispatchStripEvents(t, key, double(value) / 16383.0);
                    DispatchSessionEvents(t, key, double(value) / 16383.0);
                }
                SendToChannelUnits(t, channel, status, b[1], b[2]);
                if (t.mHasMappings)
                    SetMappedParameters(t, key, value);
                b += 3;
            } else {
                // Other system messages go to the units of the channel their low
                // four bits name.
                const std::uint8_t* next = MIDIPacketNextMessage(&packet, b);
                const std::ptrdiff_t length = next - b;
                SendToChannelUnits(t, channel, status, length > 1 ? b[1] : 0, length > 2 ? b[2] : 0);
                // Without progress the loop would not end, so the rest of the packet is given up.
                if (next <= b)
                    break;
                b = next;
            }
        }
    }
}

void CAEMIDIController::SendToChannelUnits(const DispatchTables& t, std::uint8_t channel, std::uint8_t status,
                                           std::uint8_t data1, std::uint8_t data2)
{
    if (!t.mHasUnits)
        return;
    const auto& units = t.mUnits[channel & 0x0F];
    // Leaves before the flag is taken, so channels without active units do not contend with the
    // main thread.
    if (units.empty())
        return;
    // Counted in what each unit was sent on the channel and sent as one, so
    // that an ending of what a unit holds (main thread, brief) comes before or
    // after both: the flag is taken for that moment.
    while (mUnitsBusy.test_and_set(std::memory_order_acquire))
        std::this_thread::yield();
    // The record always gets three bytes, with 0 for those a shorter message does not have.
    const std::uint8_t message[3] = {status, data1, data2};
    for (const SentToUnit& u : units) {
        u.mSent->ProcessMessage(message);
        u.mUnit->midiEvent(status, data1, data2, 0);
    }
    mUnitsBusy.clear(std::memory_order_release);
}

// SysEx names no channel, so it goes to the active units of all 16. It is not counted in what a
// unit was sent, since it starts no notes that would have to be ended, and so it does not take the
// flag.
void CAEMIDIController::SendSysExToUnits(const DispatchTables& t, const std::uint8_t* bytes, std::size_t length)
{
    if (!t.mHasUnits || length == 0)
        return;
    for (const auto& units : t.mUnits)
        for (const SentToUnit& u : units)
            u.mUnit->sysEx(std::span<const std::uint8_t>(bytes, length));
}

void CAEMIDIController::SetMappedParameters(const DispatchTables& t, MIDIEventType key, std::uint16_t value)
{
    auto [lo, hi] = KeyRange(t.mParameters, key);
    if (lo == hi)
        return;
    // The scale follows the kind of message in the key: a pressure of 127 and a control change of
    // 16383 both give 1.0.
    const float linear =
        IsPCOrPressure(EventStatus(key)) ? float(value) / 127.0f : float(value) / 16383.0f;
    for (auto it = lo; it != hi; ++it) {
        const MappedParameter& p = it->second;
        // With info the fraction is turned into a value of the parameter's own range. Without it
        // the parameter gets the fraction itself.
        const float v = p.mHasInfo ? au::parameterValueFromLinear(linear, p.mInfo) : linear;
        const au::ParameterAddress address{p.mParameter.mAudioUnit, p.mParameter.mParameterID, p.mParameter.mScope,
                                           p.mParameter.mElement};
        // Listeners are notified along with the change, so a display of the parameter can follow
        // the MIDI control.
        au::setParameterAndNotify(nullptr, nullptr, address, v, 0);
    }
}

void CAEMIDIController::DispatchStripEvents(const DispatchTables& t, MIDIEventType key, double value)
{
    // An action may itself change mappings. That publishes another table, while this one is
    // retired but not freed before the dispatch ends, so the iterators stay valid.
    auto [lo, hi] = KeyRange(t.mStrips, key);
    for (auto it = lo; it != hi; ++it)
        PerformStripAction(it->second.mStrip, it->second.mEventType, value);
}

void CAEMIDIController::DispatchSessionEvents(const DispatchTables& t, MIDIEventType key, double value)
{
    auto [lo, hi] = KeyRange(t.mSessions, key);
    // The mapped output index goes along, so one action can act on different outputs.
    for (auto it = lo; it != hi; ++it)
        PerformSessionAction(it->second.mSession, it->second.mEventType, it->second.mOutputIndex, value);
}

// ---------------------------------------------------------------------------

void CAEMIDIController::Print(FILE* file) const
{
    if (IsAny())
        std::fprintf(file, "\t*Any* MIDI Source");
    else if (IsNone())
        std::fprintf(file, "\t*No* MIDI Source");
    else
        std::fprintf(file, "\tMIDI Source: Name:%s", GetName().c_str());
    // Taken after GetName has asked the source, so the lock covers only the reading of the counts.
    std::lock_guard lock(mEditMutex);
    // The channels counted are those that have a list, not the units on them: two units on one
    // channel count as one.
    std::fprintf(file, " (%zu params, %zu strip events, %zu session events, %zu channels, %zu destinations)\n",
                 mParameterMap.size(), mStripEvents.size(), mSessionEvents.size(), mActiveUnits.size(),
                 mDestinations.size());
}
