#pragma once
// Shared by the session suites: built-in and test units registered, a virtual
// device with a manual clock to run a session on, and helpers to read a
// session's graph back.

#include "engine/CAESession.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/VirtualDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sessiontest {

// Registers the built-in units and the test units (once per process) and, when
// the shared device system does not exist yet, makes it with virtual devices
// only (unless `withJack`).
void PrepareProcess(bool withJack = false);

// Pumps the main run loop until the condition holds (or the time-out passes).
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// Pumps the main run loop for a while (lets queued device events arrive).
void Pump(std::chrono::milliseconds duration = std::chrono::milliseconds(50));

// A DC generator (test unit) playing `level` into the track mixer, its first
// input on both channels of the main mix; the graph initialised and the session
// started. A failing step fails the test (wrap the call in
// ASSERT_NO_FATAL_FAILURE).
void PlayDCOnTheMainMix(CAESession& session, float level, CAAudioUnit& dc);

// One connection of the session's graph with its nodes named: "output unit",
// "output mixer", "return mixer", "track mixer", or "node <id>".
struct NamedConnection {
    std::string source;
    std::uint32_t sourceOutput;
    std::string dest;
    std::uint32_t destInput;
    bool operator==(const NamedConnection&) const = default;
};
std::vector<NamedConnection> Connections(const CAESession& session);
std::string NodeName(const CAESession& session, korvo::au::NodeID node);
void PrintTo(const NamedConnection& c, std::ostream* os);

// A session on a fresh virtual device with a manual clock (44.1 kHz, 512
// frames, 8 output and 2 input channels unless a test changes the config
// before CreateSession).
class SessionOnVirtualDevice : public ::testing::Test {
protected:
    static void SetUpTestSuite() { PrepareProcess(); }
    void SetUp() override;
    void TearDown() override;

    korvo::Status CreateSession(std::vector<std::uint32_t> buses);
    // Initialises the graph and starts the session (expected to work).
    void StartSession();
    // One device cycle; expected to work.
    void Cycle();
    // The last cycle's samples of a device output channel.
    std::vector<float> LastCycle(std::uint32_t channel) const;

    korvo::device::VirtualDeviceConfig mConfig;
    std::shared_ptr<korvo::device::VirtualDevice> mDevice;
    CAESession* mSession = nullptr;
};

} // namespace sessiontest
