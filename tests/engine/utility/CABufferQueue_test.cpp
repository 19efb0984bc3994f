/*
 * Drives the push and pull buffer queues with small mono float buffers and checks order, busy
 * flags, error counts and the thread that does the processing. The two subclasses supply
 * ProcessBuffer, one recording what it gets and the other filling from a vector, and both pass a
 * gate first. A closed gate holds the work thread at a known point, so the state of posted buffers
 * can be examined without a race. It has to be opened before a test waits for posted buffers, or
 * that wait would not end. Samples are rising ramps, so a lost, repeated or swapped frame shows as
 * a wrong number.
 */
#include "engine/utility/CABufferQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One frame is a single 32-bit float, so frames times 4 gives the byte sizes used below.
CAStreamBasicDescription monoFloat() { return CAStreamBasicDescription(48000, korvo::format::linearPCM, 4, 1, 4, 1, 32,
                                                                        korvo::formatFlags::canonicalNonInterleaved); }

// A gate the work thread can be held at.
class Gate {
public:
    void Close()
    {
        std::lock_guard lock(mMutex);
        mOpen = false;
    }
    void Open()
    {
        {
            std::lock_guard lock(mMutex);
            mOpen = true;
        }
        // Notifies after the lock is gone, so a woken thread need not block on the mutex at once.
        mChanged.notify_all();
    }
    void Pass()
    {
        std::unique_lock lock(mMutex);
        // Counted before the wait, so a thread held at the closed gate already shows in
        // WaitForArrivals.
        ++mArrivals;
        // Arrival waiters and held threads share one condition variable, hence notify_all: a
        // single wake-up could go to the wrong kind of waiter.
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
    }
    // Waits until `n` threads have arrived in total.
    void WaitForArrivals(int n)
    {
        std::unique_lock lock(mMutex);
        mChanged.wait(lock, [&] { return mArrivals >= n; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    // Starts open, so tests that leave the gate alone run straight through.
    bool mOpen = true;
    int mArrivals = 0;
};

// Records the frames of every processed buffer, in processing order.
class RecordingPushQueue : public CAPushBufferQueue {
public:
    RecordingPushQueue(int buffers, std::uint32_t frames) : CAPushBufferQueue(buffers, frames) { SetFormat(monoFloat()); }
    // Called here because the gate, the mutex and this ProcessBuffer override are gone by the time
    // the base destructor runs.
    ~RecordingPushQueue() override { ReleaseBuffers(); }

    Gate gate;
    bool throwOnFirst = false;

    // Returns a copy made under the lock, so the caller can look at it while the work thread goes
    // on recording.
    std::vector<std::vector<float>> Processed()
    {
        std::lock_guard lock(mMutex);
        return mProcessed;
    }
    std::vector<std::thread::id> Threads()
    {
        std::lock_guard lock(mMutex);
        return mThreads;
    }

    void Push(std::vector<float> samples)
    {
        AudioBufferList list{1, {{1, std::uint32_t(samples.size() * 4), samples.data()}}};
        PushFrames(std::uint32_t(samples.size()), &list);
    }

protected:
    Buffer* MakeBuffer(const CAStreamBasicDescription& format, std::uint32_t capacity) override
    {
        return new Buffer(this, format, capacity);
    }
    void ProcessBuffer(Buffer* buffer) override
    {
        // Passed before mMutex is taken, so a held work thread does not block Processed() or
        // Threads().
        gate.Pass();
        const auto* data = static_cast<const float*>(buffer->GetBufferList().GetList().mBuffers[0].data);
        {
            std::lock_guard lock(mMutex);
            // The range runs from FirstFrame up to but not including EndFrame, so a partial buffer
            // records just the frames it holds.
            mProcessed.emplace_back(data + buffer->FirstFrame(), data + buffer->EndFrame());
            mThreads.push_back(std::this_thread::get_id());
        }
        // Marks the buffer as empty before the possible throw, so a failing buffer is emptied as
        // well.
        buffer->SetFrames(0, 0);
        if (throwOnFirst) {
            // Cleared before throwing, so one buffer fails and the next one goes through.
            throwOnFirst = false;
            throw std::runtime_error("write failed");
        }
    }

private:
    std::mutex mMutex;
    std::vector<std::vector<float>> mProcessed;
    std::vector<std::thread::id> mThreads;
};

// For example, ramp(8, 3) gives 8, 9, 10. Whole numbers this small are exact in a float, so
// results can be compared with ==.
std::vector<float> ramp(float from, int n)
{
    std::vector<float> v;
    for (int i = 0; i < n; ++i)
        v.push_back(from + float(i));
    return v;
}

// Pre-filled from a source; a fill that comes up short marks the end of the data.
class SourcePullQueue : public CAPullBufferQueue {
public:
    SourcePullQueue(int buffers, std::uint32_t frames, std::vector<float> source)
        : CAPullBufferQueue(buffers, frames), mSource(std::move(source))
    {
        SetFormat(monoFloat());
    }
    ~SourcePullQueue() override { ReleaseBuffers(); }

    Gate gate;

    std::vector<float> Pull(std::uint32_t frames)
    {
        // No ramp here contains -1, so a frame that is counted as delivered but not written would
        // be noticed.
        std::vector<float> out(frames, -1.0f);
        AudioBufferList list{1, {{1, frames * 4, out.data()}}};
        PullFrames(frames, &list);
        // PullFrames sets `frames` to the number delivered: asking for 4 when two are left returns
        // a vector of 2.
        out.resize(frames);
        return out;
    }

protected:
    Buffer* MakeBuffer(const CAStreamBasicDescription& format, std::uint32_t capacity) override
    {
        return new Buffer(this, format, capacity);
    }
    void ProcessBuffer(Buffer* buffer) override
    {
        gate.Pass();
        auto* data = static_cast<float*>(buffer->GetBufferList().GetList().mBuffers[0].data);
        std::uint32_t n = 0;
        // mNext carries on from one fill to the next: ten samples in buffers of four give fills of
        // 4, 4, 2 and then 0 frames.
        while (n < GetFramesPerBuffer() && mNext < mSource.size())
            data[n++] = mSource[mNext++];
        buffer->SetFrames(0, n);
        buffer->SetEndOfData(n < GetFramesPerBuffer());
    }

private:
    std::vector<float> mSource;
    std::size_t mNext = 0;
};

} // namespace

TEST(CAPushBufferQueue, PostsFullBuffersInOrderAndCountsOverruns)
{
    RecordingPushQueue queue(4, 8);
    queue.gate.Close();
    queue.Push(ramp(0, 20));
    // Two full buffers posted, four frames kept in the third.
    EXPECT_EQ(queue.GetCurrentBufferIndex(), 2);
    EXPECT_TRUE(queue.GetBuffer(0)->IsBusy());
    // Busy starts at posting, not at processing: the work thread cannot get past buffer 0 yet.
    EXPECT_TRUE(queue.GetBuffer(1)->IsBusy());
    EXPECT_EQ(queue.GetBuffer(2)->EndFrame(), 4u);
    EXPECT_FALSE(queue.GetBuffer(2)->IsBusy());

    queue.Push(ramp(20, 12)); // fills buffers 2 and 3 and wraps to 0
    EXPECT_EQ(queue.GetCurrentBufferIndex(), 0);
    EXPECT_EQ(queue.GetErrorCount(), 0u);
    // The count goes up once for the push, not once for each of its five frames.
    queue.Push(ramp(32, 5)); // buffer 0 is still being processed: dropped
    EXPECT_EQ(queue.GetErrorCount(), 1u);

    queue.gate.Open();
    queue.WaitForPostedBuffers();
    const auto processed = queue.Processed();
    ASSERT_EQ(processed.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(processed[i], ramp(float(8 * i), 8)) << i;
    for (std::thread::id id : queue.Threads())
        EXPECT_NE(id, std::this_thread::get_id());
    queue.ResetErrorCount();
    EXPECT_EQ(queue.GetErrorCount(), 0u);
}

TEST(CAPushBufferQueue, FlushPartialBufferProcessesOnTheCallingThread)
{
    RecordingPushQueue queue(2, 8);
    queue.FlushPartialBuffer(); // empty current buffer: nothing
    EXPECT_TRUE(queue.Processed().empty());

    queue.Push(ramp(0, 3));
    queue.FlushPartialBuffer();
    ASSERT_EQ(queue.Processed().size(), 1u);
    EXPECT_EQ(queue.Processed()[0], ramp(0, 3));
    // The flush processes before it returns, so no wait is needed ahead of these checks.
    EXPECT_EQ(queue.Threads()[0], std::this_thread::get_id());
    EXPECT_EQ(queue.GetCurrentBufferIndex(), 0);
    queue.FlushPartialBuffer(); // emptied by the processing: nothing more
    EXPECT_EQ(queue.Processed().size(), 1u);
}

TEST(CAPushBufferQueue, WithdrawWaitsForTheBufferInHandAndDropsTheRest)
{
    RecordingPushQueue queue(4, 2);
    queue.gate.Close();
    queue.Push(ramp(0, 6)); // three full buffers posted
    // Without this wait the withdrawal could come before buffer 0 is taken up, and then nothing
    // would be processed.
    queue.gate.WaitForArrivals(1); // the work thread holds buffer 0

    // Runs on another thread because the call blocks until the gate opens, and this thread has to
    // open it.
    auto withdrawn = std::async(std::launch::async, [&] { queue.WithdrawFromWorkThread(); });
    EXPECT_EQ(withdrawn.wait_for(50ms), std::future_status::timeout);
    queue.gate.Open();
    withdrawn.get();

    ASSERT_EQ(queue.Processed().size(), 1u);
    EXPECT_EQ(queue.Processed()[0], ramp(0, 2));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(queue.GetBuffer(i)->IsBusy()) << i;
}

TEST(CAPushBufferQueue, AFailingBufferDoesNotStopTheWorkThread)
{
    RecordingPushQueue failing(2, 2);
    failing.throwOnFirst = true;
    failing.Push(ramp(0, 4));
    failing.WaitForPostedBuffers();
    // The failing buffer is recorded before it throws, so both count.
    EXPECT_EQ(failing.Processed().size(), 2u);

    RecordingPushQueue other(2, 2);
    other.Push(ramp(0, 2));
    other.WaitForPostedBuffers();
    EXPECT_EQ(other.Processed().size(), 1u);
}

TEST(CAPushBufferQueue, SetFormatSizesBuffersAndNothingHappensWithoutThem)
{
    RecordingPushQueue queue(3, 10);
    EXPECT_EQ(queue.GetBytesPerFrame(), 4u);
    EXPECT_EQ(queue.GetBuffer(2)->GetCapacity(), 40u);
    EXPECT_EQ(queue.GetBuffer(2)->GetBufferList().GetList().mBuffers[0].byteSize, 40u);
    queue.ReleaseBuffers();
    EXPECT_EQ(queue.GetBuffer(0), nullptr);
    queue.Push(ramp(0, 30));
    queue.FlushPartialBuffer();
    EXPECT_TRUE(queue.Processed().empty());
}

TEST(CAPullBufferQueue, UnderrunsEndOfStreamAndThePartlyReadLastBuffer)
{
    SourcePullQueue queue(2, 4, ramp(0, 10));
    queue.ProcessAllBuffers(); // 0..3 and 4..7
    // Closed only after the pre-fill, because those fills pass the same gate.
    queue.gate.Close();
    EXPECT_EQ(queue.Pull(6), ramp(0, 6)); // buffer 0 goes back for refilling
    // Just 6 and 7 are left in buffer 1, so two of four frames arrive and the shortfall counts as
    // one error.
    EXPECT_EQ(queue.Pull(4), ramp(6, 2)); // buffer 1 too; buffer 0 is still busy
    EXPECT_EQ(queue.GetErrorCount(), 1u);
    EXPECT_EQ(queue.Pull(4).size(), 0u); // still busy
    EXPECT_EQ(queue.GetErrorCount(), 2u);
    queue.gate.Open();
    queue.WaitForPostedBuffers(); // buffer 0: 8, 9 and the end of the data; buffer 1: empty

    // The end of the data is reached only once its last frame was handed out.
    EXPECT_EQ(queue.Pull(1), ramp(8, 1));
    // Buffer 0 carries the end mark, but frame 9 is still unread.
    EXPECT_FALSE(queue.IsEndOfStream());
    EXPECT_EQ(queue.Pull(5), ramp(9, 1));
    EXPECT_TRUE(queue.IsEndOfStream());
    EXPECT_EQ(queue.Pull(5).size(), 0u);

    // A new pre-fill starts over.
    queue.ProcessAllBuffers();
    // The source is used up and these fills bring no frames; filling alone does not raise the
    // flag.
    EXPECT_FALSE(queue.IsEndOfStream());
}
