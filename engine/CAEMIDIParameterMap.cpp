/*
 * Implements the value curves and picks one from a parameter's flags. Each curve is a stateless
 * pair of functions, so GetMIDIValueTransformer can hand out shared static instances that callers
 * must not delete. Odd and even powers alike keep the sign of their input.
 */
#include "engine/CAEMIDIParameterMap.h"

#include <algorithm>
#include <cmath>

namespace {
// Keeps the logarithm finite for zero and negative input. Such values do not survive a round trip:
// 0 becomes about -11.51 and comes back as 0.00001.
constexpr double kLogFloor = 0.00001;
double Sign(double x) { return x < 0 ? -1.0 : 1.0; }
} // namespace

double MIDILinearTransformer::Transform(double x) const { return x; }
double MIDILinearTransformer::InverseTransform(double x) const { return x; }

double MIDILogTransformer::Transform(double x) const { return std::log(std::max(x, kLogFloor)); }
double MIDILogTransformer::InverseTransform(double x) const { return std::exp(x); }

double MIDIExpTransformer::Transform(double x) const { return std::exp(x); }
double MIDIExpTransformer::InverseTransform(double x) const { return std::log(std::max(x, kLogFloor)); }

double MIDISqrtTransformer::Transform(double x) const { return Sign(x) * std::sqrt(std::fabs(x)); }
double MIDISqrtTransformer::InverseTransform(double x) const { return Sign(x) * x * x; }

double MIDISquareTransformer::Transform(double x) const { return Sign(x) * x * x; }
double MIDISquareTransformer::InverseTransform(double x) const { return Sign(x) * std::sqrt(std::fabs(x)); }

// std::pow gives NaN for a negative base with a fractional exponent, so the root is taken of the
// magnitude and the sign put back: -8 gives -2.
double MIDICubeRtTransformer::Transform(double x) const { return Sign(x) * std::pow(std::fabs(x), 1.0 / 3.0); }
double MIDICubeRtTransformer::InverseTransform(double x) const { return x * x * x; }

double MIDICubeTransformer::Transform(double x) const { return x * x * x; }
double MIDICubeTransformer::InverseTransform(double x) const { return Sign(x) * std::pow(std::fabs(x), 1.0 / 3.0); }

const MIDIValueTransformer* GetMIDIValueTransformer(std::uint32_t parameterFlags)
{
    // One of each for the whole run.
    static const MIDILinearTransformer linear;
    static const MIDILogTransformer log;
    static const MIDIExpTransformer exp;
    static const MIDISqrtTransformer sqrt;
    static const MIDISquareTransformer square;
    static const MIDICubeRtTransformer cubeRoot;
    static const MIDICubeTransformer cube;
    // Bits outside the mask are ignored, but the masked bits must match a case exactly: 0x430000
    // combines two cases and yields the linear curve.
    switch (parameterFlags & 0x470000u) {
    case 0x10000u:
        return &sqrt;
    case 0x20000u:
        return &square;
    case 0x30000u:
        return &cube;
    case 0x40000u:
        return &cubeRoot;
    case 0x50000u:
        return &exp;
    case 0x400000u:
        return &log;
    default:
        return &linear;
    }
}
