/*
 * Paints flat, patterned and gradient fills, each with an optional shadow and a weaker look when
 * disabled. Solid and pattern fills share one drawing path that ends in a virtual fill step, so
 * the pattern class replaces that step alone. The gradient instead renders into a cached image,
 * and setters only mark it stale; the next draw that needs it rebuilds it. The shadow goes down
 * before the fill, and the highlight and children follow once the painter state is restored.
 */
#include "Sources/MixerView/DrawnElements/KRVColorPseudoViews.h"

#include "Sources/MixerView/Skin/SkinPictures.h"
#include "platform/ui/Graphics.h"

#include <QLinearGradient>
#include <QPainter>

using korvo::core::Color;
using korvo::core::Rect;
using korvo::ui::Graphics;
using korvo::ui::Path;

namespace {

const Color kGrey = Color::calibratedWhite(0.5);
const Color kLightGrey = Color::calibratedWhite(2.0 / 3.0);

Path rectPath(const Rect& r)
{
    Path p;
    p.appendRect(r);
    return p;
}

// A soft shadow 5 points below the shape, of about 5 points blur: the shape
// laid down several times, each a little wider and fainter.
void dropShadow(Graphics& g, const Path& shape)
{
    // A stroke of width 2i reaches i units beyond the outline, so the passes spread from 5 units
    // down to 1. Each adds black at alpha 14 of 255, about 5%; where all five overlap, near the
    // shape, they build up to about 25%, which gives the soft edge.
    QPainter& painter = g.painter();
    painter.save();
    const QPainterPath base = shape.qt();
    for (int i = 5; i >= 1; --i) {
        QPainterPathStroker grow;
        grow.setWidth(2.0 * i);
        grow.setJoinStyle(Qt::RoundJoin);
        // The union with the base fills the inside of the stroke. Subtracting the mapped origin
        // from the mapped point leaves a pure offset, free of any translation in the device
        // mapping.
        const QPainterPath wide = (grow.createStroke(base) + base).translated(g.toDevice(korvo::core::Point{0, 5}) -
                                                                             g.toDevice(korvo::core::Point{0, 0}));
        painter.fillPath(wide, QColor(0, 0, 0, 14));
    }
    painter.restore();
}

} // namespace

// --- solid

KRVSolidColorPseudoView::KRVSolidColorPseudoView(const Rect& frame, const Color& color, korvo::ui::View* owningView)
    : KRVPseudoViewBase(frame, owningView), mSolidColor(color)
{
}

KRVSolidColorPseudoView::KRVSolidColorPseudoView(const Rect& frame, korvo::ui::View* owningView)
    : KRVSolidColorPseudoView(frame, kGrey, owningView)
{
}

// The opacity acts as a switch here: any value below 1 gives alpha 0.5, so 0.9 and 0.5 look the
// same.
void KRVSolidColorPseudoView::fillPath(Graphics& g, const Path& path, double opacity)
{
    // Disabled: the colour at alpha 0.5.
    g.fill(path, qcolor(opacity < 1 ? mSolidColor.withAlpha(0.5) : mSolidColor));
}

void KRVSolidColorPseudoView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    // An outline is filled whole whatever the dirty rectangle is; without one, only the dirty part
    // of the frame is painted.
    const Path shape = mClippingPath ? *mClippingPath : rectPath(skin::intersection(dirty, mFrame));
    g.save();
    if (mHasShadow)
        dropShadow(g, shape);
    fillPath(g, shape, mIsEnabled ? 1.0 : 0.5);
    g.restore();
    drawHighlightAndChildren(g, dirty);
}

void KRVSolidColorPseudoView::renderInRect(Graphics& g, const Rect& target)
{
    fillPath(g, rectPath(target), mIsEnabled ? 1.0 : 0.5);
    // The base class comes after the fill so that the children land on top of it.
    KRVPseudoViewBase::renderInRect(g, target);
}

void KRVSolidColorPseudoView::renderInRectFromRect(Graphics& g, const Rect& target, const Rect&)
{
    renderInRect(g, target);
}

// --- pattern

KRVPatternColorPseudoView::KRVPatternColorPseudoView(const Rect& frame, const korvo::ui::Image& pattern,
                                                     korvo::ui::View* owningView)
    : KRVSolidColorPseudoView(frame, owningView), mPattern(pattern)
{
}

// Called through the solid class's drawing methods, so the inherited colour is never painted here.
// The opacity multiplies what the painter already has: 0.5 inside a painter at 0.5 gives 0.25.
// Save and restore keep that from leaking into later drawing.
void KRVPatternColorPseudoView::fillPath(Graphics& g, const Path& path, double opacity)
{
    QPainter& painter = g.painter();
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    g.fillPattern(path, mPattern);
    painter.restore();
}

// --- gradient

std::array<float, 4> GradientShadingEvaluateCallback(const std::array<float, 4>& start,
                                                      const std::array<float, 4>& end, float t)
{
    // With start 0.2, end 0.6 and t 0.25 a component becomes 0.15 + 0.15 = 0.3. Nothing clamps t,
    // so a caller has to keep it within 0 to 1.
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = start[i] * (1 - t) + end[i] * t;
    return out;
}

namespace {

std::array<float, 4> components(const Color& c)
{
    return {float(c.red()), float(c.green()), float(c.blue()), float(c.alpha())};
}

} // namespace

KRVGradientColorPseudoView::KRVGradientColorPseudoView(const Rect& frame, const Color& start, const Color& end,
                                                       korvo::ui::View* owningView)
    : KRVPseudoViewBase(frame, owningView), mEndPoint{0, frame.size.height + 1}
{
    setStartColor(start);
    setEndColor(end);
}

KRVGradientColorPseudoView::KRVGradientColorPseudoView(const Rect& frame, korvo::ui::View* owningView)
    : KRVGradientColorPseudoView(frame, kGrey, kLightGrey, owningView)
{
}

void KRVGradientColorPseudoView::setStartColor(const Color& color) { mStartColor = components(color); }
void KRVGradientColorPseudoView::setEndColor(const Color& color) { mEndColor = components(color); }

std::optional<Color> KRVGradientColorPseudoView::startColor() const
{
    if (!mStartColor)
        return std::nullopt;
    const auto& c = *mStartColor;
    return Color::calibratedRGB(c[0], c[1], c[2], c[3]);
}

std::optional<Color> KRVGradientColorPseudoView::endColor() const
{
    if (!mEndColor)
        return std::nullopt;
    const auto& c = *mEndColor;
    return Color::calibratedRGB(c[0], c[1], c[2], c[3]);
}

void KRVGradientColorPseudoView::setClippingPath(std::optional<Path> path)
{
    KRVPseudoViewBase::setClippingPath(std::move(path));
    // The size is unchanged, so the image buffer can be reused; cachedImage clears and repaints it
    // when next asked.
    mCacheStale = true;
}

void KRVGradientColorPseudoView::renderShading(Graphics& g, const Size& size) const
{
    // An end without a colour counts as transparent black. For a height of 99 the axis is 100
    // long, so the five stops fall at 0, 25, 50, 75 and 100, and the last row stays just short of
    // the end colour.
    const std::array<float, 4> none{0, 0, 0, 0};
    const auto& s = mStartColor ? *mStartColor : none;
    const auto& e = mEndColor ? *mEndColor : none;
    // The axis runs one point past the bottom; the evaluator gives each stop.
    QLinearGradient gradient(g.toDevice(mStartPoint), g.toDevice(mEndPoint));
    for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        const auto c = GradientShadingEvaluateCallback(s, e, t);
        gradient.setColorAt(t, QColor::fromRgbF(c[0], c[1], c[2], c[3]));
    }
    gradient.setSpread(QGradient::PadSpread);
    QPainter& painter = g.painter();
    painter.save();
    painter.setClipRect(g.toDevice(Rect{{0, 0}, size}));
    painter.fillRect(g.toDevice(Rect{{0, 0}, size}), gradient);
    painter.restore();
}

// Const for callers, yet it may repaint the mutable cache. The returned reference is to the member
// itself, so its content changes with a later rebuild.
const korvo::ui::Image& KRVGradientColorPseudoView::cachedImage() const
{
    if (!mCacheStale)
        return mCachedImage;
    mCacheStale = false;
    const Size size = mFrame.size;
    if (mCachedImage.isNull() || mCachedImage.size().width != size.width ||
        mCachedImage.size().height != size.height) {
        mCachedImage = korvo::ui::Image::blank(size);
        mCachedImage.setFlipped(true);
    } else {
        // Cleared first, so that a smaller outline leaves nothing of a larger one.
        mCachedImage.draw([&](Graphics& g) {
            // Copy mode replaces the pixels; painting transparent in the usual source-over mode
            // would leave the old ones as they are.
            g.fillRect({{0, 0}, mCachedImage.size()}, Qt::transparent, korvo::ui::CompositeOp::copy);
        });
    }
    if (!mClippingPath) {
        mCachedImage.draw([&](Graphics& g) { renderShading(g, size); });
        return mCachedImage;
    }
    // Masking takes two images: the shading is drawn in full on its own, then combined with the
    // outline painted in the cache.
    korvo::ui::Image shading = korvo::ui::Image::blank(size);
    shading.setFlipped(true);
    shading.draw([&](Graphics& g) { renderShading(g, size); });
    // The outline shares the frame's coordinates while the cache starts at (0, 0): with the frame
    // at x 100, an outline point at x 120 moves to 20.
    const QPainterPath outline = mClippingPath->qt().translated(-mFrame.origin.x, -mFrame.origin.y);
    mCachedImage.draw([&](Graphics& g) {
        QPainter& painter = g.painter();
        // The black serves only as coverage. Source-in keeps the shading in proportion to the
        // alpha beneath it, so none of the black shows and the area outside the outline stays
        // transparent.
        painter.fillPath(outline, Qt::black);
        g.drawImage(shading, {{0, 0}, size}, {}, korvo::ui::CompositeOp::sourceIn, 1.0);
    });
    return mCachedImage;
}

void KRVGradientColorPseudoView::setFrame(const Rect& frame)
{
    // Compared before the base class takes the new frame, while mFrame still holds the old size.
    // The end point has to follow the height, or the gradient would end too early or too late.
    if (frame.size.width != mFrame.size.width || frame.size.height != mFrame.size.height) {
        mEndPoint = {0, frame.size.height + 1};
        mCachedImage = {};
        mCacheStale = true;
    }
    KRVPseudoViewBase::setFrame(frame);
}

void KRVGradientColorPseudoView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    g.save();
    if (mHasShadow)
        dropShadow(g, mClippingPath ? *mClippingPath : rectPath(mFrame));
    // The source is the same part relative to the frame, so the copy is not scaled: a dirty x of
    // 110 in a frame at 100 reads the cache from x 10. With no overlap the cache is not even
    // built.
    const Rect part = skin::intersection(dirty, mFrame);
    if (!skin::isEmpty(part))
        g.drawImage(cachedImage(), part,
                    {{part.origin.x - mFrame.origin.x, part.origin.y - mFrame.origin.y}, part.size},
                    korvo::ui::CompositeOp::sourceOver, mIsEnabled ? 1.0 : 0.5);
    g.restore();
    drawHighlightAndChildren(g, dirty);
}

void KRVGradientColorPseudoView::renderInRectFromRect(Graphics& g, const Rect& target, const Rect& source)
{
    g.drawImage(cachedImage(), target, source, korvo::ui::CompositeOp::sourceOver, mIsEnabled ? 1.0 : 0.5);
    KRVPseudoViewBase::renderInRectFromRect(g, target, source);
}

void KRVGradientColorPseudoView::renderInRect(Graphics& g, const Rect& target)
{
    // The source is in cache coordinates, hence the zero origin; the whole gradient is fitted to
    // the target.
    renderInRectFromRect(g, target, {{0, 0}, mFrame.size});
}
