/*
 * Runs a private jackd process for a test and records what arrives at a JACK input port. Starting
 * the server spawns the process and then polls by opening short-lived clients until one gets in;
 * stopping it signals and reaps the child. The recorder is a client whose process callback appends
 * to a buffer allocated up front, and atomics hand the filled part to the test thread. It records
 * nothing until restart() is called.
 */
#include "support/JackTestSupport.h"

#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace korvo::device::test {

std::string testServerName()
{
    if (const char* env = std::getenv("JACK_DEFAULT_SERVER"); env && *env)
        return env;
    return "default";
}

bool serverAnswers(const std::string& server, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        jack_status_t status{};
        // JackNoStartServer makes the open fail when no server runs; otherwise the ping itself
        // could launch one and report success.
        jack_client_t* c = jack_client_open("korvo-test-ping", jack_options_t(JackNoStartServer | JackServerName),
                                            &status, server.c_str());
        if (c) {
            jack_client_close(c);
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// ---------------------------------------------------------------------------

JackServer::JackServer(std::string name, unsigned rate, unsigned period)
    : name_(std::move(name)), rate_(rate), period_(period)
{
}

JackServer::~JackServer() { stop(); }

bool JackServer::start()
{
    // A positive pid_ means a child was spawned and not yet reaped, so a second start() keeps it.
    if (pid_ > 0)
        return true;
    const std::string rate = std::to_string(rate_);
    const std::string period = std::to_string(period_);
    std::vector<std::string> args = {"jackd", "--no-realtime", "-n", name_, "-d", "dummy", "-r", rate, "-p", period};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must stay alive and unmodified until the
    // spawn has returned.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so strerror gets rc and not errno.
    if (rc != 0) {
        pid_ = -1;
        error_ = std::string("cannot start jackd: ") + std::strerror(rc);
        return false;
    }
    if (!serverAnswers(name_, std::chrono::seconds(10))) {
        error_ = "jackd started but server '" + name_ + "' does not answer";
        // The child exists although it does not answer, so it is stopped and reaped here, which
        // also resets pid_ for another start().
        stop();
        return false;
    }
    return true;
}

void JackServer::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    // The grace period is 100 polls of 50 ms, about 5 seconds.
    for (int i = 0; i < 100; ++i) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        // An error other than EINTR, such as ECHILD, means there is no child left to wait for, so
        // it ends the loop like a successful reap.
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

void JackServer::freeze(std::chrono::milliseconds pause)
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGSTOP);
    std::this_thread::sleep_for(pause);
    kill(pid_, SIGCONT);
}

// ---------------------------------------------------------------------------

JackProbe::JackProbe(const std::string& server, std::size_t capacity) : buffer_(capacity, 0.0f)
{
    jack_status_t status{};
    client_ = jack_client_open("korvo-test-probe", jack_options_t(JackNoStartServer | JackServerName), &status,
                               server.c_str());
    if (!client_)
        return;
    jack_set_process_callback(client_, &JackProbe::process, this);
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // Activation comes last because the process callback may run from then on and reads port_. On
    // failure client_ becomes null, which ok() and the destructor rely on.
    if (!port_ || jack_activate(client_) != 0) {
        jack_client_close(client_);
        client_ = nullptr;
    }
}

JackProbe::~JackProbe()
{
    if (client_) {
        jack_deactivate(client_);
        jack_client_close(client_);
    }
}

bool JackProbe::connectFrom(const std::string& source)
{
    return client_ && jack_connect(client_, source.c_str(), jack_port_name(port_)) == 0;
}

void JackProbe::restart()
{
    recording_.store(false, std::memory_order_release);
    // The process thread may be between its check and its write; one period is enough for it to finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    written_.store(0, std::memory_order_release);
    recording_.store(true, std::memory_order_release);
}

int JackProbe::process(std::uint32_t frames, void* arg)
{
    auto* self = static_cast<JackProbe*>(arg);
    if (!self->recording_.load(std::memory_order_acquire))
        return 0;
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->port_, frames));
    const std::size_t at = self->written_.load(std::memory_order_relaxed);
    // Clips to the space left: with a capacity of 1000 and periods of 256, the fourth call copies
    // 232 samples and later ones copy 0.
    const std::size_t n = std::min<std::size_t>(frames, self->buffer_.size() - at);
    std::memcpy(self->buffer_.data() + at, in, n * sizeof(float));
    // The release store follows the copy, so a reader that acquires written_ sees each sample
    // below that count.
    self->written_.store(at + n, std::memory_order_release);
    return 0;
}

std::vector<float> JackProbe::samples() const
{
    const std::size_t n = written_.load(std::memory_order_acquire);
    return std::vector<float>(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(n));
}

std::uint32_t JackProbe::serverBufferSize() const { return client_ ? jack_get_buffer_size(client_) : 0; }
std::uint32_t JackProbe::serverSampleRate() const { return client_ ? jack_get_sample_rate(client_) : 0; }

} // namespace korvo::device::test
