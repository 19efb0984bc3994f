/*
 * Formats messages and hands each one to the installed sink or to stderr, and to syslog as well
 * when that is enabled. The printf-style entry points end in systemLogText(), which holds one
 * mutex for the whole delivery, so messages come out one after another. LogCapture is built on the
 * same sink: it swaps itself in and puts the earlier sink back when it ends.
 */
#include "platform/core/Log.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <syslog.h>
#include <unistd.h>

namespace korvo::core {

namespace {

struct LogState {
    std::mutex mutex;
    LogSink sink;
    bool syslogOpen = false;
};

LogState& state()
{
    // A local static is built on first use, so logging also works while other static objects are
    // still being constructed.
    static LogState s;
    return s;
}

std::atomic<bool> syslogEnabled{false};

} // namespace

void systemLogText(std::string_view text)
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(text);
    } else {
        std::string line(text);
        if (line.empty() || line.back() != '\n')
            line += '\n';
        // One write per message, so that lines from several threads don't interleave.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    if (syslogEnabled.load(std::memory_order_relaxed)) {
        // openlog() is put off until the first message that needs it; the flag is guarded by the
        // mutex held here.
        if (!s.syslogOpen) {
            openlog("Korvo", LOG_PID, LOG_USER);
            s.syslogOpen = true;
        }
        syslog(LOG_NOTICE, "%.*s", int(text.size()), text.data());
    }
}

void systemLogV(const char* format, std::va_list args)
{
    std::array<char, 512> small;
    std::va_list copy;
    // The first vsnprintf() uses up its argument list, and a long message needs a second pass, so
    // the first one works on a copy.
    va_copy(copy, args);
    const int n = std::vsnprintf(small.data(), small.size(), format, copy);
    va_end(copy);
    if (n < 0) {
        systemLogText(format);
        return;
    }
    // n leaves out the terminating null, so a text of 511 characters still fits and one of 512
    // does not.
    if (std::size_t(n) < small.size()) {
        systemLogText(std::string_view(small.data(), std::size_t(n)));
        return;
    }
    // One more character for the null that vsnprintf() writes; resize() then takes it off again.
    std::string big(std::size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(std::size_t(n));
    systemLogText(big);
}

void systemLog(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    systemLogV(format, args);
    va_end(args);
}

LogSink setLogSink(LogSink sink)
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    // After the swap the parameter holds the former sink, which is what the caller gets back.
    std::swap(s.sink, sink);
    return sink;
}

void setSyslogEnabled(bool enabled)
{
    syslogEnabled.store(enabled, std::memory_order_relaxed);
}

LogCapture::LogCapture()
{
    previous_ = setLogSink([this](std::string_view text) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
    });
}

LogCapture::~LogCapture()
{
    setLogSink(std::move(previous_));
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(std::string_view text) const
{
    std::lock_guard lock(mutex_);
    for (const auto& line : lines_)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void LogCapture::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace korvo::core
