// The JACK backend against real `jackd -d dummy` servers: the one named by
// $JACK_DEFAULT_SERVER (the test command starts it; these tests fail when it does
// not answer) and servers the tests start themselves, for changes that every client
// of a server would see (buffer size) and for a server that stops and starts again.
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "support/DeviceTestSupport.h"
#include "support/JackTestSupport.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <unistd.h>

#include <cmath>
#include <numbers>

namespace korvo::device {
namespace {

using test::eventually;
using test::NotificationLog;

SystemOptions jackOnly(const std::string& server)
{
    SystemOptions options;
    options.alsa = false;
    options.jackServerName = server;
    options.jackRetryInterval = std::chrono::milliseconds(100);
    return options;
}

std::shared_ptr<JackDevice> jackDeviceOf(const DeviceSystem& system)
{
    return system.jackDevice();
}

std::string uniqueServerName(const char* what)
{
    return std::string("korvo-") + what + "-" + std::to_string(getpid());
}

TEST(JackDevice, TheServerIsOneDeviceWithThePhysicalPortsAsChannels)
{
    const std::string server = test::testServerName();
    ASSERT_TRUE(test::serverAnswers(server)) << "no JACK server '" << server
                                             << "' answers; start one with jackd -n " << server << " -d dummy";
    DeviceSystem system(jackOnly(server));
    auto jack = jackDeviceOf(system);
    ASSERT_TRUE(jack);
    ASSERT_TRUE(jack->isAlive());
    test::JackProbe probe(server, 16);
    ASSERT_TRUE(probe.ok());

    EXPECT_EQ(jack->uid(), "jack:" + server);
    EXPECT_EQ(system.deviceForUID("jack:" + server), jack->id());
    EXPECT_EQ(system.defaultOutputDevice(), jack->id()); // JACK comes before the virtual device
    EXPECT_EQ(jack->nominalSampleRate(), double(probe.serverSampleRate()));
    EXPECT_EQ(jack->bufferFrameSize(), probe.serverBufferSize());
    EXPECT_EQ(jack->availableSampleRates(),
              (std::vector<SampleRateRange>{{jack->nominalSampleRate(), jack->nominalSampleRate()}}));
    EXPECT_EQ(jack->setNominalSampleRate(jack->nominalSampleRate() == 44100 ? 48000 : 44100),
              error::badValue); // only the server's own rate is offered
    // The dummy driver has two capture and two playback ports.
    EXPECT_EQ(jack->channelCount(Direction::input), 2u);
    EXPECT_EQ(jack->channelCount(Direction::output), 2u);
    EXPECT_TRUE(jack->channelName(Direction::output, 1).has_value());
    EXPECT_EQ(jack->portNames(Direction::output).size(), 2u);
    EXPECT_GE(jack->latency(Direction::output), jack->bufferFrameSize());
    EXPECT_EQ(jack->safetyOffset(Direction::output), jack->latency(Direction::output) - jack->bufferFrameSize());
}

// Another client reads the device's ports' latency ranges back from the server:
// its outputs carry a signal as old as the capture ports' plus the processing
// latency, its inputs are played as late as the playback ports' plus the same.
TEST(JackDevice, OwnPortsTellTheServerTheirLatency)
{
    const std::string server = test::testServerName();
    ASSERT_TRUE(test::serverAnswers(server)) << "no JACK server '" << server << "' answers";
    DeviceSystem system(jackOnly(server));
    auto jack = jackDeviceOf(system);
    ASSERT_TRUE(jack && jack->isAlive());
    jack_client_t* reader =
        jack_client_open("korvo-latency-reader", jack_options_t(JackNoStartServer | JackServerName), nullptr,
                         server.c_str());
    ASSERT_TRUE(reader);
    auto range = [&](const std::string& port, jack_latency_callback_mode_t mode) {
        jack_latency_range_t r{0, 0};
        if (jack_port_t* p = jack_port_by_name(reader, port.c_str()))
            jack_port_get_latency_range(p, mode, &r);
        const std::uint32_t lo = r.min, hi = r.max; // packed fields
        return std::pair<std::uint32_t, std::uint32_t>(lo, hi);
    };
    const auto physical = [&](unsigned long flags, jack_latency_callback_mode_t mode) {
        const char** names = jack_get_ports(reader, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | flags);
        EXPECT_TRUE(names && names[0]);
        const auto r = names && names[0] ? range(names[0], mode) : std::pair<std::uint32_t, std::uint32_t>{};
        if (names)
            jack_free(names);
        return r;
    };
    const auto captured = physical(JackPortIsOutput, JackCaptureLatency);
    const auto played = physical(JackPortIsInput, JackPlaybackLatency);
    ASSERT_GT(captured.second + played.second, 0u) << "the dummy driver reports no latency";
    const auto outs = jack->portNames(Direction::output);
    const auto ins = jack->portNames(Direction::input);
    ASSERT_FALSE(outs.empty() || ins.empty());

    for (std::uint32_t processing : {0u, 100u}) {
        SCOPED_TRACE(processing);
        jack->setProcessingLatency(processing);
        const std::pair<std::uint32_t, std::uint32_t> expectedOut{captured.first + processing,
                                                                  captured.second + processing};
        const std::pair<std::uint32_t, std::uint32_t> expectedIn{played.first + processing, played.second + processing};
        EXPECT_TRUE(eventually([&] {
            return range(outs[0], JackCaptureLatency) == expectedOut && range(ins[0], JackPlaybackLatency) == expectedIn;
        })) << "output capture latency " << range(outs[0], JackCaptureLatency).second << ", input playback latency "
            << range(ins[0], JackPlaybackLatency).second;
    }
    jack_client_close(reader);
}

TEST(JackDevice, ASineFromTheIoProcReachesAnotherClient)
{
    const std::string server = test::testServerName();
    ASSERT_TRUE(test::serverAnswers(server)) << "no JACK server '" << server << "' answers";
    DeviceSystem system(jackOnly(server));
    auto jack = jackDeviceOf(system);
    ASSERT_TRUE(jack && jack->isAlive());

    const double rate = jack->nominalSampleRate();
    const double w = 2 * std::numbers::pi * 1000.0 / rate;
    std::atomic<int> cycles{0};
    std::atomic<bool> stampsOk{true};
    IOProcID proc = 0;
    ASSERT_EQ(jack->createIOProc(
                  [&](const IOCycle& c) {
                      if (c.input.count != 2 || c.output.count != 2 || !c.now.hasSampleTime())
                          stampsOk.store(false);
                      float* out = c.output.channel(0);
                      for (std::uint32_t i = 0; i < c.frames; ++i)
                          out[i] = float(0.5 * std::sin(w * (c.now.sampleTime + i)));
                      cycles.fetch_add(1);
                  },
                  proc),
              status::ok);
    ASSERT_EQ(jack->start(proc), status::ok);
    EXPECT_TRUE(jack->isRunning());
    ASSERT_TRUE(eventually([&] { return cycles.load() > 4; })) << "the process callback does not run";
    EXPECT_TRUE(stampsOk.load());

    test::JackProbe probe(server, 8192);
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(probe.connectFrom(jack->portNames(Direction::output).at(0)));
    probe.restart();
    ASSERT_TRUE(eventually([&] { return probe.recorded() >= 8192; }));
    const auto x = probe.samples();

    // Every three consecutive samples of a sine satisfy x[n+1] = 2 cos(w) x[n] - x[n-1].
    // A server without real-time scheduling on a busy machine may drop a cycle now and
    // then, so a few breaks are allowed, but long unbroken runs must come through.
    float peak = 0;
    std::size_t bad = 0, run = 0, longest = 0;
    for (std::size_t n = 1; n + 1 < x.size(); ++n) {
        peak = std::max(peak, std::fabs(x[n]));
        if (std::fabs(x[n + 1] - 2 * std::cos(w) * x[n] + x[n - 1]) > 1e-4) {
            ++bad;
            run = 0;
        } else {
            longest = std::max(longest, ++run);
        }
    }
    EXPECT_LE(bad, x.size() / 100);
    EXPECT_GE(longest, 2048u);
    EXPECT_NEAR(peak, 0.5f, 0.01f);

    ASSERT_EQ(jack->stop(proc), status::ok);
    EXPECT_FALSE(jack->isRunning());
    const int after = cycles.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(cycles.load(), after) << "a stopped io proc was called";
}

TEST(JackDevice, ABufferSizeChangeGoesThroughTheServerAndReachesListeners)
{
    test::JackServer server(uniqueServerName("size"));
    ASSERT_TRUE(server.start()) << server.error();
    // What the device's callbacks write outlives the device, whichever way the test ends.
    NotificationLog log;
    std::atomic<std::uint32_t> lastFrames{0};
    DeviceSystem system(jackOnly(server.name()));
    auto jack = jackDeviceOf(system);
    ASSERT_TRUE(jack && jack->isAlive());
    ASSERT_EQ(jack->bufferFrameSize(), 256u);

    jack->addPropertyListener(Property::bufferFrameSize, [&](DeviceID d, Property p) { log.record(d, p); });
    IOProcID proc = 0;
    ASSERT_EQ(jack->createIOProc([&](const IOCycle& c) { lastFrames.store(c.frames); }, proc), status::ok);
    ASSERT_EQ(jack->start(proc), status::ok);

    ASSERT_EQ(jack->setBufferFrameSize(128), status::ok);
    ASSERT_TRUE(log.waitFor(Property::bufferFrameSize));
    EXPECT_EQ(log.entries().front().first, jack->id());
    EXPECT_EQ(jack->bufferFrameSize(), 128u);
    test::JackProbe probe(server.name(), 16);
    EXPECT_EQ(probe.serverBufferSize(), 128u); // every client of the server sees it
    EXPECT_TRUE(eventually([&] { return lastFrames.load() == 128; }));
    EXPECT_EQ(jack->setBufferFrameSize(9000), error::badValue);
}

TEST(JackDevice, AnXrunIsReportedAsAProcessorOverload)
{
    test::JackServer server(uniqueServerName("xrun"));
    ASSERT_TRUE(server.start()) << server.error();
    // What the device's callbacks write outlives the device, whichever way the test ends.
    NotificationLog log;
    std::atomic<int> cycles{0};
    DeviceSystem system(jackOnly(server.name()));
    auto jack = jackDeviceOf(system);
    ASSERT_TRUE(jack && jack->isAlive());

    jack->addPropertyListener(Property::processorOverload, [&](DeviceID d, Property p) { log.record(d, p); });
    IOProcID proc = 0;
    ASSERT_EQ(jack->createIOProc([&](const IOCycle&) { cycles.fetch_add(1); }, proc), status::ok);
    ASSERT_EQ(jack->start(proc), status::ok);
    ASSERT_TRUE(eventually([&] { return cycles.load() > 2; })) << "the process callback does not run";

    // The server held still for many periods misses its driver's deadline, an overrun it
    // reports whatever the load. (A late client alone is not enough: the server judges a
    // client late from the timing of its own next cycle, which a loaded machine without
    // real-time scheduling may not give it.)
    bool reported = false;
    for (int attempt = 0; attempt < 20 && !reported; ++attempt) {
        server.freeze(std::chrono::milliseconds(60));
        reported = log.waitFor(Property::processorOverload, 1, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(reported) << "no overrun reported after 20 stalls of the server; cycles run: " << cycles.load()
                          << ", device alive: " << jack->isAlive();
    EXPECT_EQ(log.entries().front().first, jack->id());
    EXPECT_TRUE(jack->isAlive()) << "the device took the stall for the server going";
}

// A server held still for longer than the monitor waits for a cycle (a slow
// client during a buffer-size change can do it) has the device's client closed
// and opened again. The connections other programs had made with its ports were
// lost with it: what they played into the console, and took from it, stopped.
TEST(JackDevice, AClientOpenedAgainOnARunningServerKeepsItsConnections)
{
    test::JackServer server(uniqueServerName("reopen"));
    ASSERT_TRUE(server.start()) << server.error();
    // What the device's callbacks write outlives the device, whichever way the test ends.
    NotificationLog log;
    DeviceSystem system(jackOnly(server.name()));
    auto jack = jackDeviceOf(system);
    ASSERT_TRUE(jack && jack->isAlive());
    jack->addPropertyListener(Property::alive, [&](DeviceID d, Property p) { log.record(d, p); });
    IOProcID proc = 0;
    ASSERT_EQ(jack->createIOProc([](const IOCycle&) {}, proc), status::ok);
    ASSERT_EQ(jack->start(proc), status::ok);

    // Another program plays into the device's second input and takes its first output.
    jack_client_t* player =
        jack_client_open("player", jack_options_t(JackNoStartServer | JackServerName), nullptr, server.name().c_str());
    ASSERT_TRUE(player);
    jack_port_t* playerOut = jack_port_register(player, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_port_t* playerIn = jack_port_register(player, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ASSERT_TRUE(playerOut && playerIn);
    ASSERT_EQ(jack_activate(player), 0);
    const std::string input = jack->portNames(Direction::input).at(1);
    const std::string output = jack->portNames(Direction::output).at(0);
    ASSERT_EQ(jack_connect(player, jack_port_name(playerOut), input.c_str()), 0);
    ASSERT_EQ(jack_connect(player, output.c_str(), jack_port_name(playerIn)), 0);
    // The clients see a new connection once the server has published it, at a cycle's start.
    auto connected = [&] {
        return jack_port_connected_to(playerOut, input.c_str()) && jack_port_connected_to(playerIn, output.c_str());
    };
    ASSERT_TRUE(eventually(connected));

    server.freeze(std::chrono::milliseconds(3500));
    ASSERT_TRUE(log.waitFor(Property::alive, 2, std::chrono::seconds(10)))
        << "the client was not opened again; alive: " << jack->isAlive();
    ASSERT_TRUE(eventually([&] { return jack->isAlive(); }));
    EXPECT_EQ(jack->portNames(Direction::input).at(1), input);
    EXPECT_TRUE(eventually(connected)) << "into the device: " << jack_port_connected_to(playerOut, input.c_str())
                                       << ", from it: " << jack_port_connected_to(playerIn, output.c_str());
    jack_client_close(player);
}

TEST(JackDevice, TheDeviceGoesAwayWithTheServerAndReturnsWithIt)
{
    test::JackServer server(uniqueServerName("restart"));
    ASSERT_TRUE(server.start()) << server.error();
    // What the device's callbacks write outlives the device, whichever way the test ends.
    NotificationLog log;
    std::atomic<int> cycles{0};
    DeviceSystem system(jackOnly(server.name()));
    auto jack = jackDeviceOf(system);
    ASSERT_TRUE(jack && jack->isAlive());
    const DeviceID id = jack->id();
    const std::string uid = jack->uid();
    EXPECT_EQ(system.defaultOutputDevice(), id);

    system.addListener(SystemProperty::devices, [&](SystemProperty p) { log.recordSystem(p); });
    jack->addPropertyListener(Property::alive, [&](DeviceID d, Property p) { log.record(d, p); });
    IOProcID proc = 0;
    ASSERT_EQ(jack->createIOProc([&](const IOCycle&) { cycles.fetch_add(1); }, proc), status::ok);
    ASSERT_EQ(jack->start(proc), status::ok);
    ASSERT_TRUE(eventually([&] { return cycles.load() > 2; }));

    server.stop();
    ASSERT_TRUE(eventually([&] { return !jack->isAlive(); })) << "the device outlived its server";
    EXPECT_TRUE(log.waitForSystem(SystemProperty::devices));
    EXPECT_TRUE(log.waitFor(Property::alive));
    EXPECT_EQ(system.deviceForUID(uid), noDevice);
    const auto listed = system.devices();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), id), listed.end());
    EXPECT_EQ(system.defaultOutputDevice(), system.defaultVirtualDevice()->id());
    EXPECT_FALSE(jack->isRunning());
    EXPECT_EQ(jack->setBufferFrameSize(128), error::badDevice);

    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_TRUE(eventually([&] { return jack->isAlive(); })) << "the device did not come back with its server";
    EXPECT_TRUE(log.waitForSystem(SystemProperty::devices, 2));
    EXPECT_TRUE(log.waitFor(Property::alive, 2));
    EXPECT_EQ(jack->id(), id);
    EXPECT_EQ(jack->uid(), uid);
    EXPECT_EQ(system.deviceForUID(uid), id);
    EXPECT_EQ(system.defaultOutputDevice(), id);
    EXPECT_TRUE(jack->isRunning());
    const int before = cycles.load();
    EXPECT_TRUE(eventually([&] { return cycles.load() > before + 2; })) << "the started io proc did not resume";
}

TEST(JackDevice, WithoutAServerTheDeviceIsAbsentAndTheVirtualDeviceIsTheDefault)
{
    DeviceSystem system(jackOnly(uniqueServerName("absent")));
    auto jack = jackDeviceOf(system);
    ASSERT_TRUE(jack);
    EXPECT_FALSE(jack->isAlive());
    EXPECT_EQ(system.devices(), std::vector<DeviceID>{system.defaultVirtualDevice()->id()});
    EXPECT_EQ(system.defaultOutputDevice(), system.defaultVirtualDevice()->id());
    IOProcID proc = 0;
    ASSERT_EQ(jack->createIOProc([](const IOCycle&) {}, proc), status::ok);
    EXPECT_EQ(jack->start(proc), error::badDevice);
}

} // namespace
} // namespace korvo::device
