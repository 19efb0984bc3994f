#pragma once
// A lock-free ring of whole messages for one producer and one consumer at a
// time: each message is its 32-bit size followed by its bytes. Neither side
// locks or allocates.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvo::lv2 {

class ByteRing {
public:
    // `capacity` is rounded up to a power of two.
    explicit ByteRing(std::uint32_t capacity)
    {
        std::uint32_t size = 16;
        while (size < capacity)
            size <<= 1;
        buffer_.assign(size, 0);
        mask_ = size - 1;
    }
    ByteRing(const ByteRing&) = delete;
    ByteRing& operator=(const ByteRing&) = delete;

    // Producer. False (and nothing written) when the message does not fit.
    bool write(const void* data, std::uint32_t size) noexcept
    {
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        const std::uint32_t tail = tail_.load(std::memory_order_acquire);
        const std::uint64_t need = std::uint64_t(size) + sizeof size;
        if (need > buffer_.size() - (head - tail))
            return false;
        copyIn(head, &size, sizeof size);
        if (size)
            copyIn(head + sizeof size, data, size);
        head_.store(head + std::uint32_t(need), std::memory_order_release);
        return true;
    }

    // Consumer. The size of the next message; false when there is none.
    bool peek(std::uint32_t& size) const noexcept
    {
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) == tail)
            return false;
        copyOut(tail, &size, sizeof size);
        return true;
    }

    // Consumer. Takes the next message: copies it into `out` when it fits
    // `capacity` (else drops it and answers its size with false).
    bool read(void* out, std::uint32_t capacity, std::uint32_t& size) noexcept
    {
        if (!peek(size))
            return false;
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        const bool fits = size <= capacity;
        if (fits && size)
            copyOut(tail + sizeof size, out, size);
        tail_.store(tail + std::uint32_t(sizeof size) + size, std::memory_order_release);
        return fits;
    }

    bool empty() const noexcept
    {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

private:
    void copyIn(std::uint32_t at, const void* src, std::uint32_t n) noexcept
    {
        const std::uint32_t start = at & mask_;
        const std::uint32_t first = std::min<std::uint32_t>(n, std::uint32_t(buffer_.size()) - start);
        std::memcpy(buffer_.data() + start, src, first);
        std::memcpy(buffer_.data(), static_cast<const std::uint8_t*>(src) + first, n - first);
    }
    void copyOut(std::uint32_t at, void* dst, std::uint32_t n) const noexcept
    {
        const std::uint32_t start = at & mask_;
        const std::uint32_t first = std::min<std::uint32_t>(n, std::uint32_t(buffer_.size()) - start);
        std::memcpy(dst, buffer_.data() + start, first);
        std::memcpy(static_cast<std::uint8_t*>(dst) + first, buffer_.data(), n - first);
    }

    std::vector<std::uint8_t> buffer_;
    std::uint32_t mask_ = 0;
    alignas(64) std::atomic<std::uint32_t> head_{0};
    alignas(64) std::atomic<std::uint32_t> tail_{0};
};

} // namespace korvo::lv2
