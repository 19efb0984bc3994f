#pragma once
// What the benchmarks that time a render cycle against a plain loop of the same
// units share: output buffers, a rig that notes any failed call and hands out
// consecutive time stamps, and the loop that times one rig's cycle.

#include "platform/audiounit/Types.h"
#include "platform/core/AudioTypes.h"
#include "platform/core/Status.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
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

class Rig {
public:
    Rig(std::uint32_t frames, std::uint32_t channels) : frames_(frames), out_(frames, channels) {}
    bool failed() const { return failed_; }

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

// Times the cycle of a rig `R` built for the case's slice length (its first argument).
template <class R>
void runRig(benchmark::State& state)
{
    R rig(std::uint32_t(state.range(0)));
    if (rig.failed()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state)
        rig.cycle();
    if (rig.failed())
        state.SkipWithError("render failed");
}

} // namespace korvo::bench
