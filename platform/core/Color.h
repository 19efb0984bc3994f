#pragma once
// Colour values: a colour space, its components and an alpha, all from 0 to 1.
//
//   Color c = Color::deviceRGB(0.702, 0.345, 0.345, 0.8);
//   Color mid = c.blended(0.5, Color::deviceRGB(0.678, 0.345, 0.702, 0.8)); // half way, alpha included
//   Color edge = Color::calibratedWhite(0.6).shadow(0.5);                    // half way to black
//   auto bytes = c.archived();                                               // for property lists
//   std::optional<Color> back = Color::fromArchive(bytes);                   // nothing for bad bytes
//
// A colour is an immutable value: copies are equal, and == compares the space,
// the components and the alpha exactly. Three spaces are known: device RGB,
// calibrated RGB and calibrated grey ("white"). The two RGB spaces hold the same
// numbers; a grey w reads as red = green = blue = w. Factories clamp every
// component into 0..1 (NaN becomes 0).
//
// Threads. Values may be created, copied and read on any thread; nothing here
// locks. Creating one does not allocate, so the render thread may copy colours,
// but archived() allocates and description() formats into memory.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvo::core {

enum class ColorSpace : std::uint8_t {
    DeviceRGB = 0,
    CalibratedRGB = 1,
    CalibratedWhite = 2,
};

class Color {
public:
    // Opaque black in calibrated grey.
    constexpr Color() noexcept = default;

    static Color deviceRGB(double red, double green, double blue, double alpha = 1.0) noexcept;
    static Color calibratedRGB(double red, double green, double blue, double alpha = 1.0) noexcept;
    static Color calibratedWhite(double white, double alpha = 1.0) noexcept;

    ColorSpace space() const noexcept { return space_; }
    bool isRGB() const noexcept { return space_ != ColorSpace::CalibratedWhite; }

    // The components as RGB (a grey converted: all three equal its white).
    double red() const noexcept { return c_[0]; }
    double green() const noexcept { return isRGB() ? c_[1] : c_[0]; }
    double blue() const noexcept { return isRGB() ? c_[2] : c_[0]; }
    // The white of a grey; for an RGB colour the mean of its three components.
    double white() const noexcept { return isRGB() ? (c_[0] + c_[1] + c_[2]) / 3.0 : c_[0]; }
    double alpha() const noexcept { return alpha_; }

    // True when red, green and blue (after conversion to RGB) are equal; alpha is ignored.
    bool sameRGB(const Color& other) const noexcept
    {
        return red() == other.red() && green() == other.green() && blue() == other.blue();
    }

    // The same colour with another alpha.
    Color withAlpha(double alpha) const noexcept;
    // (1 - f) x this + f x other, component-wise in RGB, alpha included. The
    // fraction is clamped into 0..1. The result is in this colour's RGB space
    // (a grey blends into calibrated RGB).
    Color blended(double fraction, const Color& other) const noexcept;
    // The colour blended towards opaque black by the level (0..1).
    Color shadow(double level) const noexcept;

    // The stored form (a self-contained encoding of space, components and
    // alpha), and its strict reader: nothing unless the bytes are exactly one
    // such encoding with finite components from 0 to 1.
    std::vector<std::uint8_t> archived() const;
    static std::optional<Color> fromArchive(std::span<const std::uint8_t> bytes);

    // "DeviceRGB 0.702 0.345 0.345 0.8", "CalibratedWhite 0.5 1", for logs.
    std::string description() const;

    friend bool operator==(const Color& a, const Color& b) noexcept
    {
        return a.space_ == b.space_ && a.c_[0] == b.c_[0] && a.c_[1] == b.c_[1] && a.c_[2] == b.c_[2] &&
               a.alpha_ == b.alpha_;
    }

private:
    constexpr Color(ColorSpace space, double c0, double c1, double c2, double alpha) noexcept
        : space_(space), c_{c0, c1, c2}, alpha_(alpha)
    {
    }

    ColorSpace space_ = ColorSpace::CalibratedWhite;
    double c_[3] = {0, 0, 0}; // red, green, blue; a grey keeps its white in c_[0] and zeros
    double alpha_ = 1.0;
};

// The named colours of the platform.
namespace colors {
Color black() noexcept;  // grey 0
Color white() noexcept;  // grey 1
Color blue() noexcept;   // calibrated RGB 0, 0, 1
Color green() noexcept;  // calibrated RGB 0, 1, 0
Color yellow() noexcept; // calibrated RGB 1, 1, 0
Color orange() noexcept; // calibrated RGB 1, 0.5, 0
} // namespace colors

} // namespace korvo::core
