// A JACK MIDI port that its program renames stays the same endpoint: whoever
// receives from it goes on hearing it under its new name (against a running
// JACK server; JACK_DEFAULT_SERVER names it).

#include "platform/midi/Midi.h"
#include "support/MidiTestSupport.h"
#include "tests/support/JackMidiPeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace korvo::midi {
namespace {

using korvo::test::JackMidiPeer;
using test::Collector;
using test::waitFor;

// Sends a note until it arrives: the dummy driver drops a cycle now and then.
bool sendUntilHeard(JackMidiPeer& peer, const Collector& c, std::uint8_t key)
{
    auto has = [&] {
        for (const auto& r : c.items())
            if (r.bytes.size() == 3 && r.bytes[1] == key)
                return true;
        return false;
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        peer.waitUntilSent();
        peer.send(0x90, key, 100);
        if (waitFor(has, std::chrono::milliseconds(1000)))
            return true;
    }
    return false;
}

TEST(JackRename, ARenamedSourceKeepsItsEndpointAndIsStillHeard)
{
    if (!JackMidiPeer::serverRunning())
        GTEST_SKIP() << "no JACK server: start `jackd --no-realtime -n NAME -d dummy &` and set "
                        "JACK_DEFAULT_SERVER=NAME";
    JackMidiPeer peer("korvo-rename-peer");
    ASSERT_TRUE(peer.ok());
    const std::string name = peer.registerOutput("keys");
    ASSERT_FALSE(name.empty());
    EndpointRef source = 0;
    ASSERT_TRUE(waitFor([&] { return (source = JackMidiPeer::sourceNamed(name)) != 0; }));
    const std::int32_t uniqueID = test::integer(source, IntegerProperty::uniqueID);

    std::atomic<int> notifications{0};
    ClientRef client = 0;
    ASSERT_EQ(createClient("Rename Test", [&](const Notification&) { ++notifications; }, client), 0);
    Collector c;
    PortRef port = 0;
    int ref = 3;
    ASSERT_EQ(createInputPort(client, "in", c.proc(), port), 0);
    ASSERT_EQ(connectSource(port, source, &ref), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the connection is made in the server
    ASSERT_TRUE(sendUntilHeard(peer, c, 60));

    const int notificationsBefore = notifications.load();
    jack_port_t* jackPort = jack_port_by_name(peer.client(), name.c_str());
    ASSERT_NE(jackPort, nullptr);
    ASSERT_EQ(jack_port_rename(peer.client(), jackPort, "renamed"), 0);
    const std::string renamed = jack_port_name(jackPort);
    ASSERT_TRUE(waitFor([&] { return JackMidiPeer::sourceNamed(renamed) != 0; }));

    EXPECT_EQ(JackMidiPeer::sourceNamed(renamed), source) << "the renamed port became another source";
    EXPECT_EQ(JackMidiPeer::sourceNamed(name), 0) << "the old name is still listed";
    EXPECT_EQ(test::integer(source, IntegerProperty::uniqueID), uniqueID);
    EXPECT_EQ(test::integer(source, IntegerProperty::offline), 0);
    EXPECT_EQ(test::integer(source, IntegerProperty::timesOffline), 0);
    // The clients hear of the new name, to show it.
    EXPECT_TRUE(waitFor([&] { return notifications.load() > notificationsBefore; }));

    EXPECT_TRUE(sendUntilHeard(peer, c, 61)) << "nothing arrives from the renamed source";
    for (const auto& r : c.items())
        EXPECT_EQ(r.connectionRef, &ref);

    EXPECT_EQ(disposeClient(client), 0);
}

} // namespace
} // namespace korvo::midi
