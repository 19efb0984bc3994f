#pragma once
// A drawn element of the console: a rectangle in its owning view's flipped
// coordinates, a parent link, children in drawing order, flags, a tint and an
// optional clipping path. Elements are not widgets: the owning view (the
// console, or a container view) draws the top-level elements from its own
// drawing, hands them its mouse and drag events, and repaints what they
// invalidate.
//
//   auto strip = std::make_shared<KRVPseudoViewBase>(Rect{{2, 2}, {71, 400}}, console);
//   auto fill = std::make_shared<KRVSolidColorPseudoView>(strip->frame(), grey, console);
//   fill->setAutoResizingMask(KRVPseudoViewBase::widthSizable | KRVPseudoViewBase::heightSizable);
//   strip->addSubview(fill);          // the strip owns it from now on
//   strip->setFrameSize({142, 400});  // moves and grows the children by their masks
//
// Frames are absolute in the owning view, not relative to the parent. A
// parent owns its children (shared pointers); the parent link and the owning
// view are not owned. Only the width (2) and height (16) bits of the
// autoresizing mask have an effect: children keep their offset from the
// parent's origin.
//
// Hit testing takes the left and top edges in and leaves the right and bottom
// edges out; children are asked in list order, so where they overlap the
// earlier child wins although the later one is drawn on top. Hidden and
// disabled elements are not skipped.
//
// Threads. Main thread only.

#include "platform/core/Color.h"
#include "platform/core/Geometry.h"
#include "platform/ui/Drag.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo::ui {
class View;
}

class KRVPseudoViewBase : public std::enable_shared_from_this<KRVPseudoViewBase> {
public:
    using Rect = korvo::core::Rect;
    using Point = korvo::core::Point;
    using Size = korvo::core::Size;
    using Color = korvo::core::Color;
    using Graphics = korvo::ui::Graphics;
    using DraggingInfo = korvo::ui::DraggingInfo;
    using DragOperation = korvo::ui::DragOperation;

    static constexpr std::uint32_t widthSizable = korvo::ui::autoresize::width;
    static constexpr std::uint32_t heightSizable = korvo::ui::autoresize::height;

    // Enabled, shown, not highlighted, without tint, path or children.
    KRVPseudoViewBase(const Rect& frame, korvo::ui::View* owningView);
    virtual ~KRVPseudoViewBase();
    KRVPseudoViewBase(const KRVPseudoViewBase&) = delete;
    KRVPseudoViewBase& operator=(const KRVPseudoViewBase&) = delete;

    // --- tree
    // Sets the child's parent; a child not yet in the list is appended and
    // takes this element's enabled state.
    virtual void addSubview(const std::shared_ptr<KRVPseudoViewBase>& child);
    // Clears the child's parent and drops it from the list; nothing when it
    // is not a child.
    virtual void removeSubview(KRVPseudoViewBase* child);
    std::int64_t numSubviews() const { return std::int64_t(mSubviews.size()); }
    // Null when out of range.
    KRVPseudoViewBase* subviewAtIndex(std::int64_t index) const;
    std::shared_ptr<KRVPseudoViewBase> sharedSubviewAtIndex(std::int64_t index) const;
    KRVPseudoViewBase* superview() const { return mSuperview; }
    void setSuperview(KRVPseudoViewBase* parent) { mSuperview = parent; }
    korvo::ui::View* _view() const { return mViewObject; }
    void _setViewObject(korvo::ui::View* view) { mViewObject = view; }

    // --- geometry
    const Rect& frame() const { return mFrame; }
    // Moves the children by the change of origin, grows them by their masks,
    // and redraws the old and the new rectangle.
    virtual void setFrame(const Rect& frame);
    void setFrameOrigin(Point origin) { setFrame({origin, mFrame.size}); }
    void setFrameSize(Size size) { setFrame({mFrame.origin, size}); }
    void setAutoResizingMask(std::uint32_t mask) { mAutoResizingMask = mask; }
    std::uint32_t autoResizingMask() const { return mAutoResizingMask; }
    // An outline in the owning view's coordinates used instead of the frame
    // by fills and the highlight; no redraw.
    virtual void setClippingPath(std::optional<korvo::ui::Path> path);
    const std::optional<korvo::ui::Path>& clippingPath() const { return mClippingPath; }

    // --- flags (setting the current value again does nothing)
    // Passed on to every child, then the element is redrawn.
    virtual void setEnabled(bool enabled);
    bool isEnabled() const { return mIsEnabled; }
    // Redrawn; children keep their own flag (a hidden parent draws none of them).
    virtual void setHidden(bool hidden);
    bool isHidden() const { return mIsHidden; }
    virtual void setHighlighted(bool highlighted);
    virtual bool isHighlighted() const { return mIsHighlighted; }
    void setDrawsShadow(bool shadow) { mHasShadow = shadow; }
    bool drawsShadow() const { return mHasShadow; }
    virtual void setColorTint(std::optional<Color> tint);
    const std::optional<Color>& colorTint() const { return mColorTint; }

    // --- drawing
    // Whether the rectangle meets the frame.
    virtual bool needsToDrawRect(const Rect& r) const;
    // Nothing when hidden; else the highlight (yellow at 0.5, 0.25 disabled,
    // over the clipping path or the frame), then each child that needs the
    // part of the dirty rectangle over it.
    virtual void drawRect(Graphics& g, const Rect& dirty);
    // Off-screen: the children drawn into the target (optionally from a source
    // rectangle), each at its offset from this element. The base draws nothing
    // of its own.
    virtual void renderInRect(Graphics& g, const Rect& target);
    virtual void renderInRectFromRect(Graphics& g, const Rect& target, const Rect& source);
    // Asks the owning view to repaint the rectangle (nothing without one).
    void invalidate(const Rect& r) const;
    void invalidate() const { invalidate(mFrame); }

    // --- mouse (points in the owning view)
    // The deepest element under the point, or null.
    virtual KRVPseudoViewBase* subviewContainingPoint(Point p);
    // The element that takes the rest of the gesture, or null (the base).
    virtual KRVPseudoViewBase* mouseDownAtPoint(Point p);
    // The element may change the new point; the owning view keeps it.
    virtual void mouseDraggedToPoint(Point& newPoint, Point fromPoint);
    virtual void mouseUpAtPoint(Point p);
    virtual bool isDragSource() const { return false; }
    virtual void initiateDragAtPoint(Point p);

    // --- drag destination: an element that does not handle drops passes them
    // to its parent; without one the answer is none / NO.
    virtual bool wantsDragTypes(const std::vector<std::string>& types) const;
    virtual DragOperation beginDrag(const DraggingInfo& info);
    virtual DragOperation continueDrag(const DraggingInfo& info);
    virtual void cancelDrag(const DraggingInfo& info);
    virtual bool prepareDrag(const DraggingInfo& info);
    virtual bool performDrag(const DraggingInfo& info);
    DragOperation lastDragOperation() const { return mLastDragOperation; }

    // Colour values as the painter takes them (korvo::ui::toQt).
    static QColor qcolor(const Color& c);

    // The colour a label drawn at a rectangle of the owning view lies on,
    // where this element has a body of its own under its children (a strip's
    // section); none here.
    virtual std::optional<Color> labelBackgroundAt(const Rect& r) { return std::nullopt; }
    // The colour of a label an element draws at a rectangle: one that reads on
    // the body of the nearest element above it that has one
    // (ColorScheme::labelColorOn, dimmedLabelColorOn); the label grey where
    // none has.
    static QColor labelColorFor(const KRVPseudoViewBase& element, const Rect& r, bool dimmed = false);

protected:
    // Draws the highlight and the children (steps 2 and 3 of drawRect), for
    // subclasses that draw their own content first.
    void drawHighlightAndChildren(Graphics& g, const Rect& dirty);

    Rect mFrame;
    korvo::ui::View* mViewObject;
    std::vector<std::shared_ptr<KRVPseudoViewBase>> mSubviews;
    bool mHasShadow = false;
    bool mIsHighlighted = false;
    bool mIsEnabled = true;
    bool mIsHidden = false;
    std::optional<Color> mColorTint;
    std::optional<korvo::ui::Path> mClippingPath;
    DragOperation mLastDragOperation = korvo::ui::drag::none;
    KRVPseudoViewBase* mSuperview = nullptr;
    std::uint32_t mAutoResizingMask = 0;
};
