/*
 * Adds send buses to a session. AddBus grows the track mixer by one output, builds a strip whose
 * head is that output and attaches it to this mixer, with the session output suspended meanwhile;
 * a failed step takes the new output off again. NewStrip runs the same path for a saved bus and
 * then restores the strip, using the channel count that SaveStripExtra wrote.
 */
#include "engine/CAEReturnMixer.h"

#include "engine/CAESession.h"
#include "engine/CAETrackMixer.h"

#include <string>

using korvo::Status;
namespace status = korvo::status;
namespace core = korvo::core;
using korvo::au::Scope;

CAEReturnMixer::CAEReturnMixer(CAESession* session, const CAAudioUnit& mixerUnit, const CAAudioUnit& upstream,
                               std::uint32_t n)
    : CAEStripMixer(session, mixerUnit, &upstream, n)
{
}

CAEReturnMixer::~CAEReturnMixer() = default;

Status CAEReturnMixer::AddBus(std::uint32_t channels, CAEffectStripBase** out)
{
    if (channels > mSession->GetMaxChannels() || channels == 0)
        return channels == 0 ? status::badArgument : status::generalFailure;
    CAETrackMixer* trackMixer = mSession->GetTrackMixer();
    if (!trackMixer)
        return status::generalFailure;
    // The resume follows even a failed suspend, because it reconnects the output whatever state
    // the suspend left.
    if (Status s = mSession->SuspendOutput(); s != status::ok) {
        mSession->ResumeOutput();
        return s;
    }

    // A track mixer output of its own, in the session format with the bus's channels.
    CAAudioUnit trackUnit = trackMixer->GetMixerUnit();
    const bool initialized = mSession->IsInitialized();
    std::uint32_t bus = 0;
    Status result = trackUnit.GetElementCount(Scope::output, &bus);
    if (result == status::ok) {
        // The unit is uninitialised while its output count and format change. It is initialised
        // again even when the change failed, and an error from that counts only if nothing failed
        // before it.
        if (initialized)
            trackUnit.Uninitialize();
        result = trackUnit.SetElementCount(Scope::output, bus + 1);
        CAStreamBasicDescription format = mSession->GetFormat();
        // The session format is non-interleaved, so its byte sizes describe one channel and stay
        // right when the channel count changes.
        format.mChannelsPerFrame = channels;
        if (result == status::ok)
            result = trackUnit.SetFormat(Scope::output, bus, format);
        if (result != status::ok)
            trackUnit.SetElementCount(Scope::output, bus);
        if (initialized)
            if (Status s = trackUnit.Initialize(); result == status::ok)
                result = s;
    }

    CAEffectStrip* strip = nullptr;
    if (result == status::ok) {
        strip = new CAEffectStrip(this, trackUnit, bus);
        result = AttachStrip(strip, trackUnit, bus, -1);
        if (result != status::ok) {
            // The strip goes before its head element does; the element count then drops back to
            // what it was before the call.
            delete strip;
            strip = nullptr;
            // Give the track mixer its outputs back.
            if (initialized)
                trackUnit.Uninitialize();
            trackUnit.SetElementCount(Scope::output, bus);
            if (initialized)
                trackUnit.Initialize();
        }
    }
    const Status resumed = mSession->ResumeOutput();
    if (result != status::ok)
        return result;
    strip->SetName(core::String::create("Bus " + std::to_string(mStrips.size())).get());
    if (out)
        *out = strip;
    // When only the resume failed, the bus exists and has been handed out, and the caller still
    // gets that error.
    return resumed;
}

Status CAEReturnMixer::NewStrip(const core::Value* dictionary)
{
    const auto* dict = core::valueCast<core::Dictionary>(dictionary);
    if (mSession->IsInitialized() || !dict)
        return status::generalFailure;
    const auto* channels = dict->get<core::Number>("source number channels");
    if (!channels || channels->sint32() <= 0)
        return status::generalFailure;
    CAEffectStripBase* strip = nullptr;
    if (Status s = AddBus(std::uint32_t(channels->sint32()), &strip); s != status::ok)
        return s;
    return strip->Restore(dictionary, false);
}

Status CAEReturnMixer::SaveStripExtra(CAEffectStrip* strip, core::MutableDictionary& dictionary) const
{
    std::uint32_t channels = 0;
    if (Status s = strip->GetSourceNumberChannels(&channels); s != status::ok)
        return s;
    return dictionary.set("source number channels", core::Number::fromSInt32(std::int32_t(channels)))
               ? status::ok
               : status::generalFailure;
}
