#pragma once
// The process-wide registry of MIDI controllers: one CAEMIDIController for every
// MIDI source the process has seen, plus the "any" and "none" controllers. Every
// document and session shares it. The list finds controllers by endpoint,
// unique ID or name, follows changes of the MIDI set-up, places units on one
// source, on every source or on none, moves a unit's mappings between these
// choices, and saves and restores the mappings of sessions, strips and units.
//
// Saved forms (arrays of dictionaries, one per controller):
//   session and strip events: "midi source uid", "name", "params" = [{"midi
//     status byte", "midi controller ID", "map event type"[, "which output"]}]
//   unit mappings: "name" ("any midi source", "none midi source" or the
//     source's name), "midi source uid" (real sources), "params" = [{"midi
//     status byte", "midi controller ID", "scope", "element ID", "paramID"}],
//     "channels" = [channel numbers]
//
// The list lives from its first use to the end of the process and never
// shrinks; a controller pointer stays valid for the whole run. Controllers are
// kept in an append-only table, so looking them up (also from the MIDI thread,
// where learn callbacks do) never meets a table being reshaped. Everything else
// is for the main thread.
//
// "Any source": a unit or destination placed on any source also reaches sources
// that appear later: when a new source gets its controller, it receives the
// any entry's parameter mappings and channel units, and the destinations
// attached to any source.

#include "engine/CAEMIDIController.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

class CAESession;
class CAEffectStrip;
class CAEffectStripBase;
class CAEMIDIDestination;

class CAEMIDIControllerList {
public:
    // Names of the pseudo entries in saved unit mappings.
    static constexpr const char* kAnySourceName = "any midi source";
    static constexpr const char* kNoSourceName = "none midi source";
    // Controllers are kept in chunks of this many, made as sources appear;
    // a run can meet kChunkControllers * kChunks sources (a source that is
    // refused past that is said in the log).
    static constexpr std::uint32_t kChunkControllers = 1024;
    static constexpr std::uint32_t kChunks = 1024;

    using SetupChangedCallback = void (*)();

    // The list, created on first use.
    static CAEMIDIControllerList& Get();
    // Whether it has been created (callers that only clean up use this).
    static bool Exists();

    // -- Finding controllers ------------------------------------------------------
    // Real sources only (not the pseudo entries).
    std::uint32_t GetNumberControllers() const { return mCount.load(std::memory_order_acquire); }
    // The controller of the index-th source; null when out of range.
    CAEMIDIController* GetController(std::uint32_t index) const;
    CAEMIDIController* GetAnyController() { return &mAny; }
    CAEMIDIController* GetNoneController() { return &mNone; }
    // Null for endpoint 0; creates and appends a controller for a new endpoint.
    CAEMIDIController* GetControllerForEndpoint(MIDIEndpointRef endpoint);
    // A present source with the ID, else the substitute recorded for it; null when none.
    CAEMIDIController* GetControllerForUniqueID(std::int32_t uniqueID);
    // The first real source whose name equals the text exactly; null for null.
    CAEMIDIController* FindControllerByName(const korvo::core::String* name);
    CAEMIDIController* FindControllerByName(std::string_view name);
    // Records a substitute for a missing source (only while no MIDI object has the ID).
    void RegisterOfflineController(std::int32_t uniqueID, CAEMIDIController* controller);
    void ForgetOfflineController(std::int32_t uniqueID);

    // -- Set-up changes ---------------------------------------------------------------
    bool HasSource(MIDIEndpointRef endpoint) const;
    // A controller for every current source that has none yet.
    void AddNewSources();
    // AddNewSources, the instruments of sources gone offline silenced
    // (CAEMIDIController::FollowSourceOnlineState) and so are those whose own
    // port lost a sender (CAEMIDIDestination::FollowAllSenders), then the set-up callback
    // (the shared client's notify procedure calls this on the main thread).
    void SetupChanged();
    void SetSetupChangedCallback(SetupChangedCallback callback) { mSetupChanged = callback; }

    // -- Destinations on any source (instrument inputs in any-source mode) ------
    // Attaches the destination to every real source now and to every source
    // that appears later; -50 for null. The first attach error is returned.
    korvo::Status AddAnySourceDestination(CAEMIDIDestination* destination);
    // Detaches it from every real source and forgets it; -50 when not registered.
    korvo::Status RemoveAnySourceDestination(CAEMIDIDestination* destination);
    bool IsAnySourceDestination(CAEMIDIDestination* destination) const;

    // -- Placing units (a negative channel is refused) -----------------------------
    korvo::Status AddUnitToAllSources(CAEffectStripBase* strip, AudioUnit unit, std::int32_t channel);
    korvo::Status AddUnitToNoSource(CAEffectStripBase* strip, AudioUnit unit, std::int32_t channel);
    void RemoveUnitFromAllSources(AudioUnit unit, std::int32_t channel);
    void RemoveUnitFromNoSource(AudioUnit unit, std::int32_t channel);
    bool IsUnitOnAnySourceChannel(AudioUnit unit, std::uint32_t channel) const;
    bool IsUnitOnNoSourceChannel(AudioUnit unit, std::uint32_t channel) const;
    bool IsUnitOnNoSource(AudioUnit unit) const;
    // Null with *isAny or *isNone set for the pseudo entries; else the first
    // real source that plays the unit, or null.
    CAEMIDIController* FindSourceOfUnit(AudioUnit unit, bool* isAny, bool* isNone) const;
    void SetUnitActive(AudioUnit unit, bool active);
    // Every controller forgets the unit (an insert or source unit goes away).
    void RemoveUnit(AudioUnit unit);
    // A null controller means the none entry; -50 when both are null.
    korvo::Status MoveUnitMappings(CAEffectStripBase* strip, AudioUnit unit, CAEMIDIController* from,
                                   CAEMIDIController* to);
    korvo::Status MoveUnitFromAnyToSource(CAEffectStripBase* strip, AudioUnit unit, CAEMIDIController* to);
    korvo::Status MoveUnitToAnySource(CAEffectStripBase* strip, AudioUnit unit, CAEMIDIController* from);

    // -- Saving and restoring (out = null when there is nothing) --------------------
    korvo::Status SaveSessionEvents(CAESession* session, korvo::core::Ref<korvo::core::Array>& out);
    korvo::Status SaveStripEvents(CAEffectStrip* strip, korvo::core::Ref<korvo::core::Array>& out);
    korvo::Status SaveUnitMappings(CAESession* session, AudioUnit unit, korvo::core::Ref<korvo::core::Array>& out);
    // 0, -1 for a malformed array, or the first mapping error. Every saved
    // mapping comes back: entries of several stored sources that land on one
    // controller (the source chosen in place of a missing one, which may be
    // one the array stores as well) keep all their mappings of an action
    // there, where the first replaces what the controller had of it before.
    korvo::Status RestoreSessionEvents(CAESession* session, const korvo::core::Value* array);
    korvo::Status RestoreStripEvents(CAEffectStrip* strip, const korvo::core::Value* array);
    korvo::Status RestoreUnitMappings(AudioUnit unit, const korvo::core::Value* array);

    void Print(FILE* file) const;

private:
    CAEMIDIControllerList();
    CAEMIDIControllerList(const CAEMIDIControllerList&) = delete;
    CAEMIDIControllerList& operator=(const CAEMIDIControllerList&) = delete;

    // Appends a controller for the endpoint unless one exists (append lock held).
    CAEMIDIController* AppendLocked(MIDIEndpointRef endpoint, bool* created);
    CAEMIDIController* FindLocked(MIDIEndpointRef endpoint) const;
    // Gives a new source what the any entry holds (main thread).
    void FollowAnySource(CAEMIDIController* controller);
    template <class Restore>
    korvo::Status RestoreEvents(const korvo::core::Value* array, Restore restore);

    using Chunk = std::array<std::atomic<CAEMIDIController*>, kChunkControllers>;
    std::atomic<CAEMIDIController*>& Entry(std::uint32_t index) const
    {
        return (*mChunks[index / kChunkControllers].load(std::memory_order_acquire))[index % kChunkControllers];
    }
    std::array<std::atomic<Chunk*>, kChunks> mChunks{}; // made under the append lock, never freed
    std::atomic<std::uint32_t> mCount{0};
    mutable std::mutex mAppendMutex; // serialises appends (never held by a dispatch)
    std::map<std::int32_t, CAEMIDIController*> mSubstitutes;
    CAEMIDIController mAny;
    CAEMIDIController mNone;
    SetupChangedCallback mSetupChanged = nullptr;
    std::vector<CAEMIDIDestination*> mAnyDestinations;
};
