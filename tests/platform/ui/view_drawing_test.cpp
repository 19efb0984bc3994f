// Views draw in their own coordinates, flipped or not; images, text and paths
// land where the interface expects them, checked by pixels.
#include "platform/ui/Graphics.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QFontInfo>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace korvo;
using namespace korvo::ui;
using korvo::test::pixelIs;
using korvo::test::render;

namespace {

class DrawingView : public View {
public:
    DrawingView(bool flipped, std::function<void(Graphics&, View&)> draw) : flipped_(flipped), draw_(std::move(draw))
    {
        resize(100, 100);
    }
    bool isFlipped() const override { return flipped_; }

protected:
    void drawRect(Graphics& g, const core::Rect&) override
    {
        g.setAntialiasing(false);
        g.fillRect(bounds(), Qt::white);
        draw_(g, *this);
    }

private:
    bool flipped_;
    std::function<void(Graphics&, View&)> draw_;
};

const QColor kRed(255, 0, 0), kWhite(255, 255, 255), kGreen(0, 255, 0);

// A 20 x 20 picture: its top half (as seen) green, its bottom half red.
Image twoBandImage()
{
    QImage img(20, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.fillRect(0, 0, 20, 10, kGreen);
    p.fillRect(0, 10, 20, 10, kRed);
    return Image(img);
}

} // namespace

class UiDrawing : public korvo::test::OffscreenTest {};

TEST_F(UiDrawing, FillAtYUpLandsOnTheRowsCountedFromTheBottom)
{
    for (bool flipped : {false, true}) {
        DrawingView v(flipped, [](Graphics& g, View&) { g.fillRect({{10, 10}, {5, 5}}, kRed); });
        const QImage img = render(v);
        // y-up: rows 100 - 15 = 85 to 89; flipped: rows 10 to 14.
        const int top = flipped ? 10 : 85;
        EXPECT_TRUE(pixelIs(img, 12, top, kRed)) << "flipped " << flipped;
        EXPECT_TRUE(pixelIs(img, 12, top + 4, kRed)) << "flipped " << flipped;
        EXPECT_TRUE(pixelIs(img, 12, top - 1, kWhite)) << "flipped " << flipped;
        EXPECT_TRUE(pixelIs(img, 12, top + 5, kWhite)) << "flipped " << flipped;
        EXPECT_TRUE(pixelIs(img, 9, top, kWhite)) << "flipped " << flipped;
    }
}

TEST_F(UiDrawing, SubRectangleImageDrawAtHalfFractionBlendsOverWhite)
{
    // Left half opaque red, right half blue at alpha 0.5.
    QImage src(20, 10, QImage::Format_ARGB32);
    src.fill(Qt::transparent);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            src.setPixelColor(x, y, x < 10 ? QColor(255, 0, 0, 255) : QColor(0, 0, 255, 128));
    const Image image(src);
    DrawingView v(true, [&](Graphics& g, View&) {
        // The 10 x 10 piece on the right, and then the one on the left, both at 0.5.
        image.qimage(); // keep the image alive in the lambda
        Image flipped = image;
        flipped.setFlipped(true);
        g.drawImage(flipped, {{0, 0}, {10, 10}}, {{10, 0}, {10, 10}}, CompositeOp::sourceOver, 0.5);
        g.drawImage(flipped, {{20, 0}, {10, 10}}, {{0, 0}, {10, 10}}, CompositeOp::sourceOver, 0.5);
    });
    const QImage img = render(v);
    // Blue at alpha 128/255, times 0.5, over white.
    const double a = 128.0 / 255.0 * 0.5;
    const QColor blueOverWhite(int(std::lround(255 * (1 - a))), int(std::lround(255 * (1 - a))), 255);
    EXPECT_TRUE(pixelIs(img, 5, 5, blueOverWhite, 1));
    // Opaque red at 0.5 over white.
    EXPECT_TRUE(pixelIs(img, 25, 5, QColor(255, 128, 128), 1));
    EXPECT_TRUE(pixelIs(img, 15, 5, kWhite));
}

TEST_F(UiDrawing, ImagesAreUprightWhenTheirFlippedMarkMatchesTheView)
{
    struct Case {
        bool viewFlipped, imageFlipped;
        QColor topRow;
    };
    const Case cases[] = {
        {false, false, kGreen}, {true, true, kGreen}, {true, false, kRed}, {false, true, kRed}};
    for (const Case& c : cases) {
        Image image = twoBandImage();
        image.setFlipped(c.imageFlipped);
        DrawingView v(c.viewFlipped, [&](Graphics& g, View& view) {
            // At the visual top of the view either way.
            const double y = c.viewFlipped ? 0 : view.height() - 20;
            g.drawImage(image, {{0, y}, {20, 20}});
        });
        const QImage img = render(v);
        EXPECT_TRUE(pixelIs(img, 5, 2, c.topRow)) << c.viewFlipped << c.imageFlipped;
    }
}

TEST_F(UiDrawing, SourceRectanglesAreInTheImagesOwnCoordinates)
{
    // Source (0, 0, 20, 10): the bottom half of an unflipped image, the top half of a flipped one.
    for (bool imageFlipped : {false, true}) {
        Image image = twoBandImage();
        image.setFlipped(imageFlipped);
        DrawingView v(imageFlipped, [&](Graphics& g, View&) { g.drawImage(image, {{0, 0}, {20, 10}}, {{0, 0}, {20, 10}}); });
        const QImage img = render(v);
        const int row = imageFlipped ? 5 : 95;
        EXPECT_TRUE(pixelIs(img, 5, row, imageFlipped ? kGreen : kRed)) << imageFlipped;
    }
}

TEST_F(UiDrawing, PathsFramesAndClipsFollowTheViewsCoordinates)
{
    DrawingView v(false, [](Graphics& g, View&) {
        Path p;
        p.moveTo({0, 0});
        p.lineTo({40, 0});
        p.lineTo({0, 40});
        p.close();
        g.fill(p, kRed); // a triangle in the bottom-left corner
        g.frameRect({{50, 50}, {20, 20}}, kGreen, 2);
        g.save();
        g.clip(core::Rect{{80, 0}, {10, 10}});
        g.fillRect({{70, 0}, {30, 30}}, kRed);
        g.restore();
    });
    const QImage img = render(v);
    EXPECT_TRUE(pixelIs(img, 2, 97, kRed));
    EXPECT_TRUE(pixelIs(img, 35, 70, kWhite));
    EXPECT_TRUE(pixelIs(img, 50, 49, kGreen));  // top-left of the frame (row 100 - 70 = 30..31 is its top)
    EXPECT_TRUE(pixelIs(img, 60, 40, kWhite));  // inside the frame
    EXPECT_TRUE(pixelIs(img, 85, 95, kRed));
    EXPECT_TRUE(pixelIs(img, 75, 95, kWhite));
    EXPECT_TRUE(pixelIs(img, 85, 85, kWhite));
}

TEST_F(UiDrawing, OffscreenImagesDrawInTheirOwnCoordinates)
{
    Image image = Image::blank({10, 10});
    image.draw([](Graphics& g) { g.fillRect({{0, 0}, {10, 2}}, kRed); }); // not flipped: the bottom rows
    EXPECT_TRUE(pixelIs(image.qimage().convertToFormat(QImage::Format_ARGB32), 5, 9, kRed));
    EXPECT_TRUE(pixelIs(image.qimage().convertToFormat(QImage::Format_ARGB32), 5, 0, QColor(0, 0, 0, 0)));
}

TEST_F(UiDrawing, HelveticaResolvesToAMetricCompatibleFamily)
{
    const QFont f = fontNamed("Helvetica", 11);
    EXPECT_EQ(QFontInfo(f).family(), "Liberation Sans");
    EXPECT_EQ(QFontInfo(f).pixelSize(), 11);
    const QFont bold = fontNamed("Helvetica-Bold", 10);
    EXPECT_TRUE(QFontInfo(bold).bold());
    EXPECT_EQ(QFontInfo(bold).family(), "Liberation Sans");
    EXPECT_TRUE(QFontInfo(fontNamed("Helvetica Bold", 10)).bold());
    EXPECT_GT(textWidth("Volume", f), textWidth("Vol", f));
}

// A text too long for its rectangle stays inside it: truncated on one line,
// or wrapped between words onto the lines below when they fit the rectangle.
TEST_F(UiDrawing, TruncatedTextStaysInsideItsRectangle)
{
    struct Case {
        const char* name;
        bool wraps;
        core::Rect box;
        bool severalLines;
    };
    const Case cases[] = {
        {"truncated", false, {{10, 10}, {40, 14}}, false},
        {"wrapped", true, {{10, 10}, {40, 70}}, true},
        {"too low for its lines", true, {{10, 10}, {40, 24}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawingView v(true, [&](Graphics& g, View&) {
            TextAttributes a{fontNamed("Helvetica", 11), Qt::black, TextAlignment::centre, Truncation::tail};
            a.wraps = c.wraps;
            g.drawText("A long name that does not fit", c.box, a);
        });
        const QImage img = render(v);
        const int x0 = int(c.box.origin.x), y0 = int(c.box.origin.y);
        const int x1 = x0 + int(c.box.size.width), y1 = y0 + int(c.box.size.height);
        int lowest = -1; // the lowest row with ink
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                if (img.pixelColor(x, y) == kWhite)
                    continue;
                EXPECT_TRUE(x >= x0 && x < x1 && y >= y0 && y < y1) << x << ", " << y;
                lowest = std::max(lowest, y);
            }
        EXPECT_GE(lowest, y0);
        EXPECT_EQ(lowest >= y0 + 14, c.severalLines) << "lowest ink at " << lowest; // below the first line
    }
}

TEST_F(UiDrawing, SubviewsFollowTheirAutoresizingMasks)
{
    View parent({{0, 0}, {200, 100}}, nullptr);
    View fixedWidth({{10, 10}, {50, 20}}, &parent);
    fixedWidth.setAutoresizingMask(autoresize::maxXMargin | autoresize::height); // 20
    View growing({{10, 40}, {50, 20}}, &parent);
    growing.setAutoresizingMask(autoresize::width);
    View pinned({{150, 70}, {20, 20}}, &parent);
    pinned.setAutoresizingMask(autoresize::minXMargin | autoresize::maxYMargin);
    parent.setFrameSize({220, 130});
    EXPECT_EQ(fixedWidth.frame(), (core::Rect{{10, 10}, {50, 50}}));
    EXPECT_EQ(growing.frame(), (core::Rect{{10, 40}, {70, 20}}));
    // Not flipped: the low y margin is the bottom one and stays; the top margin grows.
    EXPECT_EQ(pinned.frame(), (core::Rect{{170, 70}, {20, 20}}));
}
