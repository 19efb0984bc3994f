/*
 * Turns platform ticks into nanoseconds with a ratio that is read once into a function-local
 * static, so calling InitializeHostTimeBase early only moves that first read forward.
 */
#include "engine/utility/CAHostTimeBase.h"

#include "platform/core/HostTime.h"

namespace {

struct HostTimeBase {
    std::uint64_t toNanosNumerator;
    std::uint64_t toNanosDenominator;
};

const HostTimeBase& Base()
{
    static const HostTimeBase base = [] {
        const korvo::core::HostTimebase timebase = korvo::core::hostTimebase();
        return HostTimeBase{timebase.numerator, timebase.denominator};
    }();
    return base;
}

} // namespace

void InitializeHostTimeBase()
{
    (void)Base();
}

std::uint64_t GetCurrentHostTimeInNanos()
{
    return ConvertHostTimeToNanos(korvo::core::hostTime());
}

std::uint64_t ConvertHostTimeToNanos(std::uint64_t hostTime)
{
    const HostTimeBase& base = Base();
    if (base.toNanosNumerator == base.toNanosDenominator)
        return hostTime; // exact: no detour through a double
    // A double holds 53 significant bits, so tick counts above 2^53 lose their lowest digits on
    // this path.
    return std::uint64_t(double(hostTime) / double(base.toNanosDenominator) * double(base.toNanosNumerator));
}
