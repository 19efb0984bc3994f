#pragma once
// The MIDI-thru parameter record: settings that shape a MIDI stream on its way
// from a source to a destination (channel map, note and velocity ranges, value
// transforms, filters, controller transforms and value maps). The engine applies
// the record itself; the layer only defines it. Its byte layout is fixed because
// documents and settings files store the record as raw bytes:
//
//   fixed part, 204 bytes (ThruParams)
//   controlTransformCount x 8 bytes (ControlTransform)
//   valueMapCount x 128 bytes (ValueMap)

#include "platform/midi/MidiTypes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvo::midi {

enum class TransformType : std::uint16_t {
    none = 0,
    filterOut = 1,
    mapControl = 2,
    add = 8,
    scale = 9,     // param is a signed 4.12 fixed-point factor
    minValue = 10,
    maxValue = 11,
    mapValue = 12, // param selects a value map
};

enum class ControlType : std::uint8_t {
    sevenBit = 0,
    fourteenBit = 1,
    sevenBitRPN = 2,
    fourteenBitRPN = 3,
    sevenBitNRPN = 4,
    fourteenBitNRPN = 5,
};

struct ValueTransform {
    TransformType transform = TransformType::none;
    std::int16_t param = 0;
};
static_assert(sizeof(ValueTransform) == 4);

struct ThruEndpoint {
    EndpointRef endpoint = 0;
    UniqueID uniqueID = 0;
};
static_assert(sizeof(ThruEndpoint) == 8);

struct ControlTransform {
    ControlType controlType = ControlType::sevenBit;
    ControlType remappedControlType = ControlType::sevenBit;
    std::uint16_t controlNumber = 0;
    TransformType transform = TransformType::none;
    std::int16_t param = 0;
};
static_assert(sizeof(ControlTransform) == 8);

struct ValueMap {
    std::uint8_t value[128] = {};
};
static_assert(sizeof(ValueMap) == 128);

struct ThruParams {
    static constexpr std::size_t maxEndpoints = 8;
    static constexpr std::uint8_t channelFiltered = 0xFF; // any channel-map value above 15 filters

    std::uint32_t version = 0;
    std::uint32_t sourceCount = 0;
    ThruEndpoint sources[maxEndpoints] = {};
    std::uint32_t destinationCount = 0;
    ThruEndpoint destinations[maxEndpoints] = {};
    std::uint8_t channelMap[16] = {};
    std::uint8_t lowVelocity = 0;
    std::uint8_t highVelocity = 0;
    std::uint8_t lowNote = 0;
    std::uint8_t highNote = 0;
    ValueTransform noteNumber;
    ValueTransform velocity;
    ValueTransform keyPressure;
    ValueTransform channelPressure;
    ValueTransform programChange;
    ValueTransform pitchBend;
    std::uint8_t filterOutSysEx = 0;
    std::uint8_t filterOutTimeCode = 0;
    std::uint8_t filterOutBeatClock = 0;
    std::uint8_t filterOutTuneRequest = 0;
    std::uint8_t reserved2[3] = {};
    std::uint8_t filterOutAllControls = 0;
    std::uint16_t controlTransformCount = 0;
    std::uint16_t valueMapCount = 0;
    std::uint16_t reserved3[4] = {};

    static constexpr std::size_t fixedSize = 204;

    // Size in bytes of a record with these counts.
    static constexpr std::size_t sizeFor(std::size_t controlTransforms, std::size_t valueMaps)
    {
        return fixedSize + controlTransforms * sizeof(ControlTransform) + valueMaps * sizeof(ValueMap);
    }
    // Size of this record, from its own counts.
    std::size_t size() const { return sizeFor(controlTransformCount, valueMapCount); }

    // Whether `bytes` hold a whole record: at least the fixed part and at least
    // as many bytes as its own counts declare. Check this before reading data
    // that came from a file or another process.
    static bool fits(std::span<const std::byte> bytes);

    // The variable parts. Only valid in a record whose memory holds size() bytes.
    std::span<ControlTransform> controlTransforms();
    std::span<const ControlTransform> controlTransforms() const;
    std::span<ValueMap> valueMaps();
    std::span<const ValueMap> valueMaps() const;
};
static_assert(sizeof(ThruParams) == ThruParams::fixedSize);
static_assert(offsetof(ThruParams, sourceCount) == 4);
static_assert(offsetof(ThruParams, sources) == 8);
static_assert(offsetof(ThruParams, destinationCount) == 72);
static_assert(offsetof(ThruParams, destinations) == 76);
static_assert(offsetof(ThruParams, channelMap) == 140);
static_assert(offsetof(ThruParams, lowVelocity) == 156);
static_assert(offsetof(ThruParams, noteNumber) == 160);
static_assert(offsetof(ThruParams, pitchBend) == 180);
static_assert(offsetof(ThruParams, filterOutSysEx) == 184);
static_assert(offsetof(ThruParams, filterOutAllControls) == 191);
static_assert(offsetof(ThruParams, controlTransformCount) == 192);
static_assert(offsetof(ThruParams, valueMapCount) == 194);
static_assert(offsetof(ThruParams, reserved3) == 196);

// Whether every field of a whole record (see ThruParams::fits) holds a value
// MIDI and this layer know: at most 8 listed sources and destinations; channel
// map entries 0-15 or 0xFF; velocities and notes 0-127; known transform types
// (a value map chosen by a transform exists); filter flags 0 or 1; control
// types 0-5 with controller numbers of their kind (7-bit: 0-127, 14-bit: 0-31,
// parameter numbers: 0-16383); value maps of values 0-127. Records read from
// files or other programs are checked with this before they are used. On
// failure *problem (when given) names the first field out of range.
bool isWithinRange(const ThruParams& params, std::string* problem = nullptr);

// Puts the defaults of a new record into the fixed part:
//   - version 0, no listed sources or destinations;
//   - every channel passes on its own number (channel map n -> n);
//   - low and high velocity 0: every velocity passes;
//   - note range 0 to 127: every note passes;
//   - no value transforms, no filters;
//   - no control transforms and no value maps.
// The variable part is left alone; the counts are set to 0.
void initializeThruParams(ThruParams& params);

// A record in memory of its own, sized for its counts (8-byte aligned storage).
class ThruParamsBuffer {
public:
    // A new record with the defaults above and room for the given counts (the
    // added control transforms are "no transform" entries, the maps identity maps).
    explicit ThruParamsBuffer(std::size_t controlTransforms = 0, std::size_t valueMaps = 0);
    // A copy of raw record bytes; empty (valid() false) when they do not fit().
    static ThruParamsBuffer fromBytes(std::span<const std::byte> bytes);

    bool valid() const { return !storage_.empty(); }
    ThruParams& params() { return *reinterpret_cast<ThruParams*>(storage_.data()); }
    const ThruParams& params() const { return *reinterpret_cast<const ThruParams*>(storage_.data()); }
    std::size_t size() const { return byteSize_; }
    std::span<const std::byte> bytes() const;

private:
    struct Empty {};
    explicit ThruParamsBuffer(Empty) {}
    void allocate(std::size_t bytes);

    std::vector<std::uint64_t> storage_;
    std::size_t byteSize_ = 0;
};

} // namespace korvo::midi
