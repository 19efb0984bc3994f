/*
 * Converts component by component through Qt's floating-point accessors, with alpha carried over
 * in both directions.
 */
#include "platform/ui/ColorConversion.h"

namespace korvo::ui {

QColor toQt(const core::Color& c) { return QColor::fromRgbF(float(c.red()), float(c.green()), float(c.blue()), float(c.alpha())); }

core::Color fromQt(const QColor& q, core::ColorSpace space)
{
    const QColor rgb = q.toRgb();
    switch (space) {
    case core::ColorSpace::CalibratedWhite:
        // Grey is the plain mean of the three components, unweighted: red 1, green 0.5, blue 0
        // gives 0.5.
        return core::Color::calibratedWhite((rgb.redF() + rgb.greenF() + rgb.blueF()) / 3.0, rgb.alphaF());
    case core::ColorSpace::CalibratedRGB:
        return core::Color::calibratedRGB(rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF());
    case core::ColorSpace::DeviceRGB: break;
    }
    return core::Color::deviceRGB(rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF());
}

} // namespace korvo::ui
