/*
 * Implements the value tree: text, numbers, booleans, bytes, dates, arrays and dictionaries, with
 * equality and hashing that work by content. The factories check or filter text and collections
 * once, so later code can rely on well-formed UTF-8 and on collections without nulls. equal()
 * accepts null pointers and hands over to equals(), which collections apply to their elements in
 * turn, as they do hash(). Numbers compare exactly across integer and real types, and their hash
 * follows the same rule, so 3 and 3.0 agree. Mutable collections change in place, while copies
 * share the elements.
 */
#include "platform/core/Value.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>

namespace korvo::core {

namespace {

// Folds one hash into a running one. The seed and the new hash play different parts, so the result
// depends on the order in which elements are added.
std::size_t mix(std::size_t seed, std::size_t h) noexcept
{
    return seed ^ (h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

// Length in bytes of the UTF-8 sequence starting at s[i], or 0 when it is not a
// well-formed sequence (overlong forms, surrogates and values past U+10FFFF are
// refused). On success *cp holds the code point.
std::size_t utf8Sequence(std::string_view s, std::size_t i, char32_t* cp) noexcept
{
    const auto b = [&](std::size_t k) { return std::uint8_t(s[k]); };
    // The caller must pass i below s.size(), since the lead byte is read before any length check.
    const std::uint8_t c = b(i);
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    std::size_t n;
    char32_t v;
    char32_t min;
    // The lead byte gives the length, the first payload bits and the smallest code point that
    // needs this length. 0xE2 0x82 0xAC starts with v = 2, becomes 0x82 and ends as 0x20AC, above
    // min = 0x800.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        v = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        v = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        v = c & 0x07;
        min = 0x10000;
    } else {
        // A stray continuation byte (0x80 to 0xBF) or a lead byte from 0xF8 up ends here.
        return 0;
    }
    // Must come before the loop, which reads up to s[i + n - 1]; a sequence cut off by the end of
    // the text is refused.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (b(i + k) & 0x3F);
    }
    // min catches the overlong forms: 0xC0 0x80 decodes to 0, which is below 0x80.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    *cp = v;
    return n;
}

// Encodes one code point without checking it, so the caller must keep out surrogates and values
// past 0x10FFFF, as fromUtf16() does. 0xE9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// 2^63 and 2^64 are exact as doubles, while INT64_MAX would round up to 2^63. Range checks
// therefore use >= against the upper limit and < against -2^63, which itself fits.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// An integer value of either signedness, for exact comparison.
struct Integer {
    // Tells which field counts: u when true, i when false.
    bool isUnsigned;
    std::int64_t i;
    std::uint64_t u;
};

int compareIntegers(const Integer& a, const Integer& b) noexcept
{
    if (!a.isUnsigned && !b.isUnsigned)
        return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
    if (a.isUnsigned && b.isUnsigned)
        return a.u < b.u ? -1 : a.u > b.u ? 1 : 0;
    // From here one side is signed and the other unsigned. A negative value is below any unsigned
    // one and must be settled first, because -1 cast to unsigned would become the largest value.
    if (!a.isUnsigned) {
        if (a.i < 0)
            return -1;
        const auto au = std::uint64_t(a.i);
        return au < b.u ? -1 : au > b.u ? 1 : 0;
    }
    // Swapping the operands puts the signed one first, so the recursion goes one level deep.
    return -compareIntegers(b, a);
}

// Compares a finite or infinite real with an integer.
int compareRealInteger(double d, const Integer& n) noexcept
{
    // Outside both integer ranges the answer is already known, and the casts below would be
    // undefined there. Infinities end here too; NaN must be kept out by the caller, as compare()
    // does.
    if (d >= kTwo64)
        return 1;
    if (d < -kTwo63)
        return -1;
    // Whole parts are compared as integers instead of turning n into a double, which could round:
    // the real 2^53 against the integer 2^53 + 1 must give -1, not 0.
    const double t = std::trunc(d);
    Integer ti{};
    if (t >= kTwo63) {
        ti.isUnsigned = true;
        ti.u = std::uint64_t(t);
    } else {
        ti.i = std::int64_t(t);
    }
    if (const int c = compareIntegers(ti, n); c != 0)
        return c;
    // The whole parts are equal, so the fraction decides: 2.5 against 2 gives 1, and -2.5 against
    // -2 gives -1.
    return d > t ? 1 : d < t ? -1 : 0;
}

} // namespace

const char* valueTypeName(ValueType type) noexcept
{
    switch (type) {
    case ValueType::String:
        return "string";
    case ValueType::Number:
        return "number";
    case ValueType::Boolean:
        return "boolean";
    case ValueType::Data:
        return "data";
    case ValueType::Date:
        return "date";
    case ValueType::Array:
        return "array";
    case ValueType::Dictionary:
        return "dictionary";
    }
    // Reached only by a type value outside the enumerators above.
    return "unknown";
}

// Two null pointers are equal, and a null never equals a value.
bool equal(const Value* a, const Value* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return a->equals(*b);
}

// ---------------------------------------------------------------------------
// String

String::String(std::string text, std::size_t utf16Length)
    : Value(kType), text_(std::move(text)), utf16Length_(utf16Length)
{
}

// Walks the whole text before making the object and returns null at the first ill-formed sequence
// or, for Ascii, the first code point above 0x7F. Empty text is accepted. The same walk counts the
// UTF-16 length that utf16() later uses to size its result.
Ref<String> String::create(std::string_view text, StringEncoding encoding)
{
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        const std::size_t n = utf8Sequence(text, i, &cp);
        if (n == 0 || (encoding == StringEncoding::Ascii && cp > 0x7F))
            return nullptr;
        // A code point from 0x10000 up takes a surrogate pair in UTF-16.
        units += cp >= 0x10000 ? 2 : 1;
        i += n;
    }
    return Ref<String>::adopt(new String(std::string(text), units));
}

// Returns null for an unpaired surrogate, which well-formed UTF-8 cannot hold. No accepted unit is
// dropped, so text.size() is also the UTF-16 length to store.
Ref<String> String::fromUtf16(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return nullptr;
            // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return nullptr;
        }
        appendUtf8(out, cp);
    }
    return Ref<String>::adopt(new String(std::move(out), text.size()));
}

// Returns the number of units written, at most out.size(). When one slot is left for a surrogate
// pair, only its high half is written.
std::size_t String::copyUtf16(std::span<char16_t> out) const noexcept
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text_.size() && n < out.size();) {
        char32_t cp = 0;
        // A result of 0 would keep i in place and loop forever, so text_ must stay well-formed.
        i += utf8Sequence(text_, i, &cp); // the text was checked when it was made
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out[n++] = char16_t(0xD800 + (cp >> 10));
            if (n < out.size())
                out[n++] = char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out[n++] = char16_t(cp);
        }
    }
    return n;
}

std::u16string String::utf16() const
{
    std::u16string out(utf16Length_, u'\0');
    copyUtf16(out);
    return out;
}

// For Ascii this is the length of the leading run of ASCII bytes, not of the whole text, which
// matches where copyBytes() stops.
std::size_t String::byteLength(StringEncoding encoding) const noexcept
{
    if (encoding == StringEncoding::Utf8)
        return text_.size();
    std::size_t n = 0;
    while (n < text_.size() && std::uint8_t(text_[n]) < 0x80)
        ++n;
    return n;
}

std::size_t String::copyBytes(StringEncoding encoding, std::span<char> out) const noexcept
{
    std::size_t n = 0;
    while (n < text_.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8Sequence(text_, n, &cp);
        if (encoding == StringEncoding::Ascii && cp > 0x7F)
            break;
        // A sequence that does not fit whole is left out, so the output never ends inside a
        // character: a two-byte character offered one byte of room copies nothing.
        if (n + len > out.size())
            break;
        n += len;
    }
    // An empty span may have a null data pointer, which memcpy must not be given.
    if (n)
        std::memcpy(out.data(), text_.data(), n);
    return n;
}

int String::compare(const String& other) const noexcept
{
    // std::string compares bytes as unsigned, so those above 0x7F sort after ASCII even where char
    // is signed.
    const int c = text_.compare(other.text_); // byte order of UTF-8 is code-point order
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

bool String::equals(const Value& other) const
{
    const auto* s = valueCast<String>(&other);
    return s && s->text_ == text_;
}

std::size_t String::hash() const
{
    return std::hash<std::string_view>{}(text_);
}

// ---------------------------------------------------------------------------
// Number

Ref<Number> Number::fromSInt32(std::int32_t v)
{
    // Both integer fields are filled because compare() reads i and u whatever the type. A negative
    // value is sign-extended, so -1 becomes 64 one bits in u.
    auto* n = new Number(NumberType::SInt32);
    n->v_.i = v;
    n->v_.u = std::uint64_t(v);
    return Ref<Number>::adopt(n);
}

Ref<Number> Number::fromUInt32(std::uint32_t v)
{
    auto* n = new Number(NumberType::UInt32);
    n->v_.u = v;
    n->v_.i = std::int64_t(v);
    return Ref<Number>::adopt(n);
}

Ref<Number> Number::fromSInt64(std::int64_t v)
{
    auto* n = new Number(NumberType::SInt64);
    n->v_.i = v;
    n->v_.u = std::uint64_t(v);
    return Ref<Number>::adopt(n);
}

Ref<Number> Number::fromUInt64(std::uint64_t v)
{
    auto* n = new Number(NumberType::UInt64);
    n->v_.u = v;
    n->v_.i = std::int64_t(v);
    return Ref<Number>::adopt(n);
}

Ref<Number> Number::fromFloat32(float v)
{
    auto* n = new Number(NumberType::Float32);
    // The float keeps its own value when widened, so 0.1f does not equal the Float64 0.1.
    n->v_.d = double(v); // exact
    return Ref<Number>::adopt(n);
}

Ref<Number> Number::fromFloat64(double v)
{
    auto* n = new Number(NumberType::Float64);
    n->v_.d = v;
    return Ref<Number>::adopt(n);
}

// The common conversion behind the integer getters. Integers give their 64 bits, negatives in
// two's complement. Reals are cut toward zero and held to the SInt64 range, so -1.5 gives -1 and
// 1e30 gives INT64_MAX; NaN gives 0.
std::uint64_t Number::bits64() const noexcept
{
    switch (numberType_) {
    case NumberType::SInt32:
    case NumberType::SInt64:
        return std::uint64_t(v_.i);
    case NumberType::UInt32:
    case NumberType::UInt64:
        return v_.u;
    case NumberType::Float32:
    case NumberType::Float64:
        break;
    }
    const double d = v_.d;
    if (std::isnan(d))
        return 0;
    if (d >= kTwo63)
        return std::uint64_t(INT64_MAX);
    if (d < -kTwo63)
        return std::uint64_t(INT64_MIN);
    return std::uint64_t(std::int64_t(d));
}

// Reals saturate, but integers keep their low 32 bits: the real 3e9 gives INT32_MAX, while the
// SInt64 3000000000 gives -1294967296. NaN skips the limits and becomes 0 in bits64().
std::int32_t Number::sint32() const noexcept
{
    if (isReal() && !std::isnan(v_.d)) {
        if (v_.d >= 2147483647.0)
            return INT32_MAX;
        if (v_.d <= -2147483648.0)
            return INT32_MIN;
    }
    return std::int32_t(std::uint32_t(bits64()));
}

std::uint32_t Number::uint32() const noexcept
{
    if (isReal() && v_.d >= 0)
        return v_.d >= 4294967295.0 ? UINT32_MAX : std::uint32_t(v_.d);
    if (isReal())
        return std::uint32_t(sint32());
    return std::uint32_t(bits64());
}

// Reals from 2^63 up are handled here because bits64() would hold them to INT64_MAX. Smaller ones
// take its result, negatives included: -1.0 gives UINT64_MAX.
std::uint64_t Number::uint64() const noexcept
{
    if (isReal() && v_.d >= kTwo63)
        return v_.d >= kTwo64 ? UINT64_MAX : std::uint64_t(v_.d);
    return bits64();
}

// Gives a value only when SInt64 holds it without loss: 3.0 gives 3, while 3.5, NaN, the
// infinities and a UInt64 above INT64_MAX give nothing.
std::optional<std::int64_t> Number::exactInteger() const noexcept
{
    switch (numberType_) {
    case NumberType::SInt32:
    case NumberType::SInt64:
        return v_.i;
    case NumberType::UInt32:
    case NumberType::UInt64:
        if (v_.u > std::uint64_t(INT64_MAX))
            return std::nullopt;
        return std::int64_t(v_.u);
    case NumberType::Float32:
    case NumberType::Float64:
        break;
    }
    const double d = v_.d;
    if (!std::isfinite(d) || d != std::trunc(d) || d >= kTwo63 || d < -kTwo63)
        return std::nullopt;
    return std::int64_t(d);
}

// Reals lose their fraction before the range test, so 10.9 is accepted with hi = 10 and -0.5 with
// lo = 0. Integers have no fraction to lose and go to integerIn().
std::optional<std::int64_t> Number::truncatedIn(std::int64_t lo, std::int64_t hi) const noexcept
{
    if (!isReal())
        return integerIn(lo, hi);
    const double d = std::trunc(v_.d);
    if (!std::isfinite(d) || d < double(lo) || d > double(hi))
        return std::nullopt;
    return std::int64_t(d);
}

// Integers beyond 2^53 may be rounded here, so this result is no basis for exact comparison;
// compare() works on the stored fields instead.
double Number::float64() const noexcept
{
    switch (numberType_) {
    case NumberType::SInt32:
    case NumberType::SInt64:
        return double(v_.i);
    case NumberType::UInt32:
    case NumberType::UInt64:
        return double(v_.u);
    case NumberType::Float32:
    case NumberType::Float64:
        break;
    }
    return v_.d;
}

float Number::float32() const noexcept
{
    switch (numberType_) {
    case NumberType::SInt32:
    case NumberType::SInt64:
        return float(v_.i);
    case NumberType::UInt32:
    case NumberType::UInt64:
        return float(v_.u);
    case NumberType::Float32:
    case NumberType::Float64:
        break;
    }
    return float(v_.d);
}

// Orders numbers of all types by value. NaN equals NaN and sorts below every other number,
// infinities included, which lets indexOf() find a NaN in an array.
int Number::compare(const Number& other) const noexcept
{
    const auto asInteger = [](const Number& n) {
        Integer r{};
        r.isUnsigned = n.numberType_ == NumberType::UInt32 || n.numberType_ == NumberType::UInt64;
        r.i = n.v_.i;
        r.u = n.v_.u;
        return r;
    };
    if (isReal() && other.isReal()) {
        const double a = v_.d, b = other.v_.d;
        if (std::isnan(a) || std::isnan(b))
            return std::isnan(a) == std::isnan(b) ? 0 : std::isnan(a) ? -1 : 1;
        return a < b ? -1 : a > b ? 1 : 0;
    }
    if (isReal())
        return std::isnan(v_.d) ? -1 : compareRealInteger(v_.d, asInteger(other));
    // The helper takes the real first, so with the real on the right its answer is negated.
    if (other.isReal())
        return std::isnan(other.v_.d) ? 1 : -compareRealInteger(other.v_.d, asInteger(*this));
    return compareIntegers(asInteger(*this), asInteger(other));
}

bool Number::equals(const Value& other) const
{
    const auto* n = valueCast<Number>(&other);
    return n && compare(*n) == 0;
}

std::size_t Number::hash() const
{
    // Equal values must hash alike whatever their types: integral values hash as
    // integers, other reals by their bits.
    std::int64_t i = 0;
    std::uint64_t u = 0;
    bool isUnsigned = false;
    if (isReal()) {
        const double d = v_.d;
        // One fixed hash for every NaN bit pattern, since compare() holds them all equal.
        if (std::isnan(d))
            return 0x7ff8;
        // A real with a fraction or outside both integer ranges equals no integer, so its bits can
        // serve. Zero, whose two signs have different bits but compare equal, takes the integer
        // path. The test also keeps the casts below in range.
        if (d != std::trunc(d) || d >= kTwo64 || d < -kTwo63)
            return std::hash<std::uint64_t>{}(std::bit_cast<std::uint64_t>(d));
        if (d >= kTwo63) {
            isUnsigned = true;
            u = std::uint64_t(d);
        } else {
            i = std::int64_t(d);
        }
    } else if (numberType_ == NumberType::UInt32 || numberType_ == NumberType::UInt64) {
        if (v_.u > std::uint64_t(INT64_MAX)) {
            isUnsigned = true;
            u = v_.u;
        } else {
            i = std::int64_t(v_.u);
        }
    } else {
        i = v_.i;
    }
    // u is used only above INT64_MAX, whichever type held the value: 2^63 as UInt64 or as Float64
    // arrives here alike. The extra mixing is meant for telling such values from negative ones
    // with the same 64 bits.
    return isUnsigned ? mix(1, std::hash<std::uint64_t>{}(u)) : std::hash<std::int64_t>{}(i);
}

// ---------------------------------------------------------------------------
// Boolean, Data, Date

Ref<Boolean> Boolean::create(bool v)
{
    return Ref<Boolean>::adopt(new Boolean(v));
}

bool Boolean::equals(const Value& other) const
{
    const auto* b = valueCast<Boolean>(&other);
    return b && b->value_ == value_;
}

std::size_t Boolean::hash() const
{
    return value_ ? 0xB001 : 0xB000;
}

Ref<Data> Data::create(std::span<const std::uint8_t> bytes)
{
    return Ref<Data>::adopt(new Data(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}

Ref<Data> Data::create(std::vector<std::uint8_t> bytes)
{
    return Ref<Data>::adopt(new Data(std::move(bytes)));
}

Ref<Data> Data::create(const void* bytes, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    // A null pointer gives empty data whatever size says.
    return create(std::span<const std::uint8_t>(p, p ? size : 0));
}

bool Data::equals(const Value& other) const
{
    const auto* d = valueCast<Data>(&other);
    return d && d->bytes_ == bytes_;
}

std::size_t Data::hash() const
{
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()));
}

Ref<Date> Date::create(double secondsSinceEpoch)
{
    return Ref<Date>::adopt(new Date(secondsSinceEpoch));
}

Ref<Date> Date::now()
{
    const auto t = std::chrono::system_clock::now().time_since_epoch();
    // A double count keeps the fraction of a second, which equals() compares exactly.
    return create(std::chrono::duration<double>(t).count());
}

bool Date::equals(const Value& other) const
{
    const auto* d = valueCast<Date>(&other);
    return d && d->seconds_ == seconds_;
}

std::size_t Date::hash() const
{
    return std::hash<double>{}(seconds_);
}

// ---------------------------------------------------------------------------
// Arrays

namespace {
// Keeps the rule that values_ holds no nulls, on which indexOf(), equals() and hash() rely when
// they dereference elements unchecked. The remaining elements keep their order, but those after a
// null move down.
std::vector<Ref<Value>> withoutNulls(std::vector<Ref<Value>> values)
{
    std::erase_if(values, [](const Ref<Value>& v) { return !v; });
    return values;
}
} // namespace

Array::Array(std::vector<Ref<Value>> values, bool isMutable)
    : Value(kType), values_(std::move(values)), mutable_(isMutable)
{
}

Ref<Array> Array::create(std::vector<Ref<Value>> values)
{
    return Ref<Array>::adopt(new Array(withoutNulls(std::move(values)), false));
}

bool Array::contains(const Value& v) const
{
    return indexOf(v) >= 0;
}

// Searches from the front by content, not identity, so the first match wins and the real 3.0 finds
// an integer 3.
std::ptrdiff_t Array::indexOf(const Value& v) const
{
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (values_[i]->equals(v))
            return std::ptrdiff_t(i);
    return -1;
}

// Makes a new immutable array that shares the elements, so a change inside a nested mutable
// collection shows in both.
Ref<Array> Array::copy() const
{
    return Ref<Array>::adopt(new Array(values_, false));
}

Ref<MutableArray> Array::mutableCopy() const
{
    auto* a = new MutableArray();
    a->values_ = values_;
    return Ref<MutableArray>::adopt(a);
}

// Order counts, and mutable_ plays no part. The size test must come first, as the loop uses one
// index for both lists.
bool Array::equals(const Value& other) const
{
    const auto* a = valueCast<Array>(&other);
    if (!a || a->values_.size() != values_.size())
        return false;
    for (std::size_t i = 0; i < values_.size(); ++i)
        if (!values_[i]->equals(*a->values_[i]))
            return false;
    return true;
}

// Adds the elements in order, as equals() compares them. A mutable array's hash changes with its
// contents, so it must not change while it serves as a hash key.
std::size_t Array::hash() const
{
    std::size_t h = values_.size();
    for (const auto& v : values_)
        h = mix(h, v->hash());
    return h;
}

Ref<MutableArray> MutableArray::create()
{
    return Ref<MutableArray>::adopt(new MutableArray());
}

bool MutableArray::append(Ref<Value> value)
{
    if (!value)
        return false;
    values_.push_back(std::move(value));
    return true;
}

// An index equal to the size appends and a larger one is refused, so no gap can arise. insert()
// differs: it appends for any index past the end.
bool MutableArray::set(std::size_t index, Ref<Value> value)
{
    if (!value || index > values_.size())
        return false;
    if (index == values_.size())
        values_.push_back(std::move(value));
    else
        values_[index] = std::move(value);
    return true;
}

bool MutableArray::insert(std::size_t index, Ref<Value> value)
{
    if (!value)
        return false;
    if (index >= values_.size())
        values_.push_back(std::move(value));
    else
        values_.insert(values_.begin() + std::ptrdiff_t(index), std::move(value));
    return true;
}

// Later elements move down by one, so a loop that removes several by index should run from the
// end.
bool MutableArray::remove(std::size_t index)
{
    if (index >= values_.size())
        return false;
    values_.erase(values_.begin() + std::ptrdiff_t(index));
    return true;
}

void MutableArray::clear() noexcept
{
    values_.clear();
}

// ---------------------------------------------------------------------------
// Dictionaries

Dictionary::Dictionary(Entries entries, bool isMutable)
    : Value(kType), entries_(std::move(entries)), mutable_(isMutable)
{
}

// Null values are dropped here and refused by MutableDictionary::set(), so equals() and hash() can
// dereference values unchecked.
Ref<Dictionary> Dictionary::create(Entries entries)
{
    std::erase_if(entries, [](const auto& e) { return !e.second; });
    return Ref<Dictionary>::adopt(new Dictionary(std::move(entries), false));
}

std::vector<std::string> Dictionary::keys() const
{
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_)
        out.push_back(e.first);
    return out;
}

// The pointer is borrowed, and the dictionary keeps its reference to the value. Null means the key
// is absent, since null values are not stored.
Value* Dictionary::get(std::string_view key) const
{
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.get();
}

Ref<Dictionary> Dictionary::copy() const
{
    return Ref<Dictionary>::adopt(new Dictionary(entries_, false));
}

Ref<MutableDictionary> Dictionary::mutableCopy() const
{
    auto* d = new MutableDictionary();
    d->entries_ = entries_;
    return Ref<MutableDictionary>::adopt(d);
}

bool Dictionary::equals(const Value& other) const
{
    const auto* d = valueCast<Dictionary>(&other);
    if (!d || d->entries_.size() != entries_.size())
        return false;
    // Walking both in step needs Entries to iterate in key order, whatever the order of insertion.
    // The equal sizes keep b in range.
    for (auto a = entries_.begin(), b = d->entries_.begin(); a != entries_.end(); ++a, ++b)
        if (a->first != b->first || !a->second->equals(*b->second))
            return false;
    return true;
}

std::size_t Dictionary::hash() const
{
    // The added constant sets an empty dictionary apart from an empty array, whose hash is 0.
    std::size_t h = entries_.size() + 0xD1C7;
    for (const auto& [key, value] : entries_)
        h = mix(mix(h, std::hash<std::string_view>{}(key)), value->hash());
    return h;
}

Ref<MutableDictionary> MutableDictionary::create()
{
    return Ref<MutableDictionary>::adopt(new MutableDictionary());
}

// Replaces the value of an existing key or adds a new entry. A null value is refused and leaves an
// existing entry as it was; remove() is the way to drop one.
bool MutableDictionary::set(std::string_view key, Ref<Value> value)
{
    if (!value)
        return false;
    const auto it = entries_.find(key);
    if (it != entries_.end())
        it->second = std::move(value);
    else
        entries_.emplace(std::string(key), std::move(value));
    return true;
}

// False means the key was absent and nothing changed.
bool MutableDictionary::remove(std::string_view key)
{
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    return true;
}

void MutableDictionary::clear() noexcept
{
    entries_.clear();
}

} // namespace korvo::core
