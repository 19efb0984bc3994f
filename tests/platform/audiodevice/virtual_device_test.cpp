// The virtual device on its manual clock: deterministic cycles, injected input,
// captured output, io procs, property changes and their listeners.
#include "platform/audiodevice/DeviceSystem.h"
#include "support/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace korvo::device {
namespace {

using test::NotificationLog;

// One stereo stream each way at 48 kHz with 64-frame buffers. On the manual clock a cycle runs
// only when the test calls cycle(), which makes frame counts and time stamps exact. The uid is
// fixed, so a second device in the same system needs another one.
VirtualDeviceConfig manualConfig()
{
    VirtualDeviceConfig config;
    config.uid = "test.manual";
    config.name = "Manual";
    config.inputStreams = {2};
    config.outputStreams = {2};
    config.sampleRate = 48000;
    config.bufferFrameSize = 64;
    config.clock = VirtualClock::manual;
    return config;
}

// Each test gets a fresh system and device. The system is declared first because the device's
// initializer uses it, and members are destroyed in reverse order, so this reference to the device
// goes before the system does.
class ManualDevice : public ::testing::Test {
protected:
    DeviceSystem system{test::virtualOnly()};
    std::shared_ptr<VirtualDevice> device = system.createVirtualDevice(manualConfig());
};

// The proc doubles its input and adds the channel number, so each captured sample shows which
// channel and which input frame it came from.
TEST_F(ManualDevice, CyclesRenderInjectedInputIntoCapturedOutputWithTimeStamps)
{
    ASSERT_TRUE(device);
    std::vector<IOCycle> seen;
    IOProcID proc = 0;
    ASSERT_EQ(device->createIOProc(
                  [&](const IOCycle& c) {
                      // Only the frame count and time stamps of these copies are read after the
                      // cycle; the buffers are checked here, while the proc runs.
                      seen.push_back(c);
                      // A failed ASSERT inside the lambda returns from the lambda only; the test
                      // records the failure and goes on.
                      ASSERT_EQ(c.input.count, 2u);
                      ASSERT_EQ(c.output.count, 2u);
                      for (std::uint32_t ch = 0; ch < 2; ++ch) {
                          // Each channel has a buffer of its own with 4-byte float samples, so 64
                          // frames take 256 bytes.
                          EXPECT_EQ(c.input[ch].byteSize, c.frames * 4);
                          for (std::uint32_t i = 0; i < c.frames; ++i)
                              c.output.channel(ch)[i] = 2.0f * c.input.channel(ch)[i] + float(ch);
                      }
                  },
                  proc),
              status::ok);

    std::vector<float> ramp(100);
    // The ramp starts at 1, not 0, so that its first sample differs from silence.
    std::iota(ramp.begin(), ramp.end(), 1.0f);
    ASSERT_EQ(device->injectInput(0, ramp), status::ok);
    EXPECT_EQ(device->injectInput(2, ramp), error::badValue); // there are two channels

    // A refused cycle must leave no trace: the checks below still expect the first injected sample
    // at frame 0 and exactly three cycles of output.
    EXPECT_EQ(device->cycle(), error::notRunning);
    ASSERT_EQ(device->start(proc), status::ok);
    EXPECT_TRUE(device->isRunning());
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(device->cycle(), status::ok);

    const auto left = device->capturedOutput(0);
    const auto right = device->capturedOutput(1);
    // Three cycles of 64 frames are captured one after the other, giving 192.
    ASSERT_EQ(left.size(), 192u);
    ASSERT_EQ(right.size(), 192u);
    for (std::size_t i = 0; i < left.size(); ++i) {
        // The 100 injected frames run out in the middle of the second cycle, which covers frames
        // 64 to 127. Frame 99 is 2 x 100 = 200, and from frame 100 on the input is silence.
        EXPECT_EQ(left[i], i < 100 ? 2.0f * float(i + 1) : 0.0f) << "frame " << i;
        EXPECT_EQ(right[i], 1.0f) << "frame " << i; // channel 1 got no input: silence x 2 + 1
    }

    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t k = 0; k < seen.size(); ++k) {
        const IOCycle& c = seen[k];
        EXPECT_EQ(c.frames, 64u);
        EXPECT_EQ(c.now.sampleTime, 64.0 * double(k));
        EXPECT_TRUE(c.now.hasSampleTime() && c.now.hasHostTime());
        // Output is stamped one buffer after now: the second cycle has now at 64 and its output at
        // 128.
        EXPECT_EQ(c.outputTime.sampleTime, c.now.sampleTime + 64);
        // Host time counts nanoseconds here: 64 / 48000 s is 1,333,333.3 ns, and the fraction is
        // dropped.
        EXPECT_EQ(c.outputTime.hostTime - c.now.hostTime, 1'333'333u); // 64 frames at 48 kHz
        if (k > 0) {
            EXPECT_EQ(c.now.hostTime - seen[k - 1].now.hostTime, 1'333'333u);
        }
    }

    // A stop ends the cycles; the next start counts sample time from 0 again.
    ASSERT_EQ(device->stop(proc), status::ok);
    // With its only proc stopped, the device no longer runs and refuses cycles just as it did
    // before the first start.
    EXPECT_FALSE(device->isRunning());
    EXPECT_EQ(device->cycle(), error::notRunning);
    ASSERT_EQ(device->start(proc), status::ok);
    ASSERT_EQ(device->cycle(), status::ok);
    EXPECT_EQ(seen.back().now.sampleTime, 0.0);
}

TEST_F(ManualDevice, StartedProcsAreSummedAndAStoppedProcIsNotCalledAgain)
{
    int callsA = 0, callsB = 0;
    IOProcID a = 0, b = 0;
    // Each proc assigns its samples and does not add to them, so a sum in the captured output can
    // only come from the device's own mixing.
    auto fill = [](const IOCycle& c, float value) {
        for (std::uint32_t ch = 0; ch < c.output.count; ++ch)
            for (std::uint32_t i = 0; i < c.frames; ++i)
                c.output.channel(ch)[i] = value;
    };
    ASSERT_EQ(device->createIOProc([&](const IOCycle& c) { ++callsA, fill(c, 0.25f); }, a), status::ok);
    ASSERT_EQ(device->createIOProc([&](const IOCycle& c) { ++callsB, fill(c, 0.5f); }, b), status::ok);
    EXPECT_NE(a, b);
    ASSERT_EQ(device->start(a), status::ok);
    ASSERT_EQ(device->start(b), status::ok);
    // The call counts below prove it: b ends at 2 calls after two cycles, so the second start did
    // not register it twice.
    ASSERT_EQ(device->start(b), status::ok); // starting twice is harmless
    ASSERT_EQ(device->cycle(), status::ok);
    // 0.25, 0.5 and their sum 0.75 are exact in binary floating point, so plain equality holds.
    EXPECT_EQ(device->capturedOutput(1).back(), 0.75f);

    ASSERT_EQ(device->stop(a), status::ok);
    EXPECT_TRUE(device->isRunning());
    // Without this, front() would still return the first cycle's 0.75 and say nothing about the
    // second cycle.
    device->clearCapturedOutput();
    ASSERT_EQ(device->cycle(), status::ok);
    EXPECT_EQ(device->capturedOutput(0).front(), 0.5f);
    EXPECT_EQ(callsA, 1);
    EXPECT_EQ(callsB, 2);

    // b is destroyed while started, without a stop() first. As it was the last started proc, the
    // device must stop running too.
    ASSERT_EQ(device->destroyIOProc(b), status::ok);
    EXPECT_FALSE(device->isRunning());
    // The id of a destroyed proc and an id not handed out by this test, 999, are refused with the
    // same error.
    EXPECT_EQ(device->start(b), error::illegalOperation);
    EXPECT_EQ(device->stop(999), error::illegalOperation);
    IOProcID none = 0;
    // A proc with nothing to call is refused at creation, so it cannot reach a cycle.
    EXPECT_EQ(device->createIOProc(IOProc{}, none), error::badValue);
}

TEST_F(ManualDevice, TheRunningStateIsAnnouncedWhenTheFirstProcStartsAndTheLastStops)
{
    NotificationLog log;
    device->addPropertyListener(Property::running, [&](DeviceID d, Property p) { log.record(d, p); });
    IOProcID a = 0, b = 0;
    ASSERT_EQ(device->createIOProc([](const IOCycle&) {}, a), status::ok);
    ASSERT_EQ(device->createIOProc([](const IOCycle&) {}, b), status::ok);
    // Each step pairs a call with the total number of announcements expected after it. The log is
    // not cleared between steps, so the number stays at 1 while only the set of started procs
    // changes.
    const std::vector<std::pair<std::function<Status()>, std::size_t>> steps = {
        {[&] { return device->start(a); }, 1}, // the device starts
        {[&] { return device->start(b); }, 1}, // already running
        {[&] { return device->stop(a); }, 1},  // b still runs
        {[&] { return device->stop(b); }, 2},  // the device stops
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(steps[i].first(), status::ok);
        // Listeners run on another thread, so the flush has to come before the count is read;
        // otherwise a late announcement would be missed or credited to the next step.
        system.flushNotifications();
        EXPECT_EQ(log.count(Property::running), steps[i].second);
    }
}

TEST_F(ManualDevice, AProcMayStopItselfFromTheCycle)
{
    // Captured by reference, because createIOProc fills in the id only after the lambda has been
    // built.
    IOProcID proc = 0;
    int calls = 0;
    ASSERT_EQ(device->createIOProc(
                  [&](const IOCycle&) {
                      ++calls;
                      // This runs inside cycle(), so a stop that waited for the current cycle to
                      // end would hang here. The current cycle still returns ok, and the next one
                      // finds nothing started.
                      EXPECT_EQ(device->stop(proc), status::ok);
                  },
                  proc),
              status::ok);
    ASSERT_EQ(device->start(proc), status::ok);
    ASSERT_EQ(device->cycle(), status::ok);
    EXPECT_EQ(device->cycle(), error::notRunning);
    EXPECT_EQ(calls, 1);
}

// Each change that tests drive fires its listener once; refused or unchanged values fire nothing.
TEST_F(ManualDevice, PropertyChangesFireTheirListeners)
{
    // One row of the table: a change, the status it must return, and whether it must be announced.
    // expected and fires are separate because an unchanged value returns ok yet fires nothing.
    struct Case {
        const char* what;
        std::function<Status(VirtualDevice&)> change;
        Status expected;
        // Compared with the delivered property only when fires is true; in the other rows it just
        // names the property concerned.
        Property property;
        bool fires;
        // Checks the value after the change. It may be empty, in which case the check is skipped.
        std::function<bool(const VirtualDevice&)> holds;
    };
    // The rows run in order on one device, and each starts from the state the previous ones left.
    // "rate unchanged" needs the 44100 set before it, and the refused buffer sizes must leave 256
    // in place. The clamped usage, 1.5 cut to 1.0, fires nothing only while the usage is still
    // 1.0, so it must precede the change to 0.75.
    const std::vector<Case> cases = {
        {"rate to 44100", [](VirtualDevice& d) { return d.setNominalSampleRate(44100); }, status::ok,
         Property::nominalSampleRate, true, [](const VirtualDevice& d) { return d.nominalSampleRate() == 44100; }},
        {"rate unchanged", [](VirtualDevice& d) { return d.setNominalSampleRate(44100); }, status::ok,
         Property::nominalSampleRate, false, nullptr},
        {"rate not offered", [](VirtualDevice& d) { return d.setNominalSampleRate(12345); }, error::badValue,
         Property::nominalSampleRate, false, [](const VirtualDevice& d) { return d.nominalSampleRate() == 44100; }},
        {"buffer to 256", [](VirtualDevice& d) { return d.setBufferFrameSize(256); }, status::ok,
         Property::bufferFrameSize, true, [](const VirtualDevice& d) { return d.bufferFrameSize() == 256; }},
        {"buffer below range", [](VirtualDevice& d) { return d.setBufferFrameSize(8); }, error::badValue,
         Property::bufferFrameSize, false, [](const VirtualDevice& d) { return d.bufferFrameSize() == 256; }},
        {"buffer above range", [](VirtualDevice& d) { return d.setBufferFrameSize(8192); }, error::badValue,
         Property::bufferFrameSize, false, nullptr},
        {"safety offset", [](VirtualDevice& d) { return d.setSafetyOffset(Direction::output, 64); }, status::ok,
         Property::safetyOffset, true,
         [](const VirtualDevice& d) { return d.safetyOffset(Direction::output) == 64; }},
        {"latency", [](VirtualDevice& d) { return d.setLatency(Direction::input, 32); }, status::ok,
         Property::latency, true, [](const VirtualDevice& d) { return d.latency(Direction::input) == 32; }},
        {"cycle usage clamped", [](VirtualDevice& d) { return d.setIOCycleUsage(1.5f); }, status::ok,
         Property::ioCycleUsage, false, [](const VirtualDevice& d) { return d.ioCycleUsage() == 1.0f; }},
        {"cycle usage", [](VirtualDevice& d) { return d.setIOCycleUsage(0.75f); }, status::ok,
         Property::ioCycleUsage, true, [](const VirtualDevice& d) { return d.ioCycleUsage() == 0.75f; }},
        {"cycle usage NaN", [](VirtualDevice& d) { return d.setIOCycleUsage(std::nanf("")); }, error::badValue,
         Property::ioCycleUsage, false, [](const VirtualDevice& d) { return d.ioCycleUsage() == 0.75f; }},
        {"overload", [](VirtualDevice& d) { d.signalOverload(); return status::ok; }, status::ok,
         Property::processorOverload, true, nullptr},
    };

    NotificationLog log;
    std::vector<ListenerID> ids;
    // All six properties report to one log, so a change that also announced one of the others
    // would break the size check below.
    for (Property p : {Property::nominalSampleRate, Property::bufferFrameSize, Property::safetyOffset,
                       Property::latency, Property::ioCycleUsage, Property::processorOverload})
        ids.push_back(device->addPropertyListener(p, [&](DeviceID d, Property q) { log.record(d, q); }));
    // Zero is the id returned when a listener is refused, as the test of removed listeners shows.
    for (ListenerID id : ids)
        EXPECT_NE(id, 0u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for every row, so that the entries seen afterwards belong to this change alone.
        log.clear();
        EXPECT_EQ(c.change(*device), c.expected);
        // Needed for the silent rows as well: an empty log proves nothing until pending
        // notifications have been delivered.
        system.flushNotifications();
        const auto entries = log.entries();
        if (c.fires) {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].first, device->id());
            EXPECT_EQ(entries[0].second, c.property);
            // Index 0 of both lists describes the same notification, because record() appends to
            // them together. Delivery must not happen on the thread that made the change.
            EXPECT_NE(log.threads()[0], std::this_thread::get_id());
        } else {
            EXPECT_TRUE(entries.empty());
        }
        if (c.holds) {
            EXPECT_TRUE(c.holds(*device));
        }
    }
}

// The size is changed while the proc is started, with no stop and restart in between.
TEST_F(ManualDevice, ANewBufferSizeTakesEffectAtTheNextCycle)
{
    std::vector<std::uint32_t> frames;
    IOProcID proc = 0;
    ASSERT_EQ(device->createIOProc([&](const IOCycle& c) { frames.push_back(c.frames); }, proc), status::ok);
    ASSERT_EQ(device->start(proc), status::ok);
    ASSERT_EQ(device->cycle(), status::ok);
    ASSERT_EQ(device->setBufferFrameSize(128), status::ok);
    ASSERT_EQ(device->cycle(), status::ok);
    EXPECT_EQ(frames, (std::vector<std::uint32_t>{64, 128}));
    // The capture runs on across the change of size: 64 + 128 = 192 frames.
    EXPECT_EQ(device->capturedOutput(0).size(), 192u);
}

TEST_F(ManualDevice, RemovedListenersAreNotCalledAndMayRemoveThemselves)
{
    NotificationLog log;
    const ListenerID kept = device->addPropertyListener(
        Property::bufferFrameSize, [&](DeviceID d, Property p) { log.record(d, p); });
    const ListenerID removed = device->addPropertyListener(
        Property::bufferFrameSize, [&](DeviceID, Property) { ADD_FAILURE() << "removed listener called"; });
    // The lambda reads this by reference when it is called. The first buffer change comes after
    // the assignment, so it finds its real id by then.
    ListenerID self = 0;
    int selfCalls = 0;
    self = device->addPropertyListener(Property::bufferFrameSize, [&](DeviceID, Property) {
        ++selfCalls;
        EXPECT_TRUE(device->removePropertyListener(self));
    });
    EXPECT_TRUE(device->removePropertyListener(removed));
    // A second removal of the same id reports false and does not fail silently.
    EXPECT_FALSE(device->removePropertyListener(removed));
    // An empty listener is refused with id 0.
    EXPECT_EQ(device->addPropertyListener(Property::bufferFrameSize, PropertyListener{}), 0u);

    ASSERT_EQ(device->setBufferFrameSize(128), status::ok);
    // Flushing between the two changes keeps them from being merged into one notification. The
    // kept listener must see 2, and the one that removed itself only the first.
    system.flushNotifications();
    ASSERT_EQ(device->setBufferFrameSize(256), status::ok);
    system.flushNotifications();
    EXPECT_EQ(log.count(Property::bufferFrameSize), 2u);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_TRUE(device->removePropertyListener(kept));
}

TEST_F(ManualDevice, StreamsChannelsAndNames)
{
    VirtualDeviceConfig config = manualConfig();
    // The fixture's device already uses the uid from manualConfig(), and a duplicate would make
    // the creation fail.
    config.uid = "test.streams";
    config.inputStreams = {2, 6};
    // Only four names are given for eight channels, and the third is empty, so both ways of having
    // no name are covered.
    config.inputChannelNames = {"Mic 1", "Mic 2", "", "Line 4"};
    auto d = system.createVirtualDevice(config);
    ASSERT_TRUE(d);

    const auto in = d->streams(Direction::input);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].channels, 2u);
    EXPECT_EQ(in[0].startingChannel, 1u);
    EXPECT_EQ(in[1].channels, 6u);
    // Starting channels count from 1 across the streams: the first stream covers channels 1 and 2,
    // so the second begins at 3.
    EXPECT_EQ(in[1].startingChannel, 3u);
    EXPECT_NE(in[0].id, in[1].id);
    EXPECT_EQ(in[0].direction, Direction::input);
    EXPECT_EQ(d->channelCount(Direction::input), 8u);
    EXPECT_EQ(d->channelCount(Direction::output), 2u);
    // Channel names are looked up from 1, whereas injectInput and capturedOutput take channels
    // from 0.
    EXPECT_EQ(d->channelName(Direction::input, 1), "Mic 1");
    EXPECT_EQ(d->channelName(Direction::input, 4), "Line 4");
    EXPECT_EQ(d->channelName(Direction::input, 3), std::nullopt); // empty name: none
    // Channel 9 is one past the last of the 8 and channel 0 is below the first; both give no name
    // and not an error.
    EXPECT_EQ(d->channelName(Direction::input, 9), std::nullopt);
    EXPECT_EQ(d->channelName(Direction::input, 0), std::nullopt);

    const StreamDescription format = d->streamFormat(Direction::input);
    // The format describes the whole direction, so it has 2 + 6 = 8 channels and not those of a
    // single stream.
    EXPECT_EQ(format.channelsPerFrame, 8u);
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.formatFlags, formatFlags::canonicalNonInterleaved);

    // A change of streams is announced and used by the next cycle.
    NotificationLog log;
    d->addPropertyListener(Property::streamConfiguration, [&](DeviceID id, Property p) { log.record(id, p); });
    std::uint32_t seenOutputs = 0;
    IOProcID proc = 0;
    ASSERT_EQ(d->createIOProc([&](const IOCycle& c) { seenOutputs = c.output.count; }, proc), status::ok);
    ASSERT_EQ(d->start(proc), status::ok);
    // The proc is already started when the outputs change from one stereo stream to 4 + 2
    // channels.
    ASSERT_EQ(d->setStreams(Direction::output, {4, 2}), status::ok);
    ASSERT_EQ(d->cycle(), status::ok);
    EXPECT_EQ(seenOutputs, 6u);
    // Index 5 is the last of the six new channels, and the single cycle run so far gives 64
    // frames.
    EXPECT_EQ(d->capturedOutput(5).size(), 64u);
    system.flushNotifications();
    EXPECT_EQ(log.count(Property::streamConfiguration), 1u);
}

TEST_F(ManualDevice, InputDataSources)
{
    std::vector<DataSource> sources;
    std::uint32_t current = 0;
    std::string name;
    // Until sources are set, the property does not exist for this direction: each call returns
    // unknownProperty, not ok with an empty list.
    EXPECT_EQ(device->dataSources(Direction::input, sources), error::unknownProperty);
    EXPECT_EQ(device->currentDataSource(Direction::input, current), error::unknownProperty);
    EXPECT_EQ(device->setCurrentDataSource(Direction::input, 1), error::unknownProperty);

    NotificationLog log;
    device->addPropertyListener(Property::dataSource, [&](DeviceID id, Property p) { log.record(id, p); });
    device->setInputDataSources({{fourcc("line"), "Line"}, {fourcc("imic"), "Microphone"}}, fourcc("line"));
    // Delivers the announcement of the new list before the choice changes, so that the two can be
    // counted separately below.
    system.flushNotifications();
    ASSERT_EQ(device->dataSources(Direction::input, sources), status::ok);
    EXPECT_EQ(sources.size(), 2u);
    ASSERT_EQ(device->currentDataSource(Direction::input, current), status::ok);
    EXPECT_EQ(current, fourcc("line"));
    EXPECT_EQ(device->setCurrentDataSource(Direction::input, fourcc("imic")), status::ok);
    // A source that is not in the list is refused. It must not be announced either, or the count
    // below would be 3.
    EXPECT_EQ(device->setCurrentDataSource(Direction::input, fourcc("none")), error::badValue);
    ASSERT_EQ(device->dataSourceName(Direction::input, fourcc("imic"), name), status::ok);
    EXPECT_EQ(name, "Microphone");
    EXPECT_EQ(device->dataSourceName(Direction::input, 7, name), error::badValue);
    // Sources were set for the input only, so the output still lacks the property.
    EXPECT_EQ(device->dataSources(Direction::output, sources), error::unknownProperty);
    system.flushNotifications();
    EXPECT_EQ(log.count(Property::dataSource), 2u); // the new list, then the new choice

    // Changes made before the listener runs are announced once.
    log.clear();
    EXPECT_EQ(device->setCurrentDataSource(Direction::input, fourcc("line")), status::ok);
    EXPECT_EQ(device->setCurrentDataSource(Direction::input, fourcc("imic")), status::ok);
    EXPECT_EQ(device->setCurrentDataSource(Direction::input, fourcc("imic")), status::ok);
    system.flushNotifications();
    // The first two calls change the source and the third repeats it. Whether the two changes
    // arrive as one notification or two depends on when the listener's thread gets to run; a third
    // would mean the repeat was announced.
    EXPECT_GE(log.count(Property::dataSource), 1u);
    EXPECT_LE(log.count(Property::dataSource), 2u);
}

TEST(VirtualDeviceClock, ManualOnlyCallsFailOnAPacedDeviceAndClocksSwitchOnlyWhileStopped)
{
    DeviceSystem system{test::virtualOnly()};
    auto paced = system.defaultVirtualDevice();
    ASSERT_TRUE(paced);
    EXPECT_EQ(paced->clock(), VirtualClock::paced);
    // A paced device runs its own cycles, so calling for one is refused as illegalOperation,
    // unlike a stopped manual device, which answers notRunning.
    EXPECT_EQ(paced->cycle(), error::illegalOperation);

    auto manual = system.createVirtualDevice(manualConfig());
    IOProcID proc = 0;
    ASSERT_EQ(manual->createIOProc([](const IOCycle&) {}, proc), status::ok);
    ASSERT_EQ(manual->start(proc), status::ok);
    // The clock cannot be changed under a started proc; the same call succeeds once the proc has
    // been stopped.
    EXPECT_EQ(manual->setClock(VirtualClock::paced), error::illegalOperation);
    ASSERT_EQ(manual->stop(proc), status::ok);
    EXPECT_EQ(manual->setClock(VirtualClock::paced), status::ok);
    EXPECT_EQ(manual->clock(), VirtualClock::paced);
}

// ---------------------------------------------------------------------------
// The device list

TEST(DeviceList, TheEmbeddedVirtualDeviceIsAlwaysThereAndIsTheDefault)
{
    DeviceSystem system{test::virtualOnly()};
    auto embedded = system.defaultVirtualDevice();
    ASSERT_TRUE(embedded);
    EXPECT_EQ(embedded->uid(), "korvo.virtual.default");
    // With the hardware backends switched off, the embedded device must be the whole list.
    EXPECT_EQ(system.devices(), std::vector<DeviceID>{embedded->id()});
    EXPECT_EQ(system.defaultOutputDevice(), embedded->id());
    EXPECT_EQ(system.defaultInputDevice(), embedded->id());
    EXPECT_EQ(system.deviceForUID("korvo.virtual.default"), embedded->id());
    // An unknown uid yields noDevice, and looking up noDevice below yields a null pointer.
    EXPECT_EQ(system.deviceForUID("no such device"), noDevice);
    EXPECT_EQ(system.device(embedded->id()), embedded);
    EXPECT_EQ(system.device(noDevice), nullptr);
    EXPECT_EQ(embedded->kind(), DeviceKind::virtualDevice);
    EXPECT_TRUE(embedded->isAlive());
    // The embedded device cannot be removed, only made absent with setPresent(false), as the next
    // test does.
    EXPECT_EQ(system.removeVirtualDevice(embedded->id()), error::badDevice);
}

TEST(DeviceList, AddedAndRemovedVirtualDevicesAreAnnounced)
{
    DeviceSystem system{test::virtualOnly()};
    NotificationLog log;
    // Both system listeners write to one log, and the waits below tell them apart by property.
    const ListenerID listener =
        system.addListener(SystemProperty::devices, [&](SystemProperty p) { log.recordSystem(p); });
    system.addListener(SystemProperty::defaultInputDevice, [&](SystemProperty p) { log.recordSystem(p); });

    VirtualDeviceConfig config;
    // Having inputs but no outputs, this device can become the default input but not the default
    // output.
    config.inputStreams = {8};
    config.outputStreams = {};
    auto eight = system.createVirtualDevice(config);
    ASSERT_TRUE(eight);
    // The config left the uid unset, so the system generated one.
    EXPECT_EQ(eight->uid(), "korvo.virtual.1");
    EXPECT_EQ(eight->channelCount(Direction::input), 8u);
    EXPECT_EQ(eight->channelCount(Direction::output), 0u);
    EXPECT_TRUE(eight->streams(Direction::output).empty());
    // The announcement comes from another thread, so the test waits for it and does not expect it
    // right after the call.
    ASSERT_TRUE(log.waitForSystem(SystemProperty::devices));
    const auto ids = system.devices();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1], eight->id());
    EXPECT_EQ(system.deviceForUID("korvo.virtual.1"), eight->id());
    EXPECT_EQ(system.defaultInputDevice(), system.defaultVirtualDevice()->id()); // the embedded one comes first

    // The config now carries the uid that was generated for the first device, so creating another
    // from it must return null.
    config.uid = "korvo.virtual.1";
    EXPECT_EQ(system.createVirtualDevice(config), nullptr); // UIDs are unique

    // Unplugging the embedded device makes the 8-input device the default input.
    system.defaultVirtualDevice()->setPresent(false);
    ASSERT_TRUE(log.waitForSystem(SystemProperty::defaultInputDevice));
    EXPECT_EQ(system.defaultInputDevice(), eight->id());
    // The only device still present has no outputs, so there is no default output at all.
    EXPECT_EQ(system.defaultOutputDevice(), noDevice);
    EXPECT_EQ(system.deviceForUID("korvo.virtual.default"), noDevice);
    // Once present again, the embedded device takes back its place as the default output.
    system.defaultVirtualDevice()->setPresent(true);
    EXPECT_EQ(system.defaultOutputDevice(), system.defaultVirtualDevice()->id());

    // The log still holds the announcement of the added device, which would satisfy the next wait
    // at once.
    log.clear();
    ASSERT_EQ(system.removeVirtualDevice(eight->id()), status::ok);
    ASSERT_TRUE(log.waitForSystem(SystemProperty::devices));
    EXPECT_EQ(system.devices().size(), 1u);
    EXPECT_EQ(system.deviceForUID("korvo.virtual.1"), noDevice);
    // The shared pointer held by the test keeps the object usable after its removal, so it can
    // still report that it is no longer alive.
    EXPECT_FALSE(eight->isAlive());
    EXPECT_EQ(system.removeVirtualDevice(eight->id()), error::badDevice);
    EXPECT_TRUE(system.removeListener(listener));
    EXPECT_FALSE(system.removeListener(listener));
}

TEST(DeviceList, AnUnpluggedDeviceRefusesToStartAndChanges)
{
    DeviceSystem system{test::virtualOnly()};
    auto d = system.createVirtualDevice(manualConfig());
    IOProcID proc = 0;
    ASSERT_EQ(d->createIOProc([](const IOCycle&) {}, proc), status::ok);
    // Only the device's presence changes; the proc created above stays registered and is started
    // by the same id once the device is back.
    d->setPresent(false);
    EXPECT_EQ(d->start(proc), error::badDevice);
    EXPECT_EQ(d->setBufferFrameSize(128), error::badDevice);
    EXPECT_EQ(d->setNominalSampleRate(44100), error::badDevice);
    // Nothing has been started yet, so notRunning would fit as well; absence takes precedence and
    // gives badDevice.
    EXPECT_EQ(d->cycle(), error::badDevice);
    d->setPresent(true);
    // The earlier refused start left nothing behind: once the device is present, the same proc
    // starts and a cycle runs normally.
    EXPECT_EQ(d->start(proc), status::ok);
    EXPECT_EQ(d->cycle(), status::ok);
}

} // namespace
} // namespace korvo::device
