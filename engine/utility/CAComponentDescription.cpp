/*
 * Turns four-byte codes into text, compares descriptions as search patterns and tells effects and
 * other audio units apart by type alone. The comparison is symmetric, so either side may be the
 * pattern, and it ignores both flag fields. Printing sends its three codes through the same
 * formatter, so unprintable codes still come out readable.
 */
#include "engine/utility/CAComponentDescription.h"

char* FormatFourCharCode(std::uint32_t code, char* out)
{
    // Highest byte first, whatever the machine's byte order: 0x61756678 gives 61 75 66 78, the
    // text aufx.
    const unsigned char bytes[4] = {static_cast<unsigned char>(code >> 24), static_cast<unsigned char>(code >> 16),
                                    static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    bool printable = true;
    for (unsigned char b : bytes)
        if (b < 0x20 || b > 0x7E || b == '\\') // printable in the C locale
            printable = false;
    if (printable) {
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<char>(bytes[i]);
        out[4] = 0;
    } else {
        // Eleven bytes hold the prefix, eight digits and the closing NUL; a code of 0 comes out as
        // 0x00000000.
        std::snprintf(out, 11, "0x%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    return out;
}

namespace {
bool fieldMatches(OSType a, OSType b) { return a == b || a == 0 || b == 0; }
} // namespace

bool CAComponentDescription::Matches(const CAComponentDescription& other) const
{
    return fieldMatches(componentType, other.componentType) &&
           fieldMatches(componentSubType, other.componentSubType) &&
           fieldMatches(componentManufacturer, other.componentManufacturer);
}

bool CAComponentDescription::IsEffect() const
{
    return componentType == componentType::effect || componentType == componentType::musicEffect ||
           componentType == componentType::panner;
}

bool CAComponentDescription::IsAU() const
{
    if (IsEffect())
        return true;
    switch (componentType) {
    case componentType::formatConverter:
    case componentType::musicDevice:
    case componentType::mixer:
    case componentType::offline:
    case componentType::output:
        return true;
    default:
        return false;
    }
}

void CAComponentDescription::Print(FILE* file) const
{
    char text[11];
    // One buffer serves all three codes, so each has its own call; in a single call they would
    // overwrite one another.
    std::fprintf(file, "ComponentDescription: %s - ", FormatFourCharCode(componentType, text));
    std::fprintf(file, "%s - ", FormatFourCharCode(componentSubType, text));
    std::fprintf(file, "%s", FormatFourCharCode(componentManufacturer, text));
    std::fprintf(file, ", 0x%X, 0x%X\n", static_cast<unsigned>(componentFlags),
                 static_cast<unsigned>(componentFlagsMask));
}
