/*
 * Checks how components are registered, searched, versioned, removed and opened, with each test
 * working on a Registry of its own and not the shared one. Adding a component yields a pointer,
 * which the tests then use as its identity when they compare search results. A zero field in a
 * search pattern matches anything, while a description with a zero second field cannot be
 * registered. Opening runs the component's factory, and the unit that results points back to its
 * component.
 */
#include "platform/audiounit/Registry.h"
#include "platform/audiounit/UnitBase.h"

#include <gtest/gtest.h>

using namespace korvo;
using namespace korvo::au;

namespace {

// The least a unit needs in order to be opened. The tests do not render it, so process() has
// nothing to do.
class Plain final : public UnitBase {
public:
    explicit Plain(const ComponentDescription& d) : UnitBase(d, 1, 1) {}

protected:
    Status process(RenderContext&) override { return status::ok; }
};

// Builds the unit from the component's own description, which is why an opened instance can be
// compared with its component later.
Component::Factory plain()
{
    return [](const Component& c) { return std::make_unique<Plain>(c.description()); };
}

TEST(Registry, WildcardSearchFollowsRegistrationOrder)
{
    Registry r;
    const FourCC acme = fourcc("acme"), zork = fourcc("zork");
    // The last argument is the version. It is left out for synth and echo, so asking synth for one
    // below fails.
    const Component* fuzz = r.add({componentType::effect, fourcc("fuzz"), acme}, "Acme: Fuzz Box", plain(), 3);
    const Component* synth = r.add({componentType::musicDevice, fourcc("syn1"), acme}, "Acme:   Synth", plain());
    const Component* delay = r.add({componentType::effect, fourcc("dely"), zork}, "Zork: Delay", plain(), 7);
    const Component* echo = r.add({componentType::effect, fourcc("echo"), acme}, "Acme:", plain());
    ASSERT_TRUE(fuzz && synth && delay && echo);

    struct Case {
        ComponentDescription pattern;
        std::vector<const Component*> expected;
    };
    const Case cases[] = {
        {{0, 0, 0}, {fuzz, synth, delay, echo}},
        {{componentType::effect, 0, 0}, {fuzz, delay, echo}},
        {{componentType::effect, 0, acme}, {fuzz, echo}},
        {{0, fourcc("dely"), 0}, {delay}},
        {{componentType::musicDevice, fourcc("dely"), 0}, {}},
        {{0, 0, fourcc("none")}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.findAll(c.pattern), c.expected);
        // findNext walks the same sequence.
        std::vector<const Component*> walked;
        // Starts without a position and passes each result back in to get the one after it, until
        // null marks the end.
        for (const Component* it = r.findNext(c.pattern); it; it = r.findNext(c.pattern, it))
            walked.push_back(it);
        EXPECT_EQ(walked, c.expected);
        EXPECT_EQ(r.count(c.pattern), c.expected.size());
    }

    // Names split at the first ':' with spaces skipped.
    EXPECT_EQ(fuzz->manufacturerName(), "Acme");
    EXPECT_EQ(fuzz->unitName(), "Fuzz Box");
    EXPECT_EQ(synth->unitName(), "Synth");
    EXPECT_EQ(echo->manufacturerName(), "Acme");
    EXPECT_EQ(echo->unitName(), "");
    const Component* bare = r.add({componentType::effect, fourcc("bare"), zork}, "No Colon", plain());
    EXPECT_EQ(bare->manufacturerName(), "");
    EXPECT_EQ(bare->unitName(), "");

    // Versions: 0 with the value, -192 when there is none.
    std::uint32_t version = 99;
    EXPECT_EQ(delay->version(version), status::ok);
    EXPECT_EQ(version, 7u);
    // A failed query leaves the output alone: version still holds the 7 read from delay.
    EXPECT_EQ(synth->version(version), status::resourceNotFound);
    EXPECT_EQ(version, 7u);

    // A removed component is hidden, also from iteration that started before it.
    EXPECT_TRUE(r.remove(delay));
    // The component can be removed once; a second attempt reports false. The pointer itself is
    // still used below, to show that opening it is refused.
    EXPECT_FALSE(r.remove(delay));
    EXPECT_EQ(r.findAll({componentType::effect, 0, 0}), (std::vector<const Component*>{fuzz, echo, bare}));
    // Continues from fuzz, past the place where delay stood, and lands on echo.
    EXPECT_EQ(r.findNext({componentType::effect, 0, 0}, fuzz), echo);
    std::unique_ptr<Unit> unit;
    EXPECT_EQ(r.open(*delay, unit), status::componentNotFound);
}

TEST(Registry, RegistrationRefusesIncompleteOrDuplicateDescriptions)
{
    Registry r;
    const ComponentDescription d{componentType::effect, fourcc("gain"), fourcc("acme")};
    EXPECT_NE(r.add(d, "Acme: Gain", plain()), nullptr);
    // The name differs but the description is the same, and it is the description that must be
    // unique.
    EXPECT_EQ(r.add(d, "Acme: Gain again", plain()), nullptr);
    EXPECT_EQ(r.add({componentType::effect, 0, fourcc("acme")}, "Acme: Wild", plain()), nullptr);
    EXPECT_EQ(r.add({componentType::effect, fourcc("none"), fourcc("acme")}, "Acme: No Factory", nullptr), nullptr);

    int runs = 0;
    // Counts its runs: the second request under the same key returns false and leaves the count at
    // 1.
    auto hook = [&](Registry&) { ++runs; };
    EXPECT_TRUE(r.ensureRegistered("provider", hook));
    EXPECT_FALSE(r.ensureRegistered("provider", hook));
    EXPECT_EQ(runs, 1);
}

TEST(Registry, OpenedInstancesKnowTheirComponent)
{
    Registry r;
    const Component* gain = r.add({componentType::effect, fourcc("gain"), fourcc("acme")}, "Acme: Gain", plain());
    // The factory throws a status, and open() hands that number back as its result instead of
    // letting the exception through.
    const Component* broken = r.add({componentType::effect, fourcc("brkn"), fourcc("acme")}, "Acme: Broken",
                                    [](const Component&) -> std::unique_ptr<Unit> { throw Status(-10875); });
    // A factory that returns no unit counts as a failure, even though nothing was thrown.
    const Component* empty = r.add({componentType::effect, fourcc("empt"), fourcc("acme")}, "Acme: Empty",
                                   [](const Component&) { return std::unique_ptr<Unit>(); });

    std::unique_ptr<Unit> a, b;
    ASSERT_EQ(r.open(*gain, a), status::ok);
    ASSERT_EQ(gain->open(b), status::ok);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->component(), gain);
    EXPECT_EQ(a->description(), gain->description());

    std::unique_ptr<Unit> c;
    // The pattern fits all three components; gain was registered first, so it is the one opened.
    EXPECT_EQ(r.open(ComponentDescription{componentType::effect, 0, fourcc("acme")}, c), status::ok);
    EXPECT_EQ(c->component(), gain);
    EXPECT_EQ(r.open(ComponentDescription{componentType::mixer, 0, 0}, c), status::componentNotFound);
    EXPECT_EQ(r.open(*broken, c), -10875);
    EXPECT_EQ(r.open(*empty, c), status::generalFailure);

    // A component of another registry is not this one's to open.
    Registry other;
    // The same component opened without trouble through its own registry above.
    EXPECT_EQ(other.open(*gain, c), status::componentNotFound);
}

} // namespace
