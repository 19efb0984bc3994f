/*
 * Pins down the rules of the value types: who owns a reference, when two values are equal, how
 * numbers and strings convert, and how collections react to changes and bad arguments. The rules
 * lean on one another. Equality must agree with hashing for values to work as set keys, array
 * searches use that same equality, and checked casts decide whether a typed getter returns a value
 * or null. Reference counts are compared exactly, so an extra temporary reference in a test
 * changes the expected numbers.
 */
#include "platform/core/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

using namespace korvo::core;

TEST(ValueRefCount, OwnershipIsExact)
{
    Ref<String> s = String::create("gain");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->retainCount(), 1u);

    {
        Ref<String> copy = s;
        EXPECT_EQ(s->retainCount(), 2u);
        Ref<Value> base = std::move(copy); // a move transfers, it does not add
        EXPECT_EQ(s->retainCount(), 2u);
        EXPECT_FALSE(copy);
    }
    EXPECT_EQ(s->retainCount(), 1u);

    // Collections hold one reference per place; getters borrow.
    Ref<MutableDictionary> d = MutableDictionary::create();
    Ref<MutableArray> a = MutableArray::create();
    d->set("name", s);
    a->append(s);
    a->append(s);
    // One reference is held by s, one by the dictionary and two by the array, which counts the
    // same object once for each place.
    EXPECT_EQ(s->retainCount(), 4u);
    EXPECT_EQ(d->get("name"), s.get());
    EXPECT_EQ(s->retainCount(), 4u);
    d->set("name", String::create("other")); // replacing releases the old value
    a->remove(0);
    // Two are left: s itself and the one remaining place in the array.
    EXPECT_EQ(s->retainCount(), 2u);
    a = nullptr; // the last reference to the array releases what it holds
    EXPECT_EQ(s->retainCount(), 1u);

    // detach hands the one reference to a caller who releases by hand; adopt takes it back.
    String* raw = s.detach();
    EXPECT_EQ(raw->retainCount(), 1u);
    // The count is now 2, one from detach and one added by hand. Adopt takes over the first
    // without adding, so the release below pays back only the second.
    raw->retain();
    Ref<String> again = Ref<String>::adopt(raw);
    EXPECT_EQ(again->retainCount(), 2u);
    raw->release();
    EXPECT_EQ(again->retainCount(), 1u);

    // A shallow copy shares its values.
    Ref<MutableDictionary> holder = MutableDictionary::create();
    holder->set("k", again);
    Ref<Dictionary> copy = holder->copy();
    // The three holders are again, the original dictionary and its copy.
    EXPECT_EQ(again->retainCount(), 3u);
    EXPECT_FALSE(copy->isMutable());
}

TEST(ValueEquality, DeepValueEquality)
{
    // Distinct objects with the same text are equal, and hash alike.
    Ref<String> a = String::create("Bus 1");
    Ref<String> b = String::create(std::string("Bus ") + "1");
    EXPECT_NE(a.get(), b.get());
    EXPECT_TRUE(equal(a.get(), b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(equal(a.get(), String::create("Bus 2").get()));

    // Numbers compare by value across types; booleans are not numbers.
    struct Case {
        Ref<Number> x, y;
        bool same;
    };
    // Comparison must be exact, not made by converting one side to the other's type. INT64_MAX is
    // 2^63 - 1 and would round up to 2^63 as a double, and UINT64_MAX has the same bits as -1, yet
    // both pairs differ. 0.5 is exact in both real types, while 0.1f widened to double is not 0.1.
    // NaN equals NaN here, unlike with the built-in operator.
    const Case cases[] = {
        {Number::fromSInt32(2), Number::fromFloat64(2.0), true},
        {Number::fromSInt32(2), Number::fromUInt64(2), true},
        {Number::fromFloat32(0.5f), Number::fromFloat64(0.5), true},
        {Number::fromFloat32(0.1f), Number::fromFloat64(0.1), false},
        {Number::fromSInt32(-1), Number::fromUInt32(0xFFFFFFFFu), false},
        {Number::fromUInt64(UINT64_MAX), Number::fromSInt64(-1), false},
        {Number::fromSInt64(INT64_MAX), Number::fromFloat64(9223372036854775808.0), false},
        {Number::fromUInt64(1ull << 63), Number::fromFloat64(9223372036854775808.0), true},
        {Number::fromFloat64(2.5), Number::fromSInt32(2), false},
        {Number::fromFloat64(std::nan("")), Number::fromFloat64(std::nan("")), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equal(c.x.get(), c.y.get()), c.same) << c.x->description() << " vs " << c.y->description();
        // Equal values must hash alike even when their number types differ, or a hash set would
        // miss them.
        if (c.same) {
            EXPECT_EQ(c.x->hash(), c.y->hash()) << c.x->description();
        }
    }
    // Taken as unsigned 32-bit, -3 would be 4294967293 and sort above 1, so the sign has to be
    // respected.
    EXPECT_EQ(Number::fromSInt32(-3)->compare(*Number::fromUInt32(1)), -1);
    EXPECT_EQ(Number::fromFloat64(2.5)->compare(*Number::fromSInt32(2)), 1);
    EXPECT_FALSE(equal(Boolean::create(true).get(), Number::fromSInt32(1).get()));
    EXPECT_TRUE(equal(Boolean::create(false).get(), Boolean::create(false).get()));

    // Collections compare element by element, whatever their mutability.
    Ref<MutableDictionary> d1 = MutableDictionary::create();
    d1->set("n", Number::fromSInt32(7));
    d1->set("list", Array::create({String::create("x"), Data::create("\x01\x02", 2)}));
    // The same entries in another order, in an immutable dictionary and with 7 stored as a real,
    // must still give an equal value and hash.
    Ref<Dictionary> d2 = Dictionary::create(
        {{"list", Array::create({String::create("x"), Data::create("\x01\x02", 2)})}, {"n", Number::fromFloat64(7)}});
    EXPECT_TRUE(equal(*d1, *d2));
    EXPECT_EQ(d1->hash(), d2->hash());
    d1->set("n", Number::fromSInt32(8));
    EXPECT_FALSE(equal(*d1, *d2));
    EXPECT_FALSE(equal(Array::create().get(), Dictionary::create().get()));
    EXPECT_TRUE(equal(nullptr, nullptr));
    EXPECT_FALSE(equal(nullptr, d2.get()));

    // Usable as keys of a hash set.
    std::unordered_set<Ref<Value>, ValueHash, ValueEqual> set;
    set.insert(String::create("a"));
    set.insert(Number::fromSInt32(3));
    // The lookup uses a newly created string, so it succeeds by content and not by address.
    EXPECT_EQ(set.count(String::create("a")), 1u);
    EXPECT_EQ(set.count(Number::fromFloat64(3.0)), 1u);
    EXPECT_EQ(set.count(Number::fromFloat64(3.5)), 0u);
}

TEST(ValueNumber, ConversionsBetweenTypes)
{
    struct Case {
        const char* what;
        Ref<Number> n;
        std::int32_t s32;
        std::uint32_t u32;
        std::int64_t s64;
        std::uint64_t u64;
        double f64;
    };
    // Integers read as a narrower type keep their low bits: 2^31 + 5 becomes 0x80000005, which is
    // INT32_MIN + 5 when signed. Reals drop their fraction and stop at the limits of the target,
    // so 3e9 reads as INT32_MAX but fits UInt32. A negative real read as unsigned gives the bits
    // of the signed result: -2.75 becomes -2, then 0xFFFFFFFE, and -1e30 becomes INT32_MIN, then
    // 0x80000000.
    const Case cases[] = {
        {"UInt32 all ones", Number::fromUInt32(0xFFFFFFFFu), -1, 0xFFFFFFFFu, 0xFFFFFFFFll, 0xFFFFFFFFull, 4294967295.0},
        {"SInt32 -1", Number::fromSInt32(-1), -1, 0xFFFFFFFFu, -1, UINT64_MAX, -1.0},
        {"flag bit", Number::fromUInt32(0x80000000u), INT32_MIN, 0x80000000u, 0x80000000ll, 0x80000000ull,
         2147483648.0},
        {"SInt64 2^31+5", Number::fromSInt64((1ll << 31) + 5), INT32_MIN + 5, 0x80000005u, (1ll << 31) + 5,
         (1ull << 31) + 5, 2147483653.0},
        {"real truncates", Number::fromFloat64(-2.75), -2, 0xFFFFFFFEu, -2, std::uint64_t(-2), -2.75},
        {"Float32 truncates", Number::fromFloat32(3.9f), 3, 3, 3, 3, double(3.9f)},
        {"huge real saturates", Number::fromFloat64(1e30), INT32_MAX, UINT32_MAX, INT64_MAX, UINT64_MAX, 1e30},
        {"real below every limit", Number::fromFloat64(-1e30), INT32_MIN, 0x80000000u, INT64_MIN, 1ull << 63, -1e30},
        {"real in UInt32 range", Number::fromFloat64(3e9), INT32_MAX, 3000000000u, 3000000000ll, 3000000000ull, 3e9},
        {"NaN gives zero", Number::fromFloat64(std::nan("")), 0, 0, 0, 0, std::nan("")},
        {"UInt64 max", Number::fromUInt64(UINT64_MAX), -1, 0xFFFFFFFFu, -1, UINT64_MAX, 18446744073709551615.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.n->sint32(), c.s32);
        EXPECT_EQ(c.n->uint32(), c.u32);
        EXPECT_EQ(c.n->sint64(), c.s64);
        EXPECT_EQ(c.n->uint64(), c.u64);
        // NaN never compares equal to itself, so the plain comparison would fail for that row.
        if (std::isnan(c.f64)) {
            EXPECT_TRUE(std::isnan(c.n->float64()));
        } else {
            EXPECT_EQ(c.n->float64(), c.f64);
        }
    }

    // The type is remembered; a Float32 reads back bit-exact.
    EXPECT_EQ(Number::fromUInt32(5)->numberType(), NumberType::UInt32);
    EXPECT_TRUE(Number::fromFloat32(1)->isReal());
    EXPECT_FALSE(Number::fromSInt64(1)->isReal());
    const float f = 0.1f;
    const float back = Number::fromFloat32(f)->float32();
    // Comparing the bytes is stricter than ==, which would accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(&f, &back, sizeof f), 0);
    EXPECT_EQ(Number::fromFloat64(0.1)->float32(), 0.1f);
    EXPECT_EQ(Number::fromSInt32(-7)->float32(), -7.0f);
}

TEST(ValueString, Utf16AndByteConversions)
{
    // "Ré" + U+1D11E (two UTF-16 units, four UTF-8 bytes)
    Ref<String> s = String::create("R\xC3\xA9\xF0\x9D\x84\x9E");
    ASSERT_TRUE(s);
    // R and é take one unit each, and the last character takes a surrogate pair.
    EXPECT_EQ(s->utf16Length(), 4u);
    EXPECT_EQ(s->utf16(), std::u16string(u"R\u00e9\U0001D11E"));
    char16_t units[3] = {};
    EXPECT_EQ(s->copyUtf16(units), 3u); // min(count, length)
    EXPECT_EQ(units[0], u'R');
    // Copying by units may split a pair: the third unit is the high surrogate without its partner,
    // whereas the byte conversions below keep characters whole.
    EXPECT_EQ(units[2], 0xD834);
    EXPECT_EQ(s->copyUtf16({}), 0u);

    // Lossless conversion: whole characters only, stop at the first that does not fit.
    EXPECT_EQ(s->byteLength(StringEncoding::Utf8), 7u);
    // ASCII has no é, so the length covers only the R before it.
    EXPECT_EQ(s->byteLength(StringEncoding::Ascii), 1u);
    char buf[8] = {};
    EXPECT_EQ(s->copyBytes(StringEncoding::Utf8, std::span(buf, 2)), 1u); // "é" needs two more
    // The result counts bytes, not characters: R takes one and é two, and the four bytes of the
    // last character would need a buffer of seven.
    EXPECT_EQ(s->copyBytes(StringEncoding::Utf8, std::span(buf, 6)), 3u); // the last needs four
    EXPECT_EQ(std::string(buf, 3), "R\xC3\xA9");
    EXPECT_EQ(s->copyBytes(StringEncoding::Ascii, buf), 1u);

    Ref<String> ten = String::create("0123456789", StringEncoding::Ascii);
    char four[5] = {};
    // All four bytes go to text and none is kept for a terminator, so the check below passes the
    // length itself.
    EXPECT_EQ(ten->copyBytes(StringEncoding::Ascii, std::span(four, 4)), 4u);
    EXPECT_EQ(std::string(four, 4), "0123");

    // Text that is not valid in its encoding makes no string.
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xFF"})
        EXPECT_FALSE(String::create(bad)) << bad;
    EXPECT_FALSE(String::create("caf\xC3\xA9", StringEncoding::Ascii));
    // A high surrogate must be followed by a low one, and x is not.
    EXPECT_FALSE(String::fromUtf16(u"\xD800x"));
    Ref<String> fromUnits = String::fromUtf16(u"R\u00e9\U0001D11E");
    ASSERT_TRUE(fromUnits);
    EXPECT_TRUE(equal(*fromUnits, *s));
    // Ordering goes character by character, not by numeric value: 1 sorts before 9, which puts
    // "Bus 10" first.
    EXPECT_LT(String::create("Bus 10")->compare(*String::create("Bus 9")), 0);
}

TEST(ValueCollections, ChangesAndLookups)
{
    Ref<MutableArray> a = MutableArray::create();
    // Null is refused and leaves the array as it was, so the next append lands at index 0.
    EXPECT_FALSE(a->append(nullptr));
    a->append(String::create("a"));
    a->append(Number::fromSInt32(3));
    EXPECT_TRUE(a->set(2, String::create("c")));  // index == count appends
    // The array holds three elements by now, so index 3 would append but 4 would leave a gap.
    EXPECT_FALSE(a->set(4, String::create("x"))); // past the end
    EXPECT_TRUE(a->insert(1, String::create("b")));
    EXPECT_TRUE(a->insert(99, String::create("z"))); // far past the end appends
    // The order is now a, b, 3, c, z.
    ASSERT_EQ(a->count(), 5u);
    EXPECT_EQ(a->get<String>(1)->utf8(), "b");
    // A typed getter returns null both for a value of another type and, as in the next check, for
    // an index past the end.
    EXPECT_EQ(a->get<String>(2), nullptr); // a number
    EXPECT_EQ(a->at(5), nullptr);
    // The search goes by value equality, so the real 3.0 finds the integer 3.
    EXPECT_EQ(a->indexOf(*Number::fromFloat64(3.0)), 2);
    EXPECT_TRUE(a->contains(*String::create("z")));
    EXPECT_EQ(a->indexOf(*String::create("missing")), -1);

    Ref<MutableDictionary> d = MutableDictionary::create();
    EXPECT_FALSE(d->set("k", nullptr));
    d->set("b", a);
    d->set(*String::create("a"), Boolean::create(true));
    // "b" was set first, so the keys do not follow the order of insertion.
    EXPECT_EQ(d->keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(d->get<Boolean>("a")->value());
    EXPECT_EQ(d->get<Number>("a"), nullptr);
    // The dictionary keeps the array object itself, not a copy of it.
    EXPECT_EQ(d->get<Array>("b"), a.get());
    EXPECT_EQ(d->get("none"), nullptr);
    EXPECT_TRUE(d->remove("a"));
    // The result tells whether the key was there, so a second removal reports false.
    EXPECT_FALSE(d->remove("a"));

    // Checked casts honour mutability: a collection made immutable stays so.
    Ref<Value> frozen = d->copy();
    EXPECT_TRUE(valueCast<Dictionary>(frozen));
    EXPECT_FALSE(valueCast<MutableDictionary>(frozen));
    EXPECT_FALSE(valueCast<Array>(frozen));
    Ref<MutableDictionary> thawed = valueCast<Dictionary>(frozen)->mutableCopy();
    // Going through the base type makes the cast judge the object itself and not the declared type
    // of the reference.
    EXPECT_TRUE(valueCast<MutableDictionary>(Ref<Value>(thawed)));
    EXPECT_TRUE(equal(*thawed, *frozen));
    EXPECT_FALSE(Array::create({nullptr, String::create("x")})->empty());
    // Null elements are left out when the array is built, so two arguments give one element.
    EXPECT_EQ(Array::create({nullptr, String::create("x")})->count(), 1u);
}
