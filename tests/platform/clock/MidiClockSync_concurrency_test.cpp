// MIDI clock sync: the clock follows the ticks of a source, handled on the MIDI
// thread, while other threads read it.

#include "platform/clock/Clock.h"
#include "platform/midi/Midi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace korvo::clock {
namespace {

struct SyncFixture : ::testing::Test {
    midi::ClientRef client = 0;
    midi::EndpointRef source = 0;
    Clock clock;
    std::mutex heardMutex;
    std::vector<std::pair<FourCC, bool>> heard; // message, on the MIDI thread

    void SetUp() override
    {
        ASSERT_EQ(midi::createClient("Clock Master", nullptr, client), 0);
        ASSERT_EQ(midi::createSource(client, "clock out", source), 0);
        clock.addListener([this](FourCC m, const void*) {
            std::lock_guard lock(heardMutex);
            heard.emplace_back(m, midi::isMidiThread());
        });
        ASSERT_EQ(clock.setSyncMode(SyncMode::midiClock), 0);
        ASSERT_EQ(clock.setSyncSource(source), 0);
    }
    void TearDown() override { midi::disposeClient(client); }

    // Sends the messages, one per packet, the first stamped `t` and each next one `step` later.
    void sendAt(midi::TimeStamp t, midi::TimeStamp step, const std::vector<std::vector<std::uint8_t>>& messages)
    {
        midi::PacketListBuffer<16384> list;
        for (const auto& m : messages) {
            ASSERT_TRUE(list.add(t, m));
            t += step;
        }
        ASSERT_EQ(midi::received(source, list.list()), 0);
        midi::drain();
    }
    double beats()
    {
        double b = -1;
        clock.currentBeats(b);
        return b;
    }
};

using MidiClockSync = SyncFixture;

TEST_F(MidiClockSync, TicksMoveTheClockAndSetTheTempo)
{
    struct Case {
        double bpm;
        int ticks;
        double beats;
    };
    midi::TimeStamp t = 1'000'000'000;
    // Exact: 72 and 96 ticks summed as 1/24ths fell short of their beat, shown
    // as 1.3.479 and 1.4.479 where the master had reached 1.4.000 and 2.1.000.
    for (const Case& c : {Case{120, 96, 4.0}, Case{100, 24, 1.0}, Case{87.5, 36, 1.5}, Case{120, 72, 3.0}}) {
        SCOPED_TRACE(c.bpm);
        ASSERT_EQ(clock.arm(), 0);
        EXPECT_FALSE(clock.isRunning());
        const auto spacing = midi::TimeStamp(60e9 / (c.bpm * 24));
        std::vector<std::vector<std::uint8_t>> messages = {{0xFA}};
        messages.insert(messages.end(), std::size_t(c.ticks), {0xF8});
        sendAt(t, spacing, messages);
        t += spacing * messages.size() + 5'000'000'000; // a pause: the next tempo is measured afresh
        EXPECT_TRUE(clock.isRunning());
        EXPECT_EQ(beats(), c.beats);
        const BarBeatTime shown = clock.beatsToBarBeat(beats(), 480);
        EXPECT_EQ(shown.bar * 4 + shown.beat - 5, std::int32_t(c.beats));
        EXPECT_EQ(shown.subbeat, std::uint16_t(std::fmod(c.beats, 1.0) * 480));
        EXPECT_NEAR(clock.currentTempo(), c.bpm, 0.01);
        sendAt(t - 4'000'000'000, 0, {{0xFC}});
        EXPECT_FALSE(clock.isRunning());
        EXPECT_EQ(beats(), c.beats); // stopped where the ticks left it
    }
    std::lock_guard lock(heardMutex);
    ASSERT_EQ(heard.size(), 8u);
    for (std::size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(heard[i].first, i % 2 ? message::stopped : message::started);
        EXPECT_TRUE(heard[i].second);
    }
}

TEST_F(MidiClockSync, OnlyAnArmedClockStartsAndContinueKeepsThePosition)
{
    sendAt(1'000'000, 20'833'333, {{0xFA}, {0xF8}, {0xF8}});
    EXPECT_FALSE(clock.isRunning()); // not armed: ticks only measure the tempo
    EXPECT_EQ(beats(), 0.0);

    // Song position 16 sixteenths = beat 4, then continue.
    sendAt(2'000'000'000, 1, {{0xF2, 16, 0}});
    EXPECT_EQ(beats(), 4.0);
    clock.arm();
    sendAt(3'000'000'000, 20'833'333, {{0xFB}, {0xF8}, {0xF8}, {0xF8}, {0xF8}, {0xF8}, {0xF8}});
    EXPECT_NEAR(beats(), 4.25, 1e-12);
    double start = 0;
    clock.startTime(start);
    EXPECT_EQ(start, 4.0);

    // Internal sync ignores the source.
    clock.stop();
    ASSERT_EQ(clock.setSyncMode(SyncMode::internal), 0);
    sendAt(4'000'000'000, 1, {{0xFA}, {0xF8}});
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(clock.currentTempo(), 120);
}

TEST_F(MidiClockSync, ReadersOnOtherThreadsSeeWholeStates)
{
    RenderTimebase timebase;
    Clock internal;
    internal.setTimebase(&timebase);
    internal.start();
    std::atomic<bool> done{false};
    std::thread render([&] {
        double sample = 0;
        while (!done.load()) {
            timebase.renderCycle(sample, 0, 48000);
            sample += 256;
            double b = 0;
            internal.currentBeats(b);
            EXPECT_GE(b, 0.0);
            clock.currentBeats(b);
            EXPECT_GE(b, 0.0);
            EXPECT_GT(clock.currentTempo(), 0.0);
        }
    });
    clock.arm();
    for (int round = 0; round < 20; ++round) {
        internal.setCurrentTempo(60 + round);
        sendAt(midi::TimeStamp(round + 1) * 1'000'000'000, 20'000'000, {{0xFA}, {0xF8}, {0xF8}, {0xF8}, {0xFC}});
    }
    done = true;
    render.join();
    EXPECT_NEAR(beats(), 3.0 / 24, 1e-12);
}

} // namespace
} // namespace korvo::clock
