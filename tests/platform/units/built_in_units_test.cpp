/*
 * Checks the built-in units at two levels: first as registry entries, then as nodes of a running
 * graph. The graph tests share one order: add nodes, set the formats at both ends of each
 * connection, set parameters, connect, initialize, then call cycle on the capture unit, which
 * pulls the chain behind it. Captured samples are compared with values computed from a frame
 * counter that runs on across blocks, so a lost or repeated block shows up as a wrong sample.
 * Nodes are added by description, so the units have to be registered first.
 */
#include "platform/units/BuiltInUnits.h"
#include "platform/units/MatrixMixer.h"
#include "platform/units/SideChainUnits.h"

#include "platform/audiounit/Graph.h"
#include "platform/audiounit/Registry.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

using namespace korvo;
using namespace korvo::au;
using korvo::units::MatrixMixer;
using korvo::units::Merger;
using korvo::units::Splitter;

namespace {

// Used both for the stream formats and for the expected sine values, so the two stay in step when
// it changes.
constexpr double rate = 48000;

TEST(BuiltInUnitsTest, RegistersEachBuiltInOnceUnderItsCodes)
{
    Registry registry;
    korvo::units::registerBuiltIns(registry);
    // The second call is deliberate: the counts of 1 below hold only if registering again adds no
    // duplicate entries.
    korvo::units::registerBuiltIns(registry);

    const struct {
        ComponentDescription description;
        const char* name;
    } expected[] = {
        {{fourcc("aumx"), fourcc("mxmx"), fourcc("nrva")}, "Norva: MatrixMixer"},
        {{fourcc("aufc"), fourcc("splt"), fourcc("nrva")}, "Norva: Splitter"},
        {{fourcc("aufc"), fourcc("merg"), fourcc("nrva")}, "Norva: Merger"},
        {{fourcc("aupn"), fourcc("pan2"), fourcc("nrva")}, "Norva: Stereo Panner"},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(registry.count(e.description), 1u);
        // The lookup is a fatal check because the lines after it dereference c.
        const Component* c = registry.find(e.description);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->name(), e.name);
        std::unique_ptr<Unit> unit;
        ASSERT_EQ(registry.open(*c, unit), status::ok);
        EXPECT_EQ(unit->description(), e.description);
        // An opened unit points back to the very Component it came from, not to an equal copy.
        EXPECT_EQ(unit->component(), c);
    }
    std::unique_ptr<Unit> unit;
    // A 0 in a description acts as a wildcard. Here the manufacturer is left open, and the cast
    // proves which class was built.
    ASSERT_EQ(registry.open({componentType::mixer, fourcc("mxmx"), 0}, unit), status::ok);
    EXPECT_NE(dynamic_cast<MatrixMixer*>(unit.get()), nullptr);
    ASSERT_EQ(registry.open({componentType::formatConverter, fourcc("merg"), 0}, unit), status::ok);
    EXPECT_NE(dynamic_cast<Merger*>(unit.get()), nullptr);
    // With the subtype left open, the splitter and the merger both match, which gives 2; the mixer
    // and the panner have other types.
    EXPECT_EQ(registry.count({componentType::formatConverter, 0, builtInManufacturer}), 2u);
}

class BuiltInGraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once for the suite and fills the registry that Graph::addNode searches, while each
        // test still gets a fresh graph.
        korvo::units::registerBuiltIns();
        korvo::testunits::registerTestUnits();
    }

    Graph graph;

    NodeID add(const ComponentDescription& d)
    {
        NodeID node = 0;
        // A fatal assertion can't be used in a function that returns a value, so a failed add is
        // recorded and the test goes on with whatever node holds, 0 if nothing was written.
        EXPECT_EQ(graph.addNode(d, &node), status::ok);
        return node;
    }
    void format(NodeID node, Scope scope, Element element, std::uint32_t channels)
    {
        // A fatal failure here leaves only this helper; the calling test carries on with its next
        // line.
        ASSERT_EQ(graph.unit(node)->setFormat(scope, element, canonicalFormat(rate, channels)), status::ok);
    }
    void volume(NodeID mixer, Element element, float value)
    {
        // The element number selects which gain is set: a crosspoint (input channel, output
        // channel) or the master, all in the global scope.
        ASSERT_EQ(graph.unit(mixer)->setParameter(parameter::matrixVolume, Scope::global, element, value), status::ok);
    }
    void sineSettings(NodeID sine, float frequency, float amplitude)
    {
        ASSERT_EQ(graph.unit(sine)->setParameter(testunits::param::frequency, Scope::global, 0, frequency), status::ok);
        ASSERT_EQ(graph.unit(sine)->setParameter(testunits::param::amplitude, Scope::global, 0, amplitude), status::ok);
    }
    // The cast is unchecked, so node must be one that was added as testunits::capture.
    testunits::CaptureUnit& capture(NodeID node) { return *static_cast<testunits::CaptureUnit*>(graph.unit(node)); }
};

// Gains multiply along the path. Left is crosspoint 1.0 times master 0.5, so 0.5 of the sine;
// right is 0.5 times 0.5, so 0.25.
TEST_F(BuiltInGraphTest, SineThroughTheMixerReachesTheCaptureBlockByBlock)
{
    const NodeID sine = add(testunits::sine);
    const NodeID mixer = add(MatrixMixer::componentDescription);
    const NodeID out = add(testunits::capture);
    format(sine, Scope::output, 0, 1);
    format(mixer, Scope::input, 0, 1);
    format(mixer, Scope::output, 0, 2);
    format(out, Scope::input, 0, 2);
    format(out, Scope::output, 0, 2);
    sineSettings(sine, 1000, 0.8f);
    volume(mixer, MatrixMixer::crosspointElement(0, 0), 1.0f);
    volume(mixer, MatrixMixer::crosspointElement(0, 1), 0.5f);
    volume(mixer, MatrixMixer::masterElement, 0.5f);
    ASSERT_EQ(graph.connectNodeInput(sine, 0, mixer, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(mixer, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);

    // n isn't reset between blocks: the second block starts at frame 64, so the sine must continue
    // its phase across render calls.
    std::uint64_t n = 0;
    for (int block = 0; block < 8; ++block) {
        ASSERT_EQ(capture(out).cycle(64), status::ok);
        for (std::uint32_t i = 0; i < 64; ++i, ++n) {
            const float s = testunits::SineUnit::sample(n, 1000, 0.8, rate);
            ASSERT_NEAR(capture(out).channel(0)[i], 0.5f * s, 1e-6f) << "frame " << n;
            ASSERT_NEAR(capture(out).channel(1)[i], 0.25f * s, 1e-6f) << "frame " << n;
        }
    }
}

TEST_F(BuiltInGraphTest, SplitterOutputsMixedAgainHearTheSourceOncePerCycle)
{
    // Both splitter outputs feed the mixer: were the sine pulled twice per
    // cycle, the second copy would run ahead by a block.
    const NodeID sine = add(testunits::sine);
    const NodeID split = add(Splitter::componentDescription);
    const NodeID mixer = add(MatrixMixer::componentDescription);
    const NodeID out = add(testunits::capture);
    format(sine, Scope::output, 0, 1);
    format(split, Scope::input, 0, 1);
    format(split, Scope::output, 0, 1);
    format(split, Scope::output, 1, 1);
    // The second input element has to exist before it can be given a format or a connection.
    ASSERT_EQ(graph.unit(mixer)->setElementCount(Scope::input, 2), status::ok);
    format(mixer, Scope::input, 0, 1);
    format(mixer, Scope::input, 1, 1);
    format(mixer, Scope::output, 0, 2);
    format(out, Scope::input, 0, 2);
    format(out, Scope::output, 0, 2);
    sineSettings(sine, 440, 1.0f);
    volume(mixer, MatrixMixer::crosspointElement(0, 0), 1.0f);
    // Crosspoints count input channels across all input elements: element 0 is mono, so channel 1
    // is the only channel of element 1. Left therefore carries splitter output 0 and right carries
    // output 1, each on its own.
    volume(mixer, MatrixMixer::crosspointElement(1, 1), 1.0f);
    ASSERT_EQ(graph.connectNodeInput(sine, 0, split, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(split, 0, mixer, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(split, 1, mixer, 1), status::ok);
    ASSERT_EQ(graph.connectNodeInput(mixer, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);

    std::uint64_t n = 0;
    for (int block = 0; block < 4; ++block) {
        ASSERT_EQ(capture(out).cycle(128), status::ok);
        for (std::uint32_t i = 0; i < 128; ++i, ++n) {
            // Both sides are held to the same frame number. With a second pull, one side would
            // hold sample 128 at frame 0, where sample 0 is expected.
            const float s = testunits::SineUnit::sample(n, 440, 1.0, rate);
            ASSERT_NEAR(capture(out).channel(0)[i], s, 1e-6f) << "frame " << n;
            ASSERT_NEAR(capture(out).channel(1)[i], s, 1e-6f) << "frame " << n;
        }
    }
}

// Output channels are filled in input order: the mono chain on input 0 becomes channel 0 and the
// mono side chain on input 1 becomes channel 1. Two different signals make a swap or a mix
// visible.
TEST_F(BuiltInGraphTest, MergerJoinsChainAndSideChainChannels)
{
    const NodeID sine = add(testunits::sine);
    const NodeID dc = add(testunits::dc);
    const NodeID merge = add(Merger::componentDescription);
    const NodeID out = add(testunits::capture);
    format(sine, Scope::output, 0, 1);
    format(dc, Scope::output, 0, 1);
    format(merge, Scope::input, 0, 1);
    format(merge, Scope::input, 1, 1);
    format(merge, Scope::output, 0, 2);
    format(out, Scope::input, 0, 2);
    format(out, Scope::output, 0, 2);
    sineSettings(sine, 440, 1.0f);
    ASSERT_EQ(graph.unit(dc)->setParameter(testunits::param::level, Scope::global, 0, 0.25f), status::ok);
    ASSERT_EQ(graph.connectNodeInput(sine, 0, merge, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(dc, 0, merge, 1), status::ok);
    ASSERT_EQ(graph.connectNodeInput(merge, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);

    std::uint64_t n = 0;
    for (int block = 0; block < 3; ++block) {
        ASSERT_EQ(capture(out).cycle(64), status::ok);
        for (std::uint32_t i = 0; i < 64; ++i, ++n) {
            ASSERT_NEAR(capture(out).channel(0)[i], testunits::SineUnit::sample(n, 440, 1.0, rate), 1e-6f);
            // 0.25 has an exact float value and should pass through without any arithmetic, so
            // equality is tested without a tolerance.
            ASSERT_EQ(capture(out).channel(1)[i], 0.25f);
        }
    }
}

} // namespace
