/*
 * Checks, fills and stores thru records whose length depends on two counts inside the fixed part.
 * Raw bytes come in through ThruParamsBuffer::fromBytes, which has fits compare their length with
 * those counts before it copies them. The values are judged by a separate call to isWithinRange,
 * which relies on the length having been checked because it walks the variable parts. A new record
 * takes another path: the buffer's constructor allocates zeroed storage and builds the defaults in
 * it.
 */
#include "platform/midi/ThruParams.h"

#include <cstring>
#include <new>
#include <string>

namespace korvo::midi {

bool ThruParams::fits(std::span<const std::byte> bytes)
{
    if (bytes.size() < fixedSize)
        return false;
    std::uint16_t counts[2];
    // Copied out rather than read through a ThruParams pointer, as the bytes may have any
    // alignment. One copy fills both counts because valueMapCount directly follows
    // controlTransformCount.
    std::memcpy(counts, bytes.data() + offsetof(ThruParams, controlTransformCount), sizeof counts);
    // With 2 control transforms and 1 value map the record needs 204 + 16 + 128 = 348 bytes.
    // Longer input passes too.
    return bytes.size() >= sizeFor(counts[0], counts[1]);
}

std::span<ControlTransform> ThruParams::controlTransforms()
{
    return {reinterpret_cast<ControlTransform*>(reinterpret_cast<std::byte*>(this) + fixedSize), controlTransformCount};
}

std::span<const ControlTransform> ThruParams::controlTransforms() const
{
    return {reinterpret_cast<const ControlTransform*>(reinterpret_cast<const std::byte*>(this) + fixedSize),
            controlTransformCount};
}

std::span<ValueMap> ThruParams::valueMaps()
{
    // The maps follow the last control transform, so their start moves with controlTransformCount:
    // with 2 transforms it is byte 220.
    return {reinterpret_cast<ValueMap*>(reinterpret_cast<std::byte*>(this) + sizeFor(controlTransformCount, 0)),
            valueMapCount};
}

std::span<const ValueMap> ThruParams::valueMaps() const
{
    return {reinterpret_cast<const ValueMap*>(reinterpret_cast<const std::byte*>(this) +
                                              sizeFor(controlTransformCount, 0)),
            valueMapCount};
}

namespace {

bool knownTransform(TransformType t)
{
    switch (t) {
    case TransformType::none:
    case TransformType::filterOut:
    case TransformType::mapControl:
    case TransformType::add:
    case TransformType::scale:
    case TransformType::minValue:
    case TransformType::maxValue:
    case TransformType::mapValue:
        return true;
    }
    return false;
}

// The largest controller number of a control type; -1 for an unknown type.
int largestController(ControlType type)
{
    switch (type) {
    case ControlType::sevenBit:
        return 127;
    case ControlType::fourteenBit:
        return 31;
    case ControlType::sevenBitRPN:
    case ControlType::fourteenBitRPN:
    case ControlType::sevenBitNRPN:
    case ControlType::fourteenBitNRPN:
        return 0x3FFF;
    }
    return -1;
}

// Returns false in every case, so that a check can report and leave in one statement.
bool fail(std::string* problem, const std::string& what)
{
    if (problem)
        *problem = what;
    return false;
}

} // namespace

bool isWithinRange(const ThruParams& p, std::string* problem)
{
    if (p.sourceCount > ThruParams::maxEndpoints)
        return fail(problem, "source count " + std::to_string(p.sourceCount));
    if (p.destinationCount > ThruParams::maxEndpoints)
        return fail(problem, "destination count " + std::to_string(p.destinationCount));
    // Of the values above 15, only 0xFF is accepted here. The message counts channels from 1.
    for (int c = 0; c < 16; ++c)
        if (p.channelMap[c] > 15 && p.channelMap[c] != ThruParams::channelFiltered)
            return fail(problem, "channel map entry " + std::to_string(c + 1) + " = " + std::to_string(p.channelMap[c]));
    const struct {
        const char* name;
        std::uint8_t value;
    } sevenBit[] = {{"low velocity", p.lowVelocity},
                    {"high velocity", p.highVelocity},
                    {"low note", p.lowNote},
                    {"high note", p.highNote}};
    for (const auto& f : sevenBit)
        if (f.value > 127)
            return fail(problem, std::string(f.name) + " " + std::to_string(f.value));
    const struct {
        const char* name;
        ValueTransform transform;
    } transforms[] = {{"note number", p.noteNumber},         {"velocity", p.velocity},
                      {"key pressure", p.keyPressure},       {"channel pressure", p.channelPressure},
                      {"program change", p.programChange},   {"pitch bend", p.pitchBend}};
    auto transformOK = [&](TransformType type, std::int16_t param) {
        // For mapValue, param is a zero-based index: with 2 maps, 0 and 1 pass and 2 fails; with
        // no maps, each mapValue is refused.
        return knownTransform(type) &&
               (type != TransformType::mapValue || (param >= 0 && param < std::int32_t(p.valueMapCount)));
    };
    for (const auto& t : transforms)
        if (!transformOK(t.transform.transform, t.transform.param))
            return fail(problem, std::string(t.name) + " transform " +
                                     std::to_string(unsigned(t.transform.transform)));
    const struct {
        const char* name;
        std::uint8_t value;
    } flags[] = {{"sysex filter", p.filterOutSysEx},
                 {"time code filter", p.filterOutTimeCode},
                 {"beat clock filter", p.filterOutBeatClock},
                 {"tune request filter", p.filterOutTuneRequest},
                 {"controller filter", p.filterOutAllControls}};
    for (const auto& f : flags)
        if (f.value > 1)
            return fail(problem, std::string(f.name) + " " + std::to_string(f.value));
    std::size_t index = 0;
    for (const ControlTransform& t : p.controlTransforms()) {
        ++index;
        const int largest = largestController(t.controlType);
        const std::string which = "control transform " + std::to_string(index);
        // Both types are checked before the numbers are, since the -1 for an unknown type would
        // otherwise serve as a limit below.
        if (largest < 0 || largestController(t.remappedControlType) < 0)
            return fail(problem, which + ": control type");
        if (int(t.controlNumber) > largest)
            return fail(problem, which + ": controller " + std::to_string(t.controlNumber));
        if (!transformOK(t.transform, t.param))
            return fail(problem, which + ": transform " + std::to_string(unsigned(t.transform)));
        // The target controller is measured against the remapped type, not the original one:
        // mapping to a fourteenBit control accepts 0 to 31, so 32 fails even when controlType is
        // sevenBit.
        if (t.transform == TransformType::mapControl &&
            (t.param < 0 || t.param > largestController(t.remappedControlType)))
            return fail(problem, which + ": mapped controller " + std::to_string(t.param));
    }
    index = 0;
    for (const ValueMap& m : p.valueMaps()) {
        ++index;
        for (std::uint8_t v : m.value)
            if (v > 127)
                return fail(problem, "value map " + std::to_string(index) + ": value " + std::to_string(v));
    }
    return true;
}

void initializeThruParams(ThruParams& params)
{
    params = ThruParams{};
    // The reset left zeros in the map, which would put all channels on channel 0.
    for (std::uint8_t ch = 0; ch < 16; ++ch)
        params.channelMap[ch] = ch;
    params.lowVelocity = 0;
    params.highVelocity = 0;
    params.lowNote = 0;
    params.highNote = 127;
}

void ThruParamsBuffer::allocate(std::size_t bytes)
{
    byteSize_ = bytes;
    // Rounds up to whole 8-byte words: 348 bytes take 44 words, or 352 bytes, while byteSize_
    // stays 348.
    storage_.assign((bytes + 7) / 8, 0);
}

ThruParamsBuffer::ThruParamsBuffer(std::size_t controlTransforms, std::size_t valueMaps)
{
    allocate(ThruParams::sizeFor(controlTransforms, valueMaps));
    auto* p = new (storage_.data()) ThruParams{};
    initializeThruParams(*p);
    // The counts go in after the defaults, which zero them, and before the loops, whose spans take
    // their lengths and the start of the maps from them.
    p->controlTransformCount = std::uint16_t(controlTransforms);
    p->valueMapCount = std::uint16_t(valueMaps);
    for (ControlTransform& t : p->controlTransforms())
        new (&t) ControlTransform{};
    for (ValueMap& m : p->valueMaps())
        for (int v = 0; v < 128; ++v)
            m.value[v] = std::uint8_t(v);
}

ThruParamsBuffer ThruParamsBuffer::fromBytes(std::span<const std::byte> bytes)
{
    ThruParamsBuffer out{Empty{}};
    if (!ThruParams::fits(bytes))
        return out;
    // Bytes beyond the declared counts are kept, so size() of the buffer can exceed
    // params().size().
    out.allocate(bytes.size());
    std::memcpy(out.storage_.data(), bytes.data(), bytes.size());
    return out;
}

std::span<const std::byte> ThruParamsBuffer::bytes() const
{
    return {reinterpret_cast<const std::byte*>(storage_.data()), byteSize_};
}

} // namespace korvo::midi
