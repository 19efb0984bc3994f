/*
 * Checks two byte-exact structures of the MIDI layer: the packet list that add() fills inside a
 * fixed-size buffer, and the thru record, whose fixed part is followed by as many control
 * transforms and value maps as its counts declare. The packet tests add messages and read the list
 * back as plain byte vectors. The record tests build a ThruParamsBuffer for given counts and look
 * at it through params() and through bytes(), so the typed and the raw view must agree. Two checks
 * stand apart: fits() compares the counts with the bytes at hand, isWithinRange() looks at the
 * field values.
 */
#include "platform/midi/Packet.h"
#include "platform/midi/ThruParams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace korvo::midi {
namespace {

// Gives one vector per packet, so a comparison covers the packet boundaries as well as the bytes.
// Time stamps are dropped and have to be checked on the packets themselves.
std::vector<std::vector<std::uint8_t>> packetsOf(const PacketList& list)
{
    std::vector<std::vector<std::uint8_t>> out;
    for (const Packet& p : list)
        out.emplace_back(p.data(), p.end());
    return out;
}

TEST(PacketListBuilder, FullListRefusesAndStaysIntact)
{
    PacketListBuffer<64> list; // header 8 + two packets of 24 bytes (3 data bytes each)
    const std::vector<std::uint8_t> note = {0x90, 60, 100};
    EXPECT_TRUE(list.add(1, note));
    EXPECT_TRUE(list.add(2, note));
    EXPECT_EQ(list.usedBytes(), 56u);
    // The 8 bytes left (64 - 56) cannot take a third packet of 24, and time 3 differs from the
    // last packet's, so joining is no way out.
    EXPECT_FALSE(list.add(3, note));
    // Joining the last packet needs no new header, but 17 bytes take 16 more: no room.
    EXPECT_FALSE(list.add(2, std::vector<std::uint8_t>{0xC0, 1, 0xC0, 2, 0xC0, 3, 0xC0, 4, 0xC0, 5, 0xC0, 6, 0xC0, 7}));
    // Neither refusal may leave a trace: count, size, second time stamp and bytes are those from
    // before the two failed calls.
    ASSERT_EQ(list.list().numPackets, 2u);
    EXPECT_EQ(list.list().byteSize(), 56u);
    EXPECT_EQ(list.list().first()->next()->timeStamp, 2u);
    EXPECT_EQ(packetsOf(list.list()), (std::vector<std::vector<std::uint8_t>>{note, note}));
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(list.add(3, note));
}

// Six messages become five packets: only the second joins its predecessor. The SysEx start, its
// continuation and the byte after it carry time 7 too, yet each opens a packet.
TEST(PacketListBuilder, SysExKeepsPacketsOfItsOwn)
{
    PacketListBuffer<512> list;
    EXPECT_TRUE(list.add(7, std::vector<std::uint8_t>{0x90, 60, 100}));
    EXPECT_TRUE(list.add(7, std::vector<std::uint8_t>{0xB0, 7, 90})); // joins: same time, no SysEx
    EXPECT_TRUE(list.add(7, std::vector<std::uint8_t>{0xF0, 0x7E, 1, 2}));
    EXPECT_TRUE(list.add(7, std::vector<std::uint8_t>{3, 4, 0xF7})); // continuation: data bytes first
    EXPECT_TRUE(list.add(7, std::vector<std::uint8_t>{0xF8}));
    EXPECT_TRUE(list.add(8, std::vector<std::uint8_t>{0xF8})); // another time: new packet
    const auto packets = packetsOf(list.list());
    const std::vector<std::vector<std::uint8_t>> expected = {
        {0x90, 60, 100, 0xB0, 7, 90}, {0xF0, 0x7E, 1, 2}, {3, 4, 0xF7}, {0xF8}, {0xF8}};
    EXPECT_EQ(packets, expected);
}

// Pins the arithmetic of the record: 204 fixed bytes, 8 for each control transform and 128 for
// each value map. So {2, 1} gives 204 + 16 + 128 = 348.
TEST(ThruParams, SizeFollowsTheCounts)
{
    struct Case {
        std::size_t controls, maps, size;
    };
    for (const Case& c : {Case{0, 0, 204}, Case{6, 0, 252}, Case{2, 1, 348}, Case{0, 2, 460}}) {
        EXPECT_EQ(ThruParams::sizeFor(c.controls, c.maps), c.size);
        ThruParamsBuffer buffer(c.controls, c.maps);
        EXPECT_EQ(buffer.size(), c.size);
        EXPECT_EQ(buffer.params().size(), c.size);
        EXPECT_EQ(buffer.params().controlTransforms().size(), c.controls);
        EXPECT_EQ(buffer.params().valueMaps().size(), c.maps);
    }
}

// A fresh record is the identity: each channel and each value map entry maps to itself, and no
// transform or filter is set.
TEST(ThruParams, NewRecordPassesEverything)
{
    ThruParamsBuffer buffer(1, 1);
    const ThruParams& p = buffer.params();
    EXPECT_EQ(p.version, 0u);
    EXPECT_EQ(p.sourceCount, 0u);
    EXPECT_EQ(p.destinationCount, 0u);
    for (int ch = 0; ch < 16; ++ch)
        EXPECT_EQ(p.channelMap[ch], ch);
    EXPECT_EQ(p.lowVelocity, 0);
    EXPECT_EQ(p.highVelocity, 0);
    EXPECT_EQ(p.lowNote, 0);
    EXPECT_EQ(p.highNote, 127);
    EXPECT_EQ(p.noteNumber.transform, TransformType::none);
    EXPECT_EQ(p.pitchBend.transform, TransformType::none);
    // One sum covers the five filter flags; a single one set would make it differ from 0.
    EXPECT_EQ(p.filterOutSysEx + p.filterOutTimeCode + p.filterOutBeatClock + p.filterOutTuneRequest +
                  p.filterOutAllControls,
              0);
    EXPECT_EQ(p.controlTransforms()[0].transform, TransformType::none);
    for (int v = 0; v < 128; ++v)
        EXPECT_EQ(p.valueMaps()[0].value[v], v);
}

TEST(ThruParams, ByteLayoutOfTheVariableParts)
{
    ThruParamsBuffer buffer(2, 1);
    ThruParams& p = buffer.params();
    // Uses the second transform, so the 8-byte stride is checked along with the start of the
    // array.
    p.controlTransforms()[1] = {ControlType::fourteenBit, ControlType::sevenBitNRPN, 0x0123, TransformType::mapControl,
                                -5};
    p.valueMaps()[0].value[127] = 9;
    const std::byte* raw = buffer.bytes().data();
    const std::uint8_t* t1 = reinterpret_cast<const std::uint8_t*>(raw + 204 + 8);
    // The enums are stored as numbers: the two control types take one byte each (1 and 4), the
    // transform takes two (2 for mapControl).
    EXPECT_EQ(t1[0], 1);
    EXPECT_EQ(t1[1], 4);
    std::uint16_t number, transform;
    std::int16_t param;
    // memcpy reads the 16-bit fields without relying on the alignment of the address.
    std::memcpy(&number, t1 + 2, 2);
    std::memcpy(&transform, t1 + 4, 2);
    std::memcpy(&param, t1 + 6, 2);
    EXPECT_EQ(number, 0x0123);
    EXPECT_EQ(transform, 2);
    EXPECT_EQ(param, -5);
    // The map follows both transforms at 204 + 16, so its entry 127 is byte 347, the last of the
    // 348.
    EXPECT_EQ(std::uint8_t(raw[204 + 16 + 127]), 9);
}

// fromBytes() reports a refusal through valid() on the buffer it returns, so that is what to ask
// before params().
TEST(ThruParams, RecordsShorterThanTheirCountsAreRefused)
{
    ThruParamsBuffer good(2, 1);
    std::vector<std::byte> bytes(good.bytes().begin(), good.bytes().end());
    EXPECT_TRUE(ThruParams::fits(bytes));
    const ThruParamsBuffer copy = ThruParamsBuffer::fromBytes(bytes);
    ASSERT_TRUE(copy.valid());
    EXPECT_EQ(copy.params().controlTransformCount, 2);
    EXPECT_EQ(0, std::memcmp(copy.bytes().data(), bytes.data(), bytes.size()));

    // One byte short of what the counts declare.
    EXPECT_FALSE(ThruParams::fits(std::span(bytes).first(bytes.size() - 1)));
    EXPECT_FALSE(ThruParamsBuffer::fromBytes(std::span(bytes).first(bytes.size() - 1)).valid());
    // Shorter than the fixed part.
    EXPECT_FALSE(ThruParams::fits(std::span(bytes).first(203)));
    // Counts inflated by a crafted file.
    const std::uint16_t huge[2] = {0xFFFF, 0xFFFF};
    // The two 16-bit counts sit at offset 192. At 65535 each, the record would need 204 + 65535 *
    // 136 = 8912964 bytes, against the 348 at hand.
    std::memcpy(bytes.data() + 192, huge, sizeof huge);
    EXPECT_FALSE(ThruParams::fits(bytes));
}

// Each case spoils a fresh record and expects the exact text that names the field. The texts count
// from 1 where the code indexes from 0: channelMap[2] is "entry 3".
TEST(ThruParams, FieldsOutOfRangeAreNamed)
{
    struct Case {
        const char* problem;
        void (*spoil)(ThruParams&);
    };
    const Case cases[] = {
        {"source count 9", [](ThruParams& p) { p.sourceCount = 9; }},
        {"channel map entry 3 = 16", [](ThruParams& p) { p.channelMap[2] = 16; }},
        {"high velocity 128", [](ThruParams& p) { p.highVelocity = 128; }},
        {"low note 200", [](ThruParams& p) { p.lowNote = 200; }},
        {"note number transform 7", [](ThruParams& p) { p.noteNumber.transform = TransformType(7); }},
        {"velocity transform 12", [](ThruParams& p) {
             p.velocity = {TransformType::mapValue, 1}; // only map 0 exists
         }},
        {"sysex filter 2", [](ThruParams& p) { p.filterOutSysEx = 2; }},
        {"control transform 2: controller 128", [](ThruParams& p) { p.controlTransforms()[1].controlNumber = 128; }},
        {"control transform 1: control type", [](ThruParams& p) { p.controlTransforms()[0].controlType = ControlType(6); }},
        {"control transform 1: mapped controller 200",
         [](ThruParams& p) { p.controlTransforms()[0] = {ControlType::sevenBit, ControlType::sevenBit, 1,
                                                          TransformType::mapControl, 200}; }},
        {"value map 1: value 128", [](ThruParams& p) { p.valueMaps()[0].value[5] = 128; }},
    };
    ThruParamsBuffer fresh(2, 1);
    // A marker, to show that a record in range leaves the caller's string alone.
    std::string problem = "unchanged";
    EXPECT_TRUE(isWithinRange(fresh.params(), &problem));
    EXPECT_EQ(problem, "unchanged");
    for (const Case& c : cases) {
        // A new record for each case, so that one spoiled field cannot hide the next.
        ThruParamsBuffer buffer(2, 1);
        c.spoil(buffer.params());
        EXPECT_FALSE(isWithinRange(buffer.params(), &problem)) << c.problem;
        EXPECT_EQ(problem, c.problem);
    }
    // Filtered channels and a map that exists are fine.
    ThruParamsBuffer buffer(0, 1);
    buffer.params().channelMap[4] = ThruParams::channelFiltered;
    buffer.params().programChange = {TransformType::mapValue, 0};
    EXPECT_TRUE(isWithinRange(buffer.params()));
}

} // namespace
} // namespace korvo::midi
