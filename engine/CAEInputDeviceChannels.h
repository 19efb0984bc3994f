#pragma once
// Use counts of the audio device's input channels. A channel is in use while
// its count is above 0; the used channels, in ascending order, are what the
// session's output unit delivers on its input side (its channel map).
//
// Main thread only.

#include "engine/utility/CAAudioUnit.h"
#include "platform/core/Status.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

class CAESession;

class CAEInputDeviceChannels {
public:
    static constexpr std::uint32_t kNumChannels = 256;

    // All counts 0.
    CAEInputDeviceChannels(CAESession* session, const CAAudioUnit& deviceUnit);

    // Counts channels [start, start + count) once more (add) or once less (never
    // below 0). -50, changing nothing, for an empty range, a range ending beyond
    // 256, or, when adding, a range the device's input can't deliver.
    korvo::Status UpdateChannelUse(std::uint32_t start, std::uint32_t count, bool add);
    // Gives the output unit's input side the session format with as many
    // channels as are in use and the used channels as its channel map (all -1
    // when none is in use).
    korvo::Status SetDeviceInputChannelMap();
    // UpdateChannelUse, then SetDeviceInputChannelMap.
    korvo::Status ChangeChannelUse(std::uint32_t start, std::uint32_t count, bool add);
    // Every count back to 0 (no map change).
    void ClearChannelUse();

    // The used channels in ascending order.
    std::vector<std::uint32_t> CopyUsedChannels() const;
    std::uint32_t GetNumberUsedChannels() const;
    std::int32_t GetUseCount(std::uint32_t channel) const;
    // The device's input channel count (0 when unreadable).
    std::uint32_t GetDeviceChannelCount() const;
    // Whether [start, start + count) is a range the device can deliver.
    bool CanDeliver(std::uint32_t start, std::uint32_t count) const;

    void Print(FILE* file) const;

private:
    CAESession* mSession;
    CAAudioUnit mDeviceUnit;
    std::array<std::int32_t, kNumChannels> mUseCounts{};
    std::uint32_t mNumChannels = kNumChannels;
};
