#pragma once
// Dragging: operation masks with the stored numbers, the information a
// destination view receives, and the drag a source starts.
//
// A drag runs in process: while it runs, a nested event loop follows the
// pointer, finds the widget under it and sends it Qt's drag events (enter,
// move, leave, drop), which a View turns into its dragging hooks; a widget
// that is no View gets the plain Qt events, so Qt's own drop targets work.
// Timers and queued calls keep running during the drag. Drops from other
// programs (file names) arrive as Qt drops and reach the same hooks.
//
// Threads. Main thread.

#include "platform/core/Geometry.h"
#include "platform/ui/Pasteboard.h"

#include <QPixmap>

#include <cstdint>
#include <optional>

class QDropEvent;
class QWidget;

namespace korvo::ui {

using DragOperation = std::uint32_t;
namespace drag {
inline constexpr DragOperation none = 0;
inline constexpr DragOperation copy = 1;
inline constexpr DragOperation link = 2;
inline constexpr DragOperation generic = 4;
inline constexpr DragOperation privateOp = 8;
inline constexpr DragOperation move = 16;
inline constexpr DragOperation deleteOp = 32;
inline constexpr DragOperation every = 0xFFFFFFFF;
} // namespace drag

// Between masks and Qt's actions: copy <-> Copy, move and generic <-> Move,
// link <-> Link.
Qt::DropActions qtActionsFromMask(DragOperation mask);
DragOperation maskFromQtActions(Qt::DropActions actions);
Qt::DropAction qtActionFromOperation(DragOperation op); // the first of copy, move/generic, link
DragOperation operationFromQtAction(Qt::DropAction action);

class View;

// What a destination sees of a drag.
struct DraggingInfo {
    const Pasteboard* pasteboard = nullptr;
    core::Point location;                 // in the destination view's coordinates
    DragOperation sourceOperationMask = drag::none;
    QObject* source = nullptr;            // the source widget, in process; null for another program
};

// Starts a drag from a view (normally from its mouse-down or mouse-dragged
// hook) and returns when it ends: the operation the destination performed,
// none when it refused or the drag was cancelled (Escape). The image follows
// the pointer, its top left at `imageOffset` from it.
DragOperation runDrag(QWidget* source, const Pasteboard& pasteboard, DragOperation sourceMask,
                      const QPixmap& image = {}, core::Point imageOffset = {});
// Whether a drag runs now.
bool isDragging();

} // namespace korvo::ui
