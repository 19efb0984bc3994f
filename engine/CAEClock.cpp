#include "engine/CAEClock.h"

using korvo::Status;
namespace status = korvo::status;

CAEClock::CAEClock(CAESession* session) : mSession(session) {}

CAEClock::~CAEClock() = default;

void CAEClock::SessionStarted() {}

void CAEClock::SessionStopped() {}

Status CAEClockBeatAndTempoProc(void*, double*, double*) { return status::cannotDoInCurrentContext; }

Status CAEClockMusicalTimeLocationProc(void*, std::uint32_t*, float*, std::uint32_t*, double*)
{
    return status::cannotDoInCurrentContext;
}

Status CAEClockTransportStateProc(void*, bool*, bool*, double*, bool*, double*, double*)
{
    return status::cannotDoInCurrentContext;
}
