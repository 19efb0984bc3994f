/*
 * Checks the table of output buses that maps each bus to a run of channels and holds its layout,
 * tag, azimuth range and in-use state. A fixture builds a three-bus table from channel counts
 * alone, and the tests then replace layouts, copy the table and switch buses off, reading the
 * results back through the getters. Two helpers support this: one turns azimuths into a layout,
 * the other captures the printed listing as a string for exact comparison.
 */
#include "engine/CAEOutputBusChannels.h"

#include "platform/audiounit/ChannelLayouts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using korvo::ChannelDescription;
namespace layouts = korvo::au::layouts;

constexpr std::uint32_t kSpherical = korvo::channelFlags::sphericalCoordinates;

// The layout gets tag 0, so its speakers are known only from the descriptions, one per azimuth in
// the given order, at elevation 0 and distance 1.
CAAudioChannelLayout SpeakersAt(std::initializer_list<float> azimuths)
{
    std::vector<ChannelDescription> d;
    for (float a : azimuths)
        d.push_back(ChannelDescription{korvo::channelLabel::useCoordinates, kSpherical, {a, 0, 1}});
    const auto bytes = layouts::make(0, d);
    return CAAudioChannelLayout(layouts::view(bytes));
}

std::string Printed(const CAEOutputBusChannels& buses)
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    buses.Print(f);
    // open_memstream guarantees text and size only after a flush or close, so the stream must be
    // closed before the string is built. The buffer then belongs to the caller and is released
    // with free.
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

// GoogleTest constructs a new fixture for each test, so changes to mBuses never carry over into
// another test.
class OutputBusTable : public ::testing::Test {
protected:
    // Start channels are running sums of these counts: 0, then 0+2=2, then 2+6=8, for a total of
    // 9.
    static constexpr std::uint32_t kCounts[] = {2, 6, 1};
    CAEOutputBusChannels mBuses{3, kCounts};
};

TEST_F(OutputBusTable, BusesFromChannelCounts)
{
    EXPECT_EQ(mBuses.GetNumberBuses(), 3u);
    EXPECT_EQ(mBuses.GetTotalNumberChannels(), 9u);
    struct Expected {
        std::uint32_t channels, start;
        bool constrained;
        float minAzimuth, maxAzimuth;
        korvo::ChannelLayoutTag tag;
        std::uint32_t descriptions;
    };
    // A minimum of 361 with a maximum of -361 is an inverted range, which marks a bus that has no
    // speaker positions yet.
    const Expected expected[] = {
        {2, 0, true, -30, 30, korvo::layoutTag::stereo, 2},
        {6, 2, false, 361, -361, 0, 0}, // empty until the document sets one
        {1, 8, true, 0, 0, korvo::layoutTag::mono, 1},
    };
    for (std::uint32_t bus = 0; bus < 3; ++bus) {
        SCOPED_TRACE(bus);
        const Expected& e = expected[bus];
        EXPECT_EQ(mBuses.GetNumberChannels(bus), e.channels);
        EXPECT_EQ(mBuses.GetStartChannel(bus), e.start);
        EXPECT_TRUE(mBuses.IsBusInUse(bus));
        EXPECT_EQ(mBuses.IsConstrained(bus), e.constrained);
        EXPECT_EQ(mBuses.GetMinAzimuth(bus), e.minAzimuth);
        EXPECT_EQ(mBuses.GetMaxAzimuth(bus), e.maxAzimuth);
        EXPECT_EQ(mBuses.GetAULayoutTag(bus), 0u);
        const korvo::ChannelLayout* layout = mBuses.GetLayout(bus)->GetLayout();
        // An assertion that stops the test, because the next lines dereference the pointer. Even
        // the bus without speakers must return a layout, with zero descriptions.
        ASSERT_NE(layout, nullptr);
        EXPECT_EQ(layout->tag, e.tag);
        EXPECT_EQ(layout->descriptionCount, e.descriptions);
    }
    // Stereo in description form, with speaker positions for panning.
    const auto stereo = mBuses.GetLayout(0)->GetLayout()->descriptionSpan();
    EXPECT_EQ(stereo[0].label, 1u);
    EXPECT_EQ(stereo[0].flags, kSpherical);
    EXPECT_EQ(stereo[1].label, 2u);
    EXPECT_EQ(stereo[1].coordinates[0], 30);
    EXPECT_EQ(mBuses.GetLayout(2)->GetLayout()->descriptionSpan()[0].label, 42u);
}

TEST_F(OutputBusTable, BadIndexAnswersNeutralValues)
{
    // 3 is the first index past the end, and 0xFFFFFFFF would wrap to 0 if a bounds check added
    // one to it.
    for (std::uint32_t bus : {3u, 0xFFFFFFFFu}) {
        EXPECT_EQ(mBuses.GetNumberChannels(bus), 0u);
        // Zero could not signal a bad index here, since it is the real start channel of bus 0.
        EXPECT_EQ(mBuses.GetStartChannel(bus), 0xFFFFFFFFu);
        EXPECT_FALSE(mBuses.IsBusInUse(bus));
        EXPECT_FALSE(mBuses.SetBusInUse(bus, false));
        EXPECT_EQ(mBuses.GetLayout(bus), nullptr);
        EXPECT_FALSE(mBuses.IsConstrained(bus));
        EXPECT_EQ(mBuses.GetAULayoutTag(bus), 0u);
        EXPECT_EQ(mBuses.GetMinAzimuth(bus), 0);
        EXPECT_EQ(mBuses.GetMaxAzimuth(bus), 0);
        mBuses.SetBusInfo(bus, SpeakersAt({0}), false, 7); // ignored
    }
    EXPECT_EQ(mBuses.GetTotalNumberChannels(), 9u);
}

TEST_F(OutputBusTable, LayoutSetsAzimuthRangeAndFirstSurroundBus)
{
    // The 6-channel bus is the surround bus even before it has a layout.
    EXPECT_EQ(mBuses.GetFirstSurroundLayout(), mBuses.GetLayout(1));
    // Tag 0 is also the answer when no surround bus exists, so only the layout pointer tells the
    // two cases apart.
    EXPECT_EQ(mBuses.GetFirstSurroundLayoutTag(), 0u);
    const CAAudioChannelLayout ring = SpeakersAt({-30, 30, 0, -110, 110, 0});
    mBuses.SetBusInfo(1, ring, false, 0x790006);
    // The extremes sit in the middle of the ring, at entries 3 and 4, so reading just the first
    // and last speakers would give -30 and 0.
    EXPECT_EQ(mBuses.GetMinAzimuth(1), -110);
    EXPECT_EQ(mBuses.GetMaxAzimuth(1), 110);
    EXPECT_EQ(mBuses.GetLayout(1)->GetLayout(), ring.GetLayout()); // shared, not copied
    EXPECT_EQ(mBuses.GetAULayoutTag(1), 0x790006u);
    EXPECT_EQ(mBuses.GetFirstSurroundLayout(), mBuses.GetLayout(1));
    EXPECT_EQ(mBuses.GetFirstSurroundLayoutTag(), 0x790006u);

    mBuses.SetBusInfo(1, ring, true, 0x790006); // constrained: no longer a surround bus
    EXPECT_EQ(mBuses.GetFirstSurroundLayout(), nullptr);
    EXPECT_EQ(mBuses.GetFirstSurroundLayoutTag(), 0u);

    // An empty layout must bring back the inverted range instead of leaving -110 to 110 behind.
    mBuses.SetBusInfo(1, CAAudioChannelLayout(), false, 0);
    EXPECT_EQ(mBuses.GetMinAzimuth(1), 361);
    EXPECT_EQ(mBuses.GetMaxAzimuth(1), -361);
}

TEST_F(OutputBusTable, CopyStartsWithEveryBusInUse)
{
    CAEOutputBusChannels copy(mBuses);
    // The return value reports whether the state changed, not whether the bus is in use.
    EXPECT_TRUE(copy.SetBusInUse(1, false));
    EXPECT_FALSE(copy.SetBusInUse(1, false)); // already so
    EXPECT_FALSE(copy.IsBusInUse(1));
    EXPECT_EQ(copy.GetNumberChannels(1), 6u);
    // Switching bus 1 off keeps its six channels reserved, so bus 2 still starts at 2+6=8.
    EXPECT_EQ(copy.GetStartChannel(2), 8u);
    EXPECT_TRUE(mBuses.IsBusInUse(1)); // the original is untouched

    copy.SetBusInfo(1, SpeakersAt({-30, 30, 0, -110, 110, 0}), false, 5);
    EXPECT_EQ(copy.GetFirstSurroundLayout(), nullptr); // a bus not in use does not count

    // The source has bus 1 off at this point: the copy takes over its layout and tag 5 but not its
    // in-use state.
    CAEOutputBusChannels again(copy);
    EXPECT_TRUE(again.IsBusInUse(1));
    EXPECT_EQ(again.GetFirstSurroundLayoutTag(), 5u);
    EXPECT_TRUE(copy.SetBusInUse(1, true));
    EXPECT_TRUE(copy.IsBusInUse(1));
}

TEST_F(OutputBusTable, PrintListsBusesAndLayouts)
{
    const std::uint32_t counts[] = {1, 3};
    CAEOutputBusChannels buses(2, counts);
    buses.SetBusInfo(1, SpeakersAt({-30, 30, 0}), false, 0x710003);
    CAEOutputBusChannels copy(buses);
    // With one bus off the listing shows both F and T, while the total still counts the unused
    // bus: 1+3=4.
    copy.SetBusInUse(0, false);
    EXPECT_EQ(Printed(copy),
              "\t2 Out Buses (4 Total Channels):\n"
              "\t(0) [1 chans, F in use] Constrained Pan: T, AULayouTag: 0x0, \n"
              "\t\tTag=0x640001, Num Chan Descs=1\n"
              "\t\tLabel=42, Flags=0x0, [az=0.000000,el=0.000000,dist=0.000000]\n"
              "\n"
              "\t(1) [3 chans, T in use] Constrained Pan: F, AULayouTag: 0x710003, \n"
              "\t\tTag=0x0, Num Chan Descs=3\n"
              "\t\tLabel=100, Flags=0x2, [az=-30.000000,el=0.000000,dist=1.000000]\n"
              "\t\tLabel=100, Flags=0x2, [az=30.000000,el=0.000000,dist=1.000000]\n"
              "\t\tLabel=100, Flags=0x2, [az=0.000000,el=0.000000,dist=1.000000]\n"
              "\n");
}

} // namespace
