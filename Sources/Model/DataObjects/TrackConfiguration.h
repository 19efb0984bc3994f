#pragma once
// Track configurations: which device channels one track of a device side
// occupies, its name and its speaker arrangement.
//
//   auto stereo = TrackConfiguration::initWithRangeFrom(4, 6);   // channels 4-5, "5-6: Stereo"
//   auto surround = MultichannelTrackConfiguration::initWithConfigType(6, true, true);  // 5.1
//   auto arc = ConstrainedPanningTrackConfiguration::initWithNumChannels(5, 120);   // -60 .. 60 degrees
//   CAAudioChannelLayout layout = surround->createLayout();
//   auto back = TrackConfiguration::configurationFromDictionary(*arc->dictionaryRepresentation());
//
// Configurations are shared (device profiles hold them by reference); a profile
// takes an independent copy with copyTrackConfiguration. Device channels are
// 0-based; texts shown to the user count from 1. Channel labels are the layout
// label numbers of platform/core/AudioTypes.h.

#include "engine/utility/CAAudioChannelLayout.h"
#include "platform/core/AudioTypes.h"
#include "platform/core/Geometry.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Speaker configuration types.
namespace speakerConfiguration {
inline constexpr std::int32_t mono = 0;
inline constexpr std::int32_t stereo = 1;
inline constexpr std::int32_t quad = 2;
inline constexpr std::int32_t penta = 3;
inline constexpr std::int32_t hex = 4;
inline constexpr std::int32_t octagonal = 5;
inline constexpr std::int32_t surround51 = 6;
inline constexpr std::int32_t surround61 = 7;
inline constexpr std::int32_t surround71Front = 8;
inline constexpr std::int32_t surround71Rear = 9;
inline constexpr std::int32_t constrained = 10;
inline constexpr std::int32_t other = 11;
} // namespace speakerConfiguration

// Channels a device can have: a configuration read from a file whose channels
// reach beyond it is refused before anything is sized by them.
inline constexpr std::int64_t kMaxDeviceChannels = 4096;

class TrackConfiguration {
public:
    TrackConfiguration() = default;
    virtual ~TrackConfiguration() = default;
    TrackConfiguration(const TrackConfiguration&) = default;
    TrackConfiguration& operator=(const TrackConfiguration&) = default;

    // --- creation
    static std::shared_ptr<TrackConfiguration> trackConfigurationWithRangeFrom(std::int64_t from, std::int64_t to);
    // That range, type Other.
    static std::shared_ptr<TrackConfiguration> initWithRange(korvo::core::Range range);
    // Start 0, n channels: 1 is Mono, 2 Stereo, other counts Other.
    static std::shared_ptr<TrackConfiguration> initWithNumChannels(std::int64_t n);
    // setChannelRangeFrom; Mono when to - from is 1, Stereo when 2, else Other.
    static std::shared_ptr<TrackConfiguration> initWithRangeFrom(std::int64_t from, std::int64_t to);
    // The plain configuration stored in the dictionary. Null (refused) when its
    // channels reach beyond kMaxDeviceChannels or a number does not fit its field.
    static std::shared_ptr<TrackConfiguration> initFromDictionary(const korvo::core::Dictionary& dictionary);
    // The configuration stored in the dictionary, of the class its type names:
    // 0, 1, 11 or no type plain, 10 constrained, any other multichannel. Null
    // when refused as above (and for angles that are not finite).
    static std::shared_ptr<TrackConfiguration> configurationFromDictionary(const korvo::core::Dictionary& dictionary);

    // An independent copy of this configuration's own class (a plain copy
    // always has an explicit channel list).
    virtual std::shared_ptr<TrackConfiguration> copyTrackConfiguration() const;
    virtual korvo::core::Ref<korvo::core::MutableDictionary> dictionaryRepresentation() const;

    // --- the type table
    static std::string labelForSpeakerConfigurationType(std::int32_t type);
    static bool configTypeHasCenterChannel(std::int32_t type);
    static bool configTypeHasLFE(std::int32_t type);

    const std::optional<std::string>& name() const { return mName; }
    void setName(std::optional<std::string> name) { mName = std::move(name); }

    // --- channels
    virtual std::int64_t numChannels() const { return std::int64_t(mRange.length); }
    // n channels; 1 makes the type Mono and 2 Stereo, other counts keep it.
    void setNumChannels(std::int64_t n);
    // Start = from; length = to - from when to is greater, else to.
    void setChannelRangeFrom(std::int64_t from, std::int64_t to);
    std::int64_t getStartChannel() const { return std::int64_t(mRange.location); }
    std::int64_t getEndChannel() const { return std::int64_t(mRange.location + mRange.length) - 1; }
    korvo::core::Range range() const { return mRange; }
    std::string rangeString() const;
    // Moves the start; an explicit channel list moves with it.
    void setStartChannel(std::int64_t channel);
    // Reassigns one device channel of the track.
    void moveChannel(std::int64_t from, std::int64_t to);
    // Exchanges two device channels of the track.
    void swapChannel(std::int64_t a, std::int64_t b);
    // The device channels in channel order: [start] for one channel, the
    // explicit list when set, else start .. start + n - 1.
    std::vector<std::int64_t> channels() const;
    const std::optional<std::vector<std::int64_t>>& explicitChannels() const { return mChannels; }
    void setChannels(std::optional<std::vector<std::int64_t>> channels) { mChannels = std::move(channels); }

    // --- type and layout
    std::int32_t configType() const { return mConfigType; }
    void setConfigType(std::int32_t type) { mConfigType = type; }
    bool isMultichannel() const;
    virtual korvo::ChannelLayoutTag layoutTag() const;
    // The channel layout of the track; empty (no layout) for a plain configuration.
    virtual CAAudioChannelLayout createLayout() const;

    // "5-6: Stereo", "3: Mono", "0" for no channels.
    virtual std::string description() const;
    // The descriptions are equal.
    bool isEqual(const TrackConfiguration& other) const { return description() == other.description(); }

protected:
    // The fields every class stores in its dictionary.
    void writeBaseEntries(korvo::core::MutableDictionary& dictionary) const;
    // False for values out of range (see initFromDictionary).
    bool readBaseEntries(const korvo::core::Dictionary& dictionary);
    void copyBaseFieldsFrom(const TrackConfiguration& other);
    // The explicit list when it describes every channel.
    bool hasCompleteChannelList() const;

    korvo::core::Range mRange;
    std::optional<std::string> mName;
    std::optional<std::vector<std::int64_t>> mChannels;
    std::int32_t mConfigType = speakerConfiguration::mono;
};

// A surround arrangement with a channel label per channel.
class MultichannelTrackConfiguration : public TrackConfiguration {
public:
    // Labels and channels must have the same count; channels are sorted with
    // their labels, the range spans the smallest to the largest.
    static std::shared_ptr<MultichannelTrackConfiguration> initWithConfigType(
        std::int32_t type, std::vector<korvo::ChannelLabel> labels, std::vector<std::int64_t> channels);
    // The type's label list, channels 0 .. n - 1.
    static std::shared_ptr<MultichannelTrackConfiguration> initWithConfigType(std::int32_t type);
    // The type's label list without C and/or LFE, channels 0 .. n - 1.
    static std::shared_ptr<MultichannelTrackConfiguration> initWithConfigType(std::int32_t type,
                                                                              bool hasCenterChannel,
                                                                              bool hasLFEChannel);
    // The labels of the layout's descriptions in order, channels 0 .. n - 1.
    static std::shared_ptr<MultichannelTrackConfiguration> initWithConfigType(std::int32_t type,
                                                                              const korvo::ChannelLayout* layout);
    static std::shared_ptr<MultichannelTrackConfiguration> initFromDictionary(
        const korvo::core::Dictionary& dictionary);

    std::shared_ptr<TrackConfiguration> copyTrackConfiguration() const override;
    korvo::core::Ref<korvo::core::MutableDictionary> dictionaryRepresentation() const override;

    // --- class tables
    static std::optional<std::vector<korvo::ChannelLabel>> labelsForConfigurationType(std::int32_t type);
    static double azimuthForChannelLabel(korvo::ChannelLabel label, std::int32_t type);
    static std::optional<std::string> stringForChannelLabel(korvo::ChannelLabel label);
    // The type whose label set the layout's descriptions carry; Other when none.
    static std::int32_t typeForAudioChannelLayout(const korvo::ChannelLayout* layout);

    const std::vector<korvo::ChannelLabel>& labels() const { return mLabels; }
    void setLabels(std::vector<korvo::ChannelLabel> labels) { mLabels = std::move(labels); }
    korvo::ChannelLabel labelAtIndex(std::size_t index) const { return index < mLabels.size() ? mLabels[index] : 0; }
    std::vector<korvo::ChannelLabel> labelsSortedByChannel() const;
    bool hasCenterChannel() const;
    bool hasLFEChannel() const;
    // Adopts a device layout's channel order (labels and channels from its
    // descriptions, without Unused/Unknown and without C or LFE when the
    // configuration has none); the range stays.
    void takeChannelOrderFromLayout(const korvo::ChannelLayout* layout);

    std::int64_t numChannels() const override { return mChannels ? std::int64_t(mChannels->size()) : 0; }
    korvo::ChannelLayoutTag layoutTag() const override;
    CAAudioChannelLayout createLayout() const override;
    std::string description() const override;
    // "5.1 Surround", "5.1 (no center)", ...; other types their type label.
    std::string configurationDescription() const;

private:
    std::vector<korvo::ChannelLabel> mLabels;
};

// N speakers spread evenly over an arc (type 10): the first is L, the last R.
class ConstrainedPanningTrackConfiguration : public TrackConfiguration {
public:
    // n channels, the arc centred ahead: start = -span / 2.
    static std::shared_ptr<ConstrainedPanningTrackConfiguration> initWithNumChannels(std::int64_t n,
                                                                                     double spanningAngle);
    // One speaker per description: start at the first one's azimuth, the span to the last one's.
    static std::shared_ptr<ConstrainedPanningTrackConfiguration> initWithAudioChannelLayout(
        const korvo::ChannelLayout* layout);
    static std::shared_ptr<ConstrainedPanningTrackConfiguration> initFromDictionary(
        const korvo::core::Dictionary& dictionary);

    std::shared_ptr<TrackConfiguration> copyTrackConfiguration() const override;
    korvo::core::Ref<korvo::core::MutableDictionary> dictionaryRepresentation() const override;

    double startAngle() const { return mStartAngle; }
    void setStartAngle(double angle) { mStartAngle = angle; }
    double spanningAngle() const { return mSpanAngle; }
    // Changes the span and keeps the arc's centre where it was.
    void setSpanningAngle(double angle);
    // start + i x span / (n - 1); the start for a single speaker.
    double angleForSpeakerAtIndex(std::int64_t index) const;

    CAAudioChannelLayout createLayout() const override;
    std::string description() const override;

private:
    double mStartAngle = 0;
    double mSpanAngle = 0;
};

// True when the layout's descriptions (Unused and Unknown aside) all carry
// labels of the set and their number equals the set's size.
bool LayoutMatchesLabels(const korvo::ChannelLayout* layout, const korvo::ChannelLabel* labels, std::uint32_t count);
