#pragma once
// Small helpers for the built-in unit tests: constant-value input callbacks that
// count their pulls, and rendering one output element into owned buffers.

#include "platform/audiounit/Unit.h"
#include "platform/core/AudioTypes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvo::units::testing {

// A render callback feeding constant values, one per channel (0 past the list).
struct ConstantSource {
    std::vector<float> values;
    int pulls = 0;

    static Status proc(void* refCon, au::RenderFlags*, const TimeStamp*, au::Element, std::uint32_t frames,
                       BufferList* data)
    {
        auto* self = static_cast<ConstantSource*>(refCon);
        ++self->pulls;
        for (std::uint32_t c = 0; c < data->count; ++c) {
            if (!data->channel(c))
                return status::badArgument;
            const float v = c < self->values.size() ? self->values[c] : 0.0f;
            std::fill_n(data->channel(c), frames, v);
        }
        return status::ok;
    }

    au::RenderCallbackStruct callback() { return {&ConstantSource::proc, this}; }
};

inline TimeStamp sampleTimeStamp(double sampleTime)
{
    TimeStamp ts;
    ts.sampleTime = sampleTime;
    ts.flags = timeStampFlags::sampleTimeValid;
    return ts;
}

// Renders `frames` frames of output element `element` (of `channels` channels)
// into buffers owned by the result.
struct Rendered {
    Status status = status::ok;
    std::vector<std::vector<float>> channels;
};

inline Rendered renderElement(au::Unit& unit, au::Element element, std::uint32_t channels, const TimeStamp& ts,
                              std::uint32_t frames)
{
    Rendered r;
    r.channels.assign(channels, std::vector<float>(frames, -99.0f));
    std::vector<AudioBuffer> buffers(channels);
    for (std::uint32_t c = 0; c < channels; ++c)
        buffers[c] = {1, std::uint32_t(frames * sizeof(float)), r.channels[c].data()};
    BufferList list{channels, buffers.data()};
    au::RenderFlags flags = 0;
    r.status = unit.render(&flags, ts, element, frames, list);
    // A unit may hand back its own memory instead of filling ours.
    for (std::uint32_t c = 0; c < channels; ++c)
        if (buffers[c].data != r.channels[c].data())
            std::copy_n(static_cast<const float*>(buffers[c].data), frames, r.channels[c].data());
    return r;
}

} // namespace korvo::units::testing
