// The JACK MIDI backend against a running JACK server (CI starts `jackd -d
// dummy`; JACK_DEFAULT_SERVER names it). MIDI arrives on JACK's process thread
// and crosses to the MIDI thread through the backend's lock-free ring.

#include "platform/core/HostTime.h"
#include "platform/midi/Midi.h"
#include "support/MidiTestSupport.h"
#include "tests/support/JackMidiPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <unistd.h>

namespace korvo::midi {
namespace {

using test::Collector;
using korvo::test::JackMidiPeer;
using test::waitFor;

// Sends notes of keys first, first + 1, ... one at a time, each once the one
// before has arrived. Under load the dummy driver now and then drops a cycle (an
// xrun), and with it what a client wrote in that cycle: a note that has not
// arrived within a second is sent again. False when one never arrives. A copy
// that comes late may arrive after the next copy was written, or be the only one
// that arrives: `firstWrites` (if given) gets, per key, the host time at which the
// peer's callback began in the cycle that wrote the key's first copy, before
// which no copy can be stamped.
bool sendOneByOne(JackMidiPeer& peer, const Collector& c, int count, int first,
                  std::vector<TimeStamp>* firstWrites = nullptr)
{
    auto has = [&](int key) {
        for (const auto& r : c.items())
            if (r.bytes.size() == 3 && r.bytes[1] == key)
                return true;
        return false;
    };
    for (int key = first; key < first + count; ++key) {
        bool arrived = false;
        for (int attempt = 0; attempt < 5 && !arrived; ++attempt) {
            peer.waitUntilSent();
            peer.send(0x90, std::uint8_t(key), 100);
            arrived = waitFor([&] { return has(key); }, std::chrono::milliseconds(1000));
            if (attempt == 0 && firstWrites) {
                peer.waitUntilSent();
                firstWrites->push_back(peer.sentAtHostTime());
            }
        }
        if (!arrived)
            return false;
    }
    return true;
}

// Removes repeated notes that a resend may have caused (keys stay in order).
std::vector<test::Received> withoutRepeats(std::vector<test::Received> items)
{
    std::vector<test::Received> out;
    for (auto& r : items)
        if (out.empty() || out.back().bytes != r.bytes)
            out.push_back(std::move(r));
    return out;
}

class Jack : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!JackMidiPeer::serverRunning())
            GTEST_SKIP() << "no JACK server: start `jackd --no-realtime -n NAME -d dummy &` and set "
                            "JACK_DEFAULT_SERVER=NAME";
        peer_ = std::make_unique<JackMidiPeer>("korvo-test-peer", JackMidiPeer::WriteAt::midCycle);
        ASSERT_TRUE(peer_->ok());
        ASSERT_EQ(createClient("Jack Test", [this](const Notification&) { ++notifications_; }, client_), 0);
    }
    void TearDown() override
    {
        if (client_) {
            EXPECT_EQ(disposeClient(client_), 0);
        }
        peer_.reset();
    }

    std::unique_ptr<JackMidiPeer> peer_;
    ClientRef client_ = 0;
    std::atomic<int> notifications_{0};
};

TEST_F(Jack, NotesFromAnotherClientReachTheReadProcedureInOrder)
{
    const std::string name = peer_->registerOutput("out");
    ASSERT_FALSE(name.empty());
    EndpointRef source = 0;
    ASSERT_TRUE(waitFor([&] { return (source = JackMidiPeer::sourceNamed(name)) != 0; }));
    EXPECT_EQ(test::integer(source, IntegerProperty::isVirtual), 0);
    ObjectRef found = 0;
    ObjectType type{};
    ASSERT_EQ(findByUniqueID(test::integer(source, IntegerProperty::uniqueID), found, type), 0);
    EXPECT_EQ(found, source);
    EXPECT_EQ(type, ObjectType::source);

    Collector c;
    PortRef port = 0;
    int ref = 7;
    ASSERT_EQ(createInputPort(client_, "in", c.proc(), port), 0);
    ASSERT_EQ(connectSource(port, source, &ref), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the connection is made in the server

    const TimeStamp before = core::hostTime();
    constexpr int kNotes = 40;
    ASSERT_TRUE(sendOneByOne(*peer_, c, kNotes, 60)) << "received " << c.size();
    const TimeStamp after = core::hostTime();

    const auto all = c.items();
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_GT(all[i].timeStamp, all[i - 1].timeStamp) << i; // increasing, repeats included
    }
    const auto got = withoutRepeats(all);
    ASSERT_EQ(got.size(), std::size_t(kNotes));
    for (int i = 0; i < kNotes; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].bytes, (std::vector<std::uint8_t>{0x90, std::uint8_t(60 + i), 100}));
        EXPECT_TRUE(got[i].onMidiThread);
        EXPECT_EQ(got[i].connectionRef, &ref);
        // Stamped at its frame in the cycle that brought it: after the send,
        // and at most a period after the last one was received.
        EXPECT_GE(got[i].timeStamp, before);
        EXPECT_LE(got[i].timeStamp, after + 20'000'000);
    }
    EXPECT_EQ(disposePort(port), 0);
}

// A message keeps its place in the cycle: written half way through a cycle of
// the sender, it is stamped half a cycle after that cycle began (the server runs
// the sender before the receiver in each cycle), not at its place in the cycle
// before, where an instrument would play every message of the cycle at once.
TEST_F(Jack, MessageIsStampedAtItsFrameInTheCycleThatBroughtIt)
{
    const std::string name = peer_->registerOutput("timed");
    ASSERT_FALSE(name.empty());
    EndpointRef source = 0;
    ASSERT_TRUE(waitFor([&] { return (source = JackMidiPeer::sourceNamed(name)) != 0; }));
    Collector c;
    PortRef port = 0;
    ASSERT_EQ(createInputPort(client_, "in", c.proc(), port), 0);
    ASSERT_EQ(connectSource(port, source, nullptr), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the connection is made in the server

    const double nsPerFrame = 1e9 / double(jack_get_sample_rate(peer_->client()));
    for (int key = 60; key < 63; ++key) {
        SCOPED_TRACE(key);
        std::vector<TimeStamp> written;
        ASSERT_TRUE(sendOneByOne(*peer_, c, 1, key, &written));
        ASSERT_EQ(written.size(), 1u);
        const auto got = c.items();
        const auto last = std::find_if(got.rbegin(), got.rend(), [&](const test::Received& r) {
            return r.bytes.size() == 3 && r.bytes[1] == key;
        });
        ASSERT_NE(last, got.rend());
        // A copy written again after a dropped cycle is stamped later still.
        const TimeStamp frame = written.front() + TimeStamp(peer_->bufferFrames() / 2 * nsPerFrame);
        EXPECT_GE(last->timeStamp + 1000, frame) << "stamped before its frame in the cycle that brought it";
    }
    EXPECT_EQ(disposePort(port), 0);
}

TEST_F(Jack, PortUnregisteredAndRegisteredAgainKeepsReferenceAndUniqueID)
{
    const std::string name = peer_->registerOutput("plug");
    EndpointRef source = 0;
    ASSERT_TRUE(waitFor([&] { return (source = JackMidiPeer::sourceNamed(name)) != 0; }));
    const std::int32_t id = test::integer(source, IntegerProperty::uniqueID);
    Collector c;
    PortRef port = 0;
    ASSERT_EQ(createInputPort(client_, "in", c.proc(), port), 0);
    ASSERT_EQ(connectSource(port, source, nullptr), 0);
    ASSERT_TRUE(waitFor([&] { return notifications_ > 0; }));

    const int before = notifications_;
    const std::int32_t timesOffline = test::integer(source, IntegerProperty::timesOffline);
    peer_->unregisterOutput();
    ASSERT_TRUE(waitFor([&] { return test::integer(source, IntegerProperty::offline) == 1; }));
    EXPECT_EQ(test::integer(source, IntegerProperty::timesOffline), timesOffline + 1);
    EXPECT_FALSE(test::isListedSource(source));
    ASSERT_TRUE(waitFor([&] { return notifications_ > before; })); // on the main thread

    ASSERT_EQ(peer_->registerOutput("plug"), name);
    ASSERT_TRUE(waitFor([&] { return test::integer(source, IntegerProperty::offline) == 0; }));
    EXPECT_EQ(JackMidiPeer::sourceNamed(name), source);
    EXPECT_EQ(test::integer(source, IntegerProperty::uniqueID), id);
    // Online as before it went: the count tells a look now that it went once.
    EXPECT_EQ(test::integer(source, IntegerProperty::timesOffline), timesOffline + 1);

    // The connection is made again: notes flow without reconnecting.
    EXPECT_TRUE(sendOneByOne(*peer_, c, 3, 60)) << "received " << c.size();
}

TEST_F(Jack, VirtualDestinationTakesNotesFromOtherPrograms)
{
    const std::string destName = "korvo test dest " + std::to_string(getpid());
    Collector c;
    EndpointRef dest = 0;
    ASSERT_EQ(createDestination(client_, destName, c.proc(), dest), 0);
    const auto ports = peer_->inputPortsEndingWith(":" + destName);
    ASSERT_EQ(ports.size(), 1u);
    const std::string out = peer_->registerOutput("to dest");
    ASSERT_EQ(jack_connect(peer_->client(), out.c_str(), ports[0].c_str()), 0);
    ASSERT_TRUE(sendOneByOne(*peer_, c, 3, 70)) << "received " << c.size();
    const auto got = withoutRepeats(c.items());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].bytes, (std::vector<std::uint8_t>{0x90, 72, 100}));
    EXPECT_EQ(got[0].connectionRef, nullptr);
    EXPECT_TRUE(got[0].onMidiThread);

    ASSERT_EQ(disposeEndpoint(dest), 0);
    EXPECT_TRUE(peer_->inputPortsEndingWith(":" + destName).empty());
}

} // namespace
} // namespace korvo::midi
