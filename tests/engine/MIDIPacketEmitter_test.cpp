/*
 * Checks how MIDIPacketEmitter groups messages into packets and packet lists. Recorder overrides
 * EmitPacketList and copies each list it is given, so a test feeds messages through AddMessage and
 * then reads back what came out and in which order. A list comes out when a message no longer fits
 * or on Flush, so each test calls Flush after its input.
 */
#include "engine/MIDIPacketEmitter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The bytes are copied out of the packet, so the checks do not depend on the list outliving the
// callback.
struct Emitted {
    std::uint64_t timeStamp;
    std::vector<std::uint8_t> bytes;
};

struct Recorder : MIDIPacketEmitter {
    std::vector<std::vector<Emitted>> lists;
    void EmitPacketList(const korvo::midi::PacketList* list) override
    {
        auto& out = lists.emplace_back();
        for (const korvo::midi::Packet& p : *list)
            out.push_back({p.timeStamp, {p.data(), p.end()}});
    }
};

TEST(MIDIPacketEmitter, EmitsAFullListAndGoesOnInANewOne)
{
    Recorder r;
    const std::uint8_t note[3] = {0x90, 60, 100};
    // Each message has its own time stamp: one packet each, 24 bytes in the list.
    const int perList = int((MIDIPacketEmitter::kListSize - korvo::midi::PacketList::headerSize) /
                            korvo::midi::Packet::storageSize(3));
    // One message more than fits: the last, with stamp perList + 1, finds the list full, so the
    // full list goes out and this message starts the next one.
    for (int i = 0; i <= perList; ++i)
        r.AddMessage(std::uint64_t(i + 1), 3, note);
    ASSERT_EQ(r.lists.size(), 1u);
    EXPECT_EQ(r.lists[0].size(), std::size_t(perList));
    EXPECT_EQ(r.lists[0].back().timeStamp, std::uint64_t(perList));
    r.Flush();
    ASSERT_EQ(r.lists.size(), 2u);
    ASSERT_EQ(r.lists[1].size(), 1u);
    EXPECT_EQ(r.lists[1][0].timeStamp, std::uint64_t(perList + 1));
    r.Flush(); // nothing held: nothing emitted
    EXPECT_EQ(r.lists.size(), 2u);
}

TEST(MIDIPacketEmitter, MessagesOfOneTimeShareAPacketButSysExDoesNot)
{
    Recorder r;
    const std::uint8_t a[3] = {0x90, 60, 100}, b[2] = {0xC0, 4}, sx[3] = {0xF0, 1, 0xF7};
    r.AddMessage(5, 3, a);
    r.AddMessage(5, 2, b);
    // The SysEx has the same time but gets a packet of its own, and the message after it starts a
    // third packet instead of joining the first, which keeps the messages in order.
    r.AddMessage(5, 3, sx);
    r.AddMessage(5, 3, a);
    r.Flush();
    ASSERT_EQ(r.lists.size(), 1u);
    ASSERT_EQ(r.lists[0].size(), 3u);
    EXPECT_EQ(r.lists[0][0].bytes, (std::vector<std::uint8_t>{0x90, 60, 100, 0xC0, 4}));
    EXPECT_EQ(r.lists[0][1].bytes, (std::vector<std::uint8_t>{0xF0, 1, 0xF7}));
    EXPECT_EQ(r.lists[0][2].bytes, (std::vector<std::uint8_t>{0x90, 60, 100}));
}

TEST(MIDIPacketEmitter, MessageLargerThanTheListIsEmittedAlone)
{
    Recorder r;
    const std::uint8_t note[3] = {0x90, 60, 100};
    std::vector<std::uint8_t> sysex(3000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    r.AddMessage(1, 3, note);
    r.AddMessage(2, std::uint32_t(sysex.size()), sysex.data());
    r.AddMessage(3, 3, note);
    r.Flush();
    ASSERT_EQ(r.lists.size(), 3u);
    EXPECT_EQ(r.lists[0].size(), 1u); // what was held before goes first
    ASSERT_EQ(r.lists[1].size(), 1u);
    EXPECT_EQ(r.lists[1][0].bytes, sysex);
    EXPECT_EQ(r.lists[1][0].timeStamp, 2u);
    ASSERT_EQ(r.lists[2].size(), 1u);
    EXPECT_EQ(r.lists[2][0].timeStamp, 3u);
}

TEST(MIDIPacketEmitter, ResetDropsWhatIsHeld)
{
    Recorder r;
    const std::uint8_t note[3] = {0x90, 60, 100};
    r.AddMessage(1, 3, note);
    r.Reset();
    r.Flush();
    EXPECT_TRUE(r.lists.empty());
}

} // namespace
