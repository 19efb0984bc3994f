// Controller actions on another thread (as MIDI strip actions arrive) while the
// main thread adds and removes tracks, which moves the strip's channels on its
// mixer: the strip ends in the state last asked for, with its gains on its
// current channels. Volume, pan and mute are written to the mixer at once from
// that thread, also while a third thread renders.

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

class CAEffectStripGainsConcurrency : public mixertest::MixerSession {
protected:
    // Every track's crosspoints, where it sits now, are pan gain x volume and its
    // input is on; the device hears the sum (each track's generator at `level`).
    void ExpectTracksWhereTheirStateSays(float (*level)(const CAETrack*))
    {
        const CAAudioUnit mixer = TrackUnit();
        std::vector<float> expected(4, 0.0f);
        for (std::uint32_t t = 0; t < Tracks()->GetNumberStrips(); ++t) {
            CAETrack* track = Tracks()->GetTrack(t);
            EXPECT_EQ(InputEnable(mixer, track->GetTailElement()), 1.0f) << t;
            for (std::uint32_t i = 0; i < track->GetNumberChannels(); ++i)
                for (std::uint32_t j = 0; j < 4; ++j) {
                    const float gain = track->GetPanner().GetPanValues(i)[j] * track->GetVolume();
                    EXPECT_NEAR(Gain(mixer, ((track->GetStartChannel() + i) << 16) | j), gain, 1e-7f)
                        << "track " << t << " channel " << i << " output " << j;
                    expected[j] += gain * level(track);
                }
        }
        Cycle();
        for (std::uint32_t j = 0; j < 4; ++j)
            EXPECT_NEAR(Output(j), expected[j], 1e-6f) << "device channel " << j;
    }
};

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

// A solo asked for from another thread and withdrawn again before the main
// thread applied it must not steer the main thread's own unmute in between:
// the strip ends unmuted, unsoloed and sounding, and the device hears it.
TEST_F(CAEffectStripGainsConcurrency, ASoloAskedForAndWithdrawnWhileUnmutingLeavesTheStripSounding)
{
    Make({2, 2});
    CAETrack* strip = AddDCTrack(1, 1.0f);
    ASSERT_NE(strip, nullptr);
    StartSession();
    ASSERT_EQ(strip->SetMute(true), 0);
    std::thread([strip] { strip->SetSolo(true); }).join(); // on its way, not applied yet
    ASSERT_EQ(strip->SetMute(false), 0);
    std::thread([strip] { strip->SetSolo(false); }).join();
    sessiontest::Pump();

    EXPECT_FALSE(strip->IsMuted());
    EXPECT_FALSE(strip->IsSoloed());
    EXPECT_TRUE(strip->IsSounding());
    Cycle();
    float heard = 0.0f;
    for (std::uint32_t j = 0; j < 4; ++j)
        heard += std::fabs(Output(j));
    EXPECT_GT(heard, 0.1f);
}

// The controller thread writes the strip's gains and input straight to the
// mixer while a render thread cycles and the main thread moves the strip (and
// sleeps now and then without running its loop). No write lands on another
// track's channels for good: once the main thread has caught up, every track
// is where its own state says.
TEST_F(CAEffectStripGainsConcurrency, LiveWritesWhileRenderingAndMovingTheStrip)
{
    Make({2, 2});
    CAETrack* first = AddDCTrack(2, 0.5f);
    CAETrack* strip = AddDCTrack(1, 1.0f);
    ASSERT_NE(AddDCTrack(2, 0.5f), nullptr);
    StartSession();

    std::atomic<bool> stop{false}, done{false};
    std::atomic<int> cycles{0}, failedCycles{0};
    std::thread render([&] {
        while (!stop.load()) {
            if (mDevice->cycle() != 0)
                failedCycles.fetch_add(1);
            mDevice->clearCapturedOutput();
            cycles.fetch_add(1);
        }
    });
    std::thread midi([&] {
        for (int i = 0; i < 2000; ++i) {
            strip->SetVolume(0.1f + 0.05f * float(i % 10));
            strip->SetPanPosition(float(i % 21 - 10) / 10.0f, 1.0f, 0.0f);
            strip->SetMute(i % 3 == 0);
            if (i % 10 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        strip->SetVolume(0.3f);
        strip->SetPanPosition(0.5f, 1.0f, 0.0f);
        strip->SetMute(false);
        done.store(true);
    });

    int edits = 0;
    while (!done.load() || edits < 4) {
        if (first) {
            ASSERT_EQ(Tracks()->RemoveTrack(first), 0);
            first = nullptr;
        } else {
            first = AddDCTrack(2, 0.5f);
        }
        if (++edits % 3 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // busy: no run loop
        else
            korvo::app::runFor(std::chrono::milliseconds(1));
    }
    midi.join();
    sessiontest::Pump();
    stop.store(true);
    render.join();

    EXPECT_GT(cycles.load(), 10);
    EXPECT_EQ(failedCycles.load(), 0);
    EXPECT_FALSE(strip->IsMuted());
    EXPECT_FLOAT_EQ(strip->GetVolume(), 0.3f);
    EXPECT_FLOAT_EQ(strip->GetPanAzimuth(), 0.5f);
    ExpectTracksWhereTheirStateSays([](const CAETrack* t) { return t->GetNumberChannels() == 1 ? 1.0f : 0.5f; });
}

} // namespace
