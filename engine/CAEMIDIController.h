#pragma once
// One MIDI source as a controller of engine objects.
//
// A CAEMIDIController holds everything one MIDI source drives in every open
// document: unit parameters mapped to its messages, strip actions and session
// actions mapped to its messages, the music devices and music effects it plays
// per MIDI channel, and the instrument inputs that receive its messages through
// their thru settings. Two more controllers without a source stand for "any MIDI
// source" and "no MIDI source"; they only store mappings and never receive MIDI.
// All controllers sit in the process-wide CAEMIDIControllerList, which creates
// them and never deletes them.
//
// Every real source that some controller uses is connected to one shared input
// port ("CAE Input port") of the shared client ("CAE MIDI Controller"). The
// port's read procedure runs on the MIDI thread and dispatches each message to
// the controller's mappings (HandlePacketList).
//
// Threads. Mappings, units and destinations are edited on the main thread (and,
// for strip and session mappings, from a learn callback on the MIDI thread).
// The MIDI thread never sees the edited tables: every edit publishes a new
// immutable copy of what the dispatch reads, swapped in atomically, and the old
// copy is freed only once no dispatch can still be reading it. An edit made off
// the MIDI thread returns only after any dispatch that could still reach what it
// removed has finished, so a strip, session, unit or destination may be deleted
// right after its mappings were removed. The dispatch takes no lock and
// allocates nothing. So the dispatch, and the session's MIDI-action callback it
// calls, must never wait for the main thread: an edit there may be waiting for
// the dispatch to finish. The one exception is brief and cannot wait for a
// dispatch in turn: while the main thread ends what a source holds on the units
// it plays on channels (when the source went away, FollowSourceOnlineState, or
// a unit left a channel or went inactive), a message of the source for units of
// its channels waits for it, as a destination's thru waits for a settings
// change.

#include "engine/MIDIPacketUtilities.h"
#include "engine/MIDIStreamState.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"
#include "platform/midi/Midi.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CAESession;
class CAEffectStrip;
class CAEffectStripBase;
class CAEMIDIDestination;

using MIDIEndpointRef = korvo::midi::EndpointRef;
using MIDIClientRef = korvo::midi::ClientRef;
using MIDIPortRef = korvo::midi::PortRef;
using MIDIPacketList = korvo::midi::PacketList;
using MIDIPacket = korvo::midi::Packet;

// One parameter of a unit: unit, parameter ID, scope, element.
using AUParameter = AudioUnitParameter;

// The action codes of strip and session mappings. The interface and the
// document use these numbers when they map, show or perform MIDI actions.
namespace CAEMIDIAction {
// Strip actions.
inline constexpr std::uint32_t kStripVolume = 1;     // ControllerValueToGain(x) as the strip's volume
inline constexpr std::uint32_t kStripPan = 2;        // pan position 2x - 1
inline constexpr std::uint32_t kStripMute = 3;       // on when (int)(x + 0.5) != 0
inline constexpr std::uint32_t kStripSolo = 4;
inline constexpr std::uint32_t kStripToggleMute = 5;
inline constexpr std::uint32_t kStripToggleSolo = 6;
inline constexpr std::uint32_t kStripOutputAssign = 1000;        // + bus (1000-9999)
inline constexpr std::uint32_t kStripToggleOutputAssign = 10000; // + bus
// Session actions (output index w: the output bus; -1 for transport actions).
inline constexpr std::uint32_t kOutputVolume = 1;
inline constexpr std::uint32_t kOutputMute = 3;
inline constexpr std::uint32_t kOutputToggleMute = 5;
inline constexpr std::uint32_t kOutputRecord = 7; // callback only
inline constexpr std::uint32_t kTempo = 8;
inline constexpr std::uint32_t kStartStop = 9;
inline constexpr std::uint32_t kToggleTransport = 10;
inline constexpr std::uint32_t kReturnToZero = 11;
inline constexpr std::uint32_t kTapTempo = 12;
} // namespace CAEMIDIAction

class CAEMIDIController {
public:
    // Key of a mapping: status byte (channel included) in the low byte, a zero
    // byte, the controller number in the high 16 bits (the data-1 byte, 0x4000 +
    // RPN number or 0x8000 + NRPN number; 0 for program change, channel
    // pressure and pitch bend). Ordered as unsigned numbers.
    using MIDIEventType = std::uint32_t;
    static constexpr MIDIEventType MakeEventType(std::uint8_t status, std::uint16_t controller)
    {
        return MIDIEventType(status) | (MIDIEventType(controller) << 16);
    }
    static constexpr std::uint8_t EventStatus(MIDIEventType key) { return std::uint8_t(key & 0xFF); }
    static constexpr std::uint16_t EventController(MIDIEventType key) { return std::uint16_t(key >> 16); }

    enum Kind : std::uint32_t { kSource = 0, kNoSource = 1, kAnySource = 2 };

    struct ActiveAudioUnit {
        CAAudioUnit mUnit;
        bool mActive = false;
        // What the source sent the unit on the channel that is still held
        // (notes, pedal, pressure, bend): written by the dispatch, ended when
        // the unit leaves the channel or goes inactive, or the source goes
        // away. Internal to the controller (a copy of the entry shares it).
        std::shared_ptr<MIDIChannelState> mSent;
    };
    struct CAEStripEvent {
        CAEffectStrip* mStrip = nullptr;
        std::uint32_t mEventType = 0; // action code
    };
    struct CAESessionEvent {
        CAESession* mSession = nullptr;
        std::uint32_t mEventType = 0; // action code
        std::int32_t mOutputIndex = -1;
    };

    using ParameterMap = std::multimap<MIDIEventType, AUParameter>;
    using StripEventMap = std::multimap<MIDIEventType, CAEStripEvent>;
    using SessionEventMap = std::multimap<MIDIEventType, CAESessionEvent>;
    using ActiveUnitMap = std::map<std::uint32_t, std::vector<ActiveAudioUnit>>;

    // A controller of `source`; without a source the "any" (any = true) or the
    // "none" controller. Creates no connection.
    CAEMIDIController(MIDIEndpointRef source, bool any);
    CAEMIDIController(const CAEMIDIController&) = delete;
    CAEMIDIController& operator=(const CAEMIDIController&) = delete;
    ~CAEMIDIController();

    // -- Identity -----------------------------------------------------------------
    MIDIEndpointRef GetSource() const { return mSource; }
    std::uint32_t GetKind() const { return mKind; }
    bool IsPseudo() const { return mKind != kSource; }
    bool IsAny() const { return mKind == kAnySource; }
    bool IsNone() const { return mKind == kNoSource; }
    // The source's unique ID; 0 for the pseudo controllers or a failed read.
    std::int32_t GetUniqueID() const;
    // True for the pseudo controllers; for a source, unless it reports offline.
    bool IsOnline() const;
    // How many times the source has gone offline in this run (0 for the pseudo
    // controllers).
    std::int32_t TimesOffline() const;
    // "Any", "None", or the source's display name (a new string each time).
    korvo::core::Ref<korvo::core::String> CopyName() const;
    std::string GetName() const;
    MIDIPacketTimeFilter& GetTimeFilter() { return mTimeFilter; }

    // -- Connection counting (-50 for a pseudo controller) --------------------
    korvo::Status RetainConnection();
    // Releasing more often than retaining changes nothing and returns 0.
    korvo::Status ReleaseConnection();
    std::int32_t GetConnectionCount() const;
    // Whether the source is connected to the shared input port now.
    bool IsConnected() const;

    // -- The source going away (main thread) ---------------------------------------
    // Called after every change of the MIDI set-up: when the source has gone
    // offline since the last call (offline now, or gone and back in between,
    // which its count of departures tells), each instrument input it plays
    // ends what the source holds sounding there (note offs, sustain off),
    // since the note offs of notes held on the source will never come; so does
    // each unit it plays on a MIDI channel, for what the source sent it there.
    // What other sources hold sounds on. (A source that came back may have
    // sent notes again before this look: those end too.)
    void FollowSourceOnlineState();

    // -- Thru destinations (not owned) -------------------------------------------
    // -50 for a pseudo controller; appends unless attached already, and retains
    // one connection either way.
    korvo::Status AddDestination(CAEMIDIDestination* destination);
    // -50 for a pseudo controller or a destination that is not attached.
    korvo::Status RemoveDestination(CAEMIDIDestination* destination);
    bool HasDestination(CAEMIDIDestination* destination) const;

    // -- Units played on channels --------------------------------------------------
    // A music device or effect goes into the channel's list (once); any other
    // unit gets the default parameter mapping on that channel (0-15). 0.
    // A unit that leaves a channel (RemoveActiveUnit, RemoveUnit) or goes
    // inactive (SetUnitActive) is told to end what the source sent it there
    // that is still held (note offs, sustain off, as when the source goes),
    // queued behind what the dispatch sent it; the other units of the channel
    // keep their notes.
    korvo::Status AddUnit(AudioUnit unit, bool active, std::uint32_t channel);
    // -50 for a null unit or a negative channel; AddUnit, active when the strip
    // sounds and its session runs.
    korvo::Status AddStripUnit(CAEffectStripBase* strip, AudioUnit unit, std::int32_t channel);
    void RemoveActiveUnit(AudioUnit unit, std::uint32_t channel);
    void SetUnitActive(AudioUnit unit, bool active);
    bool IsUnitActiveOnChannel(AudioUnit unit, std::uint32_t channel) const;
    // Whether the unit's entry on the channel is flagged active.
    bool IsUnitFlaggedActive(AudioUnit unit, std::uint32_t channel) const;
    bool HasUnit(AudioUnit unit) const;
    bool HasParameterMappings(AudioUnit unit) const;
    bool IsUnitMapped(AudioUnit unit) const { return HasUnit(unit) || HasParameterMappings(unit); }
    // Erases the unit's parameter mappings and channel entries.
    void RemoveUnit(AudioUnit unit);
    // The channels (ascending) whose lists hold the unit.
    std::vector<std::uint32_t> GetUnitChannels(AudioUnit unit) const;
    static bool IsMusicDeviceOrEffect(AudioUnit unit);
    // The strip as the session's callbacks see it, and its session (null for null).
    static CAEffectStripBase* GetStripBase(CAEffectStrip* strip);
    static CAESession* GetStripSession(CAEffectStrip* strip);

    // -- Parameter mappings ------------------------------------------------------------
    // -50 for a music device or effect, a null unit or a refused event.
    korvo::Status MapParameter(std::uint8_t status, std::uint16_t controller, const AUParameter* parameter);
    korvo::Status MapUnitParametersByDefault(AudioUnit unit, std::uint32_t channel);
    void CollectParameterMappings(AudioUnit unit, ParameterMap* out) const;
    // Whether an event may be mapped (control changes 6, 38, 32-63 and 96-101 may not).
    static bool IsMappableEvent(std::uint8_t status, std::uint16_t controller);

    // -- Strip actions ------------------------------------------------------------------
    // Replaces the strip's mappings of the action (as a learn does); without
    // `replace`, adds the mapping beside them (unless it is one of them), as
    // a restore does for the second mapping of an action it restores. -50 for
    // a refused event.
    korvo::Status MapStripEvent(CAEffectStrip* strip, std::uint32_t action, std::uint8_t status,
                                std::uint16_t controller, bool replace = true);
    // Removes every mapping of the strip's action, or the one of that message.
    korvo::Status UnmapStripEvent(CAEffectStrip* strip, std::uint32_t action);
    korvo::Status UnmapStripEvent(CAEffectStrip* strip, std::uint32_t action, std::uint8_t status,
                                  std::uint16_t controller);
    bool GetStripEventMapping(CAEffectStrip* strip, std::uint32_t action, std::uint8_t* status,
                              std::uint16_t* controller) const;
    bool HasStripEventMappings(CAEffectStrip* strip) const;
    void RemoveStripEvents(CAEffectStrip* strip);

    // -- Session actions ------------------------------------------------------------------
    // As MapStripEvent and UnmapStripEvent, for the action on the output.
    korvo::Status MapSessionEvent(CAESession* session, std::uint32_t action, std::int32_t output,
                                  std::uint8_t status, std::uint16_t controller, bool replace = true);
    korvo::Status UnmapSessionEvent(CAESession* session, std::uint32_t action, std::int32_t output);
    korvo::Status UnmapSessionEvent(CAESession* session, std::uint32_t action, std::int32_t output,
                                    std::uint8_t status, std::uint16_t controller);
    bool GetSessionEventMapping(CAESession* session, std::uint32_t action, std::int32_t output, std::uint8_t* status,
                                std::uint16_t* controller) const;
    bool HasSessionEventMappings(CAESession* session) const;
    // output -1 asks for the transport actions.
    bool HasSessionEventMappingsForOutput(CAESession* session, std::int32_t output) const;
    void RemoveSessionEvents(CAESession* session);

    // Copies of the tables (main thread).
    ParameterMap GetParameterMap() const;
    StripEventMap GetStripEvents() const;
    SessionEventMap GetSessionEvents() const;
    ActiveUnitMap GetActiveUnits() const;

    // -- Saved entries ("params", "channels"); out = null when empty. Always 0. ---
    korvo::Status SaveSessionEvents(CAESession* session, korvo::core::Ref<korvo::core::MutableDictionary>& out) const;
    korvo::Status SaveStripEvents(CAEffectStrip* strip, korvo::core::Ref<korvo::core::MutableDictionary>& out) const;
    korvo::Status SaveUnitMappings(AudioUnit unit, korvo::core::Ref<korvo::core::MutableDictionary>& out) const;
    // 0, -1 for a malformed element, or the first mapping error.
    // A restore gives back every saved mapping: the first it restores of an
    // action (and output) replaces the controller's earlier mappings of it,
    // the next add to that one. `restored` holds the actions (with the output
    // index, -1 for strips) restored so far on this controller when one
    // restore reads several entries onto it (stored sources that stand for
    // one present source); null for one entry alone.
    using RestoredActions = std::set<std::pair<std::uint32_t, std::int32_t>>;
    korvo::Status RestoreSessionEvents(CAESession* session, const korvo::core::Dictionary* entry,
                                       RestoredActions* restored = nullptr);
    korvo::Status RestoreStripEvents(CAEffectStrip* strip, const korvo::core::Dictionary* entry,
                                     RestoredActions* restored = nullptr);
    korvo::Status RestoreUnitMappings(AudioUnit unit, const korvo::core::Dictionary* entry);

    // -- MIDI thread ------------------------------------------------------------------
    // Dispatches a packet list of the source (the read procedure calls it). One
    // thread at a time.
    void HandlePacketList(const MIDIPacketList& list);

    void Print(FILE* file) const;

private:
    struct DispatchTables;
    // A parameter mapping with the parameter's range and display curve, read
    // when it was mapped, so that the dispatch converts without asking the unit.
    struct MappedParameter {
        AUParameter mParameter;
        korvo::au::ParameterInfo mInfo{};
        bool mHasInfo = false;
    };

    // Builds a new dispatch table from the edited state and swaps it in (edit
    // lock held); the old one is retired.
    void PublishLocked();
    // After an edit: waits (off the MIDI thread) until no dispatch reads a
    // retired table, then frees the retired tables.
    void Synchronize();
    void ReclaimRetired(bool wait);

    // The edits under the edit lock answer how many connections they took
    // (retains) or gave up (releases); those are counted once the lock is gone.
    int MapParameterLocked(std::uint8_t status, std::uint16_t controller, const AUParameter& parameter);
    // Every mapping of the action, or (with `only`) the one of that message.
    int UnmapStripEventLocked(CAEffectStrip* strip, std::uint32_t action,
                              std::optional<MIDIEventType> only = std::nullopt);
    int UnmapSessionEventLocked(CAESession* session, std::uint32_t action, std::int32_t output,
                                std::optional<MIDIEventType> only = std::nullopt);
    korvo::Status UnmapStripEvent(CAEffectStrip* strip, std::uint32_t action, std::optional<MIDIEventType> only);
    korvo::Status UnmapSessionEvent(CAESession* session, std::uint32_t action, std::int32_t output,
                                    std::optional<MIDIEventType> only);
    int AddUnitLocked(AudioUnit unit, bool active, std::uint32_t channel);
    int MapUnitParametersByDefaultLocked(AudioUnit unit, std::uint32_t channel);
    void ChangeConnections(int retains, int releases);

    void Dispatch(const DispatchTables& tables, const MIDIPacketList& list);
    // The actions of the tables of the action codes, then the session's MIDI-action callback.
    void PerformStripAction(CAEffectStrip* strip, std::uint32_t action, double value);
    void PerformSessionAction(CAESession* session, std::uint32_t action, std::int32_t output, double value);
    void ThruToDestination(CAEMIDIDestination* destination, const MIDIPacketList& list);

    void DispatchStripEvents(const DispatchTables& tables, MIDIEventType key, double value);
    void DispatchSessionEvents(const DispatchTables& tables, MIDIEventType key, double value);
    void SetMappedParameters(const DispatchTables& tables, MIDIEventType key, std::uint16_t value);
    void SendToChannelUnits(const DispatchTables& tables, std::uint8_t channel, std::uint8_t status,
                            std::uint8_t data1, std::uint8_t data2);
    void SendSysExToUnits(const DispatchTables& tables, const std::uint8_t* bytes, std::size_t length);
    // A unit on a channel and what the source sent it there (ActiveAudioUnit::mSent).
    struct SentToUnit {
        AudioUnit mUnit = nullptr;
        std::shared_ptr<MIDIChannelState> mSent;
    };
    // Ends what the source holds on the units of its channels (main thread).
    void EndWhatSoundsOnChannelUnits();
    // Sends each unit the messages that end what the source sent it that is
    // still held, behind what the dispatch sent it, and forgets that (main
    // thread; takes mUnitsBusy).
    void EndWhatUnitsHold(const std::vector<SentToUnit>& units);

    MIDIPacketTimeFilter mTimeFilter;
    // Edited state (guarded by mEditMutex).
    std::multimap<MIDIEventType, MappedParameter> mParameterMap;
    ActiveUnitMap mActiveUnits;
    StripEventMap mStripEvents;
    SessionEventMap mSessionEvents;
    MIDIStreamState mStreamState; // MIDI thread only
    // Taken while the dispatch counts a message in what it sent the units of
    // a channel (ActiveAudioUnit::mSent) and sends it them, and while the main
    // thread ends what they hold: so an ending comes before or after both.
    std::atomic_flag mUnitsBusy = ATOMIC_FLAG_INIT;
    MIDIEndpointRef mSource;
    std::int32_t mConnectionCount = 0; // guarded by the process-wide connection lock
    bool mConnected = false;           // the same; the source is connected to the shared port
    std::uint32_t mKind;
    std::vector<CAEMIDIDestination*> mDestinations;
    // Whether the source was online at the last look (FollowSourceOnlineState),
    // and how many times it had gone offline then.
    std::atomic<bool> mSeenOnline{false};
    std::atomic<std::int32_t> mSeenTimesOffline{0};

    mutable std::mutex mEditMutex;
    std::atomic<const DispatchTables*> mPublished{nullptr};
    std::vector<const DispatchTables*> mRetired; // guarded by mEditMutex
    // Odd while a dispatch runs.
    std::atomic<std::uint32_t> mDispatchSequence{0};
};

// The read procedure of the shared input port: the connection reference is the
// controller.
void CAEMIDIControllerReadProc(const MIDIPacketList* list, void* readRefCon, void* connectionRefCon);
// The notify procedure of the shared client: every notification reaches
// CAEMIDIControllerList::SetupChanged.
void CAEMIDINotifyProc(const korvo::midi::Notification& notification);
// The shared client, created on first use (0 when that failed).
MIDIClientRef GetSharedMIDIClient();
// The shared input port (0 while no source is connected).
MIDIPortRef GetSharedMIDIInputPort();
