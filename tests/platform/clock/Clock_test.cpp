/*
 * Drives a Clock from a timebase fed by hand, so positions are checked against frame counts and no
 * test waits for real time. Output stands in for the audio device: each simulated cycle advances a
 * sample count and a matching host time and reports both, and the clock under test derives its
 * position from that same timebase. The tests that measure movement attach the timebase, start the
 * clock, render frames and then read the position. The map and bar conversion tests render
 * nothing.
 */
#include "platform/clock/Clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvo::clock {
namespace {

// Renders `frames` frames in cycles of `cycle` frames, reporting each cycle's
// start to the timebase as an output unit's pre-render notification would; the
// last report is the start of the cycle after them.
struct Output {
    // The clock is handed a pointer to this member, so each test declares its Output before its
    // Clock and the timebase is destroyed last.
    RenderTimebase timebase;
    double rate;
    double sampleTime = 0;
    std::uint64_t hostTime = 1'000'000;
    explicit Output(double r) : rate(r) { timebase.renderCycle(0, hostTime, rate); }
    void render(std::uint64_t frames, std::uint32_t cycle = 256)
    {
        while (frames > 0) {
            // The last cycle is cut short when the frames don't divide evenly: 48000 frames make
            // 187 cycles of 256 and one of 128.
            const std::uint64_t n = std::min<std::uint64_t>(frames, cycle);
            sampleTime += double(n);
            // Nanoseconds, with the fraction dropped each cycle: 256 frames at 48000 Hz add
            // 5333333. The sample time counts whole frames and gathers no such error.
            hostTime += std::uint64_t(double(n) / rate * 1e9);
            frames -= n;
            timebase.renderCycle(sampleTime, hostTime, rate);
        }
    }
};

TEST(Clock, PositionFollowsRenderedSamplesAtTheTempo)
{
    struct Case {
        double bpm, rate;
        std::uint64_t frames;
        double beats;
    };
    // Expected beats are frames / rate * bpm / 60: 32000 frames at 48000 Hz last 2/3 s, which is 1
    // beat at 90 bpm. The last row reads the position straight after the start.
    const std::vector<Case> cases = {
        {120, 48000, 96000, 4.0}, {120, 48000, 48000, 2.0}, {60, 44100, 44100, 1.0},
        {90, 48000, 32000, 1.0},  {140, 96000, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " bpm, " << c.rate << " Hz, " << c.frames << " frames");
        Output out(c.rate);
        Clock clock;
        clock.setTimebase(&out.timebase);
        const TempoEntry tempo{0, c.bpm};
        ASSERT_EQ(clock.setTempoMap({&tempo, 1}), 0);
        ASSERT_EQ(clock.start(), 0);
        out.render(c.frames);
        // Neither value can be a right answer, so a call that reports success without writing its
        // result still fails the test.
        double beats = -1, samples = -1;
        ASSERT_EQ(clock.currentBeats(beats), 0);
        EXPECT_NEAR(beats, c.beats, 1e-9);
        ASSERT_EQ(clock.currentSamples(samples), 0);
        EXPECT_NEAR(samples, double(c.frames), 1e-6);
    }
}

TEST(Clock, StartAndStopTellListenersBeforeTheyReturn)
{
    Output out(48000);
    Clock clock;
    clock.setTimebase(&out.timebase);
    std::vector<FourCC> heard;
    // The messages are asserted right after start and stop with no waiting, so the listener has to
    // run inside those calls.
    clock.addListener([&](FourCC m, const void* p) {
        EXPECT_EQ(p, nullptr);
        heard.push_back(m);
    });
    ASSERT_EQ(clock.start(), 0);
    ASSERT_EQ(heard, std::vector<FourCC>{message::started});
    EXPECT_TRUE(clock.isRunning());
    clock.start(); // already running: nothing
    out.render(24000);
    ASSERT_EQ(clock.stop(), 0);
    EXPECT_EQ(heard, (std::vector<FourCC>{message::started, message::stopped}));
    EXPECT_FALSE(clock.isRunning());
    clock.stop(); // already stopped: nothing
    EXPECT_EQ(heard.size(), 2u);

    // Stopped, the position stays where it stopped while the output renders on.
    out.render(48000);
    // No tempo was set, so the default of 120 applies and the first 24000 frames are 1 beat.
    // Counting the 48000 frames rendered while stopped would give 3.
    double beats = 0;
    clock.currentBeats(beats);
    EXPECT_NEAR(beats, 1.0, 1e-9);
    // Started again, it goes on from there.
    clock.start();
    out.render(24000);
    clock.currentBeats(beats);
    EXPECT_NEAR(beats, 2.0, 1e-9);
    // The start time is the beat at which the clock last started, 1, and not the 2 it has reached
    // since.
    double start = 0;
    clock.startTime(start);
    EXPECT_NEAR(start, 1.0, 1e-9);

    ASSERT_EQ(clock.setCurrentTime(0), 0); // return to zero while running
    EXPECT_EQ(heard.back(), message::startTimeSet);
    out.render(12000);
    clock.currentBeats(beats);
    EXPECT_NEAR(beats, 0.5, 1e-9);
}

TEST(Clock, TempoChangeWhileRunningAppliesFromTheLatestCycle)
{
    Output out(48000);
    Clock clock;
    clock.setTimebase(&out.timebase);
    clock.start();
    out.render(48000); // 2 beats at 120
    // Beats already passed keep their old tempo: 2 at 120 plus 1 at 60 make 3, where applying 60
    // to the whole run would give 2.
    ASSERT_EQ(clock.setCurrentTempo(60), 0);
    EXPECT_EQ(clock.currentTempo(), 60);
    out.render(48000); // 1 beat at 60
    double beats = 0;
    clock.currentBeats(beats);
    EXPECT_NEAR(beats, 3.0, 1e-9);
    EXPECT_EQ(clock.tempoMap().bpm, 60);
}

TEST(Clock, MapsTakeOneEntryAtBeatZero)
{
    Clock clock;
    // The array converts to a span of both entries. The first alone would be valid, so it is the
    // count that gets this map refused.
    const TempoEntry two[2] = {{0, 100}, {4, 90}};
    EXPECT_EQ(clock.setTempoMap(two), status::badArgument);
    EXPECT_EQ(clock.setTempoMap({}), status::badArgument);
    const TempoEntry late{1, 100}, zero{0, 0};
    EXPECT_EQ(clock.setTempoMap({&late, 1}), status::badArgument);
    EXPECT_EQ(clock.setTempoMap({&zero, 1}), status::badArgument);
    EXPECT_EQ(clock.tempoMap().bpm, 120); // unchanged
    const MeterEntry badMeter{0, 0, 4}, threeFour{0, 3, 4};
    EXPECT_EQ(clock.setMeterMap({&badMeter, 1}), status::badArgument);
    EXPECT_EQ(clock.setMeterMap({&threeFour, 1}), 0);
    EXPECT_EQ(clock.meterMap().numerator, 3);
    EXPECT_EQ(clock.setCurrentTempo(-5), status::badArgument);

    double samples = 0;
    EXPECT_EQ(clock.currentSamples(samples), status::cannotDoInCurrentContext); // no timebase yet
}

TEST(Clock, BeatsToBarBeatCountsFromOne)
{
    struct Case {
        std::uint16_t numerator;
        double beats;
        std::int32_t bar;
        std::uint16_t beat, subbeat;
    };
    // Whole beats split into bars and the fraction is truncated to 480ths: 5.5 in four is one bar
    // plus one beat and a half, so 2.2.240, and 0.999 * 480 = 479.52 stays at 479. Negative beats
    // round down, so -0.5 lies in bar 0, beat 4.
    const std::vector<Case> cases = {
        {4, 0.0, 1, 1, 0},   {4, 5.5, 2, 2, 240}, {4, 3.999, 1, 4, 479}, {4, 4.0, 2, 1, 0},
        {3, 5.25, 2, 3, 120}, {3, 6.0, 3, 1, 0},  {4, -0.5, 0, 4, 240},  {7, 13.75, 2, 7, 360},
    };
    for (const Case& c : cases) {
        Clock clock;
        const MeterEntry meter{0, c.numerator, 4};
        ASSERT_EQ(clock.setMeterMap({&meter, 1}), 0);
        const BarBeatTime t = clock.beatsToBarBeat(c.beats);
        EXPECT_EQ(t.bar, c.bar) << c.beats;
        EXPECT_EQ(t.beat, c.beat) << c.beats;
        EXPECT_EQ(t.subbeat, c.subbeat) << c.beats;
        EXPECT_EQ(t.subbeatDivisor, 480);
    }
}

} // namespace
} // namespace korvo::clock
