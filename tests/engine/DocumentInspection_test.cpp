// Questions asked of saved session data before a document opens it.

#include "engine/CAEDocumentInspection.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"
#include "tests/engine/support/PropertyListTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace korvo;
using core::Ref;

using plisttest::Plist;
using plisttest::Unit;

// Turns the name list into plain strings so that a test can compare order and duplicates with one
// vector equality. Each entry must be a string value, because the cast result is used directly.
std::vector<std::string> Names(const core::Array* names)
{
    std::vector<std::string> out;
    // A null list gives an empty vector; CollectMissingUnitNames leaves its list null when nothing
    // is missing.
    if (names)
        for (const auto& v : names->values())
            out.push_back(core::valueCast<core::String>(v.get())->utf8());
    return out;
}

class DocumentInspection : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite. The units registered here are
    // what let the Korvo Test entries count as installed in the missing-unit test.
    static void SetUpTestSuite() { testunits::registerTestUnits(); }
};

TEST_F(DocumentInspection, AudioInputIsUsedOnlyWithInputChannelsSaved)
{
    struct Case {
        const char* what;
        std::string body;
        bool uses;
    };
    // The question is answered from the saved channel count alone: 2 gives true, 0 gives false. A
    // missing key, a value of the wrong type or a root that is no dictionary gives false as well,
    // not an error.
    const Case cases[] = {
        {"two channels", "<dict><key>audio device used</key><dict><key>in channels</key><integer>2</integer></dict></dict>",
         true},
        {"no channels", "<dict><key>audio device used</key><dict><key>in channels</key><integer>0</integer></dict></dict>",
         false},
        {"no in channels", "<dict><key>audio device used</key><dict/></dict>", false},
        {"no device", "<dict/>", false},
        {"device of the wrong type", "<dict><key>audio device used</key><string>x</string></dict>", false},
        {"not a dictionary", "<array/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The property list is a temporary that lives until the end of this statement, so the raw
        // pointer from get() stays valid for the call.
        EXPECT_EQ(SavedDocumentUsesAudioInput(Plist(c.body).get()), c.uses);
    }
    EXPECT_FALSE(SavedDocumentUsesAudioInput(nullptr));
}

// The device input channels a document needs: the highest end of the device
// inputs of its strips and instrument inputs, whatever the saved device had.
TEST_F(DocumentInspection, DeviceInputChannelsAreTheHighestEndOfTheSavedDeviceInputs)
{
    // Builds a key and its dictionary without an enclosing dict, so the caller wraps it in a strip
    // or an input entry. The start channel counts from 0: start 2 with count 2 is what a user
    // calls channels 3-4, and it ends at 2 + 2 = 4.
    auto range = [](int start, int count) {
        return "<key>audio source</key><dict><key>start channel</key><integer>" + std::to_string(start) +
               "</integer><key>number channels</key><integer>" + std::to_string(count) + "</integer></dict>";
    };
    // The saved device has 2 input channels here on purpose. The first case still expects 0 and
    // others expect more than 2, which shows that the answer comes from the strips and not from
    // the device.
    auto strips = [](const std::string& list) {
        return "<dict><key>audio device used</key><dict><key>in channels</key><integer>2</integer></dict>"
               "<key>track mixer</key><dict><key>strips</key><array>" +
               list + "</array></dict></dict>";
    };
    struct Case {
        const char* what;
        std::string body;
        std::uint32_t channels;
    };
    // Each expected value is start plus count, and the largest one wins: 6 + 1 = 7 beats 0 + 2 =
    // 2, and the instrument input gives 9 + 2 = 11. The limit is inclusive, so 254 + 2 = 256
    // counts, while 255 + 2 = 257 gives 0. A negative start, a zero count or a missing count gives
    // 0 too.
    const Case cases[] = {
        {"no device input", strips("<dict/>"), 0},
        {"a stereo strip on 3-4", strips("<dict>" + range(2, 2) + "</dict>"), 4},
        {"the highest of two strips", strips("<dict>" + range(6, 1) + "</dict><dict>" + range(0, 2) + "</dict>"), 7},
        {"an instrument input",
         "<dict><key>synth list</key><array><dict><key>inputs</key><dict><key>0</key><dict>" + range(9, 2) +
             "</dict></dict></dict></array></dict>",
         11},
        {"the last two of 256", strips("<dict>" + range(254, 2) + "</dict>"), 256},
        {"beyond 256 (refused by the restore)", strips("<dict>" + range(255, 2) + "</dict>"), 0},
        {"a negative start", strips("<dict>" + range(-1, 2) + "</dict>"), 0},
        {"no channels", strips("<dict>" + range(4, 0) + "</dict>"), 0},
        {"a range without its count",
         strips("<dict><key>audio source</key><dict><key>start channel</key><integer>4</integer></dict></dict>"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SavedDocumentDeviceInputChannels(Plist(c.body).get()), c.channels);
    }
    // No document at all needs no channels, the same answer as for a document without device
    // inputs.
    EXPECT_EQ(SavedDocumentDeviceInputChannels(nullptr), 0u);
}

TEST_F(DocumentInspection, MissingUnitsAreNamedOnceWhereverTheySit)
{
    // Two inserts of one missing effect in two tracks, a missing generator in the
    // source list, a missing unit without a name, installed units, and a "unit"
    // nested inside a unit dictionary (not looked at).
    const std::string missingEffect = Unit("aufx", "gone", "nobd", "Nobody: Gone");
    const std::string body =
        "<dict><key>au source list</key><array><dict>" + Unit("augn", "lost", "nobd", "Nobody: Lost") +
        "</dict></array><key>track mixer</key><dict><key>strips</key><array>"
        "<dict><key>effects</key><array><dict>" + missingEffect + "</dict><dict>" +
        Unit("aufx", "gain", "test", "Korvo Test: Gain") + "</dict></array></dict>"
        "<dict><key>effects</key><array><dict>" + missingEffect + "</dict><dict>" +
        Unit("aufx", "anon", "nobd", nullptr) + "</dict><dict>" + Unit("aufx", "stat", "test", "Korvo Test: State") +
        "<key>inner</key><dict>" + Unit("aufx", "deep", "nobd", "Nobody: Inner") + "</dict></dict>"
        "</array></dict></array></dict></dict>";
    Ref<core::Array> missing;
    ASSERT_EQ(CollectMissingUnitNames(Plist(body).get(), missing), 0);
    // The order is that of first discovery, with the source list ahead of the strips. The effect
    // used in two strips appears once, the unit without a name adds nothing, and the one nested
    // under "inner" is left out.
    EXPECT_EQ(Names(missing.get()), (std::vector<std::string>{"Nobody: Lost", "Nobody: Gone"}));

    const std::string installed = "<dict><key>track mixer</key><dict><key>strips</key><array><dict>"
                                  "<key>effects</key><array><dict>" +
                                  Unit("aufx", "gain", "test", "Korvo Test: Gain") + "</dict></array></dict>"
                                  "</array></dict></dict>";
    // The list starts out non-null, so finding it null afterwards proves that the call resets its
    // output when nothing is missing. Starting from null would not show that.
    missing = core::Array::create();
    ASSERT_EQ(CollectMissingUnitNames(Plist(installed).get(), missing), 0);
    EXPECT_FALSE(missing);
}

TEST_F(DocumentInspection, DeeplyNestedDataIsWalkedOnlyToTheBoundAndSaysSo)
{
    // A missing unit at the bottom of a nest far deeper than any session.
    Ref<core::Value> bottom = Plist("<dict>" + Unit("aufx", "deep", "nobd", "Nobody: Deep") + "</dict>");
    // Only a reference is taken, so the same bottom dictionary serves again for the shallow nest
    // below.
    Ref<core::Value> nest = bottom;
    // Odd levels add one dictionary and even levels add a dictionary holding an array, so the walk
    // has to bound its depth through both kinds of container. The 10000 passes add 5000 + 2 * 5000
    // = 15000 containers.
    for (int level = 0; level < 10000; ++level) {
        Ref<core::MutableDictionary> outer = core::MutableDictionary::create();
        if (level % 2) {
            outer->set("next", nest);
        } else {
            Ref<core::MutableArray> array = core::MutableArray::create();
            array->append(nest);
            outer->set("list", array);
        }
        nest = outer;
    }
    // The capture has to exist before the call whose message it is asked about.
    core::LogCapture log;
    Ref<core::Array> missing;
    // Reaching the bound is reported as -1 and not as 0 with nothing found, so a caller can tell
    // an unfinished walk from a document that has its units. The list stays null.
    EXPECT_EQ(CollectMissingUnitNames(nest.get(), missing), -1);
    EXPECT_FALSE(missing);
    EXPECT_TRUE(log.contains("nests deeper"));

    // Within the bound the same unit is found.
    Ref<core::Value> shallow = bottom;
    // Adds kMaxInspectionDepth - 1 wrappers. With the bottom dictionary itself that makes exactly
    // kMaxInspectionDepth nested dictionaries above the unit, the deepest nest that this test
    // requires to be searched to its end.
    for (std::size_t level = 0; level + 1 < kMaxInspectionDepth; ++level) {
        Ref<core::MutableDictionary> outer = core::MutableDictionary::create();
        outer->set("next", shallow);
        shallow = outer;
    }
    ASSERT_EQ(CollectMissingUnitNames(shallow.get(), missing), 0);
    EXPECT_EQ(Names(missing.get()), (std::vector<std::string>{"Nobody: Deep"}));
}

TEST_F(DocumentInspection, ClockIsSupported) { EXPECT_TRUE(IsClockSupported()); }

} // namespace
