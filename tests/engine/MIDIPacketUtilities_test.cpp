#include "engine/MIDIPacketUtilities.h"
#include "platform/core/HostTime.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct LengthCase {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> lengths; // the messages found, in order
};

TEST(NextMIDIMessage, MeasuresMessagesByTheirFirstByte)
{
    const std::vector<LengthCase> cases = {
        {{0x90, 60, 100, 0x80, 60, 0}, {3, 3}},
        {{0xA1, 1, 2, 0xB2, 7, 9, 0xE3, 0, 64}, {3, 3, 3}},
        {{0xC0, 5, 0xD1, 7}, {2, 2}},
        {{0xF1, 0x10, 0xF2, 1, 2, 0xF3, 4}, {2, 3, 2}},
        {{0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF, 0xF7}, {1, 1, 1, 1, 1, 1, 1, 1}},
        // SysEx with its closing F7 is one message; a note-on after it is another.
        {{0xF0, 0x7E, 0x01, 0xF7, 0x90, 60, 100}, {4, 3}},
        // A continuation of SysEx (data bytes first) runs to the next status byte.
        {{0x01, 0x02, 0xF7, 0xF8}, {3, 1}},
        // SysEx without an end runs to the end of the data.
        {{0xF0, 1, 2, 3}, {4}},
        // A message cut short ends at the end of the data.
        {{0x90, 60}, {2}},
        {{0xF2, 1}, {2}},
    };
    for (const LengthCase& c : cases) {
        std::vector<std::size_t> found;
        const std::uint8_t* end = c.bytes.data() + c.bytes.size();
        for (const std::uint8_t* p = c.bytes.data(); p < end;) {
            const std::uint8_t* next = NextMIDIMessage(p, end);
            ASSERT_GT(next, p);
            ASSERT_LE(next, end);
            found.push_back(std::size_t(next - p));
            p = next;
        }
        EXPECT_EQ(found, c.lengths) << "first byte " << int(c.bytes[0]);
    }
}

TEST(MIDIPacketNextMessage, StaysInsideThePacket)
{
    korvo::midi::PacketListBuffer<256> list;
    const std::uint8_t bytes[] = {0xF0, 0x7E, 0xF7, 0x90, 60, 100};
    ASSERT_TRUE(list.add(1, bytes));
    const korvo::midi::Packet* packet = list.list().first();
    const std::uint8_t* p = packet->data();
    p = MIDIPacketNextMessage(packet, p);
    EXPECT_EQ(p, packet->data() + 3);
    p = MIDIPacketNextMessage(packet, p);
    EXPECT_EQ(p, packet->end());
    // Positions outside the packet's data give its end.
    EXPECT_EQ(MIDIPacketNextMessage(packet, packet->end()), packet->end());
    EXPECT_EQ(MIDIPacketNextMessage(packet, packet->data() - 1), packet->end());
}

TEST(MIDIPacketTimeFilter, EstimatesArrivalDelay)
{
    struct Arrival {
        std::uint64_t stamp, now;
        std::uint64_t min, max, estimate;
    };
    const std::vector<Arrival> arrivals = {
        {1000, 1100, 100, 100, 100}, // the first packet sets everything to its delay
        {2000, 2300, 100, 300, 100}, // a new maximum
        {3000, 3200, 100, 300, 200}, // delays in between are averaged
        {4000, 4250, 100, 300, 225},
        {5000, 5050, 50, 300, 225},  // a new minimum after counting leaves the estimate
    };
    MIDIPacketTimeFilter filter;
    for (const Arrival& a : arrivals) {
        const std::uint64_t filtered = filter.Update(a.stamp, a.now);
        EXPECT_EQ(filter.GetMinimumDelay(), a.min) << a.stamp;
        EXPECT_EQ(filter.GetMaximumDelay(), a.max) << a.stamp;
        EXPECT_EQ(filter.GetEstimate(), a.estimate) << a.stamp;
        EXPECT_EQ(filtered, a.stamp + a.estimate);
        EXPECT_EQ(filter.GetFilteredTime(), filtered);
    }

    filter.Reset();
    EXPECT_EQ(filter.GetEstimate(), 0u);
    EXPECT_EQ(filter.GetFilteredTime(), 5000u + 225u); // kept
    filter.Update(10000, 10100);
    filter.Update(11000, 11040); // below the minimum before anything was counted
    EXPECT_EQ(filter.GetMinimumDelay(), 40u);
    EXPECT_EQ(filter.GetEstimate(), 70u);
}

TEST(MIDIPacketTimeFilter, StampsOfZeroOrInTheFutureDoNotWrap)
{
    MIDIPacketTimeFilter filter;
    filter.Update(1000, 1100);
    // 0 stands for "now": no delay is counted and the time is now plus the estimate.
    EXPECT_EQ(filter.Update(0, 50000), 50000u + 100u);
    // A stamp after now is not a delay either.
    EXPECT_EQ(filter.Update(90000, 60000), 90000u + 100u);
    EXPECT_EQ(filter.GetMaximumDelay(), 100u);
    EXPECT_EQ(filter.GetEstimate(), 100u);
    // With the real clock, a fresh stamp gives a time close to it.
    const std::uint64_t now = korvo::core::hostTime();
    EXPECT_LT(filter.Update(now) - now, 1000000000u);
}

} // namespace
