#pragma once
// A `jackd -d dummy` of the test process, under a name of its own, for tests
// that stop and start the server or load it with many ports, so that the
// server the other tests share is never touched. Point the process at it
// (JACK_DEFAULT_SERVER) before anything opens a JACK client, for instance in
// SetUpTestSuite: each test runs in a process of its own.
//
//   static PrivateJackServer* server = new PrivateJackServer("korvo-private-" + std::to_string(getpid()));
//   setenv("JACK_DEFAULT_SERVER", server->name().c_str(), 1);
//   ASSERT_TRUE(server->start());
//   server->stop();            // the server goes; start() brings it back

#include "tests/support/JackMidiPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvo::test {

class PrivateJackServer {
public:
    explicit PrivateJackServer(std::string name) : name_(std::move(name)) {}
    ~PrivateJackServer() { stop(); }
    PrivateJackServer(const PrivateJackServer&) = delete;
    PrivateJackServer& operator=(const PrivateJackServer&) = delete;
    const std::string& name() const { return name_; }

    // Starts jackd at a sample rate and a buffer size and waits until a client
    // of the process's default server (this one, once JACK_DEFAULT_SERVER names
    // it) can open.
    bool start(int sampleRate = 48000, int bufferFrames = 256)
    {
        std::vector<std::string> args = {"jackd", "--no-realtime", "-t", "2000", "-n", name_, "-d", "dummy",
                                         "-r", std::to_string(sampleRate), "-p", std::to_string(bufferFrames)};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) {
            pid_ = 0;
            return false;
        }
        if (pid_ == 0) {
            // The server ends with the test process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execvp("jackd", argv.data());
            _exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (JackMidiPeer::serverRunning())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Stops it (SIGTERM) and reaps the process.
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    std::string name_;
    pid_t pid_ = 0;
};

} // namespace korvo::test
