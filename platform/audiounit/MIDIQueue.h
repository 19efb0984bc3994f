#pragma once
// A bounded lock-free queue for many producers and one consumer: MIDI sent from
// the MIDI, main or render thread to a unit that drains it at the start of its
// render. push and pop never lock or allocate; a full queue refuses the push.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace korvo::au {

template <class T, std::size_t Capacity>
class MPSCQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    MPSCQueue() noexcept
    {
        for (std::size_t i = 0; i < Capacity; ++i)
            cells_[i].sequence.store(i, std::memory_order_relaxed);
    }
    MPSCQueue(const MPSCQueue&) = delete;
    MPSCQueue& operator=(const MPSCQueue&) = delete;

    // Any thread. False when the queue is full.
    bool push(const T& value) noexcept
    {
        std::size_t pos = enqueue_.load(std::memory_order_relaxed);
        Cell* cell;
        for (;;) {
            cell = &cells_[pos & (Capacity - 1)];
            const std::size_t seq = cell->sequence.load(std::memory_order_acquire);
            const auto diff = std::intptr_t(seq) - std::intptr_t(pos);
            if (diff == 0) {
                if (enqueue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                    break;
            } else if (diff < 0) {
                return false;
            } else {
                pos = enqueue_.load(std::memory_order_relaxed);
            }
        }
        cell->value = value;
        cell->sequence.store(pos + 1, std::memory_order_release);
        return true;
    }

    // The single consumer. False when the queue is empty (or the oldest push is
    // still being written).
    bool pop(T& out) noexcept
    {
        const std::size_t pos = dequeue_.load(std::memory_order_relaxed);
        Cell& cell = cells_[pos & (Capacity - 1)];
        if (cell.sequence.load(std::memory_order_acquire) != pos + 1)
            return false;
        out = cell.value;
        cell.sequence.store(pos + Capacity, std::memory_order_release);
        dequeue_.store(pos + 1, std::memory_order_relaxed);
        return true;
    }

private:
    struct Cell {
        std::atomic<std::size_t> sequence{0};
        T value{};
    };
    std::array<Cell, Capacity> cells_;
    alignas(64) std::atomic<std::size_t> enqueue_{0};
    alignas(64) std::atomic<std::size_t> dequeue_{0};
};

} // namespace korvo::au
