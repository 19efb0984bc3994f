/*
 * Builds sessions for mixer tests and reads back element counts, channel counts, gains and output
 * samples. Make must succeed first, because the other session helpers go through mSession. Setup
 * failures are reported with EXPECT, so a helper can still return null and the caller has to check
 * the pointer.
 */
#include "MixerTestSupport.h"

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "tests/support/units/TestUnits.h"

#include <limits>

namespace mixertest {

using korvo::au::Scope;
namespace testunits = korvo::testunits;

void MixerSession::Make(std::vector<std::uint32_t> buses) { ASSERT_EQ(CreateSession(std::move(buses)), 0); }

CAETrack* MixerSession::AddDCTrack(std::uint32_t channels, float level)
{
    CAEAUSource* source = nullptr;
    const CAComponent dc(testunits::dc.type, testunits::dc.subType, testunits::dc.manufacturer);
    EXPECT_EQ(mSession->GetAUSourceManager()->AddSource(dc, &source), 0);
    if (!source)
        return nullptr;
    // The level is set on the source's unit before the track exists, so the track starts with the
    // wanted DC.
    CAAudioUnit unit = source->GetUnit();
    EXPECT_EQ(unit.SetParameter(testunits::param::level, Scope::global, 0, level), 0);
    CAETrack* track = nullptr;
    // One track is asked for, so the address of `channels` serves as a one-entry array of channel
    // counts.
    EXPECT_EQ(Tracks()->AddTracksForSource(source, 1, &channels, &track), 0);
    return track;
}

CAEffectStrip* MixerSession::AddBus(std::uint32_t channels)
{
    CAEffectStripBase* strip = nullptr;
    EXPECT_EQ(Returns()->AddBus(channels, &strip), 0);
    // The cast yields null both when no strip was made and when the strip is of another type.
    return dynamic_cast<CAEffectStrip*>(strip);
}

std::uint32_t MixerSession::ElementCount(const CAAudioUnit& unit, Scope scope)
{
    std::uint32_t count = 0;
    EXPECT_EQ(unit.GetElementCount(scope, &count), 0);
    return count;
}

std::uint32_t MixerSession::Channels(const CAAudioUnit& unit, Scope scope, std::uint32_t element)
{
    std::uint32_t channels = 0;
    EXPECT_EQ(unit.GetNumberChannels(scope, element, &channels), 0);
    return channels;
}

float MixerSession::Gain(const CAAudioUnit& unit, std::uint32_t element)
{
    float value = 0;
    if (unit.GetParameter(0, Scope::global, element, value) != 0)
        return std::numeric_limits<float>::quiet_NaN();
    return value;
}

float MixerSession::InputEnable(const CAAudioUnit& unit, std::uint32_t element)
{
    float value = -1;
    EXPECT_EQ(unit.GetParameter(1, Scope::input, element, value), 0);
    return value;
}

float MixerSession::Output(std::uint32_t channel) const
{
    const std::vector<float> samples = LastCycle(channel);
    return samples.empty() ? std::numeric_limits<float>::quiet_NaN() : samples.back();
}

} // namespace mixertest
