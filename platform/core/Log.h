#pragma once
// The system log: printf-style messages written exactly as the caller formats
// them ("Error adding Send: %ld"), one message per call.
//
// By default every message goes to stderr (a newline is added when the text has
// none) and, when enabled, to syslog. A sink installed with setLogSink() (or a
// LogCapture in tests) receives each message text instead of stderr; syslog is
// unaffected. Safe from any thread, but not for the render thread (it formats
// into memory and takes a lock).

#include <cstdarg>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::core {

void systemLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void systemLogV(const char* format, std::va_list args) __attribute__((format(printf, 1, 0)));
// The text as it stands (no formatting).
void systemLogText(std::string_view text);

// Receives each message's text, without an added newline. Called with the log's
// lock held: a sink must not write to the log itself.
using LogSink = std::function<void(std::string_view text)>;
// Installs a sink in place of stderr; an empty sink restores stderr. Returns the
// sink that was installed before (empty for stderr).
LogSink setLogSink(LogSink sink);

// Also send every message to syslog (identity "Korvo", facility user). Off by default.
void setSyslogEnabled(bool enabled);

// Collects the log's messages while it exists (replacing the sink that was
// installed, which it restores when it ends). Captures nest: end them in the
// reverse order of their creation. For tests.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // True when a message contains the text.
    bool contains(std::string_view text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

} // namespace korvo::core
