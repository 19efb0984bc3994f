/*
 * Holds the conversion rules between stored numbers or strings and plain C types. Number reads go
 * through two helpers: ReadWith converts without a range check, while ReadChecked refuses what a
 * 32-bit type cannot take. Both write the output only on success. The string copies use their
 * count argument both as the capacity going in and as the result coming out.
 */
#include "engine/utility/CFValueUtilities.h"

#include <algorithm>
#include <span>
#include <string>

using namespace korvo::core;

void PrintCFObject(FILE* file, const Value* value)
{
    if (const String* string = valueCast<String>(value)) {
        std::fprintf(file, "%s\n", string->c_str());
        return;
    }
    const std::string text = value ? value->description() : std::string("(null)");
    std::fprintf(stderr, "%s\n", text.c_str());
}

namespace {

template <class T, class Read>
bool ReadWith(const Number* number, T& value, Read read)
{
    if (!number)
        return false;
    value = read(*number);
    return true;
}

template <class T>
bool ReadChecked(const Number* number, T& value, std::int64_t lo, std::int64_t hi)
{
    // One empty optional stands for both a null number and one outside lo to hi.
    const auto v = number ? number->truncatedIn(lo, hi) : std::nullopt;
    if (!v)
        return false;
    value = T(*v);
    return true;
}

} // namespace

bool ReadNumber(const Number* number, double& value)
{
    return ReadWith(number, value, [](const Number& n) { return n.float64(); });
}
bool ReadNumber(const Number* number, float& value)
{
    return ReadWith(number, value, [](const Number& n) { return n.float32(); });
}
bool ReadNumber(const Number* number, std::int64_t& value)
{
    return ReadWith(number, value, [](const Number& n) { return n.sint64(); });
}
bool ReadNumber(const Number* number, std::uint64_t& value)
{
    return ReadWith(number, value, [](const Number& n) { return std::uint64_t(n.sint64()); });
}
bool ReadNumber(const Number* number, std::int32_t& value)
{
    return ReadChecked(number, value, INT32_MIN, INT32_MAX);
}
bool ReadNumber(const Number* number, std::uint32_t& value)
{
    // The range spans both stored forms: -1 wraps to 4294967295 in the cast, and 4294967295 is
    // taken as it is.
    return ReadChecked(number, value, INT32_MIN, UINT32_MAX);
}

bool ReadBool(const Value* found, bool& value)
{
    if (auto* boolean = valueCast<Boolean>(found)) {
        value = boolean->value();
        return true;
    }
    if (auto* number = valueCast<Number>(found)) {
        // Compared as a real, so 0.5 counts as true although it would truncate to 0.
        value = number->float64() != 0;
        return true;
    }
    return false;
}

Ref<Number> MakeNumber(std::int32_t value) { return Number::fromSInt32(value); }
Ref<Number> MakeNumber(std::uint32_t value) { return Number::fromSInt32(std::int32_t(value)); }
Ref<Number> MakeNumber(std::int64_t value) { return Number::fromSInt64(value); }
Ref<Number> MakeNumber(std::uint64_t value) { return Number::fromSInt64(std::int64_t(value)); }
Ref<Number> MakeNumber(float value) { return Number::fromFloat32(value); }
Ref<Number> MakeNumber(double value) { return Number::fromFloat64(value); }

// Both fixed-point readings take the magnitude, split it into its integer and
// fraction parts and then apply the sign, which is the two's-complement value
// (the negation of 1.5 reads as -1.5).
float GetFixed32FromNumber(const Number* number)
{
    if (!number)
        return 0;
    // Widened to 64 bits so that negating -2147483648 cannot overflow. For 0x00018000 the high
    // part is 1 and the low part is 0x8000 / 65536 = 0.5, giving 1.5.
    const std::int64_t raw = number->sint32();
    const std::uint64_t magnitude = std::uint64_t(raw < 0 ? -raw : raw);
    const double value = double(magnitude >> 16) + double(magnitude & 0xFFFF) / 65536.0;
    return float(raw < 0 ? -value : value);
}

double GetFixed64FromNumber(const Number* number)
{
    if (!number)
        return 0;
    const std::int64_t raw = number->sint64();
    // Formed in unsigned arithmetic because -raw would overflow for the lowest SInt64; its
    // magnitude comes out as 2^63, which reads as -2147483648.0.
    const std::uint64_t magnitude = raw < 0 ? ~std::uint64_t(raw) + 1 : std::uint64_t(raw);
    const double value = double(magnitude >> 32) + double(magnitude & 0xFFFFFFFFu) / 4294967296.0;
    return raw < 0 ? -value : value;
}

void CopyStringCharacters(const String* string, char16_t* out, std::uint32_t& count)
{
    if (count == 0)
        return;
    if (!string) {
        out[0] = 0;
        count = 0;
        return;
    }
    // No terminator is added here, so callers must go by count.
    count = std::uint32_t(string->copyUtf16(std::span<char16_t>(out, count)));
}

void CopyStringBytes(const String* string, char* out, std::uint32_t& size, StringEncoding encoding)
{
    // Also keeps size - 1 below from wrapping around.
    if (size == 0)
        return;
    if (!string) {
        out[0] = 0;
        size = 1;
        return;
    }
    // One byte is held back for the terminator: with size 4, ASCII "hello" gives "hel", a 0 byte
    // and size 4.
    const std::size_t written = string->copyBytes(encoding, std::span<char>(out, size - 1));
    out[written] = 0;
    size = std::uint32_t(written + 1);
}

// The terminator is not counted, so a buffer for CopyStringBytes needs one byte more. Lengths over
// UINT32_MAX are capped, not wrapped.
std::uint32_t GetStringByteLength(const String* string, StringEncoding encoding)
{
    return string ? std::uint32_t(std::min<std::size_t>(string->byteLength(encoding), UINT32_MAX)) : 0;
}
