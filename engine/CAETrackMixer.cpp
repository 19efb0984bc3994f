#include "engine/CAETrackMixer.h"

#include "engine/CAETrack.h"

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
