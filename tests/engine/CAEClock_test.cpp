// The transport clock: tap tempo, tempo range, bar positions, transport with
// the session, the values units get, MIDI clock sync and the saved form.
#include "engine/CAEClock.h"

#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "platform/core/HostTime.h"
#include "platform/midi/Midi.h"
#include "tests/engine/support/MIDIControllerTestSupport.h"
#include "tests/engine/support/SessionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

namespace core = korvo::core;
namespace midi = korvo::midi;

constexpr std::uint64_t kSecond = 1'000'000'000;

TEST(TapTempo, TapsSetTheTempo)
{
    struct Row {
        const char* what;
        std::vector<double> gaps;     // seconds before each tap after the first
        std::vector<double> tempos;   // the clock's tempo after each tap (the first included)
    };
    const Row rows[] = {
        {"half a second apart", {0.5, 0.5, 0.5}, {120, 120, 120, 120}},
        {"0.2 s apart: 300 clamped", {0.2, 0.2}, {120, 240, 240}},
        {"a second apart", {1.0, 1.0}, {120, 60, 60}},
        {"1.6 s apart: too slow, always a new series", {1.6, 1.6}, {120, 120, 120}},
        {"a pause starts a new series", {0.5, 0.5, 1.5, 0.25, 0.25}, {120, 120, 120, 120, 240, 240}},
        {"averaged over the series", {0.5, 0.7}, {120, 120, 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CAEClock clock(nullptr);
        std::uint64_t t = 1000 * kSecond;
        clock.TapTempo(t);
        std::vector<double> tempos{clock.GetTempo()};
        for (double gap : row.gaps) {
            t += std::uint64_t(std::llround(gap * 1e9));
            clock.TapTempo(t);
            tempos.push_back(clock.GetTempo());
        }
        ASSERT_EQ(tempos.size(), row.tempos.size());
        for (std::size_t i = 0; i < tempos.size(); ++i)
            EXPECT_NEAR(tempos[i], row.tempos[i], 1e-9) << "tap " << i;
    }
}

TEST(TransportClock, TempoRangeAndBarPositions)
{
    CAEClock clock(nullptr);
    EXPECT_EQ(clock.GetMinimumTempo(), 40u);
    EXPECT_EQ(clock.GetMaximumTempo(), 220u);
    clock.SetMinimumTempo(250);
    EXPECT_EQ(clock.GetMinimumTempo(), 219u);
    clock.SetMinimumTempo(40);
    clock.SetMaximumTempo(10);
    EXPECT_EQ(clock.GetMaximumTempo(), 41u);
    clock.SetMinimumTempo(0);
    EXPECT_EQ(clock.GetMinimumTempo(), 1u);
    clock.SetMaximumTempo(0);
    EXPECT_EQ(clock.GetMaximumTempo(), 2u);

    struct Row {
        double beat, tempo;
        std::uint16_t numerator;
        double rate;
        double downbeat;
        std::uint32_t frames;
    };
    const Row rows[] = {
        {1.5, 120, 4, 48000, 0, 12000}, {5.25, 120, 4, 48000, 4, 18000}, {7.0, 60, 3, 44100, 6, 44100},
        {0.0, 120, 4, 48000, 0, 24000}, {2.5, 0, 4, 48000, 0, 0}, // no tempo yet: no distance
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.beat);
        double downbeat = -1;
        std::uint32_t frames = 1;
        CAEClock::ComputeBarPosition(row.beat, row.tempo, row.numerator, row.rate, &downbeat, &frames);
        EXPECT_EQ(downbeat, row.downbeat);
        EXPECT_EQ(frames, row.frames);
    }
    std::uint32_t bar = 0;
    std::uint16_t beat = 0, subbeat = 0;
    clock.BeatsToBarBeat(5.5, &bar, &beat, &subbeat);
    EXPECT_EQ(bar, 2u);
    EXPECT_EQ(beat, 2u);
    EXPECT_EQ(subbeat, 240u);
}

class ClockSession : public sessiontest::SessionOnVirtualDevice {
protected:
    void SetUp() override
    {
        SessionOnVirtualDevice::SetUp();
        mConfig.sampleRate = 48000;
        mConfig.bufferFrameSize = 480;
        ASSERT_EQ(CreateSession({2}), 0);
        ASSERT_EQ(mSession->CreateClock(), 0);
        mClock = mSession->GetClock();
        ASSERT_TRUE(mClock);
    }
    void Cycles(int n)
    {
        for (int i = 0; i < n; ++i)
            Cycle();
    }
    double Beat() const
    {
        double beat = -1, tempo = -1;
        EXPECT_EQ(CAEClockBeatAndTempoProc(mClock, &beat, &tempo), 0);
        return beat;
    }

    CAEClock* mClock = nullptr;
};

TEST_F(ClockSession, StartsStopsAndReturnsToZeroWithTheSession)
{
    // Started while the session is stopped: it starts with the session.
    mClock->Start();
    EXPECT_FALSE(mClock->IsRunning());
    EXPECT_TRUE(mClock->WillStartWithSession());
    StartSession();
    EXPECT_TRUE(mClock->IsRunning());
    EXPECT_FALSE(mClock->WillStartWithSession());

    // 120 BPM at 48 kHz: 100 cycles of 480 frames are two beats (give or take
    // the one cycle by which the output's time stamps lead).
    Cycles(100);
    EXPECT_NEAR(Beat(), 2.0, 0.021);

    // The session's stop stops the clock where it is; its start goes on from there.
    ASSERT_EQ(mSession->Stop(), 0);
    EXPECT_FALSE(mClock->IsRunning());
    EXPECT_TRUE(mClock->WillStartWithSession());
    const double stopped = mClock->GetStoppedPosition();
    EXPECT_NEAR(stopped, 2.0, 0.021);
    ASSERT_EQ(mSession->Start(), 0);
    EXPECT_TRUE(mClock->IsRunning());
    Cycles(50);
    EXPECT_NEAR(Beat(), stopped + 1.0, 0.041);

    // Return to zero while running: it runs on from beat 0.
    ASSERT_EQ(mClock->ReturnToZero(), 0);
    EXPECT_TRUE(mClock->IsRunning());
    Cycles(1);
    EXPECT_LT(Beat(), 0.03);

    // While stopped: units see beat 0.
    mClock->Stop();
    EXPECT_FALSE(mClock->IsRunning());
    Cycles(10);
    ASSERT_EQ(mClock->ReturnToZero(), 0);
    EXPECT_FALSE(mClock->IsRunning());
    EXPECT_EQ(mClock->GetStoppedPosition(), 0.0);
    Cycles(1);
    EXPECT_EQ(Beat(), 0.0);
}

// A unit that asks for bar or transport values gets -10863 once, then the
// values of every cycle for as long as it keeps asking.
TEST_F(ClockSession, UnitsGetBarAndTransportValuesFromTheNextCycle)
{
    StartSession();
    mClock->Start();
    ASSERT_TRUE(mClock->IsRunning());
    bool playing = false, changed = false, cycling = true;
    double sample = -1, downbeat = -1;
    std::uint32_t toNextBeat = 0, denominator = 0;
    float numerator = 0;
    EXPECT_EQ(CAEClockTransportStateProc(mClock, &playing, &changed, &sample, &cycling, nullptr, nullptr), -10863);
    EXPECT_EQ(CAEClockMusicalTimeLocationProc(mClock, &toNextBeat, &numerator, &denominator, &downbeat), -10863);
    EXPECT_EQ(numerator, 4.0f);
    EXPECT_EQ(denominator, 4u);
    for (int cycle = 0; cycle < 3; ++cycle) {
        Cycle();
        EXPECT_EQ(CAEClockTransportStateProc(mClock, &playing, &changed, &sample, &cycling, nullptr, nullptr), 0);
        EXPECT_TRUE(playing);
        EXPECT_FALSE(cycling);
        EXPECT_EQ(changed, cycle == 0); // the start, once
        EXPECT_EQ(CAEClockMusicalTimeLocationProc(mClock, &toNextBeat, &numerator, &denominator, &downbeat), 0);
        EXPECT_EQ(downbeat, 0.0);
        // Within the first beat: the frames left of it (24000 frames a beat).
        EXPECT_GT(toNextBeat, 24000u - 480u * (cycle + 2));
        EXPECT_LE(toNextBeat, 24000u);
    }
    // A cycle in which nobody asked: the next question is refused again.
    Cycles(2);
    EXPECT_EQ(CAEClockTransportStateProc(mClock, &playing, &changed, &sample, &cycling, nullptr, nullptr), -10863);
}

// MIDI clock sync: the clock follows a source's start and timing clocks.
TEST_F(ClockSession, FollowsAMIDIClockSource)
{
    StartSession();
    midictltest::VirtualSource source("midiau clock");
    ASSERT_EQ(mClock->SyncToMIDIClock(source.Endpoint()), 0);
    EXPECT_FALSE(mClock->IsInternalSync());
    EXPECT_EQ(mClock->GetSyncSource(), source.Endpoint());
    mClock->Start(); // armed: waits for the source
    EXPECT_FALSE(mClock->IsRunning());

    // Start, then one beat of 24 ticks time-stamped 1/50 s apart: 125 BPM.
    const std::uint64_t t0 = core::hostTime();
    const std::uint64_t tick = kSecond / 50;
    midi::PacketListBuffer<1024> list;
    ASSERT_TRUE(list.add(t0, std::vector<std::uint8_t>{0xFA}));
    for (std::uint64_t k = 1; k <= 24; ++k)
        ASSERT_TRUE(list.add(t0 + k * tick, std::vector<std::uint8_t>{0xF8}));
    ASSERT_EQ(midi::received(source.Endpoint(), list.list()), 0);
    midi::drain();
    EXPECT_TRUE(mClock->IsRunning());
    EXPECT_NEAR(mClock->GetCurrentTempo(), 125.0, 0.5);
    Cycle();
    EXPECT_NEAR(Beat(), 1.0, 1e-9);

    list.clear();
    ASSERT_TRUE(list.add(t0 + 25 * tick, std::vector<std::uint8_t>{0xFC}));
    ASSERT_EQ(midi::received(source.Endpoint(), list.list()), 0);
    midi::drain();
    EXPECT_FALSE(mClock->IsRunning());
    EXPECT_EQ(mClock->GetCurrentTempo(), mClock->GetTempo());
    ASSERT_EQ(mClock->UseInternalSync(), 0);
    EXPECT_EQ(mClock->GetSyncSource(), 0u);
}

// A source's song position moved the start time to bar 51; its later start
// from zero and a start under internal sync did not, so the position shown
// under internal sync stayed held at bar 51 while the clock ran from bar 1.
TEST_F(ClockSession, TheShownPositionStayedHeldAtASongPositionTheSourceHadLeft)
{
    StartSession();
    midictltest::VirtualSource source("midiau clock");
    ASSERT_EQ(mClock->SyncToMIDIClock(source.Endpoint()), 0);
    mClock->Start(); // armed
    const auto send = [&](std::vector<std::uint8_t> message) {
        midi::PacketListBuffer<64> list;
        ASSERT_TRUE(list.add(core::hostTime(), std::move(message)));
        ASSERT_EQ(midi::received(source.Endpoint(), list.list()), 0);
        midi::drain();
    };
    const auto shownBar = [&] {
        std::uint32_t bar = 0;
        std::uint16_t beat = 0, subbeat = 0;
        mClock->GetCurrentBarBeat(&bar, &beat, &subbeat);
        return bar;
    };
    send({0xF2, 0x20, 0x06}); // sixteenth 800: beat 200, bar 51
    send({0xFB});             // continue from there
    ASSERT_TRUE(mClock->IsRunning());
    EXPECT_EQ(mClock->GetStartTime(), 200.0);
    send({0xFC});
    send({0xFA}); // start from the top
    ASSERT_TRUE(mClock->IsRunning());
    EXPECT_EQ(mClock->GetStartTime(), 0.0);
    send({0xF8});
    send({0xFC});
    ASSERT_FALSE(mClock->IsRunning());

    ASSERT_EQ(mClock->UseInternalSync(), 0);
    mClock->Start();
    ASSERT_TRUE(mClock->IsRunning());
    Cycles(10);
    EXPECT_LT(Beat(), 1.0); // what units get: the clock runs from about beat 0
    EXPECT_EQ(shownBar(), 1u);
}

TEST(TransportClockSavedForm, KeysAndRestore)
{
    sessiontest::PrepareProcess();
    CAEClock clock(nullptr);
    clock.SetTempo(97.5);
    clock.SetMetre(3, 8);
    core::Ref<core::MutableDictionary> saved;
    ASSERT_EQ(clock.Save(nullptr, saved), 0);
    EXPECT_EQ(saved->get<core::Number>("type")->uint32(), 0u);
    EXPECT_EQ(saved->get<core::Number>("tempo")->float64(), 97.5);
    EXPECT_EQ(saved->get<core::Number>("metre numer")->uint32(), 3u);
    EXPECT_EQ(saved->get<core::Number>("metre denom")->uint32(), 8u);
    EXPECT_FALSE(saved->contains("midi source uid"));

    midictltest::VirtualSource source("midiau clock saved");
    ASSERT_EQ(clock.SyncToMIDIClock(source.Endpoint()), 0);
    ASSERT_EQ(clock.Save(nullptr, saved), 0);
    EXPECT_EQ(saved->get<core::Number>("type")->uint32(), 1u);
    EXPECT_EQ(saved->get<core::Number>("midi source uid")->sint32(), source.Controller()->GetUniqueID());
    EXPECT_EQ(saved->get<core::String>("name")->utf8(), source.Controller()->CopyName()->utf8());

    {
        CAEClock restored(nullptr);
        restored.Restore(saved.get());
        EXPECT_EQ(restored.GetSyncSource(), source.Endpoint());
        EXPECT_EQ(restored.GetTempo(), 97.5);
        EXPECT_EQ(restored.GetMetreNumerator(), 3u);
        EXPECT_EQ(restored.GetMetreDenominator(), 8u);
    }
    // A source found neither by unique ID nor by name: the sync stays, tempo and
    // metre are restored.
    core::Ref<core::MutableDictionary> unknown = saved->mutableCopy();
    unknown->set("midi source uid", core::Number::fromSInt32(0x7ABCDEF1));
    unknown->set("name", core::String::create("no such source anywhere"));
    CAEClock restored(nullptr);
    restored.Restore(unknown.get());
    EXPECT_EQ(restored.GetSyncSource(), 0u);
    EXPECT_EQ(restored.GetTempo(), 97.5);
    EXPECT_EQ(restored.GetMetreDenominator(), 8u);
}

// A document edited by hand (or damaged) with a tempo of 1e300 or a metre of
// 65543/8: the tempo was taken, units were handed it and the transport's bar
// count overflowed into garbage within a cycle; the metre's numerator was cut
// to 16 bits and read 7. What no interface can set is not restored: the clock
// keeps its own values.
TEST(TransportClockSavedForm, ATempoOrMetreNoInterfaceSetsIsNotRestored)
{
    sessiontest::PrepareProcess();
    struct Row {
        const char* what;
        double tempo;
        std::uint32_t numerator, denominator;
        double restoredTempo;
        std::uint16_t restoredNumerator, restoredDenominator;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"the largest tempo and metre the transport takes", 65535, 65535, 65535, 65535, 65535, 65535},
        {"a tempo of 1e300", 1e300, 3, 8, 120, 3, 8},
        {"an infinite tempo", inf, 3, 8, 120, 3, 8},
        {"a tempo above the largest", 65535.5, 3, 8, 120, 3, 8},
        {"not a number", std::nan(""), 3, 8, 120, 3, 8},
        {"a numerator past 16 bits", 97.5, 65543, 8, 97.5, 4, 4},
        {"a denominator past 16 bits", 97.5, 3, 65544, 97.5, 4, 4},
        {"a metre of nothing", 97.5, 0, 4, 97.5, 4, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto saved = core::MutableDictionary::create();
        saved->set("type", core::Number::fromUInt32(0));
        saved->set("tempo", core::Number::fromFloat64(row.tempo));
        saved->set("metre numer", core::Number::fromUInt32(row.numerator));
        saved->set("metre denom", core::Number::fromUInt32(row.denominator));
        CAEClock restored(nullptr);
        restored.Restore(saved.get());
        EXPECT_EQ(restored.GetTempo(), row.restoredTempo);
        EXPECT_EQ(restored.GetMetreNumerator(), row.restoredNumerator);
        EXPECT_EQ(restored.GetMetreDenominator(), row.restoredDenominator);
    }
}

} // namespace
