/*
 * Scales one or two input channels into two outputs, with one gain per side worked out from
 * azimuth, distance and level. Each render cycle reads the parameters, turns them into a target
 * pair of gains and ramps to it from the pair the kernel kept from the cycle before. The choice
 * between the mono and stereo laws is made once, when the kernel is created from the configured
 * input format. Rendering and the distance attenuation property share one static distance law, so
 * the curve a host reads is the one it hears.
 */
#include "platform/units/Panner.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvo::units {

using namespace korvo::au;

namespace {

struct Gains {
    float left = 0;
    float right = 0;
};

// The gains of the two outputs for the panner's parameters now.
// REAL-TIME
Gains targetGains(float gain, float azimuthDegrees, float distance, float scale, float reference, bool stereo)
{
    const float position = std::sin(azimuthDegrees * std::numbers::pi_v<float> / 180.0f); // -1 .. 1
    // Maps -1..1 onto 0..90 degrees, where the squares of cosine and sine add up to 1. An azimuth
    // of 30 gives position 0.5 and an angle of 67.5 degrees, so left is about 0.38 and right about
    // 0.92.
    const float angle = (position + 1.0f) * std::numbers::pi_v<float> / 4.0f;
    float left = std::cos(angle), right = std::sin(angle);
    // With the cap, turning only lowers the far side and never boosts the near one: at azimuth 30,
    // left becomes about 0.54 and right, about 1.31 before the cap, stays at 1.
    if (stereo) {
        left = std::min(1.0f, left * std::numbers::sqrt2_v<float>);
        right = std::min(1.0f, right * std::numbers::sqrt2_v<float>);
    }
    // Distance is a fraction until it is scaled to metres: 0.5 with a scale of 10 is 5 metres,
    // which at a reference of 1 gives a level of 0.2 at full gain.
    const float level = std::clamp(gain, 0.0f, 1.0f) * Panner::attenuation(distance * scale, reference);
    return {left * level, right * level};
}

} // namespace

// The gains of the last cycle, from which the next one ramps (render thread only).
class Panner::RampKernel final : public UnitBase::Kernel {
public:
    explicit RampKernel(bool twoChannels) : stereo(twoChannels) {}
    const bool stereo;
    Gains last;
    // While this is false, `last` holds only its zeros, and ramping from them would fade in the
    // first cycle.
    bool started = false;
};

Panner::Panner(const ComponentDescription& description) : UnitBase(description, 1, 1)
{
    setSupportedNumChannels({{1, 2}, {2, 2}});
    struct Declared {
        ParameterID id;
        const char* name;
        std::uint32_t unit;
        float minimum, maximum, value;
    };
    const Declared parameters[] = {
        {pannerParameter::gain, "Gain", parameterUnit::linearGain, 0.0f, 1.0f, 1.0f},
        {pannerParameter::azimuth, "Azimuth", parameterUnit::degrees, -180.0f, 180.0f, 0.0f},
        {pannerParameter::elevation, "Elevation", parameterUnit::degrees, -90.0f, 90.0f, 0.0f},
        {pannerParameter::distance, "Distance", parameterUnit::generic, 0.0f, 1.0f, 0.0f},
        {pannerParameter::coordScale, "Coordinate Scale", parameterUnit::generic, 0.01f, 1000.0f, 10.0f},
        {pannerParameter::refDistance, "Reference Distance", parameterUnit::generic, 0.01f, 1000.0f, 1.0f},
    };
    for (const Declared& d : parameters) {
        ParameterDef def;
        def.name = d.name;
        def.unit = d.unit;
        def.minValue = d.minimum;
        def.maxValue = d.maximum;
        def.defaultValue = d.value;
        addParameter(d.id, Scope::global, def);
    }
}

// REAL-TIME
float Panner::attenuation(float metres, float referenceDistance)
{
    // The negated comparisons also catch NaN, which fails every ordering test and so yields 1 here
    // instead of spreading into the samples.
    if (!(metres > referenceDistance) || !(referenceDistance > 0.0f))
        return 1.0f;
    return std::clamp(referenceDistance / metres, 0.0f, 1.0f);
}

Status Panner::validateFormat(Scope scope, Element element, const StreamDescription& format) const
{
    if (Status s = UnitBase::validateFormat(scope, element, format); s != status::ok)
        return s;
    const std::uint32_t channels = format.channelsPerFrame;
    // Each element is judged alone; as the output must have 2 channels and the input 1 or 2, the
    // accepted pairs are exactly the published ones.
    if (scope == Scope::output ? channels != 2 : (channels != 1 && channels != 2))
        return status::formatNotSupported;
    return status::ok;
}

Status Panner::createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel)
{
    const bool stereo = !config.inputs.empty() && config.inputs[0].format.channelsPerFrame == 2;
    kernel = std::make_unique<RampKernel>(stereo);
    return status::ok;
}

// REAL-TIME
Status Panner::process(RenderContext& ctx)
{
    const BufferList* in = nullptr;
    // Returning before the kernel is touched keeps its gains, so the next good cycle ramps from
    // the last ones rendered.
    if (Status s = ctx.readInput(0, in); s != status::ok)
        return s;
    auto* k = ctx.kernel<RampKernel>();
    const Gains target =
        targetGains(parameterValue(pannerParameter::gain), parameterValue(pannerParameter::azimuth),
                    parameterValue(pannerParameter::distance), parameterValue(pannerParameter::coordScale),
                    parameterValue(pannerParameter::refDistance), k->stereo);
    const Gains from = k->started ? k->last : target;
    const float* left = in->channel(0);
    // One channel feeds both sides for mono, and also when a stereo kernel is handed a single
    // buffer.
    const float* right = k->stereo && in->count > 1 ? in->channel(1) : left;
    float* outL = ctx.output.channel(0);
    float* outR = ctx.output.channel(1);
    const float step = ctx.frames ? 1.0f / float(ctx.frames) : 0.0f;
    for (std::uint32_t i = 0; i < ctx.frames; ++i) {
        // Counting from i + 1 makes the last frame reach the target: 4 frames use 0.25, 0.5, 0.75
        // and 1.
        const float t = float(i + 1) * step;
        outL[i] = left[i] * (from.left + (target.left - from.left) * t);
        outR[i] = right[i] * (from.right + (target.right - from.right) * t);
    }
    k->last = target;
    k->started = true;
    return status::ok;
}

Status Panner::getPropertyInfo(PropertyID id, Scope scope, Element element, std::uint32_t* size, bool* writable)
{
    if (id != property::distanceAttenuationData)
        return UnitBase::getPropertyInfo(id, scope, element, size, writable);
    if (scope != Scope::global)
        return status::invalidScope;
    if (size)
        *size = distanceAttenuationDataSize(0); // the caller chooses the count
    if (writable)
        *writable = false;
    return status::ok;
}

Status Panner::getProperty(PropertyID id, Scope scope, Element element, void* data, std::uint32_t* size)
{
    if (id != property::distanceAttenuationData)
        return UnitBase::getProperty(id, scope, element, data, size);
    if (scope != Scope::global)
        return status::invalidScope;
    // The fixed part of the record must fit before its pair count may be read.
    if (!data || !size || *size < distanceAttenuationDataSize(0))
        return status::badArgument;
    auto* record = static_cast<DistanceAttenuationData*>(data);
    // Computed in 64 bits because a huge count would wrap in 32 and pass the size check; 3 pairs
    // need 28 bytes.
    const std::uint64_t needed = 4 + 8 * std::uint64_t(record->numberOfPairs);
    if (needed > *size)
        return status::badArgument;
    const float reference = parameterValue(pannerParameter::refDistance);
    // Distances are taken as metres, without the coordinate scale that rendering applies. The
    // gains go into the caller's own record, and the size is then set to the bytes used.
    for (std::uint32_t i = 0; i < record->numberOfPairs; ++i)
        record->pairs[i].outGain = attenuation(record->pairs[i].inDistance, reference);
    *size = std::uint32_t(needed);
    return status::ok;
}

} // namespace korvo::units
