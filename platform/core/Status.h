#pragma once
// Status codes and four-character codes shared by every layer.
//
// A status is a signed 32-bit value, 0 for success. The numeric values below are
// stored in documents and tested by callers, so they never change.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvo {

using Status = std::int32_t;
using FourCC = std::uint32_t;

namespace status {
inline constexpr Status ok = 0;
inline constexpr Status generalFailure = -1;
inline constexpr Status badArgument = -50;          // a parameter is wrong
inline constexpr Status memoryFull = -108;
inline constexpr Status fileNotFound = -43;
inline constexpr Status resourceNotFound = -192;

// Unit contract
inline constexpr Status invalidProperty = -10879;
inline constexpr Status invalidParameter = -10878;
inline constexpr Status invalidElement = -10877;
inline constexpr Status noConnection = -10876;
inline constexpr Status failedInitialization = -10875;
inline constexpr Status tooManyFramesToProcess = -10874;
inline constexpr Status invalidFile = -10871;
inline constexpr Status formatNotSupported = -10868;
inline constexpr Status uninitialized = -10867;
inline constexpr Status invalidScope = -10866;
inline constexpr Status propertyNotWritable = -10865;
inline constexpr Status cannotDoInCurrentContext = -10863;
inline constexpr Status invalidPropertyValue = -10851;
inline constexpr Status propertyNotInUse = -10850;
inline constexpr Status initialized = -10849;
inline constexpr Status invalidOfflineRender = -10848;
inline constexpr Status unauthorized = -10847;

// Processing graph
inline constexpr Status graphNodeNotFound = -10860;
inline constexpr Status graphInvalidConnection = -10861;
inline constexpr Status graphOutputNodeErr = -10862;
inline constexpr Status graphInvalidAudioUnit = -10864;

// Component registry
inline constexpr Status componentNotFound = -2003; // no component matches
} // namespace status

// Builds a four-character code from its four characters in reading order: fourcc("aufx").
constexpr FourCC fourcc(const char (&s)[5])
{
    return (FourCC(std::uint8_t(s[0])) << 24) | (FourCC(std::uint8_t(s[1])) << 16) |
           (FourCC(std::uint8_t(s[2])) << 8) | FourCC(std::uint8_t(s[3]));
}

// The four characters of a code in reading order (may contain non-printing bytes).
inline std::string fourccString(FourCC code)
{
    return std::string{char(code >> 24), char((code >> 16) & 0xFF), char((code >> 8) & 0xFF),
                       char(code & 0xFF)};
}

} // namespace korvo
