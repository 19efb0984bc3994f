/*
 * Checks the gain matrix that MatrixMixMap builds between two channel layouts. The first test
 * compares whole matrices for layout pairs that need reordering, folding down or spreading, and
 * the second checks that a failing call reports the right status and leaves the gains alone. The
 * last test compares the engine's description of standard layouts with the platform's table, on
 * which the routing by label depends.
 */
#include "engine/MatrixMixMap.h"

#include "engine/PanningLaw.h"
#include "platform/audiounit/ChannelLayouts.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace layouts = korvo::au::layouts;
using korvo::ChannelDescription;

// The gains are compared exactly, so this has to be the same float that the map writes.
constexpr float h = 0.70710677f; // -3 dB

// rows[i][j] is the gain from input i to output j. The test takes the matrix size from rows, so
// there must be at least one row and all rows need the same length.
struct MapCase {
    const char* name;
    layouts::LayoutBytes input, output;
    std::vector<std::vector<float>> rows; // one row of output gains per input channel
};

// Builds a layout from labels alone: tag 0 with descriptions that have no flags and no position,
// so that a channel can be routed by nothing but its label or its index.
layouts::LayoutBytes Labels(std::initializer_list<std::uint32_t> labels)
{
    std::vector<ChannelDescription> d;
    for (std::uint32_t l : labels)
        d.push_back(ChannelDescription{l, 0, {0, 0, 0}});
    return layouts::make(0, d);
}

TEST(MatrixMixMap, RoutesByLabelAndFoldsWhatTheOutputLacks)
{
    const auto mono = layouts::make(0x640001), stereo = layouts::make(0x650002), quad = layouts::make(0x6C0004);
    const auto fiveOneA = layouts::make(0x790006); // L R C LFE Ls Rs
    const auto fiveOneC = layouts::make(0x7B0006); // L C R Ls Rs LFE
    const auto threeB = layouts::make(0x720003);   // C L R
    // A channel that the output has too goes there at gain 1. In "5.1 down to stereo" the centre
    // is split as {h, h}, which keeps its power (h * h * 2 = 1), the surrounds join their own side
    // and the LFE is dropped. Where labels offer no match, as with discrete channels or outputs
    // all labelled 100, input i goes to output i, and an input beyond the last output gets zeros.
    const std::vector<MapCase> cases = {
        {"reordered labels", fiveOneA, fiveOneC,
         {{1, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 1, 0, 0, 0, 0},
          {0, 0, 0, 0, 0, 1}, {0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 1, 0}}},
        {"three channels reordered", layouts::make(0x710003), threeB, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}},
        {"5.1 down to stereo", fiveOneA, stereo, {{1, 0}, {0, 1}, {h, h}, {0, 0}, {1, 0}, {0, 1}}},
        {"5.1 down to quad", fiveOneA, quad,
         {{1, 0, 0, 0}, {0, 1, 0, 0}, {h, h, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        {"quad down to stereo", quad, stereo, {{1, 0}, {0, 1}, {1, 0}, {0, 1}}},
        {"hexagonal down to stereo", layouts::make(0x6E0006), stereo,
         {{1, 0}, {0, 1}, {1, 0}, {0, 1}, {h, h}, {h, h}}},
        {"7.1 down to 5.1", layouts::make(0x800008), fiveOneA,
         {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0},
          {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}},
        {"stereo up to 5.1", stereo, fiveOneA, {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}}},
        {"mono into the centre", mono, fiveOneA, {{0, 0, 1, 0, 0, 0}}},
        {"mono into stereo", mono, stereo, {{h, h}}},
        {"stereo into mono", stereo, mono, {{h}, {h}}},
        {"centre surround into stereo", Labels({9}), stereo, {{h, h}}},
        {"discrete channels by index", layouts::make(0x930003), stereo, {{1, 0}, {0, 1}, {0, 0}}},
        {"speakers placed by coordinates", stereo, Labels({100, 100, 100}), {{1, 0, 0}, {0, 1, 0}}},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t m = std::uint32_t(c.rows.size()), n = std::uint32_t(c.rows[0].size());
        // One element more than the map needs, filled with a value that is no gain, shows a write
        // past the end.
        std::vector<float> gains(m * n + 1, -9);
        ASSERT_EQ(MatrixMixMap(layouts::view(c.input), m, layouts::view(c.output), n, gains.data()),
                  korvo::status::ok);
        for (std::uint32_t i = 0; i < m; ++i)
            for (std::uint32_t j = 0; j < n; ++j)
                EXPECT_EQ(gains[i * n + j], c.rows[i][j]) << "input " << i << " output " << j;
        EXPECT_EQ(gains[m * n], -9) << "wrote past the map";
    }
}

TEST(MatrixMixMap, FailsWithoutWritingForLayoutsItCannotMap)
{
    const auto stereo = layouts::make(0x650002);
    const auto empty = layouts::make(0);
    const auto unknown = layouts::make(0x650003);
    const auto wide = layouts::make(0x930021); // 33 channels
    struct Case {
        const char* name;
        // The layouts are pointers into the byte buffers declared above, which therefore have to
        // outlive the table.
        const korvo::ChannelLayout* input;
        std::uint32_t inputs;
        const korvo::ChannelLayout* output;
        std::uint32_t outputs;
        korvo::Status expected;
    };
    const Case cases[] = {
        {"count differs from the layout", layouts::view(stereo), 3, layouts::view(stereo), 2,
         kPanningUnsupportedFormatError},
        {"empty output layout", layouts::view(stereo), 2, layouts::view(empty), 6, kPanningUnsupportedFormatError},
        {"no channels", layouts::view(empty), 0, layouts::view(stereo), 2, kPanningUnsupportedFormatError},
        {"unknown tag", layouts::view(unknown), 3, layouts::view(stereo), 2, kPanningUnknownTagError},
        {"too many channels", layouts::view(wide), 33, layouts::view(stereo), 2, kPanningUnsupportedFormatError},
        {"no output", layouts::view(stereo), 2, nullptr, 2, korvo::status::badArgument},
    };
    for (const Case& c : cases) {
        // The largest map asked for is 33 x 2 = 66 gains, so even a call that wrongly writes stays
        // inside the 80 and is caught by the comparison below.
        std::vector<float> gains(80, -9);
        EXPECT_EQ(MatrixMixMap(c.input, c.inputs, c.output, c.outputs, gains.data()), c.expected) << c.name;
        EXPECT_EQ(gains, std::vector<float>(80, -9)) << c.name;
    }
}

// The standard layouts are described in one table, the platform's: what the
// panning law and the mix map read is exactly that, for every standard tag.
TEST(MatrixMixMap, StandardLayoutsComeFromTheOnePlatformTable)
{
    // Counts the tags that were really compared. Without it the loops would also pass if both
    // sides refused every tag. 47 is one channel count for each number from 100 to 146.
    int described = 0;
    for (std::uint32_t number = 100; number <= 146; ++number) {
        for (std::uint32_t channels = 1; channels <= 21; ++channels) {
            // The number sits in the upper 16 bits and the channel count in the lower: number 101
            // with 2 channels is 0x650002. Most combinations do not exist, and for those both
            // sides have to agree on refusing.
            const korvo::ChannelLayoutTag tag = (number << 16) | channels;
            std::vector<ChannelDescription> expected;
            const bool known = layouts::descriptionsForTag(tag, expected) == korvo::status::ok;
            EXPECT_EQ(IsKnownLayoutTag(tag), known) << std::hex << tag;
            if (!known)
                continue;
            ++described;
            ChannelLayoutBuffer<kPanningMaxChannels> engine;
            ASSERT_EQ(ChannelDescriptionsForTag(tag, engine.get()), korvo::status::ok) << std::hex << tag;
            ASSERT_EQ(engine.get()->descriptionCount, expected.size()) << std::hex << tag;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                const ChannelDescription& d = engine.get()->descriptionSpan()[i];
                EXPECT_EQ(d.label, expected[i].label) << std::hex << tag << " channel " << i;
                EXPECT_EQ(d.flags, expected[i].flags) << std::hex << tag << " channel " << i;
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(d.coordinates[k], expected[i].coordinates[k]) << std::hex << tag << " channel " << i;
            }
        }
    }
    EXPECT_EQ(described, 47);
}

} // namespace
