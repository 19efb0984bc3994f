#pragma once
// Texts of the strips' level and pan fields: the level text of a fader
// position, the reading of a typed number, and the fader position of a typed
// level.
//
//   levelText(1.0)            // " 0.0"
//   levelText(kMaxFaderValue) // " 6.0"
//   levelText(0.0)            // "-\u221E" (silence)
//   scanLeadingNumber("-6 dB") // -6
//   typedLevelToFaderValue(-6) // 0.7079 (gain 0.5012)
//   typedLevelToFaderValue(40) // the square root of 2: typed levels never pass +6 dB
//
// Threads. Any.

#include "engine/FaderLaw.h"

#include <optional>
#include <string>
#include <string_view>

// "%4.1f" of 20 log10(v^2), no unit; silence (below 0.001) is the minus-infinity text.
std::string levelText(double faderValue);
// The number a field's text starts with (after blanks), with "." or the user's
// decimal separator; nothing when it does not start with one (infinities and
// "nan" are not numbers here).
std::optional<double> scanLeadingNumber(std::string_view text);
// The fader position of a typed level in dB: 0 below -96 dB, at most the top
// of the fader (kMaxFaderValue).
double typedLevelToFaderValue(double decibels);
