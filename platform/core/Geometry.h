#pragma once
// Points, sizes, rectangles and ranges, and their text forms:
//   point "{x, y}", size "{w, h}", rectangle "{{x, y}, {w, h}}", range "{loc, len}".
// Numbers are written with the fewest digits that read back exactly ("{0, 0}",
// "{10.5, 20}"). The parsers accept any white space around the numbers and
// braces and answer std::nullopt for text that is not of the form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvo::core {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Range {
    std::uint64_t location = 0;
    std::uint64_t length = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

std::string formatPoint(const Point& p);
std::string formatSize(const Size& s);
std::string formatRect(const Rect& r);
std::string formatRange(const Range& r);

std::optional<Point> parsePoint(std::string_view text);
std::optional<Size> parseSize(std::string_view text);
std::optional<Rect> parseRect(std::string_view text);
std::optional<Range> parseRange(std::string_view text);

} // namespace korvo::core
