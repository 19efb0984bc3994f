#pragma once
// What the benchmarks that time a render cycle against a plain loop of the same
// units share: output buffers, the record of what a batch of cycles played,
// and a rig that notes any failed call and hands out consecutive time stamps.

#include "platform/audiounit/Types.h"
#include "platform/core/AudioTypes.h"
#include "platform/core/Status.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace korvo::bench {

// A render callback for inputs whose buffers already hold what they should.
inline Status leaveInputAsIs(void*, au::RenderFlags*, const TimeStamp*, au::Element, std::uint32_t, BufferList*)
{
    return status::ok;
}

// Output buffers of one render, one buffer per channel.
class RenderOut {
public:
    RenderOut(std::uint32_t frames, std::uint32_t channels) : data(std::size_t(frames) * channels), headers_(channels)
    {
        for (std::uint32_t c = 0; c < channels; ++c)
            headers_[c] = {1, std::uint32_t(frames * sizeof(float)), data.data() + std::size_t(c) * frames};
        list = {channels, headers_.data()};
    }
    RenderOut(const RenderOut&) = delete;
    RenderOut& operator=(const RenderOut&) = delete;

    std::vector<float> data;
    BufferList list;

private:
    std::vector<AudioBuffer> headers_;
};

// What one side of a benchmark played in a batch: per output channel, the
// batch's cycles one after another, each written by its own cycle, so that a
// check after the batch sees every cycle. poison() fills it with NaN before a
// batch, so that a cycle that wrote nothing cannot pass for one that did.
class Played {
public:
    Played() = default;
    Played(std::uint32_t channels, std::uint32_t frames, int cycles) { resize(channels, frames, cycles); }

    void resize(std::uint32_t channels, std::uint32_t frames, int cycles)
    {
        frames_ = frames;
        cycles_ = cycles;
        data_.assign(channels, std::vector<float>(std::size_t(frames) * std::size_t(cycles)));
    }
    float* at(std::uint32_t channel, int cycle) { return data_[channel].data() + std::size_t(cycle) * frames_; }
    const float* at(std::uint32_t channel, int cycle) const
    {
        return data_[channel].data() + std::size_t(cycle) * frames_;
    }
    // Points the list's buffers (as many as it has, at most one per channel)
    // at the cycle's place.
    void point(BufferList& list, int cycle)
    {
        for (std::uint32_t c = 0; c < list.count && c < channels(); ++c)
            list.buffers[c].data = at(c, cycle);
    }
    void poison()
    {
        for (auto& channel : data_)
            std::fill(channel.begin(), channel.end(), std::numeric_limits<float>::quiet_NaN());
    }
    std::uint32_t channels() const { return std::uint32_t(data_.size()); }
    std::uint32_t frames() const { return frames_; }
    int cycles() const { return cycles_; }

private:
    std::uint32_t frames_ = 0;
    int cycles_ = 0;
    std::vector<std::vector<float>> data_;
};

class Rig {
public:
    Rig(std::uint32_t frames, std::uint32_t channels) : frames_(frames), out_(frames, channels) {}
    bool failed() const { return failed_; }
    std::uint32_t frames() const { return frames_; }

protected:
    void ok(Status s)
    {
        if (s != status::ok)
            failed_ = true;
    }
    TimeStamp next()
    {
        TimeStamp ts;
        ts.sampleTime = sampleTime_;
        ts.flags = timeStampFlags::sampleTimeValid;
        sampleTime_ += frames_;
        return ts;
    }

    std::uint32_t frames_;
    RenderOut out_;
    double sampleTime_ = 0;
    bool failed_ = false;
};

} // namespace korvo::bench
