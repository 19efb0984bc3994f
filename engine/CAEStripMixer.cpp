#include "engine/CAEStripMixer.h"

#include "engine/CAERestoreLimits.h"
#include "engine/CAERestoreRefusal.h"
#include "platform/core/Log.h"
#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "engine/CAESynthManager.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "engine/CAETrackSource.h"
#include "engine/UnitConnectionInfo.h"
#include "engine/utility/CAPropertyListForms.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;
namespace core = korvo::core;
using au::Scope;

namespace {

// Resumes the session's output when it goes out of scope; the first failure
// of the bracket is what the caller returns.
class OutputSuspension {
public:
    explicit OutputSuspension(CAESession* session) : mSession(session), mStatus(session->SuspendOutput()) {}
    OutputSuspension(const OutputSuspension&) = delete;
    OutputSuspension& operator=(const OutputSuspension&) = delete;
    ~OutputSuspension()
    {
        if (mSession)
            mSession->ResumeOutput();
    }
    Status status() const { return mStatus; }
    // Resumes now; the resume's status.
    Status Resume()
    {
        CAESession* session = std::exchange(mSession, nullptr);
        return session ? session->ResumeOutput() : korvo::status::ok;
    }

private:
    CAESession* mSession;
    Status mStatus;
};

core::Ref<core::String> NumberedName(const char* prefix, std::size_t number)
{
    return core::String::create(std::string(prefix) + std::to_string(number));
}

} // namespace

CAEStripMixer::~CAEStripMixer()
{
    for (CAEffectStrip* strip : mStrips)
        RemoveStripEventMappings(strip);
    for (CAEffectStrip* strip : mStrips)
        delete strip;
    mStrips.clear();
}

void CAEStripMixer::PrintSummary(FILE* file) const
{
    std::fprintf(file, "\t%ld %s\n", long(mStrips.size()), StripKindName());
}

void CAEStripMixer::Print(FILE* file) const
{
    for (std::uint32_t i = 0; i < mStrips.size(); ++i) {
        const CAEffectStrip* strip = mStrips[i];
        std::fprintf(file, "\n# # ");
        if (const core::String* name = strip->GetName())
            std::fprintf(file, "%s\n", name->c_str());
        else
            std::fprintf(file, "%d\n", int(i));
        strip->Print(file);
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

// ---------------------------------------------------------------------------
// Strips

CAEffectStrip* CAEStripMixer::GetStrip(std::uint32_t index) const
{
    return index < mStrips.size() ? mStrips[index] : nullptr;
}

CAETrack* CAEStripMixer::GetTrack(std::uint32_t index) const
{
    return index < mStrips.size() ? dynamic_cast<CAETrack*>(mStrips[index]) : nullptr;
}

bool CAEStripMixer::ContainsStrip(const CAEffectStripBase* strip) const { return IndexOfStrip(strip) >= 0; }

std::int32_t CAEStripMixer::IndexOfStrip(const CAEffectStripBase* strip) const
{
    if (!strip)
        return -1;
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
    for (std::uint32_t i = 0; i < mStrips.size(); ++i) {
        const CAETrack* track = dynamic_cast<const CAETrack*>(mStrips[i]);
        if (!track)
            return false;
        const std::int32_t index = track->FindInsert(unit);
        if (index >= 0) {
            if (stripIndex)
                *stripIndex = std::int32_t(i);
            if (insertIndex)
                *insertIndex = std::uint32_t(index);
            return true;
        }
    }
    return false;
}

Status CAEStripMixer::ConfigureStrips()
{
    if (!mSession->IsInitialized())
        return status::ok;
    // Every input element's start channel from one pass over the mixer's
    // inputs, so that the pass costs what the strips are, not their square.
    // (Should a count not be readable, each strip counts for itself and
    // reports the failure.)
    std::uint32_t elements = 0;
    std::vector<std::uint32_t> starts;
    if (mMixerUnit.GetElementCount(Scope::input, &elements) == status::ok) {
        starts.resize(elements);
        std::uint32_t start = 0;
        for (std::uint32_t e = 0; e < elements; ++e) {
            starts[e] = start;
            std::uint32_t channels = 0;
            if (mMixerUnit.GetNumberChannels(Scope::input, e, &channels) != status::ok) {
                starts.clear();
                break;
            }
            start += channels;
        }
    }
    // A send's crosspoints move when its track's input channels or its bus's
    // output channels are numbered anew (a track or bus of other channels
    // before them): before any send is written at its new place, every moved
    // send's old crosspoints are zeroed, as no gain may stay behind for the
    // track or bus that takes them over.
    SilenceMovedSends(starts);
    for (CAEffectStrip* strip : mStrips) {
        ++mStripsConfigured;
        CAAudioUnit tail;
        std::uint32_t element = 0;
        const bool known = strip->GetTail(&tail, &element) == status::ok && element < starts.size() &&
                           tail.GetAudioUnit() == mMixerUnit.GetAudioUnit();
        if (Status s = known ? strip->ConfigureAt(starts[element]) : strip->Configure(); s != status::ok)
            return s;
    }
    return status::ok;
}

void CAEStripMixer::SilenceMovedSends(const std::vector<std::uint32_t>& inputStarts)
{
    // (The return mixer has no tracks, nor a track without sends anything to move.)
    const bool anySends = std::any_of(mStrips.begin(), mStrips.end(), [](const CAEffectStrip* strip) {
        const auto* track = dynamic_cast<const CAETrack*>(strip);
        return track && track->GetNumberSends() > 0;
    });
    if (!anySends)
        return;
    // Every output element's start channel, and the total after the last.
    std::vector<std::uint32_t> outputStarts;
    std::uint32_t outputs = 0;
    if (mMixerUnit.GetElementCount(Scope::output, &outputs) == status::ok) {
        outputStarts.reserve(outputs + 1);
        std::uint32_t start = 0;
        for (std::uint32_t e = 0; e <= outputs; ++e) {
            outputStarts.push_back(start);
            std::uint32_t channels = 0;
            if (e < outputs && mMixerUnit.GetNumberChannels(Scope::output, e, &channels) != status::ok) {
                outputStarts.clear();
                break;
            }
            start += channels;
        }
    }
    for (CAEffectStrip* strip : mStrips) {
        auto* track = dynamic_cast<CAETrack*>(strip);
        if (!track)
            continue;
        CAAudioUnit tail;
        std::uint32_t element = 0;
        std::uint32_t channels = 0;
        const bool known = !outputStarts.empty() && track->GetTail(&tail, &element) == status::ok &&
                           element < inputStarts.size() && tail.GetAudioUnit() == mMixerUnit.GetAudioUnit() &&
                           mMixerUnit.GetNumberChannels(Scope::input, element, &channels) == status::ok;
        // Where the new places can't be told, every send is silenced (all are
        // written anew right after).
        if (known)
            track->SilenceMovedSends(inputStarts[element], channels, outputStarts);
        else
            track->SilenceSends();
    }
}

// ---------------------------------------------------------------------------
// Solo

bool CAEStripMixer::IsAnyStripSoloed() const
{
    if (static_cast<const CAEStripMixer*>(mSession->GetTrackMixer()) != this)
        return false;
    return std::any_of(mStrips.begin(), mStrips.end(), [](const CAEffectStrip* s) { return s->IsSoloApplied(); });
}

Status CAEStripMixer::SetSolo(CAEffectStrip* strip, bool on)
{
    if (!ContainsStrip(strip))
        return status::generalFailure;

    bool otherSoloed = false;
    for (const CAEffectStrip* s : mStrips)
        if (s != strip && s->IsSoloApplied())
            otherSoloed = true;
    mAnySoloed.store((on || otherSoloed) && static_cast<const CAEStripMixer*>(mSession->GetTrackMixer()) == this,
                     std::memory_order_relaxed);

    if (!on && otherSoloed) {
        // The others stay soloed: only this strip falls silent.
        Status result = strip->SetAudible(false);
        if (Status s = strip->ApplySoundState(); result == status::ok)
            result = s;
        return result;
    }

    // Solo on, or the last solo off: every strip's audible flag is set anew, then
    // every strip follows it.
    std::vector<bool> wasSounding(mStrips.size());
    for (std::size_t i = 0; i < mStrips.size(); ++i)
        wasSounding[i] = mStrips[i]->IsSounding();
    for (CAEffectStrip* s : mStrips) {
        if (on)
            s->SetAudibleFlag(s == strip || s->IsSoloApplied());
        else
            s->SetAudibleFlag(!s->IsMuteApplied());
    }
    for (std::size_t i = 0; i < mStrips.size(); ++i) {
        CAEffectStrip* s = mStrips[i];
        if (Status st = s->ApplySoundState(); st != status::ok)
            return st;
        if (Status st = s->ApplyMixerInputEnable(s->IsSounding(), wasSounding[i], true); st != status::ok)
            return st;
    }
    return status::ok;
}

Status CAEStripMixer::ApplySoloStates()
{
    const bool anySoloed =
        std::any_of(mStrips.begin(), mStrips.end(), [](const CAEffectStrip* s) { return s->IsSoloApplied(); });
    mAnySoloed.store(IsAnyStripSoloed(), std::memory_order_relaxed);
    for (CAEffectStrip* s : mStrips)
        if (Status st = s->SetAudible(anySoloed ? s->IsSoloApplied() : !s->IsMuteApplied()); st != status::ok)
            return st;
    return status::ok;
}

// ---------------------------------------------------------------------------
// Tracks

Status CAEStripMixer::AddTrack(CAETrackSource* source, std::uint32_t element, CAETrack** out)
{
    auto* trackMixer = dynamic_cast<CAETrackMixer*>(this);
    if (!trackMixer || !source)
        return status::badArgument;
    if (mSession->IsElementConnected(source->GetUnit(), Scope::output, element))
        return status::graphInvalidConnection;

    auto* track = new CAETrack(trackMixer, source, element);
    OutputSuspension suspension(mSession);
    Status result = suspension.status();
    CAAudioUnit unit = source->GetUnit();
    if (result == status::ok && mSession->IsInitialized())
        result = unit.Initialize();
    if (result == status::ok)
        result = AttachStrip(track, unit, element, -1);
    if (result != status::ok) {
        suspension.Resume();
        delete track;
        return result;
    }
    source->AddTrack(track);
    result = source->UpdateActive(mSession->IsRunning());
    if (result != status::ok) {
        // Attached already: take it out again the usual way.
        DetachTrack(track);
        return result;
    }
    if (out)
        *out = track;
    result = suspension.Resume();
    track->SetName(NumberedName("Track ", mStrips.size()).get());
    return result;
}

Status CAEStripMixer::AddTracksForSource(CAETrackSource* source, std::uint32_t count,
                                         const std::uint32_t* channelCounts, CAETrack** tracks)
{
    if (!source || (count > 0 && !channelCounts))
        return status::badArgument;
    for (std::uint32_t i = 0; i < count; ++i)
        if (channelCounts[i] > mSession->GetMaxChannels())
            return status::generalFailure;
    // The tracks' edits become one render plan, and the mixers' gains are
    // applied once, at the end.
    CAESession::EditBatch edits(*mSession);
    OutputSuspension suspension(mSession);
    if (suspension.status() != status::ok)
        return suspension.status();
    CAAudioUnit unit = source->GetUnit();
    if (Status s = unit.ConfigureDynamicScope(Scope::output, count, channelCounts, mSession->GetFormat().mSampleRate);
        s != status::ok)
        return s;
    for (std::uint32_t i = 0; i < count; ++i) {
        CAETrack* track = nullptr;
        if (Status s = AddTrack(source, i, &track); s != status::ok)
            return s;
        if (tracks)
            tracks[i] = track;
    }
    return suspension.Resume();
}

Status CAEStripMixer::AddTrackForSourceElement(CAETrackSource* source, std::uint32_t element, CAETrack** out)
{
    if (!source)
        return status::badArgument;
    std::uint32_t channels = 0;
    if (source->GetUnit().GetNumberChannels(Scope::output, element, &channels) != status::ok ||
        channels > mSession->GetMaxChannels())
        return status::generalFailure;
    return AddTrack(source, element, out);
}

Status CAEStripMixer::AddDeviceInputTrack(std::uint32_t startChannel, std::uint32_t numChannels, CAETrack** out,
                                          CAEAudioSource** sourceOut)
{
    if (numChannels > mSession->GetMaxChannels())
        return status::generalFailure;
    CAEAudioInputManager* manager = mSession->GetAudioInputManager();
    if (!manager)
        return status::badArgument;
    CAEAudioSource* source = nullptr;
    if (Status s = manager->NewDeviceAudioSource(startChannel, numChannels, &source); s != status::ok)
        return s;
    const std::int32_t bus = manager->GetSourceIndex(source);
    Status result = bus < 0 ? status::generalFailure : AddTrack(source, std::uint32_t(bus), out);
    if (result != status::ok) {
        // The new source feeds nothing: give it back.
        manager->RemoveAudioSource(&source);
        return result;
    }
    if (sourceOut)
        *sourceOut = source;
    return status::ok;
}

Status CAEStripMixer::AddAUStrip(const core::Value* auStrip, CAEAUSource** out)
{
    auto* trackMixer = dynamic_cast<CAETrackMixer*>(this);
    const auto* dict = core::valueCast<core::Dictionary>(auStrip);
    if (!trackMixer || !dict)
        return status::generalFailure;
    const core::Dictionary* sourceDict = dict->get<core::Dictionary>("source");
    const core::Array* strips = dict->get<core::Array>("strips");
    if (!sourceDict || !strips)
        return status::generalFailure;
    CAComponent component;
    if (RestoreComponent(component, sourceDict->get("unit")) != status::ok || !component.IsValid())
        return status::generalFailure;

    CAEAUManager* manager = component.Desc().componentType == componentType::musicDevice
                                ? static_cast<CAEAUManager*>(mSession->GetSynthManager())
                                : mSession->GetAUSourceManager();
    if (!manager)
        return status::generalFailure;
    // The source and its tracks become one render plan.
    CAESession::EditBatch edits(*mSession);
    CAEAUSource* source = nullptr;
    if (Status s = manager->RestoreSource(sourceDict, &source); s != status::ok)
        return s;
    if (out)
        *out = source;

    OutputSuspension suspension(mSession);
    if (suspension.status() != status::ok)
        return suspension.status();
    for (std::size_t i = 0; i < strips->count(); ++i) {
        const auto* stripDict = strips->get<core::Dictionary>(i);
        const core::Number* element = stripDict ? stripDict->get<core::Number>("source elementID") : nullptr;
        // A pasted strip names an output element of the source: bounded like
        // every saved element.
        const std::int64_t elementID = element ? element->sint64() : -1;
        if (elementID < 0 || elementID >= std::int64_t(UnitConnectionInfo::kMaxElement))
            return status::generalFailure;
        auto* track = new CAETrack(trackMixer, source, std::uint32_t(elementID));
        Status s = track->Restore(stripDict, true);
        if (s == status::ok && !ContainsStrip(track))
            s = status::generalFailure; // restored but never attached
        if (s != status::ok) {
            if (!ContainsStrip(track))
                delete track;
            return s;
        }
    }
    return suspension.Resume();
}

Status CAEStripMixer::ReattachTrack(CAETrack* track, CAETrackSource* source, std::uint32_t element, bool keepInput)
{
    if (!track || !source)
        return status::badArgument;
    if (mSession->IsElementConnected(source->GetUnit(), Scope::output, element))
        return status::graphInvalidConnection;
    // A track that was never attached has no input element to keep.
    const bool keep = keepInput && track->GetTailElement() != CAEffectStripBase::kNoElement && ContainsStrip(track);
    const std::int32_t input = keep ? std::int32_t(track->GetTailElement()) : -1;
    if (Status s = AttachStrip(track, source->GetUnit(), element, input); s != status::ok)
        return s;
    source->AddTrack(track);
    if (keepInput)
        return track->ApplySoundState();
    return status::ok;
}

Status CAEStripMixer::RemoveTrack(CAETrack* track)
{
    if (!track)
        return status::badArgument;
    // A side-chain source's tracks go with its insert: the side-chain manager
    // takes the source out of its list before it removes the tracks, so they
    // are refused only while the source is still listed there.
    const CAEAUManager* sideChains = mSession->GetSideChainManager();
    if (const CAEAUSource* source = AsAUSource(track->GetSource());
        source && sideChains && sideChains->ContainsSource(source))
        return status::generalFailure;
    return DetachTrack(track);
}

Status CAEStripMixer::DetachTrack(CAETrack* track)
{
    const std::int32_t index = IndexOfStrip(track);
    if (index < 0)
        return status::generalFailure;
    RemoveStripEventMappings(track);
    OutputSuspension suspension(mSession);
    Status result = suspension.status();

    // The tracks from this one on move to other input channels: none may leave
    // send gains behind in the channels it vacates. (Best effort: a track whose
    // gains were last written before the graph was uninitialised may name
    // channels that are gone; those hold no gains any more.)
    for (std::size_t i = std::size_t(index); i < mStrips.size(); ++i)
        if (auto* t = dynamic_cast<CAETrack*>(mStrips[i]))
            t->SilenceSends();

    if (CAETrackSource* source = track->GetSource()) {
        track->SetSource(nullptr);
        if (Status s = source->UpdateActive(mSession->IsRunning()); result == status::ok)
            result = s;
        source->RemoveTrack(track);
        if (mSession->IsElementConnected(source->GetUnit(), Scope::output, track->GetHeadElement()))
            track->DisconnectInput();
        if (CAEAudioSource* audio = AsAudioSource(source)) {
            if (CAEAudioInputManager* manager = mSession->GetAudioInputManager()) {
                if (Status s = manager->RemoveAudioSource(&audio); result == status::ok)
                    result = s;
            }
        } else if (Status s = mSession->UpdateGraph(true); result == status::ok) {
            result = s;
        }
    }
    if (Status s = DetachStrip(track, nullptr); result == status::ok)
        result = s;
    if (Status s = suspension.Resume(); result == status::ok)
        result = s;
    return result;
}

// ---------------------------------------------------------------------------
// Send buses

Status CAEStripMixer::RemoveStrip(CAEffectStrip* strip)
{
    if (!ContainsStrip(strip))
        return status::generalFailure;
    // Tracks leave through RemoveTrack: their head is a source, not a mixer output.
    if (dynamic_cast<CAETrack*>(strip))
        return status::badArgument;
    RemoveStripEventMappings(strip);
    OutputSuspension suspension(mSession);
    Status result = suspension.status();

    // Every send to the bus goes with it (a send left behind would pass for
    // valid again once another bus strip takes the same place), and the other
    // buses move to other track mixer outputs: no send gains may stay behind
    // in the columns they leave. The tracks write their sends anew when the
    // mixer gains are re-applied after the change.
    if (CAETrackMixer* tracks = mSession->GetTrackMixer()) {
        for (std::uint32_t i = 0; i < tracks->GetNumberStrips(); ++i) {
            if (CAETrack* track = tracks->GetTrack(i)) {
                track->ForgetSendsTo(strip);
                track->SilenceSends(); // best effort, as when a track leaves
            }
        }
    }

    CAAudioUnit head;
    std::uint32_t headElement = 0;
    strip->GetHead(&head, &headElement);
    strip->DisconnectInput();
    if (Status s = mSession->UpdateGraph(true); result == status::ok)
        result = s;
    if (Status s = DetachStrip(strip, head.IsValid() ? &head : nullptr); result == status::ok)
        result = s;
    if (Status s = suspension.Resume(); result == status::ok)
        result = s;
    return result;
}

// ---------------------------------------------------------------------------
// Primitives

Status CAEStripMixer::AttachStrip(CAEffectStripBase* strip, const CAAudioUnit& source, std::uint32_t sourceElement,
                                  std::int32_t inputElement)
{
    if (!strip)
        return status::badArgument;
    const std::uint32_t n = std::uint32_t(mStrips.size());
    const bool initialized = mSession->IsInitialized();
    const bool append = inputElement < 0;
    if (append && !dynamic_cast<CAEffectStrip*>(strip))
        return status::badArgument;

    std::uint32_t previousCount = 0;
    mMixerUnit.GetElementCount(Scope::input, &previousCount);
    if (initialized)
        mMixerUnit.Uninitialize();

    Status result = status::ok;
    const std::uint32_t element = append ? n + std::uint32_t(mInputStrips.size()) : std::uint32_t(inputElement);
    // (A restore makes the mixer's inputs for all its strips at once.)
    if (append && previousCount < element + 1)
        result = mMixerUnit.SetElementCount(Scope::input, element + 1);
    CAStreamBasicDescription format;
    if (result == status::ok)
        result = source.GetFormat(Scope::output, sourceElement, format);
    if (result == status::ok)
        result = mMixerUnit.SetFormat(Scope::input, element, format);
    if (result == status::ok)
        result = mSession->ConnectNodeInput(source, sourceElement, mMixerUnit, element);

    if (result == status::ok) {
        strip->SetTail(mMixerUnit, element);
        if (append)
            mStrips.push_back(static_cast<CAEffectStrip*>(strip));
    } else if (append) {
        mMixerUnit.SetElementCount(Scope::input, std::max<std::uint32_t>(previousCount, 1));
    }

    if (initialized)
        if (Status s = mMixerUnit.Initialize(); result == status::ok)
            result = s;
    if (result != status::ok)
        return result;
    if (append && initialized && mSession->IsInEditBatch()) {
        // An appended strip moves no other strip (the mixer keeps its gains by
        // channel): it is configured now, the whole mixer once at the batch's end.
        mSession->DeferMixerGains();
        return strip->Configure();
    }
    return mSession->ApplyMixerGains();
}

Status CAEStripMixer::DetachStrip(CAEffectStripBase* strip, const CAAudioUnit* sourceUnit)
{
    const std::int32_t index = IndexOfStrip(strip);
    if (index < 0)
        return status::generalFailure;
    const std::size_t first = std::size_t(index);

    // The channel counts of the send buses that follow, by their strips' heads.
    std::vector<std::uint32_t> followingChannels;
    if (sourceUnit)
        for (std::size_t i = first + 1; i < mStrips.size(); ++i) {
            std::uint32_t channels = 0;
            mStrips[i]->GetSourceNumberChannels(&channels);
            followingChannels.push_back(channels);
        }

    strip->RemoveAllInserts(false);
    strip->DisconnectInput();
    mStrips.erase(mStrips.begin() + index);
    delete strip;

    const bool initialized = mSession->IsInitialized();
    CAAudioUnit source = sourceUnit ? *sourceUnit : CAAudioUnit();
    Status result = status::ok;
    if (initialized) {
        if (sourceUnit)
            result = source.Uninitialize();
        if (Status s = mMixerUnit.Uninitialize(); result == status::ok)
            result = s;
    }

    const std::uint32_t base = std::uint32_t(mInputStrips.size());
    if (result == status::ok && sourceUnit) {
        // A send bus left the source (the track mixer): the buses after it move
        // one output element down there and one input element down here.
        for (std::size_t i = first; i < mStrips.size(); ++i)
            mStrips[i]->DisconnectInput();
        result = mSession->UpdateGraph(true);
        std::uint32_t outputs = 0;
        if (result == status::ok)
            result = source.GetElementCount(Scope::output, &outputs);
        if (result == status::ok && outputs > 0)
            result = source.SetElementCount(Scope::output, outputs - 1);
        for (std::size_t i = first; result == status::ok && i < mStrips.size(); ++i) {
            CAStreamBasicDescription format = mSession->GetFormat();
            format.mChannelsPerFrame = followingChannels[i - first];
            const std::uint32_t element = std::uint32_t(i) + base;
            result = source.SetFormat(Scope::output, element, format);
            CAEffectStrip* s = mStrips[i];
            if (result == status::ok && s->GetNumberInserts() == 0) {
                // Its input is the mixer's input itself: give that the bus format.
                result = mMixerUnit.SetFormat(Scope::input, element, format);
                if (result == status::ok)
                    s->SetTail(mMixerUnit, element);
            } else if (result == status::ok) {
                result = s->SetTailElement(element);
            }
            if (result == status::ok)
                result = s->SetHeadElement(element);
        }
    } else {
        for (std::size_t i = first; result == status::ok && i < mStrips.size(); ++i)
            result = mStrips[i]->SetTailElement(std::uint32_t(i) + base);
    }

    if (result == status::ok)
        result = mMixerUnit.SetElementCount(Scope::input,
                                            std::max<std::uint32_t>(std::uint32_t(mStrips.size()) + base, 1));
    if (initialized) {
        if (sourceUnit)
            if (Status s = source.Initialize(); result == status::ok)
                result = s;
        if (Status s = mMixerUnit.Initialize(); result == status::ok)
            result = s;
    }
    if (Status s = mSession->ApplyMixerGains(); result == status::ok)
        result = s;
    return result;
}

// ---------------------------------------------------------------------------
// Dictionary form

Status CAEStripMixer::Save(core::Ref<core::MutableDictionary>& out) const
{
    auto dict = core::MutableDictionary::create();
    if (!mStrips.empty()) {
        auto strips = core::MutableArray::create();
        for (CAEffectStrip* strip : mStrips) {
            core::Ref<core::MutableDictionary> stripDict;
            if (Status s = strip->Save(stripDict, false); s != status::ok)
                return s;
            if (!stripDict)
                return status::generalFailure;
            if (Status s = SaveStripExtra(strip, *stripDict); s != status::ok)
                return s;
            if (!strips->append(stripDict))
                return status::generalFailure;
        }
        if (!dict->set("strips", strips))
            return status::generalFailure;
    }
    out = dict;
    return status::ok;
}

Status CAEStripMixer::Restore(const core::Value* dictionary)
{
    const auto* dict = core::valueCast<core::Dictionary>(dictionary);
    if (!dict || !mStrips.empty())
        return status::generalFailure;
    if (const core::Value* value = dict->get("strips")) {
        const auto* strips = core::valueCast<core::Array>(value);
        if (!strips)
            return CAERestoreRefusal::Reason(status::generalFailure, "\"strips\" is not an array");
        if (strips->count() > kMaxRestoredStrips)
            return CAERestoreRefusal::Reason(status::generalFailure, "\"strips\" holds %zu strips (at most %zu)",
                                             strips->count(), kMaxRestoredStrips);
        // Every input at once: the mixer rebuilds what it renders from at each
        // change of its element count, which one strip at a time made a restore
        // cost the square of its strips.
        const std::uint32_t base = std::uint32_t(mInputStrips.size());
        std::uint32_t inputs = 0;
        if (mMixerUnit.GetElementCount(Scope::input, &inputs) == status::ok &&
            inputs < base + std::uint32_t(strips->count()))
            if (Status s = mMixerUnit.SetElementCount(Scope::input, base + std::uint32_t(strips->count()));
                s != status::ok)
                return s;
        for (std::size_t i = 0; i < strips->count(); ++i)
            if (Status s = NewStrip(strips->at(i)); s != status::ok)
                return CAERestoreRefusal::Where(s, "strip %zu", i + 1);
        // The count the strips made, should one of them have taken none.
        if (Status s = mMixerUnit.SetElementCount(Scope::input,
                                                  std::max<std::uint32_t>(std::uint32_t(mStrips.size()) + base, 1));
            s != status::ok)
            return s;
    }
    return ApplySoloStates();
}

void CAEStripMixer::RemoveStripEventMappings(CAEffectStripBase* strip)
{
    auto* effectStrip = dynamic_cast<CAEffectStrip*>(strip);
    if (!effectStrip || !CAEMIDIControllerList::Exists())
        return;
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    for (std::uint32_t i = 0; i < list.GetNumberControllers(); ++i)
        if (CAEMIDIController* controller = list.GetController(i))
            controller->RemoveStripEvents(effectStrip);
}
