/*
 * Draws a list of track configurations as boxes over a grid of numbered channel columns and turns
 * a click on a box into a selection. Painting and hit testing both take their boxes from
 * boxOfConfiguration, which builds on insetBounds and columnWidth, so what is seen and what can be
 * clicked agree. The selection is an index, -1 meaning none. The list is read again at each
 * drawing through a pointer that may be null, and then only the empty grid appears.
 */
#include "Sources/ApplicationClasses/KRVDocConfigTrackView.h"

#include "Sources/Model/DataObjects/TrackConfigurationProfile.h"
#include "Sources/source_editors/editors/EditorDrawing.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace ui = korvo::ui;
using korvo::core::Point;
using korvo::core::Rect;

namespace {

const ui::TextAttributes& numberStyle()
{
    static const ui::TextAttributes style = [] {
        ui::TextAttributes text = setupeditors::smallCentredText(ui::Truncation::middle);
        text.font = ui::fontNamed("Helvetica", 9);
        text.color = setupeditors::disabledTextColor();
        return text;
    }();
    return style;
}

} // namespace

KRVDocConfigTrackView::KRVDocConfigTrackView(const Rect& frame, QWidget* parent) : View(frame, parent) {}

void KRVDocConfigTrackView::setInitialTrackConfigurations(const TrackConfigurationProfile* configs)
{
    // A null or empty list leaves selected_ as it was; drawRect checks the index against the list
    // before using it.
    mTrackConfigs = configs;
    if (configs && configs->numConfigs() > 0)
        selected_ = configs->numConfigs() - 1;
}

void KRVDocConfigTrackView::selectConfigurationAtIndex(std::int64_t index)
{
    // Without a list n is 0, so -1 is the only index that passes the check.
    const std::int64_t n = mTrackConfigs ? mTrackConfigs->numConfigs() : 0;
    if (index >= n || index < -1)
        return;
    selected_ = index;
    setNeedsDisplay();
}

Rect KRVDocConfigTrackView::insetBounds() const
{
    const Rect b = bounds();
    return {{b.origin.x + 0.5, b.origin.y + 0.5}, {b.size.width - 1, b.size.height - 1}};
}

std::int64_t KRVDocConfigTrackView::columnCount() const
{
    // Three channels give the minimum of 10 columns, eight give 12.
    const std::int64_t n = mTrackConfigs ? mTrackConfigs->totalChannels() : 0;
    return std::max<std::int64_t>(n + 4, 10);
}

double KRVDocConfigTrackView::columnWidth() const
{
    // Rounding down keeps columns on whole points. A view 500 wide has 499 inside the inset; 12
    // columns get 41 each and the last 7 points stay free at the right.
    return std::floor(insetBounds().size.width / double(columnCount()));
}

Rect KRVDocConfigTrackView::boxOfConfiguration(std::int64_t index) const
{
    if (!mTrackConfigs || index < 0 || index >= mTrackConfigs->numConfigs())
        return {};
    const Rect r = insetBounds();
    const double cw = columnWidth();
    // A box starts where the channels of the configurations before it end. With columns of 41, a
    // 4-channel box after a 2-channel one starts at 2 * 41 + 3 = 85 from the inset edge and is 4 *
    // 41 - 6 = 158 wide before rounding.
    std::int64_t start = 0;
    for (std::int64_t i = 0; i < index; ++i)
        start += mTrackConfigs->configAtIndex(i)->numChannels();
    const std::int64_t n = mTrackConfigs->configAtIndex(index)->numChannels();
    return ui::integralRect(
        {{r.origin.x + double(start) * cw + 3, r.origin.y + 19}, {double(n) * cw - 6, r.size.height - 22}});
}

void KRVDocConfigTrackView::drawRect(ui::Graphics& g, const Rect&)
{
    const Rect r = insetBounds();
    const double x0 = r.origin.x, y0 = r.origin.y, W = r.size.width, H = r.size.height;
    if (!viewOutline) {
        // Closed on three sides, a saw-tooth down the right edge: the strip
        // goes on past what it shows.
        ui::Path outline;
        outline.moveTo({x0, y0 + H});
        outline.lineTo({x0, y0});
        outline.lineTo({x0 + W, y0});
        bool inner = true;
        double y = y0 + 6;
        for (; y < y0 + H; y += 6) {
            outline.lineTo({inner ? x0 + W - 4 : x0 + W, y});
            inner = !inner;
        }
        outline.lineTo({inner ? x0 + W - 4 : x0 + W, y});
        outline.lineTo({x0 + W - 4, y0 + H});
        outline.close();
        viewOutline = outline;
    }
    g.save();
    g.fill(*viewOutline, setupeditors::schemeGray(0.75));
    // The clip keeps the header image and its line inside the teeth; restore lifts it before the
    // outline is stroked, so the stroke is not cut in half.
    g.clip(*viewOutline);
    g.drawImage(ui::Image::named("AquaBackground"), {{x0, y0}, {W, 16}}, {}, ui::CompositeOp::copy, 1.0);
    setupeditors::strokeLine(g, {x0, y0 + 16}, {x0 + W, y0 + 16}, setupeditors::schemeGray(0.5));
    g.restore();
    g.stroke(*viewOutline, Qt::black);

    const std::int64_t columns = columnCount();
    const double cw = columnWidth();
    for (std::int64_t j = 1; j <= columns; ++j) {
        const double x = x0 + double(j) * cw;
        setupeditors::strokeLine(g, {x, y0 + H - 1}, {x, y0 + 17}, setupeditors::gridColor());
        if (cw > 10)
            g.drawText(std::to_string(j), {{x0 - 2 + double(j - 1) * cw, y0 + 3}, {cw - 4, 12}}, numberStyle());
    }

    if (!mTrackConfigs)
        return;
    const QColor quiet = setupeditors::quietColor(setupeditors::trackColor());
    for (std::int64_t i = 0; i < mTrackConfigs->numConfigs(); ++i)
        if (i != selected_)
            g.fillRect(boxOfConfiguration(i), quiet);
    if (selected_ >= 0 && selected_ < mTrackConfigs->numConfigs()) {
        Rect box = boxOfConfiguration(selected_);
        // The two points left around the fill hold the yellow and the black frame drawn below.
        const Rect inner = ui::integralRect(
            {{box.origin.x + 2, box.origin.y + 2}, {box.size.width - 4, box.size.height - 4}});
        g.fillRect(inner, setupeditors::trackColor());
        auto grown = [&](double d) {
            return Rect{{inner.origin.x - d, inner.origin.y - d}, {inner.size.width + 2 * d, inner.size.height + 2 * d}};
        };
        setupeditors::strokeRect(g, grown(1.5), Qt::black);
        setupeditors::strokeRect(g, grown(0.5), setupeditors::yellowHighlightColor());
    }
}

void KRVDocConfigTrackView::mouseDown(const ui::MouseEvent& e)
{
    if (!mTrackConfigs)
        return;
    for (std::int64_t i = 0; i < mTrackConfigs->numConfigs(); ++i)
        if (ui::pointInRect(e.location, boxOfConfiguration(i))) {
            // The selection is set before the notification goes out, so an observer that asks for
            // selectedConfiguration gets the new index.
            selectConfigurationAtIndex(i);
            korvo::app::NotificationCenter::defaultCenter().post(kDocConfigTrackSelectionChangedNotification, this);
            return;
        }
}
