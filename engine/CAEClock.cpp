#include "engine/CAEClock.h"

using korvo::Status;
namespace status = korvo::status;
namespace core = korvo::core;

bool TapTempoDetector::Tap(std::uint64_t, double*) { return false; }

CAEClock::CAEClock(CAESession* session) : mSession(session) {}
CAEClock::~CAEClock() = default;
void CAEClock::SetTempo(double) {}
double CAEClock::GetCurrentTempo() const { return mTempo.load(); }
void CAEClock::SetMetre(std::uint16_t, std::uint16_t) {}
void CAEClock::SetMinimumTempo(std::uint32_t) {}
void CAEClock::SetMaximumTempo(std::uint32_t) {}
void CAEClock::Start() {}
void CAEClock::Stop() {}
Status CAEClock::ReturnToZero() { return -4; }
void CAEClock::TapTempo() {}
void CAEClock::TapTempo(std::uint64_t) {}
Status CAEClock::UseInternalSync() { return -4; }
Status CAEClock::SyncToMIDIClock(korvo::midi::EndpointRef) { return -4; }
void CAEClock::GetCurrentBarBeat(std::uint32_t*, std::uint16_t*, std::uint16_t*) const {}
void CAEClock::GetStartBarBeat(std::uint32_t*, std::uint16_t*, std::uint16_t*) const {}
void CAEClock::BeatsToBarBeat(double, std::uint32_t*, std::uint16_t*, std::uint16_t*) const {}
void CAEClock::SessionStarted() {}
void CAEClock::SessionStopped() {}
Status CAEClock::Save(CAESession*, core::Ref<core::MutableDictionary>&) const { return -4; }
void CAEClock::Restore(const core::Dictionary*) {}
void CAEClock::UpdateRenderInfo(double) {}
void CAEClock::ComputeBarPosition(double, double, std::uint16_t, double, double*, std::uint32_t*) {}

Status CAEClockBeatAndTempoProc(void*, double*, double*) { return status::cannotDoInCurrentContext; }

Status CAEClockMusicalTimeLocationProc(void*, std::uint32_t*, float*, std::uint32_t*, double*)
{
    return status::cannotDoInCurrentContext;
}

Status CAEClockTransportStateProc(void*, bool*, bool*, double*, bool*, double*, double*)
{
    return status::cannotDoInCurrentContext;
}
