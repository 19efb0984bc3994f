#pragma once
// Geometry between our values (platform/core/Geometry.h, doubles) and Qt's, and
// between the two vertical conventions:
//   - flipped: origin at the top left, y down (Qt's own; the console draws so);
//   - not flipped: origin at the bottom left, y up (the colour ramp, the load
//     view, and every window frame stored in the defaults, in screen
//     coordinates).
// Flipping a rectangle inside a space of height H maps its y to H - (y + h).
//
// Threads. Main thread for the screen functions; the rest are pure.

#include "platform/core/Geometry.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

namespace korvo::ui {

inline QPointF toQt(const core::Point& p) { return {p.x, p.y}; }
inline QSizeF toQt(const core::Size& s) { return {s.width, s.height}; }
inline QRectF toQt(const core::Rect& r) { return {r.origin.x, r.origin.y, r.size.width, r.size.height}; }
inline core::Point fromQt(const QPointF& p) { return {p.x(), p.y()}; }
inline core::Size fromQt(const QSizeF& s) { return {s.width(), s.height()}; }
inline core::Rect fromQt(const QRectF& r) { return {{r.x(), r.y()}, {r.width(), r.height()}}; }

// Between y-up and y-down inside a space of the given height (both ways: the
// mapping is its own inverse).
inline core::Point flipPoint(const core::Point& p, double height) { return {p.x, height - p.y}; }
inline core::Rect flipRect(const core::Rect& r, double height)
{
    return {{r.origin.x, height - (r.origin.y + r.size.height)}, r.size};
}

// The smallest rectangle of whole numbers that holds r.
core::Rect integralRect(const core::Rect& r);
// Whether p lies in r: the left and top (flipped) or bottom (not flipped)
// edges are inside, the far edges are not. An empty rectangle holds nothing.
bool pointInRect(const core::Point& p, const core::Rect& r);

// Screen frames. Stored frames are in screen coordinates with the origin at
// the bottom left of the primary screen; Qt's are top-left. The height of the
// primary screen's full geometry is the flipping height (0 without a screen).
double screenHeight();
QRect frameToQt(const core::Rect& frame);
core::Rect frameFromQt(const QRect& geometry);

// A window placed inside a screen's available area, in Qt's coordinates:
// `outer` is the window with its decorations (title bar and borders), which
// add `decorations` to its content's size. Where the window is wider or taller
// than the area, its content gives up the difference (down to `minimumContent`
// at most); then the window moves the least that puts it inside the area, and
// where it still cannot fit, its top left corner (the title bar) is the part
// kept on the area. Answers the new outer rectangle.
QRect fittedIntoArea(const QRect& outer, const QSize& decorations, const QRect& area, const QSize& minimumContent);

} // namespace korvo::ui
