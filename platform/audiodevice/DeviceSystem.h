#pragma once
// The device list: every audio device the program can use, the default input and
// output devices, UID lookup and device-list listeners.
//
// A system always holds its embedded virtual device (UID "korvo.virtual.default"),
// so that the console runs with no sound hardware at all. With the backends on it
// adds the JACK server as one device (when a server answers, or later when one
// starts) and one device per ALSA sound card.
//
// The default output device is the first present device with output channels, in
// this order: the JACK server, the ALSA cards, the virtual devices. The same goes for
// the default input device with input channels.
//
// The program uses the one shared system (shared()); tests may build their own.

#include "platform/audiodevice/Device.h"
#include "platform/audiodevice/VirtualDevice.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::device {

class JackDevice;

struct SystemOptions {
    bool jack = true;
    std::string jackServerName;           // empty: $JACK_DEFAULT_SERVER, else "default"
    std::string jackClientName = "korvo";
    // How often to look for a JACK server that is not there (or went away).
    std::chrono::milliseconds jackRetryInterval{1000};
    bool alsa = true;
    VirtualDeviceConfig defaultVirtualDevice{}; // its UID is always "korvo.virtual.default"
};

class DeviceSystem {
public:
    explicit DeviceSystem(SystemOptions options = {});
    ~DeviceSystem();
    DeviceSystem(const DeviceSystem&) = delete;
    DeviceSystem& operator=(const DeviceSystem&) = delete;

    // The program's system, made on first use with the options of configureShared.
    static DeviceSystem& shared();
    // Sets the options of the shared system; false once it exists.
    static bool configureShared(SystemOptions options);

    // Present devices in a stable order (the order they were first seen).
    std::vector<DeviceID> devices() const;
    // Any device this system ever held, present or not; null for an unknown ID.
    std::shared_ptr<Device> device(DeviceID id) const;
    // The present device with that UID; noDevice when there is none.
    DeviceID deviceForUID(std::string_view uid) const;
    DeviceID defaultOutputDevice() const;
    DeviceID defaultInputDevice() const;

    std::shared_ptr<VirtualDevice> defaultVirtualDevice() const;
    // The JACK server's device, present or not; null when the system runs without JACK.
    std::shared_ptr<JackDevice> jackDevice() const;
    // Adds a virtual device (for example one with 8 inputs). An empty UID becomes
    // "korvo.virtual.<n>"; a UID already held by another device is refused (null).
    std::shared_ptr<VirtualDevice> createVirtualDevice(VirtualDeviceConfig config);
    // Removes a virtual device made by createVirtualDevice (its io procs stop).
    Status removeVirtualDevice(DeviceID id);

    ListenerID addListener(SystemProperty property, SystemListener listener);
    bool removeListener(ListenerID listener);

    // Waits until every notification posted so far has been delivered (not from a listener).
    void flushNotifications();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

} // namespace korvo::device
