/*
 * Checks the gains that the panning law gives each output channel, and the layout descriptions
 * they are computed from. Pan fills a PanningRequest and runs ComputePanningMatrix, and
 * ExpectGains compares the result, for both the sound field and the vector-based mode. Further
 * tests cover refused requests, the search for the two speakers around a direction, and the way
 * tags, bitmaps and labels turn into channel descriptions with positions. Layouts are built as
 * byte buffers and passed on as pointers into them, so each test keeps its buffers in named
 * variables while it uses them.
 */
#include "engine/PanningLaw.h"

#include "platform/audiounit/ChannelLayouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using korvo::ChannelDescription;
using korvo::ChannelLayout;
namespace layouts = korvo::au::layouts;

constexpr std::uint32_t kSpherical = korvo::channelFlags::sphericalCoordinates;
constexpr std::uint32_t kRectangular = korvo::channelFlags::rectangularCoordinates;
constexpr float kTolerance = 1e-6f;
constexpr float kHalfRoot2 = 0.70710678f;

// Tags used below, by value.
constexpr std::uint32_t kMono = 0x640001, kStereo = 0x650002, kHeadphones = 0x660002, kMatrixStereo = 0x670002,
                        kMidSide = 0x680002, kXY = 0x690002, kBFormat = 0x6B0004, kQuad = 0x6C0004,
                        kHexagonal = 0x6E0006, kCube = 0x700008, kMpeg51A = 0x790006, kDvd4 = 0x850003,
                        kTmhFull = 0x920015;

// Labels.
constexpr std::uint32_t L = 1, R = 2, C = 3, LFE = 4, Ls = 5, Rs = 6, Tbr = 18, Mono = 42;
constexpr std::uint32_t kUnknownLabel = 0xFFFFFFFFu;

// Takes elevation before distance, in the order of the coordinates array. Pan below takes distance
// first.
ChannelDescription Speaker(std::uint32_t label, float azimuth, float elevation = 0, float distance = 1)
{
    return ChannelDescription{label, kSpherical, {azimuth, elevation, distance}};
}

// The layout holds only the tag, so the code under test has to look up the channels itself. Keep
// the result in a variable: layouts::view gives a pointer into it.
layouts::LayoutBytes TagLayout(std::uint32_t tag)
{
    return layouts::make(tag);
}

struct PanResult {
    korvo::Status status;
    std::vector<float> gains;
};

// Runs one spherical request at gain scale 1. The arguments come as azimuth, distance, elevation,
// while the request stores azimuth, elevation, distance. A blend of 0 also switches blending off.
PanResult Pan(const ChannelLayout* layout, std::uint32_t mode, float azimuth, float distance = 1,
              float elevation = 0, float blend = 0)
{
    PanningRequest r;
    r.mPanningMode = mode;
    r.mCoordinateFlags = kSpherical;
    r.mCoordinates[0] = azimuth;
    r.mCoordinates[1] = elevation;
    r.mCoordinates[2] = distance;
    r.mGainScale = 1;
    r.mOutputChannelMap = layout;
    r.mBlend = blend != 0;
    r.mBlendAmount = blend;
    // Room for the widest layout and one guard element. The fill value is far from any expected
    // gain, so ExpectGains can tell which elements were written.
    PanResult result{0, std::vector<float>(kPanningMaxChannels + 1, -99.0f)};
    result.status = ComputePanningMatrix(&r, result.gains.data());
    return result;
}

// The expected list must have exactly one gain per channel of the layout, because the element
// right after it is checked as the guard. ASSERT_EQ leaves only this helper, so the calling test
// goes on with its next case.
void ExpectGains(const PanResult& got, const std::vector<float>& expected)
{
    ASSERT_EQ(got.status, korvo::status::ok);
    for (std::size_t j = 0; j < expected.size(); ++j)
        EXPECT_NEAR(got.gains[j], expected[j], kTolerance) << "channel " << j;
    EXPECT_EQ(got.gains[expected.size()], -99.0f) << "wrote past the layout's channels";
}

// ---------------------------------------------------------------------------
// Sound field (mode 3)

struct SoundFieldCase {
    const char* name;
    std::uint32_t tag;
    float azimuth, distance, elevation, blend;
    std::vector<float> gains;
};

// A speaker's gain at distance 1 is 0.5 + 0.5 * cos(angle to the source): for a source at 45, the
// quad's speakers are 90, 0, 180 and 90 degrees away and get 0.5, 1, 0 and 0.5. Nearer than 1,
// gains move towards 1, so at 0.5 the gain 0.5 becomes 0.75. Beyond 1 they fall with the square of
// the distance, to a quarter at 2. A blend b turns g into g + b * (1 - g), so 0.31 lifts 0.5 to
// 0.655.
TEST(PanningLawSoundField, DecodesToSpeakersAndMatrixFormats)
{
    const float cos30 = 0.8660254f, cos110 = -0.34202014f;
    const std::vector<SoundFieldCase> cases = {
        // Quadraphonic: L -45, R 45, Ls -135, Rs 135.
        {"quad at the listener", kQuad, 0, 0, 0, 0, {1, 1, 1, 1}},
        {"quad towards 45", kQuad, 45, 1, 0, 0, {0.5f, 1, 0, 0.5f}},
        {"quad towards 45, blended", kQuad, 45, 1, 0, 0.31f, {0.655f, 1, 0.31f, 0.655f}},
        {"quad at half distance", kQuad, 45, 0.5f, 0, 0, {0.75f, 1, 0.5f, 0.75f}},
        {"quad at distance 2", kQuad, 45, 2, 0, 0, {0.125f, 0.25f, 0, 0.125f}},
        {"quad straight up", kQuad, 0, 1, 90, 0, {0.5f, 0.5f, 0.5f, 0.5f}},
        // 5.1 (L R C LFE Ls Rs): front centre; the LFE has no position and gets nothing.
        {"5.1 front centre", kMpeg51A, 0, 1, 0, 0,
         {0.5f * cos30 + 0.5f, 0.5f * cos30 + 0.5f, 1, 0, 0.5f * cos110 + 0.5f, 0.5f * cos110 + 0.5f}},
        {"5.1 at the listener", kMpeg51A, 0, 0, 0, 0, {1, 1, 1, 0, 1, 1}},
        // Stereo decode: gains 0.5 Y' +/- W / sqrt 2, positive Y to the left.
        {"stereo centre", kStereo, 0, 1, 0, 0, {0.5f, 0.5f}},
        {"stereo hard left", kStereo, -90, 1, 0, 0, {1, 0}},
        {"headphones hard right", kHeadphones, 90, 1, 0, 0, {0, 1}},
        {"XY ahead", kXY, 0, 1, 0, 0, {kHalfRoot2, kHalfRoot2}},
        {"XY left", kXY, -90, 1, 0, 0, {kHalfRoot2, -kHalfRoot2}},
        {"mid-side left", kMidSide, -90, 1, 0, 0, {kHalfRoot2, 1}},
        {"B-format right", kBFormat, 90, 1, 0, 0, {kHalfRoot2, 0, -1, 0}},
        {"B-format up", kBFormat, 0, 1, 90, 0, {kHalfRoot2, 0, 0, 1}},
    };
    for (const SoundFieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = TagLayout(c.tag);
        ExpectGains(Pan(layouts::view(layout), kPanningModeSoundField, c.azimuth, c.distance, c.elevation, c.blend),
                    c.gains);
    }
}

TEST(PanningLawSoundField, TinyGainsComeOutAsExactZeros)
{
    // cos(-90 degrees) is about 6e-17, not 0.
    const auto layout = TagLayout(kBFormat);
    const PanResult r = Pan(layouts::view(layout), kPanningModeSoundField, 90);
    ASSERT_EQ(r.status, korvo::status::ok);
    // Exact comparison on purpose: a residue of 6e-17 would pass a check with a tolerance.
    EXPECT_EQ(r.gains[1], 0.0f);
    EXPECT_EQ(r.gains[3], 0.0f);
    EXPECT_FLOAT_EQ(r.gains[2], -1.0f); // the law keeps negative gains
}

// Pins down the axes: the first rectangular coordinate points right and the second to the front,
// so (1, 1) is azimuth +45. The gain scale is left at the request's default, which has to act like
// the 1 that Pan sets for the two results to agree.
TEST(PanningLawSoundField, RectangularSourceOnTheRightMatchesPositiveAzimuth)
{
    const auto layout = TagLayout(kQuad);
    PanningRequest r;
    r.mPanningMode = kPanningModeSoundField;
    r.mCoordinateFlags = kRectangular;
    r.mCoordinates[0] = 1; // right
    r.mCoordinates[1] = 1; // front
    r.mOutputChannelMap = layouts::view(layout);
    float gains[4];
    ASSERT_EQ(ComputePanningMatrix(&r, gains), korvo::status::ok);
    // Distance sqrt 2, direction 45 degrees: the spherical gains at that distance.
    const PanResult spherical = Pan(layouts::view(layout), kPanningModeSoundField, 45, std::sqrt(2.0f));
    for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(gains[j], spherical.gains[j], kTolerance) << j;

    // At the origin there is no direction to compute, and every speaker gets full gain, as in
    // "quad at the listener".
    r.mCoordinates[0] = r.mCoordinates[1] = r.mCoordinates[2] = 0; // at the listener
    ASSERT_EQ(ComputePanningMatrix(&r, gains), korvo::status::ok);
    for (float g : gains)
        EXPECT_NEAR(g, 1.0f, kTolerance);
}

// ---------------------------------------------------------------------------
// Vector-based (mode 4)

struct VectorCase {
    const char* name;
    std::uint32_t tag;
    float azimuth, distance;
    std::vector<float> gains;
};

// The source lies at a fraction f of the arc between its two neighbours, which get cos(f * 90) and
// sin(f * 90), so their squares add up to 1. At 15 between L at -30 and R at 30, f is 45 / 60 =
// 0.75, which gives cos and sin of 67.5 degrees. The distance cases fit a factor of 2 / (1 + d *
// d): 2 at the listener, 1 at distance 1 and 0.2 at distance 3.
TEST(PanningLawVectorBased, ConstantPowerBetweenNeighbours)
{
    const float sin3Pi8 = 0.92387953f, cos3Pi8 = 0.38268343f;
    const std::vector<VectorCase> cases = {
        {"stereo centre", kStereo, 0, 1, {kHalfRoot2, kHalfRoot2}},
        {"stereo at R", kStereo, 30, 1, {0, 1}},
        {"stereo at L", kStereo, -30, 1, {1, 0}},
        {"stereo three quarters right", kStereo, 15, 1, {cos3Pi8, sin3Pi8}},
        {"stereo behind (from R round to L)", kStereo, 180, 1, {kHalfRoot2, kHalfRoot2}},
        {"stereo centre at the listener", kStereo, 0, 0, {2 * kHalfRoot2, 2 * kHalfRoot2}},
        {"stereo centre far away", kStereo, 0, 3, {0.2f * kHalfRoot2, 0.2f * kHalfRoot2}},
        // 5.1 (L R C LFE Ls Rs): between C at 0 and R at 30; behind, between Rs and Ls.
        {"5.1 front centre", kMpeg51A, 0, 1, {0, 0, 1, 0, 0, 0}},
        {"5.1 halfway to R", kMpeg51A, 15, 1, {0, kHalfRoot2, kHalfRoot2, 0, 0, 0}},
        {"5.1 behind", kMpeg51A, 180, 1, {0, 0, 0, 0, kHalfRoot2, kHalfRoot2}},
        // Hexagonal at 0, +-60, +-120, 180 (L R Ls Rs C Cs).
        {"hexagon at -90", kHexagonal, -90, 1, {kHalfRoot2, 0, kHalfRoot2, 0, 0, 0}},
        // Cube: azimuth alone; of two speakers at one azimuth the first in the layout wins.
        {"cube ahead", kCube, 0, 1, {kHalfRoot2, kHalfRoot2, 0, 0, 0, 0, 0, 0}},
        {"cube at 45", kCube, 45, 1, {0, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = TagLayout(c.tag);
        ExpectGains(Pan(layouts::view(layout), kPanningModeVectorBased, c.azimuth, c.distance), c.gains);
    }
}

// The gains come back in the layout's order although the neighbours are found by azimuth. At 30
// the source is halfway between C at 0 and R at 60, so elements 3 and 0 are set. The LFE at
// element 1 has no position and stays at 0.
TEST(PanningLawVectorBased, DescriptionLayoutsAreSortedByAzimuthAndUseSpeakerDistances)
{
    // Out of order, with a speaker without coordinates and one at distance 2.
    const std::vector<ChannelDescription> speakers = {
        Speaker(R, 60), ChannelDescription{LFE, 0, {0, 0, 0}}, Speaker(L, -60), Speaker(C, 0, 0, 2)};
    const auto layout = layouts::make(0, speakers);
    // Between C (distance 2: gain x 4) and R.
    ExpectGains(Pan(layouts::view(layout), kPanningModeVectorBased, 30), {kHalfRoot2, 0, 0, 4 * kHalfRoot2});
    // Exactly on a speaker, that speaker alone plays.
    ExpectGains(Pan(layouts::view(layout), kPanningModeVectorBased, -60), {0, 0, 1, 0});
}

TEST(PanningLawVectorBased, BasicTwinSkipsTheBlendAndZeroesNegativeGains)
{
    const auto quad = TagLayout(kQuad);
    // Only the fields the test needs are set. Azimuth and elevation stay at their default of 0,
    // which puts the source midway between the quad's front speakers at -45 and 45.
    PanningRequestBasic basic;
    basic.mPanningMode = kPanningModeVectorBased;
    basic.mCoordinateFlags = kSpherical;
    basic.mCoordinates[2] = 1;
    basic.mOutputChannelMap = layouts::view(quad);
    float gains[4];
    ASSERT_EQ(ComputePanningMatrixBasic(&basic, gains), korvo::status::ok);
    EXPECT_NEAR(gains[0], kHalfRoot2, kTolerance);
    EXPECT_NEAR(gains[1], kHalfRoot2, kTolerance);

    // B-format is used because its third channel goes negative for a source on the right, which a
    // gain between two speakers does not.
    const auto bFormat = TagLayout(kBFormat);
    basic.mPanningMode = kPanningModeSoundField;
    basic.mCoordinates[0] = 90;
    basic.mOutputChannelMap = layouts::view(bFormat);
    ASSERT_EQ(ComputePanningMatrixBasic(&basic, gains), korvo::status::ok);
    EXPECT_NEAR(gains[0], kHalfRoot2, kTolerance);
    EXPECT_EQ(gains[2], 0.0f); // -1 in the blended form
}

// Checks only what filling in coordinates changes. Unlike ExpectSpeaker below, it looks at neither
// the label nor the elevation.
void ExpectSpeakerAt(const ChannelDescription& d, float azimuth)
{
    EXPECT_EQ(d.flags, kSpherical);
    EXPECT_FLOAT_EQ(d.coordinates[0], azimuth);
    EXPECT_FLOAT_EQ(d.coordinates[2], 1);
}

// Channels flagged as rectangular but all at the origin count as not placed yet, so they are
// panned at the positions of their labels, L at -30 and R at 30.
TEST(PanningLaw, RectangularZeroDescriptionsPanLikeTheirLabels)
{
    const std::vector<ChannelDescription> unplaced = {ChannelDescription{L, kRectangular, {0, 0, 0}},
                                                      ChannelDescription{R, kRectangular, {0, 0, 0}}};
    const auto layout = layouts::make(0, unplaced);
    ExpectGains(Pan(layouts::view(layout), kPanningModeVectorBased, 0), {kHalfRoot2, kHalfRoot2});
    ExpectGains(Pan(layouts::view(layout), kPanningModeVectorBased, 30), {0, 1});

    // FillMissingCoordinates itself: only layouts of more than one, all rectangular at 0.
    auto bytes = layout;
    // The second argument decides whether the positions are written. With false the call only
    // answers whether they are missing, and the comparison with the untouched original proves it.
    EXPECT_TRUE(FillMissingCoordinates(layouts::view(bytes), false));
    EXPECT_EQ(bytes, layout); // asked only
    EXPECT_TRUE(FillMissingCoordinates(layouts::view(bytes), true));
    ExpectSpeakerAt(layouts::view(bytes)->descriptionSpan()[0], -30);
    ExpectSpeakerAt(layouts::view(bytes)->descriptionSpan()[1], 30);

    // One channel away from the origin is enough to take the whole layout as placed, so L really
    // stays at the origin.
    const std::vector<ChannelDescription> placed = {ChannelDescription{L, kRectangular, {0, 0, 0}},
                                                    ChannelDescription{R, kRectangular, {1, 0, 0}}};
    auto partly = layouts::make(0, placed);
    EXPECT_FALSE(FillMissingCoordinates(layouts::view(partly), true));
    // A single channel at the origin may well be meant that way, so it is not filled in either.
    auto single = layouts::make(0, std::vector<ChannelDescription>{unplaced[0]});
    EXPECT_FALSE(FillMissingCoordinates(layouts::view(single), true));
}

// ---------------------------------------------------------------------------
// Errors

TEST(PanningLaw, RefusesWhatItCannotPan)
{
    // These buffers stay alive for the whole test because the cases below hold pointers into them.
    const std::vector<ChannelDescription> twoSpeakers = {Speaker(L, -30), Speaker(R, 30)};
    const std::vector<ChannelDescription> noSpeakers = {ChannelDescription{LFE, 0, {}},
                                                        ChannelDescription{Mono, 0, {}}};
    // The speakers are all valid, so only their number can be the reason for the refusal.
    const std::vector<ChannelDescription> many(33, Speaker(C, 0));
    const auto stereo = TagLayout(kStereo);
    const auto cube = TagLayout(kCube);
    const auto dvd4 = TagLayout(kDvd4);
    const auto matrix = TagLayout(kMatrixStereo);
    const auto mono = TagLayout(kMono);
    const auto two = layouts::make(0, twoSpeakers);
    const auto none = layouts::make(0, noSpeakers);
    const auto tooMany = layouts::make(0, many);
    const auto unknownTag = TagLayout(0x650003);
    // The source's own azimuth is fine in this case. It is the speaker's azimuth that is out of
    // range.
    const auto farSpeaker = layouts::make(0, std::vector<ChannelDescription>{Speaker(L, 500), Speaker(R, 30)});

    struct Case {
        const char* name;
        const ChannelLayout* layout;
        std::uint32_t mode, flags;
        float azimuth;
        korvo::Status expected;
    };
    const korvo::Status fmt = kPanningUnsupportedFormatError, unknown = kPanningUnknownTagError;
    // Each case has one fault in an otherwise valid request, so the status belongs to that fault.
    // Two speakers given by descriptions fail in the sound field although the stereo tag works
    // there. NaN needs its own case because each ordered comparison with it is false, so a check
    // such as "azimuth > 360" would let it through.
    const Case cases[] = {
        {"mode 5", layouts::view(stereo), 5, kSpherical, 0, fmt},
        {"sound field without coordinates", layouts::view(stereo), 3, 0, 0, fmt},
        {"vector-based with rectangular coordinates", layouts::view(stereo), 4, kRectangular, 0, fmt},
        {"cube in sound field", layouts::view(cube), 3, kSpherical, 0, fmt},
        {"DVD_4 in sound field", layouts::view(dvd4), 3, kSpherical, 0, fmt},
        {"matrix stereo in sound field", layouts::view(matrix), 3, kSpherical, 0, fmt},
        {"mono in sound field", layouts::view(mono), 3, kSpherical, 0, fmt},
        {"two speakers in sound field", layouts::view(two), 3, kSpherical, 0, fmt},
        {"no speakers, vector-based", layouts::view(none), 4, kSpherical, 0, fmt},
        {"matrix stereo, vector-based", layouts::view(matrix), 4, kSpherical, 0, fmt},
        {"33 channels", layouts::view(tooMany), 4, kSpherical, 0, fmt},
        {"azimuth 400", layouts::view(stereo), 4, kSpherical, 400, fmt},
        {"NaN azimuth", layouts::view(stereo), 4, kSpherical, std::nanf(""), fmt},
        {"speaker at 500", layouts::view(farSpeaker), 4, kSpherical, 0, fmt},
        {"no layout", nullptr, 4, kSpherical, 0, fmt},
        {"unknown tag", layouts::view(unknownTag), 4, kSpherical, 0, unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanningRequest r;
        r.mPanningMode = c.mode;
        r.mCoordinateFlags = c.flags;
        r.mCoordinates[0] = c.azimuth;
        // Distance 1, so that the distance is never what gets a request refused.
        r.mCoordinates[2] = 1;
        r.mOutputChannelMap = c.layout;
        std::vector<float> gains(64);
        EXPECT_EQ(ComputePanningMatrix(&r, gains.data()), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Neighbours

TEST(PanningLaw, FindNeighbourSpeakers)
{
    const std::vector<ChannelDescription> pair = {Speaker(L, -30), Speaker(R, 30)};
    // The LFE in front shifts the indices: L is 1, R is 2 and Ls, at the same azimuth as L, is 3.
    const std::vector<ChannelDescription> withLfe = {ChannelDescription{LFE, 0, {}}, Speaker(L, -30),
                                                     Speaker(R, 30), Speaker(Ls, -30)};
    const auto p = layouts::make(0, pair);
    const auto w = layouts::make(0, withLfe);
    struct Case {
        const ChannelLayout* layout;
        float azimuth;
        std::uint32_t left, right;
    };
    // left and right are indices into the layout, not labels. left is the neighbour reached by
    // going down in azimuth and right the one reached by going up, so behind the listener the
    // source lies between R (1) on its left side and L (0) on its right.
    const Case cases[] = {
        {layouts::view(p), 0, 0, 1},
        {layouts::view(p), 180, 1, 0},   // behind: from R round to L
        {layouts::view(p), -180, 1, 0},
        {layouts::view(p), 30, 1, 1},    // on a speaker: both sides
        {layouts::view(p), 360, 0, 1},
        {layouts::view(w), -30, 1, 1},   // the LFE is skipped; of two at -30 the first wins
        {layouts::view(w), 0, 1, 2},
    };
    for (const Case& c : cases) {
        // 99 is no index in either layout, so an output that was not set shows up.
        std::uint32_t left = 99, right = 99;
        ASSERT_EQ(FindNeighbourSpeakers(c.layout, &left, &right, c.azimuth), korvo::status::ok) << c.azimuth;
        EXPECT_EQ(left, c.left) << c.azimuth;
        EXPECT_EQ(right, c.right) << c.azimuth;
    }
    std::uint32_t left = 99, right = 99;
    // A full turn of 360 is still accepted in the table above, while values beyond it in either
    // direction are refused instead of wrapped.
    EXPECT_EQ(FindNeighbourSpeakers(layouts::view(p), &left, &right, 400), kPanningUnsupportedFormatError);
    EXPECT_EQ(FindNeighbourSpeakers(layouts::view(p), &left, &right, -360.5f), kPanningUnsupportedFormatError);
    // A layout in which no channel has a position offers no neighbour at all.
    const auto none = layouts::make(0, std::vector<ChannelDescription>{ChannelDescription{LFE, 0, {}}});
    EXPECT_EQ(FindNeighbourSpeakers(layouts::view(none), &left, &right, 0), kPanningUnsupportedFormatError);
}

// ---------------------------------------------------------------------------
// Descriptions

struct Described {
    korvo::Status status;
    ChannelLayoutBuffer<kPanningMaxChannels> buffer;
    const ChannelLayout& layout() const { return *buffer.get(); }
    const ChannelDescription& operator[](std::size_t i) const { return buffer.get()->descriptionSpan()[i]; }
};

Described DescribeTag(std::uint32_t tag)
{
    Described d;
    // Fills the buffer with a pattern first, so that a field the call forgets does not pass as 0,
    // and a call that should write nothing can be checked byte by byte. The cast to void* tells
    // the compiler that overwriting a class object in this way is intended.
    std::memset(static_cast<void*>(&d.buffer), 0xAB, sizeof d.buffer);
    d.status = ChannelDescriptionsForTag(tag, d.buffer.get());
    return d;
}

// The flags must match exactly, so flags left over from before fail the check. The distance is 1
// for each placed speaker.
void ExpectSpeaker(const ChannelDescription& d, std::uint32_t label, float azimuth, float elevation = 0)
{
    EXPECT_EQ(d.label, label);
    EXPECT_EQ(d.flags, kSpherical);
    EXPECT_FLOAT_EQ(d.coordinates[0], azimuth);
    EXPECT_FLOAT_EQ(d.coordinates[1], elevation);
    EXPECT_FLOAT_EQ(d.coordinates[2], 1);
}

// Compared exactly: a channel without a position must have its flags and coordinates cleared, not
// merely ignored.
void ExpectUnplaced(const ChannelDescription& d, std::uint32_t label)
{
    EXPECT_EQ(d.label, label);
    EXPECT_EQ(d.flags, 0u);
    EXPECT_EQ(d.coordinates[0], 0);
    EXPECT_EQ(d.coordinates[1], 0);
    EXPECT_EQ(d.coordinates[2], 0);
}

// The lower 16 bits of a tag are its channel count, so 0x790006 has 6 channels. Adding 1 keeps the
// number and changes only the count, to 0x790007, which has to be refused.
TEST(PanningLawDescriptions, EveryStandardTagDescribesItsOwnChannelCount)
{
    // All standard tags, numbered 100 to 146, with their channel counts.
    const std::uint32_t tags[] = {
        0x640001, 0x650002, 0x660002, 0x670002, 0x680002, 0x690002, 0x6A0002, 0x6B0004, 0x6C0004, 0x6D0005,
        0x6E0006, 0x6F0008, 0x700008, 0x710003, 0x720003, 0x730004, 0x740004, 0x750005, 0x760005, 0x770005,
        0x780005, 0x790006, 0x7A0006, 0x7B0006, 0x7C0006, 0x7D0007, 0x7E0008, 0x7F0008, 0x800008, 0x810008,
        0x820008, 0x830003, 0x840004, 0x850003, 0x860004, 0x870005, 0x880004, 0x890005, 0x8A0005, 0x8B0006,
        0x8C0007, 0x8D0006, 0x8E0007, 0x8F0007, 0x900008, 0x910010, 0x920015};
    for (std::uint32_t tag : tags) {
        SCOPED_TRACE(tag);
        const Described d = DescribeTag(tag);
        ASSERT_EQ(d.status, korvo::status::ok);
        EXPECT_EQ(d.layout().tag, tag);
        EXPECT_EQ(d.layout().bitmap, 0u);
        EXPECT_EQ(d.layout().descriptionCount, tag & 0xFFFF);
        EXPECT_TRUE(IsKnownLayoutTag(tag));
        EXPECT_EQ(NumberOfChannelsForTag(tag), tag & 0xFFFF);
        // The same number with another count is not a known tag.
        EXPECT_FALSE(IsKnownLayoutTag(tag + 1));
        EXPECT_EQ(DescribeTag(tag + 1).status, kPanningUnknownTagError);
    }
}

// A position can come from the layout instead of the label: L is at -30 in stereo and 5.1 but at
// -45 in the quad, and Ls at -110 in 5.1 but at -135 in the cube. Channels without a known place,
// such as the LFE, have to be left unplaced.
TEST(PanningLawDescriptions, LabelsAndPositionsOfTags)
{
    const Described stereo = DescribeTag(kStereo);
    ExpectSpeaker(stereo[0], L, -30);
    ExpectSpeaker(stereo[1], R, 30);

    ExpectUnplaced(DescribeTag(kMono)[0], Mono);

    const Described fivePointOne = DescribeTag(kMpeg51A); // L R C LFE Ls Rs
    ExpectSpeaker(fivePointOne[0], L, -30);
    ExpectSpeaker(fivePointOne[1], R, 30);
    ExpectSpeaker(fivePointOne[2], C, 0);
    ExpectUnplaced(fivePointOne[3], LFE);
    ExpectSpeaker(fivePointOne[4], Ls, -110);
    ExpectSpeaker(fivePointOne[5], Rs, 110);

    const Described quad = DescribeTag(kQuad); // the ring's positions, not the labels'
    ExpectSpeaker(quad[0], L, -45);
    ExpectSpeaker(quad[3], Rs, 135);

    const Described cube = DescribeTag(kCube);
    ExpectSpeaker(cube[2], Ls, -135);
    ExpectSpeaker(cube[5], 100, 45, 45);

    const Described tmh = DescribeTag(kTmhFull);
    ExpectSpeaker(tmh[3], 14, 0, 30); // Vhc
    ExpectSpeaker(tmh[12], 44, 180);  // Csd
    ExpectUnplaced(tmh[20], kUnknownLabel);

    // Discrete channels are labelled 0x10000 plus their index, here 0x10000 to 0x10002, and have
    // no position.
    const Described discrete = DescribeTag(0x930003);
    ASSERT_EQ(discrete.status, korvo::status::ok);
    ASSERT_EQ(discrete.layout().descriptionCount, 3u);
    for (std::uint32_t i = 0; i < 3; ++i)
        ExpectUnplaced(discrete[i], 0x10000 | i);
}

TEST(PanningLawDescriptions, BitmapAndUnknownTags)
{
    // This tag says only that a bitmap describes the channels. Without the bitmap there is nothing
    // to describe, so the call fails and must leave each byte of the buffer as it was.
    Described bitmapTag = DescribeTag(0x10000);
    EXPECT_EQ(bitmapTag.status, kPanningUnsupportedFormatError);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&bitmapTag.buffer);
    for (std::size_t i = 0; i < sizeof bitmapTag.buffer; ++i)
        ASSERT_EQ(bytes[i], 0xAB) << "wrote byte " << i;

    // Tag 0 fails too, but here the count is set to 0, so a reader of the layout finds no channels
    // instead of the fill pattern.
    const Described zero = DescribeTag(0);
    EXPECT_EQ(zero.status, kPanningUnknownTagError);
    EXPECT_EQ(zero.layout().descriptionCount, 0u);
    EXPECT_EQ(DescribeTag(0x650003).status, kPanningUnknownTagError);
    // The number here is 0x193, not 0x93. Looking only at the low byte of the number would wrongly
    // take it for a discrete layout.
    EXPECT_EQ(DescribeTag(0x930005 + (1u << 24)).status, kPanningUnknownTagError);

    ChannelLayoutBuffer<4> b;
    // Bit n stands for label n + 1, so bits 0, 1 and 3 give L, R and LFE in that order. The gap at
    // bit 2 leaves no empty channel behind, and the result has tag 0 because its descriptions now
    // say everything.
    ASSERT_EQ(ChannelDescriptionsForBitmap((1u << 0) | (1u << 1) | (1u << 3), b.get()), korvo::status::ok);
    ASSERT_EQ(b.get()->tag, 0u);
    ASSERT_EQ(b.get()->descriptionCount, 3u);
    ExpectSpeaker(b.get()->descriptionSpan()[0], L, -30);
    ExpectSpeaker(b.get()->descriptionSpan()[1], R, 30);
    ExpectUnplaced(b.get()->descriptionSpan()[2], LFE);

    // Bit 20 has no label of its own. It still yields a channel, so that the count matches the
    // number of bits set.
    ASSERT_EQ(ChannelDescriptionsForBitmap((1u << 17) | (1u << 20), b.get()), korvo::status::ok);
    ASSERT_EQ(b.get()->descriptionCount, 2u);
    ExpectSpeaker(b.get()->descriptionSpan()[0], Tbr, 150, 30);
    ExpectUnplaced(b.get()->descriptionSpan()[1], kUnknownLabel);
}

// Only spherical or rectangular flags count as a position already set. The meters flag alone does
// not, so the junk coordinates of 7 have to be replaced.
TEST(PanningLawDescriptions, SpeakerCoordinatesOnlyWhereNoneAreSet)
{
    struct Case {
        std::uint32_t label;
        float azimuth, elevation;
    };
    const Case placed[] = {{L, -30, 0},   {R, 30, 0},     {C, 0, 0},      {Ls, -110, 0}, {Rs, 110, 0},
                           {7, -15, 0},   {8, 15, 0},     {9, 180, 0},    {10, -110, 0}, {11, 110, 0},
                           {12, 0, 90},   {13, -45, 45},  {14, 0, 30},    {15, 45, 45},  {16, -150, 30},
                           {17, 180, 30}, {18, 150, 30},  {33, -150, 0},  {34, 150, 0},  {35, -60, 0},
                           {36, 60, 0},   {44, 180, 0},   {301, -30, 0},  {302, 30, 0}};
    for (const Case& c : placed) {
        // ExpectSpeaker wants the spherical flag alone, so the meters flag must be gone
        // afterwards.
        ChannelDescription d{c.label, korvo::channelFlags::meters, {7, 7, 7}};
        SetSpeakerCoordinatesForLabel(&d);
        SCOPED_TRACE(c.label);
        ExpectSpeaker(d, c.label, c.azimuth, c.elevation);
    }
    // Labels without a place of their own are cleared and not left at 7, which could otherwise be
    // read as a position.
    for (std::uint32_t label : {0u, 4u, 37u, 42u, 100u, 200u, 0x10001u, kUnknownLabel}) {
        ChannelDescription d{label, korvo::channelFlags::meters, {7, 7, 7}};
        SetSpeakerCoordinatesForLabel(&d);
        SCOPED_TRACE(label);
        ExpectUnplaced(d, label);
    }
    // The coordinates (1, 2, 3) are not where L stands by default, so overwriting them would show.
    ChannelDescription own{L, kRectangular, {1, 2, 3}};
    SetSpeakerCoordinatesForLabel(&own);
    EXPECT_EQ(own.flags, kRectangular);
    EXPECT_EQ(own.coordinates[0], 1);
}

// The count comes from a different field for each kind of layout: the descriptions for tag 0, the
// set bits for the bitmap tag (0x3F has 6) and the lower 16 bits for the other known tags.
TEST(PanningLawDescriptions, ChannelCountsOfLayouts)
{
    const auto fiveDescriptions = layouts::make(0, std::vector<ChannelDescription>(5));
    const auto bitmap = layouts::make(0x10000, {}, 0x3F);
    struct Case {
        const ChannelLayout* layout;
        korvo::Status status;
        std::uint32_t channels;
    };
    const auto stereo = TagLayout(kStereo);
    const auto discrete = TagLayout(0x930007);
    const auto unknown = TagLayout(0x650003);
    // Number 99, just below the first standard number.
    const auto unnumbered = TagLayout(0x630001);
    const Case cases[] = {
        {layouts::view(fiveDescriptions), 0, 5}, {layouts::view(bitmap), 0, 6},
        {layouts::view(stereo), 0, 2},           {layouts::view(discrete), 0, 7},
        {layouts::view(unknown), kPanningUnknownTagError, 0},
        {layouts::view(unnumbered), kPanningUnknownTagError, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects. A failing call has to set the count to 0 and not
        // leave it alone.
        std::uint32_t n = 99;
        EXPECT_EQ(NumberOfChannelsInLayout(c.layout, &n), c.status) << c.layout->tag;
        EXPECT_EQ(n, c.channels) << c.layout->tag;
    }
    // Tag 0 and the bitmap tag are known here although ChannelDescriptionsForTag fails for both:
    // they are valid in a layout, but the tag alone does not give the channels. That is also why
    // the count for 0x10000 is 0.
    EXPECT_TRUE(IsKnownLayoutTag(0));
    EXPECT_TRUE(IsKnownLayoutTag(0x10000));
    EXPECT_TRUE(IsKnownLayoutTag(0x930000));
    EXPECT_FALSE(IsKnownLayoutTag(0x630001));
    // Number 148, one past the discrete layouts.
    EXPECT_FALSE(IsKnownLayoutTag(0x930001 + (1u << 16)));
    EXPECT_EQ(NumberOfChannelsForTag(0x10000), 0u);
    EXPECT_EQ(NumberOfChannelsForTag(0x930009), 9u);
}

TEST(PanningLaw, SortIntegersAscendingInPlace)
{
    // Holds a duplicate, which must be kept, and the smallest 32-bit value, where comparing by
    // subtraction would overflow. It is written as a difference because 2147483648 does not fit an
    // int.
    std::vector<std::int32_t> values = {5, -3, 5, 0, -2147483647 - 1, 12, 1};
    SortIntegers(values.data(), std::uint32_t(values.size()));
    EXPECT_EQ(values, (std::vector<std::int32_t>{-2147483647 - 1, -3, 0, 1, 5, 5, 12}));
    // A count of 0 must be accepted.
    SortIntegers(values.data(), 0);
}

} // namespace
