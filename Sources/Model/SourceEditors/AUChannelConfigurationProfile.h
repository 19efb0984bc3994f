#pragma once
// The channel configuration of one side (input or output scope) of a unit as the
// editors see it: the channel count of each element, whether the host may
// choose the element count and the counts freely ("dynamic"), and the channel
// total that bounds such choices. Read once from a unit; editing it changes
// nothing in the engine until its owner applies it.
//
// Invariants: a fixed profile's maximum is the sum of its elements' counts; a
// dynamic profile only adds an element while the sum stays within its maximum
// (a maximum of -1 means the unit sets no limit).

#include "engine/utility/CAAudioUnit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AUChannelConfigurationProfile {
public:
    AUChannelConfigurationProfile() = default;

    // Reads the side from the unit (the General MIDI instrument reports 1 or 2
    // elements by its internal-reverb setting).
    static std::shared_ptr<AUChannelConfigurationProfile> initWithAudioUnit(const CAAudioUnit& unit, bool isInput);
    static std::shared_ptr<AUChannelConfigurationProfile> initWithProfile(const AUChannelConfigurationProfile& other);
    static std::shared_ptr<AUChannelConfigurationProfile> copyProfile(const AUChannelConfigurationProfile& other)
    {
        return initWithProfile(other);
    }

    bool isInput() const { return mIsInput; }
    bool isDynamic() const { return mIsDynamic; }
    std::int64_t maxChannels() const { return mMaxChannels; }
    // Fixed: the maximum; dynamic: the sum of the element counts.
    std::int64_t totalChannelCount() const;
    std::int64_t numElements() const { return std::int64_t(mElements.size()); }
    // 0 past the end.
    std::int64_t numChannelsForElementAtIndex(std::int64_t index) const;

    void setNumChannels(std::int64_t channels, std::int64_t elementIndex);
    // A dynamic profile refuses (silently) an element that would pass its maximum.
    void addElementWithNumChannels(std::int64_t channels);
    void removeLastElement();
    // Removes the element; the maximum is left alone.
    void removeElementAtIndex(std::int64_t index);

    // Same side, same dynamic flag, equal element lists (the maximum is not compared).
    bool isEqualToProfile(const AUChannelConfigurationProfile& other) const;
    std::string description() const;

    const std::vector<std::int64_t>& elements() const { return mElements; }

private:
    std::int64_t sum() const;

    bool mIsDynamic = false;
    bool mIsInput = false;
    std::int32_t mMaxChannels = 0;
    std::vector<std::int64_t> mElements;
};
