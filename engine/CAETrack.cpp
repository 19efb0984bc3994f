#include "engine/CAETrack.h"

#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAETrackMixer.h"
#include "engine/CAETrackSource.h"

using korvo::Status;
namespace status = korvo::status;

namespace {
constexpr Status kUnimplemented = -4;
}

TrackSendInfo::TrackSendInfo(CAETrack* track, CAEReturnMixer* returnMixer, CAEffectStrip* busStrip)
    : mReturnMixer(returnMixer), mTrack(track), mBusStrip(busStrip)
{
}

Status TrackSendInfo::SetVolume(float volume) { return kUnimplemented; }
Status TrackSendInfo::SetMute(bool muted) { return kUnimplemented; }
Status TrackSendInfo::SetPostFader(bool postFader) { return kUnimplemented; }
bool TrackSendInfo::IsValid() const { return mReturnMixer && mReturnMixer->ContainsStrip(mBusStrip); }
void TrackSendInfo::Print(FILE* file) const {}

CAETrack::CAETrack(CAETrackMixer* mixer, CAETrackSource* source, std::uint32_t sourceElement)
    : CAEffectStrip(mixer, source->GetUnit(), sourceElement), mSource(source), mTrackMixer(mixer)
{
}

CAETrack::CAETrack(CAETrackMixer* mixer) : CAEffectStrip(mixer), mTrackMixer(mixer) {}

CAETrack::~CAETrack()
{
    for (TrackSendInfo* send : mSends)
        delete send;
}

Status CAETrack::Configure() { return CAEffectStrip::Configure(); }
Status CAETrack::SaveExtra(CFDictionaryWrapper& dictionary, bool auStripForm) const { return kUnimplemented; }
Status CAETrack::RestoreExtra(const CFDictionaryWrapper& dictionary, bool auStripForm) { return kUnimplemented; }
void CAETrack::PrintExtra(FILE* file) const { CAEffectStrip::PrintExtra(file); }
Status CAETrack::ApplySoundState() { return status::ok; }
double CAETrack::GetSourceLatency() const { return 0.0; }
Status CAETrack::ApplySends(bool apply) { return status::ok; }
Status CAETrack::AddSend(CAEffectStrip* busStrip, TrackSendInfo** out) { return kUnimplemented; }
Status CAETrack::DeleteSend(TrackSendInfo* send) { return kUnimplemented; }
Status CAETrack::RemoveAllSends() { return kUnimplemented; }
TrackSendInfo* CAETrack::FindSend(const CAEffectStripBase* busStrip) const { return nullptr; }
TrackSendInfo* CAETrack::GetSend(std::uint32_t index) const { return index < mSends.size() ? mSends[index] : nullptr; }
Status CAETrack::ApplySendLevel(TrackSendInfo* send) { return kUnimplemented; }
Status CAETrack::EnableSendOutputs(TrackSendInfo* send, bool on) { return kUnimplemented; }
Status CAETrack::RefreshSend(TrackSendInfo* send) { return kUnimplemented; }
Status CAETrack::SilenceSends() { return kUnimplemented; }
void CAETrack::ForgetSendsTo(const CAEffectStripBase* busStrip) {}
Status CAETrack::SetSourceElement(std::uint32_t element) { return kUnimplemented; }
Status CAETrack::MoveToDeviceChannels(std::uint32_t startChannel, std::uint32_t numChannels, CAEAudioSource** out)
{
    return kUnimplemented;
}
Status CAETrack::ChangeSource(CAETrackSource* source, std::uint32_t element) { return kUnimplemented; }
Status CAETrack::ReleaseSource() { return kUnimplemented; }
Status CAETrack::TakeSource(CAETrackSource* source, const CAAudioUnit& unit, std::uint32_t element)
{
    return kUnimplemented;
}
