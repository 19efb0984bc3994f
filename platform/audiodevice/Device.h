#pragma once
// An audio device: identity, streams and channels, timing properties, io procs and
// property listeners. Backends (virtual, JACK, ALSA) derive from Device; clients
// find devices through the DeviceSystem (DeviceSystem.h).
//
// Threads. Getters and setters may be called from any non-I/O thread. Io procs run
// on the device's I/O thread. Property listeners run on the device system's
// notification thread (see Notifier.h).
//
// Io procs. A client installs an io proc (createIOProc) and starts it; the device
// runs while at least one of its io procs is started. Every started proc is called
// once per cycle in the order the procs were created; each writes its own output,
// and the device plays the sum. Stopping or destroying an io proc returns only once
// the proc can no longer be called (unless it is called from that device's own
// I/O thread, e.g. by an io proc).

#include "platform/audiodevice/DeviceTypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvo::device {

namespace detail {
class Notifier;
class ListenerSet;
// The device list, told when a device appears or goes away.
class DeviceObserver {
public:
    virtual ~DeviceObserver() = default;
    virtual void deviceAliveChanged(DeviceID device) noexcept = 0;
};
// A fresh number from the one sequence that devices and streams share.
std::uint32_t nextObjectID() noexcept;
} // namespace detail

class Device {
public:
    virtual ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // --- identity
    DeviceID id() const noexcept { return id_; }
    const std::string& uid() const noexcept { return uid_; } // persists across runs
    DeviceKind kind() const noexcept { return kind_; }
    std::string name() const;
    // False while the device is gone (a JACK server that stopped); it keeps its ID
    // and UID and comes back with them.
    bool isAlive() const noexcept { return alive_.load(std::memory_order_acquire); }

    // --- streams and channels
    std::vector<StreamInfo> streams(Direction direction) const;
    std::uint32_t channelCount(Direction direction) const;
    // Name of a device channel (1-based, as stream starting channels); nothing when
    // the device gives the channel no name.
    std::optional<std::string> channelName(Direction direction, std::uint32_t channel) const;
    // The format io procs see for a section: 32-bit float, non-interleaved, at the
    // nominal rate, one channel per device channel of the section.
    StreamDescription streamFormat(Direction direction) const;

    // --- timing
    double nominalSampleRate() const noexcept { return sampleRate_.load(std::memory_order_acquire); }
    std::vector<SampleRateRange> availableSampleRates() const;
    Status setNominalSampleRate(double rate);
    std::uint32_t bufferFrameSize() const noexcept { return bufferFrames_.load(std::memory_order_acquire); }
    FrameSizeRange bufferFrameSizeRange() const;
    Status setBufferFrameSize(std::uint32_t frames);
    std::uint32_t latency(Direction direction) const noexcept;
    std::uint32_t safetyOffset(Direction direction) const noexcept;
    // Fraction of the cycle the device leaves to io procs (0 < usage <= 1). Stored
    // and reported; backends without such a notion keep it for the client.
    float ioCycleUsage() const noexcept { return ioCycleUsage_.load(std::memory_order_acquire); }
    // Values are clamped to (0, 1]; NaN is refused with error::badValue.
    Status setIOCycleUsage(float usage);

    // --- input data sources
    // error::unknownProperty when the section offers no choice of sources (callers then
    // show defaultDataSourceName).
    Status dataSources(Direction direction, std::vector<DataSource>& out) const;
    Status currentDataSource(Direction direction, std::uint32_t& out) const;
    Status setCurrentDataSource(Direction direction, std::uint32_t sourceID);
    Status dataSourceName(Direction direction, std::uint32_t sourceID, std::string& out) const;

    // --- io procs and running
    bool isRunning() const noexcept { return running_.load(std::memory_order_acquire) && isAlive(); }
    Status createIOProc(IOProc proc, IOProcID& out);
    Status destroyIOProc(IOProcID proc);
    Status start(IOProcID proc);
    Status stop(IOProcID proc);
    bool isStarted(IOProcID proc) const;

    // --- listeners (see Notifier.h for the guarantees)
    ListenerID addPropertyListener(Property property, PropertyListener listener);
    bool removePropertyListener(ListenerID listener);

    // Internal: the device list that owns this device.
    void setObserver(std::weak_ptr<detail::DeviceObserver> observer);

protected:
    struct SectionConfig {
        std::vector<std::uint32_t> streamChannels;  // channels per stream
        std::vector<std::string> streamNames;       // optional, per stream
        std::vector<std::string> channelNames;      // optional, per device channel (index 0 = channel 1)
    };

    Device(DeviceKind kind, std::string uid, std::string name, std::shared_ptr<detail::Notifier> notifier);

    // --- backend hooks (called with the run-state lock held, see lockRunState)
    // Called when the first io proc starts; the plan with that proc is already published.
    virtual Status startIO() = 0;
    // Called when the last io proc stopped. May be called on the I/O thread itself.
    virtual void stopIO() = 0;
    // Changes the rate/size on the hardware; 0 when done (the backend then stores the
    // value with storeSampleRate/storeBufferFrameSize, at once or later).
    virtual Status applySampleRate(double rate);
    virtual Status applyBufferFrameSize(std::uint32_t frames);
    // The most frames one cycle can have (sizes the buffers for mixing io procs).
    virtual std::uint32_t maxCycleFrames() const;

    // --- for backends
    // One cycle: zeroes `out`, calls every started io proc with `in`/`out` and sums
    // their outputs. Called on the I/O thread; no lock, no allocation.
    void renderCycle(std::uint32_t frames, const float* const* in, std::uint32_t inCount, float* const* out,
                     std::uint32_t outCount, std::uint64_t hostTime) noexcept;
    // Queues a property-change notification. Real-time safe. Quiet until the device
    // was first alive (its initial values are not changes).
    void notify(Property property) noexcept;
    // Marks the device alive or gone. A device that comes back announces the
    // settings that changed while it was gone (rate, buffer size, latencies,
    // streams) after it is alive again, so that a listener acting on them finds
    // a device it can start.
    void setAlive(bool alive);
    void setName(std::string name);
    // Replaces a section's streams and channel names; notifies streamConfiguration.
    void setSection(Direction direction, SectionConfig config);
    void storeSampleRate(double rate) noexcept;       // notifies on change
    void storeBufferFrameSize(std::uint32_t frames) noexcept;
    void storeLatency(Direction direction, std::uint32_t frames) noexcept;
    void storeSafetyOffset(Direction direction, std::uint32_t frames) noexcept;
    void setAvailableSampleRates(std::vector<SampleRateRange> rates);
    void setBufferFrameSizeRange(FrameSizeRange range);
    void setDataSources(Direction direction, std::vector<DataSource> sources, std::uint32_t current);
    // True while at least one io proc is started (whether or not the device is alive).
    bool wantsToRun() const noexcept { return running_.load(std::memory_order_acquire); }
    // Rebuilds what the I/O thread uses (after a change of channel counts or of the
    // cycle size limit) and waits until the I/O thread has let go of the old one.
    void refreshIOPlan();
    // Waits until a cycle that is running now has ended (returns at once on the I/O thread).
    void waitForCycleBoundary() const;
    // Ends the device's life: no listener is called any more (one running now is
    // waited out), every io proc is stopped and the I/O thread is waited out.
    // Backends call this first thing in their destructors.
    void shutdownIO();
    // True on the I/O thread while renderCycle of this device runs.
    bool inCycle() const noexcept;
    // Held by start, stop and the rate and size setters around the backend hooks;
    // backends take it for their own reconfigurations. Not taken on the I/O thread.
    std::unique_lock<std::mutex> lockRunState();

private:
    struct ProcEntry;
    struct IOPlan;
    struct Section {
        std::vector<StreamInfo> streams;
        std::vector<std::string> channelNames;
        std::vector<DataSource> sources;
        std::uint32_t currentSource = 0;
        std::uint32_t channels = 0;
    };
    const Section& section(Direction d) const { return d == Direction::input ? input_ : output_; }
    Section& section(Direction d) { return d == Direction::input ? input_ : output_; }
    void publishPlanLocked(); // controlMutex_ held
    void setRunning(bool running);

    const DeviceID id_;
    const DeviceKind kind_;
    const std::string uid_;
    // A setting's change: announced now while the device is alive, else held
    // until it is alive again. Real-time safe.
    void notifySetting(Property property) noexcept;
    void announceHeldSettings() noexcept;

    std::shared_ptr<detail::Notifier> notifier_;
    std::shared_ptr<detail::ListenerSet> listeners_;

    mutable std::mutex configMutex_; // guards the fields down to observer_
    std::string name_;
    Section input_, output_;
    std::vector<SampleRateRange> rates_;
    FrameSizeRange frameRange_{};
    std::weak_ptr<detail::DeviceObserver> observer_;

    std::atomic<bool> alive_{false};
    std::atomic<bool> announcing_{false}; // set when the device is first alive; notify() is quiet before
    std::atomic<std::uint32_t> heldSettings_{0}; // settings changed while gone, by bit (see Device.cpp)
    std::atomic<double> sampleRate_{0};
    std::atomic<std::uint32_t> bufferFrames_{0};
    std::atomic<std::uint32_t> latency_[2] = {0, 0};
    std::atomic<std::uint32_t> safety_[2] = {0, 0};
    std::atomic<float> ioCycleUsage_{1.0f};
    std::atomic<bool> running_{false};

    std::mutex runMutex_;             // serialises start/stop with startIO/stopIO
    mutable std::mutex controlMutex_; // guards procs_, nextProc_, retired_; taken for plan changes
    std::vector<std::shared_ptr<ProcEntry>> procs_;
    IOProcID nextProc_ = 1;
    std::vector<std::unique_ptr<IOPlan>> retired_;

    // The I/O thread's view: published plan and the cycle counter (odd while a cycle runs).
    std::atomic<IOPlan*> plan_{nullptr};
    std::atomic<std::uint64_t> cycleSeq_{0};
    std::atomic<bool> resetSampleTime_{true};
    double sampleTime_ = 0; // I/O thread only
};

} // namespace korvo::device
