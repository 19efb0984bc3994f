/*
 * Converts window frames between the stored bottom-left screen convention and Qt's top-left one,
 * and does the rectangle arithmetic for rounding outwards, hit testing and placing windows. Both
 * frame conversions flip by screenHeight(), so a frame can survive the round trip only while the
 * primary screen keeps its height. The fitting works wholly in Qt's coordinates.
 */
#include "platform/ui/Geometry.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace korvo::ui {

core::Rect integralRect(const core::Rect& r)
{
    if (r.size.width <= 0 || r.size.height <= 0)
        return {};
    const double x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
    // The far edge is rounded, not the size: x 1.6 with width 1.5 ends at 3.1, so the result runs
    // from 1 to 4. Rounding the width up alone would give 2 and cut the end off.
    const double x1 = std::ceil(r.origin.x + r.size.width), y1 = std::ceil(r.origin.y + r.size.height);
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

bool pointInRect(const core::Point& p, const core::Rect& r)
{
    return r.size.width > 0 && r.size.height > 0 && p.x >= r.origin.x && p.x < r.origin.x + r.size.width
           && p.y >= r.origin.y && p.y < r.origin.y + r.size.height;
}

double screenHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0.0;
}

QRect frameToQt(const core::Rect& frame)
{
    const core::Rect r = flipRect(frame, screenHeight());
    return QRect(int(std::lround(r.origin.x)), int(std::lround(r.origin.y)), int(std::lround(r.size.width)),
                 int(std::lround(r.size.height)));
}

core::Rect frameFromQt(const QRect& g)
{
    return flipRect({{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}}, screenHeight());
}

QRect fittedIntoArea(const QRect& outer, const QSize& decorations, const QRect& area, const QSize& minimumContent)
{
    if (!area.isValid())
        return outer;
    QSize size = outer.size();
    if (size.width() > area.width())
        size.setWidth(std::max(area.width(), minimumContent.width() + decorations.width()));
    if (size.height() > area.height())
        size.setHeight(std::max(area.height(), minimumContent.height() + decorations.height()));
    QPoint corner = outer.topLeft();
    // The max is applied last so that the near edge wins: for an area from 0 to 800 and a window
    // still 900 wide at x 50, min gives -100 and max brings it back to 0.
    corner.setX(std::max(std::min(corner.x(), area.x() + area.width() - size.width()), area.x()));
    corner.setY(std::max(std::min(corner.y(), area.y() + area.height() - size.height()), area.y()));
    return QRect(corner, size);
}

} // namespace korvo::ui
