// The instrument scan on its worker thread, while the main thread scans
// generators, saves, reads and clears the component cache.
#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"
#include "platform/core/PropertyList.h"
#include "support/CatalogueTestSupport.h"
#include "support/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace cataloguetest;
using korvo::fourcc;
using korvo::au::ComponentDescription;
using korvo::core::Dictionary;
namespace ct = korvo::au::componentType;

namespace {

// Runs the instrument scan on its worker thread against a registry of slow fixture units. The
// first request for the instrument list starts the scan and returns null; the list is there once
// the completion notification has arrived through the main run loop. In between, the main thread
// scans generators and uses the component cache, which both threads fill. The second fixture slows
// the units further so that a catalogue can be destroyed in mid-scan, after which no completion
// may follow.
constexpr int kInstruments = 12;

// Gives each index a subtype of its own: the mask keeps "in", then come a letter for the tens and
// one for the units. 0 gives "inaa", 9 gives "inaj" and 11 gives "inbb".
ComponentDescription instrument(int i)
{
    const korvo::FourCC subtype = fourcc("in  ") & 0xFFFF0000u;
    return {ct::musicDevice, subtype | (korvo::FourCC('a' + i / 10) << 8) | korvo::FourCC('a' + i % 10),
            fourcc("wxyz")};
}

const ComponentDescription kBrokenSynth{ct::musicDevice, fourcc("brkn"), fourcc("wxyz")};
const ComponentDescription kGenerator{ct::generator, fourcc("gen1"), fourcc("wxyz")};
const ComponentDescription kEffect{ct::effect, fourcc("eff1"), fourcc("wxyz")};

class ThreadedScanTest : public ::testing::Test {
protected:
    // How long opening an instrument takes: keeps the worker busy while the main thread works.
    virtual std::chrono::milliseconds openDelay() const { return std::chrono::milliseconds(3); }

    // openDelay is virtual and is called here rather than in a constructor, so the longer delay of
    // a derived fixture takes effect.
    void SetUp() override
    {
        korvo::app::UserDefaults::standard().setBool(korvo::prefkey::kUseThreadedLoadingOfAudioUnits, true);
        Shape synth;
        synth.inputs = 0;
        // No input and two outputs, which files these units under channel count 2.
        synth.configs = {{0, 2}};
        synth.openDelay = openDelay();
        for (int i = 0; i < kInstruments; ++i)
            mUnits.add(instrument(i), "Wxyz: Synth " + std::to_string(i), synth);
        Shape broken = synth;
        broken.failOpen = true;
        mUnits.add(kBrokenSynth, "Wxyz: Broken Synth", broken);
        Shape generator = synth;
        // A generator without a custom view would be skipped and be missing from the list.
        generator.customView = true;
        mUnits.add(kGenerator, "Wxyz: Generator", generator);
        Shape effect;
        effect.configs = {{-1, -1}};
        mUnits.add(kEffect, "Wxyz: Effect", effect);
    }

    korvo::core::Ref<Dictionary> fileCache() const
    {
        auto v = korvo::core::readXmlPropertyList(mFolder.readCache());
        // The parsed root dies with v at the end of the function, so the result takes a reference
        // of its own.
        return korvo::core::Ref<Dictionary>::retain(korvo::core::valueCast<Dictionary>(v.get()));
    }

    FixtureRegistry mUnits;
    ScopedAppSupportFolder mFolder;
    modeltest::ScopedDefaults mDefaults{korvo::prefkey::kUseThreadedLoadingOfAudioUnits};
};

TEST_F(ThreadedScanTest, CompletionArrivesOnTheMainThreadWhileTheCacheIsShared)
{
    auto catalogue = InsertEffectManager::insertEffectManager(mUnits.registry());
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    int completions = 0;
    bool completedOnMain = true;
    auto completion = center.observe(kMusicDeviceScanCompleteNotification, nullptr, [&](const auto&) {
        ++completions;
        // Once false it stays false, so a single call off the main thread is enough to fail the
        // check.
        completedOnMain = completedOnMain && korvo::app::isMainThread();
    });
    std::vector<std::string> texts;
    bool textsOnMain = true;
    auto progress = center.observe(kAudioUnitScannedNotification, nullptr, [&](const korvo::app::Notification& n) {
        texts.push_back(n.userInfo->get<korvo::core::String>("string")->utf8());
        textsOnMain = textsOnMain && korvo::app::isMainThread();
    });

    // This call starts the scan. Null means that the list is not ready, not that there are no
    // instruments.
    EXPECT_EQ(catalogue->musicDeviceHeirarchicalList(), nullptr);
    EXPECT_TRUE(catalogue->isSearchingForMusicDevices());
    EXPECT_EQ(catalogue->musicDeviceHeirarchicalList(), nullptr); // one scan at a time

    // The main thread meanwhile scans generators and saves, reads and clears the cache.
    const AUSourceList& generators = catalogue->auSourceHeirarchicalList();
    EXPECT_EQ(generators.at(2).at("Wxyz").size(), 1u);
    // Twelve opens of 3 ms take at least 36 ms, so these rounds overlap the scan. They end early
    // if it finishes first.
    for (int i = 0; i < 20 && catalogue->isSearchingForMusicDevices(); ++i) {
        catalogue->saveComponentCache();
        EXPECT_TRUE(catalogue->componentCache());
        korvo::app::runFor(std::chrono::milliseconds(1));
    }
    // Runs the main loop while waiting, because the completion is delivered there.
    ASSERT_TRUE(korvo::app::runUntil([&] { return completions > 0; }, std::chrono::seconds(20)));

    EXPECT_FALSE(catalogue->isSearchingForMusicDevices());
    EXPECT_TRUE(completedOnMain);
    const MusicDeviceList* instruments = catalogue->musicDeviceHeirarchicalList();
    ASSERT_TRUE(instruments);
    // Twelve, not thirteen: the broken synth is not listed.
    ASSERT_EQ(instruments->at(2).at("Wxyz").size(), std::size_t(kInstruments));
    EXPECT_EQ(instruments->at(2).at("Wxyz")[0]->deviceName(), "Synth 0");
    // One open per unit shows that the second request above did not start another scan.
    for (int i = 0; i < kInstruments; ++i)
        EXPECT_EQ(mUnits.opens(instrument(i)), 1) << i;

    // The worker's open failure was posted on the main thread.
    EXPECT_TRUE(textsOnMain);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Error opening component Wxyz: Broken Synth: -3000"), texts.end());

    // The file holds what both threads probed.
    auto cache = fileCache();
    ASSERT_TRUE(cache);
    // The type codes are spelled backwards: 'aufx', 'augn' and 'aumu'.
    for (const char* type : {"xfua", "ngua", "umua"})
        EXPECT_TRUE(cache->get<Dictionary>(type)) << type;
    EXPECT_EQ(cache->get<Dictionary>("umua")->count(), std::size_t(kInstruments));

    // Leaves time for a second completion to turn up, which would be an error.
    korvo::app::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(completions, 1);
}

// A scan long enough (0.6 s) that a catalogue destroyed 5 ms into it cannot
// have finished it on any machine.
class SlowScanTest : public ThreadedScanTest {
protected:
    std::chrono::milliseconds openDelay() const override { return std::chrono::milliseconds(50); }
};

TEST_F(SlowScanTest, ClearingAndDestroyingWhileTheScanRuns)
{
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    int completions = 0;
    // Registered outside the block, so it outlives the catalogue and would hear a late completion.
    auto completion =
        center.observe(kMusicDeviceScanCompleteNotification, nullptr, [&](const auto&) { ++completions; });
    {
        auto catalogue = InsertEffectManager::insertEffectManager(mUnits.registry());
        EXPECT_EQ(catalogue->musicDeviceHeirarchicalList(), nullptr);
        catalogue->clearInfoCache();
        EXPECT_FALSE(std::filesystem::exists(mFolder.cacheFile()));
        // Far shorter than the 50 ms that opening one instrument takes.
        korvo::app::runFor(std::chrono::milliseconds(5));
        // Destroyed with the scan under way: it stops at the next unit and nothing follows.
    }
    korvo::app::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(completions, 0);
    // The unit added last among the working instruments was not reached, so the scan stopped
    // instead of running to its end.
    EXPECT_EQ(mUnits.opens(instrument(kInstruments - 1)), 0);
}

} // namespace
