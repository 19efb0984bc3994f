#pragma once
// Typed access to a property-list array (korvo::core::Array), on the same terms
// as CFDictionaryWrapper: getters answer false and leave their output untouched
// when there is no array, the index is not below the count or the value is of
// another kind; changes answer false unless the wrapper was made mutable and
// holds an array that was created mutable.

#include "platform/core/Value.h"

#include <cstdint>

class CFArrayWrapper {
public:
    CFArrayWrapper(korvo::core::Array* array, bool release, bool isMutable);
    CFArrayWrapper(const CFArrayWrapper&) = delete;
    CFArrayWrapper& operator=(const CFArrayWrapper&) = delete;
    ~CFArrayWrapper();

    korvo::core::Array* GetArray() const { return mArray; }
    bool IsMutable() const { return mMutable; }
    bool WillRelease() const { return mRelease; }
    void SetRelease(bool release) { mRelease = release; }

    std::uint32_t GetCount() const;
    // By value equality.
    bool HasValue(const korvo::core::Value* value) const;
    // index is set to 0 first; false when the value is absent.
    bool GetIndexOfValue(const korvo::core::Value* value, std::int32_t& index) const;

    bool GetValueAtIndex(std::uint32_t index, korvo::core::Value*& value) const;
    bool GetData(std::uint32_t index, korvo::core::Data*& value) const;
    bool GetDictionary(std::uint32_t index, korvo::core::Dictionary*& value) const;
    bool GetArray(std::uint32_t index, korvo::core::Array*& value) const;
    bool GetString(std::uint32_t index, korvo::core::String*& value) const;
    bool GetFloat64(std::uint32_t index, double& value) const;
    bool GetFloat32(std::uint32_t index, float& value) const;
    bool GetSInt64(std::uint32_t index, std::int64_t& value) const;
    bool GetUInt64(std::uint32_t index, std::uint64_t& value) const;
    bool GetUInt32(std::uint32_t index, std::uint32_t& value) const;
    bool GetSInt32(std::uint32_t index, std::int32_t& value) const;
    // A boolean's value, or a number read as SInt32 (true when not 0).
    bool GetBool(std::uint32_t index, bool& value) const;

    bool AppendValue(korvo::core::Value* value);
    bool AppendString(korvo::core::String* value);
    bool AppendDictionary(korvo::core::Dictionary* value);
    bool AppendSInt32(std::int32_t value);
    bool AppendUInt32(std::uint32_t value);
    bool AppendSInt64(std::int64_t value);
    bool AppendUInt64(std::uint64_t value);
    bool AppendFloat32(float value);
    bool AppendFloat64(double value);

    // Replaces the value at index; index == count appends; false past that.
    bool SetValueAtIndex(std::uint32_t index, korvo::core::Value* value);
    bool SetData(std::uint32_t index, korvo::core::Data* value);
    bool SetDictionary(std::uint32_t index, korvo::core::Dictionary* value);
    bool SetArray(std::uint32_t index, korvo::core::Array* value);
    bool SetString(std::uint32_t index, korvo::core::String* value);
    bool SetSInt32(std::uint32_t index, std::int32_t value);
    bool SetUInt32(std::uint32_t index, std::uint32_t value);
    bool SetSInt64(std::uint32_t index, std::int64_t value);
    bool SetUInt64(std::uint32_t index, std::uint64_t value);
    bool SetFloat32(std::uint32_t index, float value);
    bool SetFloat64(std::uint32_t index, double value);

    // Inserts before index; an index at or past the end appends.
    bool InsertValueAtIndex(std::uint32_t index, korvo::core::Value* value);
    bool InsertData(std::uint32_t index, korvo::core::Data* value);
    bool InsertDictionary(std::uint32_t index, korvo::core::Dictionary* value);
    bool InsertArray(std::uint32_t index, korvo::core::Array* value);
    bool InsertString(std::uint32_t index, korvo::core::String* value);
    bool InsertFloat64(std::uint32_t index, double value);
    bool InsertFloat32(std::uint32_t index, float value);
    bool InsertSInt64(std::uint32_t index, std::int64_t value);
    bool InsertUInt64(std::uint32_t index, std::uint64_t value);
    bool InsertSInt32(std::uint32_t index, std::int32_t value);
    bool InsertUInt32(std::uint32_t index, std::uint32_t value);

private:
    korvo::core::Number* GetNumber(std::uint32_t index) const;
    korvo::core::MutableArray* Writable() const;
    // Writable, and the index is at most the count.
    korvo::core::MutableArray* WritableAt(std::uint32_t index) const;

    korvo::core::Array* mArray;
    bool mRelease;
    bool mMutable;
};
