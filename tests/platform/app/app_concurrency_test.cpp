/*
 * Runs the notification centre, the main-thread call queue, lifetime guards and user defaults from
 * several threads at once. Atomic flags and counters steer the threads into the overlap a test
 * needs, and results held in plain variables are read once the writing thread is joined or on the
 * main thread itself. Where work has to reach the main thread, the test body pumps the loop with
 * runUntil or runFor, as workers waiting for the main thread could not go on otherwise. Threads
 * use the test's locals by reference, so they are joined before those locals go.
 */
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using korvo::app::Notification;
using korvo::app::NotificationCenter;
namespace core = korvo::core;

namespace {
const char* const kName = "KRV_ConcurrencyNotification";

// Spins (without pumping any loop) until the flag is set or a generous limit passes.
bool waitFor(const std::atomic<bool>& flag)
{
    // 20000 sleeps of at least 1 ms give a limit of 20 seconds or more. The flag is read once more
    // at the end, so false means that the time ran out.
    for (int i = 0; i < 20000 && !flag.load(); ++i)
        std::this_thread::sleep_for(1ms);
    return flag.load();
}
} // namespace

TEST(NotificationCenterConcurrency, PostingWhileObserversComeAndGo)
{
    NotificationCenter center;
    constexpr int kPosters = 4;
    constexpr int kPosts = 2000;
    std::atomic<int> perPoster[kPosters] = {};
    std::atomic<int> churnCalls{0};
    // Only the addresses matter: each one identifies a poster as the sender, and the values are
    // never read.
    int senders[kPosters] = {};
    // One stable observation per poster, bound to that poster's sender object.
    for (int p = 0; p < kPosters; ++p)
        center.addObserver(nullptr, kName, &senders[p], [&, p](const Notification& n) {
            EXPECT_EQ(n.object, &senders[p]);
            perPoster[p].fetch_add(1);
        });

    std::atomic<bool> stop{false};
    std::vector<std::thread> churners;
    for (int c = 0; c < 2; ++c)
        churners.emplace_back([&] {
            // The address of this local is the observer key, so each churning thread removes just
            // its own registrations.
            int observer = 0;
            while (!stop.load()) {
                center.addObserver(&observer, kName, nullptr, [&](const Notification&) { churnCalls.fetch_add(1); });
                // Registers a second way, through a handle that goes out of scope at the end of
                // each turn, after removeObserver has run.
                auto handle = center.observe(kName, nullptr, [&](const Notification&) { churnCalls.fetch_add(1); });
                center.removeObserver(&observer);
            }
        });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPosts; ++i) {
                auto info = core::MutableDictionary::create();
                info->set("index", core::Number::fromSInt32(i));
                center.post(kName, &senders[p], info);
            }
        });
    // The posters are joined before `stop` is set, so observers keep coming and going for as long
    // as anything is posted.
    for (auto& t : posters)
        t.join();
    stop = true;
    for (auto& t : churners)
        t.join();
    // Exactly 2000 each: no post was lost or delivered twice, and none of the other posters' 6000
    // posts reached this observer.
    for (int p = 0; p < kPosters; ++p)
        EXPECT_EQ(perPoster[p].load(), kPosts);
}

TEST(NotificationCenterConcurrency, RemovalWaitsForACallbackRunningOnAnotherThread)
{
    NotificationCenter center;
    std::atomic<bool> entered{false}, release{false}, finished{false};
    std::atomic<int> calls{0};
    // The callback reports that it has started, then holds its thread until released. `finished`
    // is set last, so it tells whether the callback had run to its end.
    const auto id = center.addObserver(nullptr, kName, nullptr, [&](const Notification&) {
        calls.fetch_add(1);
        entered = true;
        waitFor(release);
        finished = true;
    });
    std::thread poster([&] { center.post(kName); });
    // Removal must not start before the callback is running; otherwise it could win the race and
    // there would be nothing to wait for.
    ASSERT_TRUE(waitFor(entered));

    std::atomic<bool> removed{false};
    bool finishedBeforeRemovalReturned = false;
    std::thread remover([&] {
        center.removeObservation(id);
        finishedBeforeRemovalReturned = finished.load();
        removed = true;
    });
    // Gives a removal that does not wait the time to return and set `removed`.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(removed.load()) << "removal returned while the callback still ran";
    // Must come before the joins: the remover waits for the callback, and the callback waits for
    // this flag.
    release = true;
    remover.join();
    poster.join();
    EXPECT_TRUE(finishedBeforeRemovalReturned);

    // A post after the removal must not reach the callback, so the count stays at the one call
    // from before.
    std::thread([&] { center.post(kName); }).join();
    EXPECT_EQ(calls.load(), 1);
}

TEST(PerformOnMainThreadConcurrency, CallsFromManyThreadsRunOnMainInEachThreadsOrder)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 500;
    std::vector<std::pair<int, int>> seen; // touched on the main thread only
    std::atomic<int> waitedCalls{0};
    std::atomic<int> finishedThreads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // `t` and `i` are copied because the call may run after the loop has moved on. The
                // waiting call below can capture by reference, since its caller stays until it has
                // run.
                korvo::app::performOnMainThread([&seen, t, i] {
                    EXPECT_TRUE(korvo::app::isMainThread());
                    seen.emplace_back(t, i);
                });
                if (i % 50 == 0) {
                    EXPECT_TRUE(korvo::app::performOnMainThreadAndWait([&] { waitedCalls.fetch_add(1); }));
                }
            }
            finishedThreads.fetch_add(1);
        });
    // Both conditions are needed: a thread may be finished while its last calls are still queued,
    // so all 2000 entries must have arrived too.
    ASSERT_TRUE(korvo::app::runUntil(
        [&] { return finishedThreads.load() == kThreads && seen.size() == std::size_t(kThreads * kCalls); }, 60s));
    for (auto& t : threads)
        t.join();
    // Only the order within a thread is fixed. The sequence (0,0), (1,0), (0,1) passes, while
    // (0,1) before (0,0) fails, because a thread's next expected index starts at 0.
    std::map<int, int> next;
    for (auto [t, i] : seen) {
        EXPECT_EQ(next[t], i) << "thread " << t;
        next[t] = i + 1;
    }
    // The waiting calls happen at i = 0, 50, up to 450, which is 10 for each thread and 40 in all.
    EXPECT_EQ(waitedCalls.load(), kThreads * (kCalls / 50));
}

TEST(PerformOnMainThreadConcurrency, GuardedCallsQueuedFromThreadsStopWhenTheObjectGoes)
{
    struct Target {
        std::atomic<bool> alive{true};
        std::atomic<int> calls{0};
        // Members are destroyed in reverse order, so the guard ends while the fields used by the
        // guarded calls still exist.
        korvo::app::LifetimeGuard guard; // destroyed first
    };
    auto target = std::make_unique<Target>();
    Target* raw = target.get();
    std::atomic<int> callsAfterDeath{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000 && !stop.load(); ++i)
                korvo::app::performOnMainThread(raw->guard, [raw, &callsAfterDeath] {
                    if (!raw->alive.load())
                        callsAfterDeath.fetch_add(1);
                    raw->calls.fetch_add(1);
                });
        });
    // Waits until calls are flowing, so that the invalidation falls among threads that are still
    // queueing.
    ASSERT_TRUE(korvo::app::runUntil([&] { return raw->calls.load() > 100; }, 30s));
    // Keep the memory (so a wrongly run call would be counted, not crash), but
    // end the object's life as far as the guard is concerned.
    raw->guard.invalidate();
    raw->alive = false;
    stop = true;
    for (auto& t : threads)
        t.join();
    korvo::app::runFor(20ms); // lets every call still queued come up
    EXPECT_EQ(callsAfterDeath.load(), 0);
}

TEST(PerformOnMainThreadConcurrency, InvalidatingFromAnotherThreadWaitsForTheRunningCall)
{
    korvo::app::LifetimeGuard guard;
    std::atomic<bool> entered{false}, invalidating{false}, finished{false};
    // The test relies on this call being held until runUntil pumps the loop, since the thread that
    // sets `invalidating` is started only afterwards.
    korvo::app::performOnMainThread(guard, [&] {
        entered = true;
        waitFor(invalidating);
        std::this_thread::sleep_for(30ms);
        finished = true;
    });
    bool finishedBeforeInvalidateReturned = false;
    std::thread invalidator([&] {
        waitFor(entered);
        // Set before invalidate(), which is expected to block. The callback then sleeps 30 ms
        // more, so that invalidate() is entered while it still runs.
        invalidating = true;
        guard.invalidate();
        finishedBeforeInvalidateReturned = finished.load();
    });
    ASSERT_TRUE(korvo::app::runUntil([&] { return finished.load(); }, 30s));
    invalidator.join();
    EXPECT_TRUE(finishedBeforeInvalidateReturned);
    EXPECT_FALSE(guard.isValid());
}

TEST(UserDefaultsConcurrency, SettingAndReadingFromManyThreads)
{
    const std::filesystem::path file =
        std::filesystem::path(std::getenv("KORVO_TEST_TMPDIR")) / "concurrency" / "settings.plist";
    auto defaults = std::make_unique<korvo::app::UserDefaults>(file);
    auto registered = core::MutableDictionary::create();
    registered->set("Registered", core::String::create("YES"));
    defaults->registerDefaults(*registered);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string key = "Thread " + std::to_string(t);
            for (int i = 0; i <= 200; ++i) {
                defaults->setInteger(key, i);
                EXPECT_TRUE(defaults->boolForKey("Registered"));
                // This thread is the only writer of its key and counts upwards, so a read may
                // never give more than the value just set.
                EXPECT_LE(defaults->integerForKey(key), i);
                if (i % 50 == 0)
                    defaults->synchronize();
            }
            done.fetch_add(1);
        });
    // The main loop writes pending changes meanwhile.
    ASSERT_TRUE(korvo::app::runUntil([&] { return done.load() == 4; }, 60s));
    for (auto& t : threads)
        t.join();
    // The first instance is destroyed before the second opens the same file, so the values of 200
    // checked below have to come from what was written to disk.
    defaults.reset();
    korvo::app::UserDefaults again(file);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(again.integerForKey("Thread " + std::to_string(t)), 200);
}
