// A MIDI controller fed by another JACK client, against the server named by
// $JACK_DEFAULT_SERVER (the test command starts a `jackd -d dummy`; the test
// fails when no server answers). The session itself runs on the virtual device.

#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "platform/midi/Midi.h"
#include "tests/engine/support/MIDIControllerTestSupport.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

namespace midi = korvo::midi;

// Another program on the server: one MIDI output port that sends one control
// change at a time from the process thread.
class ControlPeer {
public:
    ControlPeer()
    {
        mClient = jack_client_open("korvo-midictl-peer", JackNoStartServer, nullptr);
        if (!mClient)
            return;
        mPort = jack_port_register(mClient, "faders", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(mClient, &ControlPeer::Process, this);
        if (!mPort || jack_activate(mClient) != 0) {
            jack_client_close(mClient);
            mClient = nullptr;
        }
    }
    ~ControlPeer()
    {
        if (mClient) {
            jack_deactivate(mClient);
            jack_client_close(mClient);
        }
    }
    ControlPeer(const ControlPeer&) = delete;
    ControlPeer& operator=(const ControlPeer&) = delete;

    bool Ok() const { return mClient != nullptr; }
    std::string PortName() const { return jack_port_name(mPort); }
    // Sends controller `controller` = `value` on channel 1 in one of the next cycles.
    void Send(std::uint8_t controller, std::uint8_t value) { mPending.store(int(controller) << 8 | value); }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* p = static_cast<ControlPeer*>(self);
        void* buffer = jack_port_get_buffer(p->mPort, frames);
        jack_midi_clear_buffer(buffer);
        const int pending = p->mPending.load();
        if (pending >= 0) {
            const jack_midi_data_t cc[3] = {0xB0, jack_midi_data_t(pending >> 8), jack_midi_data_t(pending & 0x7F)};
            if (jack_midi_event_write(buffer, 0, cc, 3) == 0)
                p->mPending.store(-1);
        }
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mPort = nullptr;
    std::atomic<int> mPending{-1};
};

MIDIEndpointRef FindSource(const std::string& name)
{
    for (std::size_t i = 0; i < midi::sourceCount(); ++i) {
        std::string n;
        const MIDIEndpointRef ref = midi::sourceAt(i);
        if (midi::getProperty(ref, midi::StringProperty::name, n) == 0 && n == name)
            return ref;
    }
    return 0;
}

using MIDIControllerJack = midictltest::ControllerSession;

TEST_F(MIDIControllerJack, ControlChangeFromAnotherClientMovesAMappedFader)
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    ControlPeer peer;
    ASSERT_TRUE(peer.Ok()) << "no JACK server '" << (server ? server : "default")
                           << "' answers; start one with jackd --no-realtime -n <name> -d dummy";
    MIDIEndpointRef source = 0;
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return (source = FindSource(peer.PortName())) != 0; }));
    // The set-up notification gives the new source its controller.
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return list.HasSource(source); }));
    CAEMIDIController* controller = list.GetControllerForEndpoint(source);
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->IsOnline());
    EXPECT_NE(controller->GetUniqueID(), 0);

    const float centre = Gain(0);
    ASSERT_EQ(controller->MapStripEvent(mTrack, CAEMIDIAction::kStripVolume, 0xB0, 7), 0);
    ASSERT_TRUE(controller->IsConnected());

    // The dummy driver may drop a cycle (and what was written in it) under
    // load: send again until the fader has moved.
    const double x = 16256.0 / 16383.0;
    const float expected = float(x * x * 2.0) * centre;
    bool moved = false;
    for (int attempt = 0; attempt < 5 && !moved; ++attempt) {
        peer.Send(7, 127);
        moved = sessiontest::PumpUntil([&] { return std::abs(Gain(0) - expected) < 1e-5f; },
                                       std::chrono::milliseconds(1000));
    }
    EXPECT_TRUE(moved) << Gain(0);

    controller->RemoveStripEvents(mTrack);
    EXPECT_FALSE(controller->IsConnected());
}

} // namespace
