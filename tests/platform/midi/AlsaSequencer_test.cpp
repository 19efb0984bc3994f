// The ALSA sequencer backend, where the machine has a sequencer (/dev/snd/seq).

#include "platform/midi/Midi.h"
#include "support/MidiTestSupport.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace korvo::midi {
namespace {

using test::Collector;
using test::waitFor;

// Plays the part of another program through a raw ALSA sequencer handle, while the MIDI layer
// under test runs as its own client in the same process. One test makes a port on the raw handle
// and expects it as a source whose notes reach a connected input port; the other makes a virtual
// destination and looks up its port among the sequencer's clients. Notes leave through sendNote
// and arrive on the MIDI thread, so the tests poll with waitFor before they read the collector.
class AlsaSequencer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/dev/snd/seq", R_OK | W_OK) != 0 || snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
            GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq; load the snd-seq module)";
        snd_seq_set_client_name(seq_, "korvo-test-peer");
        ASSERT_EQ(createClient("Alsa Test", nullptr, client_), 0);
    }
    void TearDown() override
    {
        // Runs even when SetUp skipped or failed, so either handle may still be unset.
        if (client_)
            disposeClient(client_);
        if (seq_)
            snd_seq_close(seq_);
    }
    void sendNote(int fromPort, snd_seq_addr_t* to, int key)
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, fromPort);
        // With an address the note goes to that port alone and needs no subscription; with null it
        // goes to whoever has subscribed to fromPort.
        if (to)
            snd_seq_ev_set_dest(&ev, to->client, to->port);
        else
            snd_seq_ev_set_subs(&ev);
        // Bypasses the sequencer's queues, so the note is delivered at once and not scheduled.
        snd_seq_ev_set_direct(&ev);
        // Channel 2 makes the status byte 0x90 | 2 = 0x92, the first byte both tests expect.
        snd_seq_ev_set_noteon(&ev, 2, key, 90);
        ASSERT_GE(snd_seq_event_output_direct(seq_, &ev), 0);
    }

    snd_seq_t* seq_ = nullptr;
    ClientRef client_ = 0;
};

TEST_F(AlsaSequencer, PortOfAnotherClientIsASourceWithItsNotes)
{
    const int port = snd_seq_create_simple_port(seq_, "korvo test out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    EndpointRef source = 0;
    ASSERT_TRUE(waitFor([&] {
        for (std::size_t i = 0; i < sourceCount(); ++i) {
            std::string name;
            if (getProperty(sourceAt(i), StringProperty::name, name) == 0 && name == "korvo test out")
                source = sourceAt(i);
        }
        return source != 0;
    }));
    Collector c;
    PortRef in = 0;
    ASSERT_EQ(createInputPort(client_, "in", c.proc(), in), 0);
    int ref = 3;
    ASSERT_EQ(connectSource(in, source, &ref), 0);
    sendNote(port, nullptr, 64);
    ASSERT_TRUE(waitFor([&] { return c.size() == 1; }));
    const auto got = c.items();
    EXPECT_EQ(got[0].bytes, (std::vector<std::uint8_t>{0x92, 64, 90}));
    EXPECT_EQ(got[0].connectionRef, &ref);
    EXPECT_TRUE(got[0].onMidiThread);

    const std::int32_t id = test::integer(source, IntegerProperty::uniqueID);
    snd_seq_delete_simple_port(seq_, port);
    // The removal must be noticed before the port is made again, or the later wait for offline ==
    // 0 could pass on the old state.
    ASSERT_TRUE(waitFor([&] { return test::integer(source, IntegerProperty::offline) == 1; }));
    ASSERT_GE(snd_seq_create_simple_port(seq_, "korvo test out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                         SND_SEQ_PORT_TYPE_MIDI_GENERIC),
              0);
    ASSERT_TRUE(waitFor([&] { return test::integer(source, IntegerProperty::offline) == 0; }));
    EXPECT_EQ(test::integer(source, IntegerProperty::uniqueID), id);
}

TEST_F(AlsaSequencer, VirtualDestinationIsAWritablePort)
{
    const std::string name = "korvo test dest " + std::to_string(getpid());
    Collector c;
    EndpointRef dest = 0;
    ASSERT_EQ(createDestination(client_, name, c.proc(), dest), 0);
    // Other programs find it by its name (several test processes may each have a "Korvo" client).
    snd_seq_addr_t addr{};
    bool found = false;
    snd_seq_client_info_t* ci;
    snd_seq_port_info_t* pi;
    snd_seq_client_info_alloca(&ci);
    snd_seq_port_info_alloca(&pi);
    // The query returns the next id above the one given, so -1 starts at client 0; the port search
    // below restarts the same way for each client.
    snd_seq_client_info_set_client(ci, -1);
    while (!found && snd_seq_query_next_client(seq_, ci) >= 0) {
        snd_seq_port_info_set_client(pi, snd_seq_client_info_get_client(ci));
        snd_seq_port_info_set_port(pi, -1);
        while (!found && snd_seq_query_next_port(seq_, pi) >= 0) {
            if (name == snd_seq_port_info_get_name(pi)) {
                addr = *snd_seq_port_info_get_addr(pi);
                found = true;
            }
        }
    }
    ASSERT_TRUE(found);
    // Needs no SUBS_READ, since the note is addressed straight to the destination.
    const int port = snd_seq_create_simple_port(seq_, "from test", SND_SEQ_PORT_CAP_READ, SND_SEQ_PORT_TYPE_APPLICATION);
    ASSERT_GE(port, 0);
    sendNote(port, &addr, 61);
    ASSERT_TRUE(waitFor([&] { return c.size() == 1; }));
    EXPECT_EQ(c.items()[0].bytes, (std::vector<std::uint8_t>{0x92, 61, 90}));
}

} // namespace
} // namespace korvo::midi
