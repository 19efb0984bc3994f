/*
 * Draws a strip's title in black or white to suit the strip's colour and, for a send bus's return
 * strip, paints the tracks feeding the bus below it. The base section refits the title on colour,
 * frame and collapse changes, and draws either the title alone or the whole section. The derived
 * view draws through the base first and paints its list on top. A single walk over the bus's
 * inputs decides which lines appear and where; painting and the text listing both pass it
 * callbacks, so they agree. The list is not cached: each redraw reads the model again.
 */
#include "Sources/MixerView/Sections/KRVSourceSectionView.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/DrawnElements/KRVColorPseudoViews.h"
#include "Sources/MixerView/Sections/KRVOutputSourceView.h"
#include "Sources/MixerView/Sections/KRVSendSectionView.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Sections/KRVStripConsole.h"
#include "Sources/MixerView/Sections/SectionViewTitleRegion.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"

#include <algorithm>
#include <cmath>

using korvo::core::Rect;

namespace {

korvo::app::NotificationCenter& centre() { return korvo::app::NotificationCenter::defaultCenter(); }

korvo::ui::TextAttributes labelAttributes(bool active, const korvo::core::Color& busColor)
{
    korvo::ui::TextAttributes a{korvo::ui::fontNamed("Helvetica", 10),
                                KRVPseudoViewBase::qcolor(sourceListLabelColor(busColor)),
                                korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
    if (!active)
        a.color.setAlphaF(0.5f);
    return a;
}

} // namespace

// --- source section

KRVSourceSectionView::KRVSourceSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVSectionView(frame, info, owner)
{
    if (auto* body = dynamic_cast<KRVSolidColorPseudoView*>(mBackgroundRenderer.get()))
        body->setColor(korvo::core::Color::calibratedWhite(1.0, 0.2));
    if (BusViewTitleRegion* title = titleRegion()) {
        title->setFontColor(titleColor());
        title->setTitleJustification(2);
        title->setFontName("Helvetica Bold");
        if (Track* t = track(); t && !t->name().value_or("").empty())
            title->setTitle(*t->name()); // a track without a name keeps the skin's title
        title->setEditable(true);
    }
    setHasTopDivider(false);
}

korvo::core::Color KRVSourceSectionView::titleColor() const
{
    // The title is written on the bus's title band, a veil over the strip's colour.
    const KRVBusView* bus = mTrackView ? mTrackView->busView() : nullptr;
    const KRVSolidColorPseudoView* band = bus ? bus->titleAreaRenderer() : nullptr;
    // Without a bus view or a title band, a half-opaque white veil stands in for the band.
    return legibleTextColor(band ? band->color() : korvo::core::Color::calibratedWhite(1.0, 0.5));
}

korvo::core::Color KRVSourceSectionView::bodyTextColor() const
{
    const auto* body = dynamic_cast<const KRVSolidColorPseudoView*>(mBackgroundRenderer.get());
    return legibleTextColor(body ? body->color() : korvo::core::Color::calibratedWhite(1.0, 0.2));
}

// The veil is mixed with the strip by its alpha on the encoded components, then linearised and
// weighted into a luminance L. Black wins when (L + 0.05) / 0.05 is at least 1.05 / (L + 0.05), so
// from L of about 0.18 up. On a black strip, a white veil of alpha 0.5 gives L = 0.21 and black
// text (5.3 against 4.0); alpha 0.2 gives L = 0.03 and white text. The strip's own alpha is not
// used, and a missing track counts as a white strip.
korvo::core::Color KRVSourceSectionView::legibleTextColor(const korvo::core::Color& veil) const
{
    // Black or white, whichever contrasts more with the veil laid over the
    // strip's colour (relative luminances, as contrast ratios count them).
    const QColor strip = qcolor(track() ? track()->color() : korvo::core::Color::calibratedWhite(1.0));
    const QColor over = qcolor(veil);
    const double a = over.alphaF();
    auto linear = [&](double top, double under) {
        const double v = top * a + under * (1 - a);
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double luminance = 0.2126 * linear(over.redF(), strip.redF()) + 0.7152 * linear(over.greenF(), strip.greenF()) +
                             0.0722 * linear(over.blueF(), strip.blueF());
    const bool black = (luminance + 0.05) / 0.05 >= 1.05 / (luminance + 0.05);
    return korvo::core::Color::calibratedWhite(black ? 0.0 : 1.0);
}

// The title region is handed its colour, so it must be set again here; bodyTextColor() is worked
// out at each call and needs no update.
void KRVSourceSectionView::colorChanged()
{
    if (BusViewTitleRegion* title = titleRegion())
        title->setFontColor(titleColor());
    invalidate();
}

Track* KRVSourceSectionView::track() const { return mTrackView ? mTrackView->itsTrack() : nullptr; }

void KRVSourceSectionView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    if (mDrawsTitleOnly) {
        if (BusViewTitleRegion* title = titleRegion(); title && !title->isHidden())
            title->drawRect(g, dirty);
        return;
    }
    // A section spanning the bus is redrawn over its full frame, however small the dirty part is.
    KRVSectionView::drawRect(g, mSpansBus ? mFrame : dirty);
}

void KRVSourceSectionView::setFrame(const Rect& frame)
{
    KRVSectionView::setFrame(frame);
    // A spanning section is wider than its column, but its title stays within the column: 96 wide
    // in a column of 100. This follows the base call so that this width is the last one set.
    if (mSpansBus && mTrackView)
        if (BusViewTitleRegion* title = titleRegion()) {
            Rect r = title->frame();
            r.size.width = mTrackView->frame().size.width - 4;
            title->setTitleRect(r);
        }
}

// Counts as an edit: the owner bus's document is marked dirty at every call, even when the state
// stays the same. The title must be read before the base call, which may replace it, and written
// back after.
void KRVSourceSectionView::setCollapsed(bool collapsed)
{
    BusViewTitleRegion* title = titleRegion();
    if (title)
        title->setHidden(collapsed);
    if (Track* t = track(); t && t->ownerBus())
        t->ownerBus()->dirtyDocument();
    // The title is the strip's name: the section's own titles, which the base
    // switches between for a collapse, do not replace it.
    const std::string name = title ? title->title() : std::string();
    KRVSectionView::setCollapsed(collapsed);
    if (title)
        title->setTitle(name);
}

void KRVSourceSectionView::setEnabled(bool enabled)
{
    if (enabled == mSectionEnabled)
        return;
    if (BusViewTitleRegion* title = titleRegion())
        title->setEnabled(enabled);
    mSectionEnabled = enabled;
}

// --- send source view

KRVSendSourceView::KRVSendSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVSourceSectionView(frame, info, owner)
{
    namespace mn = modelnotification;
    // Renames, bus activation and hiding are heard from any sender, since the list shows tracks of
    // other buses. Source changes are heard only from the track this view has at construction.
    centre().addObserver(this, kSendBusNameChangedNotification, nullptr,
                         [this](const korvo::app::Notification&) { updateLabel(); });
    centre().addObserver(this, mn::kSourceViewNeedsUpdate, track(),
                         [this](const korvo::app::Notification&) { invalidate(); });
    centre().addObserver(this, mn::kBusActivationChanged, nullptr,
                         [this](const korvo::app::Notification&) { invalidate(); });
    centre().addObserver(this, kTrackHiddenStateChangedNotification, nullptr,
                         [this](const korvo::app::Notification&) { invalidate(); });
}

// The observers capture this, so they must be gone before the view is.
KRVSendSourceView::~KRVSendSourceView() { centre().removeObserver(this); }

void KRVSendSourceView::updateLabel()
{
    if (Track* t = track())
        setTitle(t->name().value_or(""));
}

void KRVSendSourceView::walkList(const std::function<void(const Track*, std::int64_t, double)>& row,
                                 const std::function<void(const std::string&, double)>& text) const
{
    Track* t = track();
    auto* bus = t ? dynamic_cast<SendBus*>(t->ownerBus()) : nullptr;
    const Rect B = mBackgroundRenderer->frame();
    double y = B.origin.y + 2.5;
    // A track whose owner is not a send bus gets the same notice as a send bus without inputs.
    if (!bus || bus->numInputs() == 0) {
        text(korvo::app::localizedString("No Input Tracks"), y);
        return;
    }
    KRVStripConsole* console = KRVStripConsole::of(_view());
    const double bottom = mFrame.origin.y + mFrame.size.height;
    for (std::int64_t i = 0; i < bus->numInputs(); ++i) {
        const auto m = bus->inputAtIndex(i);
        if (!m)
            continue;
        // An input is skipped when its bus or its column is hidden. One that the console has no
        // view for stays listed, and without a console nothing is filtered.
        if (console) {
            KRVBusView* view = console->viewForBus(m->ownerBus());
            KRVTrackView* column = console->viewForTrack(m.get());
            if ((view && view->isHidden()) || (column && column->isHidden()))
                continue;
        }
        // Lines are 14 high and 16 apart. With the body's top at 20 and the bottom at 68, lines
        // start at 22.5 and 38.5; the third would end at 68.5, so "..." goes at 57 and the walk
        // stops.
        if (y + 14 > bottom) {
            text("...", bottom - 11);
            return;
        }
        // Positions count from 1 within the input's own bus; an input without a bus gets 1.
        const std::int64_t column = m->ownerBus() ? m->ownerBus()->columnOfTrack(m.get()) : 0;
        row(m.get(), column + 1, y);
        y += 16;
    }
}

Rect KRVSendSourceView::noticeRect(double y) const
{
    // Leaves 4.5 on either side of a narrow strip: 71 wide in a strip of 80, and 95 from a width
    // of 104 up.
    return {{mFrame.origin.x + 4.5, y}, {std::min(95.0, mFrame.size.width - 9), 28}};
}

std::vector<std::string> KRVSendSourceView::listedLines() const
{
    std::vector<std::string> lines;
    walkList([&](const Track* t, std::int64_t, double) { lines.push_back(t->name().value_or("")); },
             [&](const std::string& s, double) { lines.push_back(s); });
    return lines;
}

void KRVSendSourceView::drawRect(Graphics& g, const Rect& dirty)
{
    // The base call returns early for a hidden or title-only section, but that does not stop this
    // method, so both cases are tested again here.
    if (mIsHidden)
        return;
    KRVSourceSectionView::drawRect(g, dirty);
    if (mDrawsTitleOnly)
        return;
    const double x = mFrame.origin.x, w = mFrame.size.width;
    Bus* returns = track() ? track()->ownerBus() : nullptr;
    const korvo::core::Color busColor = returns ? returns->color() : korvo::core::Color::calibratedWhite(0.2);
    walkList(
        [&](const Track* t, std::int64_t marker, double y) {
            const bool active = t->isActive();
            QColor swatch = qcolor(t->color());
            swatch.setAlphaF(active ? 1.0f : 0.5f);
            QColor outline = qcolor(ColorScheme::quilletGrayLabelColor());
            outline.setAlphaF(active ? 1.0f : 0.5f);
            g.fillRect({{x + 4.5, y}, {10, 14}}, swatch);
            g.frameRect({{x + 4.5, y}, {10, 14}}, outline);
            // Texts in colours that read where they are: on the body, and on
            // the swatch (the track's colour over the body) for the marker.
            const Rect name{{x + 18, y}, {std::min(70.0, w - 20), 14}}, mark{{x + 6, y}, {8, 14}};
            korvo::ui::TextAttributes attributes = labelAttributes(active, busColor);
            attributes.color = labelColorFor(*this, name, !active);
            const korvo::core::Color c = t->color();
            // Rebuilds the colour the marker sits on. The track's colour is made opaque first
            // because its alpha already counts in the blend weight: an opaque colour weighs 1 when
            // active and 0.5 when inactive, like the swatch.
            const korvo::core::Color under =
                bodyColorBehind(mark).blended(c.alpha() * (active ? 1.0 : 0.5), c.withAlpha(1.0)).withAlpha(1.0);
            korvo::ui::TextAttributes onSwatch = labelAttributes(active, c);
            onSwatch.color = qcolor(active ? ColorScheme::labelColorOn(under) : ColorScheme::dimmedLabelColorOn(under));
            // A marker set on the track takes precedence over its position number.
            g.drawText(t->marker().value_or(std::to_string(marker)), mark, onSwatch);
            g.drawText(t->name().value_or(""), name, attributes);
        },
        [&](const std::string& s, double y) {
            // The walk sends both the ellipsis and the notice through this callback, and only the
            // string tells them apart, so it must match the one walkList passes.
            if (s == "...") {
                const Rect more{{x + 18, y}, {w - 28, 12}};
                korvo::ui::TextAttributes text = labelAttributes(true, busColor);
                text.color = labelColorFor(*this, more);
                g.drawText(s, more, text);
                return;
            }
            // The notice stays inside the strip, on a second line where one is too narrow.
            korvo::ui::TextAttributes notice = labelAttributes(true, busColor);
            notice.color = labelColorFor(*this, noticeRect(y));
            notice.wraps = true;
            g.drawText(s, noticeRect(y), notice);
        });
}
