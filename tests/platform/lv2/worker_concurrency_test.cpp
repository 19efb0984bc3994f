// The plug-in worker: jobs from run() on its own thread, other jobs at once,
// responses after the next run.
#include "platform/lv2/Worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::lv2 {
namespace {

// Drives the host's worker with a stand-alone plug-in that records the calls it gets. A job
// scheduled inside a RunScope is worked on another thread, and its answer is kept until
// deliverResponses in a later run; outside a run, or after finish, the job is done before schedule
// returns. The plug-in has to be bound before the first job. As work may be called on either
// thread, mutex guards worked and workThreads, while responses and endRuns are touched only by the
// run side and the test.
struct FakePlugin {
    std::mutex mutex;
    std::vector<std::string> worked;
    std::vector<std::thread::id> workThreads;
    std::vector<std::string> responses; // run context only
    int endRuns = 0;

    static LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh,
                                  std::uint32_t size, const void* data)
    {
        auto* self = static_cast<FakePlugin*>(h);
        // The job comes as a length and bytes without a terminator, so the size sets where the
        // string ends.
        const std::string job(static_cast<const char*>(data), size);
        {
            std::lock_guard lock(self->mutex);
            self->worked.push_back(job);
            self->workThreads.push_back(std::this_thread::get_id());
        }
        const std::string answer = "done " + job;
        // answer ends with this function but is delivered later, so respond has to copy the bytes
        // before it returns.
        return respond(rh, std::uint32_t(answer.size()), answer.data());
    }
    static LV2_Worker_Status workResponse(LV2_Handle h, std::uint32_t size, const void* body)
    {
        static_cast<FakePlugin*>(h)->responses.emplace_back(static_cast<const char*>(body), size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status endRun(LV2_Handle h)
    {
        ++static_cast<FakePlugin*>(h)->endRuns;
        return LV2_WORKER_SUCCESS;
    }
};

const LV2_Worker_Interface interface{&FakePlugin::work, &FakePlugin::workResponse, &FakePlugin::endRun};

LV2_Worker_Status schedule(Worker& w, const std::string& job)
{
    // Goes through the feature's C function pointer and handle, as a plug-in does.
    LV2_Worker_Schedule* s = w.scheduleFeature();
    return s->schedule_work(s->handle, std::uint32_t(job.size()), job.data());
}

bool waitForJobs(const Worker& w, std::uint32_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w.jobsDone() < n && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reads the count once more, so a job that finishes just at the deadline still counts.
    return w.jobsDone() >= n;
}

TEST(LV2Worker, JobsFromRunGoToTheWorkerThreadAndAnswerAtTheNextRun)
{
    FakePlugin plugin;
    Worker worker;
    worker.bind(&plugin, &interface);
    {
        Worker::RunScope scope(worker); // as inside the plug-in's run()
        EXPECT_EQ(schedule(worker, "a"), LV2_WORKER_SUCCESS);
        EXPECT_EQ(schedule(worker, "b"), LV2_WORKER_SUCCESS);
        // One byte over the limit is turned down and never queued, which is why two jobs, not
        // three, are awaited below.
        EXPECT_EQ(schedule(worker, std::string(Worker::maxMessageBytes + 1, 'x')), LV2_WORKER_ERR_NO_SPACE);
        worker.endRun();
    }
    // The worker thread runs in its own time, so the records are complete only once both jobs are
    // counted.
    ASSERT_TRUE(waitForJobs(worker, 2));
    {
        std::lock_guard lock(plugin.mutex);
        EXPECT_EQ(plugin.worked, (std::vector<std::string>{"a", "b"}));
        for (const auto& id : plugin.workThreads)
            EXPECT_NE(id, std::this_thread::get_id());
    }
    EXPECT_TRUE(plugin.responses.empty()); // nothing reaches the plug-in outside its run
    {
        Worker::RunScope scope(worker);
        worker.deliverResponses();
        worker.endRun();
    }
    // Answers arrive in the order in which the jobs were scheduled.
    EXPECT_EQ(plugin.responses, (std::vector<std::string>{"done a", "done b"}));
    EXPECT_EQ(plugin.endRuns, 2);
}

TEST(LV2Worker, JobsFromElsewhereAreDoneAtOnce)
{
    FakePlugin plugin;
    Worker worker;
    worker.bind(&plugin, &interface);
    EXPECT_EQ(schedule(worker, "restore"), LV2_WORKER_SUCCESS); // not inside a run: done before returning
    EXPECT_EQ(worker.jobsDone(), 1u);
    {
        std::lock_guard lock(plugin.mutex);
        // Has to hold before the first element is read, hence ASSERT.
        ASSERT_EQ(plugin.workThreads.size(), 1u);
        EXPECT_EQ(plugin.workThreads[0], std::this_thread::get_id());
    }
    // Even a job done at once does not answer at once: the response waits for a run.
    EXPECT_TRUE(plugin.responses.empty());
    Worker::RunScope scope(worker);
    worker.deliverResponses();
    EXPECT_EQ(plugin.responses, (std::vector<std::string>{"done restore"}));
}

TEST(LV2Worker, FinishDoesQueuedJobsAndHandsOverEveryResponse)
{
    FakePlugin plugin;
    Worker worker;
    worker.bind(&plugin, &interface);
    // Plays the render thread, and is joined before finish so that no run is still under way.
    std::thread render([&] {
        Worker::RunScope scope(worker);
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(schedule(worker, std::to_string(i)), LV2_WORKER_SUCCESS);
    });
    render.join();
    // No wait is needed before this: whatever is still queued is worked and answered by the time
    // it returns.
    worker.finish();
    EXPECT_EQ(worker.jobsDone(), 50u);
    ASSERT_EQ(plugin.responses.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(plugin.responses[std::size_t(i)], "done " + std::to_string(i));
    // Later jobs are done at once.
    {
        Worker::RunScope scope(worker);
        // Inside a run, where a job would normally go to the worker thread; after finish it is
        // done here instead, so the count below can be read without waiting.
        EXPECT_EQ(schedule(worker, "late"), LV2_WORKER_SUCCESS);
    }
    EXPECT_EQ(worker.jobsDone(), 51u);
}

} // namespace
} // namespace korvo::lv2
