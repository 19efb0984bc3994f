#include "platform/midi/ThruParams.h"

#include <cstring>
#include <new>

namespace korvo::midi {

bool ThruParams::fits(std::span<const std::byte> bytes)
{
    if (bytes.size() < fixedSize)
        return false;
    std::uint16_t counts[2];
    std::memcpy(counts, bytes.data() + offsetof(ThruParams, controlTransformCount), sizeof counts);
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
    return {reinterpret_cast<ValueMap*>(reinterpret_cast<std::byte*>(this) + sizeFor(controlTransformCount, 0)),
            valueMapCount};
}

std::span<const ValueMap> ThruParams::valueMaps() const
{
    return {reinterpret_cast<const ValueMap*>(reinterpret_cast<const std::byte*>(this) +
                                              sizeFor(controlTransformCount, 0)),
            valueMapCount};
}

void initializeThruParams(ThruParams& params)
{
    params = ThruParams{};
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
    storage_.assign((bytes + 7) / 8, 0);
}

ThruParamsBuffer::ThruParamsBuffer(std::size_t controlTransforms, std::size_t valueMaps)
{
    allocate(ThruParams::sizeFor(controlTransforms, valueMaps));
    auto* p = new (storage_.data()) ThruParams{};
    initializeThruParams(*p);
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
    out.allocate(bytes.size());
    std::memcpy(out.storage_.data(), bytes.data(), bytes.size());
    return out;
}

std::span<const std::byte> ThruParamsBuffer::bytes() const
{
    return {reinterpret_cast<const std::byte*>(storage_.data()), byteSize_};
}

} // namespace korvo::midi
