/*
 * Reads the monotonic clock and folds its seconds and nanoseconds into one tick count.
 */
#include "platform/core/HostTime.h"

#include <ctime>

namespace korvo::core {

std::uint64_t hostTime() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * kHostTicksPerSecond + std::uint64_t(ts.tv_nsec);
}

} // namespace korvo::core
