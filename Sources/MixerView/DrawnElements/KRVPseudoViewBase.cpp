/*
 * Gives drawn elements their default tree behaviour. Frame changes, the enabled state, painting
 * and hit tests run from parent to child, while label colours and drag calls climb the parent
 * links. Setters that need a repaint only mark an area on the owning view through invalidate, and
 * the pixels appear when that view later calls drawRect. The frame, enabled and paint walks go
 * over a copy of the child list, because an overriding child may alter the list midway.
 */
#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"

#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/MixerView/Skin/SkinPictures.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

#include <algorithm>

using korvo::core::Point;
using korvo::core::Rect;

KRVPseudoViewBase::KRVPseudoViewBase(const Rect& frame, korvo::ui::View* owningView)
    : mFrame(frame), mViewObject(owningView)
{
}

// A child that was later added to another element points there while it is still listed here, so
// only links that lead to this element are cleared.
KRVPseudoViewBase::~KRVPseudoViewBase()
{
    // Children that others still hold outlive us without a parent.
    for (const auto& child : mSubviews)
        if (child->mSuperview == this)
            child->mSuperview = nullptr;
}

QColor KRVPseudoViewBase::qcolor(const Color& c) { return korvo::ui::toQt(c); }

QColor KRVPseudoViewBase::labelColorFor(const KRVPseudoViewBase& element, const Rect& r, bool dimmed)
{
    // The walk starts at the element itself, so its own body wins over those of its ancestors. The
    // cast is needed because labelBackgroundAt is not const.
    for (const KRVPseudoViewBase* e = &element; e; e = e->superview())
        if (const auto body = const_cast<KRVPseudoViewBase*>(e)->labelBackgroundAt(r))
            return qcolor(dimmed ? ColorScheme::dimmedLabelColorOn(*body) : ColorScheme::labelColorOn(*body));
    return qcolor(ColorScheme::quilletGrayLabelColor());
}

// --- tree

void KRVPseudoViewBase::addSubview(const std::shared_ptr<KRVPseudoViewBase>& child)
{
    // An element listed as its own child would make every walk down the tree recurse without end.
    if (!child || child.get() == this)
        return;
    child->setSuperview(this);
    // A second entry for the same child would shift it twice in setFrame and paint it twice.
    if (std::find(mSubviews.begin(), mSubviews.end(), child) == mSubviews.end()) {
        mSubviews.push_back(child);
        // Runs through the virtual setter, so a differing state also reaches the child's own
        // subtree.
        child->setEnabled(mIsEnabled);
    }
}

void KRVPseudoViewBase::removeSubview(KRVPseudoViewBase* child)
{
    // Only addresses are compared, so the pointer is not followed until it is known to be in the
    // list.
    const auto it = std::find_if(mSubviews.begin(), mSubviews.end(), [&](const auto& c) { return c.get() == child; });
    if (it == mSubviews.end())
        return;
    // The link is cleared before the erase, since dropping the list's pointer may destroy the
    // child.
    child->setSuperview(nullptr);
    mSubviews.erase(it);
}

KRVPseudoViewBase* KRVPseudoViewBase::subviewAtIndex(std::int64_t index) const
{
    // The sign is tested before the cast, because -1 as a size_t would become a huge index.
    return index >= 0 && index < numSubviews() ? mSubviews[std::size_t(index)].get() : nullptr;
}

std::shared_ptr<KRVPseudoViewBase> KRVPseudoViewBase::sharedSubviewAtIndex(std::int64_t index) const
{
    return index >= 0 && index < numSubviews() ? mSubviews[std::size_t(index)] : nullptr;
}

// --- geometry

void KRVPseudoViewBase::setFrame(const Rect& frame)
{
    // The old rectangle is kept for the differences and for the repaint at the end. Example: going
    // from x 2, width 71 to x 10, width 142 gives dx 8 and dw 71, so a width-sizable child at x 2,
    // width 71 ends at x 10, width 142.
    const Rect old = mFrame;
    const double dx = frame.origin.x - old.origin.x, dy = frame.origin.y - old.origin.y;
    const double dw = frame.size.width - old.size.width, dh = frame.size.height - old.size.height;
    mFrame = frame;
    // A child may change the list while it follows (an element that rebuilds
    // itself); iterate over a copy.
    const auto children = mSubviews;
    for (const auto& child : children) {
        Rect r = korvo::ui::autoresize::resizedFrame(child->frame(), dw, dh, child->mAutoResizingMask);
        r.origin.x += dx;
        r.origin.y += dy;
        // The child works out its own differences from this and passes them on to its children.
        child->setFrame(r);
    }
    // The old area has to be repainted too, or the element's former picture would stay there.
    invalidate(old);
    invalidate(mFrame);
}

void KRVPseudoViewBase::setClippingPath(std::optional<korvo::ui::Path> path) { mClippingPath = std::move(path); }

// --- flags

void KRVPseudoViewBase::setEnabled(bool enabled)
{
    // A child switched on its own keeps its flag while the parent's value is unchanged; the next
    // real change of the parent overwrites it.
    if (enabled == mIsEnabled)
        return;
    mIsEnabled = enabled;
    const auto children = mSubviews;
    for (const auto& child : children)
        child->setEnabled(enabled);
    invalidate();
}

void KRVPseudoViewBase::setHidden(bool hidden)
{
    if (hidden == mIsHidden)
        return;
    mIsHidden = hidden;
    invalidate();
}

void KRVPseudoViewBase::setHighlighted(bool highlighted)
{
    if (highlighted == mIsHighlighted)
        return;
    mIsHighlighted = highlighted;
    invalidate();
}

// Only stores the tint, so the caller has to ask for the repaint.
void KRVPseudoViewBase::setColorTint(std::optional<Color> tint) { mColorTint = tint; }

void KRVPseudoViewBase::invalidate(const Rect& r) const
{
    if (mViewObject)
        mViewObject->setNeedsDisplayInRect(r);
}

// --- drawing

bool KRVPseudoViewBase::needsToDrawRect(const Rect& r) const { return skin::intersects(r, mFrame); }

void KRVPseudoViewBase::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    drawHighlightAndChildren(g, dirty);
}

void KRVPseudoViewBase::drawHighlightAndChildren(Graphics& g, const Rect& dirty)
{
    // Reads the field rather than the virtual isHighlighted, so a subclass that keeps its pressed
    // flag elsewhere gets no yellow fill from it. The fill lies under the children.
    if (mIsHighlighted) {
        const QColor c = qcolor(ColorScheme::quilletYellowHighlightColor().withAlpha(mIsEnabled ? 0.5 : 0.25));
        if (mClippingPath) {
            g.fill(*mClippingPath, c);
        } else {
            g.fillRect(mFrame, c);
        }
    }
    const auto children = mSubviews;
    for (const auto& child : children) {
        // Each level narrows the area: a child spanning x 10 to 30 with a dirty span of 20 to 50
        // is handed 20 to 30.
        const Rect part = skin::intersection(child->frame(), dirty);
        if (child->needsToDrawRect(part))
            child->drawRect(g, part);
    }
}

// Only the target's origin counts, and children keep their size. With this element at (2, 2) and a
// target at (100, 50), a child at (12, 22) is drawn at (110, 70).
void KRVPseudoViewBase::renderInRect(Graphics& g, const Rect& target)
{
    for (const auto& child : mSubviews) {
        const Rect& f = child->frame();
        child->renderInRect(g, {{target.origin.x + f.origin.x - mFrame.origin.x,
                                 target.origin.y + f.origin.y - mFrame.origin.y},
                                f.size});
    }
}

void KRVPseudoViewBase::renderInRectFromRect(Graphics& g, const Rect& target, const Rect& source)
{
    // Target and source shift by the same offset, so the distance between them is the same at
    // every depth.
    for (const auto& child : mSubviews) {
        const Rect& f = child->frame();
        const double ox = f.origin.x - mFrame.origin.x, oy = f.origin.y - mFrame.origin.y;
        child->renderInRectFromRect(g, {{target.origin.x + ox, target.origin.y + oy}, f.size},
                                    {{source.origin.x + ox, source.origin.y + oy}, f.size});
    }
}

// --- mouse

KRVPseudoViewBase* KRVPseudoViewBase::subviewContainingPoint(Point p)
{
    // Tested before the children, so a part of a child that sticks out of this frame cannot be hit
    // through it.
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    for (const auto& child : mSubviews)
        if (KRVPseudoViewBase* hit = child->subviewContainingPoint(p))
            return hit;
    return this;
}

// Does not ask the children either, so a subclass whose children take presses must override this
// and route the press.
KRVPseudoViewBase* KRVPseudoViewBase::mouseDownAtPoint(Point) { return nullptr; }
void KRVPseudoViewBase::mouseDraggedToPoint(Point&, Point) {}
void KRVPseudoViewBase::mouseUpAtPoint(Point) {}
void KRVPseudoViewBase::initiateDragAtPoint(Point) {}

// --- drag destination

bool KRVPseudoViewBase::wantsDragTypes(const std::vector<std::string>&) const { return false; }

// The answer comes from the nearest ancestor that overrides this, and each element passed on the
// way up records it as well. At the top of the tree it is none.
KRVPseudoViewBase::DragOperation KRVPseudoViewBase::beginDrag(const DraggingInfo& info)
{
    mLastDragOperation = mSuperview ? mSuperview->beginDrag(info) : korvo::ui::drag::none;
    return mLastDragOperation;
}

KRVPseudoViewBase::DragOperation KRVPseudoViewBase::continueDrag(const DraggingInfo& info)
{
    mLastDragOperation = mSuperview ? mSuperview->continueDrag(info) : korvo::ui::drag::none;
    return mLastDragOperation;
}

void KRVPseudoViewBase::cancelDrag(const DraggingInfo& info)
{
    const std::vector<std::string> types = info.pasteboard ? info.pasteboard->types() : std::vector<std::string>{};
    // The base wants no types, so the cancel climbs until an element that wants them clears its
    // own operation. Without a pasteboard the type list is empty.
    if (!wantsDragTypes(types)) {
        if (mSuperview)
            mSuperview->cancelDrag(info);
    } else {
        mLastDragOperation = korvo::ui::drag::none;
    }
}

// Without a parent the test stops at the null link and answers false.
bool KRVPseudoViewBase::prepareDrag(const DraggingInfo& info) { return mSuperview && mSuperview->prepareDrag(info); }
bool KRVPseudoViewBase::performDrag(const DraggingInfo& info) { return mSuperview && mSuperview->performDrag(info); }
