#pragma once
// A test suite whose process runs on a jackd of its own (PrivateJackServer.h):
// started, and named as the process's default server, before the device
// system opens; stopped when the suite ends. For tests that restart the server
// or load it with many ports, so that the server the other tests share is
// never touched.
//
// Threads. Main thread.

#include "tests/engine/support/SessionTestSupport.h"
#include "tests/support/PrivateJackServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace sessiontest {

class PrivateServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server_ = new korvo::test::PrivateJackServer("korvo-private-" + std::to_string(getpid()));
        setenv("JACK_DEFAULT_SERVER", server_->name().c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        started_ = server_->start();
        PrepareProcess(true);
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    static inline korvo::test::PrivateJackServer* server_ = nullptr;
    static inline bool started_ = false; // assert it in each test
};

} // namespace sessiontest
