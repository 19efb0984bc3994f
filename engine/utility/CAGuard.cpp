/*
 * Lets a thread sleep on a condition tied to the mutex it already owns. Both waits clear the
 * recorded owner before pthread releases the mutex and write it back once the mutex is held again,
 * so the owner checks in CAMutex stay right in between. WaitUntil turns a host time into a
 * relative wait for WaitFor, which turns that into a monotonic deadline. Wake-ups can be spurious,
 * so callers test their condition again after waiting.
 */
#include "engine/utility/CAGuard.h"

#include "engine/utility/CAException.h"
#include "engine/utility/CAHostTimeBase.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr std::uint64_t kNanosPerSecond = 1000000000u;

} // namespace

CAGuard::CAGuard(const char* name) : CAMutex(name)
{
    pthread_condattr_t attr;
    if (int err = pthread_condattr_init(&attr))
        throw CAException(err);
    // The deadline is measured against this clock, so it must be the one WaitFor reads.
    int err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (err == 0)
        err = pthread_cond_init(&mCondition, &attr);
    pthread_condattr_destroy(&attr);
    if (err)
        throw CAException(err);
}

CAGuard::~CAGuard()
{
    pthread_cond_destroy(&mCondition);
}

void CAGuard::Wait()
{
    const pthread_t self = pthread_self();
    if (!pthread_equal(GetOwner(), self))
        throw CAException(EPERM);
    // Has to precede the wait: once the mutex is released, another thread may record itself, and a
    // later store would erase it.
    SetOwner(kNoOwner);
    const int err = pthread_cond_wait(&mCondition, &mMutex);
    SetOwner(self);
    if (err)
        throw CAException(err);
}

bool CAGuard::WaitFor(std::uint64_t nanoseconds)
{
    const pthread_t self = pthread_self();
    if (!pthread_equal(GetOwner(), self))
        throw CAException(EPERM);

    // The relative time-out in whole seconds and remaining nanoseconds, added to
    // the monotonic clock's present with the carry normalised.
    const std::uint64_t seconds = nanoseconds / kNanosPerSecond;
    const std::uint64_t remainder = nanoseconds % kNanosPerSecond;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    std::uint64_t nsec = std::uint64_t(deadline.tv_nsec) + remainder;
    // With 700000000 on the clock and a wait of 1500000000, nsec is 1200000000: sec gains 1 + 1
    // and nsec ends at 200000000.
    std::uint64_t sec = std::uint64_t(deadline.tv_sec) + seconds + nsec / kNanosPerSecond;
    nsec %= kNanosPerSecond;
    constexpr std::uint64_t kMaxSeconds = std::uint64_t(1) << 62; // far beyond any real wait
    if (sec > kMaxSeconds)
        sec = kMaxSeconds;
    deadline.tv_sec = time_t(sec);
    deadline.tv_nsec = long(nsec);

    SetOwner(kNoOwner);
    const int err = pthread_cond_timedwait(&mCondition, &mMutex, &deadline);
    SetOwner(self);
    if (err != 0 && err != ETIMEDOUT)
        throw CAException(err);
    return err == ETIMEDOUT;
}

bool CAGuard::WaitUntil(std::uint64_t hostTimeNanos)
{
    const std::uint64_t now = GetCurrentHostTimeInNanos();
    if (hostTimeNanos > now)
        return WaitFor(hostTimeNanos - now);
    return false;
}

void CAGuard::Notify()
{
    if (int err = pthread_cond_signal(&mCondition))
        throw CAException(err);
}

void CAGuard::NotifyAll()
{
    if (int err = pthread_cond_broadcast(&mCondition))
        throw CAException(err);
}
