#include "platform/audiounit/ChannelLayouts.h"

#include <gtest/gtest.h>

using namespace korvo;
using namespace korvo::au;

namespace {

struct Speaker {
    ChannelLabel label;
    bool spherical;
    float azimuth, elevation;
};

TEST(ChannelLayouts, DescriptionsForTags)
{
    const ChannelLabel Lf = channelLabel::left, Rf = channelLabel::right, C = channelLabel::center,
                       LFE = channelLabel::lfeScreen, Ls = channelLabel::leftSurround, Rs = channelLabel::rightSurround;
    struct Case {
        ChannelLayoutTag tag;
        std::vector<Speaker> expected;
    };
    const Case cases[] = {
        {layoutTag::mono, {{channelLabel::mono, false, 0, 0}}},
        {layoutTag::stereo, {{Lf, true, -30, 0}, {Rf, true, 30, 0}}},
        {layoutTag::quadraphonic, {{Lf, true, -45, 0}, {Rf, true, 45, 0}, {Ls, true, -135, 0}, {Rs, true, 135, 0}}},
        {layoutTag::pentagonal,
         {{Lf, true, -72, 0}, {Rf, true, 72, 0}, {Ls, true, -144, 0}, {Rs, true, 144, 0}, {C, true, 0, 0}}},
        {(121u << 16) | 6, // 5.1 in L R C LFE Ls Rs order
         {{Lf, true, -30, 0}, {Rf, true, 30, 0}, {C, true, 0, 0}, {LFE, false, 0, 0}, {Ls, true, -110, 0},
          {Rs, true, 110, 0}}},
        {(112u << 16) | 8, // cube: the upper four 45 degrees up
         {{Lf, true, -45, 0}, {Rf, true, 45, 0}, {Ls, true, -135, 0}, {Rs, true, 135, 0},
          {channelLabel::useCoordinates, true, -45, 45}, {channelLabel::useCoordinates, true, 45, 45},
          {channelLabel::useCoordinates, true, -135, 45}, {channelLabel::useCoordinates, true, 135, 45}}},
        {layoutTag::discreteInOrder | 3,
         {{channelLabel::discrete | 0, false, 0, 0}, {channelLabel::discrete | 1, false, 0, 0},
          {channelLabel::discrete | 2, false, 0, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<ChannelDescription> d;
        ASSERT_EQ(layouts::descriptionsForTag(c.tag, d), status::ok) << std::hex << c.tag;
        ASSERT_EQ(d.size(), c.expected.size()) << std::hex << c.tag;
        for (std::size_t i = 0; i < d.size(); ++i) {
            EXPECT_EQ(d[i].label, c.expected[i].label) << std::hex << c.tag << " channel " << i;
            EXPECT_EQ((d[i].flags & channelFlags::sphericalCoordinates) != 0, c.expected[i].spherical);
            EXPECT_EQ(d[i].coordinates[0], c.expected[i].azimuth) << std::hex << c.tag << " channel " << i;
            EXPECT_EQ(d[i].coordinates[1], c.expected[i].elevation);
            EXPECT_EQ(d[i].coordinates[2], c.expected[i].spherical ? 1.0f : 0.0f);
        }
        EXPECT_TRUE(layouts::isKnownTag(c.tag));
    }

    std::vector<ChannelDescription> d;
    for (ChannelLayoutTag bad : {layoutTag::useChannelBitmap, layoutTag::useChannelDescriptions,
                                 (101u << 16) | 3 /* stereo's number with 3 channels */, 0x7FFF0002u}) {
        EXPECT_EQ(layouts::descriptionsForTag(bad, d), status::badArgument) << std::hex << bad;
    }
    EXPECT_FALSE(layouts::isKnownTag((101u << 16) | 3));
}

TEST(ChannelLayouts, ChannelCountsAndOtherForms)
{
    const ChannelDescription five[5] = {};
    struct Case {
        layouts::LayoutBytes layout;
        std::uint32_t channels;
    };
    const Case cases[] = {
        {layouts::make(layoutTag::stereo), 2},
        {layouts::make(layoutTag::useChannelBitmap, {}, 0x3F), 6},
        {layouts::make(layoutTag::useChannelDescriptions, five), 5},
        {layouts::make(layoutTag::discreteInOrder | 7), 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layouts::channelCount(*layouts::view(c.layout)), c.channels);

    // A bitmap with bits 0, 1 and 3: L, R and LFE, the last without coordinates.
    std::vector<ChannelDescription> d;
    ASSERT_EQ(layouts::descriptionsForLayout(*layouts::view(layouts::make(layoutTag::useChannelBitmap, {}, 0xB)), d),
              status::ok);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[2].label, channelLabel::lfeScreen);
    EXPECT_EQ(d[1].coordinates[0], 30);
    EXPECT_EQ(d[2].flags, 0u);

    // Descriptions keep their own coordinates and get them from the label otherwise.
    ChannelDescription given[2];
    given[0].label = channelLabel::left;
    given[0].flags = channelFlags::sphericalCoordinates;
    given[0].coordinates[0] = -20;
    given[1].label = channelLabel::rightSurround;
    ASSERT_EQ(layouts::descriptionsForLayout(*layouts::view(layouts::make(0, given)), d), status::ok);
    EXPECT_EQ(d[0].coordinates[0], -20);
    EXPECT_EQ(d[1].coordinates[0], 110);
}

} // namespace
