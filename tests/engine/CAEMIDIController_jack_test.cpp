// A MIDI controller fed by another JACK client, against the server named by
// $JACK_DEFAULT_SERVER (the test command starts a `jackd -d dummy`; the test
// fails when no server answers). The session itself runs on the virtual device.

#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "platform/midi/Midi.h"
#include "tests/engine/support/MIDIControllerTestSupport.h"
#include "tests/support/JackMidiPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

namespace midi = korvo::midi;

using MIDIControllerJack = midictltest::ControllerSession;

TEST_F(MIDIControllerJack, ControlChangeFromAnotherClientMovesAMappedFader)
{
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    // Another program on the server, whose port sends control changes.
    korvo::test::JackMidiPeer peer("korvo-midictl-peer");
    ASSERT_TRUE(peer.ok()) << "no JACK server '" << (server ? server : "default")
                           << "' answers; start one with jackd --no-realtime -n <name> -d dummy";
    const std::string portName = peer.registerOutput("faders");
    ASSERT_FALSE(portName.empty());
    MIDIEndpointRef source = 0;
    ASSERT_TRUE(sessiontest::PumpUntil([&] { return (source = peer.sourceNamed(portName)) != 0; }));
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
        peer.send(0xB0, 7, 127);
        moved = sessiontest::PumpUntil([&] { return std::abs(Gain(0) - expected) < 1e-5f; },
                                       std::chrono::milliseconds(1000));
    }
    EXPECT_TRUE(moved) << Gain(0);

    controller->RemoveStripEvents(mTrack);
    EXPECT_FALSE(controller->IsConnected());
}

} // namespace
