#include "engine/CAETrackMixer.h"

using korvo::Status;
namespace status = korvo::status;

CAETrackMixer::CAETrackMixer(CAESession* session, const CAAudioUnit& mixerUnit)
    : CAEStripMixer(session, mixerUnit, nullptr, 0)
{
}

CAETrackMixer::~CAETrackMixer() = default;

Status CAETrackMixer::NewStrip(const korvo::core::Value* dictionary) { return -4; }

Status CAETrackMixer::SaveStripExtra(CAEffectStrip* strip, korvo::core::MutableDictionary& dictionary) const
{
    return status::ok;
}
