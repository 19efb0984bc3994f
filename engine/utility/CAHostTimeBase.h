#pragma once
// The process-wide host-time base, read from the platform's monotonic clock
// (platform/core/HostTime.h: ticks of one nanosecond). The conversions there
// serve callers that need more than these.

#include <cstdint>

// Reads the timebase; the functions below do so on first use.
void InitializeHostTimeBase();
std::uint64_t GetCurrentHostTimeInNanos();
// Host time / timebase denominator x numerator.
std::uint64_t ConvertHostTimeToNanos(std::uint64_t hostTime);
