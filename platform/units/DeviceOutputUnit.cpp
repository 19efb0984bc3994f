/*
 * Plays a client's sound on an audio device and hands the device's input on to the client. Element
 * 0 is the way out and element 1 the way in; the device shapes one side of each. The device calls
 * ioCycle, which renders element 0 slice by slice; process pulls the client's input for it, and a
 * pull of element 1 on the same thread reads the input of that cycle. Control calls swap the
 * device link under locks and replace the channel maps as a whole. Device notifications are
 * announced at once, while syncDeviceFormats stores the new formats later.
 */
#include "platform/units/DeviceOutputUnit.h"

#include "platform/audiounit/RenderDomain.h"
#include "platform/core/Value.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

namespace korvo::units {

using au::Element;
using au::Float32;
using au::Float64;
using au::PropertyID;
using au::Scope;
using device::Direction;

namespace {

// The device input of the cycle this thread is rendering, for output element 1.
struct CycleInput {
    const DeviceOutputUnit* unit = nullptr;
    const BufferList* input = nullptr;
    std::uint32_t offset = 0; // first frame of the slice being rendered
};
// Thread local because element 1 is pulled from within the render of element 0, on the same
// thread. Outside a cycle it is null, and process then gives silence.
thread_local const CycleInput* tlCycle = nullptr;

// Set while the unit itself writes the formats of its device sides.
thread_local const DeviceOutputUnit* tlDeviceSideWriter = nullptr;

// Element 0 plays, so its output scope faces the device; element 1 records, so its input scope
// does. The other two sides carry the client's formats.
bool isDeviceSide(Scope scope, Element element)
{
    return (scope == Scope::output && element == 0) || (scope == Scope::input && element == 1);
}

// These are answered from the device at the moment of asking and not stored in the unit. Of them,
// getPropertyInfo reports only the buffer frame size as writable.
bool isPassThrough(PropertyID id)
{
    switch (id) {
    case deviceProperty::nominalSampleRate:
    case deviceProperty::bufferFrameSize:
    case deviceProperty::safetyOffset:
    case deviceProperty::ioCycleUsage:
    case deviceProperty::latency:
    case deviceProperty::deviceName:
    case deviceProperty::deviceUID:
        return true;
    default:
        return false;
    }
}

// The device notifications the unit listens to.
constexpr device::Property heard[] = {
    device::Property::nominalSampleRate, device::Property::bufferFrameSize, device::Property::safetyOffset,
    device::Property::ioCycleUsage,      device::Property::processorOverload, device::Property::latency,
    device::Property::name,              device::Property::alive,           device::Property::streamConfiguration,
};

// On entry *size is the room at data, on return the bytes written. A value that does not fit is
// refused, not cut short. The copy is bytewise, so data need not be aligned for T.
template <class T>
Status copyOut(const T& value, void* data, std::uint32_t* size)
{
    if (!data || !size || *size < sizeof(T))
        return status::badArgument;
    std::memcpy(data, &value, sizeof(T));
    *size = sizeof(T);
    return status::ok;
}

template <class T>
Status readIn(T& value, const void* data, std::uint32_t size)
{
    if (!data || size < sizeof(T))
        return status::badArgument;
    std::memcpy(&value, data, sizeof(T));
    return status::ok;
}

// A string value handed to the caller with one reference.
Status copyOutString(const std::string& text, void* data, std::uint32_t* size)
{
    // The room is checked before the string is made: if copyOut failed after detach, the reference
    // would be left with nobody to release it.
    if (!data || !size || *size < sizeof(void*))
        return status::badArgument;
    const core::Value* value = core::String::create(text).detach();
    return copyOut(value, data, size);
}

// Only the rate and the channel count are compared, the two things in which a device can change a
// canonical format.
bool sameShape(const StreamDescription& a, const StreamDescription& b)
{
    return a.sampleRate == b.sampleRate && a.channelsPerFrame == b.channelsPerFrame;
}

} // namespace

// One set of both maps, not modified after it is published in maps_. The flags tell "no map,
// channel n goes to channel n" from a map that was set. An output map of {1, 0} plays client
// channel 1 on device channel 0 and the reverse.
struct DeviceOutputUnit::ChannelMaps {
    bool outputSet = false;
    std::vector<std::int32_t> output; // per device output channel: client channel or -1
    bool inputSet = false;
    std::vector<std::int32_t> input;  // per client channel: device input channel or -1
};

// Everything that ties the unit to one device, so that detach can undo it in one go. A proc of 0
// means the device gave no io proc; properties still work then, but start fails.
struct DeviceOutputUnit::Link {
    std::shared_ptr<device::Device> device;
    device::IOProcID proc = 0;
    std::vector<device::ListenerID> listeners;
};

// ---------------------------------------------------------------------------
// Construction

DeviceOutputUnit::DeviceOutputUnit(const au::ComponentDescription& description)
    : DeviceOutputUnit(description, device::DeviceSystem::shared())
{
}

DeviceOutputUnit::DeviceOutputUnit(const au::ComponentDescription& description, device::DeviceSystem& system)
    : UnitBase(description, 2, 2), system_(system)
{
    // A device may have no channels in one direction, and its side then has a format of zero
    // channels.
    setAllowsZeroChannels(Scope::input, true);
    setAllowsZeroChannels(Scope::output, true);
    // Set before anything can render, since process, updateMaps and getProperty dereference maps_
    // without a check.
    maps_.store(new ChannelMaps, std::memory_order_release);

    std::shared_ptr<device::Device> dev = system_.device(system_.defaultOutputDevice());
    if (dev)
        attach(dev);
    syncDeviceFormats();

    // The client sides start with the device's shape.
    double rate = dev ? dev->nominalSampleRate() : 0;
    // Written as a negation so that a NaN rate is caught along with zero. With no device the
    // client sides become 44100 Hz with 2 channels to play and none to record; a device with 6
    // outputs and no inputs at 48000 Hz gives 6 and 0 at its own rate.
    if (!(rate > 0))
        rate = 44100;
    std::uint32_t out = dev ? std::min(dev->channelCount(Direction::output), maxDeviceChannels) : 0;
    const std::uint32_t in = dev ? std::min(dev->channelCount(Direction::input), maxDeviceChannels) : 0;
    if (out == 0)
        out = 2;
    setFormat(Scope::input, 0, canonicalFormat(rate, out));
    setFormat(Scope::output, 1, canonicalFormat(rate, in));
}

DeviceOutputUnit::~DeviceOutputUnit()
{
    {
        std::lock_guard op(operationMutex_);
        detach(); // stops the unit's io proc: no cycle reaches this unit afterwards
        started_.store(false);
    }
    // Deleted directly instead of through RenderDomain::retire, because detach has already ended
    // the cycles that read the maps.
    delete maps_.load(std::memory_order_acquire);
}

// Returns its own reference, so the caller's device lives on after the lock is given up, even if
// changeDevice replaces the link meanwhile.
std::shared_ptr<device::Device> DeviceOutputUnit::device() const
{
    std::lock_guard lock(linkMutex_);
    return link_ ? link_->device : nullptr;
}

void DeviceOutputUnit::attach(const std::shared_ptr<device::Device>& dev)
{
    auto link = std::make_unique<Link>();
    link->device = dev;
    if (dev->createIOProc([this](const device::IOCycle& cycle) { ioCycle(cycle); }, link->proc) != status::ok)
        link->proc = 0;
    for (device::Property p : heard)
        link->listeners.push_back(
            dev->addPropertyListener(p, [this](device::DeviceID id, device::Property what) { deviceChanged(id, what); }));
    deviceRate_.store(dev->nominalSampleRate(), std::memory_order_relaxed);
    // The link is published last and complete. A notification that arrives between the
    // registrations above and this point finds no link, and deviceChanged drops it.
    std::lock_guard lock(linkMutex_);
    link_ = std::move(link);
}

void DeviceOutputUnit::detach()
{
    std::unique_ptr<Link> old;
    {
        // The link is taken out first and undone after the lock is given up. deviceChanged locks
        // linkMutex_ too, so waiting for a listener while holding it would deadlock; with link_
        // empty, a late notification is simply dropped.
        std::lock_guard lock(linkMutex_);
        old = std::move(link_);
    }
    if (!old)
        return;
    // Both wait for a listener or a cycle in progress, so nothing of ours is held here.
    for (device::ListenerID id : old->listeners)
        old->device->removePropertyListener(id);
    if (old->proc)
        old->device->destroyIOProc(old->proc);
}

// ---------------------------------------------------------------------------
// Device

Status DeviceOutputUnit::changeDevice(device::DeviceID id)
{
    // Shared with start, stop and the destructor, so started_ and the link cannot change under a
    // switch of device. noDevice is taken as a request for the default output device, and asking
    // for the current device succeeds without announcing anything.
    std::lock_guard op(operationMutex_);
    if (id == device::noDevice)
        id = system_.defaultOutputDevice();
    std::shared_ptr<device::Device> current = device();
    if (current && current->id() == id)
        return status::ok;
    std::shared_ptr<device::Device> next = system_.device(id);
    // Checked before the old device is let go: an unknown or dead device leaves the unit attached
    // and running as it was.
    if (!next || !next->isAlive())
        return status::invalidPropertyValue;

    struct Values {
        double rate = 0;
        std::uint32_t frames = 0, safety = 0, latency = 0;
        float usage = 0;
        std::string name;
    };
    // Without a device all values are zero or empty, so a unit getting its first device announces
    // whatever differs from that. Going from 48000 Hz with 512 frames to 48000 Hz with 256 frames
    // announces the buffer size but not the rate.
    auto valuesOf = [](const device::Device* d) {
        Values v;
        if (d) {
            v.rate = d->nominalSampleRate();
            v.frames = d->bufferFrameSize();
            v.safety = d->safetyOffset(Direction::output);
            v.latency = d->latency(Direction::output);
            v.usage = d->ioCycleUsage();
            v.name = d->name();
        }
        return v;
    };
    const Values before = valuesOf(current.get());

    const bool wasStarted = started_.load();
    detach();
    attach(next);
    syncDeviceFormats();

    Status result = status::ok;
    // started_ stays true across the switch, so a restart that works announces no change of
    // isRunning. When it fails the unit stays on the new device, stopped; the remaining
    // announcements are still made and the error is returned at the end.
    if (wasStarted) {
        device::IOProcID proc = 0;
        {
            std::lock_guard lock(linkMutex_);
            proc = link_->proc;
        }
        result = proc ? next->start(proc) : device::error::illegalOperation;
        if (result != status::ok) {
            started_.store(false);
            announce(au::property::isRunning);
        }
    }

    announce(au::property::currentDevice, Scope::global, 0);
    const Values after = valuesOf(next.get());
    if (after.rate != before.rate)
        announce(deviceProperty::nominalSampleRate);
    if (after.frames != before.frames)
        announce(deviceProperty::bufferFrameSize);
    if (after.safety != before.safety)
        announce(deviceProperty::safetyOffset);
    if (after.usage != before.usage)
        announce(deviceProperty::ioCycleUsage);
    if (after.latency != before.latency)
        announce(deviceProperty::latency);
    if (after.name != before.name)
        announce(deviceProperty::deviceName);
    return result;
}

// The device layer's notification thread. Nothing here may free memory of other
// objects (RenderDomain::poll, as every property change of a unit base does): a
// deleter run here could be this very unit's, removed from its graph and waiting
// to be freed. So the stored device-side formats are brought up to date on the
// next non-notification call (syncDeviceFormats), and only announced here.
void DeviceOutputUnit::deviceChanged(device::DeviceID id, device::Property property)
{
    std::shared_ptr<device::Device> dev;
    {
        std::lock_guard lock(linkMutex_);
        if (!link_ || link_->device->id() != id)
            return; // a device the unit has left
        dev = link_->device;
    }
    switch (property) {
    case device::Property::nominalSampleRate:
        // A rate of zero is not stored, so ioCycle goes on computing host times with the last
        // usable one.
        if (const double rate = dev->nominalSampleRate(); rate > 0)
            deviceRate_.store(rate, std::memory_order_relaxed);
        announceDeviceSides(*dev);
        announce(deviceProperty::nominalSampleRate);
        break;
    case device::Property::streamConfiguration:
        announceDeviceSides(*dev);
        break;
    case device::Property::alive:
        announceDeviceSides(*dev);
        // isRunning() also asks whether the device is alive, so its answer changes here although
        // started_ does not. A stopped unit answers false either way and has nothing to announce.
        if (started_.load())
            announce(au::property::isRunning);
        break;
    case device::Property::bufferFrameSize:
        announce(deviceProperty::bufferFrameSize);
        break;
    case device::Property::safetyOffset:
        announce(deviceProperty::safetyOffset);
        break;
    case device::Property::ioCycleUsage:
        announce(deviceProperty::ioCycleUsage);
        break;
    case device::Property::processorOverload:
        announce(deviceProperty::processorOverload);
        break;
    case device::Property::latency:
        announce(deviceProperty::latency);
        break;
    case device::Property::name:
        announce(deviceProperty::deviceName);
        break;
    default:
        break;
    }
}

namespace {
struct DeviceSide {
    Scope scope;
    Element element;
    Direction direction;
};
constexpr DeviceSide deviceSides[] = {{Scope::output, 0, Direction::output}, {Scope::input, 1, Direction::input}};

// The cap matches the number of buffer headers that ioCycle has room for.
StreamDescription deviceFormat(const device::Device& dev, Direction direction)
{
    return canonicalFormat(dev.nominalSampleRate(),
                           std::min(dev.channelCount(direction), DeviceOutputUnit::maxDeviceChannels));
}
} // namespace

// Compares the device with the stored formats and announces the differences without storing them.
// Until a sync the stored format stays behind, so a second notification may announce the same
// difference again. A side without a usable rate is passed over.
void DeviceOutputUnit::announceDeviceSides(const device::Device& dev)
{
    for (const auto& side : deviceSides) {
        const StreamDescription want = deviceFormat(dev, side.direction);
        const StreamDescription have = format(side.scope, side.element);
        if (!(want.sampleRate > 0) || sameShape(have, want))
            continue;
        announce(au::property::streamFormat, side.scope, side.element);
        if (have.sampleRate != want.sampleRate)
            announce(au::property::sampleRate, side.scope, side.element);
    }
}

void DeviceOutputUnit::syncDeviceFormats()
{
    // Keeps two syncs from interleaving their comparison and their write, as this is reached from
    // property reads as well as from initialize, start and changeDevice.
    std::lock_guard hold(formatMutex_);
    std::shared_ptr<device::Device> dev = device();
    if (!dev || !(dev->nominalSampleRate() > 0))
        return;
    deviceRate_.store(dev->nominalSampleRate(), std::memory_order_relaxed);
    for (const auto& side : deviceSides) {
        const StreamDescription want = deviceFormat(*dev, side.direction);
        const StreamDescription have = format(side.scope, side.element);
        if (sameShape(have, want))
            continue;
        // getPropertyInfo reports the device sides as read-only except while this mark names the
        // unit, and being thread local it opens them to this thread alone. The earlier value is
        // put back instead of null, so a write nested inside another does not end the outer one's
        // permission.
        const DeviceOutputUnit* saved = tlDeviceSideWriter;
        tlDeviceSideWriter = this;
        const Status s = UnitBase::setProperty(au::property::streamFormat, side.scope, side.element, &want,
                                               sizeof want);
        tlDeviceSideWriter = saved;
        if (s == status::ok && have.sampleRate != want.sampleRate)
            announce(au::property::sampleRate, side.scope, side.element);
    }
    // Taken from the stored format, not from the device: if the write above was refused, ioCycle
    // must still offer as many buffers as the unit really renders.
    deviceOutputChannels_.store(format(Scope::output, 0).channelsPerFrame, std::memory_order_relaxed);
}

Status DeviceOutputUnit::readDeviceProperty(PropertyID id, Scope scope, void* data, std::uint32_t* size)
{
    std::shared_ptr<device::Device> dev = device();
    if (!dev)
        return status::invalidPropertyValue;
    // Safety offset and latency differ by direction: the input scope asks for the input's, and any
    // other scope, global included, for the output's.
    const Direction direction = scope == Scope::input ? Direction::input : Direction::output;
    switch (id) {
    case deviceProperty::nominalSampleRate:
        return copyOut(Float64(dev->nominalSampleRate()), data, size);
    case deviceProperty::bufferFrameSize:
        return copyOut(std::uint32_t(dev->bufferFrameSize()), data, size);
    case deviceProperty::safetyOffset:
        return copyOut(std::uint32_t(dev->safetyOffset(direction)), data, size);
    case deviceProperty::latency:
        return copyOut(std::uint32_t(dev->latency(direction)), data, size);
    case deviceProperty::ioCycleUsage:
        return copyOut(Float32(dev->ioCycleUsage()), data, size);
    case deviceProperty::deviceName:
        return copyOutString(dev->name(), data, size);
    case deviceProperty::deviceUID:
        return copyOutString(dev->uid(), data, size);
    default:
        return status::invalidProperty;
    }
}

// An announcement made inside a RenderDomain section is dropped, not queued for later.
void DeviceOutputUnit::announce(PropertyID id, Scope scope, Element element)
{
    if (!au::RenderDomain::inSection())
        propertyChanged(id, scope, element);
}

// ---------------------------------------------------------------------------
// Channel maps

void DeviceOutputUnit::updateMaps(bool output, std::vector<std::int32_t> map, bool set)
{
    // Copy and replace: writers take turns on the mutex, while process reads the pointer without
    // it. Copying the old set first keeps the other direction's map, so setting the output map
    // leaves the input map alone.
    std::lock_guard lock(mapsMutex_);
    const ChannelMaps* old = maps_.load(std::memory_order_acquire);
    auto* fresh = new ChannelMaps(*old);
    if (output) {
        fresh->outputSet = set;
        fresh->output = std::move(map);
    } else {
        fresh->inputSet = set;
        fresh->input = std::move(map);
    }
    maps_.store(fresh, std::memory_order_release);
    au::RenderDomain::retire(const_cast<ChannelMaps*>(old)); // a render in progress may still read it
    au::RenderDomain::poll();
}

// ---------------------------------------------------------------------------
// Properties

Status DeviceOutputUnit::getPropertyInfo(PropertyID id, Scope scope, Element element, std::uint32_t* size,
                                         bool* writable)
{
    if (std::uint32_t(scope) > 2)
        return status::invalidScope;
    std::uint32_t sz = 0;
    bool w = false;
    switch (id) {
    case au::property::currentDevice:
        if (scope != Scope::global)
            return status::invalidScope;
        sz = sizeof(std::uint32_t);
        w = true;
        break;
    case au::property::isRunning:
        if (element != 0)
            return status::invalidElement;
        sz = sizeof(std::uint32_t);
        break;
    case au::property::channelMap:
        if (scope == Scope::global)
            return status::invalidScope;
        // A map is addressed on the client's side of its element and has one entry per destination
        // channel: device channels for element 0, client channels for element 1. Playing 2 client
        // channels on 8 device channels therefore takes 8 entries, or 32 bytes.
        if (scope == Scope::input && element == 0)
            sz = format(Scope::output, 0).channelsPerFrame * std::uint32_t(sizeof(std::int32_t));
        else if (scope == Scope::output && element == 1)
            sz = format(Scope::output, 1).channelsPerFrame * std::uint32_t(sizeof(std::int32_t));
        else
            return status::invalidElement;
        w = true;
        break;
    case au::property::enableIO:
        if (scope == Scope::global)
            return status::invalidScope;
        // Unlike the channel map, this switch is addressed on the side that faces the device:
        // input scope of element 1, output scope of element 0.
        if (!isDeviceSide(scope, element))
            return status::invalidElement;
        sz = sizeof(std::uint32_t);
        w = true;
        break;
    default:
        if (isPassThrough(id)) {
            if (element != 0)
                return status::invalidElement;
            if (id == deviceProperty::nominalSampleRate)
                sz = sizeof(Float64);
            else if (id == deviceProperty::deviceName || id == deviceProperty::deviceUID)
                sz = sizeof(void*);
            else
                sz = sizeof(std::uint32_t);
            w = id == deviceProperty::bufferFrameSize;
            break;
        }
        {
            bool baseWritable = false;
            if (Status s = UnitBase::getPropertyInfo(id, scope, element, &sz, &baseWritable); s != status::ok)
                return s;
            w = baseWritable;
            if ((id == au::property::streamFormat || id == au::property::sampleRate) &&
                isDeviceSide(scope, element) && tlDeviceSideWriter != this)
                w = false; // the device decides
        }
        break;
    }
    if (size)
        *size = sz;
    if (writable)
        *writable = w;
    return status::ok;
}

Status DeviceOutputUnit::getProperty(PropertyID id, Scope scope, Element element, void* data, std::uint32_t* size)
{
    switch (id) {
    case au::property::currentDevice:
    case au::property::isRunning:
    case au::property::channelMap:
    case au::property::enableIO:
        break;
    default:
        if (isPassThrough(id))
            break;
        if ((id == au::property::streamFormat || id == au::property::sampleRate) && isDeviceSide(scope, element))
            syncDeviceFormats(); // answer the device as it is now
        return UnitBase::getProperty(id, scope, element, data, size);
    }
    // The address is checked before the buffer, so a wrong scope or element gets its own error
    // even when data is null.
    if (Status s = getPropertyInfo(id, scope, element, nullptr, nullptr); s != status::ok)
        return s;
    if (!data || !size)
        return status::badArgument;

    switch (id) {
    case au::property::currentDevice: {
        std::shared_ptr<device::Device> dev = device();
        return copyOut(std::uint32_t(dev ? dev->id() : device::noDevice), data, size);
    }
    case au::property::isRunning:
        return copyOut(std::uint32_t(isRunning() ? 1 : 0), data, size);
    case au::property::enableIO:
        return copyOut(std::uint32_t((scope == Scope::input ? inputEnabled_ : outputEnabled_).load() ? 1 : 0), data,
                       size);
    case au::property::channelMap: {
        const bool output = scope == Scope::input;
        std::vector<std::int32_t> map;
        // Answers the map in effect, even when none was set. For 2 client and 4 device channels
        // that is {0, 1, -1, -1}; a set map of {1} is filled up to {1, -1, -1, -1}. The mutex
        // keeps updateMaps from replacing the set while it is read.
        if (output) {
            syncDeviceFormats();
            const std::uint32_t deviceChannels = format(Scope::output, 0).channelsPerFrame;
            const std::uint32_t clientChannels = format(Scope::input, 0).channelsPerFrame;
            std::lock_guard lock(mapsMutex_);
            const ChannelMaps& m = *maps_.load(std::memory_order_acquire);
            for (std::uint32_t d = 0; d < deviceChannels; ++d) {
                if (m.outputSet)
                    map.push_back(d < m.output.size() ? m.output[d] : -1);
                else
                    map.push_back(d < clientChannels ? std::int32_t(d) : -1);
            }
        } else {
            syncDeviceFormats();
            const std::uint32_t clientChannels = format(Scope::output, 1).channelsPerFrame;
            const std::uint32_t deviceChannels = format(Scope::input, 1).channelsPerFrame;
            std::lock_guard lock(mapsMutex_);
            const ChannelMaps& m = *maps_.load(std::memory_order_acquire);
            for (std::uint32_t c = 0; c < clientChannels; ++c) {
                if (m.inputSet)
                    map.push_back(c < m.input.size() ? m.input[c] : -1);
                else
                    map.push_back(c < deviceChannels ? std::int32_t(c) : -1);
            }
        }
        const auto bytes = std::uint32_t(map.size() * sizeof(std::int32_t));
        // A short buffer gets as many whole entries as fit: 4 entries are 16 bytes, and room for
        // 10 gives 10 / 4 * 4 = 8 bytes, two entries. *size reports what was written.
        const std::uint32_t n = std::min(bytes, *size) / std::uint32_t(sizeof(std::int32_t)) *
                                std::uint32_t(sizeof(std::int32_t));
        if (n)
            std::memcpy(data, map.data(), n);
        *size = n;
        return status::ok;
    }
    default:
        return readDeviceProperty(id, scope, data, size);
    }
}

Status DeviceOutputUnit::setProperty(PropertyID id, Scope scope, Element element, const void* data,
                                     std::uint32_t size)
{
    switch (id) {
    case au::property::currentDevice:
    case au::property::channelMap:
    case au::property::enableIO:
    case deviceProperty::bufferFrameSize:
        break;
    case au::property::isRunning:
        // Asked first so that a wrong element is reported as such, and just a well-addressed write
        // as not writable.
        if (Status s = getPropertyInfo(id, scope, element, nullptr, nullptr); s != status::ok)
            return s;
        return status::propertyNotWritable;
    case au::property::maximumFramesPerSlice: {
        const Status s = UnitBase::setProperty(id, scope, element, data, size);
        // ioCycle reads this atomic copy as its slice length, so it has to follow each accepted
        // change of the base's value.
        if (s == status::ok)
            maxFrames_.store(maxFramesPerSlice(), std::memory_order_relaxed);
        return s;
    }
    default:
        if (isPassThrough(id)) {
            if (Status s = getPropertyInfo(id, scope, element, nullptr, nullptr); s != status::ok)
                return s;
            return status::propertyNotWritable;
        }
        return UnitBase::setProperty(id, scope, element, data, size);
    }
    if (Status s = getPropertyInfo(id, scope, element, nullptr, nullptr); s != status::ok)
        return s;

    switch (id) {
    case au::property::currentDevice: {
        std::uint32_t value = 0;
        if (Status s = readIn(value, data, size); s != status::ok)
            return s;
        return changeDevice(value);
    }
    case au::property::enableIO: {
        std::uint32_t value = 0;
        if (Status s = readIn(value, data, size); s != status::ok)
            return s;
        auto& flag = scope == Scope::input ? inputEnabled_ : outputEnabled_;
        // The exchange returns the earlier state, so switching on what is already on succeeds
        // without an announcement.
        if (flag.exchange(value != 0) != (value != 0))
            announce(id, scope, element);
        return status::ok;
    }
    case au::property::channelMap: {
        // Size 0 is allowed, with null data too, and returns to the direct channel order. 10 bytes
        // are refused because they are not whole entries.
        if (size % sizeof(std::int32_t) != 0 || (size && !data) ||
            size / sizeof(std::int32_t) > UnitBase::maxChannelsPerElement)
            return status::badArgument;
        std::vector<std::int32_t> map(size / sizeof(std::int32_t));
        if (size)
            std::memcpy(map.data(), data, size);
        // -1 is the one negative entry allowed and means silence. A channel number above what the
        // source has is accepted here, since formats may change later; process plays silence for
        // it.
        if (std::any_of(map.begin(), map.end(), [](std::int32_t v) { return v < -1; }))
            return status::invalidPropertyValue;
        const bool set = !map.empty();
        updateMaps(scope == Scope::input, std::move(map), set);
        announce(id, scope, element);
        return status::ok;
    }
    default: { // buffer frame size
        std::uint32_t frames = 0;
        if (Status s = readIn(frames, data, size); s != status::ok)
            return s;
        std::shared_ptr<device::Device> dev = device();
        if (!dev)
            return status::invalidPropertyValue;
        return dev->setBufferFrameSize(frames); // the device announces the change
    }
    }
}

// ---------------------------------------------------------------------------
// Running

Status DeviceOutputUnit::initialize()
{
    // Notifications announce a new device format without storing it, so the unit catches up before
    // the base initializes with the stored formats.
    syncDeviceFormats();
    return UnitBase::initialize();
}

Status DeviceOutputUnit::uninitialize()
{
    // Stopped first, so that no cycle renders while the base undoes its setup.
    stop();
    return UnitBase::uninitialize();
}

Status DeviceOutputUnit::start()
{
    std::lock_guard op(operationMutex_);
    if (!isInitialized())
        return status::uninitialized;
    if (started_.load())
        return status::ok;
    syncDeviceFormats();
    std::shared_ptr<device::Device> dev;
    device::IOProcID proc = 0;
    {
        std::lock_guard lock(linkMutex_);
        if (link_) {
            dev = link_->device;
            proc = link_->proc;
        }
    }
    // Without a device, or with one that gave no io proc in attach, there is nothing to start.
    if (!dev || !proc)
        return device::error::badDevice;
    if (Status s = dev->start(proc); s != status::ok)
        return s;
    // Set after the device has accepted the start, so a failure leaves the unit stopped. The first
    // cycle may run before this line; ioCycle does not look at started_.
    started_.store(true);
    announce(au::property::isRunning);
    return status::ok;
}

Status DeviceOutputUnit::stop()
{
    std::lock_guard op(operationMutex_);
    if (!started_.load())
        return status::ok;
    std::shared_ptr<device::Device> dev;
    device::IOProcID proc = 0;
    {
        std::lock_guard lock(linkMutex_);
        if (link_) {
            dev = link_->device;
            proc = link_->proc;
        }
    }
    // With the device gone there is nothing to stop, but the flag is still cleared and the change
    // announced, so the unit can be started again later.
    if (dev && proc)
        dev->stop(proc); // returns once the io proc can no longer run
    started_.store(false);
    announce(au::property::isRunning);
    return status::ok;
}

bool DeviceOutputUnit::isRunning() const
{
    if (!started_.load())
        return false;
    std::shared_ptr<device::Device> dev = device();
    return dev && dev->isAlive();
}

// ---------------------------------------------------------------------------
// Render path

void DeviceOutputUnit::ioCycle(const device::IOCycle& cycle) noexcept
{
    if (!outputEnabled_.load(std::memory_order_relaxed) || cycle.frames == 0)
        return; // the device plays the silence it prepared
    // process finds this record through tlCycle during the render below. The earlier pointer is
    // put back at the end, so a cycle run inside another one on this thread leaves the outer one
    // intact.
    CycleInput current{this, &cycle.input, 0};
    const CycleInput* saved = tlCycle;
    tlCycle = &current;

    const std::uint32_t playing = std::min(cycle.output.count, maxDeviceChannels);
    // The format of output element 0 follows the device's channels; until the unit
    // has taken a change of them, it renders into its own memory and the channels
    // both sides have are played.
    const std::uint32_t rendered = deviceOutputChannels_.load(std::memory_order_relaxed);
    // When the channel counts agree, the buffers point straight into the device's memory and
    // nothing is copied. Otherwise they carry null data and the result is copied: with 2 rendered
    // and 4 playing, channels 0 and 1 are copied and 2 and 3 are silenced.
    const bool direct = rendered == playing;
    // At least 1, or the loop below would not advance. A cycle of 1000 frames with a slice of 512
    // is rendered as 512 and then 488 frames.
    const std::uint32_t slice = std::max<std::uint32_t>(1, maxFrames_.load(std::memory_order_relaxed));
    const double rate = deviceRate_.load(std::memory_order_relaxed);
    // Room for the most channels, of which only those rendered are made (not
    // every header of the room each cycle).
    alignas(AudioBuffer) std::byte room[sizeof(AudioBuffer) * maxDeviceChannels];
    AudioBuffer* const headers = reinterpret_cast<AudioBuffer*>(room);
    for (std::uint32_t offset = 0; offset < cycle.frames;) {
        const std::uint32_t frames = std::min(slice, cycle.frames - offset);
        const std::uint32_t bytes = frames * std::uint32_t(sizeof(float));
        // Made anew for each slice, since the length and the position in the device's buffers
        // change with it.
        for (std::uint32_t c = 0; c < rendered; ++c)
            new (headers + c) AudioBuffer{1, bytes, direct ? cycle.output.channel(c) + offset : nullptr};
        BufferList list{rendered, headers};
        TimeStamp ts = cycle.outputTime;
        ts.sampleTime += offset;
        // Worked out from the start of the cycle, so rounding does not add up over the slices.
        // Offset 512 at 48000 Hz adds 10666667 ns. Without a rate the host time stays that of the
        // cycle.
        if (rate > 0)
            ts.hostTime += std::uint64_t(std::llround(offset * 1e9 / rate));
        ts.flags |= timeStampFlags::sampleHostTimeValid;
        // Must be set before render: a pull of element 1 during it reads the device input from
        // this frame on, in step with the slice being played.
        current.offset = offset;
        au::RenderFlags flags = 0;
        const bool ok = render(&flags, ts, 0, frames, list) == status::ok;
        // The condition skips the loop when a direct render worked. After a failed render every
        // playing channel of this slice is zeroed, direct or not, and the next slice is tried as
        // usual.
        for (std::uint32_t c = 0; c < playing && !(ok && direct); ++c) {
            float* to = cycle.output.channel(c) + offset;
            if (ok && c < rendered)
                std::memcpy(to, list.channel(c), bytes);
            else
                std::memset(to, 0, bytes);
        }
        offset += frames;
    }
    tlCycle = saved;
}

Status DeviceOutputUnit::process(RenderContext& ctx)
{
    // Loaded once, so the whole render uses one set of maps even if updateMaps publishes another
    // meanwhile.
    const ChannelMaps& maps = *maps_.load(std::memory_order_acquire);
    const std::uint32_t frames = ctx.frames;
    BufferList& out = ctx.output;

    if (ctx.element == 0) {
        if (!ctx.inputHasSource(0)) {
            for (std::uint32_t d = 0; d < out.count; ++d)
                std::memset(out.channel(d), 0, frames * sizeof(float));
            // The flag tells the caller that the zeros are silence; the buffers are still filled
            // for one that does not look at it.
            ctx.flags |= au::renderFlags::outputIsSilence;
            return status::ok;
        }
        BufferList* in = nullptr;
        if (Status s = ctx.pullInput(0, in); s != status::ok)
            return s;
        for (std::uint32_t d = 0; d < out.count; ++d) {
            // Without a map a device channel takes the client channel of the same number, so mono
            // on a stereo device sounds on channel 0 only. With a map, missing entries, -1 and
            // numbers beyond the client's channels give silence.
            std::int32_t source = std::int32_t(d);
            if (maps.outputSet)
                source = d < maps.output.size() ? maps.output[d] : -1;
            if (source >= 0 && std::uint32_t(source) < in->count)
                std::memcpy(out.channel(d), in->channel(std::uint32_t(source)), frames * sizeof(float));
            else
                std::memset(out.channel(d), 0, frames * sizeof(float));
        }
        return status::ok;
    }

    // Element 1: this cycle's device input, handed on where the caller takes
    // it so (the device's buffers stay as they are for the cycle).
    const CycleInput* cycle = tlCycle;
    // Another unit's cycle on this thread does not count, and neither does a pull outside a cycle.
    // In these cases, and with input disabled, there is no device input and all channels come out
    // null.
    const bool live = cycle && cycle->unit == this && inputEnabled_.load(std::memory_order_relaxed);
    const BufferList* deviceInput = live ? cycle->input : nullptr;
    // Every channel's samples (null for silence), then handed on or copied in
    // one pass (an element has at most maxChannelsPerElement channels).
    const float* samples[UnitBase::maxChannelsPerElement];
    const std::uint32_t count = std::min(out.count, UnitBase::maxChannelsPerElement);
    // Read once, outside the loops.
    const std::uint32_t available = deviceInput ? deviceInput->count : 0;
    const AudioBuffer* const device = deviceInput ? deviceInput->buffers : nullptr;
    const std::size_t offset = live ? cycle->offset : 0;
    std::uint32_t c = 0;
    if (!maps.inputSet) { // channel c of the element is the device's channel c
        // The cast comes before the addition, so the offset counts samples, not bytes.
        for (; c < std::min(count, available); ++c)
            samples[c] = static_cast<const float*>(device[c].data) + offset;
    } else {
        const std::int32_t* const map = maps.input.data();
        // A map of {-1, 2} leaves client channel 0 silent and gives channel 1 the device's channel
        // 2. The bound covers a map longer than the element; for a shorter one the loop after this
        // fills in the rest.
        for (const auto mapped = std::uint32_t(std::min<std::size_t>(count, maps.input.size())); c < mapped; ++c) {
            const std::int32_t source = map[c];
            samples[c] = source >= 0 && std::uint32_t(source) < available
                             ? static_cast<const float*>(device[source].data) + offset
                             : nullptr;
        }
    }
    // Goes on from where c stopped, so each entry up to count is set before the array is handed
    // over.
    for (; c < count; ++c)
        samples[c] = nullptr;
    ctx.handOnOrCopy(samples, count);
    return status::ok;
}

} // namespace korvo::units
