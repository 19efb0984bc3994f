// The device output unit on the JACK server named by $JACK_DEFAULT_SERVER (the
// test command starts a `jackd -d dummy`; these tests fail when none answers): a
// graph rendered by the server's process callback reaches another client, and a
// buffer-size change reaches an event listener on the main loop.
#include "platform/units/DeviceOutputUnit.h"

#include "platform/app/RunLoop.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "platform/audiounit/EventListener.h"
#include "platform/audiounit/Graph.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::DeviceOutputUnit;
namespace dp = korvo::units::deviceProperty;
namespace tu = korvo::testunits;
namespace dev = korvo::device;
using namespace std::chrono_literals;

namespace {

std::string serverName()
{
    const char* env = std::getenv("JACK_DEFAULT_SERVER");
    // A variable that is set but empty counts as unset.
    return env && *env ? env : "default";
}

// Polls every 5 ms without running the main loop, so it suits conditions that other threads
// fulfil; event listener callbacks need app::runUntil. The condition is tested before the
// deadline, so it is tried at least once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A second client of the server that records what reaches its two inputs.
class Probe {
public:
    // Leaves client_ null when any step fails, which ok() reports. The buffers get their full size
    // here, so the process callback never has to allocate.
    Probe(const std::string& server, std::size_t capacity)
    {
        buffers_[0].assign(capacity, 0.0f);
        buffers_[1].assign(capacity, 0.0f);
        jack_status_t status{};
        // JackNoStartServer makes the open fail when no server is running instead of launching
        // one. JackServerName is what makes JACK read the extra server name argument.
        client_ = jack_client_open("korvo-ahal-probe", jack_options_t(JackNoStartServer | JackServerName), &status,
                                   server.c_str());
        if (!client_)
            return;
        jack_set_process_callback(client_, &Probe::process, this);
        ports_[0] = jack_port_register(client_, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ports_[1] = jack_port_register(client_, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        // Activation comes last because process may run from then on and uses both ports and
        // buffers.
        if (!ports_[0] || !ports_[1] || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~Probe()
    {
        if (client_) {
            // Deactivating first ends the process calls before the client and then the buffers go
            // away.
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    bool ok() const { return client_ != nullptr; }
    // The source is a full JACK port name and input must be 0 or 1. Any nonzero result counts as a
    // failure.
    bool connect(const std::string& source, int input)
    {
        return jack_connect(client_, source.c_str(), jack_port_name(ports_[input])) == 0;
    }
    // Records from the first cycle on in which both inputs carry sound (connections
    // made one after the other may take effect in different cycles). Call once.
    void record() { recording_.store(true, std::memory_order_release); }
    // The acquire pairs with the release store in process: whoever reads a count of n also sees
    // the first n samples of both buffers.
    std::size_t recorded() const { return written_.load(std::memory_order_acquire); }
    std::vector<float> samples(int input) const
    {
        const std::size_t n = recorded();
        // Copies only the part already published; process appends after it and doesn't touch it
        // again.
        return {buffers_[input].begin(), buffers_[input].begin() + std::ptrdiff_t(n)};
    }

private:
    // Runs on JACK's process thread, so it only copies into ready buffers and signals through
    // atomics, with no locks or allocation.
    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<Probe*>(arg);
        if (!self->recording_.load(std::memory_order_acquire))
            return 0;
        const float* in[2] = {static_cast<const float*>(jack_port_get_buffer(self->ports_[0], frames)),
                              static_cast<const float*>(jack_port_get_buffer(self->ports_[1], frames))};
        // Silence is looked for only until both inputs have sounded once. Later cycles are
        // recorded even if silent, so a dropout stays visible in the samples.
        if (!self->sounding_) {
            auto sounds = [frames](const float* x) { return std::any_of(x, x + frames, [](float v) { return v != 0; }); };
            if (!sounds(in[0]) || !sounds(in[1]))
                return 0;
            self->sounding_ = true;
        }
        const std::size_t at = self->written_.load(std::memory_order_relaxed);
        // Stops at the capacity: with 8000 of 8192 samples written, a 1024-frame cycle adds 192,
        // and later cycles add 0.
        const std::size_t n = std::min<std::size_t>(frames, self->buffers_[0].size() - at);
        for (int i = 0; i < 2; ++i)
            std::memcpy(self->buffers_[i].data() + at, in[i], n * sizeof(float));
        // Published after both copies, otherwise a reader could see a count that covers samples
        // not yet written.
        self->written_.store(at + n, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    std::vector<float> buffers_[2];
    std::atomic<std::size_t> written_{0};
    std::atomic<bool> recording_{false};
    bool sounding_ = false; // process thread only
};

struct CycleCounter {
    std::atomic<int> posts{0};
    std::atomic<std::uint32_t> frames{0};
    static Status proc(void* refCon, RenderFlags* flags, const TimeStamp* ts, Element bus, std::uint32_t frames,
                       BufferList*)
    {
        auto* self = static_cast<CycleCounter*>(refCon);
        // Counts finished renders of bus 0 only, and only if the time stamp has both sample time
        // and host time, so waiting on posts also tests the time stamps.
        if ((*flags & renderFlags::postRender) && bus == 0 && ts->hasSampleTime() && ts->hasHostTime()) {
            // Stored before posts is raised, so a reader that sees a new count also finds a frame
            // size in place.
            self->frames.store(frames);
            self->posts.fetch_add(1);
        }
        return status::ok;
    }
};

// Sets up a sine feeding the device output unit on the JACK device, initialized but not started;
// each test starts and stops the graph itself.
class DeviceOutputUnitJackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tu::registerTestUnits(); }

    void SetUp() override
    {
        dev::SystemOptions options;
        options.alsa = false;
        options.jackServerName = server;
        options.jackRetryInterval = 100ms;
        system = std::make_unique<dev::DeviceSystem>(options);
        jack = system->jackDevice();
        // Fatal, because the lines below use jack and would have no device to play on.
        ASSERT_TRUE(jack && jack->isAlive()) << "no JACK server '" << server
                                             << "' answers; start one with jackd -n " << server << " -d dummy";
        ASSERT_EQ(system->defaultOutputDevice(), jack->id());

        sine = add(tu::sine);
        NodeID n = 0;
        ASSERT_EQ(graph.addNode(std::make_unique<DeviceOutputUnit>(DeviceOutputUnit::componentDescription, *system),
                                &n),
                  status::ok);
        out = n;
        // The graph takes the server's rate, whatever it is, and the test computes its expected
        // sine from the same value.
        rate = jack->nominalSampleRate();
        for (auto [node, scope] : {std::pair{sine, Scope::output}, std::pair{out, Scope::input}})
            ASSERT_EQ(graph.unit(node)->setFormat(scope, 0, canonicalFormat(rate, 2)), status::ok);
        graph.unit(sine)->setParameter(tu::param::frequency, Scope::global, 0, 1000);
        graph.unit(sine)->setParameter(tu::param::amplitude, Scope::global, 0, 0.5f);
        ASSERT_EQ(graph.connectNodeInput(sine, 0, out, 0), status::ok);
        ASSERT_EQ(graph.unit(out)->addRenderNotify(&CycleCounter::proc, &counter), status::ok);
        ASSERT_EQ(graph.initialize(), status::ok);
    }

    void TearDown() override
    {
        // TearDown also runs when SetUp has failed early. out is then still 0 and may have no
        // unit.
        if (graph.unit(out))
            graph.unit(out)->removeRenderNotify(&CycleCounter::proc, &counter);
    }

    NodeID add(const ComponentDescription& d)
    {
        NodeID n = 0;
        EXPECT_EQ(graph.addNode(d, &n), status::ok);
        return n;
    }

    const std::string server = serverName();
    std::unique_ptr<dev::DeviceSystem> system; // outlives the graph
    std::shared_ptr<dev::JackDevice> jack;
    // Declared before graph and so destroyed after it, because the unit's render notification
    // points here.
    CycleCounter counter;
    Graph graph;
    NodeID sine = 0, out = 0;
    double rate = 0;
};

TEST_F(DeviceOutputUnitJackTest, TheServersProcessCallbackPlaysTheGraphToAnotherClient)
{
    ASSERT_EQ(graph.start(), status::ok);
    EXPECT_TRUE(graph.unit(out)->isRunning());
    // Waits for several finished cycles before the probe connects, so a graph that never renders
    // fails here with a clear message.
    ASSERT_TRUE(eventually([&] { return counter.posts.load() > 8; })) << "the process callback does not render";

    const auto ports = jack->portNames(dev::Direction::output);
    ASSERT_GE(ports.size(), 2u);
    Probe probe(server, 8192);
    ASSERT_TRUE(probe.ok());
    ASSERT_TRUE(probe.connect(ports[0], 0));
    ASSERT_TRUE(probe.connect(ports[1], 1));
    // Recording starts after both connections are made, and process then waits for sound on both
    // inputs, so the two recordings begin at the same frame.
    probe.record();
    // Reaches exactly 8192, since process fills the buffers to their capacity. That is about 171
    // ms at 48000 Hz.
    ASSERT_TRUE(eventually([&] { return probe.recorded() >= 8192; }));

    // Consecutive samples of a sine satisfy x[n+1] = 2 cos(w) x[n] - x[n-1]. A server
    // without real-time scheduling may drop a cycle now and then: a few breaks are
    // allowed, long unbroken runs are not.
    const double w = 2 * std::numbers::pi * 1000.0 / rate;
    // At 48000 Hz, w is 2 pi / 48, so one period of the 1000 Hz sine takes 48 samples.
    const auto left = probe.samples(0);
    const auto right = probe.samples(1);
    ASSERT_EQ(left, right) << "both device channels carry the graph's two equal channels";
    float peak = 0;
    std::size_t bad = 0, run = 0, longest = 0;
    // Starts at 1 and ends one short of the last sample, as each step reads both neighbours.
    for (std::size_t n = 1; n + 1 < left.size(); ++n) {
        peak = std::max(peak, std::fabs(left[n]));
        // A jump between two adjacent samples spoils the two triples that span it, so one break
        // adds up to 2 to bad.
        if (std::fabs(left[n + 1] - 2 * std::cos(w) * left[n] + left[n - 1]) > 1e-4) {
            ++bad;
            run = 0;
        } else {
            longest = std::max(longest, ++run);
        }
    }
    // Of 8192 samples 81 may be bad, which leaves room for about 40 such jumps.
    EXPECT_LE(bad, left.size() / 100);
    EXPECT_GE(longest, 2048u);
    // Silence satisfies the recurrence as well, so the peak is what proves that the sine arrived,
    // and at its set amplitude of 0.5.
    EXPECT_NEAR(peak, 0.5f, 0.01f);

    ASSERT_EQ(graph.stop(), status::ok);
    EXPECT_FALSE(graph.unit(out)->isRunning());
    // Read after stop has returned; any cycle that finishes in the next 50 ms would raise it.
    const int after = counter.posts.load();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(counter.posts.load(), after) << "the stopped unit still renders";
}

struct FrameSizeEvents {
    // A plain int is enough: the listener calls back on the main loop, which the test thread runs
    // itself while it waits.
    int count = 0;
    static void proc(void* refCon, void*, const UnitEvent& event, std::uint64_t, Float32)
    {
        if (event.property == dp::bufferFrameSize)
            ++static_cast<FrameSizeEvents*>(refCon)->count;
    }
};

// Changes the size through the unit and follows it along two paths: the event on the main loop and
// the frame count seen by the process callback.
TEST_F(DeviceOutputUnitJackTest, ABufferSizeChangeReachesTheListenerAndTheRender)
{
    Unit& unit = *graph.unit(out);
    std::uint32_t original = 0;
    ASSERT_EQ(unit.get(dp::bufferFrameSize, Scope::global, 0, original), status::ok);
    ASSERT_EQ(original, jack->bufferFrameSize());
    // Always differs from the current size: 512 becomes 256, and anything else, such as 1024,
    // becomes 512.
    const std::uint32_t changed = original == 512 ? 256 : 512;
    // Every client of the server sees the change: put the size back however the test ends.
    struct Restore {
        Unit& unit;
        std::uint32_t frames;
        // Runs after the listener declared below is destroyed, but while the fixture's graph still
        // owns the unit.
        ~Restore() { unit.set(dp::bufferFrameSize, Scope::global, 0, frames); }
    } restore{unit, original};

    FrameSizeEvents events;
    std::unique_ptr<EventListener> listener;
    ASSERT_EQ(EventListener::create(&FrameSizeEvents::proc, &events, 0.01, 1.0, listener), status::ok);
    // The listener names output element 0 while the test sets the property in the global scope;
    // the change has to be announced there too.
    const UnitEvent event = UnitEvent::propertyChange(&unit, dp::bufferFrameSize, Scope::output, 0);
    ASSERT_EQ(listener->addEventType(&events, event), status::ok);

    ASSERT_EQ(graph.start(), status::ok);
    // Confirms that rendering began with the old size, so the later match with the new one shows a
    // real change.
    ASSERT_TRUE(eventually([&] { return counter.frames.load() == original; }));

    ASSERT_EQ(unit.set(dp::bufferFrameSize, Scope::global, 0, changed), status::ok);
    // runUntil is needed here because it runs the main loop that delivers the event; eventually
    // would only sleep.
    ASSERT_TRUE(app::runUntil([&] { return events.count > 0; }, 10s)) << "no buffer-size event";
    std::uint32_t now = 0;
    ASSERT_EQ(unit.get(dp::bufferFrameSize, Scope::global, 0, now), status::ok);
    EXPECT_EQ(now, changed);
    // The property can already read back the new value before the process callback uses it, so the
    // rendered frame count is awaited separately.
    EXPECT_TRUE(eventually([&] { return counter.frames.load() == changed; })) << "the process callback kept its size";

    ASSERT_EQ(graph.stop(), status::ok);
    ASSERT_EQ(listener->removeEventType(&events, event), status::ok);
}

} // namespace
