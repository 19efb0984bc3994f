#pragma once
// JACK helpers for the device tests: a server of the test's own (started with
// posix_spawn, no shell) and a second client that records what reaches its input.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace korvo::device::test {

// The server the tests use: $JACK_DEFAULT_SERVER, else "default".
std::string testServerName();
// True when a server of that name answers within the timeout.
bool serverAnswers(const std::string& server, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A `jackd -d dummy` server started by the test under its own name.
class JackServer {
public:
    JackServer(std::string name, unsigned rate = 48000, unsigned period = 256);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Starts jackd and waits until it answers; false (with the reason in error()) otherwise.
    bool start();
    // Stops it (SIGTERM, then SIGKILL after a grace period) and reaps the process.
    void stop();
    // Holds the whole server still (SIGSTOP) for `pause`, then lets it go on: its driver
    // wakes past its next deadline, which the server reports to every client as an overrun.
    void freeze(std::chrono::milliseconds pause);
    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }

private:
    std::string name_;
    unsigned rate_, period_;
    pid_t pid_ = -1;
    std::string error_;
};

// A client that records up to `capacity` samples arriving at its one input port.
class JackProbe {
public:
    JackProbe(const std::string& server, std::size_t capacity);
    ~JackProbe();
    JackProbe(const JackProbe&) = delete;
    JackProbe& operator=(const JackProbe&) = delete;

    bool ok() const { return client_ != nullptr; }
    // Connects a port ("client:port") to the probe's input; true on success.
    bool connectFrom(const std::string& source);
    // Clears the recording and starts recording again.
    void restart();
    std::size_t recorded() const { return written_.load(std::memory_order_acquire); }
    std::vector<float> samples() const;
    std::uint32_t serverBufferSize() const;
    std::uint32_t serverSampleRate() const;

private:
    static int process(std::uint32_t frames, void* self);
    _jack_client* client_ = nullptr;
    _jack_port* port_ = nullptr;
    std::vector<float> buffer_;
    std::atomic<std::size_t> written_{0};
    std::atomic<bool> recording_{false};
};

} // namespace korvo::device::test
