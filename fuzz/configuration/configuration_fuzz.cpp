// Stored track configurations: read as the class their type names, then asked
// what the model asks of them.
#include "fuzz/FuzzSupport.h"

#include "Sources/Model/DataObjects/TrackConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korvo::core::Ref<korvo::core::Value> document = korvo::fuzz::readDocument(data, size);
    const auto* dict = korvo::core::valueCast<korvo::core::Dictionary>(document.get());
    if (!dict)
        return 0;
    for (auto config : {TrackConfiguration::configurationFromDictionary(*dict),
                        TrackConfiguration::initFromDictionary(*dict)}) {
        if (!config)
            continue;
        (void)config->description();
        (void)config->channels();
        (void)config->createLayout();
        (void)config->rangeString();
        (void)config->copyTrackConfiguration();
        korvo::fuzz::checkRoundTrip(*config->dictionaryRepresentation());
    }
    return 0;
}
