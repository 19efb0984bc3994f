#pragma once
// A JACK server as one audio device.
//
// The device registers one input port per physical capture port and one output port
// per physical playback port, and connects them to those ports: the physical ports
// are its channels (named after the port's alias, or its short name). The server's
// rate and buffer size are the device's; the buffer size is changed through the
// server, and every client of the server sees the change. An xrun is reported as a
// processor overload. Latency is the physical ports' latency; the safety offset is
// the part of it beyond one buffer. The device's own ports tell the server their
// latency ranges, as every JACK client must: its outputs carry a signal as old as
// the most delayed input's plus the processing latency (what the host's own
// processing adds, set with setProcessingLatency), and its inputs are played as
// late as the most delayed output's plus the same.
//
// When the server goes away the device goes away too (isAlive() false, listed no
// more); a monitor thread looks for the server again every retry interval (at the
// earliest a second after the server went) and the device comes back with the same
// ID and UID ("jack:<server name>"). Io procs that were started run again when it is
// back. The client of a server that died is not closed here: libjack takes it down
// at the next client open in the process (see disconnect()). A client whose process
// thread does not run within a second and a half of its activation, or then goes
// as long without running, is closed and opened again (see monitorLoop()): the
// monitor looks every second and a half while the client is open. A client closed
// and opened again on a server that runs on (stalled for a while by a slow client,
// say during a buffer-size change) makes again the connections its ports had with
// the ports of other clients, so that what other programs play into the console
// and take from it still flows.

#include "platform/audiodevice/Device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

struct _jack_client;
struct _jack_port;

namespace korvo::device {

class JackDevice final : public Device {
public:
    struct Settings {
        std::string serverName; // empty: $JACK_DEFAULT_SERVER, else "default"
        std::string clientName = "korvo";
        std::chrono::milliseconds retryInterval{1000};
    };

    JackDevice(Settings settings, std::shared_ptr<detail::Notifier> notifier);
    ~JackDevice() override;

    // Tries to reach the server now, then keeps watching it on a thread of its own.
    void startMonitoring();

    const std::string& serverName() const noexcept { return server_; }
    // The client's name on the server while connected (the server may have changed it).
    std::string clientName() const;
    // Full names ("client:port") of the device's own ports of a section.
    std::vector<std::string> portNames(Direction direction) const;
    // The frames the host's processing adds between the device's inputs and its
    // outputs; the server recomputes every latency with it. Not on the I/O thread.
    void setProcessingLatency(std::uint32_t frames);
    std::uint32_t processingLatency() const noexcept { return processingLatency_.load(std::memory_order_relaxed); }

    // The server a name resolves to: the name itself, else $JACK_DEFAULT_SERVER, else "default".
    static std::string resolveServerName(const std::string& name);

protected:
    Status startIO() override;
    void stopIO() override;
    Status applySampleRate(double rate) override;
    Status applyBufferFrameSize(std::uint32_t frames) override;

private:
    struct Ports;
    struct CallbackTarget;
    bool connect();
    void disconnect(bool serverGone = false);
    void monitorLoop();
    void updateLatencies() noexcept;
    void publishLatencyRanges(int mode) noexcept; // JACK's latency callback mode

    struct Callbacks; // the JACK callbacks, with JACK's own signatures
    friend struct Callbacks;

    std::atomic<std::uint32_t> processingLatency_{0};
    const Settings settings_;
    const std::string server_;

    // One connection of an own port (direction 0 input, 1 output, and its index)
    // with a port of another client, by that port's full name.
    struct KeptConnection {
        int direction;
        std::size_t port;
        std::string other;
    };

    mutable std::mutex clientMutex_; // guards client_, portsOwner_, target_, kept_ and cyclesAtConnect_ (never held while closing)
    _jack_client* client_ = nullptr;
    std::vector<KeptConnection> kept_; // what a client closed on a live server had, for the next one
    std::uint64_t cyclesAtConnect_ = 0; // cycles_ when the client made its connections
    std::unique_ptr<Ports> portsOwner_;
    std::unique_ptr<CallbackTarget> target_; // the callbacks' argument for this connection
    std::atomic<Ports*> ports_{nullptr}; // what the JACK threads use

    // Cycles the process callback has run, of any connection.
    std::atomic<std::uint64_t> cycles_{0};
    static constexpr std::chrono::milliseconds kFirstCycleBound{1500};

    std::mutex monitorMutex_;
    std::condition_variable monitorWake_;
    bool stopMonitor_ = false;
    bool serverGone_ = false;
    std::thread monitor_;
};

} // namespace korvo::device
