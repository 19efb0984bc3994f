#pragma once
// MIDI-into-instrument suites: the test instrument as a bare instance rendered
// by hand, thru settings built in a few lines, and packet lists.

#include "engine/CAEMIDIDestination.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/midi/Packet.h"
#include "platform/midi/ThruParams.h"
#include "tests/support/units/TestUnits.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace midiautest {

// The test instrument ("instrument" of the test units), stereo float at 48 kHz,
// initialised, not in any graph.
class BareInstrument {
public:
    static constexpr double kRate = 48000;
    static constexpr std::uint32_t kFrames = 256;

    BareInstrument();
    CAAudioUnit& Unit() { return mUnit; }
    korvo::testunits::InstrumentUnit* Instance() const;
    // Renders one cycle of kFrames whose time stamp carries `hostTime`.
    void Render(std::uint64_t hostTime);
    // The events delivered since the last call.
    std::vector<korvo::testunits::InstrumentUnit::Delivered> NewEvents();

private:
    CAAudioUnit mUnit;
    double mSampleTime = 0;
    std::size_t mSeen = 0;
};

// Takes a unit off every source's MIDI channels as it goes out of scope: the
// controllers live on, and a unit placed on their channels leaves them before
// it goes.
class UnitOffChannelsOnExit {
public:
    explicit UnitOffChannelsOnExit(AudioUnit unit) : mUnit(unit) {}
    ~UnitOffChannelsOnExit();
    UnitOffChannelsOnExit(const UnitOffChannelsOnExit&) = delete;
    UnitOffChannelsOnExit& operator=(const UnitOffChannelsOnExit&) = delete;

private:
    AudioUnit mUnit;
};

// Thru settings with the defaults (everything passes unchanged) and room for
// control transforms and value maps.
korvo::midi::ThruParamsBuffer DefaultThru(std::size_t controlTransforms = 0, std::size_t valueMaps = 0);

// One packet list of single-message packets, each stamped `stamp`.
class Packets {
public:
    Packets(std::initializer_list<std::vector<std::uint8_t>> messages, std::uint64_t stamp);
    const korvo::midi::PacketList* List() const { return &mBuffer.list(); }

private:
    korvo::midi::PacketListBuffer<1024> mBuffer;
};

// The bytes of the delivered events, three per event (2-byte messages padded with 0).
std::vector<std::uint8_t> Bytes(const std::vector<korvo::testunits::InstrumentUnit::Delivered>& events);

} // namespace midiautest
