/*
 * Lists, in the body of a strip's section, the input tracks routed to that strip's output, each
 * followed by its sends whose return reaches the same output. One walk over the console's buses
 * decides which rows exist and where they stand; drawing and the plain list of lines both use it
 * through a callback, so they cannot disagree. Each completed walk also stores the height it
 * reached. Nothing is cached between walks: the observed notifications only ask for a redraw,
 * which reads the model afresh.
 */
#include "Sources/MixerView/Sections/KRVOutputSourceView.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/BusViews/KRVOutputBusViews.h"
#include "Sources/MixerView/Sections/KRVSendSectionView.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Sections/KRVStripConsole.h"
#include "platform/app/NotificationCenter.h"

#include <QFontMetricsF>

#include <algorithm>

using korvo::core::Rect;

namespace {

korvo::app::NotificationCenter& centre() { return korvo::app::NotificationCenter::defaultCenter(); }

// The heading style, shared by every output source view; over a light bus
// colour the heading takes the dark label grey.
korvo::ui::TextAttributes headingStyle(const korvo::core::Color& busColor)
{
    // Built once and shared, so the variant for light buses below changes a copy.
    static const korvo::ui::TextAttributes style{korvo::ui::fontNamed("Helvetica", 9),
                                                 KRVPseudoViewBase::qcolor(korvo::core::Color::calibratedWhite(0.8)),
                                                 korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
    if (sourceListLabelColor(busColor) == ColorScheme::quilletLightGrayLabelColor())
        return style;
    korvo::ui::TextAttributes dark = style;
    dark.color = KRVPseudoViewBase::qcolor(sourceListLabelColor(busColor));
    return dark;
}

// Row labels; the dimmed copy at half opacity for inactive tracks and buses.
korvo::ui::TextAttributes labelAttributes(bool active, const korvo::core::Color& busColor)
{
    korvo::ui::TextAttributes a{korvo::ui::fontNamed("Helvetica", 10),
                                KRVPseudoViewBase::qcolor(sourceListLabelColor(busColor)),
                                korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
    if (!active)
        a.color.setAlphaF(0.5f);
    return a;
}

// Multiplies the colour's own opacity instead of replacing it: a colour at 0.8 dimmed by 0.5 comes
// out at 0.4.
QColor withAlpha(const korvo::core::Color& c, double alpha)
{
    QColor q = KRVPseudoViewBase::qcolor(c);
    q.setAlphaF(float(q.alphaF() * alpha));
    return q;
}

// A negative column means no output. It must be rejected before the cast, which would turn -1 into
// 4294967295.
bool routedTo(const Track& track, std::int64_t output)
{
    return output >= 0 && track.isOutputBusInUse(std::uint32_t(output));
}

} // namespace

// Picks the label grey by brightness. The weights add up to 1, so a grey bus of 0.7 gives 0.8 *
// 0.7 + 0.2 = 0.76 and takes the dark label, while pure blue gives about 0.29 and takes the light
// one. The bus colour's alpha plays no part.
korvo::core::Color sourceListLabelColor(const korvo::core::Color& busColor)
{
    // The body is white at 0.2 over the bus colour; its perceived brightness.
    auto body = [](double c) { return 0.8 * c + 0.2; };
    const double luma = 0.299 * body(busColor.red()) + 0.587 * body(busColor.green()) + 0.114 * body(busColor.blue());
    return luma > 0.6 ? ColorScheme::quilletGrayLabelColor() : ColorScheme::quilletLightGrayLabelColor();
}

KRVOutputSourceView::KRVOutputSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVSourceSectionView(frame, info, owner)
{
    namespace mn = modelnotification;
    // No particular sender is named, because the rows depend on many tracks and buses besides this
    // section's own.
    for (const char* name : {mn::kTrackColorWasUpdated, mn::kTrackNeedsUpdate, kSendBusNameChangedNotification,
                             mn::kBusActivationChanged})
        centre().addObserver(this, name, nullptr, [this](const korvo::app::Notification&) { update(); });
}

// The observers hold a bare pointer to this view, so they must be gone before it is.
KRVOutputSourceView::~KRVOutputSourceView() { centre().removeObserver(this); }

// Calls visit for each listed row from top to bottom, with either the track or the send bus set
// and the other null; drawRect tells the two kinds of row apart by this. Without a track, owner
// bus or console it returns early, visits nothing and leaves the stored content height as it was.
void KRVOutputSourceView::walkList(const std::function<void(const Line&, const Track*, const SendBus*)>& visit) const
{
    Track* self = track();
    Bus* master = self ? self->ownerBus() : nullptr;
    KRVStripConsole* console = KRVStripConsole::of(_view());
    if (!master || !console)
        return;
    // The strip's column within its own bus serves as the output number that sources are tested
    // against.
    const std::int64_t output = master->columnOfTrack(self);
    const Rect B = mBackgroundRenderer->frame();
    // A row is visited if it starts above this limit, even when it ends below it. With B at 100
    // and 60 high, rows start at 120.5, 136.5 and 152.5; the next, 168.5, is past 160.
    const double limit = B.origin.y + B.size.height;
    double y = B.origin.y + 20.5;

    // The input buses in the console's order (audio, instrument, generator,
    // side chain), each through its view.
    for (std::uint64_t b = 0; b < console->numBuses() && y < limit; ++b) {
        KRVBusView* busView = console->busAtIndex(b);
        auto* bus = busView ? dynamic_cast<InputBus*>(busView->bus()) : nullptr;
        if (!bus || busView->isHidden())
            continue;
        const bool showsMarker = !(bus->deviceIsAudio() && bus->numTracks() <= 1);
        for (std::int64_t i = 0; i < bus->numTracks() && y < limit; ++i) {
            auto t = std::dynamic_pointer_cast<InputTrack>(bus->trackAtIndex(i));
            // A track without a column view is still listed; only a column that exists and is
            // hidden removes it.
            KRVTrackView* column = busView->numTrackViews() > i ? busView->trackViewAtIndex(i) : nullptr;
            if (!t || (column && column->isHidden()) || !routedTo(*t, output))
                continue;
            Line row;
            row.text = t->name().value_or("");
            row.y = y;
            row.dimmed = !t->isActive();
            // A track without a marker shows its position in the bus, counted from 1 and including
            // tracks that are not listed.
            if (showsMarker)
                row.marker = t->marker().value_or(std::to_string(i + 1));
            visit(row, t.get(), nullptr);
            y += 16;
            if (y >= limit)
                break;
            for (std::int64_t k = 0; k < t->numSends() && y < limit; ++k) {
                const auto send = t->sendAtIndex(k);
                SendBus* sendBus = send ? send->sendBus() : nullptr;
                if (!sendBus || sendBus->numTracks() == 0)
                    continue;
                KRVBusView* returns = console->viewForBus(sendBus);
                // The bus's first track stands for the whole return; the check for an empty bus
                // above keeps index 0 valid.
                const auto returnTrack = sendBus->trackAtIndex(0);
                if (!returnTrack || !routedTo(*returnTrack, output) || !returns || returns->isHidden())
                    continue;
                Line line;
                line.text = sendBus->name();
                line.isSend = true;
                line.y = y;
                // Rows are 16 apart and swatches 14 high, so y - 2 is the bottom edge of the
                // track's swatch. For later sends, y - 4 lies just under the circle of a send row
                // directly above, which spans y - 11 to y - 5.
                line.connectorTop = k == 0 ? y - 2 : y - 4;
                // Muting belongs to the send and dimming to its bus, so a row can show either or
                // both.
                line.muted = send->isMuted();
                line.dimmed = !sendBus->isActive();
                visit(line, nullptr, sendBus);
                y += 16;
            }
            // Extra gap after a track with sends: a track at 120.5 with two listed sends puts the
            // next track at 172.5, not 168.5.
            if (t->numSends() > 0 && y < limit)
                y += 4;
        }
    }
    // The height reached within the section, recorded without a size change.
    const_cast<KRVOutputSourceView*>(this)->mContentHeight = y - mFrame.origin.y;
}

std::vector<KRVOutputSourceView::Line> KRVOutputSourceView::listedLines() const
{
    std::vector<Line> lines;
    walkList([&](const Line& line, const Track*, const SendBus*) { lines.push_back(line); });
    return lines;
}

void KRVOutputSourceView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    KRVSourceSectionView::drawRect(g, dirty);
    // Showing only the title skips the walk too, so the content height keeps its last value.
    if (mDrawsTitleOnly)
        return;
    const double x = mFrame.origin.x, w = mFrame.size.width;
    const Rect B = mBackgroundRenderer->frame();
    // Without an owner bus the heading is still drawn, using this stand-by grey, and the walk
    // yields no rows.
    Bus* master = track() ? track()->ownerBus() : nullptr;
    const korvo::core::Color busColor = master ? master->color() : korvo::core::Color::calibratedWhite(0.2);
    // The list stays in the body: a squeezed section does not write over the
    // sections below it.
    g.save();
    g.clip({{x, mFrame.origin.y + 15}, {w, std::max(0.0, mFrame.size.height - 15)}});
    // Texts take colours that read on the body behind them (and the markers on
    // the swatches they are written on).
    const Rect heading{{x + 4, B.origin.y + 2.5}, {w - 6, 14}};
    korvo::ui::TextAttributes headingText = headingStyle(busColor);
    headingText.color = labelColorFor(*this, heading);
    g.drawText("Input Sources", heading, headingText);
    // Outlines and connectors in the labels' grey, so they read on any bus colour.
    const korvo::core::Color grey = sourceListLabelColor(busColor);
    g.setAntialiasing(true);
    walkList([&](const Line& line, const Track* t, const SendBus* sendBus) {
        const double alpha = line.dimmed ? 0.5 : 1.0;
        const double y = line.y;
        // Send rows are indented by 10 more, yet both kinds of text end 2 short of the right edge.
        const Rect text = t ? Rect{{x + 18, y}, {w - 20, 14}} : Rect{{x + 28, y}, {w - 30, 14}};
        korvo::ui::TextAttributes attributes = labelAttributes(!line.dimmed, busColor);
        attributes.color = labelColorFor(*this, text, line.dimmed);
        if (t) {
            const Rect swatch{{x + 4.5, y}, {10, 14}};
            g.fillRect(swatch, withAlpha(t->color(), alpha));
            g.frameRect(swatch, withAlpha(grey, alpha));
            if (!line.marker.empty()) { // written on the swatch: contrasted with the track's colour there
                Rect marker{{x + 6, y}, {8, 14}};
                const korvo::core::Color c = t->color();
                // Works out the opaque colour actually seen under the marker: an opaque track
                // colour on a dimmed row counts for half, the body behind it for the other half.
                const korvo::core::Color under =
                    bodyColorBehind(marker).blended(c.alpha() * alpha, c.withAlpha(1.0)).withAlpha(1.0);
                korvo::ui::TextAttributes markerText = labelAttributes(!line.dimmed, c);
                markerText.color = qcolor(line.dimmed ? ColorScheme::dimmedLabelColorOn(under)
                                                      : ColorScheme::labelColorOn(under));
                // A marker wider than its place (the position of a tenth track
                // on) would be cut to nothing: it is written smaller, centred
                // across the swatch.
                const double wide =
                    QFontMetricsF(markerText.font).horizontalAdvance(QString::fromStdString(line.marker));
                if (wide > marker.size.width) {
                    marker = swatch;
                    markerText.alignment = korvo::ui::TextAlignment::centre;
                    markerText.truncation = korvo::ui::Truncation::none;
                    // The target width is 9, the swatch less 1. A marker 12 wide is scaled by
                    // 0.75; one 18 wide would need 0.5 but stops at 0.6 to stay legible, and may
                    // then overhang the swatch.
                    const double scale = std::max(0.6, (swatch.size.width - 1) / wide);
                    QFont& font = markerText.font;
                    // A QFont sized in points reports a pixel size of -1, so the scaling has to
                    // use whichever unit the font was set in.
                    if (font.pixelSize() > 0)
                        font.setPixelSize(std::max(1, int(font.pixelSize() * scale)));
                    else
                        font.setPointSizeF(font.pointSizeF() * scale);
                }
                g.drawText(line.marker, marker, markerText);
            }
            g.drawText(line.text, text, attributes);
            // Leaves only this row's callback; the walk goes on, and the restore after it is still
            // reached.
            return;
        }
        const Rect swatch{{x + 16.5, y}, {10, 14}};
        g.fillRect(swatch, withAlpha(const_cast<SendBus*>(sendBus)->color(), alpha));
        g.frameRect(swatch, withAlpha(grey, alpha));
        g.drawText(line.text, text, attributes);
        korvo::ui::Path connector;
        // Runs down the middle of the track's swatch, turns at y + 8, the centre of the circle,
        // and ends at the left edge of the send's swatch.
        connector.moveTo({x + 9.5, line.connectorTop});
        connector.lineTo({x + 9.5, y + 8});
        connector.lineTo({x + 16.5, y + 8});
        g.stroke(connector, withAlpha(grey, alpha));
        korvo::ui::Path circle;
        circle.appendOval({{x + 6.5, y + 5}, {6, 6}});
        // The circle comes after the connector so that its fill covers the bend; a muted send
        // stays hollow and the bend shows through.
        if (!line.muted)
            g.fill(circle, withAlpha(korvo::core::Color::calibratedWhite(2.0 / 3.0), alpha));
        g.stroke(circle, withAlpha(grey, alpha));
    });
    g.restore();
}
