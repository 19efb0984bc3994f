#pragma once
// The assertion handler for internal consistency checks.
//
// assertionFailed() writes "Assertion failed: <message> (<file>:<line>)" to the
// system log and then calls the installed handler. The default handler aborts in
// builds without NDEBUG and does nothing more in release builds, so that a failed
// check is reported but the program goes on. Tests install their own handler.

#include <functional>
#include <string_view>
#include <utility>

namespace korvo::core {

using AssertionHandler = std::function<void(std::string_view message, std::string_view file, int line)>;

// Installs a handler; an empty one restores the default. Returns the previous
// handler (empty for the default).
AssertionHandler setAssertionHandler(AssertionHandler handler);

void assertionFailed(std::string_view message, std::string_view file, int line);

// Installs a handler for the lifetime of the object and restores the previous one.
class ScopedAssertionHandler {
public:
    explicit ScopedAssertionHandler(AssertionHandler handler) : previous_(setAssertionHandler(std::move(handler))) {}
    ~ScopedAssertionHandler() { setAssertionHandler(std::move(previous_)); }
    ScopedAssertionHandler(const ScopedAssertionHandler&) = delete;
    ScopedAssertionHandler& operator=(const ScopedAssertionHandler&) = delete;

private:
    AssertionHandler previous_;
};

} // namespace korvo::core

// Checks a condition; reports the message with this file and line when it fails.
#define KORVO_ASSERT(condition, message)                                                                      \
    do {                                                                                                      \
        if (!(condition))                                                                                     \
            ::korvo::core::assertionFailed((message), __FILE__, __LINE__);                                    \
    } while (0)
