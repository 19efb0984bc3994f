/*
 * Checks the main event loop, the timers that fire in it and the calls queued to it from any
 * thread. Nothing queued or timed runs until a test turns the loop with runUntil, runFor or run,
 * and loops may be nested inside callbacks. The long limits of 5 or 10 seconds only bound a
 * failing run, while the short runFor calls give an unwanted callback time to show itself.
 */
#include "platform/app/MainThread.h"
#include "platform/app/RunLoop.h"
#include "platform/app/Timer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using korvo::app::Timer;

TEST(RunLoop, MainThreadIsTheApplicationThread)
{
    EXPECT_TRUE(korvo::app::isMainThread());
    bool onWorker = true;
    std::thread([&] { onWorker = korvo::app::isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

TEST(RunLoop, RunUntilSeesAConditionSetByAnotherThreadAndTimesOut)
{
    std::atomic<bool> flag{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(20ms);
        flag = true;
    });
    // The worker only sets the flag and sends nothing to the loop, so runUntil has to look at the
    // condition again by itself.
    EXPECT_TRUE(korvo::app::runUntil([&] { return flag.load(); }, 5s));
    worker.join();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(korvo::app::runUntil([] { return false; }, 30ms));
    // Only the lower bound is checked, as a busy machine may return later. The steady clock is not
    // disturbed by changes of the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(RunLoop, RunReturnsTheCodeGivenToQuit)
{
    // Queued first, so quit is called from within the loop that run() turns.
    korvo::app::performOnMainThread([] { korvo::app::quit(7); });
    EXPECT_EQ(korvo::app::run(), 7);
}

TEST(Timer, RepeatingTimerFiresInNestedLoopsUntilDestroyed)
{
    int fired = 0;
    auto timer = Timer::repeating(5ms, [&] { ++fired; });
    EXPECT_TRUE(timer->isActive());

    // A loop nested inside a queued call, inside another nested loop: the
    // timer keeps firing at every level.
    int firedInside = -1;
    korvo::app::performOnMainThread([&] {
        const int before = fired;
        // Counts from the value at entry: if the timer had fired twice before, this waits for
        // five.
        korvo::app::runUntil([&] { return fired >= before + 3; }, 5s);
        firedInside = fired - before;
    });
    ASSERT_TRUE(korvo::app::runUntil([&] { return firedInside >= 0; }, 10s));
    EXPECT_GE(firedInside, 3);

    timer.reset();
    const int atDestruction = fired;
    // Six intervals of the destroyed timer, enough for a late callback to appear.
    korvo::app::runFor(30ms);
    EXPECT_EQ(fired, atDestruction);
}

TEST(Timer, OneShotFiresOnceAndCanBeRestarted)
{
    int fired = 0;
    // The constructor leaves the timer stopped, unlike Timer::repeating, whose timer is active at
    // once.
    Timer timer(2ms, Timer::Mode::oneShot, [&] { ++fired; });
    EXPECT_FALSE(timer.isActive());
    korvo::app::runFor(20ms);
    EXPECT_EQ(fired, 0) << "a timer fires only once started";

    timer.start();
    ASSERT_TRUE(korvo::app::runUntil([&] { return fired == 1; }, 5s));
    korvo::app::runFor(20ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());

    timer.start();
    ASSERT_TRUE(korvo::app::runUntil([&] { return fired == 2; }, 5s));
}

TEST(Timer, StopAndIntervalChange)
{
    int fired = 0;
    // With an hour as the first interval, two firings within 5 seconds can only come from the new
    // interval reaching a timer that is already running.
    Timer timer(1h, Timer::Mode::repeating, [&] { ++fired; });
    timer.start();
    timer.setInterval(2ms);
    // The interval is held in seconds as a floating-point number, so 2ms reads as 0.002.
    EXPECT_DOUBLE_EQ(timer.interval().count(), 0.002);
    ASSERT_TRUE(korvo::app::runUntil([&] { return fired >= 2; }, 5s));
    timer.stop();
    const int atStop = fired;
    korvo::app::runFor(20ms);
    EXPECT_EQ(fired, atStop);
}

TEST(Timer, DestroyingTheTimerFromItsOwnCallbackIsSafe)
{
    int fired = 0;
    std::unique_ptr<Timer> timer;
    // The callback counts first and resets last, because destroying the timer may destroy the
    // callback and its captures too.
    timer = Timer::repeating(1ms, [&] {
        ++fired;
        timer.reset();
    });
    ASSERT_TRUE(korvo::app::runUntil([&] { return !timer; }, 5s));
    korvo::app::runFor(20ms);
    EXPECT_EQ(fired, 1);
}

TEST(PerformOnMainThread, QueuedCallsRunLaterInOrderEvenFromTheMainThread)
{
    std::vector<int> order;
    // The first call waits inside a nested loop until 2 and 3 have been added by the calls behind
    // it, and only then adds 4.
    korvo::app::performOnMainThread([&] {
        order.push_back(1);
        // A nested loop inside a call still runs the calls queued behind it.
        korvo::app::runUntil([&] { return order.size() == 3; }, 5s);
        order.push_back(4);
    });
    korvo::app::performOnMainThread([&] { order.push_back(2); });
    korvo::app::performOnMainThread([&] { order.push_back(3); });
    EXPECT_TRUE(order.empty()) << "a queued call never runs inside the call that queues it";
    ASSERT_TRUE(korvo::app::runUntil([&] { return order.size() == 4; }, 5s));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(PerformOnMainThread, WaitingVariantRunsDirectlyOnTheMainThread)
{
    bool ran = false;
    // Has to run in place: waiting for a queued call would block the very thread whose loop should
    // run it.
    EXPECT_TRUE(korvo::app::performOnMainThreadAndWait([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(PerformOnMainThread, WaitingVariantFromAWorkerRunsOnMainAndBlocks)
{
    std::atomic<bool> done{false};
    bool ranOnMain = false;
    bool answered = false;
    std::thread worker([&] {
        answered = korvo::app::performOnMainThreadAndWait([&] { ranOnMain = korvo::app::isMainThread(); });
        done = true;
    });
    // The main thread must turn its loop here. Joining the worker first would hang both, one
    // waiting for the call and the other for the thread.
    ASSERT_TRUE(korvo::app::runUntil([&] { return done.load(); }, 10s));
    worker.join();
    EXPECT_TRUE(answered);
    EXPECT_TRUE(ranOnMain);
}

TEST(PerformOnMainThread, CallForAnObjectDestroyedBeforeItRunsIsDropped)
{
    struct Target {
        korvo::app::LifetimeGuard guard;
        int* calls = nullptr;
    };
    int calls = 0;
    auto target = std::make_unique<Target>();
    target->calls = &calls;
    Target* raw = target.get();
    std::thread([&] {
        // Joining the thread makes sure the call is queued before the target is destroyed. The
        // call holds a raw pointer, so only the guard keeps it from touching freed memory.
        korvo::app::performOnMainThread(raw->guard, [raw] { ++*raw->calls; });
    }).join();
    target.reset();
    bool after = false;
    // Queued behind the guarded call, so once it has run, the turn of the dropped call has passed
    // and the count of 0 is final.
    korvo::app::performOnMainThread([&] { after = true; });
    ASSERT_TRUE(korvo::app::runUntil([&] { return after; }, 5s));
    EXPECT_EQ(calls, 0);

    // The same call for a living object runs.
    korvo::app::LifetimeGuard guard;
    korvo::app::performOnMainThread(guard, [&] { ++calls; });
    ASSERT_TRUE(korvo::app::runUntil([&] { return calls == 1; }, 5s));
}

TEST(PerformOnMainThread, GuardedCallMayDestroyItsOwnObject)
{
    struct Target {
        korvo::app::LifetimeGuard guard;
    };
    auto target = std::make_unique<Target>();
    bool ran = false;
    korvo::app::performOnMainThread(target->guard, [&] {
        target.reset(); // invalidates the guard from inside the call: no self-wait
        ran = true;
    });
    ASSERT_TRUE(korvo::app::runUntil([&] { return ran; }, 5s));
    EXPECT_FALSE(target);
}
