/*
 * Builds, blends, stores and prints colour values. The factories and blending pass every component
 * through one clamp, while the archive reader refuses out-of-range numbers instead of clamping
 * them. Writer, reader and printer share one component count per space, so a grey carries one
 * number plus alpha and an RGB colour three plus alpha.
 */
#include "platform/core/Color.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace korvo::core {

namespace {

double unit(double v) noexcept
{
    // NaN needs its own test because std::clamp would return it unchanged: both of its comparisons
    // are false.
    if (std::isnan(v))
        return 0.0;
    return std::clamp(v, 0.0, 1.0);
}

// Archive layout: "krvc", a format byte (1), the space byte, then the
// components (three for RGB, one for grey) and the alpha, each an IEEE double
// in little-endian byte order.
constexpr std::uint8_t kMagic[4] = {'k', 'r', 'v', 'c'};
constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kHeader = 6;

std::size_t componentCount(ColorSpace space)
{
    return space == ColorSpace::CalibratedWhite ? 1 : 3;
}

void putDouble(std::vector<std::uint8_t>& out, double v)
{
    const auto bits = std::bit_cast<std::uint64_t>(v);
    // Shifting puts the lowest byte first whatever the host's byte order; getDouble reverses it.
    for (int i = 0; i < 8; ++i)
        out.push_back(std::uint8_t(bits >> (8 * i)));
}

double getDouble(const std::uint8_t* p)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= std::uint64_t(p[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

const char* spaceName(ColorSpace space)
{
    switch (space) {
    case ColorSpace::DeviceRGB:
        return "DeviceRGB";
    case ColorSpace::CalibratedRGB:
        return "CalibratedRGB";
    case ColorSpace::CalibratedWhite:
        return "CalibratedWhite";
    }
    return "?";
}

void appendNumber(std::string& out, double v)
{
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // at most 24 characters, so 32 always suffice.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

} // namespace

Color Color::deviceRGB(double red, double green, double blue, double alpha) noexcept
{
    return Color(ColorSpace::DeviceRGB, unit(red), unit(green), unit(blue), unit(alpha));
}

Color Color::calibratedRGB(double red, double green, double blue, double alpha) noexcept
{
    return Color(ColorSpace::CalibratedRGB, unit(red), unit(green), unit(blue), unit(alpha));
}

Color Color::calibratedWhite(double white, double alpha) noexcept
{
    // The unused slots must stay zero, since == compares all three.
    return Color(ColorSpace::CalibratedWhite, unit(white), 0.0, 0.0, unit(alpha));
}

Color Color::withAlpha(double alpha) const noexcept
{
    Color c = *this;
    c.alpha_ = unit(alpha);
    return c;
}

Color Color::blended(double fraction, const Color& other) const noexcept
{
    const double f = unit(fraction);
    const double g = 1.0 - f;
    // A grey changes space even at fraction 0, so the result then differs from the original under
    // ==.
    const ColorSpace space = isRGB() ? space_ : ColorSpace::CalibratedRGB;
    return Color(space, unit(g * red() + f * other.red()), unit(g * green() + f * other.green()),
                 unit(g * blue() + f * other.blue()), unit(g * alpha_ + f * other.alpha_));
}

Color Color::shadow(double level) const noexcept
{
    // Black is opaque, so alpha moves towards 1 as well: at level 0.5, grey 0.6 with alpha 0.8
    // becomes RGB 0.3, 0.3, 0.3 with alpha 0.9.
    return blended(level, colors::black());
}

std::vector<std::uint8_t> Color::archived() const
{
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.push_back(kFormat);
    // The enumerator's number is stored, so renumbering ColorSpace would change the meaning of
    // existing archives.
    out.push_back(std::uint8_t(space_));
    for (std::size_t i = 0; i < componentCount(space_); ++i)
        putDouble(out, c_[i]);
    putDouble(out, alpha_);
    return out;
}

std::optional<Color> Color::fromArchive(std::span<const std::uint8_t> bytes)
{
    // The size test comes first because bytes[4] and bytes[5] are read on the strength of it.
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 || bytes[4] != kFormat)
        return std::nullopt;
    if (bytes[5] > std::uint8_t(ColorSpace::CalibratedWhite))
        return std::nullopt;
    const auto space = ColorSpace(bytes[5]);
    const std::size_t n = componentCount(space);
    // Exact length, so trailing bytes are refused too: 6 + 8 x 2 = 22 for a grey, 6 + 8 x 4 = 38
    // for RGB.
    if (bytes.size() != kHeader + 8 * (n + 1))
        return std::nullopt;
    double v[4] = {0, 0, 0, 0};
    // Runs to n inclusive: the alpha follows the components and lands in v[n], which is v[1] for a
    // grey.
    for (std::size_t i = 0; i <= n; ++i) {
        v[i] = getDouble(bytes.data() + kHeader + 8 * i);
        if (!(v[i] >= 0.0 && v[i] <= 1.0)) // also refuses NaN
            return std::nullopt;
    }
    if (n == 1)
        return Color(space, v[0], 0.0, 0.0, v[1]);
    return Color(space, v[0], v[1], v[2], v[3]);
}

std::string Color::description() const
{
    std::string out = spaceName(space_);
    for (std::size_t i = 0; i < componentCount(space_); ++i) {
        out += ' ';
        appendNumber(out, c_[i]);
    }
    out += ' ';
    appendNumber(out, alpha_);
    return out;
}

namespace colors {
Color black() noexcept
{
    return Color::calibratedWhite(0.0);
}
Color white() noexcept
{
    return Color::calibratedWhite(1.0);
}
Color blue() noexcept
{
    return Color::calibratedRGB(0.0, 0.0, 1.0);
}
Color green() noexcept
{
    return Color::calibratedRGB(0.0, 1.0, 0.0);
}
Color yellow() noexcept
{
    return Color::calibratedRGB(1.0, 1.0, 0.0);
}
Color orange() noexcept
{
    return Color::calibratedRGB(1.0, 0.5, 0.0);
}
} // namespace colors

} // namespace korvo::core
