#pragma once
// Vocabulary of the unit contract: scopes, property and parameter identifiers,
// render flags, callback signatures and the fixed-layout records that travel
// through byte-based properties.
//
//   using namespace korvo::au;
//   Float64 latency = 0;
//   std::uint32_t size = sizeof latency;
//   unit.getProperty(property::latency, Scope::global, 0, &latency, &size);
//
// The numeric property identifiers are the ones stored in documents and named by
// callers, so they never change. Properties whose value is a record use the
// layouts below; every record size is checked by a static_assert.

#include "platform/core/AudioTypes.h"
#include "platform/core/Status.h"

#include <cstddef>
#include <cstdint>

namespace korvo::core {
class Value;
class String;
class Array;
class Dictionary;
} // namespace korvo::core

namespace korvo::au {

using PropertyID = std::uint32_t;
using ParameterID = std::uint32_t;
using Element = std::uint32_t;
using NodeID = std::uint32_t; // graph node; never 0
using Float64 = double;
using Float32 = float;

enum class Scope : std::uint32_t { global = 0, input = 1, output = 2 };

// Four-character component types and the built-in manufacturer.
namespace componentType {
inline constexpr FourCC output = fourcc("auou");
inline constexpr FourCC musicDevice = fourcc("aumu");
inline constexpr FourCC musicEffect = fourcc("aumf");
inline constexpr FourCC formatConverter = fourcc("aufc");
inline constexpr FourCC effect = fourcc("aufx");
inline constexpr FourCC mixer = fourcc("aumx");
inline constexpr FourCC panner = fourcc("aupn");
inline constexpr FourCC offline = fourcc("auol");
inline constexpr FourCC generator = fourcc("augn");
} // namespace componentType
inline constexpr FourCC builtInManufacturer = fourcc("nrva");

// ---------------------------------------------------------------------------
// Property identifiers (value layout in brackets; "byte" properties are read and
// written as raw bytes with a size).

namespace property {
inline constexpr PropertyID classInfo = 0;            // const core::Value* (see Unit::getClassInfo)
inline constexpr PropertyID makeConnection = 1;       // not offered: graphs connect units
inline constexpr PropertyID sampleRate = 2;           // Float64, per element
inline constexpr PropertyID parameterList = 3;        // ParameterID[]
inline constexpr PropertyID parameterInfo = 4;        // ParameterInfo; element = parameter ID
inline constexpr PropertyID fastDispatch = 5;         // not offered (-10879)
inline constexpr PropertyID cpuLoad = 6;              // Float64
inline constexpr PropertyID streamFormat = 8;         // StreamDescription, per element
inline constexpr PropertyID elementCount = 11;        // UInt32; writable = dynamic scope
inline constexpr PropertyID latency = 12;             // Float64 seconds
inline constexpr PropertyID supportedNumChannels = 13; // ChannelInfo[]
inline constexpr PropertyID maximumFramesPerSlice = 14; // UInt32
inline constexpr PropertyID parameterValueStrings = 16; // const core::Array* (+1 reference); element = parameter ID
inline constexpr PropertyID uiComponentList = 18;     // custom editor available (any non-zero size)
inline constexpr PropertyID channelLayout = 19;       // ChannelLayout bytes; set with null/0 clears
inline constexpr PropertyID tailTime = 20;            // Float64 seconds
inline constexpr PropertyID bypassEffect = 21;        // UInt32
inline constexpr PropertyID lastRenderError = 22;     // Status
inline constexpr PropertyID setRenderCallback = 23;   // RenderCallbackStruct, input element
inline constexpr PropertyID factoryPresets = 24;      // const core::Array* (+1 reference)
inline constexpr PropertyID hostCallbacks = 27;       // HostCallbackInfo (may be written shorter)
inline constexpr PropertyID elementName = 30;         // const core::String* (+1 reference)
inline constexpr PropertyID cocoaUI = 31;             // custom editor available (any non-zero size)
inline constexpr PropertyID supportedChannelLayoutTags = 32; // ChannelLayoutTag[]
inline constexpr PropertyID parameterStringFromValue = 33;   // ParameterStringFromValue
inline constexpr PropertyID presentPreset = 36;       // Preset
inline constexpr PropertyID parameterValueFromString = 38;   // ParameterValueFromString
inline constexpr PropertyID allParameterMIDIMappings = 41;   // ParameterMIDIMapping[]
inline constexpr PropertyID addParameterMIDIMapping = 42;    // ParameterMIDIMapping[]
inline constexpr PropertyID removeParameterMIDIMapping = 43; // ParameterMIDIMapping[]
inline constexpr PropertyID hotMapParameterMIDIMapping = 44; // ParameterMIDIMapping
inline constexpr PropertyID hostIdentifier = 46;      // HostIdentifier
inline constexpr PropertyID midiOutputCallbackInfo = 47; // const core::Array* of names (+1 reference)
inline constexpr PropertyID midiOutputCallback = 48;  // MIDIOutputCallbackStruct
inline constexpr PropertyID classInfoFromDocument = 50; // const core::Value* (write only)

// The texts a unit shows for particular values of a parameter flagged
// valuesHaveStrings (what parameterStringFromValue answers for those values),
// in the order of their values, so that an editor can make room for the
// longest; an indexed parameter's names are parameterValueStrings.
inline constexpr PropertyID parameterValueLabels = 64000; // const core::Array* of core::String (+1 reference); element = parameter ID

inline constexpr PropertyID usesInternalReverb = 1005; // UInt32, global (General MIDI instrument)

inline constexpr PropertyID matrixLevels = 3006;      // Float32[(I+1) x (O+1)]
inline constexpr PropertyID meteringMode = 3007;      // UInt32, input or output scope
inline constexpr PropertyID matrixDimensions = 3009;  // UInt32[2]: inputs, outputs
inline constexpr PropertyID distanceAttenuationData = 3600; // DistanceAttenuationData (panners)

// Output units
inline constexpr PropertyID currentDevice = 2000;     // device ID (UInt32), global
inline constexpr PropertyID isRunning = 2001;         // UInt32
inline constexpr PropertyID channelMap = 2002;        // SInt32[]
inline constexpr PropertyID enableIO = 2003;          // UInt32
} // namespace property

// Parameters every unit of a kind shares.
namespace parameter {
inline constexpr ParameterID matrixVolume = 0;
inline constexpr ParameterID matrixEnable = 1;
inline constexpr ParameterID matrixPreAveragePower = 1000;
inline constexpr ParameterID matrixPrePeakHoldLevel = 2000;
inline constexpr ParameterID matrixPostAveragePower = 3000;
inline constexpr ParameterID matrixPostPeakHoldLevel = 4000;
} // namespace parameter

// ---------------------------------------------------------------------------
// Rendering

using RenderFlags = std::uint32_t;
namespace renderFlags {
inline constexpr RenderFlags preRender = 1u << 2;
inline constexpr RenderFlags postRender = 1u << 3;
inline constexpr RenderFlags outputIsSilence = 1u << 4;
inline constexpr RenderFlags postRenderError = 1u << 8;
// Set by a caller that gives a source buffers to render into but accepts that
// the source points them at samples it already holds instead (read-only
// samples, valid for this cycle), rather than copying them there.
inline constexpr RenderFlags acceptsHandOn = 1u << 16;
} // namespace renderFlags

// A render callback or render notification. `data` carries the buffers to fill
// (a callback) or the buffers just rendered (a post-render notification).
using RenderProc = Status (*)(void* refCon, RenderFlags* flags, const TimeStamp* timeStamp,
                              Element bus, std::uint32_t frames, BufferList* data);

struct RenderCallbackStruct {
    RenderProc proc = nullptr; // null removes the callback
    void* refCon = nullptr;
};

// ---------------------------------------------------------------------------
// Parameters

namespace parameterUnit {
inline constexpr std::uint32_t generic = 0;
inline constexpr std::uint32_t indexed = 1;
inline constexpr std::uint32_t boolean = 2;
inline constexpr std::uint32_t percent = 3;
inline constexpr std::uint32_t seconds = 4;
inline constexpr std::uint32_t sampleFrames = 5;
inline constexpr std::uint32_t phase = 6;
inline constexpr std::uint32_t rate = 7;
inline constexpr std::uint32_t hertz = 8;
inline constexpr std::uint32_t cents = 9;
inline constexpr std::uint32_t relativeSemiTones = 10;
inline constexpr std::uint32_t midiNoteNumber = 11;
inline constexpr std::uint32_t midiController = 12;
inline constexpr std::uint32_t decibels = 13;
inline constexpr std::uint32_t linearGain = 14;
inline constexpr std::uint32_t degrees = 15;
inline constexpr std::uint32_t equalPowerCrossfade = 16;
inline constexpr std::uint32_t mixerFaderCurve1 = 17;
inline constexpr std::uint32_t pan = 18;
inline constexpr std::uint32_t meters = 19;
inline constexpr std::uint32_t absoluteCents = 20;
inline constexpr std::uint32_t octaves = 21;
inline constexpr std::uint32_t bpm = 22;
inline constexpr std::uint32_t beats = 23;
inline constexpr std::uint32_t milliseconds = 24;
inline constexpr std::uint32_t ratio = 25;
inline constexpr std::uint32_t customUnit = 26;
} // namespace parameterUnit

namespace parameterFlags {
inline constexpr std::uint32_t cfNameRelease = 0x10;
inline constexpr std::uint32_t hasClump = 0x100000;
inline constexpr std::uint32_t valuesHaveStrings = 0x200000;
inline constexpr std::uint32_t isHighResolution = 0x800000;
inline constexpr std::uint32_t expertMode = 0x4000000;
inline constexpr std::uint32_t hasCFNameString = 0x8000000;
// Meta parameters change others when set (a preset-like parameter).
inline constexpr std::uint32_t isGlobalMeta = 0x10000000;
inline constexpr std::uint32_t isElementMeta = 0x20000000;
inline constexpr std::uint32_t isReadable = 0x40000000;
inline constexpr std::uint32_t isWritable = 0x80000000;
} // namespace parameterFlags

// The information record of one parameter (property 4). `name` is always filled;
// `cfName` and `unitName`, when set, point to core::String values: with
// parameterFlags::cfNameRelease the reader owns one reference to each, otherwise
// it borrows them for as long as it holds the unit.
struct ParameterInfo {
    // (104 bytes on 64-bit builds, as callers size it)
    char name[52] = {};
    const core::String* unitName = nullptr;
    std::uint32_t clumpID = 0;
    const core::String* cfName = nullptr;
    std::uint32_t unit = parameterUnit::generic;
    Float32 minValue = 0;
    Float32 maxValue = 1;
    Float32 defaultValue = 0;
    std::uint32_t flags = 0;
};
static_assert(sizeof(void*) != 8 || sizeof(ParameterInfo) == 104);

// Property 33: in: parameter and value (null = the current value); out: a
// core::String the caller releases.
struct ParameterStringFromValue {
    ParameterID parameter = 0;
    const Float32* value = nullptr;
    const core::String* string = nullptr; // +1 reference for the caller
};

// Property 38: in: parameter and text (const core::String*); out: the value.
struct ParameterValueFromString {
    ParameterID parameter = 0;
    const core::String* string = nullptr; // borrowed
    Float32 value = 0;
};

// One parameter mapped to a MIDI message (properties 41-44), 32 bytes.
struct ParameterMIDIMapping {
    std::uint32_t scope = 0;
    Element element = 0;
    ParameterID parameterID = 0;
    std::uint32_t flags = 0;
    Float32 subRangeMin = 0;
    Float32 subRangeMax = 0;
    std::uint8_t status = 0; // 0: no mapping
    std::uint8_t data1 = 0;
    std::uint8_t reserved1[2] = {0, 0};
    std::uint32_t reserved2 = 0;
};
static_assert(sizeof(ParameterMIDIMapping) == 32);

// The most parameter MIDI mappings one unit keeps from a saved state.
inline constexpr std::size_t maxParameterMIDIMappings = 4096;

namespace midiMappingFlags {
inline constexpr std::uint32_t anyChannel = 0x1;
inline constexpr std::uint32_t anyNote = 0x2;
inline constexpr std::uint32_t subRange = 0x4;
inline constexpr std::uint32_t bipolar = 0x10;
inline constexpr std::uint32_t bipolarOn = 0x20;
} // namespace midiMappingFlags

// The parameters every panner unit ('aupn') has, in the global scope.
namespace pannerParameter {
inline constexpr ParameterID gain = 0;        // linear, 0..1
inline constexpr ParameterID azimuth = 1;     // degrees, -180..180; 0 ahead, positive to the right
inline constexpr ParameterID elevation = 2;   // degrees, -90..90
inline constexpr ParameterID distance = 3;    // 0 (the listener) .. 1 (the largest distance)
inline constexpr ParameterID coordScale = 4;  // the largest distance, in metres
inline constexpr ParameterID refDistance = 5; // in metres: nearer than this, no attenuation
} // namespace pannerParameter

// Property 3600 (panner units): the caller gives the distances, the unit
// answers the gain at each. The record is a count followed by that many pairs
// (4 + 8 x count bytes).
struct DistanceAttenuationPair {
    Float32 inDistance = 0; // metres
    Float32 outGain = 0;
};
struct DistanceAttenuationData {
    std::uint32_t numberOfPairs = 0;
    DistanceAttenuationPair pairs[1]; // numberOfPairs of them
};
static_assert(sizeof(DistanceAttenuationPair) == 8 && offsetof(DistanceAttenuationData, pairs) == 4);
inline constexpr std::uint32_t distanceAttenuationDataSize(std::uint32_t pairs) { return 4 + 8 * pairs; }

// ---------------------------------------------------------------------------
// Channel configurations (property 13): non-negative values are exact counts,
// -1 and -2 wildcards, a value below -2 "up to that many channels" on a scope
// whose element count can be set.
struct ChannelInfo {
    std::int16_t inChannels = 0;
    std::int16_t outChannels = 0;
};
static_assert(sizeof(ChannelInfo) == 4);

// Property 36. `name` is borrowed when set and carries +1 reference when read.
struct Preset {
    std::int32_t number = -1;
    const core::String* name = nullptr;
};

// Property 46.
struct HostIdentifier {
    const core::String* name = nullptr; // borrowed
    std::uint8_t majorRev = 0;
    std::uint8_t minorAndBugRev = 0;
    std::uint8_t stage = 0x80;  // final
    std::uint8_t nonRelRev = 0;
};

// Property 27: the transport information a host offers to units. A host may
// write a shorter block; the fields it does not reach are null.
using BeatAndTempoProc = Status (*)(void* userData, Float64* currentBeat, Float64* currentTempo);
using MusicalTimeLocationProc = Status (*)(void* userData, std::uint32_t* deltaSampleOffsetToNextBeat,
                                           Float32* timeSigNumerator, std::uint32_t* timeSigDenominator,
                                           Float64* currentMeasureDownBeat);
using TransportStateProc = Status (*)(void* userData, bool* isPlaying, bool* transportStateChanged,
                                      Float64* currentSampleInTimeLine, bool* isCycling,
                                      Float64* cycleStartBeat, Float64* cycleEndBeat);
struct HostCallbackInfo {
    void* userData = nullptr;
    BeatAndTempoProc beatAndTempo = nullptr;
    MusicalTimeLocationProc musicalTimeLocation = nullptr;
    TransportStateProc transportState = nullptr;
};

// Property 48: MIDI a unit produces, handed out after each render.
struct MIDIPacketView {
    std::uint64_t timeStamp = 0; // frame offset inside the cycle
    std::uint16_t length = 0;
    const std::uint8_t* data = nullptr;
};
using MIDIOutputProc = Status (*)(void* userData, const TimeStamp* timeStamp, std::uint32_t midiOutNum,
                                  const MIDIPacketView* packets, std::uint32_t packetCount);
struct MIDIOutputCallbackStruct {
    MIDIOutputProc proc = nullptr;
    void* userData = nullptr;
};

// ---------------------------------------------------------------------------
// Component descriptions: a field of 0 matches anything.
struct ComponentDescription {
    FourCC type = 0;
    FourCC subType = 0;
    FourCC manufacturer = 0;
    std::uint32_t flags = 0;
    std::uint32_t flagsMask = 0;

    constexpr bool matches(const ComponentDescription& other) const
    {
        auto fits = [](FourCC a, FourCC b) { return a == 0 || b == 0 || a == b; };
        return fits(type, other.type) && fits(subType, other.subType) &&
               fits(manufacturer, other.manufacturer);
    }
    constexpr bool operator==(const ComponentDescription&) const = default;
};
static_assert(sizeof(ComponentDescription) == 20);

} // namespace korvo::au
