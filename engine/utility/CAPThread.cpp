/*
 * Runs a routine on a detached pthread and maps a priority scale centred on 31 to Linux scheduling
 * policies. The constructors only store a policy and the creator's priority. Start claims mRunning
 * and creates the thread; ThreadMain then publishes its id, applies the policy, calls the routine,
 * and finally deletes the object or clears mRunning. Scheduling requests pass through a
 * replaceable Scheduler.
 */
#include "engine/utility/CAPThread.h"

#include "engine/utility/CAException.h"

#include <sched.h>

#include <algorithm>

namespace {

class LinuxScheduler final : public CAPThread::Scheduler {
public:
    // SCHED_FIFO has no place for a period, computation or constraint, so they are dropped and
    // each such thread asks for the same priority, 97 - 31 = 66.
    int SetTimeConstraintPolicy(pthread_t thread, std::uint32_t, std::uint32_t, std::uint32_t, bool) override
    {
        return SetFifo(thread, CAPThread::kTimeConstraintFifoPriority);
    }

    int SetPrecedencePolicy(pthread_t thread, bool fixed, std::int32_t importance) override
    {
        // The sum is made in 64 bits so that an extreme importance cannot overflow. A fixed
        // importance of 10 gives 41 and so SCHED_FIFO 10; a fixed importance of 0 or less falls
        // through to SCHED_OTHER.
        const std::int64_t priority = std::int64_t(CAPThread::kNormalPriority) + importance;
        if (fixed && priority > std::int64_t(CAPThread::kNormalPriority))
            return SetFifo(thread, int(std::min<std::int64_t>(priority - CAPThread::kNormalPriority, 1000)));
        // SCHED_OTHER accepts only a static priority of 0, so the importance has no effect on this
        // branch.
        sched_param param{};
        param.sched_priority = 0;
        return pthread_setschedparam(thread, SCHED_OTHER, &param);
    }

    std::uint32_t GetScheduledPriority(pthread_t thread, int) override
    {
        if (thread == 0)
            return 0;
        int policy = 0;
        sched_param param{};
        if (pthread_getschedparam(thread, &policy, &param) != 0)
            return 0;
        switch (policy) {
        case SCHED_OTHER:
        case SCHED_BATCH:
            return CAPThread::kNormalPriority;
        case SCHED_FIFO:
        case SCHED_RR:
            // The inverse of SetPrecedencePolicy: SCHED_FIFO 10 reads back as 41.
            return CAPThread::kNormalPriority + std::uint32_t(std::max(param.sched_priority, 0));
        default:
            return 0;
        }
    }

private:
    static int SetFifo(pthread_t thread, int priority)
    {
        sched_param param{};
        // Linux allows 1 to 99 for SCHED_FIFO: 66 passes unchanged, while 200 becomes 99 instead
        // of making the call fail with EINVAL.
        param.sched_priority =
            std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
        return pthread_setschedparam(thread, SCHED_FIFO, &param);
    }
};

// Null stands for the system scheduler. The pointer is borrowed, so an installed scheduler must
// outlive the threads that may still consult it.
std::atomic<CAPThread::Scheduler*> gScheduler{nullptr};

CAPThread::Scheduler& CurrentScheduler()
{
    CAPThread::Scheduler* scheduler = gScheduler.load(std::memory_order_acquire);
    return scheduler ? *scheduler : CAPThread::SystemScheduler();
}

} // namespace

CAPThread::Scheduler& CAPThread::SystemScheduler()
{
    // Never destroyed: a detached thread that starts while the process exits
    // still applies its policy through it.
    static LinuxScheduler& scheduler = *new LinuxScheduler;
    return scheduler;
}

CAPThread::Scheduler* CAPThread::SetScheduler(Scheduler* scheduler)
{
    Scheduler* previous = gScheduler.exchange(scheduler, std::memory_order_acq_rel);
    // Never null, so a caller can hand the result back to SetScheduler to restore what was there.
    return previous ? previous : &SystemScheduler();
}

// The creator is the thread that runs this constructor, not the one that later calls Start.
CAPThread::CAPThread(ThreadRoutine routine, void* parameter, std::uint32_t period, std::uint32_t computation,
                     std::uint32_t constraint, bool preemptible, bool autoDelete)
    : mCreatorPriority(GetScheduledPriority(pthread_self(), 0)),
      mEntryRoutine(routine),
      mEntryParameter(parameter),
      mAutoDelete(autoDelete),
      mPriority(kTimeConstraintPriority),
      mPeriod(period),
      mComputation(computation),
      mConstraint(constraint),
      mPreemptible(preemptible),
      mTimeConstraintSet(true),
      mFixedPriority(false)
{
}

CAPThread::CAPThread(ThreadRoutine routine, void* parameter, std::uint32_t priority, bool fixedPriority,
                     bool autoDelete)
    : mCreatorPriority(GetScheduledPriority(pthread_self(), 0)),
      mEntryRoutine(routine),
      mEntryParameter(parameter),
      mAutoDelete(autoDelete),
      mPriority(priority),
      mTimeConstraintSet(false),
      mFixedPriority(fixedPriority)
{
}

void CAPThread::Start()
{
    bool expected = false;
    // The exchange lets one of several simultaneous Start calls through; the others return without
    // creating a thread.
    if (!mRunning.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return;

    // The new thread starts at normal priority whatever its creator runs at; its
    // own policy is applied once it exists (ThreadMain).
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err == 0) {
        sched_param param{};
        err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // Makes the policy and priority set below count; by default Linux ignores them and
        // inherits the creator's scheduling.
        if (err == 0)
            err = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
        if (err == 0)
            err = pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
        if (err == 0)
            err = pthread_attr_setschedparam(&attr, &param);
        pthread_t thread = 0;
        if (err == 0)
            err = pthread_create(&thread, &attr, &CAPThread::ThreadMain, this);
        pthread_attr_destroy(&attr);
    }
    // On success the object is not touched again, since an autoDelete thread may already have
    // finished and deleted it. On failure no thread exists, so mRunning is given back and Start
    // can be tried again.
    if (err != 0) {
        mRunning.store(false, std::memory_order_release);
        throw CAException(err);
    }
}

int CAPThread::ApplyPolicy(pthread_t thread)
{
    if (mTimeConstraintSet)
        return CurrentScheduler().SetTimeConstraintPolicy(thread, mPeriod, mComputation, mConstraint,
                                                         mPreemptible);
    // A priority of 41 asked for by a creator at 31 gives 10. The operands are unsigned, so they
    // are widened first to let a lower priority come out negative.
    const std::int32_t importance = std::int32_t(std::int64_t(mPriority) - std::int64_t(mCreatorPriority));
    return CurrentScheduler().SetPrecedencePolicy(thread, mFixedPriority, importance);
}

void CAPThread::SetPriority(std::uint32_t priority, bool fixedPriority)
{
    std::lock_guard lock(mPolicyMutex);
    mPriority = priority;
    mFixedPriority = fixedPriority;
    // The last setter wins: this flag steers ApplyPolicy to the precedence branch. The stored
    // values remain even if applying them throws.
    mTimeConstraintSet = false;
    if (pthread_t thread = GetPThread())
        if (int err = ApplyPolicy(thread))
            throw CAException(err);
}

void CAPThread::SetTimeConstraints(std::uint32_t period, std::uint32_t computation, std::uint32_t constraint,
                                   bool preemptible)
{
    std::lock_guard lock(mPolicyMutex);
    mPeriod = period;
    mComputation = computation;
    mConstraint = constraint;
    mPreemptible = preemptible;
    mTimeConstraintSet = true;
    if (pthread_t thread = GetPThread())
        if (int err = ApplyPolicy(thread))
            throw CAException(err);
}

std::uint32_t CAPThread::GetCurrentPriority() const
{
    return GetScheduledPriority(GetPThread(), 1);
}

std::uint32_t CAPThread::GetScheduledPriority(pthread_t thread, int which)
{
    if (thread == 0)
        return 0;
    return CurrentScheduler().GetScheduledPriority(thread, which);
}

void* CAPThread::ThreadMain(void* arg)
{
    auto* self = static_cast<CAPThread*>(arg);
    {
        // Publishing the id and applying the policy under one lock leaves no gap for a concurrent
        // setter: either its values are stored before they are read here, or it finds the id and
        // applies them itself.
        std::lock_guard lock(self->mPolicyMutex);
        self->mThread.store(pthread_self(), std::memory_order_release);
        // A refused policy (typically a real-time one without the privilege)
        // leaves the thread at the normal priority it was created with; the
        // routine runs either way.
        try {
            (void)self->ApplyPolicy(pthread_self());
        } catch (...) {
        }
    }

    void* result = nullptr;
    // An exception leaving a thread's start function would end the whole process, so it becomes a
    // null result.
    try {
        result = self->mEntryRoutine(self->mEntryParameter);
    } catch (...) {
        result = nullptr;
    }

    const bool autoDelete = self->mAutoDelete;
    // Cleared before mRunning, because after that store the object may be gone, or a new Start may
    // have led to another id that a late clear would erase.
    self->mThread.store(0, std::memory_order_release);
    if (autoDelete)
        delete self;
    else
        self->mRunning.store(false, std::memory_order_release); // the owner may delete the object from here on
    return result;
}
