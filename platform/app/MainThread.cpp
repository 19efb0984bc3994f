#include "platform/app/MainThread.h"

#include "platform/app/RunLoop.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvo::app {

// ---------------------------------------------------------------------------
// LifetimeGuard

struct LifetimeGuard::State {
    std::mutex mutex;
    std::condition_variable idle;
    bool valid = true;
    std::vector<std::thread::id> running; // one entry per guarded call in progress

    // True when no guarded call is running on a thread other than `self`.
    bool onlyOn(std::thread::id self) const
    {
        return std::all_of(running.begin(), running.end(), [&](std::thread::id t) { return t == self; });
    }
};

LifetimeGuard::LifetimeGuard() : state_(std::make_shared<State>()) {}

LifetimeGuard::~LifetimeGuard()
{
    invalidate();
}

void LifetimeGuard::invalidate()
{
    std::unique_lock lock(state_->mutex);
    state_->valid = false;
    const auto self = std::this_thread::get_id();
    state_->idle.wait(lock, [&] { return state_->onlyOn(self); });
}

bool LifetimeGuard::isValid() const
{
    std::lock_guard lock(state_->mutex);
    return state_->valid;
}

bool LifetimeGuard::runIfValid(const std::function<void()>& fn) const
{
    return runIfValid(state_, fn);
}

bool LifetimeGuard::runIfValid(const std::shared_ptr<State>& state, const std::function<void()>& fn)
{
    const auto self = std::this_thread::get_id();
    {
        std::lock_guard lock(state->mutex);
        if (!state->valid)
            return false;
        state->running.push_back(self);
    }
    struct Leave {
        State& s;
        std::thread::id self;
        ~Leave()
        {
            std::lock_guard lock(s.mutex);
            s.running.erase(std::find(s.running.begin(), s.running.end(), self));
            s.idle.notify_all();
        }
    } leave{*state, self};
    fn();
    return true;
}

// ---------------------------------------------------------------------------
// Main-thread queue
//
// Calls wait in a queue of our own; the Qt event posted to the application
// object only wakes the main loop to drain it. The queue's mutex also orders
// everything a call captured between the posting thread and the main thread.

namespace {

class MainQueue {
public:
    static MainQueue& instance()
    {
        // Never destroyed: other threads may still post while the program ends.
        static MainQueue* queue = new MainQueue;
        return *queue;
    }

    // Queues fn; answers false (and drops fn) when there is no main loop to run it.
    bool post(std::function<void()> fn)
    {
        std::lock_guard lock(mutex_);
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || closed_)
            return false;
        if (!cleanupRegistered_) {
            cleanupRegistered_ = true;
            qAddPostRoutine(&MainQueue::applicationGone);
        }
        calls_.push_back(std::move(fn));
        if (!wakePending_)
            wake(app);
        return true;
    }

private:
    // Called with mutex_ held.
    void wake(QCoreApplication* app)
    {
        wakePending_ = true;
        QMetaObject::invokeMethod(app, [] { instance().drain(); }, Qt::QueuedConnection);
    }

    // Runs the calls queued before this wake-up; later ones wait for the next
    // wake-up, so that other events (timers) get their turn between batches
    // however fast other threads queue.
    void drain()
    {
        std::size_t batch;
        {
            std::lock_guard lock(mutex_);
            wakePending_ = false;
            batch = calls_.size();
        }
        for (; batch > 0; --batch) {
            std::function<void()> call;
            {
                std::lock_guard lock(mutex_);
                if (calls_.empty())
                    return;
                call = std::move(calls_.front());
                calls_.pop_front();
                // The calls behind this one need a wake-up of their own: for the
                // next batch, or for a loop nested in this call.
                if (!calls_.empty() && !wakePending_ && !closed_)
                    if (QCoreApplication* app = QCoreApplication::instance())
                        wake(app);
            }
            call();
        }
    }

    // The application object is being destroyed: calls still waiting will
    // never run. Dropping them releases whoever waits for them.
    static void applicationGone()
    {
        MainQueue& q = instance();
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(q.mutex_);
            dropped.swap(q.calls_);
            q.closed_ = true;
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
    bool wakePending_ = false;
    bool cleanupRegistered_ = false;
    bool closed_ = false;
};

// Completion of a waited-for call. Shared between the waiting thread and the
// queued call; when the queued call is destroyed without having run, the
// waiter is released with "not run".
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ran = false;

    void finish(bool didRun)
    {
        std::lock_guard lock(mutex);
        finished = true;
        ran = didRun;
        done.notify_all();
    }
};

class WaitedCall {
public:
    WaitedCall(std::function<void()> fn, std::shared_ptr<Completion> completion)
        : fn_(std::move(fn)), completion_(std::move(completion))
    {
    }
    WaitedCall(WaitedCall&& other) noexcept
        : fn_(std::move(other.fn_)), completion_(std::move(other.completion_))
    {
    }
    WaitedCall(const WaitedCall& other) = delete;
    WaitedCall& operator=(const WaitedCall&) = delete;
    WaitedCall& operator=(WaitedCall&&) = delete;
    ~WaitedCall()
    {
        if (completion_)
            completion_->finish(false);
    }

    void operator()()
    {
        struct Finish {
            std::shared_ptr<Completion> c;
            ~Finish() { c->finish(true); }
        } finish{std::move(completion_)};
        fn_();
    }

private:
    std::function<void()> fn_;
    std::shared_ptr<Completion> completion_;
};

} // namespace

void performOnMainThread(std::function<void()> fn)
{
    MainQueue::instance().post(std::move(fn));
}

void performOnMainThread(const LifetimeGuard& guard, std::function<void()> fn)
{
    MainQueue::instance().post([state = guard.state(), fn = std::move(fn)] {
        LifetimeGuard::runIfValid(state, fn);
    });
}

bool performOnMainThreadAndWait(std::function<void()> fn)
{
    if (isMainThread()) {
        fn();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    // std::function needs a copyable target: the move-only call lives in a shared_ptr.
    auto call = std::make_shared<WaitedCall>(std::move(fn), completion);
    if (!MainQueue::instance().post([call] { (*call)(); }))
        return false;
    call.reset(); // from here only the queue owns the call
    std::unique_lock lock(completion->mutex);
    completion->done.wait(lock, [&] { return completion->finished; });
    return completion->ran;
}

} // namespace korvo::app
