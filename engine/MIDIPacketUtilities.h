#pragma once
// Walking the messages of MIDI packets, and the filter that estimates how late a
// source's packets arrive.

#include "platform/midi/Packet.h"

#include <cstdint>

// The start of the message after the one at `message`, never beyond `end`.
// Channel messages and system common messages are measured by their status
// byte; SysEx (or data bytes where a status byte belongs) runs up to the next
// status byte other than 0xF7, so a SysEx message with its closing 0xF7 is one
// message.
const std::uint8_t* NextMIDIMessage(const std::uint8_t* message, const std::uint8_t* end);

// The same within one packet's data; a position outside the packet's data gives
// the packet's end.
const std::uint8_t* MIDIPacketNextMessage(const korvo::midi::Packet* packet, const std::uint8_t* message);

// Estimates the delay between a source's packet time stamps and their arrival,
// and gives each packet a filtered time (its stamp plus the estimate). Delays
// and times are host-time ticks.
class MIDIPacketTimeFilter {
public:
    // Counts a packet stamped `timeStamp` that arrives now; returns its filtered time.
    std::uint64_t Update(std::uint64_t timeStamp);
    // The same with the arrival time given.
    std::uint64_t Update(std::uint64_t timeStamp, std::uint64_t now);
    // Forgets the statistics; the filtered time of the last packet stays.
    void Reset();

    std::uint64_t GetMinimumDelay() const { return mMinimumDelay; }
    std::uint64_t GetMaximumDelay() const { return mMaximumDelay; }
    std::uint64_t GetEstimate() const { return mEstimate; }
    std::uint64_t GetCount() const { return mCount; }
    std::uint64_t GetFilteredTime() const { return mFilteredTime; }

private:
    std::uint64_t mMinimumDelay = 0;
    std::uint64_t mMaximumDelay = 0;
    std::uint64_t mTotalDelay = 0;
    std::uint64_t mEstimate = 0;
    std::uint64_t mCount = 0;
    std::uint64_t mFilteredTime = 0;
};
