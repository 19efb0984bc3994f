#pragma once
// The value class of an audio stream format, with the comparisons used to
// negotiate formats between units, devices and files: a wildcard equality in
// which 0 means "any", a strict ordering that ranks linear PCM formats, a
// fill-in of unspecified fields, and readable descriptions for debug prints
// and menus.
//
// The fields have the same order and memory layout as korvo::StreamDescription;
// the class converts to and from it implicitly.

#include "platform/core/AudioTypes.h"

#include <cstdint>
#include <cstdio>

class CAStreamBasicDescription {
public:
    // A buffer handed to BuildFormatName must hold this many bytes; no name is longer.
    static constexpr std::size_t kFormatNameCapacity = 128;

    double mSampleRate = 0;
    std::uint32_t mFormatID = 0;
    std::uint32_t mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;

    // Every field 0.
    CAStreamBasicDescription() = default;
    CAStreamBasicDescription(const korvo::StreamDescription& desc);
    // Note the argument order: the flags come last.
    CAStreamBasicDescription(double sampleRate, std::uint32_t formatID, std::uint32_t bytesPerPacket,
                             std::uint32_t framesPerPacket, std::uint32_t bytesPerFrame,
                             std::uint32_t channelsPerFrame, std::uint32_t bitsPerChannel,
                             std::uint32_t formatFlags);

    korvo::StreamDescription AsStreamDescription() const;
    operator korvo::StreamDescription() const { return AsStreamDescription(); }

    // A mixable linear-PCM format becomes interleaved 32-bit float (flags 9) with
    // its channel count kept; any other format is left unchanged.
    void SetCanonicalFloat();
    // Every field of this format that is 0 takes the other format's value.
    void FillZeroFieldsFrom(const CAStreamBasicDescription& other);

    bool EqualsWithWildcards(const CAStreamBasicDescription& other) const;
    // With wildcards: EqualsWithWildcards; without: the eight described fields are
    // identical (mReserved is never compared).
    bool IsEqual(const CAStreamBasicDescription& other, bool interpretWildcards) const;
    // Strict ordering: linear PCM first; among PCM formats mixable before
    // non-mixable, integer before float, then fewer bits, lower rate, fewer channels.
    // Fields that are 0 on either side do not decide.
    bool operator<(const CAStreamBasicDescription& other) const;

    // Bytes per sample: mBytesPerFrame for non-interleaved PCM, else per channel.
    std::uint32_t GetSampleWordSize() const;
    bool IsPackednessSignificant() const;
    bool HasValidSampleRate() const;

    // One-line description after "<indent><heading> "; no newline is written.
    void PrintFormat(FILE* file, const char* indent, const char* heading) const;
    // A name such as "Mixable 2 Ch Float32"; `out` must hold kFormatNameCapacity bytes.
    void BuildFormatName(char* out, bool abbreviate) const;
};

static_assert(sizeof(CAStreamBasicDescription) == sizeof(korvo::StreamDescription));
