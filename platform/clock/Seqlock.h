#pragma once
// A value written by one thread at a time and read lock-free by any thread
// (also the render thread): readers retry while a write is under way. The value
// is kept in atomic words, so no access is a data race.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace korvo::clock::detail {

template <class T>
class Seqlock {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

public:
    explicit Seqlock(const T& value = T{}) { store(value); }

    // Writers must be serialised by the caller.
    void store(const T& value) noexcept
    {
        std::uint64_t words[kWords] = {};
        std::memcpy(words, &value, sizeof(T));
        // Sequentially consistent throughout (no fences, which the thread
        // sanitizer cannot follow): the odd count is seen before any new word.
        const std::uint32_t s = sequence_.load();
        sequence_.store(s + 1);
        for (std::size_t i = 0; i < kWords; ++i)
            words_[i].store(words[i]);
        sequence_.store(s + 2);
    }

    T load() const noexcept
    {
        std::uint64_t words[kWords];
        for (;;) {
            const std::uint32_t before = sequence_.load();
            if (before & 1u)
                continue;
            for (std::size_t i = 0; i < kWords; ++i)
                words[i] = words_[i].load();
            if (sequence_.load() == before)
                break;
        }
        T value;
        std::memcpy(&value, words, sizeof(T));
        return value;
    }

private:
    std::atomic<std::uint32_t> sequence_{0};
    std::array<std::atomic<std::uint64_t>, kWords> words_{};
};

} // namespace korvo::clock::detail
