/*
 * Guards a pthread mutex with a recorded owner that decides whether a call touches the mutex at
 * all. There is no nesting count: one Unlock by the owner releases it however often Lock was
 * called.
 */
#include "engine/utility/CAMutex.h"

#include "engine/utility/CAException.h"

#include <cerrno>

CAMutex::CAMutex(const char* name) : mName(name)
{
    if (int err = pthread_mutex_init(&mMutex, nullptr))
        throw CAException(err);
}

CAMutex::~CAMutex()
{
    pthread_mutex_destroy(&mMutex);
}

bool CAMutex::Lock()
{
    const pthread_t self = pthread_self();
    if (pthread_equal(GetOwner(), self))
        return false;
    if (int err = pthread_mutex_lock(&mMutex))
        throw CAException(err);
    SetOwner(self);
    return true;
}

void CAMutex::Unlock()
{
    if (!pthread_equal(GetOwner(), pthread_self()))
        return;
    // Cleared while the mutex is still held; after the unlock, the next owner's record could be
    // overwritten.
    SetOwner(kNoOwner);
    if (int err = pthread_mutex_unlock(&mMutex))
        throw CAException(err);
}

bool CAMutex::TryLock(bool& locked)
{
    locked = false;
    const pthread_t self = pthread_self();
    // locked stays false here, so the caller leaves unlocking to the outer scope.
    if (pthread_equal(GetOwner(), self))
        return true;
    const int err = pthread_mutex_trylock(&mMutex);
    if (err == 0) {
        SetOwner(self);
        locked = true;
        return true;
    }
    if (err == EBUSY)
        return false;
    throw CAException(err);
}

bool CAMutex::IsFree() const
{
    return GetOwner() == kNoOwner;
}

bool CAMutex::IsOwnedByCurrentThread() const
{
    return pthread_equal(GetOwner(), pthread_self());
}
