/*
 * Gives typed, null-tolerant access to an array whose pointer may be missing. Readers hand out
 * borrowed pointers or converted numbers and report success as a bool. Changes first obtain a
 * mutable view of the array, which fails for a null, immutable or write-protected one, and then
 * pass through one common append, set or insert method that takes a reference for the array. The
 * typed variants only wrap their value and forward it to these.
 */
#include "engine/utility/CFArrayWrapper.h"

#include "engine/utility/CFValueUtilities.h"

using namespace korvo::core;

// The pointer is stored without taking a reference. With `release` true the wrapper takes over one
// reference the caller already owns; with false the caller must keep the array alive for as long
// as the wrapper is used.
CFArrayWrapper::CFArrayWrapper(Array* array, bool release, bool isMutable)
    : mArray(array), mRelease(release), mMutable(isMutable)
{
}

CFArrayWrapper::~CFArrayWrapper()
{
    if (mRelease && mArray)
        mArray->release();
}

// A missing array counts as empty, so loops over the count need no null test of their own.
std::uint32_t CFArrayWrapper::GetCount() const
{
    return mArray ? std::uint32_t(mArray->count()) : 0;
}

bool CFArrayWrapper::HasValue(const Value* value) const
{
    return mArray && value && mArray->contains(*value);
}

// The index is set to 0 even on failure, and 0 is also the position of the first element, so only
// the return value tells whether the value was found.
bool CFArrayWrapper::GetIndexOfValue(const Value* value, std::int32_t& index) const
{
    index = 0;
    if (!mArray || !value)
        return false;
    const std::ptrdiff_t found = mArray->indexOf(*value);
    if (found < 0)
        return false;
    index = std::int32_t(found);
    return true;
}

// ---------------------------------------------------------------------------
// Getters

namespace {

// Shared ending of the pointer getters: on failure the caller's variable keeps its old value, on
// success it receives a pointer without an added reference. A caller that needs the object beyond
// the array's hold on it must retain it.
template <class T>
bool Take(T* found, T*& value)
{
    if (!found)
        return false;
    value = found;
    return true;
}

} // namespace

bool CFArrayWrapper::GetValueAtIndex(std::uint32_t index, Value*& value) const
{
    return Take(mArray ? mArray->at(index) : nullptr, value);
}

// The typed lookup is left to the array; a null answer from it, like a missing array, becomes
// false.
bool CFArrayWrapper::GetData(std::uint32_t index, Data*& value) const
{
    return Take(mArray ? mArray->get<Data>(index) : nullptr, value);
}

bool CFArrayWrapper::GetDictionary(std::uint32_t index, Dictionary*& value) const
{
    return Take(mArray ? mArray->get<Dictionary>(index) : nullptr, value);
}

bool CFArrayWrapper::GetArray(std::uint32_t index, Array*& value) const
{
    return Take(mArray ? mArray->get<Array>(index) : nullptr, value);
}

bool CFArrayWrapper::GetString(std::uint32_t index, String*& value) const
{
    return Take(mArray ? mArray->get<String>(index) : nullptr, value);
}

// Returns null instead of a bool because its result goes straight into ReadNumber, which decides
// for the numeric getters whether the value can be delivered.
Number* CFArrayWrapper::GetNumber(std::uint32_t index) const
{
    return mArray ? mArray->get<Number>(index) : nullptr;
}

bool CFArrayWrapper::GetFloat64(std::uint32_t index, double& value) const
{
    return ReadNumber(GetNumber(index), value);
}

bool CFArrayWrapper::GetFloat32(std::uint32_t index, float& value) const
{
    return ReadNumber(GetNumber(index), value);
}

bool CFArrayWrapper::GetSInt64(std::uint32_t index, std::int64_t& value) const
{
    return ReadNumber(GetNumber(index), value);
}

bool CFArrayWrapper::GetUInt64(std::uint32_t index, std::uint64_t& value) const
{
    return ReadNumber(GetNumber(index), value);
}

bool CFArrayWrapper::GetUInt32(std::uint32_t index, std::uint32_t& value) const
{
    return ReadNumber(GetNumber(index), value);
}

bool CFArrayWrapper::GetSInt32(std::uint32_t index, std::int32_t& value) const
{
    return ReadNumber(GetNumber(index), value);
}

// Fetches the element as a plain value, not as a Number, so that ReadBool itself decides which
// types it accepts as a truth value.
bool CFArrayWrapper::GetBool(std::uint32_t index, bool& value) const
{
    return ReadBool(mArray ? mArray->at(index) : nullptr, value);
}

// ---------------------------------------------------------------------------
// Changes

MutableArray* CFArrayWrapper::Writable() const
{
    // An array that was created immutable is never changed, whatever the
    // wrapper was told.
    return mMutable ? valueCast<MutableArray>(static_cast<Value*>(mArray)) : nullptr;
}

// The index may equal the count: with 3 elements, 3 is let through and 4 is refused. What happens
// at that end position is then up to the array's own set.
MutableArray* CFArrayWrapper::WritableAt(std::uint32_t index) const
{
    MutableArray* array = Writable();
    return array && index <= array->count() ? array : nullptr;
}

// The array receives a reference of its own and the caller keeps the one it had. A null value is
// refused before anything is retained.
bool CFArrayWrapper::AppendValue(Value* value)
{
    MutableArray* array = Writable();
    return array && value && array->append(Ref<Value>::retain(value));
}

bool CFArrayWrapper::AppendString(String* value) { return AppendValue(value); }
bool CFArrayWrapper::AppendDictionary(Dictionary* value) { return AppendValue(value); }
bool CFArrayWrapper::AppendSInt32(std::int32_t value)
{
    // Testing for a writable array first avoids creating a number that could not be stored. The
    // temporary reference from MakeNumber lives until the end of the full expression, so the raw
    // pointer stays valid while AppendValue takes its own reference.
    return Writable() && AppendValue(MakeNumber(value).get());
}
bool CFArrayWrapper::AppendUInt32(std::uint32_t value)
{
    return Writable() && AppendValue(MakeNumber(value).get());
}
bool CFArrayWrapper::AppendSInt64(std::int64_t value)
{
    return Writable() && AppendValue(MakeNumber(value).get());
}
bool CFArrayWrapper::AppendUInt64(std::uint64_t value)
{
    return Writable() && AppendValue(MakeNumber(value).get());
}
bool CFArrayWrapper::AppendFloat32(float value)
{
    return Writable() && AppendValue(MakeNumber(value).get());
}
bool CFArrayWrapper::AppendFloat64(double value)
{
    return Writable() && AppendValue(MakeNumber(value).get());
}

// The index is checked before the value is retained, and the answer of the array's set is passed
// on, so true means that the array accepted the change.
bool CFArrayWrapper::SetValueAtIndex(std::uint32_t index, Value* value)
{
    MutableArray* array = WritableAt(index);
    return array && value && array->set(index, Ref<Value>::retain(value));
}

bool CFArrayWrapper::SetData(std::uint32_t index, Data* value) { return SetValueAtIndex(index, value); }
bool CFArrayWrapper::SetDictionary(std::uint32_t index, Dictionary* value) { return SetValueAtIndex(index, value); }
bool CFArrayWrapper::SetArray(std::uint32_t index, Array* value) { return SetValueAtIndex(index, value); }
bool CFArrayWrapper::SetString(std::uint32_t index, String* value) { return SetValueAtIndex(index, value); }

// The typed setters make their number only when the index is acceptable.
bool CFArrayWrapper::SetSInt32(std::uint32_t index, std::int32_t value)
{
    // The index is checked here and again in SetValueAtIndex. The first check only saves making
    // the number; the second protects callers that come in directly.
    return WritableAt(index) && SetValueAtIndex(index, MakeNumber(value).get());
}
bool CFArrayWrapper::SetUInt32(std::uint32_t index, std::uint32_t value)
{
    return WritableAt(index) && SetValueAtIndex(index, MakeNumber(value).get());
}
bool CFArrayWrapper::SetSInt64(std::uint32_t index, std::int64_t value)
{
    return WritableAt(index) && SetValueAtIndex(index, MakeNumber(value).get());
}
bool CFArrayWrapper::SetUInt64(std::uint32_t index, std::uint64_t value)
{
    return WritableAt(index) && SetValueAtIndex(index, MakeNumber(value).get());
}
bool CFArrayWrapper::SetFloat32(std::uint32_t index, float value)
{
    return WritableAt(index) && SetValueAtIndex(index, MakeNumber(value).get());
}
bool CFArrayWrapper::SetFloat64(std::uint32_t index, double value)
{
    return WritableAt(index) && SetValueAtIndex(index, MakeNumber(value).get());
}

// Unlike the setters, this does no index check of its own: the index goes to the array's insert,
// whose answer is returned.
bool CFArrayWrapper::InsertValueAtIndex(std::uint32_t index, Value* value)
{
    MutableArray* array = Writable();
    return array && value && array->insert(index, Ref<Value>::retain(value));
}

bool CFArrayWrapper::InsertData(std::uint32_t index, Data* value) { return InsertValueAtIndex(index, value); }
bool CFArrayWrapper::InsertDictionary(std::uint32_t index, Dictionary* value)
{
    return InsertValueAtIndex(index, value);
}
bool CFArrayWrapper::InsertArray(std::uint32_t index, Array* value) { return InsertValueAtIndex(index, value); }
bool CFArrayWrapper::InsertString(std::uint32_t index, String* value) { return InsertValueAtIndex(index, value); }

bool CFArrayWrapper::InsertFloat64(std::uint32_t index, double value)
{
    // Only writability is tested up front, so for an index that insert refuses the number is still
    // created, then released at the end of the expression.
    return Writable() && InsertValueAtIndex(index, MakeNumber(value).get());
}
bool CFArrayWrapper::InsertFloat32(std::uint32_t index, float value)
{
    return Writable() && InsertValueAtIndex(index, MakeNumber(value).get());
}
bool CFArrayWrapper::InsertSInt64(std::uint32_t index, std::int64_t value)
{
    return Writable() && InsertValueAtIndex(index, MakeNumber(value).get());
}
bool CFArrayWrapper::InsertUInt64(std::uint32_t index, std::uint64_t value)
{
    return Writable() && InsertValueAtIndex(index, MakeNumber(value).get());
}
bool CFArrayWrapper::InsertSInt32(std::uint32_t index, std::int32_t value)
{
    return Writable() && InsertValueAtIndex(index, MakeNumber(value).get());
}
bool CFArrayWrapper::InsertUInt32(std::uint32_t index, std::uint32_t value)
{
    return Writable() && InsertValueAtIndex(index, MakeNumber(value).get());
}
