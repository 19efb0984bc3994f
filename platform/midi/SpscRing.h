#pragma once
// A lock-free ring of variable-length records for one producer thread and one
// consumer thread. Neither side blocks or allocates after construction, so the
// producer may be a real-time audio thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace korvo::midi::detail {

class SpscRing {
public:
    explicit SpscRing(std::size_t capacityPow2) : mask_(capacityPow2 - 1), data_(new std::uint8_t[capacityPow2]) {}

    // Writes a record made of a header and a body; false (nothing written) when full.
    bool write(const void* header, std::size_t headerSize, const void* body, std::size_t bodySize) noexcept
    {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t r = read_.load(std::memory_order_acquire);
        const std::size_t total = sizeof(std::uint32_t) + headerSize + bodySize;
        if (capacity() - (w - r) < total)
            return false;
        const std::uint32_t size = std::uint32_t(headerSize + bodySize);
        put(w, &size, sizeof size);
        put(w + sizeof size, header, headerSize);
        put(w + sizeof size + headerSize, body, bodySize);
        write_.store(w + total, std::memory_order_release);
        return true;
    }

    // Reads the next record into `out` (at most outSize bytes; a longer record is
    // cut). Returns the record's full size, 0 when the ring is empty.
    std::size_t read(void* out, std::size_t outSize) noexcept
    {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t w = write_.load(std::memory_order_acquire);
        if (w == r)
            return 0;
        std::uint32_t size = 0;
        get(r, &size, sizeof size);
        get(r + sizeof size, out, size < outSize ? size : outSize);
        read_.store(r + sizeof size + size, std::memory_order_release);
        return size;
    }

    std::size_t capacity() const noexcept { return mask_ + 1; }

private:
    void put(std::size_t at, const void* src, std::size_t n) noexcept
    {
        const auto* s = static_cast<const std::uint8_t*>(src);
        for (std::size_t i = 0; i < n; ++i)
            data_[(at + i) & mask_] = s[i];
    }
    void get(std::size_t at, void* dst, std::size_t n) const noexcept
    {
        auto* d = static_cast<std::uint8_t*>(dst);
        for (std::size_t i = 0; i < n; ++i)
            d[i] = data_[(at + i) & mask_];
    }

    const std::size_t mask_;
    std::unique_ptr<std::uint8_t[]> data_;
    std::atomic<std::size_t> write_{0};
    std::atomic<std::size_t> read_{0};
};

} // namespace korvo::midi::detail
