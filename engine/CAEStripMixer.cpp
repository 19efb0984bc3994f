#include "engine/CAEStripMixer.h"

#include "engine/CAESession.h"
#include "engine/CAETrack.h"

#include <algorithm>

using korvo::Status;
namespace status = korvo::status;

namespace {
constexpr Status kUnimplemented = -4;
}

CAEStripMixer::~CAEStripMixer()
{
    for (CAEffectStrip* strip : mStrips)
        RemoveStripEventMappings(strip);
    for (CAEffectStrip* strip : mStrips)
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
    for (CAEffectStrip* strip : mStrips)
        if (Status s = strip->ApplySoundState(); s != status::ok)
            return s;
    return CAEMixer::Reset();
}

Status CAEStripMixer::ApplySoundStates()
{
    for (CAEffectStrip* strip : mStrips)
        if (Status s = strip->ApplySoundState(); s != status::ok)
            return s;
    return CAEMixer::ApplySoundStates();
}

CAEffectStrip* CAEStripMixer::GetStrip(std::uint32_t index) const
{
    return index < mStrips.size() ? mStrips[index] : nullptr;
}

CAETrack* CAEStripMixer::GetTrack(std::uint32_t index) const
{
    return index < mStrips.size() ? dynamic_cast<CAETrack*>(mStrips[index]) : nullptr;
}

bool CAEStripMixer::ContainsStrip(const CAEffectStripBase* strip) const
{
    return std::find(mStrips.begin(), mStrips.end(), strip) != mStrips.end();
}

std::int32_t CAEStripMixer::IndexOfStrip(const CAEffectStripBase* strip) const
{
    const auto it = std::find(mStrips.begin(), mStrips.end(), strip);
    return it == mStrips.end() ? -1 : std::int32_t(it - mStrips.begin());
}

CAEffectStrip* CAEStripMixer::GetStripForHeadElement(std::uint32_t element) const
{
    for (CAEffectStrip* strip : mStrips)
        if (strip->GetHeadElement() == element)
            return strip;
    return nullptr;
}

bool CAEStripMixer::FindInsert(const CAAudioUnit& unit, std::int32_t* stripIndex, std::uint32_t* insertIndex) const
{
    return false;
}

Status CAEStripMixer::ConfigureStrips()
{
    if (!mSession->IsInitialized())
        return status::ok;
    for (CAEffectStrip* strip : mStrips)
        if (Status s = strip->Configure(); s != status::ok)
            return s;
    return status::ok;
}

bool CAEStripMixer::IsAnyStripSoloed() const { return false; }

Status CAEStripMixer::SetSolo(CAEffectStrip* strip, bool on) { return kUnimplemented; }

Status CAEStripMixer::ApplySoloStates() { return status::ok; }

Status CAEStripMixer::AddTrack(CAETrackSource* source, std::uint32_t element, CAETrack** out)
{
    return kUnimplemented;
}

Status CAEStripMixer::AddTracksForSource(CAETrackSource* source, std::uint32_t count,
                                         const std::uint32_t* channelCounts, CAETrack** tracks)
{
    return kUnimplemented;
}

Status CAEStripMixer::AddTrackForSourceElement(CAETrackSource* source, std::uint32_t element, CAETrack** out)
{
    return kUnimplemented;
}

Status CAEStripMixer::AddDeviceInputTrack(std::uint32_t startChannel, std::uint32_t numChannels, CAETrack** out,
                                          CAEAudioSource** sourceOut)
{
    return kUnimplemented;
}

Status CAEStripMixer::AddAUStrip(const korvo::core::Value* auStrip, CAEAUSource** out) { return kUnimplemented; }

Status CAEStripMixer::ReattachTrack(CAETrack* track, CAETrackSource* source, std::uint32_t element, bool keepInput)
{
    return kUnimplemented;
}

Status CAEStripMixer::RemoveTrack(CAETrack* track) { return kUnimplemented; }

Status CAEStripMixer::DetachTrack(CAETrack* track) { return kUnimplemented; }

Status CAEStripMixer::RemoveStrip(CAEffectStrip* strip) { return kUnimplemented; }

Status CAEStripMixer::AttachStrip(CAEffectStripBase* strip, const CAAudioUnit& source, std::uint32_t sourceElement,
                                  std::int32_t inputElement)
{
    return kUnimplemented;
}

Status CAEStripMixer::DetachStrip(CAEffectStripBase* strip, const CAAudioUnit* sourceUnit) { return kUnimplemented; }

Status CAEStripMixer::Save(korvo::core::Ref<korvo::core::MutableDictionary>& out) const
{
    out = korvo::core::MutableDictionary::create();
    return mStrips.empty() ? status::ok : kUnimplemented;
}

Status CAEStripMixer::Restore(const korvo::core::Value* dictionary) { return kUnimplemented; }

void CAEStripMixer::RemoveStripEventMappings(CAEffectStripBase* strip) {}
