#include "engine/MIDIPacketUtilities.h"

#include "platform/core/HostTime.h"

const std::uint8_t* NextMIDIMessage(const std::uint8_t* message, const std::uint8_t* end)
{
    if (message >= end)
        return end;
    const std::uint8_t status = *message;
    std::ptrdiff_t length = 1;
    if (status < 0x80 || status == 0xF0) {
        // SysEx or its continuation: up to the next status byte that is not 0xF7.
        const std::uint8_t* p = message + 1;
        while (p < end && (*p < 0x80 || *p == 0xF7))
            ++p;
        return p;
    }
    switch (status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
    case 0xB0:
    case 0xE0:
        length = 3;
        break;
    case 0xC0:
    case 0xD0:
        length = 2;
        break;
    default: // 0xFn
        if (status == 0xF1 || status == 0xF3)
            length = 2;
        else if (status == 0xF2)
            length = 3;
        break;
    }
    return end - message < length ? end : message + length;
}

const std::uint8_t* MIDIPacketNextMessage(const korvo::midi::Packet* packet, const std::uint8_t* message)
{
    const std::uint8_t* begin = packet->data();
    const std::uint8_t* end = packet->end();
    if (message < begin || message >= end)
        return end;
    return NextMIDIMessage(message, end);
}

std::uint64_t MIDIPacketTimeFilter::Update(std::uint64_t timeStamp)
{
    return Update(timeStamp, korvo::core::hostTime());
}

std::uint64_t MIDIPacketTimeFilter::Update(std::uint64_t timeStamp, std::uint64_t now)
{
    // A stamp of 0 means "now"; a stamp in the future has no measurable delay.
    // Neither is counted: an unsigned now - t would wrap and poison the estimate
    // with a delay of the order of the host's uptime (or of 2^64).
    if (timeStamp == 0 || timeStamp > now) {
        mFilteredTime = (timeStamp == 0 ? now : timeStamp) + mEstimate;
        return mFilteredTime;
    }
    const std::uint64_t d = now - timeStamp;
    if (d > mMaximumDelay) {
        mMaximumDelay = d;
        if (mMinimumDelay == 0) {
            mMinimumDelay = d;
            mEstimate = d;
        }
    } else if (d < mMinimumDelay) {
        mMinimumDelay = d;
        if (mCount == 0)
            mEstimate = (d + mMaximumDelay) / 2;
    } else {
        ++mCount;
        mTotalDelay += d;
        mEstimate = mTotalDelay / mCount;
    }
    mFilteredTime = timeStamp + mEstimate;
    return mFilteredTime;
}

void MIDIPacketTimeFilter::Reset()
{
    mMinimumDelay = 0;
    mMaximumDelay = 0;
    mTotalDelay = 0;
    mEstimate = 0;
    mCount = 0;
}
