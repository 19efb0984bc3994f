// Stored device profiles and track configurations from outside: ranges read
// from a file are checked against what a device can have before anything is
// sized by them, and numbers that do not fit their field are refused.

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

using namespace korvo::core;

namespace {

// Parses a text property list whose root has to be a dictionary, and returns null if it isn't.
// EXPECT is used because ASSERT can't appear in a function that returns a value, so the caller
// checks the result before using it.
Ref<Dictionary> Read(const std::string& text)
{
    std::string error;
    Ref<Dictionary> d = valueCast<Dictionary>(readTextPropertyList(text, &error));
    EXPECT_TRUE(d) << error << "\n" << text;
    return d;
}

} // namespace

TEST(HostileProfiles, RangesAndCountsBeyondADeviceAreRefusedBeforeAnythingIsAllocated)
{
    struct Case {
        const char* what;
        std::string configuration; // entries of one configuration dictionary
        bool accepted;
    };
    // The accepted edge ends exactly at 4096, as 4094 + 2. The wrapping case starts at 2^64 - 1,
    // where adding 2 in 64 bits gives 1 and would look like a small range. Type 4294967297 is 2^32
    // + 1, which cut to 32 bits would pass for type 1, and label 4294967296 would become 0.
    const Case cases[] = {
        {"a plain stereo pair", "\"channel map\" = \"{4, 2}\"; \"configuration type\" = 1;", true},
        {"the last channels a device can have", "\"channel map\" = \"{4094, 2}\";", true},
        {"a range of 10^11 channels", "\"channel map\" = \"{0, 100000000000}\";", false},
        {"a range of 3x10^8 channels", "\"channel map\" = \"{0, 300000000}\";", false},
        {"a start channel near 2^63", "\"channel map\" = \"{9223372036854775800, 2}\";", false},
        {"a range that wraps", "\"channel map\" = \"{18446744073709551615, 2}\";", false},
        {"a channel list beyond the device", "\"channel map\" = \"{0, 2}\"; Channels = (1, 5000);", false},
        {"a configuration type past 32 bits", "\"configuration type\" = 4294967297;", false},
        {"surround labels past 32 bits",
         "\"channel map\" = \"{0, 2}\"; \"configuration type\" = 6; Channels = (0, 1); Labels = (1, 4294967296);",
         false},
        {"a constrained arc of NaN degrees",
         "\"channel map\" = \"{0, 3}\"; \"configuration type\" = 10; \"start angle\" = nan; \"span angle\" = 90;",
         false},
    };
    for (const Case& c : cases) {
        // The text form gives strings; numbers come through the XML form, as stored.
        Ref<Dictionary> text = Read("{ " + c.configuration + " }");
        ASSERT_TRUE(text);
        auto typed = MutableDictionary::create();
        for (const auto& [key, value] : text->entries()) {
            // The channel map and the name are strings in the stored form too, so they pass
            // through unchanged; other strings become numbers.
            if (const auto* s = valueCast<String>(value.get()); s && key != "channel map" && key != "config name") {
                const std::string v = s->utf8();
                // Handled first because stoull throws on text that isn't a number.
                if (v == "nan")
                    typed->set(key, Number::fromFloat64(std::nan("")));
                else
                    typed->set(key, Number::fromUInt64(std::stoull(v)));
            } else if (const auto* a = valueCast<Array>(value.get())) {
                // Channel and label lists need the same conversion, item by item.
                auto numbers = MutableArray::create();
                for (const auto& item : a->values())
                    numbers->append(Number::fromUInt64(std::stoull(valueCast<String>(item.get())->utf8())));
                typed->set(key, numbers);
            } else {
                typed->set(key, value);
            }
        }
        // The same dictionary is read twice, alone and then as the one output of a profile: a
        // single refused configuration makes the whole profile unreadable.
        const bool configuration = TrackConfiguration::configurationFromDictionary(*typed) != nullptr;
        EXPECT_EQ(configuration, c.accepted) << c.what;
        auto profile = MutableDictionary::create();
        profile->set("output configurations", Array::create({typed}));
        auto restored = AudioDeviceProfile::initFromDictionary(*profile);
        EXPECT_EQ(restored != nullptr, c.accepted) << c.what;
        // Refused cases give null, so the channel limit is checked for accepted ones only.
        if (restored) {
            EXPECT_LE(restored->getActiveChannels(false), kMaxDeviceChannels) << c.what;
        }
    }

    // The profile's own counts, and the number of configurations on a side.
    for (const auto& [what, count, accepted] :
         {std::tuple{"no channels", std::int64_t(0), true}, std::tuple{"4096 channels", std::int64_t(4096), true},
          std::tuple{"4097 channels", std::int64_t(4097), false}, std::tuple{"-1 channels", std::int64_t(-1), false}}) {
        // The count is the dictionary's only entry, so acceptance depends on it alone.
        auto profile = MutableDictionary::create();
        profile->set("number of output channels", Number::fromSInt64(count));
        EXPECT_EQ(AudioDeviceProfile::initFromDictionary(*profile) != nullptr, accepted) << what;
    }
    // Here each configuration is a valid mono track and the number of them is what gets refused.
    auto many = MutableDictionary::create();
    auto plain = MutableDictionary::create();
    plain->set("channel map", String::create("{0, 1}"));
    auto list = MutableArray::create();
    // The inclusive bound appends one configuration more than the limit. The same dictionary
    // object serves for all entries, as the reader only needs their count.
    for (int i = 0; i <= kMaxDeviceChannels; ++i)
        list->append(plain);
    many->set("input configurations", list);
    EXPECT_FALSE(AudioDeviceProfile::initFromDictionary(*many));
}
