/*
 * Routes ranges of device input channels to sources through one mixer, and lets sources come and
 * go while the session is initialised. A change runs in a fixed order: BeginChange takes the mixer
 * out of rendering, the channel counts and mSources are altered, RebuildMixerOutputs puts each
 * source on the output matching its list position, and EndChange sets the input format, reconnects
 * and writes the gains. Each step reads what the one before left, so the input width follows the
 * counts and the gains follow the finished layout. A restore can postpone the rebuild, and the
 * pre-roll swaps the input connection for a silence callback.
 */
#include "engine/CAEAudioInputManager.h"

#include "engine/CAEAudioSource.h"
#include "engine/CAEInputDeviceChannels.h"
#include "engine/CAEMixer.h"
#include "engine/CAESession.h"

#include <algorithm>
#include <bitset>
#include <cstring>

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;
using au::Scope;

namespace {

// The matrix mixer has a volume for every input/output pair, so one device channel can feed
// several sources whose ranges overlap.
const CAComponentDescription kInputMixerDescription{componentType::mixer, korvo::fourcc("mxmx"),
                                                    au::builtInManufacturer};

// The callback ignores its context argument, so null is enough and one constant serves every
// manager.
const au::RenderCallbackStruct kInputSilenceCallback{&CAEAudioInputManager::InputSilenceRenderCallback, nullptr};

CAStreamBasicDescription SessionFormatWith(const CAESession* session, std::uint32_t channels)
{
    // The samples are non-interleaved, so the 4 bytes per packet and per frame describe one
    // channel and stay the same whatever the channel count.
    return CAStreamBasicDescription(session->GetFormat().mSampleRate, korvo::format::linearPCM, 4, 1, 4, channels,
                                    32, korvo::formatFlags::canonicalNonInterleaved);
}

// The first failure of a sequence of steps.
void Keep(Status& first, Status result)
{
    // The argument is evaluated before the call, so a step written inside Keep runs even after an
    // earlier failure. Where a step must be skipped, the caller has to test the status first.
    if (first == status::ok)
        first = result;
}

} // namespace

CAEAudioInputManager::CAEAudioInputManager(CAESession* session) : mSession(session)
{
    std::uint32_t channels = 0;
    // Checked before the allocation below, so a constructor that throws here leaves nothing to
    // free.
    if (session->GetOutputUnit().GetNumberChannels(Scope::input, 1, &channels) != status::ok || channels == 0)
        throw status::generalFailure;
    mDeviceChannels = new CAEInputDeviceChannels(session, session->GetOutputUnit());
}

CAEAudioInputManager::~CAEAudioInputManager()
{
    delete mDeviceChannels;
    for (CAEAudioSource* source : mSources)
        delete source;
    mSources.clear();
    // Null when no source was ever requested; deleting null does nothing.
    delete mInputMixer;
}

const CAAudioUnit* CAEAudioInputManager::GetMixerUnit() const
{
    return mInputMixer ? &mInputMixer->GetMixerUnit() : nullptr;
}

CAEAudioSource* CAEAudioInputManager::GetSource(std::uint32_t index) const
{
    return index < mSources.size() ? mSources[index] : nullptr;
}

std::int32_t CAEAudioInputManager::GetSourceIndex(const CAEAudioSource* source) const
{
    const auto it = std::find(mSources.begin(), mSources.end(), source);
    return it == mSources.end() ? -1 : std::int32_t(it - mSources.begin());
}

// Sums the widths of the sources ahead of it in the list: with widths 2, 1 and 2, the third source
// starts at channel 3. The result changes whenever a source is inserted or removed before it.
std::int32_t CAEAudioInputManager::GetSourceFirstChannel(const CAEAudioSource* source) const
{
    std::uint32_t channel = 0;
    for (const CAEAudioSource* s : mSources) {
        if (s == source)
            return std::int32_t(channel);
        channel += s->GetNumberChannels();
    }
    return -1;
}

std::uint32_t CAEAudioInputManager::GetNumberUsedChannels() const { return mDeviceChannels->GetNumberUsedChannels(); }

std::uint32_t CAEAudioInputManager::GetNumberWantedChannels() const
{
    // One bit per device channel, so overlapping ranges count once: sources on channels 0-1 and
    // 1-2 want 3 channels, not 4.
    std::bitset<CAEInputDeviceChannels::kNumChannels> wanted;
    for (const CAEAudioSource* source : mSources) {
        // (Sources are made only for ranges within the counted channels.)
        const std::uint64_t start = source->GetStartChannel();
        // The sum is done in 64 bits so it can't wrap, and is capped so that set() never gets a
        // position outside the bitset, which would throw.
        const std::uint64_t end = std::min<std::uint64_t>(start + source->GetNumberChannels(), wanted.size());
        for (std::uint64_t channel = start; channel < end; ++channel)
            wanted.set(std::size_t(channel));
    }
    return std::uint32_t(wanted.count());
}

// ---------------------------------------------------------------------------
// Sources

Status CAEAudioInputManager::CreateMixer()
{
    CAAudioUnit unit;
    // A failed add can still have produced a unit, so its node is taken out again before the error
    // is returned.
    if (Status s = mSession->AddNode(kInputMixerDescription, unit); s != status::ok) {
        if (unit.IsValid())
            mSession->RemoveNode(unit);
        return s;
    }
    CAEMixer* mixer = nullptr;
    try {
        mixer = new CAEMixer(mSession, unit, nullptr, 0);
    } catch (Status error) {
        // The node was added before the mixer object existed, so each failure path from here on
        // has to remove it itself.
        mSession->RemoveNode(unit);
        return error;
    } catch (...) {
        mSession->RemoveNode(unit);
        return status::generalFailure;
    }
    // Element 1 of the output unit is its input side; its input scope has to be enabled before the
    // device's channels can be captured.
    CAAudioUnit output = mSession->GetOutputUnit();
    const std::uint32_t enable = 1;
    if (Status s = output.SetProperty(au::property::enableIO, Scope::input, 1, &enable, sizeof enable);
        s != status::ok) {
        delete mixer;
        mSession->RemoveNode(unit);
        return s;
    }
    // Stored only after every step has succeeded, so a non-null mInputMixer means that the node
    // exists and input is enabled. A failed attempt leaves it null and the next new source tries
    // again.
    mInputMixer = mixer;
    return status::ok;
}

Status CAEAudioInputManager::NewDeviceAudioSource(std::uint32_t startChannel, std::uint32_t numChannels,
                                                  CAEAudioSource** out)
{
    return AddDeviceAudioSource(startChannel, numChannels, false, out);
}

Status CAEAudioInputManager::RestoreDeviceAudioSource(std::uint32_t startChannel, std::uint32_t numChannels,
                                                      CAEAudioSource** out)
{
    return AddDeviceAudioSource(startChannel, numChannels, true, out);
}

// Shared by the new and restore calls, which differ only in whether an undeliverable range is
// refused. Outside a deferred restore, the source is given a last output provisionally, inserted
// in start order, and then all outputs are laid out again.
Status CAEAudioInputManager::AddDeviceAudioSource(std::uint32_t startChannel, std::uint32_t numChannels,
                                                  bool keepUndelivered, CAEAudioSource** out)
{
    // Refused before anything changes: a range that can't be counted, or
    // (unless it is kept) that the device can't deliver.
    if (numChannels == 0 || startChannel >= CAEInputDeviceChannels::kNumChannels ||
        numChannels > CAEInputDeviceChannels::kNumChannels - startChannel)
        return status::badArgument;
    // A kept range the device can't deliver is not counted: it stays silent and
    // takes no channel from the sources that hold them.
    const bool counted = mDeviceChannels->CanDeliver(startChannel, numChannels);
    // CanDeliver has already decided the counted flag; a restored source goes on with it false,
    // and no channel use is taken for it here or given back later.
    if (!counted && !keepUndelivered)
        return status::badArgument;

    // Read once and handed to both BeginChange and EndChange, so the two halves of the bracket
    // take the same branch.
    const bool wasInitialized = mSession->IsInitialized();
    bool created = false;
    if (!mInputMixer) {
        if (Status s = CreateMixer(); s != status::ok)
            return s;
        // A mixer made just now has no input connection yet, which is why BeginChange is told
        // below not to look for one.
        created = true;
    }
    // Deferral applies only while the graph is uninitialised. On an initialised graph the outputs
    // are rebuilt at once, even between the begin and end of a deferral.
    if (mDeferRebuilds > 0 && !wasInitialized)
        return NewDeferredSource(startChannel, numChannels, counted, out);
    if (Status s = BeginChange(wasInitialized, !created); s != status::ok)
        return s;

    Status result = status::ok;
    CAAudioUnit mixer = mInputMixer->GetMixerUnit();
    // The present source count is the index of the new last output: with 3 sources it is element
    // 3, and the count becomes 4.
    const std::uint32_t element = GetNumberSources();
    Keep(result, mixer.SetElementCount(Scope::output, element + 1));
    if (result == status::ok)
        Keep(result, mixer.SetFormat(Scope::output, element, SessionFormatWith(mSession, numChannels)));
    // The use count has to change before EndChange, which takes the channel count of the mixer's
    // input format from it.
    if (result == status::ok && counted)
        Keep(result, mDeviceChannels->ChangeChannelUse(startChannel, numChannels, true));

    CAEAudioSource* source = nullptr;
    if (result == status::ok) {
        source = new CAEAudioSource(this, mixer, startChannel, numChannels);
        source->SetCounted(counted);
        // The comparison is strict, so a source goes after those with the same start: adding start
        // 2 to starts 0, 2, 4 puts it at index 2, before the 4.
        const auto place = std::find_if(mSources.begin(), mSources.end(), [startChannel](const CAEAudioSource* s) {
            return s->GetStartChannel() > startChannel;
        });
        mSources.insert(place, source);
        Keep(result, RebuildMixerOutputs());
        if (result != status::ok) {
            // Nothing is handed out: the new source goes again.
            mSources.erase(std::find(mSources.begin(), mSources.end(), source));
            // Deleted only after it has left the list, so the second rebuild below never touches
            // it.
            delete source;
            source = nullptr;
            if (counted)
                mDeviceChannels->ChangeChannelUse(startChannel, numChannels, false);
            // Lays the remaining sources out again. Its status is not kept, because the failure
            // that led here is the one to report.
            RebuildMixerOutputs();
        }
    }
    // Runs after a failure too: on an initialised graph BeginChange suspended the output, and this
    // is where it resumes.
    Keep(result, EndChange(wasInitialized));
    if (result == status::ok && source && out)
        *out = source;
    return result;
}

Status CAEAudioInputManager::NewDeferredSource(std::uint32_t startChannel, std::uint32_t numChannels, bool counted,
                                               CAEAudioSource** out)
{
    // The new source takes a new last output, as the track on it reads it
    // (an output of its own that no track feeds from yet); the sources are put
    // in start order, and the outputs with them, when the rebuild ends.
    CAAudioUnit mixer = mInputMixer->GetMixerUnit();
    // Until the final sort, a source's list position equals its output element, because each one
    // is appended at the end.
    const std::uint32_t element = GetNumberSources();
    // The outputs grow by doubling: the mixer rebuilds what it renders from at
    // each change of its element count, and the rebuild at the end sets the
    // count the sources need.
    std::uint32_t outputs = 0;
    Status result = mixer.GetElementCount(Scope::output, &outputs);
    // Example: with 4 outputs and 4 sources the new element is 4, so max(5, 8) asks for 8 outputs,
    // and the next three sources need no change. Should 8 be refused, 5 is tried.
    if (result == status::ok && outputs < element + 1) {
        // (Beyond the mixer's limit only what is needed.)
        result = mixer.SetElementCount(Scope::output, std::max(element + 1, 2 * outputs));
        if (result != status::ok)
            result = mixer.SetElementCount(Scope::output, element + 1);
    }
    if (result == status::ok)
        Keep(result, mixer.SetFormat(Scope::output, element, SessionFormatWith(mSession, numChannels)));
    if (result == status::ok && counted)
        Keep(result, mDeviceChannels->ChangeChannelUse(startChannel, numChannels, true));
    // Set before the status is tested, since the output count may have grown even when a later
    // step failed; the final rebuild then brings it back to the source count.
    mRebuildPending = true;
    if (result != status::ok)
        return result;
    auto* source = new CAEAudioSource(this, mixer, startChannel, numChannels);
    source->SetCounted(counted);
    mSources.push_back(source);
    if (out)
        *out = source;
    return status::ok;
}

Status CAEAudioInputManager::EndDeferredRebuild(CAEAudioSource** refusedBy)
{
    if (refusedBy)
        *refusedBy = nullptr;
    // Deferrals nest: only the End matching the outermost Begin rebuilds. An End without a Begin
    // stops at the first test, so the unsigned counter can't wrap below zero.
    if (mDeferRebuilds == 0 || --mDeferRebuilds > 0 || !mRebuildPending)
        return status::ok;
    mRebuildPending = false;
    // The order sources added one by one have: by start channel, the earlier first.
    std::stable_sort(mSources.begin(), mSources.end(), [](const CAEAudioSource* a, const CAEAudioSource* b) {
        // The stable sort keeps sources with equal starts in the order they were added, the same
        // order AddDeviceAudioSource gives by inserting after equals.
        return a->GetStartChannel() < b->GetStartChannel();
    });
    const bool wasInitialized = mSession->IsInitialized();
    if (Status s = BeginChange(wasInitialized, true); s != status::ok)
        return s;
    // Also cuts the outputs back from the doubled count to one per source.
    Status result = RebuildMixerOutputs(refusedBy);
    Keep(result, EndChange(wasInitialized));
    return result;
}

Status CAEAudioInputManager::RemoveAudioSource(CAEAudioSource** sourcePtr)
{
    // A null argument and a pointer to null both end up as a null source, which is refused below.
    CAEAudioSource* source = sourcePtr ? *sourcePtr : nullptr;
    const auto it = std::find(mSources.begin(), mSources.end(), source);
    if (!source || it == mSources.end())
        return status::generalFailure;

    const bool wasInitialized = mSession->IsInitialized();
    // Range and counted flag are copied now because the source is deleted before the channel use
    // is given back.
    const std::uint32_t start = source->GetStartChannel();
    const std::uint32_t count = source->GetNumberChannels();
    const bool counted = source->IsCounted();
    // Done while the source still exists, so that what it feeds is let go before the object is
    // deleted and the outputs are renumbered.
    source->DisconnectFromBus();
    mSources.erase(it);
    delete source;
    *sourcePtr = nullptr;

    if (Status s = BeginChange(wasInitialized, true); s != status::ok)
        return s;
    Status result = status::ok;
    // Only channels the source had counted are given back.
    if (counted)
        Keep(result, mDeviceChannels->ChangeChannelUse(start, count, false));
    Keep(result, RebuildMixerOutputs());
    Keep(result, EndChange(wasInitialized));
    return result;
}

Status CAEAudioInputManager::RemoveAudioSourceAt(std::uint32_t index)
{
    CAEAudioSource* source = GetSource(index);
    if (!source)
        return status::badArgument;
    // Only this local pointer is cleared; a pointer to the source held elsewhere is dangling after
    // a successful removal.
    return RemoveAudioSource(&source);
}

Status CAEAudioInputManager::CountSource(CAEAudioSource* source)
{
    const bool fits = mDeviceChannels->CanDeliver(source->GetStartChannel(), source->GetNumberChannels());
    // Set on both outcomes, so a source that was silent on the previous device becomes counted
    // when this one has its channels, and the other way round.
    source->SetCounted(fits);
    if (!fits)
        return status::ok; // left silent on this device; other sources keep their channels
    return mDeviceChannels->UpdateChannelUse(source->GetStartChannel(), source->GetNumberChannels(), true);
}

Status CAEAudioInputManager::ReapplySources()
{
    const bool wasInitialized = mSession->IsInitialized();
    // Sources exist only once there is a mixer, so without one only the channel use and the
    // channel map are refreshed.
    if (mInputMixer)
        if (Status s = BeginChange(wasInitialized, true); s != status::ok)
            return s;
    Status result = status::ok;
    // The counts start from zero because every source is counted again below; keeping the old ones
    // would count the same ranges twice.
    mDeviceChannels->ClearChannelUse();
    for (CAEAudioSource* source : mSources)
        Keep(result, CountSource(source));
    // Set once, after all sources are counted, so the map reflects the complete set of used
    // channels.
    Keep(result, mDeviceChannels->SetDeviceInputChannelMap());
    if (mInputMixer) {
        Keep(result, RebuildMixerOutputs());
        Keep(result, EndChange(wasInitialized));
    }
    return result;
}

// ---------------------------------------------------------------------------
// Changes of the mixer's shape

Status CAEAudioInputManager::BeginChange(bool wasInitialized, bool mixerConnected)
{
    // While the graph is uninitialised nothing renders, so the mixer can be reshaped without this
    // bracket.
    if (!wasInitialized)
        return status::ok;
    CAAudioUnit mixer = mInputMixer->GetMixerUnit();
    // The input connection is taken off first because its format depends on the number of used
    // channels, which may be about to change; EndChange makes it again.
    if (mixerConnected && mSession->IsElementConnected(mixer, Scope::input, 0))
        if (Status s = mSession->DisconnectNodeInputAndUpdate(mixer, 0); s != status::ok)
            return s;
    if (Status s = mSession->SuspendOutput(); s != status::ok) {
        mSession->ResumeOutput();
        return s;
    }
    // An audio unit generally accepts changes of format and element count only while
    // uninitialised. When BeginChange fails it has already resumed the output, so callers return
    // without calling EndChange.
    if (Status s = mixer.Uninitialize(); s != status::ok) {
        mSession->ResumeOutput();
        return s;
    }
    return status::ok;
}

Status CAEAudioInputManager::EndChange(bool wasInitialized)
{
    CAAudioUnit mixer = mInputMixer->GetMixerUnit();
    const std::uint32_t used = GetNumberUsedChannels();
    if (!wasInitialized) {
        // A format with zero channels is not valid, so the input keeps its earlier one until a
        // channel is used.
        if (used == 0)
            return status::ok;
        return mixer.SetFormat(Scope::input, 0, SessionFormatWith(mSession, used));
    }
    Status result = status::ok;
    if (used > 0)
        Keep(result, mixer.SetFormat(Scope::input, 0, SessionFormatWith(mSession, used)));
    // Comes after the format, so both ends of the connection are made with the new channel count.
    if (result == status::ok && !mSession->IsElementConnected(mixer, Scope::input, 0))
        Keep(result, mSession->ConnectNodeInput(mSession->GetOutputUnit(), 1, mixer, 0));
    // The gains come last because ApplyGains reads the mixer's channel counts and dimensions. With
    // no sources left the mixer stays uninitialised until a later change brings one.
    if (result == status::ok && !mSources.empty()) {
        Keep(result, mSession->UpdateGraph(true));
        if (result == status::ok)
            Keep(result, mixer.Initialize());
        if (result == status::ok)
            Keep(result, ApplyGains());
    }
    // Outside the status tests, so a failed step still doesn't leave the session's output
    // suspended.
    Keep(result, mSession->ResumeOutput());
    return result;
}

Status CAEAudioInputManager::RebuildMixerOutputs(CAEAudioSource** refusedBy)
{
    Status result = status::ok;
    // All sources are disconnected before one is reconnected, because an output index may now
    // belong to another source, or disappear when the count shrinks.
    for (CAEAudioSource* source : mSources)
        Keep(result, source->DisconnectFromBus());
    Keep(result, mSession->UpdateGraph(true));
    CAAudioUnit mixer = mInputMixer->GetMixerUnit();
    if (result != status::ok)
        return result;
    // The mixer keeps at least one output even when the last source has gone.
    if (Status s = mixer.SetElementCount(Scope::output, std::max<std::uint32_t>(1, GetNumberSources()));
        s != status::ok)
        return s;
    // List position k becomes output element k, the rule SetSourceEnabled and ApplyGains rely on
    // to address a source's output.
    for (std::uint32_t k = 0; k < mSources.size(); ++k) {
        Keep(result, mixer.SetFormat(Scope::output, k, SessionFormatWith(mSession, mSources[k]->GetNumberChannels())));
        const Status connected = mSources[k]->ConnectToBus(k);
        // Only the very first failure can name a source: after a failed SetFormat or an earlier
        // refusal, result is no longer ok. The loop still goes on, so the remaining sources are
        // connected.
        if (result == status::ok && connected != status::ok && refusedBy)
            *refusedBy = mSources[k];
        Keep(result, connected);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Start pre-roll

Status CAEAudioInputManager::InputSilenceRenderCallback(void*, au::RenderFlags*, const korvo::TimeStamp*,
                                                        au::Element, std::uint32_t, korvo::BufferList* data)
{
    // Runs on the I/O thread, so it only writes to the buffers it is given, without locking or
    // allocating. Buffers without memory are skipped.
    if (data)
        for (std::uint32_t i = 0; i < data->count; ++i)
            if (data->buffers[i].data)
                std::memset(data->buffers[i].data, 0, data->buffers[i].byteSize);
    return status::ok;
}

Status CAEAudioInputManager::DisableInput()
{
    if (!mInputMixer)
        return status::ok;
    CAAudioUnit mixer = mInputMixer->GetMixerUnit();
    // An input element takes its data from either a connection or a callback, so the connection
    // goes before the callback is set.
    if (mSession->IsElementConnected(mixer, Scope::input, 0))
        mSession->DisconnectNodeInput(mixer, 0);
    return mixer.SetProperty(au::property::setRenderCallback, Scope::input, 0, &kInputSilenceCallback,
                             sizeof kInputSilenceCallback);
}

Status CAEAudioInputManager::EnableInput()
{
    if (!mInputMixer)
        return status::ok;
    CAAudioUnit mixer = mInputMixer->GetMixerUnit();
    // A struct with a null callback removes the silence callback; this comes before the
    // connection, which needs the input element free.
    const au::RenderCallbackStruct none{};
    if (Status s = mixer.SetProperty(au::property::setRenderCallback, Scope::input, 0, &none, sizeof none);
        s != status::ok)
        return s;
    // A connection may already have been made, by EndChange for example, and is then left as it
    // is.
    if (mSession->IsElementConnected(mixer, Scope::input, 0))
        return status::ok;
    return mSession->ConnectNodeInput(mSession->GetOutputUnit(), 1, mixer, 0);
}

// ---------------------------------------------------------------------------
// Gains

Status CAEAudioInputManager::ApplyGains()
{
    if (!mInputMixer || !mSession->IsInitialized() || GetNumberUsedChannels() == 0)
        return status::ok;
    CAAudioUnit mixer = mInputMixer->GetMixerUnit();
    // In the global scope the element encodes a channel pair: input in the high 16 bits, output in
    // the low 16. 0xFFFF in one half selects the other half's channel volume, and in both halves
    // the master volume. A signal passes only if all of these are above zero.
    constexpr au::ParameterID volume = au::parameter::matrixVolume;

    std::uint32_t outputChannels = 0;
    for (const CAEAudioSource* source : mSources)
        outputChannels += source->GetNumberChannels();
    for (std::uint32_t channel = 0; channel < outputChannels; ++channel)
        if (Status s = mixer.SetParameter(volume, Scope::global, 0xFFFF0000u | channel, 1.0f); s != status::ok)
            return s;

    std::uint32_t inputChannels = 0;
    if (Status s = mixer.GetNumberChannels(Scope::input, 0, &inputChannels); s != status::ok)
        return s;
    for (std::uint32_t i = 0; i < inputChannels; ++i)
        if (Status s = mixer.SetParameter(volume, Scope::global, (i << 16) | 0xFFFFu, 1.0f); s != status::ok)
            return s;

    const std::vector<std::uint32_t> used = mDeviceChannels->CopyUsedChannels();
    // Crosspoint inputs are positions in this list, so they are meaningful only when the mixer's
    // input has exactly as many channels. No crosspoint has been written yet when this fails.
    if (used.size() != inputChannels)
        return status::generalFailure;

    // The crosspoints the sources need now, each (input << 16) | output.
    std::vector<std::uint32_t> wanted;
    std::uint32_t firstOutput = 0;
    for (const CAEAudioSource* source : mSources) {
        for (std::uint32_t k = 0; k < source->GetNumberChannels(); ++k) {
            // Example: sources on channels 4-5 and 5-6 give used = 4, 5, 6. The first gets inputs
            // 0 and 1 on outputs 0 and 1, the second inputs 1 and 2 on outputs 2 and 3, so the
            // elements are 0x00000, 0x10001, 0x10002 and 0x20003.
            const auto position = std::find(used.begin(), used.end(), source->GetStartChannel() + k);
            // The counted flag is tested as well because another source may be using part of an
            // uncounted range; without it that range would be heard in part.
            if (position == used.end() || !source->IsCounted())
                continue; // a range this device can't deliver stays silent
            const std::uint32_t input = std::uint32_t(position - used.begin());
            wanted.push_back((input << 16) | (firstOutput + k));
        }
        // Advances for silent sources too, since their outputs still occupy channel numbers on the
        // mixer.
        firstOutput += source->GetNumberChannels();
    }
    // The binary search below needs ascending order.
    std::sort(wanted.begin(), wanted.end());

    // The mixer keeps a crosspoint by its channel numbers whatever the sources
    // become: one written for an earlier layout now joins whichever input and
    // output took those numbers. Every crosspoint held that is not wanted now
    // is zeroed before the wanted ones are written; one whose channels are gone
    // stays held and is zeroed by a later pass once they exist again.
    std::uint32_t dims[2] = {0, 0};
    std::uint32_t size = sizeof dims;
    if (Status s = mixer.GetProperty(au::property::matrixDimensions, Scope::global, 0, dims, &size);
        s != status::ok)
        return s;
    std::vector<std::uint32_t> held;
    held.reserve(mHeldCrosspoints.size() + wanted.size());
    Status result = status::ok;
    for (const std::uint32_t crosspoint : mHeldCrosspoints) {
        // dims holds the input channel count, then the output channel count. Example: with 2 by 2,
        // held 0x00000, 0x10001, 0x20002 and only 0x00000 wanted, 0x10001 is zeroed and dropped,
        // while 0x20002 stays held because input 2 doesn't exist.
        const bool exists = (crosspoint >> 16) < dims[0] && (crosspoint & 0xFFFFu) < dims[1];
        // After a failure the rest are kept untried, so the list never loses a crosspoint that may
        // still be open. Walking in order also keeps the new list ascending.
        if (result != status::ok || !exists || std::binary_search(wanted.begin(), wanted.end(), crosspoint))
            held.push_back(crosspoint);
        else if (result = mixer.SetParameter(volume, Scope::global, crosspoint, 0.0f); result != status::ok)
            held.push_back(crosspoint);
    }
    // Stored before the status is tested, so the list matches what was really zeroed even when the
    // pass stops early.
    mHeldCrosspoints = std::move(held);
    if (result != status::ok)
        return result;
    for (const std::uint32_t crosspoint : wanted) {
        if (Status s = mixer.SetParameter(volume, Scope::global, crosspoint, 1.0f); s != status::ok)
            return s;
        // Recorded only after the mixer accepted the value, at its sorted place and without
        // duplicates, as a wanted crosspoint may already be held.
        const auto at = std::lower_bound(mHeldCrosspoints.begin(), mHeldCrosspoints.end(), crosspoint);
        if (at == mHeldCrosspoints.end() || *at != crosspoint)
            mHeldCrosspoints.insert(at, crosspoint);
    }

    // The enable switch is addressed by output element, one per source, unlike the volumes above,
    // which go by channel.
    for (std::uint32_t k = 0; k < mSources.size(); ++k)
        if (Status s = mixer.SetParameter(au::parameter::matrixEnable, Scope::output, k,
                                          mSources[k]->IsActive() ? 1.0f : 0.0f);
            s != status::ok)
            return s;

    // The master volume, written once the routing and the enable switches are in place.
    return mixer.SetParameter(volume, Scope::global, 0xFFFFFFFFu, 1.0f);
}

Status CAEAudioInputManager::SetSourceEnabled(CAEAudioSource* source, bool enabled)
{
    const std::int32_t index = GetSourceIndex(source);
    if (!mInputMixer || index < 0)
        return status::generalFailure;
    // Nothing is lost by skipping the write: ApplyGains sets the same parameter from IsActive when
    // it runs on an initialised graph.
    if (!mSession->IsInitialized())
        return status::ok;
    CAAudioUnit mixer = mInputMixer->GetMixerUnit();
    return mixer.SetParameter(au::parameter::matrixEnable, Scope::output, std::uint32_t(index),
                              enabled ? 1.0f : 0.0f);
}

// ---------------------------------------------------------------------------
// Dump

void CAEAudioInputManager::Print(FILE* file) const
{
    if (mInputMixer) {
        if (mSources.empty())
            mInputMixer->GetMixerUnit().Print(file);
        else
            mInputMixer->PrintMixer(file);
    }
    std::fprintf(file, "Input AudioDevice:\n");
    // The letter follows the channels in use, not the sources, so a session whose sources are all
    // undeliverable on this device prints F.
    std::fprintf(file, "\tAudio Sources: %ld, wants input: %c\n", long(mSources.size()),
                 GetNumberUsedChannels() > 0 ? 'T' : 'F');
    mDeviceChannels->Print(file);
    for (std::uint32_t k = 0; k < mSources.size(); ++k) {
        std::fprintf(file, "\t  Element:%d ", int(k));
        mSources[k]->Print(file);
    }
}
