#pragma once
// The fader law: how the position of a level fader (a strip's, a send's, an
// output bus's) reads as the linear gain the engine applies. A fader value v
// gives the gain v * v, so that unity gain (0 dB) sits at v = 1 and the top of
// the fader, the square root of 2, gives gain 2 (about +6.02 dB). A MIDI
// controller's value x (0 to 1) spans the whole fader: x * sqrt(2) as the
// fader value, the gain 2 x^2.
//
//   FaderValueToGain(1.0)            // 1 (0 dB)
//   FaderValueToGain(kMaxFaderValue) // 2, kMaxVolume
//   GainToFaderValue(0.5f)           // 0.70710677f
//   GainToFaderValue(-1.0f)          // 0: a negative or NaN gain reads as silence
//   ControllerValueToGain(0.5)       // 0.5
//
// Every user of the law reads it here: the console's faders and level fields,
// the model's level texts, the engine's restore bounds and MIDI actions.
//
// Threads. Any, the render thread included: constants and functions that keep
// no state, take no lock and allocate nothing.

#include <algorithm>
#include <cmath>

// The loudest gain a strip, send or output bus takes: +6 dB, the top of the
// fader. Restore keeps saved gains within 0 to it.
inline constexpr float kMaxVolume = 2.0f;
// The top of the fader: the square root of kMaxVolume.
inline constexpr double kMaxFaderValue = 1.4142135623730951;

// The gain of a fader value.
constexpr double FaderValueToGain(double faderValue) { return faderValue * faderValue; }

// The fader value of a gain; a negative gain or NaN gives 0. The single-precision
// form is the one the model's stored gains (floats) are shown with.
inline float GainToFaderValue(float gain) { return std::sqrt(std::max(0.0f, gain)); }
inline double GainToFaderValue(double gain) { return std::sqrt(std::max(0.0, gain)); }

// The gain a MIDI controller's value x (0 to 1) asks of a fader: 2 x^2.
constexpr double ControllerValueToGain(double x) { return x * x * double(kMaxVolume); }
