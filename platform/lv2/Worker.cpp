/*
 * Carries jobs from a plug-in's run() to a helper thread and the answers back. scheduleWork() puts
 * a job into requests_ and posts wake_; threadMain() takes it out and calls the plug-in under
 * workMutex_, whose answers go through respond() into responses_ until deliverResponses() empties
 * it. The thread-local runningWorker decides whether a job is queued or done at once.
 */
#include "platform/lv2/Worker.h"

#include <cerrno>

namespace korvo::lv2 {

namespace {
// The worker whose plug-in runs on this thread right now.
thread_local const Worker* runningWorker = nullptr;
} // namespace

// Remembers the worker set before, so that a scope nested in another one on the same thread gives
// the outer worker back.
Worker::RunScope::RunScope(const Worker& worker) noexcept : previous_(runningWorker) { runningWorker = &worker; }

Worker::RunScope::~RunScope() { runningWorker = previous_; }

Worker::Worker() : responseScratch_(maxMessageBytes)
{
    schedule_.handle = this;
    schedule_.schedule_work = &Worker::scheduleWork;
    sem_init(&wake_, 0, 0);
    // Started last: the new thread waits on wake_ right away, so the semaphore must exist by then.
    thread_ = std::thread([this] { threadMain(); });
}

void Worker::bind(LV2_Handle instance, const LV2_Worker_Interface* interface)
{
    std::lock_guard lock(workMutex_);
    instance_ = instance;
    interface_ = interface;
}

Worker::~Worker()
{
    stopThread();
    sem_destroy(&wake_);
}

void Worker::stopThread()
{
    // finish() may already have joined the thread; the destructor's call then ends here.
    if (!thread_.joinable())
        return;
    // Set before the post, so the woken thread finds it true once it has drained the queue.
    quit_.store(true, std::memory_order_release);
    sem_post(&wake_);
    thread_.join();
    threaded_.store(false, std::memory_order_release);
}

LV2_Worker_Status Worker::scheduleWork(LV2_Worker_Schedule_Handle handle, std::uint32_t size, const void* data)
{
    auto* self = static_cast<Worker*>(handle);
    if (size > maxMessageBytes || (size && !data))
        return LV2_WORKER_ERR_NO_SPACE;
    if (runningWorker == self && self->threaded_.load(std::memory_order_acquire)) {
        // From the plug-in's run(): queue it for the worker thread.
        if (!self->requests_.write(data, size))
            return LV2_WORKER_ERR_NO_SPACE;
        sem_post(&self->wake_);
        return LV2_WORKER_SUCCESS;
    }
    // Not real-time (state restore, instantiation), or the thread has ended: at once.
    std::lock_guard lock(self->workMutex_);
    self->work(size, data);
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status Worker::respond(LV2_Worker_Respond_Handle handle, std::uint32_t size, const void* data)
{
    auto* self = static_cast<Worker*>(handle);
    // Called from work(), so under workMutex_: one producer at a time.
    if (size > maxMessageBytes || (size && !data) || !self->responses_.write(data, size))
        return LV2_WORKER_ERR_NO_SPACE;
    return LV2_WORKER_SUCCESS;
}

void Worker::work(std::uint32_t size, const void* data)
{
    if (interface_ && interface_->work)
        interface_->work(instance_, &Worker::respond, this, size, data);
    jobsDone_.fetch_add(1, std::memory_order_acq_rel);
}

bool Worker::runOneRequest(std::vector<std::uint8_t>& scratch)
{
    std::uint32_t size = 0;
    if (!requests_.read(scratch.data(), std::uint32_t(scratch.size()), size))
        return requests_.peek(size); // an oversized message was dropped; go on while more wait
    std::lock_guard lock(workMutex_);
    work(size, scratch.data());
    return true;
}

void Worker::threadMain()
{
    std::vector<std::uint8_t> scratch(maxMessageBytes);
    for (;;) {
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        // Drains the whole queue on one wake-up; posts left over from jobs already taken just
        // cause an empty pass. quit_ is looked at after the drain, so queued jobs are done before
        // the thread ends.
        while (runOneRequest(scratch)) {
        }
        if (quit_.load(std::memory_order_acquire))
            break;
    }
}

void Worker::deliverResponses() noexcept
{
    std::uint32_t size = 0;
    while (responses_.peek(size)) {
        if (!responses_.read(responseScratch_.data(), std::uint32_t(responseScratch_.size()), size))
            continue;
        if (interface_ && interface_->work_response)
            interface_->work_response(instance_, size, size ? responseScratch_.data() : nullptr);
    }
}

void Worker::endRun() noexcept
{
    if (interface_ && interface_->end_run)
        interface_->end_run(instance_);
}

void Worker::finish()
{
    // The join comes first: from then on this thread alone reads requests_, and no job is still
    // adding answers on the other thread.
    stopThread();
    std::vector<std::uint8_t> scratch(maxMessageBytes);
    while (runOneRequest(scratch)) {
    }
    RunScope scope(*this); // responses may schedule more jobs: now done at once
    deliverResponses();
}

} // namespace korvo::lv2
