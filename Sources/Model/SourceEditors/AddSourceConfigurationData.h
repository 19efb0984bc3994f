#pragma once
// The configuration data the add-generator and add-instrument sheets start
// from, built without any window so that the document model can build the same
// data for a unit it adds by itself.
//
//   auto output = AUChannelConfigurationProfile::initWithAudioUnit(unit, false);
//   auto data = AddAUSourceCreateDataForAudioUnit(unit, *output);
//   // one element with channels: type 3 (track), named "Generator 1" or "Instrument 1"

#include "Sources/Model/SourceEditors/AUChannelConfigurationProfile.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"

#include <cstdint>
#include <memory>

// The process-wide numbers used in "Generator %d" and "Instrument %d"; the
// sheets set them (to the document's generator or instrument bus count + 1)
// before they build their data. Both start at 1.
std::int32_t AddAUSourceGeneratorNumber();
void SetAddAUSourceGeneratorNumber(std::int32_t number);
std::int32_t AddAUSourceInstrumentNumber();
void SetAddAUSourceInstrumentNumber(std::int32_t number);

// One entry per element of the configuration, on the configuration's own side:
// type 3 (track) for an element with channels, else 0 (none). The element of a
// one-element configuration with channels is named "Generator %d" for a
// generator unit and "Instrument %d" for an instrument.
std::shared_ptr<AUConfigurationData> AddAUSourceCreateDataForAudioUnit(const CAAudioUnit& unit,
                                                                       const AUChannelConfigurationProfile& config);

// The data above for the outputs, plus one input entry per element of the input
// configuration (when there is one): device inputs from channel 0 with the
// element's channel count (type 1) when the inputs are dynamic, else type 0.
std::shared_ptr<AUConfigurationData> AddMIDITrackCreateDataForAudioUnit(
    const CAAudioUnit& unit, const AUChannelConfigurationProfile* inConfig,
    const AUChannelConfigurationProfile& outConfig);
