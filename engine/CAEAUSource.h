#pragma once
// A track source that is a unit of the graph: a generator, or an insert of some
// track serving as side-chain source (its extra output elements feed tracks of
// their own). Its index is its position in its manager's list, kept by the
// manager. Instruments are CAESynthSources.
//
// Main thread only.

#include "engine/CAETrackSource.h"
#include "platform/core/Value.h"

#include <cstdint>

class CFDictionaryWrapper;
class UnitConnectionInfo;

class CAEAUSource : public CAETrackSource {
public:
    // No name, no owner track, index 0.
    CAEAUSource(CAESession* session, const CAAudioUnit& unit);
    // Removes the unit's MIDI mappings from the controller list when it exists.
    ~CAEAUSource() override;

    // "CAEAUSource:%p, IsActive=%d, Num Tracks:%d\n" and the unit.
    void PrintInfo(FILE* file) const override;
    // Deactivating does nothing. Activating while the graph runs (not for a
    // side-chain source): a unit that feeds no track is primed with one slice of
    // silence, otherwise reset.
    korvo::Status SetActive(bool active) override;
    // The class's own keys of the source dictionary; nothing here.
    virtual korvo::Status SaveExtra(CFDictionaryWrapper& dict, bool auStripForm) const;

    std::uint32_t GetIndex() const { return mIndex; }
    void SetIndex(std::uint32_t index) { mIndex = index; }
    // The document's name for the source, or null.
    korvo::core::String* GetName() const { return mName.get(); }
    // Replaces the name (retained); null clears it.
    void SetName(korvo::core::String* name);
    // For a side-chain source: the track whose insert the unit is; else null.
    CAETrack* GetOwnerTrack() const { return mOwnerTrack; }
    void SetOwnerTrack(CAETrack* track) { mOwnerTrack = track; }

    // The output element on which a new track of `channels` channels can be fed:
    // -1 with status 0 for the system's DLS synth (it picks its own); else the
    // first output element that feeds nothing with exactly that many channels;
    // else, on a dynamic output scope whose channel limit allows it, a new element
    // (the current element count); else -1. A failed property read gives -1 and
    // its status.
    korvo::Status FindFreeOutputElement(std::uint32_t channels, std::int32_t* element) const;
    // A new list of the unit's inputs fed from the device-input mixer (the device
    // channels and input element of each); none (out stays null) when the unit
    // has no input elements. The receiver deletes it.
    korvo::Status GetInputConnections(UnitConnectionInfo** out) const;
    // A new list of the unit's outputs: one track entry per track (its head
    // element and the track). The receiver deletes it.
    korvo::Status GetOutputConnections(UnitConnectionInfo** out) const;

    // The source dictionary: the unit's state from the session, "unit", "name"
    // (unless auStripForm) and SaveExtra's keys. A new dictionary for the caller.
    korvo::Status Save(korvo::core::Ref<korvo::core::MutableDictionary>& out, bool auStripForm) const;
    // The AU strip of the whole source: {"strips": the tracks' strip dictionaries
    // in AU-strip form, "name": the name or "Untitled", "source": Save(true)}.
    korvo::Status CopyAUStripDictionary(korvo::core::Ref<korvo::core::MutableDictionary>& out) const;
    // How a track names this source: "source elementID" = element, then for a
    // side-chain source "track index" and "effect index" (-1 when the unit is not
    // among its owner track's inserts), else "source index".
    korvo::Status SaveReference(korvo::core::Ref<korvo::core::MutableDictionary>& out, std::uint32_t element) const;

protected:
    std::uint32_t mIndex = 0;
    korvo::core::Ref<korvo::core::String> mName;
    CAETrack* mOwnerTrack = nullptr;
};
