/*
 * The unit's gain and reference distance are kept twice here, as values and as the centre of a
 * round point, and both the setters and a drag update the two together. Only a drag posts the
 * notification. The curve takes two calls: prepareAttenuationData lays out distances from the
 * current plot width and axis range, and plotAttenuationData turns the filled record into a closed
 * shape. The count stored by the first decides which records the second accepts, so set the axis
 * range before preparing.
 */
#include "generic_panner_view/KorvoAttenuationView.h"

#include "platform/app/NotificationCenter.h"
#include "platform/audiounit/Types.h"

#include <QLocale>

#include <cmath>
#include <cstring>

using korvo::core::Point;
using korvo::core::Rect;

namespace {

// The smallest rectangle that covers both.
Rect unionOf(const Rect& a, const Rect& b)
{
    const double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
    const double x1 = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

// Moves every side outward, so the size grows by twice the amount.
Rect grown(const Rect& r, double by)
{
    return {{r.origin.x - by, r.origin.y - by}, {r.size.width + 2 * by, r.size.height + 2 * by}};
}

// The pairs of a record: a count, then (distance, gain) pairs of Float32s.
std::uint32_t countOf(const std::vector<std::uint8_t>& record)
{
    std::uint32_t count = 0;
    // A record too short to hold the count is read as one with no pairs.
    if (record.size() >= 4)
        std::memcpy(&count, record.data(), 4);
    return count;
}

// Pair i starts at byte 4 + 8 * i, so pair 2 is at byte 20. There is no bounds check here; the
// caller must have checked the record's size.
korvo::au::DistanceAttenuationPair pairOf(const std::vector<std::uint8_t>& record, std::uint32_t i)
{
    korvo::au::DistanceAttenuationPair pair;
    std::memcpy(&pair, record.data() + 4 + 8 * std::size_t(i), sizeof pair);
    return pair;
}

} // namespace

KorvoAttenuationView::KorvoAttenuationView(const Rect& frame, QWidget* parent) : KorvoGraphView(frame, parent)
{
    setMarginLeft(32, 24);
    setNumVerticalGridlines(10);
    setNumHorizontalGridlines(6);
    setXMin(0, 1000);
    setHorizontalAxisLabel("Reference Distance (Meters)");
    setVerticalAxisLabel("Gain");
}

// Larger values get fewer decimals: 0.456 gives 0.46, 3.14 gives 3.1, and 57.9 gives 57 because
// values above 10 are cut, not rounded.
std::string KorvoAttenuationView::stringForHorizontalValue(double v) const
{
    const QLocale locale = numberLocale();
    if (v <= minXValue())
        return locale.toString(0.0, 'f', 0).toStdString();
    if (v <= 1)
        return locale.toString(std::round(100 * v) / 100, 'f', 2).toStdString();
    if (v <= 10)
        return locale.toString(std::round(10 * v) / 10, 'f', 1).toStdString();
    return locale.toString(std::floor(v), 'f', 0).toStdString();
}

Rect KorvoAttenuationView::pointSquare() const
{
    return {{mPointCenter.x - mPointRadius, mPointCenter.y - mPointRadius}, {2 * mPointRadius, 2 * mPointRadius}};
}

void KorvoAttenuationView::redrawPoint(const Rect& before)
{
    // The caller takes the old square before it moves the point, otherwise the old drawing would
    // stay on screen. The extra point on each side leaves room for the outline.
    setNeedsDisplayInRect(grown(unionOf(before, pointSquare()), 1));
}

// The gain is not limited to 0 to 1 here; only a drag does that.
void KorvoAttenuationView::setGain(double gain)
{
    const Rect before = pointSquare();
    mGainValue = gain;
    mPointCenter.y = locationForVerticalValue(gain);
    redrawPoint(before);
}

void KorvoAttenuationView::setReferenceDistance(double distance)
{
    const Rect before = pointSquare();
    mReferenceDistanceValue = distance;
    mPointCenter.x = locationForHorizontalValue(distance);
    redrawPoint(before);
}

void KorvoAttenuationView::setMaxDistance(double distance)
{
    setXMin(minXValue(), distance);
    // setXMin keeps the cached background, whose labels still show the old range.
    dropBackgroundCache();
    setNeedsDisplay();
}

bool KorvoAttenuationView::prepareAttenuationData(std::vector<std::uint8_t>& record)
{
    const Rect f = graphFrame();
    // A plot 260 points wide gives 86 pairs. A view narrower than its margins has a negative
    // width, which counts as zero.
    const auto count = std::uint32_t(std::max(0.0, std::floor(f.size.width / 3)));
    if (count == 0) {
        record.clear();
        return false;
    }
    record.assign(korvo::au::distanceAttenuationDataSize(count), 0);
    mDataSize = count;
    std::memcpy(record.data(), &count, 4);
    const double perDivision = f.size.width / double(numVerticalGridlines());
    for (std::uint32_t i = 0; i < count; ++i) {
        // The index is a fraction of grid divisions. With 260 points and 10 divisions a division
        // is 26 points, so pair 26 lies at 78 points, index 3, which is 300 on an axis from 0 to
        // 1000.
        const korvo::au::DistanceAttenuationPair pair{
            float(valueAtHorizontalGridIndex(3.0 * double(i) / perDivision)), 0.0f};
        std::memcpy(record.data() + 4 + 8 * std::size_t(i), &pair, sizeof pair);
    }
    return true;
}

void KorvoAttenuationView::plotAttenuationData(const std::vector<std::uint8_t>& record)
{
    const std::uint32_t count = countOf(record);
    // The count must match the latest preparation, and the size check keeps pairOf inside the
    // record.
    if (count != mDataSize || record.size() < korvo::au::distanceAttenuationDataSize(count))
        return;
    if (!mCurveColor.isValid())
        mCurveColor = QColor::fromRgbF(0.31, 0.37, 0.73, 0.8);
    const Rect f = graphFrame();
    korvo::ui::Path path;
    path.moveTo(f.origin);
    Point previous{f.origin.x, 0};
    bool pending = false;
    double lastX = f.origin.x;
    // Neighbouring points of the same rounded height are skipped to keep the outline short. When a
    // middle point changes height, the last skipped point is added first, so a flat run ends where
    // it did instead of sloping. For heights 50, 50, 50, 47 the third point is added together with
    // the fourth.
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto pair = pairOf(record, i);
        const Point p{locationForHorizontalValue(pair.inDistance), locationForVerticalValue(pair.outGain)};
        if (i == 0 || i + 1 == count) {
            path.lineTo(p);
            pending = true;
        } else if (std::round(p.y) == std::round(previous.y)) {
            pending = true;
        } else {
            if (pending)
                path.lineTo(previous);
            path.lineTo(p);
            pending = false;
        }
        previous = p;
        lastX = p.x;
    }
    // Dropping to the bottom edge before closing makes the fill cover the area under the curve.
    path.lineTo({lastX, f.origin.y});
    path.close();
    mCurvePath = path;
    setNeedsDisplay();
}

int KorvoAttenuationView::curvePointCount() const { return mCurvePath.qt().elementCount(); }

void KorvoAttenuationView::mouseDown(const korvo::ui::MouseEvent& event)
{
    if (!isEnabled())
        return;
    // The base class sets mMouseDown only for a press inside the plot, and the tests below depend
    // on it.
    KorvoGraphView::mouseDown(event);
    const Rect square = pointSquare();
    const Point p = event.location;
    // The hit area is the point's bounding square, edges included. Missing it does not stop a drag
    // from moving the point.
    mPointSelected = mMouseDown && p.x >= square.origin.x && p.x <= square.origin.x + square.size.width
                     && p.y >= square.origin.y && p.y <= square.origin.y + square.size.height;
    redrawPoint(square);
    mHeld = mMouseDown;
    if (mHeld && onHeld)
        onHeld(true);
}

void KorvoAttenuationView::mouseDragged(const korvo::ui::MouseEvent& event)
{
    // A disabled view (no curve from the unit) changes nothing.
    if (!isEnabled())
        return;
    const Rect before = pointSquare();
    const Rect f = graphFrame();
    const Point p = event.location;
    mPointCenter = p;
    // The inverse of locationForVerticalValue, less half a point: with divisions 20 points high,
    // 60.5 points above the bottom is index 3, a gain of 0.5 for 6 divisions.
    mGainValue = valueAtVerticalGridIndex((p.y - f.origin.y - 0.5) / (f.size.height / double(numHorizontalGridlines())));
    // A limited value also pulls the centre back, so the point does not follow the pointer away
    // from the plot.
    if (mGainValue < 0) {
        mGainValue = 0;
        mPointCenter.y = f.origin.y;
    } else if (mGainValue > 1) {
        mGainValue = 1;
        mPointCenter.y = f.origin.y + f.size.height;
    }
    mReferenceDistanceValue =
        valueAtHorizontalGridIndex((p.x - f.origin.x - 0.5) / (f.size.width / double(numVerticalGridlines())));
    if (mReferenceDistanceValue < 0) {
        mReferenceDistanceValue = 0;
        mPointCenter.x = f.origin.x - 0.5 * mPointRadius;
    } else if (mReferenceDistanceValue > maxXValue()) {
        mReferenceDistanceValue = maxXValue();
        mPointCenter.x = locationForHorizontalValue(maxXValue()) - mPointRadius;
    }
    redrawPoint(before);
    // Posted last, so a listener reading the view gets this step's limited values.
    korvo::app::NotificationCenter::defaultCenter().post(kAttenuationDataChangedNotification,
                                                         static_cast<const KorvoAttenuationView*>(this));
}

void KorvoAttenuationView::mouseUp(const korvo::ui::MouseEvent& event)
{
    // No test for being enabled here, so a view disabled during a drag still ends the hold.
    KorvoGraphView::mouseUp(event);
    if (mPointSelected) {
        mPointSelected = false;
        redrawPoint(pointSquare());
    }
    if (mHeld && onHeld)
        onHeld(false);
    mHeld = false;
}

void KorvoAttenuationView::drawRect(korvo::ui::Graphics& g, const Rect& dirty)
{
    // Grid first, then the curve, then the point, so the point stays visible on top of the fill.
    KorvoGraphView::drawRect(g, dirty);
    if (!isEnabled())
        return;
    g.setAntialiasing(true);
    if (!mCurvePath.isEmpty())
        g.fill(mCurvePath, mCurveColor);
    korvo::ui::Path point;
    point.appendOval(pointSquare());
    g.fill(point, mPointSelected ? QColor(Qt::black) : QColor(Qt::gray));
    g.stroke(point, Qt::black);
}
