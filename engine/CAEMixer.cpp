/*
 * Builds the input side of a matrix mixer unit and reads its meters. The constructor wires each
 * upstream output to the mixer input of the same index and makes a strip for it; the mixer owns
 * these strips and deletes them. The level getters depend on the metering flags, which change only
 * when the unit accepts the setting, and on the session's state. Errors come back as a status,
 * except in the constructor, which throws them.
 */
#include "engine/CAEMixer.h"

#include "engine/CAESession.h"
#include "engine/CAEffectStripBase.h"

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;

CAEMixer::CAEMixer(CAESession* session, const CAAudioUnit& mixerUnit, const CAAudioUnit* upstream,
                   std::uint32_t n)
    : mSession(session), mMixerUnit(mixerUnit)
{
    auto check = [](Status s) {
        if (s != status::ok)
            throw s;
    };
    try {
        // A missing or invalid upstream unit, or a count of zero, is no error: the mixer then has
        // one input element and no strips.
        if (upstream && upstream->IsValid() && n > 0) {
            check(mMixerUnit.SetElementCount(au::Scope::input, n));
            for (std::uint32_t i = 0; i < n; ++i) {
                auto* strip = new CAEffectStripBase(session, *upstream, i);
                // Stored before the steps that can fail, so that the handler below finds this
                // strip too.
                mInputStrips.push_back(strip);
                CAStreamBasicDescription format;
                check(upstream->GetFormat(au::Scope::output, i, format));
                // The mixer input takes over the upstream output's format before the two are
                // connected, so both ends agree.
                check(mMixerUnit.SetFormat(au::Scope::input, i, format));
                check(mSession->ConnectNodeInput(*upstream, i, mMixerUnit, i));
                strip->SetTail(mMixerUnit, i);
            }
        } else {
            check(mMixerUnit.SetElementCount(au::Scope::input, 1));
        }
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so the strips made so
        // far are deleted here before the error goes on.
        for (CAEffectStripBase* strip : mInputStrips)
            delete strip;
        mInputStrips.clear();
        throw;
    }
}

CAEMixer::~CAEMixer()
{
    for (CAEffectStripBase* strip : mInputStrips)
        delete strip;
}

Status CAEMixer::Reset()
{
    if (Status s = mMixerUnit.Reset(); s != status::ok)
        return s;
    // The qualified name bypasses virtual dispatch: just the input strips are applied here, even
    // when a derived class overrides ApplySoundStates.
    return CAEMixer::ApplySoundStates();
}

Status CAEMixer::ApplySoundStates()
{
    // Stops at the first failure; the strips after it are not applied.
    for (CAEffectStripBase* strip : mInputStrips)
        if (Status s = strip->ApplySoundState(); s != status::ok)
            return s;
    return status::ok;
}

Status CAEMixer::SetInputMetering(bool on)
{
    const std::uint32_t value = on ? 1 : 0;
    const Status s = mMixerUnit.SetProperty(au::property::meteringMode, au::Scope::input, 0, &value, sizeof value);
    if (s == status::ok)
        mInputMeteringEnabled = on;
    return s;
}

Status CAEMixer::SetOutputMetering(bool on)
{
    const std::uint32_t value = on ? 1 : 0;
    const Status s = mMixerUnit.SetProperty(au::property::meteringMode, au::Scope::output, 0, &value, sizeof value);
    if (s == status::ok)
        mOutputMeteringEnabled = on;
    return s;
}

Status CAEMixer::GetLevels(std::uint32_t element, float* average, float* peak) const
{
    // Checked before the rendering state, so with metering off the call fails and leaves both
    // outputs unwritten, even when the device has stopped.
    if (!mInputMeteringEnabled)
        return status::generalFailure;
    if (mSession && !mSession->IsRendering()) {
        // The device stopped or went away: what the meters last saw is over.
        *average = *peak = kSilenceDB;
        return status::ok;
    }
    if (Status s = mMixerUnit.GetParameter(au::parameter::matrixPostAveragePower, au::Scope::global, element,
                                           *average);
        s != status::ok)
        return s;
    return mMixerUnit.GetParameter(au::parameter::matrixPostPeakHoldLevel, au::Scope::global, element, *peak);
}

Status CAEMixer::GetOutputLevels(std::uint32_t channel, float* average, float* peak) const
{
    // A session that is not running is an error here, whereas one that runs without rendering
    // reports silence.
    if (!mSession->IsRunning() || !mOutputMeteringEnabled)
        return status::generalFailure;
    if (!mSession->IsRendering()) {
        *average = *peak = kSilenceDB;
        return status::ok;
    }
    // The upper 16 bits are all set and the channel goes in the lower 16: channel 2 gives
    // 0xFFFF0002. Channels must stay below 0x10000, or their upper bits are lost in the mask.
    const std::uint32_t element = 0xFFFF0000u | channel;
    if (Status s = mMixerUnit.GetParameter(au::parameter::matrixPostAveragePower, au::Scope::global, element,
                                           *average);
        s != status::ok)
        return s;
    return mMixerUnit.GetParameter(au::parameter::matrixPostPeakHoldLevel, au::Scope::global, element, *peak);
}

CAEffectStripBase* CAEMixer::GetInputStrip(std::uint32_t index) const
{
    return index < mInputStrips.size() ? mInputStrips[index] : nullptr;
}

void CAEMixer::PrintMixer(FILE* file) const
{
    mSession->PrintNode(mMixerUnit, file, true);
    PrintSummary(file);
    // The matrix levels are read from the unit itself, so they are printed only once the session
    // is initialized.
    if (mSession->IsInitialized())
        PrintMatrixMixerLevels(file, mMixerUnit.GetAudioUnit());
    for (std::uint32_t i = 0; i < mInputStrips.size(); ++i) {
        const CAEffectStripBase* strip = mInputStrips[i];
        // Strips without inserts are left out; the others are headed by their name, or by their
        // index when they have none.
        if (strip->GetNumberInserts() == 0)
            continue;
        std::fprintf(file, "\n# # ");
        if (const korvo::core::String* name = strip->GetName())
            std::fprintf(file, "%s\n", name->c_str());
        else
            std::fprintf(file, "%d\n", int(i));
        strip->Print(file);
    }
    Print(file);
}
