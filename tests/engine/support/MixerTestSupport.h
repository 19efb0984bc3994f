#pragma once
// Sessions with tracks fed by DC generators and send buses, for the mixer and
// track suites.

#include "SessionTestSupport.h"

#include "engine/CAEReturnMixer.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"

#include <cstdint>
#include <vector>

namespace mixertest {

class MixerSession : public sessiontest::SessionOnVirtualDevice {
protected:
    // A session with these output buses (expected to work).
    void Make(std::vector<std::uint32_t> buses = {2});

    // A new generator source (every channel `level`) feeding one new track of
    // `channels` channels.
    CAETrack* AddDCTrack(std::uint32_t channels, float level = 1.0f);
    // A new send bus.
    CAEffectStrip* AddBus(std::uint32_t channels);

    CAETrackMixer* Tracks() const { return mSession->GetTrackMixer(); }
    CAEReturnMixer* Returns() const { return mSession->GetReturnMixer(); }
    CAAudioUnit TrackUnit() const { return Tracks()->GetMixerUnit(); }
    CAAudioUnit ReturnUnit() const { return Returns()->GetMixerUnit(); }

    static std::uint32_t ElementCount(const CAAudioUnit& unit, korvo::au::Scope scope);
    static std::uint32_t Channels(const CAAudioUnit& unit, korvo::au::Scope scope, std::uint32_t element);
    // Matrix-mixer parameter 0 (global) at the element; NaN when it can't be read.
    static float Gain(const CAAudioUnit& unit, std::uint32_t element);
    // Matrix-mixer Enable of an input element.
    static float InputEnable(const CAAudioUnit& unit, std::uint32_t element);

    // The last sample of the last cycle on a device channel.
    float Output(std::uint32_t channel) const;
};

} // namespace mixertest
