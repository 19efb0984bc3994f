/*
 * Tests the named device configurations kept in the user defaults, the choice of one of them as
 * the default, and the profiles that a manager holds for new documents. A configuration is a
 * dictionary with a name, an output profile and, if there is one, an input profile. The list and
 * the chosen name are shared state behind static functions, so the tests that change them hold a
 * ScopedDefaults for both keys. Within a test the steps build on each other and cannot be
 * reordered.
 */
#include "Sources/Model/Document/AppDeviceManager.h"
#include "platform/app/UserDefaults.h"
#include "support/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using modeltest::ScopedDefaults;
using modeltest::ScopedVirtualDevice;
using modeltest::deviceConfig;

namespace {

// The names in stored order, or an empty list when nothing is stored. Each entry must be a
// dictionary with a name, as both are dereferenced unchecked.
std::vector<std::string> names()
{
    std::vector<std::string> out;
    if (const auto configurations = AppDeviceManager::getDefaultDocumentConfigurations())
        for (std::size_t i = 0; i < configurations->count(); ++i)
            out.push_back(configurations->get<korvo::core::Dictionary>(i)->get<korvo::core::String>("name")->utf8());
    return out;
}

// The pointer refers into the array kept in the static below, which the next call replaces. Use
// the result within the same expression and do not keep it across calls.
const korvo::core::Dictionary* configuration(std::size_t index)
{
    static korvo::core::Ref<korvo::core::Array> held;
    held = AppDeviceManager::getDefaultDocumentConfigurations();
    return held ? held->get<korvo::core::Dictionary>(index) : nullptr;
}

} // namespace

TEST(AppDeviceManager, NamedConfigurationsInTheUserDefaults)
{
    ScopedDefaults clean({korvo::prefkey::kDefaultDevicePreference, korvo::prefkey::kDefaultDeviceConfigPreference});
    ScopedVirtualDevice studio(deviceConfig("studio-device", {8}, {8}));
    ScopedVirtualDevice laptop(deviceConfig("laptop-device", {2}, {2}));
    const auto studioProfile = AudioDeviceProfile::initWithAudioUnitID(studio.id());
    const auto laptopProfile = AudioDeviceProfile::initWithAudioUnitID(laptop.id());

    EXPECT_EQ(AppDeviceManager::numberOfDefaultDocumentConfigurations(), 0);
    // The input profile is a pointer and may be null; the output profile is a reference and is
    // always needed.
    AppDeviceManager::addDefaultConfiguration(studioProfile.get(), *studioProfile, "Studio");
    // Names need not be unique. This second "Studio" has no input profile, which later tells the
    // two apart.
    AppDeviceManager::addDefaultConfiguration(nullptr, *laptopProfile, "Studio");
    AppDeviceManager::addDefaultConfiguration(nullptr, *laptopProfile, "Laptop");
    EXPECT_EQ(names(), (std::vector<std::string>{"Studio", "Studio", "Laptop"}));
    EXPECT_TRUE(configuration(0)->contains("inputProfile"));
    EXPECT_FALSE(configuration(1)->contains("inputProfile"));
    // Compared by content, since what is stored is the profile's dictionary form.
    EXPECT_TRUE(korvo::core::equal(*configuration(0)->get("outputProfile"), *studioProfile->dictionaryRepresentation()));

    // Removing by name removes the first only.
    AppDeviceManager::removeConfigurationWithName("Studio");
    EXPECT_EQ(names(), (std::vector<std::string>{"Studio", "Laptop"}));
    // The remaining "Studio" has no input profile, so it was the first of the two that went.
    EXPECT_FALSE(configuration(0)->contains("inputProfile"));
    AppDeviceManager::removeConfigurationWithName("Nothing");
    EXPECT_EQ(names().size(), 2u);

    // Renaming keeps the profiles, and no input profile stays none.
    AppDeviceManager::renameConfigurationAtIndex(0, "Mobile");
    EXPECT_EQ(names(), (std::vector<std::string>{"Mobile", "Laptop"}));
    EXPECT_FALSE(configuration(0)->contains("inputProfile"));
    EXPECT_TRUE(korvo::core::equal(*configuration(0)->get("outputProfile"), *laptopProfile->dictionaryRepresentation()));
    // An index past the end is ignored and adds nothing.
    AppDeviceManager::renameConfigurationAtIndex(7, "Ignored");
    EXPECT_EQ(names(), (std::vector<std::string>{"Mobile", "Laptop"}));

    // The stored form rebuilds the profile.
    const auto back = AudioDeviceProfile::initFromDictionary(*configuration(1)->get<korvo::core::Dictionary>("outputProfile"));
    EXPECT_EQ(back->audioUnitID(), laptop.id());
}

TEST(AppDeviceManager, DefaultConfigurationChoice)
{
    ScopedDefaults clean({korvo::prefkey::kDefaultDevicePreference, korvo::prefkey::kDefaultDeviceConfigPreference});
    const auto profile = AudioDeviceProfile::init();
    // The two entries named "Stage" end up at index 1 and 2, which the lookups and renames below
    // depend on.
    for (const char* name : {"Home", "Stage", "Stage"})
        AppDeviceManager::addDefaultConfiguration(nullptr, *profile, name);

    // -1 stands for no choice, and also for a chosen name that matches no entry.
    EXPECT_EQ(AppDeviceManager::indexOfDefaultDocumentConfiguration(), -1);
    EXPECT_FALSE(AppDeviceManager::defaultConfigurationNameIsValid());
    AppDeviceManager::setDefaultConfigurationWithName(std::string("Stage"));
    // Only the name is stored, so the index is found by searching, and the first match wins.
    EXPECT_EQ(AppDeviceManager::indexOfDefaultDocumentConfiguration(), 1);
    // A name that no configuration has is refused, and the earlier choice stays.
    AppDeviceManager::setDefaultConfigurationWithName(std::string("Nowhere"));
    EXPECT_EQ(AppDeviceManager::nameOfDefaultConfiguration(), "Stage");

    // A stored name that no configuration carries.
    korvo::app::UserDefaults::standard().setString(korvo::prefkey::kDefaultDeviceConfigPreference, "Gone");
    // The name had to be written straight into the defaults, because the setter would have refused
    // it.
    EXPECT_EQ(AppDeviceManager::indexOfDefaultDocumentConfiguration(), -1);
    AppDeviceManager::setDefaultConfigurationWithName(std::string("Stage"));

    // The choice follows a rename of the chosen configuration, not of another one.
    AppDeviceManager::renameConfigurationAtIndex(2, "Spare");
    // The entry at index 2 carried the chosen name as well, but the choice resolves to index 1, so
    // renaming the other one must not move it.
    EXPECT_EQ(AppDeviceManager::nameOfDefaultConfiguration(), "Stage");
    AppDeviceManager::renameConfigurationAtIndex(1, "Main Stage");
    EXPECT_EQ(AppDeviceManager::nameOfDefaultConfiguration(), "Main Stage");
    EXPECT_EQ(AppDeviceManager::indexOfDefaultDocumentConfiguration(), 1);

    // Removing it drops the choice; removing another configuration keeps it.
    AppDeviceManager::setDefaultConfigurationWithName(std::string("Home"));
    AppDeviceManager::removeConfigurationWithName("Spare");
    EXPECT_EQ(AppDeviceManager::nameOfDefaultConfiguration(), "Home");
    AppDeviceManager::removeConfigurationWithName("Home");
    // The choice becomes empty; it does not pass to another configuration.
    EXPECT_EQ(AppDeviceManager::nameOfDefaultConfiguration(), std::nullopt);

    AppDeviceManager::setDefaultConfigurationWithName(std::string("Main Stage"));
    AppDeviceManager::setDefaultConfigurationWithName(std::nullopt);
    EXPECT_EQ(AppDeviceManager::nameOfDefaultConfiguration(), std::nullopt);
}

TEST(AppDeviceManager, DevicesAndProfilesForNewDocuments)
{
    // The machine running the test may have devices of its own, so counts are checked relative to
    // this one.
    const std::int64_t before = AppDeviceManager::availableDeviceCount();
    ScopedVirtualDevice device(deviceConfig("listed-device", {2}, {4}));
    EXPECT_EQ(AppDeviceManager::availableDeviceCount(), before + 1);
    const auto profiles = AppDeviceManager::availableAudioDevices();
    ASSERT_EQ(std::int64_t(profiles.size()), before + 1);
    // The device added last is listed last.
    EXPECT_EQ(profiles.back()->audioUnitID(), device.id());
    EXPECT_EQ(profiles.back()->numTracks(false), 1);

    AppDeviceManager manager;
    EXPECT_EQ(manager.inputProfile(), nullptr);
    // The manager keeps the profile object it is given, as the comparison by pointer below shows.
    manager.setOutputProfile(profiles.back());
    EXPECT_EQ(manager.outputProfile(), profiles.back());
}
