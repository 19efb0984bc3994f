/*
 * Runs a callable on a POSIX thread whose stack size the caller sets. The constructor hands the
 * callable to the new thread through a heap pointer, and started_ records whether handle_ still
 * has to be joined. Moves pass that duty on, and join() ends it.
 */
#include "platform/core/Thread.h"

#include <exception>
#include <memory>
#include <system_error>

namespace korvo::core {

namespace {

void* run(void* arg)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}

} // namespace

Thread::Thread(std::size_t stackSize, std::function<void()> body)
{
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0)
        throw std::system_error(e, std::generic_category(), "pthread_attr_init");
    int e = pthread_attr_setstacksize(&attr, stackSize);
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // A stack size that pthread_attr_setstacksize refuses skips the start. Either error leaves
    // through the throw below, where owned still frees the callable.
    if (e == 0)
        e = pthread_create(&handle_, &attr, run, owned.get());
    pthread_attr_destroy(&attr);
    if (e != 0)
        throw std::system_error(e, std::generic_category(), "pthread_create");
    owned.release(); // the thread owns it now
    started_ = true;
}

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), started_(other.started_)
{
    // The source must give up its claim, or its destructor would terminate the program.
    other.started_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept
{
    if (started_)
        std::terminate();
    handle_ = other.handle_;
    started_ = other.started_;
    other.started_ = false;
    return *this;
}

Thread::~Thread()
{
    if (started_)
        std::terminate();
}

void Thread::join()
{
    if (!started_)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "Thread::join");
    if (int e = pthread_join(handle_, nullptr); e != 0)
        throw std::system_error(e, std::generic_category(), "pthread_join");
    started_ = false;
}

bool Thread::isCurrent() const noexcept
{
    return started_ && pthread_equal(handle_, pthread_self());
}

} // namespace korvo::core
