// The built-in panner: where the azimuth puts a mono or stereo signal, the
// distance law, the attenuation record it answers, and its channel shapes.
#include "platform/units/Panner.h"

#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::Panner;
namespace tu = korvo::testunits;

namespace {

constexpr double rate = 48000;
constexpr std::uint32_t frames = 64;

// Each input channel a constant: 1 on the first, 0.5 on the second.
Status constantSource(void*, RenderFlags*, const TimeStamp*, Element, std::uint32_t n, BufferList* data)
{
    for (std::uint32_t c = 0; c < data->count; ++c)
        for (std::uint32_t i = 0; i < n; ++i)
            data->channel(c)[i] = c == 0 ? 1.0f : 0.5f;
    return status::ok;
}

// Hands back a unit that is ready to render: both formats and the source are set before
// initialize. The checks are EXPECT because ASSERT returns without a value and so cannot stand in
// a function that returns one.
std::unique_ptr<Panner> panner(std::uint32_t inputs)
{
    auto unit = std::make_unique<Panner>();
    EXPECT_EQ(unit->setFormat(Scope::input, 0, canonicalFormat(rate, inputs)), status::ok);
    EXPECT_EQ(unit->setFormat(Scope::output, 0, canonicalFormat(rate, 2)), status::ok);
    EXPECT_EQ(unit->setRenderCallback(0, {&constantSource, nullptr}), status::ok);
    EXPECT_EQ(unit->initialize(), status::ok);
    return unit;
}

// The last frame of each output after two cycles (the second holds the ramp's end).
std::vector<float> levels(Panner& unit)
{
    std::vector<std::vector<float>> out;
    // The start frames are 0 and then 64, so the second cycle follows the first without a gap.
    for (int cycle = 0; cycle < 2; ++cycle)
        EXPECT_EQ(tu::renderToVectors(unit, 0, 2, frames, cycle * frames, out), status::ok);
    return {out[0].back(), out[1].back()};
}

} // namespace

TEST(Panner, TheAzimuthPlacesTheSignalBetweenTheOutputs)
{
    const float half = std::sqrt(0.5f);
    struct Case {
        std::uint32_t inputs;
        float azimuth;
        float left, right;
    };
    // The mono rows fit an angle of (1 + sin azimuth) * pi / 4, with its cosine on the left and
    // its sine on the right, so the squares of the two gains add up to 1. At -30 the sine is -0.5
    // and the angle pi / 8, giving about 0.924 and 0.383; at 180 the sine is 0, as straight ahead.
    // The stereo rows only turn down the far side: at -90 the right goes to 0 and the left stays
    // at 1, with nothing folded across.
    const Case cases[] = {
        {1, -90, 1, 0}, {1, 0, half, half}, {1, 90, 0, 1}, {1, 180, half, half}, {1, -30, std::cos(0.125f * 3.14159265f), std::sin(0.125f * 3.14159265f)},
        {2, 0, 1, 0.5f}, {2, -90, 1, 0}, {2, 90, 0, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputs << " in, azimuth " << c.azimuth);
        // A new unit for each row, so no gain is left over from the azimuth before.
        auto unit = panner(c.inputs);
        ASSERT_EQ(unit->setParameter(pannerParameter::azimuth, Scope::global, 0, c.azimuth), status::ok);
        const auto out = levels(*unit);
        EXPECT_NEAR(out[0], c.left, 1e-5f);
        EXPECT_NEAR(out[1], c.right, 1e-5f);
    }
}

TEST(Panner, DistanceAttenuatesBeyondTheReferenceDistance)
{
    auto unit = panner(1);
    // Hard left leaves a panning gain of 1, so output 0 shows distance and gain alone.
    unit->setParameter(pannerParameter::azimuth, Scope::global, 0, -90);
    unit->setParameter(pannerParameter::distance, Scope::global, 0, 0.5f);   // 5 m of 10
    unit->setParameter(pannerParameter::refDistance, Scope::global, 0, 1.0f);
    unit->setParameter(pannerParameter::gain, Scope::global, 0, 0.5f);
    // 5 m against a reference of 1 m gives 1 / 5 = 0.2, which the gain parameter halves to 0.1.
    EXPECT_NEAR(levels(*unit)[0], 0.5f * 0.2f, 1e-6f);

    // The record: the caller's distances, the unit's gains (without the gain parameter).
    std::vector<std::uint8_t> bytes(distanceAttenuationDataSize(3));
    auto* record = reinterpret_cast<DistanceAttenuationData*>(bytes.data());
    // The count is input too: it tells the unit how many pairs to fill.
    record->numberOfPairs = 3;
    const float distances[] = {0.5f, 1.0f, 4.0f};
    for (int i = 0; i < 3; ++i)
        record->pairs[i].inDistance = distances[i];
    std::uint32_t size = std::uint32_t(bytes.size());
    ASSERT_EQ(unit->getProperty(property::distanceAttenuationData, Scope::global, 0, bytes.data(), &size), status::ok);
    EXPECT_FLOAT_EQ(record->pairs[0].outGain, 1.0f);
    EXPECT_FLOAT_EQ(record->pairs[1].outGain, 1.0f);
    // 1 / 4 from the reference of 1; with the gain parameter counted in it would be 0.125.
    EXPECT_FLOAT_EQ(record->pairs[2].outGain, 0.25f);
    // A count the buffer does not hold is refused.
    record->numberOfPairs = 4;
    EXPECT_EQ(unit->getProperty(property::distanceAttenuationData, Scope::global, 0, bytes.data(), &size),
              status::badArgument);
}

TEST(Panner, TakesOneOrTwoChannelsInAndGivesTwo)
{
    Panner unit;
    EXPECT_EQ(unit.setFormat(Scope::input, 0, canonicalFormat(rate, 3)), status::formatNotSupported);
    EXPECT_EQ(unit.setFormat(Scope::output, 0, canonicalFormat(rate, 1)), status::formatNotSupported);
    // Room for four entries, so the size of two checked below must come from the unit.
    ChannelInfo configs[4];
    std::uint32_t size = sizeof configs;
    ASSERT_EQ(unit.getProperty(property::supportedNumChannels, Scope::global, 0, configs, &size), status::ok);
    ASSERT_EQ(size, 2 * sizeof(ChannelInfo));
    EXPECT_EQ(configs[0].inChannels, 1);
    EXPECT_EQ(configs[1].inChannels, 2);
}
