#pragma once
// The built-in panner ('aupn' 'pan2' 'nrva', "Norva: Stereo Panner"): places a
// mono or stereo signal between two outputs.
//
//   std::unique_ptr<Unit> panner;
//   Registry::shared().open(units::Panner::componentDescription, panner);
//   panner->setParameter(pannerParameter::azimuth, Scope::global, 0, -90.0f);  // hard left
//
// Channels: one input element of 1 or 2 channels, one output element of 2
// (published configurations (1, 2) and (2, 2)).
//
// Parameters (global; see pannerParameter in Types.h):
//   gain         0..1, default 1
//   azimuth      -180..180 degrees, default 0: the sine of the azimuth places
//                the sound, -1 left and 1 right (behind mirrors ahead)
//   elevation    -90..90 degrees, default 0 (kept; two outputs cannot show it)
//   distance     0..1 of the largest distance, default 0
//   coordScale   0.01..1000 metres: the largest distance, default 10
//   refDistance  0.01..1000 metres, default 1
// A mono input goes to both outputs with equal power (cos and sin of
// (position + 1) x 45 degrees). A stereo input keeps its sides: each is
// scaled by that law times the square root of two, at most 1, so that the
// middle leaves the signal as it is.
// Distance attenuation: the distance in metres is distance x coordScale; up to
// the reference distance the gain is 1, beyond it referenceDistance /
// distance. Everything is multiplied by gain. A change of the parameters
// ramps over one render cycle.
//
// Property 3600 (DistanceAttenuationData, global, read only): the caller
// fills in the distances and the record's count, and passes the record's
// size; the unit fills in the gain of each distance (the attenuation alone,
// without the gain parameter). A size that does not hold the count's pairs
// is -50.
//
// Threads: as every unit; render() is real-time safe.

#include "platform/audiounit/UnitBase.h"

namespace korvo::units {

class Panner final : public au::UnitBase {
public:
    static constexpr au::ComponentDescription componentDescription{au::componentType::panner, fourcc("pan2"),
                                                                   au::builtInManufacturer};
    static constexpr const char* componentName = "Norva: Stereo Panner";

    explicit Panner(const au::ComponentDescription& description = componentDescription);

    // The gain of the distance law at `metres`.
    static float attenuation(float metres, float referenceDistance);

    Status getPropertyInfo(au::PropertyID id, au::Scope scope, au::Element element, std::uint32_t* size,
                           bool* writable) override;
    Status getProperty(au::PropertyID id, au::Scope scope, au::Element element, void* data,
                       std::uint32_t* size) override;

protected:
    Status process(RenderContext& ctx) override;
    Status createKernel(const Configuration& config, std::unique_ptr<Kernel>& kernel) override;
    Status validateFormat(au::Scope scope, au::Element element, const StreamDescription& format) const override;

private:
    class RampKernel;
};

} // namespace korvo::units
