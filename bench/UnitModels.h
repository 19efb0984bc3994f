#pragma once
// What the test units a benchmark renders must produce, computed here apart
// from them, so that a benchmark can check its timed runs against something
// that shares no code with what it measures.
//
//   bench::LowPassModel lp(48000);          // the low-pass test unit at its defaults
//   float y = lp.step(x);                   // one sample, state kept across calls
//
// Threads. Any thread; each object on one thread at a time.

#include <cmath>
#include <numbers>

namespace korvo::bench {

// The low-pass test unit ('bqlp'): a second-order low-pass filter (the cookbook
// design) at a cut-off of 1000 Hz and a resonance of 1/sqrt(2), its state
// carried in double precision and its output rounded to float, as the unit
// promises.
class LowPassModel {
public:
    explicit LowPassModel(double rate, double cutoff = 1000, double q = double(0.70710678f))
    {
        const double w = 2 * std::numbers::pi * cutoff / rate;
        const double alpha = std::sin(w) / (2 * q);
        const double cw = std::cos(w);
        const double a0 = 1 + alpha;
        b0_ = (1 - cw) / 2 / a0;
        b1_ = (1 - cw) / a0;
        b2_ = b0_;
        a1_ = -2 * cw / a0;
        a2_ = (1 - alpha) / a0;
    }

    // Direct form II transposed.
    float step(float in)
    {
        const double x = in;
        const double y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        return float(y);
    }

private:
    double b0_, b1_, b2_, a1_, a2_;
    double z1_ = 0, z2_ = 0;
};

} // namespace korvo::bench
