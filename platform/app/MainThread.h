#pragma once
// Calls performed on the main thread.
//
// performOnMainThread() queues a call for the main run loop and returns at
// once (also when called on the main thread: the call then runs later, from
// the loop). performOnMainThreadAndWait() runs the call directly when already
// on the main thread, else queues it and blocks until it has run.
//
// A LifetimeGuard ties queued calls to an object: a call queued with the
// object's guard is dropped when the guard has been invalidated (the object is
// gone) before the call's turn comes.
//
// Queued calls run in the order they were queued, also in event loops nested
// inside one of them.

#include <functional>
#include <memory>

namespace korvo::app {

class LifetimeGuard {
public:
    LifetimeGuard();
    ~LifetimeGuard(); // invalidates
    LifetimeGuard(const LifetimeGuard&) = delete;
    LifetimeGuard& operator=(const LifetimeGuard&) = delete;

    // Marks the guarded object as gone: calls queued with this guard that have
    // not started are dropped. When a guarded call is running on another
    // thread at this moment, waits until it has returned; a call running on
    // the calling thread (the object destroying itself from its own call) is
    // not waited for. An object destroyed off the main thread calls this first
    // in its destructor, before any of its members are torn down.
    void invalidate();
    bool isValid() const;

    // Runs fn when the guard is still valid, holding off invalidate() on other
    // threads until fn returns. Answers whether fn ran.
    bool runIfValid(const std::function<void()>& fn) const;

    struct State;
    // The shared state that queued calls keep; valid after the guard is gone.
    std::shared_ptr<State> state() const { return state_; }
    static bool runIfValid(const std::shared_ptr<State>& state, const std::function<void()>& fn);

private:
    std::shared_ptr<State> state_;
};

// Queues fn for the main run loop; never waits. Without an application object
// (or once it is gone) the call is dropped.
void performOnMainThread(std::function<void()> fn);

// As above; the call is dropped when the guard is invalid when its turn comes.
void performOnMainThread(const LifetimeGuard& guard, std::function<void()> fn);

// Runs fn on the main thread and returns after it has run: directly when
// called on the main thread, else queued behind earlier calls while the caller
// blocks. Answers false when the call could not run (no application object,
// or the application went away before the call's turn).
bool performOnMainThreadAndWait(std::function<void()> fn);

} // namespace korvo::app
