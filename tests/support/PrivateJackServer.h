#pragma once
// A `jackd -d dummy` of the test process, under a name of its own, for tests
// that stop and start the server or load it with many ports, so that the
// server the other tests share is never touched. PrivateServerScope points the
// process at it (JACK_DEFAULT_SERVER) until the scope ends; make it before
// anything opens a JACK client, for instance in SetUpTestSuite, and end it in
// TearDownTestSuite.
//
//   auto scope = std::make_unique<PrivateServerScope>("korvo-private-" + std::to_string(getpid()));
//   ASSERT_TRUE(scope->server().start());
//   scope->server().stop();    // the server goes; start() brings it back
//   scope->server().kill();    // the server dies (SIGKILL), as a crash does
//   scope.reset();             // stopped, and the environment as it was
//
// libjack serves one server per process: the clients a process opened on one
// server (the device system's, the MIDI system's) stay on it, and a client
// opened on a second server beside them can crash the process. Suites on a
// private server are therefore kept in test files named *_privatejack_test.cpp,
// which build executables of their own (tests/CMakeLists.txt). The suites of
// one process name their servers alike ("korvo-private-<pid>"), so that the
// clients the process keeps, which reconnect by name, find the next suite's.
//
// Threads. One owner thread.

#include "tests/support/ChildProcess.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/ScopedEnv.h"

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

    // Starts jackd at a sample rate and a buffer size, with `ports` capture and
    // as many playback ports, and waits until a client of it can open.
    bool start(int sampleRate = 48000, int bufferFrames = 256, Probe probe = Probe::inProcess, int ports = 2)
    {
        if (!jackd_.start({"jackd", "--no-realtime", "-t", "2000", "-n", name_, "-d", "dummy", "-r",
                           std::to_string(sampleRate), "-p", std::to_string(bufferFrames), "-C",
                           std::to_string(ports), "-P", std::to_string(ports)}))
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
    // Holds it still for `pause` (SIGSTOP, then SIGCONT), as a server stalled by
    // a slow client is: no cycle runs meanwhile.
    void freeze(std::chrono::milliseconds pause)
    {
        if (!jackd_.running())
            return;
        ::kill(jackd_.pid(), SIGSTOP);
        std::this_thread::sleep_for(pause);
        ::kill(jackd_.pid(), SIGCONT);
    }

private:
    std::string name_;
    ChildProcess jackd_;
};

// A private server that the process's JACK clients use while the scope lives:
// JACK_DEFAULT_SERVER names it, and JACK_NO_AUDIO_RESERVATION keeps jackd off
// the desktop's device reservation. The destructor stops the server and then
// gives both variables back their values, however the suite ends, so that
// nothing after it is sent to a server that is gone.
class PrivateServerScope {
public:
    explicit PrivateServerScope(const std::string& name)
        : defaultServer_("JACK_DEFAULT_SERVER", name), noReservation_("JACK_NO_AUDIO_RESERVATION", "1"), server_(name)
    {
    }
    PrivateJackServer& server() { return server_; }

private:
    ScopedEnv defaultServer_;
    ScopedEnv noReservation_;
    PrivateJackServer server_; // declared last: stopped before the environment is given back
};

} // namespace korvo::test
