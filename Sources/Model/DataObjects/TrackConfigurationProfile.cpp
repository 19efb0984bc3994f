/*
 * Edits an ordered vector of shared configurations and keeps two values that follow from list
 * order: each start channel and each name. Appending places the newcomer behind the last entry,
 * while removal or an in-place channel change runs a full pass over the list. Taking
 * configurations from a profile, or replacing one, only renames, so their ranges stay as given
 * until normalizeConfigurations runs.
 */
#include "Sources/Model/DataObjects/TrackConfigurationProfile.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"

TrackConfigurationProfile::Config TrackConfigurationProfile::configAtIndex(std::int64_t index) const
{
    return validIndex(index) ? mTracks[std::size_t(index)] : nullptr;
}

std::int64_t TrackConfigurationProfile::totalChannels() const
{
    std::int64_t total = 0;
    for (const Config& c : mTracks)
        total += c->numChannels();
    return total;
}

void TrackConfigurationProfile::addConfigurationsFromProfile(const AudioDeviceProfile& profile, bool isInput)
{
    for (const Config& c : profile.configs(isInput)) {
        // The push comes first because naming looks the object up in mTracks and does nothing when
        // it isn't there.
        mTracks.push_back(c);
        normalizeNameForConfiguration(*c);
    }
}

void TrackConfigurationProfile::addTrackConfiguration(Config config)
{
    if (!config)
        return;
    // End channels are inclusive: after a last entry on channels 0 and 1, the new one starts at 2.
    config->setStartChannel(mTracks.empty() ? 0 : mTracks.back()->getEndChannel() + 1);
    mTracks.push_back(config);
    normalizeNameForConfiguration(*config);
}

void TrackConfigurationProfile::addNewTrackConfigurationWithNumChannels(std::int64_t n)
{
    addTrackConfiguration(TrackConfiguration::initWithNumChannels(n));
}

void TrackConfigurationProfile::removeTrackConfigurationAtIndex(std::int64_t index)
{
    if (!validIndex(index))
        return;
    mTracks.erase(mTracks.begin() + index);
    // Entries behind the gap have moved down one, so both their channels and the numbers in their
    // names are out of date.
    normalizeConfigurations();
}

void TrackConfigurationProfile::replaceConfigurationAtIndex(std::int64_t index, Config config)
{
    if (!config || !validIndex(index))
        return;
    mTracks[std::size_t(index)] = config;
    normalizeNameForConfiguration(*config);
}

void TrackConfigurationProfile::setNumChannelsOfConfigurationAtIndex(std::int64_t index, std::int64_t n)
{
    const Config c = configAtIndex(index);
    if (!c)
        return;
    const std::int32_t type = c->configType();
    if (type == speakerConfiguration::mono || type == speakerConfiguration::stereo ||
        type == speakerConfiguration::constrained) {
        c->setNumChannels(n);
        normalizeConfigurations();
        return;
    }
    replaceConfigurationAtIndex(index, TrackConfiguration::initWithNumChannels(n));
}

void TrackConfigurationProfile::normalizeConfigurations()
{
    std::int64_t channel = 0;
    for (const Config& c : mTracks) {
        c->setStartChannel(channel);
        channel = c->getEndChannel() + 1;
        normalizeNameForConfiguration(*c);
    }
}

void TrackConfigurationProfile::normalizeNameForConfiguration(TrackConfiguration& config)
{
    for (std::size_t i = 0; i < mTracks.size(); ++i) {
        // Matches by address, not by content, so an object listed twice is numbered by its first
        // position.
        if (mTracks[i].get() != &config)
            continue;
        const auto* multichannel = dynamic_cast<const MultichannelTrackConfiguration*>(&config);
        const std::string kind = multichannel ? multichannel->configurationDescription()
                                              : TrackConfiguration::labelForSpeakerConfigurationType(config.configType());
        // Positions are shown from 1: the entry at index 0 gets " 1" after its kind.
        config.setName(kind + " " + std::to_string(i + 1));
        return;
    }
}
