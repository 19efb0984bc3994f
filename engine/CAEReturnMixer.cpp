#include "engine/CAEReturnMixer.h"

CAEReturnMixer::CAEReturnMixer(CAESession* session, const CAAudioUnit& mixerUnit, const CAAudioUnit& upstream,
                               std::uint32_t n)
    : CAEStripMixer(session, mixerUnit, &upstream, n)
{
}

CAEReturnMixer::~CAEReturnMixer() = default;
