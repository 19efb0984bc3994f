#pragma once
// A unit's own MIDI mapping record as the interface keeps it (CAAUMIDIMap), and
// the value curves such a record can name. The engine's dispatch does not use
// these curves (it converts with the parameter's own display curve); the
// interface may.
//
//   const MIDIValueTransformer* curve = GetMIDIValueTransformer(info.flags);
//   double y = curve->Transform(x);   // curve->InverseTransform(y) == x

#include "platform/audiounit/Types.h"

#include <cstdint>

// A curve and its inverse. One instance of each kind lives for the whole run.
class MIDIValueTransformer {
public:
    virtual ~MIDIValueTransformer() = default;
    virtual double Transform(double x) const = 0;
    virtual double InverseTransform(double x) const = 0;
};

class MIDILinearTransformer final : public MIDIValueTransformer {
public:
    double Transform(double x) const override;
    double InverseTransform(double x) const override;
};
// ln(max(x, 0.00001)); inverse e^x.
class MIDILogTransformer final : public MIDIValueTransformer {
public:
    double Transform(double x) const override;
    double InverseTransform(double x) const override;
};
// e^x; inverse ln(max(x, 0.00001)).
class MIDIExpTransformer final : public MIDIValueTransformer {
public:
    double Transform(double x) const override;
    double InverseTransform(double x) const override;
};
// sign(x) sqrt|x|; inverse sign(x) x^2.
class MIDISqrtTransformer final : public MIDIValueTransformer {
public:
    double Transform(double x) const override;
    double InverseTransform(double x) const override;
};
// sign(x) x^2; inverse sign(x) sqrt|x|.
class MIDISquareTransformer final : public MIDIValueTransformer {
public:
    double Transform(double x) const override;
    double InverseTransform(double x) const override;
};
// sign(x) |x|^(1/3); inverse x^3.
class MIDICubeRtTransformer final : public MIDIValueTransformer {
public:
    double Transform(double x) const override;
    double InverseTransform(double x) const override;
};
// x^3; inverse sign(x) |x|^(1/3).
class MIDICubeTransformer final : public MIDIValueTransformer {
public:
    double Transform(double x) const override;
    double InverseTransform(double x) const override;
};

// The curve matching a parameter's display flags (masked with 0x470000):
// square root, squared, cubed, cube root, exponential, logarithmic, else linear.
const MIDIValueTransformer* GetMIDIValueTransformer(std::uint32_t parameterFlags);

// One parameter-to-MIDI mapping of a unit, with the value range and curve the
// interface attaches to it.
struct CAAUMIDIMap {
    korvo::au::ParameterMIDIMapping mMapping{};
    float mMinValue = 0;
    float mMaxValue = 0;
    const MIDIValueTransformer* mTransType = nullptr;

    // Everything zero.
    CAAUMIDIMap() = default;
    // The mapping copied, range and curve zero.
    explicit CAAUMIDIMap(const korvo::au::ParameterMIDIMapping& mapping) : mMapping(mapping) {}
};
