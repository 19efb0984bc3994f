#pragma once
// MIDI controller suites: in-process virtual sources to send from, and a session
// on the virtual device with one mono device-input track whose track-mixer
// crosspoints show what the controllers do.

#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAETrack.h"
#include "tests/engine/support/SessionTestSupport.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace midictltest {

// A virtual MIDI source of this process (a fresh name each time, so that no
// test finds the controller of another one).
class VirtualSource {
public:
    explicit VirtualSource(const std::string& stem = "midictl source");
    ~VirtualSource();
    VirtualSource(const VirtualSource&) = delete;
    VirtualSource& operator=(const VirtualSource&) = delete;

    MIDIEndpointRef Endpoint() const { return mSource; }
    CAEMIDIController* Controller() const;
    // Sends the bytes as one packet and waits until the MIDI thread has handled them.
    void Send(std::initializer_list<std::uint8_t> bytes);
    // Sends packets as one packet list.
    void SendPackets(const std::vector<std::vector<std::uint8_t>>& packets);

private:
    MIDIEndpointRef mSource = 0;
};

// The client the test sources belong to.
MIDIClientRef TestClient();

class ControllerSession : public sessiontest::SessionOnVirtualDevice {
protected:
    void SetUp() override;
    void TearDown() override;

    // The track mixer's crosspoint from the track's channel to session output channel `out`.
    float Gain(std::uint32_t out) const;
    // Runs the main loop until the crosspoint to output 0 is `value` (queued strip edits).
    bool WaitForGain(float value, std::uint32_t out = 0) const;

    CAETrack* mTrack = nullptr;
};

} // namespace midictltest
