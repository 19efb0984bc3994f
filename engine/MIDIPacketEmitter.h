#pragma once
// Collects outgoing MIDI messages into a 1024-byte packet list and hands full
// lists to a subclass. Emitters live on the stack for one pass.

#include "platform/midi/Packet.h"

#include <cstdint>

class MIDIPacketEmitter {
public:
    static constexpr std::size_t kListSize = 1024;

    MIDIPacketEmitter() = default;
    MIDIPacketEmitter(const MIDIPacketEmitter&) = delete;
    MIDIPacketEmitter& operator=(const MIDIPacketEmitter&) = delete;
    virtual ~MIDIPacketEmitter();

    // Appends one message. When the list has no room, the full list is emitted
    // and the message goes into a new one; a message too large for an empty list
    // is emitted on its own (in pieces that each fit one packet), after which the
    // emitter goes on with an empty list.
    void AddMessage(std::uint64_t timeStamp, std::uint32_t length, const std::uint8_t* bytes);
    // Emits the list when it holds packets, and starts a new one.
    void Flush();
    // Drops what the list holds.
    void Reset();

    virtual void EmitPacketList(const korvo::midi::PacketList* list) = 0;

private:
    korvo::midi::PacketListBuffer<kListSize> mList;
};
