/*
 * Folds raw MIDI bytes into per-channel state and turns that state into the messages that silence
 * it. The stream splits the bytes into messages and hands complete channel messages to the channel
 * named by the low four bits of the status byte. The channel keeps notes, pressures, program and
 * pitch bend itself and passes control changes on to its control state. A reset marks signed
 * fields with -1 and the pitch bend with 0xFFFF, meaning nothing received yet. Emitting the reset
 * messages relies on these marks and on the note counts, then clears them.
 */
#include "engine/MIDIStreamState.h"

#include "engine/MIDIPacketEmitter.h"
#include "engine/MIDIPacketUtilities.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// MIDIControlState

MIDIControlState::MIDIControlState(bool keepParameterValues, std::uint8_t channel) : mChannel(channel)
{
    if (keepParameterValues)
        mParameterValues = std::make_unique<std::map<std::uint16_t, std::uint16_t>>();
    Reset();
}

void MIDIControlState::Init(bool keepParameterValues, std::uint8_t channel)
{
    mChannel = channel;
    // A map that already exists is kept, because Reset empties it anyway.
    if (keepParameterValues && !mParameterValues)
        mParameterValues = std::make_unique<std::map<std::uint16_t, std::uint16_t>>();
    else if (!keepParameterValues)
        mParameterValues.reset();
    Reset();
}

void MIDIControlState::Reset()
{
    // Bytes of 0xFF read as -1 in an int8_t, the mark for a controller not yet received. The
    // pairing mask is left as it is.
    std::memset(mValues, -1, sizeof mValues);
    mParameterMode = kNoParameter;
    if (mParameterValues)
        mParameterValues->clear();
}

// The id that data entry drives. Halves not yet received count as 0: after controller 101 = 0 and
// 100 = 1 the id is 0x4000 + 0 * 128 + 1 = 0x4001. With no parameter selected, the controller
// stands for itself.
std::uint16_t MIDIControlState::SelectedParameter(std::uint8_t controller) const
{
    auto value = [this](unsigned c) { return unsigned(std::max<std::int8_t>(mValues[c], 0)); };
    switch (mParameterMode) {
    case kRPN:
        return std::uint16_t(kRPNBase + value(101) * 128 + value(100));
    case kNRPN:
        return std::uint16_t(kNRPNBase + value(99) * 128 + value(98));
    default:
        return controller;
    }
}

bool MIDIControlState::ProcessControlChange(std::uint8_t controller, std::uint8_t value, std::uint16_t* id,
                                            std::uint16_t* outValue)
{
    // The mask keeps the index inside the 128 entries of mValues.
    controller &= 0x7F;
    value &= 0x7F;
    bool select = false;
    std::uint16_t target = controller;
    // A single 7-bit value forms the high half of the 14-bit result, so controller 7 = 100 gives
    // 12800. For a paired controller this also sets the low half to 0.
    unsigned result = unsigned(value) * 128;
    switch (controller) {
    case 98:
    case 99:
        mParameterMode = kNRPN;
        select = true;
        break;
    case 100:
    case 101:
        mParameterMode = kRPN;
        select = true;
        break;
    case 6:
        target = SelectedParameter(controller);
        break;
    case 38:
        target = SelectedParameter(controller);
        result = (GetValue(target) & 0x3F80u) + value;
        break;
    case 96:
        target = SelectedParameter(controller);
        // Increment stops at 16383, the largest 14-bit value, and decrement below stops at 0, so
        // neither wraps.
        result = std::min(GetValue(target) + 1u, 16383u);
        break;
    case 97: {
        target = SelectedParameter(controller);
        const unsigned current = GetValue(target);
        result = current > 0 ? current - 1 : 0;
        break;
    }
    default:
        // The low half of a pair is reported under the id of its high half. Controller 39 = 5
        // after controller 7 = 100 gives id 7 and 12800 + 5 = 12805. With the pair's mask bit
        // cleared, 39 is a controller of its own.
        if (controller >= 32 && controller < 64 && IsPaired(controller - 32u)) {
            target = std::uint16_t(controller - 32);
            result = (GetValue(target) & 0x3F80u) + value;
        }
        break;
    }
    SetValue(target, std::uint16_t(result));
    if (id)
        *id = target;
    if (outValue)
        *outValue = std::uint16_t(result);
    return select;
}

std::uint16_t MIDIControlState::GetValue(std::uint16_t id) const
{
    // Without a map parameter ids read as 0 and SetValue drops them.
    if (id >= 128) {
        if (!mParameterValues)
            return 0;
        const auto it = mParameterValues->find(id);
        return it == mParameterValues->end() ? 0 : it->second;
    }
    const unsigned msb = unsigned(std::max<std::int8_t>(mValues[id], 0));
    const unsigned lsb = IsPaired(id) ? unsigned(std::max<std::int8_t>(mValues[id + 32], 0)) : 0u;
    return std::uint16_t(msb * 128 + lsb);
}

void MIDIControlState::SetValue(std::uint16_t id, std::uint16_t value)
{
    if (id >= 128) {
        if (mParameterValues)
            (*mParameterValues)[id] = value;
        return;
    }
    // Splits 12805 into 100 here and 5 in the entry 32 higher. An unpaired controller keeps the
    // high seven bits only.
    mValues[id] = std::int8_t((value / 128) & 0x7F);
    if (IsPaired(id))
        mValues[id + 32] = std::int8_t(value % 128);
}

// ---------------------------------------------------------------------------
// MIDIChannelState

MIDIChannelState::MIDIChannelState(std::uint8_t channel, bool keepParameterValues)
    : mControlState(keepParameterValues, channel), mChannel(channel)
{
    Reset();
}

void MIDIChannelState::Init(std::uint8_t channel, bool keepParameterValues)
{
    mChannel = channel;
    mControlState.Init(keepParameterValues, channel);
    Reset();
}

void MIDIChannelState::Reset()
{
    std::memset(mNoteCounts, 0, sizeof mNoteCounts);
    std::memset(mKeyPressures, -1, sizeof mKeyPressures);
    mControlState.Reset();
    mProgram = -1;
    mChannelPressure = -1;
    mPitchBend = 0xFFFF;
}

void MIDIChannelState::ProcessMessage(const std::uint8_t* message)
{
    const std::uint8_t status = message[0];
    if (status < 0x80 || status >= 0xF0)
        return;
    const std::uint8_t d1 = message[1] & 0x7F;
    switch (status & 0xF0) {
    case 0x80:
        // A note off for a key that is not sounding must not take the count below 0, which would
        // wrap to 255 and later emit 255 note offs.
        if (mNoteCounts[d1] > 0)
            --mNoteCounts[d1];
        break;
    case 0x90:
        // By MIDI convention a note on with velocity 0 is a note off.
        if ((message[2] & 0x7F) == 0) {
            if (mNoteCounts[d1] > 0)
                --mNoteCounts[d1];
        } else {
            ++mNoteCounts[d1]; // 8 bits, wraps after 255
        }
        break;
    case 0xA0:
        mKeyPressures[d1] = std::int8_t(message[2] & 0x7F);
        break;
    case 0xB0:
        mControlState.ProcessControlChange(d1, message[2], nullptr, nullptr);
        break;
    case 0xC0:
        mProgram = std::int8_t(d1);
        break;
    case 0xD0:
        mChannelPressure = std::int8_t(d1);
        break;
    case 0xE0:
        // The low seven bits come first: data bytes 0 and 64 give 8192, the centre. The largest
        // result is 16383, so 0xFFFF stays free as the mark for none received.
        mPitchBend = std::uint16_t(d1 + (message[2] & 0x7F) * 128);
        break;
    }
}

void MIDIChannelState::EmitResetMessages(MIDIPacketEmitter* emitter)
{
    const std::uint8_t ch = mChannel & 0x0F;
    for (unsigned key = 0; key < 128; ++key) {
        const std::uint8_t off[3] = {std::uint8_t(0x80 | ch), std::uint8_t(key), 64};
        // One note off for each counted note on, so a key struck twice is released twice.
        for (unsigned k = mNoteCounts[key]; k > 0; --k)
            emitter->AddMessage(0, 3, off);
    }
    for (unsigned key = 0; key < 128; ++key) {
        if (mKeyPressures[key] >= 0) {
            const std::uint8_t msg[3] = {std::uint8_t(0xA0 | ch), std::uint8_t(key), 0};
            emitter->AddMessage(0, 3, msg);
        }
    }
    // Both -1 (not received) and 0 (pedal up) need no message.
    if (mControlState.GetControllerValue(64) > 0) {
        const std::uint8_t msg[3] = {std::uint8_t(0xB0 | ch), 64, 0};
        emitter->AddMessage(0, 3, msg);
    }
    if (mChannelPressure >= 0) {
        const std::uint8_t msg[2] = {std::uint8_t(0xD0 | ch), 0};
        emitter->AddMessage(0, 2, msg);
    }
    if (mPitchBend != 0xFFFF) {
        const std::uint8_t msg[3] = {std::uint8_t(0xE0 | ch), 0, 64};
        emitter->AddMessage(0, 3, msg);
    }
    // Clearing the state makes a second call emit nothing until new messages arrive.
    Reset();
}

// ---------------------------------------------------------------------------
// MIDIStreamState

namespace {
unsigned ChannelMessageLength(std::uint8_t status)
{
    const unsigned kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}
} // namespace

MIDIStreamState::MIDIStreamState(std::uint32_t flags)
{
    const bool keep = (flags & kKeepParameterValues) != 0;
    // The array's channels are all constructed as channel 0, so Init has to give each its own
    // number.
    for (std::uint8_t ch = 0; ch < 16; ++ch)
        mChannels[ch].Init(ch, keep);
}

void MIDIStreamState::ProcessMessages(std::uint32_t length, const std::uint8_t* bytes)
{
    const std::uint8_t* end = bytes + length;
    for (const std::uint8_t* p = bytes; p < end;) {
        const std::uint8_t* next = NextMIDIMessage(p, end);
        const std::uint8_t status = *p;
        // ProcessMessage reads the data bytes without knowing where the buffer ends, so the length
        // is checked here. The loop moves on only if NextMIDIMessage returns a position after p.
        if (status >= 0x80 && status < 0xF0 && unsigned(next - p) >= ChannelMessageLength(status))
            mChannels[status & 0x0F].ProcessMessage(p);
        p = next;
    }
}

void MIDIStreamState::EmitResetMessages(MIDIPacketEmitter* emitter)
{
    for (MIDIChannelState& channel : mChannels)
        channel.EmitResetMessages(emitter);
}
