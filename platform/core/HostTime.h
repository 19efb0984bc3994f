#pragma once
// Host time: a monotonic clock in ticks of one nanosecond (CLOCK_MONOTONIC), so
// the timebase is 1/1 and there are 1e9 ticks per second. Every function here is
// safe on the render thread (no lock, no allocation, no blocking call).

#include <cstdint>

namespace korvo::core {

inline constexpr std::uint64_t kHostTicksPerSecond = 1'000'000'000;

// Ratio from ticks to nanoseconds: ns = ticks * numerator / denominator.
struct HostTimebase {
    std::uint32_t numerator = 1;
    std::uint32_t denominator = 1;
};
constexpr HostTimebase hostTimebase() noexcept { return {}; }

// The current host time in ticks; never goes backwards.
std::uint64_t hostTime() noexcept;
// The current host time in nanoseconds.
inline std::uint64_t hostTimeInNanos() noexcept { return hostTime(); }

constexpr std::uint64_t hostTimeToNanos(std::uint64_t ticks) noexcept { return ticks; }
constexpr std::uint64_t nanosToHostTime(std::uint64_t nanos) noexcept { return nanos; }
constexpr double hostTimeToSeconds(std::uint64_t ticks) noexcept { return double(ticks) / 1e9; }
// Negative or NaN seconds give 0; values past the range saturate.
constexpr std::uint64_t secondsToHostTime(double seconds) noexcept
{
    if (!(seconds > 0))
        return 0;
    const double ticks = seconds * 1e9;
    if (ticks >= 18446744073709551615.0)
        return UINT64_MAX;
    return std::uint64_t(ticks + 0.5);
}

} // namespace korvo::core
