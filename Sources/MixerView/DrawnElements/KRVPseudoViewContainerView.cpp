/*
 * Connects a widget to a list of drawn elements. Paint, press and resize events are handed along
 * the list, while drags and releases go to the element the inherited dispatcher remembers from the
 * press. The list shares ownership of its elements, so painting and pressing use a copy that keeps
 * them alive if a handler removes one.
 */
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"

#include <QResizeEvent>

#include <algorithm>

using korvo::core::Point;
using korvo::core::Rect;

KRVPseudoViewContainerView::KRVPseudoViewContainerView(const Rect& frame, QWidget* parent)
    : View(frame, parent), mElementsSize(size())
{
}

KRVPseudoViewContainerView::~KRVPseudoViewContainerView() = default;

// Sets no parent link and asks for no repaint.
void KRVPseudoViewContainerView::addSubview(std::shared_ptr<KRVPseudoViewBase> element)
{
    if (element)
        mSubviews.push_back(std::move(element));
}

void KRVPseudoViewContainerView::removeSubview(KRVPseudoViewBase* element)
{
    std::erase_if(mSubviews, [&](const auto& e) { return e.get() == element; });
}

void KRVPseudoViewContainerView::drawRect(korvo::ui::Graphics& g, const Rect& dirty)
{
    const auto elements = mSubviews;
    for (const auto& e : elements)
        e->drawRect(g, dirty);
}

void KRVPseudoViewContainerView::mouseDown(const korvo::ui::MouseEvent& event)
{
    const auto elements = mSubviews;
    // The search ends at the first taker, so later elements do not hear of the press.
    dispatchMouseDown(event, [&](Point p) -> KRVPseudoViewBase* {
        for (const auto& e : elements)
            if (KRVPseudoViewBase* taker = e->mouseDownAtPoint(p))
                return taker;
        return nullptr;
    });
}

void KRVPseudoViewContainerView::mouseDragged(const korvo::ui::MouseEvent& event) { dispatchMouseDragged(event); }

void KRVPseudoViewContainerView::mouseUp(const korvo::ui::MouseEvent& event) { dispatchMouseUp(event); }

void KRVPseudoViewContainerView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    // Measured from the size last fitted: 200 by 100 growing to 260 by 100 gives dw 60 and dh 0.
    const double dw = e->size().width() - mElementsSize.width();
    const double dh = e->size().height() - mElementsSize.height();
    // Stored before the elements are resized, so the next event measures from here.
    mElementsSize = e->size();
    if (dw == 0 && dh == 0)
        return;
    for (const auto& element : mSubviews)
        element->setFrame(korvo::ui::autoresize::resizedFrame(element->frame(), dw, dh, element->autoResizingMask()));
    setNeedsDisplay();
}
