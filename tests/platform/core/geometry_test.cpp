/*
 * Checks the brace text of points, sizes, rectangles and ranges both ways: exact output, exact
 * read-back and refusal of malformed text.
 */
#include "platform/core/Geometry.h"

#include <gtest/gtest.h>

using namespace korvo::core;

TEST(GeometryText, FormatsAndParsesEachForm)
{
    EXPECT_EQ(formatRect({{0, 0}, {0, 0}}), "{{0, 0}, {0, 0}}");
    EXPECT_EQ(formatRect({{10.5, -20}, {640, 480.25}}), "{{10.5, -20}, {640, 480.25}}");
    EXPECT_EQ(formatSize({1e6, 0.1}), "{1000000, 0.1}");
    // Negative zero loses its sign in the text.
    EXPECT_EQ(formatPoint({-0.0, 3}), "{0, 3}");
    // The second number is 2^64 - 1, which a double would round to 2^64.
    EXPECT_EQ(formatRange({2, 18446744073709551615ull}), "{2, 18446744073709551615}");

    // Every written form reads back exactly.
    const Rect r{{1.0 / 3.0, -7.25}, {1024, 768}};
    EXPECT_EQ(parseRect(formatRect(r)), r);
    const Size s{0.1, 1e-9};
    EXPECT_EQ(parseSize(formatSize(s)), s);
    EXPECT_EQ(parsePoint(formatPoint({5, 6})), (Point{5, 6}));
    EXPECT_EQ(parseRange(formatRange({3, 4})), (Range{3, 4}));

    // White space is free; signs and exponents are accepted.
    EXPECT_EQ(parseRect(" { {1,2} ,{ 3 , 4 } } "), (Rect{{1, 2}, {3, 4}}));
    EXPECT_EQ(parseSize("{+1.5e2,-2}"), (Size{150, -2}));

    // Each string must fail as a size and as a rectangle; "{1, 2, 3}" has one number too many for
    // a size.
    for (const char* bad : {"", "{1, 2", "{1 2}", "{1, 2} x", "{{1, 2}, {3}}", "{a, b}", "{1, 2, 3}", "{inf, 1}",
                            "{nan, 1}"}) {
        EXPECT_FALSE(parseSize(bad)) << bad;
        EXPECT_FALSE(parseRect(bad)) << bad;
    }
    EXPECT_FALSE(parseRange("{-1, 2}"));
    EXPECT_FALSE(parseRange("{1.5, 2}"));
    EXPECT_FALSE(parsePoint("{{1, 2}, {3, 4}}"));
}
