/*
 * Checks a stream format record from construction to text: conversion to and from the shared korvo
 * record, equality, ordering, filling of zero fields, derived sample sizes, printed lines and
 * display names. The larger tests walk a table of cases, with Pcm and NonInterleavedFloat building
 * linear PCM inputs and Printed and Named turning output into strings. Flags are raw hex: 0x1
 * float, 0x2 big endian, 0x4 signed integer, 0x8 packed, 0x10 high-aligned, 0x20 non-interleaved,
 * 0x40 non-mixable. A field of 0 stands for an unknown value in wildcard equality, ordering and
 * filling, so several cases hinge on it.
 */
#include "engine/utility/CAStreamBasicDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kLPCM = korvo::fourcc("lpcm");
// The trailing space pads the code to four characters and turns up again in the printed and built
// names.
constexpr std::uint32_t kAAC = korvo::fourcc("aac ");
constexpr std::uint32_t kALAC = korvo::fourcc("alac");

using ASBD = CAStreamBasicDescription;

// Linear PCM: rate, channels, bits, bytes per frame, flags.
ASBD Pcm(double rate, std::uint32_t channels, std::uint32_t bits, std::uint32_t bytesPerFrame, std::uint32_t flags)
{
    // Linear PCM has one frame per packet, so one byte count serves as both bytes per packet and
    // bytes per frame.
    return ASBD(rate, kLPCM, bytesPerFrame, 1, bytesPerFrame, channels, bits, flags);
}

// Each buffer holds one channel, so a frame is 4 bytes whatever the channel count. 0x29 is float,
// packed and non-interleaved.
ASBD NonInterleavedFloat(double rate, std::uint32_t channels) { return Pcm(rate, channels, 32, 4, 0x29); }

std::string Printed(const ASBD& d, const char* indent = "", const char* heading = "")
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    d.PrintFormat(f, indent, heading);
    // Closing the stream makes text and size final, so the string can only be built after this.
    // The buffer then belongs to the caller, who has to free it.
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

std::string Named(const ASBD& d, bool abbreviate)
{
    // The widest-number case at the end of the name test relies on this capacity being enough.
    char name[ASBD::kFormatNameCapacity];
    d.BuildFormatName(name, abbreviate);
    return name;
}

TEST(CAStreamBasicDescription, ConstructorsTakeFlagsLastAndMatchTheSharedRecord)
{
    // 41 is 0x29, so this spells out by hand what canonicalFormat(48000, 2) must give: 4 bytes per
    // frame for 2 channels, because the channels are not interleaved.
    const ASBD made(48000, kLPCM, 4, 1, 4, 2, 32, 41);
    const ASBD converted(korvo::canonicalFormat(48000, 2));
    EXPECT_TRUE(made.IsEqual(converted, false));
    EXPECT_EQ(made.mFormatFlags, 41u);
    EXPECT_EQ(made.mBitsPerChannel, 32u);

    // The way back uses the implicit conversion to the shared record. A value that landed in the
    // wrong slot would show in the three reads below.
    const korvo::StreamDescription back = made;
    EXPECT_EQ(back.formatFlags, 41u);
    EXPECT_EQ(back.channelsPerFrame, 2u);
    EXPECT_EQ(back.sampleRate, 48000.0);

    // Default construction has to clear the fields, since the exact comparison treats 0 as a value
    // and not as a wildcard.
    const ASBD zero;
    EXPECT_TRUE(zero.IsEqual(ASBD(0, 0, 0, 0, 0, 0, 0, 0), false));
}

struct EqualityCase {
    const char* name;
    ASBD a;
    ASBD b;
    // Expected when a 0 field matches anything and flag bits without effect are dropped.
    bool withWildcards;
    // Expected when fields and flags are compared literally; mReserved is left out here too.
    bool exact;
};

TEST(CAStreamBasicDescription, EqualityWithAndWithoutWildcards)
{
    ASBD noChannels = NonInterleavedFloat(44100, 2);
    noChannels.mChannelsPerFrame = 0;
    ASBD otherReserved = NonInterleavedFloat(44100, 2);
    otherReserved.mReserved = 7;
    // The two AAC formats differ in 0x10 alone. That bit is dropped for packed PCM, but for other
    // formats the flags are compared as they stand.
    const ASBD aac(44100, kAAC, 0, 1024, 0, 2, 0, 0x9);
    const ASBD aacHigh(44100, kAAC, 0, 1024, 0, 2, 0, 0x19);

    // Flag pairs differ in the bit under test. 0xD against 0x9 differs in the signed bit, which
    // adds nothing to float, so it matches with wildcards but not exactly. 0xA against 0x8 differs
    // in byte order, which is dropped for packed 8-bit samples, while 0x6 against 0x4 lacks the
    // packed bit and stays different. Mono may differ in 0x20 because one channel is laid out the
    // same either way; stereo may not.
    const std::vector<EqualityCase> cases = {
        {"identical", NonInterleavedFloat(44100, 2), NonInterleavedFloat(44100, 2), true, true},
        {"reserved ignored", NonInterleavedFloat(44100, 2), otherReserved, true, true},
        {"field 0 on one side", NonInterleavedFloat(44100, 2), noChannels, true, false},
        {"44100 against 0 Hz", NonInterleavedFloat(44100, 2), NonInterleavedFloat(0, 2), true, false},
        {"44100 against 48000 Hz", NonInterleavedFloat(44100, 2), NonInterleavedFloat(48000, 2), false, false},
        {"other channel count", NonInterleavedFloat(44100, 2), NonInterleavedFloat(44100, 1), false, false},
        {"other format", ASBD(44100, kALAC, 0, 4096, 0, 2, 0, 1), ASBD(44100, kAAC, 0, 4096, 0, 2, 0, 1), false,
         false},
        {"packed, one high-aligned", Pcm(44100, 2, 32, 8, 0x9), Pcm(44100, 2, 32, 8, 0x19), true, false},
        {"alignment counts when unpacked", Pcm(44100, 2, 24, 8, 0x4), Pcm(44100, 2, 24, 8, 0x14), false, false},
        {"float is signed anyway", Pcm(44100, 2, 32, 8, 0xD), Pcm(44100, 2, 32, 8, 0x9), true, false},
        {"all-clear bit ignored", Pcm(44100, 2, 32, 8, 0x80000009), Pcm(44100, 2, 32, 8, 0x9), true, false},
        {"16-bit big against little endian", Pcm(44100, 2, 16, 4, 0xE), Pcm(44100, 2, 16, 4, 0xC), false, false},
        {"8-bit big against little endian", Pcm(44100, 2, 8, 2, 0xA), Pcm(44100, 2, 8, 2, 0x8), true, false},
        {"8-bit unpacked keeps byte order", Pcm(44100, 2, 8, 2, 0x6), Pcm(44100, 2, 8, 2, 0x4), false, false},
        {"mono interleaved against non-interleaved", Pcm(44100, 1, 32, 4, 0x9), Pcm(44100, 1, 32, 4, 0x29), true,
         false},
        {"stereo interleaving counts", Pcm(44100, 2, 32, 4, 0x9), Pcm(44100, 2, 32, 4, 0x29), false, false},
        {"flags 0 match any flags", Pcm(44100, 2, 16, 4, 0), Pcm(44100, 2, 16, 4, 0x4E), true, false},
        {"no flag normalising for other formats", aac, aacHigh, false, false},
    };
    for (const EqualityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both directions are asked, since a 0 has to act as the wildcard on either side.
        EXPECT_EQ(c.a.EqualsWithWildcards(c.b), c.withWildcards);
        EXPECT_EQ(c.b.EqualsWithWildcards(c.a), c.withWildcards);
        EXPECT_EQ(c.a.IsEqual(c.b, true), c.withWildcards);
        EXPECT_EQ(c.a.IsEqual(c.b, false), c.exact);
    }
}

// When aLess and bLess are both false the pair is equivalent for the ordering, which does not mean
// that the fields are equal.
struct OrderCase {
    const char* name;
    ASBD a;
    ASBD b;
    bool aLess; // and, when false, whether b < a
    bool bLess;
};

TEST(CAStreamBasicDescription, StrictOrderingRanksLinearPCMFormats)
{
    const ASBD int16 = Pcm(44100, 2, 16, 4, 0xC);
    const ASBD int24 = Pcm(44100, 2, 24, 6, 0xC);
    const ASBD float32 = Pcm(44100, 2, 32, 8, 0x9);
    const ASBD nonMixable = Pcm(44100, 2, 16, 4, 0x4C);
    const ASBD aac(44100, kAAC, 0, 1024, 0, 2, 0, 0);
    const ASBD alac(44100, kALAC, 0, 4096, 0, 2, 0, 1);
    // The ordering skips a 0 field instead of ranking it as the smallest value, so this format
    // neither precedes nor follows the one at 44100 Hz.
    ASBD noRate = int16;
    noRate.mSampleRate = 0;
    ASBD noBits = int16;
    noBits.mBitsPerChannel = 0;

    // Linear PCM ranks before other formats and mixable before non-mixable. Bits weigh more than
    // rate, so 48000 Hz at 16 bits precedes 44100 Hz at 24 bits. Other formats compare by code:
    // 'aac ' precedes 'alac' because its second character is smaller.
    const std::vector<OrderCase> cases = {
        {"PCM before aac", nonMixable, aac, true, false},
        {"other formats by code", aac, alac, true, false},
        {"mixable before non-mixable", int24, nonMixable, true, false},
        {"integer before float", int24, float32, true, false},
        {"16 before 24 bits", int16, int24, true, false},
        {"44100 before 48000", int16, Pcm(48000, 2, 16, 4, 0xC), true, false},
        {"mono before stereo", Pcm(44100, 1, 16, 2, 0xC), int16, true, false},
        {"bits decide before rate", Pcm(48000, 2, 16, 4, 0xC), Pcm(44100, 2, 24, 6, 0xC), true, false},
        {"rate 0 on one side is equivalent", int16, noRate, false, false},
        {"bits 0 on one side is equivalent", int16, noBits, false, false},
        {"identical", int16, int16, false, false},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a < c.b, c.aLess);
        EXPECT_EQ(c.b < c.a, c.bLess);
    }
}

TEST(CAStreamBasicDescription, SortingPutsPreferredFormatsFirst)
{
    // The 32-bit float entry stands before the 16-bit one with flags 0x4C, because being mixable
    // outweighs a smaller sample size.
    const std::vector<ASBD> expected = {
        Pcm(44100, 1, 16, 2, 0xC),  Pcm(44100, 2, 16, 4, 0xC),  Pcm(48000, 2, 16, 4, 0xC),
        Pcm(44100, 2, 24, 6, 0xC),  Pcm(44100, 2, 32, 8, 0x9),  Pcm(44100, 2, 16, 4, 0x4C),
        ASBD(44100, kAAC, 0, 1024, 0, 2, 0, 0), ASBD(44100, kALAC, 0, 4096, 0, 2, 0, 1),
    };
    // Each expected entry appears once and none is at its final index, so the sort has to move
    // them all.
    std::vector<ASBD> list = {expected[6], expected[3], expected[5], expected[0],
                              expected[7], expected[4], expected[2], expected[1]};
    std::sort(list.begin(), list.end());
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(list[i].IsEqual(expected[i], false));
    }
}

TEST(CAStreamBasicDescription, SetCanonicalFloatOnlyForMixablePCM)
{
    ASBD int16 = Pcm(44100, 2, 16, 4, 0xC);
    int16.SetCanonicalFloat();
    // Two channels of 4-byte floats make 8 bytes per frame. Flags 9 are float and packed without
    // 0x20, so the result is interleaved, and rate and channel count carry over.
    EXPECT_TRUE(int16.IsEqual(ASBD(44100, kLPCM, 8, 1, 8, 2, 32, 9), false));

    // 0x4C contains the non-mixable bit 0x40, which alone is enough to block the change.
    for (const ASBD& unchanged : {Pcm(44100, 2, 16, 4, 0x4C), ASBD(44100, kAAC, 0, 1024, 0, 2, 0, 0)}) {
        ASBD d = unchanged;
        d.SetCanonicalFloat();
        EXPECT_TRUE(d.IsEqual(unchanged, false));
    }
}

TEST(CAStreamBasicDescription, FillZeroFieldsFromTakesOnlyMissingValues)
{
    ASBD partial(0, kLPCM, 0, 1, 0, 2, 0, 0);
    partial.mReserved = 3;
    // The source differs from partial in each field, so a value copied over one already set would
    // show. Rate, byte counts, bits and flags are taken from here; format, 1 frame per packet and
    // 2 channels stay.
    ASBD source(48000, kAAC, 8, 4, 8, 6, 32, 41);
    source.mReserved = 9;
    partial.FillZeroFieldsFrom(source);
    EXPECT_TRUE(partial.IsEqual(ASBD(48000, kLPCM, 8, 1, 8, 2, 32, 41), false));
    // IsEqual does not look at mReserved, so it needs its own check.
    EXPECT_EQ(partial.mReserved, 3u);
}

TEST(CAStreamBasicDescription, SampleWordSizeAndPackedness)
{
    struct Case {
        const char* name;
        ASBD d;
        std::uint32_t word;
        // True when the bits do not fill the word: 24 bits in a 4-byte word leave 8 unused.
        bool packednessSignificant;
    };
    // The word size is bytes per frame over interleaved channels, 8 / 2 = 4, while non-interleaved
    // PCM counts as one channel. A zero channel count gives 0 and no division. The last row sets
    // 0x20 outside PCM, where it does not change the divisor, so 8 is still divided by 2.
    const std::vector<Case> cases = {
        {"non-interleaved float stereo", NonInterleavedFloat(44100, 2), 4, false},
        {"interleaved stereo 8 bytes", Pcm(44100, 2, 32, 8, 0x9), 4, false},
        {"no channels", Pcm(44100, 0, 16, 4, 0xC), 0, true},
        {"no bytes per frame", Pcm(44100, 2, 16, 0, 0xC), 0, true},
        {"24 bits in 4 bytes", Pcm(44100, 2, 24, 8, 0x14), 4, true},
        {"non-PCM uses channels", ASBD(44100, kAAC, 0, 1024, 8, 2, 32, 0x20), 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.d.GetSampleWordSize(), c.word);
        EXPECT_EQ(c.d.IsPackednessSignificant(), c.packednessSignificant);
    }
}

TEST(CAStreamBasicDescription, ValidSampleRate)
{
    ASBD d;
    // A rate of 0 means unknown and counts as valid.
    for (double rate : {0.0, 44100.0}) {
        d.mSampleRate = rate;
        EXPECT_TRUE(d.HasValidSampleRate()) << rate;
    }
    // NaN compares false with any number, so a test written as rate < 0 would let it through.
    for (double rate : {-1.0, std::nan("")}) {
        d.mSampleRate = rate;
        EXPECT_FALSE(d.HasValidSampleRate()) << rate;
    }
}

TEST(CAStreamBasicDescription, PrintFormatTexts)
{
    struct Case {
        ASBD d;
        std::string text;
    };
    // Channels are padded to 2 places and the rate to 6. Word size and alignment appear when the
    // bits do not fill the word: 20 bits in 3 bytes get them despite the packed flag, 32 bits in 4
    // bytes do not. Byte order is left out for 8-bit samples.
    const std::vector<Case> cases = {
        {NonInterleavedFloat(44100, 2),
         " 2 ch,  44100 Hz, 'lpcm' (0x00000029) 32-bit little-endian float, deinterleaved"},
        {Pcm(48000, 2, 24, 8, 0x16),
         " 2 ch,  48000 Hz, 'lpcm' (0x00000016) 24-bit big-endian signed integer, unpacked in 4 bytes high-aligned"},
        {Pcm(44100, 1, 20, 3, 0xC),
         " 1 ch,  44100 Hz, 'lpcm' (0x0000000C) 20-bit little-endian signed integer, packed in 3 bytes low-aligned"},
        {Pcm(8000, 1, 8, 1, 0x8), " 1 ch,   8000 Hz, 'lpcm' (0x00000008) 8-bit unsigned integer"},
        {Pcm(192000, 12, 12, 24, 0x4),
         "12 ch, 192000 Hz, 'lpcm' (0x00000004) 12-bit little-endian signed integer, unpacked in 2 bytes low-aligned"},
        {ASBD(44100, kALAC, 0, 4096, 0, 2, 0, 3),
         " 2 ch,  44100 Hz, 'alac' (0x00000003) from 24-bit source, 4096 frames/packet"},
        {ASBD(44100, kALAC, 0, 4096, 0, 2, 0, 9),
         " 2 ch,  44100 Hz, 'alac' (0x00000009) from UNKNOWN source bit depth, 4096 frames/packet"},
        {ASBD(48000, kAAC, 0, 1024, 0, 6, 0, 0),
         " 6 ch,  48000 Hz, 'aac ' (0x00000000) 0 bits/channel, 0 bytes/packet, 1024 frames/packet, 0 bytes/frame"},
    };
    // The separator after the heading is written even when indent and heading are empty, hence the
    // extra space before the padded text.
    for (const Case& c : cases)
        EXPECT_EQ(Printed(c.d), " " + c.text);

    EXPECT_EQ(Printed(NonInterleavedFloat(44100, 2), "\t", "Output:"),
              "\tOutput:  2 ch,  44100 Hz, 'lpcm' (0x00000029) 32-bit little-endian float, deinterleaved");
}

TEST(CAStreamBasicDescription, BuildFormatNameForms)
{
    struct Case {
        ASBD d;
        const char* abbreviated;
        const char* full;
    };
    // The container size comes from the word size, so 24 bits with 8 bytes for 2 channels reads
    // SInt24/SInt32, and 0 channels give SInt0. High or Low appears only when bits and container
    // differ. For the non-PCM rows abbreviation changes nothing.
    const std::vector<Case> cases = {
        {Pcm(44100, 2, 32, 8, 0x9), "Mixable 2 Ch Float32", "Mixable 2 Channel 32 Bit Floating Point"},
        {Pcm(44100, 2, 16, 4, 0xE), "Mixable 2 Ch Big Endian SInt16",
         "Mixable 2 Channel 16 Bit Big Endian Signed Integer"},
        {Pcm(44100, 2, 24, 8, 0x16), "Mixable 2 Ch Big Endian High SInt24/SInt32",
         "Mixable 2 Channel 24 Bit Big Endian Signed Integer Aligned High in 32 Bits"},
        {Pcm(44100, 1, 12, 2, 0x40), "Unmixable 1 Ch Low UInt12/UInt16",
         "Unmixable 1 Channel 12 Bit Unsigned Integer Aligned Low in 16 Bits"},
        {Pcm(44100, 0, 12, 2, 0x4), "Mixable 0 Ch Low SInt12/SInt0",
         "Mixable 0 Channel 12 Bit Signed Integer Aligned Low in 0 Bits"},
        {ASBD(48000, korvo::fourcc("cac3"), 0, 1536, 0, 2, 0, 0), "AC-3 for SPDIF", "AC-3 for SPDIF"},
        {ASBD(48000, korvo::fourcc("ac-3"), 0, 1536, 0, 6, 0, 0), "AC-3", "AC-3"},
        {ASBD(48000, kAAC, 0, 1024, 0, 2, 0, 0), "aac ", "aac "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Named(c.d, true), c.abbreviated);
        EXPECT_EQ(Named(c.d, false), c.full);
    }

    // Names with the widest numbers still fit the documented capacity.
    const ASBD extreme = Pcm(44100, 0x80000000u, 0x80000000u, 0x80000000u, 0x52);
    EXPECT_EQ(Named(extreme, false), "Unmixable -2147483648 Channel -2147483648 Bit Big Endian Unsigned Integer "
                                     "Aligned High in 8 Bits");
}

} // namespace
