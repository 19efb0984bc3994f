#pragma once
// Helpers shared by the device tests: a recorder of property notifications that a
// test can wait on, and options for a device system without hardware backends.

#include "platform/audiodevice/DeviceSystem.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvo::device::test {

// A device system with only virtual devices.
SystemOptions virtualOnly();

// Records (device, property) notifications and lets a test wait for them.
class NotificationLog {
public:
    void record(DeviceID device, Property property);
    void recordSystem(SystemProperty property);
    // Waits until `property` was seen at least `count` times in total.
    bool waitFor(Property property, std::size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForSystem(SystemProperty property, std::size_t count = 1,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::size_t count(Property property) const;
    std::size_t countSystem(SystemProperty property) const;
    std::vector<std::pair<DeviceID, Property>> entries() const;
    std::vector<std::thread::id> threads() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<DeviceID, Property>> entries_;
    std::vector<SystemProperty> system_;
    std::vector<std::thread::id> threads_;
};

// Polls `condition` until it holds or the timeout passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace korvo::device::test
