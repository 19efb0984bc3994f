#pragma once
// Reference-counted values: strings, numbers, booleans, data, dates, arrays and
// dictionaries. These are the building blocks of every property list the system
// reads and writes (sessions, strips, presets, user defaults, unit state).
//
// Quick use:
//
//   #include "platform/core/Value.h"
//   #include "platform/core/PropertyList.h"
//   using namespace korvo::core;
//
//   Ref<MutableDictionary> dict = MutableDictionary::create();
//   dict->set("frame channels", Number::fromSInt32(2));
//   dict->set("name", String::create("Strip 1"));
//
//   Ref<MutableArray> list = MutableArray::create();
//   list->append(Number::fromFloat32(0.5f));
//   list->append(Boolean::create(true));
//   dict->set("gains", list);                 // collections hold their own reference
//
//   std::int32_t channels = 0;
//   if (Number* n = dict->get<Number>("frame channels"))   // null when absent or not a number
//       channels = n->sint32();
//   std::string name;
//   if (String* s = dict->get<String>("name"))
//       name = s->utf8();
//   Array* gains = dict->get<Array>("gains");               // borrowed: lives as long as dict holds it
//
//   std::string xml = writeXmlPropertyList(*dict);          // deterministic, keys sorted
//   std::string error;
//   Ref<Value> back = readXmlPropertyList(xml, &error);     // null and an error text on failure
//   Ref<Dictionary> d = valueCast<Dictionary>(back);        // null when it is not a dictionary
//
// Ownership: every object carries an atomic reference count. `Ref<T>` holds one
// reference and releases it when it goes away. Factories hand out a `Ref` that
// owns the new object. Getters of collections (`get`, `at`) hand out plain
// pointers that borrow: the value lives as long as the collection holds it; wrap
// it with `Ref<T>::retain(p)` to keep it longer. `Ref::detach()` gives the one
// reference to a caller that releases it by hand (`release()`).
//
// Mutability: `Array` and `Dictionary` are the read-only views; `MutableArray`
// and `MutableDictionary` derive from them and add the changes. A collection
// created immutable (for example by the property-list reader) never becomes
// mutable; `mutableCopy()` makes a mutable shallow copy. Strings, numbers,
// booleans, data and dates never change after creation, so they may be shared
// between threads freely; a mutable collection must not be changed while another
// thread reads it. Nothing here is for the render thread (creation allocates).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvo::core {

// ---------------------------------------------------------------------------
// Ref: an owning handle for any reference-counted object that has retain() and
// release() (the values below).

template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}

    // Takes over one reference the caller already owns (a fresh object, or one
    // handed out by detach()).
    static Ref adopt(T* p) noexcept
    {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Adds a reference of its own to a borrowed pointer (may be null).
    static Ref retain(T* p) noexcept
    {
        if (p)
            p->retain();
        return adopt(p);
    }

    Ref(const Ref& other) noexcept : p_(other.p_)
    {
        if (p_)
            p_->retain();
    }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(const Ref<U>& other) noexcept : p_(other.get())
    {
        if (p_)
            p_->retain();
    }
    template <class U>
        requires std::is_convertible_v<U*, T*>
    Ref(Ref<U>&& other) noexcept : p_(other.detach())
    {
    }
    ~Ref() { reset(); }

    Ref& operator=(const Ref& other) noexcept
    {
        Ref(other).swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept
    {
        Ref(std::move(other)).swap(*this);
        return *this;
    }
    Ref& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Gives up ownership without releasing: the caller now owns that reference.
    [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }
    void reset() noexcept
    {
        if (T* p = std::exchange(p_, nullptr))
            p->release();
    }
    void swap(Ref& other) noexcept { std::swap(p_, other.p_); }

    // Identity, not value equality (see equal() for that).
    template <class U>
    bool operator==(const Ref<U>& other) const noexcept
    {
        return p_ == other.get();
    }
    bool operator==(std::nullptr_t) const noexcept { return p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// Value: the common base.

enum class ValueType : std::uint8_t { String, Number, Boolean, Data, Date, Array, Dictionary };

// "string", "number", ... for messages.
const char* valueTypeName(ValueType type) noexcept;

class Value {
public:
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    ValueType type() const noexcept { return type_; }

    // Reference counting. A new object starts with a count of one, owned by the
    // Ref its factory returns; the last release() deletes it.
    void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept
    {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    // The current count (for tests and diagnostics; racy by nature).
    std::uint32_t retainCount() const noexcept { return refs_.load(std::memory_order_acquire); }

    // Deep value equality: strings by their characters, numbers by numeric value
    // across number types (SInt32 2 equals Float64 2.0; a boolean never equals a
    // number), data by bytes, collections element by element.
    virtual bool equals(const Value& other) const = 0;
    // Equal values have equal hashes.
    virtual std::size_t hash() const = 0;
    // The text property-list form, for logs and debugging (see PropertyList.h).
    std::string description() const;

protected:
    explicit Value(ValueType type) noexcept : type_(type) {}
    virtual ~Value() = default;

private:
    mutable std::atomic<std::uint32_t> refs_{1};
    ValueType type_;
};

// Null-safe equality: two nulls are equal, a null never equals a value.
bool equal(const Value* a, const Value* b);
inline bool equal(const Value& a, const Value& b) { return a.equals(b); }

// Hash functor and equality functor for unordered containers keyed by Ref<Value>.
struct ValueHash {
    std::size_t operator()(const Ref<Value>& v) const { return v ? v->hash() : 0; }
};
struct ValueEqual {
    bool operator()(const Ref<Value>& a, const Ref<Value>& b) const { return equal(a.get(), b.get()); }
};

// ---------------------------------------------------------------------------
// String: Unicode text stored as UTF-8.

enum class StringEncoding : std::uint8_t {
    Utf8,
    Ascii, // 7-bit; characters above 0x7F cannot be converted
};

class String final : public Value {
public:
    static constexpr ValueType kType = ValueType::String;

    // Null when the bytes are not valid text in the encoding (malformed UTF-8,
    // or a byte above 0x7F for ASCII).
    static Ref<String> create(std::string_view text, StringEncoding encoding = StringEncoding::Utf8);
    // Null when the text holds an unpaired surrogate.
    static Ref<String> fromUtf16(std::u16string_view text);

    const std::string& utf8() const noexcept { return text_; }
    const char* c_str() const noexcept { return text_.c_str(); }
    bool empty() const noexcept { return text_.empty(); }

    // Length in UTF-16 code units (a character outside the basic plane counts 2).
    std::size_t utf16Length() const noexcept { return utf16Length_; }
    // Copies the first min(out.size(), utf16Length()) UTF-16 units; returns how many.
    std::size_t copyUtf16(std::span<char16_t> out) const noexcept;
    std::u16string utf16() const;

    // Bytes the text takes in the encoding, converted without loss: the count
    // stops before the first character the encoding cannot hold.
    std::size_t byteLength(StringEncoding encoding) const noexcept;
    // Converts without loss into out: whole characters only, stopping at the
    // first one that does not fit or cannot be converted. Writes no terminator.
    // Returns the number of bytes written.
    std::size_t copyBytes(StringEncoding encoding, std::span<char> out) const noexcept;

    // Ordering by Unicode code point (byte order of the UTF-8 form).
    int compare(const String& other) const noexcept;

    bool equals(const Value& other) const override;
    std::size_t hash() const override;

private:
    String(std::string text, std::size_t utf16Length);
    std::string text_;
    std::size_t utf16Length_;
};

// ---------------------------------------------------------------------------
// Number: an integer or a real that remembers its type.
//
// Reading converts the way callers expect of such numbers:
//  - integer to a narrower integer keeps the low bits (UInt32 0xFFFFFFFF read
//    as SInt32 is -1; SInt32 -1 read as UInt32 is 0xFFFFFFFF; an SInt64 2^31+5
//    read as SInt32 or UInt32 gives its low 32 bits);
//  - real to integer truncates toward zero, saturating at the limits of the
//    type asked for (NaN gives 0); a negative real read as unsigned gives the
//    bits of the signed reading (-2.5 as UInt32 is 0xFFFFFFFE);
//  - integer to real converts to the nearest real; Float64 to Float32 rounds.

enum class NumberType : std::uint8_t { SInt32, UInt32, SInt64, UInt64, Float32, Float64 };

class Number final : public Value {
public:
    static constexpr ValueType kType = ValueType::Number;

    static Ref<Number> fromSInt32(std::int32_t v);
    static Ref<Number> fromUInt32(std::uint32_t v);
    static Ref<Number> fromSInt64(std::int64_t v);
    static Ref<Number> fromUInt64(std::uint64_t v);
    static Ref<Number> fromFloat32(float v);
    static Ref<Number> fromFloat64(double v);

    NumberType numberType() const noexcept { return numberType_; }
    bool isReal() const noexcept
    {
        return numberType_ == NumberType::Float32 || numberType_ == NumberType::Float64;
    }

    std::int32_t sint32() const noexcept;
    std::uint32_t uint32() const noexcept;
    std::int64_t sint64() const noexcept { return std::int64_t(bits64()); }
    std::uint64_t uint64() const noexcept;
    float float32() const noexcept;
    double float64() const noexcept;
    // The exact integer value, for readers that must refuse rather than narrow:
    // an integer within SInt64, or a finite real without a fraction inside it;
    // nothing otherwise (UInt64 above 2^63 - 1, 2.5, NaN, infinities).
    std::optional<std::int64_t> exactInteger() const noexcept;
    // exactInteger() when it lies in [lo, hi].
    std::optional<std::int64_t> integerIn(std::int64_t lo, std::int64_t hi) const noexcept
    {
        const auto v = exactInteger();
        return v && *v >= lo && *v <= hi ? v : std::nullopt;
    }
    // The value truncated toward zero (reals) when it lies in [lo, hi]; nothing
    // otherwise (NaN, infinities, anything out of range): a checked sint32().
    std::optional<std::int64_t> truncatedIn(std::int64_t lo, std::int64_t hi) const noexcept;

    // Numeric order across types: -1 when this is less, 0 when equal, 1 when
    // greater. A NaN equals only another NaN and sorts before every other value.
    int compare(const Number& other) const noexcept;

    bool equals(const Value& other) const override;
    std::size_t hash() const override;

private:
    explicit Number(NumberType t) noexcept : Value(kType), numberType_(t) {}
    std::uint64_t bits64() const noexcept; // the value as a two's-complement 64-bit integer
    NumberType numberType_;
    struct {
        std::int64_t i = 0;  // integers: the value's bits, read as signed...
        std::uint64_t u = 0; // ...and as unsigned (both always set)
        double d = 0;        // reals (a Float32 widened exactly)
    } v_;
};

// ---------------------------------------------------------------------------
// Boolean: true or false; never a number.

class Boolean final : public Value {
public:
    static constexpr ValueType kType = ValueType::Boolean;
    static Ref<Boolean> create(bool v);
    bool value() const noexcept { return value_; }

    bool equals(const Value& other) const override;
    std::size_t hash() const override;

private:
    explicit Boolean(bool v) noexcept : Value(kType), value_(v) {}
    bool value_;
};

// ---------------------------------------------------------------------------
// Data: an immutable block of bytes.

class Data final : public Value {
public:
    static constexpr ValueType kType = ValueType::Data;
    static Ref<Data> create(std::span<const std::uint8_t> bytes);
    static Ref<Data> create(std::vector<std::uint8_t> bytes);
    static Ref<Data> create(const void* bytes, std::size_t size);

    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
    std::size_t size() const noexcept { return bytes_.size(); }

    bool equals(const Value& other) const override;
    std::size_t hash() const override;

private:
    explicit Data(std::vector<std::uint8_t> bytes) : Value(kType), bytes_(std::move(bytes)) {}
    std::vector<std::uint8_t> bytes_;
};

// ---------------------------------------------------------------------------
// Date: a point in time, seconds since 1970-01-01 00:00:00 UTC.

class Date final : public Value {
public:
    static constexpr ValueType kType = ValueType::Date;
    static Ref<Date> create(double secondsSinceEpoch);
    static Ref<Date> now();
    double secondsSinceEpoch() const noexcept { return seconds_; }

    bool equals(const Value& other) const override;
    std::size_t hash() const override;

private:
    explicit Date(double s) noexcept : Value(kType), seconds_(s) {}
    double seconds_;
};

// ---------------------------------------------------------------------------
// Arrays

class MutableArray;

class Array : public Value {
public:
    static constexpr ValueType kType = ValueType::Array;

    // An immutable array of the values (null entries are left out).
    static Ref<Array> create(std::vector<Ref<Value>> values = {});

    bool isMutable() const noexcept { return mutable_; }
    std::size_t count() const noexcept { return values_.size(); }
    bool empty() const noexcept { return values_.empty(); }
    std::span<const Ref<Value>> values() const noexcept { return values_; }

    // Borrowed; null when index >= count().
    Value* at(std::size_t index) const noexcept
    {
        return index < values_.size() ? values_[index].get() : nullptr;
    }
    // Borrowed; null when out of range or not a T.
    template <class T>
    T* get(std::size_t index) const noexcept;

    // Value equality (equal()).
    bool contains(const Value& v) const;
    // First index of a value equal to v, or -1.
    std::ptrdiff_t indexOf(const Value& v) const;

    Ref<Array> copy() const;               // immutable, shallow
    Ref<MutableArray> mutableCopy() const; // mutable, shallow

    bool equals(const Value& other) const override;
    std::size_t hash() const override;

protected:
    Array(std::vector<Ref<Value>> values, bool isMutable);
    std::vector<Ref<Value>> values_;

private:
    bool mutable_;
};

class MutableArray final : public Array {
public:
    static Ref<MutableArray> create();

    // Each change returns false and does nothing for a null value.
    bool append(Ref<Value> value);
    // Replaces the value at index; index == count() appends; false past that.
    bool set(std::size_t index, Ref<Value> value);
    // Inserts before index; an index at or past the end appends.
    bool insert(std::size_t index, Ref<Value> value);
    // False when index >= count().
    bool remove(std::size_t index);
    void clear() noexcept;

private:
    MutableArray() : Array({}, true) {}
    friend class Array;
};

// ---------------------------------------------------------------------------
// Dictionaries (string keys)

class MutableDictionary;

class Dictionary : public Value {
public:
    static constexpr ValueType kType = ValueType::Dictionary;
    using Entries = std::map<std::string, Ref<Value>, std::less<>>; // sorted by key bytes

    // An immutable dictionary of the entries (null values are left out).
    static Ref<Dictionary> create(Entries entries = {});

    bool isMutable() const noexcept { return mutable_; }
    std::size_t count() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    bool contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }
    const Entries& entries() const noexcept { return entries_; }
    std::vector<std::string> keys() const; // sorted

    // Borrowed; null when the key is absent.
    Value* get(std::string_view key) const;
    Value* get(const String& key) const { return get(std::string_view(key.utf8())); }
    // Borrowed; null when absent or not a T.
    template <class T>
    T* get(std::string_view key) const;

    Ref<Dictionary> copy() const;               // immutable, shallow
    Ref<MutableDictionary> mutableCopy() const; // mutable, shallow

    bool equals(const Value& other) const override;
    std::size_t hash() const override;

protected:
    Dictionary(Entries entries, bool isMutable);
    Entries entries_;

private:
    bool mutable_;
};

class MutableDictionary final : public Dictionary {
public:
    static Ref<MutableDictionary> create();

    // Adds or replaces; false and no change for a null value.
    bool set(std::string_view key, Ref<Value> value);
    bool set(const String& key, Ref<Value> value) { return set(std::string_view(key.utf8()), std::move(value)); }
    // False when the key was absent.
    bool remove(std::string_view key);
    void clear() noexcept;

private:
    MutableDictionary() : Dictionary({}, true) {}
    friend class Dictionary;
};

// ---------------------------------------------------------------------------
// Checked casts: the value as a T, or null when it is of another kind.
// valueCast<MutableArray> and valueCast<MutableDictionary> also require that the
// collection was created mutable.

template <class T>
bool isA(const Value& v) noexcept
{
    if constexpr (std::is_same_v<T, Value>)
        return true;
    else if constexpr (std::is_same_v<T, MutableArray>)
        return v.type() == ValueType::Array && static_cast<const Array&>(v).isMutable();
    else if constexpr (std::is_same_v<T, MutableDictionary>)
        return v.type() == ValueType::Dictionary && static_cast<const Dictionary&>(v).isMutable();
    else
        return v.type() == T::kType;
}

template <class T>
T* valueCast(Value* v) noexcept
{
    return v && isA<T>(*v) ? static_cast<T*>(v) : nullptr;
}
template <class T>
const T* valueCast(const Value* v) noexcept
{
    return v && isA<T>(*v) ? static_cast<const T*>(v) : nullptr;
}
template <class T, class U>
Ref<T> valueCast(const Ref<U>& v) noexcept
{
    return Ref<T>::retain(valueCast<T>(static_cast<Value*>(v.get())));
}

template <class T>
T* Array::get(std::size_t index) const noexcept
{
    return valueCast<T>(at(index));
}

template <class T>
T* Dictionary::get(std::string_view key) const
{
    return valueCast<T>(get(key));
}

} // namespace korvo::core
