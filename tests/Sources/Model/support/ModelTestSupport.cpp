#include "support/ModelTestSupport.h"

#include "platform/app/UserDefaults.h"
#include "platform/audiounit/UnitBase.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace modeltest {

using namespace korvo::au;

korvo::device::DeviceSystem& deviceSystem()
{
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
    if (!device_)
        throw std::runtime_error("virtual device refused");
}

ScopedVirtualDevice::~ScopedVirtualDevice()
{
    deviceSystem().removeVirtualDevice(device_->id());
}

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
    korvo::Status process(RenderContext&) override { return korvo::status::ok; }
};

// One output element; property 1005 (internal reverb) read and written as a UInt32.
class GeneralMIDIUnit final : public UnitBase {
public:
    explicit GeneralMIDIUnit(const ComponentDescription& d) : UnitBase(d, 0, 1) {}

    korvo::Status getPropertyInfo(PropertyID id, Scope scope, Element element, std::uint32_t* size,
                                  bool* writable) override
    {
        if (id != property::usesInternalReverb)
            return UnitBase::getPropertyInfo(id, scope, element, size, writable);
        if (size)
            *size = sizeof(std::uint32_t);
        if (writable)
            *writable = true;
        return korvo::status::ok;
    }
    korvo::Status getProperty(PropertyID id, Scope scope, Element element, void* data, std::uint32_t* size) override
    {
        if (id != property::usesInternalReverb)
            return UnitBase::getProperty(id, scope, element, data, size);
        if (!data || !size || *size < sizeof(std::uint32_t))
            return korvo::status::badArgument;
        const std::uint32_t value = reverb_;
        std::memcpy(data, &value, sizeof value);
        *size = sizeof value;
        return korvo::status::ok;
    }
    korvo::Status setProperty(PropertyID id, Scope scope, Element element, const void* data,
                              std::uint32_t size) override
    {
        if (id != property::usesInternalReverb)
            return UnitBase::setProperty(id, scope, element, data, size);
        if (!data || size < sizeof(std::uint32_t))
            return korvo::status::badArgument;
        std::memcpy(&reverb_, data, sizeof reverb_);
        return korvo::status::ok;
    }

protected:
    korvo::Status process(RenderContext&) override { return korvo::status::ok; }

private:
    std::uint32_t reverb_ = 1;
};

} // namespace

void registerModelTestUnits()
{
    korvo::testunits::registerTestUnits();
    Registry::shared().ensureRegistered("korvo-model-test-units", [](Registry& r) {
        r.add(monoOnly, "Korvo Model Test: Mono Only", [](const Component& c) {
            return std::make_unique<ShapeUnit>(c.description(), 1, 1, std::vector<ChannelInfo>{{1, 1}}, false);
        });
        r.add(twoStereoOutputs, "Korvo Model Test: Two Stereo Outputs", [](const Component& c) {
            return std::make_unique<ShapeUnit>(c.description(), 0, 2, std::vector<ChannelInfo>{{0, 2}}, false);
        });
        r.add(dynamicInputInstrument, "Korvo Model Test: Dynamic Inputs", [](const Component& c) {
            return std::make_unique<ShapeUnit>(c.description(), 1, 1, std::vector<ChannelInfo>{{-8, 2}}, true);
        });
        for (const auto& [d, name] : {std::pair{alphaLower, "Korvo Model Test: alpha"},
                                      std::pair{alphaUpper, "Korvo Model Test: Alpha"}})
            r.add(d, name, [](const Component& c) {
                return std::make_unique<ShapeUnit>(c.description(), 0, 1, std::vector<ChannelInfo>{{0, 2}}, false);
            });
        if (!r.find(generalMIDI))
            r.add(generalMIDI, "Norva: DLSMusicDevice",
                  [](const Component& c) { return std::make_unique<GeneralMIDIUnit>(c.description()); });
    });
}

CAAudioUnit openUnit(const ComponentDescription& description)
{
    registerModelTestUnits();
    CAAudioUnit unit;
    const korvo::Status s = CAAudioUnit::Open(
        CAComponent(description.type, description.subType, description.manufacturer), unit);
    if (s != korvo::status::ok)
        ADD_FAILURE() << "cannot open " << korvo::fourccString(description.subType) << ": " << s;
    return unit;
}

korvo::Status setInternalReverb(CAAudioUnit& unit, bool on)
{
    const std::uint32_t value = on ? 1 : 0;
    return unit.SetProperty(property::usesInternalReverb, Scope::global, 0, &value, sizeof value);
}

ScopedDefaults::ScopedDefaults(std::initializer_list<const char*> keys) : keys_(keys.begin(), keys.end())
{
    for (const auto& k : keys_)
        korvo::app::UserDefaults::standard().remove(k);
}

ScopedDefaults::~ScopedDefaults()
{
    for (const auto& k : keys_)
        korvo::app::UserDefaults::standard().remove(k);
}

} // namespace modeltest
