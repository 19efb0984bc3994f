/*
 * Exercises the free functions that read and change the properties of an audio device, with
 * virtual devices in place of hardware. The setters also store their value in the user defaults,
 * in a dictionary keyed by device UID, and the apply functions carry stored values back to the
 * connected devices. Tests that touch those keys hold a ScopedDefaults for them, because the
 * defaults are shared by the whole process. The remaining tests fill a data source popup and start
 * an external setup utility through a small shell script.
 */
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/DataObjects/StreamInfo.h"
#include "platform/app/UserDefaults.h"
#include "support/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using korvo::app::UserDefaults;
using modeltest::ScopedDefaults;
using modeltest::ScopedVirtualDevice;
using modeltest::deviceConfig;

namespace prefkey = korvo::prefkey;

namespace {

// Reads the stored dictionary anew on each call. The tests dereference the result directly, so the
// key must have been written before.
korvo::core::Ref<korvo::core::Dictionary> remembered(const char* key)
{
    return UserDefaults::standard().dictionaryForKey(key);
}

// Replaces the whole dictionary under the key and goes around the setters, so that values a setter
// would never accept can be stored as well.
void remember(const char* key, std::initializer_list<std::pair<const char*, korvo::core::Ref<korvo::core::Number>>> values)
{
    auto d = korvo::core::MutableDictionary::create();
    for (const auto& [uid, n] : values)
        d->set(uid, n);
    UserDefaults::standard().set(key, d);
}

} // namespace

TEST(AudioDeviceFunctions, IdentityNamesAndChannels)
{
    // Two input streams of 2 and 4 channels against one output stream of 6: both directions have 6
    // channels in total but differ in their streams.
    auto config = deviceConfig("identity", {2, 4}, {6});
    // Names for the first two of six channels only; channel 3 has to fall back to its number.
    config.inputChannelNames = {"Left in", "Right in"};
    ScopedVirtualDevice device(config);
    const AudioDeviceID id = device.id();

    EXPECT_EQ(GetDeviceName(id), "Device identity");
    EXPECT_EQ(GetDeviceUID(id), "identity");
    EXPECT_EQ(GetDeviceForUID("identity"), id);
    // 0 is the id that stands for no device. Given that id, the functions return no value, 0 or a
    // plain number and do not fail.
    EXPECT_EQ(GetDeviceForUID("no such device"), 0u);
    EXPECT_EQ(GetDeviceName(0), std::nullopt);
    // Channel numbers start at 1 and run on across the streams of a direction.
    EXPECT_EQ(GetDeviceChannelName(1, id, true), "Left in");
    EXPECT_EQ(GetDeviceChannelName(3, id, true), "3");
    EXPECT_EQ(GetDeviceChannelName(3, 0, false), "3");

    EXPECT_EQ(GetDeviceChannelCount(id, true), 6u);
    EXPECT_EQ(GetDeviceInputChannelCount(id), 6u);
    EXPECT_EQ(GetDeviceOutputChannelCount(id), 6u);
    EXPECT_EQ(GetDeviceStreamCount(id, true), 2u);
    EXPECT_EQ(GetDeviceStreamChannelCount(id, 1, true), 4u);
    // Stream indexes start at 0, so index 2 is one past the second and last stream.
    EXPECT_EQ(GetDeviceStreamID(id, true, 2), 0u);
    const AudioStreamID second = GetDeviceStreamID(id, true, 1);
    // Starting channels count from 1: the 2 channels of the first stream come before it, hence 3.
    EXPECT_EQ(GetStreamStartingChannel(second), 3u);
    EXPECT_EQ(GetStreamChannelCount(0), 0u);

    // The stream starting at device channel 3 with 4 channels covers 0-based channels 2-5.
    const auto infos = GetDeviceStreamInfos(id, true);
    ASSERT_TRUE(infos);
    ASSERT_EQ(infos->size(), 2u);
    EXPECT_EQ((*infos)[1]->streamID(), second);
    EXPECT_EQ((*infos)[1]->index(), 1);
    // The range is a start and a length, not a start and an end: 2 and 4 give the last channel 2 +
    // 4 - 1 = 5.
    EXPECT_EQ((*infos)[1]->channelRange(), (korvo::core::Range{2, 4}));
    EXPECT_EQ((*infos)[1]->startChannel(), 2);
    EXPECT_EQ((*infos)[1]->endChannel(), 5);
    EXPECT_EQ((*infos)[0]->channelRange(), (korvo::core::Range{0, 2}));
    EXPECT_FALSE(GetDeviceStreamInfos(0, true));
}

TEST(AudioDeviceFunctions, StandardRatesWithinTheDeviceRanges)
{
    auto config = deviceConfig("rates", {}, {2});
    config.sampleRate = 48000;
    config.availableSampleRates = {{44100, 44100}, {48000, 96000}};
    ScopedVirtualDevice device(config);
    // 44100 comes from the first range, which is a single point. The second contributes the
    // standard rates from 48000 to 96000, both ends included.
    EXPECT_EQ(GetDeviceNominalSampleRates(device.id()), (std::vector<double>{44100, 48000, 64000, 88200, 96000}));
    EXPECT_EQ(DeviceSampleRateText(device.id()), "48000 Hz");
    EXPECT_EQ(DeviceSampleRateText(0), "0 Hz");
    EXPECT_EQ(GetDeviceNominalSampleRates(0), std::nullopt);
}

TEST(AudioDeviceFunctions, BufferSizeAndUsageAreRemembered)
{
    // Both keys have to start out empty for the count of one entry checked below.
    ScopedDefaults clean({prefkey::kDeviceFramesPreferences, prefkey::kDeviceIOUsagePreferences});
    ScopedVirtualDevice device(deviceConfig("remembered", {}, {2}));
    const AudioDeviceID id = device.id();

    EXPECT_EQ(SetDeviceBufferFrameSize(512, id), 0);
    // Setting the size that the device already has succeeds too.
    EXPECT_EQ(SetDeviceBufferFrameSize(512, id), 0);
    EXPECT_EQ(remembered(prefkey::kDeviceFramesPreferences)->get<korvo::core::Number>("remembered")->uint32(), 512u);
    EXPECT_EQ(SetDeviceBufferFrameSize(256, id), 0);
    EXPECT_EQ(GetDeviceBufferFrameSize(id), 256u);
    // The second size replaced the entry for this UID; it did not add another.
    EXPECT_EQ(remembered(prefkey::kDeviceFramesPreferences)->count(), 1u);
    EXPECT_EQ(remembered(prefkey::kDeviceFramesPreferences)->get<korvo::core::Number>("remembered")->uint32(), 256u);
    // A size the device refuses is not remembered.
    EXPECT_NE(SetDeviceBufferFrameSize(1, id), 0);
    EXPECT_EQ(remembered(prefkey::kDeviceFramesPreferences)->get<korvo::core::Number>("remembered")->uint32(), 256u);

    // The device gets at most full usage; the value is remembered as given.
    EXPECT_EQ(SetDeviceIOCycleUsage(id, 1.5), 0);
    EXPECT_EQ(GetDeviceIOCycleUsage(id), 1.0f);
    EXPECT_EQ(remembered(prefkey::kDeviceIOUsagePreferences)->get<korvo::core::Number>("remembered")->float64(), 1.5);
    // Usage is at its full 1.0 here, and the text then shows the size alone. Only a lower usage,
    // such as 0.75, adds the percentage.
    EXPECT_EQ(SetDeviceBufferFrameSize(512, id), 0);
    EXPECT_EQ(DeviceBufferSizeText(id), "512");
    EXPECT_EQ(SetDeviceIOCycleUsage(id, 0.75), 0);
    EXPECT_EQ(DeviceBufferSizeText(id), "512  (75% cpu usage)");
}

TEST(AudioDeviceFunctions, RememberedValuesAreAppliedWhole)
{
    ScopedDefaults clean({prefkey::kDeviceFramesPreferences, prefkey::kDeviceIOUsagePreferences});
    auto config = deviceConfig("apply", {}, {2});
    // Wide enough for sizes beyond 16 bits. Cut to 16 bits, 70000 would arrive as 4464, and 65536
    // as 0, which would look like nothing remembered.
    config.bufferFrameSizeRange = {16, 131072};
    ScopedVirtualDevice device(config);
    const AudioDeviceID id = device.id();
    using korvo::core::Number;

    struct Case {
        korvo::core::Ref<Number> stored;
        std::uint32_t frames; // on the device afterwards (it starts at 512)
    };
    // The last three values cannot be used as a 32-bit frame count above zero: 0, a negative
    // number, and 2 to the power of 33. They must leave the device at 512.
    const Case cases[] = {
        {Number::fromUInt32(1024), 1024},
        {Number::fromUInt32(70000), 70000}, // not cut to 16 bits
        {Number::fromUInt32(65536), 65536},
        {Number::fromUInt32(0), 512},       // nothing remembered
        {Number::fromSInt64(-5), 512},
        {Number::fromUInt64(1ull << 33), 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // Has to come before the call to remember, since the setter itself stores 512 for this
        // device and would overwrite the value under test.
        ASSERT_EQ(SetDeviceBufferFrameSize(512, id), 0);
        // The second UID belongs to no device and must be passed over without disturbing the
        // first.
        remember(prefkey::kDeviceFramesPreferences, {{"apply", c.stored}, {"not connected", Number::fromUInt32(256)}});
        ApplySavedBufferFrameSizes();
        EXPECT_EQ(GetDeviceBufferFrameSize(id), c.frames);
    }

    struct UsageCase {
        double stored;
        float applied; // the device starts at 0.5
    };
    // Values above 1 are limited to 1, while zero and negative values count as nothing remembered
    // and leave the 0.5.
    const UsageCase usages[] = {{0.75, 0.75f}, {1.5, 1.0f}, {0.0, 0.5f}, {-1, 0.5f}};
    for (const UsageCase& u : usages) {
        SCOPED_TRACE(u.stored);
        ASSERT_EQ(SetDeviceIOCycleUsage(id, 0.5), 0);
        remember(prefkey::kDeviceIOUsagePreferences, {{"apply", Number::fromFloat64(u.stored)}});
        ApplySavedIOCycleUsage();
        EXPECT_EQ(GetDeviceIOCycleUsage(id), u.applied);
        // Applying does not write back: a stored 1.5 stays 1.5 although the device got 1.0.
        EXPECT_EQ(remembered(prefkey::kDeviceIOUsagePreferences)->get<Number>("apply")->float64(), u.stored);
    }
}

TEST(AudioDeviceFunctions, DataSourcePopup)
{
    ScopedVirtualDevice plain(deviceConfig("no-sources", {2}, {2}));
    DataSourcePopup popup;
    // Left in the popup to show that filling clears old items, even when the call reports an
    // error.
    popup.addItem("stale", 9);
    EXPECT_NE(FillDataSourcePopup(popup, plain.id()), 0);
    ASSERT_EQ(popup.items.size(), 1u);
    EXPECT_EQ(popup.items[0].title, "Default");
    EXPECT_FALSE(popup.enabled);

    auto config = deviceConfig("sources", {2}, {2});
    config.inputDataSources = {{11, "Line"}, {12, "Microphone"}};
    ScopedVirtualDevice withSources(config);
    // Selected before the popup is filled, so the index 1 below must have been read from the
    // device. The same popup is used again, so it also has to become enabled after the call above
    // disabled it.
    SetDeviceInputDataSource(12, withSources.id());
    EXPECT_EQ(FillDataSourcePopup(popup, withSources.id()), 0);
    ASSERT_EQ(popup.items.size(), 2u);
    EXPECT_EQ(popup.items[0].title, "Line");
    EXPECT_EQ(popup.items[1].tag, 12);
    EXPECT_TRUE(popup.enabled);
    EXPECT_EQ(popup.selectedIndex, 1u);
}

TEST(AudioDeviceFunctions, SetupUtilityRunsWithAnArgumentList)
{
    ScopedDefaults clean({prefkey::kAudioSetupUtilityPath});
    EXPECT_EQ(LaunchPortwell(std::string("uid")), kAudioSetupUtilityNotConfigured);

    const std::filesystem::path dir = std::filesystem::path(std::getenv("KORVO_TEST_TMPDIR")) / "setup-utility";
    std::filesystem::create_directories(dir);
    const std::filesystem::path script = dir / "utility.sh";
    const std::filesystem::path out = dir / "arguments.txt";
    const std::filesystem::path marker = dir / "injected";
    {
        // The script writes its arguments one per line to a temporary name and then renames that
        // file, so once the final name exists its content is complete. The enclosing block closes
        // the stream, which puts the script on disk before it is launched.
        std::ofstream s(script);
        s << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << ".tmp'\nmv '" << out.string() << ".tmp' '"
          << out.string() << "'\n";
    }
    UserDefaults::standard().setString(prefkey::kAudioSetupUtilityPath, script.string());
    EXPECT_EQ(LaunchPortwell(std::string("uid")), korvo::status::fileNotFound); // not executable yet

    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // A UID with shell syntax reaches the utility as one argument and runs nothing.
    const std::string uid = "dev; touch " + marker.string() + " $(touch " + marker.string() + ")";
    ASSERT_EQ(LaunchPortwell(uid), 0);
    // The launch does not wait for the utility, so the result is polled for, up to 500 times 10 ms
    // or 5 s.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "-audiodevice\n" + uid + "\n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}
