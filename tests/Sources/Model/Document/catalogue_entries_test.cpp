// Catalogue entries: names and their order, channel-configuration labels, and
// the insert menus of a slot read from a session's strip and the catalogue.
#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAEffectStripBase.h"
#include "platform/app/Localization.h"
#include "platform/units/BuiltInUnits.h"
#include "support/CatalogueTestSupport.h"
#include "support/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cataloguetest;
using korvo::fourcc;
using korvo::au::ComponentDescription;
namespace ct = korvo::au::componentType;

namespace {

// Channel counts and the label expected for them. An empty label stands for counts that have none:
// in the cases below that happens as soon as one side is 0 or 9.
struct LabelCase {
    long in, out;
    const char* label;
};

TEST(ChannelLabels, LabelsOfChannelPairsAndKeys)
{
    // Equal counts give a single label, differing counts give both parts joined by " -> ". The
    // pair 2 and 9 shows that one side out of range empties the whole label, so no half label such
    // as "Stereo -> " comes out.
    const std::vector<LabelCase> cases{
        {1, 1, "Mono"},          {2, 2, "Stereo"},          {8, 8, "8 Channel"}, {1, 2, "Mono -> Stereo"},
        {2, 6, "Stereo -> 6 Channel"}, {0, 2, ""}, {9, 9, ""}, {2, 9, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InsertEffect::localizedStringForInputs(c.in, c.out), c.label) << c.in << "-" << c.out;
    // A key is the counts written as text. A lone number stands for both sides, so "4" reads like
    // 4 in and 4 out, and a part that is not a number gives an empty label.
    EXPECT_EQ(InsertEffect::localizedStringForKey("1-2"), "Mono -> Stereo");
    EXPECT_EQ(InsertEffect::localizedStringForKey("4"), "4 Channel");
    EXPECT_EQ(InsertEffect::localizedStringForKey("x-2"), "");

    // A pair is translated as a whole; its parts are looked up one by one.
    korvo::app::setLocalizationTable("", {{"Mono -> Stereo", "Mono zu Stereo"}, {"Stereo", "Zweikanal"}});
    // The table has no entry for "Mono", so this result can only come from the entry for the whole
    // pair.
    EXPECT_EQ(InsertEffect::localizedStringForInputs(1, 2), "Mono zu Stereo");
    EXPECT_EQ(InsertEffect::localizedStringForInputs(2, 2), "Zweikanal");
    long in = 0, out = 0;
    // Decoding matches against the translated labels, and a label without an arrow sets both
    // counts, so "Zweikanal" gives 2 and 2.
    InsertEffect::decodeInputs(&in, &out, "Zweikanal");
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out, 2);
    // While "Stereo" is translated its English form no longer decodes. Label text is therefore
    // only good under the localization that produced it.
    EXPECT_FALSE(InsertEffect::isValidInputOutputString("Stereo"));
    // The tables are global state. Without this the German labels would leak into the tests that
    // run later in the same process.
    korvo::app::clearLocalizationTables();
}

// A label text, the two counts expected after decoding it, and whether the text as a whole counts
// as valid.
struct DecodeCase {
    const char* text;
    long in, out; // starting from 7, 7
    bool valid;
};

TEST(ChannelLabels, DecodingLabels)
{
    // The two sides are decoded independently, and a side that matches nothing leaves its count
    // alone. The separator includes its spaces: "Mono->Stereo" is not split, matches no single
    // label either, and changes nothing.
    const std::vector<DecodeCase> cases{
        {"4 Channel", 4, 4, true},
        {"Mono -> Stereo", 1, 2, true},
        {"Stereo -> 8 Channel", 2, 8, true},
        {"Mono -> Bogus", 1, 7, true},   // the first part alone makes a valid text
        {"Bogus -> Stereo", 7, 2, true}, // and so does the second
        {"Bogus", 7, 7, false},          // nothing matches: both stay
        {"", 7, 7, false},
        {"Mono->Stereo", 7, 7, false},
    };
    for (const auto& c : cases) {
        // No text in the table decodes to 7, so a 7 found afterwards proves that the count was not
        // written.
        long in = 7, out = 7;
        InsertEffect::decodeInputs(&in, &out, c.text);
        EXPECT_EQ(in, c.in) << c.text;
        EXPECT_EQ(out, c.out) << c.text;
        EXPECT_EQ(InsertEffect::isValidInputOutputString(c.text), c.valid) << c.text;
    }
}

// This generator and the instrument below have names that differ only in case, "alpha" and
// "Alpha", which lets the tests separate the effect of the name from that of the type.
const ComponentDescription kLower{ct::generator, fourcc("alp1"), fourcc("wxyz")};
const ComponentDescription kUpper{ct::musicDevice, fourcc("alp2"), fourcc("wxyz")};
const ComponentDescription kBeta{ct::effect, fourcc("beta"), fourcc("wxyz")};
const ComponentDescription kMusicEffect{ct::musicEffect, fourcc("mfx1"), fourcc("wxyz")};
// Registered with an empty name, to reach the placeholder texts.
const ComponentDescription kNameless{ct::effect, fourcc("nmls"), fourcc("wxyz")};
// Its name is full of format sequences, which must not be interpreted when the name goes into a
// message. The code is padded with a space because it needs four characters.
const ComponentDescription kOddName{ct::effect, fourcc("odd "), fourcc("wxyz")};

// Registers the six units above in a registry of its own and builds catalogue entries from their
// components. gtest makes a new fixture for each test, so nothing is carried over.
class EntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Shape s;
        // By the Audio Unit convention -1, -1 means any channel count, as long as input and output
        // are the same. Channel counts play no part in these tests.
        s.configs = {{-1, -1}};
        mUnits.add(kLower, "Wxyz: alpha", s);
        mUnits.add(kUpper, "Wxyz: Alpha", s);
        mUnits.add(kBeta, "Wxyz: Beta", s);
        mUnits.add(kMusicEffect, "Wxyz: Music Effect", s);
        mUnits.add(kNameless, "", s);
        mUnits.add(kOddName, "Wxyz: 50% %@ %1 Wet", s);
    }
    // Looks the unit up in the fixture's registry and not in the shared one, so the description
    // has to be among those added in SetUp.
    CAComponent component(const ComponentDescription& d) { return CAComponent(mUnits.registry().find(d)); }

    FixtureRegistry mUnits;
};

TEST_F(EntryTest, NamesOrderAndEquality)
{
    const auto lower = AUSource::AUSourceWithComponent(component(kLower), false);
    const auto upper = MusicDevice::musicDeviceWithComponent(component(kUpper), true);
    const InsertEffect beta(component(kBeta), true, false, false);
    const InsertEffect musicEffect(component(kMusicEffect), false, false, true);
    const InsertEffect nameless(component(kNameless), false, false, false);

    // The registered name "Wxyz: alpha" is split at the colon: the part before it is the
    // manufacturer, the part after it the device name.
    EXPECT_EQ(lower->deviceName(), "alpha");
    EXPECT_EQ(lower->manufacturer(), "Wxyz");
    // The order ignores case, so "alpha" and "Alpha" compare as 0, and a generator and an
    // instrument with such names are also equal. Otherwise the result is -1 or 1, as with "alpha"
    // before "Beta".
    EXPECT_EQ(lower->compare(*upper), 0);
    EXPECT_TRUE(lower->isEqual(*upper));
    EXPECT_EQ(lower->compare(beta), -1);
    EXPECT_EQ(beta.compare(*upper), 1);
    // An instrument equals only generator and instrument entries of its name.
    EXPECT_TRUE(upper->isEqual(*lower));
    // Built from the same component as the generator, but as an insert. Equality is not symmetric
    // here: the insert accepts the instrument by its name, the instrument refuses the insert, so
    // the two operands must not be swapped.
    const InsertEffect alphaInsert(component(kLower), false, false, false);
    EXPECT_TRUE(alphaInsert.isEqual(*upper));
    EXPECT_FALSE(upper->isEqual(alphaInsert));

    EXPECT_EQ(nameless.name(), "Unnamed Audio Unit");
    EXPECT_EQ(nameless.manufacturer(), "Unknown Manufacturer");
    EXPECT_EQ(nameless.compareManufacturers(beta), -1); // "Unknown Manufacturer" < "Wxyz"

    EXPECT_TRUE(upper->hasCustomView());
    // Of the three flags given to beta only the first is set, and only the input side chain is
    // reported for it.
    EXPECT_TRUE(beta.supportsInputSideChains());
    EXPECT_FALSE(beta.supportsOutputSideChains());
    EXPECT_FALSE(beta.supportsMIDI());
    EXPECT_TRUE(musicEffect.supportsMIDI());
    EXPECT_TRUE(upper->supportsMIDI());
    EXPECT_FALSE(lower->supportsMIDI());
}

TEST_F(EntryTest, ComponentErrorsAlertWithTheNameAsItStands)
{
    // The runner installed below records each request here by reference in place of showing it, so
    // it must be gone before this vector is.
    std::vector<AlertRequest> alerts;
    const AlertRunner previous = SetAlertRunner([&](const AlertRequest& r) {
        alerts.push_back(r);
        return kAlertDefaultReturn;
    });
    const InsertEffect odd(component(kOddName), false, false, false);
    odd.handleComponentError(-50, "add the effect");
    // Restored before the first ASSERT, because a failing ASSERT leaves the function at once and
    // would keep a runner that refers to dead locals.
    SetAlertRunner(previous);

    ASSERT_EQ(alerts.size(), 1u);
    // The action text and the name are put into the sentence unchanged. Had the name been used as
    // a format, its "%@" and "%1" would have been replaced or lost.
    EXPECT_EQ(alerts[0].message, "Korvo cannot add the effect \"50% %@ %1 Wet\" because an error has occurred.");
    EXPECT_EQ(alerts[0].informativeText, "Result Code: -50");
    EXPECT_EQ(alerts[0].defaultButton, "OK");
    EXPECT_FALSE(alerts[0].alternateButton);
}

TEST(DefaultMusicDevice, IsTheGeneralMIDIInstrument)
{
    // The units have to be registered before the default device is looked up.
    modeltest::registerModelTestUnits();
    const auto device = MusicDevice::defaultMusicDevice();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->component().Desc().componentSubType, fourcc("dls "));
    EXPECT_EQ(device->component().Desc().componentManufacturer, fourcc("nrva"));
    EXPECT_TRUE(device->hasCustomView());
}

// Insert menus of a slot: units the strips can take live in the shared
// registry; the catalogue offers a list under 1-1, 1-2, 2-2, 2-6 and 6-6.
const ComponentDescription kStereoInsert{ct::effect, fourcc("st22"), fourcc("krvc")};
// Each of these units accepts exactly one pair of counts, so a strip holding it has known counts
// on both sides of every slot.
const ComponentDescription kUpMix{ct::effect, fourcc("up26"), fourcc("krvc")};
const ComponentDescription kMonoInsert{ct::effect, fourcc("mo11"), fourcc("krvc")};
const ComponentDescription kMonoToStereo{ct::effect, fourcc("up12"), fourcc("krvc")};

// Works with two registries. Strips take their inserts from the shared one, while the catalogue is
// built from the fixture's own, so the menus do not change with whatever else the test process has
// registered.
class NameTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        korvo::units::registerBuiltIns();
        korvo::au::Registry::shared().ensureRegistered("korvo-name-tree-test-units", [](korvo::au::Registry& r) {
            for (const auto& [d, configs] :
                 {std::pair{kStereoInsert, std::vector<korvo::au::ChannelInfo>{{2, 2}}},
                  std::pair{kUpMix, std::vector<korvo::au::ChannelInfo>{{2, 6}}},
                  std::pair{kMonoInsert, std::vector<korvo::au::ChannelInfo>{{1, 1}}},
                  std::pair{kMonoToStereo, std::vector<korvo::au::ChannelInfo>{{1, 2}}}}) {
                // Captured by value in the factory below, since the factory is called long after
                // this loop variable is gone.
                Shape shape;
                shape.configs = configs;
                r.add(d, "Krvc: " + korvo::fourccString(d.subType),
                      [shape](const korvo::au::Component& c) { return makeShapedUnit(c.description(), shape); });
            }
        });
    }

    void SetUp() override
    {
        Shape s;
        // Every unit added here supports the same five pairs, so each kind of menu can be tested
        // with the same counts. 2-1 is left out on purpose; a test below relies on its absence.
        s.configs = {{1, 1}, {1, 2}, {2, 2}, {2, 6}, {6, 6}};
        mUnits.add({ct::effect, fourcc("tree"), fourcc("wxyz")}, "Wxyz: Tree", s);
        mUnits.add({ct::panner, fourcc("tree"), fourcc("wxyz")}, "Wxyz: Tree Panner", s);
        // Set only after the effect and the panner were added, so it is passed along with the two
        // converters alone.
        s.customView = true;
        mUnits.add({ct::formatConverter, fourcc("tree"), fourcc("wxyz")}, "Wxyz: Tree Converter", s);
        mUnits.add({ct::formatConverter, fourcc("splt"), fourcc("wxyz")}, "Wxyz: Tree Splitter", s);
        mCatalogue = InsertEffectManager::insertEffectManager(mUnits.registry());
    }

    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the session is disposed of while its
        // virtual device still exists. Strips obtained from the session must not be used after
        // this.
        if (mSession)
            CAESession::Dispose(mSession);
    }

    // Output bus 0 of a session whose buses have these widths.
    CAEffectStripBase* strip(std::vector<std::uint32_t> buses)
    {
        // The device comes first because the session is created on its id. Its 8 output channels
        // are enough for the widest set of buses used here, 2 + 6.
        mDevice = std::make_unique<modeltest::ScopedVirtualDevice>(
            modeltest::deviceConfig("name-tree", {}, {8}));
        EXPECT_EQ(CAESession::Create(std::uint32_t(buses.size()), buses.data(), mDevice->id(), &mSession), 0);
        // Null when the session could not be created, which is why callers assert on the result
        // before using it.
        return mSession ? mSession->GetSessionOutput()->GetBusStrip(0) : nullptr;
    }

    // Gives the catalogue's own list by pointer, so an expected tree refers to the very lists that
    // the menu should offer.
    const ManufacturerMap* effects(long in, long out) const
    {
        return mCatalogue->effectsHeirarchicalListWithInChannels(in, out);
    }

    FixtureRegistry mUnits;
    ScopedAppSupportFolder mFolder;
    std::shared_ptr<InsertEffectManager> mCatalogue;
    std::unique_ptr<modeltest::ScopedVirtualDevice> mDevice;
    CAESession* mSession = nullptr;
};

TEST_F(NameTreeTest, SlotsOfAStripOfferTheListsBetweenTheirNeighbours)
{
    // Stereo bus 0 in a session whose widest bus has 6 channels.
    CAEffectStripBase* s = strip({2, 6});
    ASSERT_TRUE(s);

    // An empty strip's only slot is first and last: stereo in, up to 6 out.
    long in = 0, out = 0;
    // The result is true for the first and the last slot, where the output count is an upper
    // limit, and false for a slot in the middle, where it is exact.
    EXPECT_TRUE(InsertEffect::nameTreeHelper(0, s, &in, &out));
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out, 6);
    // From 2 channels in and at most 6 out, the catalogue has lists for 2-2 and 2-6. The counts 3,
    // 4 and 5 have no list and leave no entry.
    EXPECT_EQ(InsertEffect::insertEffectsNameTreeForEffectAtIndex(0, s, mCatalogue.get()),
              (NameTree{{"Stereo", effects(2, 2)}, {"Stereo -> 6 Channel", effects(2, 6)}}));

    // stereo insert, stereo insert, 2 -> 6 up-mix
    ASSERT_EQ(s->InsertEffect(0, CAComponent(kStereoInsert.type, kStereoInsert.subType, kStereoInsert.manufacturer),
                              2, 2),
              0);
    ASSERT_EQ(s->InsertEffect(1, CAComponent(kStereoInsert.type, kStereoInsert.subType, kStereoInsert.manufacturer),
                              2, 2),
              0);
    // The up-mix goes last, since everything behind it sees 6 channels and the stereo inserts take
    // only 2.
    ASSERT_EQ(s->InsertEffect(2, CAComponent(kUpMix.type, kUpMix.subType, kUpMix.manufacturer), 2, 6), 0);

    // First slot before a stereo input: both counts 2.
    EXPECT_TRUE(InsertEffect::nameTreeHelper(0, s, &in, &out));
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(InsertEffect::insertEffectsNameTreeForEffectAtIndex(0, s, mCatalogue.get()),
              (NameTree{{"Stereo", effects(2, 2)}}));
    // Middle slot between a stereo output and the up-mix's stereo input.
    EXPECT_FALSE(InsertEffect::nameTreeHelper(1, s, &in, &out));
    EXPECT_EQ(InsertEffect::insertEffectsNameTreeForEffectAtIndex(1, s, mCatalogue.get()),
              (NameTree{{"Stereo", effects(2, 2)}}));
    // Last slot: after the up-mix, up to the widest bus.
    in = out = 0;
    // Slot 2 holds the up-mix itself. The input count is the output of the stereo insert before
    // it, and the limit of 6 comes from the other bus of the session.
    EXPECT_TRUE(InsertEffect::nameTreeHelper(2, s, &in, &out));
    EXPECT_EQ(in, 2);
    EXPECT_EQ(out, 6);
    // Past the end: after the 6-channel output.
    EXPECT_EQ(InsertEffect::insertEffectsNameTreeForEffectAtIndex(3, s, mCatalogue.get()),
              (NameTree{{"6 Channel", effects(6, 6)}}));

    // The other kinds read their own catalogues; an output track has no side-chain menu.
    EXPECT_EQ(InsertEffect::pannerNameTreeForEffectAtIndex(0, s, mCatalogue.get()),
              (NameTree{{"Stereo", mCatalogue->pannerHeirarchicalListWithInChannels(2, 2)}}));
    EXPECT_EQ(InsertEffect::converterNameTreeForEffectAtIndex(0, s, mCatalogue.get()),
              (NameTree{{"Stereo", mCatalogue->converterHeirarchicalListWithInChannels(2, 2)}}));
    EXPECT_EQ(InsertEffect::sidechainNameTreeForEffectAtIndex(0, s, false, mCatalogue.get()),
              (NameTree{{"Stereo", mCatalogue->sidechainHeirarchicalListWithInChannels(2, 2)}}));
    // No value at all, which differs from the empty tree that a null strip gives on the next line.
    EXPECT_FALSE(InsertEffect::sidechainNameTreeForEffectAtIndex(0, s, true, mCatalogue.get()));
    EXPECT_TRUE(InsertEffect::insertEffectsNameTreeForEffectAtIndex(0, nullptr, mCatalogue.get()).empty());
}

// Contrasts a first slot with a middle slot where both have 1 channel before them and 2 after
// them.
TEST_F(NameTreeTest, MonoSourceBeforeAStereoInput)
{
    // Mono bus 0: mono -> stereo insert, then a stereo insert.
    CAEffectStripBase* s = strip({1, 2});
    ASSERT_TRUE(s);
    const CAComponent monoToStereo(kMonoToStereo.type, kMonoToStereo.subType, kMonoToStereo.manufacturer);
    const CAComponent stereo(kStereoInsert.type, kStereoInsert.subType, kStereoInsert.manufacturer);
    const CAComponent mono(kMonoInsert.type, kMonoInsert.subType, kMonoInsert.manufacturer);
    ASSERT_EQ(s->InsertEffect(0, monoToStereo, 1, 2), 0);
    ASSERT_EQ(s->InsertEffect(1, stereo, 2, 2), 0);

    // The first slot, followed by a unit taking 2 channels: 1-1 under Mono, 1-2 under Mono -> Stereo.
    EXPECT_EQ(InsertEffect::insertEffectsNameTreeForEffectAtIndex(0, s, mCatalogue.get()),
              (NameTree{{"Mono", effects(1, 1)}, {"Mono -> Stereo", effects(1, 2)}}));

    // A middle slot between the same two counts: only the 1-2 list.
    ASSERT_EQ(s->InsertEffect(0, mono, 1, 1), 0);
    // The insertion at 0 moved the other units up, so slot 1 is now the mono to stereo unit. Its
    // input count of 1 comes from the mono insert, its output count of 2 from the stereo insert
    // behind it.
    long in = 0, out = 0;
    EXPECT_FALSE(InsertEffect::nameTreeHelper(1, s, &in, &out));
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 2);
    EXPECT_EQ(InsertEffect::insertEffectsNameTreeForEffectAtIndex(1, s, mCatalogue.get()),
              (NameTree{{"Mono -> Stereo", effects(1, 2)}}));

    // Strips never narrow, but the menu of a slot from stereo to mono would be
    // empty: the catalogue keeps no 2-1 list.
    NameTree down;
    // Called directly because no strip can produce this pair. A pair without a list must add no
    // key, not a key with an empty list.
    InsertEffect::addEffectsNameTreeInDictionary(down, 2, 1, false, *mCatalogue);
    EXPECT_TRUE(down.empty());
}

} // namespace
