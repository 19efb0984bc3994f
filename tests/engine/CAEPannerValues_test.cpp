#include "engine/CAEPannerValues.h"

#include "engine/PanningLaw.h"
#include "platform/audiounit/ChannelLayouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace layouts = korvo::au::layouts;
using korvo::ChannelDescription;

constexpr float h = 0.70710677f; // -3 dB
constexpr float kTolerance = 1e-6f;
constexpr std::uint32_t kSpherical = korvo::channelFlags::sphericalCoordinates;

CAAudioChannelLayout TagLayout(std::uint32_t tag)
{
    const auto bytes = layouts::make(tag);
    return CAAudioChannelLayout(layouts::view(bytes));
}

CAAudioChannelLayout SpeakersAt(std::initializer_list<float> azimuths)
{
    std::vector<ChannelDescription> d;
    for (float a : azimuths)
        d.push_back(ChannelDescription{korvo::channelLabel::useCoordinates, kSpherical, {a, 0, 1}});
    const auto bytes = layouts::make(0, d);
    return CAAudioChannelLayout(layouts::view(bytes));
}

// The session's buses, as the document configures them:
//   0 stereo (constrained)             columns 0-1
//   1 5.1, L R C LFE Ls Rs (free)      columns 2-7
//   2 mono                             column 8
//   3 an arc of five speakers from -60 to 60 degrees (constrained)   columns 9-13
//   4 quadraphonic, L R Ls Rs at -45, 45, -135, 135 (free)           columns 14-17
enum Bus : std::uint32_t { kStereoBus, kSurroundBus, kMonoBus, kArcBus, kQuadBus, kBusCount };
constexpr std::uint32_t kCounts[] = {2, 6, 1, 5, 4};
constexpr std::uint32_t kTotal = 18;

class PannerTest : public ::testing::Test {
protected:
    PannerTest() : mSession(kBusCount, kCounts)
    {
        mSession.SetBusInfo(kSurroundBus, TagLayout(0x790006), false, 0x790006);
        mSession.SetBusInfo(kArcBus, SpeakersAt({-60, -30, 0, 30, 60}), true, 0);
        mSession.SetBusInfo(kQuadBus, TagLayout(0x6C0004), false, 0x6C0004);
    }

    // The strip configures its panner from the session output.
    CAEPannerValues& Configure(std::uint32_t channels, const CAAudioChannelLayout* layout)
    {
        mPanner.SetInput(channels, layout);
        for (std::uint32_t bus = 0; bus < kBusCount; ++bus)
            mPanner.UpdateBusLayout(bus, *mSession.GetLayout(bus), mSession.IsConstrained(bus),
                                    mSession.GetAULayoutTag(bus));
        return mPanner;
    }

    std::vector<float> BusGains(std::uint32_t row, std::uint32_t bus)
    {
        const float* values = mPanner.GetPanValues(row);
        const std::uint32_t start = mSession.GetStartChannel(bus);
        return std::vector<float>(values + start, values + start + mSession.GetNumberChannels(bus));
    }

    void ExpectBus(std::uint32_t row, std::uint32_t bus, const std::vector<float>& expected)
    {
        const std::vector<float> got = BusGains(row, bus);
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t j = 0; j < got.size(); ++j)
            EXPECT_NEAR(got[j], expected[j], kTolerance) << "row " << row << " bus " << bus << " channel " << j;
    }

    CAEOutputBusChannels mSession;
    CAEPannerValues mPanner{mSession};
};

struct PanCase {
    float width, pan, distance;
    std::uint32_t bus;
    std::vector<float> gains;
};

TEST_F(PannerTest, MonoStripFollowsThePanningLaw)
{
    const float c30 = 0.8660254f, c45 = 0.70710678f, c110 = -0.34202014f;
    const float front = 0.5f * c45 + 0.5f, back = 0.5f - 0.5f * c45; // quad speakers 45 degrees off and 135 off
    // Stereo at pan 0.25: azimuth 7.5, 37.5 of the 60 degrees from L.
    const float t = 37.5f / 60 * 1.5707963f;
    const std::vector<PanCase> cases = {
        // Stereo, vector-based between L at -30 and R at 30.
        {1, 0, 1, kStereoBus, {h, h}},
        {1, 1, 1, kStereoBus, {0, 1}},
        {1, -1, 1, kStereoBus, {1, 0}},
        {1, 0.25f, 1, kStereoBus, {std::cos(t), std::sin(t)}},
        {1, 0, 0, kStereoBus, {2 * h, 2 * h}},
        {2, 0.25f, 1, kStereoBus, {std::cos(t), std::sin(t)}}, // the width blends sound fields only
        // 5.1, sound field: the front centre direction.
        {1, 0, 1, kSurroundBus, {0.5f * c30 + 0.5f, 0.5f * c30 + 0.5f, 1, 0, 0.5f * c110 + 0.5f, 0.5f * c110 + 0.5f}},
        {1, 0, 0, kSurroundBus, {1, 1, 1, 0, 1, 1}},
        {2, 0, 1, kSurroundBus,
         {0.69f * (0.5f * c30 + 0.5f) + 0.31f, 0.69f * (0.5f * c30 + 0.5f) + 0.31f, 1, 0,
          0.69f * (0.5f * c110 + 0.5f) + 0.31f, 0.69f * (0.5f * c110 + 0.5f) + 0.31f}},
        // Mono bus: always full.
        {1, 0.7f, 3, kMonoBus, {1}},
        // The 120-degree arc: pan spans half its width either side of its centre.
        {1, 0, 1, kArcBus, {0, 0, 1, 0, 0}},
        {1, 1, 1, kArcBus, {0, 0, 0, 0, 1}},
        {1, -1, 1, kArcBus, {1, 0, 0, 0, 0}},
        {1, 0.25f, 1, kArcBus, {0, 0, h, h, 0}},
        {1, -0.75f, 1, kArcBus, {h, h, 0, 0, 0}},
        {1, 0, 0, kArcBus, {0, 0, 2, 0, 0}},
        // Quadraphonic, sound field: pan 0.25 of 180 degrees is the speaker at 45.
        {1, 0, 1, kQuadBus, {front, front, back, back}},
        {1, 0.25f, 1, kQuadBus, {0.5f, 1, 0, 0.5f}},
        {2, 0.25f, 1, kQuadBus, {0.69f * 0.5f + 0.31f, 1, 0.31f, 0.69f * 0.5f + 0.31f}},
    };
    const CAAudioChannelLayout mono = TagLayout(0x640001);
    Configure(1, &mono);
    for (const PanCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "width " << c.width << " pan " << c.pan << " distance " << c.distance);
        ASSERT_EQ(mPanner.ComputeAllGains(c.width, c.pan, c.distance, 0), korvo::status::ok);
        ExpectBus(0, c.bus, c.gains);
    }
}

TEST_F(PannerTest, StereoStripPlacesItsChannelsThirtyDegreesApart)
{
    const float c30 = 0.8660254f, c60 = 0.5f, c80 = 0.17364818f, c140 = -0.76604444f;
    struct StereoCase {
        float pan;
        std::uint32_t bus;
        std::vector<float> left, right;
    };
    const std::vector<StereoCase> cases = {
        {0, kStereoBus, {1, 0}, {0, 1}},
        {1, kStereoBus, {h, h}, {0, 1}},     // the right channel at 60, clamped to the bus's 30
        {-1, kStereoBus, {1, 0}, {h, h}},
        {0, kArcBus, {0, 1, 0, 0, 0}, {0, 0, 0, 1, 0}},
        {1, kArcBus, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}}, // 90 clamped to the arc's 60
        {-1, kArcBus, {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}},
        // Narrower than the strip: mapped, -3 dB each.
        {0, kMonoBus, {h}, {h}},
        // 5.1, sound field from -30 and from 30.
        {0, kSurroundBus,
         {1, 0.5f * c60 + 0.5f, 0.5f * c30 + 0.5f, 0, 0.5f * c80 + 0.5f, 0.5f * c140 + 0.5f},
         {0.5f * c60 + 0.5f, 1, 0.5f * c30 + 0.5f, 0, 0.5f * c140 + 0.5f, 0.5f * c80 + 0.5f}},
    };
    const CAAudioChannelLayout stereo = TagLayout(0x650002);
    Configure(2, &stereo);
    for (const StereoCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "pan " << c.pan << " bus " << c.bus);
        ASSERT_EQ(mPanner.ComputeAllGains(1, c.pan, 1, 0), korvo::status::ok);
        ExpectBus(0, c.bus, c.left);
        ExpectBus(1, c.bus, c.right);
    }
    // Without a strip layout the mono bus takes the constrained fallback: also -3 dB.
    Configure(2, nullptr);
    ASSERT_EQ(mPanner.ComputeAllGains(1, 0, 1, 0), korvo::status::ok);
    ExpectBus(0, kMonoBus, {h});
    ExpectBus(1, kMonoBus, {h});
}

// Wider strips, bypassed panners: the channel mapping, never the law. The mix
// map has one value per strip channel and bus channel, so unequal counts must
// stay inside it (the address sanitizer build checks the reads).
TEST_F(PannerTest, WideAndBypassedStripsAreMappedChannelByChannel)
{
    struct MapCase {
        const char* name;
        std::uint32_t channels;
        std::uint32_t tag; // 0: the strip has no layout
        bool bypassed;
        std::uint32_t bus;
        std::vector<std::vector<float>> rows;
    };
    const std::vector<MapCase> cases = {
        {"5.1 strip on stereo", 6, 0x790006, false, kStereoBus, {{1, 0}, {0, 1}, {h, h}, {0, 0}, {1, 0}, {0, 1}}},
        {"5.1 strip on 5.1", 6, 0x790006, false, kSurroundBus,
         {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0},
          {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}}},
        {"5.1 strip on mono", 6, 0x790006, false, kMonoBus, {{h}, {h}, {h}, {h}, {h}, {h}}},
        {"5.1 strip on the arc", 6, 0x790006, false, kArcBus,
         {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 0}}},
        {"3.0 strip on 5.1", 3, 0x710003, false, kSurroundBus,
         {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}}},
        {"3.0 strip on quad", 3, 0x710003, false, kQuadBus, {{1, 0, 0, 0}, {0, 1, 0, 0}, {h, h, 0, 0}}},
        {"bypassed mono strip on 5.1", 1, 0x640001, true, kSurroundBus, {{0, 0, 1, 0, 0, 0}}},
        {"bypassed mono strip on stereo", 1, 0x640001, true, kStereoBus, {{h, h}}},
        {"bypassed stereo strip on 5.1", 2, 0x650002, true, kSurroundBus,
         {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}},
        {"bypassed stereo strip on the arc", 2, 0x650002, true, kArcBus, {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}}},
        // No strip layout: constrained buses -3 dB everywhere, free ones channel i to channel i.
        {"4 channels without layout on stereo", 4, 0, false, kStereoBus, {{h, h}, {h, h}, {h, h}, {h, h}}},
        {"4 channels without layout on 5.1", 4, 0, false, kSurroundBus,
         {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0}}},
        {"bypassed mono without layout on mono", 1, 0, true, kMonoBus, {{h}}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CAAudioChannelLayout layout = TagLayout(c.tag);
        Configure(c.channels, c.tag ? &layout : nullptr);
        mPanner.SetBypassed(c.bypassed);
        // Pan values that would move a panned source anywhere but where the map puts it.
        ASSERT_EQ(mPanner.ComputeAllGains(2, 0.6f, 0.3f, 20), korvo::status::ok);
        ASSERT_EQ(mPanner.GetInputChannels(), c.rows.size());
        for (std::uint32_t i = 0; i < c.rows.size(); ++i)
            ExpectBus(i, c.bus, c.rows[i]);
        mPanner.SetBypassed(false);
    }
}

TEST_F(PannerTest, UnassigningABusZeroesExactlyItsColumns)
{
    const CAAudioChannelLayout stereo = TagLayout(0x650002);
    Configure(2, &stereo);
    ASSERT_EQ(mPanner.ComputeAllGains(1, 0.3f, 1, 0), korvo::status::ok);
    const std::vector<float> row0(mPanner.GetPanValues(0), mPanner.GetPanValues(0) + kTotal);
    const std::vector<float> row1(mPanner.GetPanValues(1), mPanner.GetPanValues(1) + kTotal);

    for (std::uint32_t bus : {kSurroundBus, kMonoBus}) {
        SCOPED_TRACE(bus);
        ASSERT_TRUE(mPanner.SetBusInUse(bus, false));
        ASSERT_EQ(mPanner.ComputeBusGains(bus, 1, 0.3f, 1, 0), korvo::status::ok);
        const std::uint32_t first = mSession.GetStartChannel(bus), end = first + mSession.GetNumberChannels(bus);
        for (std::uint32_t j = 0; j < kTotal; ++j) {
            const bool inBus = j >= first && j < end;
            EXPECT_EQ(mPanner.GetPanValues(0)[j], inBus ? 0 : row0[j]) << j;
            EXPECT_EQ(mPanner.GetPanValues(1)[j], inBus ? 0 : row1[j]) << j;
        }
        ASSERT_TRUE(mPanner.SetBusInUse(bus, true));
        ASSERT_EQ(mPanner.ComputeBusGains(bus, 1, 0.3f, 1, 0), korvo::status::ok);
        EXPECT_EQ(std::vector<float>(mPanner.GetPanValues(0), mPanner.GetPanValues(0) + kTotal), row0);
        EXPECT_EQ(std::vector<float>(mPanner.GetPanValues(1), mPanner.GetPanValues(1) + kTotal), row1);
    }
    // A full recompute keeps the unassigned bus silent, also for a mapped strip.
    mPanner.SetBusInUse(kArcBus, false);
    ASSERT_EQ(mPanner.ComputeAllGains(1, -0.5f, 1, 0), korvo::status::ok);
    ExpectBus(0, kArcBus, {0, 0, 0, 0, 0});
    mPanner.SetBypassed(true);
    ASSERT_EQ(mPanner.ComputeAllGains(1, -0.5f, 1, 0), korvo::status::ok);
    ExpectBus(1, kArcBus, {0, 0, 0, 0, 0});
}

TEST_F(PannerTest, LawErrorsPassThroughAndStopTheRecompute)
{
    const CAAudioChannelLayout mono = TagLayout(0x640001);
    struct ErrorCase {
        const char* name;
        CAAudioChannelLayout layout;
        bool constrained;
        korvo::Status expected;
    };
    const std::vector<ErrorCase> cases = {
        {"5.1 bus still without layout", CAAudioChannelLayout(), false, kPanningUnsupportedFormatError},
        {"constrained bus without speakers", CAAudioChannelLayout(), true, kPanningUnsupportedFormatError},
        {"unknown layout tag", TagLayout(0x790007 + (0x20u << 16)), false, kPanningUnknownTagError},
        {"layout wider than the bus", TagLayout(0x7E0008), false, kPanningUnsupportedFormatError},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Configure(1, &mono);
        mPanner.UpdateBusLayout(kSurroundBus, c.layout, c.constrained, 0);
        std::fill(mPanner.GetPanValues(0), mPanner.GetPanValues(0) + kTotal, -9.0f);
        EXPECT_EQ(mPanner.ComputeAllGains(1, 0, 1, 0), c.expected);
        EXPECT_NEAR(mPanner.GetPanValues(0)[0], h, kTolerance); // the bus before has its new gains
        for (std::uint32_t j = 8; j < kTotal; ++j)
            EXPECT_EQ(mPanner.GetPanValues(0)[j], -9.0f) << "column " << j << " after the failing bus";
        EXPECT_EQ(mPanner.ComputeBusGains(kSurroundBus, 1, 0, 1, 0), c.expected);
    }
    // The vector search refuses a constrained bus without coordinates (clamped to 361).
    Configure(1, &mono);
    mPanner.UpdateBusLayout(kArcBus, CAAudioChannelLayout(), true, 0);
    EXPECT_EQ(mPanner.ComputeBusGains(kArcBus, 1, 0, 1, 0), kPanningUnsupportedFormatError);
    EXPECT_EQ(mPanner.ComputeBusGains(kBusCount, 1, 0, 1, 0), korvo::status::badArgument);
}

TEST_F(PannerTest, InputAndLayoutBookkeeping)
{
    EXPECT_EQ(mPanner.GetPanValues(0), nullptr);
    EXPECT_EQ(mPanner.ComputeAllGains(1, 0, 1, 0), korvo::status::ok); // no rows: nothing to do
    for (std::uint32_t bus = 0; bus < kBusCount; ++bus)
        EXPECT_TRUE(mPanner.IsBusInUse(bus));

    const CAAudioChannelLayout stereo = TagLayout(0x650002);
    mPanner.SetInput(2, &stereo);
    EXPECT_EQ(mPanner.GetRowLength(), kTotal);
    float* row1 = mPanner.GetPanValues(1);
    ASSERT_NE(row1, nullptr);
    EXPECT_EQ(row1, mPanner.GetPanValues(0) + kTotal);
    EXPECT_EQ(mPanner.GetPanValues(2), nullptr);
    EXPECT_TRUE(mPanner.GetInputLayout() == stereo);

    mPanner.SetInput(2, nullptr); // same count: same rows, layout dropped
    EXPECT_EQ(mPanner.GetPanValues(1), row1);
    EXPECT_EQ(mPanner.GetInputLayout().GetLayout(), nullptr);
    mPanner.SetInput(1, nullptr);
    EXPECT_EQ(mPanner.GetPanValues(1), nullptr);

    // Bus layouts: changed values are taken, equal ones and bad indices are not.
    const CAAudioChannelLayout ring = SpeakersAt({-45, 45, -135, 135});
    EXPECT_FALSE(mPanner.UpdateBusLayout(kBusCount, ring, false, 0));
    EXPECT_TRUE(mPanner.UpdateBusLayout(kQuadBus, ring, false, 0));
    EXPECT_EQ(mPanner.GetMinAzimuth(kQuadBus), -135);
    EXPECT_EQ(mPanner.GetMaxAzimuth(kQuadBus), 135);
    EXPECT_FALSE(mPanner.UpdateBusLayout(kQuadBus, SpeakersAt({-45, 45, -135, 135}), false, 0));
    EXPECT_TRUE(mPanner.UpdateBusLayout(kQuadBus, ring, true, 0));
    EXPECT_TRUE(mPanner.UpdateBusLayout(kQuadBus, ring, true, 1));
    EXPECT_EQ(mSession.GetAULayoutTag(kQuadBus), 0x6C0004u); // the session's table is its own

    // The panner's listing leaves the layouts out.
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    mPanner.Print(f);
    std::fclose(f);
    const std::string printed(text, size);
    std::free(text);
    EXPECT_EQ(printed.find("Tag="), std::string::npos);
    EXPECT_NE(printed.find("\t(4) [4 chans, T in use] Constrained Pan: T, AULayouTag: 0x1, \n"), std::string::npos);
}

} // namespace
