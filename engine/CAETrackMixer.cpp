#include "engine/CAETrackMixer.h"

CAETrackMixer::CAETrackMixer(CAESession* session, const CAAudioUnit& mixerUnit)
    : CAEStripMixer(session, mixerUnit, nullptr, 0)
{
}

CAETrackMixer::~CAETrackMixer() = default;
