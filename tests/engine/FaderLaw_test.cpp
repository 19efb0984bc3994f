// The fader law's values, written out: fader value to gain and back, the top
// of the fader, and a MIDI controller's value to gain. Every fader of the
// console, the level texts and the MIDI actions read these.
#include "engine/FaderLaw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(FaderLaw, TopOfTheFader)
{
    EXPECT_EQ(kMaxVolume, 2.0f);
    EXPECT_EQ(kMaxFaderValue, std::sqrt(2.0));
    EXPECT_EQ(FaderValueToGain(kMaxFaderValue), 2.0000000000000004); // sqrt(2) squared in doubles
    EXPECT_EQ(float(FaderValueToGain(kMaxFaderValue)), kMaxVolume);
    EXPECT_EQ(GainToFaderValue(double(kMaxVolume)), kMaxFaderValue);
}

TEST(FaderLaw, FaderValueAndGainTable)
{
    const struct {
        double faderValue, gain;
    } table[] = {
        {0.0, 0.0}, {0.25, 0.0625}, {0.5, 0.25}, {0.75, 0.5625}, {1.0, 1.0}, {1.25, 1.5625},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.faderValue);
        EXPECT_EQ(FaderValueToGain(row.faderValue), row.gain);
        EXPECT_EQ(GainToFaderValue(row.gain), row.faderValue);
        EXPECT_EQ(GainToFaderValue(float(row.gain)), float(row.faderValue));
    }
}

// The stored gains are floats: their fader value is the single-precision root,
// and what is not a gain (negative, NaN) shows as silence.
TEST(FaderLaw, FaderValueOfStoredGains)
{
    const struct {
        float gain, faderValue;
    } table[] = {
        {0.5f, 0.70710677f},
        {2.0f, 1.4142135f},
        {-0.25f, 0.0f},
        {-std::numeric_limits<float>::infinity(), 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.gain);
        EXPECT_EQ(GainToFaderValue(row.gain), row.faderValue);
    }
    EXPECT_EQ(GainToFaderValue(-1.0), 0.0);
    EXPECT_EQ(GainToFaderValue(std::numeric_limits<double>::quiet_NaN()), 0.0);
}

// A controller's whole travel spans the whole fader: 2 x^2.
TEST(FaderLaw, ControllerValueToGainTable)
{
    const struct {
        double x, gain;
    } table[] = {
        {0.0, 0.0}, {0.25, 0.125}, {0.5, 0.5}, {0.75, 1.125}, {1.0, 2.0},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.x);
        EXPECT_EQ(ControllerValueToGain(row.x), row.gain);
    }
    // The 14-bit value 8192 (a 7-bit 64): x * x * 2 in doubles, as the engine has always sent it.
    const double x = 8192 / 16383.0;
    EXPECT_EQ(ControllerValueToGain(x), x * x * 2.0);
}

} // namespace
