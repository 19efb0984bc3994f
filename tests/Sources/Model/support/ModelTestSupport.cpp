/*
 * Gives model tests devices and audio units that need no hardware. Devices come from one shared
 * system, which should first be reached through deviceSystem() so that its options are set in
 * time. The units registered here differ in channel shape and render nothing, and openUnit
 * registers them itself, so a test can call it without preparation. The two scoped types undo
 * their work in their destructors.
 */
#include "support/ModelTestSupport.h"

#include "platform/app/UserDefaults.h"
#include "platform/audiounit/UnitBase.h"
#include "platform/units/BuiltInUnits.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

namespace modeltest {

using namespace korvo::au;

korvo::device::DeviceSystem& deviceSystem()
{
    // The initializer runs once, on the first call, and configures the shared system before asking
    // for it; later calls reuse the reference.
    static korvo::device::DeviceSystem& system = [] () -> korvo::device::DeviceSystem& {
        korvo::device::SystemOptions options;
        options.jack = false;
        options.alsa = false;
        korvo::device::DeviceSystem::configureShared(options);
        return korvo::device::DeviceSystem::shared();
    }();
    return system;
}

ScopedVirtualDevice::ScopedVirtualDevice(korvo::device::VirtualDeviceConfig config)
    : device_(deviceSystem().createVirtualDevice(std::move(config)))
{
    // Throwing from the constructor means the destructor never runs, so it can use device_ without
    // a null check.
    if (!device_)
        throw std::runtime_error("virtual device refused");
}

ScopedVirtualDevice::~ScopedVirtualDevice()
{
    // The member is released only after this body, so the id can still be read here.
    deviceSystem().removeVirtualDevice(device_->id());
}

// Each vector entry is one stream: {4} is a single stream of four channels, while {2, 2} would be
// two streams of two.
korvo::device::VirtualDeviceConfig deviceConfig(const std::string& uid, std::vector<std::uint32_t> inputStreams,
                                                std::vector<std::uint32_t> outputStreams)
{
    korvo::device::VirtualDeviceConfig c;
    c.uid = uid;
    c.name = "Device " + uid;
    c.inputStreams = std::move(inputStreams);
    c.outputStreams = std::move(outputStreams);
    c.clock = korvo::device::VirtualClock::manual;
    return c;
}

namespace {

// A unit that has only a shape: the element counts go to the base, the channel pairs and the
// optional dynamic input scope are set afterwards.
class ShapeUnit final : public UnitBase {
public:
    ShapeUnit(const ComponentDescription& d, std::uint32_t inputs, std::uint32_t outputs,
              std::vector<ChannelInfo> configs, bool dynamicInputs)
        : UnitBase(d, inputs, outputs)
    {
        setSupportedNumChannels(std::move(configs));
        if (dynamicInputs)
            setScopeDynamic(Scope::input, 8);
    }

protected:
    // Reports success without writing to the output, so these units suit tests of configuration,
    // not of sound.
    korvo::Status process(RenderContext&) override { return korvo::status::ok; }
};

} // namespace

void registerModelTestUnits()
{
    // The built-in units first: the General MIDI instrument the tests open is
    // the program's own, whichever suite of the process registers units first.
    korvo::units::registerBuiltIns();
    korvo::testunits::registerTestUnits();
    Registry::shared().ensureRegistered("korvo-model-test-units", [](Registry& r) {
        r.add(monoOnly, "Korvo Model Test: Mono Only", [](const Component& c) {
            return std::make_unique<ShapeUnit>(c.description(), 1, 1, std::vector<ChannelInfo>{{1, 1}}, false);
        });
        r.add(twoStereoOutputs, "Korvo Model Test: Two Stereo Outputs", [](const Component& c) {
            // No input and two output elements; the pair {0, 2} holds for each element, which
            // makes four channels in total.
            return std::make_unique<ShapeUnit>(c.description(), 0, 2, std::vector<ChannelInfo>{{0, 2}}, false);
        });
        r.add(dynamicInputInstrument, "Korvo Model Test: Dynamic Inputs", [](const Component& c) {
            return std::make_unique<ShapeUnit>(c.description(), 1, 1, std::vector<ChannelInfo>{{-8, 2}}, true);
        });
        for (const auto& [d, name] : {std::pair{alphaLower, "Korvo Model Test: alpha"},
                                      std::pair{alphaUpper, "Korvo Model Test: Alpha"}})
            r.add(d, name, [](const Component& c) {
                // The description comes from the component being opened, so the same factory
                // serves both entries and needs no capture.
                return std::make_unique<ShapeUnit>(c.description(), 0, 1, std::vector<ChannelInfo>{{0, 2}}, false);
            });
    });
}

CAAudioUnit openUnit(const ComponentDescription& description)
{
    // Done on each call, so the lookup below does not depend on which test ran earlier.
    registerModelTestUnits();
    CAAudioUnit unit;
    const korvo::Status s = CAAudioUnit::Open(
        CAComponent(description.type, description.subType, description.manufacturer), unit);
    // The failure is recorded without ending the test, and the unit is returned even so; callers
    // that go on must expect further errors.
    if (s != korvo::status::ok)
        ADD_FAILURE() << "cannot open " << korvo::fourccString(description.subType) << ": " << s;
    return unit;
}

korvo::Status setInternalReverb(CAAudioUnit& unit, bool on)
{
    // The property is passed as raw bytes with their size, so the bool is first widened to a
    // 32-bit integer.
    const std::uint32_t value = on ? 1 : 0;
    return unit.SetProperty(property::usesInternalReverb, Scope::global, 0, &value, sizeof value);
}

// The keys are copied into strings, because the destructor needs them after the initializer list
// is gone.
ScopedDefaults::ScopedDefaults(std::initializer_list<const char*> keys) : keys_(keys.begin(), keys.end())
{
    for (const auto& k : keys_)
        korvo::app::UserDefaults::standard().remove(k);
}

ScopedDefaults::~ScopedDefaults()
{
    // Values are removed, not restored: whatever a key held before the test is lost.
    for (const auto& k : keys_)
        korvo::app::UserDefaults::standard().remove(k);
}

} // namespace modeltest
