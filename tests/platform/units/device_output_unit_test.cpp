// The device output unit on virtual devices with a manual clock: a graph played
// on the device, channel maps on both sides, enabling input and output, the
// device's properties read through the unit, device events on the main loop, and
// moving to another device.
#include "platform/units/DeviceOutputUnit.h"

#include "platform/app/RunLoop.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiounit/EventListener.h"
#include "platform/audiounit/Graph.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/Value.h"
#include "platform/units/BuiltInUnits.h"
#include "platform/units/MatrixMixer.h"
#include "tests/support/units/TestUnits.h"
#include "UnitsTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::DeviceOutputUnit;
using korvo::units::MatrixMixer;
namespace dp = korvo::units::deviceProperty;
namespace tu = korvo::testunits;
namespace dev = korvo::device;
using namespace std::chrono_literals;

namespace {

// Builds a device whose cycles run only when a test calls cycle(), which makes frame counts and
// timing predictable. A count of 0 leaves that side's stream list empty instead of adding a stream
// with no channels, so manualDevice(0, 2) has no input stream and one output stream of two
// channels.
dev::VirtualDeviceConfig manualDevice(std::uint32_t inputs, std::uint32_t outputs, double rate = 48000,
                                      std::uint32_t frames = 256)
{
    dev::VirtualDeviceConfig c;
    c.inputStreams = inputs ? std::vector<std::uint32_t>{inputs} : std::vector<std::uint32_t>{};
    c.outputStreams = outputs ? std::vector<std::uint32_t>{outputs} : std::vector<std::uint32_t>{};
    c.sampleRate = rate;
    c.bufferFrameSize = frames;
    c.clock = dev::VirtualClock::manual;
    return c;
}

// Turns the JACK and ALSA backends off, so results don't depend on the sound hardware or servers
// of the machine running the tests.
dev::SystemOptions onlyVirtual(dev::VirtualDeviceConfig defaultDevice)
{
    dev::SystemOptions o;
    o.jack = false;
    o.alsa = false;
    o.defaultVirtualDevice = std::move(defaultDevice);
    return o;
}

class DeviceOutputUnitTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. add() finds units by their description, so
    // both sets of components must be registered before a graph is built.
    static void SetUpTestSuite()
    {
        korvo::units::registerBuiltIns();
        tu::registerTestUnits();
    }

    // Must be the first call of a test body: addOutput() dereferences system, and device is null
    // until this has run.
    void makeSystem(dev::VirtualDeviceConfig config)
    {
        system = std::make_unique<dev::DeviceSystem>(onlyVirtual(std::move(config)));
        device = system->defaultVirtualDevice();
    }

    // Uses EXPECT because the ASSERT macros can't be used in a function that returns a value. If
    // addNode fails, the test is marked failed but runs on with whatever n holds, 0 if nothing was
    // written.
    NodeID add(const ComponentDescription& d)
    {
        NodeID n = 0;
        EXPECT_EQ(graph.addNode(d, &n), status::ok);
        return n;
    }
    // The unit is constructed here and handed to the graph, not looked up by description, because
    // it has to be bound to the fixture's own device system. The registration test at the end
    // covers the lookup on the shared system.
    NodeID addOutput()
    {
        NodeID n = 0;
        EXPECT_EQ(graph.addNode(std::make_unique<DeviceOutputUnit>(DeviceOutputUnit::componentDescription, *system), &n),
                  status::ok);
        return n;
    }
    // A failed ASSERT leaves only this helper, so the calling test carries on after a refused
    // format.
    void format(NodeID n, Scope scope, Element element, std::uint32_t channels, double rate = 48000)
    {
        ASSERT_EQ(graph.unit(n)->setFormat(scope, element, canonicalFormat(rate, channels)), status::ok);
    }
    // The property takes its size in bytes, hence the multiplication. An empty vector is passed as
    // size 0, which the tests use to restore the default map. The status is returned unchecked so
    // that refusals can be tested too.
    Status setMap(Unit& unit, Scope scope, Element element, const std::vector<std::int32_t>& map)
    {
        return unit.setProperty(property::channelMap, scope, element, map.data(),
                                std::uint32_t(map.size() * sizeof(std::int32_t)));
    }
    // The size goes in as the room available, 64 bytes for 16 entries, and comes back as the bytes
    // used. A map of three entries returns 12, and the vector is cut down to 3. Device sides with
    // more than 16 channels would need a larger buffer here.
    std::vector<std::int32_t> getMap(Unit& unit, Scope scope, Element element)
    {
        std::vector<std::int32_t> map(16);
        std::uint32_t size = std::uint32_t(map.size() * sizeof(std::int32_t));
        EXPECT_EQ(unit.getProperty(property::channelMap, scope, element, map.data(), &size), status::ok);
        map.resize(size / sizeof(std::int32_t));
        return map;
    }
    // Every captured sample of each device output channel, which must be constant.
    std::vector<float> constantOutputs(std::uint32_t channels)
    {
        std::vector<float> values;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const auto x = device->capturedOutput(c);
            EXPECT_FALSE(x.empty());
            // An empty capture is reported above. The -99 keeps the result at one value per
            // channel without calling front() on an empty vector, and matches no level these tests
            // expect.
            values.push_back(x.empty() ? -99.0f : x.front());
            for (float v : x)
                EXPECT_EQ(v, values.back()) << "channel " << c;
        }
        return values;
    }

    // Members are destroyed in reverse order of declaration, so the graph and the output unit that
    // was built on *system go first. Declaring graph above system would destroy the system while
    // the unit still refers to it.
    std::unique_ptr<dev::DeviceSystem> system; // outlives the graph
    std::shared_ptr<dev::VirtualDevice> device;
    Graph graph;
};

// Records render notifications of the output unit (no allocation while rendering).
struct NotifyLog {
    struct Entry {
        RenderFlags flags;
        TimeStamp ts;
        Element bus;
        std::uint32_t frames;
    };
    // A fixed array, so that recording a notification needs no memory allocation. Notifications
    // past the 64th are dropped without a trace, so a test that expects more than that has to
    // enlarge the array and the limit in proc().
    Entry entries[64];
    int count = 0;

    static Status proc(void* refCon, RenderFlags* flags, const TimeStamp* ts, Element bus, std::uint32_t frames,
                       BufferList*)
    {
        auto* self = static_cast<NotifyLog*>(refCon);
        if (self->count < 64)
            self->entries[self->count++] = {*flags, *ts, bus, frames};
        return status::ok;
    }
};

// Follows a sine from source to captured device samples and checks the slicing on the way: three
// cycles of 256 frames, cut at 128 frames, must give six slices with continuous phase and evenly
// advancing time stamps.
TEST_F(DeviceOutputUnitTest, ASineThroughTheGraphPlaysOnTheDeviceSliceBySlice)
{
    makeSystem(manualDevice(0, 2, 48000, 256));
    const NodeID sine = add(tu::sine);
    const NodeID out = addOutput();
    format(sine, Scope::output, 0, 2);
    format(out, Scope::input, 0, 2);
    graph.unit(sine)->setParameter(tu::param::frequency, Scope::global, 0, 1000);
    graph.unit(sine)->setParameter(tu::param::amplitude, Scope::global, 0, 0.5f);
    ASSERT_EQ(graph.connectNodeInput(sine, 0, out, 0), status::ok);
    // Device cycles of 256 frames reach the graph as two slices of 128.
    ASSERT_EQ(graph.unit(out)->set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(128)), status::ok);
    NotifyLog notes;
    ASSERT_EQ(graph.unit(out)->addRenderNotify(&NotifyLog::proc, &notes), status::ok);

    ASSERT_EQ(graph.initialize(), status::ok);
    ASSERT_EQ(graph.headNode(), out);
    ASSERT_EQ(graph.start(), status::ok);
    EXPECT_TRUE(graph.unit(out)->isRunning());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(device->cycle(), status::ok);

    for (std::uint32_t c = 0; c < 2; ++c) {
        const auto x = device->capturedOutput(c);
        ASSERT_EQ(x.size(), 768u);
        // The expected value is computed from the absolute frame number and compared exactly, so a
        // slice that is dropped, repeated or rendered out of order shows up at its first wrong
        // frame.
        for (std::size_t n = 0; n < x.size(); ++n)
            ASSERT_EQ(x[n], tu::SineUnit::sample(n, 1000, 0.5, 48000)) << "channel " << c << " frame " << n;
    }

    ASSERT_EQ(notes.count, 12); // pre and post around 6 slices
    for (int k = 0; k < 6; ++k) {
        // Entries alternate between the notification before a slice and the one after it, so slice
        // k is found at 2k and 2k + 1. Slice 2, the first of the second cycle, is at 4 and 5.
        const auto& pre = notes.entries[2 * k];
        const auto& post = notes.entries[2 * k + 1];
        EXPECT_TRUE(pre.flags & renderFlags::preRender);
        EXPECT_TRUE(post.flags & renderFlags::postRender);
        EXPECT_FALSE(post.flags & renderFlags::postRenderError);
        for (const auto* e : {&pre, &post}) {
            EXPECT_EQ(e->bus, 0u);
            EXPECT_EQ(e->frames, 128u);
            EXPECT_TRUE(e->ts.hasSampleTime() && e->ts.hasHostTime());
            // The stamp of the slice's first output frame: one buffer after the cycle began.
            EXPECT_EQ(e->ts.sampleTime, 256.0 + 128.0 * k);
        }
        if (k > 0) {
            // Compares this slice's pre-render stamp with the previous slice's, which lies two
            // entries back. 128 frames at 48000 Hz are about 2666666.67 ns, and the tolerance of 2
            // ns leaves room for host times being whole numbers.
            const auto step = std::int64_t(pre.ts.hostTime - notes.entries[2 * k - 2].ts.hostTime);
            EXPECT_NEAR(double(step), 128 / 48000.0 * 1e9, 2.0);
        }
    }

    ASSERT_EQ(graph.stop(), status::ok);
    EXPECT_FALSE(graph.unit(out)->isRunning());
    // The manual device reports notRunning when nothing is left to drive, which shows that
    // stopping the graph also took the unit off the device and didn't merely clear its running
    // flag.
    EXPECT_EQ(device->cycle(), dev::error::notRunning) << "the unit's io proc still runs";
    // notes is local to this test, while the graph belongs to the fixture and is destroyed later.
    // Leaving the callback registered would leave the unit with a dangling pointer.
    EXPECT_EQ(graph.unit(out)->removeRenderNotify(&NotifyLog::proc, &notes), status::ok);
}

// One mono sine is spread over two device channels by the mixer's crosspoints, full level on the
// left and a quarter on the right, so the two captured channels show that each crosspoint gain
// reaches its own output.
TEST_F(DeviceOutputUnitTest, AMatrixMixerFeedsTheDeviceAsInTheSession)
{
    makeSystem(manualDevice(0, 2));
    const NodeID sine = add(tu::sine);
    const NodeID mixer = add(MatrixMixer::componentDescription);
    const NodeID out = addOutput();
    format(sine, Scope::output, 0, 1);
    format(mixer, Scope::input, 0, 1);
    format(mixer, Scope::output, 0, 2);
    format(out, Scope::input, 0, 2);
    Unit& mix = *graph.unit(mixer);
    // The crosspoint arguments are input channel, then output channel: (0, 0) feeds the left
    // output and (0, 1) the right. Only these two gains are set, so the expected levels rely on
    // the mixer passing the signal at unity otherwise.
    ASSERT_EQ(mix.setParameter(parameter::matrixVolume, Scope::global, MatrixMixer::crosspointElement(0, 0), 1.0f),
              status::ok);
    ASSERT_EQ(mix.setParameter(parameter::matrixVolume, Scope::global, MatrixMixer::crosspointElement(0, 1), 0.25f),
              status::ok);
    ASSERT_EQ(graph.connectNodeInput(sine, 0, mixer, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(mixer, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    ASSERT_EQ(graph.start(), status::ok);
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(device->cycle(), status::ok);

    const auto left = device->capturedOutput(0);
    const auto right = device->capturedOutput(1);
    ASSERT_EQ(left.size(), 512u);
    ASSERT_EQ(right.size(), 512u);
    for (std::size_t n = 0; n < left.size(); ++n) {
        // The sine's parameters were left alone, so 440 Hz at amplitude 1 are the test unit's
        // defaults. Changing those defaults breaks this expectation.
        const float s = tu::SineUnit::sample(n, 440, 1, 48000);
        ASSERT_NEAR(left[n], s, 1e-6f) << n;
        ASSERT_NEAR(right[n], 0.25f * s, 1e-6f) << n;
    }
}

// Entry i of this map belongs to device channel i and names the client channel it plays, with -1
// for silence. The device has three channels and the client two, so even the default map leaves
// one device channel without a source.
TEST_F(DeviceOutputUnitTest, TheOutputMapGivesEachDeviceChannelItsClientChannel)
{
    makeSystem(manualDevice(0, 3));
    const NodeID dc = add(tu::dc);
    const NodeID out = addOutput();
    format(dc, Scope::output, 0, 2);
    graph.unit(dc)->setParameter(tu::param::level, Scope::global, 0, 1);
    graph.unit(dc)->setParameter(tu::param::channelStep, Scope::global, 0, 1); // client channels carry 1 and 2
    Unit& unit = *graph.unit(out);
    format(out, Scope::input, 0, 2);
    ASSERT_EQ(graph.connectNodeInput(dc, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);

    // A pre-roll render before the start, as the session does it: the unit supplies the memory.
    const auto preRoll = korvo::units::testing::renderElement(unit, 0, 3, korvo::units::testing::sampleTimeStamp(0), 64);
    ASSERT_EQ(preRoll.status, status::ok);
    EXPECT_EQ(preRoll.channels[0][0], 1.0f);
    EXPECT_EQ(preRoll.channels[1][0], 2.0f);
    // The default map applies to a direct render as well: the third device channel has no third
    // client channel to play, so it is silent.
    EXPECT_EQ(preRoll.channels[2][0], 0.0f);

    ASSERT_EQ(graph.start(), status::ok);
    // The map {-1, 0, 1} silences device channel 0 and shifts client levels 1 and 2 to device
    // channels 1 and 2, giving {0, 1, 2}. Reading back returns one entry per device channel: {0}
    // is filled up to {0, -1, -1}, while an out-of-range entry such as 5 is kept as it was set.
    const struct {
        std::vector<std::int32_t> map;
        std::vector<float> device;     // what device channels 0..2 play
        std::vector<std::int32_t> read; // the map read back
    } cases[] = {
        {{}, {1, 2, 0}, {0, 1, -1}},       // no map: channel n to channel n
        {{-1, 0, 1}, {0, 1, 2}, {-1, 0, 1}},
        {{1, 1, -1}, {2, 2, 0}, {1, 1, -1}},
        {{5, -1, 0}, {0, 0, 1}, {5, -1, 0}}, // a client channel that does not exist is silence
        {{0}, {1, 0, 0}, {0, -1, -1}},       // missing entries are silence
        {{}, {1, 2, 0}, {0, 1, -1}},         // an empty map restores the default
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.map));
        // The map is replaced while the unit runs and must hold for the very next cycle, with no
        // restart or new initialisation.
        ASSERT_EQ(setMap(unit, Scope::input, 0, c.map), status::ok);
        EXPECT_EQ(getMap(unit, Scope::input, 0), c.read);
        // Without this, samples played under the previous map would still be in the capture and
        // the check for a constant channel would fail.
        device->clearCapturedOutput();
        ASSERT_EQ(device->cycle(), status::ok);
        EXPECT_EQ(constantOutputs(3), c.device);
    }

    // -1 is the lowest entry accepted, so -2 is refused, and the valid entries around it must not
    // be taken over either.
    EXPECT_EQ(setMap(unit, Scope::input, 0, {0, -2, 1}), status::invalidPropertyValue);
    // Six bytes aren't a whole number of 4-byte entries, so the size is refused whatever the
    // contents.
    EXPECT_EQ(unit.setProperty(property::channelMap, Scope::input, 0, "abcdef", 6), status::badArgument);
    EXPECT_EQ(setMap(unit, Scope::input, 1, {0}), status::invalidElement);
    EXPECT_EQ(setMap(unit, Scope::global, 0, {0}), status::invalidScope);
    EXPECT_EQ(getMap(unit, Scope::input, 0), (std::vector<std::int32_t>{0, 1, -1})); // unchanged by the refusals

    // Output switched off: the device plays silence although the graph feeds it.
    ASSERT_EQ(unit.set(property::enableIO, Scope::output, 0, std::uint32_t(0)), status::ok);
    device->clearCapturedOutput();
    // The cycle still succeeds, so switching the output off silences the unit without stopping it.
    ASSERT_EQ(device->cycle(), status::ok);
    EXPECT_EQ(constantOutputs(3), (std::vector<float>{0, 0, 0}));
}

// On the input side the map runs the other way: entry i belongs to delivered channel i on output
// element 1 and names the device input channel it takes. The delivered channels are looped back
// through a mixer to the device output, where they can be captured.
TEST_F(DeviceOutputUnitTest, TheInputMapDeliversChosenDeviceChannelsOnElementOne)
{
    makeSystem(manualDevice(4, 2));
    const NodeID out = addOutput();
    const NodeID mixer = add(MatrixMixer::componentDescription);
    Unit& unit = *graph.unit(out);

    StreamDescription side;
    ASSERT_EQ(unit.getFormat(Scope::input, 1, side), status::ok); // the device's input
    EXPECT_EQ(side.channelsPerFrame, 4u);
    format(out, Scope::output, 1, 2); // two delivered channels
    format(out, Scope::input, 0, 2);
    format(mixer, Scope::input, 0, 2);
    format(mixer, Scope::output, 0, 2);
    // Only the diagonal crosspoints are opened, so each delivered channel reaches the device
    // output of the same number and a swapped channel can't be hidden by mixing.
    for (std::uint32_t c = 0; c < 2; ++c)
        ASSERT_EQ(graph.unit(mixer)->setParameter(parameter::matrixVolume, Scope::global,
                                                  MatrixMixer::crosspointElement(c, c), 1.0f),
                  status::ok);
    // Device input -> device-input mixer -> back to the device, as the session wires a track.
    ASSERT_EQ(graph.connectNodeInput(out, 1, mixer, 0), status::ok);
    // The output node is now both the first source and the final destination. The graph accepts
    // this because the two connections use different elements: element 1 delivers device input and
    // element 0 takes what is to be played.
    ASSERT_EQ(graph.connectNodeInput(mixer, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    ASSERT_EQ(graph.start(), status::ok);

    // Starts at 1 so that reading 0 proves the property was written.
    std::uint32_t enabled = 1;
    ASSERT_EQ(unit.get(property::enableIO, Scope::input, 1, enabled), status::ok);
    EXPECT_EQ(enabled, 0u) << "input starts switched off";
    EXPECT_EQ(getMap(unit, Scope::output, 1), (std::vector<std::int32_t>{0, 1}));

    // The injected levels are 0.1, 0.2, 0.3 and 0.4 on device channels 0 to 3. The map {3, -1}
    // therefore delivers 0.4 and silence, and {2, 7} delivers 0.3 and silence.
    const struct {
        std::vector<std::int32_t> map;
        std::uint32_t input;
        std::vector<float> delivered;
    } cases[] = {
        {{}, 1, {0.1f, 0.2f}},
        {{2, 3}, 1, {0.3f, 0.4f}},
        {{3, -1}, 1, {0.4f, 0.0f}},
        {{2, 7}, 1, {0.3f, 0.0f}}, // a device channel that does not exist is silence
        {{2, 3}, 0, {0.0f, 0.0f}}, // input switched off
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.map) + " input " + std::to_string(c.input));
        ASSERT_EQ(unit.set(property::enableIO, Scope::input, 1, c.input), status::ok);
        ASSERT_EQ(setMap(unit, Scope::output, 1, c.map), status::ok);
        // An empty map stands for the default and reads back as {0, 1}, so it can't be compared
        // with what was set.
        if (!c.map.empty()) {
            EXPECT_EQ(getMap(unit, Scope::output, 1), c.map);
        }
        // Each channel gets exactly one cycle of 256 frames. The last case injects input as well,
        // so its silence comes from the switch and not from a lack of signal.
        for (std::uint32_t ch = 0; ch < 4; ++ch)
            ASSERT_EQ(device->injectInput(ch, std::vector<float>(256, 0.1f * float(ch + 1))), status::ok);
        device->clearCapturedOutput();
        ASSERT_EQ(device->cycle(), status::ok);
        const auto played = constantOutputs(2);
        for (std::size_t ch = 0; ch < 2; ++ch)
            EXPECT_NEAR(played[ch], c.delivered[ch], 1e-6f) << "channel " << ch;
    }

    // Outside a device cycle (a pre-roll) element 1 delivers silence.
    ASSERT_EQ(unit.set(property::enableIO, Scope::input, 1, std::uint32_t(1)), status::ok);
    // Input was switched on again just above and the map still selects channels 2 and 3, so the
    // silence can only come from rendering outside a device cycle.
    const auto direct = korvo::units::testing::renderElement(unit, 1, 2, korvo::units::testing::sampleTimeStamp(0), 32);
    ASSERT_EQ(direct.status, status::ok);
    EXPECT_EQ(direct.channels[0][0], 0.0f);
    EXPECT_EQ(direct.channels[1][31], 0.0f);
}

// Input and output get different channel counts, safety offsets and latencies, so a property
// answered from the wrong side gives a wrong number. The unit is used here without a graph.
TEST_F(DeviceOutputUnitTest, TheDeviceSidesAndPropertiesAreTheDevicesOwn)
{
    auto config = manualDevice(2, 3, 44100, 512);
    config.name = "Test Device";
    config.inputSafetyOffset = 16;
    config.outputSafetyOffset = 32;
    config.inputLatency = 50;
    config.outputLatency = 100;
    makeSystem(config);
    DeviceOutputUnit unit(DeviceOutputUnit::componentDescription, *system);
    ASSERT_EQ(unit.device(), device);

    // Scope and element together pick one of four sides. The client may change the two that face
    // it, input 0 and output 1. The two that face the device follow the device and refuse changes.
    const struct {
        Scope scope;
        Element element;
        std::uint32_t channels;
        bool writable;
    } sides[] = {
        {Scope::input, 0, 3, true},   // client stream to play: starts as the device's shape
        {Scope::output, 0, 3, false}, // device output
        {Scope::input, 1, 2, false},  // device input
        {Scope::output, 1, 2, true},  // client input delivery
    };
    for (const auto& s : sides) {
        SCOPED_TRACE(std::to_string(int(s.scope)) + "/" + std::to_string(s.element));
        StreamDescription f;
        ASSERT_EQ(unit.getFormat(s.scope, s.element, f), status::ok);
        EXPECT_EQ(f.channelsPerFrame, s.channels);
        EXPECT_EQ(f.sampleRate, 44100.0);
        // Preset to the opposite of the expected answer, so a call that returns ok without writing
        // the flag is caught.
        bool writable = !s.writable;
        ASSERT_EQ(unit.getPropertyInfo(property::streamFormat, s.scope, s.element, nullptr, &writable), status::ok);
        EXPECT_EQ(writable, s.writable);
        const Status expected = s.writable ? status::ok : status::propertyNotWritable;
        EXPECT_EQ(unit.setFormat(s.scope, s.element, canonicalFormat(44100, 1)), expected);
        EXPECT_EQ(unit.set(property::sampleRate, s.scope, s.element, Float64(48000)), expected);
    }

    // The starting value differs from every result expected below, so a property that reports ok
    // but writes nothing fails its comparison.
    auto u32 = [&](PropertyID id, Scope scope) {
        std::uint32_t v = 0xDEAD;
        EXPECT_EQ(unit.get(id, scope, 0, v), status::ok) << fourccString(id);
        return v;
    };
    auto text = [&](PropertyID id) {
        const core::Value* v = nullptr;
        EXPECT_EQ(unit.get(id, Scope::output, 0, v), status::ok);
        // Adopting takes over the reference that came with the value, and it is released when the
        // lambda returns. Adopt wants a non-const pointer, hence the cast.
        auto owned = core::Ref<core::Value>::adopt(const_cast<core::Value*>(v));
        return owned && owned->type() == core::ValueType::String ? static_cast<const core::String&>(*owned).utf8()
                                                                : std::string("?");
    };
    Float64 rate = 0;
    // The loop above changed the client sides to 48000 Hz, yet the nominal rate must still be the
    // device's 44100.
    ASSERT_EQ(unit.get(dp::nominalSampleRate, Scope::global, 0, rate), status::ok);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(u32(dp::bufferFrameSize, Scope::global), 512u);
    EXPECT_EQ(u32(dp::safetyOffset, Scope::output), 32u);
    EXPECT_EQ(u32(dp::safetyOffset, Scope::input), 16u);
    EXPECT_EQ(u32(dp::latency, Scope::output), 100u);
    EXPECT_EQ(u32(dp::latency, Scope::input), 50u);
    Float32 usage = 0;
    ASSERT_EQ(unit.get(dp::ioCycleUsage, Scope::output, 0, usage), status::ok);
    EXPECT_EQ(usage, 1.0f);
    EXPECT_EQ(text(dp::deviceName), "Test Device");
    EXPECT_EQ(text(dp::deviceUID), "korvo.virtual.default");
    EXPECT_EQ(u32(property::currentDevice, Scope::global), device->id());
    EXPECT_EQ(u32(property::isRunning, Scope::output), 0u);
    std::uint32_t on = 0;
    ASSERT_EQ(unit.get(property::enableIO, Scope::output, 0, on), status::ok);
    EXPECT_EQ(on, 1u);

    // The buffer size is set through the unit; the other device values are read-only.
    EXPECT_EQ(unit.set(dp::bufferFrameSize, Scope::global, 0, std::uint32_t(256)), status::ok);
    // Read from the device itself, to show that the unit passed the new size on and didn't just
    // store it.
    EXPECT_EQ(device->bufferFrameSize(), 256u);
    EXPECT_EQ(unit.set(dp::bufferFrameSize, Scope::global, 0, std::uint32_t(7)), status::badArgument);
    EXPECT_EQ(unit.set(dp::nominalSampleRate, Scope::global, 0, Float64(48000)), status::propertyNotWritable);
    EXPECT_EQ(unit.set(property::isRunning, Scope::global, 0, std::uint32_t(1)), status::propertyNotWritable);
    // Each property exists only at certain places: the buffer size at element 0, enableIO at input
    // 1 and output 0, the current device at global scope. From here on the variable only receives
    // values that nobody reads.
    EXPECT_EQ(unit.get(dp::bufferFrameSize, Scope::global, 1, on), status::invalidElement);
    EXPECT_EQ(unit.get(property::enableIO, Scope::input, 0, on), status::invalidElement);
    EXPECT_EQ(unit.get(property::currentDevice, Scope::output, 0, on), status::invalidScope);

    // Starting needs an initialised unit.
    EXPECT_EQ(unit.start(), status::uninitialized);
    ASSERT_EQ(unit.initialize(), status::ok);
    ASSERT_EQ(unit.start(), status::ok);
    EXPECT_EQ(u32(property::isRunning, Scope::output), 1u);
    ASSERT_EQ(unit.uninitialize(), status::ok);
    EXPECT_FALSE(unit.isRunning()) << "uninitialising stops the unit";
}

// Collects what an event listener delivers. The vectors have no lock, which works only because
// delivery happens on the thread that runs the main loop; offMain counts deliveries that break
// this rule. The log must be created on that thread, since its id is taken at construction.
struct EventLog {
    std::vector<UnitEvent> events;
    std::vector<Float64> rateAtDelivery; // the unit's device-side rate when 'nsrt' arrived
    int offMain = 0;
    std::thread::id main = std::this_thread::get_id();

    static void proc(void* refCon, void*, const UnitEvent& event, std::uint64_t, Float32)
    {
        auto* self = static_cast<EventLog*>(refCon);
        if (std::this_thread::get_id() != self->main)
            ++self->offMain;
        self->events.push_back(event);
        if (event.property == dp::nominalSampleRate) {
            Float64 rate = 0;
            // Asked inside the callback on purpose: by the time the event arrives, the unit's
            // device side must already have the new rate. Reading it after the event loop could
            // not show that order.
            event.unit->get(property::sampleRate, Scope::output, 0, rate);
            self->rateAtDelivery.push_back(rate);
        }
    }
    bool saw(PropertyID id) const
    {
        for (const auto& e : events)
            if (e.property == id)
                return true;
        return false;
    }
};

// Changes the device and the running state one at a time, and runs the main loop until the
// matching event arrives or five seconds pass.
TEST_F(DeviceOutputUnitTest, DeviceChangesReachTheListenerOnTheMainLoop)
{
    makeSystem(manualDevice(2, 2, 44100, 512));
    DeviceOutputUnit unit(DeviceOutputUnit::componentDescription, *system);
    ASSERT_EQ(unit.initialize(), status::ok);

    EventLog log;
    std::unique_ptr<EventListener> listener;
    ASSERT_EQ(EventListener::create(&EventLog::proc, &log, 0.01, 1.0, listener), status::ok);
    for (PropertyID id : {dp::nominalSampleRate, dp::bufferFrameSize, dp::safetyOffset, dp::ioCycleUsage,
                          dp::processorOverload, property::isRunning, property::streamFormat})
        ASSERT_EQ(listener->addEventType(&log, UnitEvent::propertyChange(&unit, id, Scope::output, 0)), status::ok);

    // The order matters: the unit has to be started before it can be stopped, and the rate changes
    // only once, which the count of recorded rates below relies on. An ASSERT that fails inside an
    // action leaves only that lambda.
    const struct {
        const char* what;
        std::function<void()> act;
        PropertyID expected;
    } cases[] = {
        {"start", [&] { ASSERT_EQ(unit.start(), status::ok); }, property::isRunning},
        {"rate", [&] { ASSERT_EQ(device->setNominalSampleRate(48000), status::ok); }, dp::nominalSampleRate},
        {"buffer size", [&] { ASSERT_EQ(device->setBufferFrameSize(128), status::ok); }, dp::bufferFrameSize},
        {"safety offset", [&] { ASSERT_EQ(device->setSafetyOffset(dev::Direction::output, 64), status::ok); },
         dp::safetyOffset},
        {"cycle usage", [&] { ASSERT_EQ(device->setIOCycleUsage(0.5f), status::ok); }, dp::ioCycleUsage},
        {"overload", [&] { device->signalOverload(); }, dp::processorOverload},
        {"stop", [&] { ASSERT_EQ(unit.stop(), status::ok); }, property::isRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before the action, so an event from an earlier case can't satisfy this one.
        // Start and stop both wait for isRunning.
        log.events.clear();
        c.act();
        ASSERT_TRUE(app::runUntil([&] { return log.saw(c.expected); }, 5s));
        for (const auto& e : log.events) {
            EXPECT_EQ(e.unit, &unit);
            EXPECT_EQ(e.scope, Scope::output);
            EXPECT_EQ(e.element, 0u);
        }
    }
    EXPECT_EQ(log.offMain, 0);
    ASSERT_EQ(log.rateAtDelivery.size(), 1u);
    EXPECT_EQ(log.rateAtDelivery[0], 48000.0) << "the event came before the unit took the new rate";
    Float64 rate = 0;
    // Input element 1 is the device's input side and follows the device to 48000. Input element 0
    // is the client's stream and keeps the 44100 it took from the device when the unit was built.
    ASSERT_EQ(unit.get(property::sampleRate, Scope::input, 1, rate), status::ok);
    EXPECT_EQ(rate, 48000.0);
    ASSERT_EQ(unit.get(property::sampleRate, Scope::input, 0, rate), status::ok);
    EXPECT_EQ(rate, 44100.0) << "the client side is the client's to change";

    // The listener refers to both the unit and the log, so it has to go while they still exist.
    listener.reset();
}

// A change of channel count passes through two stages, and both are checked: a cycle that runs
// before the main loop has handled the change, and one after the unit has announced its new
// format.
TEST_F(DeviceOutputUnitTest, ARunningUnitFollowsAChangeOfTheDevicesChannels)
{
    makeSystem(manualDevice(0, 2));
    const NodeID dc = add(tu::dc);
    const NodeID out = addOutput();
    format(dc, Scope::output, 0, 2);
    graph.unit(dc)->setParameter(tu::param::channelStep, Scope::global, 0, 1); // 1 and 2
    format(out, Scope::input, 0, 2);
    ASSERT_EQ(graph.connectNodeInput(dc, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    ASSERT_EQ(graph.start(), status::ok);
    Unit& unit = *graph.unit(out);

    EventLog log;
    std::unique_ptr<EventListener> listener;
    ASSERT_EQ(EventListener::create(&EventLog::proc, &log, 0, 0, listener), status::ok);
    ASSERT_EQ(listener->addEventType(&log, UnitEvent::propertyChange(&unit, property::streamFormat, Scope::output, 0)),
              status::ok);

    // In the last case the device goes from one channel to two. The first cycle still uses the
    // unit's one-channel shape and plays {1, 0}; once the change has been taken over, the second
    // client channel arrives and it plays {1, 2}.
    const struct {
        std::uint32_t channels;
        std::vector<float> first; // before the unit took the change: the channels both had
        std::vector<float> played;
    } cases[] = {{3, {1, 2, 0}, {1, 2, 0}}, {1, {1}, {1}}, {2, {1, 0}, {1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        log.events.clear();
        ASSERT_EQ(device->setStreams(dev::Direction::output, {c.channels}), status::ok);
        // Played at once, before anyone looked at the unit's formats...
        device->clearCapturedOutput();
        // Nothing has run the main loop since setStreams, so this cycle meets a device with new
        // channels and a unit with the old ones. It must neither fail nor leave the extra channels
        // with anything but silence.
        ASSERT_EQ(device->cycle(), status::ok);
        EXPECT_EQ(constantOutputs(c.channels), c.first);
        // ...announced on the main loop, and answered by the format.
        ASSERT_TRUE(app::runUntil([&] { return log.saw(property::streamFormat); }, 5s));
        StreamDescription f;
        ASSERT_EQ(unit.getFormat(Scope::output, 0, f), status::ok);
        EXPECT_EQ(f.channelsPerFrame, c.channels);
        device->clearCapturedOutput();
        ASSERT_EQ(device->cycle(), status::ok);
        EXPECT_EQ(constantOutputs(c.channels), c.played);
    }
}

// Moves a playing unit from a device with two channels to one with four and back to the default,
// and checks at each step which device drives it, what its sides look like and whether the
// listener was told.
TEST_F(DeviceOutputUnitTest, ChangingTheCurrentDeviceMovesARunningUnit)
{
    makeSystem(manualDevice(0, 2));
    auto config = manualDevice(0, 4);
    config.uid = "second";
    auto second = system->createVirtualDevice(config);
    ASSERT_TRUE(second);

    const NodeID dc = add(tu::dc);
    const NodeID out = addOutput();
    format(dc, Scope::output, 0, 2);
    graph.unit(dc)->setParameter(tu::param::channelStep, Scope::global, 0, 1);
    format(out, Scope::input, 0, 2);
    ASSERT_EQ(graph.connectNodeInput(dc, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    ASSERT_EQ(graph.start(), status::ok);
    Unit& unit = *graph.unit(out);

    // Counts announcements of the current device at global scope only, so other properties or
    // scopes can't distort the count.
    struct Seen {
        int currentDevice = 0;
        static void proc(void* refCon, Unit*, PropertyID id, Scope scope, Element)
        {
            if (id == property::currentDevice && scope == Scope::global)
                ++static_cast<Seen*>(refCon)->currentDevice;
        }
    } seen;
    ASSERT_EQ(unit.addPropertyListener(property::currentDevice, &Seen::proc, &seen), status::ok);

    ASSERT_EQ(device->cycle(), status::ok);
    EXPECT_EQ(constantOutputs(2), (std::vector<float>{1, 2}));

    ASSERT_EQ(unit.set(property::currentDevice, Scope::global, 0, std::uint32_t(second->id())), status::ok);
    // The count is already 1 although the main loop hasn't run: a property listener is called
    // during the set, unlike the event listener of the earlier tests.
    EXPECT_EQ(seen.currentDevice, 1);
    std::uint32_t id = 0;
    ASSERT_EQ(unit.get(property::currentDevice, Scope::global, 0, id), status::ok);
    EXPECT_EQ(id, second->id());
    EXPECT_TRUE(unit.isRunning());
    EXPECT_EQ(device->cycle(), dev::error::notRunning) << "the old device still runs the unit";
    StreamDescription f;
    ASSERT_EQ(unit.getFormat(Scope::output, 0, f), status::ok);
    EXPECT_EQ(f.channelsPerFrame, 4u);
    ASSERT_EQ(unit.getFormat(Scope::input, 1, f), status::ok);
    EXPECT_EQ(f.channelsPerFrame, 0u) << "the new device has no input";
    ASSERT_EQ(second->cycle(), status::ok);
    // The client still supplies two channels, so the four device channels play 1, 2, 0 and 0.
    for (std::uint32_t c = 0; c < 4; ++c) {
        const auto x = second->capturedOutput(c);
        ASSERT_EQ(x.size(), 256u);
        EXPECT_EQ(x.front(), c < 2 ? float(c + 1) : 0.0f) << "channel " << c;
    }

    EXPECT_EQ(unit.set(property::currentDevice, Scope::global, 0, std::uint32_t(0xFFFFFF)),
              status::invalidPropertyValue);
    // The device disappears while it is current. Setting the same id must still succeed, since
    // nothing has to be looked up or moved, but the unit no longer counts as running.
    second->setPresent(false);
    EXPECT_EQ(unit.set(property::currentDevice, Scope::global, 0, std::uint32_t(second->id())), status::ok)
        << "setting the current device again changes nothing";
    EXPECT_FALSE(unit.isRunning()) << "the device went away";
    second->setPresent(true);

    // 0 is the default output device.
    ASSERT_EQ(unit.set(property::currentDevice, Scope::global, 0, std::uint32_t(0)), status::ok);
    ASSERT_EQ(unit.get(property::currentDevice, Scope::global, 0, id), status::ok);
    // Selecting 0 reads back as the id of the device it led to, not as 0.
    EXPECT_EQ(id, system->defaultOutputDevice());
    // Only the two real moves count. The refused id and the repeated set of the current device
    // announced nothing.
    EXPECT_EQ(seen.currentDevice, 2);
    // Samples from before the first move are still captured here and would satisfy the check by
    // themselves. The test never calls start again after the second device vanished, yet the unit
    // must play on the default device.
    device->clearCapturedOutput();
    ASSERT_EQ(device->cycle(), status::ok);
    EXPECT_EQ(constantOutputs(2), (std::vector<float>{1, 2}));
    // seen lives on this test's stack and the unit in the fixture's graph, so the listener has to
    // be removed before the test body ends.
    EXPECT_EQ(unit.removePropertyListener(property::currentDevice, &Seen::proc, &seen), status::ok);
}

// Doesn't use the fixture, because a unit opened by the registry is given no device system and
// takes the shared one. The fixture tests build systems of their own; one that touched the shared
// system earlier in the same process would come before the configuration below.
TEST(DeviceOutputUnitRegistration, OpensFromTheRegistryOnTheSharedDefaultDevice)
{
    // First use of the shared device system in this program: virtual devices only.
    dev::DeviceSystem::configureShared(onlyVirtual(manualDevice(0, 2)));
    korvo::units::registerBuiltIns();
    const Component* c = Registry::shared().find({fourcc("auou"), fourcc("ahal"), fourcc("nrva")});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->name(), "Norva: DeviceOutput");
    std::unique_ptr<Unit> unit;
    ASSERT_EQ(Registry::shared().open(*c, unit), status::ok);
    // The registry returns a plain Unit, so the cast checks that the right class was created and
    // gives access to device().
    auto* out = dynamic_cast<DeviceOutputUnit*>(unit.get());
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(out->device());
    EXPECT_EQ(out->device()->id(), dev::DeviceSystem::shared().defaultOutputDevice());
}

} // namespace
