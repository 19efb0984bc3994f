#pragma once
// What the drawn views of the set-up editors share: the platform's system
// colours they name (grid, dark and light grey, disabled text), the track
// colour and its quiet form, lines, and the shared text styles.
//
// Threads. Main thread.

#include "platform/core/Geometry.h"
#include "platform/ui/Graphics.h"

#include <QColor>

namespace setupeditors {

QColor gridColor();
QColor darkGrayColor();
QColor lightGrayColor();
QColor disabledTextColor();
// The scheme's audio track colour, opaque.
QColor trackColor();
// A colour blended 40 % towards the scheme's grey 0.75 (unselected tracks).
QColor quietColor(const QColor& color);
QColor yellowHighlightColor();
// A scheme grey (0.58, 0.75, 0.85, ...) as Qt's.
QColor schemeGray(double white);

void strokeLine(korvo::ui::Graphics& g, korvo::core::Point from, korvo::core::Point to, const QColor& color,
                double width = 1.0);
void strokeDashedLine(korvo::ui::Graphics& g, korvo::core::Point from, korvo::core::Point to, const QColor& color);
void strokeDashedRect(korvo::ui::Graphics& g, const korvo::core::Rect& r, const QColor& color);
// Outlines the rectangle's edges (a 1-point line centred on each edge).
void strokeRect(korvo::ui::Graphics& g, const korvo::core::Rect& r, const QColor& color, double width = 1.0);

// "Helvetica" 9 points, black, centred: middle or tail truncation.
korvo::ui::TextAttributes smallCentredText(korvo::ui::Truncation truncation);

} // namespace setupeditors
