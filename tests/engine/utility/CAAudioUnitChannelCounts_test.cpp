/*
 * Checks how CAAudioUnit judges channel counts, for one pair of totals, for a whole scope and for
 * separate counts on each element. Most tests walk a table: a Shape row goes through makeUnit to
 * become an in-process test unit, a CAAudioUnit is wrapped around its raw pointer, and the answer
 * is compared, with describe naming the row on failure. The unit belongs to the test's unique_ptr,
 * so it has to outlive the handle. The last test covers ElementChannelCounts, the container that
 * carries the per-element counts, on its own and when filled from a handle.
 */
#include "engine/utility/CAAudioUnit.h"
#include "support/CAAudioUnitTestUnits.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using korvo::fourcc;
using korvo::au::ChannelInfo;
using korvo::au::Scope;

namespace {

// Rows build this by position, so the member order is part of every table below. Trailing members
// may be left out and keep their defaults: {"aufx", {{1, 2}}} is an effect with one input element,
// one output element and no dynamic scope.
struct Shape {
    // makeUnit reads exactly four characters from here, so a type must not be shorter than that.
    const char* type = "aufx";
    std::vector<ChannelInfo> configs; // empty: no property
    bool dynamicIn = false;
    bool dynamicOut = false;
    std::uint32_t inputs = 1;
    std::uint32_t outputs = 1;
};

std::unique_ptr<cautl::TestUnit> makeUnit(const Shape& s)
{
    cautl::UnitOptions o;
    o.inputs = s.inputs;
    o.outputs = s.outputs;
    // An empty list turns the property off altogether instead of publishing it with no entries, so
    // those rows exercise the rules for units without it.
    o.publishChannels = !s.configs.empty();
    o.channels = s.configs;
    o.dynamicInput = s.dynamicIn;
    o.dynamicOutput = s.dynamicOut;
    // The fifth byte stays zero, which leaves a terminated array for fourcc after the loop has
    // copied the four characters.
    char type[5] = {};
    for (int i = 0; i < 4; ++i)
        type[i] = s.type[i];
    return cautl::MakeTestUnit(fourcc(type), o);
}

// Sizes the container first and then fills it by index, because the sizing constructor takes only
// a count. An empty list gives a container with Count() 0, which the tables use for a side that
// has no elements.
ElementChannelCounts counts(std::initializer_list<std::uint32_t> values)
{
    ElementChannelCounts c(static_cast<std::uint32_t>(values.size()));
    std::uint32_t i = 0;
    for (std::uint32_t v : values)
        c[i++] = v;
    return c;
}

// Gives a row a readable name in failure messages. The {2, -8} shape with a dynamic output becomes
// "aufx [(2,-8)] dyn 01", the two digits being the input and output flags.
std::string describe(const Shape& s)
{
    std::string text = std::string(s.type) + " [";
    for (const ChannelInfo& c : s.configs)
        text += "(" + std::to_string(c.inChannels) + "," + std::to_string(c.outChannels) + ")";
    return text + "] dyn " + std::to_string(s.dynamicIn) + std::to_string(s.dynamicOut);
}

} // namespace

// Pins the rules for one input and output pair. {-1, -1} wants equal counts, so 2 to 2 passes and
// 1 to 2 fails, while {-1, -2} lets the sides differ, as in 5 to 7. A number below -2 is an upper
// limit and counts only when that scope is dynamic: {2, -8} admits 6 outputs, refuses 10, and
// refuses even 6 when the output scope is fixed. A zero on one side leaves the other to decide,
// but 0 to 0 fails against {1, 2}.
TEST(CAAudioUnitChannelCounts, CanDo)
{
    struct Case {
        Shape shape;
        int in, out;
        bool expected;
    } cases[] = {
        {{"aufx", {{-1, -1}}}, 2, 2, true},
        {{"aufx", {{-1, -1}}}, 1, 2, false},
        {{"aufx", {{-1, -1}}}, 0, 6, true},
        {{"aufx", {{1, 2}}}, 1, 2, true},
        {{"aufx", {{1, 2}}}, 0, 2, true},
        {{"aufx", {{1, 2}}}, 1, 0, true},
        {{"aufx", {{1, 2}}}, 2, 2, false},
        {{"aufx", {{1, 2}}}, 0, 0, false},
        {{"aufx", {{2, -8}}, false, true}, 2, 6, true},
        {{"aufx", {{2, -8}}, false, true}, 2, 10, false},
        {{"aufx", {{2, -8}}, false, false}, 2, 6, false},
        {{"aufx", {{2, -8}}, false, true}, 1, 6, false},
        {{"aufx", {{2, -1}}}, 2, 13, true},
        {{"aufx", {{-4, 2}}, true, false}, 3, 2, true},
        {{"aufx", {{-4, 2}}, true, false}, 5, 2, false},
        {{"aufx", {{-1, -2}}}, 5, 7, true},
        {{"aufx", {{-2, -1}}}, 1, 9, true},
        {{"aufx", {{-4, -6}}, true, true}, 4, 6, true},
        {{"aufx", {{-4, -6}}, true, true}, 5, 6, false},
        {{"aufx", {{-4, -6}}, true, false}, 4, 6, false},
        {{"aufx", {{1, 1}, {2, 2}}}, 2, 2, true}, // tried in order
        // Without the property: effects and offline units take in == out.
        {{"aufx", {}}, 2, 2, true},
        {{"aufx", {}}, 1, 2, false},
        {{"auol", {}}, 3, 3, true},
        {{"aumu", {}}, 2, 2, false},
        {{"aumu", {}}, 0, 2, false},
    };
    for (const Case& c : cases) {
        // Declared before the handle so that it is destroyed after it; the handle only borrows the
        // pointer.
        auto unit = makeUnit(c.shape);
        CAAudioUnit handle(unit.get());
        EXPECT_EQ(handle.CanDo(c.in, c.out), c.expected) << describe(c.shape) << " in " << c.in << " out " << c.out;
    }

    // Support does not depend on the property alone. Effects and offline units count as supported
    // without it because they fall back to equal counts, whereas "aumu" has no such fallback and
    // needs a published list.
    struct Support {
        Shape shape;
        bool supports;
    } support[] = {{{"aumu", {{0, 2}}}, true}, {{"aufx", {}}, true}, {{"auol", {}}, true}, {{"aumu", {}}, false}};
    for (const Support& s : support) {
        auto unit = makeUnit(s.shape);
        EXPECT_EQ(CAAudioUnit(unit.get()).SupportsChannelCounts(), s.supports) << describe(s.shape);
    }
}

// A scope is dynamic only when its element count can be written and a configuration allows a
// variable total there. The total is the limit as a positive number, 8 for -8, or -1 when a
// wildcard sets no limit. In the {1, 1}, {-1, -2} row the second entry decides, so the search must
// not stop at the first.
TEST(CAAudioUnitChannelCounts, DynamicScopes)
{
    struct Case {
        Shape shape;
        Scope scope;
        bool dynamic;
        int total;
    } cases[] = {
        {{"aufx", {{2, -8}}, false, true}, Scope::output, true, 8},
        {{"aufx", {{2, -8}}, false, true}, Scope::input, false, 0},
        {{"aufx", {{2, -8}}, false, false}, Scope::output, false, 0}, // element count not writable
        {{"aufx", {{-6, 2}}, true, false}, Scope::input, true, 6},
        {{"aufx", {{1, 1}, {-1, -2}}, true, true}, Scope::output, true, -1},
        {{"aufx", {{-2, -1}}, true, false}, Scope::input, true, -1},
        {{"aufx", {}, true, true}, Scope::input, false, 0}, // no configurations
    };
    for (const Case& c : cases) {
        auto unit = makeUnit(c.shape);
        // Reset for each row, so a total left by an earlier row cannot satisfy a later one.
        int total = 0;
        EXPECT_EQ(CAAudioUnit(unit.get()).IsScopeDynamic(c.scope, &total), c.dynamic) << describe(c.shape);
        EXPECT_EQ(total, c.total) << describe(c.shape);
    }
}

TEST(CAAudioUnitChannelCounts, ConfigureDynamicScope)
{
    auto limited = makeUnit({"aufx", {{2, -8}}, false, true});
    CAAudioUnit handle(limited.get());
    // Three elements of 4 channels make 12, above the limit of 8 that {2, -8} sets on the output
    // scope.
    const std::uint32_t tooMany[3] = {4, 4, 4};
    EXPECT_EQ(handle.ConfigureDynamicScope(Scope::output, 3, tooMany, 48000), -10851);
    std::uint32_t elements = 0;
    handle.GetElementCount(Scope::output, &elements);
    EXPECT_EQ(elements, 1u); // nothing changed

    // 2 + 3 = 5 channels stay within the limit of 8. The unequal counts also show that each
    // element gets its own entry and not a shared one.
    const std::uint32_t fits[2] = {2, 3};
    ASSERT_EQ(handle.ConfigureDynamicScope(Scope::output, 2, fits, 48000), 0);
    handle.GetElementCount(Scope::output, &elements);
    EXPECT_EQ(elements, 2u);
    for (std::uint32_t i = 0; i < 2; ++i) {
        CAStreamBasicDescription f;
        ASSERT_EQ(handle.GetFormat(Scope::output, i, f), 0);
        EXPECT_EQ(f.mChannelsPerFrame, fits[i]);
        // The sample layout is the same for 2 and 3 channels: 4 bytes per frame, because each
        // channel of a non-interleaved format has its own buffer.
        EXPECT_EQ(f.mFormatFlags, 41u);
        EXPECT_EQ(f.mBytesPerFrame, 4u);
        EXPECT_EQ(f.mSampleRate, 48000.0);
    }
    // The input scope is not dynamic in this shape, so the call fails with a different status from
    // the one for too many channels.
    EXPECT_EQ(handle.ConfigureDynamicScope(Scope::input, 1, fits, 48000), -10879);

    // A wildcard configuration sets no limit.
    auto unlimited = makeUnit({"aufx", {{-1, -2}}, false, true});
    EXPECT_EQ(CAAudioUnit(unlimited.get()).ConfigureDynamicScope(Scope::output, 3, tooMany, 44100), 0);
}

// Extends the pair check to whole scopes. With fixed scopes the element counts must match the
// unit's and each distinct input and output pair must be admitted: inputs {2, 2, 1} with output
// {2} need both {2, 2} and {1, 2}. With a dynamic scope its sum is held against the limit, so {8,
// 0} just fits -8, and the fixed side is checked by itself: output 3 fails against {-8, 2}
// although the inputs total only 3.
TEST(CAAudioUnitChannelCounts, CanDoPerElementChannels)
{
    struct Case {
        Shape shape;
        ElementChannelCounts inputs, outputs;
        bool expected;
    } cases[] = {
        // Neither scope dynamic: every distinct pair must be admitted.
        {{"aufx", {{2, 2}, {1, 2}}, false, false, 3, 1}, counts({2, 2, 1}), counts({2}), true},
        {{"aufx", {{2, 2}}, false, false, 3, 1}, counts({2, 2, 1}), counts({2}), false},
        {{"aufx", {{2, 2}, {1, 2}}, false, false, 3, 1}, counts({2, 2}), counts({2}), false}, // element counts differ
        {{"aufx", {{2, 2}}}, counts({}), counts({}), false},
        {{"augn", {{0, 2}}, false, false, 0, 2}, counts({}), counts({2, 2}), true},
        {{"augn", {{0, 2}}, false, false, 0, 2}, counts({}), counts({2, 1}), false},
        // Dynamic scopes: limits, then each distinct count of the other side alone.
        {{"aufx", {{-8, 2}}, true, false, 3, 1}, counts({2, 2, 2}), counts({2}), true},
        {{"aufx", {{-8, 2}}, true, false, 3, 1}, counts({4, 4, 1}), counts({2}), false}, // 9 > 8
        {{"aufx", {{-8, 2}}, true, false, 3, 1}, counts({1, 1, 1}), counts({3}), false},
        {{"aufx", {{2, -8}}, false, true, 1, 2}, counts({2}), counts({4, 4}), true},
        {{"aufx", {{2, -8}}, false, true, 1, 2}, counts({1}), counts({4, 4}), false},
        {{"aufx", {{-8, -8}}, true, true, 2, 2}, counts({4, 4}), counts({8, 0}), true},
        // An unlimited wildcard configuration refuses nothing.
        {{"aufx", {{-1, -2}}, true, true, 2, 2}, counts({6, 6}), counts({16, 16}), true},
        // Without the property.
        {{"aufx", {}, false, false, 1, 1}, counts({2}), counts({2}), true},
        {{"aufx", {}, false, false, 1, 1}, counts({2}), counts({1}), false},
        {{"augn", {}, false, false, 0, 1}, counts({}), counts({2}), true}, // the current format has 2
        {{"augn", {}, false, false, 0, 1}, counts({}), counts({1}), false},
        {{"aumx", {}, false, false, 1, 1}, counts({2}), counts({2}), false},
    };
    for (const Case& c : cases) {
        auto unit = makeUnit(c.shape);
        EXPECT_EQ(CAAudioUnit(unit.get()).CanDoPerElementChannels(c.inputs, c.outputs), c.expected)
            << describe(c.shape) << " inputs " << c.inputs.Count() << " outputs " << c.outputs.Count();
    }
}

// Small sets live inside the object and large ones on the heap. Assignment has to cross that
// border in both directions, taking over the count and values as well as the kind of storage.
TEST(CAAudioUnitChannelCounts, ElementChannelCounts)
{
    ElementChannelCounts many(12);
    EXPECT_TRUE(many.IsOnHeap());
    // Each entry differs, so the later check on index 11 proves that the copy reached the last
    // element.
    for (std::uint32_t i = 0; i < 12; ++i)
        many[i] = i;
    ElementChannelCounts few = counts({1, 2, 3});
    EXPECT_FALSE(few.IsOnHeap());
    few = many;
    EXPECT_EQ(few.Count(), 12u);
    EXPECT_TRUE(few.IsOnHeap());
    EXPECT_EQ(few[11], 11u);
    few = counts({5});
    EXPECT_FALSE(few.IsOnHeap());
    EXPECT_EQ(few.Count(), 1u);
    // The limit is inclusive: a sum of 5 fits in 5 but not in 4. An empty set sums to 0 and so
    // fits in 0.
    EXPECT_TRUE(few.FitsInTotal(5));
    EXPECT_FALSE(few.FitsInTotal(4));
    EXPECT_TRUE(ElementChannelCounts().FitsInTotal(0));

    auto unit = makeUnit({"aufx", {{-8, 2}}, true, false, 3, 1});
    CAAudioUnit handle(unit.get());
    // Changes only element 1, so the container read back must hold a 2 at index 0 and a 1 at index
    // 1, which shows that each element is asked separately.
    handle.SetNumberChannels(Scope::input, 1, 1);
    const ElementChannelCounts read(handle, Scope::input);
    ASSERT_EQ(read.Count(), 3u);
    EXPECT_EQ(read[0], 2u);
    EXPECT_EQ(read[1], 1u);
    EXPECT_EQ(ElementChannelCounts(CAAudioUnit(), Scope::input).Count(), 0u); // unreadable: empty
}
