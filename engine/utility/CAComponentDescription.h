#pragma once
// A component description that doubles as a search pattern: a type, subtype or
// manufacturer of 0 matches anything. It also answers whether the described
// component is an audio unit and whether it is an effect.

#include "platform/audiounit/Types.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <cstdio>

using OSType = korvo::FourCC;

// Writes `code` into `out` (at least 11 bytes) and returns `out`: the four
// characters when all are printable and none is a backslash, else "0x" and eight
// upper-case hex digits.
char* FormatFourCharCode(std::uint32_t code, char* out);

struct CAComponentDescription {
    OSType componentType = 0;
    OSType componentSubType = 0;
    OSType componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;

    CAComponentDescription() = default;
    CAComponentDescription(OSType type, OSType subType, OSType manufacturer)
        : componentType(type), componentSubType(subType), componentManufacturer(manufacturer)
    {
    }
    // The registry's form (same fields, same layout).
    CAComponentDescription(const korvo::au::ComponentDescription& d)
        : componentType(d.type), componentSubType(d.subType), componentManufacturer(d.manufacturer),
          componentFlags(d.flags), componentFlagsMask(d.flagsMask)
    {
    }
    operator korvo::au::ComponentDescription() const
    {
        return {componentType, componentSubType, componentManufacturer, componentFlags, componentFlagsMask};
    }

    // Type, subtype and manufacturer each equal, or 0 on either side.
    bool Matches(const CAComponentDescription& other) const;

    bool IsEffect() const;
    bool IsAU() const;

    void Print(FILE* file) const;
    void Print() const { Print(stdout); }
};

namespace componentType {
inline constexpr OSType effect = korvo::fourcc("aufx");
inline constexpr OSType musicEffect = korvo::fourcc("aumf");
inline constexpr OSType panner = korvo::fourcc("aupn");
inline constexpr OSType formatConverter = korvo::fourcc("aufc");
inline constexpr OSType musicDevice = korvo::fourcc("aumu");
inline constexpr OSType mixer = korvo::fourcc("aumx");
inline constexpr OSType offline = korvo::fourcc("auol");
inline constexpr OSType output = korvo::fourcc("auou");
inline constexpr OSType generator = korvo::fourcc("augn");
} // namespace componentType
