#pragma once
// The editable list of track configurations of one device side, as the set-up
// windows build it before it goes into an AudioDeviceProfile: it keeps the
// configurations in order, lays their channels end to end on request and names
// each by its kind and position ("Stereo 1", "5.1 Surround 2").
//
// The list holds the configurations it is given by reference (configurations
// added from a device profile are that profile's own objects). Index arguments
// outside the list are ignored.

#include "Sources/Model/DataObjects/TrackConfiguration.h"

#include <cstdint>
#include <memory>
#include <vector>

class AudioDeviceProfile;

class TrackConfigurationProfile {
public:
    using Config = std::shared_ptr<TrackConfiguration>;

    TrackConfigurationProfile() = default;

    std::int64_t numConfigs() const { return std::int64_t(mTracks.size()); }
    Config configAtIndex(std::int64_t index) const;
    std::int64_t totalChannels() const;

    // Appends the side's configurations as they are, naming each.
    void addConfigurationsFromProfile(const AudioDeviceProfile& profile, bool isInput);
    // Places it right after the last configuration, appends it and names it.
    void addTrackConfiguration(Config config);
    // A new plain configuration of n channels, added as above.
    void addNewTrackConfigurationWithNumChannels(std::int64_t n);
    // Removes it, then lays out and renames the rest.
    void removeTrackConfigurationAtIndex(std::int64_t index);
    // Puts the configuration there with its own range and names it.
    void replaceConfigurationAtIndex(std::int64_t index, Config config);
    // Mono, Stereo and constrained configurations change their count in place
    // (and the list is laid out again); others are replaced by a plain one.
    void setNumChannelsOfConfigurationAtIndex(std::int64_t index, std::int64_t n);
    // Lays the ranges end to end from channel 0 and renames every configuration.
    void normalizeConfigurations();
    // "<kind> <position>"; nothing for a configuration not in the list.
    void normalizeNameForConfiguration(TrackConfiguration& config);

    const std::vector<Config>& configurations() const { return mTracks; }

private:
    bool validIndex(std::int64_t index) const { return index >= 0 && index < numConfigs(); }
    std::vector<Config> mTracks;
};
