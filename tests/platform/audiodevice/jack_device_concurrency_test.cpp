// The JACK process thread against io procs started and stopped from other threads.
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "support/DeviceTestSupport.h"
#include "support/JackTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvo::device {
namespace {

TEST(JackConcurrency, IoProcsStartAndStopFromManyThreadsWhileTheServerRuns)
{
    const std::string server = test::testServerName();
    ASSERT_TRUE(test::serverAnswers(server)) << "no JACK server '" << server << "' answers";
    SystemOptions options;
    options.alsa = false;
    options.jackServerName = server;
    DeviceSystem system(options);
    auto jack = system.jackDevice();
    ASSERT_TRUE(jack && jack->isAlive());

    constexpr int threads = 4;
    // Each worker has its own counter, because the procs of the other workers may go on running
    // while it checks that its own has stopped.
    std::atomic<int> calls[threads] = {};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            IOProcID proc = 0;
            // A failed ASSERT inside the lambda ends only this worker; the others carry on and are
            // still joined.
            ASSERT_EQ(jack->createIOProc(
                          [&, t](const IOCycle& c) {
                              for (std::uint32_t ch = 0; ch < c.output.count; ++ch)
                                  c.output.channel(ch)[0] += 0.01f;
                              calls[t].fetch_add(1);
                          },
                          proc),
                      status::ok);
            for (int i = 0; i < 10; ++i) {
                ASSERT_EQ(jack->start(proc), status::ok);
                // A server period longer than 3 ms can let a round pass without a single call, so
                // no round demands one. Only the total over all workers and rounds must be above
                // zero.
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                ASSERT_EQ(jack->stop(proc), status::ok);
                // Taken after stop has returned, so a further call within the next millisecond
                // shows up as a difference.
                const int after = calls[t].load();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                EXPECT_EQ(calls[t].load(), after) << "a stopped io proc was called";
            }
            ASSERT_EQ(jack->destroyIOProc(proc), status::ok);
        });
    }
    for (auto& w : workers)
        w.join();
    // Every worker has stopped and destroyed its proc by now, so nothing should keep the device
    // running.
    EXPECT_FALSE(jack->isRunning());
    int total = 0;
    for (auto& c : calls)
        total += c.load();
    EXPECT_GT(total, 0);
}

} // namespace
} // namespace korvo::device
