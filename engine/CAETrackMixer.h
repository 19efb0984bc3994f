#pragma once
// The session's track mixer: track k on input element k; output 0 carries the
// main mix, output k + 1 send bus k. Tracks are added by the strip operations
// still to come; a fresh track mixer has one input element and no strips.

#include "engine/CAEStripMixer.h"

class CAETrackMixer : public CAEStripMixer {
public:
    // Built without upstream: one input element.
    CAETrackMixer(CAESession* session, const CAAudioUnit& mixerUnit);
    ~CAETrackMixer() override;

protected:
    const char* StripKindName() const override { return "Tracks"; }
};
