/*
 * Turns a view's press, drags and release into calls on one element and keeps the state of the
 * gesture between them. The press has to be dispatched first, since the other two act on the
 * element and points it stored. The element is held weakly, so one destroyed during the gesture is
 * skipped. The static queries look for a host behind a plain view pointer and fall back to zero,
 * null or false.
 */
#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"

#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "platform/ui/View.h"

std::uint32_t KRVPseudoViewHost::currentModifierFlags(const korvo::ui::View* owningView)
{
    // The cast gives null both for a null view and for a view that is no host.
    const auto* host = dynamic_cast<const KRVPseudoViewHost*>(owningView);
    const korvo::ui::MouseEvent* event = host ? host->_event() : nullptr;
    return event ? event->modifierFlags : 0;
}

const KRVSkin* KRVPseudoViewHost::skinOf(const korvo::ui::View* owningView)
{
    const auto* host = dynamic_cast<const KRVPseudoViewHost*>(owningView);
    return host ? host->skin() : nullptr;
}

bool KRVPseudoViewHost::isGoing(const korvo::ui::View* owningView)
{
    const auto* host = dynamic_cast<const KRVPseudoViewHost*>(owningView);
    return host && host->mGoing;
}

// The temporary lock ends here, so the returned pointer does not keep the element alive.
KRVPseudoViewBase* KRVPseudoViewHost::activeSubview() const { return mActiveSubview.lock().get(); }

void KRVPseudoViewHost::_setActiveSubview(KRVPseudoViewBase* element)
{
    if (element)
        mActiveSubview = element->weak_from_this();
    else
        mActiveSubview.reset();
}

KRVPseudoViewBase* KRVPseudoViewHost::dispatchMouseDown(
    const korvo::ui::MouseEvent& event, const std::function<KRVPseudoViewBase*(korvo::core::Point)>& takerAt)
{
    mLastPoint = event.location;
    mDownPoint = event.location;
    mCurrEvent = &event;
    mEventIsDoubleClick = event.clickCount > 1;
    // Cleared before the search, so a press nobody takes leaves no element from the previous
    // gesture.
    mActiveSubview.reset();
    mAwaitingDragOrUp = false;
    KRVPseudoViewBase* taker = takerAt(event.location);
    if (taker)
        mActiveSubview = taker->weak_from_this();
    mAwaitingDragOrUp = taker && taker->isDragSource();
    mCurrEvent = nullptr;
    return taker;
}

void KRVPseudoViewHost::dispatchMouseDragged(const korvo::ui::MouseEvent& event)
{
    mCurrEvent = &event;
    if (mAwaitingDragOrUp) {
        // The first drag after a press on a drag source starts the drag.
        mAwaitingDragOrUp = false;
        mLastPoint = event.location;
        if (const auto active = mActiveSubview.lock())
            active->initiateDragAtPoint(event.location);
        // Once a drag has started, later drags and the release of this gesture reach no element.
        mActiveSubview.reset();
        mCurrEvent = nullptr;
        return;
    }
    korvo::core::Point next = event.location; // the element may correct it; the next drag starts from there
    // The lock keeps the element alive during its own handler. If it changes next from x 50 to 40,
    // the following drag starts from 40.
    if (const auto active = mActiveSubview.lock())
        active->mouseDraggedToPoint(next, mLastPoint);
    mLastPoint = next;
    mCurrEvent = nullptr;
    mEventIsDoubleClick = false;
}

void KRVPseudoViewHost::dispatchMouseUp(const korvo::ui::MouseEvent& event)
{
    mCurrEvent = &event;
    if (const auto active = mActiveSubview.lock())
        active->mouseUpAtPoint(mAwaitingDragOrUp ? mDownPoint : event.location);
    mAwaitingDragOrUp = false;
    mLastPoint = event.location;
    mCurrEvent = nullptr;
    mEventIsDoubleClick = false;
    // Cleared last, so activeSubview still answers inside mouseUpAtPoint.
    mActiveSubview.reset();
}
