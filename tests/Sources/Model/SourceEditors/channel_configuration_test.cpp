/*
 * Checks how an audio unit's inputs and outputs are described, edited and turned into the data for
 * a new source. A profile reads one side of an open unit as a list of channel counts, one per
 * element, with a maximum and a dynamic flag. AUConfigurationData then stores, for each side, what
 * every element is connected to, and can hold the profile beside these entries. The last test
 * joins the two: profiles go into the create functions, which return filled configuration data.
 * Those functions also use the generator and instrument numbers, which have to be set beforehand.
 */
#include "Sources/Model/SourceEditors/AUChannelConfigurationProfile.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "Sources/Model/SourceEditors/AddSourceConfigurationData.h"
#include "platform/audiounit/Registry.h"
#include "platform/audiounit/Unit.h"
#include "platform/core/Log.h"
#include "platform/units/GMInstrument.h"
#include "support/ModelTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <vector>

using Elements = std::vector<std::int64_t>;

// A fixed side has its channel sum as maximum, here 2 + 2 = 4. A dynamic side has the unit's own
// limit, or -1 where there is none, so the maximum cannot be used as a count without a check.
TEST(AUChannelConfigurationProfile, ReadsFixedAndDynamicSides)
{
    struct Case {
        const char* name;
        korvo::au::ComponentDescription unit;
        // Chooses the side to read; the same unit can be fixed on one side and dynamic on the
        // other, as twoToDynamic is.
        bool isInput;
        bool dynamic;
        std::int64_t max;
        Elements elements;
    };
    const Case cases[] = {
        {"two stereo outputs", modeltest::twoStereoOutputs, false, false, 4, {2, 2}},
        {"generator inputs", modeltest::twoStereoOutputs, true, false, 0, {}},
        {"dynamic outputs", korvo::testunits::twoToDynamic, false, true, 8, {2}},
        {"fixed inputs", korvo::testunits::twoToDynamic, true, false, 2, {2}},
        {"dynamic inputs", modeltest::dynamicInputInstrument, true, true, 8, {2}},
        {"no limit", korvo::testunits::anyDynamic, false, true, -1, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = AUChannelConfigurationProfile::initWithAudioUnit(modeltest::openUnit(c.unit), c.isInput);
        EXPECT_EQ(p->isInput(), c.isInput);
        EXPECT_EQ(p->isDynamic(), c.dynamic);
        EXPECT_EQ(p->maxChannels(), c.max);
        EXPECT_EQ(p->elements(), c.elements);
        // An index past the end gives 0 channels, so callers need no range check of their own.
        EXPECT_EQ(p->numChannelsForElementAtIndex(99), 0);
    }
}

TEST(AUChannelConfigurationProfile, GeneralMIDIElementsFollowItsReverb)
{
    CAAudioUnit synth = modeltest::openUnit(modeltest::generalMIDI);
    for (const bool reverb : {true, false}) {
        SCOPED_TRACE(reverb);
        // Has to come before the profiles are made, as they read the elements when created. Both
        // passes use the same unit, so the second also shows that switching the reverb off brings
        // the second element back.
        ASSERT_EQ(modeltest::setInternalReverb(synth, reverb), 0);
        const auto out = AUChannelConfigurationProfile::initWithAudioUnit(synth, false);
        const auto in = AUChannelConfigurationProfile::initWithAudioUnit(synth, true);
        EXPECT_EQ(out->numElements(), reverb ? 1 : 2);
        EXPECT_EQ(in->numElements(), reverb ? 1 : 2);
        EXPECT_EQ(out->numChannelsForElementAtIndex(0), 2);
        EXPECT_EQ(in->numChannelsForElementAtIndex(0), 0); // no input stream to read
    }
}

// The model's test units once registered a stand-in under the General MIDI
// instrument's codes when the built-in units were not registered yet; the
// registry keeps the first component under a description, so every later suite
// of the process (documents saved, notes played) got the stand-in too.
TEST(AUChannelConfigurationProfile, TheTestUnitsLeaveTheGeneralMIDICodesToTheBuiltInInstrument)
{
    // Registers the units here, so the result does not depend on which tests ran earlier in the
    // process.
    modeltest::registerModelTestUnits();
    const korvo::au::Component* component = korvo::au::Registry::shared().find(modeltest::generalMIDI);
    ASSERT_NE(component, nullptr);
    std::unique_ptr<korvo::au::Unit> unit;
    ASSERT_EQ(component->open(unit), 0);
    EXPECT_NE(dynamic_cast<korvo::units::GMInstrument*>(unit.get()), nullptr);
}

TEST(AUChannelConfigurationProfile, EditsKeepTheInvariants)
{
    const auto fixed = AUChannelConfigurationProfile::initWithAudioUnit(modeltest::openUnit(modeltest::twoStereoOutputs),
                                                                        false);
    auto edited = AUChannelConfigurationProfile::copyProfile(*fixed);
    // Element 1 goes from two channels to one. On a fixed side the maximum follows the edit: 2 + 1
    // = 3.
    edited->setNumChannels(1, 1);
    EXPECT_EQ(edited->maxChannels(), 3);
    EXPECT_EQ(edited->totalChannelCount(), 3);
    EXPECT_FALSE(edited->isEqualToProfile(*fixed));
    EXPECT_EQ(fixed->elements(), (Elements{2, 2})); // the copy shares nothing
    edited->addElementWithNumChannels(4);
    EXPECT_EQ(edited->maxChannels(), 7);
    // Removing by index leaves the maximum at 7, while removing the last element takes off its 4
    // channels and gives 3.
    edited->removeElementAtIndex(0);
    EXPECT_EQ(edited->maxChannels(), 7);
    edited->removeLastElement();
    EXPECT_EQ(edited->maxChannels(), 3);
    EXPECT_EQ(edited->elements(), (Elements{1}));

    auto dynamic = AUChannelConfigurationProfile::initWithAudioUnit(
        modeltest::openUnit(korvo::testunits::twoToDynamic), false);
    // The unit starts with one element of 2 channels, so 2 + 2 + 4 reaches the limit of 8 exactly.
    // The limit belongs to the unit, so unlike on a fixed side it stays 8 when an element is
    // removed.
    dynamic->addElementWithNumChannels(2);
    dynamic->addElementWithNumChannels(4);
    dynamic->addElementWithNumChannels(1); // 9 > 8: refused
    EXPECT_EQ(dynamic->elements(), (Elements{2, 2, 4}));
    EXPECT_EQ(dynamic->totalChannelCount(), 8);
    EXPECT_EQ(dynamic->maxChannels(), 8);
    dynamic->removeLastElement();
    EXPECT_EQ(dynamic->maxChannels(), 8);

    auto unlimited = AUChannelConfigurationProfile::initWithAudioUnit(
        modeltest::openUnit(korvo::testunits::anyDynamic), false);
    // 2 + 8 = 10 channels are accepted: a maximum of -1 must not be compared as a number, or every
    // addition would be refused.
    unlimited->addElementWithNumChannels(8);
    EXPECT_EQ(unlimited->numElements(), 2);

    // Equality ignores the maximum; two readings of one unit are equal.
    const auto again = AUChannelConfigurationProfile::initWithAudioUnit(
        modeltest::openUnit(modeltest::twoStereoOutputs), false);
    EXPECT_TRUE(again->isEqualToProfile(*fixed));
    const auto limited = AUChannelConfigurationProfile::initWithAudioUnit(
        modeltest::openUnit(korvo::testunits::twoToDynamic), false);
    const auto free = AUChannelConfigurationProfile::initWithAudioUnit(
        modeltest::openUnit(korvo::testunits::anyDynamic), false);
    EXPECT_NE(limited->maxChannels(), free->maxChannels());
    EXPECT_TRUE(limited->isEqualToProfile(*free));
    // The list part is built with Array's own description, so the test does not depend on how
    // arrays are printed.
    EXPECT_EQ(fixed->description(), "channels: " +
                                        korvo::core::Array::create({korvo::core::Number::fromSInt64(2),
                                                                    korvo::core::Number::fromSInt64(2)})
                                            ->description() +
                                        " isInput: NO isDynamic: NO maxChannels: 4");
}

TEST(AUConfigurationData, StoresEntriesPerSide)
{
    // Nothing exists at first on either side: counts and types read as 0, and the index list is
    // nullopt, not an empty list.
    AUConfigurationData data;
    EXPECT_FALSE(data.hasInputData());
    EXPECT_EQ(data.numberOfDataObjectsForInput(true), 0);
    EXPECT_EQ(data.dataObjectIndicesForInput(true), std::nullopt);
    EXPECT_EQ(data.typeOfDataObjectForElement(3, false), 0);

    // Start channel 4, two channels, element 1, output side. The call creates the entry, makes it
    // an audio input and marks only this side as edited.
    data.setDataObjectStartChannel(4, 2, 1, false);
    EXPECT_TRUE(data.hasOutputData());
    EXPECT_FALSE(data.hasInputData());
    EXPECT_TRUE(data.isDataEditedForInput(false));
    EXPECT_FALSE(data.isDataEditedForInput(true));
    EXPECT_EQ(data.typeOfDataObjectForElement(1, false), AUConfigurationData::kAudioInput);
    EXPECT_EQ(data.startChannelOfDataObjectForElement(1, false), 4);
    EXPECT_EQ(data.numChannelsOfDataObjectForElement(1, false), 2);
    // Changing the type keeps the channel range for a later change back.
    data.setTypeOfDataObject(AUConfigurationData::kTrack, 1, false);
    EXPECT_EQ(data.startChannelOfDataObjectForElement(1, false), 4);

    auto profile = AUChannelConfigurationProfile::initWithAudioUnit(modeltest::openUnit(modeltest::twoStereoOutputs),
                                                                    false);
    // The profile knows its own side, so none is passed. It is stored among the entries under
    // kProfileKey, and is therefore included in the count and the index list below.
    data.setProfile(profile);
    data.setDataObjectName(std::string("Track 1"), 0, false);
    // Giving no name to an element that has no entry creates none, so the count is 3: elements 0
    // and 1 and the profile.
    data.setDataObjectName(std::nullopt, 5, false);
    EXPECT_EQ(data.numberOfDataObjectsForInput(false), 3);
    EXPECT_EQ(data.dataObjectIndicesForInput(false), (Elements{0, 1, AUConfigurationData::kProfileKey}));
    EXPECT_TRUE(data.hasOutputConfiguration());
    EXPECT_EQ(data.profileForInput(false), profile);
    EXPECT_FALSE(data.hasElementIndex(5, false));
    data.setDataEdited(false, false);
    EXPECT_FALSE(data.isDataEditedForInput(false));
}

TEST(AUConfigurationData, RemovalAndEquality)
{
    AUConfigurationData data;
    for (int e = 0; e < 4; ++e)
        data.setDataObjectName("Track " + std::to_string(e), e, true);
    // Later entries move down by one, so "Track 2" is found at 1. Plain removal, used further
    // down, leaves a gap and the other indices as they are.
    data.removeDataForElementShiftingIndices(1, true);
    EXPECT_EQ(data.dataObjectIndicesForInput(true), (Elements{0, 1, 2}));
    EXPECT_EQ(data.nameOfDataObjectForElement(1, true), "Track 2");
    EXPECT_EQ(data.nameOfDataObjectForElement(2, true), "Track 3");
    data.removeDataForElement(0, true);
    EXPECT_EQ(data.dataObjectIndicesForInput(true), (Elements{1, 2}));

    const auto unit = modeltest::openUnit(modeltest::twoStereoOutputs);
    AUConfigurationData a, b;
    for (AUConfigurationData* d : {&a, &b})
        d->setTypeOfDataObject(AUConfigurationData::kTrack, 0, false);
    EXPECT_TRUE(a.isEqualToData(b));
    // A side that is missing in both objects counts as unequal here, while isEqualToData accepts
    // it; the whole comparison is therefore not simply both side comparisons joined.
    EXPECT_FALSE(a.isInputsEqualToData(b)); // two missing sides
    EXPECT_TRUE(a.isOutputsEqualToData(b));
    // Profiles compare by identity, not by content.
    a.setProfile(AUChannelConfigurationProfile::initWithAudioUnit(unit, false));
    b.setProfile(AUChannelConfigurationProfile::initWithAudioUnit(unit, false));
    EXPECT_FALSE(a.isEqualToData(b));
    b.setProfile(a.profileForInput(false));
    EXPECT_TRUE(a.isOutputsEqualToData(b));
}

TEST(AddSourceConfigurationData, GeneratorAndInstrumentData)
{
    // A one-element generator: one track, named with the sheet's generator number.
    SetAddAUSourceGeneratorNumber(3);
    const CAAudioUnit sine = modeltest::openUnit(korvo::testunits::sine);
    const auto sineOut = AUChannelConfigurationProfile::initWithAudioUnit(sine, false);
    ASSERT_EQ(sineOut->numElements(), 1);
    const auto generator = AddAUSourceCreateDataForAudioUnit(sine, *sineOut);
    EXPECT_FALSE(generator->hasInputData());
    EXPECT_EQ(generator->dataObjectIndicesForInput(false), (Elements{0}));
    EXPECT_EQ(generator->typeOfDataObjectForElement(0, false), AUConfigurationData::kTrack);
    EXPECT_EQ(generator->nameOfDataObjectForElement(0, false), "Generator 3");

    // Two elements: tracks without names; an element without channels gets none.
    const CAAudioUnit two = modeltest::openUnit(modeltest::twoStereoOutputs);
    auto twoOut = AUChannelConfigurationProfile::initWithAudioUnit(two, false);
    // Element 1 now has no channels, while element 0 keeps its two.
    twoOut->setNumChannels(0, 1);
    const auto pair = AddAUSourceCreateDataForAudioUnit(two, *twoOut);
    EXPECT_EQ(pair->typeOfDataObjectForElement(0, false), AUConfigurationData::kTrack);
    EXPECT_EQ(pair->typeOfDataObjectForElement(1, false), AUConfigurationData::kNone);
    // The entry exists although its type is kNone; hasElementIndex tells an unconnected element
    // from one without an entry.
    EXPECT_TRUE(pair->hasElementIndex(1, false));
    EXPECT_EQ(pair->nameOfDataObjectForElement(0, false), std::nullopt);

    // An instrument with dynamic inputs: device inputs from channel 0 feed each input element.
    SetAddAUSourceInstrumentNumber(2);
    const CAAudioUnit instrument = modeltest::openUnit(modeltest::dynamicInputInstrument);
    auto in = AUChannelConfigurationProfile::initWithAudioUnit(instrument, true);
    // The inputs now have 2 and 1 channels.
    in->addElementWithNumChannels(1);
    const auto out = AUChannelConfigurationProfile::initWithAudioUnit(instrument, false);
    const auto data = AddMIDITrackCreateDataForAudioUnit(instrument, in.get(), *out);
    EXPECT_EQ(data->nameOfDataObjectForElement(0, false), "Instrument 2");
    EXPECT_EQ(data->dataObjectIndicesForInput(true), (Elements{0, 1}));
    // Every element starts at device channel 0, so the second one shares the first channel instead
    // of continuing at 2.
    for (const auto& [element, channels] : {std::pair{0, 2}, std::pair{1, 1}}) {
        EXPECT_EQ(data->typeOfDataObjectForElement(element, true), AUConfigurationData::kAudioInput);
        EXPECT_EQ(data->startChannelOfDataObjectForElement(element, true), 0);
        EXPECT_EQ(data->numChannelsOfDataObjectForElement(element, true), channels);
    }

    // Fixed inputs are left unconnected; no input configuration adds no input side.
    const CAAudioUnit fixedInstrument = modeltest::openUnit(korvo::testunits::instrument);
    const auto fixedIn = AUChannelConfigurationProfile::initWithAudioUnit(fixedInstrument, true);
    const auto fixedOut = AUChannelConfigurationProfile::initWithAudioUnit(fixedInstrument, false);
    // The checks below hold for fixed inputs only, so the test stops here if the unit has changed.
    ASSERT_FALSE(fixedIn->isDynamic());
    const auto fixedData = AddMIDITrackCreateDataForAudioUnit(fixedInstrument, fixedIn.get(), *fixedOut);
    EXPECT_EQ(fixedData->typeOfDataObjectForElement(0, true), AUConfigurationData::kNone);
    EXPECT_TRUE(fixedData->hasElementIndex(0, true));
    // The input profile is passed as a pointer because it may be left out; the output profile is
    // required and passed by reference.
    EXPECT_FALSE(AddMIDITrackCreateDataForAudioUnit(fixedInstrument, nullptr, *fixedOut)->hasInputData());
}
