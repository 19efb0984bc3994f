// JACK MIDI backend. One JACK client per process ("korvo-midi"): every MIDI
// output port of other clients is a source, every MIDI input port a
// destination. To receive from a source the backend connects it to an input
// port of its own, named after the source ("from <client>/<port>"), made when
// the source is first used and removed when nothing uses it any more or when
// the source goes away (it gets a new one if it comes back). Virtual
// destinations get an input port of their own that other programs can connect
// to. Every scan connects the sources in use again, so that a source that left
// and came back (even between two scans) is heard again. When the server goes
// away the client is forgotten and opened again once a server answers, with
// the virtual destinations' ports, and the next scan brings the sources back.
// A client whose process thread does not run once it is active, or stops
// running, is opened again (see watchCycles), and what other programs had
// connected to the virtual destinations' ports is connected again to the new
// client's (see keepSenders); only the client opened last is
// heard, so that the thread of one closed that way neither hands anything on
// nor counts as the new client's cycles, should it wake after all.
//
// A port registered or unregistered anywhere on the server asks for a scan at
// once and for one more once the server has run two cycles since: the server
// publishes a change of its ports at the start of a cycle, so the first scan
// may still see a port that is going. A port the server has announced as
// unregistered is gone for the scans from then on, even while the server still
// lists it, until it is announced as registered again: a client that
// deactivates has its ports announced as unregistered at once, but they stay
// listed until it closes or unregisters them, which the server does not
// announce (a sender that quits the ordinary way, deactivating and then
// closing, may close any time later).
// A port that another program renames is told to the system (System::renamed)
// before the scan that sees its new name, so that it stays the same endpoint.
// A sender that stops sending to a virtual destination's port (disconnected,
// gone, or the server gone) is told to the system (System::senderGone).
//
// A port of our own is unregistered while libjack's notification thread waits
// in our rename callback (see unregisterHeld): that thread walks the client's
// list of ports, unlocked, whenever the server recomputes latencies (after any
// connection made or broken anywhere on the server), and jack_port_unregister
// takes the port out of that list on the calling thread, which crashed the
// process.
//
// JACK's process thread reads the ports' events and hands them to the MIDI
// thread through a lock-free ring; it takes no lock and allocates nothing.

#include "platform/core/HostTime.h"
#include "platform/core/Log.h"
#include "platform/midi/SpscRing.h"
#include "platform/midi/System.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace korvo::midi::detail {

namespace {

class JackBackend final : public Backend {
public:
    explicit JackBackend(System& system) : system_(system) {}
    ~JackBackend() override { shutdown(); }

    bool open()
    {
        std::lock_guard lock(mutex_);
        return openClient();
    }

private:
    // MIDI thread, as soon as the server is known to be gone: the ports are
    // forgotten (the server took them with it) and the client is opened again
    // a second later, then every second until a server answers, as the audio
    // device does. The dead client is not closed: libjack takes it down itself
    // at the next client open in the process (closing it too would free it
    // twice), and its threads may still be busy with the dead connection for a
    // moment, hence the second.
    void forget()
    {
        {
            std::lock_guard lock(mutex_);
            if (!dead_.load() || !client_)
                return;
            client_ = nullptr;
            keptSenders_.clear(); // they went with the server
            for (std::size_t i = 0; i < used_.load(); ++i) {
                slot(i).port.store(nullptr, std::memory_order_relaxed);
                slot(i).endpoint.store(0, std::memory_order_relaxed);
            }
            // Whoever sent to the virtual destinations went with the server.
            for (const auto& [endpoint, name] : virtuals_)
                system_.senderGone(endpoint);
        }
        system_.postDelayed(kRetryInterval, [this] { reopen(); });
    }
    void reopen()
    {
        {
            std::lock_guard lock(mutex_);
            if (client_)
                return;
            if (!openClient()) {
                system_.postDelayed(kRetryInterval, [this] { reopen(); });
                return;
            }
            dead_.store(false);
            for (const auto& [endpoint, name] : virtuals_)
                registerVirtual(endpoint, name);
            // Other programs that sent to the virtual destinations before the
            // client was opened again on a server that ran on send to them
            // again. Kept until a client has run: one that has not yet run
            // does not list the connections made for it.
            for (const auto& [endpoint, sender] : keptSenders_)
                if (Slot* s = findSlot(endpoint))
                    if (jack_port_t* port = s->port.load())
                        jack_connect(client_, sender.c_str(), jack_port_name(port));
        }
        system_.requestScan(this);
    }
    // With mutex_ held, before a client is closed on a server that runs on:
    // the ports of other programs connected to the virtual destinations' ports,
    // to be connected again to the next client's. A client that has not run
    // since it was opened lists none of the connections made for it: what was
    // kept for it is kept for the next one.
    void keepSenders()
    {
        std::vector<std::pair<EndpointRef, std::string>> senders;
        for (const auto& [endpoint, name] : virtuals_) {
            Slot* s = findSlot(endpoint);
            jack_port_t* port = s ? s->port.load() : nullptr;
            const char** names = port ? jack_port_get_all_connections(client_, port) : nullptr;
            for (std::size_t n = 0; names && names[n]; ++n)
                senders.emplace_back(endpoint, names[n]);
            if (names)
                jack_free(names);
        }
        if (cycles_.load() > cyclesAtOpen_ + 1)
            keptSenders_ = std::move(senders);
        else
            for (auto& sender : senders)
                if (std::find(keptSenders_.begin(), keptSenders_.end(), sender) == keptSenders_.end())
                    keptSenders_.push_back(std::move(sender));
    }
    // MIDI thread, every kCycleWatch while a client is open: a client whose
    // process thread has not run since the last look is closed and opened
    // again (the server asks every client for a cycle every period). libjack
    // shares one table of the clients' wake-up objects among the clients of a
    // process; when a client opens under the number of one that has just
    // closed while another client of the process has not yet heard of that
    // close, the new client's process thread can be left waiting on the
    // departed client's object: it never runs, or stops after its first cycles
    // (another program coming and going as the console reaches a restarted
    // server is enough), and the server finds it "not finished" in every cycle.
    // Only the live client's cycles count (processEntry).
    void watchCycles(std::uint64_t opening, std::uint64_t cyclesBefore)
    {
        {
            std::lock_guard lock(mutex_);
            if (opening != openings_ || !client_ || dead_.load())
                return; // another opening is watched, or none is open
            if (const std::uint64_t cycles = cycles_.load(); cycles != cyclesBefore) {
                system_.postDelayed(kCycleWatch, [this, opening, cycles] { watchCycles(opening, cycles); });
                return;
            }
            core::systemLog("JACK MIDI: the client's process thread does not run; opening the client again");
            keepSenders();
            jack_client_close(client_); // its threads are ours to stop: the server is there
            client_ = nullptr;
            for (std::size_t i = 0; i < used_.load(); ++i) {
                slot(i).port.store(nullptr, std::memory_order_relaxed);
                slot(i).endpoint.store(0, std::memory_order_relaxed);
            }
            for (const auto& [endpoint, name] : virtuals_)
                system_.senderGone(endpoint);
        }
        reopen();
    }

private:
    // With mutex_ held.
    bool openClient()
    {
        jack_status_t status{};
        client_ = jack_client_open("korvo-midi", JackNoStartServer, &status);
        if (!client_)
            return false;
        name_ = jack_get_client_name(client_);
        {
            std::lock_guard goneLock(goneMutex_); // another server's ports
            unregistered_.clear();
        }
        rate_.store(double(jack_get_sample_rate(client_)));
        // The opening's own record: a closed client's thread that wakes after
        // all finds itself out of date (see processEntry).
        openingRecords_.push_back(std::make_unique<OpeningRecord>(OpeningRecord{this, openings_ + 1}));
        jack_set_process_callback(client_, &JackBackend::processEntry, openingRecords_.back().get());
        // Named, so that its processor time can be told from the audio client's.
        jack_set_thread_init_callback(client_, [](void*) { pthread_setname_np(pthread_self(), "korvo-midi-io"); },
                                      nullptr);
        jack_set_sample_rate_callback(client_, &JackBackend::rateEntry, this);
        jack_set_port_registration_callback(client_, &JackBackend::registrationEntry, this);
        jack_set_port_rename_callback(client_, &JackBackend::renameEntry, this);
        jack_set_port_connect_callback(client_, &JackBackend::connectEntry, this);
        jack_on_shutdown(client_, &JackBackend::shutdownEntry, this);
        const std::uint64_t cyclesAtOpen = cycles_.load();
        cyclesAtOpen_ = cyclesAtOpen;
        const std::uint64_t opening = ++openings_;
        liveOpening_.store(opening, std::memory_order_release);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
            return false;
        }
        system_.postDelayed(kCycleWatch, [this, opening, cyclesAtOpen] { watchCycles(opening, cyclesAtOpen); });
        return true;
    }

public:
    std::string_view id() const override { return "jack"; }

    std::vector<BackendPort> scan() override
    {
        std::vector<BackendPort> out;
        std::lock_guard lock(mutex_);
        if (!client_ || dead_.load())
            return out;
        const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
        if (!names)
            return out;
        const std::string own = name_ + ":";
        std::vector<jack_port_t*> unregistered;
        {
            std::lock_guard goneLock(goneMutex_);
            for (const jack_port_id_t id : unregistered_)
                if (jack_port_t* port = jack_port_by_id(client_, id))
                    unregistered.push_back(port);
        }
        std::vector<char> alias1(std::size_t(jack_port_name_size()) + 1), alias2(alias1.size());
        for (const char** n = names; *n; ++n) {
            const std::string full = *n;
            if (full.rfind(own, 0) == 0)
                continue; // our own ports: virtual endpoints and receiving ports
            jack_port_t* port = jack_port_by_name(client_, *n);
            if (!port || std::find(unregistered.begin(), unregistered.end(), port) != unregistered.end())
                continue;
            const int flags = jack_port_flags(port);
            BackendPort p;
            p.key = full;
            p.name = full;
            char* aliases[2] = {alias1.data(), alias2.data()};
            p.displayName = jack_port_get_aliases(port, aliases) > 0 ? std::string(aliases[0]) : full;
            p.isSource = (flags & JackPortIsOutput) != 0;
            out.push_back(std::move(p));
        }
        jack_free(names);
        return out;
    }

    void connectSource(EndpointRef source, const std::string& key) override
    {
        std::lock_guard lock(mutex_);
        if (!client_ || dead_.load())
            return;
        Slot* slot = findSlot(source);
        if (!slot) {
            std::string from = key;
            std::replace(from.begin(), from.end(), ':', '/');
            slot = registerPort(source, "from " + from);
            if (!slot)
                return;
        }
        // Already connected answers EEXIST: harmless.
        jack_connect(client_, key.c_str(), jack_port_name(slot->port.load()));
    }

    void disconnectSource(EndpointRef source, const std::string& key) override
    {
        // Nothing uses the source any more: its receiving port goes.
        releasePort(source);
    }

    void addVirtualDestination(EndpointRef destination, const std::string& name) override
    {
        std::lock_guard lock(mutex_);
        virtuals_.emplace_back(destination, name);
        if (client_ && !dead_.load())
            registerVirtual(destination, name);
    }

    void removeVirtualDestination(EndpointRef destination) override
    {
        {
            std::lock_guard lock(mutex_);
            std::erase_if(virtuals_, [&](const auto& v) { return v.first == destination; });
        }
        releasePort(destination);
    }

    void drainInput() override
    {
        EndpointRef current = 0;
        auto flush = [&] {
            if (current && !builder_.empty())
                system_.deliver(current, builder_.list());
            builder_.clear();
        };
        for (;;) {
            const std::size_t size = ring_.read(record_.data(), record_.size());
            if (size == 0)
                break;
            if (size > record_.size() || size < sizeof(Header))
                continue; // cannot happen: events are bounded by JACK's buffer
            Header h;
            std::memcpy(&h, record_.data(), sizeof h);
            const std::span<const std::uint8_t> bytes(record_.data() + sizeof h, size - sizeof h);
            if (h.endpoint != current) {
                flush();
                current = h.endpoint;
            }
            if (!builder_.add(h.timeStamp, bytes)) {
                flush();
                builder_.add(h.timeStamp, bytes);
            }
        }
        flush();
    }

    void shutdown() override
    {
        std::lock_guard lock(mutex_);
        if (!client_)
            return;
        if (!dead_.load()) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
        client_ = nullptr;
    }

private:
    struct Slot {
        std::atomic<jack_port_t*> port{nullptr};
        std::atomic<EndpointRef> endpoint{0};
        TimeStamp lastStamp = 0; // process thread only
    };
    struct Header {
        EndpointRef endpoint;
        std::uint32_t reserved;
        TimeStamp timeStamp;
    };
    // Slots come in chunks made as they are needed (never moved or freed while
    // the backend lives), so that the process thread reads them without a
    // lock; a slot whose port went is taken again by the next port. The
    // server's own port limit comes long before the last chunk.
    static constexpr auto kSettlePoll = std::chrono::milliseconds(5);
    static constexpr auto kRetryInterval = std::chrono::seconds(1);
    static constexpr auto kLateScan = std::chrono::milliseconds(2500);
    // A client's process thread runs within this after the activation and
    // within each such while after, or is taken to be stuck (see watchCycles).
    static constexpr auto kCycleWatch = std::chrono::milliseconds(1500);
    // How long unregisterHeld waits for the notification thread to arrive,
    // and how long that thread is kept at most.
    static constexpr auto kHoldWait = std::chrono::milliseconds(500);
    static constexpr auto kHoldBound = std::chrono::milliseconds(250);
    static constexpr std::size_t kChunkSlots = 256;
    static constexpr std::size_t kChunks = 256;
    Slot& slot(std::size_t i) { return chunks_[i / kChunkSlots].load(std::memory_order_acquire)[i % kChunkSlots]; }

    // With mutex_ held: an input port of our own for `endpoint`, named `name`
    // (with ':' replaced, and a number added when the name is taken).
    Slot* registerPort(EndpointRef endpoint, std::string name)
    {
        Slot* free = freeSlot();
        if (!free) {
            core::systemLog("JACK MIDI: no room for a port for \"%s\"", name.c_str());
            return nullptr;
        }
        std::replace(name.begin(), name.end(), ':', '-');
        jack_port_t* port = nullptr;
        for (int n = 1; !port && n < 100; ++n) {
            const std::string portName = n == 1 ? name : name + " " + std::to_string(n);
            port = jack_port_register(client_, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        }
        if (!port) {
            // The server's port limit, most likely: said, so that a silent
            // source has an explanation.
            core::systemLog("JACK MIDI: the server refused a port for \"%s\"", name.c_str());
            return nullptr;
        }
        free->lastStamp = 0;
        free->endpoint.store(endpoint, std::memory_order_relaxed);
        free->port.store(port, std::memory_order_release);
        return free;
    }
    void registerVirtual(EndpointRef destination, const std::string& name) { registerPort(destination, name); }
    void releasePort(EndpointRef endpoint)
    {
        std::lock_guard lock(mutex_);
        Slot* found = findSlot(endpoint);
        if (!found)
            return;
        jack_port_t* port = found->port.exchange(nullptr, std::memory_order_acq_rel);
        found->endpoint.store(0, std::memory_order_relaxed);
        if (client_ && !dead_.load()) {
            waitForCycles(2); // the process thread no longer reads the port
            unregisterHeld(port);
        }
    }
    // With mutex_ held, on the MIDI thread: unregisters one of our ports while
    // libjack's notification thread is kept in renameEntry, so that it cannot
    // be walking the client's list of ports as the port leaves it. The thread
    // is brought there by renaming the port to its own name (the server tells
    // every client, us included, and nothing else changes) and let go once the
    // port is unregistered, or after kHoldBound: should the server meanwhile
    // wait for that thread's answer to a latency recomputation, the
    // unregistration waits for the server, which then goes on after the bound
    // instead of never.
    void unregisterHeld(jack_port_t* port)
    {
        {
            std::lock_guard lock(holdMutex_);
            holdName_ = jack_port_name(port);
            hold_ = Hold::wanted;
        }
        if (jack_port_rename(client_, port, jack_port_short_name(port)) == 0) {
            std::unique_lock lock(holdMutex_);
            holdChanged_.wait_for(lock, kHoldWait, [this] { return hold_ == Hold::held; });
        }
        jack_port_unregister(client_, port);
        {
            std::lock_guard lock(holdMutex_);
            hold_ = Hold::none;
        }
        holdChanged_.notify_all();
    }
    // libjack's notification thread, in renameEntry: whether the rename is the
    // one unregisterHeld asked for; if so the thread stays here until the
    // port is unregistered (or kHoldBound has passed).
    bool holdForUnregistration(const char* newName)
    {
        std::unique_lock lock(holdMutex_);
        if (hold_ != Hold::wanted || !newName || holdName_ != newName)
            return false;
        hold_ = Hold::held;
        holdChanged_.notify_all();
        holdChanged_.wait_for(lock, kHoldBound, [this] { return hold_ != Hold::held; });
        return true;
    }

    Slot* findSlot(EndpointRef ref)
    {
        for (std::size_t i = 0; i < used_.load(); ++i)
            if (slot(i).endpoint.load(std::memory_order_relaxed) == ref && slot(i).port.load())
                return &slot(i);
        return nullptr;
    }
    // With mutex_ held: a slot without a port, from a new chunk when every
    // slot so far has one.
    Slot* freeSlot()
    {
        const std::size_t used = used_.load();
        for (std::size_t i = 0; i < used; ++i)
            if (!slot(i).port.load())
                return &slot(i);
        if (used == kChunkSlots * kChunks)
            return nullptr;
        if (used % kChunkSlots == 0) {
            owned_.push_back(std::make_unique<Slot[]>(kChunkSlots));
            chunks_[used / kChunkSlots].store(owned_.back().get(), std::memory_order_release);
        }
        used_.store(used + 1, std::memory_order_release);
        return &slot(used);
    }
    void waitForCycles(std::uint64_t n)
    {
        const std::uint64_t start = cycles_.load();
        for (int i = 0; i < 1000 && cycles_.load() < start + n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int process(jack_nframes_t frames)
    {
        // An event keeps its place in the cycle: the cycle's frames are stamped
        // from this callback on (the audio device stamps its cycles from its own
        // callback in the same server cycle), so an event written k frames into
        // the cycle is played k frames into the instrument's next cycle. Events
        // stamped a period back, at their place in the period before, would
        // reach the instruments late in every cycle: the engine times a source's
        // messages by their time stamps plus the source's mean delay, and would
        // play the first half of every period at once at the cycle's start.
        const TimeStamp periodStart = core::hostTime();
        const double rate = rate_.load(std::memory_order_relaxed);
        const double nsPerFrame = rate > 0 ? 1e9 / rate : 0;
        bool any = false;
        const std::size_t used = used_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < used; ++i) {
            Slot& slot = this->slot(i);
            jack_port_t* port = slot.port.load(std::memory_order_acquire);
            if (!port)
                continue;
            void* buffer = jack_port_get_buffer(port, frames);
            const jack_nframes_t count = jack_midi_get_event_count(buffer);
            const EndpointRef endpoint = slot.endpoint.load(std::memory_order_relaxed);
            for (jack_nframes_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, e) != 0 || event.size == 0)
                    continue;
                TimeStamp stamp = periodStart + TimeStamp(event.time * nsPerFrame);
                stamp = std::max(stamp, slot.lastStamp + 1); // strictly increasing per port
                slot.lastStamp = stamp;
                const Header h{endpoint, 0, stamp};
                if (ring_.write(&h, sizeof h, event.buffer, event.size))
                    any = true;
            }
        }
        cycles_.fetch_add(1, std::memory_order_release);
        if (any)
            system_.wake();
        return 0;
    }

    // REAL-TIME
    static int processEntry(jack_nframes_t frames, void* record)
    {
        const auto* r = static_cast<const OpeningRecord*>(record);
        if (r->opening != r->backend->liveOpening_.load(std::memory_order_acquire))
            return 0; // a client closed since: only the live one writes the ring
        return r->backend->process(frames);
    }
    static int rateEntry(jack_nframes_t rate, void* self)
    {
        static_cast<JackBackend*>(self)->rate_.store(double(rate));
        return 0;
    }
    static void registrationEntry(jack_port_id_t id, int registered, void* self)
    {
        auto* b = static_cast<JackBackend*>(self);
        {
            std::lock_guard goneLock(b->goneMutex_);
            if (registered)
                b->unregistered_.erase(id);
            else
                b->unregistered_.insert(id);
        }
        portsChanged(b);
    }
    // The notification thread: the server's ports changed; a scan now and a
    // settling one.
    static void portsChanged(JackBackend* b)
    {
        b->system_.requestScan(b);
        b->settleFrom_.store(b->cycles_.load());
        if (!b->settlePending_.exchange(true))
            b->system_.postDelayed(kSettlePoll, [b] { b->settle(std::chrono::steady_clock::now()); });
    }
    static void renameEntry(jack_port_id_t, const char* oldName, const char* newName, void* self)
    {
        auto* b = static_cast<JackBackend*>(self);
        if (b->holdForUnregistration(newName))
            return;
        // Another program renamed one of its ports: still the same source or
        // destination, before the scan sees it under its new name.
        if (oldName && newName)
            b->system_.renamed(b, oldName, newName);
        portsChanged(b);
    }
    // A connection made or broken anywhere on the server. Only the breaking of
    // one that ends at a virtual destination's port matters: looked at on the
    // MIDI thread, where the port's owner can be found under the lock.
    static void connectEntry(jack_port_id_t, jack_port_id_t to, int connected, void* self)
    {
        if (connected)
            return;
        auto* b = static_cast<JackBackend*>(self);
        b->system_.postDelayed(std::chrono::milliseconds(0), [b, to] { b->disconnected(to); });
    }

    // MIDI thread: the scan that sees the server's ports once a change of
    // them is published (two cycles after the last change asked for it), or
    // after a second when the server runs no cycle.
    void settle(std::chrono::steady_clock::time_point since)
    {
        const std::uint64_t from = settleFrom_.load();
        if (cycles_.load() < from + 2 && std::chrono::steady_clock::now() - since < std::chrono::seconds(1)) {
            system_.postDelayed(kSettlePoll, [this, since] { settle(since); });
            return;
        }
        settlePending_.store(false);
        system_.requestScan(this);
        if (settleFrom_.load() != from && !settlePending_.exchange(true)) { // changed meanwhile
            system_.postDelayed(kSettlePoll, [this] { settle(std::chrono::steady_clock::now()); });
            return;
        }
        // A client that does not finish its cycles holds the server's graph,
        // whose changes it then publishes only when its time-out runs out (two
        // seconds on a `jackd -t 2000`): one more scan after that.
        if (!lateScanPending_.exchange(true))
            system_.postDelayed(kLateScan, [this] {
                lateScanPending_.store(false);
                system_.requestScan(this);
            });
    }
    // MIDI thread: a connection to the port `to` was broken.
    void disconnected(jack_port_id_t to)
    {
        EndpointRef destination = 0;
        {
            std::lock_guard lock(mutex_);
            if (!client_ || dead_.load())
                return;
            jack_port_t* port = jack_port_by_id(client_, to);
            for (std::size_t i = 0; port && i < used_.load() && !destination; ++i)
                if (slot(i).port.load() == port)
                    destination = slot(i).endpoint.load(std::memory_order_relaxed);
            const bool isVirtual = std::any_of(virtuals_.begin(), virtuals_.end(),
                                               [&](const auto& v) { return v.first == destination; });
            if (!isVirtual)
                return;
        }
        system_.senderGone(destination);
    }
    static void shutdownEntry(void* self)
    {
        auto* b = static_cast<JackBackend*>(self);
        b->dead_.store(true); // the server is gone: every JACK endpoint goes offline
        b->system_.requestScan(b);
        b->system_.postDelayed(std::chrono::milliseconds(0), [b] { b->forget(); });
    }

    System& system_;
    std::mutex mutex_; // slot set-up and JACK calls from non-real-time threads
    jack_client_t* client_ = nullptr;
    std::string name_;
    std::atomic<double> rate_{48000};
    std::atomic<bool> dead_{false};
    std::atomic<std::uint64_t> cycles_{0};
    std::uint64_t openings_ = 0;                 // clients opened so far; guarded by mutex_
    std::atomic<std::uint64_t> liveOpening_{0};  // the opening whose client is heard
    // What each opening's process callback is given (kept while the backend
    // lives: a closed client's thread may still call in); guarded by mutex_.
    struct OpeningRecord {
        JackBackend* backend;
        std::uint64_t opening;
    };
    std::vector<std::unique_ptr<OpeningRecord>> openingRecords_;
    std::atomic<std::uint64_t> settleFrom_{0};  // cycles_ at the last change of the server's ports
    std::atomic<bool> settlePending_{false};     // a settling scan is scheduled
    std::atomic<bool> lateScanPending_{false};   // the late scan is scheduled
    std::array<std::atomic<Slot*>, kChunks> chunks_{};
    std::vector<std::unique_ptr<Slot[]>> owned_; // the chunks; guarded by mutex_
    std::atomic<std::size_t> used_{0};
    std::vector<std::pair<EndpointRef, std::string>> virtuals_; // guarded by mutex_; made again after a restart
    // Other programs' ports connected to the virtual destinations when a client
    // was closed on a server that ran on (keepSenders), and cycles_ when the
    // client open now was opened; guarded by mutex_.
    std::vector<std::pair<EndpointRef, std::string>> keptSenders_;
    std::uint64_t cyclesAtOpen_ = 0;
    // unregisterHeld and the notification thread, in renameEntry.
    enum class Hold { none, wanted, held };
    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    Hold hold_ = Hold::none;  // guarded by holdMutex_
    std::string holdName_;    // the port's full name; guarded by holdMutex_
    // Ports the server announced as unregistered and not since as registered
    // (the notification thread writes, scans read). Not mutex_: the MIDI
    // thread holds that while it waits for the notification thread.
    std::mutex goneMutex_;
    std::unordered_set<jack_port_id_t> unregistered_; // guarded by goneMutex_
    SpscRing ring_{1 << 17};
    // MIDI thread only.
    std::vector<std::uint8_t> record_ = std::vector<std::uint8_t>(1 << 16);
    PacketListBuffer<(1 << 16) + 1024> builder_;
};

} // namespace

std::unique_ptr<Backend> openJackBackend(System& system)
{
    auto backend = std::make_unique<JackBackend>(system);
    if (!backend->open())
        return nullptr;
    return backend;
}

} // namespace korvo::midi::detail
