#pragma once
// How one unit of the session's graph is connected, element by element, on one
// side (its inputs or its outputs): for each element either a run of device
// input channels or a track. The engine hands it to the side-chain and source
// editors and takes it back from them; strips store input lists as "input side
// chains".
//
//   UnitConnectionInfo* info = nullptr;
//   source->GetOutputConnections(&info);      // a new list; the receiver deletes it
//   for (std::uint32_t i = 0; i < info->GetCount(); ++i)
//       if (const UnitConnectionInfo::Entry* e = info->GetEntry(i); e->mKind == UnitConnectionInfo::kTrack)
//           ...
//   delete info;
//
// Main thread only.

#include "platform/audiounit/Types.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAAudioUnit;
class CAEAudioSource;
class CAETrack;

class UnitConnectionInfo {
public:
    // Entry kinds; any other value is invalid.
    static constexpr std::int32_t kDeviceChannels = 0;
    static constexpr std::int32_t kTrack = 1;

    // Bounds on what a saved list may ask for: an element number and the end
    // of a device channel run (start + count).
    static constexpr std::uint32_t kMaxElement = 1024;
    static constexpr std::uint32_t kMaxDeviceChannelEnd = 256;

    struct Entry {
        std::int32_t mKind = kDeviceChannels;
        std::uint32_t mElement = 0;
        std::uint32_t mStartChannel = 0;      // kind 0; 0 for a track
        std::uint32_t mNumChannels = 0;       // kind 0; 0 for a track
        CAEAudioSource* mSource = nullptr;    // kind 0; null when read from a dictionary
        CAETrack* mTrack = nullptr;           // kind 1
    };

    // An empty list of the unit's inputs (scope input) or outputs (scope output).
    UnitConnectionInfo(CAAudioUnit* unit, korvo::au::Scope scope);

    CAAudioUnit* GetUnit() const { return mUnit; }
    bool IsInput() const { return mIsInput; }

    // Appends {0, element, start, count, no source, no track}.
    void AddDeviceChannels(std::uint32_t element, std::uint32_t startChannel, std::uint32_t numChannels);
    // Appends {0, element, the source's channels, source, no track}.
    void AddDeviceSource(std::uint32_t element, CAEAudioSource* source);
    // Appends {1, element, 0, 0, no source, track}.
    void AddTrack(std::uint32_t element, CAETrack* track);
    // Appends an entry as it stands (any kind; for callers that build lists by hand).
    void AddEntry(const Entry& entry) { mEntries.push_back(entry); }

    // Null at or beyond the end.
    const Entry* GetEntry(std::uint32_t index) const;
    Entry* GetEntry(std::uint32_t index);
    std::uint32_t GetCount() const { return std::uint32_t(mEntries.size()); }
    bool IsEmpty() const { return mEntries.empty(); }

    // A new array with one dictionary per device entry ("element ID", "start
    // channel", "number channels"); -50 when the list holds a track entry;
    // entries of other kinds are skipped.
    korvo::Status Save(korvo::core::Ref<korvo::core::MutableArray>& out) const;
    // Reads such an array into an empty list: -50 when the value is not an
    // array, the list is not empty, or an element is not a dictionary with the
    // three integers inside the bounds above (the entries read so far stay).
    korvo::Status Restore(const korvo::core::Value* array);

    void Print(FILE* file) const;

private:
    CAAudioUnit* mUnit;
    bool mIsInput;
    std::vector<Entry> mEntries;
};
