#pragma once
// The main run loop: the QtCore event loop of the process's QCoreApplication.
//
// The program runs it with run(); tests and synchronous waits pump it for a
// while with runFor() or runUntil(). Timers, queued main-thread calls and
// posted events are all delivered while it (or a loop nested in it) runs.

#include <chrono>
#include <functional>

namespace korvo::app {

// True on the thread that owns the QCoreApplication (the main thread). Before
// an application object exists, the thread that started the program counts.
bool isMainThread();

// Runs the main event loop until quit() is called; returns quit()'s code.
// Returns -1 at once when there is no application object.
int run();

// Asks the outermost loop started by run() to return with the given code.
void quit(int code = 0);

// Runs a nested event loop on the calling thread for the given time.
void runFor(std::chrono::milliseconds duration);

// Runs a nested event loop on the calling thread until the condition holds or
// the time-out passes; answers the condition's last value. The condition is
// checked before the first wait, after every batch of events and at least
// every millisecond, so that it may also be set from another thread.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Delivers the events already waiting on the calling thread, without waiting.
void processPendingEvents();

} // namespace korvo::app
