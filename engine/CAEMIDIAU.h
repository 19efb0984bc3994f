#pragma once
// The MIDI input of an instrument track: where the instrument's MIDI comes from
// (one source's controller, any source, or none) and the MIDI-thru settings that
// shape what it receives. The delivery itself is its CAEMIDIDestination.
//
//   CAEMIDIAU input(session, instrumentUnit);       // a virtual destination named after the unit
//   korvo::midi::ThruParamsBuffer thru;              // defaults: everything passes
//   thru.params().lowNote = 36;
//   input.SetThruParams(&thru.params(), nullptr);    // copied
//   input.SetMIDISource(controller);                 // or SetAnyMIDISource(true)
//   input.SetActive(true);                           // the track plays: MIDI flows
//
// Without thru settings an instrument receives nothing. Main-thread object.
//
// Saved form (the "midi" dictionary of an instrument source):
//   "midi thru connection": {"midi thru data": data (stored byte order), "name": string}  (with settings)
//   "midi source uid": SInt32, "name": the controller's name                              (with a source)
//   "name": "any midi source" or "none midi source"                                       (without one)

#include "engine/CAEMIDIDestination.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"
#include "platform/midi/ThruParams.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

class CAESession;
class CAEMIDIController;

class CAEMIDIAU {
public:
    // Copies the unit, loads its names and creates the destination named after
    // it (its unit name, else its component name). Throws like the destination.
    CAEMIDIAU(CAESession* session, const CAAudioUnit& instrument);
    CAEMIDIAU(const CAEMIDIAU&) = delete;
    CAEMIDIAU& operator=(const CAEMIDIAU&) = delete;
    // Disables the destination, detaches it from every controller, clears its
    // settings and releases data and name.
    ~CAEMIDIAU();

    bool IsAnyMIDISource() const { return mAnySource; }
    bool IsActive() const { return mActive; }
    CAEMIDIController* GetMIDISource() const { return mSource; }
    // The settings in host order (null without any), and their name (may be null).
    const korvo::midi::ThruParams* GetThruParams() const;
    korvo::core::String* GetThruName() const { return mThruName.get(); }
    CAEMIDIDestination& GetDestination() { return mDestination; }
    const CAAudioUnit& GetUnit() const { return mUnit; }

    // Each returns 0 or the first error of a controller. While the input is
    // active, what is sent to the instrument's own destination plays it too,
    // with or without a chosen source (not in any-source mode, where it is
    // heard through the sources already).
    korvo::Status SetActive(bool active);
    korvo::Status SetMIDISource(CAEMIDIController* controller);
    korvo::Status SetAnyMIDISource(bool on);
    // `params` must hold the bytes its counts declare (null: no settings).
    korvo::Status SetThruParams(const korvo::midi::ThruParams* params, korvo::core::String* name);
    // The same from raw record bytes: -1 (and nothing changes) when the bytes are
    // shorter than the record's fixed part or than its own counts declare.
    korvo::Status SetThruParams(std::span<const std::byte> bytes, korvo::core::String* name);

    // The saved form; the selected source is recorded as used by the session. 0.
    korvo::Status Save(CAESession* session, korvo::core::Ref<korvo::core::MutableDictionary>& out) const;
    // Restores source and settings: -1 for a "midi source uid" that is not a
    // number and for thru data that does not hold its own counts; a controller's
    // error; else 0. Sources not found leave the selection unchanged.
    korvo::Status Restore(const korvo::core::Dictionary* dictionary);

    // "\tMIDI Source: Name:<name>\n", "\t*Any* MIDI Source" or "\t*No* MIDI Source".
    void Print(FILE* file) const;

private:
    // Attach (connect) or detach the destination.
    korvo::Status ChangeActive(bool active);
    korvo::Status ChangeMIDISource(CAEMIDIController* controller);
    korvo::Status ChangeAnyMIDISource(bool on);
    korvo::Status ChangeThruParams(const korvo::midi::ThruParams* params, korvo::core::String* name);
    korvo::Status SyncOwnInput(korvo::Status result);
    korvo::Status ConnectToController(bool connect, CAEMIDIController* controller);
    korvo::Status ReconnectToController(CAEMIDIController* controller);
    // Any-source mode: attach to (or detach from) every source, present and to come.
    korvo::Status ConnectToAnySource(bool connect);
    korvo::Status ReconnectToAnySource();
    // The selected source, or every source in any-source mode.
    korvo::Status ReconnectSelection();
    static std::string_view NameOf(CAAudioUnit& unit);

    CAAudioUnit mUnit;
    CAEMIDIDestination mDestination;
    CAEMIDIController* mSource = nullptr;
    std::unique_ptr<korvo::midi::ThruParamsBuffer> mThruData; // host order
    korvo::core::Ref<korvo::core::String> mThruName;
    bool mActive = false;
    bool mAnySource = false;
};

// The stored byte order of thru settings: version and the six value transforms
// big-endian, counts in host order, the endpoint references of the listed
// sources and destinations written as 0, the first control transform's 16-bit
// fields byte-swapped when the control-transform count is odd. Both return a
// new copy, or null when the bytes do not hold a whole record (see
// ThruParams::fits; the counts are always read in host order).
korvo::core::Ref<korvo::core::Data> CopyMIDIThruParamsToStoredForm(std::span<const std::uint8_t> hostOrder);
korvo::core::Ref<korvo::core::Data> CopyMIDIThruParamsFromStoredForm(std::span<const std::uint8_t> stored);
