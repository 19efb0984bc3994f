#include "platform/audiodevice/Device.h"

#include "platform/audiodevice/Notifier.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <thread>

namespace korvo::device {

namespace detail {
std::uint32_t nextObjectID() noexcept
{
    static std::atomic<std::uint32_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}
} // namespace detail

namespace {
// The device whose renderCycle runs on this thread, if any.
thread_local const Device* t_cycleDevice = nullptr;

std::vector<std::uint32_t> allProperties()
{
    return {std::uint32_t(Property::nominalSampleRate), std::uint32_t(Property::bufferFrameSize),
            std::uint32_t(Property::safetyOffset),      std::uint32_t(Property::ioCycleUsage),
            std::uint32_t(Property::processorOverload), std::uint32_t(Property::latency),
            std::uint32_t(Property::running),           std::uint32_t(Property::alive),
            std::uint32_t(Property::streamConfiguration), std::uint32_t(Property::availableSampleRates),
            std::uint32_t(Property::dataSource),        std::uint32_t(Property::name)};
}

constexpr std::size_t index(Direction d) { return d == Direction::input ? 0 : 1; }
} // namespace

struct Device::ProcEntry {
    IOProcID id = 0;
    IOProc proc;
    bool started = false;
};

// Everything the I/O thread reads, built off the I/O thread and swapped in whole.
struct Device::IOPlan {
    std::vector<std::shared_ptr<ProcEntry>> keep; // keeps the procs alive while published
    std::vector<IOProc*> procs;                   // started procs in creation order
    std::uint32_t inCapacity = 0;
    std::uint32_t outCapacity = 0;
    std::uint32_t maxFrames = 0;
    // Written by the I/O thread only (descriptor storage for the cycle's lists).
    std::vector<AudioBuffer> inBuffers, outBuffers, mixBuffers;
    std::vector<float> mix; // outCapacity x maxFrames, for the second and later procs
};

Device::Device(DeviceKind kind, std::string uid, std::string name, std::shared_ptr<detail::Notifier> notifier)
    : id_(detail::nextObjectID()), kind_(kind), uid_(std::move(uid)), notifier_(std::move(notifier)),
      name_(std::move(name))
{
    listeners_ = detail::makeListenerSet(notifier_, allProperties());
}

Device::~Device()
{
    listeners_->clear();
    delete plan_.exchange(nullptr);
}

std::string Device::name() const
{
    std::lock_guard lock(configMutex_);
    return name_;
}

void Device::setObserver(std::weak_ptr<detail::DeviceObserver> observer)
{
    std::lock_guard lock(configMutex_);
    observer_ = std::move(observer);
}

// ---------------------------------------------------------------------------
// Streams and channels

std::vector<StreamInfo> Device::streams(Direction direction) const
{
    std::lock_guard lock(configMutex_);
    return section(direction).streams;
}

std::uint32_t Device::channelCount(Direction direction) const
{
    std::lock_guard lock(configMutex_);
    return section(direction).channels;
}

std::optional<std::string> Device::channelName(Direction direction, std::uint32_t channel) const
{
    std::lock_guard lock(configMutex_);
    const Section& s = section(direction);
    if (channel == 0 || channel > s.channelNames.size() || s.channelNames[channel - 1].empty())
        return std::nullopt;
    return s.channelNames[channel - 1];
}

StreamDescription Device::streamFormat(Direction direction) const
{
    return canonicalFormat(nominalSampleRate(), channelCount(direction));
}

void Device::setSection(Direction direction, SectionConfig config)
{
    {
        std::lock_guard lock(configMutex_);
        Section& s = section(direction);
        // Keep stream IDs for streams that stay in place.
        std::vector<StreamInfo> streams;
        std::uint32_t start = 1;
        for (std::size_t i = 0; i < config.streamChannels.size(); ++i) {
            StreamInfo info;
            info.id = i < s.streams.size() ? s.streams[i].id : detail::nextObjectID();
            info.direction = direction;
            info.name = i < config.streamNames.size() ? config.streamNames[i] : std::string();
            info.channels = config.streamChannels[i];
            info.startingChannel = start;
            start += info.channels;
            streams.push_back(std::move(info));
        }
        s.streams = std::move(streams);
        s.channels = start - 1;
        s.channelNames = std::move(config.channelNames);
        s.channelNames.resize(s.channels);
    }
    refreshIOPlan();
    notifySetting(Property::streamConfiguration);
}

// ---------------------------------------------------------------------------
// Timing

std::vector<SampleRateRange> Device::availableSampleRates() const
{
    std::lock_guard lock(configMutex_);
    return rates_;
}

FrameSizeRange Device::bufferFrameSizeRange() const
{
    std::lock_guard lock(configMutex_);
    return frameRange_;
}

Status Device::setNominalSampleRate(double rate)
{
    if (!isAlive())
        return error::badDevice;
    if (!(rate > 0))
        return error::badValue;
    if (rate == nominalSampleRate())
        return status::ok;
    const auto rates = availableSampleRates();
    if (std::none_of(rates.begin(), rates.end(), [&](const SampleRateRange& r) { return r.contains(rate); }))
        return error::badValue;
    auto run = lockRunState();
    return applySampleRate(rate);
}

Status Device::setBufferFrameSize(std::uint32_t frames)
{
    if (!isAlive())
        return error::badDevice;
    if (frames == bufferFrameSize())
        return status::ok;
    if (!bufferFrameSizeRange().contains(frames))
        return error::badValue;
    auto run = lockRunState();
    return applyBufferFrameSize(frames);
}

Status Device::applySampleRate(double) { return error::unsupportedOperation; }
Status Device::applyBufferFrameSize(std::uint32_t) { return error::unsupportedOperation; }

std::uint32_t Device::maxCycleFrames() const { return bufferFrameSizeRange().maximum; }

std::uint32_t Device::latency(Direction direction) const noexcept
{
    return latency_[index(direction)].load(std::memory_order_acquire);
}

std::uint32_t Device::safetyOffset(Direction direction) const noexcept
{
    return safety_[index(direction)].load(std::memory_order_acquire);
}

Status Device::setIOCycleUsage(float usage)
{
    if (std::isnan(usage))
        return error::badValue;
    // A usage of 0 would leave io procs no time at all; the smallest kept is 1%.
    const float clamped = std::clamp(usage, 0.01f, 1.0f);
    if (ioCycleUsage_.exchange(clamped, std::memory_order_acq_rel) != clamped)
        notify(Property::ioCycleUsage);
    return status::ok;
}

void Device::storeSampleRate(double rate) noexcept
{
    if (sampleRate_.exchange(rate, std::memory_order_acq_rel) != rate)
        notifySetting(Property::nominalSampleRate);
}

void Device::storeBufferFrameSize(std::uint32_t frames) noexcept
{
    if (bufferFrames_.exchange(frames, std::memory_order_acq_rel) != frames)
        notifySetting(Property::bufferFrameSize);
}

void Device::storeLatency(Direction direction, std::uint32_t frames) noexcept
{
    if (latency_[index(direction)].exchange(frames, std::memory_order_acq_rel) != frames)
        notifySetting(Property::latency);
}

void Device::storeSafetyOffset(Direction direction, std::uint32_t frames) noexcept
{
    if (safety_[index(direction)].exchange(frames, std::memory_order_acq_rel) != frames)
        notifySetting(Property::safetyOffset);
}

void Device::setAvailableSampleRates(std::vector<SampleRateRange> rates)
{
    {
        std::lock_guard lock(configMutex_);
        if (rates_ == rates)
            return;
        rates_ = std::move(rates);
    }
    notifySetting(Property::availableSampleRates);
}

void Device::setBufferFrameSizeRange(FrameSizeRange range)
{
    bool grew;
    {
        std::lock_guard lock(configMutex_);
        grew = range.maximum > frameRange_.maximum;
        frameRange_ = range;
    }
    if (grew)
        refreshIOPlan();
}

void Device::setName(std::string name)
{
    {
        std::lock_guard lock(configMutex_);
        if (name_ == name)
            return;
        name_ = std::move(name);
    }
    notify(Property::name);
}

// ---------------------------------------------------------------------------
// Data sources

Status Device::dataSources(Direction direction, std::vector<DataSource>& out) const
{
    std::lock_guard lock(configMutex_);
    const Section& s = section(direction);
    if (s.sources.empty())
        return error::unknownProperty;
    out = s.sources;
    return status::ok;
}

Status Device::currentDataSource(Direction direction, std::uint32_t& out) const
{
    std::lock_guard lock(configMutex_);
    const Section& s = section(direction);
    if (s.sources.empty())
        return error::unknownProperty;
    out = s.currentSource;
    return status::ok;
}

Status Device::setCurrentDataSource(Direction direction, std::uint32_t sourceID)
{
    {
        std::lock_guard lock(configMutex_);
        Section& s = section(direction);
        if (s.sources.empty())
            return error::unknownProperty;
        if (std::none_of(s.sources.begin(), s.sources.end(), [&](const DataSource& d) { return d.id == sourceID; }))
            return error::badValue;
        if (s.currentSource == sourceID)
            return status::ok;
        s.currentSource = sourceID;
    }
    notify(Property::dataSource);
    return status::ok;
}

Status Device::dataSourceName(Direction direction, std::uint32_t sourceID, std::string& out) const
{
    std::lock_guard lock(configMutex_);
    const Section& s = section(direction);
    if (s.sources.empty())
        return error::unknownProperty;
    for (const DataSource& d : s.sources) {
        if (d.id == sourceID) {
            out = d.name;
            return status::ok;
        }
    }
    return error::badValue;
}

void Device::setDataSources(Direction direction, std::vector<DataSource> sources, std::uint32_t current)
{
    {
        std::lock_guard lock(configMutex_);
        Section& s = section(direction);
        s.sources = std::move(sources);
        s.currentSource = current;
    }
    notify(Property::dataSource);
}

// ---------------------------------------------------------------------------
// Liveness and listeners

void Device::setAlive(bool alive)
{
    if (alive)
        announcing_.store(true, std::memory_order_release);
    if (alive_.exchange(alive, std::memory_order_acq_rel) == alive)
        return;
    notify(Property::alive);
    if (wantsToRun())
        notify(Property::running);
    if (alive)
        announceHeldSettings();
    std::shared_ptr<detail::DeviceObserver> observer;
    {
        std::lock_guard lock(configMutex_);
        observer = observer_.lock();
    }
    if (observer)
        observer->deviceAliveChanged(id_);
}

namespace {
// The settings whose changes a gone device holds back, by bit.
constexpr Property heldBackSettings[] = {Property::nominalSampleRate, Property::bufferFrameSize,
                                         Property::safetyOffset,      Property::latency,
                                         Property::streamConfiguration, Property::availableSampleRates};

constexpr std::uint32_t settingBit(Property property) noexcept
{
    for (std::size_t i = 0; i < std::size(heldBackSettings); ++i)
        if (heldBackSettings[i] == property)
            return 1u << i;
    return 0;
}
} // namespace

// The bit is set before alive is read, and whoever takes it announces it: a
// change racing with the device's return is announced once, after the return.
void Device::notifySetting(Property property) noexcept
{
    if (!announcing_.load(std::memory_order_acquire))
        return; // the device is still being set up
    heldSettings_.fetch_or(settingBit(property), std::memory_order_acq_rel);
    if (alive_.load(std::memory_order_acquire))
        announceHeldSettings();
}

void Device::announceHeldSettings() noexcept
{
    const std::uint32_t held = heldSettings_.exchange(0, std::memory_order_acq_rel);
    for (std::size_t i = 0; i < std::size(heldBackSettings); ++i)
        if (held & (1u << i))
            notify(heldBackSettings[i]);
}

void Device::notify(Property property) noexcept
{
    if (!announcing_.load(std::memory_order_acquire))
        return; // the device is still being set up
    listeners_->post(std::uint32_t(property));
}

ListenerID Device::addPropertyListener(Property property, PropertyListener listener)
{
    if (!listener)
        return 0;
    return listeners_->add(std::uint32_t(property),
                           [id = id_, fn = std::move(listener)](std::uint32_t key) { fn(id, Property(key)); });
}

bool Device::removePropertyListener(ListenerID listener)
{
    return listeners_->remove(listener);
}

// ---------------------------------------------------------------------------
// Io procs

Status Device::createIOProc(IOProc proc, IOProcID& out)
{
    if (!proc)
        return error::badValue;
    auto entry = std::make_shared<ProcEntry>();
    entry->proc = std::move(proc);
    std::lock_guard lock(controlMutex_);
    entry->id = nextProc_++;
    procs_.push_back(entry);
    out = entry->id;
    return status::ok;
}

Status Device::destroyIOProc(IOProcID proc)
{
    Status s = stop(proc);
    if (s != status::ok)
        return s;
    std::lock_guard lock(controlMutex_);
    std::erase_if(procs_, [&](const auto& e) { return e->id == proc; });
    return status::ok;
}

bool Device::isStarted(IOProcID proc) const
{
    std::lock_guard lock(controlMutex_);
    for (const auto& e : procs_)
        if (e->id == proc)
            return e->started;
    return false;
}

Status Device::start(IOProcID proc)
{
    // Serialises starts and stops with the backend's startIO/stopIO (not taken on the
    // I/O thread, where an io proc may stop itself while another thread waits for it).
    auto run = lockRunState();
    bool first = false;
    {
        std::lock_guard lock(controlMutex_);
        auto it = std::find_if(procs_.begin(), procs_.end(), [&](const auto& e) { return e->id == proc; });
        if (it == procs_.end())
            return error::illegalOperation;
        if ((*it)->started)
            return status::ok;
        if (!isAlive())
            return error::badDevice;
        first = std::none_of(procs_.begin(), procs_.end(), [](const auto& e) { return e->started; });
        (*it)->started = true;
        if (first)
            resetSampleTime_.store(true, std::memory_order_release);
        publishPlanLocked();
    }
    if (!first)
        return status::ok;
    const Status s = startIO();
    if (s != status::ok) {
        std::lock_guard lock(controlMutex_);
        for (auto& e : procs_)
            if (e->id == proc)
                e->started = false;
        publishPlanLocked();
        return s;
    }
    setRunning(true);
    return status::ok;
}

Status Device::stop(IOProcID proc)
{
    auto run = lockRunState();
    bool last = false;
    {
        std::lock_guard lock(controlMutex_);
        auto it = std::find_if(procs_.begin(), procs_.end(), [&](const auto& e) { return e->id == proc; });
        if (it == procs_.end())
            return error::illegalOperation;
        if (!(*it)->started)
            return status::ok;
        (*it)->started = false;
        last = std::none_of(procs_.begin(), procs_.end(), [](const auto& e) { return e->started; });
        publishPlanLocked();
    }
    if (last) {
        stopIO();
        setRunning(false);
    }
    return status::ok;
}

void Device::shutdownIO()
{
    announcing_.store(false, std::memory_order_release);
    listeners_->clear();
    auto run = lockRunState();
    bool wasRunning;
    {
        std::lock_guard lock(controlMutex_);
        wasRunning = std::any_of(procs_.begin(), procs_.end(), [](const auto& e) { return e->started; });
        for (auto& e : procs_)
            e->started = false;
        publishPlanLocked();
    }
    if (wasRunning) {
        stopIO();
        setRunning(false);
    }
}

void Device::setRunning(bool running)
{
    if (running_.exchange(running, std::memory_order_acq_rel) != running && isAlive())
        notify(Property::running);
}

void Device::refreshIOPlan()
{
    std::lock_guard lock(controlMutex_);
    publishPlanLocked();
}

bool Device::inCycle() const noexcept { return t_cycleDevice == this; }

std::unique_lock<std::mutex> Device::lockRunState()
{
    std::unique_lock run(runMutex_, std::defer_lock);
    if (!inCycle())
        run.lock();
    return run;
}

void Device::waitForCycleBoundary() const
{
    if (inCycle())
        return;
    const std::uint64_t seq = cycleSeq_.load(std::memory_order_seq_cst);
    if (!(seq & 1))
        return; // no cycle running; the next one sees what was published before this call
    while (cycleSeq_.load(std::memory_order_seq_cst) == seq)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void Device::publishPlanLocked()
{
    auto plan = std::make_unique<IOPlan>();
    for (const auto& e : procs_) {
        if (e->started) {
            plan->keep.push_back(e);
            plan->procs.push_back(&e->proc);
        }
    }
    {
        std::lock_guard lock(configMutex_);
        plan->inCapacity = input_.channels;
        plan->outCapacity = output_.channels;
    }
    plan->maxFrames = maxCycleFrames();
    plan->inBuffers.resize(plan->inCapacity);
    plan->outBuffers.resize(plan->outCapacity);
    if (plan->procs.size() > 1) {
        plan->mixBuffers.resize(plan->outCapacity);
        plan->mix.assign(std::size_t(plan->outCapacity) * plan->maxFrames, 0.0f);
    }
    std::unique_ptr<IOPlan> old(plan_.exchange(plan.release(), std::memory_order_seq_cst));
    if (inCycle()) {
        // Called from an io proc: the running cycle may still use the old plan.
        if (old)
            retired_.push_back(std::move(old));
        return;
    }
    waitForCycleBoundary();
    retired_.clear();
}

void Device::renderCycle(std::uint32_t frames, const float* const* in, std::uint32_t inCount, float* const* out,
                         std::uint32_t outCount, std::uint64_t hostTime) noexcept
{
    t_cycleDevice = this;
    cycleSeq_.fetch_add(1, std::memory_order_seq_cst);
    IOPlan* plan = plan_.load(std::memory_order_seq_cst);

    for (std::uint32_t c = 0; c < outCount; ++c)
        std::memset(out[c], 0, sizeof(float) * frames);

    if (resetSampleTime_.exchange(false, std::memory_order_acq_rel))
        sampleTime_ = 0;

    if (plan && !plan->procs.empty()) {
        const double rate = nominalSampleRate();
        const std::uint32_t bytes = frames * std::uint32_t(sizeof(float));
        const std::uint32_t nIn = std::min(inCount, plan->inCapacity);
        const std::uint32_t nOut = std::min(outCount, plan->outCapacity);
        for (std::uint32_t c = 0; c < nIn; ++c)
            plan->inBuffers[c] = AudioBuffer{1, bytes, const_cast<float*>(in[c])};
        for (std::uint32_t c = 0; c < nOut; ++c)
            plan->outBuffers[c] = AudioBuffer{1, bytes, out[c]};

        IOCycle cycle;
        cycle.frames = frames;
        cycle.input = BufferList{nIn, plan->inBuffers.data()};
        cycle.output = BufferList{nOut, plan->outBuffers.data()};
        const auto framesToNanos = [rate](double f) -> std::uint64_t {
            return rate > 0 ? std::uint64_t(std::llround(f * 1e9 / rate)) : 0;
        };
        TimeStamp now;
        now.sampleTime = sampleTime_;
        now.hostTime = hostTime;
        now.rateScalar = 1.0;
        now.flags = timeStampFlags::sampleHostTimeValid | timeStampFlags::rateScalarValid;
        cycle.now = now;
        cycle.inputTime = now;
        cycle.outputTime = now;
        cycle.outputTime.sampleTime = sampleTime_ + frames;
        cycle.outputTime.hostTime = hostTime + framesToNanos(frames);

        (*plan->procs[0])(cycle);

        if (plan->procs.size() > 1 && frames <= plan->maxFrames) {
            IOCycle mixCycle = cycle;
            for (std::uint32_t c = 0; c < nOut; ++c)
                plan->mixBuffers[c] = AudioBuffer{1, bytes, plan->mix.data() + std::size_t(c) * plan->maxFrames};
            mixCycle.output = BufferList{nOut, plan->mixBuffers.data()};
            for (std::size_t p = 1; p < plan->procs.size(); ++p) {
                for (std::uint32_t c = 0; c < nOut; ++c)
                    std::memset(plan->mixBuffers[c].data, 0, bytes);
                (*plan->procs[p])(mixCycle);
                for (std::uint32_t c = 0; c < nOut; ++c) {
                    const float* src = static_cast<const float*>(plan->mixBuffers[c].data);
                    float* dst = out[c];
                    for (std::uint32_t i = 0; i < frames; ++i)
                        dst[i] += src[i];
                }
            }
        }
    }

    sampleTime_ += frames;
    cycleSeq_.fetch_add(1, std::memory_order_seq_cst);
    t_cycleDevice = nullptr;
}

} // namespace korvo::device
