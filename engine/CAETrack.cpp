/*
 * Feeds a track's channels to send buses by writing blocks of crosspoint gains on a mixer unit,
 * and changes, saves and restores the source that heads the track. A send holds its settings plus
 * a cached channel range: RefreshSend reads the range from the mixer's output elements,
 * ApplySendLevel turns settings into gains, then EnableSendOutputs switches the bus channels on,
 * in that order. A null mReturnMixer marks a send as not connected, and its setters then only
 * store values. A change of source suspends the output, detaches the old source, heads the strip
 * with the new one and resumes, returning the first failure.
 */
#include "engine/CAETrack.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAERestoreRefusal.h"
#include "engine/CAESession.h"
#include "engine/CAESynthManager.h"
#include "engine/CAESynthSource.h"
#include "engine/CAETrackMixer.h"
#include "engine/CAETrackSource.h"
#include "engine/UnitConnectionInfo.h"
#include "engine/utility/CFDictionaryWrapper.h"

#include <algorithm>
#include <cmath>

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;
namespace core = korvo::core;
using au::Scope;

// ---------------------------------------------------------------------------
// TrackSendInfo

TrackSendInfo::TrackSendInfo(CAETrack* track, CAEReturnMixer* returnMixer, CAEffectStrip* busStrip)
    : mReturnMixer(returnMixer), mTrack(track), mBusStrip(busStrip)
{
}

// The equality test comes first, so repeating the current value gives ok and writes nothing,
// connected or not. A new value is stored before the connection is tested, so it is kept even when
// the call returns a failure.
Status TrackSendInfo::SetVolume(float volume)
{
    if (volume == mVolume)
        return status::ok;
    mVolume = volume;
    return IsConnected() ? mTrack->ApplySendLevel(this) : status::generalFailure;
}

Status TrackSendInfo::SetMute(bool muted)
{
    if (muted == mIsMuted)
        return status::ok;
    mIsMuted = muted;
    return IsConnected() ? mTrack->ApplySendLevel(this) : status::generalFailure;
}

Status TrackSendInfo::SetPostFader(bool postFader)
{
    if (postFader == mIsPostFader)
        return status::ok;
    mIsPostFader = postFader;
    return IsConnected() ? mTrack->ApplySendLevel(this) : status::generalFailure;
}

// The bus strip is a raw pointer this object does not own. It is handed to the return mixer for a
// membership test, and the code here that reads through it (Print, RefreshSend, SilenceMovedSends,
// SaveExtra) makes this test first. Keep that order in new code, as a strip may have left the
// mixer.
bool TrackSendInfo::IsValid() const { return mReturnMixer && mReturnMixer->ContainsStrip(mBusStrip); }

void TrackSendInfo::Print(FILE* file) const
{
    const bool valid = IsValid();
    std::fprintf(file, "\tTrackSendInfo:%p, isValid = %c\n", static_cast<const void*>(this), valid ? 'T' : 'F');
    if (!valid) {
        std::fprintf(file, "\t\t# # # # # # # # # Send Invalid: SendStrip=%p\n", static_cast<const void*>(mBusStrip));
        return;
    }
    std::fprintf(file, "\t\tVolume=%f, Mute=%c, Post Fader=%c, SendStrip=", double(mVolume), mIsMuted ? 'T' : 'F',
                 mIsPostFader ? 'T' : 'F');
    if (const core::String* name = mBusStrip->GetName())
        std::fprintf(file, "%s\n", name->c_str());
    else
        std::fprintf(file, "%p\n", static_cast<const void*>(mBusStrip));
}

// ---------------------------------------------------------------------------
// Construction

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

// ---------------------------------------------------------------------------
// Overrides

Status CAETrack::ConfigureAt(std::uint32_t startChannel)
{
    // The strip goes first because the send gains are addressed by the track's own start channel
    // and channel count.
    CAEffectStrip::ConfigureAt(startChannel);
    for (auto it = mSends.rbegin(); it != mSends.rend(); ++it) {
        TrackSendInfo* send = *it;
        if (RefreshSend(send) != status::ok) {
            // The send stays in mSends although its bus can't be read, since the model holds a raw
            // pointer to it. Clearing the mixer pointer makes later passes step over it, and the
            // loop goes on with the other sends.
            send->mReturnMixer = nullptr;
            continue;
        }
        // Level before outputs: the bus channels are switched on only once the crosspoints behind
        // them have been given their current gains.
        ApplySendLevel(send);
        EnableSendOutputs(send, true);
    }
    return status::ok;
}

void CAETrack::PrintExtra(FILE* file) const
{
    CAEffectStrip::PrintExtra(file);
    if (mSource) {
        mSource->Print(file);
        if (!AsAudioSource(mSource))
            std::fprintf(file, "\tSrc El = %d\n", int(mHeadElement));
    } else {
        std::fprintf(file, "\tNo Current Track Source\n");
    }
    std::fprintf(file, "\t%ld Track Sends\n", long(mSends.size()));
    for (const TrackSendInfo* send : mSends)
        send->Print(file);
}

Status CAETrack::ApplySoundState()
{
    const bool running = mSession->IsRunning();
    // The source is updated before anything is reported, and a failure there leaves the MIDI side
    // untold. A track without a source counts as ok and still reports. With the graph stopped the
    // report is "not sounding", whatever IsSounding would say.
    Status result = mSource ? mSource->UpdateActive(running) : status::ok;
    if (result == status::ok)
        ReportSoundingToMIDI(running && IsSounding());
    return result;
}

bool CAETrack::GetLiveSource(LiveSource& source) const
{
    // Goes from the source to its input manager and then to that manager's mixer, giving up when a
    // link is absent. A source at index 2 of the manager is element 2 on the input mixer; a
    // negative index means the manager has no such source, and `source` is then left unwritten.
    CAEAudioSource* audio = AsAudioSource(mSource);
    CAEAudioInputManager* manager = audio ? audio->GetInputManager() : nullptr;
    if (!manager || !manager->GetMixer())
        return false;
    const std::int32_t index = manager->GetSourceIndex(audio);
    if (index < 0)
        return false;
    source.mixer = manager->GetMixer()->GetMixerUnit();
    source.element = std::uint32_t(index);
    return true;
}

void CAETrack::RestoreLiveSource()
{
    // Hands the source its own current activity, so the source's state is put in force again
    // without being changed. Tracks with another kind of source need nothing here.
    if (CAEAudioSource* audio = AsAudioSource(mSource))
        audio->SetActiveState(audio->IsActive());
}

double CAETrack::GetSourceLatency() const
{
    if (!mSource || AsAudioSource(mSource))
        return 0.0;
    return mSource->GetUnit().GetLatency();
}

Status CAETrack::ApplySends(bool apply)
{
    if (!apply)
        return status::ok;
    // Only post-fader sends are written, because theirs is the only level that has the track's
    // volume as a factor. The cached channel ranges are used as they are, and the first failure
    // ends the loop, leaving later sends at their former gains.
    for (TrackSendInfo* send : mSends)
        if (send->mIsPostFader && send->IsConnected())
            if (Status s = ApplySendLevel(send); s != status::ok)
                return s;
    return status::ok;
}

// ---------------------------------------------------------------------------
// Sends

namespace {

// Writes one send's block of crosspoints on the track mixer at one level.
Status WriteSendCrosspoints(CAAudioUnit& mixer, std::uint32_t trackStart, std::uint32_t trackChannels,
                            std::uint32_t sendStart, std::uint32_t sendChannels, float level)
{
    for (std::uint32_t i = 0; i < trackChannels; ++i)
        for (std::uint32_t j = 0; j < sendChannels; ++j) {
            // The condition is read as (counts differ, or i == j). Stereo to stereo at 0.5 gives
            // 0.5 on 0-0 and 1-1 and 0 on 0-1 and 1-0; mono to stereo at 0.5 gives 0.5 on both bus
            // channels. The zeros are written too, so gains left from an earlier layout do not
            // survive inside the block.
            const float gain = trackChannels != sendChannels || i == j ? level : 0.0f;
            // A crosspoint is addressed with the input channel in the upper 16 bits and the output
            // channel in the lower 16. With trackStart 4, i 1, sendStart 2 and j 0 the element is
            // 0x00050002. Both channel numbers must stay below 0xFFFF, as that value in the upper
            // half addresses an output channel's own volume.
            const std::uint32_t element = ((trackStart + i) << 16) | (sendStart + j);
            if (Status s = mixer.SetParameter(au::parameter::matrixVolume, Scope::global, element, gain);
                s != status::ok)
                return s;
        }
    return status::ok;
}

} // namespace

Status CAETrack::ApplySendLevel(TrackSendInfo* send)
{
    // Returning ok here does not lose the change: the setting is already stored in the send, and
    // ConfigureAt writes it later. Callers that need a zero in the mixer before initialisation
    // call WriteSendCrosspoints directly.
    if (!mSession->IsInitialized())
        return status::ok;
    // Mute wins over the fader. A send at 0.5 on a track at 0.8 gives 0.4 when post fader, 0.5
    // when not, and 0 when muted. The stored volume is untouched, so unmuting brings the same
    // level back.
    float level = send->mVolume;
    if (send->mIsMuted)
        level = 0.0f;
    else if (send->mIsPostFader)
        level *= GetVolume();
    return WriteSendCrosspoints(mTail, mStartChannel, mNumChannels, send->mStartChannel, send->mNumChannels, level);
}

Status CAETrack::EnableSendOutputs(TrackSendInfo* send, bool on)
{
    if (!mSession->IsInitialized())
        return status::ok;
    for (std::uint32_t j = 0; j < send->mNumChannels; ++j) {
        // With 0xFFFF as the upper half the element names an output channel rather than a
        // crosspoint. These volumes belong to the bus, not to this send, so switching them off
        // also cuts other tracks that feed the same bus.
        const Status s = mTail.SetParameter(au::parameter::matrixVolume, Scope::global,
                                            0xFFFF0000u | (send->mStartChannel + j), on ? 1.0f : 0.0f);
        if (s != status::ok) {
            send->mReturnMixer = nullptr;
            return s;
        }
    }
    return status::ok;
}

Status CAETrack::RefreshSend(TrackSendInfo* send)
{
    if (!send->IsValid())
        return status::badArgument;
    const CAAudioUnit& mixer = mTrackMixer->GetMixerUnit();
    const std::uint32_t bus = send->mBusStrip->GetHeadElement();
    std::uint32_t start = 0;
    // Mixer channels are numbered straight through the output elements, so the bus starts at the
    // sum of the channels before it. With outputs of 2, 2 and 4 channels, element 2 starts at
    // channel 4 and has 4 channels.
    for (std::uint32_t e = 0; e < bus; ++e) {
        std::uint32_t channels = 0;
        if (Status s = mixer.GetNumberChannels(Scope::output, e, &channels); s != status::ok)
            return s;
        start += channels;
    }
    std::uint32_t channels = 0;
    if (Status s = mixer.GetNumberChannels(Scope::output, bus, &channels); s != status::ok)
        return s;
    // The range is stored only after every query has succeeded. A failure leaves the previous
    // range in place, which still tells where the last gains were written. Callers that move a
    // send must therefore zero the old block before refreshing it.
    send->mBus = bus;
    send->mStartChannel = start;
    send->mNumChannels = channels;
    return status::ok;
}

Status CAETrack::SilenceSends()
{
    // Written also while the graph is not initialised: the mixer keeps its
    // gains across initialisation, and these must not outlive the change.
    Status result = status::ok;
    if (mTailElement == kNoElement || !mTail.IsValid())
        return result;
    for (TrackSendInfo* send : mSends) {
        if (!send->IsConnected() || send->mNumChannels == 0)
            continue;
        // The block is the one cached at the last refresh, which is where the gains are. A failure
        // does not stop the loop: the other sends are silenced as well, and the first error is the
        // one returned.
        if (Status s = WriteSendCrosspoints(mTail, mStartChannel, mNumChannels, send->mStartChannel,
                                            send->mNumChannels, 0.0f);
            result == status::ok)
            result = s;
    }
    return result;
}

// Must run before the strip takes its new channel range and before the sends are refreshed, since
// mStartChannel, mNumChannels and the sends' cached ranges are read here as the old places.
void CAETrack::SilenceMovedSends(std::uint32_t startChannel, std::uint32_t numChannels,
                                 const std::vector<std::uint32_t>& outputStarts)
{
    if (mTailElement == kNoElement || !mTail.IsValid())
        return;
    const bool trackMoved = startChannel != mStartChannel || numChannels != mNumChannels;
    for (TrackSendInfo* send : mSends) {
        if (!send->IsConnected() || send->mNumChannels == 0)
            continue;
        // If the track itself moved, all its blocks did. An invalid send counts as moved without
        // its bus strip being read, since that strip may be gone.
        bool moved = trackMoved || !send->IsValid();
        if (!moved) {
            const std::uint32_t bus = send->mBusStrip->GetHeadElement();
            // Compares the new layout with the cached one. For a send on element 1 with start 2
            // and 2 channels, starts of {0, 2, 4} mean it stayed; {0, 4, 6} mean it moved, and old
            // channels 2 and 3 are zeroed. An element needs a following entry to have a width, so
            // one at or past the last entry counts as moved.
            moved = std::size_t(bus) + 1 >= outputStarts.size() || outputStarts[bus] != send->mStartChannel ||
                    outputStarts[bus + 1] - outputStarts[bus] != send->mNumChannels;
        }
        if (moved)
            WriteSendCrosspoints(mTail, mStartChannel, mNumChannels, send->mStartChannel, send->mNumChannels, 0.0f);
    }
}

void CAETrack::ForgetSendsTo(const CAEffectStripBase* busStrip)
{
    for (auto it = mSends.begin(); it != mSends.end();) {
        TrackSendInfo* send = *it;
        // Compared by address only; the strip is not read, as it is on its way out. The bus
        // outputs are not switched and the track mixer is not told, unlike in DeleteSend.
        if (send->mBusStrip != busStrip) {
            ++it;
            continue;
        }
        if (send->IsConnected() && send->mNumChannels > 0 && mTail.IsValid())
            WriteSendCrosspoints(mTail, mStartChannel, mNumChannels, send->mStartChannel, send->mNumChannels, 0.0f);
        it = mSends.erase(it);
        delete send;
    }
}

Status CAETrack::AddSend(CAEffectStrip* busStrip, TrackSendInfo** out)
{
    // An existing send comes back with its settings unchanged. So there is at most one send per
    // bus strip, which FindSend depends on when it stops at the first match.
    if (TrackSendInfo* existing = FindSend(busStrip)) {
        if (out)
            *out = existing;
        return status::ok;
    }
    CAEReturnMixer* returnMixer = mSession->GetReturnMixer();
    if (!busStrip || !returnMixer || !returnMixer->ContainsStrip(busStrip))
        return status::badArgument;
    // A new send has volume 0, so its crosspoints are written as zeros before the bus outputs are
    // switched on, and it stays silent until SetVolume. RefreshSend has to come first, because the
    // other two steps take their channels from it.
    auto* send = new TrackSendInfo(this, returnMixer, busStrip);
    Status result = RefreshSend(send);
    if (result == status::ok)
        result = ApplySendLevel(send);
    if (result == status::ok)
        result = EnableSendOutputs(send, true);
    // The send joins the track only when each step has succeeded. On failure it is deleted and
    // `out` is not written.
    if (result != status::ok) {
        delete send;
        return result;
    }
    mSends.push_back(send);
    if (out)
        *out = send;
    return status::ok;
}

Status CAETrack::DeleteSend(TrackSendInfo* send)
{
    // The pointer is looked up before it is read, so one that is not among the track's sends is
    // refused without being touched.
    const auto it = std::find(mSends.begin(), mSends.end(), send);
    if (it == mSends.end())
        return status::generalFailure;
    send->mVolume = 0.0f;
    if (send->IsConnected()) {
        ApplySendLevel(send);
        // Also while not initialised (ApplySendLevel writes nothing then).
        if (send->mNumChannels > 0 && mTail.IsValid())
            WriteSendCrosspoints(mTail, mStartChannel, mNumChannels, send->mStartChannel, send->mNumChannels, 0.0f);
        EnableSendOutputs(send, false);
    }
    // Kept aside because the send is deleted before the mixer is told. The order matters: by then
    // FindSend no longer finds this send, so a pass that reapplies sends to the bus can't bring it
    // back. That pass is also what turns the shared outputs on again for other tracks.
    CAEffectStrip* bus = send->mBusStrip;
    mSends.erase(it);
    delete send;
    // Reconfiguring every strip here made closing a document of n tracks with
    // sends cost n x n strip configurations; only the bus's outputs need it.
    mTrackMixer->SendToBusDeleted(bus);
    return status::ok;
}

void CAETrack::ReapplySendTo(const CAEffectStripBase* busStrip)
{
    TrackSendInfo* send = FindSend(busStrip);
    if (!send)
        return;
    if (RefreshSend(send) != status::ok) {
        send->mReturnMixer = nullptr;
        return;
    }
    ApplySendLevel(send);
    EnableSendOutputs(send, true);
}

Status CAETrack::RemoveAllSends()
{
    // Buses are gathered here and reported after the loop, each one once, when the track has no
    // sends left. Reporting inside the loop would call the mixer while some of the track's sends
    // were still waiting to be removed.
    std::vector<CAEffectStrip*> buses;
    while (!mSends.empty()) {
        TrackSendInfo* send = mSends.back();
        if (std::find(buses.begin(), buses.end(), send->mBusStrip) == buses.end())
            buses.push_back(send->mBusStrip);
        send->mVolume = 0.0f;
        if (send->IsConnected()) {
            ApplySendLevel(send);
            if (send->mNumChannels > 0 && mTail.IsValid())
                WriteSendCrosspoints(mTail, mStartChannel, mNumChannels, send->mStartChannel, send->mNumChannels,
                                     0.0f);
            EnableSendOutputs(send, false);
        }
        mSends.pop_back();
        delete send;
    }
    for (const CAEffectStrip* bus : buses)
        mTrackMixer->SendToBusDeleted(bus);
    return status::ok;
}

TrackSendInfo* CAETrack::FindSend(const CAEffectStripBase* busStrip) const
{
    for (TrackSendInfo* send : mSends)
        if (send->mBusStrip == busStrip)
            return send;
    return nullptr;
}

TrackSendInfo* CAETrack::GetSend(std::uint32_t index) const { return index < mSends.size() ? mSends[index] : nullptr; }

// ---------------------------------------------------------------------------
// Source

Status CAETrack::SetSourceElement(std::uint32_t element)
{
    // Refused for device input because its element is the source's index on the input mixer, which
    // comes from the input manager and not from the caller.
    if (!mSource || AsAudioSource(mSource))
        return status::generalFailure;
    return SetHeadElement(element);
}

Status CAETrack::ReleaseSource()
{
    CAETrackSource* old = mSource;
    if (!old)
        return status::ok;
    // The pointer is cleared before anything that can fail, so the track has no source afterwards
    // even when an error is returned. MoveToDeviceChannels and ChangeSource count on this and go
    // on to attach the new source.
    mSource = nullptr;
    old->RemoveTrack(this);
    DisconnectInput();
    if (CAEAudioSource* audio = AsAudioSource(old)) {
        CAEAudioInputManager* manager = mSession->GetAudioInputManager();
        return manager ? manager->RemoveAudioSource(&audio) : status::generalFailure;
    }
    // Comes after RemoveTrack, so that the source's activity is worked out without this track. The
    // graph is updated even if this fails, and the earlier error is the one returned.
    Status result = old->UpdateActive(mSession->IsRunning());
    if (Status s = mSession->UpdateGraph(true); result == status::ok)
        result = s;
    return result;
}

Status CAETrack::TakeSource(CAETrackSource* source, const CAAudioUnit& unit, std::uint32_t element)
{
    mSource = source;
    // The source must know the track before UpdateActive runs, as its activity follows its tracks.
    // UpdateActive is called even when SetHead failed, and the first error is returned.
    source->AddTrack(this);
    Status result = SetHead(unit, element);
    if (Status s = source->UpdateActive(mSession->IsRunning()); result == status::ok)
        result = s;
    return result;
}

Status CAETrack::MoveToDeviceChannels(std::uint32_t startChannel, std::uint32_t numChannels, CAEAudioSource** out)
{
    CAEAudioInputManager* manager = mSession->GetAudioInputManager();
    if (!manager)
        return status::badArgument;
    if (!mTrackMixer->ContainsStrip(this))
        return status::generalFailure;
    if (Status s = mSession->SuspendOutput(); s != status::ok) {
        mSession->ResumeOutput();
        return s;
    }
    // The new source first: when it can't be had, the track keeps the old one.
    CAEAudioSource* source = nullptr;
    Status result = manager->NewDeviceAudioSource(startChannel, numChannels, &source);
    if (result == status::ok)
        result = ReleaseSource();
    // The second condition covers a release that returned an error after it had already cleared
    // mSource. The track then still takes the new source instead of being left without any, and
    // the release's error is what the caller gets.
    if (result == status::ok || (source && !mSource)) {
        // The index is looked up after the old source has been removed, so it is right even if the
        // removal changed the positions of the others.
        const std::int32_t bus = manager->GetSourceIndex(source);
        const CAAudioUnit* mixer = manager->GetMixerUnit();
        if (bus < 0 || !mixer)
            result = status::generalFailure;
        else if (Status s = TakeSource(source, *mixer, std::uint32_t(bus)); result == status::ok)
            result = s;
        if (out && result == status::ok)
            *out = source;
    }
    if (Status s = mSession->ResumeOutput(); result == status::ok)
        result = s;
    return result;
}

Status CAETrack::ChangeSource(CAETrackSource* source, std::uint32_t element)
{
    if (!source || !mTrackMixer->ContainsStrip(this) || source == mSource)
        return status::generalFailure;
    // Tested before anything is suspended or detached, so a refusal leaves the track playing its
    // current source.
    if (mSession->IsElementConnected(source->GetUnit(), Scope::output, element))
        return status::graphInvalidConnection;
    if (Status s = mSession->SuspendOutput(); s != status::ok) {
        mSession->ResumeOutput();
        return s;
    }
    Status result = ReleaseSource();
    // Runs even when the release failed, since the track has lost its old source by then. The
    // release's error still takes precedence in the result.
    if (Status s = TakeSource(source, source->GetUnit(), element); result == status::ok)
        result = s;
    if (Status s = mSession->ResumeOutput(); result == status::ok)
        result = s;
    return result;
}

// ---------------------------------------------------------------------------
// Dictionary form

Status CAETrack::SaveExtra(CFDictionaryWrapper& dictionary, bool auStripForm) const
{
    core::MutableDictionary* dict = core::valueCast<core::MutableDictionary>(dictionary.GetDict());
    if (!dict)
        return status::generalFailure;

    // The AU-strip form leaves the source out, because restoring that form keeps the source the
    // track already has.
    if (!auStripForm) {
        if (!mSource)
            return status::generalFailure;
        if (const CAEAudioSource* audio = AsAudioSource(mSource)) {
            auto ref = core::MutableDictionary::create();
            ref->set("start channel", core::Number::fromSInt32(std::int32_t(audio->GetStartChannel())));
            ref->set("number channels", core::Number::fromSInt32(std::int32_t(audio->GetNumberChannels())));
            if (!dict->set("audio source", ref))
                return status::generalFailure;
        } else if (const CAEAUSource* source = AsAUSource(mSource)) {
            core::Ref<core::MutableDictionary> ref;
            if (Status s = source->SaveReference(ref, mHeadElement); s != status::ok)
                return s;
            const char* key = "au source";
            // The key tells RestoreExtra which manager to ask for the source. Synth and side-chain
            // sources are AU sources as well, so both are picked out here before the plain "au
            // source" is left standing.
            if (AsSynthSource(mSource))
                key = "synth source";
            else if (mSession->IsManagerSource(mSession->GetSideChainManager(), source->GetUnit()))
                key = "sc source";
            if (!ref || !dict->set(key, ref))
                return status::generalFailure;
        } else {
            return status::generalFailure;
        }
    }

    if (Status s = CAEffectStrip::SaveExtra(dictionary, auStripForm); s != status::ok)
        return s;

    // Only sends whose bus is still there are written: a send left without its
    // bus must not keep the document from being saved.
    auto sends = core::MutableArray::create();
    for (const TrackSendInfo* send : mSends) {
        if (!send->IsValid())
            continue;
        auto entry = core::MutableDictionary::create();
        // Output element 0 is not a send bus, so bus k sits on element k + 1 and k is what is
        // saved. Element 3 is written as 2, and ReadSavedSend adds the 1 again.
        entry->set("bus", core::Number::fromSInt32(std::int32_t(send->mBusStrip->GetHeadElement()) - 1));
        entry->set("volume", core::Number::fromFloat32(send->mVolume));
        entry->set("post fader", core::Number::fromSInt32(send->mIsPostFader ? 1 : 0));
        entry->set("mute", core::Number::fromSInt32(send->mIsMuted ? 1 : 0));
        sends->append(entry);
    }
    if (!sends->empty() && !dict->set("sends", sends))
        return status::generalFailure;
    return status::ok;
}

namespace {

// An integer of saved data within [0, limit): anything else (missing, not a
// number, negative, past the limit) is refused, so that what a document or a
// pasted strip says can't reach for elements, sources or inserts that are not
// there.
bool ReadBounded(const core::Dictionary* dict, const char* key, std::uint32_t limit, std::uint32_t& out)
{
    const auto* number = dict ? dict->get<core::Number>(key) : nullptr;
    if (!number)
        return false;
    // Compared in 64 bits, so a negative or very large number is refused instead of wrapping into
    // range. With limit 2, 0 and 1 pass while -1 and 2 do not; limit 0 refuses everything. `out`
    // is written only on success.
    const std::int64_t value = number->sint64();
    if (value < 0 || value >= std::int64_t(limit))
        return false;
    out = std::uint32_t(value);
    return true;
}

// ReadBounded for a source's reference, stating why it refused: "its \"synth
// source\" names \"source index\" 3, where there are 2 (from 0)".
bool ReadSourceIndex(const core::Dictionary* ref, const char* source, const char* key, std::uint32_t limit,
                     std::uint32_t& out)
{
    if (ReadBounded(ref, key, limit, out))
        return true;
    const auto* number = ref ? ref->get<core::Number>(key) : nullptr;
    if (!number)
        CAERestoreRefusal::Reason(status::generalFailure, "its \"%s\" has no number \"%s\"", source, key);
    else
        CAERestoreRefusal::Reason(status::generalFailure, "its \"%s\" names \"%s\" %lld, where there are %u (from 0)",
                                  source, key, static_cast<long long>(number->sint64()), unsigned(limit));
    return false;
}

// A saved send has numbers for "mute", "post fader", "volume" and "bus"; its
// bus element on the track mixer is "bus" + 1 ("bus" counts send buses from
// 0), bounded like any other saved element.
bool ReadSavedSend(const core::Dictionary* entry, std::uint32_t& busElement)
{
    const core::Number* volume = entry ? entry->get<core::Number>("volume") : nullptr;
    // Infinities and NaN are refused here because the later std::clamp would let a NaN through.
    // The bus limit is one lower than for other elements, so that the element is still below
    // kMaxElement after the 1 is added.
    if (!entry || !entry->get<core::Number>("mute") || !entry->get<core::Number>("post fader") || !volume ||
        !std::isfinite(volume->float32()) ||
        !ReadBounded(entry, "bus", UnitConnectionInfo::kMaxElement - 1, busElement))
        return false;
    busElement += 1;
    return true;
}

} // namespace

Status CAETrack::RestoreExtra(const CFDictionaryWrapper& dictionary, bool auStripForm)
{
    const core::Dictionary* dict = dictionary.GetDict();
    if (!dict)
        return status::generalFailure;
    // The sends are checked before anything is built: in the full form a bad
    // entry refuses the track (the AU-strip form skips it below).
    const core::Array* sends = nullptr;
    if (const core::Value* sendsValue = dict->get("sends")) {
        sends = core::valueCast<core::Array>(sendsValue);
        if (!sends)
            return CAERestoreRefusal::Reason(status::generalFailure, "\"sends\" is not an array");
        std::uint32_t busElement = 0;
        if (!auStripForm)
            for (std::size_t i = 0; i < sends->count(); ++i)
                if (!ReadSavedSend(sends->get<core::Dictionary>(i), busElement))
                    return CAERestoreRefusal::Reason(status::generalFailure,
                                                     "send %zu: its \"volume\" is not a number, its \"bus\" "
                                                     "not one from 0 to %u, or a value is missing",
                                                     i + 1, UnitConnectionInfo::kMaxElement - 2);
    }

    // The head is noted before it is replaced, so that it can be put back if the mixer does not
    // take the track.
    CAETrackSource* source = mSource;
    const CAAudioUnit previousHead = mHead;
    const std::uint32_t previousHeadElement = mHeadElement;
    CAAudioUnit headUnit = mHead;
    std::uint32_t headElement = mHeadElement;
    // What this restore made for the track; given back when it can't be attached.
    CAEAudioSource* takenDeviceSource = nullptr;
    CAEAUSource* newSideChainSource = nullptr;

    if (auStripForm) {
        // The track keeps its source; its input is fed again once attached.
        DisconnectInput();
        if (Status s = mSession->UpdateGraph(true); s != status::ok)
            return s;
        if (!source)
            return status::generalFailure;
    } else {
        source = nullptr;
        auto element = [](const core::Dictionary* ref, std::uint32_t& out) {
            return ReadBounded(ref, "source elementID", UnitConnectionInfo::kMaxElement, out);
        };
        if (const auto* ref = dict->get<core::Dictionary>("audio source")) {
            CAEAudioInputManager* manager = mSession->GetAudioInputManager();
            // Both numbers are known to exist from here on, which the refusal message below needs,
            // as it reads them again to name the values.
            if (!manager || !ref->get<core::Number>("start channel") || !ref->get<core::Number>("number channels"))
                return CAERestoreRefusal::Reason(status::generalFailure, "its \"audio source\" needs a \"start "
                                                                          "channel\" and a \"number channels\"");
            // A range no device has is refused as the input manager refuses it.
            std::uint32_t start = 0, count = 0;
            // The start must lie below the maximum, but the count may equal it, hence the limit
            // one higher: a source spanning every channel from 0 is allowed.
            if (!ReadBounded(ref, "start channel", UnitConnectionInfo::kMaxDeviceChannelEnd, start) ||
                !ReadBounded(ref, "number channels", UnitConnectionInfo::kMaxDeviceChannelEnd + 1, count))
                return CAERestoreRefusal::Reason(status::badArgument,
                                                 "its device input (start channel %lld, %lld channels) is beyond "
                                                 "the %u channels a device may have",
                                                 (long long)ref->get<core::Number>("start channel")->sint64(),
                                                 (long long)ref->get<core::Number>("number channels")->sint64(),
                                                 UnitConnectionInfo::kMaxDeviceChannelEnd);
            // A range this device lacks is kept, silent, for a device that has it.
            CAEAudioSource* audio = nullptr;
            if (Status s = manager->RestoreDeviceAudioSource(start, count, &audio); s != status::ok)
                return CAERestoreRefusal::Reason(s, "its device input (start channel %u, %u channels) can't be set up",
                                                 start, count);
            const CAAudioUnit* mixer = manager->GetMixerUnit();
            const std::int32_t bus = manager->GetSourceIndex(audio);
            if (!mixer || bus < 0) {
                // No track has this source yet and takenDeviceSource is not set, so the clean-up
                // after a failed attach would miss it. It is given back here.
                manager->RemoveAudioSource(&audio);
                return status::generalFailure;
            }
            takenDeviceSource = audio;
            source = audio;
            // A device source is heard through the input mixer, so the head is that mixer's unit
            // at the source's index. The other kinds use the source's own unit, which is set after
            // the branches.
            headUnit = *mixer;
            headElement = std::uint32_t(bus);
        } else if (const auto* synthRef = dict->get<core::Dictionary>("synth source")) {
            CAESynthManager* manager = mSession->GetSynthManager();
            std::uint32_t index = 0;
            if (!manager ||
                !ReadSourceIndex(synthRef, "synth source", "source index", manager->GetNumberSources(), index) ||
                !element(synthRef, headElement))
                return status::generalFailure;
            CAEAUSource* synth = manager->GetAUSource(index);
            if (!synth)
                return status::generalFailure;
            source = synth;
        } else if (const auto* auRef = dict->get<core::Dictionary>("au source")) {
            CAEAUManager* manager = mSession->GetAUSourceManager();
            std::uint32_t index = 0;
            if (!manager ||
                !ReadSourceIndex(auRef, "au source", "source index", manager->GetNumberSources(), index) ||
                !element(auRef, headElement))
                return status::generalFailure;
            CAEAUSource* generator = manager->GetSource(index);
            if (!generator)
                return status::generalFailure;
            source = generator;
        } else if (const auto* scRef = dict->get<core::Dictionary>("sc source")) {
            CAEAUManager* manager = mSession->GetSideChainManager();
            std::uint32_t trackIndex = 0, effectIndex = 0;
            // The reference goes by position: a track on the mixer, then one of its inserts. The
            // owning track and its insert must therefore be in place before a track that listens
            // to them is restored.
            if (!manager ||
                !ReadSourceIndex(scRef, "sc source", "track index", mTrackMixer->GetNumberStrips(), trackIndex) ||
                !element(scRef, headElement))
                return status::generalFailure;
            CAETrack* owner = mTrackMixer->GetTrack(trackIndex);
            if (!owner || !ReadSourceIndex(scRef, "sc source", "effect index", owner->GetNumberInserts(), effectIndex))
                return status::generalFailure;
            const CAAudioUnit* insert = owner->GetInsert(effectIndex);
            if (!insert)
                return status::generalFailure;
            // A unit that already has a side-chain source shares it. Only one created here is
            // noted in newSideChainSource, so undoing a failed attach does not remove a source
            // that other tracks use.
            CAEAUSource* sideChain = manager->FindSourceForUnit(*insert);
            if (!sideChain) {
                if (Status s = manager->AddSideChainSource(owner, *insert, &sideChain); s != status::ok)
                    return s;
                newSideChainSource = sideChain;
            }
            if (!sideChain)
                return status::generalFailure;
            source = sideChain;
        } else {
            return status::generalFailure;
        }
        if (!takenDeviceSource)
            headUnit = source->GetUnit();
    }

    // The track is not fed yet: the head is only recorded here, the attach
    // connects it.
    mSource = source;
    mHead = headUnit;
    mHeadElement = headElement;
    if (Status s = mTrackMixer->ReattachTrack(this, source, headElement, auStripForm); s != status::ok) {
        if (auStripForm)
            return s;
        if (mTrackMixer->ContainsStrip(this)) {
            // Attached, and only a later step failed: the track is the mixer's
            // now and is fed by the source, which must know it.
            source->AddTrack(this);
            return s;
        }
        // Not attached: nothing this restore made for the track stays behind.
        mSource = nullptr;
        mHead = previousHead;
        mHeadElement = previousHeadElement;
        if (takenDeviceSource)
            if (CAEAudioInputManager* manager = mSession->GetAudioInputManager())
                manager->RemoveAudioSource(&takenDeviceSource);
        if (newSideChainSource)
            if (CAEAUManager* manager = mSession->GetSideChainManager())
                manager->RemoveSource(&newSideChainSource);
        return s;
    }

    // Runs after the attach and before the sends; if it fails, no saved send is added, though the
    // track stays attached.
    if (Status s = CAEffectStrip::RestoreExtra(dictionary, auStripForm); s != status::ok)
        return s;

    if (!sends)
        return status::ok;
    CAEReturnMixer* returnMixer = mSession->GetReturnMixer();
    for (std::size_t i = 0; i < sends->count(); ++i) {
        const auto* entry = sends->get<core::Dictionary>(i);
        std::uint32_t busElement = 0;
        if (!ReadSavedSend(entry, busElement))
            continue; // the AU-strip form skips a bad entry
        CAEffectStrip* busStrip = returnMixer ? returnMixer->GetStripForHeadElement(busElement) : nullptr;
        // A send is dropped when its bus is not there, and also when the track already sends to
        // that bus. Of two entries for one bus the first is kept, and a send that existed before
        // the restore keeps its own settings.
        if (!busStrip || FindSend(busStrip))
            continue;
        auto* send = new TrackSendInfo(this, returnMixer, busStrip);
        send->mBus = busElement;
        send->mIsMuted = entry->get<core::Number>("mute")->sint64() != 0;
        send->mIsPostFader = entry->get<core::Number>("post fader")->sint64() != 0;
        send->mVolume = std::clamp(entry->get<core::Number>("volume")->float32(), 0.0f, kMaxVolume);
        // Only the channel range is read here; no gain is written and no output switched on. That
        // is left to ConfigureAt or ReapplySendTo, which work from the settings stored above.
        if (RefreshSend(send) != status::ok) {
            delete send;
            continue;
        }
        mSends.push_back(send);
    }
    return status::ok;
}
