// Volume, mute, solo, active state, pan, output assignments and metering of
// effect strips, heard on the virtual device.

#include "support/MixerTestSupport.h"

#include "engine/CAEffectStrip.h"
#include "engine/CAESession.h"
#include "engine/utility/CFDictionaryWrapper.h"
#include "platform/app/RunLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvo::au::Scope;

class CAEffectStripTest : public mixertest::MixerSession {
protected:
    // Every sample of the last cycle on the device channel is within 1e-6 of the value.
    void ExpectChannel(std::uint32_t channel, float value) const
    {
        const std::vector<float> samples = LastCycle(channel);
        ASSERT_FALSE(samples.empty());
        for (float s : samples)
            ASSERT_NEAR(s, value, 1e-6f) << "device channel " << channel;
    }
    // Crosspoint of the strip's channel i to session output channel j on its mixer.
    float Crosspoint(const CAEffectStrip& strip, std::uint32_t i, std::uint32_t j) const
    {
        return Gain(strip.GetMixer()->GetMixerUnit(), ((strip.GetStartChannel() + i) << 16) | j);
    }
    // Gain of the strip's channel i on output channel j as the panner computes it.
    static float PanGain(CAEffectStrip& strip, std::uint32_t i, std::uint32_t j)
    {
        return strip.GetPanner().GetPanValues(i)[j];
    }
};

TEST_F(CAEffectStripTest, MonoTrackAtHalfVolumeCentredRendersPanGainTimesVolume)
{
    Make({2});
    CAETrack* track = AddDCTrack(1, 1.0f);
    ASSERT_NE(track, nullptr);
    StartSession();
    ASSERT_EQ(track->SetVolume(0.5f), 0);
    Cycle();

    EXPECT_EQ(track->GetNumberChannels(), 1u);
    const float centre = PanGain(*track, 0, 0);
    EXPECT_GT(centre, 0.0f);
    EXPECT_FLOAT_EQ(PanGain(*track, 0, 1), centre);
    for (std::uint32_t j = 0; j < 2; ++j) {
        EXPECT_NEAR(Crosspoint(*track, 0, j), centre * 0.5f, 1e-7f);
        ExpectChannel(j, centre * 0.5f);
    }
    // The input-channel volume is 1 and the strip's input is on.
    EXPECT_FLOAT_EQ(Gain(TrackUnit(), (track->GetStartChannel() << 16) | 0xFFFF), 1.0f);
    EXPECT_FLOAT_EQ(InputEnable(TrackUnit(), track->GetTailElement()), 1.0f);
}

TEST_F(CAEffectStripTest, CrosspointsFollowPanVolumeAngleAndMode)
{
    Make({2});
    CAETrack* first = AddDCTrack(1, 1.0f);
    CAETrack* track = AddDCTrack(2, 1.0f); // second: input channels 1 and 2
    ASSERT_NE(track, nullptr);
    StartSession();
    EXPECT_EQ(track->GetStartChannel(), first->GetNumberChannels());

    struct Step {
        const char* what;
        korvo::Status (*apply)(CAEffectStrip&);
    };
    const Step steps[] = {
        {"volume 0.8", [](CAEffectStrip& s) { return s.SetVolume(0.8f); }},
        {"hard left", [](CAEffectStrip& s) { return s.SetPanPosition(-1.0f, 1.0f, 0.0f); }},
        {"same position again", [](CAEffectStrip& s) { return s.SetPanPosition(-1.0f, 1.0f, 0.0f); }},
        {"narrow angle", [](CAEffectStrip& s) { return s.SetPanAngle(0.25f); }},
        {"bypassed panner", [](CAEffectStrip& s) { return s.SetPanMode(CAEffectStrip::kPanModeBypass); }},
        {"normal panner", [](CAEffectStrip& s) { return s.SetPanMode(CAEffectStrip::kPanModeNormal); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A stale value shows whether the crosspoints were written again.
        ASSERT_EQ(TrackUnit().SetParameter(0, Scope::global, (track->GetStartChannel() << 16) | 1, 9.0f), 0);
        ASSERT_EQ(step.apply(*track), 0);
        Cycle();
        std::vector<float> expected(2, 0.0f);
        for (std::uint32_t i = 0; i < 2; ++i)
            for (std::uint32_t j = 0; j < 2; ++j) {
                const float gain = PanGain(*track, i, j) * track->GetVolume();
                EXPECT_NEAR(Crosspoint(*track, i, j), gain, 1e-7f) << i << "->" << j;
                expected[j] += gain;
            }
        for (std::uint32_t j = 0; j < 2; ++j)
            ExpectChannel(j, expected[j] + PanGain(*first, 0, j));
    }
    // Hard left leaves nothing of a mono track on the right; equal angles change nothing.
    ASSERT_EQ(first->SetPanPosition(-1.0f, 1.0f, 0.0f), 0);
    EXPECT_NEAR(Crosspoint(*first, 0, 1), 0.0f, 1e-6f);
    ASSERT_EQ(TrackUnit().SetParameter(0, Scope::global, (first->GetStartChannel() << 16) | 0, 9.0f), 0);
    EXPECT_EQ(first->SetPanAngle(first->GetPanAngle()), 0);
    EXPECT_FLOAT_EQ(Crosspoint(*first, 0, 0), 9.0f);
}

TEST_F(CAEffectStripTest, MuteRendersExactZerosAndUnmuteRestores)
{
    Make({2});
    CAETrack* track = AddDCTrack(1, 1.0f);
    StartSession();
    const float centre = PanGain(*track, 0, 0);

    ASSERT_EQ(track->SetMute(true), 0);
    EXPECT_TRUE(track->IsMuted());
    EXPECT_FALSE(track->IsSounding());
    Cycle();
    for (std::uint32_t j = 0; j < 2; ++j)
        for (float s : LastCycle(j))
            ASSERT_EQ(s, 0.0f);
    EXPECT_FLOAT_EQ(InputEnable(TrackUnit(), track->GetTailElement()), 0.0f);
    // Muting never touches the crosspoints.
    EXPECT_NEAR(Crosspoint(*track, 0, 0), centre, 1e-7f);
    EXPECT_EQ(track->SetMute(true), 0);

    ASSERT_EQ(track->SetMute(false), 0);
    Cycle();
    ExpectChannel(0, centre);
    ExpectChannel(1, centre);
}

// Three mono tracks of DC 0.1, 0.2 and 0.4: the level heard tells which of them sound.
TEST_F(CAEffectStripTest, SoloMuteAndActiveDecideWhichTracksSound)
{
    Make({2});
    CAETrack* tracks[3] = {AddDCTrack(1, 0.1f), AddDCTrack(1, 0.2f), AddDCTrack(1, 0.4f)};
    StartSession();
    const float centre = PanGain(*tracks[0], 0, 0);

    enum Action { Solo, Unsolo, Mute, Unmute, Deactivate, Activate };
    struct Step {
        const char* what;
        int track;
        Action action;
        float heard; // sum of the levels of the sounding tracks
    };
    const Step steps[] = {
        {"solo 1", 1, Solo, 0.2f},
        {"solo 2 as well", 2, Solo, 0.6f},
        {"unsolo 1 while 2 stays soloed", 1, Unsolo, 0.4f},
        {"mute 0 while 2 is soloed", 0, Mute, 0.4f},
        {"unmute 0 while 2 is soloed: still silent", 0, Unmute, 0.4f},
        {"unsolo the last solo", 2, Unsolo, 0.7f},
        {"mute 1", 1, Mute, 0.5f},
        {"deactivate muted 1", 1, Deactivate, 0.5f},
        {"activate muted 1: stays silent", 1, Activate, 0.5f},
        {"unmute 1", 1, Unmute, 0.7f},
        {"deactivate 2", 2, Deactivate, 0.3f},
        {"solo inactive 2: nothing sounds", 2, Solo, 0.0f},
        {"activate soloed 2", 2, Activate, 0.4f},
        {"unsolo 2", 2, Unsolo, 0.7f},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        CAETrack* t = tracks[step.track];
        switch (step.action) {
        case Solo: t->SetSolo(true); break;
        case Unsolo: t->SetSolo(false); break;
        case Mute: ASSERT_EQ(t->SetMute(true), 0); break;
        case Unmute: ASSERT_EQ(t->SetMute(false), 0); break;
        case Deactivate: ASSERT_EQ(t->SetActive(false), 0); break;
        case Activate: ASSERT_EQ(t->SetActive(true), 0); break;
        }
        Cycle();
        ExpectChannel(0, centre * step.heard);
        ExpectChannel(1, centre * step.heard);
    }
}

TEST_F(CAEffectStripTest, MutingASoloedSendBusSilencesItThroughItsSoundState)
{
    Make({2});
    CAETrack* track = AddDCTrack(1, 1.0f);
    CAEffectStrip* bus = AddBus(2);
    ASSERT_NE(bus, nullptr);
    StartSession();
    CAAudioUnit returns = ReturnUnit();
    bus->SetSolo(true);
    EXPECT_TRUE(bus->IsSoloed());

    ASSERT_EQ(bus->SetMute(true), 0);
    EXPECT_TRUE(bus->IsAudible());
    EXPECT_FALSE(bus->IsSounding());
    EXPECT_FLOAT_EQ(InputEnable(returns, bus->GetTailElement()), 1.0f);
    float enable = -1;
    ASSERT_EQ(TrackUnit().GetParameter(1, Scope::output, bus->GetHeadElement(), enable), 0);
    EXPECT_FLOAT_EQ(enable, 0.0f);

    ASSERT_EQ(bus->SetMute(false), 0);
    ASSERT_EQ(TrackUnit().GetParameter(1, Scope::output, bus->GetHeadElement(), enable), 0);
    EXPECT_FLOAT_EQ(enable, 1.0f);
    EXPECT_FLOAT_EQ(InputEnable(returns, bus->GetTailElement()), 1.0f);
    // Solo on the return mixer does not reach the tracks.
    EXPECT_TRUE(track->IsSounding());
}

TEST_F(CAEffectStripTest, OutputAssignmentsChooseTheBusesHeard)
{
    Make({2, 2});
    CAETrack* track = AddDCTrack(1, 1.0f);
    StartSession();
    const float centre = PanGain(*track, 0, 0);
    EXPECT_TRUE(track->IsOutputAssigned(0));
    EXPECT_TRUE(track->IsOutputAssigned(1));

    ASSERT_EQ(track->SetOutputAssignment(1, false), 0);
    EXPECT_FALSE(track->IsOutputAssigned(1));
    Cycle();
    ExpectChannel(0, centre);
    ExpectChannel(1, centre);
    ExpectChannel(2, 0.0f);
    ExpectChannel(3, 0.0f);

    // Assigning a bus that is assigned already writes nothing; a bad bus is ignored.
    ASSERT_EQ(TrackUnit().SetParameter(0, Scope::global, (track->GetStartChannel() << 16) | 0, 9.0f), 0);
    EXPECT_EQ(track->SetOutputAssignment(0, true), 0);
    EXPECT_EQ(track->SetOutputAssignment(7, true), 0);
    EXPECT_FALSE(track->IsOutputAssigned(7));
    EXPECT_FLOAT_EQ(Crosspoint(*track, 0, 0), 9.0f);

    // A new assignment rewrites every crosspoint of the strip.
    ASSERT_EQ(track->SetOutputAssignment(1, true), 0);
    Cycle();
    for (std::uint32_t j = 0; j < 4; ++j)
        ExpectChannel(j, centre);
}

TEST_F(CAEffectStripTest, MeterValuesSumTheStripsChannelsOnAnOutputChannel)
{
    Make({2});
    CAETrack* mono = AddDCTrack(1, 0.5f);
    CAETrack* silent = AddDCTrack(2, 0.0f);
    float average = 0, peak = 0;
    EXPECT_EQ(mono->GetMeterValues(0, &average, &peak), -1); // not running
    StartSession();
    EXPECT_EQ(mono->GetMeterValues(2, &average, &peak), -50);
    ASSERT_EQ(Tracks()->SetInputMetering(false), 0);
    EXPECT_EQ(mono->GetMeterValues(0, &average, &peak), -1);
    ASSERT_EQ(Tracks()->SetInputMetering(true), 0);

    // Unity crosspoint: 0.5 is heard at -6 dB (the average settles within 1.4 s).
    ASSERT_EQ(mono->SetVolume(1.0f / PanGain(*mono, 0, 0)), 0);
    for (int i = 0; i < 120; ++i)
        Cycle();
    ASSERT_EQ(mono->GetMeterValues(0, &average, &peak), 0);
    EXPECT_NEAR(peak, 20.0f * std::log10(0.5f), 0.01f);
    EXPECT_NEAR(average, 20.0f * std::log10(0.5f), 0.1f);
    // Two silent channels count -120 dB each.
    ASSERT_EQ(silent->GetMeterValues(1, &average, &peak), 0);
    EXPECT_NEAR(peak, -120.0f + 20.0f * std::log10(2.0f), 0.01f);
    EXPECT_NEAR(average, -120.0f + 20.0f * std::log10(2.0f), 0.01f);
}

TEST_F(CAEffectStripTest, DebugPrintShowsTheMixingState)
{
    Make({2});
    CAETrack* track = AddDCTrack(1, 1.0f);
    ASSERT_EQ(track->SetMute(true), 0);
    ASSERT_EQ(track->SetPanMode(CAEffectStrip::kPanModeBypass), 0);
    char* text = nullptr;
    std::size_t size = 0;
    FILE* file = open_memstream(&text, &size);
    track->CAEffectStrip::PrintExtra(file);
    std::fclose(file);
    const std::string printed(text, size);
    std::free(text);
    EXPECT_EQ(printed.rfind("Volume:1.00, M:T, S:F, A:T, Pan: [a=0.000,d=1.000,e=0.000] width angle=1.000, "
                            "mode=constrained stereo\n",
                            0),
              0u)
        << printed;
}

// Controller actions arrive on the MIDI thread: they are performed on the main
// thread, and reading the state back on the MIDI thread sees the request. The
// volume is on the mixer at once; the rest waits for the main run loop.
TEST_F(CAEffectStripTest, EditsFromAnotherThreadArePerformedOnTheMainThread)
{
    Make({2});
    CAETrack* track = AddDCTrack(1, 1.0f);
    StartSession();
    const float centre = PanGain(*track, 0, 0);

    bool mutedSeen = false, toggledBack = false;
    std::thread midi([&] {
        ASSERT_FALSE(korvo::app::isMainThread());
        EXPECT_EQ(track->SetMute(!track->IsMuted()), 0);
        mutedSeen = track->IsMuted();
        track->SetSolo(true);
        EXPECT_EQ(track->SetVolume(0.25f), 0);
        EXPECT_EQ(track->SetOutputAssignment(0, !track->IsOutputAssigned(0)), 0);
        EXPECT_EQ(track->SetOutputAssignment(0, !track->IsOutputAssigned(0)), 0);
        EXPECT_EQ(track->SetMute(!track->IsMuted()), 0);
        toggledBack = !track->IsMuted();
    });
    midi.join();
    EXPECT_TRUE(mutedSeen);
    EXPECT_TRUE(toggledBack);
    EXPECT_NEAR(Crosspoint(*track, 0, 0), centre * 0.25f, 1e-7f);

    ASSERT_TRUE(sessiontest::PumpUntil([&] { return std::fabs(Crosspoint(*track, 0, 0) - centre * 0.25f) < 1e-7f; }));
    EXPECT_TRUE(track->IsSoloed());
    EXPECT_FALSE(track->IsMuted());
    EXPECT_TRUE(track->IsOutputAssigned(0));
    Cycle();
    ExpectChannel(0, centre * 0.25f);
    ExpectChannel(1, centre * 0.25f);
}

// Another thread writes the mixer itself only while the strip's place on it is
// known to hold: once the mixer's layout has changed behind the strip's back,
// the write waits for the main thread, which puts it on the strip's channels
// and makes the strip's place known again.
// A mute or unmute from another thread is heard in the next cycle, before the
// main run loop has performed it, for a track and for a send bus (whose head,
// the track mixer's output, is switched too); the main thread then agrees.
TEST_F(CAEffectStripTest, MuteFromAnotherThreadIsHeardBeforeTheMainLoopRuns)
{
    Make({2});
    CAETrack* track = AddDCTrack(1, 1.0f);
    CAEffectStrip* bus = AddBus(2);
    ASSERT_NE(bus, nullptr);
    TrackSendInfo* send = nullptr;
    ASSERT_EQ(track->AddSend(bus, &send), 0);
    ASSERT_EQ(send->SetVolume(0.5f), 0);
    StartSession();
    const auto output = [&] {
        Cycle();
        return std::vector<float>{Output(0), Output(1)};
    };
    const std::vector<float> sounding = output();

    for (CAEffectStrip* strip : {static_cast<CAEffectStrip*>(track), bus}) {
        SCOPED_TRACE(strip == bus ? "send bus" : "track");
        ASSERT_EQ(strip->SetMute(true), 0);
        const std::vector<float> muted = output();
        ASSERT_NE(muted, sounding);

        std::thread([&] { EXPECT_EQ(strip->SetMute(false), 0); }).join();
        EXPECT_EQ(output(), sounding);
        std::thread([&] { EXPECT_EQ(strip->SetMute(true), 0); }).join();
        EXPECT_EQ(output(), muted);
        std::thread([&] { EXPECT_EQ(strip->SetMute(false), 0); }).join();
        sessiontest::Pump(std::chrono::milliseconds(10));
        EXPECT_FALSE(strip->IsMuted());
        EXPECT_TRUE(strip->IsSounding());
        EXPECT_EQ(output(), sounding);
    }
}

TEST_F(CAEffectStripTest, WritesFromAnotherThreadWaitWhileTheMixerLayoutChangedBehindTheStrip)
{
    Make({2});
    CAETrack* before = AddDCTrack(2, 1.0f);
    CAETrack* track = AddDCTrack(1, 1.0f);
    StartSession();
    const float centre = PanGain(*track, 0, 0);
    CAAudioUnit mixer = Tracks()->GetMixerUnit();
    CAStreamBasicDescription format;
    ASSERT_EQ(mixer.GetFormat(Scope::input, before->GetTailElement(), format), 0);
    ASSERT_EQ(mixer.SetFormat(Scope::input, before->GetTailElement(), format), 0);

    std::thread([&] { EXPECT_EQ(track->SetVolume(0.5f), 0); }).join();
    EXPECT_NEAR(Crosspoint(*track, 0, 0), centre, 1e-7f);
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return std::fabs(Crosspoint(*track, 0, 0) - centre * 0.5f) < 1e-7f; }));

    std::thread([&] { EXPECT_EQ(track->SetVolume(0.25f), 0); }).join();
    EXPECT_NEAR(Crosspoint(*track, 0, 0), centre * 0.25f, 1e-7f);
}

TEST_F(CAEffectStripTest, MixingStateIsSavedInTheFullFormAndReadBackWithoutWritingGains)
{
    Make({2, 2, 2});
    CAEffectStrip* bus = AddBus(2);
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(bus->SetMute(true), 0);
    ASSERT_EQ(bus->SetVolume(0.75f), 0);
    ASSERT_EQ(bus->SetPanPosition(0.25f, 0.5f, 10.0f), 0);
    ASSERT_EQ(bus->SetPanMode(CAEffectStrip::kPanModeBypass), 0);
    ASSERT_EQ(bus->SetOutputAssignment(1, false), 0);

    korvo::core::Ref<korvo::core::MutableDictionary> saved = korvo::core::MutableDictionary::create();
    {
        CFDictionaryWrapper auStrip(saved.get(), false, true);
        ASSERT_EQ(bus->SaveExtra(auStrip, true), 0);
        EXPECT_EQ(saved->count(), 0u);
        CFDictionaryWrapper full(saved.get(), false, true);
        ASSERT_EQ(bus->SaveExtra(full, false), 0);
    }

    // Variations of the saved dictionary read into a new strip of the return mixer.
    struct Case {
        const char* what;
        void (*edit)(korvo::core::MutableDictionary&);
        korvo::Status result;
        bool assigned[3];
    };
    const Case cases[] = {
        {"as saved", [](korvo::core::MutableDictionary&) {}, 0, {true, false, true}},
        {"no output assignments: bus 0 only", [](korvo::core::MutableDictionary& d) { d.remove("output assignments"); },
         0, {true, false, false}},
        {"a short array unassigns the rest",
         [](korvo::core::MutableDictionary& d) {
             auto a = korvo::core::MutableArray::create();
             a->append(korvo::core::Number::fromSInt32(0));
             a->append(korvo::core::Number::fromSInt32(1));
             d.set("output assignments", a);
         },
         0, {false, true, false}},
        {"no active: stays active", [](korvo::core::MutableDictionary& d) { d.remove("active"); }, 0,
         {true, false, true}},
        {"a mute that is not a number", [](korvo::core::MutableDictionary& d) {
             d.set("mute", korvo::core::String::create("yes"));
         }, -1, {true, true, true}},
        {"no volume", [](korvo::core::MutableDictionary& d) { d.remove("volume"); }, -1, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        korvo::core::Ref<korvo::core::MutableDictionary> copy = saved->mutableCopy();
        c.edit(*copy);
        CAEffectStrip restored(Returns());
        CFDictionaryWrapper reader(copy.get(), false, false);
        ASSERT_EQ(restored.RestoreExtra(reader, false), c.result);
        for (std::uint32_t b = 0; b < 3; ++b)
            EXPECT_EQ(restored.IsOutputAssigned(b), c.assigned[b]) << "bus " << b;
        if (c.result != 0)
            continue;
        EXPECT_TRUE(restored.IsMuted());
        EXPECT_TRUE(restored.IsActive());
        EXPECT_FLOAT_EQ(restored.GetVolume(), 0.75f);
        EXPECT_FLOAT_EQ(restored.GetPanAzimuth(), 0.25f);
        EXPECT_FLOAT_EQ(restored.GetPanDistance(), 0.5f);
        EXPECT_FLOAT_EQ(restored.GetPanElevation(), 10.0f);
        EXPECT_EQ(restored.GetPanMode(), CAEffectStrip::kPanModeBypass);
    }
}

} // namespace
