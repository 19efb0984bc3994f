#pragma once
// Plain audio data types shared by every layer: stream formats, buffers, time
// stamps and channel layouts. These are value types with a fixed memory layout,
// because saved documents store their fields and callers size blocks from them.

#include "platform/core/Status.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvo {

// ---------------------------------------------------------------------------
// Stream formats

struct StreamDescription {
    double sampleRate = 0;          // frames per second; 0 = not specified
    FourCC formatID = 0;            // 'lpcm' for linear PCM; 0 = not specified
    std::uint32_t formatFlags = 0;  // format-specific bits (see formatFlags below)
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0; // for non-interleaved PCM: the bytes of one channel
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::uint32_t reserved = 0;     // always 0; never compared or stored
};
static_assert(sizeof(StreamDescription) == 40);

namespace format {
inline constexpr FourCC linearPCM = fourcc("lpcm");
inline constexpr FourCC appleLossless = fourcc("alac");
inline constexpr FourCC ac3 = fourcc("ac-3");
inline constexpr FourCC ac3Spdif = fourcc("cac3");
} // namespace format

namespace formatFlags {
inline constexpr std::uint32_t isFloat = 0x1;
inline constexpr std::uint32_t isBigEndian = 0x2;
inline constexpr std::uint32_t isSignedInteger = 0x4;
inline constexpr std::uint32_t isPacked = 0x8;
inline constexpr std::uint32_t isAlignedHigh = 0x10;
inline constexpr std::uint32_t isNonInterleaved = 0x20;
inline constexpr std::uint32_t isNonMixable = 0x40;
inline constexpr std::uint32_t areAllClear = 0x80000000u;
// The engine's working format: 32-bit float, packed, non-interleaved (0x29).
inline constexpr std::uint32_t canonicalNonInterleaved = isFloat | isPacked | isNonInterleaved;
} // namespace formatFlags

// The engine's working format for a channel count and rate: 32-bit float,
// non-interleaved, 4 bytes per frame and per packet.
constexpr StreamDescription canonicalFormat(double sampleRate, std::uint32_t channels)
{
    StreamDescription d;
    d.sampleRate = sampleRate;
    d.formatID = format::linearPCM;
    d.formatFlags = formatFlags::canonicalNonInterleaved;
    d.bytesPerPacket = 4;
    d.framesPerPacket = 1;
    d.bytesPerFrame = 4;
    d.channelsPerFrame = channels;
    d.bitsPerChannel = 32;
    return d;
}

// ---------------------------------------------------------------------------
// Buffers

// One buffer: interleaved data of `channels` channels, or one channel of a
// non-interleaved stream. A null `data` in a render request means "the unit
// supplies the memory".
struct AudioBuffer {
    std::uint32_t channels = 0;
    std::uint32_t byteSize = 0;
    void* data = nullptr;
};

// A non-owning list of buffers handed through render calls. The storage of the
// AudioBuffer array belongs to the caller (see BufferListStorage-like owners in
// the layers above); nothing here allocates.
struct BufferList {
    std::uint32_t count = 0;
    AudioBuffer* buffers = nullptr;

    std::span<AudioBuffer> span() const { return {buffers, count}; }
    AudioBuffer& operator[](std::size_t i) const { return buffers[i]; }
    float* channel(std::size_t i) const { return static_cast<float*>(buffers[i].data); }
};

// ---------------------------------------------------------------------------
// Time stamps

struct SMPTETime {
    std::int16_t subframes = 0;
    std::int16_t subframeDivisor = 0;
    std::uint32_t counter = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::int16_t hours = 0;
    std::int16_t minutes = 0;
    std::int16_t seconds = 0;
    std::int16_t frames = 0;
};

struct TimeStamp {
    double sampleTime = 0;
    std::uint64_t hostTime = 0;     // monotonic nanoseconds (see platform/core/HostTime.h)
    double rateScalar = 0;
    std::uint64_t wordClockTime = 0;
    SMPTETime smpteTime;
    std::uint32_t flags = 0;        // timeStampFlags

    bool hasSampleTime() const;
    bool hasHostTime() const;
};

namespace timeStampFlags {
inline constexpr std::uint32_t sampleTimeValid = 1u << 0;
inline constexpr std::uint32_t hostTimeValid = 1u << 1;
inline constexpr std::uint32_t rateScalarValid = 1u << 2;
inline constexpr std::uint32_t wordClockTimeValid = 1u << 3;
inline constexpr std::uint32_t smpteTimeValid = 1u << 4;
inline constexpr std::uint32_t sampleHostTimeValid = sampleTimeValid | hostTimeValid;
} // namespace timeStampFlags

inline bool TimeStamp::hasSampleTime() const { return flags & timeStampFlags::sampleTimeValid; }
inline bool TimeStamp::hasHostTime() const { return flags & timeStampFlags::hostTimeValid; }

// ---------------------------------------------------------------------------
// Channel layouts
//
// A layout is a variable-length block: tag, bitmap, description count, then that
// many 20-byte descriptions. A layout of N descriptions occupies 12 + 20 x N
// bytes. Tag 0: the descriptions define the channels; tag 0x10000: the bitmap
// does; any other tag carries its channel count in its low 16 bits.

using ChannelLayoutTag = std::uint32_t;
using ChannelLabel = std::uint32_t;

struct ChannelDescription {
    ChannelLabel label = 0;
    std::uint32_t flags = 0;        // channelFlags
    float coordinates[3] = {0, 0, 0};
};
static_assert(sizeof(ChannelDescription) == 20);

struct ChannelLayout {
    ChannelLayoutTag tag = 0;
    std::uint32_t bitmap = 0;
    std::uint32_t descriptionCount = 0;
    ChannelDescription descriptions[1]; // really descriptionCount entries

    static constexpr std::size_t headerSize = 12;
    static constexpr std::size_t sizeFor(std::uint32_t descriptions)
    {
        return headerSize + sizeof(ChannelDescription) * descriptions;
    }
    std::span<ChannelDescription> descriptionSpan() { return {descriptions, descriptionCount}; }
    std::span<const ChannelDescription> descriptionSpan() const { return {descriptions, descriptionCount}; }
};
static_assert(offsetof(ChannelLayout, descriptions) == ChannelLayout::headerSize);

namespace channelFlags {
inline constexpr std::uint32_t rectangularCoordinates = 1u << 0;
inline constexpr std::uint32_t sphericalCoordinates = 1u << 1;
inline constexpr std::uint32_t meters = 1u << 2;
} // namespace channelFlags

namespace layoutTag {
inline constexpr ChannelLayoutTag useChannelDescriptions = 0;
inline constexpr ChannelLayoutTag useChannelBitmap = 0x10000;
inline constexpr ChannelLayoutTag mono = (100u << 16) | 1;
inline constexpr ChannelLayoutTag stereo = (101u << 16) | 2;
inline constexpr ChannelLayoutTag stereoHeadphones = (102u << 16) | 2;
inline constexpr ChannelLayoutTag midSide = (104u << 16) | 2;
inline constexpr ChannelLayoutTag xy = (105u << 16) | 2;
inline constexpr ChannelLayoutTag binaural = (106u << 16) | 2;
inline constexpr ChannelLayoutTag ambisonicBFormat = (107u << 16) | 4;
inline constexpr ChannelLayoutTag quadraphonic = (108u << 16) | 4;
inline constexpr ChannelLayoutTag pentagonal = (109u << 16) | 5;
inline constexpr ChannelLayoutTag hexagonal = (110u << 16) | 6;
inline constexpr ChannelLayoutTag octagonal = (111u << 16) | 8;
inline constexpr ChannelLayoutTag surround5_0 = (118u << 16) | 5;      // L R Ls Rs C
inline constexpr ChannelLayoutTag surround5_1 = (121u << 16) | 6;      // L R C LFE Ls Rs
inline constexpr ChannelLayoutTag surround6_1 = (125u << 16) | 7;      // L R C LFE Ls Rs Cs
inline constexpr ChannelLayoutTag surround7_1Front = (126u << 16) | 8; // L R C LFE Ls Rs Lc Rc
inline constexpr ChannelLayoutTag surround7_1Rear = (128u << 16) | 8;  // L R C LFE Ls Rs Lrs Rrs
inline constexpr ChannelLayoutTag surround6_0 = (139u << 16) | 6;      // L R Ls Rs C Cs
inline constexpr ChannelLayoutTag surround7_0 = (140u << 16) | 7;      // L R Ls Rs C Lrs Rrs
inline constexpr ChannelLayoutTag surround7_0Front = (148u << 16) | 7; // L R Ls Rs C Lc Rc
inline constexpr ChannelLayoutTag discreteInOrder = 147u << 16; // | channel count
inline constexpr ChannelLayoutTag unknown = 0xFFFF0000u;        // | channel count
constexpr std::uint32_t channelCountOf(ChannelLayoutTag tag) { return tag & 0xFFFF; }
} // namespace layoutTag

namespace channelLabel {
inline constexpr ChannelLabel unknown = 0xFFFFFFFFu;
inline constexpr ChannelLabel unused = 0;
inline constexpr ChannelLabel useCoordinates = 100;
inline constexpr ChannelLabel left = 1;
inline constexpr ChannelLabel right = 2;
inline constexpr ChannelLabel center = 3;
inline constexpr ChannelLabel lfeScreen = 4;
inline constexpr ChannelLabel leftSurround = 5;
inline constexpr ChannelLabel rightSurround = 6;
inline constexpr ChannelLabel leftCenter = 7;
inline constexpr ChannelLabel rightCenter = 8;
inline constexpr ChannelLabel centerSurround = 9;
inline constexpr ChannelLabel rearSurroundLeft = 33;
inline constexpr ChannelLabel rearSurroundRight = 34;
inline constexpr ChannelLabel mono = 42;
inline constexpr ChannelLabel discrete = 1u << 16; // | channel index
} // namespace channelLabel

} // namespace korvo
