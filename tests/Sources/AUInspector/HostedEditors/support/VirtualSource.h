#pragma once
// A virtual MIDI source of this test process under a fresh name, sending
// three-byte messages as another program would; offline once disposed.
//
//   hostedtest::VirtualSource keyboard("keys");
//   keyboard.send(0x90, 60, 100);        // delivered before send returns

#include "platform/midi/Midi.h"

#include <cstdint>
#include <string>

namespace hostedtest {

class VirtualSource {
public:
    explicit VirtualSource(const std::string& prefix);
    ~VirtualSource();
    VirtualSource(const VirtualSource&) = delete;
    VirtualSource& operator=(const VirtualSource&) = delete;

    void goOffline();
    void send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

    std::string name;
    korvo::midi::EndpointRef endpoint = 0;
};

} // namespace hostedtest
