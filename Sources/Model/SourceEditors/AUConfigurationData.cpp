/*
 * Stores wiring choices per side and per element, creating a side or an entry the first time
 * something is stored in it. Setters go through priv_createUnderlyingDataForElement and then mark
 * the side edited; getters go through priv_dictionaryForElement, which creates nothing, and fall
 * back to 0 or no value. The profile lives beside the element entries and joins them only when a
 * side is counted or walked.
 */
#include "Sources/Model/SourceEditors/AUConfigurationData.h"

std::string AUConfigurationData::description() const
{
    std::string text = "{";
    // Inputs are written first, and a side that was never created is left out rather than shown as
    // empty.
    for (const bool input : {true, false}) {
        const Side* s = side(input);
        if (!s)
            continue;
        text += input ? " Input = {" : " Output = {";
        if (s->profile)
            text += " Profile = <" + s->profile->description() + ">;";
        for (const auto& [element, e] : s->entries) {
            text += " " + std::to_string(element) + " = {";
            // Fields are printed only when set, so a stored type of 0 can be told apart from no
            // type at all, which the getters can't show.
            if (e.type)
                text += " Type = " + std::to_string(*e.type) + ";";
            if (e.start)
                text += " Start = " + std::to_string(*e.start) + ";";
            if (e.numChannels)
                text += " NumChannels = " + std::to_string(*e.numChannels) + ";";
            if (e.name)
                text += " Name = \"" + *e.name + "\";";
            text += " };";
        }
        text += " };";
    }
    return text + " }";
}

std::shared_ptr<AUChannelConfigurationProfile> AUConfigurationData::profileForInput(bool input) const
{
    const Side* s = side(input);
    return s ? s->profile : nullptr;
}

// Replaces the side's profile and leaves its element entries as they are, even if the new profile
// has fewer elements. A null profile changes nothing, because only the profile itself says which
// side is meant.
void AUConfigurationData::setProfile(std::shared_ptr<AUChannelConfigurationProfile> profile)
{
    if (!profile)
        return;
    // Must be read before the move below, which leaves the pointer empty.
    const bool input = profile->isInput();
    std::optional<Side>& s = input ? mData.input : mData.output;
    if (!s)
        s.emplace();
    s->profile = std::move(profile);
    setDataEdited(true, input);
}

std::int64_t AUConfigurationData::numberOfDataObjectsForInput(bool input) const
{
    const Side* s = side(input);
    if (!s)
        return 0;
    // Has to agree with the number of keys dataObjectIndicesForInput returns, so both count the
    // profile as one.
    return std::int64_t(s->entries.size()) + (s->profile ? 1 : 0);
}

std::optional<std::vector<std::int64_t>> AUConfigurationData::dataObjectIndicesForInput(bool input) const
{
    const Side* s = side(input);
    if (!s)
        return std::nullopt;
    std::vector<std::int64_t> keys;
    // The map yields its keys in ascending order and the profile's key is appended afterwards:
    // entries 0 and 2 with a profile give 0, 2, -1.
    for (const auto& entry : s->entries)
        keys.push_back(entry.first);
    if (s->profile)
        keys.push_back(kProfileKey);
    return keys;
}

bool AUConfigurationData::hasElementIndex(std::int64_t element, bool input) const
{
    return priv_dictionaryForElement(element, input) != nullptr;
}

// The pointer leads into the map and stays good only until that entry is erased or the side's
// indexes are shifted.
const AUConfigurationData::Entry* AUConfigurationData::priv_dictionaryForElement(std::int64_t element,
                                                                                bool input) const
{
    const Side* s = side(input);
    if (!s)
        return nullptr;
    // Uses find because the index operator would add an empty entry, and hasElementIndex would
    // then report elements nobody stored.
    const auto it = s->entries.find(element);
    return it == s->entries.end() ? nullptr : &it->second;
}

AUConfigurationData::Entry& AUConfigurationData::priv_createUnderlyingDataForElement(std::int64_t element,
                                                                                   bool input)
{
    std::optional<Side>& s = input ? mData.input : mData.output;
    if (!s)
        s.emplace();
    // Adds an entry with every field unset if there is none, so each setter can fill in just its
    // own fields.
    return s->entries[element];
}

std::int64_t AUConfigurationData::typeOfDataObjectForElement(std::int64_t element, bool input) const
{
    const Entry* e = priv_dictionaryForElement(element, input);
    // No entry, an entry without a type and a stored 0 all read as kNone; hasElementIndex tells
    // whether an entry exists.
    return e && e->type ? *e->type : kNone;
}

std::int64_t AUConfigurationData::startChannelOfDataObjectForElement(std::int64_t element, bool input) const
{
    const Entry* e = priv_dictionaryForElement(element, input);
    return e && e->start ? *e->start : 0;
}

std::int64_t AUConfigurationData::numChannelsOfDataObjectForElement(std::int64_t element, bool input) const
{
    const Entry* e = priv_dictionaryForElement(element, input);
    return e && e->numChannels ? std::int64_t(std::int32_t(*e->numChannels)) : 0;
}

std::optional<std::string> AUConfigurationData::nameOfDataObjectForElement(std::int64_t element, bool input) const
{
    const Entry* e = priv_dictionaryForElement(element, input);
    return e ? e->name : std::nullopt;
}

void AUConfigurationData::setTypeOfDataObject(std::int64_t type, std::int64_t element, bool input)
{
    // Only the type changes. A channel range or name stored earlier stays in the entry, even when
    // the new type has no use for it.
    priv_createUnderlyingDataForElement(element, input).type = type;
    setDataEdited(true, input);
}

void AUConfigurationData::setDataObjectStartChannel(std::int64_t start, std::int64_t numChannels,
                                                    std::int64_t element, bool input)
{
    Entry& e = priv_createUnderlyingDataForElement(element, input);
    // The range implies its type, so no separate call to setTypeOfDataObject is needed; an earlier
    // type is overwritten and a name is kept.
    e.type = kAudioInput;
    e.start = start;
    e.numChannels = numChannels;
    setDataEdited(true, input);
}

void AUConfigurationData::setDataObjectName(const std::optional<std::string>& name, std::int64_t element,
                                            bool input)
{
    // Returns before an entry is created or the side is marked edited, so passing no name can't
    // clear an existing one. An empty string does count as a name and is stored.
    if (!name)
        return;
    priv_createUnderlyingDataForElement(element, input).name = *name;
    setDataEdited(true, input);
}

void AUConfigurationData::removeDataForElement(std::int64_t element, bool input)
{
    std::optional<Side>& s = input ? mData.input : mData.output;
    // The side remains even when its last entry goes, so hasInputData or hasOutputData still
    // answers true. The edited flag is not touched here.
    if (s)
        s->entries.erase(element);
}

void AUConfigurationData::removeDataForElementShiftingIndices(std::int64_t element, bool input)
{
    std::optional<Side>& s = input ? mData.input : mData.output;
    if (!s)
        return;
    // Must come before the shift: the next element takes over this index, and emplace would drop
    // it if the key were still occupied.
    s->entries.erase(element);
    // Map keys can't be changed in place, so the entries move into a new map. Removing 1 from
    // entries 0, 1 and 3 leaves 0 and 2.
    std::map<std::int64_t, Entry> shifted;
    for (auto& [index, entry] : s->entries)
        shifted.emplace(index > element ? index - 1 : index, std::move(entry));
    s->entries = std::move(shifted);
}

bool AUConfigurationData::isInputsEqualToData(const AUConfigurationData& other) const
{
    // Differs from isEqualToData, where two missing sides compare equal. Profiles match only if
    // both sides hold the same object, so equal copies count as different; the edited flags play
    // no part.
    return mData.input && other.mData.input && *mData.input == *other.mData.input;
}

bool AUConfigurationData::isOutputsEqualToData(const AUConfigurationData& other) const
{
    return mData.output && other.mData.output && *mData.output == *other.mData.output;
}
