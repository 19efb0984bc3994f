/*
 * Sums render durations in host ticks and converts them to a fraction of the buffer period only
 * when a load is read, which keeps AddSample to a few atomic operations on the I/O thread.
 */
#include "engine/CAECPULoad.h"

#include "engine/utility/CAHostTimeBase.h"

void CAECPULoad::Reset(double nanosPeriod)
{
    mHostTimeTotal.store(0, std::memory_order_relaxed);
    mHostTimeMax.store(0, std::memory_order_relaxed);
    mNumSamples.store(0, std::memory_order_relaxed);
    mNanosPeriod.store(nanosPeriod, std::memory_order_relaxed);
}

float CAECPULoad::GetMaxLoad()
{
    const std::uint64_t max = mHostTimeMax.exchange(0, std::memory_order_relaxed);
    const double period = mNanosPeriod.load(std::memory_order_relaxed);
    // The negated test also turns away a NaN period.
    if (!(period > 0))
        return 0;
    return float(double(ConvertHostTimeToNanos(max)) / period);
}

float CAECPULoad::GetAverageLoad()
{
    const std::int32_t count = mNumSamples.load(std::memory_order_relaxed);
    if (count <= 0)
        return 0;
    const std::uint64_t total = mHostTimeTotal.exchange(0, std::memory_order_relaxed);
    mNumSamples.store(0, std::memory_order_relaxed);
    const double period = mNanosPeriod.load(std::memory_order_relaxed);
    if (!(period > 0))
        return 0;
    // A mean of 2 ms against a 10 ms period gives 0.2.
    return float(double(ConvertHostTimeToNanos(total / std::uint64_t(count))) / period);
}

void CAECPULoad::AddSample(std::uint64_t hostTicks)
{
    mHostTimeTotal.fetch_add(hostTicks, std::memory_order_relaxed);
    mNumSamples.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t max = mHostTimeMax.load(std::memory_order_relaxed);
    // A failed exchange reloads max, so the loop ends once a value at least as large is stored.
    while (hostTicks > max && !mHostTimeMax.compare_exchange_weak(max, hostTicks, std::memory_order_relaxed)) {
    }
}
