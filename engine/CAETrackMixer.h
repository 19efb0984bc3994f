#pragma once
// The session's track mixer: track k on input element k; output 0 carries the
// main mix, output k + 1 send bus k. A fresh track mixer has one input element
// and no strips.

#include "engine/CAEStripMixer.h"

#include <vector>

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

    // A send to the bus strip was switched off and deleted: the bus's outputs
    // must stay on while other tracks feed it, so their sends to it are
    // refreshed and applied again (CAETrack::ReapplySendTo) - at once, or once
    // per bus at the end of the session's batch of edits when one is open.
    void SendToBusDeleted(const CAEffectStrip* busStrip);
    // At the end of a batch: what SendToBusDeleted put off, for the buses still
    // on the return mixer.
    void ApplyDeferredSends();

protected:
    const char* StripKindName() const override { return "Tracks"; }

private:
    void ReapplySendsTo(const CAEffectStrip* busStrip);
    // Buses whose sends wait for the end of the batch (compared, never followed,
    // until the return mixer is known to hold them).
    std::vector<const CAEffectStrip*> mDeferredBuses;
};
