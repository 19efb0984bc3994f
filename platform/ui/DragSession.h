#pragma once
// Between the drag loop (Drag.cpp) and the destination views (View.cpp): the
// exact operation mask of the drag running in this process, and the operation
// the destination performed.
//
// Threads. Main thread.

#include "platform/ui/Drag.h"

#include <optional>

namespace korvo::ui::detail {

std::optional<DragOperation> currentDragMask();
QObject* currentDragSource();
void setPerformedOperation(DragOperation op);

} // namespace korvo::ui::detail
