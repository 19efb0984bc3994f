#pragma once
// The worker a plug-in schedules non-real-time jobs on (loading a sample, say).
//
//   Worker worker;                                     // starts its thread
//   features: worker.scheduleFeature()                 // handed to instantiate
//   worker.bind(handle, workerInterface);              // once the instance exists
//   // render thread, around the plug-in's run():
//   {
//       Worker::RunScope scope(worker);                // schedule_work queues from here
//       run(...);
//       worker.deliverResponses();                     // answers of jobs done so far
//       worker.endRun();
//   }
//
// A job scheduled while the plug-in runs (inside a RunScope on that thread) is
// queued without a lock and done on the worker's own thread; its responses are
// handed to the plug-in right after a later run(), before end_run. A job
// scheduled anywhere else (while the host restores state or instantiates, on a
// non-render thread) is done at once on the calling thread; the host hands its
// responses over while the plug-in still does not run (deliverResponses outside
// a RunScope: jobs the responses schedule are then done at once too). In a
// render, responses come after run() because a plug-in may write into its
// output ports from them, through what run() set up for this cycle.
// work() never runs twice at a time.

#include "platform/lv2/ByteRing.h"

#include <lv2/core/lv2.h>
#include <lv2/worker/worker.h>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo::lv2 {

class Worker {
public:
    static constexpr std::uint32_t ringBytes = 1u << 16;
    static constexpr std::uint32_t maxMessageBytes = 1u << 12;

    Worker();
    // Stops the thread after the jobs already queued.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    LV2_Worker_Schedule* scheduleFeature() noexcept { return &schedule_; }
    // The instance jobs are for and its interface (before the first job; jobs
    // scheduled before it are done as if the plug-in had no worker).
    void bind(LV2_Handle instance, const LV2_Worker_Interface* interface);

    class RunScope {
    public:
        explicit RunScope(const Worker& worker) noexcept;
        ~RunScope();
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;

    private:
        const Worker* previous_;
    };

    // The responses ready so far, in order: on the render thread inside a
    // RunScope after run(), or on another thread while the plug-in cannot run.
    void deliverResponses() noexcept;
    void endRun() noexcept;

    // Non-render thread, while the plug-in does not run: stops the thread after
    // the jobs already queued and hands every response over. Called before the
    // instance goes away, so that what a job allocated reaches the plug-in to be
    // freed. Later jobs are done at once on the scheduling thread.
    void finish();

    // Keeps jobs from running while it is held (the host calls plug-in functions
    // that must not overlap a job: activation, state restore). Jobs scheduled
    // meanwhile from the holding thread are still done at once.
    std::unique_lock<std::recursive_mutex> holdJobs() { return std::unique_lock(workMutex_); }

    // Jobs done so far (tests).
    std::uint32_t jobsDone() const noexcept { return jobsDone_.load(std::memory_order_acquire); }

private:
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data);
    void work(std::uint32_t size, const void* data); // with workMutex_ held
    void threadMain();
    void stopThread();
    bool runOneRequest(std::vector<std::uint8_t>& scratch);

    LV2_Handle instance_ = nullptr;
    const LV2_Worker_Interface* interface_ = nullptr;
    LV2_Worker_Schedule schedule_{};
    ByteRing requests_{ringBytes};
    ByteRing responses_{ringBytes};
    std::recursive_mutex workMutex_; // one work() at a time; also the one responder at a time
    std::vector<std::uint8_t> responseScratch_; // render thread
    std::atomic<std::uint32_t> jobsDone_{0};
    std::atomic<bool> quit_{false};
    std::atomic<bool> threaded_{true};
    sem_t wake_{};
    std::thread thread_;
};

} // namespace korvo::lv2
