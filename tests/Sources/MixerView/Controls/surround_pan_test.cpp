// The surround pan pad: pan angles and distances, the puck's place, drags of
// the puck (free, held on the rim, distance only, angle only) and of the width.
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVSimple3DPanner.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "platform/app/UserDefaults.h"
#include "support/RecordingControlHandler.h"
#include "tests/support/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using korvo::core::Point;
using korvo::core::Rect;
using korvo::ui::MouseEvent;
namespace modifier = korvo::ui::modifier;

namespace {

// Drives a pan pad inside a container view with synthetic mouse events and checks its angle,
// distance, width and puck position, along with the messages a recording target receives. The
// fixture writes the shared user defaults and then builds a fresh pad for each test. Points from
// centerPoint() and knobCentre() go unchanged into the host's events, so both are in host
// coordinates, with y growing downwards. Tests place the puck by setter or by drag and read it
// back; the last one compares rendered pictures.
class SurroundPan : public korvo::test::OffscreenTest {
protected:
    // Defaults go in before the pad exists, so it finds them whether it reads them when built or
    // at a press. Puck and width report to one target under two selectors, so a test can tell them
    // apart by counting.
    void SetUp() override
    {
        auto& d = korvo::app::UserDefaults::standard();
        d.setInteger(korvo::prefkey::kMIDIHotMapKeyModifier, modifier::command);
        d.setInteger(korvo::prefkey::kControlFineResolutionKeyModifier, modifier::control);
        d.setInteger(korvo::prefkey::kKnobMouseTrackingStyle, 2);
        pad = std::make_shared<KRVSimple3DPanner>(Rect{{20, 30}, {50, 50}}, "LargeSize", &host);
        pad->setTarget(&target);
        pad->setAction("panChanged:");
        pad->setWidthControlSelector("widthChanged:");
        host.addSubview(pad);
    }
    MouseEvent at(Point p, std::uint32_t modifiers = 0) const
    {
        MouseEvent e;
        e.location = p;
        e.modifierFlags = modifiers;
        return e;
    }
    // A point at a pan angle (clockwise from up) and a distance from the centre.
    Point atPan(double panAngle, double r) const
    {
        // Angle 0 points up, so sine gives x and cosine gives y, which is subtracted because y
        // grows downwards. An angle of 90 with r 15.75 lands 15.75 right of the centre; 180 with r
        // 18 lands 18 below it.
        const double a = panAngle * std::numbers::pi / 180;
        const Point c = pad->centerPoint();
        return {c.x + r * std::sin(a), c.y - r * std::cos(a)};
    }
    // One whole gesture with the modifiers held from press to release. The release repeats the
    // position of the single drag event, so it adds no movement of its own.
    void drag(Point from, Point to, std::uint32_t modifiers = 0)
    {
        host.mouseDown(at(from, modifiers));
        host.mouseDragged(at(to, modifiers));
        host.mouseUp(at(to, modifiers));
    }
    double puckDistance() const
    {
        const Point k = pad->knobCentre(), c = pad->centerPoint();
        return std::hypot(k.x - c.x, k.y - c.y);
    }
    // The pad is given plain pointers to host and target. Both are declared before it, so they are
    // destroyed after the fixture's own reference to the pad.
    KRVPseudoViewContainerView host{{{0, 0}, {120, 120}}};
    RecordingControlHandler target;
    std::shared_ptr<KRVSimple3DPanner> pad;
};

TEST_F(SurroundPan, ANewPadIsCentredAtAngleZero)
{
    EXPECT_EQ(pad->angle(), 0.0);
    EXPECT_EQ(pad->distance(), 0.0);
    EXPECT_EQ(pad->centerPoint(), (Point{45, 55})); // the skin's centre plus the origin
    EXPECT_DOUBLE_EQ(pad->radius(), 21);
    // The puck may rest up to 0.75 point off the exact centre, which is why later drags start from
    // knobCentre() and not from centerPoint().
    EXPECT_LE(puckDistance(), 0.75);
}

TEST_F(SurroundPan, AnglesRoundTripAndPlaceThePuck)
{
    // At distance 1 the offset is the full radius of 21, so 45 degrees gives 21 * sin 45 = 14.85
    // on each axis. The values 180 and -180 keep their sign although they share one place, and
    // 0.05 reads back as 0.
    pad->setDistance(1);
    const struct {
        double set, answer;
        Point offset; // of the puck's centre from the pad's, on the rim
    } cases[] = {
        {90, 90, {21, 0}},     {-90, -90, {-21, 0}}, {180, 180, {0, 21}}, {-180, -180, {0, 21}},
        {0.05, 0, {0, -21}},   {0, 0, {0, -21}},     {45, 45, {14.85, -14.85}},
        {-135, -135, {-14.85, 14.85}},
    };
    for (const auto& k : cases) {
        pad->setAngle(k.set);
        EXPECT_NEAR(pad->angle(), k.answer, 1e-9) << k.set;
        const Point p = pad->knobCentre(), c = pad->centerPoint();
        EXPECT_NEAR(p.x - c.x, k.offset.x, 0.02) << k.set; // 0.05 degrees is 0.018 on the rim
        EXPECT_NEAR(p.y - c.y, k.offset.y, 0.01) << k.set;
    }
    EXPECT_EQ(target.count("panChanged:"), 0); // setters never tell the target
}

TEST_F(SurroundPan, DistancesOutsideTheRangeAreIgnored)
{
    pad->setAngle(90);
    // The three bad values come after the good one, so clamping would show: 1.5 would leave 1 and
    // -0.1 would leave 0. What stays is 0.5, which puts the puck at 0.5 * 21 = 10.5 points.
    for (double d : {0.5, 1.5, -0.1, std::nan("")}) // only the first is taken
        pad->setDistance(d);
    EXPECT_EQ(pad->distance(), 0.5);
    EXPECT_NEAR(puckDistance(), 10.5, 1e-9);
    pad->setDistance(1);
    EXPECT_NEAR(puckDistance(), 21, 1e-9); // on the rim
}

TEST_F(SurroundPan, DraggingThePuckFollowsThePointerAndHoldsItOnTheRim)
{
    const Point c = pad->centerPoint();
    drag(pad->knobCentre(), {c.x + 10, c.y}); // half way to the right
    EXPECT_NEAR(pad->angle(), 90, 0.5);
    // A tolerance of 0.03 is about 0.6 point on a radius of 21.
    EXPECT_NEAR(pad->distance(), 10 / 21.0, 0.03);
    EXPECT_GE(target.count("panChanged:"), 1);

    // The pointer ends about 10 right of and 40 below the centre, some 41 points out. The distance
    // stops at 1 while the angle still follows the pointer, at roughly 166 degrees. A drag is thus
    // held at the limit, where setDistance() ignores a value beyond it.
    drag(pad->knobCentre(), {pad->knobCentre().x, pad->knobCentre().y + 40}); // far below the pad
    EXPECT_NEAR(pad->distance(), 1.0, 1e-9);
    EXPECT_NEAR(puckDistance(), 21, 1e-6);
    EXPECT_GT(pad->angle(), 90); // towards the bottom right
    EXPECT_LT(pad->angle(), 180);
}

TEST_F(SurroundPan, OptionChangesTheDistanceOnlyAndOnlyNearThePuck)
{
    pad->setAngle(90);
    pad->setDistance(0.5);
    const Point puck = pad->knobCentre();

    // 15.75 / 21 = 0.75. The pointer stays on the puck's own line at 90 degrees, so the distance
    // alone has to change.
    drag(puck, atPan(90, 15.75), modifier::option);
    EXPECT_NEAR(pad->distance(), 0.75, 1e-9);
    EXPECT_EQ(pad->angle(), 90);

    // The first drag has already reported, so the count is compared with its value at this point
    // and not with zero.
    const int before = target.count("panChanged:");
    drag(pad->knobCentre(), atPan(-90, 10), modifier::option); // the opposite side: no change
    EXPECT_NEAR(pad->distance(), 0.75, 1e-9);
    EXPECT_EQ(target.count("panChanged:"), before);
}

TEST_F(SurroundPan, ShiftChangesTheAngleOnly)
{
    pad->setAngle(90);
    pad->setDistance(0.5);
    // A free drag to this point would also set the distance to 18 / 21, about 0.86; with shift it
    // stays 0.5. Straight down reads -180 after a drag, whereas setAngle(180) reads back as 180.
    drag(pad->knobCentre(), atPan(180, 18), modifier::shift);
    EXPECT_NEAR(pad->angle(), -180, 1e-9); // straight down
    EXPECT_EQ(pad->distance(), 0.5);
    EXPECT_NEAR(puckDistance(), 10.5, 1e-9);
}

TEST_F(SurroundPan, ADragBesideThePuckChangesTheWidthWhenTheRingIsShown)
{
    // This point is 15 left of the centre: inside the rim of 21, but clear of the puck, which
    // still rests in the middle.
    const Point beside{pad->centerPoint().x - 15, pad->centerPoint().y};
    drag(beside, {beside.x + 50, beside.y});
    EXPECT_EQ(target.count("widthChanged:"), 0); // no ring: nothing
    EXPECT_EQ(pad->width(), 1);

    pad->setShowWidthControl(true);
    // 25 points to the left give -25 * 3 / 250 = -0.3, taking the width from its initial 1 to 0.7.
    // The gesture sends one report in all.
    drag(beside, {beside.x - 25, beside.y}); // linear tracking: 3 per point, /250
    EXPECT_NEAR(pad->width(), 0.7, 1e-9);
    EXPECT_EQ(target.count("widthChanged:"), 1);
    EXPECT_EQ(pad->angle(), 0); // the puck did not move
    EXPECT_EQ(pad->distance(), 0);
}

TEST_F(SurroundPan, TheLearnModifierStartsALearn)
{
    // The press lands on the puck with the modifier that SetUp stored for learning. It must reach
    // the target as beginHotMap: and not count as a pan.
    host.mouseDown(at(pad->knobCentre(), modifier::command));
    host.mouseUp(at(pad->knobCentre(), modifier::command));
    EXPECT_EQ(target.count("beginHotMap:"), 1);
    EXPECT_EQ(target.count("panChanged:"), 0);
}

// The pad draws its puck where its angle and distance put it, and the width
// ring while it is shown.
TEST_F(SurroundPan, ThePadDrawsThePuckWhereItIsAndTheRingWhileShown)
{
    host.resize(90, 110);
    pad->setShowWidthControl(true);
    pad->setWidth(0.6);
    // The puck's centre is returned with the image because the next call moves the puck. At 0.7 it
    // sits 14.7 points out, so angles 135 and -45 put the two places on opposite sides, far enough
    // apart for separate samples.
    const auto picture = [&](double angle) {
        pad->setAngle(angle);
        pad->setDistance(0.7);
        return std::pair{korvo::test::render(host), pad->knobCentre()};
    };
    const auto [away, awayPuck] = picture(135);
    const auto [shown, puck] = picture(-45);
    korvo::test::saveScreenshot(host, "pad");
    // Compares a 5 x 5 block around the point, and one differing pixel is enough. This finds the
    // puck without fixing its colours.
    const auto differs = [](const QImage& a, const QImage& b, Point at) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (a.pixel(int(at.x) + dx, int(at.y) + dy) != b.pixel(int(at.x) + dx, int(at.y) + dy))
                    return true;
        return false;
    };
    EXPECT_TRUE(differs(shown, away, puck)) << "no puck where the pad puts it";
    EXPECT_TRUE(differs(shown, away, awayPuck)) << "the puck is still where it was";

    // The puck stays at -45 and 0.7 here, so the ring is the one thing changed between this
    // picture and `shown`.
    pad->setShowWidthControl(false);
    const QImage withoutRing = korvo::test::render(host);
    EXPECT_NE(withoutRing, shown) << "the ring does not show";
}

} // namespace
