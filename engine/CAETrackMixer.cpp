/*
 * Creates the session's tracks from saved dictionaries and keeps other tracks' sends to a bus
 * applied after one send to it is deleted. Outside a batch of edits the sends are applied at once;
 * inside one the bus is noted, and ApplyDeferredSends, due when the batch ends, works through the
 * notes.
 */
#include "engine/CAETrackMixer.h"

#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"

#include <algorithm>

using korvo::Status;
namespace status = korvo::status;

CAETrackMixer::CAETrackMixer(CAESession* session, const CAAudioUnit& mixerUnit)
    : CAEStripMixer(session, mixerUnit, nullptr, 0)
{
}

CAETrackMixer::~CAETrackMixer() = default;

Status CAETrackMixer::NewStrip(const korvo::core::Value* dictionary)
{
    auto* track = new CAETrack(this);
    Status result = track->Restore(dictionary, false);
    if (result == korvo::status::ok && !ContainsStrip(track))
        result = korvo::status::generalFailure; // restored but never attached
    // Once attached the track is the mixer's, also when a later part of its
    // restore failed.
    if (result != status::ok && !ContainsStrip(track))
        delete track;
    return result;
}

Status CAETrackMixer::SaveStripExtra(CAEffectStrip* strip, korvo::core::MutableDictionary& dictionary) const
{
    return status::ok;
}

void CAETrackMixer::SendToBusDeleted(const CAEffectStrip* busStrip)
{
    if (!mSession->IsInEditBatch()) {
        ReapplySendsTo(busStrip);
        return;
    }
    if (std::find(mDeferredBuses.begin(), mDeferredBuses.end(), busStrip) == mDeferredBuses.end())
        mDeferredBuses.push_back(busStrip);
}

void CAETrackMixer::ApplyDeferredSends()
{
    // The list is moved out and cleared before the loop, so a bus noted while the loop runs is
    // kept for the next call.
    const std::vector<const CAEffectStrip*> buses = std::move(mDeferredBuses);
    mDeferredBuses.clear();
    const CAEReturnMixer* returns = mSession->GetReturnMixer();
    for (const CAEffectStrip* bus : buses)
        if (returns && returns->ContainsStrip(bus))
            ReapplySendsTo(bus);
}

void CAETrackMixer::ReapplySendsTo(const CAEffectStrip* busStrip)
{
    // With an uninitialized session nothing is applied, and the bus is not kept for later.
    if (!mSession->IsInitialized())
        return;
    for (CAEffectStrip* strip : mStrips)
        if (auto* track = dynamic_cast<CAETrack*>(strip))
            track->ReapplySendTo(busStrip);
}
