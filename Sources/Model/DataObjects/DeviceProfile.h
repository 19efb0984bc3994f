#pragma once
// Device profiles: how a document uses one audio device. On each side (input and
// output) an ordered list of track configurations divides the device's channels
// into tracks; the output list becomes the session's output buses.
//
//   auto profile = AudioDeviceProfile::initWithAudioUnitID(device);   // one Stereo output 0-1
//   profile->addTrackWithNumChannels(2, false);                       // the next free pair
//   auto stored = profile->dictionaryRepresentation();                // for documents and preferences
//   auto back = AudioDeviceProfile::initFromDictionary(*stored);
//
// isInput true selects the input side, false the output side. Index arguments
// outside a side's list are ignored (or answer nothing).

#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "platform/core/Geometry.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class StreamInfo;

class DeviceProfile {
public:
    DeviceProfile() = default;
    virtual ~DeviceProfile() = default;
    DeviceProfile(const DeviceProfile&) = delete;
    DeviceProfile& operator=(const DeviceProfile&) = delete;

    std::int64_t numInChannels() const { return mNumInChannels; }
    std::int64_t numOutChannels() const { return mNumOutChannels; }

    // "number of input channels" and "number of output channels".
    virtual korvo::core::Ref<korvo::core::MutableDictionary> dictionaryRepresentation() const;

protected:
    // Reads the two counts (0 when absent); false for a count that is not an
    // integer from 0 to kMaxDeviceChannels.
    bool readCounts(const korvo::core::Dictionary& dictionary);

    std::int64_t mNumInChannels = 0;
    std::int64_t mNumOutChannels = 0;
};

class AudioDeviceProfile : public DeviceProfile {
public:
    using Config = std::shared_ptr<TrackConfiguration>;
    static constexpr std::int64_t kNotFound = -1;

    // Empty lists, no device.
    static std::shared_ptr<AudioDeviceProfile> init();
    // The device with one default output track: Stereo 0-1 (two or more
    // outputs), Mono 0 (one output) or none.
    static std::shared_ptr<AudioDeviceProfile> initWithAudioUnitID(AudioDeviceID device);
    // The same device with copies of every output, then every input configuration.
    static std::shared_ptr<AudioDeviceProfile> copyProfile(const AudioDeviceProfile& profile);
    // A copy of the output profile with copies of the input profile's input
    // configurations appended; a copy of the input profile without an output
    // profile; nothing when both are missing.
    static std::shared_ptr<AudioDeviceProfile> mergeAudioProfilesOutput(const AudioDeviceProfile* outputProfile,
                                                                        const AudioDeviceProfile* inputProfile);
    // Null (refused) when a count or a configuration is out of range (see
    // TrackConfiguration::initFromDictionary), or a side holds more
    // configurations than a device has channels.
    static std::shared_ptr<AudioDeviceProfile> initFromDictionary(const korvo::core::Dictionary& dictionary);
    korvo::core::Ref<korvo::core::MutableDictionary> dictionaryRepresentation() const override;

    // Stores the device and reads its channel counts and streams now.
    void setAudioUnitID(AudioDeviceID device);
    AudioDeviceID audioUnitID() const { return mID; }
    // The device's current name (refreshing the channel counts), else the stored one.
    std::optional<std::string> deviceName();

    // --- the two sides
    std::int64_t numTracks(bool isInput) const { return std::int64_t(configs(isInput).size()); }
    Config trackConfigAtIndex(std::int64_t index, bool isInput) const;
    // Position by identity; kNotFound when absent.
    std::int64_t indexOfConfig(const TrackConfiguration* config, bool isInput) const;
    std::int64_t numChannelsOfTrackAtIndex(std::int64_t index, bool isInput) const;
    void addTrack(Config config, bool isInput);
    void addTrackWithRangeFrom(std::int64_t from, std::int64_t to, bool isInput);
    // A configuration of n channels at the first free place; false (nothing
    // added) when there is none.
    bool addTrackWithNumChannels(std::int64_t n, bool isInput);
    // A constrained configuration starts at the smallest of its channels
    // (false, nothing added, when it has none); then appended.
    bool addTrackWithConfig(Config config, bool isInput);
    // A constrained configuration takes the start channel of the one it replaces.
    void replaceTrackAtIndex(std::int64_t index, Config config, bool isInput);
    // The same, finding the old configuration by equal description.
    void replaceTrackConfig(const TrackConfiguration& oldConfig, Config newConfig, bool isInput);
    void removeTrackAtIndex(std::int64_t index, bool isInput);
    void removeTracksForInput(bool isInput);
    // Keeps the first n configurations of the side.
    void setNumTracks(std::int64_t n, bool isInput);

    // --- channels and streams
    // The device's channel count of the side, asked of the device each time.
    std::int64_t getNumChannels(bool isInput) const;
    // The channels the side's configurations use.
    std::int64_t getActiveChannels(bool isInput) const;
    std::int64_t getNumStreams(bool isInput) const { return std::int64_t(streams(isInput).size()); }
    std::int64_t getNumChannelsOfStream(std::int64_t index, bool isInput) const;
    korvo::core::Range getChannelRangeOfStream(std::int64_t index, bool isInput) const;
    bool hasMultichannelConfig(bool isInput) const { return multichannelConfig(isInput) != nullptr; }
    // The first configuration of more than two channels.
    Config multichannelConfig(bool isInput) const;

    // Inputs are always free; an output channel is free when the device has it
    // and no output configuration's range holds it.
    bool isChannelNumberFree(std::int64_t channel, bool isInput) const;
    // The first place for n channels that no configuration of the side occupies;
    // length 0 when there is none on the device. (Inputs may share channels:
    // when the run would pass the device's inputs it starts at 0.)
    korvo::core::Range emptyLocationForTrackWithNumChannels(std::int64_t n, bool isInput) const;

    std::string description() const;

    const std::vector<Config>& configs(bool isInput) const { return isInput ? inputConfigs : outputConfigs; }

private:
    std::vector<Config>& mutableConfigs(bool isInput) { return isInput ? inputConfigs : outputConfigs; }
    const std::vector<std::shared_ptr<StreamInfo>>& streams(bool isInput) const
    {
        return isInput ? mInputStreams : mOutputStreams;
    }
    bool validIndex(std::int64_t index, bool isInput) const { return index >= 0 && index < numTracks(isInput); }

    AudioDeviceID mID = 0;
    std::optional<std::string> mDeviceName;
    std::optional<std::string> mDeviceUID; // as stored, for a device that is not present
    std::vector<std::shared_ptr<StreamInfo>> mInputStreams;
    std::vector<std::shared_ptr<StreamInfo>> mOutputStreams;
    std::vector<Config> outputConfigs;
    std::vector<Config> inputConfigs;
};
