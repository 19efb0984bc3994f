/*
 * Turns note numbers into x positions and back, and uses that geometry to draw the keys, zone bars
 * and handles and to read the mouse. Each drawing rebuilds the hit areas and handle triangles from
 * the owner's zone list, and mouseDown tests against those, so the mouse works on what was last
 * drawn. A press either starts a handle drag or changes the active zone; a drag then writes a note
 * into that zone and tells the owner. activeZoneIndex, -1 for none, links these steps.
 */
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/KeyboardSplitView.h"

#include "Sources/Model/Document/MidiZone.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"

#include <cmath>

namespace ui = korvo::ui;
using korvo::core::Point;
using korvo::core::Rect;

namespace {

// White keys join without gaps: 0 + 5 = 5, 5 + 5 = 10, and so on to 31 + 5 = 36, which is
// kOctaveWidth. Changing one width means moving the later edges too.
constexpr double kLeftEdge[12] = {0, 3, 5, 9, 10, 15, 18, 20, 24, 25, 30, 31};
constexpr double kKeyWidth[12] = {5, 3, 5, 3, 5, 5, 3, 5, 3, 6, 3, 5};
// Even steps of 3, so that noteForLocation can undo them with one division; its divisor must
// follow this table.
constexpr double kSelectionEdge[12] = {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33};

constexpr double kActiveAlpha = 0.75;
constexpr double kInactiveAlpha = 0.5;
constexpr double kHighlightAlpha = 0.4;

std::int64_t octave(std::int64_t note) { return note / 12; }
int pitchClass(std::int64_t note) { return int(((note % 12) + 12) % 12); }

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

Rect insetLabel(const Rect& r) { return Rect{r.origin.x + 2, r.origin.y, r.size.width - 4, r.size.height}; }

} // namespace

// The colours start as if zone 0 were active, "A" at 0.75 and the rest at 0.5. This matches
// setEditor and editProfile, which set index 0 without touching colours.
KeyboardSplitView::KeyboardSplitView(QWidget* parent)
    : View(parent),
      colorList{{{"A", QColor::fromRgbF(1.0f, 0.8f, 0.4f, 0.75f)},
                 {"B", QColor::fromRgbF(1.0f, 0.4f, 0.4f, 0.5f)},
                 {"C", QColor::fromRgbF(0.4f, 0.8f, 1.0f, 0.5f)},
                 {"D", QColor::fromRgbF(0.4f, 1.0f, 0.4f, 0.5f)},
                 {"E", QColor::fromRgbF(0.8f, 0.4f, 1.0f, 0.5f)},
                 {"F", QColor::fromRgbF(0.4f, 0.4f, 1.0f, 0.5f)},
                 {"G", QColor::fromRgbF(0.0f, 1.0f, 0.5f, 0.5f)},
                 {"H", QColor::fromRgbF(1.0f, 0.4f, 1.0f, 0.5f)}}}
{
}

KeyboardSplitView::~KeyboardSplitView() = default;

void KeyboardSplitView::setEditor(KeyboardZoneOwner* owner)
{
    mEditor = owner;
    activeZoneIndex = 0;
    setNeedsDisplay();
}

void KeyboardSplitView::editProfile(std::shared_ptr<void> profile)
{
    itsProfile = std::move(profile);
    activeZoneIndex = 0;
    setNeedsDisplay();
}

KeyboardSplitView::ZoneColor* KeyboardSplitView::colorEntry(std::string_view label)
{
    for (ZoneColor& c : colorList)
        if (label == c.key)
            return &c;
    return nullptr;
}

QColor KeyboardSplitView::colorForLabel(std::string_view label) const
{
    for (const ZoneColor& c : colorList)
        if (label == c.key)
            return c.color;
    return {};
}

void KeyboardSplitView::setActiveZoneIndex(std::int64_t index)
{
    // The old entry is dimmed before the new one is raised, so activating the zone that is already
    // active ends at 0.75, not 0.5. The old entry is found by a letter made from the index (2
    // gives "C"), the new one by the zone's own label. A letter without an entry changes nothing.
    if (activeZoneIndex != -1 && activeZoneIndex >= 0 && activeZoneIndex < 26) {
        const std::string old(1, char('A' + activeZoneIndex));
        if (ZoneColor* c = colorEntry(old))
            c->color = withAlpha(c->color, kInactiveAlpha);
    }
    if (index != -1 && mEditor)
        if (const auto zones = mEditor->zoneList())
            if (const auto zone = zones->zoneAtIndex(index))
                if (ZoneColor* c = colorEntry(zone->label()))
                    c->color = withAlpha(c->color, kActiveAlpha);
    activeZoneIndex = index;
    setNeedsDisplay();
}

// --- geometry

double KeyboardSplitView::leftEdgeOfNote(std::int64_t note)
{
    return kOctaveWidth * double(octave(note)) + kLeftEdge[pitchClass(note)];
}

// The last point inside the key: note 60 gives 180 + 5 - 1 = 184. Callers that want the edge
// shared with the next key add 1.
double KeyboardSplitView::rightEdgeOfNote(std::int64_t note)
{
    return leftEdgeOfNote(note) + kKeyWidth[pitchClass(note)] - 1;
}

double KeyboardSplitView::leftEdgeOfSelection(std::int64_t note)
{
    return kOctaveWidth * double(octave(note)) + kSelectionEdge[pitchClass(note)];
}

double KeyboardSplitView::rightEdgeOfSelection(std::int64_t note) { return leftEdgeOfSelection(note) + 3.5; }

bool KeyboardSplitView::isNoteSharp(std::int64_t note)
{
    const int p = pitchClass(note);
    return p == 1 || p == 3 || p == 6 || p == 8 || p == 10;
}

// The inverse of leftEdgeOfSelection, not of leftEdgeOfNote: it counts even slots of 3 points,
// whatever key is drawn there. With x = 60 in a 405-point view, a is 9, c is 51 / 36 = 1, and the
// remaining 15 / 3 = 5 gives note 17.
std::int64_t KeyboardSplitView::noteForLocation(double x, double viewWidth)
{
    const double a = (viewWidth - kKeyboardWidth) * 0.5 + 9;
    if (x <= a)
        return 0;
    if (x >= a + kKeyboardWidth)
        return 127;
    const auto c = static_cast<std::int64_t>((x - a) / kOctaveWidth);
    return static_cast<std::int64_t>((x - a - kOctaveWidth * double(c)) / 3) + 12 * c;
}

std::int64_t KeyboardSplitView::noteForLocation(Point point) const
{
    return noteForLocation(point.x, bounds().size.width);
}

// --- outlines

ui::Path KeyboardSplitView::pathForNote(std::int64_t note, const Rect& rect)
{
    const double x = leftEdgeOfNote(note) + 10.5 + rect.origin.x;
    const double y = rect.origin.y + 2;
    ui::Path p;
    auto poly = [&](std::initializer_list<Point> points) {
        bool first = true;
        for (Point q : points) {
            if (first)
                p.moveTo(q);
            else
                p.lineTo(q);
            first = false;
        }
        p.close();
    };
    if (isNoteSharp(note)) {
        p.appendRect(Rect{x, y + 14, 3, 20});
        return p;
    }
    // Must come before the switch: 127 is pitch class 7, whose shape there is cut on the right for
    // a sharp.
    if (note == 127) { // the last G: no sharp to its right
        poly({{x + 0.5, y}, {x + 0.5, y + 13}, {x + 1.5, y + 13}, {x + 1.5, y + 33}, {x + 4.5, y + 33}, {x + 4.5, y}});
        return p;
    }
    // The lower 13 points of a white key have its full width; above them it narrows on each side
    // that has a sharp: C and F on the right, E and B on the left, D, G and A on both.
    switch (pitchClass(note)) {
    case 0: // C
    case 5: // F
        poly({{x + 0.5, y}, {x + 0.5, y + 33}, {x + 3.5, y + 33}, {x + 3.5, y + 13}, {x + 5.5, y + 13}, {x + 5.5, y}});
        break;
    case 2: // D
    case 7: // G
        poly({{x + 0.5, y},
              {x + 0.5, y + 13},
              {x + 1.5, y + 13},
              {x + 1.5, y + 33},
              {x + 4.5, y + 33},
              {x + 4.5, y + 13},
              {x + 5.5, y + 13},
              {x + 5.5, y}});
        break;
    case 9: // A
        poly({{x + 0.5, y},
              {x + 0.5, y + 13},
              {x + 2.5, y + 13},
              {x + 2.5, y + 33},
              {x + 5.5, y + 33},
              {x + 5.5, y + 13},
              {x + 6.5, y + 13},
              {x + 6.5, y}});
        break;
    default: // E, B
        poly({{x + 0.5, y}, {x + 0.5, y + 13}, {x + 2.5, y + 13}, {x + 2.5, y + 33}, {x + 5.5, y + 33}, {x + 5.5, y}});
        break;
    }
    return p;
}

ui::Path KeyboardSplitView::highlightRegionFromNote(std::int64_t a, std::int64_t b, const Rect& rect)
{
    const double x = rect.origin.x;
    const double y = rect.origin.y;
    // The offsets allow for those added inside pathForNote, so with the band that drawSplits
    // passes, the tint lies exactly on the drawn key.
    if (a == b)
        return pathForNote(a, Rect{x - 11, y - 1.5, 385, 35});

    // The left side has two edges: g for the full-width lower part and s for the upper part beside
    // the sharps, with d as the step between them. A run from note 2 has g = 5, s = 6, d = 1. A
    // run from the sharp 1 starts its lower part at the next white key: g = 5, s = 3, d = -2.
    double g, s;
    if (isNoteSharp(a)) {
        g = leftEdgeOfNote(a + 1);
        s = leftEdgeOfNote(a);
    } else {
        g = leftEdgeOfNote(a);
        s = leftEdgeOfSelection(a);
    }
    const double d = s - g;
    // Here r is the upper right edge and e the step to the lower one. Ending on note 0 gives r =
    // 3.5 and e = 5 - 3.5 = 1.5. Ending on the sharp 1 gives r = 6, and the lower part stops where
    // note 0 ends: e = 5 - 6 = -1.
    double r, e;
    if (isNoteSharp(b)) {
        r = rightEdgeOfNote(b) + 1;
        e = rightEdgeOfNote(b - 1) + 1 - r;
    } else {
        r = rightEdgeOfSelection(b);
        e = rightEdgeOfNote(b) + 1 - r;
    }
    if (b == 127)
        e = 0;

    ui::Path p;
    Point at{x + g - 0.5, y - 0.5};
    p.moveTo(at);
    if (d != 0) {
        at = {at.x, at.y + 14.5};
        p.lineTo(at);
        at = {at.x + d, at.y};
        p.lineTo(at);
    }
    p.lineTo({x + g + d - 0.5, y + 35});
    at = {x + r + 0.5, y + 35.5};
    p.lineTo(at);
    if (e != 0) {
        at = {at.x, at.y - 21.5};
        p.lineTo(at);
        at = {at.x + e + 0.5, at.y};
        p.lineTo(at);
    }
    p.lineTo({x + r + e + 0.5, y + 1});
    p.lineTo({x + g, y + 1});
    p.close();
    return p;
}

// --- drawing

void KeyboardSplitView::drawRect(ui::Graphics& g, const Rect&)
{
    const double width = bounds().size.width;
    const double x0 = (width - kKeyboardWidth) * 0.5 + 0.5;
    const Rect block{x0, 12.5, kKeyboardWidth, 63};
    g.fillRect(block, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    g.fillRect(Rect{x0 + 10, 14.5, 385, 33}, Qt::white);
    ui::Path outline;
    outline.appendRect(block);
    g.stroke(outline, Qt::black);
    for (std::int64_t note = 0; note < 128; ++note) {
        const ui::Path key = pathForNote(note, block);
        if (isNoteSharp(note))
            g.fill(key, Qt::black);
        else
            g.stroke(key, Qt::black);
    }
    drawSplits(g, Rect{x0 + 10.5, 49.5, 385, 26});
}

void KeyboardSplitView::drawSplits(ui::Graphics& g, const Rect& rect)
{
    // Cleared before the early return, so that without zones no old bar or handle stays clickable.
    zoneRects.clear();
    startHandle = {};
    endHandle = {};
    const auto zones = mEditor ? mEditor->zoneList() : nullptr;
    if (!zones)
        return;
    const double X = rect.origin.x, Y = rect.origin.y, Wz = rect.size.width, H = rect.size.height;
    // At least one layer, which keeps the division below from being by zero. With H = 26, one
    // layer gives bars 24 points high, two give 12 and three give 7, too low for a label on an
    // inactive bar.
    const std::int64_t layers = std::max<std::int64_t>(zones->numLayers(), 1);
    double h = std::floor(H / double(layers)) - 1;
    if (layers == 1)
        h -= 1;
    const ui::TextAttributes& labels = KRVLimitedPannerKnob::labelAttributes();

    std::vector<Rect> activeRects;
    QColor activeColor;
    std::string activeLabel;
    for (std::int64_t i = 0; i < zones->numZones(); ++i) {
        const auto zone = zones->zoneAtIndex(i);
        const QColor color = colorForLabel(zone->label());
        const double barY = double(zone->layer() - 1) * (h + 1) + Y + 0.5;
        const bool active = i == activeZoneIndex;
        ui::Path hit;
        if (!zone->isInverted()) {
            const double L = leftEdgeOfSelection(zone->lowValue());
            const double R = rightEdgeOfSelection(zone->hiValue());
            const double w = R - L;
            if (!active) {
                hit.appendRect(Rect{X + L, barY, w, h});
                g.fill(hit, color);
                if (h >= 12 && w > 10)
                    g.drawText(zone->label(), Rect{X + L + 2, barY, w - 4, h}, labels);
            } else {
                // The active zone takes the full bar height whatever its layer. Its box is only
                // noted here and painted after the loop, so that later bars do not cover it.
                const Rect r{X + L + 0.5, Y, R - L + 0.5, H - 2};
                hit.appendRect(r);
                activeRects = {r};
                g.fill(highlightRegionFromNote(zone->lowValue(), zone->hiValue(),
                                               Rect{X + 0.5, Y - 35.5, Wz, H + 35}),
                       withAlpha(color, kHighlightAlpha));
            }
        } else {
            // An inverted zone covers the notes from 0 to its high value and from its low value to
            // 127. Both pieces go into one path, so the zone still has one hit area.
            const double L = rightEdgeOfSelection(zone->hiValue());
            const double M = leftEdgeOfSelection(zone->lowValue());
            if (!active) {
                hit.appendRect(Rect{X, barY, L, h});
                hit.appendRect(Rect{X + M, barY, Wz - M, h});
                g.fill(hit, color);
                if (h >= 12 && M - L > 10)
                    g.drawText(zone->label(), Rect{X + 2, barY, L - 4, h}, labels);
            } else {
                const Rect r1{X + 0.5, Y, L - 0.5, H - 2};
                const Rect r2{X + 0.5 + M, Y, Wz - M, H - 2};
                hit.appendRect(r1);
                hit.appendRect(r2);
                activeRects = {r1, r2};
                const Rect band{X + 0.5, Y - 35.5, Wz, H + 35};
                g.fill(highlightRegionFromNote(0, zone->hiValue(), band), withAlpha(color, kHighlightAlpha));
                g.fill(highlightRegionFromNote(zone->lowValue(), 127, band), withAlpha(color, kHighlightAlpha));
            }
        }
        // One entry for each zone, in list order, because mouseDown takes the position in
        // zoneRects as the zone index.
        zoneRects.push_back(hit);
        if (active) {
            activeColor = color;
            activeLabel = zone->label();
        }
    }

    if (activeZoneIndex < 0 || activeZoneIndex >= zones->numZones())
        return;
    const auto zone = zones->zoneAtIndex(activeZoneIndex);
    for (const Rect& r : activeRects) {
        ui::Path box;
        box.appendRect(r);
        g.fill(box, activeColor);
        g.stroke(box, Qt::black);
    }
    if (!activeRects.empty())
        g.drawText(activeLabel, insetLabel(activeRects.front()), labels);
    drawStartHandle(g, activeColor, zone->lowValue());
    drawEndHandle(g, activeColor, zone->hiValue());
}

// The guide runs from the triangle's tip up to the top of the keys at 47.5. It steps aside by d at
// 13 + 14.5 = 27.5, the height at which the white keys narrow (14.5 + 13). Only the triangle is
// returned, so the guide cannot be grabbed.
ui::Path KeyboardSplitView::drawHandle(ui::Graphics& g, const QColor& color, double hx, double d)
{
    ui::Path triangle;
    triangle.moveTo({hx, 5.5});
    triangle.lineTo({hx + 2.5, 11.5});
    triangle.lineTo({hx + 5, 5.5});
    triangle.close();
    g.fill(triangle, color);
    g.stroke(triangle, Qt::black);

    ui::Path guide;
    Point at{hx + 2.5, 13};
    guide.moveTo(at);
    if (d != 0) {
        at = {at.x, at.y + 14.5};
        guide.lineTo(at);
        at = {at.x + d, at.y};
        guide.lineTo(at);
    }
    guide.lineTo({hx + d + 2.5, 47.5});
    guide.setLineWidth(2);
    g.stroke(guide, Qt::black);
    guide.setLineWidth(1);
    g.stroke(guide, withAlpha(color, 1.0));
    return triangle;
}

// The triangle stands at a white key's left edge, and the guide steps to where the zone begins
// among the sharps. Low note 2 stands at 5 and steps 1 to the right; low note 1 stands at the edge
// of note 2, also 5, and steps -2 to reach 3.
void KeyboardSplitView::drawStartHandle(ui::Graphics& g, const QColor& color, std::int64_t low)
{
    const double kx = (bounds().size.width - kKeyboardWidth) * 0.5 + 9;
    double hx, d;
    if (!isNoteSharp(low)) {
        hx = kx + leftEdgeOfNote(low);
        d = leftEdgeOfSelection(low) - leftEdgeOfNote(low);
    } else {
        hx = kx + leftEdgeOfNote(low + 1);
        d = leftEdgeOfNote(low) - leftEdgeOfNote(low + 1);
    }
    startHandle = drawHandle(g, color, hx, d);
}

void KeyboardSplitView::drawEndHandle(ui::Graphics& g, const QColor& color, std::int64_t high)
{
    const double kx = (bounds().size.width - kKeyboardWidth) * 0.5 + 9;
    double hx, d;
    if (isNoteSharp(high)) {
        hx = kx + leftEdgeOfNote(high + 1);
        d = rightEdgeOfNote(high) + 1 - leftEdgeOfNote(high + 1);
    } else {
        hx = kx + rightEdgeOfNote(high) + 1 - (high == 127 ? 1 : 0);
        const int p = pitchClass(high);
        // Notes with no sharp on their right get a straight guide, and so does note 0. Other white
        // keys step back to the left edge of the sharp: note 2 gives 9 - 10 = -1.
        d = (p == 4 || p == 11 || high == 0 || high == 127) ? 0
                                                             : leftEdgeOfNote(high + 1) - (rightEdgeOfNote(high) + 1);
    }
    endHandle = drawHandle(g, color, hx, d);
}

// --- mouse

namespace {

bool inGrownBounds(const ui::Path& handle, Point p)
{
    if (handle.isEmpty())
        return false;
    Rect b = handle.bounds();
    b = Rect{b.origin.x - 2, b.origin.y - 2, b.size.width + 4, b.size.height + 4};
    return p.x >= b.origin.x && p.x <= b.origin.x + b.size.width && p.y >= b.origin.y &&
           p.y <= b.origin.y + b.size.height;
}

} // namespace

void KeyboardSplitView::mouseDown(const ui::MouseEvent& event)
{
    const Point p = event.location;
    // The flags last until the next press, so each press clears them first; otherwise a drag begun
    // on a bar could still move a handle.
    draggingStart = draggingEnd = false;
    if (inGrownBounds(startHandle, p)) {
        draggingStart = true;
        return;
    }
    if (inGrownBounds(endHandle, p)) {
        draggingEnd = true;
        return;
    }
    for (std::size_t i = 0; i < zoneRects.size(); ++i)
        if (zoneRects[i].contains(p)) {
            // The index changes before the owner is called, so that the owner already reads the
            // new one from getActiveZoneIndex.
            setActiveZoneIndex(std::int64_t(i));
            if (mEditor)
                mEditor->changeZone(std::int64_t(i));
            return;
        }
    setActiveZoneIndex(-1);
}

void KeyboardSplitView::mouseDragged(const ui::MouseEvent& event)
{
    if ((!draggingStart && !draggingEnd) || activeZoneIndex == -1 || !mEditor)
        return;
    const auto zones = mEditor->zoneList();
    const auto zone = zones ? zones->zoneAtIndex(activeZoneIndex) : nullptr;
    if (!zone)
        return;
    const std::int64_t note = noteForLocation(event.location);
    // The end handle marks the right side of its note, so the note under the pointer counts as one
    // past the end: 60 sets the high value to 59, and 0 stays 0. A high value of 127 needs
    // noteForLocation to return 128, so clamping its result would put the top note out of reach.
    if (draggingStart)
        zone->setLowValue(note);
    else
        zone->setHiValue(note == 0 ? 0 : note - 1);
    mEditor->displayValuesForZoneAtIndex(activeZoneIndex);
    setNeedsDisplay();
}
