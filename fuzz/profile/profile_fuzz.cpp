// Stored device profiles: read, described and stored again. What a profile
// stores must read back as the same profile: read again, it stores the same
// dictionary (a profile that stores what it then refuses, or reads back as
// another, is a finding).
#include "fuzz/FuzzSupport.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"

#include <cstdio>
#include <cstdlib>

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
    const auto stored = profile->dictionaryRepresentation();
    korvo::fuzz::checkRoundTrip(*stored);

    const auto again = AudioDeviceProfile::initFromDictionary(*stored);
    if (!again) {
        std::fprintf(stderr, "a profile refuses what it stored:\n%s\n", stored->description().c_str());
        std::abort();
    }
    const auto storedAgain = again->dictionaryRepresentation();
    if (!korvo::core::equal(storedAgain.get(), stored.get())) {
        std::fprintf(stderr, "a profile read back stores another dictionary:\n%s\n---\n%s\n",
                     stored->description().c_str(), storedAgain->description().c_str());
        std::abort();
    }
    return 0;
}
