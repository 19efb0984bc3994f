#include "engine/CAEReturnMixer.h"

using korvo::Status;
namespace status = korvo::status;

CAEReturnMixer::CAEReturnMixer(CAESession* session, const CAAudioUnit& mixerUnit, const CAAudioUnit& upstream,
                               std::uint32_t n)
    : CAEStripMixer(session, mixerUnit, &upstream, n)
{
}

CAEReturnMixer::~CAEReturnMixer() = default;

Status CAEReturnMixer::AddBus(std::uint32_t channels, CAEffectStripBase** out) { return -4; }

Status CAEReturnMixer::NewStrip(const korvo::core::Value* dictionary) { return -4; }

Status CAEReturnMixer::SaveStripExtra(CAEffectStrip* strip, korvo::core::MutableDictionary& dictionary) const
{
    return -4;
}
