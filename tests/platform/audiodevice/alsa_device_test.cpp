// The ALSA backend: on the machine's sound cards where there are any, and on ALSA's
// "null" PCM (which plays into nothing and records silence) for the I/O thread itself.
#include "platform/audiodevice/AlsaDevice.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/Notifier.h"
#include "support/DeviceTestSupport.h"

#include <gtest/gtest.h>

namespace korvo::device {
namespace {

using test::eventually;

// Runs an io proc on a device until it saw a few cycles, then stops it.
void runBriefly(Device& device, std::uint32_t expectedFrames)
{
    // The proc writes these from the device's I/O thread while the test thread polls them, so they
    // are atomics rather than plain variables.
    std::atomic<int> cycles{0};
    std::atomic<std::uint32_t> frames{0};
    std::atomic<bool> silentInput{true};
    IOProcID proc = 0;
    // The ASSERT macros return from the enclosing function on failure, which is why this helper
    // returns void. They leave only the helper, so the calling test goes on with its next
    // statement.
    ASSERT_EQ(device.createIOProc(
                  [&](const IOCycle& c) {
                      frames.store(c.frames);
                      // One nonzero sample in any cycle clears the flag for good. A device without
                      // input channels skips the loop and leaves it true.
                      for (std::uint32_t ch = 0; ch < c.input.count; ++ch)
                          for (std::uint32_t i = 0; i < c.frames; ++i)
                              if (c.input.channel(ch)[i] != 0.0f)
                                  silentInput.store(false);
                      cycles.fetch_add(1);
                  },
                  proc),
              status::ok);
    ASSERT_EQ(device.start(proc), status::ok);
    EXPECT_TRUE(device.isRunning());
    EXPECT_TRUE(eventually([&] { return cycles.load() > 3; })) << "the I/O thread does not run";
    // Zero means the caller makes no claim about the cycle size. Otherwise the size of the latest
    // cycle is compared.
    if (expectedFrames) {
        EXPECT_EQ(frames.load(), expectedFrames);
    }
    EXPECT_TRUE(silentInput.load());
    ASSERT_EQ(device.stop(proc), status::ok);
    // Read only once stop has returned, so any later increment means a call that came too late. At
    // 48 kHz a 256-frame cycle takes about 5.3 ms, so the 20 ms pause would let about three of
    // them show.
    const int after = cycles.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(cycles.load(), after) << "a stopped io proc was called";
    EXPECT_FALSE(device.isRunning());
    ASSERT_EQ(device.destroyIOProc(proc), status::ok);
}

TEST(AlsaDevice, EverySoundCardIsADeviceThatRuns)
{
    SystemOptions options;
    options.jack = false;
    DeviceSystem system(options);
    std::vector<std::shared_ptr<Device>> cards;
    // With JACK switched off the list can still hold devices that are not sound cards, so the kind
    // decides what is tested.
    for (DeviceID id : system.devices())
        if (auto d = system.device(id); d->kind() == DeviceKind::alsa)
            cards.push_back(d);
    if (cards.empty())
        GTEST_SKIP() << "no ALSA sound card on this machine";
    for (const auto& card : cards) {
        SCOPED_TRACE(card->uid());
        // A search from the back that may start no later than index 0 can only match there, so
        // this is a prefix test: "alsa:x" gives 0, a uid with another start gives npos.
        EXPECT_EQ(card->uid().rfind("alsa:", 0), 0u);
        EXPECT_FALSE(card->name().empty());
        // The sum lets a card pass that only plays or only records.
        EXPECT_GT(card->channelCount(Direction::input) + card->channelCount(Direction::output), 0u);
        runBriefly(*card, 0);
    }
}

TEST(AlsaDevice, TheIOThreadRunsOnTheNullPCM)
{
    // The device is built directly on a notifier here, so the test needs no DeviceSystem and no
    // sound card.
    auto notifier = std::make_shared<detail::Notifier>();
    auto device = AlsaDevice::forPCM("null", "alsa:null", "Null", notifier);
    if (!device)
        GTEST_SKIP() << "ALSA's null PCM is not available on this machine";
    EXPECT_EQ(device->kind(), DeviceKind::alsa);
    EXPECT_TRUE(device->isAlive());
    EXPECT_GT(device->channelCount(Direction::output), 0u);
    EXPECT_FALSE(device->availableSampleRates().empty());
    runBriefly(*device, device->bufferFrameSize());

    // A new period size reopens the streams.
    const FrameSizeRange range = device->bufferFrameSizeRange();
    // Picks a size that differs from the current one, so the call is a real change: 256 becomes
    // 512, anything else becomes 256.
    const std::uint32_t other = device->bufferFrameSize() == 256 ? 512 : 256;
    ASSERT_TRUE(range.contains(other));
    ASSERT_EQ(device->setBufferFrameSize(other), status::ok);
    EXPECT_EQ(device->bufferFrameSize(), other);
    runBriefly(*device, other);
}

} // namespace
} // namespace korvo::device
