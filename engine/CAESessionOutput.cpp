/*
 * Keeps a volume, a mute and a recorder for each output bus beside the base class's bus table, and
 * turns that state into a dictionary and back. Setters store the value first and then ask the
 * session, if there is one, to work out the mixer gains, so the same calls serve before and after
 * adoption. A restore takes two steps: CreateFromDictionary builds an output without a session,
 * and RestoreStrips fills the strips once a session with an output mixer has adopted it. Both
 * steps read the same dictionary.
 */
#include "engine/CAESessionOutput.h"

#include "engine/CAEFileRecorder.h"
#include "engine/CAEMixer.h"
#include "engine/CAERestoreRefusal.h"
#include "engine/CAESession.h"
#include "engine/CAEffectStrip.h"
#include "engine/CAEffectStripBase.h"
#include "engine/utility/CFArrayWrapper.h"
#include "engine/utility/CAPropertyListForms.h"

#include <algorithm>
#include <cmath>
#include <vector>

using korvo::Status;
namespace status = korvo::status;
namespace core = korvo::core;

// The base is constructed before the members, so mBusInfo already has its final size when it sizes
// mBusOutput. Both tables share the bus index.
CAESessionOutput::CAESessionOutput(std::uint32_t numBuses, const std::uint32_t* channelsPerBus)
    : CAEOutputBusChannels(numBuses, channelsPerBus), mBusOutput(new BusOutput[mBusInfo.size()])
{
}

CAESessionOutput::~CAESessionOutput()
{
    // A bus without a recorder holds null, which delete ignores.
    for (std::uint32_t bus = 0; bus < GetNumberBuses(); ++bus)
        delete mBusOutput[bus].mRecorder;
}

bool CAESessionOutput::SetSession(CAESession* session)
{
    // Adoption happens once and can't be undone here. It only stores the pointer: volumes, mutes
    // and layouts set earlier are not sent to the mixer by this call.
    if (mSession)
        return false;
    mSession = session;
    return true;
}

Status CAESessionOutput::SetVolume(std::uint32_t bus, float gain)
{
    // NaN needs its own test because its comparisons are all false, so the clamp below would not
    // catch it. Infinities pass: plus infinity becomes kMaxVolume, minus infinity 0.
    if (!IsValidBus(bus) || std::isnan(gain))
        return status::badArgument;
    mBusOutput[bus].mVolume = std::clamp(gain, 0.0f, kMaxVolume);
    // The new volume stays stored even when the session returns an error.
    return mSession ? mSession->ApplyOutputBusGain(bus) : status::ok;
}

float CAESessionOutput::GetVolume(std::uint32_t bus) const { return IsValidBus(bus) ? mBusOutput[bus].mVolume : 0.0f; }

Status CAESessionOutput::SetMute(std::uint32_t bus, bool muted)
{
    if (!IsValidBus(bus))
        return status::badArgument;
    // mVolume is left alone, so unmuting brings the former volume back.
    mBusOutput[bus].mIsMuted = muted;
    return mSession ? mSession->ApplyOutputBusGain(bus) : status::ok;
}

bool CAESessionOutput::IsMuted(std::uint32_t bus) const { return IsValidBus(bus) ? mBusOutput[bus].mIsMuted : true; }

Status CAESessionOutput::SetBusLayout(std::uint32_t bus, const CAAudioChannelLayout& layout, bool constrained,
                                      std::uint32_t auLayoutTag)
{
    // A layout of another width, or one that describes another number of
    // channels than it has, would send the panner past the bus's channels.
    const korvo::ChannelLayout* block = layout.GetLayout();
    // The index is tested first because the later tests use it. A layout without descriptions is
    // judged by its channel count alone; on a 6-channel bus, a 6-channel layout with 2
    // descriptions is refused.
    if (!IsValidBus(bus) || layout.GetNumberChannels() != GetNumberChannels(bus) ||
        (block && block->descriptionCount != 0 && block->descriptionCount != GetNumberChannels(bus)))
        return status::badArgument;
    SetBusInfo(bus, layout, constrained, auLayoutTag);
    // Unlike a volume or mute change, which names its bus, this re-applies gains for the whole
    // session.
    return mSession ? mSession->ApplyMixerGains() : status::ok;
}

CAEffectStripBase* CAESessionOutput::GetBusStrip(std::uint32_t bus) const
{
    if (!IsValidBus(bus) || !mSession || !mSession->GetOutputMixer())
        return nullptr;
    // The output mixer has one input strip per bus, under the same index.
    return mSession->GetOutputMixer()->GetInputStrip(bus);
}

Status CAESessionOutput::GetChannelLevels(std::uint32_t channel, float* averageDB, float* peakDB) const
{
    if (!mSession || !mSession->GetOutputMixer())
        return status::generalFailure;
    // The channel goes in the upper 16 bits and the lower 16 are all ones: channel 3 gives
    // 0x0003FFFF.
    return mSession->GetOutputMixer()->GetLevels((channel << 16) | 0xFFFFu, averageDB, peakDB);
}

void CAESessionOutput::PrintBusExtra(FILE* file, std::uint32_t bus) const
{
    // The index is not checked here, so callers must pass an existing bus.
    std::fprintf(file, "volume=%f, muted=%c", double(mBusOutput[bus].mVolume), mBusOutput[bus].mIsMuted ? 'T' : 'F');
}

// ---------------------------------------------------------------------------
// "output stage"

Status CAESessionOutput::Save(core::Ref<core::MutableDictionary>& out) const
{
    // These are parallel arrays: entry n of each belongs to bus n, so every pass of the loop must
    // append to all of them in step.
    auto channels = core::MutableArray::create();
    auto layouts = core::MutableArray::create();
    auto constrained = core::MutableArray::create();
    auto tags = core::MutableArray::create();
    auto volumes = core::MutableArray::create();
    auto mutes = core::MutableArray::create();
    auto strips = core::MutableArray::create();
    for (std::uint32_t bus = 0; bus < GetNumberBuses(); ++bus) {
        const BusInfo& info = mBusInfo[bus];
        channels->append(core::Number::fromSInt32(info.mNumChannels));
        DictionaryRef layout;
        if (Status s = SaveChannelLayout(info.mLayout, layout); s != status::ok)
            return s;
        layouts->append(layout);
        constrained->append(core::Number::fromSInt32(info.mIsConstrained ? 1 : 0));
        // Stored as a signed number, so a tag with its top bit set is written as negative:
        // 0xFFFF0000 becomes -65536.
        tags->append(core::Number::fromSInt32(std::int32_t(info.mAULayoutTag)));
        volumes->append(core::Number::fromFloat32(mBusOutput[bus].mVolume));
        mutes->append(core::Number::fromSInt32(mBusOutput[bus].mIsMuted ? 1 : 0));
        // Before adoption no bus has a strip, and "strips" is then saved empty.
        if (const CAEffectStripBase* strip = GetBusStrip(bus)) {
            core::Ref<core::MutableDictionary> stripDict;
            if (Status s = strip->Save(stripDict, false); s != status::ok)
                return s;
            strips->append(stripDict);
        }
    }
    auto dict = core::MutableDictionary::create();
    dict->set("channels", channels);
    dict->set("layouts", layouts);
    dict->set("constrained", constrained);
    dict->set("au layout tags", tags);
    dict->set("volume", volumes);
    dict->set("mute", mutes);
    dict->set("strips", strips);
    // Assigned last, so an error above leaves the caller's reference as it was.
    out = dict;
    return status::ok;
}

// The channel counts are read and checked in a first pass, because the constructor needs them all.
// A second pass then sets each bus through the ordinary setters, which only store while there is
// no session. "strips" is not read here.
CAESessionOutput* CAESessionOutput::CreateFromDictionary(const core::Value* value)
{
    // A refusal states its reason, and nothing is made.
    using Refusal = CAERestoreRefusal;
    constexpr Status kRefused = status::generalFailure;
    // Lets a refusal be one expression: Reason runs first as the argument, its status is dropped,
    // and null is returned.
    const auto refused = [](Status) -> CAESessionOutput* { return nullptr; };
    const auto* dict = core::valueCast<core::Dictionary>(value);
    if (!dict)
        return refused(Refusal::Reason(kRefused, "it is not a dictionary"));
    auto* channelsArray = dict->get<core::Array>("channels");
    auto* layoutsArray = dict->get<core::Array>("layouts");
    auto* volumeArray = dict->get<core::Array>("volume");
    auto* muteArray = dict->get<core::Array>("mute");
    if (!channelsArray || !layoutsArray || !volumeArray || !muteArray)
        return refused(Refusal::Reason(kRefused, "\"channels\", \"layouts\", \"volume\" and \"mute\" must be arrays"));

    // The counts come from a file: keep them to what the mixers can carry.
    const std::size_t numBuses = channelsArray->count();
    // Checked before the count sizes the vector below.
    if (numBuses > kMaxBuses)
        return refused(Refusal::Reason(kRefused, "\"channels\" holds %zu buses (at most %u)", numBuses, kMaxBuses));
    CFArrayWrapper channels(channelsArray, false, false);
    std::vector<std::uint32_t> counts(numBuses);
    std::uint64_t total = 0;
    for (std::uint32_t bus = 0; bus < numBuses; ++bus) {
        std::int32_t n = 0;
        if (!channels.GetSInt32(bus, n))
            return refused(Refusal::Reason(kRefused, "output bus %u: its channel count is not a number", bus + 1));
        if (n < 1 || std::uint32_t(n) > kMaxBusChannels)
            return refused(Refusal::Reason(kRefused, "output bus %u has %d channels (1 to %u)", bus + 1, int(n),
                                           kMaxBusChannels));
        counts[bus] = std::uint32_t(n);
        total += counts[bus];
    }
    // The per-bus limits alone would let through 1024 buses of 256 channels, 262144 in all, which
    // is 64 times this limit.
    if (total > kMaxTotalChannels)
        return refused(Refusal::Reason(kRefused, "the output buses have %llu channels in all (at most %u)",
                                       (unsigned long long)total, kMaxTotalChannels));

    // Held by a unique_ptr so that the refusals in the loop below delete the half-filled output.
    std::unique_ptr<CAESessionOutput> output(new CAESessionOutput(std::uint32_t(numBuses), counts.data()));
    CFArrayWrapper volumes(volumeArray, false, false);
    CFArrayWrapper mutes(muteArray, false, false);
    auto* constrainedArray = dict->get<core::Array>("constrained");
    auto* tagsArray = dict->get<core::Array>("au layout tags");
    CFArrayWrapper constrainedFlags(constrainedArray, false, false);
    CFArrayWrapper tags(tagsArray, false, false);
    for (std::uint32_t bus = 0; bus < numBuses; ++bus) {
        CAAudioChannelLayout layout;
        if (RestoreChannelLayout(layout, layoutsArray->at(bus)) != status::ok)
            return refused(Refusal::Reason(kRefused, "output bus %u: its channel layout can't be read", bus + 1));
        std::int32_t flag = 0;
        // "constrained" is optional. Without a readable flag, a mono or stereo bus is constrained
        // and one of 3 or more channels is not.
        const bool constrained = constrainedFlags.GetSInt32(bus, flag) ? flag != 0 : counts[bus] < 3;
        std::uint32_t tag = 0;
        if (!tags.GetUInt32(bus, tag))
            tag = 0;
        // A layout of another width leaves the one made at construction.
        output->SetBusLayout(bus, layout, constrained, tag);
        float volume = 0;
        std::int32_t muted = 0;
        // A gain that is not a number is refused; the others are kept to the fader's.
        if (!volumes.GetFloat32(bus, volume) || !mutes.GetSInt32(bus, muted))
            return refused(Refusal::Reason(kRefused, "output bus %u: its \"volume\" or \"mute\" is not a number",
                                           bus + 1));
        // SetVolume would accept an infinity and clamp it, so it is refused here. A finite value
        // out of range, such as -2, is accepted and stored as 0.
        if (!std::isfinite(volume))
            return refused(Refusal::Reason(kRefused, "output bus %u: its \"volume\" is %g, not a number", bus + 1,
                                           double(volume)));
        output->SetVolume(bus, volume);
        output->SetMute(bus, muted != 0);
    }
    // Ownership passes to the caller, who still has to get it adopted before RestoreStrips can
    // work.
    return output.release();
}

// Strips are restored in bus order and the first error stops the loop, leaving earlier strips
// changed. CAESession::CreateFromDictionary disposes of the whole session in that case.
Status CAESessionOutput::RestoreStrips(const core::Value* value)
{
    const auto* dict = core::valueCast<core::Dictionary>(value);
    if (!dict)
        return status::badArgument;
    auto* strips = dict->get<core::Array>("strips");
    // An output that was saved before adoption has no strips, so with one or more buses it is
    // refused here.
    if (!strips || strips->count() != GetNumberBuses())
        return CAERestoreRefusal::Reason(status::generalFailure, "\"strips\" holds %zu strips for %u output buses",
                                         strips ? strips->count() : 0, GetNumberBuses());
    for (std::uint32_t bus = 0; bus < GetNumberBuses(); ++bus) {
        CAEffectStripBase* strip = GetBusStrip(bus);
        if (!strip)
            return status::generalFailure;
        // Where adds the bus to the refusal, counted from 1 as in the other messages: index 0
        // reads "output bus 1".
        if (Status s = strip->Restore(strips->at(bus), false); s != status::ok)
            return CAERestoreRefusal::Where(s, "output bus %u", bus + 1);
    }
    return status::ok;
}
