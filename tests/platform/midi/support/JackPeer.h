#pragma once
// A second JACK client for the tests: another program that owns MIDI output
// ports and sends notes from its process thread.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace korvo::midi::test {

class JackPeer {
public:
    JackPeer()
    {
        client_ = jack_client_open("korvo-test-peer", JackNoStartServer, nullptr);
        if (!client_)
            return;
        jack_set_process_callback(client_, &JackPeer::processEntry, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~JackPeer()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    JackPeer(const JackPeer&) = delete;
    JackPeer& operator=(const JackPeer&) = delete;

    bool ok() const { return client_ != nullptr; }
    jack_client_t* client() const { return client_; }

    // Registers the output port (the only one) and returns its full name.
    std::string registerOutput(const std::string& shortName)
    {
        jack_port_t* port =
            jack_port_register(client_, shortName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port)
            return {};
        out_.store(port);
        return jack_port_name(port);
    }
    // Unplugs the output port.
    void unregisterOutput()
    {
        jack_port_t* port = out_.exchange(nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the process thread leave it
        if (port)
            jack_port_unregister(client_, port);
    }
    // Sends one note-on of `key` (velocity 100) in one of the next cycles.
    void sendNote(int key)
    {
        while (pendingKey_.load() >= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pendingKey_.store(key & 0x7F);
    }

    // The full names of input MIDI ports whose names end with `suffix`.
    std::vector<std::string> inputPortsEndingWith(const std::string& suffix) const
    {
        std::vector<std::string> out;
        const char** names = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        for (const char** n = names; n && *n; ++n) {
            const std::string s = *n;
            if (s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(s);
        }
        if (names)
            jack_free(names);
        return out;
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
    static int processEntry(jack_nframes_t frames, void* self)
    {
        auto* p = static_cast<JackPeer*>(self);
        jack_port_t* port = p->out_.load();
        if (!port)
            return 0;
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        const int key = p->pendingKey_.load();
        if (key >= 0) {
            const jack_midi_data_t note[3] = {0x90, jack_midi_data_t(key), 100};
            if (jack_midi_event_write(buffer, frames / 2, note, 3) == 0)
                p->pendingKey_.store(-1);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    std::atomic<jack_port_t*> out_{nullptr};
    std::atomic<int> pendingKey_{-1};
};

} // namespace korvo::midi::test
