#pragma once
// The running state of a MIDI stream: per channel the sounding notes, key and
// channel pressure, program, pitch bend and controllers, with 14-bit controller
// pairs and RPN/NRPN parameters. Controllers keep the state of what their
// source sends; instrument destinations keep the state of what they have sent,
// so that they can silence the instrument.

#include <cstdint>
#include <map>
#include <memory>

class MIDIPacketEmitter;

class MIDIControlState {
public:
    // Parameter ids above the controller numbers.
    static constexpr std::uint16_t kRPNBase = 0x4000;
    static constexpr std::uint16_t kNRPNBase = 0x8000;
    enum ParameterMode : std::int32_t { kNoParameter = 0, kRPN = 1, kNRPN = 2 };

    explicit MIDIControlState(bool keepParameterValues = false, std::uint8_t channel = 0);
    MIDIControlState(const MIDIControlState&) = delete;
    MIDIControlState& operator=(const MIDIControlState&) = delete;

    // Folds controller `controller` = `value` into the state. Gives the id the
    // message drives (the controller, the MSB of a 14-bit pair, or 0x4000 + RPN /
    // 0x8000 + NRPN number) and its 14-bit value; returns true when the message
    // only selected an RPN or NRPN parameter (controllers 98 to 101).
    // Sets the channel and whether RPN/NRPN values are kept, and resets.
    void Init(bool keepParameterValues, std::uint8_t channel);

    bool ProcessControlChange(std::uint8_t controller, std::uint8_t value, std::uint16_t* id,
                              std::uint16_t* outValue);
    std::uint16_t GetValue(std::uint16_t id) const;
    void SetValue(std::uint16_t id, std::uint16_t value);
    void Reset();

    std::uint32_t GetPairingMask() const { return mPairingMask; }
    void SetPairingMask(std::uint32_t mask) { mPairingMask = mask; }
    std::int32_t GetParameterMode() const { return mParameterMode; }
    std::int8_t GetControllerValue(std::uint8_t controller) const { return mValues[controller & 0x7F]; }
    bool KeepsParameterValues() const { return mParameterValues != nullptr; }

private:
    bool IsPaired(unsigned controller) const { return controller < 32 && (mPairingMask >> controller) & 1u; }
    std::uint16_t SelectedParameter(std::uint8_t controller) const;

    std::uint32_t mPairingMask = 0xFFFFFFFFu;
    std::uint8_t mChannel = 0;
    std::int32_t mParameterMode = kNoParameter;
    std::int8_t mValues[128];
    std::unique_ptr<std::map<std::uint16_t, std::uint16_t>> mParameterValues;
};

class MIDIChannelState {
public:
    explicit MIDIChannelState(std::uint8_t channel = 0, bool keepParameterValues = false);

    // One complete channel message (its length follows from its status byte).
    // System messages and data bytes are ignored.
    void ProcessMessage(const std::uint8_t* message);
    void Reset();
    // Sets the channel number and whether RPN/NRPN values are kept, and resets.
    void Init(std::uint8_t channel, bool keepParameterValues);
    // Adds the messages that end what the channel has turned on (note offs,
    // key pressure 0, sustain off, channel pressure 0, pitch bend centre), with
    // time stamp 0, then resets the channel.
    void EmitResetMessages(MIDIPacketEmitter* emitter);

    MIDIControlState& GetControlState() { return mControlState; }
    const MIDIControlState& GetControlState() const { return mControlState; }
    std::uint8_t GetChannel() const { return mChannel; }
    std::int8_t GetChannelPressure() const { return mChannelPressure; }
    std::int8_t GetProgram() const { return mProgram; }
    std::uint8_t GetNoteCount(std::uint8_t key) const { return mNoteCounts[key & 0x7F]; }
    std::int8_t GetKeyPressure(std::uint8_t key) const { return mKeyPressures[key & 0x7F]; }
    std::uint16_t GetPitchBend() const { return mPitchBend; }

private:
    MIDIControlState mControlState;
    std::uint8_t mChannel;
    std::int8_t mChannelPressure = -1;
    std::int8_t mProgram = -1;
    std::uint8_t mNoteCounts[128];
    std::int8_t mKeyPressures[128];
    std::uint16_t mPitchBend = 0xFFFF;
};

class MIDIStreamState {
public:
    enum : std::uint32_t { kKeepParameterValues = 1 };

    explicit MIDIStreamState(std::uint32_t flags = 0);

    // Every message of the bytes goes to the state of its channel. A message cut
    // short by the end of the bytes is ignored.
    void ProcessMessages(std::uint32_t length, const std::uint8_t* bytes);
    // The reset messages of every channel (see MIDIChannelState::EmitResetMessages).
    void EmitResetMessages(MIDIPacketEmitter* emitter);

    MIDIChannelState& GetChannelState(std::uint8_t channel) { return mChannels[channel & 0x0F]; }
    const MIDIChannelState& GetChannelState(std::uint8_t channel) const { return mChannels[channel & 0x0F]; }

private:
    MIDIChannelState mChannels[16];
};
