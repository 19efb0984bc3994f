#pragma once
// A mutex that records its owner, so that locking again by the owner is
// harmless: Lock answers whether the caller must Unlock, and Unlock by any
// thread other than the owner does nothing. Failures of the underlying pthread
// calls are thrown as CAException.

#include <pthread.h>

#include <atomic>
#include <type_traits>

class CAMutex {
public:
    explicit CAMutex(const char* name);
    CAMutex(const CAMutex&) = delete;
    CAMutex& operator=(const CAMutex&) = delete;
    virtual ~CAMutex();

    // False without locking when the caller already owns the mutex; otherwise
    // locks, records the caller as owner and answers true.
    virtual bool Lock();
    // Only the owner unlocks; a call from any other thread does nothing.
    virtual void Unlock();
    // locked = whether this call took the mutex. Answers true when the caller
    // owns the mutex afterwards (already owned, or taken now), false when
    // another thread holds it.
    virtual bool TryLock(bool& locked);
    virtual bool IsFree() const;
    virtual bool IsOwnedByCurrentThread() const;

    const char* GetName() const { return mName; }

    // Scoped lock that unlocks only when its Lock took the mutex.
    class Locker {
    public:
        explicit Locker(CAMutex& mutex) : mMutex(mutex), mNeedsUnlock(mutex.Lock()) {}
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;
        ~Locker()
        {
            if (mNeedsUnlock)
                mMutex.Unlock();
        }

    private:
        CAMutex& mMutex;
        bool mNeedsUnlock;
    };

protected:
    static_assert(std::is_integral_v<pthread_t>, "owner field expects an integral thread id");
    static constexpr pthread_t kNoOwner = 0;

    // The owner is written only by the thread that holds the mutex, and read by
    // any thread asking whether it is the owner; the atomic keeps that read
    // well-defined (a thread can only ever see its own id if it wrote it).
    void SetOwner(pthread_t owner) { mOwner.store(owner, std::memory_order_relaxed); }
    pthread_t GetOwner() const { return mOwner.load(std::memory_order_relaxed); }

    const char* mName;
    std::atomic<pthread_t> mOwner{kNoOwner};
    pthread_mutex_t mMutex;
};
