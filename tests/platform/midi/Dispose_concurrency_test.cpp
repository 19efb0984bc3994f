// Disposing of a port or endpoint, or disconnecting a source, from another
// thread than the MIDI thread returns only once no read procedure of it runs.

#include "platform/midi/Midi.h"
#include "support/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace korvo::midi {
namespace {

using test::Messages;
using test::waitFor;

TEST(Dispose, FromAnotherThreadWaitsForARunningReadProcedure)
{
    enum class Action { disposePort, disconnectSource, disposeClient, disposeDestination };
    for (Action action : {Action::disposePort, Action::disconnectSource, Action::disposeClient,
                          Action::disposeDestination}) {
        SCOPED_TRACE(int(action));
        ClientRef client = 0, feeder = 0;
        ASSERT_EQ(createClient("Disposer", nullptr, client), 0);
        ASSERT_EQ(createClient("Feeder", nullptr, feeder), 0);
        EndpointRef source = 0;
        ASSERT_EQ(createSource(feeder, "feed", source), 0);

        std::atomic<int> calls{0};
        std::atomic<bool> entered{false}, left{false};
        ReadProc slow = [&](const PacketList&, void*) {
            ++calls;
            entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            left = true;
        };
        PortRef port = 0;
        EndpointRef destination = 0;
        if (action == Action::disposeDestination) {
            ASSERT_EQ(createDestination(client, "slow", slow, destination), 0);
            ASSERT_EQ(send(destination, Messages({{0x90, 1, 1}}).list.list()), 0);
        } else {
            ASSERT_EQ(createInputPort(client, "slow", slow, port), 0);
            ASSERT_EQ(connectSource(port, source, nullptr), 0);
            ASSERT_EQ(received(source, Messages({{0x90, 1, 1}}).list.list()), 0);
        }
        ASSERT_TRUE(waitFor([&] { return entered.load(); }));
        switch (action) {
        case Action::disposePort:
            ASSERT_EQ(disposePort(port), 0);
            break;
        case Action::disconnectSource:
            ASSERT_EQ(disconnectSource(port, source), 0);
            break;
        case Action::disposeClient:
            ASSERT_EQ(disposeClient(client), 0);
            break;
        case Action::disposeDestination:
            ASSERT_EQ(disposeEndpoint(destination), 0);
            break;
        }
        EXPECT_TRUE(left.load()); // the read procedure had finished before the call returned

        // Nothing more reaches it.
        received(source, Messages({{0x90, 2, 2}}).list.list());
        drain();
        EXPECT_EQ(calls.load(), 1);
        if (action != Action::disposeClient)
            disposeClient(client);
        disposeClient(feeder);
    }
}

TEST(Dispose, FromInsideAnotherPortsReadProcedureDoesNotWait)
{
    ClientRef client = 0;
    ASSERT_EQ(createClient("Inside", nullptr, client), 0);
    EndpointRef source = 0;
    ASSERT_EQ(createSource(client, "feed", source), 0);
    std::atomic<int> secondCalls{0};
    PortRef first = 0, second = 0;
    // Ports get a packet list in the order they were made: the first one disposes
    // of the second, which is due to get the same list, and of the source.
    ASSERT_EQ(createInputPort(client, "first", [&](const PacketList&, void*) {
        EXPECT_EQ(disposePort(second), 0);
        EXPECT_EQ(disposeEndpoint(source), 0);
    }, first), 0);
    ASSERT_EQ(createInputPort(client, "second", [&](const PacketList&, void*) { ++secondCalls; }, second), 0);
    ASSERT_EQ(connectSource(first, source, nullptr), 0);
    ASSERT_EQ(connectSource(second, source, nullptr), 0);
    ASSERT_EQ(received(source, Messages({{0xF8}}).list.list()), 0);
    drain();
    EXPECT_EQ(secondCalls.load(), 0);
    EXPECT_EQ(disposeClient(client), 0);
}

} // namespace
} // namespace korvo::midi
