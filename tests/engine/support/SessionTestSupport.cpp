/*
 * Prepares the process, runs a session on a virtual device and describes its graph in readable
 * form. The fixture's SetUp only fills in the configuration; the device is made by the first
 * CreateSession, and StartSession then initialises the graph and starts it. From there a test
 * drives the device with Cycle and reads the samples with LastCycle. Device events and queued
 * edits need the run loop, which Pump and PumpUntil turn.
 */
#include "SessionTestSupport.h"

#include "engine/CAETrackMixer.h"

#include "platform/app/RunLoop.h"
#include "platform/units/BuiltInUnits.h"
#include "tests/support/units/TestUnits.h"

#include <ostream>

namespace sessiontest {

namespace device = korvo::device;

void PrepareProcess(bool withJack)
{
    device::SystemOptions options;
    options.jack = withJack;
    options.alsa = false;
    // False when the shared system exists already; then its devices are used.
    device::DeviceSystem::configureShared(options);
    korvo::units::registerBuiltIns();
    korvo::testunits::registerTestUnits();
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return korvo::app::runUntil(condition, timeout);
}

void Pump(std::chrono::milliseconds duration) { korvo::app::runFor(duration); }

std::string NodeName(const CAESession& session, korvo::au::NodeID node)
{
    const korvo::au::Graph& graph = *session.GetGraph();
    // The names follow the order of the graph's first four nodes, so this table depends on the
    // order in which a session adds them. Nodes after these are named by their id.
    const char* names[] = {"output unit", "output mixer", "return mixer", "track mixer"};
    for (std::uint32_t i = 0; i < 4; ++i)
        if (graph.nodeAt(i) == node)
            return names[i];
    return "node " + std::to_string(node);
}

std::vector<NamedConnection> Connections(const CAESession& session)
{
    std::vector<NamedConnection> out;
    for (const auto& c : session.GetGraph()->connections())
        out.push_back({NodeName(session, c.sourceNode), c.sourceOutput, NodeName(session, c.destNode), c.destInput});
    return out;
}

void PrintTo(const NamedConnection& c, std::ostream* os)
{
    *os << c.source << ":" << c.sourceOutput << " -> " << c.dest << ":" << c.destInput;
}

void SessionOnVirtualDevice::SetUp()
{
    mConfig.clock = device::VirtualClock::manual;
    mConfig.sampleRate = 44100;
    mConfig.bufferFrameSize = 512;
    mConfig.outputStreams = {8};
    mConfig.inputStreams = {2};
}

void SessionOnVirtualDevice::TearDown()
{
    // The session goes before the device it runs on.
    CAESession::Dispose(mSession);
    mSession = nullptr;
    if (mDevice)
        device::DeviceSystem::shared().removeVirtualDevice(mDevice->id());
    mDevice.reset();
}

korvo::Status SessionOnVirtualDevice::CreateSession(std::vector<std::uint32_t> buses)
{
    // A later call in the same test reuses the device, so changes to mConfig count only before the
    // first call.
    if (!mDevice)
        mDevice = device::DeviceSystem::shared().createVirtualDevice(mConfig);
    EXPECT_TRUE(mDevice);
    if (!mDevice)
        return -1;
    return CAESession::Create(std::uint32_t(buses.size()), buses.data(), mDevice->id(), &mSession);
}

void SessionOnVirtualDevice::StartSession()
{
    ASSERT_EQ(mSession->InitializeGraph(), 0);
    ASSERT_EQ(mSession->Start(), 0);
    ASSERT_TRUE(mSession->IsRunning());
}

void SessionOnVirtualDevice::Cycle()
{
    // Clearing first leaves just this cycle's samples for LastCycle, not those of earlier cycles.
    mDevice->clearCapturedOutput();
    ASSERT_EQ(mDevice->cycle(), 0);
}

std::vector<float> SessionOnVirtualDevice::LastCycle(std::uint32_t channel) const
{
    return mDevice->capturedOutput(channel);
}

void PlayDCOnTheMainMix(CAESession& session, float level, CAAudioUnit& dc)
{
    using korvo::au::Scope;
    ASSERT_EQ(session.AddNode(korvo::testunits::dc, dc), 0);
    // Both ends get the session's format before they are connected, and the connection is in place
    // before the graph is initialised.
    ASSERT_EQ(dc.SetFormat(Scope::output, 0, session.GetFormat()), 0);
    ASSERT_EQ(dc.SetParameter(korvo::testunits::param::level, Scope::global, 0, level), 0);
    CAAudioUnit track = session.GetTrackMixer()->GetMixerUnit();
    ASSERT_EQ(track.SetFormat(Scope::input, 0, session.GetFormat()), 0);
    ASSERT_EQ(session.ConnectNodeInput(dc, 0, track, 0), 0);
    ASSERT_EQ(session.InitializeGraph(), 0);
    // Only the straight crosspoints are opened: element 0 takes input 0 to output 0, and element
    // 0x10001 takes input 1 to output 1.
    for (std::uint32_t k = 0; k < 2; ++k)
        ASSERT_EQ(track.SetParameter(0, Scope::global, (k << 16) | k, 1.0f), 0);
    ASSERT_EQ(session.Start(), 0);
}

} // namespace sessiontest
