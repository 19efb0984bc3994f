#pragma once
// The session's track mixer: track k on input element k; output 0 carries the
// main mix, output k + 1 send bus k. A fresh track mixer has one input element
// and no strips.

#include "engine/CAEStripMixer.h"

class CAETrackMixer : public CAEStripMixer {
public:
    // Built without upstream: one input element.
    CAETrackMixer(CAESession* session, const CAAudioUnit& mixerUnit);
    ~CAETrackMixer() override;

    // An empty track restored from the dictionary; the track finds its source and
    // attaches itself.
    korvo::Status NewStrip(const korvo::core::Value* dictionary) override;
    // Nothing for a track.
    korvo::Status SaveStripExtra(CAEffectStrip* strip, korvo::core::MutableDictionary& dictionary) const override;

protected:
    const char* StripKindName() const override { return "Tracks"; }
};
