#pragma once
// Fills: drawn elements that paint their rectangle, or their clipping path,
// and then draw their children like any element. The bus view picks the class
// from its fill's kind (1 solid, 2 gradient, 3 pattern) and gives it the bus
// outline as clipping path.
//
//   auto body = std::make_shared<KRVSolidColorPseudoView>(frame, SectionInfo::color(), console);
//   auto bus = std::make_shared<KRVGradientColorPseudoView>(frame, start, end, console);
//   bus->setClippingPath(outline); // the gradient is rendered again, inside the outline
//
// A disabled fill paints at half strength. With the drop shadow flag set, a
// soft shadow falls 5 points below the shape. The gradient runs top to
// bottom, reaching its end colour one point below the element, and is
// rendered once into a cached image (again on a size or outline change only);
// a redraw copies the part of the cache under the dirty rectangle.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "platform/ui/Image.h"

#include <array>
#include <optional>

class KRVSolidColorPseudoView : public KRVPseudoViewBase {
public:
    KRVSolidColorPseudoView(const Rect& frame, const Color& color, korvo::ui::View* owningView);
    // The platform's grey.
    KRVSolidColorPseudoView(const Rect& frame, korvo::ui::View* owningView);

    // No redraw.
    void setColor(const Color& color) { mSolidColor = color; }
    const Color& color() const { return mSolidColor; }

    // Fills the clipping path, or the dirty part of the frame; then the
    // highlight and the children.
    void drawRect(Graphics& g, const Rect& dirty) override;
    // Fills the whole target (the clipping path does not apply), then the
    // children; the source rectangle is not used.
    void renderInRect(Graphics& g, const Rect& target) override;
    void renderInRectFromRect(Graphics& g, const Rect& target, const Rect& source) override;

protected:
    // Fills the path (or rectangle) with the element's fill at an opacity.
    virtual void fillPath(Graphics& g, const korvo::ui::Path& path, double opacity);

    Color mSolidColor;
};

class KRVPatternColorPseudoView : public KRVSolidColorPseudoView {
public:
    KRVPatternColorPseudoView(const Rect& frame, const korvo::ui::Image& pattern, korvo::ui::View* owningView);

    const korvo::ui::Image& pattern() const { return mPattern; }
    void setPattern(const korvo::ui::Image& pattern) { mPattern = pattern; }

protected:
    void fillPath(Graphics& g, const korvo::ui::Path& path, double opacity) override;

private:
    korvo::ui::Image mPattern;
};

// The gradient's value at t (0 to 1): start x (1 - t) + end x t per
// component (red, green, blue, alpha).
std::array<float, 4> GradientShadingEvaluateCallback(const std::array<float, 4>& start,
                                                      const std::array<float, 4>& end, float t);

class KRVGradientColorPseudoView : public KRVPseudoViewBase {
public:
    KRVGradientColorPseudoView(const Rect& frame, const Color& start, const Color& end,
                               korvo::ui::View* owningView);
    // The platform's grey to its light grey.
    KRVGradientColorPseudoView(const Rect& frame, korvo::ui::View* owningView);

    // Stored as RGB components; the cache shows them after its next rebuild.
    void setStartColor(const Color& color);
    void setEndColor(const Color& color);
    std::optional<Color> startColor() const;
    std::optional<Color> endColor() const;

    // The axis of the shading in the cached image's coordinates: (0, 0) to
    // (0, height + 1).
    Point startPoint() const { return mStartPoint; }
    Point endPoint() const { return mEndPoint; }
    // The gradient of the frame's size, masked by the clipping path. It is
    // rendered when first asked for after a change of size or outline, once
    // however often those change meanwhile (a bus view laid out again and
    // again while a console is built).
    const korvo::ui::Image& cachedImage() const;

    void setClippingPath(std::optional<korvo::ui::Path> path) override;
    // A new size makes a new shading and a new cache; a move keeps them.
    void setFrame(const Rect& frame) override;
    void drawRect(Graphics& g, const Rect& dirty) override;
    void renderInRect(Graphics& g, const Rect& target) override;
    void renderInRectFromRect(Graphics& g, const Rect& target, const Rect& source) override;

private:
    void renderShading(Graphics& g, const Size& size) const;

    Point mStartPoint{0, 0};
    Point mEndPoint;
    std::optional<std::array<float, 4>> mStartColor;
    std::optional<std::array<float, 4>> mEndColor;
    mutable korvo::ui::Image mCachedImage;
    mutable bool mCacheStale = true;
};
