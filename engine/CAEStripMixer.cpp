#include "engine/CAEStripMixer.h"

#include "engine/CAESession.h"
#include "engine/CAEffectStripBase.h"

#include <algorithm>

using korvo::Status;
namespace status = korvo::status;

CAEStripMixer::~CAEStripMixer()
{
    for (CAEffectStripBase* strip : mStrips)
        delete strip;
}

void CAEStripMixer::PrintSummary(FILE* file) const
{
    std::fprintf(file, "\t%ld %s\n", long(mStrips.size()), StripKindName());
}

void CAEStripMixer::Print(FILE* file) const
{
    for (std::uint32_t i = 0; i < mStrips.size(); ++i) {
        std::fprintf(file, "\n# # %d\n", int(i));
        mStrips[i]->Print(file);
    }
}

Status CAEStripMixer::Reset()
{
    for (CAEffectStripBase* strip : mStrips)
        if (Status s = strip->ApplySoundState(); s != status::ok)
            return s;
    return CAEMixer::Reset();
}

Status CAEStripMixer::ApplySoundStates()
{
    for (CAEffectStripBase* strip : mStrips)
        if (Status s = strip->ApplySoundState(); s != status::ok)
            return s;
    return CAEMixer::ApplySoundStates();
}

CAEffectStripBase* CAEStripMixer::GetStrip(std::uint32_t index) const
{
    return index < mStrips.size() ? mStrips[index] : nullptr;
}

bool CAEStripMixer::ContainsStrip(const CAEffectStripBase* strip) const
{
    return std::find(mStrips.begin(), mStrips.end(), strip) != mStrips.end();
}

Status CAEStripMixer::ConfigureStrips()
{
    if (!mSession->IsInitialized())
        return status::ok;
    for (CAEffectStripBase* strip : mStrips)
        if (Status s = strip->Configure(); s != status::ok)
            return s;
    return status::ok;
}
