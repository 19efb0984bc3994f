// JACK MIDI as a musician patches it: sources that leave and come back, the
// receiving ports the backend makes for them, and the server itself going away
// and coming back. These tests start a private `jackd -d dummy` of their own
// (and restart it), so that the server the other tests share is never touched;
// the process's MIDI layer is opened on that private server.

#include "platform/midi/Midi.h"
#include "support/MidiTestSupport.h"
#include "tests/support/JackMidiPeer.h"
#include "tests/support/PrivateJackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <sys/prctl.h>
#include <string>
#include <thread>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace korvo::midi {
namespace {

using korvo::test::JackMidiPeer;
using test::Collector;
using test::waitFor;

using PrivateServer = korvo::test::PrivateJackServer;

bool heard(const Collector& c, std::uint8_t key)
{
    for (const auto& r : c.items())
        if (r.bytes.size() == 3 && r.bytes[0] == 0x90 && r.bytes[1] == key)
            return true;
    return false;
}

// Sends a note until every collector has it (the dummy driver may drop a cycle
// under load, and a connection just made takes effect only from a later cycle).
bool arrivesAtAll(JackMidiPeer& peer, std::initializer_list<const Collector*> collectors, std::uint8_t key)
{
    const auto all = [&] {
        return std::all_of(collectors.begin(), collectors.end(), [&](const Collector* c) { return heard(*c, key); });
    };
    for (int attempt = 0; attempt < 5; ++attempt) {
        peer.waitUntilSent();
        peer.send(0x90, key, 100);
        if (waitFor(all, std::chrono::milliseconds(1000)))
            return true;
    }
    return false;
}

bool arrives(JackMidiPeer& peer, const Collector& c, std::uint8_t key) { return arrivesAtAll(peer, {&c}, key); }

// The input ports of the process's MIDI client whose names end with `suffix`.
std::vector<std::string> ownPorts(JackMidiPeer& peer, const std::string& suffix)
{
    std::vector<std::string> out;
    for (const std::string& p : peer.inputPortsEndingWith(suffix))
        if (p.rfind("korvo-midi", 0) == 0)
            out.push_back(p);
    return out;
}

class JackServerRestart : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Before the MIDI layer opens its client: it talks to this server only.
        scope_ = std::make_unique<korvo::test::PrivateServerScope>("korvo-private-" + std::to_string(getpid()));
        server_ = &scope_->server();
        started_ = server_->start();
    }
    static void TearDownTestSuite()
    {
        server_ = nullptr;
        scope_.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(started_) << "could not start a private jackd";
        ASSERT_EQ(createClient("Restart Test", nullptr, client_), 0);
    }
    void TearDown() override
    {
        if (client_) {
            EXPECT_EQ(disposeClient(client_), 0);
        }
    }

    static inline std::unique_ptr<korvo::test::PrivateServerScope> scope_;
    static inline PrivateServer* server_ = nullptr;
    static inline bool started_ = false;
    ClientRef client_ = 0;
};

// A keyboard program restarted: its port leaves and comes back under the same
// name, even so fast that the MIDI thread sees neither change on its own. Its
// notes are heard again; the receiving port is named after it and goes when
// nothing uses the source any more.
TEST_F(JackServerRestart, SourceThatLeavesAndReturnsIsHeardAgain)
{
    auto peer = std::make_unique<JackMidiPeer>("korvo-returning-keys");
    ASSERT_TRUE(peer->ok());
    const std::string name = peer->registerOutput("keys");
    EndpointRef source = 0;
    ASSERT_TRUE(waitFor([&] { return (source = JackMidiPeer::sourceNamed(name)) != 0; }));
    Collector c;
    PortRef port = 0;
    ASSERT_EQ(createInputPort(client_, "in", c.proc(), port), 0);
    ASSERT_EQ(connectSource(port, source, nullptr), 0);
    EXPECT_EQ(ownPorts(*peer, ":from korvo-returning-keys/keys").size(), 1u) << "the receiving port says what it carries";
    ASSERT_TRUE(arrives(*peer, c, 60));

    // The MIDI thread is held in a read procedure while the port goes and comes
    // back, so that the scans the server asks for run only afterwards.
    std::atomic<bool> hold{true};
    EndpointRef blocker = 0;
    ASSERT_EQ(createDestination(client_, "blocker", [&](const PacketList&, void*) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (hold.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }, blocker), 0);
    test::Messages ping({{0x90, 1, 1}});
    ASSERT_EQ(send(blocker, ping.list.list()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer->unregisterOutput();
    ASSERT_EQ(peer->registerOutput("keys"), name);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hold.store(false);
    ASSERT_TRUE(arrives(*peer, c, 61)) << "the returning source stays silent";
    EXPECT_EQ(JackMidiPeer::sourceNamed(name), source);

    // Nothing uses it any more: its receiving port goes.
    ASSERT_EQ(disconnectSource(port, source), 0);
    EXPECT_TRUE(ownPorts(*peer, ":from korvo-returning-keys/keys").empty());
    EXPECT_EQ(disposePort(port), 0);
    EXPECT_EQ(disposeEndpoint(blocker), 0);
}

// The server restarts: the MIDI layer opens its client again by itself, the
// source and the virtual destination come back, and notes are heard again.
TEST_F(JackServerRestart, NotesAreHeardAgainAfterTheServerRestarts)
{
    auto peer = std::make_unique<JackMidiPeer>("korvo-restart-keys");
    ASSERT_TRUE(peer->ok());
    const std::string name = peer->registerOutput("keys");
    EndpointRef source = 0;
    ASSERT_TRUE(waitFor([&] { return (source = JackMidiPeer::sourceNamed(name)) != 0; }));
    Collector fromSource, atDestination;
    PortRef port = 0;
    ASSERT_EQ(createInputPort(client_, "in", fromSource.proc(), port), 0);
    ASSERT_EQ(connectSource(port, source, nullptr), 0);
    EndpointRef destination = 0;
    ASSERT_EQ(createDestination(client_, "restart instrument", atDestination.proc(), destination), 0);

    auto patchAndPlay = [&](JackMidiPeer& p, std::uint8_t key) {
        const auto ports = ownPorts(p, ":restart instrument");
        if (ports.size() != 1)
            return ::testing::AssertionFailure() << ports.size() << " ports for the virtual destination";
        if (int err = jack_connect(p.client(), name.c_str(), ports[0].c_str()); err != 0)
            return ::testing::AssertionFailure() << "cannot connect " << name << " to " << ports[0] << ": " << err;
        // The connection just made carries notes from a later cycle on: the
        // note is sent again until both the source's port and the destination
        // have it.
        if (!arrivesAtAll(p, {&fromSource, &atDestination}, key))
            return ::testing::AssertionFailure() << "note " << int(key) << " did not reach "
                                                 << (heard(fromSource, key) ? "the destination" : "the source's port");
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(patchAndPlay(*peer, 60));

    server_->stop();
    ASSERT_TRUE(waitFor([&] {
        std::int32_t offline = 0;
        return getProperty(source, IntegerProperty::offline, offline) == 0 && offline == 1;
    }));
    peer.reset();
    ASSERT_TRUE(server_->start());

    peer = std::make_unique<JackMidiPeer>("korvo-restart-keys");
    ASSERT_TRUE(peer->ok());
    ASSERT_EQ(peer->registerOutput("keys"), name);
    ASSERT_TRUE(waitFor([&] { return JackMidiPeer::sourceNamed(name) == source; }, std::chrono::seconds(10)))
        << "the source did not come back";
    ASSERT_TRUE(waitFor([&] { return ownPorts(*peer, ":restart instrument").size() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(patchAndPlay(*peer, 62));

    EXPECT_EQ(disposePort(port), 0);
    EXPECT_EQ(disposeEndpoint(destination), 0);
}

// A server held still for seconds (a slow client during a buffer-size change
// can do it) has the MIDI client closed and opened again, since its process
// thread stopped running. A keyboard another program had connected straight to
// an instrument's port was cut off by it: its notes were no longer heard.
TEST_F(JackServerRestart, AKeyboardConnectedToAnInstrumentIsHeardAfterTheServerStalled)
{
    auto peer = std::make_unique<JackMidiPeer>("korvo-stall-keys");
    ASSERT_TRUE(peer->ok());
    const std::string name = peer->registerOutput("keys");
    Collector atDestination;
    EndpointRef destination = 0;
    ASSERT_EQ(createDestination(client_, "stall instrument", atDestination.proc(), destination), 0);
    std::vector<std::string> ports;
    ASSERT_TRUE(waitFor([&] { return (ports = ownPorts(*peer, ":stall instrument")).size() == 1; }));
    ASSERT_EQ(jack_connect(peer->client(), name.c_str(), ports[0].c_str()), 0);
    ASSERT_TRUE(arrives(*peer, atDestination, 60));
    std::int32_t gone = 0;
    ASSERT_EQ(getProperty(destination, IntegerProperty::sendersGone, gone), 0);

    server_->freeze(std::chrono::milliseconds(3500));
    // The client opened again tells the instrument that its senders went
    // (so that held notes end); then the keyboard plays it again.
    ASSERT_TRUE(waitFor(
        [&] {
            std::int32_t now = 0;
            return getProperty(destination, IntegerProperty::sendersGone, now) == 0 && now > gone;
        },
        std::chrono::seconds(10)))
        << "the client was not opened again";
    ASSERT_TRUE(waitFor([&] { return ownPorts(*peer, ":stall instrument").size() == 1; }, std::chrono::seconds(10)));
    EXPECT_TRUE(waitFor([&] { return jack_port_connected_to(jack_port_by_name(peer->client(), name.c_str()),
                                                            ownPorts(*peer, ":stall instrument").front().c_str()) != 0; },
                        std::chrono::seconds(5)))
        << "the keyboard's connection to the instrument was lost";
    EXPECT_TRUE(arrives(*peer, atDestination, 62));

    EXPECT_EQ(disposeEndpoint(destination), 0);
}

} // namespace
} // namespace korvo::midi
