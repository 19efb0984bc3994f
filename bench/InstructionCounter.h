#pragma once
// Counts the instructions the calling thread retires in user space, from the
// processor's hardware counter (perf_event_open). Unlike a time, the count
// does not move with the machine's load or the processor's clock, so a
// benchmark can show a fixed cost per call without a quiet machine. Where the
// kernel or the processor gives no such counter (a virtual machine, a paranoid
// setting), available() is false and nothing is counted.
//
// Threads: one counter counts the thread that made it; use it on that thread.

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace korvo::bench {

class InstructionCounter {
public:
    InstructionCounter()
    {
        perf_event_attr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        fd_ = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
        if (fd_ >= 0 && ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0) != 0) {
            close(fd_);
            fd_ = -1;
        }
        // A counter that opens but never counts (as some virtual machines
        // give) is none.
        if (fd_ >= 0 && read() == 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~InstructionCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    InstructionCounter(const InstructionCounter&) = delete;
    InstructionCounter& operator=(const InstructionCounter&) = delete;

    bool available() const { return fd_ >= 0; }

    // Instructions retired by this thread since the counter was made (0 when
    // not available).
    std::uint64_t read() const
    {
        std::uint64_t value = 0;
        if (fd_ < 0 || ::read(fd_, &value, sizeof value) != ssize_t(sizeof value))
            return 0;
        return value;
    }

    // The instructions `f` executes (0 when not available).
    template <class F>
    std::uint64_t count(F&& f) const
    {
        const std::uint64_t before = read();
        f();
        const std::uint64_t after = read();
        return after > before ? after - before : 0;
    }

private:
    int fd_ = -1;
};

} // namespace korvo::bench
