#pragma once
// Units for the hosted-editor tests, registered under the manufacturer 'hedt':
//
//   mappable     effect, two input elements, one output element; parameters:
//                global 0 "Cutoff" (Hz, 20..20000, default 1000),
//                input 0 "Level" (dB, -96..12, default 0) and input 1 "Steps"
//                (indexed 0..4, default 2) on both input elements;
//                keeps parameter MIDI mappings (properties 41-44)
//   unmappable   the same without the mapping properties
//   musicEffect  a pass-through 'aumf' unit that keeps mappings and takes MIDI
//   mappableInstrument  a silent stereo instrument that keeps mappings
//
//   hostedtest::registerUnits();
//   std::unique_ptr<korvo::au::Unit> unit;
//   korvo::au::Registry::shared().open(*korvo::au::Registry::shared().find(hostedtest::mappable), unit);

#include "platform/audiounit/Registry.h"
#include "platform/audiounit/UnitBase.h"

#include <memory>

namespace hostedtest {

inline constexpr korvo::FourCC manufacturer = korvo::fourcc("hedt");
inline constexpr korvo::au::ComponentDescription mappable{korvo::au::componentType::effect, korvo::fourcc("mapp"),
                                                          manufacturer};
inline constexpr korvo::au::ComponentDescription unmappable{korvo::au::componentType::effect, korvo::fourcc("nomp"),
                                                            manufacturer};
inline constexpr korvo::au::ComponentDescription musicEffect{korvo::au::componentType::musicEffect,
                                                             korvo::fourcc("mfx "), manufacturer};
inline constexpr korvo::au::ComponentDescription mappableInstrument{korvo::au::componentType::musicDevice,
                                                                    korvo::fourcc("mins"), manufacturer};

namespace param {
inline constexpr korvo::au::ParameterID cutoff = 0; // global
inline constexpr korvo::au::ParameterID level = 0;  // input
inline constexpr korvo::au::ParameterID steps = 1;  // input
} // namespace param

void registerUnits();
std::unique_ptr<korvo::au::Unit> open(const korvo::au::ComponentDescription& description);

} // namespace hostedtest
