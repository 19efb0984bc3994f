/*
 * Checks two units that route channels without mixing them: one copies a single input to two
 * outputs, the other lays two inputs side by side in one output. Each test sets the stream
 * formats, attaches constant sources, initializes and then renders single output elements,
 * comparing every sample with the source's constants. Widths that do not fit together are accepted
 * one by one by setFormat and refused only by initialize, so the refusal checks look there.
 */
#include "platform/units/SideChainUnits.h"

#include "UnitsTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::Merger;
using korvo::units::Splitter;
using namespace korvo::units::testing;

namespace {

constexpr double rate = 48000;

// Asks for the property's size first and then reads that many bytes. A unit that does not answer
// the size query gives an empty list, which the callers' size checks turn into a failure.
std::vector<ChannelInfo> channelInfo(Unit& unit)
{
    std::uint32_t size = 0;
    if (unit.getPropertyInfo(property::supportedNumChannels, Scope::global, 0, &size, nullptr) != status::ok)
        return {};
    std::vector<ChannelInfo> configs(size / sizeof(ChannelInfo));
    unit.getProperty(property::supportedNumChannels, Scope::global, 0, configs.data(), &size);
    return configs;
}

TEST(SplitterTest, BothOutputsCarryTheInputFromOnePullPerTimeStamp)
{
    Splitter splitter;
    ConstantSource source{{0.25f, -0.75f}};
    for (Element e = 0; e < 2; ++e)
        ASSERT_EQ(splitter.setFormat(Scope::output, e, canonicalFormat(rate, 2)), status::ok);
    ASSERT_EQ(splitter.setFormat(Scope::input, 0, canonicalFormat(rate, 2)), status::ok);
    ASSERT_EQ(splitter.setRenderCallback(0, source.callback()), status::ok);
    ASSERT_EQ(splitter.initialize(), status::ok);

    for (int cycle = 0; cycle < 2; ++cycle) {
        // Output 1 is rendered first, so the shared pull cannot depend on output 0 leading. Both
        // elements get the same time stamp, which is what lets the second one reuse the input.
        for (Element e : {1u, 0u}) {
            Rendered r = renderElement(splitter, e, 2, sampleTimeStamp(128.0 * cycle), 128);
            ASSERT_EQ(r.status, status::ok);
            for (float v : r.channels[0])
                ASSERT_EQ(v, 0.25f);
            for (float v : r.channels[1])
                ASSERT_EQ(v, -0.75f);
        }
        // One pull after the first cycle and two after the second, although four renders have been
        // made by then.
        EXPECT_EQ(source.pulls, cycle + 1);
    }
    ASSERT_EQ(splitter.reset(), status::ok);
    // Time stamp 128 was already rendered in the second cycle, so without the reset this would be
    // served from the kept input and the count would stay at 2.
    renderElement(splitter, 0, 2, sampleTimeStamp(128.0), 128);
    EXPECT_EQ(source.pulls, 3);
}

TEST(SplitterTest, EveryElementMustHaveTheInputsWidth)
{
    Splitter splitter;
    const auto configs = channelInfo(splitter);
    ASSERT_EQ(configs.size(), 1u);
    // The pair -1 and -1 stands for any width, as long as input and output have the same one.
    EXPECT_EQ(configs[0].inChannels, -1);
    EXPECT_EQ(configs[0].outChannels, -1);

    std::uint32_t count = 0;
    ASSERT_EQ(splitter.getElementCount(Scope::output, count), status::ok);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(splitter.getElementCount(Scope::input, count), status::ok);
    EXPECT_EQ(count, 1u);

    ASSERT_EQ(splitter.setFormat(Scope::input, 0, canonicalFormat(rate, 1)), status::ok);
    ASSERT_EQ(splitter.setFormat(Scope::output, 0, canonicalFormat(rate, 1)), status::ok);
    ASSERT_EQ(splitter.setFormat(Scope::output, 1, canonicalFormat(rate, 2)), status::ok);
    // Output 1 is stereo while the input and output 0 are mono. The refusal leaves the unit
    // usable: correcting that one format is enough for the next initialize to succeed.
    EXPECT_EQ(splitter.initialize(), status::formatNotSupported);
    ASSERT_EQ(splitter.setFormat(Scope::output, 1, canonicalFormat(rate, 1)), status::ok);
    EXPECT_EQ(splitter.initialize(), status::ok);
}

TEST(SplitterTest, AMissingInputIsAnError)
{
    Splitter splitter;
    // Initializing needs no source; the lack of one shows only when rendering.
    ASSERT_EQ(splitter.initialize(), status::ok);
    EXPECT_EQ(renderElement(splitter, 0, 2, sampleTimeStamp(0), 64).status, status::noConnection);
}

TEST(MergerTest, OutputIsTheChainFollowedByTheSideChain)
{
    struct Case {
        std::uint32_t chain, side;
        bool sideConnected;
    };
    // The last row leaves the side chain without a callback: the render must still succeed, with
    // silence in the side chain's channels.
    const Case cases[] = {{1, 1, true}, {2, 2, true}, {3, 3, true}, {2, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chain << "+" << c.side << (c.sideConnected ? "" : " unconnected"));
        Merger merger;
        ConstantSource chain, side;
        // Chain values rise from 1 and side values fall from -0.5, so every channel is distinct
        // and a swapped or shifted one shows. With 3 + 3, output channel 4 must carry side value
        // 1, which is -1.5.
        for (std::uint32_t i = 0; i < c.chain; ++i)
            chain.values.push_back(1.0f + float(i));
        for (std::uint32_t i = 0; i < c.side; ++i)
            side.values.push_back(-0.5f - float(i));
        ASSERT_EQ(merger.setFormat(Scope::input, 0, canonicalFormat(rate, c.chain)), status::ok);
        ASSERT_EQ(merger.setFormat(Scope::input, 1, canonicalFormat(rate, c.side)), status::ok);
        ASSERT_EQ(merger.setFormat(Scope::output, 0, canonicalFormat(rate, c.chain + c.side)), status::ok);
        ASSERT_EQ(merger.setRenderCallback(0, chain.callback()), status::ok);
        if (c.sideConnected) {
            ASSERT_EQ(merger.setRenderCallback(1, side.callback()), status::ok);
        }
        ASSERT_EQ(merger.initialize(), status::ok);

        Rendered r = renderElement(merger, 0, c.chain + c.side, sampleTimeStamp(0), 64);
        ASSERT_EQ(r.status, status::ok);
        for (std::uint32_t ch = 0; ch < c.chain + c.side; ++ch) {
            const float expected = ch < c.chain ? chain.values[ch]
                                   : c.sideConnected ? side.values[ch - c.chain]
                                                     : 0.0f;
            for (float v : r.channels[ch])
                ASSERT_EQ(v, expected) << "channel " << ch;
        }
    }
}

TEST(MergerTest, PublishesEqualWidthPairsAndRefusesAnOutputOfAnotherWidth)
{
    Merger merger;
    const auto configs = channelInfo(merger);
    ASSERT_EQ(configs.size(), std::size_t(Merger::maxPublishedChannels));
    for (std::size_t i = 0; i < configs.size(); ++i) {
        // Entry i pairs a width of i + 1 on each input with twice that on the output: 1 to 2, 2 to
        // 4, 3 to 6.
        EXPECT_EQ(configs[i].inChannels, std::int16_t(i + 1));
        EXPECT_EQ(configs[i].outChannels, std::int16_t(2 * (i + 1)));
    }
    // The default configuration (mono chain and side chain into stereo) initialises.
    EXPECT_EQ(merger.initialize(), status::ok);
    merger.uninitialize();
    // Each output differs from the sum of its inputs: 2 against 4, 2 against 3, and 4 against 3.
    // As initialize fails each time, the next row can set its formats with no uninitialize
    // between.
    const struct {
        std::uint32_t chain, side, out;
    } refused[] = {{2, 2, 2}, {1, 2, 2}, {2, 1, 4}};
    for (const auto& c : refused) {
        ASSERT_EQ(merger.setFormat(Scope::input, 0, canonicalFormat(rate, c.chain)), status::ok);
        ASSERT_EQ(merger.setFormat(Scope::input, 1, canonicalFormat(rate, c.side)), status::ok);
        ASSERT_EQ(merger.setFormat(Scope::output, 0, canonicalFormat(rate, c.out)), status::ok);
        EXPECT_EQ(merger.initialize(), status::formatNotSupported) << c.chain << "+" << c.side << "->" << c.out;
    }
}

} // namespace
