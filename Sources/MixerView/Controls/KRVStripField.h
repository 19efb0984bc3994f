#pragma once
// The small editable number fields of the strip sections (levels, pan angle,
// distance, width): borderless light text on the console's dark ground, 10
// points, placed on the owning view in its flipped coordinates. A text wider
// than its field is drawn narrower, then smaller, until it fits: a value
// always shows whole (never without its sign or first digits). The owner's
// handler runs when editing of text the user changed ends (Return, Enter or
// the field losing focus), once per edit.
//
//   QLineEdit* level = makeStripField(console, {{x, y}, {28, 14}}, Qt::AlignRight);
//   onEditingEnded(level, [this] { controlTextDidEndEditing(); });
//
// Threads. Main thread only.

#include "platform/core/Geometry.h"
#include "platform/ui/Control.h"

#include <QLineEdit>

#include <functional>

namespace korvo::ui {
class View;
}

// A field parented to the owning view (which deletes it when it goes first).
QLineEdit* makeStripField(korvo::ui::View* owningView, const korvo::core::Rect& frame, Qt::Alignment alignment);
// Places a field (or any widget) at a rectangle of the owning view.
void placeStripWidget(QWidget* widget, const korvo::core::Rect& frame);
// The owner's handler: korvo::ui::onEditingEnded (text the user changed, once).
using korvo::ui::onEditingEnded;
// Deletes a widget an element placed on its owning view (a field, a popup)
// as the element goes. While the owning view is being destroyed, the widget
// only stops signalling (its handlers reach the element) and goes with the
// view's other children at once: deleted one by one, each would be looked up
// and taken out of the view's list of thousands of children.
void releaseStripWidget(QWidget* widget);
