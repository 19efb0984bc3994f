// The device output unit on paced virtual devices, whose own I/O threads render
// the graph while the main thread changes channel maps, switches, formats and
// the current device, and the devices announce changes on their notification
// thread.
#include "platform/units/DeviceOutputUnit.h"

#include "platform/app/RunLoop.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiounit/EventListener.h"
#include "platform/audiounit/Graph.h"
#include "platform/units/BuiltInUnits.h"
#include "platform/units/MatrixMixer.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Builds a device with one stream per direction, carrying the given channel counts. At 64 frames
// and 48000 Hz a buffer lasts about 1.3 ms, so many render cycles fall within a short test.
dev::VirtualDeviceConfig pacedDevice(std::uint32_t inputs, std::uint32_t outputs)
{
    dev::VirtualDeviceConfig c;
    c.inputStreams = {inputs};
    c.outputStreams = {outputs};
    c.sampleRate = 48000;
    c.bufferFrameSize = 64;
    c.clock = dev::VirtualClock::paced;
    return c;
}

// Turning JACK and ALSA off keeps the tests independent of the audio hardware and servers of the
// machine they run on.
dev::SystemOptions onlyVirtual()
{
    dev::SystemOptions o;
    o.jack = false;
    o.alsa = false;
    o.defaultVirtualDevice = pacedDevice(2, 2);
    return o;
}

// Counts finished renders. The notification also comes in without the postRender flag, and those
// calls are skipped so that a render isn't counted twice. The count is atomic because device
// threads raise it while the main thread polls it.
struct Renders {
    std::atomic<int> count{0};
    static Status proc(void* refCon, RenderFlags* flags, const TimeStamp*, Element, std::uint32_t, BufferList*)
    {
        if (*flags & renderFlags::postRender)
            static_cast<Renders*>(refCon)->count.fetch_add(1);
        return status::ok;
    }
};

// Gives the event listener something to call; the test needs events to be delivered, not acted on.
void ignoreEvent(void*, void*, const UnitEvent&, std::uint64_t, Float32) {}

// The property size is in bytes, so an empty vector sends size 0, which the tests use as a valid
// map.
Status setMap(Unit& unit, Scope scope, Element element, const std::vector<std::int32_t>& map)
{
    return unit.setProperty(property::channelMap, scope, element, map.data(),
                            std::uint32_t(map.size() * sizeof(std::int32_t)));
}

// Keeps a full duplex graph rendering while two threads reconfigure it, then checks that it still
// renders and that it leaves both devices stopped.
TEST(DeviceOutputUnitConcurrency, ReconfiguringWhileDeviceThreadsRenderIsSafe)
{
    tu::registerTestUnits();
    korvo::units::registerBuiltIns();
    // Declared before the graph, because the output unit is built on this system and has to be
    // gone before it.
    dev::DeviceSystem system(onlyVirtual());
    auto first = system.defaultVirtualDevice();
    // Its 4 inputs and 3 outputs differ from the first device's 2 and 2, so each switch changes
    // the channel counts under unchanged stereo client formats.
    auto secondConfig = pacedDevice(4, 3);
    secondConfig.uid = "second";
    auto second = system.createVirtualDevice(secondConfig);
    ASSERT_TRUE(second);

    // Lives outside the block below, so it outlasts the unit whose render notification points to
    // it.
    Renders renders;
    {
        Graph graph;
        NodeID out = 0, mixer = 0, dc = 0;
        // The unit is made by hand rather than by description so that it can be given this test's
        // own DeviceSystem.
        ASSERT_EQ(graph.addNode(std::make_unique<DeviceOutputUnit>(DeviceOutputUnit::componentDescription, system),
                                &out),
                  status::ok);
        ASSERT_EQ(graph.addNode(MatrixMixer::componentDescription, &mixer), status::ok);
        ASSERT_EQ(graph.addNode(tu::dc, &dc), status::ok);
        Unit& unit = *graph.unit(out);
        Unit& mix = *graph.unit(mixer);
        ASSERT_EQ(unit.setFormat(Scope::input, 0, canonicalFormat(48000, 2)), status::ok);
        ASSERT_EQ(unit.setFormat(Scope::output, 1, canonicalFormat(48000, 2)), status::ok);
        ASSERT_EQ(mix.setElementCount(Scope::input, 2), status::ok);
        for (Element e : {0u, 1u})
            ASSERT_EQ(mix.setFormat(Scope::input, e, canonicalFormat(48000, 2)), status::ok);
        ASSERT_EQ(mix.setFormat(Scope::output, 0, canonicalFormat(48000, 2)), status::ok);
        ASSERT_EQ(graph.unit(dc)->setFormat(Scope::output, 0, canonicalFormat(48000, 2)), status::ok);
        // Input channels 0 and 2 go to the left output and 1 and 3 to the right, so device input
        // and constant signal are mixed at half gain each.
        for (std::uint32_t c = 0; c < 4; ++c)
            mix.setParameter(parameter::matrixVolume, Scope::global, MatrixMixer::crosspointElement(c, c % 2), 0.5f);
        ASSERT_EQ(graph.connectNodeInput(out, 1, mixer, 0), status::ok); // device input
        ASSERT_EQ(graph.connectNodeInput(dc, 0, mixer, 1), status::ok);
        ASSERT_EQ(graph.connectNodeInput(mixer, 0, out, 0), status::ok);
        ASSERT_EQ(unit.addRenderNotify(&Renders::proc, &renders), status::ok);
        // Device input is switched on explicitly, before the graph is initialized, as element 1
        // feeds the mixer.
        ASSERT_EQ(unit.set(property::enableIO, Scope::input, 1, std::uint32_t(1)), status::ok);

        std::unique_ptr<EventListener> listener;
        ASSERT_EQ(EventListener::create(&ignoreEvent, nullptr, 0.001, 0.001, listener), status::ok);
        for (PropertyID id : {dp::nominalSampleRate, dp::bufferFrameSize, property::isRunning, property::streamFormat})
            ASSERT_EQ(listener->addEventType(nullptr, UnitEvent::propertyChange(&unit, id, Scope::output, 0)),
                      status::ok);

        ASSERT_EQ(graph.initialize(), status::ok);
        ASSERT_EQ(graph.start(), status::ok);
        // Reconfiguring starts only after more than 10 renders, so the changes really meet a
        // rendering thread.
        ASSERT_TRUE(app::runUntil([&] { return renders.count.load() > 10; }, 10s));

        // Device changes announced on the notification thread, from a thread of their own.
        std::atomic<bool> stop{false};
        std::thread changer([&] {
            for (int i = 0; !stop.load(); ++i) {
                first->setNominalSampleRate(i % 2 ? 44100 : 48000);
                first->setBufferFrameSize(i % 2 ? 32 : 64);
                // The offset runs through 0 to 6 and so doesn't move in step with the rate and
                // buffer size, which alternate.
                first->setSafetyOffset(dev::Direction::output, std::uint32_t(i % 7));
                std::this_thread::sleep_for(1ms);
            }
        });

        for (int i = 0; i < 200; ++i) {
            // Every third pass sends an empty map; the others swap left and right.
            ASSERT_EQ(setMap(unit, Scope::input, 0, i % 3 ? std::vector<std::int32_t>{1, 0} : std::vector<std::int32_t>{}),
                      status::ok);
            // i % 4 reaches 2 and 3, which the first device, with two inputs, doesn't have. The
            // map must be accepted all the same.
            ASSERT_EQ(setMap(unit, Scope::output, 1, {std::int32_t(i % 4), -1}), status::ok);
            // Output is off in every fifth pass. The last pass, i = 199, leaves it on, which the
            // wait for more renders after the loop depends on.
            ASSERT_EQ(unit.set(property::enableIO, Scope::output, 0, std::uint32_t(i % 5 != 0)), status::ok);
            if (i % 10 == 0) {
                // The switch comes at multiples of 10: i = 0 picks the first device, 10 the
                // second, 20 the first again. The last one, at 190, leaves the second device
                // current.
                const dev::DeviceID target = i % 20 ? second->id() : first->id();
                ASSERT_EQ(unit.set(property::currentDevice, Scope::global, 0, std::uint32_t(target)), status::ok);
            }
            StreamDescription f;
            ASSERT_EQ(unit.getFormat(Scope::output, 0, f), status::ok);
            // Room for 8 entries is more than either device has channels. Only the status is
            // checked, since the contents depend on how far the changes have got.
            std::vector<std::int32_t> map(8);
            std::uint32_t size = 8 * sizeof(std::int32_t);
            ASSERT_EQ(unit.getProperty(property::channelMap, Scope::input, 0, map.data(), &size), status::ok);
            // Events are handled on this thread between changes, so delivery is mixed in with the
            // reconfiguring.
            app::processPendingEvents();
            std::this_thread::sleep_for(200us);
        }
        stop.store(true);
        changer.join();

        // Counted only after the changer has been joined, so these renders show that the unit came
        // through the changes and not just that it ran during them.
        const int before = renders.count.load();
        ASSERT_TRUE(app::runUntil([&] { return renders.count.load() > before + 5; }, 10s)) << "rendering stopped";
        ASSERT_EQ(graph.stop(), status::ok);
        listener.reset();
        ASSERT_EQ(unit.removeRenderNotify(&Renders::proc, &renders), status::ok);
    }
    // The graph and its unit are gone while both devices keep running their own threads.
    EXPECT_FALSE(first->isRunning());
    // The second device was the current one when the graph stopped, so this is the one that
    // stopping had to shut down.
    EXPECT_FALSE(second->isRunning());
}

// Builds and destroys a running unit 20 times on a device that lives on and keeps announcing, so
// that teardown overlaps with both render calls and notifications.
TEST(DeviceOutputUnitConcurrency, AUnitGoesAwayWhileItsDeviceRendersAndAnnounces)
{
    tu::registerTestUnits();
    dev::DeviceSystem system(onlyVirtual());
    auto device = system.defaultVirtualDevice();
    std::atomic<bool> stop{false};
    // Runs across all rounds, so announcements can also arrive while a unit is being built or
    // started.
    std::thread changer([&] {
        for (int i = 0; !stop.load(); ++i) {
            device->setNominalSampleRate(i % 2 ? 44100 : 48000);
            device->signalOverload();
            std::this_thread::sleep_for(500us);
        }
    });
    for (int round = 0; round < 20; ++round) {
        Graph graph;
        NodeID out = 0, dc = 0;
        ASSERT_EQ(graph.addNode(std::make_unique<DeviceOutputUnit>(DeviceOutputUnit::componentDescription, system),
                                &out),
                  status::ok);
        ASSERT_EQ(graph.addNode(tu::dc, &dc), status::ok);
        ASSERT_EQ(graph.connectNodeInput(dc, 0, out, 0), status::ok);
        ASSERT_EQ(graph.initialize(), status::ok);
        ASSERT_EQ(graph.start(), status::ok);
        // Longer than one 64-frame buffer, about 1.3 to 1.5 ms at the two rates, so the device has
        // time to render before the teardown.
        std::this_thread::sleep_for(2ms);
        // The graph is destroyed running: it stops the unit, whose device listeners go with it.
    }
    stop.store(true);
    changer.join();
    EXPECT_FALSE(device->isRunning());
}

} // namespace
