#pragma once
// Timers on the run loop of the thread that creates them (normally the main
// thread). A timer fires in every event loop of that thread, nested loops
// included. The Timer object owns the timer: destroying it stops it, also from
// inside its own callback. Create, use and destroy a timer on one thread.

#include <chrono>
#include <functional>
#include <memory>

namespace korvo::app {

class Timer {
public:
    enum class Mode { repeating, oneShot };
    using Interval = std::chrono::duration<double>; // seconds

    // Creates a stopped timer; start() arms it.
    Timer(Interval interval, Mode mode, std::function<void()> callback);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Created and started at once.
    static std::unique_ptr<Timer> repeating(Interval interval, std::function<void()> callback);
    static std::unique_ptr<Timer> oneShot(Interval interval, std::function<void()> callback);

    // (Re)starts the countdown of one interval.
    void start();
    // Stops the timer; a stopped timer does not fire until started again.
    void stop();
    // A one-shot timer is inactive once it has fired.
    bool isActive() const;

    Interval interval() const;
    // Takes effect at once when the timer is active (the countdown restarts).
    void setInterval(Interval interval);
    Mode mode() const;

private:
    struct Impl;
    Impl* impl_; // outlives the Timer when destroyed from its own callback
};

} // namespace korvo::app
