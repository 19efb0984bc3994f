// Controller actions on another thread (as MIDI strip actions arrive) while the
// main thread adds and removes tracks, which moves the strip's channels on its
// mixer: the strip ends in the state last asked for, with its gains on its
// current channels.

#include "support/MixerTestSupport.h"

#include "engine/CAEffectStrip.h"
#include "engine/CAESession.h"
#include "platform/app/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using korvo::au::Scope;

class CAEffectStripGainsConcurrency : public mixertest::MixerSession {};

TEST_F(CAEffectStripGainsConcurrency, StripActionsFromAnotherThreadRaceNoReconfiguration)
{
    Make({2, 2});
    CAETrack* first = AddDCTrack(2, 0.5f);
    CAETrack* strip = AddDCTrack(1, 1.0f);
    ASSERT_NE(strip, nullptr);
    StartSession();

    std::atomic<bool> done{false};
    std::thread midi([&] {
        for (int i = 0; i < 3000; ++i) {
            strip->SetVolume(0.1f + 0.05f * float(i % 10));
            strip->SetPanPosition(float(i % 21 - 10) / 10.0f, 1.0f, 0.0f);
            strip->SetMute(!strip->IsMuted());
            strip->SetSolo(i % 3 == 0);
            strip->SetActive(i % 5 != 0);
            strip->SetOutputAssignment(1, !strip->IsOutputAssigned(1));
            strip->SetPanAngle(i % 2 ? 0.5f : 1.0f);
            strip->SetPanMode(i % 4 ? CAEffectStrip::kPanModeNormal : CAEffectStrip::kPanModeBypass);
            if (i % 10 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // The state asked for last.
        strip->SetVolume(0.3f);
        strip->SetPanPosition(0.5f, 1.0f, 0.0f);
        strip->SetMute(false);
        strip->SetSolo(false);
        strip->SetActive(true);
        strip->SetOutputAssignment(1, true);
        strip->SetPanAngle(1.0f);
        strip->SetPanMode(CAEffectStrip::kPanModeNormal);
        done.store(true);
    });

    // Tracks come and go in front of the strip, moving its input channels.
    CAETrack* extra = nullptr;
    int edits = 0;
    while (!done.load() || edits < 4) {
        if (extra) {
            ASSERT_EQ(Tracks()->RemoveTrack(extra), 0);
            extra = nullptr;
        } else if (first) {
            ASSERT_EQ(Tracks()->RemoveTrack(first), 0);
            first = nullptr;
            extra = AddDCTrack(2, 0.5f);
        } else {
            first = AddDCTrack(2, 0.5f);
        }
        ++edits;
        Cycle();
        korvo::app::runFor(std::chrono::milliseconds(1));
    }
    midi.join();
    sessiontest::Pump();

    EXPECT_FALSE(strip->IsMuted());
    EXPECT_FALSE(strip->IsSoloed());
    EXPECT_TRUE(strip->IsActive());
    EXPECT_TRUE(strip->IsSounding());
    EXPECT_TRUE(strip->IsOutputAssigned(1));
    EXPECT_FLOAT_EQ(strip->GetVolume(), 0.3f);

    // Every crosspoint of the strip, where it sits now, is pan gain x volume;
    // the device hears every track.
    const CAAudioUnit mixer = TrackUnit();
    std::vector<float> expected(4, 0.0f);
    for (std::uint32_t t = 0; t < Tracks()->GetNumberStrips(); ++t) {
        CAEffectStrip* s = Tracks()->GetStrip(t);
        const float level = s == strip ? 1.0f : 0.5f;
        for (std::uint32_t i = 0; i < s->GetNumberChannels(); ++i)
            for (std::uint32_t j = 0; j < 4; ++j) {
                const float gain = s->GetPanner().GetPanValues(i)[j] * s->GetVolume();
                if (s == strip) {
                    EXPECT_NEAR(Gain(mixer, ((s->GetStartChannel() + i) << 16) | j), gain, 1e-7f) << j;
                }
                expected[j] += gain * level;
            }
    }
    Cycle();
    for (std::uint32_t j = 0; j < 4; ++j)
        EXPECT_NEAR(Output(j), expected[j], 1e-6f) << "device channel " << j;
}

} // namespace
