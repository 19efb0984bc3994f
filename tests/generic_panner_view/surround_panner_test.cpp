// The surround panner control: azimuth, distance and elevation, the knob's
// place, and what a drag posts with and without modifier keys.
#include "generic_panner_view/KorvoSurroundPannerView.h"

#include "platform/app/NotificationCenter.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace korvo;
using core::Point;

namespace {

// Modifier bits for the last argument of mouseDrag. A drag without that argument is the plain one,
// which moves angle and distance together.
constexpr std::uint32_t shift = 0x20000, control = 0x40000, option = 0x80000;

// Puts one 200 by 200 panner in a window and counts, by notification name, what it posts. Tests
// drive the panner with synthetic mouse events, then compare both its state and the counts in
// `posted`.
class UiSurroundPanner : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        window.setTitle("Surround");
        panner = new KorvoSurroundPannerView({{0, 0}, {200, 200}}, window.contentView());
        window.setContentSize({200, 200});
        panner->move(0, 0);
        window.show();
        // Observes only notifications sent by this panner. The handles go into a member declared
        // after `posted`, so they are destroyed before the map the callbacks write to.
        for (std::string_view name : {kPannerAngleChangedNotification, kPannerDistanceChangedNotification,
                                      kPannerAngleAndDistanceChangedNotification,
                                      kPannerElevationChangedNotification})
            observations.push_back(app::NotificationCenter::defaultCenter().observe(
                name, panner, [this](const app::Notification& n) { ++posted[n.name]; }));
    }
    Point centre() const { return panner->centerPoint(); }

    ui::Window window;
    KorvoSurroundPannerView* panner = nullptr;
    std::map<std::string, int> posted;
    std::vector<app::NotificationCenter::Observation> observations;
};

} // namespace

TEST_F(UiSurroundPanner, AzimuthsAndDrawingAnglesTurnIntoEachOther)
{
    struct Case {
        double azimuth, drawing, back;
    };
    // The drawing angle is 90 minus the azimuth, brought into 0 to 360: azimuth -90 gives 180, and
    // 180 gives -90, which becomes 270.
    for (const Case& c : {Case{0, 90, 0}, Case{-90, 180, -90}, Case{180, 270, 180}, Case{45, 45, 45}}) {
        panner->setAngle(c.azimuth);
        EXPECT_DOUBLE_EQ(panner->drawingAngle(), c.drawing) << c.azimuth;
        EXPECT_DOUBLE_EQ(panner->angle(), c.back) << c.azimuth;
    }
    // By the same rule 90.05 would be azimuth -0.05. The exact comparison with 0 shows that a
    // drawing angle this close to straight ahead snaps to it.
    panner->setDrawingAngle(90.05);
    EXPECT_EQ(panner->angle(), 0);

    // Ahead, at the rim: the knob straight above the centre.
    panner->setAngle(0);
    panner->setDistance(1);
    EXPECT_NEAR(panner->knobCentre().x, centre().x, 1.0);
    EXPECT_LT(panner->knobCentre().y, centre().y - 50);

    // Values out of range are limited, not refused: 1.5 becomes 1 and -1.2 becomes 0.
    panner->setDistance(1.5);
    panner->setElevation(-1.2);
    EXPECT_EQ(panner->distance(), 1);
    EXPECT_EQ(panner->elevation(), 0);
    // Points have y growing downwards while drawing angles run counter-clockwise, so a point above
    // the centre must give 90 and one below it 270.
    EXPECT_EQ(panner->calculateAngleForPoint({centre().x, centre().y - 40}), 90);
    EXPECT_EQ(panner->calculateAngleForPoint({centre().x, centre().y + 40}), 270);
}

TEST_F(UiSurroundPanner, DraggingTheKnobWithAndWithoutModifiers)
{
    panner->setAngle(0);
    panner->setDistance(0.5);
    const Point knob = panner->knobCentre();

    // A press away from the knob and the triangle does nothing.
    test::mousePress(*panner, {centre().x - 60, centre().y + 60});
    EXPECT_FALSE(panner->isHighlighted());
    test::mouseRelease(*panner, {centre().x - 60, centre().y + 60});

    // Plain: angle and distance together.
    test::mousePress(*panner, knob);
    EXPECT_TRUE(panner->isHighlighted());
    test::mouseDrag(*panner, {centre().x + 50, centre().y});
    // A count of 1 also shows that neither the setters nor the press posted under this name.
    EXPECT_EQ(posted[std::string(kPannerAngleAndDistanceChangedNotification)], 1);
    EXPECT_NEAR(panner->drawingAngle(), 0, 1.0);
    // The pointer is 50 from the centre, but 6 is added before dividing by the radius. With a
    // radius of 80 the distance would be 0.7.
    EXPECT_NEAR(panner->distance(), (50 + 6) / panner->radius(), 0.02);

    // Control pointing more than 90 degrees away: the distance stays, but is announced.
    const double distance = panner->distance();
    // Still the same press: the last drag left the knob at drawing angle 0 and the pointer is now
    // at 180.
    test::mouseDrag(*panner, {centre().x - 50, centre().y}, control);
    EXPECT_EQ(posted[std::string(kPannerDistanceChangedNotification)], 1);
    EXPECT_EQ(panner->distance(), distance);

    // Shift: the angle only.
    test::mouseDrag(*panner, {centre().x, centre().y - 50}, shift);
    EXPECT_EQ(posted[std::string(kPannerAngleChangedNotification)], 1);
    EXPECT_NEAR(panner->drawingAngle(), 90, 1.0);
    EXPECT_EQ(panner->distance(), distance);
    test::mouseRelease(*panner, {centre().x, centre().y - 50});

    // Option: a quarter of the movement.
    panner->setAngle(0);
    panner->setDistance(0.5);
    const Point start = panner->knobCentre();
    test::mousePress(*panner, start);
    test::mouseDrag(*panner, {start.x + 80, start.y}, option);
    // The 80 points to the right count as 20. If the knob started 40 above the centre, it would
    // turn by atan2(20, 40), about 26.6 degrees, and end near 63.4.
    EXPECT_NEAR(panner->drawingAngle(), 90 - std::atan2(20, centre().y - start.y) * 180 / M_PI, 1.0);
    test::mouseRelease(*panner, start);
}

TEST_F(UiSurroundPanner, TheTriangleSetsTheElevationOnTheRightHalfOnly)
{
    panner->setElevation(0);
    // The triangle is read after the elevation is set, and the middle of its bounds is used as the
    // place to grab it.
    const core::Rect triangle = panner->elevationTriangle().bounds();
    const Point grip{triangle.origin.x + triangle.size.width / 2, triangle.origin.y + triangle.size.height / 2};
    test::mousePress(*panner, grip);
    ASSERT_TRUE(panner->changingElevation());
    const double r = 80;
    // The pointer is 45 degrees above the horizontal on the right; 45 of 90 degrees makes an
    // elevation of 0.5.
    test::mouseDrag(*panner, {centre().x + r * std::cos(M_PI / 4), centre().y - r * std::sin(M_PI / 4)});
    EXPECT_NEAR(panner->elevation(), 0.5, 0.02);
    EXPECT_EQ(posted[std::string(kPannerElevationChangedNotification)], 1);
    // Unlike the Control drag that keeps its distance, a drag here is not announced either, so the
    // count must stay at 1.
    test::mouseDrag(*panner, {centre().x - r, centre().y - 5}); // the left half
    EXPECT_NEAR(panner->elevation(), 0.5, 0.02);
    EXPECT_EQ(posted[std::string(kPannerElevationChangedNotification)], 1);
    test::mouseRelease(*panner, grip);
    EXPECT_FALSE(panner->changingElevation());
}
