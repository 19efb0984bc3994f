#pragma once
// A detached thread started with either a real-time (time-constraint) policy or
// a priority, fixed or timeshared, relative to the thread that created it.
//
// Priorities use the conventional scale on which 31 is the normal priority of a
// program's threads and 63 the highest fixed priority an ordinary program asks
// for. On Linux:
//   - a fixed priority P above 31 is SCHED_FIFO at P - 31;
//   - a fixed priority of 31 or below, and every timeshared priority, is SCHED_OTHER;
//   - a time-constraint thread is SCHED_FIFO at kTimeConstraintFifoPriority.
// When the system refuses a real-time policy (no rtprio), the thread still runs
// its routine, at normal priority.

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>

class CAPThread {
public:
    using ThreadRoutine = void* (*)(void*);

    static constexpr std::uint32_t kNormalPriority = 31;
    static constexpr std::uint32_t kTimeConstraintPriority = 31;
    // The real-time band on the scale above (97) expressed as a SCHED_FIFO priority.
    static constexpr int kTimeConstraintFifoPriority = 97 - int(kNormalPriority);

    // Where scheduling requests go. The system one talks to the kernel; tests
    // replace it to observe requests without real-time privileges. Each call
    // answers 0 or an error number.
    class Scheduler {
    public:
        virtual ~Scheduler() = default;
        virtual int SetTimeConstraintPolicy(pthread_t thread, std::uint32_t period, std::uint32_t computation,
                                            std::uint32_t constraint, bool preemptible) = 0;
        // Fixed (not timeshared) or timeshared scheduling at `importance` above
        // (or below) the normal priority.
        virtual int SetPrecedencePolicy(pthread_t thread, bool fixed, std::int32_t importance) = 0;
        // See CAPThread::GetScheduledPriority.
        virtual std::uint32_t GetScheduledPriority(pthread_t thread, int which) = 0;
    };
    // Installs a scheduler (null: the system one) and answers the previous one.
    static Scheduler* SetScheduler(Scheduler* scheduler);
    static Scheduler& SystemScheduler();

    // A time-constraint thread (priority 31), not started.
    CAPThread(ThreadRoutine routine, void* parameter, std::uint32_t period, std::uint32_t computation,
              std::uint32_t constraint, bool preemptible, bool autoDelete);
    // A thread of the given priority, fixed or timeshared, not started.
    CAPThread(ThreadRoutine routine, void* parameter, std::uint32_t priority, bool fixedPriority, bool autoDelete);
    CAPThread(const CAPThread&) = delete;
    CAPThread& operator=(const CAPThread&) = delete;
    // The object must outlive a running routine unless it deletes itself (autoDelete).
    virtual ~CAPThread() = default;

    // Starts the thread unless it is running; a failure is thrown as CAException.
    virtual void Start();

    // Store the policy; on a running thread also apply it (a refusal is thrown as
    // CAException with the error number).
    void SetPriority(std::uint32_t priority, bool fixedPriority);
    void SetTimeConstraints(std::uint32_t period, std::uint32_t computation, std::uint32_t constraint,
                            bool preemptible);

    bool IsRunning() const { return mRunning.load(std::memory_order_acquire); }
    // The running thread, or 0 (also before the new thread has begun).
    pthread_t GetPThread() const { return mThread.load(std::memory_order_acquire); }
    std::uint32_t GetCreatorPriority() const { return mCreatorPriority; }
    std::uint32_t GetCurrentPriority() const;

    // 0 for a null thread; timeshared threads: 31 (which = 1 asks for the
    // current priority, which here is the same); FIFO or round-robin threads:
    // their priority on the scale above; any other policy 0.
    static std::uint32_t GetScheduledPriority(pthread_t thread, int which);

private:
    static void* ThreadMain(void* arg);
    // Applies the stored policy to `thread`; the caller holds mPolicyMutex.
    int ApplyPolicy(pthread_t thread);

    static_assert(std::is_integral_v<pthread_t>, "thread field expects an integral thread id");

    std::atomic<pthread_t> mThread{0};
    std::atomic<bool> mRunning{false};
    const std::uint32_t mCreatorPriority;
    const ThreadRoutine mEntryRoutine;
    void* const mEntryParameter;
    const bool mAutoDelete;

    std::mutex mPolicyMutex; // the stored policy, and applying it
    std::uint32_t mPriority;
    std::uint32_t mPeriod = 0;
    std::uint32_t mComputation = 0;
    std::uint32_t mConstraint = 0;
    bool mPreemptible = true;
    bool mTimeConstraintSet;
    bool mFixedPriority;
};
