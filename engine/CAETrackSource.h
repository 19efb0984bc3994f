#pragma once
// What feeds tracks: the unit whose output elements are the heads of one or
// more tracks. Three kinds derive from it: CAEAUSource (a generator, or an
// insert serving as side-chain source), CAESynthSource (an instrument with its
// MIDI input and audio inputs) and CAEAudioSource (a run of device input
// channels on the device-input mixer).
//
// A source is active while it has to produce sound: its tracks call
// UpdateActive with considerTracks set exactly while the graph runs, so every
// source is inactive while the graph is stopped.
//
// Main thread only.

#include "engine/utility/CAAudioUnit.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAESession;
class CAETrack;
class CAEAudioSource;
class CAEAUSource;
class CAESynthSource;

class CAETrackSource {
public:
    // Inactive, no tracks.
    CAETrackSource(CAESession* session, const CAAudioUnit& unit);
    CAETrackSource(const CAETrackSource&) = delete;
    CAETrackSource& operator=(const CAETrackSource&) = delete;

    // Prints to the standard output through Print(FILE*).
    virtual void Print() const;
    // The class's debug text (PrintInfo).
    virtual void Print(FILE* file) const;
    virtual ~CAETrackSource();
    // Class-specific debug text; nothing here.
    virtual void PrintInfo(FILE* file) const;
    // Makes the unit ready to sound, or lets it rest.
    virtual korvo::Status SetActive(bool active) = 0;
    // Removes every track from the track mixer, last first, until none is left or
    // a removal fails (its status is returned).
    virtual korvo::Status RemoveAllTracks();

    const CAAudioUnit& GetUnit() const { return mUnit; }
    CAESession* GetSession() const { return mSession; }
    bool IsActive() const { return mIsActive != 0; }

    std::uint32_t GetNumberTracks() const { return std::uint32_t(mTracks.size()); }
    // Null out of range.
    CAETrack* GetTrack(std::uint32_t index) const;
    bool HasTrack(const CAETrack* track) const;
    // Appends unless already present.
    void AddTrack(CAETrack* track);
    // Removes the first occurrence.
    void RemoveTrack(CAETrack* track);

    // Wanted state: considerTracks and at least one track sounding. When it
    // differs from the current one, SetActive(wanted) and, on success, store it.
    korvo::Status UpdateActive(bool considerTracks);
    // SetActive and, on success, the state stored: for a source that follows
    // another one rather than tracks of its own (an instrument's device inputs).
    korvo::Status SetActiveState(bool active);
    // Disconnects the unit's graph connections: 1 its inputs, 2 its outputs, -1
    // all; then a synchronous update.
    korvo::Status DisconnectUnit(std::int32_t which);

protected:
    CAAudioUnit mUnit;
    std::int32_t mIsActive = 0;
    std::vector<CAETrack*> mTracks;
    CAESession* mSession;
};

// Type-safe conversions; null for a null pointer or another kind. A
// CAESynthSource qualifies as an AU source.
CAEAudioSource* AsAudioSource(CAETrackSource* source);
const CAEAudioSource* AsAudioSource(const CAETrackSource* source);
CAEAUSource* AsAUSource(CAETrackSource* source);
const CAEAUSource* AsAUSource(const CAETrackSource* source);
CAESynthSource* AsSynthSource(CAETrackSource* source);
const CAESynthSource* AsSynthSource(const CAETrackSource* source);
