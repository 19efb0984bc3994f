#pragma once
// The clock's timebase: the sample time that an output unit has rendered.
//
// The clock reads three things of it: the sample time at the start of the
// latest render cycle, the host time of that moment and the sample rate. An
// output unit feeds a RenderTimebase from its pre-render notification (the time
// stamp of the cycle about to be rendered); a test feeds it directly.

#include "platform/clock/Seqlock.h"

#include <cstdint>

namespace korvo::clock {

struct TimebaseTime {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;
    double sampleRate = 0;
};

class Timebase {
public:
    virtual ~Timebase() = default;
    // The latest cycle's time; false before the first cycle. Lock-free.
    virtual bool read(TimebaseTime& time) const noexcept = 0;
};

class RenderTimebase final : public Timebase {
public:
    // Called by the render thread at the start of every cycle (no lock, no allocation).
    void renderCycle(double sampleTime, std::uint64_t hostTime, double sampleRate) noexcept
    {
        state_.store({{sampleTime, hostTime, sampleRate}, true});
    }
    // Forgets the cycles seen (the device stopped).
    void reset() noexcept { state_.store({}); }

    bool read(TimebaseTime& time) const noexcept override
    {
        const State s = state_.load();
        time = s.time;
        return s.valid;
    }

private:
    struct State {
        TimebaseTime time;
        bool valid = false;
    };
    detail::Seqlock<State> state_;
};

} // namespace korvo::clock
