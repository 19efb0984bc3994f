#pragma once
// A joinable thread with a stack of a size the caller chooses, for threads that
// must not depend on the process's stack limit (the audio I/O threads, which
// run nested renders).
//
//   korvo::core::Thread io(korvo::core::kRenderThreadStackSize, [this] { loop(); });
//   ...
//   io.join();
//
// Threads. Start, join and destroy from one owning thread; isCurrent() from any.

#include <cstddef>
#include <functional>
#include <pthread.h>

namespace korvo::core {

// The stack of every audio I/O thread this program starts (JACK's process
// thread is made by libjack, with 512 KiB).
inline constexpr std::size_t kRenderThreadStackSize = std::size_t(1) << 20;

class Thread {
public:
    Thread() = default;
    // Starts `body` on a new thread with `stackSize` bytes of stack; throws
    // std::system_error when the thread cannot be made.
    Thread(std::size_t stackSize, std::function<void()> body);
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept; // the thread assigned to must not be joinable
    ~Thread();                                  // terminates when still joinable, like std::thread

    bool joinable() const noexcept { return started_; }
    void join();
    // True on the thread itself.
    bool isCurrent() const noexcept;

private:
    pthread_t handle_{};
    bool started_ = false;
};

} // namespace korvo::core
