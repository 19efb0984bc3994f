#pragma once
// MIDI-into-instrument suites on a JACK server: how often another client's note
// reaches a bare instrument, and the process's MIDI client's ports as the
// server lists them.
//
// Threads. Main thread.

#include "engine/CAEMIDIAU.h"
#include "platform/core/HostTime.h"
#include "platform/midi/Midi.h"
#include "tests/engine/support/MIDIAUTestSupport.h"
#include "tests/engine/support/SessionTestSupport.h"
#include "tests/support/JackMidiPeer.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace midiautest {

// How often a note of a sender reaches the instrument. The note is written by
// the sender once; under load the dummy driver may drop the cycle it was
// written in, so a note not heard within two seconds is written again with
// another velocity: only copies of the one heard are counted.
inline int TimesHeard(korvo::test::JackMidiPeer& sender, BareInstrument& instrument, std::uint8_t key)
{
    instrument.NewEvents();
    for (std::uint8_t attempt = 0; attempt < 4; ++attempt) {
        const std::uint8_t velocity = std::uint8_t(100 + attempt);
        sender.waitUntilSent();
        sender.send(0x90, key, velocity);
        int heard = 0;
        const auto count = [&] {
            korvo::midi::drain();
            instrument.Render(korvo::core::hostTime() + 10'000'000'000ull);
            for (const auto& e : instrument.NewEvents())
                if (e.status == 0x90 && e.data1 == key && e.data2 == velocity)
                    ++heard;
            return heard > 0;
        };
        if (!sessiontest::PumpUntil(count, std::chrono::milliseconds(2000)))
            continue;
        // A second copy would come through the other port in the same cycle;
        // give it a few more.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < settle) {
            count();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return heard;
    }
    return 0;
}

// The full JACK name of the instrument's own port.
inline std::string OwnPort(korvo::test::JackMidiPeer& peer, CAEMIDIAU& input)
{
    std::string name;
    if (korvo::midi::getProperty(input.GetDestination().GetEndpoint(), korvo::midi::StringProperty::name, name) != 0)
        return {};
    const auto ports = peer.inputPortsEndingWith(":" + name);
    return ports.size() == 1 ? ports[0] : std::string();
}

// The receiving ports of the process's MIDI client whose names hold `part`.
inline std::vector<std::string> ReceivingPorts(korvo::test::JackMidiPeer& peer, const std::string& part)
{
    std::vector<std::string> out;
    for (const std::string& p : peer.inputPortsEndingWith(""))
        if (p.rfind("korvo-midi", 0) == 0 && p.find(part) != std::string::npos)
            out.push_back(p);
    return out;
}

} // namespace midiautest
