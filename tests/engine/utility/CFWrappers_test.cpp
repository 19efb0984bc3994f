/*
 * Exercises the dictionary and array wrappers and the value helpers against real korvo::core
 * objects. The wrapper tests fill a container, wrap it with a release flag and a mutable flag, and
 * check the returned success, the outputs and the container itself. Typed getters convert between
 * number types and leave their output alone on failure, while setters work only when both the flag
 * and the container allow changes. A wrapper takes a raw pointer, so the Ref that owns the
 * container stays in scope around it. The last tests cover fixed-point numbers, bounded string
 * copies and printing.
 */
#include "engine/utility/CFArrayWrapper.h"
#include "engine/utility/CFDictionaryWrapper.h"
#include "engine/utility/CFValueUtilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace korvo::core;

// Holds an entry for each kind of value that the getters tell apart, so one key can be a hit for
// one getter and a wrong kind for another.
Ref<MutableDictionary> SampleDictionary()
{
    Ref<MutableDictionary> dict = MutableDictionary::create();
    dict->set("minus one", Number::fromSInt32(-1));
    dict->set("zero", Number::fromSInt32(0));
    dict->set("seven", Number::fromSInt32(7));
    dict->set("real", Number::fromFloat64(1.9));
    // 1.5 with 32 fraction bits: 0x180000000 / 2^32. It needs 33 bits, so a read that passed
    // through 32 bits would lose the top one.
    dict->set("fixed", Number::fromSInt64(0x180000000));
    // This is -0.5 with 32 fraction bits. Without the LL suffix the literal would be an unsigned
    // 32-bit value and its negation would stay positive.
    dict->set("negative fixed", Number::fromSInt64(-0x80000000LL));
    dict->set("true", Boolean::create(true));
    dict->set("false", Boolean::create(false));
    dict->set("text", String::create("hello"));
    dict->set("list", Array::create({Number::fromSInt32(1)}));
    dict->set("dict", MutableDictionary::create());
    dict->set("data", Data::create("ab", 2));
    return dict;
}

TEST(CFDictionaryWrapper, NumberGettersReadTheSignedBitsAndConvert)
{
    Ref<MutableDictionary> dict = SampleDictionary();
    // Neither flag is set: the wrapper will not release the dictionary and may not change it.
    // Reading needs neither.
    CFDictionaryWrapper w(dict.get(), false, false);

    std::uint32_t u32 = 0;
    // The bit pattern of -1 is kept: 0xFFFFFFFF at 32 bits and, widened with its sign, all ones at
    // 64 bits.
    EXPECT_TRUE(w.GetUInt32("minus one", u32));
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    std::uint64_t u64 = 0;
    EXPECT_TRUE(w.GetUInt64("minus one", u64));
    EXPECT_EQ(u64, 0xFFFFFFFFFFFFFFFFull);
    std::int32_t s32 = 0;
    // The fraction is cut off, not rounded, so 1.9 gives 1.
    EXPECT_TRUE(w.GetSInt32("real", s32));
    EXPECT_EQ(s32, 1);
    std::int64_t s64 = 0;
    EXPECT_TRUE(w.GetSInt64("fixed", s64));
    EXPECT_EQ(s64, 0x180000000);
    float f32 = 0;
    EXPECT_TRUE(w.GetFloat32("seven", f32));
    EXPECT_EQ(f32, 7.0f);
    double f64 = 0;
    EXPECT_TRUE(w.GetFloat64("real", f64));
    EXPECT_EQ(f64, 1.9);
    EXPECT_TRUE(w.GetFixed64("fixed", f64));
    EXPECT_EQ(f64, 1.5);
    EXPECT_TRUE(w.GetFixed64("negative fixed", f64));
    EXPECT_EQ(f64, -0.5);

    struct BoolCase {
        const char* key;
        bool found;
        bool value;
    };
    // Numbers are accepted as booleans, nonzero being true. The output starts as true, so zero and
    // false have to overwrite it, while a text or an absent key must leave it as it was.
    for (const BoolCase& c : {BoolCase{"zero", true, false}, BoolCase{"seven", true, true},
                              BoolCase{"true", true, true}, BoolCase{"false", true, false},
                              BoolCase{"text", false, true}, BoolCase{"absent", false, true}}) {
        SCOPED_TRACE(c.key);
        bool value = true;
        EXPECT_EQ(w.GetBool(c.key, value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

TEST(CFDictionaryWrapper, GettersRefuseWrongKindsAndLeaveTheOutputAlone)
{
    Ref<MutableDictionary> dict = SampleDictionary();
    CFDictionaryWrapper w(dict.get(), false, false);
    CFDictionaryWrapper none(nullptr, false, true);

    // Each getter with a key of the wrong kind, an absent key, and on no dictionary;
    // a getter answers true here when it found something or touched its output.
    using Wrapper = CFDictionaryWrapper;
    using Getter = std::function<bool(Wrapper&, const char*)>;
    struct Case {
        const char* wrongKey;
        Getter get;
    };
    // 42 and null mark an untouched output. A row answers true if the getter reports success or
    // the output changed, so one EXPECT_FALSE covers both. The "true" row shows that a boolean is
    // not taken as a number, although GetBool does take numbers.
    const std::vector<Case> cases = {
        {"text", [](Wrapper& d, const char* k) { std::uint32_t v = 42; return d.GetUInt32(k, v) || v != 42; }},
        {"list", [](Wrapper& d, const char* k) { std::int32_t v = 42; return d.GetSInt32(k, v) || v != 42; }},
        {"dict", [](Wrapper& d, const char* k) { std::int64_t v = 42; return d.GetSInt64(k, v) || v != 42; }},
        {"true", [](Wrapper& d, const char* k) { std::uint64_t v = 42; return d.GetUInt64(k, v) || v != 42; }},
        {"list", [](Wrapper& d, const char* k) { float v = 42; return d.GetFloat32(k, v) || v != 42; }},
        {"data", [](Wrapper& d, const char* k) { double v = 42; return d.GetFloat64(k, v) || v != 42; }},
        {"text", [](Wrapper& d, const char* k) { double v = 42; return d.GetFixed64(k, v) || v != 42; }},
        {"seven", [](Wrapper& d, const char* k) { String* v = nullptr; return d.GetString(k, v) || v; }},
        {"dict", [](Wrapper& d, const char* k) { Array* v = nullptr; return d.GetArray(k, v) || v; }},
        {"list", [](Wrapper& d, const char* k) { Dictionary* v = nullptr; return d.GetDictionary(k, v) || v; }},
        {"text", [](Wrapper& d, const char* k) { Data* v = nullptr; return d.GetData(k, v) || v; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wrongKey);
        EXPECT_FALSE(c.get(w, c.wrongKey));
        EXPECT_FALSE(c.get(w, "absent"));
        EXPECT_FALSE(c.get(none, c.wrongKey));
    }

    // The object getters again, now with keys of the right kind. They hand out raw pointers, which
    // the test uses while dict is alive and does not release.
    String* s = nullptr;
    Array* a = nullptr;
    Dictionary* d = nullptr;
    Data* data = nullptr;
    EXPECT_TRUE(w.GetString("text", s));
    EXPECT_EQ(s->utf8(), "hello");
    EXPECT_TRUE(w.GetArray("list", a));
    EXPECT_TRUE(w.GetDictionary("dict", d));
    EXPECT_TRUE(w.GetData("data", data));
    EXPECT_EQ(data->size(), 2u);
    // A wrapper without a dictionary answers like an empty one.
    EXPECT_EQ(none.GetCount(), 0u);
    EXPECT_FALSE(none.HasKey("text"));
}

TEST(CFDictionaryWrapper, KeysCountAndCStringKeys)
{
    Ref<MutableDictionary> dict = MutableDictionary::create();
    dict->set("b", Number::fromSInt32(2));
    dict->set("a", Number::fromSInt32(1));
    CFDictionaryWrapper w(dict.get(), false, true);
    EXPECT_EQ(w.GetCount(), 2u);
    EXPECT_TRUE(w.HasKey("a"));
    // GetKeys replaces what the vector held, so "stale" disappears. The keys come back as a, b
    // although b was stored first.
    std::vector<std::string> keys = {"stale"};
    w.GetKeys(keys);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));

    Value* value = nullptr;
    EXPECT_TRUE(w.GetValueForCStringKey("b", value));
    EXPECT_TRUE(equal(value, Number::fromSInt32(2).get()));
    EXPECT_FALSE(w.GetValueForCStringKey(nullptr, value));
    // A C string key must be ASCII, so the two-byte last character gets it refused, just as null
    // is.
    EXPECT_FALSE(w.SetValueForCStringKey("caf\xC3\xA9", Number::fromSInt32(3).get()));
    EXPECT_FALSE(w.SetValueForCStringKey(nullptr, Number::fromSInt32(3).get()));
    EXPECT_TRUE(w.SetValueForCStringKey("c", Number::fromSInt32(3).get()));
    EXPECT_TRUE(w.SetCStringValue("name", "Strip 1"));
    // The same limit applies to C string values, even under an acceptable key.
    EXPECT_FALSE(w.SetCStringValue("bad", "caf\xC3\xA9"));
    EXPECT_FALSE(w.SetCStringValue("none", nullptr));
    // The four are a, b, c and name; the refused calls stored nothing.
    EXPECT_EQ(w.GetCount(), 4u);
    String* name = nullptr;
    ASSERT_TRUE(w.GetString("name", name));
    EXPECT_EQ(name->utf8(), "Strip 1");
}

TEST(CFDictionaryWrapper, SettersStoreUnsignedValuesAsSignedNumbersOfTheirWidth)
{
    Ref<MutableDictionary> dict = MutableDictionary::create();
    CFDictionaryWrapper w(dict.get(), false, true);
    // The 32 bits are stored as a signed number, so the direct read further down sees -1. Width is
    // kept too: 32-bit values go in as SInt32 and 64-bit ones as SInt64.
    EXPECT_TRUE(w.SetUInt32("u32", 0xFFFFFFFFu));
    EXPECT_TRUE(w.SetSInt32("s32", -5));
    EXPECT_TRUE(w.SetUInt64("u64", 0x8000000000000001ull));
    EXPECT_TRUE(w.SetSInt64("s64", -6));
    EXPECT_TRUE(w.SetFloat32("f32", 0.1f));
    EXPECT_TRUE(w.SetFloat64("f64", 0.1));
    EXPECT_TRUE(w.SetString("str", String::create("x").get()));
    EXPECT_TRUE(w.SetArray("arr", MutableArray::create().get()));
    EXPECT_TRUE(w.SetDictionary("dic", MutableDictionary::create().get()));
    EXPECT_TRUE(w.SetValue("val", Boolean::create(true).get()));
    EXPECT_FALSE(w.SetValue("null", nullptr));

    struct Stored {
        const char* key;
        NumberType type;
    };
    for (const Stored& s : {Stored{"u32", NumberType::SInt32}, Stored{"s32", NumberType::SInt32},
                            Stored{"u64", NumberType::SInt64}, Stored{"s64", NumberType::SInt64},
                            Stored{"f32", NumberType::Float32}, Stored{"f64", NumberType::Float64}}) {
        SCOPED_TRACE(s.key);
        Number* n = dict->get<Number>(s.key);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->numberType(), s.type);
    }
    EXPECT_EQ(dict->get<Number>("u32")->sint32(), -1);
    std::uint64_t u64 = 0;
    // The top bit is set, so the stored number is negative, and the unsigned getter has to give
    // back the same 64 bits.
    EXPECT_TRUE(w.GetUInt64("u64", u64));
    EXPECT_EQ(u64, 0x8000000000000001ull);
    float f32 = 0;
    EXPECT_TRUE(w.GetFloat32("f32", f32));
    EXPECT_EQ(f32, 0.1f);
    // One entry for each of the ten accepted calls. The null value was refused and left no key
    // behind.
    EXPECT_EQ(dict->count(), 10u);
    EXPECT_FALSE(dict->contains("null"));
}

// Every change a dictionary wrapper offers, for the refusal tests.
std::vector<std::function<bool(CFDictionaryWrapper&)>> AllDictionaryChanges()
{
    // Each entry writes under the key "k" and returns the setter's own result, so callers can
    // check success and presence alike. A setter missing from this list is not covered by the
    // refusal test.
    return {
        [](CFDictionaryWrapper& w) { return w.SetValue("k", Number::fromSInt32(1).get()); },
        [](CFDictionaryWrapper& w) { return w.SetString("k", String::create("s").get()); },
        [](CFDictionaryWrapper& w) { return w.SetArray("k", Array::create().get()); },
        [](CFDictionaryWrapper& w) { return w.SetDictionary("k", Dictionary::create().get()); },
        [](CFDictionaryWrapper& w) { return w.SetSInt32("k", 1); },
        [](CFDictionaryWrapper& w) { return w.SetUInt32("k", 1); },
        [](CFDictionaryWrapper& w) { return w.SetSInt64("k", 1); },
        [](CFDictionaryWrapper& w) { return w.SetUInt64("k", 1); },
        [](CFDictionaryWrapper& w) { return w.SetFloat32("k", 1); },
        [](CFDictionaryWrapper& w) { return w.SetFloat64("k", 1); },
        [](CFDictionaryWrapper& w) { return w.SetValueForCStringKey("k", Number::fromSInt32(1).get()); },
        [](CFDictionaryWrapper& w) { return w.SetCStringValue("k", "v"); },
    };
}

TEST(CFDictionaryWrapper, EveryChangeIsRefusedUnlessMutable)
{
    Ref<MutableDictionary> mutableDict = SampleDictionary();
    // A snapshot taken before the attempts; comparing with it at the end catches a setter that
    // returned false but changed something.
    const Ref<Dictionary> before = mutableDict->copy();
    Ref<Dictionary> immutableDict = before->copy();

    for (const auto& change : AllDictionaryChanges()) {
        // Three separate grounds for refusal: a mutable dictionary with the mutable flag off, an
        // immutable dictionary with the flag on, and no dictionary at all.
        CFDictionaryWrapper notMutable(mutableDict.get(), false, false);
        CFDictionaryWrapper createdImmutable(immutableDict.get(), false, true);
        CFDictionaryWrapper empty(nullptr, false, true);
        EXPECT_FALSE(change(notMutable));
        EXPECT_FALSE(change(createdImmutable));
        EXPECT_FALSE(change(empty));
    }
    EXPECT_TRUE(mutableDict->equals(*before));
    EXPECT_TRUE(immutableDict->equals(*before));

    // The same changes must succeed on a mutable target; otherwise setters that fail all the time
    // would pass the loop above. A fresh target each time keeps an earlier "k" from hiding a
    // missing write.
    for (const auto& change : AllDictionaryChanges()) {
        Ref<MutableDictionary> target = MutableDictionary::create();
        CFDictionaryWrapper w(target.get(), false, true);
        EXPECT_TRUE(change(w));
        EXPECT_TRUE(target->contains("k"));
    }
}

TEST(CFDictionaryWrapper, ReleasesTheDictionaryOnlyWhenAsked)
{
    Ref<MutableDictionary> dict = MutableDictionary::create();
    {
        CFDictionaryWrapper borrowed(dict.get(), false, true);
        EXPECT_FALSE(borrowed.WillRelease());
    }
    EXPECT_EQ(dict->retainCount(), 1u);
    // The owning wrapper takes over this extra reference and adds none itself: the count is 2
    // inside the block and back to 1 after it.
    dict->retain();
    {
        CFDictionaryWrapper owning(dict.get(), true, true);
        EXPECT_EQ(dict->retainCount(), 2u);
    }
    EXPECT_EQ(dict->retainCount(), 1u);
    {
        // A wrapper that was told to hand its dictionary out keeps it alive.
        dict->retain();
        CFDictionaryWrapper handedOut(dict.get(), true, true);
        // Turning release off leaves the reference added above with the test. The count therefore
        // stays at 2 after the block, and the release at the end gives that reference back.
        handedOut.SetRelease(false);
    }
    EXPECT_EQ(dict->retainCount(), 2u);
    dict->release();
}

TEST(CFArrayWrapper, SetAppendsAtTheCountAndInsertAppendsPastTheEnd)
{
    Ref<MutableArray> array = MutableArray::create();
    CFArrayWrapper w(array.get(), false, true);
    EXPECT_TRUE(w.AppendSInt32(0));
    EXPECT_TRUE(w.AppendSInt32(1));

    // Set accepts an index up to and including the count. The array holds 0 and 1 here, so index 2
    // appends, and with 3 elements index 4 is refused because it would leave a gap.
    EXPECT_TRUE(w.SetValueAtIndex(2, Number::fromSInt32(2).get())); // == count: appends
    EXPECT_FALSE(w.SetValueAtIndex(4, Number::fromSInt32(4).get())); // count + 1
    EXPECT_FALSE(w.SetSInt32(4, 4));
    EXPECT_TRUE(w.SetSInt32(0, 10)); // replaces
    // Insert is more lenient than Set: an index past the end is treated as the end.
    EXPECT_TRUE(w.InsertSInt32(8, 3)); // count + 5: appends
    EXPECT_TRUE(w.InsertSInt32(0, -1)); // before the first
    // Null is refused even where the index is valid, so the array never gets an empty slot from
    // these calls.
    EXPECT_FALSE(w.SetValueAtIndex(0, nullptr));
    EXPECT_FALSE(w.InsertValueAtIndex(0, nullptr));
    EXPECT_FALSE(w.AppendValue(nullptr));

    std::vector<std::int32_t> values;
    for (std::uint32_t i = 0; i < w.GetCount(); ++i) {
        std::int32_t v = 0;
        ASSERT_TRUE(w.GetSInt32(i, v));
        values.push_back(v);
    }
    // Step by step: 0, 1, 2 after the append, 10, 1, 2 after the replacement, 10, 1, 2, 3 after
    // the late insert, and -1 in front at the end.
    EXPECT_EQ(values, (std::vector<std::int32_t>{-1, 10, 1, 2, 3}));
}

TEST(CFArrayWrapper, TypedValuesAndGetterRefusals)
{
    Ref<MutableArray> array = MutableArray::create();
    CFArrayWrapper w(array.get(), false, true);
    // The index noted beside each call is what the reads below rely on, and 10 serves as the first
    // index out of range. A new value therefore belongs at the end, and the out-of-range checks
    // have to move with it.
    ASSERT_TRUE(w.AppendUInt32(0xFFFFFFFFu));                 // 0
    ASSERT_TRUE(w.AppendUInt64(0xFFFFFFFFFFFFFFFFull));       // 1
    ASSERT_TRUE(w.AppendFloat32(0.25f));                      // 2
    ASSERT_TRUE(w.AppendFloat64(2.5));                        // 3
    ASSERT_TRUE(w.AppendString(String::create("s").get()));   // 4
    ASSERT_TRUE(w.AppendDictionary(Dictionary::create().get())); // 5
    ASSERT_TRUE(w.AppendValue(Boolean::create(true).get()));  // 6
    ASSERT_TRUE(w.AppendSInt64(-2));                          // 7
    // An insert at the count acts as an append, which is how data and array values get in here.
    ASSERT_TRUE(w.InsertData(8, Data::create("x", 1).get()));  // 8
    ASSERT_TRUE(w.InsertArray(9, Array::create().get()));      // 9

    // As in the dictionary, unsigned values are stored as signed numbers of the same width.
    EXPECT_EQ(array->get<Number>(0)->numberType(), NumberType::SInt32);
    EXPECT_EQ(array->get<Number>(1)->numberType(), NumberType::SInt64);
    std::uint32_t u32 = 0;
    EXPECT_TRUE(w.GetUInt32(0, u32));
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    std::uint64_t u64 = 0;
    EXPECT_TRUE(w.GetUInt64(1, u64));
    EXPECT_EQ(u64, 0xFFFFFFFFFFFFFFFFull);
    float f32 = 0;
    EXPECT_TRUE(w.GetFloat32(2, f32));
    EXPECT_EQ(f32, 0.25f);
    std::int32_t s32 = 0;
    // 2.5 is cut to 2, which is also why GetBool finds this element true.
    EXPECT_TRUE(w.GetSInt32(3, s32));
    EXPECT_EQ(s32, 2);
    std::int64_t s64 = 0;
    EXPECT_TRUE(w.GetSInt64(7, s64));
    EXPECT_EQ(s64, -2);
    bool b = false;
    EXPECT_TRUE(w.GetBool(6, b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(w.GetBool(3, b)); // a number: read as SInt32, 2 is true
    EXPECT_TRUE(b);
    Data* data = nullptr;
    EXPECT_TRUE(w.GetData(8, data));
    Array* inner = nullptr;
    EXPECT_TRUE(w.GetArray(9, inner));

    // Wrong kinds and indices at or past the count leave the output alone.
    double f64 = 42;
    EXPECT_FALSE(w.GetFloat64(4, f64));
    // Index 10 equals the count, so this is the boundary case; index 4 above is a string and fails
    // by kind.
    EXPECT_FALSE(w.GetFloat64(10, f64));
    EXPECT_EQ(f64, 42);
    String* s = nullptr;
    EXPECT_FALSE(w.GetString(0, s));
    EXPECT_FALSE(w.GetString(10, s));
    EXPECT_EQ(s, nullptr);
    Dictionary* d = nullptr;
    EXPECT_FALSE(w.GetDictionary(4, d));
    // The reads above left b true, so it is reset to make an unwanted write of true visible.
    b = false;
    EXPECT_FALSE(w.GetBool(4, b));
    EXPECT_FALSE(b);
    Value* v = nullptr;
    // GetValueAtIndex takes any kind, so only the index can make it fail.
    EXPECT_FALSE(w.GetValueAtIndex(10, v));
    EXPECT_TRUE(w.GetValueAtIndex(5, v));

    CFArrayWrapper none(nullptr, false, true);
    EXPECT_EQ(none.GetCount(), 0u);
    EXPECT_FALSE(none.GetValueAtIndex(0, v));
}

TEST(CFArrayWrapper, FindsValuesByEquality)
{
    Ref<MutableArray> array = MutableArray::create();
    array->append(String::create("a"));
    array->append(String::create("b"));
    CFArrayWrapper w(array.get(), false, false);

    const Ref<String> b = String::create("b"); // equal, not the same object
    // 9 is neither of the expected results, so the 1 of a hit and the 0 of a miss both prove that
    // the output was written.
    std::int32_t index = 9;
    EXPECT_TRUE(w.HasValue(b.get()));
    EXPECT_TRUE(w.GetIndexOfValue(b.get(), index));
    EXPECT_EQ(index, 1);

    const Ref<String> c = String::create("c");
    index = 9;
    EXPECT_FALSE(w.HasValue(c.get()));
    EXPECT_FALSE(w.GetIndexOfValue(c.get(), index));
    // Unlike the typed getters, a miss writes the output. 0 is also a valid index, so a caller has
    // to go by the return value.
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(w.HasValue(nullptr));

    CFArrayWrapper none(nullptr, false, false);
    EXPECT_FALSE(none.HasValue(b.get()));
}

TEST(CFArrayWrapper, EveryChangeIsRefusedUnlessMutable)
{
    // Index 0 suits both loops below. In the one-element array it is a valid place to set or
    // insert, so the index cannot be the cause of a refusal; in an empty array it equals the
    // count, where Set appends.
    const std::vector<std::function<bool(CFArrayWrapper&)>> changes = {
        [](CFArrayWrapper& w) { return w.AppendValue(Number::fromSInt32(1).get()); },
        [](CFArrayWrapper& w) { return w.AppendString(String::create("s").get()); },
        [](CFArrayWrapper& w) { return w.AppendDictionary(Dictionary::create().get()); },
        [](CFArrayWrapper& w) { return w.AppendSInt32(1); },
        [](CFArrayWrapper& w) { return w.AppendUInt32(1); },
        [](CFArrayWrapper& w) { return w.AppendSInt64(1); },
        [](CFArrayWrapper& w) { return w.AppendUInt64(1); },
        [](CFArrayWrapper& w) { return w.AppendFloat32(1); },
        [](CFArrayWrapper& w) { return w.AppendFloat64(1); },
        [](CFArrayWrapper& w) { return w.SetValueAtIndex(0, Number::fromSInt32(1).get()); },
        [](CFArrayWrapper& w) { return w.SetData(0, Data::create("x", 1).get()); },
        [](CFArrayWrapper& w) { return w.SetDictionary(0, Dictionary::create().get()); },
        [](CFArrayWrapper& w) { return w.SetArray(0, Array::create().get()); },
        [](CFArrayWrapper& w) { return w.SetString(0, String::create("s").get()); },
        [](CFArrayWrapper& w) { return w.SetSInt32(0, 1); },
        [](CFArrayWrapper& w) { return w.SetUInt32(0, 1); },
        [](CFArrayWrapper& w) { return w.SetSInt64(0, 1); },
        [](CFArrayWrapper& w) { return w.SetUInt64(0, 1); },
        [](CFArrayWrapper& w) { return w.SetFloat32(0, 1); },
        [](CFArrayWrapper& w) { return w.SetFloat64(0, 1); },
        [](CFArrayWrapper& w) { return w.InsertValueAtIndex(0, Number::fromSInt32(1).get()); },
        [](CFArrayWrapper& w) { return w.InsertData(0, Data::create("x", 1).get()); },
        [](CFArrayWrapper& w) { return w.InsertDictionary(0, Dictionary::create().get()); },
        [](CFArrayWrapper& w) { return w.InsertArray(0, Array::create().get()); },
        [](CFArrayWrapper& w) { return w.InsertString(0, String::create("s").get()); },
        [](CFArrayWrapper& w) { return w.InsertFloat64(0, 1); },
        [](CFArrayWrapper& w) { return w.InsertFloat32(0, 1); },
        [](CFArrayWrapper& w) { return w.InsertSInt64(0, 1); },
        [](CFArrayWrapper& w) { return w.InsertUInt64(0, 1); },
        [](CFArrayWrapper& w) { return w.InsertSInt32(0, 1); },
        [](CFArrayWrapper& w) { return w.InsertUInt32(0, 1); },
    };
    Ref<MutableArray> mutableArray = MutableArray::create();
    // One known element, so that a Set or Insert that got through would change the contents
    // compared at the end.
    mutableArray->append(String::create("kept"));
    const Ref<Array> before = mutableArray->copy();
    Ref<Array> immutableArray = before->copy();
    for (const auto& change : changes) {
        CFArrayWrapper notMutable(mutableArray.get(), false, false);
        CFArrayWrapper createdImmutable(immutableArray.get(), false, true);
        CFArrayWrapper empty(nullptr, false, true);
        EXPECT_FALSE(change(notMutable));
        EXPECT_FALSE(change(createdImmutable));
        EXPECT_FALSE(change(empty));
    }
    EXPECT_TRUE(mutableArray->equals(*before));
    EXPECT_TRUE(immutableArray->equals(*before));

    for (const auto& change : changes) {
        Ref<MutableArray> target = MutableArray::create();
        CFArrayWrapper w(target.get(), false, true);
        EXPECT_TRUE(change(w));
        // Exactly one element, whether the change appended, inserted or set at the count.
        EXPECT_EQ(target->count(), 1u);
    }
}

TEST(CFValueUtilities, FixedPointNumbersAreTwosComplement)
{
    struct Case32 {
        std::int32_t raw;
        float value;
    };
    // The value is the raw number divided by 65536: 0x18000 is 98304, which gives 1.5. The
    // negative rows mirror the positive ones because the sign covers the whole number, fraction
    // included. INT32_MIN gives the lowest value, -32768.
    for (const Case32& c : {Case32{0x00018000, 1.5f}, Case32{-0x00018000, -1.5f}, Case32{0, 0.0f},
                            Case32{0x00004000, 0.25f}, Case32{-0x00004000, -0.25f},
                            Case32{INT32_MIN, -32768.0f}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(GetFixed32FromNumber(Number::fromSInt32(c.raw).get()), c.value);
    }
    struct Case64 {
        std::int64_t raw;
        double value;
    };
    // Here the divisor is 2^32. A raw -1 is the smallest step below zero, and a double holds it
    // exactly, so plain equality works.
    for (const Case64& c : {Case64{0x180000000LL, 1.5}, Case64{-0x180000000LL, -1.5},
                            Case64{-1, -1.0 / 4294967296.0}, Case64{INT64_MIN, -2147483648.0}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(GetFixed64FromNumber(Number::fromSInt64(c.raw).get()), c.value);
    }
    // A null number reads as 0, which a caller cannot tell from a stored 0.
    EXPECT_EQ(GetFixed32FromNumber(nullptr), 0.0f);
    EXPECT_EQ(GetFixed64FromNumber(nullptr), 0.0);
}

TEST(CFValueUtilities, CopyStringBytesLimitsAndTerminates)
{
    struct Case {
        const char* name;
        const char* text; // null: no string
        // Passed in as the capacity of the buffer in bytes, terminator included.
        std::uint32_t size;
        StringEncoding encoding;
        std::string written;
        // What the call leaves in size: the bytes written, again with the terminator.
        std::uint32_t sizeAfter;
    };
    // A capacity of 5 leaves room for 4 characters and the terminator. In the UTF-8 row with 3
    // bytes, 2 are free for text; a takes one and the next character needs two, so the copy ends
    // after a. ASCII cannot express that character, and the copy stops there without skipping on
    // to z.
    const std::vector<Case> cases = {
        {"10 characters into 5 bytes", "abcdefghij", 5, StringEncoding::Ascii, "abcd", 5},
        {"fits", "abc", 10, StringEncoding::Utf8, "abc", 4},
        {"null string", nullptr, 10, StringEncoding::Utf8, "", 1},
        {"stops before an unconvertible character", "a\xC3\xA9z", 10, StringEncoding::Ascii, "a", 2},
        {"never splits a character", "a\xC3\xA9z", 3, StringEncoding::Utf8, "a", 2},
        {"one byte holds only the terminator", "abc", 1, StringEncoding::Utf8, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<String> string = c.text ? String::create(c.text) : nullptr;
        // Larger than the largest capacity in the table, 10, so the byte at out[c.size] exists and
        // can be inspected.
        char out[16];
        std::memset(out, 'X', sizeof out);
        std::uint32_t size = c.size;
        CopyStringBytes(string.get(), out, size, c.encoding);
        // Building the string from the bare pointer depends on the terminator having been written.
        EXPECT_EQ(std::string(out), c.written);
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(out[c.size], 'X'); // nothing written past the buffer
    }

    char untouched[2] = {'X', 'X'};
    // With no room even for a terminator, nothing may be written and the size has to stay 0.
    std::uint32_t zero = 0;
    CopyStringBytes(String::create("abc").get(), untouched, zero, StringEncoding::Utf8);
    EXPECT_EQ(untouched[0], 'X');
    EXPECT_EQ(zero, 0u);

    // One byte for a, two for the accented character and one for z; the terminator is not counted.
    // The ASCII length ends before the accented character, in line with what CopyStringBytes would
    // copy.
    EXPECT_EQ(GetStringByteLength(String::create("a\xC3\xA9z").get(), StringEncoding::Utf8), 4u);
    EXPECT_EQ(GetStringByteLength(String::create("a\xC3\xA9z").get(), StringEncoding::Ascii), 1u);
    EXPECT_EQ(GetStringByteLength(nullptr, StringEncoding::Utf8), 0u);
}

TEST(CFValueUtilities, CopyStringCharactersCountsUtf16Units)
{
    // The literal is split before b because a hex escape takes in all hex digits that follow, and
    // b is one.
    const Ref<String> clef = String::create("a\xF0\x9D\x84\x9E" "b"); // a, one character as 2 units, b
    struct Case {
        const String* string;
        std::uint32_t count;
        std::uint32_t countAfter;
        std::u16string copied;
    };
    // No terminator is added, so the whole string gives 4 units. A count of 2 cuts through the
    // pair, unlike the byte copy, which keeps characters whole; substr builds that expectation
    // because half a pair cannot be written as a universal character name. A null string writes
    // one zero unit but reports 0.
    const std::vector<Case> cases = {
        {clef.get(), 10, 4, u"a\U0001D11Eb"},
        {clef.get(), 2, 2, std::u16string(u"a\U0001D11E").substr(0, 2)},
        {nullptr, 10, 0, std::u16string(1, u'\0')},
        {clef.get(), 0, 0, u""},
    };
    for (const Case& c : cases) {
        char16_t out[12];
        std::fill(std::begin(out), std::end(out), u'X');
        std::uint32_t count = c.count;
        CopyStringCharacters(c.string, out, count);
        EXPECT_EQ(count, c.countAfter);
        // The length is given explicitly, since the copied text has no terminator to stop at.
        EXPECT_EQ(std::u16string(out, c.copied.size()), c.copied);
        // The unit after the expected text still holds the fill value, so nothing more was
        // written, not even a zero.
        EXPECT_EQ(out[c.copied.size()], u'X');
    }
}

TEST(CFValueUtilities, PrintCFObjectWritesWholeStringsOfAnyScript)
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    // Each character takes 3 bytes in UTF-8, so output cut by a character count, or converted to
    // ASCII, would not match.
    const char* japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
                           "\xE3\x83\x88"; // 7 characters, 21 bytes
    PrintCFObject(f, String::create(japanese).get());
    PrintCFObject(f, String::create("plain").get());
    // The capture spans a single call, so shown holds what the number produced and nothing from
    // the strings before it.
    testing::internal::CaptureStderr();
    PrintCFObject(f, Number::fromSInt32(5).get()); // not a string: shown on the error stream
    const std::string shown = testing::internal::GetCapturedStderr();
    // As with any memory stream, text and size can be relied on only after the close.
    std::fclose(f);
    // Each string is followed by a newline. The number leaves no trace here, because it went to
    // the error stream.
    const std::string expected = std::string(japanese).append("\nplain\n");
    EXPECT_EQ(std::string(text, size), expected);
    std::free(text);
    // Looks for the digit alone, so the wording around it is free to change.
    EXPECT_NE(shown.find('5'), std::string::npos);
}

} // namespace
