/*
 * Checks component descriptions by themselves and components looked up in the registry. The
 * description tests cover wildcard matching, type classes and printed text, and need no
 * registration. The component tests first call registerNamedUnits, then look units up by their
 * codes, load names on demand and compare names, versions and reference counts. The registry
 * outlives a single test, so the checks allow for units registered more than once or by other
 * tests.
 */
#include "engine/utility/CAComponent.h"
#include "engine/utility/CAComponentDescription.h"
#include "support/CAAudioUnitTestUnits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

using korvo::fourcc;

namespace {

// Takes anything that has Print(FILE*) and catches the output in memory instead of a file.
template <class Printable>
std::string printed(const Printable& p)
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    p.Print(f);
    // open_memstream guarantees `text` and `size` only after a flush or close, so the stream is
    // closed before they are read. The buffer then belongs to the caller, who frees it once it is
    // copied.
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

// Keeps a missing string apart from an empty one: "Acme:" has the unit name "", while
// "NoColonHere" has none and gives "<null>".
std::string str(const korvo::core::String* s) { return s ? s->utf8() : "<null>"; }

const korvo::au::ComponentDescription kFuzz{fourcc("aufx"), fourcc("fuzz"), cautl::kManufacturer};
const korvo::au::ComponentDescription kBare{fourcc("aufx"), fourcc("bare"), cautl::kManufacturer};
const korvo::au::ComponentDescription kPlain{fourcc("aufx"), fourcc("plai"), cautl::kManufacturer};
const korvo::au::ComponentDescription kSynth{fourcc("aumu"), fourcc("synt"), cautl::kManufacturer};

// Called by several tests, so the same descriptions get registered repeatedly; the enumeration
// test checks that "fuzz" still turns up once.
void registerNamedUnits()
{
    // The last argument is the version that GetResourceVersion hands back. kPlain is registered
    // without one, which leads to -192 below.
    cautl::RegisterTestUnit(kFuzz, "Acme:   Fuzz", {}, 0x00010203);
    cautl::RegisterTestUnit(kBare, "Acme:");
    cautl::RegisterTestUnit(kPlain, "NoColonHere");
    cautl::RegisterTestUnit(kSynth, "Acme: Synth", cautl::Shape(0, 1));
}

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
    // Fields are compared one by one and zero accepts anything. The third case fails although its
    // subtype is a wildcard, because acme and othr differ; the fourth fails on the type.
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
    // The effect types here are a subset of the audio unit types: "aufc" is an audio unit but no
    // effect, and "augn" is neither.
    struct Case {
        // Four letters and the terminating zero.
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
    // A code prints as text only when its four bytes all qualify. The space in "dls " does, while
    // the byte FF in 0x61FF6263 turns the whole code into hex.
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
        // Room for the longest form: "0x", eight hex digits and the terminating zero make 11.
        char out[11];
        EXPECT_STREQ(FormatFourCharCode(c.code, out), c.text);
    }
    // Each code picks its own form, so text and hex can stand in one line. The flags print as hex
    // without padding.
    CAComponentDescription d(fourcc("aufx"), 0x00000001, fourcc("acme"));
    d.componentFlags = 0x10;
    EXPECT_EQ(printedDescription(d), "ComponentDescription: aufx - 0x00000001 - acme, 0x10, 0x0\n");
}

TEST(CAComponent, NamesAreSplitAtTheFirstColon)
{
    registerNamedUnits();
    // Spaces after the colon are dropped, so "Acme:   Fuzz" gives "Fuzz". Without a colon neither
    // part exists, though the whole name does.
    struct Case {
        korvo::au::ComponentDescription description;
        const char* whole;
        const char* manufacturer;
        const char* unit;
    } cases[] = {
        {kFuzz, "Acme:   Fuzz", "Acme", "Fuzz"},
        {kBare, "Acme:", "Acme", ""},
        {kPlain, "NoColonHere", "<null>", "<null>"},
    };
    for (const Case& c : cases) {
        CAComponent component(c.description.type, c.description.subType, c.description.manufacturer);
        ASSERT_TRUE(component.IsValid()) << c.whole;
        EXPECT_EQ(component.GetCompName(), nullptr); // loaded on demand
        component.LoadNames();
        EXPECT_EQ(str(component.GetCompName()), c.whole);
        EXPECT_EQ(str(component.GetManufacturerName()), c.manufacturer);
        EXPECT_EQ(str(component.GetAUName()), c.unit);
        component.LoadInfoString();
        EXPECT_EQ(str(component.GetInfoString()), "A unit of the utility tests");
    }
}

TEST(CAComponent, CopiesShareTheNameStrings)
{
    registerNamedUnits();
    // A plain pointer that holds no reference, so it may be used only while `original` keeps the
    // string alive.
    korvo::core::String* name = nullptr;
    std::uint32_t alone = 0;
    {
        CAComponent original(kFuzz.type, kFuzz.subType, kFuzz.manufacturer);
        original.LoadNames();
        name = original.GetCompName();
        // Later counts are compared with this one, so it does not matter how many other holders
        // the string has.
        alone = name->retainCount();
        {
            CAComponent copy(original);
            CAComponent assigned;
            assigned = copy;
            EXPECT_EQ(copy.GetCompName(), name);
            // One more reference for `copy` and one for `assigned`; the text itself is not
            // duplicated.
            EXPECT_EQ(name->retainCount(), alone + 2);
            EXPECT_EQ(assigned.GetAUName(), original.GetAUName());
            copy.LoadNames(); // already loaded: the same strings
            EXPECT_EQ(copy.GetCompName(), name);
        }
        // Both copies have gone out of scope and given their references back.
        EXPECT_EQ(name->retainCount(), alone);
    }
}

TEST(CAComponent, LookupEnumerationAndInstances)
{
    registerNamedUnits();
    // Not found: no component, the pattern kept.
    CAComponent missing(fourcc("aufx"), fourcc("none"), cautl::kManufacturer);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(missing.Desc().componentSubType, fourcc("none"));
    // 77 is a marker: if it is still there after a failed call, the output was not written.
    std::uint32_t version = 77;
    EXPECT_EQ(missing.GetResourceVersion(&version), 1);
    missing.LoadNames();
    EXPECT_EQ(missing.GetCompName(), nullptr);

    // Found through a wildcard: the full description.
    CAComponent first(0, fourcc("fuzz"), cautl::kManufacturer);
    ASSERT_TRUE(first.IsValid());
    EXPECT_EQ(first.Desc().componentType, fourcc("aufx"));

    // Enumeration in registration order, each found once.
    const CAComponentDescription mine(fourcc("aufx"), 0, cautl::kManufacturer);
    std::vector<std::uint32_t> subtypes;
    // Each step searches on from the component `c` names and ends with an invalid one. The new
    // object is built from &c before the assignment replaces `c`.
    for (CAComponent c(mine, nullptr); c.IsValid(); c = CAComponent(mine, &c))
        subtypes.push_back(c.Desc().componentSubType);
    // More than three is fine, since other tests may register effects under the same manufacturer.
    ASSERT_GE(subtypes.size(), 3u);
    EXPECT_EQ(std::count(subtypes.begin(), subtypes.end(), fourcc("fuzz")), 1);
    EXPECT_LT(std::find(subtypes.begin(), subtypes.end(), fourcc("fuzz")),
              std::find(subtypes.begin(), subtypes.end(), fourcc("plai")));

    // Versions: the registry's, or -192 with the output untouched.
    EXPECT_EQ(first.GetResourceVersion(&version), 0);
    EXPECT_EQ(version, 0x00010203u);
    version = 77;
    EXPECT_EQ(CAComponent(kPlain.type, kPlain.subType, kPlain.manufacturer).GetResourceVersion(&version), -192);
    EXPECT_EQ(version, 77u);

    // From an open instance.
    std::unique_ptr<korvo::au::Unit> unit;
    // `unit` owns the opened instance and has to outlive the lookup that takes its plain pointer.
    ASSERT_EQ(first.GetComponent()->open(unit), 0);
    CAComponent fromInstance(unit.get());
    EXPECT_EQ(fromInstance.GetComponent(), first.GetComponent());
    EXPECT_TRUE(fromInstance.Desc().Matches(first.Desc()));
}

TEST(CAComponent, Print)
{
    registerNamedUnits();
    CAComponent c(kFuzz.type, kFuzz.subType, kFuzz.manufacturer);
    const std::string bare = printed(c);
    EXPECT_EQ(bare.find(", Manu:"), std::string::npos); // names not loaded
    c.LoadNames();
    const std::string text = printed(c);
    // rfind with position 0 tests for a prefix. What stands between it and the names is left
    // unchecked.
    EXPECT_EQ(text.rfind("CAComponent: ", 0), 0u);
    EXPECT_NE(text.find(", Manu:Acme, Name:Fuzz, ComponentDescription: aufx - fuzz - cutl, 0x0, 0x0\n"),
              std::string::npos)
        << text;
}
