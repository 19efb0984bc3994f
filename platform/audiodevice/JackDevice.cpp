#include "platform/audiodevice/JackDevice.h"

#include "platform/core/HostTime.h"
#include "platform/core/Log.h"

#include <jack/jack.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvo::device {

namespace {
// JACK prints every failed attempt to reach a server; while the server is away the
// monitor tries again and again, so the library's messages are kept quiet.
void quietJack(const char*) {}

void silenceJackMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
    });
}

// JACK's largest period.
constexpr std::uint32_t maxJackFrames = 8192;

std::string channelNameOf(jack_port_t* port)
{
    const int size = jack_port_name_size();
    std::vector<char> a(std::size_t(size) + 1, '\0'), b(std::size_t(size) + 1, '\0');
    char* aliases[2] = {a.data(), b.data()};
    if (jack_port_get_aliases(port, aliases) > 0 && aliases[0][0] != '\0') {
        std::string alias = aliases[0];
        const auto colon = alias.find(':');
        return colon == std::string::npos ? alias : alias.substr(colon + 1);
    }
    const char* shortName = jack_port_short_name(port);
    return shortName ? shortName : std::string();
}
} // namespace

struct JackDevice::Ports {
    std::vector<jack_port_t*> own[2];      // [input, output]: this client's ports
    std::vector<jack_port_t*> physical[2]; // the physical ports they are connected to
    std::vector<std::string> physicalNames[2];
    // Written by the process thread only.
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
};

// What the JACK callbacks of one connection get as their argument. The device is
// cleared before the connection is closed, so that a callback of a client whose
// closing never ends (see disconnect) does nothing.
struct JackDevice::CallbackTarget {
    std::atomic<JackDevice*> device;
};

struct JackDevice::Callbacks {
    static JackDevice* deviceOf(void* arg)
    {
        return static_cast<CallbackTarget*>(arg)->device.load(std::memory_order_acquire);
    }

    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = deviceOf(arg);
        if (!self)
            return 0;
        self->cycles_.fetch_add(1, std::memory_order_relaxed);
        Ports* ports = self->ports_.load(std::memory_order_acquire);
        if (!ports)
            return 0;
        const auto nIn = ports->own[0].size();
        const auto nOut = ports->own[1].size();
        for (std::size_t c = 0; c < nIn; ++c)
            ports->inPointers[c] = static_cast<const float*>(jack_port_get_buffer(ports->own[0][c], frames));
        for (std::size_t c = 0; c < nOut; ++c)
            ports->outPointers[c] = static_cast<float*>(jack_port_get_buffer(ports->own[1][c], frames));
        self->renderCycle(frames, ports->inPointers.data(), std::uint32_t(nIn), ports->outPointers.data(),
                          std::uint32_t(nOut), core::hostTime());
        return 0;
    }

    static int bufferSize(jack_nframes_t frames, void* arg)
    {
        auto* self = deviceOf(arg);
        if (!self)
            return 0;
        self->storeBufferFrameSize(frames);
        self->updateLatencies();
        return 0;
    }

    static int sampleRate(jack_nframes_t rate, void* arg)
    {
        auto* self = deviceOf(arg);
        if (!self)
            return 0;
        self->setAvailableSampleRates({{double(rate), double(rate)}});
        self->storeSampleRate(double(rate));
        return 0;
    }

    static int xrun(void* arg)
    {
        if (auto* self = deviceOf(arg))
            self->notify(Property::processorOverload);
        return 0;
    }

    static void latency(jack_latency_callback_mode_t mode, void* arg)
    {
        if (auto* self = deviceOf(arg)) {
            self->publishLatencyRanges(int(mode));
            self->updateLatencies();
        }
    }

    static void shutdown(jack_status_t, const char*, void* arg)
    {
        auto* self = deviceOf(arg);
        if (!self)
            return;
        {
            std::lock_guard lock(self->monitorMutex_);
            self->serverGone_ = true;
        }
        self->monitorWake_.notify_all();
    }
};

std::string JackDevice::resolveServerName(const std::string& name)
{
    if (!name.empty())
        return name;
    if (const char* env = std::getenv("JACK_DEFAULT_SERVER"); env && *env)
        return env;
    return "default";
}

JackDevice::JackDevice(Settings settings, std::shared_ptr<detail::Notifier> notifier)
    : Device(DeviceKind::jack, "jack:" + resolveServerName(settings.serverName),
             "JACK (" + resolveServerName(settings.serverName) + ")", std::move(notifier)),
      settings_(std::move(settings)), server_(resolveServerName(settings_.serverName))
{
    silenceJackMessages();
    setBufferFrameSizeRange({16, maxJackFrames});
}

JackDevice::~JackDevice()
{
    shutdownIO();
    {
        std::lock_guard lock(monitorMutex_);
        stopMonitor_ = true;
    }
    monitorWake_.notify_all();
    if (monitor_.joinable())
        monitor_.join();
    disconnect();
}

void JackDevice::startMonitoring()
{
    if (monitor_.joinable())
        return;
    connect();
    monitor_ = std::thread(&JackDevice::monitorLoop, this);
}

void JackDevice::monitorLoop()
{
    std::unique_lock lock(monitorMutex_);
    while (!stopMonitor_) {
        if (serverGone_) {
            serverGone_ = false;
            lock.unlock();
            disconnect(true);
            lock.lock();
            // Give libjack's threads time to finish with the dead connection before the
            // next open takes the old client down.
            monitorWake_.wait_for(lock, std::max<std::chrono::milliseconds>(settings_.retryInterval,
                                                                            std::chrono::seconds(1)),
                                  [&] { return stopMonitor_; });
            continue;
        }
        bool connected;
        {
            std::lock_guard client(clientMutex_);
            connected = client_ != nullptr;
        }
        if (!connected) {
            lock.unlock();
            const std::uint64_t cyclesAtOpen = cycles_.load(std::memory_order_relaxed);
            connected = connect();
            lock.lock();
            if (connected) {
                // A client whose process thread does not run once it is active
                // is closed and opened again. libjack shares one table of the
                // clients' wake-up objects among the clients of a process; when
                // a client opens under the number of one that has just closed
                // while another client of the process has not yet heard of that
                // close, the new client's process thread can be left waiting on
                // the departed client's object and never runs (another program
                // coming and going as the console reaches a restarted server is
                // enough). The server asks a client for a cycle every period,
                // so a second and a half without one is no slow start.
                const auto until = std::chrono::steady_clock::now() + kFirstCycleBound;
                while (!stopMonitor_ && !serverGone_ && cycles_.load(std::memory_order_relaxed) == cyclesAtOpen &&
                       std::chrono::steady_clock::now() < until)
                    monitorWake_.wait_for(lock, std::chrono::milliseconds(20));
                if (!stopMonitor_ && !serverGone_ && cycles_.load(std::memory_order_relaxed) == cyclesAtOpen) {
                    core::systemLog("JACK: the client's process thread never ran; opening the client again");
                    lock.unlock();
                    disconnect();
                    lock.lock();
                }
                continue;
            }
            monitorWake_.wait_for(lock, settings_.retryInterval, [&] { return stopMonitor_; });
        } else {
            // Such a thread may also stop after its first cycles: one that has
            // not run for as long is taken to be left waiting too.
            const std::uint64_t before = cycles_.load(std::memory_order_relaxed);
            monitorWake_.wait_for(lock, kFirstCycleBound, [&] { return stopMonitor_ || serverGone_; });
            if (!stopMonitor_ && !serverGone_ && cycles_.load(std::memory_order_relaxed) == before) {
                core::systemLog("JACK: the client's process thread stopped running; opening the client again");
                lock.unlock();
                disconnect();
                lock.lock();
            }
        }
    }
}

bool JackDevice::connect()
{
    jack_status_t openStatus{};
    const auto options = jack_options_t(JackNoStartServer | JackServerName);
    jack_client_t* client = jack_client_open(settings_.clientName.c_str(), options, &openStatus, server_.c_str());
    if (!client)
        return false;

    auto target = std::make_unique<CallbackTarget>();
    target->device.store(this, std::memory_order_release);
    jack_set_process_callback(client, &Callbacks::process, target.get());
    // Named, so that its processor time can be told from the MIDI client's.
    jack_set_thread_init_callback(client, [](void*) { pthread_setname_np(pthread_self(), "korvo-audio-io"); },
                                  nullptr);
    jack_set_buffer_size_callback(client, &Callbacks::bufferSize, target.get());
    jack_set_sample_rate_callback(client, &Callbacks::sampleRate, target.get());
    jack_set_xrun_callback(client, &Callbacks::xrun, target.get());
    jack_set_latency_callback(client, &Callbacks::latency, target.get());
    jack_on_info_shutdown(client, &Callbacks::shutdown, target.get());

    auto ports = std::make_unique<Ports>();
    SectionConfig sections[2];
    // Physical capture ports are outputs of the system, physical playback ports its inputs.
    const unsigned long physicalFlags[2] = {JackPortIsPhysical | JackPortIsOutput, JackPortIsPhysical | JackPortIsInput};
    const unsigned long ownFlags[2] = {JackPortIsInput, JackPortIsOutput};
    const char* prefix[2] = {"in_", "out_"};
    bool ok = true;
    for (int dir = 0; dir < 2 && ok; ++dir) {
        const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, physicalFlags[dir]);
        for (std::size_t i = 0; names && names[i]; ++i) {
            jack_port_t* physical = jack_port_by_name(client, names[i]);
            const std::string ownName = prefix[dir] + std::to_string(i + 1);
            jack_port_t* own = jack_port_register(client, ownName.c_str(), JACK_DEFAULT_AUDIO_TYPE, ownFlags[dir], 0);
            if (!physical || !own) {
                ok = false;
                break;
            }
            ports->own[dir].push_back(own);
            ports->physical[dir].push_back(physical);
            ports->physicalNames[dir].push_back(names[i]);
            sections[dir].channelNames.push_back(channelNameOf(physical));
        }
        if (names)
            jack_free(names);
        const auto count = std::uint32_t(ports->own[dir].size());
        if (count) {
            sections[dir].streamChannels = {count};
            sections[dir].streamNames = {dir == 0 ? "capture" : "playback"};
        }
    }
    if (!ok) {
        target->device.store(nullptr, std::memory_order_release);
        jack_client_close(client);
        return false;
    }
    ports->inPointers.resize(ports->own[0].size());
    ports->outPointers.resize(ports->own[1].size());

    const double rate = jack_get_sample_rate(client);
    storeSampleRate(rate);
    setAvailableSampleRates({{rate, rate}});
    storeBufferFrameSize(jack_get_buffer_size(client));
    setSection(Direction::input, std::move(sections[0]));
    setSection(Direction::output, std::move(sections[1]));

    Ports* raw = ports.get();
    {
        std::lock_guard lock(clientMutex_);
        client_ = client;
        portsOwner_ = std::move(ports);
        target_ = std::move(target);
    }
    ports_.store(raw, std::memory_order_release);

    if (jack_activate(client) != 0) {
        disconnect();
        return false;
    }
    for (std::size_t i = 0; i < raw->own[0].size(); ++i)
        jack_connect(client, raw->physicalNames[0][i].c_str(), jack_port_name(raw->own[0][i]));
    for (std::size_t i = 0; i < raw->own[1].size(); ++i)
        jack_connect(client, jack_port_name(raw->own[1][i]), raw->physicalNames[1][i].c_str());
    std::vector<KeptConnection> kept;
    {
        std::lock_guard lock(clientMutex_);
        kept = kept_;
        cyclesAtConnect_ = cycles_.load(std::memory_order_relaxed);
    }
    for (const KeptConnection& k : kept) {
        if (k.port >= raw->own[k.direction].size())
            continue; // the server has fewer physical ports now
        const char* own = jack_port_name(raw->own[k.direction][k.port]);
        if (k.direction == 0)
            jack_connect(client, k.other.c_str(), own);
        else
            jack_connect(client, own, k.other.c_str());
    }
    updateLatencies();
    setAlive(true);
    return true;
}

namespace {
// What is left of connections whose server died: their ports and callback targets.
// libjack takes such a client down itself, at the next client open anywhere in the
// process (closing it here as well would free it twice), and its threads may still be
// busy with the dead connection for a while; so what they may use is kept for the rest
// of the run. Reachable to the end, never destroyed.
struct Abandoned {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> kept;
};
Abandoned& abandoned()
{
    static Abandoned* list = new Abandoned;
    return *list;
}
} // namespace

void JackDevice::disconnect(bool serverGone)
{
    jack_client_t* client;
    std::unique_ptr<Ports> ports;
    std::unique_ptr<CallbackTarget> target;
    {
        std::lock_guard lock(clientMutex_);
        client = client_;
        client_ = nullptr;
        ports = std::move(portsOwner_);
        target = std::move(target_);
    }
    if (!client)
        return;
    ports_.store(nullptr, std::memory_order_release);
    target->device.store(nullptr, std::memory_order_release);
    // On a server that runs on, the next client makes again what this one's ports
    // were connected to; a server that went took every other client with it.
    std::vector<KeptConnection> kept;
    if (!serverGone && ports) {
        for (int dir = 0; dir < 2; ++dir) {
            for (std::size_t i = 0; i < ports->own[dir].size(); ++i) {
                const char** names = jack_port_get_all_connections(client, ports->own[dir][i]);
                for (std::size_t n = 0; names && names[n]; ++n)
                    if (names[n] != ports->physicalNames[dir][i])
                        kept.push_back({dir, i, names[n]});
                if (names)
                    jack_free(names);
            }
        }
    }
    {
        // The server publishes connections at the start of a cycle: a client that
        // has not run since it made them again does not list them yet, and what
        // its predecessor had is kept for the next one.
        std::lock_guard lock(clientMutex_);
        if (serverGone)
            kept_.clear();
        else if (cycles_.load(std::memory_order_relaxed) > cyclesAtConnect_ + 1)
            kept_ = std::move(kept);
        else
            for (KeptConnection& k : kept)
                if (std::none_of(kept_.begin(), kept_.end(), [&](const KeptConnection& o) {
                        return o.direction == k.direction && o.port == k.port && o.other == k.other;
                    }))
                    kept_.push_back(std::move(k));
    }
    if (serverGone) {
        std::lock_guard lock(abandoned().mutex);
        abandoned().kept.push_back(std::shared_ptr<Ports>(std::move(ports)));
        abandoned().kept.push_back(std::shared_ptr<CallbackTarget>(std::move(target)));
    } else {
        // Closing waits for the client's threads: no lock of ours may be held here.
        jack_client_close(client);
    }
    setAlive(false);
}

void JackDevice::updateLatencies() noexcept
{
    Ports* ports = ports_.load(std::memory_order_acquire);
    if (!ports)
        return;
    const jack_latency_callback_mode_t modes[2] = {JackCaptureLatency, JackPlaybackLatency};
    const Direction dirs[2] = {Direction::input, Direction::output};
    const std::uint32_t frames = bufferFrameSize();
    for (int dir = 0; dir < 2; ++dir) {
        std::uint32_t most = 0;
        for (jack_port_t* port : ports->physical[dir]) {
            jack_latency_range_t range{0, 0};
            jack_port_get_latency_range(port, modes[dir], &range);
            most = std::max(most, std::uint32_t(range.max));
        }
        storeLatency(dirs[dir], most);
        storeSafetyOffset(dirs[dir], most > frames ? most - frames : 0);
    }
}

void JackDevice::publishLatencyRanges(int mode) noexcept
{
    Ports* ports = ports_.load(std::memory_order_acquire);
    if (!ports)
        return;
    // Capture: what the inputs received, delayed by the processing, leaves by the
    // outputs. Playback: what the inputs take in is played as late as what the
    // outputs give out, plus the processing.
    const bool capture = mode == int(JackCaptureLatency);
    const auto jackMode = capture ? JackCaptureLatency : JackPlaybackLatency;
    const std::vector<jack_port_t*>& from = ports->own[capture ? 0 : 1];
    const std::vector<jack_port_t*>& to = ports->own[capture ? 1 : 0];
    jack_latency_range_t range{0, 0};
    bool first = true;
    for (jack_port_t* port : from) {
        jack_latency_range_t r{0, 0};
        jack_port_get_latency_range(port, jackMode, &r);
        range.min = first ? r.min : std::min(range.min, r.min);
        range.max = first ? r.max : std::max(range.max, r.max);
        first = false;
    }
    const std::uint32_t own = processingLatency_.load(std::memory_order_relaxed);
    range.min += own;
    range.max += own;
    for (jack_port_t* port : to)
        jack_port_set_latency_range(port, jackMode, &range);
}

void JackDevice::setProcessingLatency(std::uint32_t frames)
{
    if (processingLatency_.exchange(frames, std::memory_order_relaxed) == frames)
        return;
    std::lock_guard lock(clientMutex_);
    if (client_)
        jack_recompute_total_latencies(client_);
}

std::string JackDevice::clientName() const
{
    std::lock_guard lock(clientMutex_);
    if (!client_)
        return {};
    const char* name = jack_get_client_name(client_);
    return name ? name : std::string();
}

std::vector<std::string> JackDevice::portNames(Direction direction) const
{
    std::lock_guard lock(clientMutex_);
    std::vector<std::string> names;
    if (!portsOwner_)
        return names;
    for (jack_port_t* port : portsOwner_->own[direction == Direction::input ? 0 : 1])
        names.emplace_back(jack_port_name(port));
    return names;
}

Status JackDevice::startIO()
{
    // The client is active whenever it is connected; its process callback runs the
    // started io procs and plays silence when there are none.
    return status::ok;
}

void JackDevice::stopIO() {}

Status JackDevice::applySampleRate(double)
{
    return error::unsupportedOperation; // the server's rate is fixed while it runs
}

Status JackDevice::applyBufferFrameSize(std::uint32_t frames)
{
    std::lock_guard lock(clientMutex_);
    if (!client_)
        return error::badDevice;
    if (jack_set_buffer_size(client_, frames) != 0)
        return error::unsupportedOperation;
    return status::ok;
}

} // namespace korvo::device
