/*
 * Moves audio between a caller's thread and one shared work thread through rings of fixed-size
 * buffers. Pushing fills the current buffer and posts it when full; pulling empties it and posts
 * it for refilling, and both then step to the next slot. A posted buffer is marked busy, goes onto
 * a lock-free stack, and is moved in posting order to a pending list, which the work thread drains
 * by calling the owning queue's ProcessBuffer. The run guard is held through that call, so
 * withdrawing a queue waits for the buffer in hand. SetFormat has to run before frames can move.
 */
#include "engine/utility/CABufferQueue.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Buffer

CABufferQueue::Buffer::Buffer(CABufferQueue* owner, const CAStreamBasicDescription& format,
                              std::uint32_t capacityBytes)
    : mOwner(owner), mBuffers(OwnedBufferList::Make("", format)), mCapacity(capacityBytes)
{
    mBuffers->Allocate(capacityBytes);
}

CABufferQueue::Buffer::~Buffer() = default;

// ---------------------------------------------------------------------------
// Queue

CABufferQueue::CABufferQueue(int numberOfBuffers, std::uint32_t framesPerBuffer)
    : mWorkThread(&GetWorkThread()), mNumberBuffers(numberOfBuffers > 0 ? numberOfBuffers : 0),
      mFramesPerBuffer(framesPerBuffer)
{
}

// Finds nothing to do when the derived destructor has already released the buffers, as it must: by
// now the derived ProcessBuffer can no longer be called.
CABufferQueue::~CABufferQueue() { ReleaseBuffers(); }

CABufferQueue::WorkThread& CABufferQueue::GetWorkThread()
{
    // Created by the first queue and kept for the life of the process: queues of
    // every kind share it, and one may post to it until the process ends.
    static WorkThread* thread = [] {
        auto* t = new WorkThread;
        // Started only after construction: Run uses members of WorkThread, which are initialised
        // after the CAPThread base.
        t->Start();
        return t;
    }();
    return *thread;
}

void CABufferQueue::SetFormat(const CAStreamBasicDescription& format)
{
    ReleaseBuffers();
    mBytesPerFrame = format.mBytesPerFrame;
    const std::uint32_t capacity = mFramesPerBuffer * mBytesPerFrame;
    mBuffers = new Buffer*[static_cast<std::size_t>(mNumberBuffers)]();
    for (int i = 0; i < mNumberBuffers; ++i)
        mBuffers[i] = MakeBuffer(format, capacity);
    mScratch = OwnedBufferList::Make("", format);
    mCurrentBuffer = 0;
}

void CABufferQueue::ReleaseBuffers()
{
    if (!mBuffers)
        return;
    // Must come before the deletes: the post and pending lists link the buffers by plain pointer,
    // and one being processed stays in use until this returns.
    mWorkThread->RemoveQueue(this);
    for (int i = 0; i < mNumberBuffers; ++i)
        delete mBuffers[i];
    delete[] mBuffers;
    mBuffers = nullptr;
    mScratch.reset();
    mCurrentBuffer = 0;
}

// Processes the slots in ring order and restarts at slot 0. It neither takes the run guard nor
// withdraws anything, so no buffer of this queue may be posted when it is called.
void CABufferQueue::ProcessAllBuffers()
{
    if (!mBuffers)
        return;
    for (int i = 0; i < mNumberBuffers; ++i) {
        ProcessBuffer(mBuffers[i]);
        mBuffers[i]->mBusy.store(false, std::memory_order_release);
    }
    mCurrentBuffer = 0;
}

void CABufferQueue::WithdrawFromWorkThread() { mWorkThread->RemoveQueue(this); }

void CABufferQueue::WaitForPostedBuffers()
{
    if (mBuffers)
        mWorkThread->WaitForQueue(this);
}

void CABufferQueue::PostBuffer(Buffer* buffer) { mWorkThread->PostBuffer(buffer); }

// The base method is not virtual, so calling it through a CABufferQueue pointer skips the flag
// reset, and PullFrames would go on answering 0 after a refill if the stream had ended.
void CAPullBufferQueue::ProcessAllBuffers()
{
    mEndOfStream = false;
    CABufferQueue::ProcessAllBuffers();
}

// ---------------------------------------------------------------------------
// Push queue

bool CAPushBufferQueue::CopyIntoBuffer(Buffer* buffer, const AudioBufferList* list, std::uint32_t bytesPerFrame,
                                       std::uint32_t& framesDone, std::uint32_t& framesLeft)
{
    // With 4096 bytes, 8 bytes per frame and 500 frames held, room is 12: a push of 64 copies 12,
    // leaves 52 and reports the buffer full.
    const std::uint32_t held = buffer->mEndFrame - buffer->mFirstFrame;
    const std::uint32_t room = bytesPerFrame ? buffer->mCapacity / bytesPerFrame - held : 0;
    const std::uint32_t n = framesLeft < room ? framesLeft : room;
    if (n > 0) {
        AudioBufferList& dst = buffer->mBuffers->GetList();
        const std::uint32_t count = list->mNumberBuffers < dst.mNumberBuffers ? list->mNumberBuffers
                                                                               : dst.mNumberBuffers;
        for (std::uint32_t i = 0; i < count; ++i) {
            const korvo::AudioBuffer& s = list->mBuffers[i];
            if (!s.data)
                continue;
            std::memcpy(static_cast<std::byte*>(dst.mBuffers[i].data) + std::size_t(held) * bytesPerFrame,
                        static_cast<const std::byte*>(s.data) + std::size_t(framesDone) * bytesPerFrame,
                        std::size_t(n) * bytesPerFrame);
        }
        framesDone += n;
        framesLeft -= n;
        buffer->mEndFrame += n;
    }
    return n == room;
}

std::uint32_t CAPushBufferQueue::PushFrames(std::uint32_t frames, const AudioBufferList* list)
{
    if (!mBuffers || mNumberBuffers == 0 || mBytesPerFrame == 0)
        return 0;
    std::uint32_t done = 0;
    std::uint32_t left = frames;
    while (left > 0) {
        Buffer* buffer = mBuffers[mCurrentBuffer];
        if (buffer->IsBusy()) {
            CountError();
            return done;
        }
        if (CopyIntoBuffer(buffer, list, mBytesPerFrame, done, left)) {
            PostBuffer(buffer);
            AdvanceCurrentBuffer();
        }
    }
    return done;
}

void CAPushBufferQueue::FlushPartialBuffer()
{
    if (!mBuffers || mNumberBuffers == 0)
        return;
    Buffer* buffer = mBuffers[mCurrentBuffer];
    // Bypasses the work thread and its guard, so no push may run at the same time. Full buffers
    // posted earlier may still be waiting; calling WaitForPostedBuffers first keeps the data in
    // order.
    if (buffer->mEndFrame != buffer->mFirstFrame && !buffer->IsBusy())
        ProcessBuffer(buffer);
}

// ---------------------------------------------------------------------------
// Pull queue

bool CAPullBufferQueue::CopyOutOfBuffer(Buffer* buffer, AudioBufferList* list, std::uint32_t bytesPerFrame,
                                        std::uint32_t& framesDone, std::uint32_t& framesLeft)
{
    const std::uint32_t available = buffer->mEndFrame - buffer->mFirstFrame;
    const std::uint32_t n = framesLeft < available ? framesLeft : available;
    if (n > 0) {
        const AudioBufferList& src = buffer->mBuffers->GetList();
        const std::uint32_t count = list->mNumberBuffers < src.mNumberBuffers ? list->mNumberBuffers
                                                                               : src.mNumberBuffers;
        for (std::uint32_t i = 0; i < count; ++i) {
            korvo::AudioBuffer& d = list->mBuffers[i];
            if (!d.data)
                continue;
            std::memcpy(static_cast<std::byte*>(d.data) + std::size_t(framesDone) * bytesPerFrame,
                        static_cast<const std::byte*>(src.mBuffers[i].data) +
                            std::size_t(buffer->mFirstFrame) * bytesPerFrame,
                        std::size_t(n) * bytesPerFrame);
        }
        framesDone += n;
        framesLeft -= n;
        buffer->mFirstFrame += n;
    }
    // An end-of-data buffer answers false even when emptied, which keeps it from being posted for
    // another fill. An empty buffer without that mark answers true and goes back for refilling.
    return n == available && !buffer->mEndOfData;
}

void CAPullBufferQueue::PullFrames(std::uint32_t& frames, AudioBufferList* list)
{
    if (mEndOfStream || !mBuffers || mNumberBuffers == 0) {
        frames = 0;
        return;
    }
    std::uint32_t done = 0;
    std::uint32_t left = frames;
    while (left > 0) {
        Buffer* buffer = mBuffers[mCurrentBuffer];
        if (buffer->IsBusy()) {
            CountError();
            break;
        }
        if (CopyOutOfBuffer(buffer, list, mBytesPerFrame, done, left)) {
            PostBuffer(buffer);
            AdvanceCurrentBuffer();
        } else if (buffer->mEndOfData) {
            // The end of the data counts only once its last frame was handed out.
            if (buffer->mFirstFrame == buffer->mEndFrame)
                mEndOfStream = true;
            break;
        }
    }
    frames = done;
}

// ---------------------------------------------------------------------------
// Work thread

namespace {
constexpr std::uint32_t kWorkThreadPriority = 63;
}

CABufferQueue::WorkThread::WorkThread()
    : CAPThread(&WorkThread::Entry, this, kWorkThreadPriority, true, false), mRunGuard("CABufferQueue::mRunGuard")
{
}

CABufferQueue::WorkThread::~WorkThread()
{
    mPendingHead = mPendingTail = nullptr;
}

void* CABufferQueue::WorkThread::Entry(void* self) { return static_cast<WorkThread*>(self)->Run(); }

void CABufferQueue::WorkThread::Wake()
{
    mWakeCount.fetch_add(1, std::memory_order_release);
    mWakeCount.notify_one();
}

void CABufferQueue::WorkThread::PostBuffer(Buffer* buffer)
{
    // Set before the buffer is published; set later, it could overwrite the work thread's clear
    // and leave the buffer busy for good. The release exchange below makes this store, the link
    // and the samples visible to CollectPosted.
    buffer->mBusy.store(true, std::memory_order_relaxed);
    Buffer* head = mPostList.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads head, so the link is written again on each try. Buffers leave
        // the post list only as a whole list, so a reused buffer at the head can't mislead the
        // exchange.
        buffer->mLink = head;
    } while (!mPostList.compare_exchange_weak(head, buffer, std::memory_order_release, std::memory_order_relaxed));
    Wake();
}

void CABufferQueue::WorkThread::CollectPosted()
{
    Buffer* list = mPostList.exchange(nullptr, std::memory_order_acquire);
    // The post list is a stack: reverse it into posting order.
    Buffer* ordered = nullptr;
    // Posts A, B, C arrive as C, B, A and leave as A, B, C.
    while (list) {
        Buffer* next = list->mLink;
        list->mLink = ordered;
        ordered = list;
        list = next;
    }
    while (ordered) {
        Buffer* next = ordered->mLink;
        ordered->mLink = nullptr;
        if (mPendingTail)
            mPendingTail->mLink = ordered;
        else
            mPendingHead = ordered;
        mPendingTail = ordered;
        ordered = next;
    }
}

void CABufferQueue::WorkThread::RemoveQueue(CABufferQueue* queue)
{
    // Ask the work thread to let go of the guard after the buffer in hand.
    mRemovalsWaiting.fetch_add(1, std::memory_order_acq_rel);
    // Granted once the work thread waits or has nothing to process; until the unlock it cannot
    // start another buffer.
    const bool locked = mRunGuard.Lock();
    mRemovalsWaiting.fetch_sub(1, std::memory_order_acq_rel);
    // Buffers still on the post list are withdrawn too.
    CollectPosted();
    // Unlinks the queue's buffers and keeps the others in order: removing A from A1, B1, A2 leaves
    // B1 as both head and tail.
    Buffer* previous = nullptr;
    for (Buffer* b = mPendingHead; b;) {
        Buffer* next = b->mLink;
        if (b->mOwner == queue) {
            if (previous)
                previous->mLink = next;
            else
                mPendingHead = next;
            if (mPendingTail == b)
                mPendingTail = previous;
            b->mLink = nullptr;
            b->mBusy.store(false, std::memory_order_release);
        } else {
            previous = b;
        }
        b = next;
    }
    mRunGuard.NotifyAll(); // the work thread may be waiting for this withdrawal
    if (locked)
        mRunGuard.Unlock();
}

// The busy flags are checked under the guard, so a buffer finished between the check and the wait
// is not missed. Not to be called from ProcessBuffer, whose own buffer stays busy until it
// returns. Buffers posted meanwhile prolong the wait.
void CABufferQueue::WorkThread::WaitForQueue(CABufferQueue* queue)
{
    auto anyBusy = [queue] {
        for (int i = 0; i < queue->mNumberBuffers; ++i)
            if (queue->mBuffers[i]->IsBusy())
                return true;
        return false;
    };
    const bool locked = mRunGuard.Lock();
    // The work thread notifies the guard, while holding it, after every buffer.
    while (anyBusy())
        mRunGuard.Wait();
    if (locked)
        mRunGuard.Unlock();
}

void CABufferQueue::WorkThread::Stop()
{
    mStopRequested.store(true, std::memory_order_release);
    Wake();
}

void* CABufferQueue::WorkThread::Run()
{
    while (!mStopRequested.load(std::memory_order_acquire)) {
        // Read the wake count before looking at the post list: a post made after
        // this point changes it, and the wait below then returns at once.
        const std::uint32_t seen = mWakeCount.load(std::memory_order_acquire);
        const bool locked = mRunGuard.Lock();
        while (!mStopRequested.load(std::memory_order_acquire)) {
            // Collected again before each buffer, so one posted during processing joins the end of
            // the line.
            CollectPosted();
            Buffer* buffer = mPendingHead;
            if (!buffer)
                break;
            mPendingHead = buffer->mLink;
            if (!mPendingHead)
                mPendingTail = nullptr;
            buffer->mLink = nullptr;
            try {
                buffer->mOwner->ProcessBuffer(buffer);
            } catch (...) {
                // A queue reports its own failures; one failed buffer must not end
                // the thread that every queue of the process shares.
            }
            // Cleared after a failure too, or the filling side would be shut out of this slot.
            // From here the buffer is the filling side's again.
            buffer->mBusy.store(false, std::memory_order_release);
            mRunGuard.NotifyAll();
            // A withdrawal waits for the guard: let it in before the next buffer.
            while (mRemovalsWaiting.load(std::memory_order_acquire) > 0)
                mRunGuard.Wait();
        }
        if (locked)
            mRunGuard.Unlock();
        // The guard is released before sleeping so that withdrawals and waits can take it. A post
        // already handled above may have changed the count; the thread then makes one empty pass
        // and sleeps.
        mWakeCount.wait(seen, std::memory_order_acquire);
    }
    return nullptr;
}
