#pragma once
// Between the model's colour values (platform/core/Color.h) and Qt's. A colour
// becomes its RGB components and alpha (a grey: red = green = blue = its
// white); a Qt colour becomes a device-RGB, calibrated-RGB or grey value as
// asked.
//
// Threads. Any (pure conversions).

#include "platform/core/Color.h"

#include <QColor>

namespace korvo::ui {

QColor toQt(const core::Color& color);
core::Color fromQt(const QColor& color, core::ColorSpace space = core::ColorSpace::DeviceRGB);

} // namespace korvo::ui
