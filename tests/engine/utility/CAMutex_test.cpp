/*
 * Exercises the ownership rules of CAMutex and the timed and untimed waits of CAGuard with real
 * threads. A second thread either runs one closure and is joined, or holds the lock until its
 * scope ends, while the main thread checks what it may still do. Errors thrown as CAException are
 * turned into integers, so one expectation can serve a list of different waits. Atomic flags put
 * the threads in a known order before anything is checked.
 */
#include "engine/utility/CAException.h"
#include "engine/utility/CAGuard.h"
#include "engine/utility/CAHostTimeBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Runs `fn` on another thread and waits for it.
void OnOtherThread(const std::function<void()>& fn)
{
    // Joining before the return keeps locals captured by reference in `fn` alive for the whole
    // run.
    std::thread(fn).join();
}

// Holds `mutex` on another thread for the life of the object.
class HeldElsewhere {
public:
    explicit HeldElsewhere(CAMutex& mutex)
        : mThread([this, &mutex] {
              mutex.Lock();
              mLocked = true;
              while (!mRelease)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              mutex.Unlock();
          })
    {
        // Returning only once the lock is taken lets a test count on the mutex being held from the
        // next line on.
        while (!mLocked)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HeldElsewhere()
    {
        // The flag must be set before the join, since the thread leaves its loop only when it sees
        // it.
        mRelease = true;
        mThread.join();
    }

private:
    std::atomic<bool> mLocked{false};
    std::atomic<bool> mRelease{false};
    // Must stay the last member: members are initialised in declaration order, and the thread uses
    // both flags as soon as it starts.
    std::thread mThread;
};

// Gives the error code of a thrown CAException, or 0 if `fn` returns; other exception types pass
// through to the test.
int ErrorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const CAException& e) {
        return e.GetError();
    }
    return 0;
}

TEST(CAMutex, LockByTheOwnerIsHarmlessAndOneUnlockFrees)
{
    CAMutex mutex("test");
    EXPECT_TRUE(mutex.IsFree());
    EXPECT_TRUE(mutex.Lock());
    // False means that this call took nothing, not that the caller lacks the lock. No nesting is
    // counted, so the single Unlock below frees the mutex.
    EXPECT_FALSE(mutex.Lock());
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    mutex.Unlock();
    EXPECT_TRUE(mutex.IsFree());
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
    mutex.Unlock(); // not the owner any more: nothing happens
    EXPECT_TRUE(mutex.IsFree());
}

TEST(CAMutex, UnlockByAnotherThreadLeavesTheOwnerHoldingIt)
{
    CAMutex mutex("test");
    ASSERT_TRUE(mutex.Lock());
    OnOtherThread([&] {
        EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
        mutex.Unlock();
    });
    EXPECT_FALSE(mutex.IsFree());
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    bool locked = true;
    OnOtherThread([&] { EXPECT_FALSE(mutex.TryLock(locked)); });
    mutex.Unlock();
}

TEST(CAMutex, TryLockAnswersOwnershipAndWhetherItLocked)
{
    CAMutex mutex("test");
    bool locked = false;

    EXPECT_TRUE(mutex.TryLock(locked)); // free
    EXPECT_TRUE(locked);
    EXPECT_TRUE(mutex.TryLock(locked)); // already the owner
    EXPECT_FALSE(locked);
    mutex.Unlock();

    HeldElsewhere held(mutex);
    // Preset to the opposite of the expected answer, so the check below proves that TryLock wrote
    // it.
    locked = true;
    EXPECT_FALSE(mutex.TryLock(locked)); // another thread holds it
    EXPECT_FALSE(locked);
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
}

TEST(CAMutex, LockerUnlocksOnlyWhatItLocked)
{
    CAMutex mutex("test");
    {
        CAMutex::Locker outer(mutex);
        {
            // The inner locker finds the mutex already owned, so its destructor must leave it
            // locked for the outer one.
            CAMutex::Locker inner(mutex);
            EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
        }
        EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    }
    EXPECT_TRUE(mutex.IsFree());
}

TEST(CAGuard, WaitsByANonOwnerThrowEPERM)
{
    CAGuard guard("test");
    // Ten seconds ahead, because a deadline that has already passed returns without an error and
    // would hide the EPERM.
    const std::uint64_t future = GetCurrentHostTimeInNanos() + 10'000'000'000u;
    const std::vector<std::function<void()>> waits = {
        [&] { guard.Wait(); },
        [&] { guard.WaitFor(1'000'000); },
        [&] { guard.WaitUntil(future); },
    };
    for (const auto& wait : waits)
        EXPECT_EQ(ErrorOf(wait), EPERM);

    // The first round ran with the guard free; this one repeats it with another thread as owner
    // and expects the same error.
    HeldElsewhere held(guard);
    for (const auto& wait : waits)
        EXPECT_EQ(ErrorOf(wait), EPERM);
}

TEST(CAGuard, WaitForTimesOutStillOwningTheGuard)
{
    CAGuard guard("test");
    CAMutex::Locker lock(guard);
    const auto start = std::chrono::steady_clock::now();
    // True reports a time-out; 20'000'000 ns are the 20 ms checked on the next line.
    EXPECT_TRUE(guard.WaitFor(20'000'000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_TRUE(guard.IsOwnedByCurrentThread());

    EXPECT_TRUE(guard.WaitUntil(GetCurrentHostTimeInNanos() + 5'000'000));
    EXPECT_TRUE(guard.IsOwnedByCurrentThread());
}

TEST(CAGuard, WaitForAnyLengthIsWokenByANotifyFromAThreadWithoutTheLock)
{
    // Lengths around whole seconds (the time-out is split into seconds and
    // nanoseconds) and the largest one; each is ended by a notification.
    for (std::uint64_t nanos : {std::uint64_t(1'500'000'000), std::uint64_t(999'999'999),
                                std::uint64_t(1'000'000'000), std::uint64_t(UINT64_MAX)}) {
        SCOPED_TRACE(nanos);
        CAGuard guard("test");
        std::atomic<bool> done{false};
        std::thread notifier([&] {
            // Notifies repeatedly, because a notification sent before the wait has begun wakes
            // nobody, and the longest wait would then not end.
            while (!done) {
                guard.Notify();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        {
            CAMutex::Locker lock(guard);
            bool timedOut = true;
            EXPECT_EQ(ErrorOf([&] { timedOut = guard.WaitFor(nanos); }), 0);
            EXPECT_FALSE(timedOut);
            EXPECT_TRUE(guard.IsOwnedByCurrentThread());
        }
        done = true;
        notifier.join();
    }
}

TEST(CAGuard, WaitUntilAPassedDeadlineAnswersAtOnce)
{
    CAGuard guard("test");
    const std::uint64_t now = GetCurrentHostTimeInNanos();
    for (std::uint64_t deadline : {std::uint64_t(0), now - 1, now}) {
        // Without owning the guard: no wait is attempted, so nothing is thrown.
        EXPECT_EQ(ErrorOf([&] { EXPECT_FALSE(guard.WaitUntil(deadline)); }), 0);
        CAMutex::Locker lock(guard);
        EXPECT_FALSE(guard.WaitUntil(deadline));
        EXPECT_TRUE(guard.IsOwnedByCurrentThread());
    }
}

TEST(CAGuard, WaitReleasesTheGuardWhileWaiting)
{
    CAGuard guard("test");
    std::atomic<bool> ready{false};
    bool flag = false; // guarded
    std::thread waiter([&] {
        CAMutex::Locker lock(guard);
        // Set with the guard already held, so a thread that sees it can get the lock only after
        // Wait has given it up.
        ready = true;
        // The condition is tested again after each wake-up, as a wait may end without the flag
        // being set.
        while (!flag)
            guard.Wait();
        EXPECT_TRUE(guard.IsOwnedByCurrentThread());
    });
    while (!ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        CAMutex::Locker lock(guard); // only possible while the waiter waits
        flag = true;
    }
    guard.NotifyAll();
    waiter.join();
    EXPECT_TRUE(guard.IsFree());
}

} // namespace
