/*
 * Checks which scheduling requests a CAPThread makes, and how it starts, ends, restarts and
 * deletes itself. Most tests install a recording scheduler for their scope, start a thread on a
 * shared routine, and then look up the requests made for that thread's id. The routine reports
 * through a log of atomics, which also lets the test hold it or make it throw. The scheduler must
 * be installed before the thread object is built, because the creator's priority is expected to
 * come from it. One test leaves the system scheduler in place and accepts either outcome of a
 * privileged request.
 */
#include "engine/utility/CAException.h"
#include "engine/utility/CAPThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Records every scheduling request; answers a chosen base priority and
// optionally refuses like a system without real-time privileges.
class RecordingScheduler : public CAPThread::Scheduler {
public:
    // One record serves both policies: fields that the other policy uses are stored as 0 or false.
    struct Request {
        bool timeConstraint;
        pthread_t thread;
        bool fixed;
        std::int32_t importance;
        std::uint32_t period, computation, constraint;
        bool preemptible;
    };

    int SetTimeConstraintPolicy(pthread_t thread, std::uint32_t period, std::uint32_t computation,
                                std::uint32_t constraint, bool preemptible) override
    {
        std::lock_guard lock(mMutex);
        mRequests.push_back({true, thread, false, 0, period, computation, constraint, preemptible});
        // The request is recorded before the refusal is returned, so refused requests are counted
        // too.
        return mRefusal;
    }
    int SetPrecedencePolicy(pthread_t thread, bool fixed, std::int32_t importance) override
    {
        std::lock_guard lock(mMutex);
        mRequests.push_back({false, thread, fixed, importance, 0, 0, 0, false});
        return mRefusal;
    }
    // Ignores which thread is asked about, so the creator's priority is whatever the test has
    // chosen.
    std::uint32_t GetScheduledPriority(pthread_t, int) override { return mBasePriority; }

    // The requests made for one thread (other suites' threads may start meanwhile).
    std::vector<Request> RequestsFor(pthread_t thread)
    {
        // Copies the matches under the lock, so the caller can inspect them while other threads go
        // on recording.
        std::lock_guard lock(mMutex);
        std::vector<Request> mine;
        for (const Request& r : mRequests)
            if (pthread_equal(r.thread, thread))
                mine.push_back(r);
        return mine;
    }

    std::atomic<std::uint32_t> mBasePriority{31};
    std::atomic<int> mRefusal{0};

private:
    std::mutex mMutex;
    std::vector<Request> mRequests;
};

// Installs a fresh recording scheduler for one test. The schedulers live until
// the process ends, so that a thread still holding one after its test stays safe.
RecordingScheduler* NewScheduler()
{
    // Holding pointers keeps each scheduler at a fixed address when the vector grows.
    static std::vector<std::unique_ptr<RecordingScheduler>> schedulers;
    schedulers.push_back(std::make_unique<RecordingScheduler>());
    return schedulers.back().get();
}

class ScopedScheduler {
public:
    // `mScheduler` has to be declared before `mPrevious`, whose initialiser installs it and keeps
    // the scheduler that was active until then.
    ScopedScheduler() : mScheduler(NewScheduler()), mPrevious(CAPThread::SetScheduler(mScheduler)) {}
    ~ScopedScheduler() { CAPThread::SetScheduler(mPrevious); }
    RecordingScheduler& operator*() const { return *mScheduler; }
    RecordingScheduler* operator->() const { return mScheduler; }

private:
    RecordingScheduler* mScheduler;
    CAPThread::Scheduler* mPrevious;
};

// What a routine saw; the routine may be held until the test releases it.
struct RoutineLog {
    // Atomics, because the routine writes or reads them on its own thread while the test polls and
    // changes them.
    std::atomic<int> runs{0};
    std::atomic<pthread_t> thread{0};
    std::atomic<std::uint32_t> priority{0};
    std::atomic<bool> hold{false};
    std::atomic<bool> throwInside{false};
};

void* Routine(void* arg)
{
    auto* run = static_cast<RoutineLog*>(arg);
    run->thread = pthread_self();
    run->priority = CAPThread::GetScheduledPriority(pthread_self(), 0);
    // Raised after the id and priority are stored, so a test that sees the new count can read
    // both.
    ++run->runs;
    while (run->hold)
        std::this_thread::sleep_for(1ms);
    if (run->throwInside)
        throw std::runtime_error("routine failed");
    return arg;
}

// Polls about once a millisecond for up to 10000 rounds, so a failure takes at least ten seconds
// to show. The predicate is called once more for the result and must tolerate repeated calls.
template <typename Predicate>
bool Eventually(Predicate done)
{
    for (int i = 0; i < 10000 && !done(); ++i)
        std::this_thread::sleep_for(1ms);
    return done();
}

// A failed ASSERT leaves only this helper, not the calling test, so callers check the run count
// themselves.
void StartAndFinish(CAPThread& thread)
{
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
}

TEST(CAPThread, FixedPriorityAsksForImportanceRelativeToTheCreator)
{
    struct Case {
        std::uint32_t creator;
        std::uint32_t priority;
        bool fixed;
        std::int32_t importance;
    };
    // Importance is priority minus creator priority and may be negative: 63 - 31 = 32, 20 - 31 =
    // -11, 63 - 47 = 16.
    const std::vector<Case> cases = {
        {31, 63, true, 32},
        {31, 20, false, -11},
        {47, 63, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.priority << " from " << c.creator);
        ScopedScheduler scheduler;
        // Must precede the construction of the thread, which takes the creator's priority at that
        // point.
        scheduler->mBasePriority = c.creator;
        RoutineLog run;
        CAPThread thread(&Routine, &run, c.priority, c.fixed, false);
        EXPECT_EQ(thread.GetCreatorPriority(), c.creator);
        StartAndFinish(thread);

        ASSERT_EQ(run.runs, 1);
        const auto requests = scheduler->RequestsFor(run.thread);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_FALSE(requests[0].timeConstraint);
        EXPECT_EQ(requests[0].fixed, c.fixed);
        EXPECT_EQ(requests[0].importance, c.importance);
        EXPECT_TRUE(pthread_equal(requests[0].thread, run.thread)); // applied to the new thread itself
    }
}

TEST(CAPThread, TimeConstraintThreadAsksForItsConstraints)
{
    ScopedScheduler scheduler;
    RoutineLog run;
    // The numbers are period, computation and constraint, in that order; the two flags are
    // preemptible and auto-delete.
    CAPThread thread(&Routine, &run, 1000, 300, 500, false, false);
    StartAndFinish(thread);

    ASSERT_EQ(run.runs, 1);
    const auto requests = scheduler->RequestsFor(run.thread);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].timeConstraint);
    EXPECT_EQ(requests[0].period, 1000u);
    EXPECT_EQ(requests[0].computation, 300u);
    EXPECT_EQ(requests[0].constraint, 500u);
    EXPECT_FALSE(requests[0].preemptible);
}

TEST(CAPThread, RefusedPolicyStillRunsTheRoutine)
{
    // A fixed-priority and a time-constraint thread, each refused.
    for (bool timeConstraint : {false, true}) {
        SCOPED_TRACE(timeConstraint);
        ScopedScheduler scheduler;
        scheduler->mRefusal = EPERM;
        RoutineLog run;
        std::unique_ptr<CAPThread> thread =
            timeConstraint ? std::make_unique<CAPThread>(&Routine, &run, 1000, 300, 500, true, false)
                           : std::make_unique<CAPThread>(&Routine, &run, 63, true, false);
        StartAndFinish(*thread);
        EXPECT_EQ(run.runs, 1);
        const auto requests = scheduler->RequestsFor(run.thread);
        // Exactly one request: a refusal at start is neither retried nor replaced by another
        // policy, and does not stop the routine.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].timeConstraint, timeConstraint);
    }
}

TEST(CAPThread, SystemSchedulerRunsTheRoutineWithOrWithoutRealTimePrivileges)
{
    // No ScopedScheduler here, so the requests reach the real system and the expectations must
    // hold with and without privileges.
    RoutineLog fixedRun;
    CAPThread fixed(&Routine, &fixedRun, 63, true, false);
    EXPECT_EQ(fixed.GetCreatorPriority(), CAPThread::kNormalPriority);
    StartAndFinish(fixed);
    EXPECT_EQ(fixedRun.runs, 1);
    // 63 where SCHED_FIFO was granted, the normal priority where it was refused.
    EXPECT_TRUE(fixedRun.priority == 63u || fixedRun.priority == CAPThread::kNormalPriority) << fixedRun.priority;

    RoutineLog timeshareRun;
    CAPThread timeshare(&Routine, &timeshareRun, 63, false, false);
    StartAndFinish(timeshare);
    // A thread that is not fixed reads back the normal priority even though 63 was asked for.
    EXPECT_EQ(timeshareRun.priority, CAPThread::kNormalPriority);

    RoutineLog realTimeRun;
    CAPThread realTime(&Routine, &realTimeRun, 1000000, 200000, 500000, true, false);
    StartAndFinish(realTime);
    EXPECT_EQ(realTimeRun.runs, 1);
}

TEST(CAPThread, SetPriorityOnARunningThreadAppliesItOrThrowsTheRefusal)
{
    ScopedScheduler scheduler;
    RoutineLog run;
    // Holding the routine keeps the thread alive, so the changes below apply to a running thread.
    run.hold = true;
    CAPThread thread(&Routine, &run, 40, true, false);
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return run.runs == 1; }));
    EXPECT_TRUE(pthread_equal(thread.GetPThread(), run.thread));

    thread.SetPriority(50, true);
    scheduler->mRefusal = EPERM;
    int error = 0;
    try {
        // On a running thread the refusal reaches the caller as an exception, whereas a refusal
        // during Start does not keep the routine from running.
        thread.SetTimeConstraints(100, 10, 50, true);
    } catch (const CAException& e) {
        error = e.GetError();
    }
    EXPECT_EQ(error, EPERM);

    run.hold = false;
    ASSERT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
    const auto requests = scheduler->RequestsFor(run.thread);
    // One request from Start, one from SetPriority and the refused one. With the default base of
    // 31, the importances are 40 - 31 = 9 and 50 - 31 = 19.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].importance, 9);
    EXPECT_EQ(requests[1].importance, 19);
    EXPECT_TRUE(requests[1].fixed);
    EXPECT_TRUE(requests[2].timeConstraint);
    EXPECT_EQ(requests[2].period, 100u);
}

TEST(CAPThread, StartWhileRunningDoesNothingAndAFinishedThreadStartsAgain)
{
    ScopedScheduler scheduler;
    RoutineLog run;
    run.hold = true;
    run.throwInside = true; // an escaping exception ends the thread normally
    CAPThread thread(&Routine, &run, 31, false, false);
    thread.Start();
    // The first run is still held or not yet begun, so a second thread would show as an extra run
    // below.
    thread.Start();
    ASSERT_TRUE(Eventually([&] { return run.runs == 1; }));
    EXPECT_TRUE(thread.IsRunning());
    run.hold = false;
    ASSERT_TRUE(Eventually([&] { return !thread.IsRunning(); }));
    EXPECT_EQ(run.runs, 1);
    // The id is cleared when the thread ends, so it cannot be mistaken for a live one.
    EXPECT_EQ(thread.GetPThread(), pthread_t(0));

    // `hold` is now false but `throwInside` is still set, so the second run ends by an exception
    // as well.
    StartAndFinish(thread);
    EXPECT_EQ(run.runs, 2);
}

TEST(CAPThread, AutoDeleteThreadDeletesItself)
{
    // Only the destructor can report the deletion, and it does so through a pointer to a flag
    // outside the object.
    struct SelfDeleting : CAPThread {
        SelfDeleting(RoutineLog* run, std::atomic<bool>* deleted)
            : CAPThread(&Routine, run, 31, false, true), mDeleted(deleted)
        {
        }
        ~SelfDeleting() override { *mDeleted = true; }
        std::atomic<bool>* mDeleted;
    };
    // Log and flag live in the test, because the object may be gone at any moment after Start and
    // must not be touched again.
    RoutineLog run;
    std::atomic<bool> deleted{false};
    (new SelfDeleting(&run, &deleted))->Start();
    EXPECT_TRUE(Eventually([&] { return deleted.load(); }));
    EXPECT_EQ(run.runs, 1);
}

TEST(CAPThread, ScheduledPriorityOfNoThreadIsZero)
{
    EXPECT_EQ(CAPThread::GetScheduledPriority(0, 0), 0u);
    EXPECT_EQ(CAPThread::GetScheduledPriority(0, 1), 0u);
    EXPECT_EQ(CAPThread::GetScheduledPriority(pthread_self(), 1), CAPThread::kNormalPriority);
}

} // namespace
