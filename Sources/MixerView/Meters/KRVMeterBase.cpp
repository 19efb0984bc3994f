/*
 * Turns level and peak readings in dB into bar positions and repaints only what a reading moved.
 * setValue converts a reading, keeps the previous positions and raises mReadingChanged;
 * updateMeterDisplayInRect consumes that flag and invalidates the part that differs; drawRect then
 * paints the unlit part from the group's cached picture and the lit part as a plain fill. The
 * horizontal meter counts positions from its left edge, the vertical one from its top, so an empty
 * vertical bar sits at the frame's height. A hidden or disabled meter draws nothing and leaves the
 * flag as it is.
 */
#include "Sources/MixerView/Meters/KRVMeterBase.h"

#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Skin/SkinResources.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

using korvo::core::Point;
using korvo::core::Rect;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Silence is +infinity, the largest value there is, so a test such as level > 0 has to rule it out
// first.
bool isSilence(double level) { return level > std::numeric_limits<double>::max(); }

QColor meterColour() { return KRVPseudoViewBase::qcolor(ColorScheme::quilletMeterColor()); }
QColor peakColour() { return KRVPseudoViewBase::qcolor(ColorScheme::quilletGrayEightyColor()); }

} // namespace

KRVMeterBase::KRVMeterBase(const Rect& frame, korvo::ui::View* owningView)
    : KRVPseudoViewBase(frame, owningView), mMinDB(kInfinity)
{
}

KRVMeterBase::~KRVMeterBase()
{
    // The console must not keep updating a meter that is gone.
    setActive(false);
}

void KRVMeterBase::setActive(bool active)
{
    // The cast gives null for a null view or one that is no KRVMeterHost, and the meter is then
    // simply not registered.
    if (auto* host = dynamic_cast<KRVMeterHost*>(mViewObject))
        host->setMeter(this, active);
}

void KRVMeterBase::setMinValue(double v)
{
    mMinValue = v;
    mMinDB = VolumeToDecibels(v);
}

double KRVMeterBase::pixelForValue(double level, double size) const
{
    // An infinite mMinDB means the scale has no lower bound. On the default scale -60 dB itself
    // still gives sqrt(0.001), about 3% of the length, so the bar drops to 0 in one step just
    // below it.
    if (isSilence(mMinDB) && (isSilence(level) || level < -60))
        return 0;
    const double v = DecibelsToVolume(level);
    // With ends 0 and 1 and a size of 100, -20 dB gives sqrt(0.1), about 0.316, hence 31.6; +6 dB
    // gives about 1.41 and is held at 100. The two ends must differ, as their distance is the
    // divisor.
    return std::clamp((v - mMinValue) / (mMaxValue - mMinValue) * size, 0.0, size);
}

void KRVMeterBase::setValue(double level, double peak)
{
    if (level == mValue && peak == mPeakValue)
        return;
    mValue = level;
    mPeakValue = peak;
    // The old positions are saved before the new ones replace them, because the display update
    // measures its repaint span between the two.
    mLastPixelValue = mPixelValue;
    mLastPeakPixelValue = mPeakPixelValue;
    mPixelValue = pixelForValue(level, mFrame.size.width);
    mPeakPixelValue = pixelForValue(peak, mFrame.size.width);
    mReadingChanged = true;
}

std::vector<Rect> KRVMeterBase::updateMeterDisplayInRect(const Rect& r)
{
    if (mIsHidden || !mIsEnabled || !mReadingChanged)
        return {};
    // Lowered before the span is known, so a reading that moved nothing visible is used up as
    // well.
    mReadingChanged = false;
    const double lo = std::min(mLastPixelValue, mPixelValue);
    // With a still peak only the bar's own span counts: 40 to 50 gives 10. If the peak also moves
    // from 60 to 70, the span runs from 40 to the farther peak plus 1 for its line, hence 31.
    const double w = mPeakPixelValue == mLastPeakPixelValue
                         ? std::abs(mLastPixelValue - mPixelValue)
                         : std::max(mLastPeakPixelValue, mPeakPixelValue) - lo + 1;
    if (w == 0)
        return {};
    const Rect changed = skin::intersection(r, {{mFrame.origin.x + lo, mFrame.origin.y}, {w, mFrame.size.height}});
    if (skin::isEmpty(changed))
        return {};
    invalidate(changed);
    return {changed};
}

void KRVMeterBase::clear(bool clearIt)
{
    if (clearIt) {
        // The next changed reading copies these into the previous positions, so the bar then grows
        // from empty.
        mPixelValue = mPeakPixelValue = emptyPosition();
        mLastPixelValue = mLastPeakPixelValue = 0;
        mReadingChanged = false; // the whole meter is repainted empty
    }
    setEnabled(!clearIt);
    invalidate();
    setActive(!clearIt);
}

void KRVMeterBase::setHidden(bool hidden)
{
    mLastPixelValue = mLastPeakPixelValue = emptyPosition();
    setActive(!hidden);
    KRVPseudoViewBase::setHidden(hidden);
}

const QImage& KRVBackgroundCached::backgroundCacheInFormat(QImage::Format format)
{
    const QImage& picture = backgroundCache().qimage();
    // Qt gives an image a new cacheKey when its contents change, so the conversion is repeated
    // only for a redrawn picture or another format. The returned reference shows the new picture
    // after such a call.
    if (mConverted.isNull() || mConverted.format() != format || mConvertedFrom != picture.cacheKey()) {
        mConverted = picture.convertToFormat(format);
        mConvertedFrom = picture.cacheKey();
    }
    return mConverted;
}

void KRVMeterBase::copyBackground(Graphics& g, const Rect& destination, double sourceYOffset)
{
    if (!mBackgroundView || skin::isEmpty(destination))
        return;
    const Point origin = mBackgroundView->backgroundOrigin();
    QPainter& painter = g.painter();
    // Whole pixels, one to one, in the device's format: a copy of rows, not a
    // blend (which the raster engine would spread over its helper threads).
    QImage::Format format = QImage::Format_ARGB32_Premultiplied;
    // The Image device type guarantees that the device is a QImage, which the cast relies on; any
    // other device keeps the premultiplied format.
    if (const QPaintEngine* engine = painter.paintEngine())
        if (QPaintDevice* device = engine->paintDevice(); device && device->devType() == QInternal::Image)
            format = static_cast<QImage*>(device)->format();
    const QImage& picture = mBackgroundView->backgroundCacheInFormat(format);
    const QRectF d = g.toDevice(destination);
    // QRect's corners are inclusive, hence the - 1: edges at 2 and 5 cover pixels 2 to 4, three in
    // all.
    const QRect target(QPoint(qRound(d.left()), qRound(d.top())), QPoint(qRound(d.right()) - 1, qRound(d.bottom()) - 1));
    if (target.isEmpty())
        return;
    const QRectF o = g.toDevice({{origin.x, origin.y - sourceYOffset}, {1, 1}});
    // The source position is the target's distance from the picture's corner: a target at 30 with
    // the corner at 10 reads from column 20. A positive sourceYOffset moves the corner up and so
    // reads further down the picture.
    const QPoint from = target.topLeft() - QPoint(qRound(o.left()), qRound(o.top()));
    painter.save();
    // Source mode replaces the pixels, alpha included; the surrounding save and restore keep that
    // mode from reaching later drawing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(target.topLeft(), picture, QRect(from, target.size()));
    painter.restore();
}

void KRVMeterBase::drawRect(Graphics& g, const Rect& d)
{
    if (mIsHidden || !mIsEnabled)
        return;
    const double x = mFrame.origin.x + mPixelValue;
    // The bar's end splits the dirty rectangle: with the end at 50 and a dirty span of 20 to 70,
    // the picture fills 50 to 70 and the colour 20 to 50.
    copyBackground(g, {{x, d.origin.y}, {d.origin.x + d.size.width - x, d.size.height}});
    if (x - d.origin.x > 0)
        g.fillRect({{d.origin.x, d.origin.y + 1}, {x - d.origin.x, d.size.height - 1}}, meterColour());
    if (mPeakPixelValue != mLastPeakPixelValue) {
        korvo::ui::Path line;
        line.moveTo({mFrame.origin.x + mPeakPixelValue, mFrame.origin.y + 2});
        line.lineTo({mFrame.origin.x + mPeakPixelValue, mFrame.origin.y + mFrame.size.height});
        g.stroke(line, peakColour());
    }
}

// --- vertical meter

KRVVerticalMeter::KRVVerticalMeter(const Rect& frame, bool hasClip, korvo::ui::View* owningView)
    : KRVMeterBase(frame, owningView), meterTop_(frame.origin.y), mClipRect{frame.origin, {}}
{
    const auto root = skin::skinList(skinListPath("default_skin/GainMeter.plist"));
    const auto* list = korvo::core::valueCast<korvo::core::Dictionary>(root.get());
    const auto* entry = list ? list->get<korvo::core::Dictionary>("VerticalOrientation") : nullptr;
    const auto* data = entry ? entry->get<korvo::core::Dictionary>("meterData") : nullptr;
    // Without the skin's data the meter has no clip light, even if one was asked for, and its bar
    // may reach the frame's top.
    if (data) {
        mHasClip = hasClip;
        if (const auto* s = data->get<korvo::core::String>("clipRect"))
            if (const auto r = korvo::core::parseRect(s->utf8()))
                mClipRect = {{r->origin.x + frame.origin.x, r->origin.y + frame.origin.y}, r->size};
        if (const auto* top = data->get<korvo::core::Number>("topLimit"))
            meterTop_ = frame.origin.y + double(top->sint64());
        if (const auto* s = data->get<korvo::core::String>("clipOffset"))
            mClipOffset = korvo::core::parsePoint(s->utf8()).value_or(Point{});
    }
    // Positions count down from the top, so 0 would mean a full bar here.
    mPixelValue = mPeakPixelValue = mLastPixelValue = mLastPeakPixelValue = frame.size.height;
}

Rect KRVVerticalMeter::barRect() const
{
    // For a frame at y 0 of height 164 and a meterTop_ of 10, this is y 11 with height 154, ending
    // one point below the frame.
    return {{mFrame.origin.x + 1, meterTop_ + 1}, {mFrame.size.width - 1, mFrame.size.height - (meterTop_ - mFrame.origin.y)}};
}

double KRVVerticalMeter::zeroPoint() const
{
    // Computed when asked, so that it follows the scale's ends as well as the
    // frame (a raised full end must put peaks over 0 dB in red from the start).
    return mFrame.origin.y + mFrame.size.height - pixelForValue(0, mFrame.size.height);
}

void KRVVerticalMeter::setValue(double level, double peak)
{
    if (level == mValue && peak == mPeakValue)
        return;
    mValue = level;
    mPeakValue = peak;
    mLastPixelValue = mPixelValue;
    mLastPeakPixelValue = mPeakPixelValue;
    mLastClipValue = mClipValue;
    if (mHasClip) {
        const bool over = (!isSilence(level) && level > 0) || (!isSilence(peak) && peak > 0);
        // The count restarts at 1 on every over and then grows by one per changed reading,
        // reaching 10 on the ninth. Equal readings returned above and do not age the light.
        if (over)
            mClipValue = 1;
        else if (mClipValue > 0)
            ++mClipValue;
    }
    const double h = mFrame.size.height;
    // Rounding up shortens the bar to a whole position: at height 164, -20 dB gives 164 - 51.9 =
    // 112.1, hence 113.
    mPixelValue = std::ceil(h - pixelForValue(level, h));
    mPeakPixelValue = std::ceil(h - pixelForValue(peak, h));
    mReadingChanged = true;
}

std::vector<Rect> KRVVerticalMeter::updateMeterDisplayInRect(const Rect& r)
{
    if (mIsHidden || !mIsEnabled || !mReadingChanged)
        return {};
    mReadingChanged = false;
    std::vector<Rect> region;
    if (std::abs(mPixelValue - mLastPixelValue) >= 1 || std::abs(mPeakPixelValue - mLastPeakPixelValue) >= 1)
        region.push_back(barRect());
    // The light changes its look only on entering 1 (bright) and 10 (dark), so the counts between
    // and after ask for no repaint.
    if (mHasClip && ((mClipValue == 1 && mLastClipValue != 1) || (mClipValue == 10 && mLastClipValue <= 9)))
        region.push_back(mClipRect);
    std::vector<Rect> asked;
    for (const Rect& part : region) {
        const Rect inside = skin::intersection(part, r);
        if (!skin::isEmpty(inside)) {
            invalidate(inside);
            asked.push_back(inside);
        }
    }
    return asked;
}

void KRVVerticalMeter::drawRect(Graphics& g, const Rect& d)
{
    if (mIsHidden || !mIsEnabled)
        return;
    // The bar's upper edge never rises above meterTop_: with the frame at 0 and meterTop_ at 10,
    // position 113 gives 113.5 but position 4 gives 10.
    const double top = std::max(meterTop_, mFrame.origin.y + 0.5 + mPixelValue);
    const double u = top - d.origin.y;
    // Only inside the bar's rectangle, which is what a reading repaints: the
    // edges around it stay the group's, whatever the reading.
    if (u > 0)
        copyBackground(g, skin::intersection(barRect(), {{d.origin.x, d.origin.y - 1}, {d.size.width, u}}), 1);
    if (d.size.height - u > 0)
        g.fillRect(skin::intersection({{mFrame.origin.x + 1, mFrame.origin.y - 0.5}, {mFrame.size.width - 1, mFrame.size.height}},
                                      {{d.origin.x, top - 0.5}, {d.size.width, d.size.height - u}}),
                   meterColour());
    const double y = mFrame.origin.y + mPeakPixelValue + 0.5;
    if (y > meterTop_ + 1 && y < d.origin.y + d.size.height) {
        korvo::ui::Path line;
        line.moveTo({mFrame.origin.x + 1, y});
        line.lineTo({mFrame.origin.x + mFrame.size.width - 1, y});
        g.stroke(line, mHasClip && y < zeroPoint() ? QColor(255, 0, 0) : peakColour());
    }
    if (mHasClip && mClipValue > 0) {
        const bool meets = skin::intersects(mClipRect, d);
        // Counts 1 and 10 paint the light even when the dirty rectangle misses it; the other
        // counts paint it only when the two meet, bright up to 9 and dark from 11 on.
        if (mClipValue == 1 || (mClipValue < 10 && meets))
            g.fillRect(mClipRect, QColor(255, 0, 0));
        else if (mClipValue == 10 || meets)
            g.fillRect(mClipRect, QColor::fromRgbF(0.75f, 0.18f, 0.18f));
    }
}

void KRVVerticalMeter::setFrame(const Rect& frame)
{
    if (frame == mFrame)
        return;
    // The light and the bar's top are kept in view coordinates, so they move by the frame's shift,
    // measured before the base class replaces mFrame. A change of size alone leaves both in place.
    mClipRect.origin.x += frame.origin.x - mFrame.origin.x;
    mClipRect.origin.y += frame.origin.y - mFrame.origin.y;
    meterTop_ += frame.origin.y - mFrame.origin.y;
    KRVMeterBase::setFrame(frame);
}

KRVPseudoViewBase* KRVVerticalMeter::mouseDownAtPoint(Point p)
{
    if (mHasClip) {
        const Rect near{{mClipRect.origin.x - 2, mClipRect.origin.y - 2},
                        {mClipRect.size.width + 4, mClipRect.size.height + 4}};
        // Null leaves the click untaken. A light of 6 by 6 accepts clicks in a 10 by 10 area, lit
        // or not.
        if (!korvo::ui::pointInRect(p, near))
            return nullptr;
        clearClip();
    }
    return this;
}

void KRVVerticalMeter::clearClip()
{
    mLastClipValue = mClipValue;
    mClipValue = 0;
    // Repainted here because the display update never asks for a count of 0. The count then stays
    // 0 until the next reading over 0 dB.
    invalidate(mClipRect);
}
