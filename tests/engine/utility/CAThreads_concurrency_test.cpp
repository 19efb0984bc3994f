// Stress tests of the thread, mutex and guard classes and of layouts shared
// between threads; run under the thread sanitizer.
#include "engine/utility/CAAudioChannelLayout.h"
#include "engine/utility/CAGuard.h"
#include "engine/utility/CAPThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Lock returns, and TryLock reports through its argument, whether this very call took the mutex.
// That answer decides who has to call Unlock.
TEST(CAMutexConcurrency, ExcludesAndTracksOwnersAcrossThreads)
{
    CAMutex mutex("counter");
    // A plain long and not an atomic, so a failure of exclusion shows as a lost increment or a
    // sanitizer report.
    long counter = 0; // guarded by mutex
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    std::atomic<int> ownershipErrors{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                bool mustUnlock = false;
                // Adding t shifts which rounds use TryLock, so threads mix it with Lock.
                if ((i + t) % 3 == 0) {
                    bool locked = false;
                    while (!mutex.TryLock(locked))
                        std::this_thread::yield();
                    mustUnlock = locked;
                } else {
                    mustUnlock = mutex.Lock();
                }
                // The last term runs only once ownership is confirmed. As a repeated Lock by the
                // owner it must return false, and it adds no level, so the single Unlock below
                // still frees the mutex.
                if (!mustUnlock || !mutex.IsOwnedByCurrentThread() || mutex.Lock())
                    ++ownershipErrors;
                ++counter;
                mutex.Unlock();
                // Another thread may hold the mutex by now; the question concerns the calling
                // thread alone.
                if (mutex.IsOwnedByCurrentThread())
                    ++ownershipErrors;
                mutex.Unlock(); // not the owner: must not release someone else's lock
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
    EXPECT_EQ(ownershipErrors, 0);
    EXPECT_TRUE(mutex.IsFree());
}

TEST(CAGuardConcurrency, ProducerAndConsumerLoseNoWakeUp)
{
    CAGuard guard("queue");
    std::deque<int> queue; // guarded
    bool finished = false; // guarded
    constexpr int kItems = 20000;

    std::vector<int> received;
    std::thread consumer([&] {
        // The guard is held except inside the waits, so no push can slip in between finding the
        // queue empty and going to sleep.
        CAMutex::Locker lock(guard);
        for (;;) {
            while (!queue.empty()) {
                received.push_back(queue.front());
                queue.pop_front();
            }
            // Tested after the queue is drained, so items pushed before finished was set are still
            // received.
            if (finished)
                break;
            // Alternate between the plain and the timed wait.
            if (received.size() % 2)
                guard.Wait();
            else
                guard.WaitFor(50'000'000);
        }
    });

    for (int i = 0; i < kItems; ++i) {
        {
            CAMutex::Locker lock(guard);
            queue.push_back(i);
        }
        // Half of the notifications come from a thread that holds the guard.
        if (i % 2) {
            guard.Notify();
        } else {
            CAMutex::Locker lock(guard);
            guard.NotifyAll();
        }
    }
    {
        CAMutex::Locker lock(guard);
        // Set under the guard, so the consumer either sees it before waiting or is already waiting
        // when the last Notify comes.
        finished = true;
    }
    guard.Notify();
    consumer.join();

    ASSERT_EQ(received.size(), std::size_t(kItems));
    // With one producer and one consumer the queue keeps its order, so item i must sit at index i.
    for (int i = 0; i < kItems; ++i)
        ASSERT_EQ(received[std::size_t(i)], i);
}

TEST(CAPThreadConcurrency, ManySelfDeletingThreadsAllRun)
{
    // Static because the routine is a lambda without captures; the reset below covers repeated
    // runs in one process.
    static std::atomic<int> runs;
    runs = 0;
    constexpr int kThreads = 64;
    auto routine = [](void*) -> void* {
        ++runs;
        return nullptr;
    };
    std::vector<std::thread> starters;
    // Four starters with 16 threads each make the expected 64. The pointers are not kept, so the
    // threads cannot be joined and the test polls the counter.
    for (int s = 0; s < 4; ++s) {
        starters.emplace_back([&] {
            for (int i = 0; i < kThreads / 4; ++i)
                (new CAPThread(routine, nullptr, 63, true, true))->Start();
        });
    }
    for (std::thread& starter : starters)
        starter.join();
    // Limits the wait to 10000 sleeps of 1 ms, so a thread that never runs fails the check below
    // and does not hang the test.
    for (int i = 0; i < 10000 && runs < kThreads; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(runs, kThreads);
}

TEST(CAAudioChannelLayoutConcurrency, CopiesSharedAcrossThreadsStayIntact)
{
    const CAAudioChannelLayout shared(5, true);
    // The address identifies the storage: copies are expected to share this block, not duplicate
    // it.
    const korvo::ChannelLayout* block = shared.GetLayout();
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            CAAudioChannelLayout mine(std::uint32_t(t % 3 + 1), false);
            for (int i = 0; i < 2000; ++i) {
                CAAudioChannelLayout copy(shared);
                if (copy.GetLayout() != block || copy.GetNumberChannels() != 5)
                    ++mismatches;
                mine = copy;
                // Either call changes mine while it shares the block, and neither shared nor
                // another thread's copy may notice. SetLayout receives the contents of shared, so
                // equality is demanded on even rounds.
                if (i % 2)
                    mine.SetWithTag(korvo::layoutTag::stereo);
                else
                    mine.SetLayout(copy.GetLayout());
                if (!(mine == shared) && i % 2 == 0)
                    ++mismatches;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(shared.GetLayout(), block);
    EXPECT_EQ(shared.GetNumberChannels(), 5u);
}

} // namespace
