/*
 * Fills the background with a colour or a pattern image and takes drops of strips, leaving every
 * decision about a drop to its delegate. Whether an entering drag was accepted is kept in
 * inDragDestination, which later moves and the highlight border both read until the drag exits or
 * is about to drop.
 */
#include "Sources/MixerView/Console/BackgroundView.h"

#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "engine/CAEffectStripPropertyList.h"
#include "platform/ui/Graphics.h"

using korvo::core::Rect;
using korvo::ui::DragOperation;
using korvo::ui::DraggingInfo;

BackgroundView::BackgroundView(const Rect& frame, QWidget* parent)
    : View(frame, parent), mFillColor(ColorScheme::quilletWindowBackgroundColor())
{
    // Qt then skips erasing the background, so drawRect must cover the whole dirty area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    registerForDraggedTypes({kAUStripPasteboardType});
}

void BackgroundView::setColor(const korvo::core::Color& color)
{
    mFillColor = color;
    setNeedsDisplay();
}

void BackgroundView::setPattern(const korvo::ui::Image& pattern)
{
    mFillColor = pattern;
    setNeedsDisplay();
}

void BackgroundView::drawRect(korvo::ui::Graphics& g, const Rect& dirty)
{
    // The copy operation replaces the old pixels instead of blending with them.
    if (const auto* color = std::get_if<korvo::core::Color>(&mFillColor))
        g.fillRect(dirty, KRVPseudoViewBase::qcolor(*color), korvo::ui::CompositeOp::copy);
    else
        g.fillPattern(dirty, std::get<korvo::ui::Image>(mFillColor));
    if (inDragDestination) {
        g.frameRect(dirty, Qt::black);
        // One unit further in, which makes the border two units thick: 100 by 50 at 0, 0 gives 98
        // by 48 at 1, 1.
        g.frameRect({{dirty.origin.x + 1, dirty.origin.y + 1}, {dirty.size.width - 2, dirty.size.height - 2}},
                    Qt::black);
    }
}

void BackgroundView::mouseDown(const korvo::ui::MouseEvent&)
{
    if (mDelegate)
        mDelegate->selectNone();
}

DragOperation BackgroundView::draggingEntered(const DraggingInfo& info)
{
    // Without a delegate the drag is refused.
    const DragOperation answer =
        mDelegate ? mDelegate->handleBackgroundViewDraggingEntered(info) : korvo::ui::drag::none;
    if (answer != korvo::ui::drag::none) {
        inDragDestination = true;
        setNeedsDisplay();
    }
    return answer;
}

DragOperation BackgroundView::continueDrag(const DraggingInfo&) { return korvo::ui::drag::copy; }

DragOperation BackgroundView::draggingUpdated(const DraggingInfo& info)
{
    // Repeats the decision made on entry without asking the delegate again.
    return inDragDestination ? continueDrag(info) : korvo::ui::drag::none;
}

void BackgroundView::draggingExited(const DraggingInfo&)
{
    inDragDestination = false;
    setNeedsDisplay();
}

bool BackgroundView::prepareForDragOperation(const DraggingInfo& info)
{
    // Cleared before the delegate is asked, so the border goes even if it refuses the drop.
    inDragDestination = false;
    setNeedsDisplay();
    return mDelegate && mDelegate->handleBackgroundViewPrepareForDragOperation(info);
}

bool BackgroundView::performDragOperation(const DraggingInfo& info)
{
    return mDelegate && mDelegate->handleBackgroundViewPerformDragOperation(info);
}
