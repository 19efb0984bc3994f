#pragma once
// Conversions and prints of property-list strings and numbers.

#include "platform/core/Value.h"

#include <cstdint>
#include <cstdio>

// A string's text and a newline on `file`; any other value (or null) shows its
// description on the standard error stream.
void PrintCFObject(FILE* file, const korvo::core::Value* value);

// A stored number read as each C type, and each C type stored as a number: one
// rule for the array and dictionary wrappers alike. A read gives false and
// leaves `value` as it was for null, and for a number a 32-bit type cannot hold
// (a UInt32 read takes a value stored as SInt32 bits or as the unsigned value;
// reals are truncated toward zero); 64-bit reads take the number's SInt64 bits.
bool ReadNumber(const korvo::core::Number* number, double& value);
bool ReadNumber(const korvo::core::Number* number, float& value);
bool ReadNumber(const korvo::core::Number* number, std::int64_t& value);
bool ReadNumber(const korvo::core::Number* number, std::uint64_t& value);
bool ReadNumber(const korvo::core::Number* number, std::int32_t& value);
bool ReadNumber(const korvo::core::Number* number, std::uint32_t& value);
// A Boolean's value, or a number taken as true when it is not zero; false (and
// `value` as it was) for anything else.
bool ReadBool(const korvo::core::Value* found, bool& value);
// Unsigned values are stored as the signed number of the same bits, as the
// documents this reads and writes have them.
korvo::core::Ref<korvo::core::Number> MakeNumber(std::int32_t value);
korvo::core::Ref<korvo::core::Number> MakeNumber(std::uint32_t value);
korvo::core::Ref<korvo::core::Number> MakeNumber(std::int64_t value);
korvo::core::Ref<korvo::core::Number> MakeNumber(std::uint64_t value);
korvo::core::Ref<korvo::core::Number> MakeNumber(float value);
korvo::core::Ref<korvo::core::Number> MakeNumber(double value);

// A number read as SInt32 and taken as signed 16.16 fixed point
// (0x00018000 is 1.5, its negation -1.5); 0 for null.
float GetFixed32FromNumber(const korvo::core::Number* number);
// A number read as SInt64 and taken as signed 32.32 fixed point; 0 for null.
double GetFixed64FromNumber(const korvo::core::Number* number);

// Nothing when count is 0; else copies min(count, length) UTF-16 units and sets
// count to that. A null string gives a single 0 unit and count 0.
void CopyStringCharacters(const korvo::core::String* string, char16_t* out, std::uint32_t& count);
// Nothing when size is 0; else converts without loss (whole characters) into at
// most size - 1 bytes, terminates, and sets size to the bytes written + 1. A
// null string gives "" and size 1.
void CopyStringBytes(const korvo::core::String* string, char* out, std::uint32_t& size,
                     korvo::core::StringEncoding encoding);
// Bytes the whole string needs in the encoding; 0 for null.
std::uint32_t GetStringByteLength(const korvo::core::String* string, korvo::core::StringEncoding encoding);
