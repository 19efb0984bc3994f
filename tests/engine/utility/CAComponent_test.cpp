#include "engine/utility/CAComponentDescription.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using korvo::fourcc;

namespace {

std::string printedDescription(const CAComponentDescription& d)
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    d.Print(f);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

} // namespace

TEST(CAComponentDescription, WildcardMatching)
{
    const CAComponentDescription delay(fourcc("aufx"), fourcc("dely"), fourcc("acme"));
    struct Case {
        CAComponentDescription pattern;
        CAComponentDescription component;
        bool matches;
    } cases[] = {
        {CAComponentDescription(), delay, true},
        {CAComponentDescription(fourcc("aufx"), 0, fourcc("acme")), delay, true},
        {CAComponentDescription(fourcc("aufx"), 0, fourcc("acme")),
         CAComponentDescription(fourcc("aufx"), fourcc("verb"), fourcc("othr")), false},
        {CAComponentDescription(fourcc("aufx"), fourcc("dely"), 0),
         CAComponentDescription(fourcc("aumu"), fourcc("dely"), fourcc("acme")), false},
        {delay, CAComponentDescription(0, fourcc("dely"), 0), true}, // 0 on either side
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.pattern.Matches(c.component), c.matches) << printedDescription(c.pattern);
    }
    // Flags and mask take no part.
    CAComponentDescription flagged = delay;
    flagged.componentFlags = 7;
    flagged.componentFlagsMask = 3;
    EXPECT_TRUE(flagged.Matches(delay));
    EXPECT_EQ(CAComponentDescription().componentFlags, 0u);
    EXPECT_EQ(delay.componentFlagsMask, 0u);
}

TEST(CAComponentDescription, EffectAndAudioUnitTypes)
{
    struct Case {
        const char type[5];
        bool effect;
        bool au;
    } cases[] = {
        {"aufx", true, true},  {"aumf", true, true},  {"aupn", true, true},  {"aufc", false, true},
        {"aumu", false, true}, {"aumx", false, true}, {"auol", false, true}, {"auou", false, true},
        {"augn", false, false}, {"abcd", false, false},
    };
    for (const Case& c : cases) {
        const CAComponentDescription d(fourcc(c.type), 0, 0);
        EXPECT_EQ(d.IsEffect(), c.effect) << c.type;
        EXPECT_EQ(d.IsAU(), c.au) << c.type;
    }
}

TEST(CAComponentDescription, FourCharCodesAndPrint)
{
    struct Case {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {fourcc("aufx"), "aufx"},
        {0x00010203, "0x00010203"},
        {fourcc("abc\\"), "0x6162635C"}, // a backslash forces the hex form
        {fourcc("dls "), "dls "},
        {0x61FF6263, "0x61FF6263"},
    };
    for (const Case& c : cases) {
        char out[11];
        EXPECT_STREQ(FormatFourCharCode(c.code, out), c.text);
    }
    CAComponentDescription d(fourcc("aufx"), 0x00000001, fourcc("acme"));
    d.componentFlags = 0x10;
    EXPECT_EQ(printedDescription(d), "ComponentDescription: aufx - 0x00000001 - acme, 0x10, 0x0\n");
}
