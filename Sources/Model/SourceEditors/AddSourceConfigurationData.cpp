/*
 * Builds the starting wiring data for a unit that is about to be added, from its channel profiles.
 * The output step gives each element an entry and may name a lone one from the process-wide
 * numbers; the MIDI track step reuses it and adds the inputs. The numbers are only read here, so
 * callers must set them before building.
 */
#include "Sources/Model/SourceEditors/AddSourceConfigurationData.h"

#include <atomic>
#include <string>

namespace {
// Each load or store is atomic by itself, but setting a number and then building data from it are
// separate steps that another thread can come between.
std::atomic<std::int32_t> gGeneratorNumber{1};
std::atomic<std::int32_t> gInstrumentNumber{1};
} // namespace

std::int32_t AddAUSourceGeneratorNumber()
{
    return gGeneratorNumber.load();
}

void SetAddAUSourceGeneratorNumber(std::int32_t number)
{
    gGeneratorNumber.store(number);
}

std::int32_t AddAUSourceInstrumentNumber()
{
    return gInstrumentNumber.load();
}

void SetAddAUSourceInstrumentNumber(std::int32_t number)
{
    gInstrumentNumber.store(number);
}

std::shared_ptr<AUConfigurationData> AddAUSourceCreateDataForAudioUnit(const CAAudioUnit& unit,
                                                                       const AUChannelConfigurationProfile& config)
{
    auto data = AUConfigurationData::init();
    const bool input = config.isInput();
    const std::int64_t elements = config.numElements();
    for (std::int64_t e = 0; e < elements; ++e) {
        const bool hasChannels = config.numChannelsForElementAtIndex(e) >= 1;
        // Elements without channels get an entry too, so every index of the configuration is
        // present in the data.
        data->setTypeOfDataObject(hasChannels ? AUConfigurationData::kTrack : AUConfigurationData::kNone, e, input);
        // Only a lone element with channels is named; with two or more, all stay unnamed here.
        if (elements != 1 || !hasChannels)
            continue;
        const OSType type = unit.Desc().componentType;
        if (type == componentType::generator)
            data->setDataObjectName("Generator " + std::to_string(AddAUSourceGeneratorNumber()), e, input);
        else if (type == componentType::musicDevice)
            data->setDataObjectName("Instrument " + std::to_string(AddAUSourceInstrumentNumber()), e, input);
    }
    return data;
}

std::shared_ptr<AUConfigurationData> AddMIDITrackCreateDataForAudioUnit(const CAAudioUnit& unit,
                                                                        const AUChannelConfigurationProfile* inConfig,
                                                                        const AUChannelConfigurationProfile& outConfig)
{
    // The entries land on the side outConfig names, so it must be an output profile; an input one
    // would have its entries changed by the loop below.
    auto data = AddAUSourceCreateDataForAudioUnit(unit, outConfig);
    if (!inConfig)
        return data;
    for (std::int64_t e = 0; e < inConfig->numElements(); ++e) {
        // Each dynamic element starts at device channel 0, so two elements of 2 channels both
        // refer to device channels 0 and 1.
        if (inConfig->isDynamic())
            data->setDataObjectStartChannel(0, inConfig->numChannelsForElementAtIndex(e), e, true);
        else
            data->setTypeOfDataObject(AUConfigurationData::kNone, e, true);
    }
    return data;
}
