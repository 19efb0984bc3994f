/*
 * Publishes a MIDI endpoint and feeds it packets from within the process. The client is created on
 * first construction and shared by later sources.
 */
#include "VirtualSource.h"

#include "platform/midi/Packet.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

namespace hostedtest {

namespace midi = korvo::midi;

VirtualSource::VirtualSource(const std::string& prefix)
{
    static midi::ClientRef client = [] {
        midi::ClientRef c = 0;
        midi::createClient("hosted editor tests", {}, c);
        return c;
    }();
    static std::atomic<int> counter{0};
    // The counter is shared across prefixes: "keys" then "pads" gives "keys 1" and "pads 2".
    name = prefix + " " + std::to_string(++counter);
    EXPECT_EQ(midi::createSource(client, name, endpoint), 0);
}

VirtualSource::~VirtualSource() { midi::disposeEndpoint(endpoint); }

void VirtualSource::goOffline() { midi::disposeEndpoint(endpoint); }

void VirtualSource::send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    std::array<std::byte, 256> storage{};
    midi::PacketListBuilder builder(storage);
    const std::uint8_t bytes[] = {status, data1, data2};
    builder.add(0, bytes);
    EXPECT_EQ(midi::received(endpoint, builder.list()), 0);
    // Draining here lets a test check the effects straight after the call.
    midi::drain();
}

} // namespace hostedtest
