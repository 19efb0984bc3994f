// Level meters: the level-to-bar mapping, incremental updates, the clip
// light's states, clearing, moving, and the console's list of active meters.
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/MixerView/Meters/KRVMeterBase.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <limits>
#include <set>

using korvo::core::Point;
using korvo::core::Rect;
using korvo::test::pixelIs;

namespace {

// Feeds level meters readings in decibels and checks three results: the bar lengths they compute,
// the rectangles they ask to have repainted, and the pixels they draw into an offscreen image.
// Console records which meters are active, and Group supplies a plain blue background, so an unlit
// pixel is easy to tell from a lit one. The order of calls matters: a meter compares a reading
// with the one before it, and asking for the repaint rectangles uses up the pending change.
constexpr double kSilence = std::numeric_limits<double>::infinity();

class Console : public KRVPseudoViewContainerView, public KRVMeterHost {
public:
    Console() : KRVPseudoViewContainerView({{0, 0}, {100, 200}}) {}
    // The set makes repeated calls harmless: activating a meter twice keeps one entry, and
    // removing an absent one does nothing.
    void setMeter(KRVMeterBase* meter, bool active) override
    {
        if (active)
            active_.insert(meter);
        else
            active_.erase(meter);
    }
    std::set<KRVMeterBase*> active_;
};

// A group whose cached picture is one plain colour.
class Group : public KRVBackgroundCached {
public:
    explicit Group(Point origin) : origin_(origin)
    {
        QImage image(100, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0, 0, 255));
        cache_ = korvo::ui::Image(image);
        cache_.setFlipped(true);
    }
    const korvo::ui::Image& backgroundCache() override { return cache_; }
    // Nothing to redraw, since the picture is filled once in the constructor.
    void updateBackgroundCache() override {}
    Point backgroundOrigin() const override { return origin_; }

private:
    Point origin_;
    korvo::ui::Image cache_;
};

// Draws the element's whole frame on white, whatever rectangles it asked to repaint before, so the
// pixels show its current state.
QImage shoot(KRVPseudoViewBase& e)
{
    QImage image(100, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    korvo::ui::Graphics g(p, 200, true);
    g.setAntialiasing(false);
    e.drawRect(g, e.frame());
    return image;
}

class Meters : public korvo::test::OffscreenTest {
protected:
    // As a fixture member it outlives the meters local to a test, which take themselves off its
    // list when they go.
    Console console;
};

TEST_F(Meters, LevelsMapToTheFadersScaleAndNothingBelowMinus60)
{
    KRVMeterBase meter({{0, 0}, {100, 5}}, &console);
    // The bar's share is the square root of the amplitude: -20 dB is 0.1, whose root 0.31623 gives
    // 31.623 of 100 pixels. Silence is positive infinity here, yet it must give 0 and not a full
    // bar like +3.
    const struct {
        double level, expected;
    } cases[] = {{kSilence, 0}, {-61, 0}, {-60, 3.1623}, {-20, 31.623}, {-6, 70.795}, {0, 100}, {3, 100}};
    for (const auto& c : cases)
        EXPECT_NEAR(meter.pixelForValue(c.level, 100), c.expected, 1e-3) << c.level;
    meter.setMinValue(0.01); // a lower bound of -40 dB: no cut-off at -60 any more
    // The root of -30 dB is 0.17783; less the bound 0.01 and divided by the remaining 0.99, it
    // gives about 16.95 pixels.
    EXPECT_NEAR(meter.pixelForValue(-30, 100), (std::sqrt(std::pow(10, -1.5)) - 0.01) / 0.99 * 100, 1e-9);
    EXPECT_GT(meter.pixelForValue(-61, 100), 0);
    meter.setMinValue(0); // under 0.001: no lower bound again
    EXPECT_EQ(meter.pixelForValue(-61, 100), 0);
}

TEST_F(Meters, OnlyChangedReadingsRepaintAndOnlyTheChangedSpan)
{
    KRVMeterBase meter({{10, 20}, {80, 5}}, &console);
    meter.setValue(-6, -6);
    auto asked = meter.updateMeterDisplayInRect(meter.frame());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].origin.x, 10);
    // From an empty bar to -6 dB: 80 * 0.70795 + 1 is about 57.6 points.
    EXPECT_NEAR(asked[0].size.width, 80 * 0.70795 + 1, 1e-3); // the peak moved: up to it, plus one
    meter.setValue(-6, -6);
    EXPECT_TRUE(meter.updateMeterDisplayInRect(meter.frame()).empty());
    meter.setValue(-20, -6);
    asked = meter.updateMeterDisplayInRect(meter.frame());
    ASSERT_EQ(asked.size(), 1u);
    // The peak stays at -6, so only the bar's end moves, from about 66.6 back to 35.3.
    EXPECT_NEAR(asked[0].origin.x, 10 + 80 * 0.31623, 1e-3); // just the span between old and new ends
    EXPECT_NEAR(asked[0].size.width, 80 * (0.70795 - 0.31623), 1e-3);
}

TEST_F(Meters, HorizontalBarsAreLitUpToTheLevelAndShowTheCacheBeyond)
{
    Group group({0, 0});
    KRVMeterBase meter({{10, 20}, {80, 5}}, &console);
    meter.setBackgroundView(&group);
    // A full bar first, so that the drop to -20 has to uncover the background again: the bar now
    // ends near x = 35, between the two pixels tested.
    meter.setValue(0, 0);
    meter.setValue(-20, -20);
    const QImage shot = shoot(meter);
    const QColor lit = KRVPseudoViewBase::qcolor(ColorScheme::quilletMeterColor());
    EXPECT_TRUE(pixelIs(shot, 12, 22, lit, 1));
    EXPECT_TRUE(pixelIs(shot, 70, 22, QColor(0, 0, 255)));
}

TEST_F(Meters, ClipLightBrightThenDarkThenClickedOff)
{
    Group group({0, 0});
    KRVVerticalMeter meter({{20, 10}, {6, 164}}, true, &console);
    meter.setBackgroundView(&group);
    ASSERT_TRUE(meter.hasClip());
    const Rect clip = meter.clipRect();
    EXPECT_EQ(clip, (Rect{{20, 10}, {6, 5}})); // the skin's rectangle at the meter's origin

    meter.setValue(0.5, 0.5);
    EXPECT_EQ(meter.clipValue(), 1);
    auto asked = meter.updateMeterDisplayInRect(meter.frame());
    EXPECT_EQ(asked.size(), 2u); // the bar and the light
    EXPECT_TRUE(pixelIs(shoot(meter), 22, 12, QColor(255, 0, 0)));

    // The clip value counts readings since the overload: 1 at the overload itself, then one more
    // for each pass, reaching 10 at i = 9. The levels differ each time, so the bar asks for a
    // repaint in every pass.
    for (int i = 1; i <= 9; ++i) {
        meter.setValue(-10 - i, -10 - i);
        asked = meter.updateMeterDisplayInRect(meter.frame());
        EXPECT_EQ(asked.size(), i == 9 ? 2u : 1u) << i; // the light repaints when it darkens
    }
    EXPECT_EQ(meter.clipValue(), 10);
    EXPECT_TRUE(pixelIs(shoot(meter), 22, 12, QColor::fromRgbF(0.75f, 0.18f, 0.18f), 1));

    EXPECT_EQ(meter.mouseDownAtPoint({30, 30}), nullptr); // far from the light
    // The light ends at x = 26 and y = 15, so this click at (27, 16) is one point outside on both
    // axes.
    EXPECT_EQ(meter.mouseDownAtPoint({clip.origin.x + 7, clip.origin.y + 6}), &meter); // within 2 points
    EXPECT_EQ(meter.clipValue(), 0);
    EXPECT_FALSE(pixelIs(shoot(meter), 22, 12, QColor(255, 0, 0)));

    KRVVerticalMeter plain({{40, 10}, {6, 164}}, false, &console);
    plain.setValue(3, 3);
    EXPECT_EQ(plain.clipValue(), 0);
    EXPECT_EQ(plain.mouseDownAtPoint({0, 0}), &plain); // takes any click offered
}

TEST_F(Meters, ClearingMovingAndTheActiveList)
{
    // Held by pointer so that the test can destroy the meter while the console is still there to
    // be checked.
    auto meter = std::make_unique<KRVVerticalMeter>(Rect{{20, 10}, {6, 164}}, true, &console);
    EXPECT_TRUE(console.active_.empty()); // not active until cleared with NO or shown
    meter->clear(false);
    EXPECT_EQ(console.active_.count(meter.get()), 1u);
    meter->setValue(-6, -6);
    meter->clear(true);
    EXPECT_FALSE(meter->isEnabled());
    // A vertical meter counts pixels down from the top, so an empty bar has the full height as its
    // value.
    EXPECT_EQ(meter->pixelValue(), 164); // empty
    EXPECT_TRUE(console.active_.empty());
    meter->clear(false);
    meter->setValue(-6, -6); // the same input as before: nothing changes, no bar
    EXPECT_EQ(meter->pixelValue(), 164);
    EXPECT_TRUE(meter->updateMeterDisplayInRect(meter->frame()).empty());

    const Rect clip = meter->clipRect();
    const double top = meter->meterTop();
    meter->setFrame({{30, 40}, {6, 164}});
    EXPECT_EQ(meter->clipRect().origin, (Point{clip.origin.x + 10, clip.origin.y + 30}));
    EXPECT_EQ(meter->meterTop(), top + 30);
    meter->setFrame({{30, 40}, {6, 164}}); // the same frame: nothing
    EXPECT_EQ(meter->meterTop(), top + 30);

    meter->setHidden(true);
    EXPECT_TRUE(console.active_.empty());
    meter->setHidden(false);
    EXPECT_EQ(console.active_.count(meter.get()), 1u);
    meter.reset(); // a meter that goes leaves the console's list
    EXPECT_TRUE(console.active_.empty());
}

TEST_F(Meters, ARaisedFullEndDrawsPeaksOverZeroInRed)
{
    Group group({0, 0});
    KRVVerticalMeter meter({{20, 10}, {6, 164}}, true, &console);
    meter.setBackgroundView(&group);
    meter.setMaxValue(std::sqrt(1.22)); // red peaks at once, with no frame change first
    // Unity sits at 1 / 1.1045 of the height: 164 / 1.1045 is about 148.5 up from the bottom at
    // 174, so y is about 25.5.
    EXPECT_NEAR(meter.zeroPoint(), 10 + 164 - 164 / std::sqrt(1.22), 1e-9);
    meter.setFrame({{20, 11}, {6, 164}}); // and after one
    EXPECT_GT(meter.zeroPoint(), meter.meterTop());
    meter.setValue(-10, 0.5);
    // The peak's pixel value is relative to the frame, whose top is now 11; adding that gives the
    // image row.
    const int peakY = int(11 + meter.peakPixelValue());
    EXPECT_TRUE(pixelIs(shoot(meter), 22, peakY, QColor(255, 0, 0)));
    meter.setValue(-10, -3);
    const int below = int(11 + meter.peakPixelValue());
    EXPECT_TRUE(pixelIs(shoot(meter), 22, below, KRVPseudoViewBase::qcolor(ColorScheme::quilletGrayEightyColor()), 1));
}

} // namespace
