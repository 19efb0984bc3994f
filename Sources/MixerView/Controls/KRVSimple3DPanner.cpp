/*
 * Runs a round pad with a movable puck, whose place gives an angle and a distance from 0 to 1, and
 * draws an optional width ring around it. mAngle holds degrees counter-clockwise from the right,
 * while angle() and setAngle use degrees clockwise from the top. A press sets mHighlighted when it
 * takes hold of the puck; the drag that follows then moves the puck, or else goes to the base
 * class. The release clears that choice.
 */
#include "Sources/MixerView/Controls/KRVSimple3DPanner.h"

#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "platform/ui/Events.h"
#include "platform/ui/Geometry.h"

#include <cmath>
#include <numbers>

using korvo::core::Point;
using korvo::core::Rect;

namespace {

constexpr double kRadians = std::numbers::pi / 180.0;

// Any tag but "LargeSize" selects the small picture; knobTag follows the same rule, so pad and
// puck match.
std::string_view backgroundTag(std::string_view sizeTag)
{
    return sizeTag == "LargeSize" ? "Background" : "SmallBackground";
}

std::string_view knobTag(std::string_view sizeTag) { return sizeTag == "LargeSize" ? "Knob" : "SmallKnob"; }

// An arc from 145 degrees over the top to `end` (in the flipped view angles
// grow clockwise on screen, so 145 is the lower left and 35 the lower right).
void appendRingArc(korvo::ui::Path& path, Point centre, double radius, double end)
{
    // Lifts an end before the start by one turn: 35 becomes 395, a sweep of 250 degrees, while 145
    // stays and gives an empty arc.
    path.appendArc(centre, radius, 145, end < 145 ? end + 360 : end);
}

} // namespace

KRVSimple3DPanner::KRVSimple3DPanner(const Rect& frame, korvo::ui::View* owningView)
    : KRVSimple3DPanner(frame, "LargeSize", owningView)
{
}

KRVSimple3DPanner::KRVSimple3DPanner(const Rect& frame, std::string_view sizeTag, korvo::ui::View* owningView)
    : KRVPannerBase(frame, skinListPath("default_skin/3DPanner.plist"), backgroundTag(sizeTag), owningView)
{
    // The frame starts empty because the puck's size comes from its own skin entry, read below.
    mKnob = std::make_shared<KRVButtonBase>(Rect{}, skinListPath("default_skin/3DPanner.plist"), knobTag(sizeTag),
                                            owningView);
    korvo::core::Size knobSize;
    if (mKnob->entry().dictionary)
        if (const auto* data = mKnob->entry().dictionary->get<korvo::core::Dictionary>("knobData")) {
            if (const auto* c = data->get<korvo::core::String>("center"))
                if (const auto p = korvo::core::parsePoint(c->utf8()))
                    mKnobCenterPoint = *p;
            if (const auto* r = data->get<korvo::core::Number>("radius"))
                mKnobRadius = r->float64();
            if (const auto* s = data->get<korvo::core::String>("size"))
                if (const auto z = korvo::core::parseSize(s->utf8()))
                    knobSize = *z;
        }
    mKnob->setFrame(korvo::ui::integralRect({{mCenterPoint.x - mKnobCenterPoint.x + 0.5,
                                               mCenterPoint.y - mKnobCenterPoint.y - 0.5},
                                              knobSize}));
    mDistance = 0;
    // Stored 90 is straight up, which angle() reports as 0.
    mAngle = 90;
    QPainterPath circle;
    circle.addEllipse(QPointF(mCenterPoint.x, mCenterPoint.y), mRadius, mRadius);
    knobPath = circle;
    mRefreshRect = mFrame;
    addSubview(mKnob);
}

KRVSimple3DPanner::~KRVSimple3DPanner() = default;

double KRVSimple3DPanner::angle() const
{
    // Stored 0 (right) gives 90, 180 (left) gives -90, and 300 gives -210, folded to 150.
    double a = 90 - mAngle;
    if (a < -180)
        a += 360;
    return std::abs(a) <= 0.1 ? 0.0 : a;
}

void KRVSimple3DPanner::setAngle(double angle)
{
    // Angles from -180 to 180 read back through angle(), though 0 is stored as 450 and 120 as -30.
    // Code comparing mAngle must first reduce it to one turn.
    double stored = 90 - angle;
    if (stored > 0)
        stored += 360;
    mAngle = stored;
    moveKnob(mAngle, mDistance);
    invalidate(mRefreshRect);
}

void KRVSimple3DPanner::setDistance(double distance)
{
    // Values outside the range are ignored, not clamped; the negated test also refuses NaN.
    if (!(distance >= 0 && distance <= 1))
        return;
    mDistance = distance;
    moveKnob(mAngle, distance);
    invalidate(mRefreshRect);
}

Point KRVSimple3DPanner::knobCentre() const
{
    const Rect& k = mKnob->frame();
    return {k.origin.x + mKnobCenterPoint.x, k.origin.y + mKnobCenterPoint.y};
}

void KRVSimple3DPanner::moveKnob(double storedAngle, double distance)
{
    const double t = storedAngle * kRadians;
    // Sine is subtracted because y grows downwards: with mRadius 20, angle 90 and distance 1, the
    // puck's centre lands 20 above the pad's.
    mKnob->setFrameOrigin({mCenterPoint.x + distance * mRadius * std::cos(t) - mKnobCenterPoint.x,
                           mCenterPoint.y - distance * mRadius * std::sin(t) - mKnobCenterPoint.y});
}

void KRVSimple3DPanner::updateRefreshRect()
{
    // The ring runs 2 points outside the frame, so redrawing it needs this margin.
    mRefreshRect = mHasWidthControl ? Rect{{mFrame.origin.x - 3, mFrame.origin.y - 3},
                                           {mFrame.size.width + 6, mFrame.size.height + 6}}
                                     : mFrame;
}

void KRVSimple3DPanner::setShowWidthControl(bool show)
{
    KRVPannerBase::setShowWidthControl(show);
    updateRefreshRect();
    invalidate(mRefreshRect);
}

void KRVSimple3DPanner::setEnabled(bool enabled)
{
    KRVPannerBase::setEnabled(enabled);
    invalidate(mRefreshRect);
}

void KRVSimple3DPanner::setFrame(const Rect& frame)
{
    KRVPannerBase::setFrame(frame); // the centre, the pad circle and the puck follow
    updateRefreshRect();
}

korvo::ui::Path KRVSimple3DPanner::ringOutline() const
{
    korvo::ui::Path ring;
    appendRingArc(ring, mCenterPoint, mFrame.size.width / 2 + 2, 35);
    return ring;
}

void KRVSimple3DPanner::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    if (mHasWidthControl && mIsEnabled) {
        // A width of 0.5 ends the wedge at 270, the top; 1 gives 395, brought to 35, and
        // appendRingArc adds the turn back.
        double end = 145 + 250 * mWidth;
        if (end > 360)
            end -= 360;
        korvo::ui::Path wedge;
        appendRingArc(wedge, mCenterPoint, mRadius + 4, end);
        wedge.lineTo(mCenterPoint);
        wedge.close();
        g.fill(wedge, qcolor(ColorScheme::quilletMeterColor()));
        g.stroke(ringOutline(), QColor::fromRgbF(0.2f, 0.2f, 0.2f, 0.8f));
    }
    // The pad goes over the wedge and the puck over the pad, so this order matters.
    drawHelper(g, dirty);
    drawHighlightAndChildren(g, dirty); // the puck
}

KRVPseudoViewBase* KRVSimple3DPanner::mouseDownAtPoint(Point p)
{
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    // Returns before any press state is set, so a learn click neither lights the pad nor takes
    // hold of the puck.
    if (learnModifierHeld()) {
        sendAction("beginHotMap:");
        return this;
    }
    const Rect& k = mKnob->frame();
    const Rect grown{{k.origin.x - 2, k.origin.y - 2}, {k.size.width + 4, k.size.height + 4}};
    mPressedOnKnob = false;
    if (!korvo::ui::pointInRect(p, grown))
        return this; // a drag from here changes the width
    if (mIsEnabled &&
        (mEntry.type == skin::pictureType::onOffPressed || mEntry.type == skin::pictureType::baseHilight)) {
        mHighlighted = true;
        mPressedOnKnob = true;
        toggleState(); // the pad's lit look while the puck is held
    }
    mKnob->mouseDownAtPoint(p);
    invalidate(mRefreshRect);
    return this;
}

void KRVSimple3DPanner::mouseDraggedToPoint(Point& newPoint, Point fromPoint)
{
    if (!mHighlighted) {
        KRVPannerBase::mouseDraggedToPoint(newPoint, fromPoint); // the width, when the ring is shown
        return;
    }
    // The fine modifier scales only the free drag at the end; the Option and Shift branches use
    // the pointer's absolute position.
    const double s = fineModifierHeld() ? 0.25 : 1.0;
    const double dx = (newPoint.x - fromPoint.x) * s, dy = (newPoint.y - fromPoint.y) * s;
    const std::uint32_t flags = KRVPseudoViewHost::currentModifierFlags(mViewObject);
    const Point c = mCenterPoint;

    if (flags & korvo::ui::modifier::option) { // the distance only
        const double phi = calculateAngleForPoint(newPoint);
        // Reduces the stored angle to one turn, the form calculateAngleForPoint returns: -30
        // becomes 330 and 450 becomes 90.
        const double current = std::fmod(360.0f + float(mAngle), 360.0f);
        if (std::abs(phi - current) > 90)
            return;
        const double h = std::hypot(newPoint.x - c.x, newPoint.y - c.y);
        // Beyond the rim counts as the rim: with mRadius 20, a pointer 30 away gives 1, one 5 away
        // 0.25.
        setDistance(std::min(1.0, std::min(mRadius, h) / mRadius));
        sendAction();
        return;
    }
    if (flags & korvo::ui::modifier::shift) { // the angle only
        const double phi = calculateAngleForPoint(newPoint);
        if (phi == 0)
            return;
        mAngle = phi;
        // The round trip keeps the direction, and setAngle also moves the puck and redraws.
        setAngle(angle());
        sendAction();
        return;
    }
    // Moves the puck by the pointer's step, not to the pointer, so it keeps the offset at which it
    // was grabbed.
    Point o{mKnob->frame().origin.x + dx, mKnob->frame().origin.y + dy};
    const Point k{o.x + mKnobCenterPoint.x, o.y + mKnobCenterPoint.y};
    const double theta = calculateAngleForPoint(k);
    double h = std::hypot(k.x - c.x, k.y - c.y);
    if (h > mRadius) { // held on the rim along the pointer's direction
        // With mRadius 20 and the puck's centre dragged 30 to the right, theta is 0 and the puck
        // stops 20 to the right, at distance 1.
        o = {c.x + mRadius * std::cos(theta * kRadians) - mKnobCenterPoint.x,
             c.y - mRadius * std::sin(theta * kRadians) - mKnobCenterPoint.y};
        h = mRadius;
    }
    mAngle = theta;
    mDistance = mRadius > 0 ? std::min(1.0, h / mRadius) : 0.0;
    // Sent after angle and distance are stored, so a target reading them gets the new values; the
    // puck's frame follows afterwards.
    sendAction();
    mKnob->setFrameOrigin(o);
    invalidate(mRefreshRect);
}

void KRVSimple3DPanner::mouseUpAtPoint(Point p)
{
    // Undoes the toggle made on the press. mPressedOnKnob pairs the two, so releasing after a
    // width drag does not toggle here.
    if (mPressedOnKnob)
        toggleState();
    mPressedOnKnob = false;
    mHighlighted = false;
    mKnob->mouseUpAtPoint(p);
    KRVButtonBase::mouseUpAtPoint(p);
    invalidate(mRefreshRect);
}
