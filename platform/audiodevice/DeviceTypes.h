#pragma once
// Plain types of the audio device layer: identifiers, directions, properties,
// streams, ranges, data sources, status codes and the I/O cycle handed to io procs.

#include "platform/core/AudioTypes.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvo::device {

// A device's number for this run of the program; 0 is "no device".
using DeviceID = std::uint32_t;
inline constexpr DeviceID noDevice = 0;

// A stream's number for this run of the program; 0 is "no stream".
using StreamID = std::uint32_t;

// Handle of an installed io proc (see Device::createIOProc); 0 is never handed out.
using IOProcID = std::uint32_t;

// Handle of a registered listener; 0 is never handed out.
using ListenerID = std::uint64_t;

// The input (capture) or output (playback) section of a device.
enum class Direction : std::uint8_t { input, output };

// Device properties whose changes can be listened to. The first five are the codes
// documents and the engine know by value.
enum class Property : FourCC {
    nominalSampleRate = fourcc("nsrt"),
    bufferFrameSize = fourcc("fsiz"),
    safetyOffset = fourcc("saft"),
    ioCycleUsage = fourcc("ncyc"),
    processorOverload = fourcc("over"),
    latency = fourcc("dlat"),
    running = fourcc("drun"),
    alive = fourcc("dliv"),
    streamConfiguration = fourcc("dstr"), // streams, channel counts or channel names
    availableSampleRates = fourcc("dsr#"),
    dataSource = fourcc("ssrc"),
    name = fourcc("lnam"),
};

// Properties of the device list as a whole.
enum class SystemProperty : FourCC {
    devices = fourcc("dev#"),             // a device appeared or went away
    defaultOutputDevice = fourcc("dfOt"),
    defaultInputDevice = fourcc("dfIn"),
};

// Where a device comes from.
enum class DeviceKind : std::uint8_t { virtualDevice, jack, alsa };

// One stream of a device section: a run of consecutive device channels.
struct StreamInfo {
    StreamID id = 0;
    Direction direction = Direction::output;
    std::string name;
    std::uint32_t channels = 0;
    std::uint32_t startingChannel = 1; // device channel of the stream's first channel, 1-based
};

struct SampleRateRange {
    double minimum = 0;
    double maximum = 0;
    bool contains(double rate) const { return minimum <= rate && rate <= maximum; }
    bool operator==(const SampleRateRange&) const = default;
};

struct FrameSizeRange {
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0;
    bool contains(std::uint32_t frames) const { return minimum <= frames && frames <= maximum; }
    bool operator==(const FrameSizeRange&) const = default;
};

// A selectable source of an input section (for example "Line" or "Microphone").
struct DataSource {
    std::uint32_t id = 0;
    std::string name;
    bool operator==(const DataSource&) const = default;
};

// The name callers show for the one source of a section that offers no choice of
// sources (Device::dataSources answers error::unknownProperty for such a section).
inline constexpr const char* defaultDataSourceName = "Default";

// One cycle of a running device, handed to every started io proc on the device's
// I/O thread.
//
// `input` has one buffer per device input channel (32-bit float, non-interleaved,
// `frames` samples each); an io proc must not write to it. `output` has one buffer
// per device output channel, zeroed before the call, for the proc to fill.
// `now` is the device time at which the cycle began: the sample time counts the
// frames the device has played since it started, the host time is monotonic
// nanoseconds. `inputTime` stamps the first input frame and `outputTime` the first
// output frame (one buffer later than `now`).
struct IOCycle {
    std::uint32_t frames = 0;
    BufferList input;
    BufferList output;
    TimeStamp now;
    TimeStamp inputTime;
    TimeStamp outputTime;
};

// Called on the I/O thread: takes no lock, allocates nothing, never blocks.
using IOProc = std::function<void(const IOCycle&)>;

// Called on the layer's notification thread (never the main thread, never the
// I/O thread). Listeners of one device system run one at a time, in order.
using PropertyListener = std::function<void(DeviceID, Property)>;
using SystemListener = std::function<void(SystemProperty)>;

// Status codes of the device layer (0 = success).
namespace error {
inline constexpr Status badDevice = fourcc("!dvc");          // the device is gone or unknown
inline constexpr Status unknownProperty = fourcc("!prp");    // the device has no such property
inline constexpr Status unsupportedOperation = fourcc("!ops"); // the backend cannot do this
inline constexpr Status illegalOperation = fourcc("!ill");   // not in the current state (e.g. unknown io proc)
inline constexpr Status notRunning = fourcc("!run");         // the device is not running
inline constexpr Status badValue = status::badArgument;      // a value out of range
} // namespace error

} // namespace korvo::device
