#pragma once
// Another program started by a test (jackd, the JACK tools): run with its
// output thrown away, ended with the test process however that ends, and
// reaped when stopped.
//
// Threads. One owner thread.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvo::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(SIGTERM); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `args` (found on PATH); false when it cannot be started. With
    // `output`, the program's standard output goes to that descriptor.
    bool start(std::vector<std::string> args, int output = -1)
    {
        stop(SIGTERM);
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
            // Only async-signal-safe calls between fork and exec.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(output >= 0 ? output : null, 1);
            dup2(null, 2);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        return true;
    }
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Sends `signal` and reaps the process (nothing when none runs).
    void stop(int signal)
    {
        if (pid_ <= 0)
            return;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = 0;
    }

    // Runs `args` to its end (at most `timeout`, then it is killed); whether it
    // exited with 0.
    static bool run(std::vector<std::string> args, std::chrono::milliseconds timeout)
    {
        ChildProcess child;
        if (!child.start(std::move(args)))
            return false;
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(child.pid_, &status, WNOHANG);
            if (done == child.pid_) {
                child.pid_ = 0;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            if (done < 0 || std::chrono::steady_clock::now() >= end) {
                child.stop(SIGKILL);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Runs `args` to its end (at most `timeout`) and returns what it wrote to
    // its standard output; empty when it failed or timed out.
    static std::string output(std::vector<std::string> args, std::chrono::milliseconds timeout)
    {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0)
            return {};
        ChildProcess child;
        // The child's end is duplicated onto its standard output, which exec keeps.
        const bool started = child.start(std::move(args), pipeEnds[1]);
        close(pipeEnds[1]);
        std::string text;
        const auto end = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        while (started && std::chrono::steady_clock::now() < end) {
            pollfd p{pipeEnds[0], POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, std::size_t(n));
        }
        close(pipeEnds[0]);
        while (started && std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t done = waitpid(child.pid_, &status, WNOHANG);
            if (done == child.pid_) {
                child.pid_ = 0;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
            }
            if (done < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        child.stop(SIGKILL);
        return {};
    }

private:
    pid_t pid_ = 0;
};

} // namespace korvo::test
