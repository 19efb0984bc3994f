#pragma once
// The look shared by the console's editor sheets: a dark palette on the
// Fusion style, matching the console behind them.
//
// Threads. Main thread.

class QWidget;
class QLabel;

namespace korvo::mixer {

// Gives the window (and everything in it) the sheets' dark look.
void applySheetLook(QWidget& window);
// A sheet's heading: larger, bold, bright.
void styleSheetHeading(QLabel& label);
// A field label: smaller, dimmed.
void styleFieldLabel(QLabel& label);

} // namespace korvo::mixer
