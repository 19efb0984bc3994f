/*
 * Checks colours as values: how the factories clamp, how the space takes part in equality, how
 * blending moves between two colours and how the archive form is read back. Numeric results go
 * through expectRGBA, which reads a grey as RGB too, so the space is asserted separately where it
 * matters. The archive test starts from valid bytes, damages copies of them at known offsets and
 * expects each to be refused.
 */
#include "platform/core/Color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace korvo::core;

namespace {

// Compares numbers only, so a colour in the wrong space passes here. The tolerance absorbs
// rounding from blending, and the description shows the whole colour when one component fails.
void expectRGBA(const Color& c, double r, double g, double b, double a)
{
    EXPECT_NEAR(c.red(), r, 1e-12) << c.description();
    EXPECT_NEAR(c.green(), g, 1e-12) << c.description();
    EXPECT_NEAR(c.blue(), b, 1e-12) << c.description();
    EXPECT_NEAR(c.alpha(), a, 1e-12) << c.description();
}

} // namespace

TEST(Color, SpacesComponentsAndClamping)
{
    const Color grey = Color::calibratedWhite(0.25, 0.5);
    EXPECT_EQ(grey.space(), ColorSpace::CalibratedWhite);
    EXPECT_FALSE(grey.isRGB());
    expectRGBA(grey, 0.25, 0.25, 0.25, 0.5); // a grey reads as RGB
    EXPECT_EQ(grey.white(), 0.25);

    const Color device = Color::deviceRGB(0.1, 0.2, 0.3, 0.8);
    EXPECT_EQ(device.space(), ColorSpace::DeviceRGB);
    expectRGBA(device, 0.1, 0.2, 0.3, 0.8);
    // The two RGB spaces hold the same numbers but are different colours.
    const Color calibrated = Color::calibratedRGB(0.1, 0.2, 0.3, 0.8);
    EXPECT_TRUE(calibrated.sameRGB(device));
    // Equality includes the space, so the same four numbers in another space are not enough;
    // sameRGB leaves the space out.
    EXPECT_NE(calibrated, device);
    EXPECT_EQ(device, Color::deviceRGB(0.1, 0.2, 0.3, 0.8));

    // Components outside 0..1 (and NaN) are clamped by the factories.
    expectRGBA(Color::deviceRGB(-1, 2, std::nan(""), 1.5), 0, 1, 0, 1);
    expectRGBA(device.withAlpha(1.0), 0.1, 0.2, 0.3, 1.0);
    EXPECT_EQ(device.withAlpha(1.0).space(), ColorSpace::DeviceRGB);

    expectRGBA(colors::blue(), 0, 0, 1, 1);
    expectRGBA(colors::orange(), 1, 0.5, 0, 1);
    // White is held as a calibrated grey. An RGB white would read the same through expectRGBA but
    // fail this comparison.
    EXPECT_EQ(colors::white(), Color::calibratedWhite(1.0));
}

TEST(Color, BlendIsComponentWiseWithAlphaAndClampsTheFraction)
{
    const Color a = Color::deviceRGB(0.843, 0.478, 0.486, 0.8);
    const Color b = Color::deviceRGB(0.663, 0.561, 0.337, 0.4);
    struct Case {
        double fraction;
        double r, g, bl, al;
    };
    // Each component is a + fraction * (b - a), with no weighting by alpha: at 0.25 red is 0.843 -
    // 0.25 * 0.18 = 0.798 and alpha is 0.8 - 0.25 * 0.4 = 0.7.
    for (const Case& c : std::vector<Case>{
             {0.0, 0.843, 0.478, 0.486, 0.8},
             {0.5, 0.753, 0.5195, 0.4115, 0.6},
             {0.25, 0.798, 0.49875, 0.44875, 0.7},
             {1.0, 0.663, 0.561, 0.337, 0.4},
             {9.0 / 8.0, 0.663, 0.561, 0.337, 0.4}, // past the end: the end colour
             {-0.5, 0.843, 0.478, 0.486, 0.8},      // before the start: the start colour
         }) {
        SCOPED_TRACE(c.fraction);
        const Color m = a.blended(c.fraction, b);
        expectRGBA(m, c.r, c.g, c.bl, c.al);
        EXPECT_EQ(m.space(), ColorSpace::DeviceRGB);
    }
    // A grey blends in RGB and gives an RGB colour.
    const Color g = Color::calibratedWhite(0.85).blended(0.6, Color::deviceRGB(0.5, 0.2, 1.0, 1.0));
    // The result stays in the calibrated family of the colour being blended, even though the other
    // colour is DeviceRGB.
    EXPECT_EQ(g.space(), ColorSpace::CalibratedRGB);
    // Red is 0.4 * 0.85 + 0.6 * 0.5 = 0.64; the second term of each sum is the other colour's
    // component times 0.6.
    expectRGBA(g, 0.4 * 0.85 + 0.3, 0.4 * 0.85 + 0.12, 0.4 * 0.85 + 0.6, 1.0);

    // The shadow goes towards opaque black.
    expectRGBA(Color::calibratedWhite(0.6, 0.5).shadow(0.5), 0.3, 0.3, 0.3, 0.75);
    // Level 0 changes nothing, while 0.5 above also moved alpha halfway to opaque, from 0.5 to
    // 0.75.
    expectRGBA(Color::deviceRGB(0.2, 0.4, 0.8).shadow(0.0), 0.2, 0.4, 0.8, 1.0);
}

TEST(Color, ArchiveRoundTripsExactlyAndRefusesAnythingElse)
{
    // A third has no finite binary form, so it comes back equal only if the full double is stored.
    // The default colour has to survive the trip as well.
    for (const Color& c : {Color::deviceRGB(0.702, 0.345, 0.345, 0.8), Color::calibratedRGB(1.0 / 3.0, 0, 1, 0),
                           Color::calibratedWhite(0.85), Color()}) {
        const auto bytes = c.archived();
        const auto back = Color::fromArchive(bytes);
        // Stops the test before the result is dereferenced, since a refused archive yields no
        // colour.
        ASSERT_TRUE(back) << c.description();
        EXPECT_EQ(*back, c) << c.description();
    }

    // An RGB archive has a 6 byte header, with the format at byte 4 and the space at byte 5, then
    // red, green, blue and alpha as doubles at 6, 14, 22 and 30.
    const auto good = Color::deviceRGB(0.5, 0.5, 0.5, 0.5).archived();
    const auto grey = Color::calibratedWhite(0.5).archived();
    auto withDouble = [&](std::size_t at, double v) {
        auto b = good;
        // The doubles start at byte 6, which is not a multiple of 8, so the value is copied
        // bytewise and not stored through a double pointer.
        std::memcpy(b.data() + at, &v, sizeof v); // the machine is little-endian, as the layout is
        return b;
    };
    auto changed = [&](std::size_t at, std::uint8_t v) {
        auto b = good;
        b[at] = v;
        return b;
    };
    const std::vector<std::uint8_t> shorter(good.begin(), good.end() - 1);
    auto longer = good;
    longer.push_back(0);
    auto greyAsRGB = grey;
    greyAsRGB[5] = std::uint8_t(ColorSpace::DeviceRGB); // space says RGB, length says grey

    struct Bad {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Out of range and NaN components are refused here, although the factories clamp the same
    // values: an archive holding them was not written from a valid colour.
    for (const Bad& bad : std::vector<Bad>{
             {"empty", {}},
             {"header only", std::vector<std::uint8_t>(good.begin(), good.begin() + 6)},
             {"wrong magic", changed(0, 'x')},
             {"unknown format", changed(4, 2)},
             {"unknown space", changed(5, 3)},
             {"truncated", shorter},
             {"trailing byte", longer},
             {"space and length disagree", greyAsRGB},
             {"NaN component", withDouble(6, std::nan(""))},
             {"infinite alpha", withDouble(30, std::numeric_limits<double>::infinity())},
             {"component above 1", withDouble(14, 1.5)},
             {"negative component", withDouble(22, -0.25)},
         })
        EXPECT_FALSE(Color::fromArchive(bad.bytes)) << bad.what;
}

TEST(Color, Description)
{
    // Numbers are printed without padding, so an alpha of 1 is just "1". A grey shows its single
    // component and then alpha.
    EXPECT_EQ(Color::deviceRGB(0.702, 0.345, 0.345, 0.8).description(), "DeviceRGB 0.702 0.345 0.345 0.8");
    EXPECT_EQ(Color::calibratedWhite(0.5).description(), "CalibratedWhite 0.5 1");
}
