// Solid, pattern and gradient fills, checked by pixels, and the gradient's
// cache kept across moves and rebuilt on size changes.
#include "Sources/MixerView/DrawnElements/KRVColorPseudoViews.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

namespace core = korvo::core;
using core::Color;
using core::Rect;
using korvo::test::pixelIs;
using korvo::ui::Graphics;

namespace {

// Draws solid, pattern and gradient elements into small transparent images and reads single pixels
// back, so alpha 0 means that nothing was painted there. Each drawing check goes through shoot(),
// which hands its callback a Graphics on a new image; triangle() supplies the outline for the
// clipping checks. The gradient tests also compare cached images directly, to see which changes
// cause a rebuild. Elements keep their settings between shots, so the order of the setter calls
// matters.
const Color kRed = Color::calibratedRGB(1, 0, 0);
const Color kBlue = Color::calibratedRGB(0, 0, 1);

// Draws (or renders off-screen) into a transparent 60 x 60 image.
QImage shoot(const std::function<void(Graphics&)>& draw)
{
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    Graphics g(p, 60, true);
    // Without antialiasing the edges are hard, so a pixel is either filled or untouched and can be
    // compared exactly.
    g.setAntialiasing(false);
    draw(g);
    return image;
}

korvo::ui::Path triangle()
{
    // The slanted edge is the line x + y = 60. Pixel (15, 15) is inside; (45, 30) is outside,
    // though still within a frame running from 10 to 50.
    korvo::ui::Path p;
    p.moveTo({10, 10});
    p.lineTo({50, 10});
    p.lineTo({10, 50});
    p.close();
    return p;
}

TEST(ColourPseudoViews, SolidFillsRespectPathEnabledAndHidden)
{
    auto fill = std::make_shared<KRVSolidColorPseudoView>(Rect{{10, 10}, {40, 40}}, kRed, nullptr);
    // The child's frame uses the same coordinates as its parent's: it covers 40 to 45 in the
    // image, not 50 to 55. It is drawn through the parent alone.
    auto child = std::make_shared<KRVSolidColorPseudoView>(Rect{{40, 40}, {5, 5}}, kBlue, nullptr);
    fill->addSubview(child);
    const Rect everything{{0, 0}, {60, 60}};

    QImage shot = shoot([&](Graphics& g) { fill->drawRect(g, everything); });
    EXPECT_TRUE(pixelIs(shot, 12, 12, QColor(255, 0, 0)));
    EXPECT_TRUE(pixelIs(shot, 42, 42, QColor(0, 0, 255))); // children over the fill
    EXPECT_EQ(shot.pixelColor(5, 5).alpha(), 0);

    fill->setEnabled(false);
    shot = shoot([&](Graphics& g) { fill->drawRect(g, everything); });
    // Half of 255 is 127.5, so one step of rounding is allowed.
    EXPECT_TRUE(pixelIs(shot, 12, 12, QColor(255, 0, 0, 128), 1));
    fill->setEnabled(true);

    // With a path: only the path on screen, the whole target off-screen.
    fill->setClippingPath(triangle());
    shot = shoot([&](Graphics& g) { fill->drawRect(g, everything); });
    EXPECT_TRUE(pixelIs(shot, 15, 15, QColor(255, 0, 0)));
    EXPECT_EQ(shot.pixelColor(45, 30).alpha(), 0);
    // Pixel (35, 25) lies beyond the slanted edge, so red there shows the path is not applied. The
    // child starts 40 - 10 = 30 points into the parent and so covers 30 to 35 in this target.
    shot = shoot([&](Graphics& g) { fill->renderInRect(g, Rect{{0, 0}, {40, 40}}); });
    EXPECT_TRUE(pixelIs(shot, 35, 25, QColor(255, 0, 0)));
    EXPECT_TRUE(pixelIs(shot, 32, 32, QColor(0, 0, 255))); // the child at its offset

    // Both pixels were painted before: (15, 15) lies inside the path and (42, 42) on the child.
    // Hiding the parent must remove the two together.
    fill->setHidden(true);
    shot = shoot([&](Graphics& g) { fill->drawRect(g, everything); });
    EXPECT_EQ(shot.pixelColor(15, 15).alpha(), 0);
    EXPECT_EQ(shot.pixelColor(42, 42).alpha(), 0);
}

TEST(ColourPseudoViews, PatternFillsRepeatTheirImage)
{
    QImage tile(2, 2, QImage::Format_ARGB32);
    tile.fill(QColor(0, 255, 0));
    // One magenta pixel in a 2 x 2 tile comes back at even x and y. The frame starts at 10, so
    // counting from the frame or from the image corner gives the same result; an odd origin would
    // separate the two.
    tile.setPixelColor(0, 0, QColor(255, 0, 255));
    KRVPatternColorPseudoView fill({{10, 10}, {20, 20}}, korvo::ui::Image(tile), nullptr);
    const QImage shot = shoot([&](Graphics& g) { fill.drawRect(g, {{0, 0}, {60, 60}}); });
    EXPECT_TRUE(pixelIs(shot, 12, 12, QColor(255, 0, 255)));
    EXPECT_TRUE(pixelIs(shot, 13, 12, QColor(0, 255, 0)));
    EXPECT_TRUE(pixelIs(shot, 14, 14, QColor(255, 0, 255)));
    EXPECT_EQ(shot.pixelColor(31, 31).alpha(), 0);
}

TEST(ColourPseudoViews, GradientEvaluatorAndColours)
{
    const std::array<float, 4> s{1, 0, 0, 1}, e{0, 0, 1, 0.5f};
    EXPECT_EQ(GradientShadingEvaluateCallback(s, e, 0), s);
    EXPECT_EQ(GradientShadingEvaluateCallback(s, e, 1), e);
    // Each component, alpha included, is mixed linearly: alpha runs from 1 to 0.5 and is 0.75 half
    // way. These fractions are exact in a float, so plain equality works.
    EXPECT_EQ(GradientShadingEvaluateCallback(s, e, 0.5f), (std::array<float, 4>{0.5f, 0, 0.5f, 0.75f}));

    KRVGradientColorPseudoView g({{0, 0}, {20, 40}}, kRed, kBlue, nullptr);
    EXPECT_EQ(g.startColor(), Color::calibratedRGB(1, 0, 0, 1));
    EXPECT_EQ(g.endColor(), kBlue);
    // The end point lies one past the height of 40, so the last row stops just short of the end
    // colour.
    EXPECT_EQ(g.endPoint(), (core::Point{0, 41}));
}

TEST(ColourPseudoViews, GradientCacheFollowsSizeAndOutlineOnly)
{
    KRVGradientColorPseudoView g({{10, 10}, {20, 40}}, kRed, kBlue, nullptr);
    const korvo::ui::Image first = g.cachedImage();
    // A move keeps the same cached picture, while the size change below replaces it even though
    // only the height grows, by one point.
    g.setFrameOrigin({15, 12});
    EXPECT_TRUE(g.cachedImage().sameImage(first));
    g.setFrameSize({20, 41});
    EXPECT_FALSE(g.cachedImage().sameImage(first));
    EXPECT_EQ(g.endPoint(), (core::Point{0, 42}));
    EXPECT_EQ(g.cachedImage().size(), (core::Size{20, 41}));

    // Top row the start colour; the bottom row nearly the end (it is reached
    // one point further down).
    QImage shot = shoot([&](Graphics& gr) { g.drawRect(gr, {{0, 0}, {60, 60}}); });
    EXPECT_TRUE(pixelIs(shot, 20, 12, QColor(255, 0, 0), 8));
    // After the move and resize the frame covers rows 12 to 52, so this is the last one. It is
    // about 40 / 42 = 0.95 of the way down, which leaves red near 12 and blue near 243.
    const QColor bottom = shot.pixelColor(20, 52);
    EXPECT_LT(bottom.red(), 20);
    EXPECT_GT(bottom.blue(), 235);

    g.setEnabled(false);
    shot = shoot([&](Graphics& gr) { g.drawRect(gr, {{0, 0}, {60, 60}}); });
    // Both end colours are opaque, so disabling gives the same half alpha at any height and the
    // row chosen does not matter.
    EXPECT_NEAR(shot.pixelColor(20, 30).alpha(), 128, 2);
    g.setEnabled(true);

    // An outline masks the cache: outside it nothing is drawn.
    KRVGradientColorPseudoView outlined({{10, 10}, {40, 40}}, kRed, kBlue, nullptr);
    outlined.setClippingPath(triangle());
    shot = shoot([&](Graphics& gr) { outlined.drawRect(gr, {{0, 0}, {60, 60}}); });
    // Pixel (14, 14) is inside the triangle; (45, 40) is inside the frame but past the slanted
    // edge. Alpha alone is checked, since the colour depends on the row.
    EXPECT_GT(shot.pixelColor(14, 14).alpha(), 250);
    EXPECT_EQ(shot.pixelColor(45, 40).alpha(), 0);
}

} // namespace
