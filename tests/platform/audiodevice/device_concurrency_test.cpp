// Threads around devices: the virtual device's paced clock, starts, stops and
// property changes racing the I/O thread, and listener removal racing delivery.
#include "platform/audiodevice/DeviceSystem.h"
#include "support/DeviceTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvo::device {
namespace {

using test::eventually;

// At 48000 Hz a cycle of 256 frames lasts about 5.3 ms. The sleeps in the tests below are best
// read against that length.
VirtualDeviceConfig pacedConfig()
{
    VirtualDeviceConfig config;
    config.uid = "test.paced";
    config.sampleRate = 48000;
    config.bufferFrameSize = 256;
    config.clock = VirtualClock::paced;
    return config;
}

TEST(PacedClock, RunsConsecutiveCyclesUntilStopped)
{
    DeviceSystem system{test::virtualOnly()};
    auto device = system.createVirtualDevice(pacedConfig());
    std::atomic<int> cycles{0};
    std::atomic<bool> continuous{true};
    std::atomic<bool> onOtherThread{true};
    // Plain variables are enough because only the proc touches them. Starting at 0 also demands
    // that the first cycle is stamped with sample time 0.
    double nextSampleTime = 0;   // I/O thread only
    std::uint64_t lastHost = 0;  // I/O thread only
    const auto mainThread = std::this_thread::get_id();
    IOProcID proc = 0;
    ASSERT_EQ(device->createIOProc(
                  [&](const IOCycle& c) {
                      // Sample times must run 0, 256, 512 and so on without a gap or repeat. They
                      // are whole numbers, so comparing doubles exactly is sound. Host time may
                      // stay equal between cycles but must not go back.
                      if (c.now.sampleTime != nextSampleTime || c.frames != 256 || c.now.hostTime < lastHost)
                          continuous.store(false);
                      if (std::this_thread::get_id() == mainThread)
                          onOtherThread.store(false);
                      // The next expectation follows from the reported time, not from a count of
                      // its own, so one jump is noticed once and the flag keeps the result.
                      nextSampleTime = c.now.sampleTime + c.frames;
                      lastHost = c.now.hostTime;
                      cycles.fetch_add(1);
                  },
                  proc),
              status::ok);
    ASSERT_EQ(device->start(proc), status::ok);
    ASSERT_TRUE(eventually([&] { return cycles.load() >= 10; }));
    ASSERT_EQ(device->stop(proc), status::ok);
    const int after = cycles.load();
    // Long enough for about five more cycles if the clock were still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(cycles.load(), after) << "a stopped io proc was called";
    EXPECT_TRUE(continuous.load());
    EXPECT_TRUE(onOtherThread.load());
}

TEST(PacedClock, StopWaitsForTheCycleInProgress)
{
    DeviceSystem system{test::virtualOnly()};
    auto device = system.createVirtualDevice(pacedConfig());
    std::atomic<bool> inside{false};
    std::atomic<int> cycles{0};
    IOProcID proc = 0;
    ASSERT_EQ(device->createIOProc(
                  [&](const IOCycle&) {
                      inside.store(true);
                      // Sleeping 5 ms in a cycle of about 5.3 ms keeps the proc busy nearly all
                      // the time, so stop is likely to arrive in the middle of a call.
                      std::this_thread::sleep_for(std::chrono::milliseconds(5));
                      cycles.fetch_add(1);
                      // Cleared last, after the count, so a false value after stop means the body
                      // ran to its end.
                      inside.store(false);
                  },
                  proc),
              status::ok);
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(device->start(proc), status::ok);
        // Without this wait stop could come before the first cycle and the round would prove
        // nothing. The previous round left the flag false, so a true value belongs to this start.
        ASSERT_TRUE(eventually([&] { return inside.load(); }));
        ASSERT_EQ(device->stop(proc), status::ok);
        EXPECT_FALSE(inside.load()) << "stop returned while the proc was running";
        const int after = cycles.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(cycles.load(), after);
    }
}

TEST(PacedClock, StartsStopsAndChangesRaceTheIOThread)
{
    DeviceSystem system{test::virtualOnly()};
    auto device = system.createVirtualDevice(pacedConfig());
    std::atomic<bool> framesOk{true};
    std::atomic<int> cycles{0};
    IOProcID main = 0, extra = 0;
    // Both procs share this body and may see different sizes from one cycle to the next, but each
    // cycle must carry one of the three sizes in use: the initial 256, or the 128 and 512 set
    // below.
    auto body = [&](const IOCycle& c) {
        if (c.frames != 128 && c.frames != 256 && c.frames != 512)
            framesOk.store(false);
        // Writing the last frame of each channel touches the far end of the buffer, where a buffer
        // not resized along with c.frames would be overrun. The channel count is taken from the
        // cycle because the streams change too.
        for (std::uint32_t ch = 0; ch < c.output.count; ++ch)
            c.output.channel(ch)[c.frames - 1] = 1.0f;
        cycles.fetch_add(1);
    };
    ASSERT_EQ(device->createIOProc(body, main), status::ok);
    ASSERT_EQ(device->createIOProc(body, extra), status::ok);
    // This proc stays started through all the changes, which is why the device must still be
    // running after the other one has stopped.
    ASSERT_EQ(device->start(main), status::ok);

    std::atomic<int> notified{0};
    std::atomic<bool> done{false};
    std::thread sizes([&] {
        for (int i = 0; i < 40; ++i) {
            // Even passes set 512 frames and 48000 Hz, odd ones 128 and 44100. The very first rate
            // equals the configured one, so setting an unchanged value must also succeed.
            EXPECT_EQ(device->setBufferFrameSize(i % 2 ? 128 : 512), status::ok);
            EXPECT_EQ(device->setNominalSampleRate(i % 2 ? 44100 : 48000), status::ok);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread starts([&] {
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(device->start(extra), status::ok);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(device->stop(extra), status::ok);
        }
    });
    std::thread listeners([&] {
        while (!done.load()) {
            // Each listener lives for only about 300 microseconds, so additions and removals keep
            // falling among the notifications the size changes cause. Only this thread knows the
            // id, so its removal must find it.
            const ListenerID id = device->addPropertyListener(Property::bufferFrameSize,
                                                              [&](DeviceID, Property) { notified.fetch_add(1); });
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            EXPECT_TRUE(device->removePropertyListener(id));
        }
    });
    std::thread streams([&] {
        for (int i = 0; i < 10; ++i) {
            EXPECT_EQ(device->setStreams(Direction::output, {i % 2 ? 4u : 2u}), status::ok);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    sizes.join();
    starts.join();
    streams.join();
    // The listener thread loops until this flag is set, so joining it any earlier would hang. The
    // other three end by themselves and are joined first, which keeps listeners coming and going
    // for as long as changes are made.
    done.store(true);
    listeners.join();
    EXPECT_TRUE(device->isRunning());
    // Destroyed while still started, with no stop before it. The check below expects that to end
    // the running state as well.
    ASSERT_EQ(device->destroyIOProc(main), status::ok);
    ASSERT_EQ(device->destroyIOProc(extra), status::ok);
    EXPECT_FALSE(device->isRunning());
    EXPECT_TRUE(framesOk.load());
    EXPECT_GT(cycles.load(), 0);
}

TEST(Listeners, RemovalWaitsForARunningListener)
{
    DeviceSystem system{test::virtualOnly()};
    auto device = system.defaultVirtualDevice();
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::atomic<bool> removed{false};
    std::atomic<bool> calledAfterRemoval{false};
    // The 30 ms sleep holds the listener open so that the removal below overlaps it. The finished
    // flag is set only at the end, which tells a removal that waited from one that did not.
    const ListenerID id = device->addPropertyListener(Property::bufferFrameSize, [&](DeviceID, Property) {
        if (removed.load())
            calledAfterRemoval.store(true);
        inside.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        finished.store(true);
    });
    ASSERT_EQ(device->setBufferFrameSize(128), status::ok);
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    EXPECT_TRUE(device->removePropertyListener(id));
    EXPECT_TRUE(finished.load()) << "removal returned while the listener ran";
    // Set only after removal has returned, so the call that was already running is not counted as
    // a late one.
    removed.store(true);
    ASSERT_EQ(device->setBufferFrameSize(256), status::ok);
    // Flushing first gives a delivery that is still queued the chance to show itself before the
    // flag is read.
    system.flushNotifications();
    EXPECT_FALSE(calledAfterRemoval.load());
}

TEST(Listeners, DeliveryIsSerialAndOffTheCallingThread)
{
    DeviceSystem system{test::virtualOnly()};
    auto device = system.defaultVirtualDevice();
    std::atomic<int> concurrent{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> calls{0};
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> onCaller{false};
    auto listener = [&](DeviceID, Property) {
        // fetch_add returns the value before the addition, so anything but 0 means another call is
        // still inside. The sleep below widens the window in which an overlap would be caught.
        if (concurrent.fetch_add(1) != 0)
            overlapped.store(true);
        if (std::this_thread::get_id() == caller)
            onCaller.store(true);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        calls.fetch_add(1);
        concurrent.fetch_sub(1);
    };
    // One listener serves both properties, so calls for different properties must not overlap
    // either.
    device->addPropertyListener(Property::safetyOffset, listener);
    device->addPropertyListener(Property::latency, listener);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < 50; ++i) {
                // The value is unique to each thread and pass: pass 2 of thread 3 gives 11, and
                // thread 0 only produces multiples of 4. No setter therefore repeats a value
                // another thread has just set.
                device->setSafetyOffset(Direction::output, i * 4 + std::uint32_t(t));
                device->setLatency(Direction::input, i * 4 + std::uint32_t(t));
            }
        });
    for (auto& th : threads)
        th.join();
    system.flushNotifications();
    // Only some delivery is required, not one for each of the 400 calls.
    EXPECT_GT(calls.load(), 0);
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(onCaller.load());
}

} // namespace
} // namespace korvo::device
