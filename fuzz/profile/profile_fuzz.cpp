// Stored device profiles: read, described and stored again.
#include "fuzz/FuzzSupport.h"

#include "Sources/MixerView/DataObjects/DeviceProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korvo::fuzz::prepareProcess();
    korvo::core::Ref<korvo::core::Value> document = korvo::fuzz::readDocument(data, size);
    const auto* dict = korvo::core::valueCast<korvo::core::Dictionary>(document.get());
    if (!dict)
        return 0;
    auto profile = AudioDeviceProfile::initFromDictionary(*dict);
    if (!profile)
        return 0;
    (void)profile->description();
    for (const bool isInput : {false, true}) {
        (void)profile->getActiveChannels(isInput);
        (void)profile->emptyLocationForTrackWithNumChannels(2, isInput);
        (void)profile->multichannelConfig(isInput);
    }
    korvo::fuzz::checkRoundTrip(*profile->dictionaryRepresentation());
    return 0;
}
