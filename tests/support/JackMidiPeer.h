#pragma once
// Another program on the JACK server, for the tests: a client that owns one MIDI
// output port and writes one three-byte message at a time from its process
// thread, remembering the server's frame time at the start of the cycle that
// carried it.

#include "platform/core/HostTime.h"
#include "platform/midi/Midi.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace korvo::test {

class JackMidiPeer {
public:
    // Where in a cycle the message is written.
    enum class WriteAt { cycleStart, midCycle };

    explicit JackMidiPeer(const char* clientName, WriteAt at = WriteAt::cycleStart) : mAt(at)
    {
        mClient = jack_client_open(clientName, JackNoStartServer, nullptr);
        if (!mClient)
            return;
        jack_set_process_callback(mClient, &JackMidiPeer::Process, this);
        if (jack_activate(mClient) != 0) {
            jack_client_close(mClient);
            mClient = nullptr;
        }
    }
    ~JackMidiPeer()
    {
        if (mClient) {
            if (mActive)
                jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    JackMidiPeer(const JackMidiPeer&) = delete;
    JackMidiPeer& operator=(const JackMidiPeer&) = delete;

    bool ok() const { return mClient != nullptr; }
    jack_client_t* client() const { return mClient; }

    // Registers the output port (the only one) and returns its full name, or
    // an empty string when the server refuses it. The client is active again
    // if unregisterOutput left it inactive.
    std::string registerOutput(const std::string& shortName)
    {
        if (!mActive) {
            if (jack_activate(mClient) != 0)
                return {};
            mActive = true;
        }
        jack_port_t* port =
            jack_port_register(mClient, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port)
            return {};
        mOut.store(port);
        return jack_port_name(port);
    }
    // Unplugs the output port, the client deactivated first (which disconnects
    // the port, as the server does for a port unregistered) and left so until
    // the next registerOutput. An active client's notification thread walks the
    // client's list of ports, unlocked, whenever the server recomputes
    // latencies (after any connection made or broken on the server), while
    // jack_port_unregister takes the port out of that list on the calling
    // thread, which can crash the process. A deactivated client gets no such
    // notification, and its process thread no longer runs.
    void unregisterOutput()
    {
        jack_port_t* port = mOut.exchange(nullptr);
        if (!port)
            return;
        if (mActive)
            jack_deactivate(mClient);
        mActive = false;
        jack_port_unregister(mClient, port);
    }
    // Stops the client, its port kept: the server announces the port as
    // unregistered but lists it until the client closes.
    void deactivate()
    {
        if (mActive)
            jack_deactivate(mClient);
        mActive = false;
    }

    // Writes `status data1 data2` in one of the next cycles, in place of a
    // message not yet written.
    void send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
    {
        mPending.store(int(status) << 16 | int(data1 & 0x7F) << 8 | int(data2 & 0x7F));
    }
    // Waits until the message last sent has been written.
    void waitUntilSent() const
    {
        while (mPending.load() >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Frame time at the start of the server cycle in which the last message was
    // written.
    jack_nframes_t sentAtFrame() const { return mSentAtFrame.load(); }
    // Host time at which this client's process callback began in that cycle.
    std::uint64_t sentAtHostTime() const { return mSentAtHostTime.load(); }
    // Frame time at the start of the server's current cycle. It is read from the
    // server's timer, which every client shares: called from another client's
    // process callback it names that client's cycle.
    jack_nframes_t cycleStartFrame() const { return jack_last_frame_time(mClient); }
    jack_nframes_t bufferFrames() const { return jack_get_buffer_size(mClient); }

    // The full names of input MIDI ports whose names end with `suffix`.
    std::vector<std::string> inputPortsEndingWith(const std::string& suffix) const
    {
        std::vector<std::string> out;
        const char** names = jack_get_ports(mClient, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        for (const char** n = names; n && *n; ++n) {
            const std::string s = *n;
            if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(s);
        }
        if (names)
            jack_free(names);
        return out;
    }

    // The MIDI source that stands for the port named `fullName`, 0 while there is none.
    static korvo::midi::EndpointRef sourceNamed(const std::string& fullName)
    {
        for (std::size_t i = 0; i < korvo::midi::sourceCount(); ++i) {
            std::string n;
            const korvo::midi::EndpointRef ref = korvo::midi::sourceAt(i);
            if (korvo::midi::getProperty(ref, korvo::midi::StringProperty::name, n) == 0 && n == fullName)
                return ref;
        }
        return 0;
    }

    static bool serverRunning()
    {
        jack_client_t* c = jack_client_open("korvo-test-probe", JackNoStartServer, nullptr);
        if (!c)
            return false;
        jack_client_close(c);
        return true;
    }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        const std::uint64_t now = korvo::core::hostTime();
        auto* p = static_cast<JackMidiPeer*>(self);
        jack_port_t* port = p->mOut.load();
        if (!port)
            return 0;
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        const int pending = p->mPending.load();
        if (pending >= 0) {
            const jack_midi_data_t message[3] = {jack_midi_data_t(pending >> 16), jack_midi_data_t((pending >> 8) & 0x7F),
                                                 jack_midi_data_t(pending & 0x7F)};
            const jack_nframes_t offset = p->mAt == WriteAt::midCycle ? frames / 2 : 0;
            if (jack_midi_event_write(buffer, offset, message, 3) == 0) {
                p->mSentAtFrame.store(jack_last_frame_time(p->mClient));
                p->mSentAtHostTime.store(now);
                int written = pending; // a message sent meanwhile stays pending
                p->mPending.compare_exchange_strong(written, -1);
            }
        }
        return 0;
    }

    const WriteAt mAt;
    jack_client_t* mClient = nullptr;
    bool mActive = true; // owner thread only
    std::atomic<jack_port_t*> mOut{nullptr};
    std::atomic<int> mPending{-1};
    std::atomic<jack_nframes_t> mSentAtFrame{0};
    std::atomic<std::uint64_t> mSentAtHostTime{0};
};

} // namespace korvo::test
