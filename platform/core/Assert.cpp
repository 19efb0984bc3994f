/*
 * Holds one process-wide assertion handler behind a mutex and routes failed checks to it. A
 * failure is logged before the handler runs, so the message is written even if the handler never
 * returns.
 */
#include "platform/core/Assert.h"

#include "platform/core/Log.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace korvo::core {

namespace {

std::mutex handlerMutex;
AssertionHandler& installedHandler()
{
    static AssertionHandler h;
    return h;
}

} // namespace

AssertionHandler setAssertionHandler(AssertionHandler handler)
{
    std::lock_guard lock(handlerMutex);
    std::swap(installedHandler(), handler);
    return handler;
}

void assertionFailed(std::string_view message, std::string_view file, int line)
{
    systemLog("Assertion failed: %.*s (%.*s:%d)", int(message.size()), message.data(), int(file.size()),
              file.data(), line);
    // Copied under the lock but called after its release, so a handler may itself call
    // setAssertionHandler without deadlocking.
    AssertionHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = installedHandler();
    }
    if (handler) {
        handler(message, file, line);
        return;
    }
#ifndef NDEBUG
    std::abort();
#endif
}

} // namespace korvo::core
