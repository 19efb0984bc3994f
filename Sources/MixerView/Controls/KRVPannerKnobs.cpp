/*
 * Draws rotary knobs and turns mouse positions into an angle and, when shown, a width on a ring
 * around the knob. The base class finds the knob's centre in the skin entry, decides at the press
 * whether knob or ring was hit, and sends the action or the secondary one after each change. The
 * limited knob adds a value range tied to an arc: setAngle derives the value from the angle, and
 * setValue the angle from the value. The centre, knobPath and the frame share one coordinate
 * system and have to move together.
 */
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"

#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "engine/FaderLaw.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using korvo::core::Point;
using korvo::core::Rect;

namespace {

double mod360(double a)
{
    // std::fmod keeps the sign of its argument, so -30 stays -30 and needs the extra turn to
    // become 330.
    const double m = std::fmod(a, 360.0);
    return m < 0 ? m + 360.0 : m;
}

constexpr double kDegrees = 180.0 / std::numbers::pi;

} // namespace

// --- base knob

KRVPannerBase::KRVPannerBase(const Rect& frame, const std::filesystem::path& file, std::string_view typeTag,
                             korvo::ui::View* owningView)
    : KRVButtonBase(frame, file, typeTag, owningView), mRefreshRect(frame)
{
    if (mEntry.dictionary)
        if (const auto* data = mEntry.dictionary->get<korvo::core::Dictionary>("knobData")) {
            // The skin gives the centre relative to the picture; adding the frame's origin puts it
            // in the coordinates of the mouse points.
            if (const auto* c = data->get<korvo::core::String>("center"))
                if (const auto p = korvo::core::parsePoint(c->utf8()))
                    mCenterPoint = {p->x + frame.origin.x, p->y + frame.origin.y};
            if (const auto* r = data->get<korvo::core::Number>("radius"))
                mRadius = r->float64();
        }
    knobStyleUpdated();
    // The tracking style is cached and refreshed by this notification. The callback captures this,
    // so the destructor has to remove the observer.
    korvo::app::NotificationCenter::defaultCenter().addObserver(
        this, kPrefsKnobTypeChangedNotification, nullptr, [this](const korvo::app::Notification&) { knobStyleUpdated(); });
}

KRVPannerBase::~KRVPannerBase() { korvo::app::NotificationCenter::defaultCenter().removeObserver(this); }

void KRVPannerBase::knobStyleUpdated()
{
    mMovementType = std::int32_t(korvo::app::UserDefaults::standard().integerForKey(korvo::prefkey::kKnobMouseTrackingStyle));
}

void KRVPannerBase::setAngle(double angle)
{
    mAngle = angle;
    invalidate(mRefreshRect);
}

void KRVPannerBase::setShowWidthControl(bool show)
{
    mHasWidthControl = show;
    invalidate(mRefreshRect);
}

void KRVPannerBase::setWidth(double width)
{
    mWidth = width;
    if (mHasWidthControl)
        invalidate(mRefreshRect);
}

double KRVPannerBase::calculateAngleForPoint(Point p, bool flip) const
{
    const double dx = p.x - mCenterPoint.x;
    const double dy = flip ? mCenterPoint.y - p.y : p.y - mCenterPoint.y;
    // A vertical line would divide by zero, so it is answered directly; the centre itself counts
    // as 90.
    if (dx == 0)
        return dy < 0 ? 270 : 90;
    // atan covers only the right half. An offset of (-1, 1) gives -45 and becomes 135 by adding
    // 180, while (1, -1) gives -45 and becomes 315 by adding 360.
    double a = std::atan(dy / dx) * kDegrees;
    if (p.x < mCenterPoint.x)
        a += 180;
    if (a < 0)
        a += 360;
    return a;
}

void KRVPannerBase::setFrame(const Rect& frame)
{
    // The shift is taken from the old frame, so it must be computed before the base class stores
    // the new one. Only the origin counts: a change of size does not recentre the knob.
    const double dx = frame.origin.x - mFrame.origin.x, dy = frame.origin.y - mFrame.origin.y;
    mCenterPoint.x += dx;
    mCenterPoint.y += dy;
    if (knobPath)
        knobPath = knobPath->translated(dx, dy);
    KRVButtonBase::setFrame(frame);
    mRefreshRect = mFrame;
}

void KRVPannerBase::drawKnobValueIndicator(Graphics& g)
{
    const double a = mAngle / kDegrees;
    korvo::ui::Path line;
    line.moveTo(mCenterPoint);
    // The sine is subtracted because y grows downwards, while the knob's angles run
    // counterclockwise.
    line.lineTo({mCenterPoint.x + mRadius * std::cos(a), mCenterPoint.y - mRadius * std::sin(a)});
    g.stroke(line, QColor(0, 0, 0, mIsEnabled ? 255 : 128));
}

void KRVPannerBase::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    KRVButtonBase::drawRect(g, dirty);
    if (skin::intersects(dirty, mFrame))
        drawKnobValueIndicator(g);
}

KRVPseudoViewBase* KRVPannerBase::mouseDownAtPoint(Point p)
{
    if (!mHasWidthControl && !korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    // The ring may be hit up to 4 points outside the frame; without a width control the test above
    // has already limited the press to the frame.
    const Rect grown{{mFrame.origin.x - 4, mFrame.origin.y - 4}, {mFrame.size.width + 8, mFrame.size.height + 8}};
    if (!korvo::ui::pointInRect(p, grown))
        return nullptr;
    if (learnModifierHeld()) {
        sendAction("beginHotMap:");
        return this;
    }
    if (!mIsEnabled)
        return this;
    if (knobPath && knobPath->contains(QPointF(p.x, p.y))) {
        // Besides the pressed look, this flag tells mouseDraggedToPoint that the knob is being
        // turned and not the ring.
        mHighlighted = true;
        invalidate();
        setAngle(calculateAngleForPoint(p));
        sendAction();
        return this;
    }
    // The ring: 250 degrees from the lower left (145) over the top to the
    // lower right (35); the gap at the bottom gives 0 on its left, 1 on its right.
    mHighlighted = false;
    // Measured without the flip, so angles grow clockwise from the right. Straight up is 270: 270
    // - 145 = 125 degrees along the ring, and 125 / 250 gives a width of 0.5.
    const double t = calculateAngleForPoint(p, false);
    if (t > 90 && t <= 145)
        mWidth = 0;
    else if (t > 35 && t <= 90)
        mWidth = 1;
    else
        mWidth = std::clamp(mod360(t - 145 + 360) / 250, 0.0, 1.0);
    if (!mSecondarySelector.empty() && mTarget)
        sendAction(mSecondarySelector);
    if (mHasWidthControl)
        invalidate(mRefreshRect);
    return this;
}

void KRVPannerBase::mouseDraggedToPoint(Point& n, Point f)
{
    if (!mHasWidthControl && !mHighlighted)
        return;
    double delta;
    if (mMovementType == 1 || mMovementType == 2) {
        // Linear tracking: the larger of the two movements counts, at 3 degrees a point or 1 with
        // the fine modifier. Ten points to the right give 30, which turns the knob clockwise by 30
        // degrees or widens the ring by 30 / 250 = 0.12.
        const double step = fineModifierHeld() ? 1 : 3;
        const double dx = n.x - f.x, dy = f.y - n.y;
        delta = std::abs(dx) > std::abs(dy) ? step * dx : step * dy;
    } else {
        delta = calculateAngleForPoint(f) - calculateAngleForPoint(n);
        // A step across the 0 degree line, say from 359 to 1, comes out as 358; such jumps are
        // dropped so that the knob does not leap.
        if (std::abs(delta) > 45)
            delta = 0;
    }
    if (mHasWidthControl && !mHighlighted) {
        mWidth = std::clamp(mWidth + delta / 250, 0.0, 1.0);
        if (!mSecondarySelector.empty())
            sendAction(mSecondarySelector);
        invalidate(mRefreshRect);
        return;
    }
    setAngle(mod360(mAngle - delta + 360));
    sendAction();
}

// --- limited knob

KRVLimitedPannerKnob::KRVLimitedPannerKnob(const Rect& frame, korvo::ui::View* owningView)
    : KRVLimitedPannerKnob(frame, "LargeSize", owningView)
{
}

KRVLimitedPannerKnob::KRVLimitedPannerKnob(const Rect& frame, std::string_view sizeTag, korvo::ui::View* owningView)
    : KRVPannerBase(frame, skinListPath("default_skin/PannerKnob.plist"), sizeTag, owningView),
      mDrawLabels(sizeTag == "LargeSize"), mMaxValue(kMaxFaderValue)
{
    mAngle = mLowerLimit;
    QPainterPath circle;
    // Uses the centre and radius that the base constructor has read from the skin; setFrame moves
    // the path along later.
    circle.addEllipse(QPointF(mCenterPoint.x, mCenterPoint.y), mRadius, mRadius);
    knobPath = circle;
    labelAttributes();
}

const korvo::ui::TextAttributes& KRVLimitedPannerKnob::labelAttributes()
{
    static const korvo::ui::TextAttributes attributes{
        korvo::ui::fontNamed("Helvetica", 10), qcolor(ColorScheme::quilletGrayLabelColor()),
        korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
    return attributes;
}

double KRVLimitedPannerKnob::sweep() const
{
    // The length of the legal arc in degrees. Turning clockwise from a lower limit of 225 to an
    // upper one of 315 gives 225 - 315 + 360 = 270.
    return mIsClockwise ? mod360(mLowerLimit - mUpperLimit + 360) : mod360(mUpperLimit - mLowerLimit + 360);
}

bool KRVLimitedPannerKnob::isAngleLegal(double angle) const
{
    const double a = mod360(angle + 360);
    // The legal arc is taken to pass through 0 degrees, so either comparison is enough: with 225
    // and 315, only angles strictly between them are refused. If clockwise limits were not in that
    // order, no angle would be refused.
    return mIsClockwise ? (a <= mLowerLimit || a >= mUpperLimit) : (a >= mLowerLimit || a <= mUpperLimit);
}

void KRVLimitedPannerKnob::setAngle(double angle)
{
    if (isAngleLegal(angle)) {
        mAngle = angle;
        const double s = sweep();
        double fraction = 0;
        // With clockwise limits 225 and 315, an angle of 90 lies 135 degrees from the upper limit,
        // so the fraction is 1 - 135 / 270 = 0.5. Equal limits make the arc 0 and leave the
        // fraction at 0, avoiding a division by zero.
        if (s != 0)
            fraction = mIsClockwise ? 1 - mod360(angle - mUpperLimit + 360) / s : mod360(angle - mLowerLimit + 360) / s;
        mValue = fraction * (mMaxValue - mMinValue) + mMinValue;
    } else {
        // The dead zone: the value goes to the nearer end, and the knob is
        // drawn there (a fast drag from the middle left it drawn in the
        // middle at a full pan, and the next step went on from the middle).
        if (mValue != mMinValue && mValue != mMaxValue)
            mValue = std::abs(mValue - mMinValue) < std::abs(mMaxValue - mValue) ? mMinValue : mMaxValue;
        // A value already at an end is kept, so dragging on through the gap cannot flip the knob
        // to the opposite end.
        setValue(mValue);
        return;
    }
    invalidate();
}

void KRVLimitedPannerKnob::setValue(double value)
{
    // The limits are sorted first because std::clamp requires low before high and the range may
    // run downwards.
    mValue = std::clamp(value, std::min(mMinValue, mMaxValue), std::max(mMinValue, mMaxValue));
    const double span = std::abs(mMaxValue - mMinValue);
    const double fraction = std::abs(mValue - mMinValue) / (span == 0 ? 1 : span);
    // Not wrapped when clockwise: from 225 over 270 degrees, the full value gives -45, the same
    // direction as 315. isAngleLegal adds a turn before comparing. No action is sent from here, so
    // a target can refresh the knob without being called back.
    mAngle = mIsClockwise ? mLowerLimit - sweep() * fraction : mod360(mLowerLimit + sweep() * fraction);
    invalidate();
}

void KRVLimitedPannerKnob::setEnabled(bool enabled)
{
    KRVPannerBase::setEnabled(enabled);
    // The wedge and the labels are drawn only while enabled, so the area to repaint includes a 2
    // point margin above and below the frame.
    invalidate({{mFrame.origin.x, mFrame.origin.y - 2}, {mFrame.size.width, mFrame.size.height + 4}});
}

void KRVLimitedPannerKnob::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    if (mHasWidthControl && mIsEnabled) {
        // The same scale as the ring in mouseDownAtPoint: 0.5 ends at 270, and 1 at 395, wrapped
        // to 35.
        double end = 145 + 250 * mWidth;
        if (end > 360)
            end -= 360;
        korvo::ui::Path wedge;
        const Point c{mCenterPoint.x, mCenterPoint.y - 1};
        // An end that was wrapped gets its turn back, so the arc runs forwards from 145.
        wedge.appendArc(c, mFrame.size.width / 2 - 1, 145, end < 145 ? end + 360 : end);
        wedge.lineTo(mCenterPoint);
        wedge.close();
        g.fill(wedge, qcolor(korvo::core::colors::orange()));
    }
    // Drawn after the wedge, so that the knob's picture lies over it.
    KRVPannerBase::drawRect(g, dirty);
    if (mIsEnabled && mDrawLabels && skin::intersects(dirty, mFrame)) {
        const double y = mFrame.origin.y + 2 + 2 * mRadius;
        const Rect left{{mFrame.origin.x + 3, y}, {10, 14}}, right{{mFrame.origin.x + 33, y}, {10, 14}};
        korvo::ui::TextAttributes readable = labelAttributes();
        // The colour worked out for the left label serves the right one too.
        readable.color = labelColorFor(*this, left);
        g.drawText(korvo::app::localizedString("L"), left, readable);
        g.drawText(korvo::app::localizedString("R"), right, readable);
    }
}
