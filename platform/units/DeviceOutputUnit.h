#pragma once
// The device output unit ('auou' 'ahal' 'nrva'): the head of a processing graph,
// joined to one audio device whose I/O thread renders the graph.
//
//   Graph graph;
//   NodeID out = 0, mixer = 0;
//   graph.addNode(DeviceOutputUnit::componentDescription, &out);   // on the default output device
//   ...
//   Unit* unit = graph.unit(out);
//   unit->setFormat(Scope::input, 0, sessionFormat);              // what the graph feeds it
//   graph.connectNodeInput(mixer, 0, out, 0);
//   graph.initialize();
//   graph.start();                                                  // the device pulls the graph
//
// Elements and formats (all linear-PCM 32-bit float, non-interleaved):
//   element 0, input scope    the client stream played on the device (settable)
//   element 0, output scope   the device's output format: its output channels at its
//                             nominal rate (read-only)
//   element 1, input scope    the device's input format (read-only; 0 channels for a
//                             device without input)
//   element 1, output scope   the client format in which device input is delivered
//                             (settable; 0 channels allowed)
// The client sides start with the device's channel counts (two channels for an
// element 0 on a device without output) at its rate. The unit converts neither
// rates nor sample formats: the client sets its rate to the device's.
//
// Rendering. While started, the device's I/O thread renders output element 0
// once per device cycle, in slices of at most the maximum frames per slice, and
// plays the result: render notifications run around each slice with the time
// stamp of its first output frame (sample and host time valid). Rendering
// element 0 pulls input element 0 (graph connection or render callback; without
// either it is silence) and places it through the output channel map. Output
// element 1, pulled by a graph node during that cycle, delivers the cycle's
// device input through the input channel map; rendered outside a device cycle
// (a pre-roll on the main thread) or with input disabled it is silence. The
// render path takes no lock and allocates nothing.
//
// Properties of output units (Types.h):
//   currentDevice (2000)  UInt32 device ID, global. 0 selects the default output
//                         device, which is also the device of a new unit. An unknown
//                         or absent device is refused (-10851). Changing it while
//                         running moves the running unit to the new device.
//   isRunning (2001)      UInt32, read-only: started and the device is present.
//   channelMap (2002)     SInt32 array.
//                         Input scope, element 0 (output map): one entry per device
//                         output channel, the client channel it plays or -1.
//                         Output scope, element 1 (input map): one entry per
//                         delivered client channel, the device input channel it
//                         carries or -1.
//                         Entries below -1 are refused (-10851); an entry naming a
//                         channel that does not exist gives silence, as do missing
//                         entries; setting an empty map restores the default
//                         (channel n to channel n). Reading answers one entry per
//                         device output channel / client input channel.
//   enableIO (2003)       UInt32: input scope element 1 switches device input
//                         (default off), output scope element 0 device output
//                         (default on). Takes effect at the next device cycle.
//
// Device properties read through the unit (any scope, element 0; the scope picks
// the section where the device has one per section: input scope the input
// section, otherwise the output section):
//   'nsrt' Float64 nominal sample rate     'fsiz' UInt32 buffer frame size (settable:
//   'saft' UInt32 safety offset (frames)          changes the device's size)
//   'dlat' UInt32 latency (frames)         'ncyc' Float32 I/O cycle usage
//   'lnam' device name, 'duid' device UID: a const core::String* holding one
//                                          reference for the caller
// A property the device does not answer (no device) gives -10851.
//
// Events. Changes of the device's 'nsrt', 'fsiz', 'saft', 'ncyc', 'dlat',
// 'lnam' and its processor overloads ('over') are announced as property changes
// of the unit in the output scope, element 0, on the device layer's notification
// thread. So are changes of isRunning (on the thread that started or stopped the
// unit, or the notification thread when the device goes away or comes back). A
// change of the device's rate or channels is also announced as a change of the
// stream format (and sample rate) of output element 0 and input element 1; reading
// those formats answers the device as it is at that moment. Until such a read
// (or initialize, start) takes the change, output element 0 renders the channels
// it had and the device plays those it shares with them: a host follows the
// announcement by reading the format (the channel map, one entry per device
// output channel, is the host's to lay out again). A change of the
// current device is announced on the global scope, element 0, followed by the
// device properties whose values differ on the new device.
//
// Threads. Properties, start and stop are for non-render threads. The unit
// belongs to one device system (DeviceSystem::shared() for units opened through
// the registry), which must outlive it.

#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiounit/UnitBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace korvo::units {

// Device properties passed through the output unit.
namespace deviceProperty {
inline constexpr au::PropertyID nominalSampleRate = fourcc("nsrt");
inline constexpr au::PropertyID bufferFrameSize = fourcc("fsiz");
inline constexpr au::PropertyID safetyOffset = fourcc("saft");
inline constexpr au::PropertyID ioCycleUsage = fourcc("ncyc");
inline constexpr au::PropertyID processorOverload = fourcc("over"); // an event only
inline constexpr au::PropertyID latency = fourcc("dlat");
inline constexpr au::PropertyID deviceName = fourcc("lnam");
inline constexpr au::PropertyID deviceUID = fourcc("duid");
} // namespace deviceProperty

class DeviceOutputUnit final : public au::UnitBase {
public:
    static constexpr au::ComponentDescription componentDescription{au::componentType::output, fourcc("ahal"),
                                                                   au::builtInManufacturer};
    static constexpr const char* componentName = "Norva: DeviceOutput";

    // Channels the unit serves per device section (more are not played or read).
    static constexpr std::uint32_t maxDeviceChannels = maxChannelsPerElement;

    // On the shared device system (the registry's factory).
    explicit DeviceOutputUnit(const au::ComponentDescription& description);
    // On a device system of the caller's.
    DeviceOutputUnit(const au::ComponentDescription& description, device::DeviceSystem& system);
    ~DeviceOutputUnit() override;

    // The device the unit plays on (null only when the system has no output device).
    std::shared_ptr<device::Device> device() const;

    // -- Unit ------------------------------------------------------------------
    Status getPropertyInfo(au::PropertyID id, au::Scope scope, au::Element element, std::uint32_t* size,
                           bool* writable) override;
    Status getProperty(au::PropertyID id, au::Scope scope, au::Element element, void* data,
                       std::uint32_t* size) override;
    Status setProperty(au::PropertyID id, au::Scope scope, au::Element element, const void* data,
                       std::uint32_t size) override;
    Status initialize() override;
    Status uninitialize() override;
    Status start() override;
    Status stop() override;
    bool isRunning() const override;

protected:
    Status process(RenderContext& ctx) override;

private:
    struct ChannelMaps;
    struct Link;

    void attach(const std::shared_ptr<device::Device>& device);
    void detach();
    Status changeDevice(device::DeviceID id);
    void deviceChanged(device::DeviceID id, device::Property property);
    // Brings the device-side formats up to the current device (not on the device
    // layer's notification thread).
    void syncDeviceFormats();
    // Announces the device-side formats that differ from the device's.
    void announceDeviceSides(const device::Device& dev);
    Status readDeviceProperty(au::PropertyID id, au::Scope scope, void* data, std::uint32_t* size);
    void updateMaps(bool output, std::vector<std::int32_t> map, bool set);
    void announce(au::PropertyID id, au::Scope scope = au::Scope::output, au::Element element = 0);
    void ioCycle(const device::IOCycle& cycle) noexcept;

    device::DeviceSystem& system_;

    std::recursive_mutex operationMutex_;     // serialises start, stop and device changes
    mutable std::mutex linkMutex_;            // guards link_ (held briefly, never while waiting)
    std::unique_ptr<Link> link_;
    std::recursive_mutex formatMutex_;        // serialises syncDeviceFormats
    std::mutex mapsMutex_;                    // serialises map changes

    // Read by the render path.
    std::atomic<const ChannelMaps*> maps_{nullptr};
    std::atomic<bool> outputEnabled_{true};
    std::atomic<bool> inputEnabled_{false};
    std::atomic<bool> started_{false};
    std::atomic<std::uint32_t> maxFrames_{defaultMaxFrames};
    std::atomic<double> deviceRate_{0};
    std::atomic<std::uint32_t> deviceOutputChannels_{0}; // of output element 0's stored format
};

} // namespace korvo::units
