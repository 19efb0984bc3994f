#pragma once
// A CAMutex with a condition variable. The waits must be made by the thread
// that owns the guard (else EPERM is thrown); Notify and NotifyAll may be called
// from any thread without holding it, so a wake-up never waits for the lock.
// Timed waits run on the monotonic clock.

#include "engine/utility/CAMutex.h"

#include <cstdint>

class CAGuard : public CAMutex {
public:
    explicit CAGuard(const char* name);
    ~CAGuard() override;

    virtual void Wait();
    // Waits at most `nanoseconds`; true exactly when the wait timed out. The
    // caller owns the guard again either way.
    virtual bool WaitFor(std::uint64_t nanoseconds);
    // Waits until a host time in nanoseconds; false at once when it has passed.
    virtual bool WaitUntil(std::uint64_t hostTimeNanos);
    virtual void Notify();
    virtual void NotifyAll();

private:
    pthread_cond_t mCondition;
};
