/*
 * Builds packet lists in caller-provided memory and measures them. The builder appends at an
 * offset that counts the bytes used so far, and remembers the last packet, the one place where a
 * further message can be merged. clear() must come before the first add(), so the constructor
 * calls it.
 */
#include "platform/midi/Packet.h"

#include <cstring>
#include <new>

namespace korvo::midi {

std::size_t PacketList::byteSize() const
{
    std::size_t size = headerSize;
    for (const Packet& p : *this)
        size += Packet::storageSize(p.length);
    return size;
}

PacketListBuilder::PacketListBuilder(std::span<std::byte> storage) : storage_(storage)
{
    clear();
}

void PacketListBuilder::clear()
{
    new (storage_.data()) PacketList{};
    current_ = nullptr;
    used_ = PacketList::headerSize;
}

namespace {
bool startsSysEx(const std::uint8_t* data, std::size_t n)
{
    // SysEx, or a continuation of one (data bytes where a status byte belongs).
    return n == 0 || data[0] < 0x80 || data[0] == 0xF0 || data[0] == 0xF7;
}
} // namespace

bool PacketListBuilder::add(TimeStamp timeStamp, std::span<const std::uint8_t> bytes)
{
    if (bytes.empty())
        return true;
    // Merging grows the last packet in place, so only its padded size matters: two 3-byte messages
    // share 8 data bytes, and used_ stays at 8 + 24 = 32. Past 65535 bytes, which is what length
    // can hold, a new packet starts instead.
    if (current_ && current_->timeStamp == timeStamp && !startsSysEx(current_->data(), current_->length) &&
        !startsSysEx(bytes.data(), bytes.size()) && current_->length + bytes.size() <= 0xFFFF) {
        const std::size_t oldSize = Packet::storageSize(current_->length);
        const std::size_t newSize = Packet::storageSize(current_->length + bytes.size());
        if (used_ - oldSize + newSize <= storage_.size()) {
            std::memcpy(current_->data() + current_->length, bytes.data(), bytes.size());
            current_->length = std::uint16_t(current_->length + bytes.size());
            used_ = used_ - oldSize + newSize;
            return true;
        }
        // A separate packet would need at least as much room as the merge that just failed.
        return false;
    }
    if (bytes.size() > 0xFFFF)
        return false;
    const std::size_t need = Packet::storageSize(bytes.size());
    if (used_ + need > storage_.size())
        return false;
    auto* packet = new (storage_.data() + used_) Packet{};
    packet->timeStamp = timeStamp;
    packet->length = std::uint16_t(bytes.size());
    std::memcpy(packet->data(), bytes.data(), bytes.size());
    current_ = packet;
    used_ += need;
    ++mutableList().numPackets;
    return true;
}

} // namespace korvo::midi
