#pragma once
// MIDI packets and packet lists.
//
// A packet list is one block of memory: a header with the packet count, then the
// packets one after the other. A packet is a time stamp, a byte count and that
// many bytes of MIDI data, padded to the next multiple of 8. Packets hold
// complete messages without running status; a SysEx message may continue over
// several packets, whose data then start with data bytes. The time stamp is the
// host time (nanoseconds) at which the message was received, or at which it is
// due when sent. A message received through JACK is stamped at its frame in the
// server cycle that brought it, counted from that cycle's callback: up to one
// period after the callback itself.

#include "platform/midi/MidiTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace korvo::midi {

struct Packet {
    TimeStamp timeStamp = 0;
    std::uint16_t length = 0;
    std::uint16_t reserved[3] = {};

    static constexpr std::size_t headerSize = 16;
    // Bytes a packet with `n` data bytes takes in a list, padding included.
    static constexpr std::size_t storageSize(std::size_t n) { return headerSize + ((n + 7) & ~std::size_t(7)); }

    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(this) + headerSize; }
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(this) + headerSize; }
    const std::uint8_t* end() const { return data() + length; }
    std::span<const std::uint8_t> bytes() const { return {data(), length}; }

    // The packet after this one in its list (only meaningful when there is one).
    const Packet* next() const
    {
        return reinterpret_cast<const Packet*>(reinterpret_cast<const std::byte*>(this) + storageSize(length));
    }
};
static_assert(sizeof(Packet) == Packet::headerSize);

struct PacketList {
    std::uint32_t numPackets = 0;
    std::uint32_t reserved = 0;

    static constexpr std::size_t headerSize = 8;

    const Packet* first() const
    {
        return reinterpret_cast<const Packet*>(reinterpret_cast<const std::byte*>(this) + headerSize);
    }

    // Bytes taken by the list and its packets.
    std::size_t byteSize() const;

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Packet;
        using difference_type = std::ptrdiff_t;
        using pointer = const Packet*;
        using reference = const Packet&;

        Iterator() = default;
        Iterator(const Packet* p, std::uint32_t left) : packet_(p), left_(left) {}
        reference operator*() const { return *packet_; }
        pointer operator->() const { return packet_; }
        Iterator& operator++()
        {
            if (--left_ != 0)
                packet_ = packet_->next();
            else
                packet_ = nullptr;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& o) const { return left_ == o.left_; }

    private:
        const Packet* packet_ = nullptr;
        std::uint32_t left_ = 0;
    };
    Iterator begin() const { return numPackets ? Iterator(first(), numPackets) : Iterator(); }
    Iterator end() const { return Iterator(); }
};
static_assert(sizeof(PacketList) == PacketList::headerSize);

// Fills a packet list in caller-provided memory (8-byte aligned). Nothing here
// allocates, so a builder may run on any thread.
class PacketListBuilder {
public:
    explicit PacketListBuilder(std::span<std::byte> storage);
    PacketListBuilder(const PacketListBuilder&) = delete;
    PacketListBuilder& operator=(const PacketListBuilder&) = delete;

    // Empties the list.
    void clear();

    // Appends one message (or a piece of SysEx) with its time stamp. A message
    // with the same time stamp as the last packet joins that packet when neither
    // of them is SysEx; otherwise a new packet starts. Returns false, and changes
    // nothing, when the list has no room for it.
    bool add(TimeStamp timeStamp, std::span<const std::uint8_t> bytes);

    const PacketList& list() const { return *reinterpret_cast<const PacketList*>(storage_.data()); }
    bool empty() const { return list().numPackets == 0; }
    std::size_t capacity() const { return storage_.size(); }
    std::size_t usedBytes() const { return used_; }

private:
    PacketList& mutableList() { return *reinterpret_cast<PacketList*>(storage_.data()); }

    std::span<std::byte> storage_;
    Packet* current_ = nullptr;
    std::size_t used_ = 0;
};

namespace detail {
template <std::size_t N>
struct PacketListStorage {
    alignas(8) std::array<std::byte, N> bytes{};
};
} // namespace detail

// A packet list with its own fixed storage of N bytes (for example on the stack).
template <std::size_t N>
class PacketListBuffer : private detail::PacketListStorage<N>, public PacketListBuilder {
public:
    static_assert(N >= PacketList::headerSize + Packet::headerSize);
    PacketListBuffer() : PacketListBuilder(std::span<std::byte>(this->bytes)) {}
};

} // namespace korvo::midi
