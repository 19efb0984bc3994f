/*
 * Keeps the audio devices in one list, picks the default input and output from it and posts
 * notifications when it changes. The constructor fills the list through Core::add, and a device
 * that appears or goes away later reports to Core as its observer; both paths end in listChanged,
 * which works out the defaults again and posts. Lookups read the list under the Core mutex. Steps
 * that can call back into Core, such as switching a device off, run with that mutex released,
 * because it is not recursive.
 */
#include "platform/audiodevice/DeviceSystem.h"

#include "platform/audiodevice/AlsaDevice.h"
#include "platform/audiodevice/JackDevice.h"
#include "platform/audiodevice/Notifier.h"

#include <algorithm>
#include <mutex>

namespace korvo::device {

namespace {
constexpr const char* defaultVirtualUID = "korvo.virtual.default";

// The lower rank wins when a default device is chosen.
int kindRank(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::jack: return 0;
    case DeviceKind::alsa: return 1;
    case DeviceKind::virtualDevice: return 2;
    }
    return 3;
}
} // namespace

// Must be owned by a shared_ptr, since add hands out weak_from_this. Devices hold only that weak
// reference, so one that a client keeps after the system is gone does not keep Core alive.
struct DeviceSystem::Core : detail::DeviceObserver, std::enable_shared_from_this<DeviceSystem::Core> {
    // Declared before listeners, whose initializer uses it.
    std::shared_ptr<detail::Notifier> notifier = std::make_shared<detail::Notifier>();
    std::shared_ptr<detail::ListenerSet> listeners = detail::makeListenerSet(
        notifier, {std::uint32_t(SystemProperty::devices), std::uint32_t(SystemProperty::defaultOutputDevice),
                   std::uint32_t(SystemProperty::defaultInputDevice)});

    mutable std::mutex mutex; // guards the fields below
    std::vector<std::shared_ptr<Device>> all; // in the order first seen
    std::shared_ptr<VirtualDevice> defaultVirtual;
    std::shared_ptr<JackDevice> jack;
    // Only ever counts up, so removing a device does not free its generated number.
    std::uint32_t virtualCount = 0;
    // The defaults as of the last listChanged. They start at noDevice, so the first usable device
    // counts as a change.
    DeviceID lastDefaultOutput = noDevice;
    DeviceID lastDefaultInput = noDevice;

    // The comparison is strict, so among equal ranks the device seen first stays. With a virtual
    // device (2) and then two ALSA cards (1, 1) in the list, the first card replaces the virtual
    // device and the second does not replace the first card.
    DeviceID defaultFor(Direction direction) const // mutex held
    {
        const Device* best = nullptr;
        for (const auto& d : all) {
            if (!d->isAlive() || d->channelCount(direction) == 0)
                continue;
            if (!best || kindRank(d->kind()) < kindRank(best->kind()))
                best = d.get();
        }
        return best ? best->id() : noDevice;
    }

    void add(const std::shared_ptr<Device>& d) // mutex not held
    {
        // Set before the device is listed, so no alive change goes unseen: one that comes before
        // the push_back is picked up by the listChanged call below.
        d->setObserver(weak_from_this());
        {
            std::lock_guard lock(mutex);
            all.push_back(d);
        }
        listChanged();
    }

    // Call without the mutex. Comparing and storing the defaults under one lock means two threads
    // cannot both report the same change.
    void listChanged()
    {
        DeviceID out, in;
        bool outChanged, inChanged;
        {
            std::lock_guard lock(mutex);
            out = defaultFor(Direction::output);
            in = defaultFor(Direction::input);
            outChanged = out != lastDefaultOutput;
            inChanged = in != lastDefaultInput;
            lastDefaultOutput = out;
            lastDefaultInput = in;
        }
        listeners->post(std::uint32_t(SystemProperty::devices));
        if (outChanged)
            listeners->post(std::uint32_t(SystemProperty::defaultOutputDevice));
        if (inChanged)
            listeners->post(std::uint32_t(SystemProperty::defaultInputDevice));
    }

    // The ID is not needed because the defaults are worked out from the whole list. An exception
    // must not leave this noexcept function, as that would end the program.
    void deviceAliveChanged(DeviceID) noexcept override
    {
        try {
            listChanged();
        } catch (...) {
            // Out of memory while posting: the list is still right when read.
        }
    }
};

namespace {
std::mutex g_sharedMutex;
SystemOptions g_sharedOptions;
std::unique_ptr<DeviceSystem> g_shared;
} // namespace

DeviceSystem& DeviceSystem::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = std::make_unique<DeviceSystem>(g_sharedOptions);
    return *g_shared;
}

bool DeviceSystem::configureShared(SystemOptions options)
{
    std::lock_guard lock(g_sharedMutex);
    if (g_shared)
        return false;
    // Repeated calls before the first use of shared() replace the options, so the last one counts.
    g_sharedOptions = std::move(options);
    return true;
}

DeviceSystem::DeviceSystem(SystemOptions options) : core_(std::make_shared<Core>())
{
    VirtualDeviceConfig config = options.defaultVirtualDevice;
    // Overrides any UID the caller put in the options.
    config.uid = defaultVirtualUID;
    core_->defaultVirtual = std::make_shared<VirtualDevice>(std::move(config), core_->notifier);
    core_->add(core_->defaultVirtual);

    if (options.jack) {
        JackDevice::Settings settings;
        settings.serverName = options.jackServerName;
        settings.clientName = options.jackClientName;
        settings.retryInterval = options.jackRetryInterval;
        auto jack = std::make_shared<JackDevice>(std::move(settings), core_->notifier);
        {
            std::lock_guard lock(core_->mutex);
            core_->jack = jack;
        }
        core_->add(jack);
        // Comes after add, so that the device is listed and has its observer before monitoring
        // starts.
        jack->startMonitoring();
    }
    if (options.alsa) {
        for (auto& card : AlsaDevice::enumerate(core_->notifier))
            core_->add(card);
    }
}

DeviceSystem::~DeviceSystem()
{
    core_->listeners->clear(); // nobody hears of devices going away with the system
    std::vector<std::shared_ptr<Device>> all;
    {
        std::lock_guard lock(core_->mutex);
        // Moved out so that device destructors run without the mutex; one that reported a change
        // from there would otherwise deadlock in listChanged.
        all.swap(core_->all);
        // Not the last references: the local list still holds both devices.
        core_->jack.reset();
        core_->defaultVirtual.reset();
    }
    all.clear(); // devices stop their I/O and threads as they go
}

std::vector<DeviceID> DeviceSystem::devices() const
{
    std::lock_guard lock(core_->mutex);
    std::vector<DeviceID> ids;
    for (const auto& d : core_->all)
        if (d->isAlive())
            ids.push_back(d->id());
    return ids;
}

std::shared_ptr<Device> DeviceSystem::device(DeviceID id) const
{
    std::lock_guard lock(core_->mutex);
    for (const auto& d : core_->all)
        if (d->id() == id)
            return d;
    return nullptr;
}

DeviceID DeviceSystem::deviceForUID(std::string_view uid) const
{
    std::lock_guard lock(core_->mutex);
    for (const auto& d : core_->all)
        if (d->isAlive() && d->uid() == uid)
            return d->id();
    return noDevice;
}

DeviceID DeviceSystem::defaultOutputDevice() const
{
    std::lock_guard lock(core_->mutex);
    return core_->defaultFor(Direction::output);
}

DeviceID DeviceSystem::defaultInputDevice() const
{
    std::lock_guard lock(core_->mutex);
    return core_->defaultFor(Direction::input);
}

std::shared_ptr<VirtualDevice> DeviceSystem::defaultVirtualDevice() const
{
    std::lock_guard lock(core_->mutex);
    return core_->defaultVirtual;
}

std::shared_ptr<JackDevice> DeviceSystem::jackDevice() const
{
    std::lock_guard lock(core_->mutex);
    return core_->jack;
}

std::shared_ptr<VirtualDevice> DeviceSystem::createVirtualDevice(VirtualDeviceConfig config)
{
    {
        std::lock_guard lock(core_->mutex);
        // The first empty UID becomes "korvo.virtual.1", the next "korvo.virtual.2".
        if (config.uid.empty())
            config.uid = "korvo.virtual." + std::to_string(++core_->virtualCount);
        // Devices that are not alive count too, since they keep their UID and may come back with
        // it.
        for (const auto& d : core_->all)
            if (d->uid() == config.uid)
                return nullptr;
    }
    auto device = std::make_shared<VirtualDevice>(std::move(config), core_->notifier);
    core_->add(device);
    return device;
}

Status DeviceSystem::removeVirtualDevice(DeviceID id)
{
    std::shared_ptr<Device> victim;
    {
        std::lock_guard lock(core_->mutex);
        auto it = std::find_if(core_->all.begin(), core_->all.end(), [&](const auto& d) { return d->id() == id; });
        // The default virtual device has the same kind, so it is ruled out by pointer.
        if (it == core_->all.end() || (*it)->kind() != DeviceKind::virtualDevice || *it == core_->defaultVirtual)
            return error::badDevice;
        // Keeps the device alive after the erase, for the calls made once the lock is released.
        victim = *it;
        core_->all.erase(it);
    }
    auto* virt = static_cast<VirtualDevice*>(victim.get());
    virt->setPresent(false);
    core_->listChanged();
    return status::ok;
}

ListenerID DeviceSystem::addListener(SystemProperty property, SystemListener listener)
{
    // An empty function would throw when called; 0 is never a valid handle, so callers can tell
    // that nothing was added.
    if (!listener)
        return 0;
    return core_->listeners->add(std::uint32_t(property),
                                 [fn = std::move(listener)](std::uint32_t key) { fn(SystemProperty(key)); });
}

bool DeviceSystem::removeListener(ListenerID listener)
{
    return core_->listeners->remove(listener);
}

void DeviceSystem::flushNotifications()
{
    core_->notifier->flush();
}

} // namespace korvo::device
