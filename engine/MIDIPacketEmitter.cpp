/*
 * Batches messages in one fixed-size list and passes it to the subclass's EmitPacketList when the
 * next message doesn't fit. The destructor emits nothing, so a pass must end with Flush or its
 * last messages are lost.
 */
#include "engine/MIDIPacketEmitter.h"

#include <algorithm>
#include <vector>

MIDIPacketEmitter::~MIDIPacketEmitter() = default;

void MIDIPacketEmitter::AddMessage(std::uint64_t timeStamp, std::uint32_t length, const std::uint8_t* bytes)
{
    const std::span<const std::uint8_t> message(bytes, length);
    if (mList.add(timeStamp, message))
        return;
    // Earlier messages leave first, so even an oversized one keeps its place in the order.
    Flush();
    if (mList.add(timeStamp, message))
        return;
    // Larger than an empty list: emit it alone, in packets of at most 0xFFFF bytes.
    std::size_t offset = 0;
    while (offset < length) {
        // 70000 bytes go out as 65535 and 4465, both with the same time stamp.
        const std::size_t n = std::min<std::size_t>(length - offset, 0xFFFF);
        // Rounded up to whole 64-bit words, which also aligns the list to them.
        std::vector<std::uint64_t> storage(
            (korvo::midi::PacketList::headerSize + korvo::midi::Packet::storageSize(n) + 7) / 8);
        korvo::midi::PacketListBuilder single(
            std::span<std::byte>(reinterpret_cast<std::byte*>(storage.data()), storage.size() * 8));
        single.add(timeStamp, message.subspan(offset, n));
        EmitPacketList(&single.list());
        offset += n;
    }
}

void MIDIPacketEmitter::Flush()
{
    if (!mList.empty())
        EmitPacketList(&mList.list());
    mList.clear();
}

void MIDIPacketEmitter::Reset()
{
    mList.clear();
}
