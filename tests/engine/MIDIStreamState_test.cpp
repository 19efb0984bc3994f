/*
 * Checks how control changes and whole byte streams become MIDI state per channel, and how that
 * state is undone again. A table drives MIDIControlState one control change at a time and compares
 * the id, the value and the select flag it gives back. The stream tests feed raw bytes to
 * MIDIStreamState::ProcessMessages and read the outcome through GetChannelState. EmitResetMessages
 * sends through a MIDIPacketEmitter, so RecordingEmitter sees its messages only once Flush has
 * been called.
 */
#include "engine/MIDIPacketEmitter.h"
#include "engine/MIDIStreamState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One control change and what it must give. For a paired controller, result is MSB * 128 + LSB:
// 100 on controller 7 gives 12800, and 5 on controller 39 (7 + 32) then makes it 12805. After a
// select, data entry reports the parameter instead of the controller: 0x4000 plus the number for
// an RPN, 0x8000 plus the number for an NRPN. Select values 1 and 2 on 99 and 98 give 0x8000 + 1 *
// 128 + 2 = 0x8082.
struct Step {
    std::uint8_t controller;
    std::uint8_t value;
    std::uint16_t id;
    std::uint16_t result;
    bool select;
    bool stored = true; // GetValue(id) gives the value back afterwards
};

struct ControlCase {
    const char* name;
    bool keepParameterValues;
    std::vector<Step> steps;
};

class ControlChangeTable : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlChangeTable, GivesIdValueAndSelect)
{
    const ControlCase& c = GetParam();
    // One state serves all steps of a case, since a step's result depends on the selects and
    // values before it.
    MIDIControlState state(c.keepParameterValues);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        // No step expects these start values, so an output left unwritten fails the comparison.
        std::uint16_t id = 0xDEAD, value = 0xDEAD;
        const bool select = state.ProcessControlChange(s.controller, s.value, &id, &value);
        EXPECT_EQ(id, s.id) << "step " << i;
        EXPECT_EQ(value, s.result) << "step " << i;
        EXPECT_EQ(select, s.select) << "step " << i;
        // Selects are not read back. Ids from 128 up are parameters, which can be read back only
        // if the state was told to keep their values.
        if (s.stored && !select && (id < 128 || c.keepParameterValues)) {
            EXPECT_EQ(state.GetValue(id), s.result) << "stored value, step " << i;
        }
    }
}

// The lambda at the end turns each case's name into part of the test name, so names must be unique
// and made of letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlChangeTable,
    ::testing::Values(
        ControlCase{"FourteenBitPair", false,
                    {{7, 100, 7, 12800, false}, {39, 5, 7, 12805, false},
                     // A new MSB clears the LSB.
                     {7, 101, 7, 12928, false}}},
        ControlCase{"UnpairedControllerIsSevenBit", false, {{64, 127, 64, 16256, false}, {74, 1, 74, 128, false}}},
        ControlCase{"RpnDataEntryIncrementDecrement", true,
                    {{101, 0, 101, 0, true},
                     {100, 0, 100, 0, true},
                     {6, 2, 0x4000, 256, false},
                     {96, 0, 0x4000, 257, false},
                     {97, 0, 0x4000, 256, false},
                     {38, 5, 0x4000, 261, false}}},
        ControlCase{"IncrementStopsAtTop", true,
                    {{101, 0, 101, 0, true},
                     {100, 1, 100, 128, true},
                     {6, 127, 0x4001, 16256, false},
                     {38, 127, 0x4001, 16383, false},
                     {96, 0, 0x4001, 16383, false}}},
        ControlCase{"DecrementStopsAtZero", true,
                    {{99, 1, 99, 128, true}, {98, 2, 98, 256, true}, {97, 0, 0x8082, 0, false}}},
        ControlCase{"NrpnDataEntry", true,
                    {{99, 1, 99, 128, true}, {98, 2, 98, 256, true}, {6, 64, 0x8082, 8192, false}}},
        ControlCase{"ModeStaysUntilAnotherSelect", true,
                    {{101, 0, 101, 0, true},
                     {100, 0, 100, 0, true},
                     {6, 1, 0x4000, 128, false},
                     {7, 9, 7, 1152, false},
                     {6, 2, 0x4000, 256, false},
                     {99, 0, 99, 0, true},
                     {98, 5, 98, 640, true},
                     {6, 3, 0x8005, 384, false}}},
        ControlCase{"UnsetSelectCountsAsZero", true, {{100, 3, 100, 384, true}, {6, 1, 0x4003, 128, false}}},
        // Without a select, data entry drives its own controller number; the LSB
        // (38) then acts on controller 38 itself, whose 7-bit slot keeps value / 128.
        ControlCase{"DataEntryWithoutSelect", true, {{6, 2, 6, 256, false}, {38, 5, 38, 5, false, false}}},
        ControlCase{"ParameterValuesNotKept", false,
                    {{101, 0, 101, 0, true}, {100, 0, 100, 0, true}, {6, 2, 0x4000, 256, false},
                     // Without kept values the increment starts from 0.
                     {96, 0, 0x4000, 1, false}}}),
    [](const ::testing::TestParamInfo<ControlCase>& param) { return std::string(param.param.name); });

// Bit n of the mask pairs controller n with controller n + 32. With bit 1 clear, controller 33
// reports under its own id as a 7-bit value, 7 * 128 = 896. Bit 2 is still set, so controller 34
// completes controller 2 to 10 * 128 + 7 = 1287.
TEST(MIDIControlState, PairingMaskDecidesWhetherAnLsbJoinsItsMsb)
{
    MIDIControlState state;
    EXPECT_EQ(state.GetPairingMask(), 0xFFFFFFFFu);
    state.SetPairingMask(~(1u << 1)); // controller 1 unpaired
    std::uint16_t id = 0, value = 0;
    state.ProcessControlChange(1, 10, &id, &value);
    state.ProcessControlChange(33, 7, &id, &value);
    EXPECT_EQ(id, 33);
    EXPECT_EQ(value, 7 * 128);
    EXPECT_EQ(state.GetValue(1), 10 * 128); // no LSB
    state.ProcessControlChange(2, 10, &id, &value);
    state.ProcessControlChange(34, 7, &id, &value);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(value, 10 * 128 + 7);
}

// Interleaves 14-bit controllers, RPN and NRPN on all 16 channels in one byte
// stream: every channel must end with its own values.
TEST(MIDIStreamState, FollowsControllersOfSixteenChannelsIndependently)
{
    MIDIStreamState stream(MIDIStreamState::kKeepParameterValues);
    std::vector<std::uint8_t> bytes;
    auto cc = [&](int ch, int c, int v) {
        bytes.insert(bytes.end(), {std::uint8_t(0xB0 | ch), std::uint8_t(c), std::uint8_t(v)});
    };
    // Each channel's selection has to last through the messages of the other channels until its
    // data entry in the next loop.
    for (int ch = 0; ch < 16; ++ch) {
        cc(ch, 101, 0);
        cc(ch, 100, 0);
    }
    for (int ch = 0; ch < 16; ++ch) {
        cc(ch, 6, ch + 1);
        cc(ch, 1, 100 - ch);
    }
    // The LSBs follow in a later pass than their MSBs, because a new MSB clears the LSB. Odd
    // channels get one increment on top: channel 3 ends at 4 * 128 + 3 + 1 = 516.
    for (int ch = 0; ch < 16; ++ch) {
        cc(ch, 38, ch);
        cc(ch, 33, 2 * ch);
        if (ch % 2)
            cc(ch, 96, 0);
    }
    for (int ch = 0; ch < 16; ++ch) { // NRPN 0x0102 on every channel, leaving the RPN value behind
        cc(ch, 99, 1);
        cc(ch, 98, 2);
        cc(ch, 6, 50 + ch);
    }
    stream.ProcessMessages(std::uint32_t(bytes.size()), bytes.data());

    for (int ch = 0; ch < 16; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const MIDIControlState& state = stream.GetChannelState(std::uint8_t(ch)).GetControlState();
        EXPECT_EQ(state.GetValue(0x4000), (ch + 1) * 128 + ch + (ch % 2));
        EXPECT_EQ(state.GetValue(1), (100 - ch) * 128 + 2 * ch);
        EXPECT_EQ(state.GetValue(0x8000 + 0x82), (50 + ch) * 128);
        EXPECT_EQ(state.GetParameterMode(), MIDIControlState::kNRPN);
    }
}

// Reset messages are expected to carry time stamp 0. Messages of one time can share a packet, so
// an entry may hold several of them.
struct RecordingEmitter : MIDIPacketEmitter {
    std::vector<std::vector<std::uint8_t>> messages; // one entry per packet
    void EmitPacketList(const korvo::midi::PacketList* list) override
    {
        for (const korvo::midi::Packet& p : *list) {
            EXPECT_EQ(p.timeStamp, 0u);
            messages.emplace_back(p.data(), p.end());
        }
    }
};

TEST(MIDIStreamState, ResetMessagesEndWhatIsSoundingInOrder)
{
    MIDIStreamState stream;
    const std::uint8_t bytes[] = {
        0x93, 60, 100, 0x93, 60, 90, 0x83, 60, 0, // two note-ons of 60 and one note-off: count 1
        0x93, 62, 80,  0x93, 62, 0,               // note-on velocity 0 ends 62
        0x83, 64, 0,                               // a note-off of a silent key stays at 0
        0xA3, 60, 30,  0xB3, 64, 127,              // key pressure, sustain on
        0xD3, 40,      0xE3, 0, 70,                // channel pressure, pitch bend
        0xC3, 5,                                   // program
        0xF8,                                      // system messages are ignored
    };
    stream.ProcessMessages(sizeof bytes, bytes);
    // This reference is read again after EmitResetMessages, so it has to show the live state and
    // not a copy.
    const MIDIChannelState& ch3 = stream.GetChannelState(3);
    EXPECT_EQ(ch3.GetNoteCount(60), 1);
    EXPECT_EQ(ch3.GetNoteCount(62), 0);
    EXPECT_EQ(ch3.GetNoteCount(64), 0);
    EXPECT_EQ(ch3.GetKeyPressure(60), 30);
    EXPECT_EQ(ch3.GetChannelPressure(), 40);
    EXPECT_EQ(ch3.GetPitchBend(), 70 * 128);
    EXPECT_EQ(ch3.GetProgram(), 5);

    RecordingEmitter emitter;
    stream.EmitResetMessages(&emitter);
    emitter.Flush();
    std::vector<std::uint8_t> all;
    // The packets are joined because only the order of the bytes matters here, not how they were
    // divided.
    for (const auto& m : emitter.messages)
        all.insert(all.end(), m.begin(), m.end());
    // One note-off with velocity 64, since the count of 60 is 1, then key pressure, sustain and
    // channel pressure at 0 and the pitch bend at its centre, 64 * 128 = 8192. The program is
    // forgotten without a message.
    const std::vector<std::uint8_t> expected = {0x83, 60, 64, 0xA3, 60, 0, 0xB3, 64, 0, 0xD3, 0, 0xE3, 0, 64};
    EXPECT_EQ(all, expected);

    // Emitting also clears the state. -1 marks a value not received; the pitch bend uses 0xFFFF,
    // which lies above the 14-bit maximum of 16383.
    EXPECT_EQ(ch3.GetNoteCount(60), 0);
    EXPECT_EQ(ch3.GetKeyPressure(60), -1);
    EXPECT_EQ(ch3.GetProgram(), -1);
    EXPECT_EQ(ch3.GetChannelPressure(), -1);
    EXPECT_EQ(ch3.GetPitchBend(), 0xFFFF);
    EXPECT_EQ(ch3.GetControlState().GetControllerValue(64), -1);

    RecordingEmitter again; // nothing left to end
    stream.EmitResetMessages(&again);
    again.Flush();
    EXPECT_TRUE(again.messages.empty());
}

TEST(MIDIStreamState, MessageCutShortAtTheEndIsIgnored)
{
    MIDIStreamState stream;
    // A note-on missing its velocity, in a block of exactly two bytes (ASan sees any over-read).
    const std::vector<std::uint8_t> bytes = {0x90, 60};
    stream.ProcessMessages(std::uint32_t(bytes.size()), bytes.data());
    EXPECT_EQ(stream.GetChannelState(0).GetNoteCount(60), 0);
}

} // namespace
