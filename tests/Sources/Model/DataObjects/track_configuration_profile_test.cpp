/*
 * Checks how a list of track configurations assigns channels and names. Adding or removing an
 * entry packs the list from channel 0 and renumbers the names by position, while taking over a
 * device's configurations keeps their channels. Changing a channel count either alters the entry
 * in place or substitutes a new object, depending on its type. The tests reduce the list to Placed
 * values, so one comparison covers names, order and ranges.
 */
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/TrackConfigurationProfile.h"
#include "support/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Placed {
    std::string name;
    // Both ends are inclusive: a stereo pair at the front is 0 to 1, and a mono entry has equal
    // start and end.
    std::int64_t start;
    std::int64_t end;
    bool operator==(const Placed&) const = default;
};

std::vector<Placed> placed(const TrackConfigurationProfile& profile)
{
    std::vector<Placed> out;
    for (const auto& c : profile.configurations())
        out.push_back({c->name().value_or("-"), c->getStartChannel(), c->getEndChannel()});
    return out;
}

// GoogleTest finds this operator through the namespace of Placed and uses it to print mismatched
// lists readably.
std::ostream& operator<<(std::ostream& os, const Placed& p)
{
    return os << p.name << " " << p.start << "-" << p.end;
}

} // namespace

TEST(TrackConfigurationProfile, PacksConfigurationsEndToEndWithNormalisedNames)
{
    TrackConfigurationProfile profile;
    profile.addTrackConfiguration(TrackConfiguration::initWithRangeFrom(6, 8)); // placed at 0 whatever it said
    profile.addTrackConfiguration(MultichannelTrackConfiguration::initWithConfigType(6));
    profile.addNewTrackConfigurationWithNumChannels(1);
    EXPECT_EQ(placed(profile), (std::vector<Placed>{{"Stereo 1", 0, 1}, {"5.1 Surround 2", 2, 7}, {"Mono 3", 8, 8}}));
    EXPECT_EQ(profile.totalChannels(), 9);
    // The surround configuration's channels moved with it.
    EXPECT_EQ(profile.configAtIndex(1)->channels(), (std::vector<std::int64_t>{2, 3, 4, 5, 6, 7}));

    // Removing the stereo pair moves both remaining entries down by two channels, 2-7 to 0-5 and 8
    // to 6, and lowers the number in each name by one.
    profile.removeTrackConfigurationAtIndex(0);
    EXPECT_EQ(placed(profile), (std::vector<Placed>{{"5.1 Surround 1", 0, 5}, {"Mono 2", 6, 6}}));

    // A surround configuration without centre is named by its kind too.
    profile.replaceConfigurationAtIndex(0, MultichannelTrackConfiguration::initWithConfigType(6, false, true));
    EXPECT_EQ(profile.configAtIndex(0)->name(), "5.1 (no center) 1");
}

TEST(TrackConfigurationProfile, ChannelCountChanges)
{
    TrackConfigurationProfile profile;
    profile.addNewTrackConfigurationWithNumChannels(2);
    profile.addNewTrackConfigurationWithNumChannels(2);
    profile.addTrackConfiguration(ConstrainedPanningTrackConfiguration::initWithNumChannels(3, 90));

    // Mono, Stereo and constrained keep their object and the list closes up.
    const auto first = profile.configAtIndex(0);
    // Stereo 1 shrinks from 0-1 to 0-0, so the next pair moves from 2-3 to 1-2 and the constrained
    // entry from 4-6 to 3-5.
    profile.setNumChannelsOfConfigurationAtIndex(0, 1);
    EXPECT_EQ(profile.configAtIndex(0), first);
    EXPECT_EQ(first->configType(), speakerConfiguration::mono);
    EXPECT_EQ(placed(profile), (std::vector<Placed>{{"Mono 1", 0, 0}, {"Stereo 2", 1, 2}, {"Constrained 3", 3, 5}}));

    profile.setNumChannelsOfConfigurationAtIndex(2, 4);
    EXPECT_EQ(placed(profile).back(), (Placed{"Constrained 3", 3, 6}));

    // Any other type is replaced by a plain configuration at channel 0; the rest stay where they are.
    profile.replaceConfigurationAtIndex(1, MultichannelTrackConfiguration::initWithConfigType(2));
    profile.setNumChannelsOfConfigurationAtIndex(1, 3);
    EXPECT_EQ(profile.configAtIndex(1)->configType(), speakerConfiguration::other);
    EXPECT_EQ(placed(profile), (std::vector<Placed>{{"Mono 1", 0, 0}, {"Other 2", 0, 2}, {"Constrained 3", 3, 6}}));
}

TEST(TrackConfigurationProfile, TakesADeviceSideAsItIs)
{
    // Declared first so that the virtual device outlives the profiles built on it; locals are
    // destroyed in reverse order.
    modeltest::ScopedVirtualDevice device(modeltest::deviceConfig("profile-side", {}, {8}));
    auto deviceProfile = AudioDeviceProfile::initWithAudioUnitID(device.id());
    deviceProfile->addTrackWithRangeFrom(4, 7, false);

    TrackConfigurationProfile profile;
    // Channels 2 and 3 stay free between the two entries, so this path does not pack the list as
    // addTrackConfiguration does. Because the objects are shared, naming them here also names them
    // in the device profile.
    profile.addConfigurationsFromProfile(*deviceProfile, false);
    EXPECT_EQ(placed(profile), (std::vector<Placed>{{"Stereo 1", 0, 1}, {"Other 2", 4, 6}}));
    // The device profile's own objects, now named.
    EXPECT_EQ(profile.configAtIndex(1), deviceProfile->trackConfigAtIndex(1, false));
    EXPECT_EQ(deviceProfile->trackConfigAtIndex(0, false)->name(), "Stereo 1");
}
