#pragma once
// Render-time statistics of a session: how long each render cycle of the output
// unit took, as a fraction of one I/O buffer's duration.
//
// The render notification (I/O thread) adds a sample per cycle; the main thread
// reads and resets the loads. Every field is an atomic, so no lock is taken; a
// sample that lands between a read and its reset may be lost.

#include <atomic>
#include <cstdint>

class CAECPULoad {
public:
    // Clears the statistics and stores the buffer period in nanoseconds.
    void Reset(double nanosPeriod);
    // The longest render since the last call, as a load; resets the maximum. 0
    // while no period is known.
    float GetMaxLoad();
    // The mean render time since the last call, as a load; resets the total and
    // count. 0 when no render was measured or no period is known.
    float GetAverageLoad();
    // One render time in host-time ticks (I/O thread).
    void AddSample(std::uint64_t hostTicks);

    double GetNanosPeriod() const { return mNanosPeriod.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> mHostTimeTotal{0};
    std::atomic<std::uint64_t> mHostTimeMax{0};
    std::atomic<std::int32_t> mNumSamples{0};
    std::atomic<double> mNanosPeriod{0};
};
