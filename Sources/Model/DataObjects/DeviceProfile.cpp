/*
 * Models an audio device as two lists of track configurations, outputs and inputs, laid over the
 * device's channels. Counts and streams are fetched through setAudioUnitID, so building, copying
 * and restoring a profile all go through it before tracks are added. Output tracks placed by
 * channel count are kept from overlapping, while inputs may share channels. The stored form keeps
 * the device's name and UID next to the tracks, so a profile can be restored while its device is
 * absent.
 */
#include "Sources/Model/DataObjects/DeviceProfile.h"

#include "Sources/Model/DataObjects/StreamInfo.h"

#include <algorithm>

using korvo::core::Dictionary;
using korvo::core::MutableArray;
using korvo::core::MutableDictionary;
using korvo::core::Number;
using korvo::core::Ref;

// ===========================================================================
// DeviceProfile

Ref<MutableDictionary> DeviceProfile::dictionaryRepresentation() const
{
    auto d = MutableDictionary::create();
    // The key strings here must stay the same as the ones readCounts looks up, or stored counts
    // read back as 0.
    d->set("number of input channels", Number::fromSInt64(mNumInChannels));
    d->set("number of output channels", Number::fromSInt64(mNumOutChannels));
    return d;
}

// A missing count is taken as 0, but one that integerIn rejects for 0 to kMaxDeviceChannels fails
// the call. Both are checked before either member is assigned, so a failure leaves the profile's
// counts as they were.
bool DeviceProfile::readCounts(const Dictionary& d)
{
    const auto* in = d.get<Number>("number of input channels");
    const auto* out = d.get<Number>("number of output channels");
    const auto inCount = in ? in->integerIn(0, kMaxDeviceChannels) : std::optional<std::int64_t>(0);
    const auto outCount = out ? out->integerIn(0, kMaxDeviceChannels) : std::optional<std::int64_t>(0);
    if (!inCount || !outCount)
        return false;
    mNumInChannels = *inCount;
    mNumOutChannels = *outCount;
    return true;
}

// ===========================================================================
// AudioDeviceProfile

std::shared_ptr<AudioDeviceProfile> AudioDeviceProfile::init()
{
    return std::make_shared<AudioDeviceProfile>();
}

// The starting layout depends on the output count: 2 or more channels give one track from the
// range 0, 2, exactly one gives 0, 1, and a device without outputs starts with no tracks. Input
// tracks are not created here.
std::shared_ptr<AudioDeviceProfile> AudioDeviceProfile::initWithAudioUnitID(AudioDeviceID device)
{
    auto p = init();
    p->setAudioUnitID(device);
    if (p->mNumOutChannels >= 2)
        p->addTrackWithRangeFrom(0, 2, false);
    else if (p->mNumOutChannels == 1)
        p->addTrackWithRangeFrom(0, 1, false);
    return p;
}

std::shared_ptr<AudioDeviceProfile> AudioDeviceProfile::copyProfile(const AudioDeviceProfile& profile)
{
    auto p = init();
    // This has to come before the next two assignments: for a present device it overwrites
    // mDeviceUID, and the copy is meant to carry the source's stored name and UID.
    p->setAudioUnitID(profile.mID);
    p->mDeviceName = profile.mDeviceName;
    p->mDeviceUID = profile.mDeviceUID;
    for (const Config& c : profile.outputConfigs)
        p->outputConfigs.push_back(c->copyTrackConfiguration());
    for (const Config& c : profile.inputConfigs)
        p->inputConfigs.push_back(c->copyTrackConfiguration());
    return p;
}

// The result takes its device, name and UID from the output profile. Tracks of the input profile
// are appended after any input tracks the output profile already has. Without an output profile it
// is a plain copy of the input one, or null when both are missing.
std::shared_ptr<AudioDeviceProfile> AudioDeviceProfile::mergeAudioProfilesOutput(const AudioDeviceProfile* output,
                                                                                 const AudioDeviceProfile* input)
{
    if (!output)
        return input ? copyProfile(*input) : nullptr;
    auto p = copyProfile(*output);
    if (input)
        for (const Config& c : input->inputConfigs)
            p->inputConfigs.push_back(c->copyTrackConfiguration());
    return p;
}

// Returns null when a count is rejected, a list is too long or a track cannot be restored. List
// entries that are not dictionaries are skipped instead.
std::shared_ptr<AudioDeviceProfile> AudioDeviceProfile::initFromDictionary(const Dictionary& d)
{
    auto p = init();
    if (!p->readCounts(d))
        return nullptr;
    // A side holds at most one track per device channel.
    const auto* outputs = d.get<korvo::core::Array>("output configurations");
    const auto* inputs = d.get<korvo::core::Array>("input configurations");
    // Checked before any device lookup or track is made, so an oversized list costs nothing.
    if ((outputs && outputs->count() > std::size_t(kMaxDeviceChannels)) ||
        (inputs && inputs->count() > std::size_t(kMaxDeviceChannels)))
        return nullptr;
    // Stays 0 when no UID is stored, and setAudioUnitID is then called with 0.
    AudioDeviceID device = 0;
    if (const auto* uid = d.get<korvo::core::String>("AU Unique ID")) {
        p->mDeviceUID = uid->utf8();
        device = GetDeviceForUID(uid->utf8());
    }
    if (const auto* name = d.get<korvo::core::String>("Device Name"))
        p->mDeviceName = name->utf8();
    // Runs after the stored UID is set, so that a present device can replace it and an absent one
    // leaves it alone. It also replaces the counts from readCounts with those the device reports.
    p->setAudioUnitID(device);

    if (outputs)
        for (std::size_t i = 0; i < outputs->count(); ++i)
            if (const auto* c = outputs->get<Dictionary>(i)) {
                auto config = TrackConfiguration::configurationFromDictionary(*c);
                if (!config)
                    return nullptr;
                p->outputConfigs.push_back(std::move(config));
            }
    if (inputs)
        for (std::size_t i = 0; i < inputs->count(); ++i)
            if (const auto* c = inputs->get<Dictionary>(i)) {
                auto config = TrackConfiguration::initFromDictionary(*c);
                if (!config)
                    return nullptr;
                p->inputConfigs.push_back(std::move(config));
            }
    return p;
}

Ref<MutableDictionary> AudioDeviceProfile::dictionaryRepresentation() const
{
    auto d = DeviceProfile::dictionaryRepresentation();
    // A device that is not present keeps the name and UID it was stored with.
    const std::optional<std::string> name = GetDeviceName(mID);
    // The live name comes first, then the stored one, then a fixed text, so this key is always
    // written. The UID below has no such last resort and is left out when neither source has one.
    d->set("Device Name", korvo::core::String::create(name.value_or(mDeviceName.value_or("Unknown Device"))));
    std::optional<std::string> uid = GetDeviceUID(mID);
    if (!uid)
        uid = mDeviceUID;
    if (uid)
        d->set("AU Unique ID", korvo::core::String::create(*uid));
    for (const bool isInput : {false, true}) {
        auto list = MutableArray::create();
        for (const Config& c : configs(isInput))
            list->append(c->dictionaryRepresentation());
        d->set(isInput ? "input configurations" : "output configurations", list);
    }
    return d;
}

// Refreshes everything derived from the device but leaves the track lists and mDeviceName alone.
// Stream lists that cannot be fetched become empty, so the stream getters then answer 0 or an
// empty range.
void AudioDeviceProfile::setAudioUnitID(AudioDeviceID device)
{
    mID = device;
    mNumInChannels = GetDeviceInputChannelCount(device);
    mNumOutChannels = GetDeviceOutputChannelCount(device);
    mInputStreams = GetDeviceStreamInfos(device, true).value_or(std::vector<std::shared_ptr<StreamInfo>>{});
    mOutputStreams = GetDeviceStreamInfos(device, false).value_or(std::vector<std::shared_ptr<StreamInfo>>{});
    if (GetDeviceName(device)) // present: its own identity replaces a stored one
        mDeviceUID = GetDeviceUID(device);
}

// Not const because a present device's channel counts are refreshed on the way. For an absent
// device the counts stay and the stored name, possibly none, is returned.
std::optional<std::string> AudioDeviceProfile::deviceName()
{
    if (auto name = GetDeviceName(mID)) {
        mNumInChannels = GetDeviceInputChannelCount(mID);
        mNumOutChannels = GetDeviceOutputChannelCount(mID);
        return name;
    }
    return mDeviceName;
}

AudioDeviceProfile::Config AudioDeviceProfile::trackConfigAtIndex(std::int64_t index, bool isInput) const
{
    return validIndex(index, isInput) ? configs(isInput)[std::size_t(index)] : nullptr;
}

// Compares by address, so an equal configuration held in another object is not found;
// replaceTrackConfig compares by value.
std::int64_t AudioDeviceProfile::indexOfConfig(const TrackConfiguration* config, bool isInput) const
{
    const auto& list = configs(isInput);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == config)
            return std::int64_t(i);
    return kNotFound;
}

std::int64_t AudioDeviceProfile::numChannelsOfTrackAtIndex(std::int64_t index, bool isInput) const
{
    const Config c = trackConfigAtIndex(index, isInput);
    return c ? c->numChannels() : 0;
}

void AudioDeviceProfile::addTrack(Config config, bool isInput)
{
    if (config)
        mutableConfigs(isInput).push_back(std::move(config));
}

void AudioDeviceProfile::addTrackWithRangeFrom(std::int64_t from, std::int64_t to, bool isInput)
{
    addTrack(TrackConfiguration::trackConfigurationWithRangeFrom(from, to), isInput);
}

// Takes the first gap that fits n channels. When there is none, an empty place comes back and no
// track is added.
bool AudioDeviceProfile::addTrackWithNumChannels(std::int64_t n, bool isInput)
{
    const korvo::core::Range place = emptyLocationForTrackWithNumChannels(n, isInput);
    if (place.length == 0)
        return false;
    Config c = TrackConfiguration::initWithNumChannels(n);
    c->setStartChannel(std::int64_t(place.location));
    addTrack(std::move(c), isInput);
    return true;
}

bool AudioDeviceProfile::addTrackWithConfig(Config config, bool isInput)
{
    if (!config)
        return false;
    if (config->configType() == speakerConfiguration::constrained) {
        const std::vector<std::int64_t> channels = config->channels();
        if (channels.empty())
            return false;
        // The range starts at the smallest channel; the channels themselves stay.
        const auto list = config->explicitChannels();
        config->setStartChannel(*std::min_element(channels.begin(), channels.end()));
        config->setChannels(list);
    }
    addTrack(std::move(config), isInput);
    return true;
}

void AudioDeviceProfile::replaceTrackAtIndex(std::int64_t index, Config config, bool isInput)
{
    if (!config || !validIndex(index, isInput))
        return;
    Config& slot = mutableConfigs(isInput)[std::size_t(index)];
    // A constrained newcomer takes over the start channel of the track it replaces, which must be
    // read before the slot is overwritten. Other types keep their own start.
    if (config->configType() == speakerConfiguration::constrained)
        config->setStartChannel(slot->getStartChannel());
    slot = std::move(config);
}

void AudioDeviceProfile::replaceTrackConfig(const TrackConfiguration& oldConfig, Config newConfig, bool isInput)
{
    const auto& list = configs(isInput);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->isEqual(oldConfig)) {
            // Stops at the first match: newConfig has been moved from, and oldConfig may refer to
            // the very track just replaced.
            replaceTrackAtIndex(std::int64_t(i), std::move(newConfig), isInput);
            return;
        }
}

void AudioDeviceProfile::removeTrackAtIndex(std::int64_t index, bool isInput)
{
    if (validIndex(index, isInput))
        mutableConfigs(isInput).erase(mutableConfigs(isInput).begin() + index);
}

void AudioDeviceProfile::removeTracksForInput(bool isInput)
{
    mutableConfigs(isInput).clear();
}

// Can only shorten the list. With 5 tracks, n = 3 drops the last two, while n = 8 or a negative n
// changes nothing.
void AudioDeviceProfile::setNumTracks(std::int64_t n, bool isInput)
{
    auto& list = mutableConfigs(isInput);
    if (n >= 0 && std::size_t(n) < list.size())
        list.resize(std::size_t(n));
}

// Asks the device at each call instead of using the counts held in the profile, which may be
// older.
std::int64_t AudioDeviceProfile::getNumChannels(bool isInput) const
{
    return GetDeviceChannelCount(mID, isInput);
}

// Sums the tracks, not distinct channels: two stereo inputs sharing the same pair count as 4.
std::int64_t AudioDeviceProfile::getActiveChannels(bool isInput) const
{
    std::int64_t total = 0;
    for (const Config& c : configs(isInput))
        total += c->numChannels();
    return total;
}

std::int64_t AudioDeviceProfile::getNumChannelsOfStream(std::int64_t index, bool isInput) const
{
    const auto& list = streams(isInput);
    return index >= 0 && std::size_t(index) < list.size() ? list[std::size_t(index)]->numChannels() : 0;
}

korvo::core::Range AudioDeviceProfile::getChannelRangeOfStream(std::int64_t index, bool isInput) const
{
    const auto& list = streams(isInput);
    return index >= 0 && std::size_t(index) < list.size() ? list[std::size_t(index)]->channelRange()
                                                          : korvo::core::Range{};
}

AudioDeviceProfile::Config AudioDeviceProfile::multichannelConfig(bool isInput) const
{
    for (const Config& c : configs(isInput))
        if (c->numChannels() > 2)
            return c;
    return nullptr;
}

// Input channels count as free whatever the number, since inputs may share them. An output channel
// must exist on the device and lie outside each track's range: a range at 2 of length 2 takes 2
// and 3, and leaves 4 free.
bool AudioDeviceProfile::isChannelNumberFree(std::int64_t channel, bool isInput) const
{
    if (isInput)
        return true;
    if (channel < 0 || channel >= getNumChannels(false))
        return false;
    for (const Config& c : outputConfigs) {
        const korvo::core::Range r = c->range();
        if (std::uint64_t(channel) >= r.location && std::uint64_t(channel) < r.location + r.length)
            return false;
    }
    return true;
}

korvo::core::Range AudioDeviceProfile::emptyLocationForTrackWithNumChannels(std::int64_t n, bool isInput) const
{
    const std::int64_t deviceChannels = getNumChannels(isInput);
    // From here on n is positive, so a returned length of 0 can only mean that there is no room.
    if (n <= 0 || deviceChannels < n)
        return {0, 0};
    std::int64_t start = 0;
    bool moved = true;
    // The tracks are not sorted by channel, so after each move the scan starts over. With ranges
    // at 2 and 0, both of length 2, and n = 2, start goes from 0 to 2 to 4. On 4 channels an
    // output then gets no place and an input gets 0. Each move must take start past the track it
    // hit, or the loop would not end.
    while (moved) {
        moved = false;
        for (const Config& c : configs(isInput)) {
            const korvo::core::Range r = c->range();
            const auto first = std::int64_t(r.location);
            const auto end = std::int64_t(r.location + r.length); // one past the last
            if (r.length > 0 && first < start + n && start < end) {
                start = c->getEndChannel() + 1;
                moved = true;
                break;
            }
        }
    }
    if (start + n > deviceChannels) {
        // Inputs may share channels, so they start again at the first one; an
        // output track never goes past the device's channels.
        if (!isInput)
            return {0, 0};
        start = 0;
    }
    return {std::uint64_t(start), std::uint64_t(n)};
}

std::string AudioDeviceProfile::description() const
{
    const auto list = [](const std::vector<Config>& configs) {
        std::string text = "(";
        for (std::size_t i = 0; i < configs.size(); ++i)
            text += (i ? ", " : "") + configs[i]->description();
        return text + ")";
    };
    return "Inputs: " + list(inputConfigs) + "  \nOutputs: " + list(outputConfigs);
}
