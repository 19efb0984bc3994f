// The pan knob: angles of points, the angle-value mapping with its dead zone,
// the tracking styles with the fine modifier, the width ring and learns.
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "platform/app/NotificationCenter.h"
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

class Knob : public korvo::test::OffscreenTest {
protected:
    void SetUp() override
    {
        auto& d = korvo::app::UserDefaults::standard();
        d.setInteger(korvo::prefkey::kMIDIHotMapKeyModifier, modifier::command);
        d.setInteger(korvo::prefkey::kControlFineResolutionKeyModifier, modifier::option);
        d.setInteger(korvo::prefkey::kKnobMouseTrackingStyle, 2);
        knob = std::make_shared<KRVLimitedPannerKnob>(Rect{{20, 20}, {40, 41}}, "LargeSize", &host);
        knob->setTarget(&panner);
        knob->setAction("panChanged:");
        knob->setWidthControlSelector("widthChanged:");
        host.addSubview(knob);
    }
    MouseEvent at(Point p, std::uint32_t modifiers = 0) const
    {
        MouseEvent e;
        e.location = p;
        e.modifierFlags = modifiers;
        return e;
    }
    Point onCircle(double screenAngle, double r) const
    {
        const double a = screenAngle * std::numbers::pi / 180;
        const Point c = knob->centerPoint();
        return {c.x + r * std::cos(a), c.y - r * std::sin(a)};
    }
    KRVPseudoViewContainerView host{{{0, 0}, {100, 100}}};
    RecordingControlHandler panner;
    std::shared_ptr<KRVLimitedPannerKnob> knob;
};

TEST_F(Knob, AnglesOfPointsAboutTheCentre)
{
    const Point c = knob->centerPoint();
    EXPECT_EQ(c, (Point{40, 35})); // the skin's centre plus the origin
    const struct {
        Point offset;
        double screen, unflipped;
    } cases[] = {
        {{10, 0}, 0, 0},    {{0, -10}, 90, 270}, {{-10, 0}, 180, 180}, {{0, 10}, 270, 90},
        {{10, -10}, 45, 315}, {{0, 0}, 90, 90}, // straight above is up, and so is the centre itself
    };
    for (const auto& k : cases) {
        const Point p{c.x + k.offset.x, c.y + k.offset.y};
        EXPECT_DOUBLE_EQ(knob->calculateAngleForPoint(p, true), k.screen) << k.offset.x << "," << k.offset.y;
        EXPECT_DOUBLE_EQ(knob->calculateAngleForPoint(p, false), k.unflipped) << k.offset.x << "," << k.offset.y;
    }
}

TEST_F(Knob, ValuesAndAnglesMapOverTheArcWithADeadZone)
{
    EXPECT_EQ(knob->angle(), 225);
    knob->setValue(std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(knob->angle(), -45); // stored without wrapping
    knob->setAngle(90);
    EXPECT_NEAR(knob->value(), std::sqrt(2.0) / 2, 1e-12);
    knob->setMin(-1);
    knob->setMax(1);
    knob->setAngle(90);
    EXPECT_NEAR(knob->value(), 0, 1e-12);
    knob->setAngle(330); // legal, near the right end
    EXPECT_NEAR(knob->value(), 2 * (1 - 15.0 / 270) - 1, 1e-12);
    knob->setAngle(280); // the dead zone: the value goes to the nearer end, the knob with it
    EXPECT_EQ(knob->value(), 1);
    EXPECT_DOUBLE_EQ(knob->angle(), -45);
    knob->setValue(5);
    EXPECT_EQ(knob->value(), 1);
    EXPECT_FALSE(knob->isAngleLegal(270));
    EXPECT_TRUE(knob->isAngleLegal(-45));
}

// A flick from the middle jumped the angle into the dead zone: the pan went
// to the right end while the knob stayed drawn in the middle, and the next
// small step took the pan back to the middle.
TEST_F(Knob, AFastDragIntoTheDeadZoneDrawsTheKnobAtTheEndItsValueWentTo)
{
    knob->setMin(-1);
    knob->setMax(1);
    struct Case {
        double from, to, value, angle;
    };
    for (const Case& c : {Case{90, 270, 1, -45}, Case{120, 240, -1, 225}, Case{200, 300, -1, 225}}) {
        SCOPED_TRACE(c.to);
        knob->setAngle(c.from);
        knob->setAngle(c.to);
        EXPECT_EQ(knob->value(), c.value);
        EXPECT_DOUBLE_EQ(knob->angle(), c.angle);
        knob->setAngle(knob->angle() + (c.value > 0 ? 3 : -3)); // one step back into the arc
        EXPECT_NEAR(knob->value(), c.value * (1 - 2 * 3.0 / 270), 1e-12);
    }
}

TEST_F(Knob, LinearTrackingTurnsThreeDegreesAPointOneWithTheFineModifier)
{
    knob->setAngle(90);
    const Point c = knob->centerPoint();
    host.mouseDown(at(c)); // on the knob: the knob jumps to the pointer (straight up)
    EXPECT_EQ(knob->angle(), 90);
    EXPECT_EQ(panner.count("panChanged:"), 1);
    MouseEvent e = at({c.x + 10, c.y});
    host.mouseDragged(e);
    EXPECT_DOUBLE_EQ(knob->angle(), 60); // clockwise
    e = at({c.x + 20, c.y}, modifier::option);
    host.mouseDragged(e);
    EXPECT_DOUBLE_EQ(knob->angle(), 50);
    e = at({c.x + 20, c.y - 10}); // up also turns clockwise
    host.mouseDragged(e);
    EXPECT_DOUBLE_EQ(knob->angle(), 20);
    EXPECT_EQ(panner.count("panChanged:"), 4);
    host.mouseUp(e);
    // A drag after the release does nothing.
    knob->mouseDraggedToPoint(e.location, c);
    EXPECT_EQ(panner.count("panChanged:"), 4);
}

TEST_F(Knob, CircularTrackingFollowsThePointerAndIgnoresJumps)
{
    korvo::app::UserDefaults::standard().setInteger(korvo::prefkey::kKnobMouseTrackingStyle, 0);
    korvo::app::NotificationCenter::defaultCenter().post(kPrefsKnobTypeChangedNotification);
    ASSERT_EQ(knob->knobMovementType(), 0);
    knob->setMin(-1);
    knob->setMax(1);
    host.mouseDown(at(onCircle(100, 5)));
    EXPECT_NEAR(knob->angle(), 100, 1e-9);
    MouseEvent e = at(onCircle(80, 5));
    host.mouseDragged(e);
    EXPECT_NEAR(knob->angle(), 80, 1e-9);
    host.mouseUp(e);

    // A step across 0/360 (359 to 1 degrees) counts as a jump: no change.
    knob->setAngle(10);
    Point from = onCircle(359, 5), to = onCircle(1, 5);
    knob->_setMouseDown(true);
    knob->mouseDraggedToPoint(to, from);
    EXPECT_NEAR(knob->angle(), 10, 1e-9);
}

TEST_F(Knob, TheRingSetsTheWidth)
{
    knob->setShowWidthControl(true);
    const struct {
        double unflippedAngle, width;
    } cases[] = {{180, 0.14}, {0, 0.86}, {60, 1}, {120, 0}, {270, (270.0 - 145) / 250}};
    for (const auto& k : cases) {
        // Unflipped angles run clockwise on screen: the point is mirrored in y.
        const Point onScreen = onCircle(-k.unflippedAngle, 17);
        host.mouseDown(at(onScreen));
        EXPECT_NEAR(knob->width(), k.width, 1e-9) << k.unflippedAngle;
        host.mouseUp(at(onScreen));
    }
    EXPECT_EQ(panner.count("widthChanged:"), 5);
    EXPECT_EQ(panner.count("panChanged:"), 0);

    // A drag from the ring edits the width by the dragged amount / 250.
    knob->setWidth(0.5);
    host.mouseDown(at(onCircle(-200, 17)));
    knob->setWidth(0.5);
    MouseEvent e = at({onCircle(-200, 17).x + 25, onCircle(-200, 17).y});
    host.mouseDragged(e);
    EXPECT_NEAR(knob->width(), 0.5 + 75.0 / 250, 1e-9);
    host.mouseUp(e);
}

TEST_F(Knob, LearnPressesChangeNothingAndSmallKnobsHaveNoLabels)
{
    knob->setShowWidthControl(true);
    knob->setAngle(90);
    host.mouseDown(at(onCircle(0, 5), modifier::command));
    EXPECT_EQ(panner.count("beginHotMap:"), 1);
    EXPECT_EQ(knob->angle(), 90);
    EXPECT_EQ(knob->width(), 1);
    EXPECT_EQ(panner.count("panChanged:"), 0);

    KRVLimitedPannerKnob small({{0, 0}, {24, 21}}, "SmallSize", &host);
    EXPECT_FALSE(small.drawsLabels());
    EXPECT_TRUE(knob->drawsLabels());
    EXPECT_EQ(small.radius(), 8);
}

} // namespace
