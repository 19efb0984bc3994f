#pragma once
// A test suite whose process runs on a jackd of its own (PrivateJackServer.h):
// started, and named as the process's default server, before the device
// system opens; stopped, and the environment given back, when the suite ends.
// For tests that restart the server or load it with many ports, so that the
// server the other tests share is never touched. Such suites live in files
// named *_privatejack_test.cpp (see PrivateJackServer.h).
//
// Threads. Main thread.

#include "tests/engine/support/SessionTestSupport.h"
#include "tests/support/PrivateJackServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <unistd.h>

namespace sessiontest {

class PrivateServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scope_ = std::make_unique<korvo::test::PrivateServerScope>("korvo-private-" + std::to_string(getpid()));
        server_ = &scope_->server();
        started_ = server_->start();
        PrepareProcess(true);
    }
    static void TearDownTestSuite()
    {
        server_ = nullptr;
        scope_.reset();
    }

    static inline std::unique_ptr<korvo::test::PrivateServerScope> scope_;
    static inline korvo::test::PrivateJackServer* server_ = nullptr;
    static inline bool started_ = false; // assert it in each test
};

} // namespace sessiontest
