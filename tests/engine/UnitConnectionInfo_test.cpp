// Connection lists of a unit: the saved form of device-input entries, its
// refusals, the debug text, and the graph snapshots of a unit's connections.
#include "engine/UnitConnectionInfo.h"

#include "engine/CAEMixer.h"
#include "engine/CAESession.h"
#include "engine/NodeConnectionList.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/core/PropertyList.h"
#include "support/SessionTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

using korvo::au::Scope;
namespace core = korvo::core;
namespace status = korvo::status;

// Runs a print function against a stream in memory and returns what it wrote, so the debug text
// can be compared as a string.
std::string PrintText(const std::function<void(FILE*)>& print)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* file = open_memstream(&buffer, &size);
    print(file);
    // The buffer and its size are only settled once the stream is flushed or closed, so the close
    // has to come before the string is built. The buffer belongs to the caller, hence the free
    // after the copy.
    std::fclose(file);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// The arguments are 64 bits wide and go in unchecked, so the refusal cases can write values such
// as -1 or 1000000 through the same helper as the good entries.
core::Ref<core::MutableDictionary> DeviceEntry(std::int64_t element, std::int64_t start, std::int64_t count)
{
    auto dict = core::MutableDictionary::create();
    dict->set("element ID", core::Number::fromSInt64(element));
    dict->set("start channel", core::Number::fromSInt64(start));
    dict->set("number channels", core::Number::fromSInt64(count));
    return dict;
}

TEST(UnitConnectionInfo, SavesPrintsAndRestoresTheSameConnections)
{
    UnitConnectionInfo info(nullptr, Scope::input);
    info.AddDeviceChannels(1, 2, 2);
    // Channels 254 and 255 end exactly at 256, the last end that Restore takes. The next entry has
    // a lower element than this one, so the checks below also show that order of adding is kept
    // and nothing is sorted.
    info.AddDeviceChannels(3, 254, 2);
    info.AddDeviceChannels(2, 0, 1);

    core::Ref<core::MutableArray> saved;
    ASSERT_EQ(info.Save(saved), status::ok);
    ASSERT_EQ(saved->count(), 3u);
    const core::Dictionary* first = saved->get<core::Dictionary>(0);
    ASSERT_NE(first, nullptr);
    // Three keys and no more: neither the kind nor the source of an entry is written out.
    EXPECT_EQ(first->count(), 3u);
    EXPECT_EQ(first->get<core::Number>("element ID")->sint32(), 1);
    EXPECT_EQ(first->get<core::Number>("start channel")->sint32(), 2);
    EXPECT_EQ(first->get<core::Number>("number channels")->sint32(), 2);

    // Through the XML form, as a document holds it.
    std::string error;
    core::Ref<core::Value> read = core::readXmlPropertyList(core::writeXmlPropertyList(*saved), &error);
    ASSERT_TRUE(read) << error;
    UnitConnectionInfo back(nullptr, Scope::input);
    ASSERT_EQ(back.Restore(read.get()), status::ok);
    ASSERT_EQ(back.GetCount(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.GetEntry(i)->mKind, UnitConnectionInfo::kDeviceChannels);
        EXPECT_EQ(back.GetEntry(i)->mElement, info.GetEntry(i)->mElement);
        EXPECT_EQ(back.GetEntry(i)->mStartChannel, info.GetEntry(i)->mStartChannel);
        EXPECT_EQ(back.GetEntry(i)->mNumChannels, info.GetEntry(i)->mNumChannels);
        // Restored device entries have no source, and their kind is set by Restore, since the
        // saved form carries neither.
        EXPECT_EQ(back.GetEntry(i)->mSource, nullptr);
    }
    // One past the last entry gives null, so a caller can walk the list until it ends.
    EXPECT_EQ(back.GetEntry(3), nullptr);

    const std::string text = PrintText([&](FILE* f) { back.Print(f); });
    EXPECT_EQ(text, PrintText([&](FILE* f) { info.Print(f); }));
    EXPECT_EQ(text, "Connection Info: Inputs, 3 Connections\n"
                    "\t# AU Element:1, StartChan:2, NumChans:2\n"
                    "\t# AU Element:3, StartChan:254, NumChans:2\n"
                    "\t# AU Element:2, StartChan:0, NumChans:1\n");
}

TEST(UnitConnectionInfo, PrintsEmptyListsAndInvalidEntries)
{
    UnitConnectionInfo outputs(nullptr, Scope::output);
    EXPECT_EQ(PrintText([&](FILE* f) { outputs.Print(f); }), "Connection Info: Outputs, No Connections\n");
    UnitConnectionInfo::Entry odd;
    odd.mKind = 7;
    outputs.AddEntry(odd);
    // An entry of unknown kind still counts in the heading, although its own line shows none of
    // its values.
    EXPECT_EQ(PrintText([&](FILE* f) { outputs.Print(f); }),
              "Connection Info: Outputs, 1 Connections\n* * * * * * Invalid Entry * * * * * * *\n");
    // Entries of an unknown kind are left out of the saved form.
    core::Ref<core::MutableArray> saved;
    ASSERT_EQ(outputs.Save(saved), status::ok);
    EXPECT_EQ(saved->count(), 0u);
}

TEST(UnitConnectionInfo, TrackEntriesAreNeverSaved)
{
    UnitConnectionInfo outputs(nullptr, Scope::output);
    outputs.AddDeviceChannels(0, 0, 2);
    outputs.AddTrack(1, nullptr);
    core::Ref<core::MutableArray> saved;
    // One track entry fails the whole save. The device entry before it isn't handed out either,
    // and `saved` stays null, unlike the case of an unknown kind, where the save succeeds with an
    // empty array.
    EXPECT_EQ(outputs.Save(saved), status::badArgument);
    EXPECT_FALSE(saved);
}

TEST(UnitConnectionInfo, RestoreRefusesWhatItCannotTake)
{
    auto noStart = core::MutableDictionary::create();
    noStart->set("element ID", core::Number::fromSInt32(2));
    noStart->set("number channels", core::Number::fromSInt32(1));

    struct Case {
        const char* what;
        core::Ref<core::Value> value;
        // Entries are added as they are read and are not taken back on failure. In the second case
        // below the first entry is good and the next lacks its start channel, so Restore fails
        // with a count of 1.
        std::uint32_t entriesAfter; // what stays of the list's read entries
    };
    auto arrayOf = [](std::initializer_list<core::Ref<core::Value>> items) {
        auto a = core::MutableArray::create();
        for (const auto& item : items)
            a->append(item);
        return core::Ref<core::Value>(a);
    };
    // The numeric cases sit at the edges of what is accepted. Start 255 with 2 channels ends at
    // 257, one beyond the limit of 256, and a count of 0 is refused even with a valid start.
    const Case cases[] = {
        {"not an array", DeviceEntry(0, 0, 1), 0},
        {"no start channel after a good entry", arrayOf({DeviceEntry(0, 0, 1), noStart}), 1},
        {"an element that is not a dictionary", arrayOf({core::Number::fromSInt32(3)}), 0},
        {"a negative element", arrayOf({DeviceEntry(-1, 0, 1)}), 0},
        {"an element far beyond any unit", arrayOf({DeviceEntry(1000000, 0, 1)}), 0},
        {"channels ending beyond 256", arrayOf({DeviceEntry(0, 255, 2)}), 0},
        {"no channels", arrayOf({DeviceEntry(0, 3, 0)}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitConnectionInfo info(nullptr, Scope::input);
        EXPECT_EQ(info.Restore(c.value.get()), status::badArgument);
        EXPECT_EQ(info.GetCount(), c.entriesAfter);
    }

    // A list that already holds entries takes nothing.
    UnitConnectionInfo full(nullptr, Scope::input);
    full.AddDeviceChannels(4, 0, 2);
    // The offered entry is a good one, so the refusal can only come from the list not being empty.
    // Restoring therefore needs a fresh list, including after a failed attempt that left entries
    // behind.
    EXPECT_EQ(full.Restore(arrayOf({DeviceEntry(0, 0, 1)}).get()), status::badArgument);
    ASSERT_EQ(full.GetCount(), 1u);
    EXPECT_EQ(full.GetEntry(0)->mElement, 4u);
}

class NodeConnectionListTest : public sessiontest::SessionOnVirtualDevice {};

TEST_F(NodeConnectionListTest, ListsTheConnectionsOfEitherSideOfAUnit)
{
    ASSERT_EQ(CreateSession({2, 2, 1}), status::ok);
    const CAAudioUnit outputMixer = mSession->GetOutputMixer()->GetMixerUnit();

    NodeConnectionList inputs(mSession, outputMixer, Scope::input);
    ASSERT_EQ(inputs.GetStatus(), status::ok);
    ASSERT_EQ(inputs.GetCount(), 3u);
    // This is a position in the graph and not an ID, so it holds only as long as the session keeps
    // the order of its nodes.
    const korvo::au::NodeID returnNode = mSession->GetGraph()->nodeAt(2);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Both start at 99, a value that none of the three entries has, so an output that GetEntry
        // failed to set would be noticed.
        std::uint32_t element = 99, otherElement = 99;
        CAAudioUnit other;
        ASSERT_TRUE(inputs.GetEntry(i, element, other, otherElement));
        EXPECT_EQ(element, i);
        EXPECT_EQ(other.GetAUNode(), returnNode);
        EXPECT_EQ(otherElement, i);
    }
    std::uint32_t element = 0, otherElement = 0;
    CAAudioUnit other;
    EXPECT_FALSE(inputs.GetEntry(3, element, other, otherElement));

    NodeConnectionList outputs(mSession, outputMixer, Scope::output);
    ASSERT_EQ(outputs.GetStatus(), status::ok);
    ASSERT_EQ(outputs.GetCount(), 1u);
    EXPECT_EQ(outputs.GetEntry(0)->mElement, 0u);
    EXPECT_TRUE(outputs.GetEntry(0)->mOther == mSession->GetOutputUnit());
    EXPECT_EQ(outputs.GetEntry(0)->mOtherElement, 0u);
    EXPECT_TRUE(outputs.HasConnections());

    // A handle whose unit is not the unit of its node, and one with no node.
    CAAudioUnit stranger(CAComponent(korvo::testunits::gain.type, korvo::testunits::gain.subType,
                                     korvo::testunits::gain.manufacturer));
    // The handle pairs the mixer's node with the gain unit, which never was in the graph. The list
    // is refused although the node itself exists and has connections.
    NodeConnectionList misplaced(mSession, CAAudioUnit(outputMixer.GetAUNode(), stranger.GetAudioUnit()),
                                 Scope::input);
    EXPECT_EQ(misplaced.GetStatus(), status::generalFailure);
    EXPECT_FALSE(misplaced.HasConnections());
    NodeConnectionList bare(mSession, stranger, Scope::input);
    // For a handle without a node only failure is required, not a certain status. In both cases
    // HasConnections gives false, so code that needs to tell an error from an unconnected unit has
    // to ask GetStatus first.
    EXPECT_NE(bare.GetStatus(), status::ok);
    EXPECT_FALSE(bare.HasConnections());
}

} // namespace
