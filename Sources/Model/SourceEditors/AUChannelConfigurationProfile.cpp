/*
 * Keeps the channel count of each element on one side of an audio unit, read from the unit once
 * and then edited in memory. The maximum has two meanings: in a fixed profile it is a running
 * total that setting, appending and dropping the last element adjust by difference, and in a
 * dynamic one it is the unit's own limit, which appending checks. Index arguments outside the list
 * are ignored or read as 0.
 */
#include "Sources/Model/SourceEditors/AUChannelConfigurationProfile.h"

#include "Sources/Model/Document/QuilletUtilities.h"
#include "platform/core/Log.h"
#include "platform/core/Value.h"

#include <numeric>

std::shared_ptr<AUChannelConfigurationProfile> AUChannelConfigurationProfile::initWithAudioUnit(
    const CAAudioUnit& unit, bool isInput)
{
    auto p = std::make_shared<AUChannelConfigurationProfile>();
    p->mIsInput = isInput;
    const korvo::au::Scope scope = isInput ? korvo::au::Scope::input : korvo::au::Scope::output;
    int total = 0;
    // The call also fills in the unit's channel limit, which is kept for a dynamic side alone. A
    // fixed side starts at 0 and adds up in the loop below: elements of 2, 2 and 1 channels give a
    // maximum of 5.
    p->mIsDynamic = unit.IsScopeDynamic(scope, &total);
    p->mMaxChannels = p->mIsDynamic ? total : 0;

    std::uint32_t elements = isInput ? GetAudioUnitInputElementCount(unit) : GetAudioUnitOutputElementCount(unit);
    static const CAComponentDescription generalMIDI(componentType::musicDevice, korvo::fourcc("dls "),
                                                    korvo::fourcc("nrva"));
    if (unit.Desc().Matches(generalMIDI)) {
        // Internal reverb on: one element (the mix); off: a second element for the reverb send.
        std::uint32_t reverb = 1; // a failed read counts as on
        std::uint32_t size = sizeof reverb;
        const korvo::Status s =
            unit.GetProperty(korvo::au::property::usesInternalReverb, korvo::au::Scope::global, 0, &reverb, &size);
        // The reset keeps the default of 1 whatever the failed call left in the variable.
        if (s != korvo::status::ok) {
            korvo::core::systemLog("Error getting internal reverb property of DLS: %ld", long(s));
            reverb = 1;
        }
        // Replaces the element count read above, so for this unit the setting alone decides how
        // many elements the loop visits.
        elements = reverb ? 1 : 2;
    }

    for (std::uint32_t e = 0; e < elements; ++e) {
        std::uint32_t channels = 0;
        // An element whose count can't be read is still stored, as 0, so that list positions keep
        // matching the unit's element numbers.
        if (unit.GetNumberChannels(scope, e, &channels) != korvo::status::ok)
            channels = 0;
        p->mElements.push_back(channels);
        if (!p->mIsDynamic)
            p->mMaxChannels += std::int32_t(channels);
    }
    return p;
}

std::shared_ptr<AUChannelConfigurationProfile> AUChannelConfigurationProfile::initWithProfile(
    const AUChannelConfigurationProfile& other)
{
    // The copy has its own element list, so editing it leaves the source profile as it was.
    return std::make_shared<AUChannelConfigurationProfile>(other);
}

std::int64_t AUChannelConfigurationProfile::sum() const
{
    // The 64-bit start value sets the type accumulate adds in; a plain 0 would make it add in int.
    return std::accumulate(mElements.begin(), mElements.end(), std::int64_t(0));
}

std::int64_t AUChannelConfigurationProfile::totalChannelCount() const
{
    return mIsDynamic ? sum() : mMaxChannels;
}

std::int64_t AUChannelConfigurationProfile::numChannelsForElementAtIndex(std::int64_t index) const
{
    return index >= 0 && index < numElements() ? mElements[std::size_t(index)] : 0;
}

void AUChannelConfigurationProfile::setNumChannels(std::int64_t channels, std::int64_t elementIndex)
{
    if (elementIndex < 0 || elementIndex >= numElements())
        return;
    std::int64_t& slot = mElements[std::size_t(elementIndex)];
    // The difference needs the old count, so this must run before the slot is overwritten: going
    // from 2 to 6 channels raises the maximum by 4.
    if (!mIsDynamic)
        mMaxChannels += std::int32_t(channels - slot);
    slot = channels;
}

void AUChannelConfigurationProfile::addElementWithNumChannels(std::int64_t channels)
{
    // With a limit of 4 and elements of 1 and 2 channels, adding 1 gives 4 and is accepted, while
    // adding 2 gives 5 and returns with nothing changed.
    if (mIsDynamic) {
        // A maximum of -1: the unit takes any total.
        if (mMaxChannels >= 0 && sum() + channels > mMaxChannels)
            return;
    } else {
        mMaxChannels += std::int32_t(channels);
    }
    mElements.push_back(channels);
}

void AUChannelConfigurationProfile::removeLastElement()
{
    if (mElements.empty())
        return;
    // Reads the last count before pop_back destroys it.
    if (!mIsDynamic)
        mMaxChannels -= std::int32_t(mElements.back());
    mElements.pop_back();
}

void AUChannelConfigurationProfile::removeElementAtIndex(std::int64_t index)
{
    if (index >= 0 && index < numElements())
        mElements.erase(mElements.begin() + index);
}

bool AUChannelConfigurationProfile::isEqualToProfile(const AUChannelConfigurationProfile& other) const
{
    return mIsInput == other.mIsInput && mIsDynamic == other.mIsDynamic && mElements == other.mElements;
}

std::string AUChannelConfigurationProfile::description() const
{
    auto list = korvo::core::MutableArray::create();
    for (const std::int64_t c : mElements)
        list->append(korvo::core::Number::fromSInt64(c));
    return "channels: " + list->description() + " isInput: " + (mIsInput ? "YES" : "NO") +
           " isDynamic: " + (mIsDynamic ? "YES" : "NO") + " maxChannels: " + std::to_string(long(mMaxChannels));
}
