#include "engine/utility/CABufferQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Counts processed frames and checks that they arrive in pushing order.
class CountingQueue : public CAPushBufferQueue {
public:
    explicit CountingQueue(std::uint32_t framesPerBuffer) : CAPushBufferQueue(4, framesPerBuffer)
    {
        SetFormat(CAStreamBasicDescription(48000, korvo::format::linearPCM, 4, 1, 4, 1, 32,
                                           korvo::formatFlags::canonicalNonInterleaved));
    }
    ~CountingQueue() override { ReleaseBuffers(); }

    std::atomic<std::uint64_t> processedBuffers{0};
    std::atomic<bool> outOfOrder{false};

    // Render side: pushes one buffer's worth when the current buffer is free.
    bool TryPushBuffer(float& next)
    {
        if (GetBuffer(GetCurrentBufferIndex())->IsBusy())
            return false;
        std::vector<float> samples(GetFramesPerBuffer());
        for (float& s : samples)
            s = next++;
        AudioBufferList list{1, {{1, std::uint32_t(samples.size() * 4), samples.data()}}};
        PushFrames(std::uint32_t(samples.size()), &list);
        return true;
    }

protected:
    Buffer* MakeBuffer(const CAStreamBasicDescription& format, std::uint32_t capacity) override
    {
        return new Buffer(this, format, capacity);
    }
    void ProcessBuffer(Buffer* buffer) override
    {
        const auto* data = static_cast<const float*>(buffer->GetBufferList().GetList().mBuffers[0].data);
        for (std::uint32_t i = buffer->FirstFrame(); i < buffer->EndFrame(); ++i) {
            if (data[i] != mExpected)
                outOfOrder = true;
            mExpected = data[i] + 1;
        }
        buffer->SetFrames(0, 0);
        processedBuffers.fetch_add(1);
    }

private:
    float mExpected = 0; // only the work thread touches it
};

bool waitFor(const std::atomic<std::uint64_t>& counter, std::uint64_t target)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (counter.load() < target) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(100us);
    }
    return true;
}

} // namespace

// Every posted buffer is processed without waiting for a later post: with
// jittered posting the work thread is caught between looking and waiting many
// times, and the last post of all must still be seen.
TEST(CABufferQueueConcurrency, NoPostIsLeftWaitingForTheNext)
{
    CountingQueue queue(4);
    constexpr std::uint64_t kPosts = 10000;
    std::thread render([&] {
        std::mt19937 random(1234);
        std::uniform_int_distribution<int> pause(0, 30);
        float next = 0;
        std::uint64_t posted = 0;
        while (posted < kPosts) {
            if (queue.TryPushBuffer(next))
                ++posted;
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        }
    });
    render.join();
    EXPECT_TRUE(waitFor(queue.processedBuffers, kPosts)) << queue.processedBuffers.load();
    EXPECT_FALSE(queue.outOfOrder.load());
}

// Several render threads post to the shared work thread at once; every queue
// gets all its buffers processed, in its own order.
TEST(CABufferQueueConcurrency, QueuesOnSeveralThreadsShareTheWorkThread)
{
    constexpr int kThreads = 4;
    constexpr std::uint64_t kPosts = 3000;
    std::vector<std::unique_ptr<CountingQueue>> queues;
    for (int i = 0; i < kThreads; ++i)
        queues.push_back(std::make_unique<CountingQueue>(8));
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            float next = 0;
            std::uint64_t posted = 0;
            while (posted < kPosts) {
                if (queues[i]->TryPushBuffer(next))
                    ++posted;
                else
                    std::this_thread::yield();
            }
        });
    for (auto& t : threads)
        t.join();
    for (auto& q : queues) {
        EXPECT_TRUE(waitFor(q->processedBuffers, kPosts)) << q->processedBuffers.load();
        EXPECT_FALSE(q->outOfOrder.load());
    }
}

// Withdrawing one queue while others keep posting neither blocks them nor loses
// their buffers, and WaitForPostedBuffers returns once the queue is drained.
TEST(CABufferQueueConcurrency, WithdrawAndDrainWhileOthersPost)
{
    CountingQueue busy(2);
    std::atomic<bool> stop{false};
    std::uint64_t posted = 0;
    std::thread render([&] {
        float next = 0;
        while (!stop.load()) {
            if (busy.TryPushBuffer(next))
                ++posted;
            else
                std::this_thread::yield();
        }
    });
    for (int round = 0; round < 200; ++round) {
        CountingQueue other(2);
        float next = 0;
        while (!other.TryPushBuffer(next)) {
        }
        if (round % 2)
            other.WaitForPostedBuffers();
        else
            other.WithdrawFromWorkThread();
        for (int i = 0; i < other.GetNumberOfBuffers(); ++i)
            EXPECT_FALSE(other.GetBuffer(i)->IsBusy());
    }
    stop = true;
    render.join();
    busy.WaitForPostedBuffers();
    EXPECT_EQ(busy.processedBuffers.load(), posted);
    EXPECT_FALSE(busy.outOfOrder.load());
}
