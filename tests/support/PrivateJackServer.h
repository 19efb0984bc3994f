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
//   server->kill();            // the server dies (SIGKILL), as a crash does
//
// Threads. One owner thread.

#include "tests/support/ChildProcess.h"
#include "tests/support/JackMidiPeer.h"

#include <chrono>
#include <string>
#include <thread>

namespace korvo::test {

class PrivateJackServer {
public:
    // How start() knows that the server answers.
    enum class Probe {
        inProcess,    // a client of this process opens (and closes)
        otherProcess, // `jack_lsp` opens one (on $JACK_DEFAULT_SERVER, which must name this
                      // server): this process's JACK library sees nothing of it
    };

    explicit PrivateJackServer(std::string name) : name_(std::move(name)) {}
    ~PrivateJackServer() { stop(); }
    PrivateJackServer(const PrivateJackServer&) = delete;
    PrivateJackServer& operator=(const PrivateJackServer&) = delete;
    const std::string& name() const { return name_; }

    // Starts jackd at a sample rate and a buffer size and waits until a client
    // of it can open.
    bool start(int sampleRate = 48000, int bufferFrames = 256, Probe probe = Probe::inProcess)
    {
        if (!jackd_.start({"jackd", "--no-realtime", "-t", "2000", "-n", name_, "-d", "dummy", "-r",
                           std::to_string(sampleRate), "-p", std::to_string(bufferFrames)}))
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (probe == Probe::inProcess ? JackMidiPeer::serverRunning()
                                          : ChildProcess::run({"jack_lsp"}, std::chrono::seconds(5)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(probe == Probe::inProcess ? 100 : 20));
        }
        return false;
    }
    // Stops it (SIGTERM) and reaps the process.
    void stop() { jackd_.stop(SIGTERM); }
    // Kills it (SIGKILL): its clients learn of it only from the broken connection.
    void kill() { jackd_.stop(SIGKILL); }

private:
    std::string name_;
    ChildProcess jackd_;
};

} // namespace korvo::test
