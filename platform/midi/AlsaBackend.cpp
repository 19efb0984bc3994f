// ALSA sequencer backend. One sequencer client per process ("Korvo"): every
// readable, subscribable port of other clients is a source, every writable one a
// destination. Sources are subscribed to one input port of ours; virtual
// destinations get a writable port each. A reader thread decodes incoming
// events into complete messages (no running status) stamped with the host time
// of reception, and hands them to the MIDI thread. Port announcements from the
// system client trigger a rescan.

#include "platform/core/HostTime.h"
#include "platform/midi/System.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace korvo::midi::detail {

namespace {

// Events flow one way: readLoop takes them from the sequencer, finds their endpoint by address and
// puts their bytes in queue_, then wakes the system, and drainInput empties the queue into packet
// lists. mutex_ keeps the sequencer handle and the two address maps consistent between the reader
// and the callers; queueMutex_ covers the queue alone. The reader takes queueMutex_ while holding
// mutex_, so code holding queueMutex_ must not ask for mutex_. open has to succeed before any
// other method touches the handle.
class AlsaBackend final : public Backend {
public:
    explicit AlsaBackend(System& system) : system_(system) {}

    bool open()
    {
        if (access("/dev/snd/seq", R_OK | W_OK) != 0)
            return false;
        // Non-blocking matters to readLoop: it reads until the sequencer reports nothing left,
        // with mutex_ held. A blocking read would keep the lock and stall scans and connections.
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
            return false;
        snd_seq_set_client_name(seq_, "Korvo");
        self_ = snd_seq_client_id(seq_);
        // Without the SUBS_WRITE capability other clients cannot subscribe to this port
        // themselves, and NO_EXPORT keeps third clients from routing to it. The subscriptions are
        // therefore the ones made here.
        inPort_ = snd_seq_create_simple_port(seq_, "Korvo in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (inPort_ < 0 || snd_midi_event_new(4096, &decoder_) < 0) {
            snd_seq_close(seq_);
            seq_ = nullptr;
            return false;
        }
        // One decoder serves every endpoint, so each message needs its own status byte: one left
        // out because the previous event had the same status could belong to another source.
        snd_midi_event_no_status(decoder_, 1);
        snd_seq_connect_from(seq_, inPort_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
        // Started last, since the loop uses the handle, port and decoder set up above. It keeps
        // using this object, which must therefore live as long as the thread.
        reader_ = std::thread([this] { readLoop(); });
        reader_.detach(); // runs until the process ends
        return true;
    }

    std::string_view id() const override { return "alsa"; }

    std::vector<BackendPort> scan() override
    {
        std::vector<BackendPort> out;
        std::lock_guard lock(mutex_);
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        // The query answers the next higher number, so -1 starts before client 0; the ports below
        // are walked the same way.
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            const int c = snd_seq_client_info_get_client(client);
            // Skipping our own client keeps the virtual destinations from being listed as somebody
            // else's ports.
            if (c == self_ || c == SND_SEQ_CLIENT_SYSTEM)
                continue;
            const std::string clientName = snd_seq_client_info_get_name(client);
            snd_seq_port_info_set_client(port, c);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(port);
                if (caps & SND_SEQ_PORT_CAP_NO_EXPORT)
                    continue;
                const std::string portName = snd_seq_port_info_get_name(port);
                BackendPort p;
                // Names rather than numbers, because a client may have another number when it
                // returns; find turns the key back into the current address.
                p.key = clientName + ":" + portName;
                p.name = portName;
                // A client "Pad" with a port "Pad MIDI 1" shows as "Pad MIDI 1", while its port
                // "in" shows as "Pad in".
                p.displayName = portName.rfind(clientName, 0) == 0 ? portName : clientName + " " + portName;
                const unsigned in = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                const unsigned outCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
                // Both bits are required, hence the comparison with the whole mask. A port that
                // passes this test and the next gives two entries with the same key, told apart by
                // isSource.
                if ((caps & in) == in) {
                    p.isSource = true;
                    out.push_back(p);
                }
                if ((caps & outCaps) == outCaps) {
                    p.isSource = false;
                    out.push_back(p);
                }
            }
        }
        return out;
    }

    void connectSource(EndpointRef source, const std::string& key) override
    {
        std::lock_guard lock(mutex_);
        snd_seq_addr_t addr;
        if (!find(key, addr))
            return;
        // Were the old address kept, another port given the same numbers later would be heard as
        // this source.
        for (auto it = sources_.begin(); it != sources_.end();) // an older address of the same source
            it = it->second == source ? sources_.erase(it) : std::next(it);
        sources_[packed(addr)] = source;
        snd_seq_connect_from(seq_, inPort_, addr.client, addr.port);
    }

    // Goes by the addresses remembered for the endpoint, not by the key, so the entry is removed
    // even when the port can no longer be found by name.
    void disconnectSource(EndpointRef source, const std::string& key) override
    {
        std::lock_guard lock(mutex_);
        for (auto it = sources_.begin(); it != sources_.end();) {
            if (it->second == source) {
                // Undoes packed: client 128, port 1 is stored as 32769, and gives 128 and 1 again.
                snd_seq_disconnect_from(seq_, inPort_, it->first >> 8, it->first & 0xFF);
                it = sources_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void addVirtualDestination(EndpointRef destination, const std::string& name) override
    {
        std::lock_guard lock(mutex_);
        const int port = snd_seq_create_simple_port(seq_, name.c_str(),
                                                    SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        // The port number is what readLoop finds in an event's destination. If no port could be
        // made, nothing is recorded.
        if (port >= 0)
            destinations_[port] = destination;
    }

    void removeVirtualDestination(EndpointRef destination) override
    {
        std::lock_guard lock(mutex_);
        for (auto it = destinations_.begin(); it != destinations_.end(); ++it) {
            if (it->second == destination) {
                snd_seq_delete_simple_port(seq_, it->first);
                destinations_.erase(it);
                return;
            }
        }
    }

    void drainInput() override
    {
        std::deque<Item> items;
        {
            std::lock_guard lock(queueMutex_);
            // Taking the whole queue at once holds up the reader only for the swap, and deliver
            // then runs with no lock of this class held.
            items.swap(queue_);
        }
        constexpr std::size_t kPiece = 8000; // long SysEx goes on in further packets
        for (const Item& item : items) {
            const std::span<const std::uint8_t> bytes(item.bytes);
            // Pieces stay below the builder's 8192 bytes: 20000 bytes go out as 8000, 8000 and
            // 4000, each in its own list with the same time stamp.
            for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
                builder_.clear();
                builder_.add(item.timeStamp, bytes.subspan(at, std::min(kPiece, bytes.size() - at)));
                system_.deliver(item.endpoint, builder_.list());
            }
        }
    }

    void shutdown() override {} // left open until the process ends

private:
    struct Item {
        EndpointRef endpoint;
        TimeStamp timeStamp;
        std::vector<std::uint8_t> bytes;
    };

    static unsigned packed(const snd_seq_addr_t& a) { return unsigned(a.client) << 8 | a.port; }

    // The current address of a port by its key (client name:port name); lock held.
    bool find(const std::string& key, snd_seq_addr_t& addr)
    {
        snd_seq_client_info_t* client;
        snd_seq_port_info_t* port;
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        snd_seq_client_info_set_client(client, -1);
        while (snd_seq_query_next_client(seq_, client) >= 0) {
            const int c = snd_seq_client_info_get_client(client);
            const std::string clientName = snd_seq_client_info_get_name(client);
            // The prefix only spares querying the ports of other clients; the full comparison
            // below decides.
            if (key.rfind(clientName + ":", 0) != 0)
                continue;
            snd_seq_port_info_set_client(port, c);
            snd_seq_port_info_set_port(port, -1);
            while (snd_seq_query_next_port(seq_, port) >= 0) {
                if (clientName + ":" + snd_seq_port_info_get_name(port) == key) {
                    // Copied out, because the port info lives on this function's stack.
                    addr = *snd_seq_port_info_get_addr(port);
                    return true;
                }
            }
        }
        return false;
    }

    void readLoop()
    {
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(mutex_);
            fds.resize(std::size_t(snd_seq_poll_descriptors_count(seq_, POLLIN)));
            snd_seq_poll_descriptors(seq_, fds.data(), unsigned(fds.size()), POLLIN);
        }
        std::vector<std::uint8_t> bytes(4096);
        for (;;) {
            // Waits without the lock, so that other threads can use the sequencer meanwhile. An
            // interrupted wait simply starts again.
            if (poll(fds.data(), fds.size(), -1) <= 0)
                continue;
            bool rescan = false, any = false;
            {
                std::lock_guard lock(mutex_);
                snd_seq_event_t* ev = nullptr;
                while (snd_seq_event_input(seq_, &ev) >= 0 && ev) {
                    if (ev->source.client == SND_SEQ_CLIENT_SYSTEM) {
                        rescan = true; // a client or port came or went
                        continue;
                    }
                    EndpointRef endpoint = 0;
                    // Events at the shared input port are told apart by their sender, those at a
                    // virtual destination by the port they arrived at. Whatever matches neither
                    // keeps endpoint 0 and is dropped.
                    if (ev->dest.port == inPort_) {
                        auto it = sources_.find(packed(ev->source));
                        endpoint = it == sources_.end() ? 0 : it->second;
                    } else if (auto it = destinations_.find(ev->dest.port); it != destinations_.end()) {
                        endpoint = it->second;
                    }
                    if (!endpoint)
                        continue;
                    const TimeStamp now = core::hostTime();
                    if (ev->type == SND_SEQ_EVENT_SYSEX) { // a piece of SysEx, of any length
                        const auto* data = static_cast<const std::uint8_t*>(ev->data.ext.ptr);
                        std::lock_guard q(queueMutex_);
                        // Bypasses the decoder, whose output is limited to the 4096 bytes above.
                        // The data is copied because the event's memory belongs to the sequencer
                        // library.
                        queue_.push_back({endpoint, now, {data, data + ev->data.ext.len}});
                        any = true;
                        continue;
                    }
                    const long n = snd_midi_event_decode(decoder_, bytes.data(), long(bytes.size()), ev);
                    // Events without a MIDI byte form end here.
                    if (n <= 0)
                        continue;
                    std::lock_guard q(queueMutex_);
                    queue_.push_back({endpoint, now, {bytes.begin(), bytes.begin() + n}});
                    any = true;
                }
            }
            // Asked for after the locks are released, and once per batch however many
            // announcements it held; the same goes for the wake below.
            if (rescan)
                system_.requestScan(this);
            if (any)
                system_.wake();
        }
    }

    System& system_;
    std::mutex mutex_; // every call on seq_
    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* decoder_ = nullptr;
    int self_ = -1;
    int inPort_ = -1;
    std::map<unsigned, EndpointRef> sources_;    // subscribed source address -> endpoint
    std::map<int, EndpointRef> destinations_;    // our port -> virtual destination
    std::thread reader_;
    std::mutex queueMutex_;
    std::deque<Item> queue_;
    PacketListBuffer<8192> builder_; // MIDI thread only
};

} // namespace

std::unique_ptr<Backend> openAlsaBackend(System& system)
{
    auto backend = std::make_unique<AlsaBackend>(system);
    // A failed open has started no thread, so the backend can be destroyed on return.
    if (!backend->open())
        return nullptr;
    return backend;
}

} // namespace korvo::midi::detail
