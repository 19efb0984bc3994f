#pragma once
// Typed access to a property-list dictionary (korvo::core::Dictionary).
//
// Every getter answers false, and leaves its output untouched, when no
// dictionary is held, the key is absent or the value is of another kind. Every
// change answers false, and changes nothing, unless the wrapper was made mutable
// and holds a dictionary that was created mutable. Getters hand out borrowed
// pointers that live as long as the dictionary holds the value; setters store
// their own reference.
//
// Unsigned numbers are stored as signed numbers of the same width holding the
// same bits, and read back the same way (a stored -1 reads as UInt32 0xFFFFFFFF).

#include "platform/core/Value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CFDictionaryWrapper {
public:
    // `release`: the wrapper owns one reference to the dictionary and releases it
    // when it ends. `isMutable`: whether changes are allowed at all.
    CFDictionaryWrapper(korvo::core::Dictionary* dict, bool release, bool isMutable);
    CFDictionaryWrapper(const CFDictionaryWrapper&) = delete;
    CFDictionaryWrapper& operator=(const CFDictionaryWrapper&) = delete;
    ~CFDictionaryWrapper();

    korvo::core::Dictionary* GetDict() const { return mDict; }
    bool IsMutable() const { return mMutable; }
    bool WillRelease() const { return mRelease; }
    // Whether the wrapper releases the dictionary when it ends, e.g. set on a
    // failure path so that a half-built dictionary goes away.
    void SetRelease(bool release) { mRelease = release; }

    bool HasKey(std::string_view key) const;
    std::uint32_t GetCount() const;
    // The keys, in the dictionary's (sorted) order.
    void GetKeys(std::vector<std::string>& keys) const;

    bool GetValue(std::string_view key, korvo::core::Value*& value) const;
    // As GetValue; false for a null or non-ASCII key.
    bool GetValueForCStringKey(const char* key, korvo::core::Value*& value) const;
    // A boolean's value, or a number read as SInt32 (true when not 0).
    bool GetBool(std::string_view key, bool& value) const;
    bool GetSInt32(std::string_view key, std::int32_t& value) const;
    bool GetUInt32(std::string_view key, std::uint32_t& value) const;
    bool GetSInt64(std::string_view key, std::int64_t& value) const;
    bool GetUInt64(std::string_view key, std::uint64_t& value) const;
    bool GetFloat32(std::string_view key, float& value) const;
    bool GetFloat64(std::string_view key, double& value) const;
    // A number read as SInt64 and taken as signed 32.32 fixed point.
    bool GetFixed64(std::string_view key, double& value) const;
    bool GetString(std::string_view key, korvo::core::String*& value) const;
    bool GetArray(std::string_view key, korvo::core::Array*& value) const;
    bool GetDictionary(std::string_view key, korvo::core::Dictionary*& value) const;
    bool GetData(std::string_view key, korvo::core::Data*& value) const;

    bool SetValue(std::string_view key, korvo::core::Value* value);
    bool SetString(std::string_view key, korvo::core::String* value);
    bool SetArray(std::string_view key, korvo::core::Array* value);
    bool SetDictionary(std::string_view key, korvo::core::Dictionary* value);
    bool SetSInt32(std::string_view key, std::int32_t value);
    bool SetUInt32(std::string_view key, std::uint32_t value);
    bool SetSInt64(std::string_view key, std::int64_t value);
    bool SetUInt64(std::string_view key, std::uint64_t value);
    bool SetFloat32(std::string_view key, float value);
    bool SetFloat64(std::string_view key, double value);
    // False for a null or non-ASCII key.
    bool SetValueForCStringKey(const char* key, korvo::core::Value* value);
    // Stores an ASCII string; false for a null or non-ASCII value.
    bool SetCStringValue(std::string_view key, const char* value);

private:
    korvo::core::Number* GetNumber(std::string_view key) const;
    // The dictionary when changes are allowed, else null.
    korvo::core::MutableDictionary* Writable() const;
    bool Store(std::string_view key, korvo::core::Value* value);

    korvo::core::Dictionary* mDict;
    bool mRelease;
    bool mMutable;
};
