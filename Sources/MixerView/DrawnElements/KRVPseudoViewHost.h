#pragma once
// What a view that hosts drawn elements (the console, a container view)
// offers them while it dispatches the mouse: the event being dispatched, so
// that a control can read its modifier keys, and whether it is a double click.
//
// Threads. Main thread only.

#include "platform/ui/Events.h"

#include <cstdint>

class KRVSkin;

namespace korvo::ui {
class View;
}

class KRVPseudoViewHost {
public:
    virtual ~KRVPseudoViewHost() = default;
    // The mouse event being dispatched; null outside dispatch.
    virtual const korvo::ui::MouseEvent* _event() const = 0;
    virtual bool isLastEventDoubleClick() const = 0;
    // The console's skin (null for hosts without one).
    virtual const KRVSkin* skin() const { return nullptr; }

    // The modifier flags of the event an owning view is dispatching (0 when the
    // view hosts no elements or dispatches nothing).
    static std::uint32_t currentModifierFlags(const korvo::ui::View* owningView);
    // The skin of an owning view that hosts elements, or null.
    static const KRVSkin* skinOf(const korvo::ui::View* owningView);
};
