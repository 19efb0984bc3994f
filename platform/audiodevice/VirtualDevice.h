#pragma once
// A device that lives in the program itself: always present (the embedded default
// when no other device is there), with configurable streams, rates and buffer sizes.
//
// Two clocks:
//  - paced: an I/O thread of its own that renders a buffer, then sleeps until the
//    next buffer is due; input is silence and output is discarded;
//  - manual: nothing runs by itself; cycle() renders one buffer on the calling
//    thread, with input injected per channel (injectInput) and the output kept per
//    channel (capturedOutput). In this mode the device is single-threaded: cycle(),
//    injectInput(), capturedOutput() and clearCapturedOutput() are called from one
//    thread, and not from inside a cycle.

#include "platform/core/Thread.h"
#include "platform/audiodevice/Device.h"

#include <atomic>
#include <span>
#include <thread>

namespace korvo::device {

enum class VirtualClock : std::uint8_t { paced, manual };

struct VirtualDeviceConfig {
    std::string uid;  // empty: a UID made from the device's ID
    std::string name = "Virtual Device"; // shown as a strip's source: "Virtual Device 1-2"
    std::vector<std::uint32_t> inputStreams{2};  // channels per input stream
    std::vector<std::uint32_t> outputStreams{2}; // channels per output stream
    std::vector<std::string> inputChannelNames;  // optional, per channel
    std::vector<std::string> outputChannelNames;
    double sampleRate = 44100;
    std::vector<SampleRateRange> availableSampleRates{
        {44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}};
    std::uint32_t bufferFrameSize = 512;
    FrameSizeRange bufferFrameSizeRange{16, 4096};
    std::uint32_t inputLatency = 0;
    std::uint32_t outputLatency = 0;
    std::uint32_t inputSafetyOffset = 0;
    std::uint32_t outputSafetyOffset = 0;
    std::vector<DataSource> inputDataSources; // empty: no choice of sources
    VirtualClock clock = VirtualClock::paced;
};

class VirtualDevice final : public Device {
public:
    VirtualDevice(VirtualDeviceConfig config, std::shared_ptr<detail::Notifier> notifier);
    ~VirtualDevice() override;

    VirtualClock clock() const noexcept { return clock_.load(std::memory_order_acquire); }
    // Switching clocks while running: error::illegalOperation.
    Status setClock(VirtualClock clock);

    // --- manual clock
    // Renders one buffer of bufferFrameSize() frames. error::illegalOperation with a
    // paced clock, error::notRunning when no io proc is started, error::badDevice
    // while the device is not present.
    Status cycle();
    // Appends samples to an input channel's queue (0-based channel index). Each cycle
    // takes the next frames of every queue; a queue that runs dry gives silence.
    Status injectInput(std::uint32_t channel, std::span<const float> samples);
    void clearInput();
    // Everything the device played on an output channel (0-based) since the last
    // clear, one cycle after another.
    std::vector<float> capturedOutput(std::uint32_t channel) const;
    void clearCapturedOutput();

    // --- test drivers (each notifies its property)
    Status setLatency(Direction direction, std::uint32_t frames);
    Status setSafetyOffset(Direction direction, std::uint32_t frames);
    // Replaces a section's streams (channels per stream); stops and restarts the
    // I/O thread around the change when running.
    Status setStreams(Direction direction, std::vector<std::uint32_t> streamChannels,
                      std::vector<std::string> channelNames = {});
    void setInputDataSources(std::vector<DataSource> sources, std::uint32_t current);
    // Plugs the device in or out: while out it is not listed and does not run.
    void setPresent(bool present);
    // Reports a processor overload as the I/O thread would.
    void signalOverload() noexcept { notify(Property::processorOverload); }

protected:
    Status startIO() override;
    void stopIO() override;
    Status applySampleRate(double rate) override;
    Status applyBufferFrameSize(std::uint32_t frames) override;

private:
    void allocateBuffers();
    void pacedLoop();
    void startThread();
    void stopThread();

    std::atomic<VirtualClock> clock_;
    // Per-channel buffers of maxCycleFrames() samples, and the pointer arrays into them.
    std::vector<std::vector<float>> inBuffers_, outBuffers_;
    std::vector<const float*> inPointers_;
    std::vector<float*> outPointers_;
    std::uint32_t capacity_ = 0; // frames per buffer above
    // Manual clock only.
    // Injected input per channel: the samples from `read` on are still to play.
    struct InputQueue {
        std::vector<float> samples;
        std::size_t read = 0;
    };
    std::vector<InputQueue> injected_;
    std::vector<std::vector<float>> captured_;
    std::uint64_t manualHostTime_ = 0;

    core::Thread thread_; // the paced clock's I/O thread
    std::atomic<bool> stopThread_{false};
};

} // namespace korvo::device
