#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"

#include <QResizeEvent>

#include <algorithm>

using korvo::core::Point;
using korvo::core::Rect;

std::uint32_t KRVPseudoViewHost::currentModifierFlags(const korvo::ui::View* owningView)
{
    const auto* host = dynamic_cast<const KRVPseudoViewHost*>(owningView);
    const korvo::ui::MouseEvent* event = host ? host->_event() : nullptr;
    return event ? event->modifierFlags : 0;
}

const KRVSkin* KRVPseudoViewHost::skinOf(const korvo::ui::View* owningView)
{
    const auto* host = dynamic_cast<const KRVPseudoViewHost*>(owningView);
    return host ? host->skin() : nullptr;
}

KRVPseudoViewContainerView::KRVPseudoViewContainerView(const Rect& frame, QWidget* parent)
    : View(frame, parent), mElementsSize(size())
{
}

KRVPseudoViewContainerView::~KRVPseudoViewContainerView() = default;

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
    mCurrEvent = &event;
    mLastPoint = event.location;
    mEventIsDoubleClick = event.clickCount > 1;
    mActiveSubview.reset();
    const auto elements = mSubviews;
    for (const auto& e : elements)
        if (KRVPseudoViewBase* taker = e->mouseDownAtPoint(event.location)) {
            mActiveSubview = taker->weak_from_this();
            break;
        }
    mCurrEvent = nullptr;
}

void KRVPseudoViewContainerView::mouseDragged(const korvo::ui::MouseEvent& event)
{
    mCurrEvent = &event;
    Point next = event.location;
    if (const auto active = mActiveSubview.lock())
        active->mouseDraggedToPoint(next, mLastPoint);
    mLastPoint = next;
    mCurrEvent = nullptr;
    mEventIsDoubleClick = false;
}

void KRVPseudoViewContainerView::mouseUp(const korvo::ui::MouseEvent& event)
{
    mCurrEvent = &event;
    if (const auto active = mActiveSubview.lock())
        active->mouseUpAtPoint(event.location);
    mLastPoint = event.location;
    mCurrEvent = nullptr;
    mEventIsDoubleClick = false;
    mActiveSubview.reset();
}

void KRVPseudoViewContainerView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    const double dw = e->size().width() - mElementsSize.width();
    const double dh = e->size().height() - mElementsSize.height();
    mElementsSize = e->size();
    if (dw == 0 && dh == 0)
        return;
    for (const auto& element : mSubviews) {
        Rect r = element->frame();
        if (element->autoResizingMask() & KRVPseudoViewBase::widthSizable)
            r.size.width += dw;
        if (element->autoResizingMask() & KRVPseudoViewBase::heightSizable)
            r.size.height += dh;
        element->setFrame(r);
    }
    setNeedsDisplay();
}
