#pragma once
// What the benchmarks that run a whole session share: the process set up once
// without JACK or ALSA, and a session on a virtual device of its own whose
// clock only advances when the benchmark cycles it.

#include "engine/CAESession.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/VirtualDevice.h"
#include "platform/lv2/Plugins.h"
#include "platform/units/BuiltInUnits.h"
#include "tests/support/units/TestUnits.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace korvo::bench {

inline constexpr double sessionRate = 48000;

// Registers what sessions of this process may open: the built-in units, and
// the test units or the installed LV2 plug-ins when asked (each once).
inline void prepareSessionProcess(bool testUnits, bool lv2Plugins)
{
    static bool configured = false, withTestUnits = false, withPlugins = false;
    if (!configured) {
        device::SystemOptions options;
        options.jack = false;
        options.alsa = false;
        device::DeviceSystem::configureShared(options);
        korvo::units::registerBuiltIns();
        configured = true;
    }
    if (testUnits && !withTestUnits) {
        korvo::testunits::registerTestUnits();
        withTestUnits = true;
    }
    if (lv2Plugins && !withPlugins) {
        lv2::registerInstalledPlugins();
        withPlugins = true;
    }
}

// What a session rig is made of.
struct SessionSetup {
    std::uint32_t frames = 512;      // per device cycle
    std::uint32_t inputs = 0;        // device input channels
    std::uint32_t busChannels = 2;   // of the one output bus, and the device's outputs
    bool testUnits = false;          // units the process registers (prepareSessionProcess)
    bool lv2Plugins = false;
};

// A session with one output bus on a virtual device with a manual clock at
// sessionRate.
class SessionOnVirtualDevice {
public:
    explicit SessionOnVirtualDevice(const SessionSetup& setup)
    {
        prepareSessionProcess(setup.testUnits, setup.lv2Plugins);
        device::VirtualDeviceConfig config;
        config.clock = device::VirtualClock::manual;
        config.sampleRate = sessionRate;
        config.bufferFrameSize = setup.frames;
        if (setup.inputs)
            config.inputStreams = {setup.inputs};
        config.outputStreams = {setup.busChannels};
        device_ = device::DeviceSystem::shared().createVirtualDevice(config);
        if (!device_)
            return;
        const std::uint32_t buses[] = {setup.busChannels};
        if (!check(CAESession::Create(1, buses, device_->id(), &session_)))
            session_ = nullptr;
    }
    ~SessionOnVirtualDevice()
    {
        CAESession::Dispose(session_);
        if (device_)
            device::DeviceSystem::shared().removeVirtualDevice(device_->id());
    }
    SessionOnVirtualDevice(const SessionOnVirtualDevice&) = delete;
    SessionOnVirtualDevice& operator=(const SessionOnVirtualDevice&) = delete;

    // Null when the device or the session could not be made.
    CAESession* session() const { return session_; }
    device::VirtualDevice& device() const { return *device_; }

    // True for ok; otherwise prints the status of the set-up step that failed.
    static bool check(Status s)
    {
        if (s != status::ok)
            std::fprintf(stderr, "session set-up failed: %d\n", int(s));
        return s == status::ok;
    }

private:
    std::shared_ptr<device::VirtualDevice> device_;
    CAESession* session_ = nullptr;
};

} // namespace korvo::bench
