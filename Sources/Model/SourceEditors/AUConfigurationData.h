#pragma once
// How the elements of one unit are to be wired when a source or a side chain is
// created or edited: per side (inputs, outputs) the channel configuration
// profile and, per element, what feeds it or what it feeds, a device channel
// range and a track name. Never written to a file.
//
//   AUConfigurationData data;
//   data.setProfile(outputProfile);                         // its own side
//   data.setTypeOfDataObject(AUConfigurationData::kTrack, 0, false);
//   data.setDataObjectName("Generator 1", 0, false);
//   data.setDataObjectStartChannel(0, 2, 0, true);          // device inputs 1-2 feed input 0
//
// Every operation that stores something marks its side edited. Walking a side:
// the keys from dataObjectIndicesForInput (numberOfDataObjectsForInput of them)
// are the element indexes in ascending order followed, when the side holds a
// profile, by kProfileKey; users that want elements skip keys below 0 (or, as
// the side-chain editor does, every key of 0 or less).

#include "Sources/Model/SourceEditors/AUChannelConfigurationProfile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AUConfigurationData {
public:
    // Element types.
    static constexpr std::int64_t kNone = 0;
    static constexpr std::int64_t kAudioInput = 1; // device input channels feed the element
    static constexpr std::int64_t kAudioUnit = 2;  // never stored
    static constexpr std::int64_t kTrack = 3;      // the output element feeds a new track
    static constexpr std::int64_t kTrackSource = 4; // an insert's output feeds a side-chain track
    // The key that stands for the side's profile among the element indexes.
    static constexpr std::int64_t kProfileKey = -1;

    struct Entry {
        std::optional<std::int64_t> type;
        std::optional<std::int64_t> start;
        std::optional<std::int64_t> numChannels;
        std::optional<std::string> name;
        bool operator==(const Entry&) const = default;
    };
    struct Side {
        std::shared_ptr<AUChannelConfigurationProfile> profile; // compared by identity
        std::map<std::int64_t, Entry> entries;
        bool operator==(const Side&) const = default;
    };
    struct Data {
        std::optional<Side> input;
        std::optional<Side> output;
        bool operator==(const Data&) const = default;
    };

    AUConfigurationData() = default;
    static std::shared_ptr<AUConfigurationData> init() { return std::make_shared<AUConfigurationData>(); }

    const Data& data() const { return mData; }
    std::string description() const;

    bool hasInputData() const { return mData.input.has_value(); }
    bool hasOutputData() const { return mData.output.has_value(); }
    bool hasInputConfiguration() const { return mData.input && mData.input->profile; }
    bool hasOutputConfiguration() const { return mData.output && mData.output->profile; }
    std::shared_ptr<AUChannelConfigurationProfile> profileForInput(bool input) const;
    // Stored on the side the profile itself names.
    void setProfile(std::shared_ptr<AUChannelConfigurationProfile> profile);

    bool isDataEditedForInput(bool input) const { return input ? mInputEdited : mOutputEdited; }
    void setDataEdited(bool edited, bool input) { (input ? mInputEdited : mOutputEdited) = edited; }

    // Element entries plus the profile.
    std::int64_t numberOfDataObjectsForInput(bool input) const;
    // Nothing when the side is missing.
    std::optional<std::vector<std::int64_t>> dataObjectIndicesForInput(bool input) const;
    bool hasElementIndex(std::int64_t element, bool input) const;

    std::int64_t typeOfDataObjectForElement(std::int64_t element, bool input) const;
    std::int64_t startChannelOfDataObjectForElement(std::int64_t element, bool input) const;
    std::int64_t numChannelsOfDataObjectForElement(std::int64_t element, bool input) const;
    std::optional<std::string> nameOfDataObjectForElement(std::int64_t element, bool input) const;

    void setTypeOfDataObject(std::int64_t type, std::int64_t element, bool input);
    // Type 1 with that device channel range.
    void setDataObjectStartChannel(std::int64_t start, std::int64_t numChannels, std::int64_t element, bool input);
    // No name stores nothing.
    void setDataObjectName(const std::optional<std::string>& name, std::int64_t element, bool input);
    void removeDataForElement(std::int64_t element, bool input);
    // Removes the entry and moves every higher entry down by one.
    void removeDataForElementShiftingIndices(std::int64_t element, bool input);

    bool isEqualToData(const AUConfigurationData& other) const { return mData == other.mData; }
    // Two missing sides are not equal.
    bool isInputsEqualToData(const AUConfigurationData& other) const;
    bool isOutputsEqualToData(const AUConfigurationData& other) const;

private:
    const Side* side(bool input) const { return input ? (mData.input ? &*mData.input : nullptr)
                                                      : (mData.output ? &*mData.output : nullptr); }
    const Entry* priv_dictionaryForElement(std::int64_t element, bool input) const;
    Entry& priv_createUnderlyingDataForElement(std::int64_t element, bool input);

    Data mData;
    bool mInputEdited = false;
    bool mOutputEdited = false;
};
