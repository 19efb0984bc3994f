#pragma once
// Drawing in a view's (or an image's) own coordinates, flipped or not, on a
// QPainter. Drawing happens in paint events only (View::drawRect) or into an
// off-screen Image.
//
// Rectangles, points and paths are in the drawing space's coordinates: with
// flipped = false, y grows upwards from the bottom edge, and everything is
// mapped to the painter's top-left space here. Text always reads upright.
// Images follow the platform's rule: an image appears upright when its
// flipped mark equals the space's (Image.h), and a source rectangle is in the
// image's own coordinates (from the top for a flipped image, from the bottom
// otherwise).
//
// Threads. Main thread (or the thread that owns the painter's image).

#include "platform/core/Geometry.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace korvo::ui {

class Image;

enum class CompositeOp { clear, copy, sourceOver, sourceIn, sourceOut, sourceAtop, destinationOver, dissolve };

// A path in the drawing space's coordinates. Arc angles are in degrees,
// measured from the positive x axis towards positive y of that space.
class Path {
public:
    void moveTo(core::Point p);
    void lineTo(core::Point p);
    void curveTo(core::Point end, core::Point control1, core::Point control2);
    void close();
    void appendRect(const core::Rect& r);
    void appendOval(const core::Rect& r);
    void appendRoundedRect(const core::Rect& r, double radiusX, double radiusY);
    // An arc about a centre; from the current point a line joins its start
    // (or it starts the path). clockwise: towards decreasing angles.
    void appendArc(core::Point centre, double radius, double startAngle, double endAngle, bool clockwise = false);

    bool contains(core::Point p) const;
    core::Rect bounds() const;
    bool isEmpty() const { return path_.isEmpty(); }

    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w) { lineWidth_ = w; }
    void setDash(std::vector<double> pattern, double phase);
    const std::vector<double>& dashPattern() const { return dash_; }
    double dashPhase() const { return dashPhase_; }

    const QPainterPath& qt() const { return path_; }

private:
    QPainterPath path_;
    double lineWidth_ = 1.0;
    std::vector<double> dash_;
    double dashPhase_ = 0;
};

enum class TextAlignment { left, centre, right };
enum class Truncation { none, tail, middle };

struct TextAttributes {
    QFont font;
    QColor color = Qt::black;
    TextAlignment alignment = TextAlignment::left;
    Truncation truncation = Truncation::none;
    // Breaks the text between words onto the rectangle's further lines where
    // one line is too narrow, when the lines then fit the rectangle; a text
    // that does not fit even so is truncated on one line.
    bool wraps = false;
};

// Fonts by the names the interface uses: a family ("Helvetica"), a PostScript
// name with a style ("Helvetica-Bold") or a full name ("Helvetica Bold"), in
// points. "Helvetica" resolves to a metric-compatible installed family.
QFont fontNamed(std::string_view name, double pointSize);
QFont systemFont(double pointSize);
// The sizes of the system font in ordinary and small controls, in points.
inline constexpr double systemFontSize = 13.0;
inline constexpr double smallSystemFontSize = 11.0;
QFont boldSystemFont(double pointSize);
// The width of a line of text in a font.
double textWidth(std::string_view text, const QFont& font);
// The colour in which a control that draws itself outlines itself while it
// has the keyboard focus (the colour well, the console's text buttons).
QColor focusRingColor();

class Graphics {
public:
    // height: the drawing space's height (the flipping height).
    Graphics(QPainter& painter, double height, bool flipped);
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    QPainter& painter() { return painter_; }
    bool isFlipped() const { return flipped_; }
    double height() const { return height_; }

    // The painter's (top-left) rectangle of a rectangle of this space.
    QRectF toDevice(const core::Rect& r) const;
    QPointF toDevice(core::Point p) const;

    void save();
    void restore();
    void setAntialiasing(bool on);
    void clip(const core::Rect& r);
    void clip(const Path& p);

    void fillRect(const core::Rect& r, const QColor& color, CompositeOp op = CompositeOp::sourceOver);
    // A frame of the given width inside the rectangle.
    void frameRect(const core::Rect& r, const QColor& color, double width = 1.0);
    void fill(const Path& p, const QColor& color);
    void stroke(const Path& p, const QColor& color);
    // Fills with an image repeated from the space's origin (a pattern colour).
    void fillPattern(const core::Rect& r, const Image& tile);
    void fillPattern(const Path& p, const Image& tile);

    // Draws the source rectangle of the image (all of it when empty) into the
    // destination, with an operation and an opacity fraction 0-1.
    void drawImage(const Image& image, const core::Rect& destination, const core::Rect& source = {},
                   CompositeOp op = CompositeOp::sourceOver, double fraction = 1.0);

    // One line of text in a rectangle, from its top, clipped to it.
    void drawText(std::string_view text, const core::Rect& r, const TextAttributes& attributes);

    // Sees every text drawText is about to draw, for checks of the interface
    // (its colour against what lies under it): the text, its rectangle in the
    // painter's device pixels, its colour. Answering false leaves it out.
    // Null (the default): none. Main thread.
    using TextObserver = std::function<bool(std::string_view text, const QRectF& device, const QColor& color)>;
    static void setTextObserver(TextObserver observer);

private:
    void setComposite(CompositeOp op);
    QPainter& painter_;
    double height_;
    bool flipped_;
};

} // namespace korvo::ui
