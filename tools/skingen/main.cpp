// Draws the console's skin: for every skin property list in
// <source>/default_skin it paints each picture into the rectangle the list
// gives it, and writes the sprite sheets at 1x (<name>.png) and 2x
// (<name>@2x.png) with the lists beside them in <output>/default_skin. The
// named images of the program (console patterns, the menu bullet, the speaker
// labels under the meters, the set-up editors' bands, badges and diagrams, the
// surround panner, the inspector's icons) go to <output>/images.
//
// The lists are the one place where the layout of a sheet is given; this
// program is the artist. A picture it has no drawing for is an error, so a
// list and its sheet can never disagree silently.
//
//   korvo_skingen <source resources> <output resources>

#include "platform/core/Geometry.h"
#include "platform/core/PropertyList.h"
#include "platform/core/Value.h"

#include <QColor>
#include <QPen>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace korvo::core;

namespace {

// ---------------------------------------------------------------------------
// Palette: graphite controls, light caps and chips, one accent per function.

const QColor kBorder(0x0f, 0x11, 0x14);
const QColor kGraphiteTop(0x45, 0x4b, 0x55);
const QColor kGraphiteBottom(0x2f, 0x33, 0x3a);
const QColor kGraphitePressedTop(0x22, 0x25, 0x2a);
const QColor kGraphitePressedBottom(0x2c, 0x30, 0x36);
const QColor kCapTop(0xe6, 0xe9, 0xee);
const QColor kCapBottom(0xa4, 0xab, 0xb6);
const QColor kChipTop(0xd3, 0xd7, 0xdd);
const QColor kChipBottom(0xb3, 0xb9, 0xc2);
const QColor kWell(0x0b, 0x0d, 0x10);
const QColor kGlyph(0xc4, 0xc9, 0xd1);
const QColor kLabelInk(0x2b, 0x2d, 0x31);
// Numerals and speaker names drawn straight on a strip's body (a dark to
// middle tone: the bus colour over the dark console) read light.
const QColor kBodyInk(0xee, 0xf0, 0xf3);

const QColor kMute(0xf0, 0x9a, 0x3e);   // amber
const QColor kSolo(0xf2, 0xd0, 0x4a);   // yellow
const QColor kRecord(0xe5, 0x48, 0x4d); // red
const QColor kBypass(0x8a, 0xb4, 0xf8); // soft blue
const QColor kRoute(0x5c, 0xc8, 0x8a);  // green
const QColor kLevel(0x4c, 0x9a, 0xff);  // blue
const QColor kClipLamp(0x4a, 0x17, 0x1a);

QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}

QRectF toQ(const Rect& r) { return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height); }

QPainterPath rounded(const QRectF& r, double radius)
{
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

QLinearGradient vertical(const QRectF& r, const QColor& top, const QColor& bottom)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

// A rounded body: a dark outline, the fill inside it and a thin light line
// along the top edge (raised) or a shadow along it (pressed).
void body(QPainter& p, const QRectF& box, double radius, const QColor& top, const QColor& bottom, bool pressed,
          double shine = 0.12)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kBorder);
    p.drawPath(rounded(box, radius));
    const QRectF inner = box.adjusted(1, 1, -1, -1);
    p.setBrush(vertical(inner, top, bottom));
    p.drawPath(rounded(inner, std::max(0.0, radius - 1)));
    p.save();
    p.setClipPath(rounded(inner, std::max(0.0, radius - 1)));
    if (pressed) {
        p.setBrush(QColor(0, 0, 0, 90));
        p.drawRect(QRectF(inner.left(), inner.top(), inner.width(), 1.5));
    } else {
        p.setBrush(withAlpha(Qt::white, shine));
        p.drawRect(QRectF(inner.left(), inner.top(), inner.width(), 1));
    }
    p.restore();
}

void mask(QPainter& p, const QPainterPath& shape)
{
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(shape);
}

// ---------------------------------------------------------------------------
// A small pixel font: five rows, glyphs of one to four columns. Labels this
// small stay sharp at 1x only when they sit on whole pixels.

const std::map<char, std::vector<const char*>>& glyphs()
{
    static const std::map<char, std::vector<const char*>> g = {
        {'0', {"###", "#.#", "#.#", "#.#", "###"}}, {'1', {".#", "##", ".#", ".#", ".#"}},
        {'2', {"###", "..#", "###", "#..", "###"}}, {'3', {"###", "..#", ".##", "..#", "###"}},
        {'4', {"#.#", "#.#", "###", "..#", "..#"}}, {'5', {"###", "#..", "###", "..#", "###"}},
        {'6', {"###", "#..", "###", "#.#", "###"}}, {'7', {"###", "..#", "..#", "..#", "..#"}},
        {'8', {"###", "#.#", "###", "#.#", "###"}}, {'9', {"###", "#.#", "###", "..#", "###"}},
        {'-', {"..", "..", "##", "..", ".."}},      {'L', {"#.", "#.", "#.", "#.", "##"}},
        {'R', {"##.", "#.#", "##.", "#.#", "#.#"}}, {'C', {"###", "#..", "#..", "#..", "###"}},
        {'F', {"###", "#..", "##.", "#..", "#.."}}, {'E', {"###", "#..", "##.", "#..", "###"}},
        {'B', {"##.", "#.#", "##.", "#.#", "##."}}, {'d', {"..#", "..#", "###", "#.#", "###"}},
        {'s', {"...", "###", "##.", "..#", "###"}}, {'l', {"#", "#", "#", "#", "#"}},
        {'r', {"..", "##", "#.", "#.", "#."}}, {'c', {"...", "###", "#..", "#..", "###"}},
    };
    return g;
}

double textWidth(const std::string& text)
{
    double w = 0;
    for (char c : text)
        w += double(std::string(glyphs().at(c)[0]).size()) + 1;
    return text.empty() ? 0 : w - 1;
}

// Draws the text with its top-left corner at (x, y), one point per dot.
void pixelText(QPainter& p, double x, double y, const std::string& text, const QColor& ink)
{
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (char c : text) {
        const auto& rows = glyphs().at(c);
        const int w = int(std::string(rows[0]).size());
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < w; ++col)
                if (rows[std::size_t(row)][col] == '#')
                    p.drawRect(QRectF(x + col, y + row, 1, 1));
        x += w + 1;
    }
}

// ---------------------------------------------------------------------------
// The pictures of the skin lists.

struct Picture {
    std::string list; // file name without extension
    std::string tag;
    std::string part; // picture name ("OnState", ...), or a name of ours
    QRectF box;       // the whole picture (three slices joined)
};

QColor onColourOf(const std::string& list)
{
    if (list == "SoloButton")
        return kSolo;
    if (list == "RecordButton")
        return kRecord;
    if (list == "SectionBypassButton")
        return kBypass;
    return kMute;
}

// Two-state buttons with pressed variants. On pictures are bright (their
// labels are dark), off pictures graphite (their labels are light).
void drawLabelButton(QPainter& p, const Picture& pic)
{
    const QRectF b = pic.box;
    const double radius = std::min(3.0, b.height() / 4);
    const QColor on = onColourOf(pic.list);
    if (pic.part == "OnState")
        body(p, b, radius, on.lighter(118), on, false, 0.35);
    else if (pic.part == "OnStateHi")
        body(p, b, radius, on.darker(125), on.darker(108), true);
    else if (pic.part == "OffState")
        body(p, b, radius, kGraphiteTop, kGraphiteBottom, false);
    else if (pic.part == "OffStateHi")
        body(p, b, radius, kGraphitePressedTop, kGraphitePressedBottom, true);
    else if (pic.part == "InteriorMask")
        mask(p, rounded(b.adjusted(1, 1, -1, -1), std::max(0.0, radius - 1)));
    else
        throw std::runtime_error("no picture " + pic.part);
}

void drawDisclosure(QPainter& p, const Picture& pic)
{
    const QRectF b = pic.box;
    QPainterPath tri;
    if (pic.part == "OffState") { // collapsed: points right
        tri.moveTo(b.left() + 1, b.top() + 0.5);
        tri.lineTo(b.right() - 0.5, b.center().y());
        tri.lineTo(b.left() + 1, b.bottom() - 0.5);
    } else { // expanded (and its mask): points down
        tri.moveTo(b.left() + 0.5, b.top() + 1);
        tri.lineTo(b.right() - 0.5, b.top() + 1);
        tri.lineTo(b.center().x(), b.bottom() - 0.5);
    }
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(pic.part == "InteriorMask" ? QColor(Qt::white) : QColor(0x3a, 0x3e, 0x45));
    p.drawPath(tri);
}

// A round knob cap: a soft shadow, a dark rim and a light cap with a sheen.
void knobCap(QPainter& p, QPointF c, double r, bool pressed)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawEllipse(QPointF(c.x(), c.y() + 1), r + 0.5, r + 0.5);
    p.setBrush(kBorder);
    p.drawEllipse(c, r, r);
    const QRectF cap(c.x() - r + 1, c.y() - r + 1, 2 * r - 2, 2 * r - 2);
    QLinearGradient g = vertical(cap, pressed ? kCapTop.darker(108) : kCapTop, pressed ? kCapBottom.darker(112) : kCapBottom);
    p.setBrush(g);
    p.drawEllipse(cap);
    QRadialGradient sheen(QPointF(c.x() - r * 0.3, c.y() - r * 0.45), r);
    sheen.setColorAt(0, withAlpha(Qt::white, pressed ? 0.25 : 0.55));
    sheen.setColorAt(1, withAlpha(Qt::white, 0));
    p.setBrush(sheen);
    p.drawEllipse(cap);
}

// The travel of a pan knob: a thin arc from lower left over the top to lower
// right, with marks at both ends and at the centre.
void knobTravel(QPainter& p, QPointF c, double r, const QColor& ink)
{
    QPen pen(ink, 1.0, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF arc(c.x() - r, c.y() - r, 2 * r, 2 * r);
    p.drawArc(arc, -45 * 16, 270 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    for (double deg : {225.0, 90.0, -45.0}) {
        const double a = deg * M_PI / 180;
        p.drawEllipse(QPointF(c.x() + r * std::cos(a), c.y() - r * std::sin(a)), 1.0, 1.0);
    }
}

void drawPannerKnob(QPainter& p, const Picture& pic)
{
    const bool large = pic.tag == "LargeSize";
    const QPointF c = pic.box.topLeft() + (large ? QPointF(20, 15) : QPointF(12, 10.5));
    const double r = large ? 12 : 8;
    if (pic.part == "InteriorMask") {
        mask(p, [&] {
            QPainterPath s;
            s.addEllipse(c, r - 1, r - 1);
            return s;
        }());
        return;
    }
    const bool pressed = pic.part == "Hilight";
    knobTravel(p, c, r + (large ? 2.5 : 1.5), pressed ? kLevel : QColor(0x3a, 0x3e, 0x45));
    knobCap(p, c, r, pressed);
}

void drawFader(QPainter& p, const Picture& pic)
{
    const QRectF b = pic.box;
    if (pic.tag == "Groove") {
        const QRectF slot(b.left() + 4, b.top() + 2, 5, b.height() - 4);
        p.setPen(Qt::NoPen);
        if (pic.part == "Base") {
            p.setBrush(withAlpha(Qt::white, 0.10));
            p.drawPath(rounded(slot.adjusted(-0.5, -0.5, 0.5, 1), 2.5));
            p.setBrush(kWell);
            p.drawPath(rounded(slot, 2.5));
        } else {
            p.setBrush(vertical(slot, kLevel.lighter(130), kLevel));
            p.drawPath(rounded(slot, 2.5));
        }
        return;
    }
    // The knob: a light cap with grip lines; its centre line is the grip point.
    const QRectF cap(b.left() + 0.5, b.top() + 1, 13, 21);
    if (pic.part == "InteriorMask") {
        mask(p, rounded(cap.adjusted(1, 1, -1, -1), 1.5));
        return;
    }
    const bool pressed = pic.part == "Hilight";
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 80));
    p.drawPath(rounded(cap.translated(0, 1), 2.5));
    QLinearGradient g(cap.topLeft(), cap.bottomLeft());
    const QColor top = pressed ? kCapTop.darker(106) : kCapTop;
    const QColor bottom = pressed ? kCapBottom.darker(110) : kCapBottom;
    g.setColorAt(0, top);
    g.setColorAt(0.48, bottom);
    g.setColorAt(0.52, top.darker(104));
    g.setColorAt(1, bottom.darker(108));
    p.setBrush(kBorder);
    p.drawPath(rounded(cap, 2.5));
    p.setBrush(g);
    p.drawPath(rounded(cap.adjusted(1, 1, -1, -1), 1.5));
    p.setBrush(withAlpha(kBorder, 0.35));
    for (double y : {5.0, 7.0, 16.0, 18.0})
        p.drawRect(QRectF(b.left() + 3, b.top() + y, 8, 1));
    p.setBrush(pressed ? kLevel.darker(120) : kBorder);
    p.drawRect(QRectF(b.left() + 1.5, b.top() + 11, 11, 1));
}

void drawGroupButton(QPainter& p, const Picture& pic)
{
    const QRectF b = pic.box;
    p.setPen(Qt::NoPen);
    if (pic.tag == "VerticalOrientation") {
        // Cells stack without gaps, so each draws its own one-point margin.
        const QRectF cell = b.adjusted(0.5, 0.5, -0.5, -0.5);
        if (pic.part == "InteriorMask") {
            mask(p, rounded(cell.adjusted(1, 1, -1, -1), 1));
            return;
        }
        const bool lit = pic.part == "OnState";
        p.setBrush(kBorder);
        p.drawPath(rounded(cell, 2));
        p.setBrush(lit ? kRoute : kGraphiteBottom);
        p.drawPath(rounded(cell.adjusted(1, 1, -1, -1), 1));
        p.setBrush(withAlpha(Qt::white, lit ? 0.30 : 0.08));
        p.drawRect(QRectF(cell.left() + 1, cell.top() + 1, cell.width() - 2, 1));
        return;
    }
    // Horizontal squares: state 1 is shown for an output that is not routed.
    if (pic.part == "InteriorMask") {
        mask(p, rounded(b.adjusted(1, 1, -1, -1), 0.5));
        return;
    }
    const bool lit = pic.part == "OffState";
    p.setBrush(kBorder);
    p.drawPath(rounded(b, 1));
    p.setBrush(lit ? kRoute : kGraphiteBottom);
    p.drawRect(b.adjusted(1, 1, -1, -1));
}

void drawPopup(QPainter& p, const Picture& pic)
{
    const QRectF b = pic.box;
    if (pic.part == "InteriorMask") {
        mask(p, rounded(b.adjusted(1, 1, -1, -1), 2.5));
        return;
    }
    const bool active = pic.part == "OnState";
    body(p, b, 3.5, active ? kChipTop : kChipTop.darker(112), active ? kChipBottom : kChipBottom.darker(112), false, 0.5);
    // The arrow cap: a divider and a small pair of chevrons.
    const double ax = b.right() - 14;
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(kBorder, 0.25));
    p.drawRect(QRectF(ax, b.top() + 3, 1, b.height() - 6));
    p.setBrush(withAlpha(Qt::white, 0.35));
    p.drawRect(QRectF(ax + 1, b.top() + 3, 1, b.height() - 6));
    const double cx = ax + 7.5, cy = b.center().y();
    p.setBrush(active ? kLabelInk : withAlpha(kLabelInk, 0.5));
    QPainterPath up, down;
    up.moveTo(cx - 3, cy - 1);
    up.lineTo(cx + 3, cy - 1);
    up.lineTo(cx, cy - 4.5);
    down.moveTo(cx - 3, cy + 1);
    down.lineTo(cx + 3, cy + 1);
    down.lineTo(cx, cy + 4.5);
    p.drawPath(up);
    p.drawPath(down);
}

void well(QPainter& p, const QRectF& r, double radius)
{
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, 0.10));
    p.drawPath(rounded(r.adjusted(0, 0, 0, 0.5), radius));
    p.setBrush(kWell);
    p.drawPath(rounded(r.adjusted(0, 0, 0, -0.5), radius));
}

void drawMeter(QPainter& p, const Picture& pic)
{
    const QRectF b = pic.box;
    const bool lit = pic.part == "Hilight";
    if (pic.tag == "HorizontalOrientation") {
        well(p, b, 2);
        if (lit) {
            p.setBrush(withAlpha(kLevel, 0.8));
            p.drawPath(rounded(b.adjusted(1, 1, -1, -1.5), 1));
        }
        return;
    }
    if (pic.part == "ClipWell") { // the well of a meter with a clip lamp on top
        p.setPen(Qt::NoPen);
        p.setBrush(kBorder);
        p.drawPath(rounded(QRectF(b.left(), b.top(), b.width(), 5), 1));
        p.setBrush(kClipLamp);
        p.drawRect(QRectF(b.left() + 1, b.top() + 1, b.width() - 2, 3));
        well(p, QRectF(b.left(), b.top() + 7, b.width(), b.height() - 7), 1.5);
        return;
    }
    well(p, b, 1.5);
    if (lit) {
        p.setBrush(vertical(b, kLevel.lighter(120), kLevel.darker(115)));
        p.drawRect(b.adjusted(1, 1, -1, -1));
    }
}

void sourceIcon(QPainter& p, const std::string& tag, QPointF c, const QColor& ink)
{
    p.setBrush(Qt::NoBrush);
    QPen pen(ink, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    if (tag == "AUSource") { // a generator: one period of a wave
        QPainterPath wave;
        wave.moveTo(c.x() - 5, c.y());
        for (int i = 1; i <= 20; ++i) {
            const double t = i / 20.0;
            wave.lineTo(c.x() - 5 + 10 * t, c.y() - 3.2 * std::sin(2 * M_PI * t));
        }
        p.drawPath(wave);
    } else if (tag == "MIDISource") { // an instrument: the round five-pin socket
        p.drawEllipse(c, 4.5, 4.5);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        for (double deg : {180.0, 135.0, 90.0, 45.0, 0.0}) {
            const double a = deg * M_PI / 180;
            p.drawEllipse(QPointF(c.x() + 2.6 * std::cos(a), c.y() + 0.6 - 2.6 * std::sin(a)), 0.7, 0.7);
        }
    } else { // a side chain: a signal taken off to the side
        p.drawLine(QPointF(c.x() - 5, c.y() + 2.5), QPointF(c.x() + 5, c.y() + 2.5));
        p.drawLine(QPointF(c.x() - 1, c.y() + 2.5), QPointF(c.x() - 1, c.y() - 3));
        p.drawLine(QPointF(c.x() - 1, c.y() - 3), QPointF(c.x() + 4, c.y() - 3));
        p.drawLine(QPointF(c.x() + 2, c.y() - 5), QPointF(c.x() + 4, c.y() - 3));
        p.drawLine(QPointF(c.x() + 2, c.y() - 1), QPointF(c.x() + 4, c.y() - 3));
    }
}

void drawSourceButton(QPainter& p, const Picture& pic)
{
    const QRectF b = pic.box;
    if (pic.part == "InteriorMask") {
        mask(p, rounded(b.adjusted(1, 1, -1, -1), 2));
        return;
    }
    const bool pressed = pic.part == "Hilight";
    body(p, b, 3, pressed ? kGraphitePressedTop : kGraphiteTop, pressed ? kGraphitePressedBottom : kGraphiteBottom,
         pressed);
    sourceIcon(p, pic.tag, b.center() + QPointF(0, pressed ? 0.5 : 0), pressed ? kLevel.lighter(115) : kGlyph);
}

void drawGainSlider(QPainter& p, const Picture& pic)
{
    const QRectF b = pic.box;
    if (pic.part == "InteriorMask") {
        mask(p, rounded(b.adjusted(1, 1, -1, -1), 2));
        return;
    }
    if (pic.part == "OffState") {
        well(p, b, 3);
        return;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kBorder);
    p.drawPath(rounded(b, 3));
    p.setBrush(vertical(b, kLevel.lighter(125), kLevel.darker(110)));
    p.drawPath(rounded(b.adjusted(1, 1, -1, -1), 2));
}

void drawPanPad(QPainter& p, const Picture& pic)
{
    const QRectF b = pic.box;
    const QPointF c = b.center();
    const double r = b.width() / 2 - 4;
    const bool hi = pic.part == "Hilight";
    p.setPen(Qt::NoPen);
    p.setBrush(kBorder);
    p.drawEllipse(c, r + 1, r + 1);
    QRadialGradient g(c, r);
    g.setColorAt(0, QColor(0x2c, 0x31, 0x39));
    g.setColorAt(1, QColor(0x17, 0x1a, 0x1f));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(Qt::white, 0.10), 1));
    for (double f : {1.0 / 3, 2.0 / 3})
        p.drawEllipse(c, r * f, r * f);
    p.drawLine(QPointF(c.x() - r + 2, c.y()), QPointF(c.x() + r - 2, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - r + 2), QPointF(c.x(), c.y() + r - 2));
    // The front: a mark at the top of the pad.
    p.setPen(Qt::NoPen);
    p.setBrush(hi ? kLevel : kGlyph);
    QPainterPath front;
    front.moveTo(c.x() - 2.5, b.top() + 0.5);
    front.lineTo(c.x() + 2.5, b.top() + 0.5);
    front.lineTo(c.x(), b.top() + 3);
    p.drawPath(front);
    if (hi) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withAlpha(kLevel, 0.8), 1));
        p.drawEllipse(c, r - 0.5, r - 0.5);
    }
}

void drawPanPuck(QPainter& p, const Picture& pic)
{
    const QRectF b = pic.box;
    const QPointF c = b.center();
    const double r = b.width() / 2 - 0.5;
    if (pic.part == "InteriorMask") {
        mask(p, [&] {
            QPainterPath s;
            s.addEllipse(c, r - 1, r - 1);
            return s;
        }());
        return;
    }
    knobCap(p, c, r, pic.part == "Hilight");
    if (pic.part == "Hilight") {
        p.setPen(Qt::NoPen);
        p.setBrush(kLevel);
        p.drawEllipse(c, r / 3, r / 3);
    }
}

void drawPicture(QPainter& p, const Picture& pic)
{
    const std::string& l = pic.list;
    if (l == "PushButton" || l == "SoloButton" || l == "RecordButton" || l == "SectionBypassButton")
        drawLabelButton(p, pic);
    else if (l == "DisclosureTriangle")
        drawDisclosure(p, pic);
    else if (l == "PannerKnob")
        drawPannerKnob(p, pic);
    else if (l == "VolumeSlider")
        drawFader(p, pic);
    else if (l == "GroupButton")
        drawGroupButton(p, pic);
    else if (l == "PopupButton")
        drawPopup(p, pic);
    else if (l == "GainMeter")
        drawMeter(p, pic);
    else if (l == "SourceButtons")
        drawSourceButton(p, pic);
    else if (l == "GainSlider")
        drawGainSlider(p, pic);
    else if (l == "3DPanner" && (pic.tag == "Background" || pic.tag == "SmallBackground"))
        drawPanPad(p, pic);
    else if (l == "3DPanner")
        drawPanPuck(p, pic);
    else
        throw std::runtime_error("no drawing for the list " + l);
}

// ---------------------------------------------------------------------------
// Named images.

struct Named {
    std::string name;
    QSizeF size;
    std::function<void(QPainter&)> draw;
};

void pattern(QPainter& p, QColor base)
{
    // A quiet 24-point tile: the base colour, a faint dot every 4 points and
    // a fainter cross every 12, so that large areas read as a surface.
    p.fillRect(QRectF(0, 0, 24, 24), base);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, 0.035));
    for (int y = 0; y < 24; y += 4)
        for (int x = (y / 4) % 2 * 2; x < 24; x += 4)
            p.drawRect(QRectF(x, y, 1, 1));
    p.setBrush(withAlpha(Qt::black, 0.10));
    for (int i = 0; i < 24; i += 12) {
        p.drawRect(QRectF(i, 0, 1, 24));
        p.drawRect(QRectF(0, i, 24, 1));
    }
}


// Preferences toolbar icons, 32 x 32: a gear, a page, an audio interface,
// three colour discs, a microphone and a key cap.
const QColor kIconInk(0x3a, 0x40, 0x48);

void gearIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(16, 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kIconInk);
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.rotate(45.0 * i);
        p.drawRoundedRect(QRectF(-2.5, -14, 5, 8), 1, 1);
        p.restore();
    }
    p.drawEllipse(QPointF(0, 0), 10, 10);
    p.setBrush(QColor(0xee, 0xee, 0xee));
    p.drawEllipse(QPointF(0, 0), 4, 4);
}

void documentIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath page;
    page.moveTo(7, 2.5);
    page.lineTo(20, 2.5);
    page.lineTo(26, 8.5);
    page.lineTo(26, 29.5);
    page.lineTo(7, 29.5);
    page.closeSubpath();
    p.setPen(QPen(kIconInk, 1.5));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.drawLine(QPointF(20, 2.5), QPointF(20, 8.5));
    p.drawLine(QPointF(20, 8.5), QPointF(26, 8.5));
    p.setPen(QPen(withAlpha(kIconInk, 0.6), 1.5));
    for (double y : {13.0, 17.0, 21.0, 25.0})
        p.drawLine(QPointF(10, y), QPointF(23, y));
}

void deviceIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kIconInk, 1.5));
    p.setBrush(QColor(0xd8, 0xdb, 0xdf));
    p.drawRoundedRect(QRectF(2.5, 9.5, 27, 13), 2, 2);
    p.setBrush(kIconInk);
    p.drawEllipse(QPointF(8, 16), 3, 3);
    p.drawEllipse(QPointF(16, 16), 3, 3);
    p.setBrush(QColor(0x3c, 0xb0, 0x4a));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(24.5, 16), 1.8, 1.8);
}

void colorsIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(withAlpha(kIconInk, 0.8), 1));
    const std::pair<QPointF, QColor> discs[] = {{{16, 10.5}, QColor(0xe0, 0x4a, 0x3c, 0xd0)},
                                                {{10.5, 20}, QColor(0x3c, 0xa0, 0x4a, 0xd0)},
                                                {{21.5, 20}, QColor(0x3c, 0x6a, 0xd0, 0xd0)}};
    for (const auto& [centre, colour] : discs) {
        p.setBrush(colour);
        p.drawEllipse(centre, 8, 8);
    }
}

void microphoneIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kIconInk, 1.5));
    p.setBrush(QColor(0xb8, 0xbd, 0xc4));
    p.drawRoundedRect(QRectF(11.5, 2.5, 9, 16), 4.5, 4.5);
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(7.5, 7.5, 17, 16), 180 * 16, 180 * 16);
    p.drawLine(QPointF(16, 23.5), QPointF(16, 28.5));
    p.drawLine(QPointF(10.5, 29), QPointF(21.5, 29));
}

void keyIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kIconInk, 1.5));
    p.setBrush(QColor(0xd8, 0xdb, 0xdf));
    p.drawRoundedRect(QRectF(4.5, 4.5, 23, 23), 4, 4);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(7.5, 6.5, 17, 16), 3, 3);
    // A small key on the cap: a ring, a shaft and two teeth.
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(11.5, 14.5), 2.5, 2.5);
    p.drawLine(QPointF(14, 14.5), QPointF(21.5, 14.5));
    p.drawLine(QPointF(19.5, 14.5), QPointF(19.5, 17.5));
    p.drawLine(QPointF(21.5, 14.5), QPointF(21.5, 17.5));
}

// The transport's play and pause glyphs: a light triangle, two light bars.
void playIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyph);
    p.drawPolygon(QPolygonF({QPointF(3, 2), QPointF(10, 6), QPointF(3, 10)}));
}

void pauseIcon(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyph);
    p.drawRect(QRectF(3, 2, 2.5, 8));
    p.drawRect(QRectF(7.5, 2, 2.5, 8));
}

// Speaker names under the meters, one 10 x 7 tile each, in the order of the
// platform's channel label codes (left, right, centre, left surround, LFE,
// right surround, centre surround, rear right, rear left, left centre, right
// centre).
const std::vector<std::string> kSpeakers = {"L", "R", "C", "Ls", "LFE", "Rs", "Cs", "Rrs", "Rls", "Lc", "Rc"};

void channelLabels(QPainter& p)
{
    for (std::size_t i = 0; i < kSpeakers.size(); ++i) {
        const double x = 10.0 * double(i) + std::floor((10 - textWidth(kSpeakers[i])) / 2);
        pixelText(p, x, 1, kSpeakers[i], kBodyInk);
    }
}

// The dB scale left of the volume meters: numbers at the grid lines of the
// volume section's scale (full end +1.7 dB), "dB" in the top 12 points that a
// group with clip lamps leaves out.
// The scale beside the meters lies on the strip's body: light numerals.
void meterScale(QPainter& p)
{
    const QColor& ink = kBodyInk;
    const std::vector<std::pair<double, std::string>> marks = {
        {14.5, "0"}, {37.5, "3"}, {58.5, "6"}, {80.5, "10"}, {103.5, "16"}, {125.5, "24"}, {136.5, "30"}, {155.5, "52"}};
    for (const auto& [y, text] : marks)
        pixelText(p, 14 - textWidth(text), std::floor(y) - 2, text, ink);
    pixelText(p, 14 - textWidth("dB"), 2, "dB", ink);
}

void bullet(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x80, 0x86, 0x90));
    p.drawEllipse(QPointF(3.5, 3.5), 2.5, 2.5);
}

// A warning sign: an amber triangle with an exclamation mark, for fields and
// choices that need the user's attention.
void alertSign(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath triangle;
    triangle.moveTo(8, 1);
    triangle.lineTo(15, 14.5);
    triangle.lineTo(1, 14.5);
    triangle.closeSubpath();
    p.setPen(QPen(QColor(0x9a, 0x6a, 0x12), 1));
    p.setBrush(QColor(0xf2, 0xb8, 0x2e));
    p.drawPath(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2a, 0x22, 0x10));
    p.drawRoundedRect(QRectF(7.1, 5, 1.8, 5.6), 0.9, 0.9);
    p.drawEllipse(QPointF(8, 12.3), 1.05, 1.05);
}

// A small loudspeaker: lit with its sound waves while the output is used,
// dark and struck through while it is not.
void miniOutput(QPainter& p, bool used)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor body = used ? QColor(0x9f, 0xd3, 0x6a) : QColor(0x70, 0x74, 0x7a);
    QPainterPath speaker;
    speaker.moveTo(1, 4);
    speaker.lineTo(3.5, 4);
    speaker.lineTo(6.5, 1.5);
    speaker.lineTo(6.5, 9.5);
    speaker.lineTo(3.5, 7);
    speaker.lineTo(1, 7);
    speaker.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawPath(speaker);
    p.setBrush(Qt::NoBrush);
    if (used) {
        p.setPen(QPen(body, 1));
        p.drawArc(QRectF(5, 3, 4, 5), -50 * 16, 100 * 16);
        p.drawArc(QRectF(4.5, 1, 6, 9), -50 * 16, 100 * 16);
    } else {
        p.setPen(QPen(QColor(0xd0, 0x5a, 0x4e), 1.2));
        p.drawLine(QPointF(7.5, 3), QPointF(10.5, 8));
        p.drawLine(QPointF(10.5, 3), QPointF(7.5, 8));
    }
}

// The set-up editors' pictures: the title band of the channel strips and
// its highlight, the chain and lock badges, the white section icons, the
// speaker-label tiles of the multitrack channel rows and the listener's circle
// under the speaker diagram.

void titleBand(QPainter& p, const QColor& top, const QColor& bottom)
{
    const QRectF r(0, 0, 32, 16);
    p.fillRect(r, vertical(r, top, bottom));
    p.fillRect(QRectF(0, 0, 32, 1), withAlpha(Qt::white, 0.45));
    p.fillRect(QRectF(0, 15, 32, 1), withAlpha(Qt::black, 0.18));
}

void chainBadge(QPainter& p, const QColor& ink, double width)
{
    // Two interlocked links lying on their side.
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ink, width));
    const double h = 8;
    p.drawRoundedRect(QRectF(1.5, 2.5, 10, h - 1), 3.5, 3.5);
    p.drawRoundedRect(QRectF(8.5, 2.5, 10, h - 1), 3.5, 3.5);
}

void lockBadge(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kLabelInk, 1.5));
    p.drawArc(QRectF(2, 0.75, 6, 7), 0, 180 * 16);
    p.drawLine(QPointF(2, 4.25), QPointF(2, 6));
    p.drawLine(QPointF(8, 4.25), QPointF(8, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd9, 0xa4, 0x2e));
    p.drawRoundedRect(QRectF(0.5, 5.5, 9, 6.5), 1.2, 1.2);
    p.setBrush(kLabelInk);
    p.drawRect(QRectF(4.5, 7.5, 1, 2.5));
}

void whiteOutputIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath speaker;
    speaker.moveTo(2, 6);
    speaker.lineTo(5, 6);
    speaker.lineTo(9, 2.5);
    speaker.lineTo(9, 13.5);
    speaker.lineTo(5, 10);
    speaker.lineTo(2, 10);
    speaker.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(speaker);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.2));
    p.drawArc(QRectF(8, 5, 4, 6), -60 * 16, 120 * 16);
    p.drawArc(QRectF(7.5, 2.5, 7, 11), -60 * 16, 120 * 16);
}

// Speaker names in the order of the tiles' x (12 points each).
const std::vector<std::string> kSpeakerTiles = {"L", "R", "C", "Ls", "LFE", "Rs", "Cs", "Rrs", "Lrs", "Lc", "Rc"};

void speakerTiles(QPainter& p)
{
    for (std::size_t i = 0; i < kSpeakerTiles.size(); ++i) {
        const double x = 12.0 * double(i) + std::floor((12 - textWidth(kSpeakerTiles[i])) / 2);
        pixelText(p, x, 2, kSpeakerTiles[i], kLabelInk);
    }
}

void listenerCircle(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0, 0, 102, 100), QColor(0xe4, 0xe6, 0xea));
    p.setBrush(QColor(0xf4, 0xf5, 0xf7));
    p.setPen(QPen(QColor(0x9a, 0xa0, 0xa8), 1));
    p.drawEllipse(QPointF(51, 50), 40, 40);
    p.setPen(QPen(QColor(0xc4, 0xc8, 0xce), 1, Qt::DashLine));
    p.drawLine(QPointF(51, 12), QPointF(51, 88));
    p.drawLine(QPointF(13, 50), QPointF(89, 50));
    // The listener, facing up.
    p.setPen(QPen(kLabelInk, 1));
    p.setBrush(QColor(0xb8, 0xbd, 0xc4));
    p.drawEllipse(QPointF(51, 50), 5, 5);
    p.setBrush(kLabelInk);
    QPainterPath nose;
    nose.moveTo(49, 45.5);
    nose.lineTo(51, 42.5);
    nose.lineTo(53, 45.5);
    nose.closeSubpath();
    p.drawPath(nose);
}

// The surround panner of the generic panner view, a strip of three 200-point
// frames: the field seen from above (the listener in the middle, speaker
// marks at 30 degrees left and right of ahead), the same while held, and a
// ring-and-spoke overlay drawn faintly over either.
void surroundField(QPainter& p, double x, bool held)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(x + 100, 100);
    QRadialGradient floor(c, 99);
    floor.setColorAt(0, QColor(0x3b, 0x42, 0x4c));
    floor.setColorAt(1, QColor(0x22, 0x26, 0x2c));
    p.setPen(QPen(held ? kLevel : QColor(0x55, 0x5c, 0x66), 2));
    p.setBrush(floor);
    p.drawEllipse(c, 98, 98);
    p.setPen(QPen(QColor(0x4d, 0x55, 0x60), 1, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 66, 66);
    p.drawEllipse(c, 33, 33);
    p.setPen(Qt::NoPen);
    p.setBrush(kGlyph);
    for (double deg : {60.0, 120.0}) {
        const double a = deg * M_PI / 180;
        p.drawEllipse(QPointF(c.x() + 92 * std::cos(a), c.y() - 92 * std::sin(a)), 3.0, 3.0);
    }
    // The listener: a head with its nose ahead.
    p.setBrush(QColor(0xc4, 0xc9, 0xd1));
    QPainterPath nose;
    nose.moveTo(c + QPointF(-3, -6));
    nose.lineTo(c + QPointF(0, -11));
    nose.lineTo(c + QPointF(3, -6));
    nose.closeSubpath();
    p.drawPath(nose);
    p.drawEllipse(c, 7, 7);
}

void surroundOverlay(QPainter& p, double x)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(x + 100, 100);
    p.setPen(QPen(Qt::white, 1));
    for (int deg = 0; deg < 360; deg += 30) {
        const double a = deg * M_PI / 180;
        p.drawLine(c + QPointF(12 * std::cos(a), 12 * std::sin(a)), c + QPointF(96 * std::cos(a), 96 * std::sin(a)));
    }
}

void surroundPanner(QPainter& p)
{
    surroundField(p, 0, false);
    surroundField(p, 200, true);
    surroundOverlay(p, 400);
}

// Its knob: three 21-point frames, normal and held (the third unused).
void surroundKnob(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    knobCap(p, QPointF(10.5, 10.5), 9, false);
    knobCap(p, QPointF(31.5, 10.5), 9, true);
    p.setPen(QPen(kLevel, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(31.5, 10.5), 9.5, 9.5);
}

// The inspector's small icons: a preset (a stack of cards) and a hosted view
// (a window).
void presetIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kIconInk, 1));
    p.setBrush(QColor(0xe8, 0xea, 0xee));
    p.drawRoundedRect(QRectF(3.5, 1.5, 8, 9), 1, 1);
    p.drawRoundedRect(QRectF(1.5, 3.5, 8, 9), 1, 1);
    p.drawLine(QPointF(3, 7), QPointF(8, 7));
    p.drawLine(QPointF(3, 9.5), QPointF(8, 9.5));
}

void viewIcon(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kIconInk, 1));
    p.setBrush(QColor(0xe8, 0xea, 0xee));
    p.drawRoundedRect(QRectF(1.5, 2.5, 11, 9), 1, 1);
    p.setBrush(kIconInk);
    p.drawRect(QRectF(1.5, 2.5, 11, 2));
}

// ---------------------------------------------------------------------------

bool writeSheet(const fs::path& out, const std::string& name, QSizeF size,
                const std::function<void(QPainter&)>& draw)
{
    const fs::path stem = out / fs::path(name).stem();
    for (int scale : {1, 2}) {
        QImage img(int(std::ceil(size.width())) * scale, int(std::ceil(size.height())) * scale,
                   QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            draw(p);
        }
        const std::string file = stem.string() + (scale == 1 ? "" : "@2x") + ".png";
        if (!img.save(QString::fromStdString(file), "PNG")) {
            std::fprintf(stderr, "skingen: cannot write %s\n", file.c_str());
            return false;
        }
    }
    return true;
}

std::optional<QRectF> pictureBox(const Value* v)
{
    if (const auto* s = valueCast<String>(v)) {
        const auto r = parseRect(s->utf8());
        return r ? std::optional(toQ(*r)) : std::nullopt;
    }
    const auto* d = valueCast<Dictionary>(v);
    if (!d || d->count() != 3)
        return std::nullopt;
    QRectF box;
    for (const auto& [key, piece] : d->entries()) {
        const auto* s = valueCast<String>(piece.get());
        const auto r = s ? parseRect(s->utf8()) : std::nullopt;
        if (!r)
            return std::nullopt;
        box = box.isNull() ? toQ(*r) : box.united(toQ(*r));
    }
    return box;
}

int run(const fs::path& source, const fs::path& out)
{
    const fs::path skinIn = source / "default_skin";
    const fs::path skinOut = out / "default_skin";
    fs::create_directories(skinOut);

    std::map<std::string, std::vector<Picture>> sheets; // by image name
    std::vector<Named> named;
    std::vector<fs::path> lists;
    for (const auto& e : fs::directory_iterator(skinIn))
        if (e.path().extension() == ".plist")
            lists.push_back(e.path());
    std::sort(lists.begin(), lists.end());

    for (const fs::path& file : lists) {
        std::string error;
        const Ref<Value> root = readPropertyListFile(file, &error);
        const auto* dict = valueCast<Dictionary>(root.get());
        if (!dict) {
            std::fprintf(stderr, "skingen: %s: %s\n", file.c_str(), error.c_str());
            return 1;
        }
        const std::string list = file.stem().string();
        for (const auto& [tag, entryValue] : dict->entries()) {
            const auto* entry = valueCast<Dictionary>(entryValue.get());
            const auto* imageName = entry ? entry->get<String>("imageName") : nullptr;
            const auto* parts = entry ? entry->get<Dictionary>("imageParts") : nullptr;
            if (!imageName || !parts) {
                std::fprintf(stderr, "skingen: %s: entry %s lacks imageName or imageParts\n", file.c_str(), tag.c_str());
                return 1;
            }
            auto& sheet = sheets[imageName->utf8()];
            for (const auto& [part, rect] : parts->entries()) {
                const auto box = pictureBox(rect.get());
                if (!box) {
                    std::fprintf(stderr, "skingen: %s: %s/%s is not a rectangle or three\n", file.c_str(), tag.c_str(),
                                 part.c_str());
                    return 1;
                }
                sheet.push_back({list, tag, part, *box});
            }
            if (const auto* meterData = entry->get<Dictionary>("meterData")) {
                const auto* offset = meterData->get<String>("clipOffset");
                const auto at = offset ? parsePoint(offset->utf8()) : std::nullopt;
                const auto base = pictureBox(parts->get("Base"));
                if (at && base)
                    sheet.push_back({list, tag, "ClipWell", QRectF(QPointF(at->x, at->y), base->size())});
                if (const auto* label = meterData->get<Dictionary>("label"))
                    if (const auto* labelName = label->get<String>("imageName"))
                        named.push_back({labelName->utf8(), QSizeF(15, 171), meterScale});
            }
        }
        fs::copy_file(file, skinOut / file.filename(), fs::copy_options::overwrite_existing);
    }

    for (const auto& [name, pictures] : sheets) {
        QSizeF size;
        for (const Picture& pic : pictures)
            size = size.expandedTo(QSizeF(pic.box.right(), pic.box.bottom()));
        try {
            if (!writeSheet(skinOut, name, size, [&](QPainter& p) {
                    for (const Picture& pic : pictures) {
                        p.save();
                        p.setClipRect(pic.box);
                        drawPicture(p, pic);
                        p.restore();
                    }
                }))
                return 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "skingen: %s: %s\n", name.c_str(), e.what());
            return 1;
        }
    }
    for (const Named& n : named)
        if (!writeSheet(skinOut, n.name, n.size, n.draw))
            return 1;

    const std::vector<Named> appImages = {
        {"SectionPatternBlueGray", QSizeF(24, 24), [](QPainter& p) { pattern(p, QColor(0x1e, 0x23, 0x2a)); }},
        {"SectionPatternLight", QSizeF(24, 24), [](QPainter& p) { pattern(p, QColor(0x2e, 0x34, 0x3c)); }},
        {"Bullet", QSizeF(7, 7), bullet},
        {"MeterChannelLabels", QSizeF(110, 7), channelLabels},
        {"GeneralPreferences", QSizeF(32, 32), gearIcon},
        {"Document", QSizeF(32, 32), documentIcon},
        {"Device", QSizeF(32, 32), deviceIcon},
        {"colors", QSizeF(32, 32), colorsIcon},
        {"MicrophoneBig", QSizeF(32, 32), microphoneIcon},
        {"KeyBinding", QSizeF(32, 32), keyIcon},
        {"PlayButtonIcon", QSizeF(12, 12), playIcon},
        {"PauseButtonIcon", QSizeF(12, 12), pauseIcon},
        {"MiniOutput", QSizeF(11, 11), [](QPainter& p) { miniOutput(p, true); }},
        {"MiniNoOutput", QSizeF(11, 11), [](QPainter& p) { miniOutput(p, false); }},
        {"AquaBackground", QSizeF(32, 16),
         [](QPainter& p) { titleBand(p, QColor(0xf2, 0xf3, 0xf5), QColor(0xc9, 0xcd, 0xd3)); }},
        {"AquaHiliteBackground", QSizeF(32, 16),
         [](QPainter& p) { titleBand(p, QColor(0x9c, 0xc6, 0xf6), QColor(0x3f, 0x83, 0xd6)); }},
        {"Chain", QSizeF(20, 12), [](QPainter& p) { chainBadge(p, kLabelInk, 1.6); }},
        {"ColorLock", QSizeF(10, 12), lockBadge},
        {"whiteOutput", QSizeF(16, 16), whiteOutputIcon},
        {"whiteChain", QSizeF(20, 12), [](QPainter& p) { chainBadge(p, Qt::white, 1.6); }},
        {"ChannelLabels", QSizeF(132, 9), speakerTiles},
        {"SurroundEditorBackgroundSmall", QSizeF(102, 100), listenerCircle},
        {"Alert", QSizeF(16, 16), alertSign},
        {"SectionPattern", QSizeF(24, 24), [](QPainter& p) { pattern(p, QColor(0x3a, 0x41, 0x4a)); }},
        {"2DPannerBackground", QSizeF(600, 200), surroundPanner},
        {"2DPannerKnob", QSizeF(63, 21), surroundKnob},
        {"AUInspector_PresetIcon", QSizeF(14, 14), presetIcon},
        {"AUInspector_CompositedViewIcon", QSizeF(14, 14), viewIcon},
    };
    fs::create_directories(out / "images");
    for (const Named& n : appImages)
        if (!writeSheet(out / "images", n.name, n.size, n.draw))
            return 1;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvo_skingen <source resources> <output resources>\n");
        return 2;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skingen: %s\n", e.what());
        return 1;
    }
}
