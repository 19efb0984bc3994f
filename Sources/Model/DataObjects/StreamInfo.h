#pragma once
// One stream of an audio device section: its name, its position among the
// section's streams and the device channels it carries (0-based).

#include "platform/audiodevice/DeviceTypes.h"
#include "platform/core/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>

class StreamInfo {
public:
    // What the device said of the stream when it was read (the device
    // functions read every stream of a section into one of these).
    StreamInfo(korvo::device::StreamID stream, std::optional<std::string> name, korvo::core::Range channels)
        : mName(std::move(name)), mRange(channels), mStreamID(stream)
    {
    }

    korvo::device::StreamID streamID() const { return mStreamID; }
    const std::optional<std::string>& name() const { return mName; }
    // Location: the stream's first device channel, 0-based; length: its channels.
    korvo::core::Range channelRange() const { return mRange; }
    std::int64_t numChannels() const { return std::int64_t(mRange.length); }
    std::int64_t startChannel() const { return std::int64_t(mRange.location); }
    std::int64_t endChannel() const { return std::int64_t(mRange.location + mRange.length) - 1; }

    void setIndex(std::int64_t index) { mIndex = index; }
    std::int64_t index() const { return mIndex; }

private:
    std::optional<std::string> mName;
    korvo::core::Range mRange;
    std::int64_t mIndex = 0;
    korvo::device::StreamID mStreamID = 0;
};
