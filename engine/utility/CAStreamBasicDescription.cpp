/*
 * Holds, compares and describes audio stream formats. Formats enter through the constructors, may
 * have gaps filled from another format or be turned into canonical float, and leave again as a
 * plain StreamDescription. The two comparisons read a zero field as unspecified, so such a field
 * cannot decide equality or order, while the exact comparison takes zeros literally. Flags only
 * have a meaning together with the format ID, which is why the linear PCM test comes before most
 * looks at the flag bits. The text builders share the sample word size and the four-character
 * conversion, and change nothing in the format.
 */
#include "engine/utility/CAStreamBasicDescription.h"

#include <cstring>

namespace {

namespace flags = korvo::formatFlags;

bool IsLinearPCM(std::uint32_t formatID) { return formatID == korvo::format::linearPCM; }

// The four characters of a code in reading order, terminated.
void FourCharText(std::uint32_t code, char (&out)[5])
{
    // The highest byte comes first whatever the byte order of the machine, so 0x61632D33 gives
    // "ac-3". A zero byte inside the code ends the text early for callers that print it as a
    // string.
    out[0] = char(code >> 24);
    out[1] = char((code >> 16) & 0xFF);
    out[2] = char((code >> 8) & 0xFF);
    out[3] = char(code & 0xFF);
    out[4] = 0;
}

// True when both are non-zero and differ: the field decides the comparison.
template <typename T>
bool BothSetAndDiffer(T a, T b)
{
    return a != 0 && b != 0 && a != b;
}

} // namespace

// The reserved word is set to 0 instead of being taken from the description, so a round trip
// through this class clears it.
CAStreamBasicDescription::CAStreamBasicDescription(const korvo::StreamDescription& desc)
    : mSampleRate(desc.sampleRate),
      mFormatID(desc.formatID),
      mFormatFlags(desc.formatFlags),
      mBytesPerPacket(desc.bytesPerPacket),
      mFramesPerPacket(desc.framesPerPacket),
      mBytesPerFrame(desc.bytesPerFrame),
      mChannelsPerFrame(desc.channelsPerFrame),
      mBitsPerChannel(desc.bitsPerChannel),
      mReserved(0)
{
}

// Nothing is derived or checked here: packet and frame sizes must already agree with the channel
// count and bit depth. The flags are the last argument although their field comes third, and
// swapping them with another 32-bit argument would compile silently.
CAStreamBasicDescription::CAStreamBasicDescription(double sampleRate, std::uint32_t formatID,
                                                   std::uint32_t bytesPerPacket, std::uint32_t framesPerPacket,
                                                   std::uint32_t bytesPerFrame, std::uint32_t channelsPerFrame,
                                                   std::uint32_t bitsPerChannel, std::uint32_t formatFlags)
    : mSampleRate(sampleRate),
      mFormatID(formatID),
      mFormatFlags(formatFlags),
      mBytesPerPacket(bytesPerPacket),
      mFramesPerPacket(framesPerPacket),
      mBytesPerFrame(bytesPerFrame),
      mChannelsPerFrame(channelsPerFrame),
      mBitsPerChannel(bitsPerChannel),
      mReserved(0)
{
}

korvo::StreamDescription CAStreamBasicDescription::AsStreamDescription() const
{
    korvo::StreamDescription d;
    d.sampleRate = mSampleRate;
    d.formatID = mFormatID;
    d.formatFlags = mFormatFlags;
    d.bytesPerPacket = mBytesPerPacket;
    d.framesPerPacket = mFramesPerPacket;
    d.bytesPerFrame = mBytesPerFrame;
    d.channelsPerFrame = mChannelsPerFrame;
    d.bitsPerChannel = mBitsPerChannel;
    d.reserved = 0;
    return d;
}

// Expects the format ID, flags and channel count to be set beforehand, since the first two decide
// whether anything happens and the third gives the new frame size. The sample rate is not touched.
void CAStreamBasicDescription::SetCanonicalFloat()
{
    if (!IsLinearPCM(mFormatID) || (mFormatFlags & flags::isNonMixable))
        return;
    // The flags are assigned, not added, so leftovers such as big-endian, signed integer or
    // non-interleaved disappear. Keeping the non-interleaved bit would contradict the frame size
    // below, which covers all channels.
    mFormatFlags = flags::isFloat | flags::isPacked;
    mBitsPerChannel = 32;
    mFramesPerPacket = 1;
    // Two channels give 4 * 2 = 8 bytes per frame, and with one frame per packet also 8 bytes per
    // packet. The packet size is copied from the frame size, so this line must come first. A
    // channel count of 0 gives sizes of 0.
    mBytesPerFrame = 4 * mChannelsPerFrame;
    mBytesPerPacket = mBytesPerFrame;
}

// Each field is filled on its own and no size is recalculated. A format with 2 channels and 0
// bytes per frame that is filled from a mono format with 4 bytes per frame ends up with 2 channels
// and 4 bytes. Flags of 0 count as unspecified too, and the reserved word is left alone.
void CAStreamBasicDescription::FillZeroFieldsFrom(const CAStreamBasicDescription& other)
{
    if (mSampleRate == 0.0)
        mSampleRate = other.mSampleRate;
    if (mFormatID == 0)
        mFormatID = other.mFormatID;
    if (mFormatFlags == 0)
        mFormatFlags = other.mFormatFlags;
    if (mBytesPerPacket == 0)
        mBytesPerPacket = other.mBytesPerPacket;
    if (mFramesPerPacket == 0)
        mFramesPerPacket = other.mFramesPerPacket;
    if (mBytesPerFrame == 0)
        mBytesPerFrame = other.mBytesPerFrame;
    if (mChannelsPerFrame == 0)
        mChannelsPerFrame = other.mChannelsPerFrame;
    if (mBitsPerChannel == 0)
        mBitsPerChannel = other.mBitsPerChannel;
}

// This relation is symmetric but not transitive: a rate of 0 matches both 44100 and 48000, which
// do not match each other. It suits checking one format against a request, not grouping formats
// into classes.
bool CAStreamBasicDescription::EqualsWithWildcards(const CAStreamBasicDescription& other) const
{
    const CAStreamBasicDescription& a = *this;
    const CAStreamBasicDescription& b = other;

    if (BothSetAndDiffer(a.mSampleRate, b.mSampleRate))
        return false;
    if (BothSetAndDiffer(a.mFormatID, b.mFormatID))
        return false;

    // Flags are compared only when both formats name an ID and both have some flag set. The ID
    // test above has already returned for differing IDs, so inside this block the two are the same
    // and looking at one of them for linear PCM is enough.
    if (a.mFormatID != 0 && b.mFormatID != 0 && a.mFormatFlags != 0 && b.mFormatFlags != 0) {
        std::uint32_t fa = a.mFormatFlags;
        std::uint32_t fb = b.mFormatFlags;
        if (IsLinearPCM(a.mFormatID)) {
            // A flag word holding just this bit is not 0, so it passes the wildcard test above and
            // is then compared as a word with no flags set. Without the bit, a format with no
            // flags would match any flags.
            fa &= ~flags::areAllClear;
            fb &= ~flags::areAllClear;
            // Alignment means nothing when both are packed.
            if ((fa & flags::isPacked) && (fb & flags::isPacked)) {
                // The masks work on local copies, so neither format is changed. Later tests read
                // the already reduced words, but the packed and float bits they depend on are not
                // cleared by these steps.
                fa &= ~flags::isAlignedHigh;
                fb &= ~flags::isAlignedHigh;
            }
            // Float samples are always signed.
            if ((fa & flags::isFloat) && (fb & flags::isFloat)) {
                fa &= ~flags::isSignedInteger;
                fb &= ~flags::isSignedInteger;
            }
            // Byte order means nothing for packed samples of one byte or less.
            if (a.mBitsPerChannel <= 8 && (fa & flags::isPacked))
                fa &= ~flags::isBigEndian;
            // Each side is judged by its own bit depth. Two packed 8-bit formats that differ only
            // in the big-endian bit both lose it and compare equal, while two 16-bit ones keep it
            // and differ.
            if (b.mBitsPerChannel <= 8 && (fb & flags::isPacked))
                fb &= ~flags::isBigEndian;
            // Interleaving means nothing for a single channel.
            if (a.mChannelsPerFrame <= 1 && b.mChannelsPerFrame <= 1) {
                fa &= ~flags::isNonInterleaved;
                fb &= ~flags::isNonInterleaved;
            }
        }
        // What is left must match bit for bit. Float and packed against float, packed and signed
        // integer is equal by now, whereas integer against float still differs. For IDs other than
        // linear PCM nothing was masked, so the whole words are compared.
        if (fa != fb)
            return false;
    }

    return !BothSetAndDiffer(a.mBytesPerPacket, b.mBytesPerPacket) &&
           !BothSetAndDiffer(a.mFramesPerPacket, b.mFramesPerPacket) &&
           !BothSetAndDiffer(a.mBytesPerFrame, b.mBytesPerFrame) &&
           !BothSetAndDiffer(a.mChannelsPerFrame, b.mChannelsPerFrame) &&
           !BothSetAndDiffer(a.mBitsPerChannel, b.mBitsPerChannel);
}

// The exact path compares the bits of the sample rate, so 0.0 and -0.0 differ and a NaN equals a
// NaN with the same bits. The wildcard path compares rates as numbers.
bool CAStreamBasicDescription::IsEqual(const CAStreamBasicDescription& other, bool interpretWildcards) const
{
    if (interpretWildcards)
        return EqualsWithWildcards(other);
    // Field by field rather than bytewise over the record: the same bits, without
    // depending on the padding-free layout.
    return std::memcmp(&mSampleRate, &other.mSampleRate, sizeof mSampleRate) == 0 &&
           mFormatID == other.mFormatID && mFormatFlags == other.mFormatFlags &&
           mBytesPerPacket == other.mBytesPerPacket && mFramesPerPacket == other.mFramesPerPacket &&
           mBytesPerFrame == other.mBytesPerFrame && mChannelsPerFrame == other.mChannelsPerFrame &&
           mBitsPerChannel == other.mBitsPerChannel;
}

// The first criterion that differs decides, and later ones are not looked at. When neither format
// is less than the other they need not be equal: packet and frame sizes, byte order and packing
// take no part.
bool CAStreamBasicDescription::operator<(const CAStreamBasicDescription& other) const
{
    const CAStreamBasicDescription& a = *this;
    const CAStreamBasicDescription& b = other;

    // Among formats that are not linear PCM the numeric value of the code decides, which gives a
    // stable order but no ranking by quality. With an ID of 0 on either side this step is skipped.
    if (BothSetAndDiffer(a.mFormatID, b.mFormatID)) {
        if (IsLinearPCM(a.mFormatID))
            return true;
        if (IsLinearPCM(b.mFormatID))
            return false;
        return a.mFormatID < b.mFormatID;
    }

    // Both IDs must be linear PCM here, so a format without an ID goes straight on to the numeric
    // fields. Unlike those fields, flags of 0 are not a wildcard in this block: they count as
    // mixable integer.
    if (IsLinearPCM(a.mFormatID) && IsLinearPCM(b.mFormatID)) {
        const bool aMixable = !(a.mFormatFlags & flags::isNonMixable);
        const bool bMixable = !(b.mFormatFlags & flags::isNonMixable);
        if (aMixable != bMixable)
            return aMixable;
        const bool aFloat = a.mFormatFlags & flags::isFloat;
        const bool bFloat = b.mFormatFlags & flags::isFloat;
        // The sample type is settled before the bit depth, so 32-bit integer sorts before 16-bit
        // float.
        if (aFloat != bFloat)
            return !aFloat;
    }

    // Depth outranks rate, and rate outranks channels: 16 bits at 96000 Hz comes before 24 bits at
    // 44100 Hz.
    if (BothSetAndDiffer(a.mBitsPerChannel, b.mBitsPerChannel))
        return a.mBitsPerChannel < b.mBitsPerChannel;
    if (BothSetAndDiffer(a.mSampleRate, b.mSampleRate))
        return a.mSampleRate < b.mSampleRate;
    if (BothSetAndDiffer(a.mChannelsPerFrame, b.mChannelsPerFrame))
        return a.mChannelsPerFrame < b.mChannelsPerFrame;
    // A format compared with itself arrives here, and a strict ordering has to answer false for
    // it.
    return false;
}

// An interleaved stereo frame of 4 bytes gives 4 / 2 = 2 bytes per sample. In non-interleaved PCM
// the frame size already describes a single channel, so it must not be divided again. The result
// is 0 when the frame size is 0, or when the division would need a channel count that is 0.
std::uint32_t CAStreamBasicDescription::GetSampleWordSize() const
{
    if (mBytesPerFrame == 0)
        return 0;
    if (IsLinearPCM(mFormatID) && (mFormatFlags & flags::isNonInterleaved))
        return mBytesPerFrame;
    return mChannelsPerFrame == 0 ? 0 : mBytesPerFrame / mChannelsPerFrame;
}

// Tells whether a sample leaves its word partly unused: 24 bits in 4 bytes gives 32 != 24 and
// true, 24 bits in 3 bytes gives false. An unknown word size of 0 also gives true for any non-zero
// depth, so PrintFormat tests the word size first.
bool CAStreamBasicDescription::IsPackednessSignificant() const
{
    return 8 * GetSampleWordSize() != mBitsPerChannel;
}

// A rate of 0, meaning unspecified, is accepted; negative rates are refused.
bool CAStreamBasicDescription::HasValidSampleRate() const
{
    return mSampleRate >= 0; // false for NaN
}

// Null indent and heading print as empty text. The common part comes first, then a tail that
// depends on the format ID. Interleaved stereo 24-bit signed little-endian samples, unpacked in
// 4-byte words, end in "24-bit little-endian signed integer, unpacked in 4 bytes low-aligned".
void CAStreamBasicDescription::PrintFormat(FILE* file, const char* indent, const char* heading) const
{
    char formatID[5];
    FourCharText(mFormatID, formatID);
    std::fprintf(file, "%s%s ", indent ? indent : "", heading ? heading : "");
    std::fprintf(file, "%2d ch, %6.0f Hz, '%-4.4s' (0x%08X) ", int(mChannelsPerFrame), mSampleRate, formatID,
                 unsigned(mFormatFlags));

    if (IsLinearPCM(mFormatID)) {
        const std::uint32_t word = GetSampleWordSize();
        // Byte order is named only for words of at least two bytes, since a single byte has none.
        // An unknown word size of 0 leaves it out as well.
        const char* endian = "";
        if (word >= 2)
            endian = (mFormatFlags & flags::isBigEndian) ? " big-endian" : " little-endian";
        const bool isFloat = mFormatFlags & flags::isFloat;
        const char* sign = "";
        if (!isFloat)
            sign = (mFormatFlags & flags::isSignedInteger) ? " signed" : " unsigned";
        const char* kind = isFloat ? "float" : "integer";

        char packing[64] = "";
        // Full words, such as 32-bit float in 4 bytes, get no packing text, because packed and
        // unpacked would then describe the same memory.
        if (word > 0 && IsPackednessSignificant())
            std::snprintf(packing, sizeof packing, (mFormatFlags & flags::isPacked) ? "packed in %d bytes"
                                                                                    : "unpacked in %d bytes",
                          int(word));
        const char* align = "";
        if (word > 0 && (IsPackednessSignificant() || (mBitsPerChannel & 7) != 0))
            align = (mFormatFlags & flags::isAlignedHigh) ? " high-aligned" : " low-aligned";
        const char* separator = (packing[0] || align[0]) ? ", " : "";
        const char* deinterleaved = (mFormatFlags & flags::isNonInterleaved) ? ", deinterleaved" : "";

        std::fprintf(file, "%d-bit%s%s %s%s%s%s%s", int(mBitsPerChannel), endian, sign, kind, separator, packing,
                     align, deinterleaved);
    } else if (mFormatID == korvo::format::appleLossless) {
        int sourceBits = 0;
        // For this format the flags are a plain number from 1 to 4 giving the source depth, not a
        // set of bits, so the whole word is switched on.
        switch (mFormatFlags) {
        case 1: sourceBits = 16; break;
        case 2: sourceBits = 20; break;
        case 3: sourceBits = 24; break;
        case 4: sourceBits = 32; break;
        default: break;
        }
        if (sourceBits != 0)
            std::fprintf(file, "from %d-bit source, ", sourceBits);
        else
            std::fprintf(file, "from UNKNOWN source bit depth, ");
        std::fprintf(file, "%d frames/packet", int(mFramesPerPacket));
    } else {
        std::fprintf(file, "%d bits/channel, %d bytes/packet, %d frames/packet, %d bytes/frame", int(mBitsPerChannel),
                     int(mBytesPerPacket), int(mFramesPerPacket), int(mBytesPerFrame));
    }
}

// Compressed formats return early with a fixed name or their four characters; only linear PCM goes
// on to the composed names. Each snprintf is bounded by the capacity constant, not by the real
// size of the buffer, so a shorter buffer would be overrun.
void CAStreamBasicDescription::BuildFormatName(char* out, bool abbreviate) const
{
    const std::size_t n = kFormatNameCapacity;
    if (mFormatID == korvo::format::ac3Spdif) {
        std::snprintf(out, n, "AC-3 for SPDIF");
        return;
    }
    if (mFormatID == korvo::format::ac3) {
        std::snprintf(out, n, "AC-3");
        return;
    }
    if (!IsLinearPCM(mFormatID)) {
        char formatID[5];
        FourCharText(mFormatID, formatID);
        std::snprintf(out, n, "%s", formatID);
        return;
    }

    const char* mix = (mFormatFlags & flags::isNonMixable) ? "Unmixable" : "Mixable";
    const char* type;
    if (mFormatFlags & flags::isFloat)
        type = abbreviate ? "Float" : "Floating Point";
    else if (mFormatFlags & flags::isSignedInteger)
        type = abbreviate ? "SInt" : "Signed Integer";
    else
        type = abbreviate ? "UInt" : "Unsigned Integer";
    const bool bigEndian = mFormatFlags & flags::isBigEndian;
    // Only the missing packed flag selects the names with alignment, even when the samples fill
    // their container.
    const bool aligned = !(mFormatFlags & flags::isPacked);
    const char* alignment = (mFormatFlags & flags::isAlignedHigh) ? "High" : "Low";
    const int channels = int(mChannelsPerFrame);
    const int bits = int(mBitsPerChannel);
    // A stereo frame of 8 bytes gives 8 / 2 * 8 = 32 container bits. The test for 0 channels
    // prevents a division by zero.
    const int containerBits = mChannelsPerFrame == 0 ? 0 : int(mBytesPerFrame / mChannelsPerFrame * 8);
    const char* big = "Big Endian";

    if (abbreviate) {
        // Big-endian is spelled out and little-endian is implied by silence. Low-aligned signed
        // 24-bit stereo in 8-byte frames becomes "Mixable 2 Ch Low SInt24/SInt32".
        if (bigEndian && aligned)
            std::snprintf(out, n, "%s %d Ch %s %s %s%d/%s%d", mix, channels, big, alignment, type, bits, type,
                          containerBits);
        else if (bigEndian)
            std::snprintf(out, n, "%s %d Ch %s %s%d", mix, channels, big, type, bits);
        else if (aligned)
            std::snprintf(out, n, "%s %d Ch %s %s%d/%s%d", mix, channels, alignment, type, bits, type, containerBits);
        else
            std::snprintf(out, n, "%s %d Ch %s%d", mix, channels, type, bits);
    } else {
        // The same stereo format reads "Mixable 2 Channel 24 Bit Signed Integer Aligned Low in 32
        // Bits" here. The order of the arguments differs from the short names, so format string
        // and arguments have to be changed together.
        if (bigEndian && aligned)
            std::snprintf(out, n, "%s %d Channel %d Bit %s %s Aligned %s in %d Bits", mix, channels, bits, big, type,
                          alignment, containerBits);
        else if (bigEndian)
            std::snprintf(out, n, "%s %d Channel %d Bit %s %s", mix, channels, bits, big, type);
        else if (aligned)
            std::snprintf(out, n, "%s %d Channel %d Bit %s Aligned %s in %d Bits", mix, channels, bits, type,
                          alignment, containerBits);
        else
            std::snprintf(out, n, "%s %d Channel %d Bit %s", mix, channels, bits, type);
    }
}
