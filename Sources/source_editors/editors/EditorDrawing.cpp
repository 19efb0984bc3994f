/*
 * Supplies colours, strokes and a text style to views that paint themselves. Each stroke helper
 * builds a fresh path, sets its line style and strokes it on the graphics passed in, so no style
 * carries over between calls. The colours are either fixed greys or ColorScheme values converted
 * to QColor.
 */
#include "Sources/source_editors/editors/EditorDrawing.h"

#include "Sources/Model/DataObjects/ColorScheme.h"
#include "platform/ui/ColorConversion.h"

namespace ui = korvo::ui;
using korvo::core::Point;
using korvo::core::Rect;

namespace setupeditors {

QColor gridColor()
{
    return QColor::fromRgbF(0.5, 0.5, 0.5);
}

QColor darkGrayColor()
{
    return QColor::fromRgbF(1.0 / 3, 1.0 / 3, 1.0 / 3);
}

QColor lightGrayColor()
{
    return QColor::fromRgbF(2.0 / 3, 2.0 / 3, 2.0 / 3);
}

QColor disabledTextColor()
{
    return QColor::fromRgbF(0.5, 0.5, 0.5);
}

QColor trackColor()
{
    return ui::toQt(ColorScheme::quilletAudioTrackColor().withAlpha(1.0));
}

// The blend is done in the model's colour type, hence the conversion there and back. A component
// of 1.0 moves to 0.6 * 1.0 + 0.4 * 0.75 = 0.9.
QColor quietColor(const QColor& color)
{
    return ui::toQt(ui::fromQt(color).blended(0.4, ColorScheme::quilletGraySeventyFiveColor()));
}

QColor yellowHighlightColor()
{
    return ui::toQt(ColorScheme::quilletYellowHighlightColor());
}

// White is a fraction from 0 to 1, not a 0 to 255 level.
QColor schemeGray(double white)
{
    return QColor::fromRgbF(white, white, white);
}

void strokeLine(ui::Graphics& g, Point from, Point to, const QColor& color, double width)
{
    ui::Path path;
    path.moveTo(from);
    path.lineTo(to);
    path.setLineWidth(width);
    g.stroke(path, color);
}

void strokeDashedLine(ui::Graphics& g, Point from, Point to, const QColor& color)
{
    ui::Path path;
    path.moveTo(from);
    path.lineTo(to);
    path.setDash({3, 1}, 1.5);
    g.stroke(path, color);
}

void strokeDashedRect(ui::Graphics& g, const Rect& r, const QColor& color)
{
    ui::Path path;
    path.appendRect(r);
    path.setDash({3, 1}, 1.5);
    g.stroke(path, color);
}

// Half the line falls outside r: a width of 2 paints one point beyond each edge, so a caller that
// must stay inside has to inset r first.
void strokeRect(ui::Graphics& g, const Rect& r, const QColor& color, double width)
{
    ui::Path path;
    path.appendRect(r);
    path.setLineWidth(width);
    g.stroke(path, color);
}

ui::TextAttributes smallCentredText(ui::Truncation truncation)
{
    ui::TextAttributes text;
    text.font = ui::fontNamed("Helvetica", 9);
    text.color = Qt::black;
    text.alignment = ui::TextAlignment::centre;
    text.truncation = truncation;
    return text;
}

} // namespace setupeditors
