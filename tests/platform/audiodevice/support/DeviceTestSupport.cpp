/*
 * Notifications arriving on other threads are appended to lists under one mutex, and each append
 * signals a condition variable, so a test thread can block until enough have come in. Device and
 * system notifications have their own lists but share the list of thread ids. Counts and lists are
 * read under the same lock and handed back by value. A polling helper serves conditions that have
 * nothing to signal them.
 */
#include "support/DeviceTestSupport.h"

#include <algorithm>

namespace korvo::device::test {

SystemOptions virtualOnly()
{
    SystemOptions options;
    options.jack = false;
    options.alsa = false;
    return options;
}

void NotificationLog::record(DeviceID device, Property property)
{
    {
        std::lock_guard lock(mutex_);
        entries_.emplace_back(device, property);
        // Appended under the same lock as the entry, so when only record() is used, threads_[i] is
        // the thread that delivered entries_[i].
        threads_.push_back(std::this_thread::get_id());
    }
    // Signalled after the lock is released, so a woken waiter does not block on the mutex at once.
    changed_.notify_all();
}

void NotificationLog::recordSystem(SystemProperty property)
{
    {
        std::lock_guard lock(mutex_);
        system_.push_back(property);
        threads_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
}

bool NotificationLog::waitFor(Property property, std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        // Counts from the last clear(), so notifications that arrived before the wait began also
        // satisfy it.
        return std::size_t(std::count_if(entries_.begin(), entries_.end(),
                                         [&](const auto& e) { return e.second == property; })) >= count;
    });
}

bool NotificationLog::waitForSystem(SystemProperty property, std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::size_t(std::count(system_.begin(), system_.end(), property)) >= count;
    });
}

std::size_t NotificationLog::count(Property property) const
{
    std::lock_guard lock(mutex_);
    return std::size_t(
        std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.second == property; }));
}

std::size_t NotificationLog::countSystem(SystemProperty property) const
{
    std::lock_guard lock(mutex_);
    return std::size_t(std::count(system_.begin(), system_.end(), property));
}

std::vector<std::pair<DeviceID, Property>> NotificationLog::entries() const
{
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::thread::id> NotificationLog::threads() const
{
    std::lock_guard lock(mutex_);
    return threads_;
}

void NotificationLog::clear()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
    system_.clear();
    threads_.clear();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // Checked only after the condition has failed, so the condition is evaluated at least once
        // even with a zero timeout.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace korvo::device::test
