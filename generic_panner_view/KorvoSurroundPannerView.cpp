/*
 * Draws a round panner control and turns mouse drags into angle, distance and elevation. The base
 * class paints frames of a three-part background image and keeps the highlight; the derived class
 * adds a movable knob and an elevation triangle near the rim. A press chooses which of the two is
 * held, each drag updates the state and posts a notification, and the release ends the hold.
 * mAngle is a drawing angle, 0 to the right and growing counterclockwise, while setAngle and
 * angle() speak in azimuth, 0 at the top and growing clockwise.
 */
#include "generic_panner_view/KorvoSurroundPannerView.h"

#include "Sources/Model/Document/QuilletUtilities.h"
#include "platform/app/NotificationCenter.h"

#include <QEvent>

#include <cmath>

using korvo::core::Point;
using korvo::core::Rect;

namespace {

// Separate bits, so each can be tested alone; in mouseDragged Control is checked before Shift and
// wins when both are down.
constexpr std::uint32_t kShiftKey = 0x20000;
constexpr std::uint32_t kControlKey = 0x40000;
constexpr std::uint32_t kOptionKey = 0x80000;

bool inside(const Rect& r, Point p)
{
    return p.x >= r.origin.x && p.x <= r.origin.x + r.size.width && p.y >= r.origin.y
           && p.y <= r.origin.y + r.size.height;
}

} // namespace

// --- the knob ------------------------------------------------------------------------------------------

KorvoPannerViewKnob::KorvoPannerViewKnob(const Rect& frame, QWidget* parent) : View(frame, parent) {}

void KorvoPannerViewKnob::setHighlighted(bool on)
{
    // One hold can be reported twice, by the mouse press and by the gesture event, and the second
    // report then costs no redraw.
    if (on == mIsHighlighted)
        return;
    mIsHighlighted = on;
    setNeedsDisplay();
}

void KorvoPannerViewKnob::setBackgroundImage(const korvo::ui::Image& image)
{
    mBackgroundImage = image;
    const korvo::core::Size size = image.size();
    // The image holds three frames side by side, so a sixth of its width is the middle of one
    // frame: 600 by 200 gives the centre (100, 100) and the radius 100.
    mCenterPoint = {size.width / 6, size.height / 2};
    mRadius = size.width / 6;
    mBackgroundImage.setFlipped(true);
    setNeedsDisplay();
}

void KorvoPannerViewKnob::setAngleIndicatorWidth(double width)
{
    mIndicatorWidth = width;
    setNeedsDisplay();
}

void KorvoPannerViewKnob::setAngleIndicatorColor(const QColor& color)
{
    mIndicatorColor = color;
    setNeedsDisplay();
}

void KorvoPannerViewKnob::setDrawingAngle(double degrees)
{
    mAngle = degrees;
    setNeedsDisplay();
}

void KorvoPannerViewKnob::mouseDown(const korvo::ui::MouseEvent&)
{
    if (isEnabled())
        setHighlighted(true);
}

void KorvoPannerViewKnob::mouseUp(const korvo::ui::MouseEvent&) { setHighlighted(false); }

void KorvoPannerViewKnob::changeEvent(QEvent* event)
{
    View::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        setNeedsDisplay();
}

void KorvoPannerViewKnob::drawBackgroundFrame(korvo::ui::Graphics& g, int index, double fraction)
{
    if (mBackgroundImage.isNull())
        return;
    const korvo::core::Size size = mBackgroundImage.size();
    const double frameWidth = size.width / 3;
    g.drawImage(mBackgroundImage, {{0, 0}, {frameWidth, size.height}},
                {{frameWidth * index, 0}, {frameWidth, size.height}}, korvo::ui::CompositeOp::sourceOver, fraction);
}

void KorvoPannerViewKnob::drawRect(korvo::ui::Graphics& g, const Rect&)
{
    drawBackgroundFrame(g, mIsHighlighted ? 1 : 0, isEnabled() ? 1.0 : 0.5);
}

void KorvoPannerViewKnob::drawKnobValueIndicator(korvo::ui::Graphics& g)
{
    const double a = DegreesToRadians(mAngle);
    korvo::ui::Path line;
    line.moveTo(mCenterPoint);
    // y grows downwards, so the sine is subtracted: at 90 degrees the line points up.
    line.lineTo({mCenterPoint.x + std::cos(a) * mRadius, mCenterPoint.y - std::sin(a) * mRadius});
    line.setLineWidth(mIndicatorWidth);
    QColor ink = mIndicatorColor;
    ink.setAlphaF(isEnabled() ? 1.0 : 0.5);
    g.stroke(line, ink);
}

// --- the surround panner ---------------------------------------------------------------------------

KorvoSurroundPannerView::KorvoSurroundPannerView(const Rect& frame, QWidget* parent) : KorvoPannerViewKnob(frame, parent)
{
    // Both images come before setAngle, which places the knob from the radius and centre they
    // determine.
    setBackgroundImage(korvo::ui::Image::named("2DPannerBackground"));
    setKnobImage(korvo::ui::Image::named("2DPannerKnob"));
    setAngle(0);
}

void KorvoSurroundPannerView::setKnobImage(const korvo::ui::Image& image)
{
    mKnobImage = image;
    const korvo::core::Size size = image.size();
    // One of three frames, less one pixel: an image 63 wide gives a knob 20 wide with radius 10.
    mKnobRect = {{0, 0}, {size.width / 3 - 1, size.height}};
    mKnobCenterPoint = {mKnobRect.size.width / 2, mKnobRect.size.height / 2};
    mKnobRadius = mKnobRect.size.width / 2;
    mKnobImage.setFlipped(true);
}

void KorvoSurroundPannerView::setAngle(double azimuth)
{
    // Azimuth 0 becomes 90, 90 becomes 0, and 180 becomes -90 and then 270.
    double drawing = 90 - azimuth;
    if (drawing < 0)
        drawing += 360;
    mAngle = drawing;
    updateUIForDrawingAngle((mRadius - (1 + mKnobRadius)) * mDistance);
}

double KorvoSurroundPannerView::angle() const
{
    // The published range is (-180, 180]: straight behind is 180.
    double azimuth = 90 - mAngle;
    // A drag can leave mAngle at 300, which gives -210 and so azimuth 150.
    if (azimuth <= -180)
        azimuth += 360;
    return (azimuth > -0.1 && azimuth < 0.1) ? 0 : azimuth;
}

void KorvoSurroundPannerView::setDistance(double distance)
{
    // Written as a negated range test so that NaN is refused too; the knob then keeps its place.
    if (!(distance >= 0 && distance <= 1))
        return;
    mDistance = distance;
    // Brings mAngle into the range from -90 up to, but not including, 270, so 270 turns into -90.
    // Code that compares it with an angle from calculateAngleForPoint has to allow for negative
    // values.
    mAngle = 90 - angle();
    updateUIForDrawingAngle((mRadius - (1 + mKnobRadius)) * distance);
}

void KorvoSurroundPannerView::setElevation(double elevation)
{
    if (!(elevation >= -1 && elevation <= 1))
        return;
    mElevation = elevation;
    mHasElevationKnob = false;
    setNeedsDisplay();
}

// r is in pixels. Callers scale the distance by the radius less the knob's radius and one pixel,
// so the knob stays inside the disc at distance 1. The stored origin.y is the knob's lower edge,
// which is why hit testing, knobCentre and drawing subtract its height.
void KorvoSurroundPannerView::updateUIForDrawingAngle(double r)
{
    const double a = DegreesToRadians(mAngle);
    mKnobRect.origin.x = std::floor(std::cos(a) * r + mCenterPoint.x - mKnobCenterPoint.x) + 0.5;
    mKnobRect.origin.y =
        std::floor(mCenterPoint.y - std::sin(a) * r - mKnobCenterPoint.y + mKnobRect.size.height) + 0.5;
    setNeedsDisplay();
}

Point KorvoSurroundPannerView::knobCentre() const
{
    return {mKnobRect.origin.x + mKnobCenterPoint.x,
            mKnobRect.origin.y + mKnobCenterPoint.y - mKnobRect.size.height};
}

Point KorvoSurroundPannerView::rotatePoint(Point p, double a, Point c)
{
    const double dx = p.x - c.x, dy = p.y - c.y;
    return {c.x + dx * std::cos(a) - dy * std::sin(a), c.y + dx * std::sin(a) + dy * std::cos(a)};
}

double KorvoSurroundPannerView::calculateAngleForPoint(Point p, bool flip) const
{
    const double dx = p.x - mCenterPoint.x;
    const double dy = flip ? mCenterPoint.y - p.y : p.y - mCenterPoint.y;
    // A vertical offset would divide by zero; the centre itself counts as 90.
    if (dx == 0)
        return p.y > mCenterPoint.y ? 270 : 90;
    double angle = RadiansToDegrees(std::atan(dy / dx));
    // atan covers only the right half, so points on the left are turned by 180. With the centre
    // (100, 100) and flip set, (50, 50) gives -45 and then 135, while (150, 150) gives -45 and
    // then 315.
    if (p.x < mCenterPoint.x)
        angle += 180;
    if (angle < 0)
        angle += 360;
    return angle;
}

const korvo::ui::Path& KorvoSurroundPannerView::elevationTriangle()
{
    // Built on demand and reused for drawing and hit testing until setElevation clears the flag.
    // The negative angle turns it upwards: elevation 0 sits at the right, 1 at the top.
    if (!mHasElevationKnob) {
        const double a = DegreesToRadians(-90 * mElevation);
        const Point c = mCenterPoint;
        mElevationKnob = {};
        mElevationKnob.moveTo(rotatePoint({c.x + mRadius - 12, c.y}, a, c));
        mElevationKnob.lineTo(rotatePoint({c.x + mRadius - 1, c.y + 6}, a, c));
        mElevationKnob.lineTo(rotatePoint({c.x + mRadius - 1, c.y - 6}, a, c));
        mElevationKnob.close();
        mHasElevationKnob = true;
    }
    return mElevationKnob;
}

void KorvoSurroundPannerView::post(std::string_view name)
{
    korvo::app::NotificationCenter::defaultCenter().post(name, static_cast<const KorvoSurroundPannerView*>(this));
}

void KorvoSurroundPannerView::mouseDown(const korvo::ui::MouseEvent& event)
{
    const Point p = event.location;
    mPreviousMouseLocation = p;
    const Rect hit{{mKnobRect.origin.x, mKnobRect.origin.y - mKnobRect.size.height}, mKnobRect.size};
    // The knob is tested first and wins where it covers the triangle. The grab offset keeps it
    // from jumping to the pointer, and a disabled control never starts tracking.
    if (inside(hit, p)) {
        KorvoPannerViewKnob::mouseDown(event);
        const Point c = knobCentre();
        mKnobOffset = {p.x - c.x, p.y - c.y};
        mTracking = isEnabled();
    } else if (elevationTriangle().contains(p)) {
        KorvoPannerViewKnob::mouseDown(event);
        mChangingElevation = true;
        mTracking = isEnabled();
    }
    if (mTracking && onHeld)
        onHeld(true);
}

void KorvoSurroundPannerView::mouseUp(const korvo::ui::MouseEvent& event)
{
    KorvoPannerViewKnob::mouseUp(event);
    // Called before mChangingElevation is cleared, because the handler reads it to decide which
    // gesture to end.
    if (mTracking && onHeld)
        onHeld(false);
    mTracking = false;
    mChangingElevation = false;
}

void KorvoSurroundPannerView::mouseDragged(const korvo::ui::MouseEvent& event)
{
    if (!mTracking)
        return;
    const Point p = event.location;
    const double f = (event.modifierFlags & kOptionKey) ? 0.25 : 1.0;
    // Option moves at a quarter of the pointer's speed. Without it the previous location cancels
    // out and q is the pointer less the grab offset.
    const Point q{mPreviousMouseLocation.x + f * (p.x - mPreviousMouseLocation.x) - mKnobOffset.x,
                  mPreviousMouseLocation.y + f * (p.y - mPreviousMouseLocation.y) - mKnobOffset.y};
    const double g = calculateAngleForPoint(q);
    const double reach = std::hypot(q.x - mCenterPoint.x, q.y - mCenterPoint.y);
    if (mChangingElevation) {
        double e;
        // Only the right half counts: 45 gives 0.5 and 315 gives -0.5, while the left half is
        // ignored.
        if (g >= 0 && g <= 90)
            e = g / 90;
        else if (g >= 270 && g <= 360)
            e = (g - 360) / 90;
        else
            return;
        setElevation(e);
        post(kPannerElevationChangedNotification);
        setNeedsDisplay();
    } else if (event.modifierFlags & kControlKey) {
        // Adding 360 before the remainder turns a negative mAngle, such as -90, into 270 to match
        // the range of g.
        if (std::fabs(g - std::fmod(360 + mAngle, 360)) <= 90)
            mDistance = std::min(reach, mRadius) / mRadius;
        post(kPannerDistanceChangedNotification);
    } else if (event.modifierFlags & kShiftKey) {
        mAngle = g;
        post(kPannerAngleChangedNotification);
    } else {
        // mKnobRect is not moved here; that happens when setAngle or setDistance is called, as
        // KorvoPannerViewPriv::parameterChanged does.
        mPreviousMouseLocation = q;
        mDistance = std::min(reach + 6, mRadius) / mRadius;
        mAngle = g;
        post(kPannerAngleAndDistanceChangedNotification);
    }
}

void KorvoSurroundPannerView::drawRect(korvo::ui::Graphics& g, const Rect& dirty)
{
    KorvoPannerViewKnob::drawRect(g, dirty);
    // The third frame is laid faintly over the normal or highlighted one, below the knob and the
    // triangle.
    drawBackgroundFrame(g, 2, 0.3);
    if (!mKnobImage.isNull()) {
        const double frameWidth = mKnobImage.size().width / 3;
        const double x = mKnobRect.origin.x + (mIsHighlighted ? 1 : 0);
        g.drawImage(mKnobImage, {{x, mKnobRect.origin.y - 2 * mKnobRadius}, {2 * mKnobRadius, 2 * mKnobRadius}},
                    {{mIsHighlighted ? frameWidth : 0, 0}, {2 * mKnobRadius, 2 * mKnobRadius}},
                    korvo::ui::CompositeOp::sourceOver, isEnabled() ? 1.0 : 0.5);
    }
    g.setAntialiasing(true);
    const korvo::ui::Path& triangle = elevationTriangle();
    g.fill(triangle, mIsHighlighted ? QColor::fromRgbF(0.89, 0.89, 0.63) : QColor(Qt::red));
    g.stroke(triangle, Qt::black);
}
