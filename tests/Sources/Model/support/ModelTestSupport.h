#pragma once
// Shared pieces of the document-model tests: the program's device system with
// virtual devices only, virtual devices that go away with the test, units with
// the channel shapes the tests need, and user-default keys cleared around a test.

#include "engine/utility/CAAudioUnit.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiounit/Registry.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace modeltest {

// The shared device system, made with virtual devices only (first call).
korvo::device::DeviceSystem& deviceSystem();

// A virtual device of the shared system, removed when the object goes.
class ScopedVirtualDevice {
public:
    explicit ScopedVirtualDevice(korvo::device::VirtualDeviceConfig config);
    ~ScopedVirtualDevice();
    ScopedVirtualDevice(const ScopedVirtualDevice&) = delete;
    ScopedVirtualDevice& operator=(const ScopedVirtualDevice&) = delete;

    korvo::device::DeviceID id() const { return device_->id(); }
    korvo::device::VirtualDevice& device() const { return *device_; }

private:
    std::shared_ptr<korvo::device::VirtualDevice> device_;
};

// A device with these channels per stream on each side.
korvo::device::VirtualDeviceConfig deviceConfig(const std::string& uid, std::vector<std::uint32_t> inputStreams,
                                                std::vector<std::uint32_t> outputStreams);

// Units registered for these tests (manufacturer 'krvt'), and the codes of the
// built-in General MIDI instrument.
inline constexpr korvo::au::ComponentDescription monoOnly{korvo::au::componentType::effect, korvo::fourcc("mono"),
                                                          korvo::fourcc("krvt")};
inline constexpr korvo::au::ComponentDescription twoStereoOutputs{korvo::au::componentType::generator,
                                                                  korvo::fourcc("gen2"), korvo::fourcc("krvt")};
inline constexpr korvo::au::ComponentDescription dynamicInputInstrument{korvo::au::componentType::musicDevice,
                                                                        korvo::fourcc("dyin"), korvo::fourcc("krvt")};
// Two generators whose names differ only in letter case ("alpha", "Alpha").
inline constexpr korvo::au::ComponentDescription alphaLower{korvo::au::componentType::generator,
                                                            korvo::fourcc("alp1"), korvo::fourcc("krvt")};
inline constexpr korvo::au::ComponentDescription alphaUpper{korvo::au::componentType::generator,
                                                            korvo::fourcc("alp2"), korvo::fourcc("krvt")};
inline constexpr korvo::au::ComponentDescription generalMIDI{korvo::au::componentType::musicDevice,
                                                             korvo::fourcc("dls "), korvo::fourcc("nrva")};
// Registers the built-in units, then the shared and these test units (once).
void registerModelTestUnits();

// Opens the first unit matching the description (the test and shared test units are registered first).
CAAudioUnit openUnit(const korvo::au::ComponentDescription& description);

// Sets the General MIDI instrument's internal-reverb property.
korvo::Status setInternalReverb(CAAudioUnit& unit, bool on);

// Removes the user-default keys now and again when the object goes.
class ScopedDefaults {
public:
    explicit ScopedDefaults(std::initializer_list<const char*> keys);
    ~ScopedDefaults();

private:
    std::vector<std::string> keys_;
};

} // namespace modeltest
