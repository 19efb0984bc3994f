/*
 * Puts typed reads and writes in front of a dictionary pointer that may be null and may or may not
 * be owned. Reads look the key up, pass the result through a null check or the conversions in
 * CFValueUtilities, and assign the output only on success. Writes all end in Store, which asks
 * Writable for a mutable dictionary and gives it a reference of its own to the value. Numeric
 * setters first build a temporary number object, so numbers are stored and read back by one set of
 * rules.
 */
#include "engine/utility/CFDictionaryWrapper.h"

#include "engine/utility/CFValueUtilities.h"

using namespace korvo::core;

namespace {

// A key made from an ASCII C string; false when it cannot be made (null or not ASCII).
bool AsciiKey(const char* key, std::string_view& out)
{
    // A string_view must not be built from a null pointer, so null is turned away before the
    // length is measured.
    if (!key)
        return false;
    const std::string_view text(key);
    // Where char is signed, a byte such as 0xC3 is negative and would pass a plain comparison with
    // 0x7F; the cast makes it 195. An empty key passes.
    for (char c : text)
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    out = text;
    return true;
}

} // namespace

// Takes no reference of its own: pass release as true only when handing one over, otherwise the
// dictionary must outlive the wrapper.
CFDictionaryWrapper::CFDictionaryWrapper(Dictionary* dict, bool release, bool isMutable)
    : mDict(dict), mRelease(release), mMutable(isMutable)
{
}

CFDictionaryWrapper::~CFDictionaryWrapper()
{
    if (mRelease && mDict)
        mDict->release();
}

bool CFDictionaryWrapper::HasKey(std::string_view key) const
{
    return mDict && mDict->contains(key);
}

std::uint32_t CFDictionaryWrapper::GetCount() const
{
    return mDict ? std::uint32_t(mDict->count()) : 0;
}

void CFDictionaryWrapper::GetKeys(std::vector<std::string>& keys) const
{
    // Cleared first so that old entries do not survive when no dictionary is held.
    keys.clear();
    if (mDict)
        keys = mDict->keys();
}

bool CFDictionaryWrapper::GetValue(std::string_view key, Value*& value) const
{
    Value* found = mDict ? mDict->get(key) : nullptr;
    if (!found)
        return false;
    value = found;
    return true;
}

bool CFDictionaryWrapper::GetValueForCStringKey(const char* key, Value*& value) const
{
    std::string_view k;
    return AsciiKey(key, k) && GetValue(k, value);
}

// Null stands alike for no dictionary, an absent key and a value of another kind; ReadNumber turns
// it into false, and the output's type picks its overload.
Number* CFDictionaryWrapper::GetNumber(std::string_view key) const
{
    return mDict ? mDict->get<Number>(key) : nullptr;
}

bool CFDictionaryWrapper::GetBool(std::string_view key, bool& value) const
{
    // Fetched untyped, because ReadBool accepts both booleans and numbers.
    return ReadBool(mDict ? mDict->get(key) : nullptr, value);
}

bool CFDictionaryWrapper::GetSInt32(std::string_view key, std::int32_t& value) const
{
    return ReadNumber(GetNumber(key), value);
}

bool CFDictionaryWrapper::GetUInt32(std::string_view key, std::uint32_t& value) const
{
    return ReadNumber(GetNumber(key), value);
}

bool CFDictionaryWrapper::GetSInt64(std::string_view key, std::int64_t& value) const
{
    return ReadNumber(GetNumber(key), value);
}

bool CFDictionaryWrapper::GetUInt64(std::string_view key, std::uint64_t& value) const
{
    return ReadNumber(GetNumber(key), value);
}

bool CFDictionaryWrapper::GetFloat32(std::string_view key, float& value) const
{
    return ReadNumber(GetNumber(key), value);
}

bool CFDictionaryWrapper::GetFloat64(std::string_view key, double& value) const
{
    return ReadNumber(GetNumber(key), value);
}

bool CFDictionaryWrapper::GetFixed64(std::string_view key, double& value) const
{
    Number* number = GetNumber(key);
    // GetFixed64FromNumber gives 0 for null, so null is caught here to keep a missing key apart
    // from a stored 0.
    if (!number)
        return false;
    value = GetFixed64FromNumber(number);
    return true;
}

bool CFDictionaryWrapper::GetString(std::string_view key, String*& value) const
{
    String* found = mDict ? mDict->get<String>(key) : nullptr;
    if (!found)
        return false;
    value = found;
    return true;
}

bool CFDictionaryWrapper::GetArray(std::string_view key, Array*& value) const
{
    Array* found = mDict ? mDict->get<Array>(key) : nullptr;
    if (!found)
        return false;
    value = found;
    return true;
}

bool CFDictionaryWrapper::GetDictionary(std::string_view key, Dictionary*& value) const
{
    Dictionary* found = mDict ? mDict->get<Dictionary>(key) : nullptr;
    if (!found)
        return false;
    value = found;
    return true;
}

bool CFDictionaryWrapper::GetData(std::string_view key, Data*& value) const
{
    Data* found = mDict ? mDict->get<Data>(key) : nullptr;
    if (!found)
        return false;
    value = found;
    return true;
}

MutableDictionary* CFDictionaryWrapper::Writable() const
{
    // A dictionary that was created immutable is never changed, whatever the
    // wrapper was told.
    return mMutable ? valueCast<MutableDictionary>(static_cast<Value*>(mDict)) : nullptr;
}

// The caller keeps its own reference, since the dictionary is given a newly retained one. A null
// value is refused, so storing null cannot be used to remove a key.
bool CFDictionaryWrapper::Store(std::string_view key, Value* value)
{
    MutableDictionary* dict = Writable();
    return dict && value && dict->set(key, Ref<Value>::retain(value));
}

bool CFDictionaryWrapper::SetValue(std::string_view key, Value* value) { return Store(key, value); }
bool CFDictionaryWrapper::SetString(std::string_view key, String* value) { return Store(key, value); }
bool CFDictionaryWrapper::SetArray(std::string_view key, Array* value) { return Store(key, value); }
bool CFDictionaryWrapper::SetDictionary(std::string_view key, Dictionary* value) { return Store(key, value); }

bool CFDictionaryWrapper::SetSInt32(std::string_view key, std::int32_t value)
{
    // The temporary from MakeNumber lives until the end of the full expression, long enough for
    // Store to retain the number. Writable is asked first so that no number is made for a refused
    // change.
    return Writable() && Store(key, MakeNumber(value).get());
}

bool CFDictionaryWrapper::SetUInt32(std::string_view key, std::uint32_t value)
{
    return Writable() && Store(key, MakeNumber(value).get());
}

bool CFDictionaryWrapper::SetSInt64(std::string_view key, std::int64_t value)
{
    return Writable() && Store(key, MakeNumber(value).get());
}

bool CFDictionaryWrapper::SetUInt64(std::string_view key, std::uint64_t value)
{
    return Writable() && Store(key, MakeNumber(value).get());
}

bool CFDictionaryWrapper::SetFloat32(std::string_view key, float value)
{
    return Writable() && Store(key, MakeNumber(value).get());
}

bool CFDictionaryWrapper::SetFloat64(std::string_view key, double value)
{
    return Writable() && Store(key, MakeNumber(value).get());
}

bool CFDictionaryWrapper::SetValueForCStringKey(const char* key, Value* value)
{
    std::string_view k;
    // The order matters: k holds the key only once AsciiKey has succeeded.
    return Writable() && AsciiKey(key, k) && Store(k, value);
}

bool CFDictionaryWrapper::SetCStringValue(std::string_view key, const char* value)
{
    if (!Writable() || !value)
        return false;
    Ref<String> string = String::create(value, StringEncoding::Ascii);
    return string && Store(key, string.get());
}
