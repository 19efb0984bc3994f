#pragma once
// What a view that hosts drawn elements (the console, a container view)
// offers them, and the one mouse dispatch both use. A press goes to the
// host's elements in order until one takes it; that element gets the drags
// and the release. When the element that took the press is a drag source, the
// first drag starts a drag from it instead, and a release without a drag
// reaches it at the point of the press. While an event is dispatched the
// elements can read it (its modifier keys) and whether it is a double click.
//
//   void MyHost::mouseDown(const korvo::ui::MouseEvent& e)
//   {
//       dispatchMouseDown(e, [&](korvo::core::Point p) { return myElement->mouseDownAtPoint(p); });
//   }
//   void MyHost::mouseDragged(const korvo::ui::MouseEvent& e) { dispatchMouseDragged(e); }
//   void MyHost::mouseUp(const korvo::ui::MouseEvent& e) { dispatchMouseUp(e); }
//
// Threads. Main thread only.

#include "platform/core/Geometry.h"
#include "platform/ui/Events.h"

#include <cstdint>
#include <functional>
#include <memory>

class KRVPseudoViewBase;
class KRVSkin;

namespace korvo::ui {
class View;
}

class KRVPseudoViewHost {
public:
    virtual ~KRVPseudoViewHost() = default;
    // The mouse event being dispatched; null outside dispatch.
    const korvo::ui::MouseEvent* _event() const { return mCurrEvent; }
    bool isLastEventDoubleClick() const { return mEventIsDoubleClick; }
    // The console's skin (null for hosts without one).
    virtual const KRVSkin* skin() const { return nullptr; }

    // The element that took the current press (null: none, or gone).
    KRVPseudoViewBase* activeSubview() const;
    void _setActiveSubview(KRVPseudoViewBase* element);
    // Where the mouse was at the last event dispatched.
    korvo::core::Point lastPoint() const { return mLastPoint; }

    // The modifier flags of the event an owning view is dispatching (0 when the
    // view hosts no elements or dispatches nothing).
    static std::uint32_t currentModifierFlags(const korvo::ui::View* owningView);
    // The skin of an owning view that hosts elements, or null.
    static const KRVSkin* skinOf(const korvo::ui::View* owningView);
    // Whether an owning view that hosts elements is being destroyed (its
    // elements then leave the widgets they placed on it to go with it).
    static bool isGoing(const korvo::ui::View* owningView);

protected:
    // Said by the host's destructor before its elements go.
    void beginGoing() { mGoing = true; }
    // Hands a press to the element that takes it: takerAt asks the host's
    // elements in order and answers the first that took it (null: none).
    // Returns that element.
    KRVPseudoViewBase* dispatchMouseDown(const korvo::ui::MouseEvent& event,
                                         const std::function<KRVPseudoViewBase*(korvo::core::Point)>& takerAt);
    void dispatchMouseDragged(const korvo::ui::MouseEvent& event);
    void dispatchMouseUp(const korvo::ui::MouseEvent& event);

private:
    const korvo::ui::MouseEvent* mCurrEvent = nullptr;
    korvo::core::Point mLastPoint;
    korvo::core::Point mDownPoint;
    bool mEventIsDoubleClick = false;
    bool mAwaitingDragOrUp = false;
    bool mGoing = false;                  // a drag source took the press: no drag yet
    std::weak_ptr<KRVPseudoViewBase> mActiveSubview; // not owned: gone when the element goes
};
