#pragma once
// Test doubles for MIDI learn: a listener the test makes report, a recorder of
// posted notifications and a main-thread queue the test drains.

#include "Sources/MixerView/Learn/HotMapLearn.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvo::learn::testing {

// Reports from a thread of its own once released (the MIDI thread).
class ThreadedListener final : public LearnListener {
public:
    struct Message {
        std::uintptr_t source;
        std::uint8_t status;
        std::uint8_t data1;
    };
    explicit ThreadedListener(Message message) : message_(message) {}
    ~ThreadedListener() override { stop(); }
    void start(Report report) override
    {
        report_ = std::move(report);
        thread_ = std::thread([this] {
            while (!go_.load(std::memory_order_acquire) && !stopping_.load(std::memory_order_acquire))
                std::this_thread::yield();
            if (!stopping_.load(std::memory_order_acquire))
                report_(message_.source, message_.status, message_.data1);
        });
    }
    void stop() override
    {
        stopping_.store(true, std::memory_order_release);
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
            thread_.join();
    }
    void release() { go_.store(true, std::memory_order_release); }
    bool stopped() const { return stopping_.load(std::memory_order_acquire); }

private:
    Message message_;
    Report report_;
    std::thread thread_;
    std::atomic<bool> go_{false};
    std::atomic<bool> stopping_{false};
};

// Reports on the caller's thread when the test says so.
class ManualListener final : public LearnListener {
public:
    void start(Report report) override { report_ = std::move(report); started = true; }
    void stop() override { stopped = true; }
    void deliver(std::uintptr_t source, std::uint8_t status, std::uint8_t data1)
    {
        if (!stopped)
            report_(source, status, data1);
    }
    bool started = false;
    bool stopped = false;

private:
    Report report_;
};

// What the learn owns: forwards to a listener the test keeps after the learn
// has deleted its own.
class ListenerProxy final : public LearnListener {
public:
    explicit ListenerProxy(std::shared_ptr<LearnListener> target) : target_(std::move(target)) {}
    void start(Report report) override { target_->start(std::move(report)); }
    void stop() override { target_->stop(); }

private:
    std::shared_ptr<LearnListener> target_;
};

struct Posted {
    std::string name;
    const void* object;
    int eventID; // of the begin notification's info, else -1
};

class MainQueue {
public:
    void push(std::function<void()> fn)
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(fn));
    }
    std::size_t drain()
    {
        std::vector<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex_);
            calls.swap(calls_);
        }
        for (auto& c : calls)
            c();
        return calls.size();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> calls_;
};

} // namespace korvo::learn::testing
