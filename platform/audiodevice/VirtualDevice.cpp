/*
 * Renders a software-only device through renderCycle(), driven by one of two clocks. With the
 * paced clock, startIO() starts a thread whose loop renders and then sleeps until the next
 * deadline; with the manual clock it only notes a start time, and cycle() renders on the caller's
 * thread. Both share the channel buffers and pointer arrays that allocateBuffers() sizes for the
 * largest cycle, so a change of streams stops the thread first. Injected samples pass from
 * injectInput() through cycle() into the render, and the output of each manual cycle is collected
 * for capturedOutput().
 */
#include "platform/audiodevice/VirtualDevice.h"

#include "platform/core/HostTime.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace korvo::device {

namespace {
// Without a configured UID the name decides it, so two such devices of the same name get equal
// UIDs.
std::string uidFor(const VirtualDeviceConfig& config)
{
    return config.uid.empty() ? "korvo.virtual." + config.name : config.uid;
}

// Sleeps until a host time (monotonic nanoseconds).
void sleepUntil(std::uint64_t hostTime)
{
    // The deadline is absolute, so a sleep broken by a signal is repeated with the same values and
    // does not grow longer; a deadline already past returns at once. 1,500,000,000 splits into 1 s
    // and 500,000,000 ns.
    timespec ts;
    ts.tv_sec = time_t(hostTime / 1'000'000'000u);
    ts.tv_nsec = long(hostTime % 1'000'000'000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}
} // namespace

VirtualDevice::VirtualDevice(VirtualDeviceConfig config, std::shared_ptr<detail::Notifier> notifier)
    : Device(DeviceKind::virtualDevice, uidFor(config), config.name, std::move(notifier)), clock_(config.clock)
{
    // Ranges and sections go in before allocateBuffers(), which reads the cycle limit and the
    // channel counts; the device is marked alive last, once its buffers exist.
    setBufferFrameSizeRange(config.bufferFrameSizeRange);
    setAvailableSampleRates(config.availableSampleRates);
    storeSampleRate(config.sampleRate);
    storeBufferFrameSize(std::clamp(config.bufferFrameSize, config.bufferFrameSizeRange.minimum,
                                    config.bufferFrameSizeRange.maximum));
    storeLatency(Direction::input, config.inputLatency);
    storeLatency(Direction::output, config.outputLatency);
    storeSafetyOffset(Direction::input, config.inputSafetyOffset);
    storeSafetyOffset(Direction::output, config.outputSafetyOffset);
    setSection(Direction::input, SectionConfig{config.inputStreams, {}, config.inputChannelNames});
    setSection(Direction::output, SectionConfig{config.outputStreams, {}, config.outputChannelNames});
    if (!config.inputDataSources.empty())
        setDataSources(Direction::input, config.inputDataSources, config.inputDataSources.front().id);
    allocateBuffers();
    setAlive(true);
}

VirtualDevice::~VirtualDevice()
{
    // The paced loop uses this object's buffers, so it is stopped here, before the members are
    // destroyed, whichever clock is set.
    shutdownIO();
    stopThread();
}

// Gives each channel a silent buffer and points the arrays at it. No cycle may be running, since
// the old buffers are freed.
void VirtualDevice::allocateBuffers()
{
    const std::uint32_t frames = maxCycleFrames();
    capacity_ = frames;
    const std::uint32_t nIn = channelCount(Direction::input);
    const std::uint32_t nOut = channelCount(Direction::output);
    inBuffers_.assign(nIn, std::vector<float>(frames, 0.0f));
    outBuffers_.assign(nOut, std::vector<float>(frames, 0.0f));
    inPointers_.resize(nIn);
    outPointers_.resize(nOut);
    for (std::uint32_t c = 0; c < nIn; ++c)
        inPointers_[c] = inBuffers_[c].data();
    for (std::uint32_t c = 0; c < nOut; ++c)
        outPointers_[c] = outBuffers_[c].data();
    // Resized, not refilled: channels that remain keep their queued input and captured output
    // across a change of streams.
    injected_.resize(nIn);
    captured_.resize(nOut);
}

Status VirtualDevice::setClock(VirtualClock clock)
{
    // Setting the clock already in use succeeds even while running; only a real change is refused
    // then, because startIO() and stopIO() must act on the same clock.
    if (this->clock() == clock)
        return status::ok;
    if (wantsToRun())
        return error::illegalOperation;
    clock_.store(clock, std::memory_order_release);
    return status::ok;
}

// ---------------------------------------------------------------------------
// Running

Status VirtualDevice::startIO()
{
    if (clock() == VirtualClock::manual) {
        // The base of the cycle times: cycle() adds each buffer's duration to it and does not read
        // the host clock again.
        manualHostTime_ = core::hostTime();
        return status::ok;
    }
    startThread();
    return status::ok;
}

void VirtualDevice::stopIO()
{
    if (clock() == VirtualClock::paced)
        stopThread();
}

void VirtualDevice::startThread()
{
    // The paced clock plays its own buffers (the manual one may have left
    // pointers into its queues).
    for (std::size_t c = 0; c < inPointers_.size(); ++c)
        inPointers_[c] = inBuffers_[c].data();
    if (thread_.joinable())
        stopThread(); // a thread that ended itself (stopped from an io proc) is joined here
    // Cleared only after the old thread was joined; cleared earlier, the old loop could miss its
    // stop request and run on.
    stopThread_.store(false, std::memory_order_release);
    thread_ = core::Thread(core::kRenderThreadStackSize, [this] { pacedLoop(); });
}

void VirtualDevice::stopThread()
{
    stopThread_.store(true, std::memory_order_release);
    if (!thread_.joinable() || thread_.isCurrent())
        return; // on the I/O thread itself: the loop ends after this cycle
    thread_.join();
}

// The deadline advances by one buffer duration per pass, so the time a render takes does not add
// up to drift. Size and rate are read afresh each pass, so a change applies from the next cycle
// without a restart.
void VirtualDevice::pacedLoop()
{
    std::uint64_t next = core::hostTime();
    while (!stopThread_.load(std::memory_order_acquire)) {
        const std::uint32_t frames = std::min(bufferFrameSize(), capacity_);
        const double rate = nominalSampleRate();
        const std::uint64_t start = core::hostTime();
        renderCycle(frames, inPointers_.data(), std::uint32_t(inPointers_.size()), outPointers_.data(),
                    std::uint32_t(outPointers_.size()), start);
        // 512 frames at 44100 Hz give 11,609,977 ns. Without a usable rate the loop waits 10 ms
        // per pass instead of spinning.
        const std::uint64_t period = rate > 0 ? std::uint64_t(std::llround(frames * 1e9 / rate)) : 10'000'000u;
        next += period;
        const std::uint64_t now = core::hostTime();
        if (now > next) {
            // The cycle ran past the time the next one was due.
            notify(Property::processorOverload);
            // Starting again from now gives up the lost time; keeping the old deadline would
            // render a burst of cycles to catch up.
            next = now;
        }
        sleepUntil(next);
    }
}

Status VirtualDevice::applySampleRate(double rate)
{
    storeSampleRate(rate);
    return status::ok;
}

Status VirtualDevice::applyBufferFrameSize(std::uint32_t frames)
{
    // Storing the number is enough: the buffers already hold the largest cycle, and both clocks
    // cap their frames at capacity_.
    storeBufferFrameSize(frames);
    return status::ok;
}

// ---------------------------------------------------------------------------
// Manual clock

Status VirtualDevice::cycle()
{
    if (clock() != VirtualClock::manual)
        return error::illegalOperation;
    if (!isAlive())
        return error::badDevice;
    if (!wantsToRun())
        return error::notRunning;
    const std::uint32_t frames = std::min(bufferFrameSize(), capacity_);
    // A channel with a whole cycle queued plays it from the queue itself, as a
    // driver hands out its own buffers; the rest is copied and padded with
    // silence. What was played goes when more is queued (injectInput).
    const std::size_t channels = injected_.size();
    InputQueue* const queues = injected_.data();
    const float** const pointers = inPointers_.data();
    for (std::size_t c = 0; c < channels; ++c) {
        InputQueue& queue = queues[c];
        const std::size_t read = queue.read;
        // With 700 samples queued and 512 frames per cycle, the first cycle points into the queue
        // and moves read to 512; the second copies the last 188, adds 324 zeros and leaves read at
        // 700.
        const std::size_t left = queue.samples.size() - read;
        const float* const next = queue.samples.data() + read;
        if (left >= frames) {
            pointers[c] = next;
            queue.read = read + frames;
        } else {
            float* const own = inBuffers_[c].data();
            std::copy(next, next + left, own);
            std::fill(own + left, own + frames, 0.0f);
            pointers[c] = own;
            queue.read = read + left;
        }
    }
    renderCycle(frames, inPointers_.data(), std::uint32_t(inPointers_.size()), outPointers_.data(),
                std::uint32_t(outPointers_.size()), manualHostTime_);
    const double rate = nominalSampleRate();
    // Time moves by the buffer's duration, not by the real time between calls, so the render sees
    // evenly spaced cycles however fast they are driven.
    manualHostTime_ += rate > 0 ? std::uint64_t(std::llround(frames * 1e9 / rate)) : 0;
    for (std::size_t c = 0; c < outBuffers_.size(); ++c)
        captured_[c].insert(captured_[c].end(), outBuffers_[c].begin(), outBuffers_[c].begin() + frames);
    return status::ok;
}

Status VirtualDevice::injectInput(std::uint32_t channel, std::span<const float> samples)
{
    if (channel >= injected_.size())
        return error::badValue;
    // What was played goes first, once it is all played or once it
    // outweighs the rest.
    InputQueue& queue = injected_[channel];
    if (queue.read == queue.samples.size()) {
        queue.samples.clear();
        queue.read = 0;
    } else if (queue.read >= 4096 && 2 * queue.read >= queue.samples.size()) {
        // With 8192 samples of which 4096 were played, the played half is erased; with 10000 it
        // stays for now. An erase thus moves no more samples than it frees, which keeps many small
        // injections cheap.
        queue.samples.erase(queue.samples.begin(), queue.samples.begin() + std::ptrdiff_t(queue.read));
        queue.read = 0;
    }
    // This may move the queue's storage, leaving pointers from the last cycle stale until cycle()
    // or startThread() sets them again.
    queue.samples.insert(queue.samples.end(), samples.begin(), samples.end());
    return status::ok;
}

void VirtualDevice::clearInput()
{
    for (auto& q : injected_) {
        q.samples.clear();
        // Reset together with the samples: cycle() subtracts read from the size, which would wrap
        // around if read were larger.
        q.read = 0;
    }
}

std::vector<float> VirtualDevice::capturedOutput(std::uint32_t channel) const
{
    if (channel >= captured_.size())
        return {};
    return captured_[channel];
}

void VirtualDevice::clearCapturedOutput()
{
    for (auto& c : captured_)
        c.clear();
}

// ---------------------------------------------------------------------------
// Test drivers

Status VirtualDevice::setLatency(Direction direction, std::uint32_t frames)
{
    storeLatency(direction, frames);
    return status::ok;
}

Status VirtualDevice::setSafetyOffset(Direction direction, std::uint32_t frames)
{
    storeSafetyOffset(direction, frames);
    return status::ok;
}

Status VirtualDevice::setStreams(Direction direction, std::vector<std::uint32_t> streamChannels,
                                 std::vector<std::string> channelNames)
{
    // Inside a cycle the render is still using the buffers that allocateBuffers() would replace.
    if (inCycle())
        return error::illegalOperation;
    auto run = lockRunState();
    const bool paced = clock() == VirtualClock::paced && wantsToRun() && isAlive();
    if (paced)
        stopThread();
    setSection(direction, SectionConfig{std::move(streamChannels), {}, std::move(channelNames)});
    allocateBuffers();
    if (paced)
        startThread();
    return status::ok;
}

// `current` is the id of a source, not its index in the list.
void VirtualDevice::setInputDataSources(std::vector<DataSource> sources, std::uint32_t current)
{
    setDataSources(Direction::input, std::move(sources), current);
}

void VirtualDevice::setPresent(bool present)
{
    auto run = lockRunState();
    if (present == isAlive())
        return;
    // The thread is told to stop before the device is marked absent, and is started only after it
    // is marked present again, and then only if I/O is still wanted.
    if (!present) {
        if (clock() == VirtualClock::paced)
            stopThread();
        setAlive(false);
    } else {
        setAlive(true);
        if (clock() == VirtualClock::paced && wantsToRun())
            startThread();
    }
}

} // namespace korvo::device
