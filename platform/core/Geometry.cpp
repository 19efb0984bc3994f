/*
 * Turns points, sizes, rectangles and ranges into brace text and back. The format functions go
 * through pair(), which picks the appendNumber() overload by the type of the field; parsing runs
 * one Scanner over the text, which moves forward token by token and stops at the first mismatch. A
 * rectangle is a pair of pairs, so it reuses the same pieces inside one more set of braces. The
 * parse functions also demand that nothing but white space is left at the end.
 */
#include "platform/core/Geometry.h"

#include <charconv>
#include <cmath>

namespace korvo::core {

namespace {

void appendNumber(std::string& out, double v)
{
    // Negative zero compares equal to 0, so this assignment is what drops its sign.
    if (v == 0)
        v = 0; // no "-0"
    // Plain decimals for the magnitudes of screens and windows, exponents only
    // for extreme values; always the fewest digits that read back exactly.
    char buf[64];
    const double a = std::fabs(v);
    // Zero is tested for by itself because it lies below the 1e-6 bound. With the bounds as they
    // are, 1e16 is written as "10000000000000000", while 1e17 goes to the general form, which may
    // use an exponent.
    const auto r = a == 0 || (a >= 1e-6 && a < 1e17) ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                                                     : std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendNumber(std::string& out, std::uint64_t v)
{
    // The largest 64-bit value has 20 digits, so the conversion always fits and its error code
    // need not be looked at.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

template <class A, class B>
std::string pair(A a, B b)
{
    std::string out = "{";
    appendNumber(out, a);
    out += ", ";
    appendNumber(out, b);
    out += '}';
    return out;
}

// A small reader over the text forms.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    void skipSpace()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool expect(char c)
    {
        skipSpace();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool number(double& v)
    {
        skipSpace();
        std::size_t start = i_;
        // std::from_chars takes no leading plus sign, so it is stepped over here; i_ itself moves
        // only once the number is accepted.
        if (start < s_.size() && s_[start] == '+')
            ++start;
        const auto r = std::from_chars(s_.data() + start, s_.data() + s_.size(), v);
        // std::from_chars also reads "inf" and "nan", which are no coordinates, hence the test for
        // a finite value.
        if (r.ec != std::errc() || !std::isfinite(v))
            return false;
        i_ = std::size_t(r.ptr - s_.data());
        return true;
    }
    bool number(std::uint64_t& v)
    {
        skipSpace();
        // For an unsigned target a minus sign is no match and a value past 64 bits is an error, so
        // "{-1, 2}" is refused.
        const auto r = std::from_chars(s_.data() + i_, s_.data() + s_.size(), v);
        if (r.ec != std::errc())
            return false;
        i_ = std::size_t(r.ptr - s_.data());
        return true;
    }
    template <class T>
    bool pair(T& a, T& b)
    {
        // The && chain fixes the order of the tokens. After a failure a may already be set and the
        // place moved on, so callers drop both.
        return expect('{') && number(a) && expect(',') && number(b) && expect('}');
    }
    bool atEnd()
    {
        skipSpace();
        return i_ == s_.size();
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

} // namespace

std::string formatPoint(const Point& p)
{
    return pair(p.x, p.y);
}

std::string formatSize(const Size& s)
{
    return pair(s.width, s.height);
}

std::string formatRect(const Rect& r)
{
    std::string out = "{";
    out += formatPoint(r.origin);
    out += ", ";
    out += formatSize(r.size);
    out += '}';
    return out;
}

std::string formatRange(const Range& r)
{
    return pair(r.location, r.length);
}

std::optional<Point> parsePoint(std::string_view text)
{
    Scanner s(text);
    Point p;
    if (s.pair(p.x, p.y) && s.atEnd())
        return p;
    return std::nullopt;
}

std::optional<Size> parseSize(std::string_view text)
{
    Scanner s(text);
    Size z;
    if (s.pair(z.width, z.height) && s.atEnd())
        return z;
    return std::nullopt;
}

std::optional<Rect> parseRect(std::string_view text)
{
    Scanner s(text);
    Rect r;
    if (s.expect('{') && s.pair(r.origin.x, r.origin.y) && s.expect(',') && s.pair(r.size.width, r.size.height) &&
        s.expect('}') && s.atEnd())
        return r;
    return std::nullopt;
}

std::optional<Range> parseRange(std::string_view text)
{
    Scanner s(text);
    Range r;
    if (s.pair(r.location, r.length) && s.atEnd())
        return r;
    return std::nullopt;
}

} // namespace korvo::core
