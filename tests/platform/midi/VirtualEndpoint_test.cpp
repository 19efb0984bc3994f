/*
 * Runs virtual sources and destinations through the client interface: a test creates endpoints and
 * ports, connects them, hands packet lists to received() or send(), and looks at what the read
 * procedures recorded. Delivery is asynchronous on the MIDI thread, so drain() or waitFor() has to
 * come between a send and the look at its result. The fixture supplies one client per test and
 * counts its notifications, which are expected on the main thread and so need the event loop
 * pumped. Calls answer with a status, where 0 means success.
 */
#include "platform/core/HostTime.h"
#include "platform/midi/Midi.h"
#include "support/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace korvo::midi {
namespace {

using test::Collector;
using test::Messages;
using test::waitFor;

// The notification handler captures this, so the client has to be disposed of before the fixture
// goes; TearDown() does that. The two members it writes are atomic, because a handler on the wrong
// thread is the very thing notifiedOffMain records.
struct ClientFixture : ::testing::Test {
    ClientRef client = 0;
    std::atomic<int> notifications{0};
    std::atomic<bool> notifiedOffMain{false};
    void SetUp() override
    {
        ASSERT_EQ(createClient("Test Client", [this](const Notification& n) {
            EXPECT_EQ(n.kind, NotificationKind::setupChanged);
            if (QCoreApplication::instance()->thread() != QThread::currentThread())
                notifiedOffMain = true;
            ++notifications;
        }, client), 0);
    }
    void TearDown() override { EXPECT_EQ(disposeClient(client), 0); }
};

using VirtualEndpoints = ClientFixture;

// Sends two lists from one source to two ports. The first reaches both, the second only port A,
// because port B is disconnected in between.
TEST_F(VirtualEndpoints, SourceReachesConnectedPortsOnTheMidiThread)
{
    EndpointRef source = 0;
    ASSERT_EQ(createSource(client, "keys", source), 0);
    Collector a, b;
    PortRef portA = 0, portB = 0;
    ASSERT_EQ(createInputPort(client, "in A", a.proc(), portA), 0);
    ASSERT_EQ(createInputPort(client, "in B", b.proc(), portB), 0);
    // Only the addresses matter: the pointer given to connectSource() comes back with each
    // delivery and tells which connection it came through.
    int refA = 1, refB = 2;
    ASSERT_EQ(connectSource(portA, source, &refA), 0);
    ASSERT_EQ(connectSource(portB, source, &refB), 0);

    // A list stamped 0 gets the current host time on its way, so the stamp that arrives must lie
    // between this reading and one taken after delivery.
    const TimeStamp before = core::hostTime();
    Messages first({{0x90, 60, 100}, {0x80, 60, 0}}, 0); // stamp 0: "now"
    ASSERT_EQ(received(source, first.list.list()), 0);
    // Without this wait the disconnection could overtake the first list, and B's single item would
    // no longer be certain.
    drain();
    ASSERT_EQ(disconnectSource(portB, source), 0);
    Messages second({{0xB0, 7, 99}}, 12345);
    ASSERT_EQ(received(source, second.list.list()), 0);
    drain();

    const auto got = a.items();
    ASSERT_EQ(got.size(), 2u); // the two messages of the first list share one packet
    EXPECT_EQ(got[0].bytes, (std::vector<std::uint8_t>{0x90, 60, 100, 0x80, 60, 0}));
    EXPECT_GE(got[0].timeStamp, before);
    EXPECT_LE(got[0].timeStamp, core::hostTime());
    EXPECT_EQ(got[1].timeStamp, 12345u); // given stamps are kept
    for (const auto& r : got) {
        EXPECT_EQ(r.connectionRef, &refA);
        EXPECT_TRUE(r.onMidiThread);
    }
    ASSERT_EQ(b.size(), 1u); // disconnected before the second list
    EXPECT_EQ(b.items()[0].connectionRef, &refB);
}

// Disposing of the endpoint stands for unplugging, creating one of the same name in the same
// client for plugging in again. The object stays known while offline, so its reference, unique ID
// and connections survive, and timesOffline goes from 0 to 1 and stays there.
TEST_F(VirtualEndpoints, SourceThatReturnsKeepsItsReferenceAndUniqueID)
{
    EndpointRef source = 0;
    ASSERT_EQ(createSource(client, "plug", source), 0);
    const std::int32_t id = test::integer(source, IntegerProperty::uniqueID);
    EXPECT_NE(id, 0);
    EXPECT_TRUE(test::isListedSource(source));
    EXPECT_EQ(test::integer(source, IntegerProperty::timesOffline), 0);
    Collector c;
    PortRef port = 0;
    ASSERT_EQ(createInputPort(client, "in", c.proc(), port), 0);
    ASSERT_EQ(connectSource(port, source, nullptr), 0);

    ASSERT_TRUE(waitFor([&] { return notifications > 0; }));
    // Taken once the creation has been announced, so that the wait after the disposal asks for a
    // further notification.
    const int seen = notifications;
    ASSERT_EQ(disposeEndpoint(source), 0); // unplugged
    EXPECT_EQ(test::integer(source, IntegerProperty::offline), 1);
    EXPECT_EQ(test::integer(source, IntegerProperty::timesOffline), 1);
    EXPECT_FALSE(test::isListedSource(source));
    // An offline source refuses data. Only success is ruled out here; the exact status is left
    // open.
    EXPECT_NE(received(source, Messages({{0x90, 1, 1}}).list.list()), 0);
    ObjectRef found = 0;
    ObjectType type{};
    ASSERT_EQ(findByUniqueID(id, found, type), 0); // still known while offline
    EXPECT_EQ(found, source);
    ASSERT_TRUE(waitFor([&] { return notifications > seen; }));

    EndpointRef again = 0;
    ASSERT_EQ(createSource(client, "plug", again), 0); // plugged in again
    EXPECT_EQ(again, source);
    EXPECT_EQ(test::integer(again, IntegerProperty::uniqueID), id);
    EXPECT_EQ(test::integer(again, IntegerProperty::offline), 0);
    EXPECT_EQ(test::integer(again, IntegerProperty::timesOffline), 1); // online as before, yet it went once
    EXPECT_TRUE(test::isListedSource(again));
    // The old connection works again.
    ASSERT_EQ(received(again, Messages({{0x90, 2, 2}}).list.list()), 0);
    // The port was not connected again, so the item can only come through the old connection. A
    // count of 1 also shows that the list refused while offline was not kept for later.
    ASSERT_TRUE(waitFor([&] { return c.size() == 1; }));
    EXPECT_FALSE(notifiedOffMain);
}

// Source and destination share a client and a name, yet their IDs must differ, and a search by ID
// has to give back the matching type as well as the object.
TEST_F(VirtualEndpoints, UniqueIDsComeFromTheNamesAndAreFoundWithTheirType)
{
    EndpointRef s = 0, d = 0;
    ASSERT_EQ(createSource(client, "ids", s), 0);
    ASSERT_EQ(createDestination(client, "ids", [](const PacketList&, void*) {}, d), 0);
    const std::int32_t sid = test::integer(s, IntegerProperty::uniqueID);
    const std::int32_t did = test::integer(d, IntegerProperty::uniqueID);
    EXPECT_NE(sid, did);

    ObjectRef found = 0;
    ObjectType type{};
    ASSERT_EQ(findByUniqueID(sid, found, type), 0);
    EXPECT_EQ(found, s);
    EXPECT_EQ(type, ObjectType::source);
    ASSERT_EQ(findByUniqueID(did, found, type), 0);
    EXPECT_EQ(found, d);
    EXPECT_EQ(type, ObjectType::destination);
    // No object has the ID 0. A failed search also resets found, which still held d from the
    // search before.
    EXPECT_EQ(findByUniqueID(0, found, type), status::objectNotFound);
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(findByUniqueID(sid ^ 0x5A5A5A5A, found, type), status::objectNotFound);

    // A second client of the same name gets the same IDs: they do not depend on
    // the order of creation, so they are the same in the next run.
    ASSERT_EQ(disposeEndpoint(s), 0);
    ClientRef other = 0;
    ASSERT_EQ(createClient("Another", nullptr, other), 0);
    EndpointRef o = 0;
    ASSERT_EQ(createSource(other, "ids", o), 0);
    // The endpoint name is the same and the first source is offline, but the source of the other
    // client must still not get its ID.
    EXPECT_NE(test::integer(o, IntegerProperty::uniqueID), sid);
    ASSERT_EQ(disposeClient(other), 0);
    // Disposing of a client takes its endpoints offline, and their properties can still be read
    // afterwards.
    EXPECT_EQ(test::integer(o, IntegerProperty::offline), 1);

    std::string name, display;
    ASSERT_EQ(getProperty(d, StringProperty::name, name), 0);
    ASSERT_EQ(getProperty(d, StringProperty::displayName, display), 0);
    EXPECT_EQ(name, "ids");
    EXPECT_EQ(display, "ids");
    EXPECT_EQ(test::integer(d, IntegerProperty::isVirtual), 1);
    std::int32_t v = 0;
    // Two different failures: a reference to nothing, and an existing object, the client, that
    // lacks this property.
    EXPECT_EQ(getProperty(0x7FFFFFF0u, IntegerProperty::uniqueID, v), status::unknownEndpoint);
    EXPECT_EQ(getProperty(client, IntegerProperty::uniqueID, v), status::unknownProperty);
}

// send() hands a list to the destination's own read procedure, with no port or connection in
// between, which is why connectionRef is null.
TEST_F(VirtualEndpoints, DestinationReceivesWhatIsSentToIt)
{
    Collector c;
    EndpointRef d = 0;
    ASSERT_EQ(createDestination(client, "synth in", c.proc(), d), 0);
    // The packets are stamped 100 and 101. They must arrive as two, with the SysEx neither merged
    // nor cut differently.
    ASSERT_EQ(send(d, Messages({{0xF0, 1, 2}, {3, 0xF7}}, 100, 1).list.list()), 0); // SysEx across packets
    drain();
    const auto got = c.items();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, (std::vector<std::uint8_t>{0xF0, 1, 2}));
    EXPECT_EQ(got[1].bytes, (std::vector<std::uint8_t>{3, 0xF7}));
    EXPECT_EQ(got[0].connectionRef, nullptr);
    EXPECT_TRUE(got[0].onMidiThread);

    EndpointRef s = 0;
    ASSERT_EQ(createSource(client, "src", s), 0);
    PortRef port = 0;
    ASSERT_EQ(createInputPort(client, "in", c.proc(), port), 0);
    // From here on each call is wrong in one respect, and the status tells which: endpoint of the
    // wrong kind, unknown reference, or no connection to undo.
    EXPECT_EQ(connectSource(port, d, nullptr), status::wrongEndpointType);
    EXPECT_EQ(send(s, Messages({{0xF8}}).list.list()), status::wrongEndpointType);
    EXPECT_EQ(received(d, Messages({{0xF8}}).list.list()), status::wrongEndpointType);
    EXPECT_EQ(connectSource(port, 0x7FFFFFF0u, nullptr), status::unknownEndpoint);
    EXPECT_EQ(disconnectSource(port, s), status::noConnection);
    EXPECT_EQ(disposePort(0x7FFFFFF0u), status::invalidPort);
    ASSERT_EQ(disposeEndpoint(d), 0);
    EXPECT_EQ(disposeEndpoint(d), status::unknownEndpoint);
    EXPECT_NE(send(d, Messages({{0xF8}}).list.list()), 0);
}

// Both lists are sent before the wait, and the first call disposes of the port. The second list
// must then not reach the procedure, so the count stays 1.
TEST_F(VirtualEndpoints, DisposingAPortInsideItsReadProcedureStopsIt)
{
    EndpointRef source = 0;
    ASSERT_EQ(createSource(client, "self", source), 0);
    std::atomic<int> calls{0};
    PortRef port = 0;
    // The lambda reads port by reference, which createInputPort() fills in. Nothing can arrive
    // before connectSource() below, so the value is there by the first call.
    ASSERT_EQ(createInputPort(client, "in", [&](const PacketList&, void*) {
        ++calls;
        EXPECT_EQ(disposePort(port), 0); // must not wait for itself
    }, port), 0);
    ASSERT_EQ(connectSource(port, source, nullptr), 0);
    ASSERT_EQ(received(source, Messages({{0x90, 1, 1}}).list.list()), 0);
    ASSERT_EQ(received(source, Messages({{0x90, 2, 2}}).list.list()), 0);
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(disposePort(port), status::invalidPort);
}

} // namespace
} // namespace korvo::midi
