/*
 * Draws shapes, images and text given in a y-up or y-down space onto a QPainter, whose own space
 * is y-down. Graphics converts at the moment of drawing: rectangles and points go through
 * toDevice, paths through a mirroring transform, and a flipped space passes both unchanged. Path
 * only collects an outline with its line width and dash, which stroke reads later. Drawing calls
 * that change the painter's state put it back themselves, while clips and antialiasing last until
 * the caller's restore or the end of the Graphics object. The font functions make the QFonts that
 * drawText and textWidth take.
 */
#include "platform/ui/Graphics.h"

#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>
#include <mutex>

namespace korvo::ui {

// --- Path --------------------------------------------------------------------

void Path::moveTo(core::Point p) { path_.moveTo(toQt(p)); }
void Path::lineTo(core::Point p) { path_.lineTo(toQt(p)); }
// The end point comes first here but last in Qt's cubicTo.
void Path::curveTo(core::Point end, core::Point c1, core::Point c2) { path_.cubicTo(toQt(c1), toQt(c2), toQt(end)); }
void Path::close() { path_.closeSubpath(); }
void Path::appendRect(const core::Rect& r) { path_.addRect(toQt(r)); }
void Path::appendOval(const core::Rect& r) { path_.addEllipse(toQt(r)); }
void Path::appendRoundedRect(const core::Rect& r, double rx, double ry) { path_.addRoundedRect(toQt(r), rx, ry); }

void Path::appendArc(core::Point c, double radius, double start, double end, bool clockwise)
{
    // Qt's arcTo measures angles counter-clockwise on a y-down screen, that is
    // towards negative y; ours grow towards positive y, hence the signs.
    double sweep = end - start;
    // Whole turns are added until the sweep has the sign of the direction: from 350 to 10 degrees
    // it starts at -340 and becomes 20, or stays -340 when clockwise. Equal angles leave a sweep
    // of 0, not a full circle.
    if (clockwise) {
        while (sweep > 0)
            sweep -= 360;
    } else {
        while (sweep < 0)
            sweep += 360;
    }
    const QRectF box(c.x - radius, c.y - radius, 2 * radius, 2 * radius);
    const double a = start * M_PI / 180.0;
    const QPointF first(c.x + radius * std::cos(a), c.y + radius * std::sin(a));
    // On an empty path a line would start from Qt's default position (0, 0), so the path has to be
    // moved to the arc's start instead.
    if (path_.elementCount() == 0)
        path_.moveTo(first);
    else
        path_.lineTo(first);
    path_.arcTo(box, -start, -sweep);
}

// Qt's default odd-even rule holds here as it does in fill, so a rectangle appended inside another
// one cuts a hole.
bool Path::contains(core::Point p) const { return path_.contains(toQt(p)); }
core::Rect Path::bounds() const { return fromQt(path_.boundingRect()); }

void Path::setDash(std::vector<double> pattern, double phase)
{
    // The lengths stay in the path's units; stroke converts them. An empty pattern means a solid
    // line.
    dash_ = std::move(pattern);
    dashPhase_ = phase;
}

// --- Fonts -------------------------------------------------------------------

namespace {

void installSubstitutions()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // fontconfig aliases these too; the substitution keeps the choice when
        // a configuration does not.
        for (const char* family : {"Helvetica", "Helvetica Neue", "Arial", "Lucida Grande"})
            QFont::insertSubstitution(family, "Liberation Sans");
    });
}

} // namespace

QFont fontNamed(std::string_view name, double pointSize)
{
    installSubstitutions();
    QString n = QString::fromUtf8(name.data(), qsizetype(name.size()));
    bool bold = false, italic = false;
    // The hyphen is tried before the space, and only a known style word is cut off:
    // "Helvetica-BoldOblique" becomes Helvetica, bold and italic, while "Helvetica Neue" stays
    // whole as a family name.
    for (const QString& sep : {QStringLiteral("-"), QStringLiteral(" ")}) {
        const int at = n.lastIndexOf(sep);
        if (at <= 0)
            continue;
        const QString style = n.mid(at + 1).toLower();
        if (style == "bold" || style == "boldoblique" || style == "bolditalic" || style == "oblique"
            || style == "italic") {
            bold = style.startsWith("bold");
            italic = style.contains("oblique") || style.contains("italic");
            n = n.left(at);
            break;
        }
    }
    QFont f(n);
    f.setStyleHint(QFont::SansSerif);
    // One point is one pixel at the interface's scale of 1.
    f.setPixelSize(std::max(1, int(std::lround(pointSize))));
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

QFont systemFont(double pointSize) { return fontNamed("Helvetica", pointSize); }
QFont boldSystemFont(double pointSize) { return fontNamed("Helvetica-Bold", pointSize); }

double textWidth(std::string_view text, const QFont& font)
{
    return QFontMetricsF(font).horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

QColor focusRingColor() { return QColor(120, 170, 255); }

// --- Graphics ------------------------------------------------------------------

Graphics::Graphics(QPainter& painter, double height, bool flipped)
    : painter_(painter), height_(height), flipped_(flipped)
{
    // The painter is borrowed and must outlive this object. The destructor's restore pairs with
    // this save, so the caller's own save and restore calls have to balance in between.
    painter_.save();
}

Graphics::~Graphics() { painter_.restore(); }

// The result is in the painter's logical coordinates, before any transform set on the painter
// itself; drawText applies that one separately for its observer.
QRectF Graphics::toDevice(const core::Rect& r) const { return toQt(flipped_ ? r : flipRect(r, height_)); }
QPointF Graphics::toDevice(core::Point p) const { return toQt(flipped_ ? p : flipPoint(p, height_)); }

void Graphics::save() { painter_.save(); }
void Graphics::restore() { painter_.restore(); }
void Graphics::setAntialiasing(bool on) { painter_.setRenderHint(QPainter::Antialiasing, on); }

void Graphics::clip(const core::Rect& r) { painter_.setClipRect(toDevice(r), Qt::IntersectClip); }

void Graphics::clip(const Path& p)
{
    QPainterPath mapped = p.qt();
    // The matrix maps y to height - y: in a space 100 high, 30 becomes 70.
    if (!flipped_)
        mapped = QTransform(1, 0, 0, -1, 0, height_).map(mapped);
    painter_.setClipPath(mapped, Qt::IntersectClip);
}

void Graphics::setComposite(CompositeOp op)
{
    QPainter::CompositionMode m = QPainter::CompositionMode_SourceOver;
    switch (op) {
    case CompositeOp::clear: m = QPainter::CompositionMode_Clear; break;
    case CompositeOp::copy: m = QPainter::CompositionMode_Source; break;
    // Dissolve has no drawing mode of its own here and blends like sourceOver.
    case CompositeOp::sourceOver:
    case CompositeOp::dissolve: m = QPainter::CompositionMode_SourceOver; break;
    case CompositeOp::sourceIn: m = QPainter::CompositionMode_SourceIn; break;
    case CompositeOp::sourceOut: m = QPainter::CompositionMode_SourceOut; break;
    case CompositeOp::sourceAtop: m = QPainter::CompositionMode_SourceAtop; break;
    case CompositeOp::destinationOver: m = QPainter::CompositionMode_DestinationOver; break;
    }
    painter_.setCompositionMode(m);
}

void Graphics::fillRect(const core::Rect& r, const QColor& color, CompositeOp op)
{
    painter_.save();
    setComposite(op);
    painter_.fillRect(toDevice(r), color);
    painter_.restore();
}

void Graphics::frameRect(const core::Rect& r, const QColor& color, double w)
{
    const double x = r.origin.x, y = r.origin.y, wd = r.size.width, ht = r.size.height;
    if (wd <= 0 || ht <= 0)
        return;
    // The thickness stops at half the shorter side, so a 10 by 4 rectangle with width 3 gets
    // strips of 2 and is simply filled. The side strips below leave out the top and bottom ones,
    // so a translucent colour is not blended twice in the corners.
    const double t = std::min(w, std::min(wd, ht) / 2);
    fillRect({{x, y}, {wd, t}}, color);
    fillRect({{x, y + ht - t}, {wd, t}}, color);
    fillRect({{x, y + t}, {t, ht - 2 * t}}, color);
    fillRect({{x + wd - t, y + t}, {t, ht - 2 * t}}, color);
}

namespace {
QPainterPath mapped(const Path& p, bool flipped, double height)
{
    return flipped ? p.qt() : QTransform(1, 0, 0, -1, 0, height).map(p.qt());
}
} // namespace

void Graphics::fill(const Path& p, const QColor& color) { painter_.fillPath(mapped(p, flipped_, height_), color); }

void Graphics::stroke(const Path& p, const QColor& color)
{
    QPen pen(color);
    pen.setWidthF(p.lineWidth());
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    // A line width of 0 would divide by zero below; such a pen stays solid, and Qt draws it one
    // pixel wide.
    if (!p.dashPattern().empty() && p.lineWidth() > 0) {
        QList<qreal> pattern;
        for (double d : p.dashPattern())
            pattern.append(d / p.lineWidth()); // Qt counts dashes in line widths
        // Qt wants pairs of dash and gap. A pattern of {6} with line width 2 becomes {3}, then {3,
        // 3}: 6 units drawn, 6 left out.
        if (pattern.size() % 2)
            pattern.append(pattern.back());
        pen.setDashPattern(pattern);
        pen.setDashOffset(p.dashPhase() / p.lineWidth());
    }
    painter_.strokePath(mapped(p, flipped_, height_), pen);
}

void Graphics::fillPattern(const core::Rect& r, const Image& tile)
{
    Path p;
    p.appendRect(r);
    fillPattern(p, tile);
}

void Graphics::fillPattern(const Path& p, const Image& tile)
{
    if (tile.isNull())
        return;
    painter_.save();
    // Tiles are counted from the space's origin, not from the shape, so neighbouring fills with
    // one tile join without a seam. In a y-up space that origin is the painter's point (0,
    // height).
    painter_.setBrushOrigin(toDevice(core::Point{0, 0}));
    painter_.fillPath(mapped(p, flipped_, height_), QBrush(tile.qimage()));
    painter_.restore();
}

void Graphics::drawImage(const Image& image, const core::Rect& destination, const core::Rect& source,
                         CompositeOp op, double fraction)
{
    if (image.isNull() || destination.size.width <= 0 || destination.size.height <= 0)
        return;
    const core::Size is = image.size();
    const core::Rect src = (source.size.width > 0 && source.size.height > 0) ? source : core::Rect{{0, 0}, is};
    const QImage& qi = image.qimage();
    // Points to pixels of the picture (an image may hold more pixels than points).
    const double sx = qi.width() / is.width, sy = qi.height() / is.height;
    // Qt counts source rows from the top. For an unflipped image 32 points high, a source at y 0
    // with height 8 is the bottom strip and starts at 24 from the top.
    const core::Rect top = image.isFlipped() ? src : flipRect(src, is.height);
    const QRectF pixels(top.origin.x * sx, top.origin.y * sy, top.size.width * sx, top.size.height * sy);
    const QRectF dev = toDevice(destination);

    painter_.save();
    setComposite(op);
    // Multiplied with the opacity already set, so fading a whole drawing also fades its images.
    painter_.setOpacity(painter_.opacity() * std::clamp(fraction, 0.0, 1.0));
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (image.isFlipped() != flipped_) { // drawn mirrored top to bottom
        // Together these map y to top + bottom - y, which turns the picture over within its own
        // rectangle: between 10 and 30, row 10 lands on 30 and the rectangle stays in place.
        painter_.translate(0, dev.top() + dev.bottom());
        painter_.scale(1, -1);
    }
    painter_.drawImage(dev, qi, pixels);
    painter_.restore();
}

namespace {
Graphics::TextObserver& textObserver()
{
    static Graphics::TextObserver observer;
    return observer;
}
} // namespace

void Graphics::setTextObserver(TextObserver observer) { textObserver() = std::move(observer); }

void Graphics::drawText(std::string_view text, const core::Rect& r, const TextAttributes& a)
{
    const QRectF dev = toDevice(r);
    // The observer is asked before any shortening, so it sees the full text even where less of it
    // is drawn.
    if (const TextObserver& observer = textObserver();
        observer && !observer(text, painter_.deviceTransform().mapRect(dev), a.color))
        return;
    QString s = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const QFontMetricsF metrics(a.font);
    bool wrapped = false;
    if (a.wraps && metrics.horizontalAdvance(s) > dev.width()) {
        // The great height lets the lines run on, so their true extent can be compared with the
        // rectangle. The width is checked too, because a single word wider than the rectangle is
        // not broken.
        const QRectF needed = metrics.boundingRect(QRectF(0, 0, dev.width(), 1e6), Qt::TextWordWrap, s);
        wrapped = needed.width() <= dev.width() && needed.height() <= dev.height();
    }
    // Wrapped text is known to fit and must not be elided, since elidedText measures it as one
    // line and would cut it.
    if (a.truncation != Truncation::none && !wrapped)
        s = metrics.elidedText(s, a.truncation == Truncation::tail ? Qt::ElideRight : Qt::ElideMiddle, dev.width());
    int flags = Qt::AlignTop | (wrapped ? Qt::TextWordWrap : Qt::TextSingleLine);
    flags |= a.alignment == TextAlignment::centre  ? Qt::AlignHCenter
             : a.alignment == TextAlignment::right ? Qt::AlignRight
                                                   : Qt::AlignLeft;
    painter_.save();
    // Without truncation a long line may run past the rectangle; the clip cuts it there and still
    // respects any clip set earlier.
    painter_.setClipRect(dev, Qt::IntersectClip);
    painter_.setFont(a.font);
    painter_.setPen(a.color);
    painter_.drawText(dev, flags, s);
    painter_.restore();
}

} // namespace korvo::ui
