#pragma once
// The session's return mixer: input 0 carries the main mix from the track
// mixer's output 0 (its one input strip); input k + 1 the return of send bus k;
// output i feeds output bus i. Send buses are added by the operations still to
// come.

#include "engine/CAEStripMixer.h"

class CAEReturnMixer : public CAEStripMixer {
public:
    // `upstream` is the track mixer's unit; `n` the number of its outputs taken as
    // input strips (1: the main mix).
    CAEReturnMixer(CAESession* session, const CAAudioUnit& mixerUnit, const CAAudioUnit& upstream, std::uint32_t n);
    ~CAEReturnMixer() override;

protected:
    const char* StripKindName() const override { return "Send Buses"; }
};
