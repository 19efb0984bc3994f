/*
 * Positions and values meet through a grid index, which counts divisions from the axis minimum and
 * may be fractional. The index functions turn it into a value, and the location functions turn a
 * value into a place inside the plot rectangle. That rectangle follows from the view's size, the
 * margins and the number of vertical grid lines, so updateGraphFrame must run whenever one of
 * these changes. Drawing walks the indices from index to value to position and renders into a
 * cached image, which is then copied to the screen.
 */
#include "generic_panner_view/KorvoGraphView.h"

#include <QEvent>
#include <QLocale>
#include <QPainter>

#include <cmath>

using korvo::core::Point;
using korvo::core::Rect;

namespace {

constexpr double kLabelFontSize = 9;

Rect intersection(const Rect& a, const Rect& b)
{
    const double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
    const double x1 = std::min(a.origin.x + a.size.width, b.origin.x + b.size.width);
    const double y1 = std::min(a.origin.y + a.size.height, b.origin.y + b.size.height);
    // Rectangles that only touch count as not overlapping and give an empty one.
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

// All four edges count as inside.
bool contains(const Rect& r, Point p)
{
    return p.x >= r.origin.x && p.x <= r.origin.x + r.size.width && p.y >= r.origin.y
           && p.y <= r.origin.y + r.size.height;
}

} // namespace

// LogToBase(1000, 10) is 3. The value must be above 0, and the base positive and not 1, for a
// finite result.
double LogToBase(double value, double base) { return std::log(value) / std::log(base); }

QLocale numberLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale;
}

KorvoGraphView::KorvoGraphView(const Rect& frame, QWidget* parent)
    : View(frame, parent), mHorizontalGridColor(QColor::fromRgbF(1, 0, 0, 0.15)), mVerticalGridColor(Qt::white)
{
    mXAxisStringAttributes.font = korvo::ui::systemFont(kLabelFontSize);
    mXAxisStringAttributes.color = QColor::fromRgbF(0.1, 0.1, 0.1, 1);
    mXAxisStringAttributes.alignment = korvo::ui::TextAlignment::centre;
    mYAxisStringAttributes = mXAxisStringAttributes;
    mYAxisStringAttributes.alignment = korvo::ui::TextAlignment::right;
    setPostsFrameChangedNotifications(true);
    // Must follow the fonts, since the top margin is taken from the label font's size.
    updateGraphFrame();
}

KorvoGraphView::~KorvoGraphView() = default;

void KorvoGraphView::updateGraphFrame()
{
    const double w = width(), h = height();
    // The last label is centred on the plot's right edge and needs room beyond it: a view 330 wide
    // with 10 divisions keeps 15 points.
    mRightMargin = w / double(mNumVerticalGridlines + 1) * 0.5;
    mTopMargin = 0.5 * mYAxisStringAttributes.font.pixelSize();
    mGraphFrame = {{mLeftMargin, mBottomMargin},
                   {w - (mLeftMargin + mRightMargin), h - (mBottomMargin + mTopMargin)}};
    setNeedsDisplay();
}

void KorvoGraphView::resizeEvent(QResizeEvent* event)
{
    View::resizeEvent(event);
    // A new size lays out the grid anew.
    dropBackgroundCache();
    updateGraphFrame();
}

void KorvoGraphView::changeEvent(QEvent* event)
{
    View::changeEvent(event);
    // The half strength is applied when the cached image is copied, so the cache can stay.
    if (event->type() == QEvent::EnabledChange)
        setNeedsDisplay();
}

void KorvoGraphView::dropBackgroundCache() { mBackgroundCache = {}; }

void KorvoGraphView::setNumHorizontalGridlines(long count)
{
    // The count divides both the axis range and the plot size, so zero or less is refused.
    if (count == mNumHorizontalGridlines || count <= 0)
        return;
    mNumHorizontalGridlines = count;
    updateGraphFrame();
}

void KorvoGraphView::setNumVerticalGridlines(long count)
{
    if (count == mNumVerticalGridlines || count <= 0)
        return;
    mNumVerticalGridlines = count;
    // The right margin depends on this count, so the plot rectangle changes with it.
    updateGraphFrame();
}

void KorvoGraphView::setVerticalAxisIsLogarithmic(bool on)
{
    if (on == mVerticalIsLogarithmic)
        return;
    mVerticalIsLogarithmic = on;
    setNeedsDisplayInRect(mGraphFrame);
}

void KorvoGraphView::setHorizontalAxisIsLogarithmic(bool on)
{
    if (on == mHorizontalIsLogarithmic)
        return;
    mHorizontalIsLogarithmic = on;
    setNeedsDisplayInRect(mGraphFrame);
}

// The base is not checked; it must be above 1 for a logarithmic axis to rise.
void KorvoGraphView::setLogBase(long base)
{
    mLogBase = base;
    setNeedsDisplayInRect(mGraphFrame);
}

// Only these two margins can be set; updateGraphFrame works out the right and top ones.
void KorvoGraphView::setMarginLeft(double left, double bottom)
{
    mLeftMargin = left;
    mBottomMargin = bottom;
    updateGraphFrame();
}

// The two ends must differ on a linear axis, which divides by their distance, and the minimum must
// be above 0 on a logarithmic one.
void KorvoGraphView::setXMin(double minimum, double maximum)
{
    if (minimum == mMinX && maximum == mMaxX)
        return;
    mMinX = minimum;
    mMaxX = maximum;
    setNeedsDisplay();
}

void KorvoGraphView::setYMin(double minimum, double maximum)
{
    if (minimum == mMinY && maximum == mMaxY)
        return;
    mMinY = minimum;
    mMaxY = maximum;
    setNeedsDisplay();
}

void KorvoGraphView::setVerticalAxisLabel(const std::string& text)
{
    mVerticalAxisLabel = text;
    setNeedsDisplay();
}

void KorvoGraphView::setHorizontalAxisLabel(const std::string& text)
{
    mHorizontalAxisLabel = text;
    setNeedsDisplay();
}

// This colours the upright lines, the ones drawXAxisGrid places at values of the horizontal axis.
void KorvoGraphView::setHorizontalGridColor(const QColor& color)
{
    mHorizontalGridColor = color;
    setNeedsDisplayInRect(mGraphFrame);
}

void KorvoGraphView::setVerticalGridColor(const QColor& color)
{
    mVerticalGridColor = color;
    setNeedsDisplayInRect(mGraphFrame);
}

// --- values and positions ---------------------------------------------------------------------------

double KorvoGraphView::valueAtHorizontalGridIndex(double index) const
{
    // With minimum 20 and base 10, index 2 gives 2000.
    if (mHorizontalIsLogarithmic)
        return mMinX * std::pow(double(mLogBase), index);
    // The last grid line gets the exact maximum, free of rounding error.
    if (index == double(mNumVerticalGridlines))
        return mMaxX;
    return mMinX + (mMaxX - mMinX) / double(mNumVerticalGridlines) * index;
}

double KorvoGraphView::valueAtVerticalGridIndex(double index) const
{
    if (mVerticalIsLogarithmic)
        return mMinY * std::pow(double(mLogBase), index);
    // For a range of 0 to 1 in 6 divisions, index 3 gives 0.5.
    return mMinY + (mMaxY - mMinY) / double(mNumHorizontalGridlines) * index;
}

double KorvoGraphView::locationForHorizontalValue(double value) const
{
    const Rect& f = mGraphFrame;
    // The logarithm counts divisions above the minimum: with minimum 20 and base 10, the value 200
    // lies one division in.
    if (mHorizontalIsLogarithmic)
        return f.origin.x + LogToBase(value / mMinX, double(mLogBase)) * (f.size.width / double(mNumVerticalGridlines));
    return f.origin.x + (value - mMinX) / (mMaxX - mMinX) * f.size.width;
}

double KorvoGraphView::locationForVerticalValue(double value) const
{
    const Rect& f = mGraphFrame;
    if (mVerticalIsLogarithmic)
        return f.origin.y
               + LogToBase(value / mMinY, double(mLogBase)) * (f.size.height / double(mNumHorizontalGridlines));
    // Values outside the range are not limited and land outside the plot.
    return f.origin.y + (value - mMinY) / (mMaxY - mMinY) * f.size.height;
}

std::string KorvoGraphView::stringForValue(double value)
{
    // The value is cut to hundredths first, and that decides whether a decimal is shown: 2.004
    // becomes 2 and prints as 2, while 0.1666 becomes 0.16 and prints as 0.2.
    const double cut = std::floor(100.0 * value) / 100.0;
    const bool fraction = cut != std::floor(cut);
    return numberLocale().toString(cut, 'f', fraction ? 1 : 0).toStdString();
}

// --- mouse ---------------------------------------------------------------------------------------------

void KorvoGraphView::mouseDown(const korvo::ui::MouseEvent& event)
{
    // A press outside the plot leaves the flag alone; subclasses read it after calling this.
    if (isEnabled() && contains(mGraphFrame, event.location))
        mMouseDown = true;
}

void KorvoGraphView::mouseDragged(const korvo::ui::MouseEvent& event)
{
    // Outside the plot the edit point keeps its last place inside.
    if (contains(mGraphFrame, event.location))
        mEditPoint = event.location;
}

void KorvoGraphView::mouseUp(const korvo::ui::MouseEvent&) { mMouseDown = false; }

// --- drawing -------------------------------------------------------------------------------------------

void KorvoGraphView::drawRect(korvo::ui::Graphics& g, const Rect& dirty)
{
    if (mBackgroundCache.isNull() || !mShouldCache) {
        // The whole view is rendered, not just the dirty part, because later paints of other parts
        // reuse the image.
        mBackgroundCache = korvo::ui::Image::blank({double(width()), double(height())});
        mBackgroundCache.draw([&](korvo::ui::Graphics& c) {
            const Rect& f = mGraphFrame;
            const Rect all = bounds();
            c.fillRect(intersection(all, f), QColor::fromRgbF(0.85, 0.85, 0.85));
            // With y growing upward, the white line lies just below the plot and the two grey ones
            // on its top two rows.
            c.fillRect(intersection(all, {{f.origin.x, f.origin.y - 1}, {f.size.width, 1}}), Qt::white);
            c.fillRect(intersection(all, {{f.origin.x, f.origin.y + f.size.height - 1}, {f.size.width, 1}}),
                       QColor::fromRgbF(0.46, 0.46, 0.46));
            c.fillRect(intersection(all, {{f.origin.x, f.origin.y + f.size.height - 2}, {f.size.width, 1}}),
                       QColor::fromRgbF(0.75, 0.75, 0.75));
            drawXAxisGrid(c);
            drawYAxisGrid(c);
        });
    }
    // Source and destination are the same rectangle, so only the dirty part is copied, at its own
    // place.
    g.drawImage(mBackgroundCache, dirty, dirty, korvo::ui::CompositeOp::sourceOver, isEnabled() ? 1.0 : 0.5);
}

void KorvoGraphView::drawXAxisGrid(korvo::ui::Graphics& g)
{
    const Rect& f = mGraphFrame;
    // Two points less than a division keeps neighbouring labels apart: 260 points in 10 divisions
    // gives cells of 24.
    const double cell = f.size.width / double(mNumVerticalGridlines) - 2;
    const double h = mXAxisStringAttributes.font.pixelSize() + 3;
    for (long i = 0; i <= mNumVerticalGridlines; ++i) {
        const double v = valueAtHorizontalGridIndex(double(i));
        const double x = locationForHorizontalValue(v);
        g.drawText(stringForHorizontalValue(v), {{x - cell / 2, mBottomMargin - h}, {cell, 12}}, mXAxisStringAttributes);
        // Labels are drawn at both ends but lines only between them: 10 divisions give 11 labels
        // and 9 lines.
        if (i > 0 && i < mNumVerticalGridlines) {
            korvo::ui::Path line;
            line.moveTo({x, f.origin.y});
            // Stops short of the two grey rows along the top edge.
            line.lineTo({x, std::floor(f.origin.y + f.size.height - 2) + 0.5});
            g.stroke(line, mHorizontalGridColor);
        }
    }
    if (!mHorizontalAxisLabel.empty())
        g.drawText(mHorizontalAxisLabel, {{mLeftMargin, 0}, {f.size.width, h}}, mXAxisStringAttributes);
}

void KorvoGraphView::drawYAxisGrid(korvo::ui::Graphics& g)
{
    const Rect& f = mGraphFrame;
    for (long i = 0; i <= mNumHorizontalGridlines; ++i) {
        const double v = valueAtVerticalGridIndex(double(i));
        const double y = locationForVerticalValue(v);
        // The label's rectangle straddles its line.
        g.drawText(stringForVerticalValue(v), {{2, y - mTopMargin}, {mLeftMargin - 4, 2.5 * mTopMargin}},
                   mYAxisStringAttributes);
        // The bottom line is drawn and the top one left out, where the plot already has its grey
        // edge.
        if (i < mNumHorizontalGridlines) {
            korvo::ui::Path line;
            line.moveTo({f.origin.x, y});
            line.lineTo({f.origin.x + f.size.width, y});
            g.stroke(line, mVerticalGridColor);
        }
    }
    if (!mVerticalAxisLabel.empty()) {
        // The title reads upward along the left edge.
        const double h = mYAxisStringAttributes.font.pixelSize() + 3;
        QPainter& p = g.painter();
        p.save();
        // The painter works in device coordinates, so the plot's lower left corner is converted
        // before it becomes the origin.
        const QPointF bottomLeft = g.toDevice(Point{0, mBottomMargin});
        p.translate(bottomLeft);
        // After this turn x runs up the edge and y to the right, so the text rectangle is as long
        // as the plot is high and the title is centred along it.
        p.rotate(-90);
        p.setFont(mXAxisStringAttributes.font);
        p.setPen(mXAxisStringAttributes.color);
        p.drawText(QRectF(0, 0, f.size.height, h), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromStdString(mVerticalAxisLabel));
        // Without this, later drawing with the same painter would stay shifted and turned.
        p.restore();
    }
}
