#pragma once
// A ring of buffers that moves audio between a real-time thread and the one
// process-wide work thread.
//
// The push queue is filled on the render thread (PushFrames) and drained on the
// work thread (ProcessBuffer); the pull queue is filled on the work thread and
// drained by its caller (PullFrames). A buffer is either owned by the filling
// side or busy (posted to the work thread); the filling side never touches a
// busy buffer: the push side counts an overrun, the pull side an underrun.
//
// PushFrames, PullFrames and PostBuffer take no lock and allocate nothing.
//
// A derived queue must call ReleaseBuffers() in its own destructor, so that the
// work thread no longer holds any of its buffers when its ProcessBuffer goes away.

#include "engine/utility/CABufferList.h"
#include "engine/utility/CAGuard.h"
#include "engine/utility/CAPThread.h"
#include "engine/utility/CAStreamBasicDescription.h"

#include <atomic>
#include <cstdint>
#include <memory>

class CABufferQueue {
public:
    class WorkThread;

    // One slot of a queue.
    class Buffer {
    public:
        Buffer(CABufferQueue* owner, const CAStreamBasicDescription& format, std::uint32_t capacityBytes);
        virtual ~Buffer();
        Buffer(const Buffer&) = delete;
        Buffer& operator=(const Buffer&) = delete;

        CABufferQueue* GetOwner() const { return mOwner; }
        OwnedBufferList& GetBufferList() { return *mBuffers; }
        std::uint32_t GetCapacity() const { return mCapacity; }
        bool IsBusy() const { return mBusy.load(std::memory_order_acquire); }
        bool IsEndOfData() const { return mEndOfData; }
        void SetEndOfData(bool endOfData) { mEndOfData = endOfData; }
        std::uint32_t FirstFrame() const { return mFirstFrame; }
        std::uint32_t EndFrame() const { return mEndFrame; }
        void SetFrames(std::uint32_t first, std::uint32_t end)
        {
            mFirstFrame = first;
            mEndFrame = end;
        }

    private:
        friend class CABufferQueue;
        friend class CAPushBufferQueue;
        friend class CAPullBufferQueue;

        Buffer* mLink = nullptr; // next entry of the work thread's post or pending list
        CABufferQueue* mOwner;
        std::unique_ptr<OwnedBufferList> mBuffers;
        std::uint32_t mCapacity;
        std::atomic<bool> mBusy{false};
        bool mEndOfData = false;
        std::uint32_t mFirstFrame = 0;
        std::uint32_t mEndFrame = 0;
    };

    CABufferQueue(int numberOfBuffers, std::uint32_t framesPerBuffer);
    virtual ~CABufferQueue();
    CABufferQueue(const CABufferQueue&) = delete;
    CABufferQueue& operator=(const CABufferQueue&) = delete;

    // Releases the old buffers and makes new ones of framesPerBuffer frames in the
    // format (main thread).
    void SetFormat(const CAStreamBasicDescription& format);
    // Withdraws this queue's buffers from the work thread and deletes them.
    void ReleaseBuffers();
    // Runs ProcessBuffer on every buffer on the calling thread (a reader's pre-fill).
    void ProcessAllBuffers();
    // Removes this queue's buffers from the work thread without processing them;
    // the one being processed is finished first.
    void WithdrawFromWorkThread();
    // Waits until the work thread has processed every buffer of this queue that
    // was posted before the call.
    void WaitForPostedBuffers();

    // Overruns (push) or underruns (pull) since the last reset.
    std::uint32_t GetErrorCount() const { return mErrorCount.load(std::memory_order_relaxed); }
    void ResetErrorCount() { mErrorCount.store(0, std::memory_order_relaxed); }

    int GetNumberOfBuffers() const { return mNumberBuffers; }
    std::uint32_t GetFramesPerBuffer() const { return mFramesPerBuffer; }
    std::uint32_t GetBytesPerFrame() const { return mBytesPerFrame; }
    Buffer* GetBuffer(int index) const { return mBuffers ? mBuffers[index] : nullptr; }
    int GetCurrentBufferIndex() const { return mCurrentBuffer; }

    // The one process-wide work thread (created with the first queue).
    static WorkThread& GetWorkThread();

protected:
    virtual Buffer* MakeBuffer(const CAStreamBasicDescription& format, std::uint32_t capacityBytes) = 0;
    virtual void ProcessBuffer(Buffer* buffer) = 0;

    void CountError() { mErrorCount.fetch_add(1, std::memory_order_relaxed); }
    void AdvanceCurrentBuffer()
    {
        if (++mCurrentBuffer >= mNumberBuffers)
            mCurrentBuffer = 0;
    }
    void PostBuffer(Buffer* buffer);
    OwnedBufferList* GetScratchList() { return mScratch.get(); }

    WorkThread* mWorkThread;
    int mCurrentBuffer = 0;
    int mNumberBuffers;
    Buffer** mBuffers = nullptr;
    std::uint32_t mFramesPerBuffer;
    std::uint32_t mBytesPerFrame = 0;
    std::unique_ptr<OwnedBufferList> mScratch;
    std::atomic<std::uint32_t> mErrorCount{0};

};

// Filled on the render thread, drained on the work thread.
class CAPushBufferQueue : public CABufferQueue {
public:
    using CABufferQueue::CABufferQueue;

    // Render thread: copies the frames into the current buffer, posting every
    // buffer that becomes full. When the current buffer is still busy the rest
    // of the push is dropped and one overrun counted. Answers the frames taken.
    std::uint32_t PushFrames(std::uint32_t frames, const AudioBufferList* list);
    // Runs ProcessBuffer at once, on the calling thread, on a partly filled
    // current buffer that is not busy; the current index stays.
    void FlushPartialBuffer();

protected:
    // Copies up to the buffer's free room; true when the buffer is now full.
    bool CopyIntoBuffer(Buffer* buffer, const AudioBufferList* list, std::uint32_t bytesPerFrame,
                        std::uint32_t& framesDone, std::uint32_t& framesLeft);
};

// Filled on the work thread, drained by the caller.
class CAPullBufferQueue : public CABufferQueue {
public:
    using CABufferQueue::CABufferQueue;

    // Copies up to `frames` frames out of the queue and sets `frames` to the number
    // copied. A busy current buffer counts one underrun; once a buffer marked as the
    // end of the data has been emptied every pull answers 0 frames.
    void PullFrames(std::uint32_t& frames, AudioBufferList* list);

    // Clears the end-of-stream flag and fills every buffer on the calling thread.
    void ProcessAllBuffers();

    bool IsEndOfStream() const { return mEndOfStream; }
    void SetEndOfStream(bool endOfStream) { mEndOfStream = endOfStream; }

protected:
    // True when the buffer was emptied and is not the end of the data.
    bool CopyOutOfBuffer(Buffer* buffer, AudioBufferList* list, std::uint32_t bytesPerFrame,
                         std::uint32_t& framesDone, std::uint32_t& framesLeft);

    bool mEndOfStream = false;
};

// The process-wide thread that processes posted buffers in posting order. It is
// never destroyed while the process runs.
class CABufferQueue::WorkThread : public CAPThread {
public:
    WorkThread();
    ~WorkThread() override;

    // Marks the buffer busy and links it into the post list; lock-free, so the
    // render thread may call it.
    void PostBuffer(Buffer* buffer);
    // Drops every posted buffer of the queue that is not yet processed, after
    // the buffer in hand is finished.
    void RemoveQueue(CABufferQueue* queue);
    // Waits until no buffer of the queue is busy.
    void WaitForQueue(CABufferQueue* queue);
    void Stop();

private:
    static void* Entry(void* self);
    void* Run();
    // Moves the whole post list, in posting order, to the end of the pending list
    // (the run guard must be held).
    void CollectPosted();
    // Wakes the thread; lock-free.
    void Wake();

    std::atomic<bool> mStopRequested{false};
    Buffer* mPendingHead = nullptr;
    Buffer* mPendingTail = nullptr;
    CAGuard mRunGuard;
    std::atomic<Buffer*> mPostList{nullptr};
    std::atomic<std::uint32_t> mWakeCount{0};
    std::atomic<int> mRemovalsWaiting{0};
};
