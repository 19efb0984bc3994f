#include "platform/units/MatrixMixer.h"
#include "platform/audiounit/Graph.h"
#include "platform/audiounit/UnitBase.h"

#include "UnitsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::MatrixMixer;
using namespace korvo::units::testing;

namespace {

constexpr double rate = 48000;
constexpr std::uint32_t maxFrames = 512;

class MatrixMixerTest : public ::testing::Test {
protected:
    std::unique_ptr<MatrixMixer> mixer = std::make_unique<MatrixMixer>();
    std::vector<std::unique_ptr<ConstantSource>> sources;
    std::vector<std::uint32_t> outputWidths;

    // Input element e gets ins[e] channels fed with `values` (input channels
    // numbered across elements); output element e gets outs[e] channels.
    void configure(const std::vector<std::uint32_t>& ins, const std::vector<std::uint32_t>& outs,
                   const std::vector<float>& values)
    {
        ASSERT_EQ(mixer->setElementCount(Scope::input, std::uint32_t(ins.size())), status::ok);
        ASSERT_EQ(mixer->setElementCount(Scope::output, std::uint32_t(outs.size())), status::ok);
        std::size_t channel = 0;
        for (std::uint32_t e = 0; e < ins.size(); ++e) {
            ASSERT_EQ(mixer->setFormat(Scope::input, e, canonicalFormat(rate, ins[e])), status::ok);
            auto source = std::make_unique<ConstantSource>();
            for (std::uint32_t c = 0; c < ins[e]; ++c, ++channel)
                source->values.push_back(channel < values.size() ? values[channel] : 0.0f);
            ASSERT_EQ(mixer->setRenderCallback(e, source->callback()), status::ok);
            sources.push_back(std::move(source));
        }
        for (std::uint32_t e = 0; e < outs.size(); ++e)
            ASSERT_EQ(mixer->setFormat(Scope::output, e, canonicalFormat(rate, outs[e])), status::ok);
        outputWidths = outs;
        ASSERT_EQ(mixer->set(property::maximumFramesPerSlice, Scope::global, 0, maxFrames), status::ok);
        ASSERT_EQ(mixer->initialize(), status::ok);
    }

    Status volume(Element element, float value)
    {
        return mixer->setParameter(parameter::matrixVolume, Scope::global, element, value);
    }
    float volume(Element element)
    {
        float v = -1;
        EXPECT_EQ(mixer->getParameter(parameter::matrixVolume, Scope::global, element, v), status::ok);
        return v;
    }

    // Every output channel, across the output elements, rendered for one time stamp.
    std::vector<std::vector<float>> renderAll(double sampleTime, std::uint32_t frames)
    {
        std::vector<std::vector<float>> all;
        for (std::uint32_t e = 0; e < outputWidths.size(); ++e) {
            Rendered r = renderElement(*mixer, e, outputWidths[e], sampleTimeStamp(sampleTime), frames);
            EXPECT_EQ(r.status, status::ok) << "output element " << e;
            for (auto& ch : r.channels)
                all.push_back(std::move(ch));
        }
        return all;
    }

    void enableMetering(Scope scope, std::uint32_t on)
    {
        ASSERT_EQ(mixer->set(property::meteringMode, scope, 0, on), status::ok);
    }

    float level(ParameterID id, Element element)
    {
        float v = 99;
        EXPECT_EQ(mixer->getParameter(id, Scope::global, element, v), status::ok);
        return v;
    }
};

TEST_F(MatrixMixerTest, FreshMixerHasZeroCrosspointsUnitVolumesAndEnabledElementsAndRendersSilence)
{
    configure({1, 2}, {2, 1}, {1.0f, 0.5f, 2.0f});
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(volume(MatrixMixer::inputVolumeElement(i)), 1.0f) << i;
        EXPECT_EQ(volume(MatrixMixer::outputVolumeElement(i)), 1.0f) << i;
        for (std::uint32_t j = 0; j < 3; ++j)
            EXPECT_EQ(volume(MatrixMixer::crosspointElement(i, j)), 0.0f) << i << "," << j;
    }
    EXPECT_EQ(volume(MatrixMixer::masterElement), 1.0f);
    for (Scope scope : {Scope::input, Scope::output})
        for (Element e = 0; e < 2; ++e) {
            float enable = -1;
            EXPECT_EQ(mixer->getParameter(parameter::matrixEnable, scope, e, enable), status::ok);
            EXPECT_EQ(enable, 1.0f);
        }
    for (const auto& channel : renderAll(0, 64))
        for (float v : channel)
            ASSERT_EQ(v, 0.0f);
}

// Input channels 0 (element 0), 1 and 2 (element 1) carry 1.0, 0.5 and 2.0;
// output channels 0 and 1 are element 0, channel 2 is element 1.
struct GainCase {
    std::string name;
    std::vector<std::pair<Element, float>> volumes;
    std::vector<std::pair<Element, float>> inputEnables;
    std::vector<std::pair<Element, float>> outputEnables;
    std::vector<float> expected; // output channels 0..2
};

TEST_F(MatrixMixerTest, CrosspointInputOutputAndMasterGainsMultiplyAndEnablesSwitchElements)
{
    const std::vector<GainCase> cases = {
        {"crosspoint alone", {{MatrixMixer::crosspointElement(2, 1), 0.5f}}, {}, {}, {0, 1.0f, 0}},
        {"input volume",
         {{MatrixMixer::crosspointElement(2, 1), 0.5f}, {MatrixMixer::inputVolumeElement(2), 0.5f}},
         {},
         {},
         {0, 0.5f, 0}},
        {"output volume",
         {{MatrixMixer::crosspointElement(2, 1), 0.5f}, {MatrixMixer::outputVolumeElement(1), 3.0f}},
         {},
         {},
         {0, 3.0f, 0}},
        {"master", {{MatrixMixer::crosspointElement(2, 1), 0.5f}, {MatrixMixer::masterElement, 0.25f}}, {}, {},
         {0, 0.25f, 0}},
        {"all four multiply",
         {{MatrixMixer::crosspointElement(0, 2), 0.5f},
          {MatrixMixer::inputVolumeElement(0), 2.0f},
          {MatrixMixer::outputVolumeElement(2), 0.75f},
          {MatrixMixer::masterElement, 0.5f}},
         {},
         {},
         {0, 0, 0.375f}},
        {"inputs sum on an output",
         {{MatrixMixer::crosspointElement(0, 0), 1.0f},
          {MatrixMixer::crosspointElement(1, 0), 1.0f},
          {MatrixMixer::crosspointElement(2, 0), 0.25f}},
         {},
         {},
         {2.0f, 0, 0}},
        {"one input feeds several outputs",
         {{MatrixMixer::crosspointElement(1, 0), 2.0f},
          {MatrixMixer::crosspointElement(1, 1), -1.0f},
          {MatrixMixer::crosspointElement(1, 2), 4.0f}},
         {},
         {},
         {1.0f, -0.5f, 2.0f}},
        {"volume of an unrouted channel changes nothing",
         {{MatrixMixer::crosspointElement(0, 0), 1.0f}, {MatrixMixer::inputVolumeElement(1), 0.0f}},
         {},
         {},
         {1.0f, 0, 0}},
        {"disabled input element",
         {{MatrixMixer::crosspointElement(0, 0), 1.0f}, {MatrixMixer::crosspointElement(1, 0), 1.0f}},
         {{1, 0.0f}},
         {},
         {1.0f, 0, 0}},
        {"disabled output element",
         {{MatrixMixer::crosspointElement(0, 0), 1.0f}, {MatrixMixer::crosspointElement(0, 2), 1.0f}},
         {},
         {{0, 0.0f}},
         {0, 0, 1.0f}},
    };
    for (const GainCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mixer per case: every gain starts from its default.
        mixer = std::make_unique<MatrixMixer>();
        sources.clear();
        configure({1, 2}, {2, 1}, {1.0f, 0.5f, 2.0f});
        for (const auto& [element, value] : c.volumes)
            ASSERT_EQ(volume(element, value), status::ok);
        for (const auto& [element, value] : c.inputEnables)
            ASSERT_EQ(mixer->setParameter(parameter::matrixEnable, Scope::input, element, value), status::ok);
        for (const auto& [element, value] : c.outputEnables)
            ASSERT_EQ(mixer->setParameter(parameter::matrixEnable, Scope::output, element, value), status::ok);
        // Two blocks in a row: the gains hold block after block.
        for (double t : {0.0, 128.0}) {
            const auto out = renderAll(t, 128);
            ASSERT_EQ(out.size(), 3u);
            for (std::size_t j = 0; j < 3; ++j)
                for (float v : out[j])
                    ASSERT_NEAR(v, c.expected[j], 1e-6f) << "output channel " << j << " at " << t;
        }
    }
}

TEST_F(MatrixMixerTest, ParametersOutsideTheLayoutAreRefused)
{
    configure({1, 2}, {2, 1}, {});
    struct Case {
        const char* name;
        ParameterID id;
        Scope scope;
        Element element;
        Status expected;
    };
    const Case cases[] = {
        {"crosspoint from a missing input channel", parameter::matrixVolume, Scope::global,
         MatrixMixer::crosspointElement(3, 0), status::invalidElement},
        {"crosspoint to a missing output channel", parameter::matrixVolume, Scope::global,
         MatrixMixer::crosspointElement(0, 3), status::invalidElement},
        {"volume of a missing input channel", parameter::matrixVolume, Scope::global,
         MatrixMixer::inputVolumeElement(3), status::invalidElement},
        {"volume of a missing output channel", parameter::matrixVolume, Scope::global,
         MatrixMixer::outputVolumeElement(3), status::invalidElement},
        {"volume outside the global scope", parameter::matrixVolume, Scope::input, 0, status::invalidScope},
        {"enable of a missing input element", parameter::matrixEnable, Scope::input, 2, status::invalidElement},
        {"enable of a missing output element", parameter::matrixEnable, Scope::output, 2, status::invalidElement},
        {"enable in the global scope", parameter::matrixEnable, Scope::global, 0, status::invalidScope},
        {"level of the master", parameter::matrixPostAveragePower, Scope::global, MatrixMixer::masterElement,
         status::invalidElement},
        {"level of a missing channel", parameter::matrixPostPeakHoldLevel, Scope::global,
         MatrixMixer::outputVolumeElement(3), status::invalidElement},
        {"unknown parameter", 7, Scope::global, 0, status::invalidParameter},
    };
    for (const Case& c : cases) {
        float v = 0;
        EXPECT_EQ(mixer->getParameter(c.id, c.scope, c.element, v), c.expected) << c.name;
        if (c.id != parameter::matrixPostAveragePower && c.id != parameter::matrixPostPeakHoldLevel) {
            EXPECT_EQ(mixer->setParameter(c.id, c.scope, c.element, 0.5f), c.expected) << c.name;
        }
    }
    EXPECT_EQ(volume(MatrixMixer::crosspointElement(0, 0), NAN), status::badArgument);
}

TEST_F(MatrixMixerTest, GainsKeepTheirChannelIndexAcrossElementCountChangesAndInitialization)
{
    configure({1, 2}, {2, 1}, {});
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(2, 1), 0.5f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::inputVolumeElement(2), 0.25f), status::ok);
    ASSERT_EQ(mixer->setParameter(parameter::matrixEnable, Scope::input, 1, 0.0f), status::ok);

    ASSERT_EQ(mixer->uninitialize(), status::ok);
    ASSERT_EQ(mixer->setElementCount(Scope::input, 1), status::ok);
    float v = 0;
    EXPECT_EQ(mixer->getParameter(parameter::matrixVolume, Scope::global, MatrixMixer::crosspointElement(2, 1), v),
              status::invalidElement);
    EXPECT_EQ(mixer->getParameter(parameter::matrixEnable, Scope::input, 1, v), status::invalidElement);

    ASSERT_EQ(mixer->setElementCount(Scope::input, 2), status::ok);
    ASSERT_EQ(mixer->setFormat(Scope::input, 1, canonicalFormat(rate, 2)), status::ok);
    ASSERT_EQ(mixer->initialize(), status::ok);
    EXPECT_EQ(volume(MatrixMixer::crosspointElement(2, 1)), 0.5f);
    EXPECT_EQ(volume(MatrixMixer::inputVolumeElement(2)), 0.25f);
    EXPECT_EQ(mixer->getParameter(parameter::matrixEnable, Scope::input, 1, v), status::ok);
    EXPECT_EQ(v, 0.0f);

    // A reset clears rendering state only.
    ASSERT_EQ(mixer->reset(), status::ok);
    EXPECT_EQ(volume(MatrixMixer::crosspointElement(2, 1)), 0.5f);
}

TEST_F(MatrixMixerTest, ChannelTotalsAboveTheLimitAreRefused)
{
    ASSERT_EQ(mixer->setElementCount(Scope::input, 17), status::ok);
    for (Element e = 0; e < 16; ++e)
        ASSERT_EQ(mixer->setFormat(Scope::input, e, canonicalFormat(rate, 255)), status::ok) << e;
    const std::uint32_t room = MatrixMixer::maxChannels - 16 * 255;
    EXPECT_EQ(mixer->setFormat(Scope::input, 16, canonicalFormat(rate, room + 1)), status::formatNotSupported);
    ASSERT_EQ(mixer->setFormat(Scope::input, 16, canonicalFormat(rate, room)), status::ok);
    // One more element (of the default width) would not fit either.
    EXPECT_EQ(mixer->setElementCount(Scope::input, 18), status::invalidPropertyValue);
    std::uint32_t count = 0;
    ASSERT_EQ(mixer->getElementCount(Scope::input, count), status::ok);
    EXPECT_EQ(count, 17u);
    std::uint32_t dims[2] = {0, 0};
    ASSERT_EQ(mixer->get(property::matrixDimensions, Scope::global, 0, dims), status::ok);
    EXPECT_EQ(dims[0], MatrixMixer::maxChannels);
    // The last channel is addressable.
    EXPECT_EQ(volume(MatrixMixer::crosspointElement(MatrixMixer::maxChannels - 1, 0), 0.5f), status::ok);
    EXPECT_NE(mixer->setElementCount(Scope::output, MatrixMixer::maxElements + 1), status::ok);
}

Status failingSource(void*, RenderFlags*, const TimeStamp*, Element, std::uint32_t, BufferList*)
{
    return status::generalFailure;
}

TEST_F(MatrixMixerTest, InputsWithoutSourceOrWithAFailingSourceMixAsSilence)
{
    // Element 0 is fed, element 1 has no source (an empty track mixer input),
    // element 2's source fails: the mix holds element 0 alone.
    configure({1, 1, 1}, {1}, {0.75f});
    ASSERT_EQ(mixer->setRenderCallback(1, {nullptr, nullptr}), status::ok);
    ASSERT_EQ(mixer->setRenderCallback(2, {&failingSource, nullptr}), status::ok);
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(volume(MatrixMixer::crosspointElement(i, 0), 1.0f), status::ok);
    Rendered r = renderElement(*mixer, 0, 1, sampleTimeStamp(0), 64);
    ASSERT_EQ(r.status, status::ok);
    for (float v : r.channels[0])
        ASSERT_EQ(v, 0.75f);
}

// A one-channel render callback that points the mixer at samples of its own,
// leaves it no samples, fails after pointing elsewhere, or writes into the
// buffer it is given; it notes the buffer it was given.
struct PointingSource {
    enum class Mode { elsewhere, none, failing, inPlace };
    Mode mode = Mode::inPlace;
    std::vector<float> own = std::vector<float>(maxFrames, 5.0f);
    const void* given = nullptr;

    static Status proc(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t frames,
                       BufferList* data)
    {
        auto* self = static_cast<PointingSource*>(refCon);
        self->given = data->buffers[0].data;
        switch (self->mode) {
        case Mode::elsewhere:
            data->buffers[0].data = self->own.data();
            return status::ok;
        case Mode::none:
            data->buffers[0].data = nullptr;
            return status::ok;
        case Mode::failing:
            data->buffers[0].data = self->own.data();
            return status::generalFailure;
        case Mode::inPlace:
            std::fill_n(data->channel(0), frames, 2.0f);
            return status::ok;
        }
        return status::ok;
    }
};

TEST_F(MatrixMixerTest, AOneChannelCallbackIsReadWhereItPointsAndItsBufferIsGivenAgainEveryPull)
{
    // One input at unity gain into one output, so that the output would be
    // handed on from the input where its samples stay: only samples in the
    // mixer's own buffer do; samples a callback points elsewhere are mixed.
    configure({1}, {1}, {});
    PointingSource source;
    ASSERT_EQ(mixer->setRenderCallback(0, {&PointingSource::proc, &source}), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(0, 0), 1.0f), status::ok);
    using Mode = PointingSource::Mode;
    const struct {
        Mode mode;
        float expected;
    } steps[] = {{Mode::inPlace, 2.0f}, {Mode::elsewhere, 5.0f}, {Mode::none, 0.0f}, {Mode::failing, 0.0f},
                 {Mode::inPlace, 2.0f}, {Mode::elsewhere, 5.0f}, {Mode::inPlace, 2.0f}};
    const void* buffer = nullptr; // the mixer's own input buffer, as the first pull gives it
    double sampleTime = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(int(step.mode));
        source.mode = step.mode;
        AudioBuffer out{1, 0, nullptr};
        BufferList list{1, &out};
        RenderFlags flags = renderFlags::acceptsHandOn;
        ASSERT_EQ(mixer->render(&flags, sampleTimeStamp(sampleTime), 0, 64, list), status::ok);
        sampleTime += 64;
        if (!buffer)
            buffer = source.given;
        EXPECT_EQ(source.given, buffer); // never where an earlier pull was pointed
        const auto* samples = static_cast<const float*>(out.data);
        ASSERT_NE(samples, nullptr);
        EXPECT_NE(samples, source.own.data());
        EXPECT_EQ(samples == buffer, step.mode == Mode::inPlace); // handed on from the mixer's own buffer only
        EXPECT_EQ(samples[0], step.expected);
        EXPECT_EQ(samples[63], step.expected);
    }
}

TEST_F(MatrixMixerTest, OneComputationPerTimeStampServesEveryOutputElement)
{
    configure({1, 1}, {1, 2, 1}, {1.0f, 2.0f});
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(0, 0), 1.0f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(1, 2), 1.0f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(0, 3), 0.5f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(1, 3), 0.5f), status::ok);

    // Consumers pull the outputs in any order, one of them twice.
    const struct {
        Element element;
        std::uint32_t channels;
        std::vector<float> expected;
    } pulls[] = {{2, 1, {1.5f}}, {0, 1, {1.0f}}, {1, 2, {0.0f, 2.0f}}, {2, 1, {1.5f}}};
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (const auto& p : pulls) {
            Rendered r = renderElement(*mixer, p.element, p.channels, sampleTimeStamp(256.0 * cycle), 256);
            ASSERT_EQ(r.status, status::ok);
            for (std::uint32_t c = 0; c < p.channels; ++c)
                EXPECT_EQ(r.channels[c].back(), p.expected[c]) << "element " << p.element << " channel " << c;
        }
        EXPECT_EQ(sources[0]->pulls, cycle + 1);
        EXPECT_EQ(sources[1]->pulls, cycle + 1);
    }

    // A reset starts a new computation even for a time stamp already seen.
    ASSERT_EQ(mixer->reset(), status::ok);
    renderElement(*mixer, 0, 1, sampleTimeStamp(512.0), 256);
    EXPECT_EQ(sources[0]->pulls, 4);

    // So does a different slice length, and a time stamp without a valid time.
    renderElement(*mixer, 0, 1, sampleTimeStamp(512.0), 128);
    EXPECT_EQ(sources[0]->pulls, 5);
    TimeStamp none;
    renderElement(*mixer, 0, 1, none, 128);
    renderElement(*mixer, 1, 2, none, 128);
    EXPECT_EQ(sources[0]->pulls, 7);

    // Host time identifies a cycle when there is no sample time.
    TimeStamp host;
    host.hostTime = 123456789;
    host.flags = timeStampFlags::hostTimeValid;
    renderElement(*mixer, 0, 1, host, 128);
    renderElement(*mixer, 1, 2, host, 128);
    EXPECT_EQ(sources[0]->pulls, 8);
}

TEST_F(MatrixMixerTest, AConsumerThatWritesItsBufferLeavesTheMixForTheNextConsumerOfTheCycle)
{
    // The consumer whose pull computes the cycle gets the mix in its own
    // buffer; it may process it there before another consumer of the same
    // output pulls it in the same cycle. Slice lengths below, at and off the
    // mix's steps of sixteen and eight frames.
    configure({1, 1, 1}, {1}, {1.0f, 2.0f, 4.0f});
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(0, 0), 0.5f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(1, 0), 0.25f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(2, 0), 0.125f), status::ok);
    double sampleTime = 0;
    for (const std::uint32_t frames : {3u, 8u, 16u, 27u, 64u, 67u}) {
        SCOPED_TRACE(frames);
        std::vector<float> first(frames, -1.0f);
        AudioBuffer buffer{1, frames * 4, first.data()};
        BufferList list{1, &buffer};
        RenderFlags flags = 0;
        ASSERT_EQ(mixer->render(&flags, sampleTimeStamp(sampleTime), 0, frames, list), status::ok);
        EXPECT_EQ(buffer.data, first.data());
        EXPECT_EQ(first, std::vector<float>(frames, 1.5f));
        std::fill(first.begin(), first.end(), -7.0f); // processed in place

        Rendered second = renderElement(*mixer, 0, 1, sampleTimeStamp(sampleTime), frames);
        ASSERT_EQ(second.status, status::ok);
        EXPECT_EQ(second.channels[0], std::vector<float>(frames, 1.5f));
        EXPECT_EQ(sources[0]->pulls, sources[2]->pulls);
        sampleTime += frames;
    }
    EXPECT_EQ(sources[0]->pulls, 6);
}

// Fills its channel with 3 and notes where it wrote.
Status writeThree(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t frames, BufferList* data)
{
    *static_cast<const float**>(refCon) = data->channel(0);
    std::fill_n(data->channel(0), frames, 3.0f);
    return status::ok;
}

TEST_F(MatrixMixerTest, AUnityOutputIsHandedOnWhereTheCallerLeavesTheBuffersToTheMixer)
{
    configure({1, 1}, {1, 1}, {0.0f, 2.0f});
    const float* written = nullptr;
    ASSERT_EQ(mixer->setRenderCallback(0, {&writeThree, &written}), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(0, 0), 1.0f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(1, 1), 0.5f), status::ok);

    const auto renderNull = [&](Element element, double sampleTime) {
        AudioBuffer buffer{1, 0, nullptr};
        BufferList list{1, &buffer};
        RenderFlags flags = 0;
        EXPECT_EQ(mixer->render(&flags, sampleTimeStamp(sampleTime), element, 64, list), status::ok);
        return static_cast<const float*>(buffer.data);
    };
    const float* unity = renderNull(0, 0);
    EXPECT_EQ(unity, written); // the input's samples, not a copy
    EXPECT_EQ(unity[63], 3.0f);
    const float* mixed = renderNull(1, 0);
    EXPECT_NE(mixed, written);
    EXPECT_EQ(mixed[63], 1.0f);

    // A caller's own buffer is filled and kept.
    std::vector<float> own(64, -1.0f);
    AudioBuffer buffer{1, 64 * 4, own.data()};
    BufferList list{1, &buffer};
    RenderFlags flags = 0;
    ASSERT_EQ(mixer->render(&flags, sampleTimeStamp(64), 0, 64, list), status::ok);
    EXPECT_EQ(buffer.data, own.data());
    EXPECT_EQ(own, std::vector<float>(64, 3.0f));

    // A caller that accepts samples handed on gets them in place of its buffer.
    flags = renderFlags::acceptsHandOn;
    ASSERT_EQ(mixer->render(&flags, sampleTimeStamp(128), 0, 64, list), status::ok);
    EXPECT_EQ(buffer.data, written);
    EXPECT_EQ(own[0], 3.0f); // untouched since the last render
}

// An output that hands on one input at unity gain hands on that input's samples,
// whichever input it is: the device-input mixer's outputs hand their inputs on
// in order, which leaves a mix-up of output and input unseen.
TEST_F(MatrixMixerTest, UnityOutputsHandOnTheirOwnInputWhereTheRoutingCrosses)
{
    configure({1, 1, 1}, {1, 1, 1}, {1.0f, 2.0f, 3.0f});
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(2, 0), 1.0f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(0, 1), 1.0f), status::ok);
    for (double sampleTime : {0.0, 64.0}) {
        std::vector<float> heard;
        for (Element element = 0; element < 3; ++element) {
            AudioBuffer buffer{1, 0, nullptr};
            BufferList list{1, &buffer};
            RenderFlags flags = renderFlags::acceptsHandOn;
            ASSERT_EQ(mixer->render(&flags, sampleTimeStamp(sampleTime), element, 64, list), status::ok);
            heard.push_back(buffer.data ? static_cast<const float*>(buffer.data)[63] : 0.0f);
        }
        EXPECT_EQ(heard, (std::vector<float>{3.0f, 1.0f, 0.0f})) << "at " << sampleTime;
    }
}

Status noNotification(void*, RenderFlags*, const TimeStamp*, Element, std::uint32_t, BufferList*) { return status::ok; }

// heldSamples stands for every render of a cycle after the one that computed
// it, for a request that takes samples handed on: the samples render() then
// gives, and nothing pulled again. It refuses, changing nothing, where
// render() has to run.
TEST_F(MatrixMixerTest, ARequestOfACycleAlreadyComputedIsHandedOnWithoutARenderAsRenderGivesIt)
{
    // Output 0 hands on input 0 (unity), output 1 is a mixed row, output 2 silence.
    configure({1, 1}, {1, 1, 1}, {0.0f, 2.0f});
    const float* written = nullptr;
    ASSERT_EQ(mixer->setRenderCallback(0, {&writeThree, &written}), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(0, 0), 1.0f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(1, 1), 0.5f), status::ok);
    constexpr std::uint32_t frames = 48;

    for (double cycle : {0.0, 1.0}) {
        const TimeStamp ts = sampleTimeStamp(cycle * frames);
        EXPECT_EQ(mixer->heldSamples(ts, 0, frames, 1), nullptr) << "nothing computed yet";
        std::vector<float> own(frames, -1.0f);
        AudioBuffer buffer{1, frames * 4, own.data()};
        BufferList list{1, &buffer};
        RenderFlags flags = 0;
        ASSERT_EQ(mixer->render(&flags, ts, 2, frames, list), status::ok);

        for (Element element : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "element " << element);
            EXPECT_EQ(mixer->heldSamples(ts, element, frames, 2), nullptr) << "a request of other channels";
            EXPECT_EQ(mixer->heldSamples(ts, element, frames + 1, 1), nullptr) << "a request of other frames";
            const float* const* held = mixer->heldSamples(ts, element, frames, 1);
            ASSERT_NE(held, nullptr);
            AudioBuffer rendered{1, 0, nullptr};
            BufferList renderedList{1, &rendered};
            flags = renderFlags::acceptsHandOn;
            ASSERT_EQ(mixer->render(&flags, ts, element, frames, renderedList), status::ok);
            const auto* r = static_cast<const float*>(rendered.data);
            const std::vector<float> expected(r, r + frames);
            if (held[0]) {
                EXPECT_EQ(held[0], r) << "the same memory handed on";
                EXPECT_EQ(std::vector<float>(held[0], held[0] + frames), expected);
            } else {
                EXPECT_EQ(expected, std::vector<float>(frames, 0.0f)) << "null for silence";
            }
            EXPECT_EQ(expected[frames - 1], element == 0 ? 3.0f : element == 1 ? 1.0f : 0.0f);
        }
        EXPECT_EQ(sources[1]->pulls, int(cycle) + 1);
    }

    // A render notification runs on every render: none is left out.
    ASSERT_EQ(mixer->addRenderNotify(&noNotification, nullptr), status::ok);
    EXPECT_EQ(mixer->heldSamples(sampleTimeStamp(frames), 0, frames, 1), nullptr);
}

TEST_F(MatrixMixerTest, GainsWrittenBetweenRendersApplyFromTheNextRender)
{
    // Input channels 0 (element 0), 1 and 2 (element 1) carry 1.0, 0.5 and 2.0;
    // output channels 0 and 1 are element 0, channel 2 is element 1. Each step
    // writes on the mixer the steps before it left, then renders one block.
    configure({1, 2}, {2, 1}, {1.0f, 0.5f, 2.0f});
    struct Step {
        const char* name;
        std::function<Status()> write;
        std::vector<float> expected; // output channels 0..2
    };
    auto set = [this](Element element, float value) { return [=, this] { return volume(element, value); }; };
    auto enable = [this](Scope scope, Element element, float value) {
        return [=, this] { return mixer->setParameter(parameter::matrixEnable, scope, element, value); };
    };
    const Step steps[] = {
        {"one input at unity", set(MatrixMixer::crosspointElement(2, 0), 1.0f), {2.0f, 0, 0}},
        {"a second input joins", set(MatrixMixer::crosspointElement(0, 0), 0.5f), {2.5f, 0, 0}},
        {"the first leaves again", set(MatrixMixer::crosspointElement(2, 0), 0.0f), {0.5f, 0, 0}},
        {"another output", set(MatrixMixer::crosspointElement(1, 2), 4.0f), {0.5f, 0, 2.0f}},
        {"input volume", set(MatrixMixer::inputVolumeElement(1), 0.5f), {0.5f, 0, 1.0f}},
        {"output volume", set(MatrixMixer::outputVolumeElement(0), 3.0f), {1.5f, 0, 1.0f}},
        {"master", set(MatrixMixer::masterElement, 0.5f), {0.75f, 0, 0.5f}},
        {"input element off", enable(Scope::input, 1, 0.0f), {0.75f, 0, 0}},
        {"input element on", enable(Scope::input, 1, 1.0f), {0.75f, 0, 0.5f}},
        {"output element off", enable(Scope::output, 0, 0.0f), {0, 0, 0.5f}},
        {"output element on", enable(Scope::output, 0, 1.0f), {0.75f, 0, 0.5f}},
    };
    double t = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(step.write(), status::ok);
        const auto out = renderAll(t, 64);
        t += 64;
        ASSERT_EQ(out.size(), 3u);
        for (std::size_t j = 0; j < 3; ++j)
            for (float v : out[j])
                ASSERT_NEAR(v, step.expected[j], 1e-6f) << "output channel " << j;
    }
}

TEST_F(MatrixMixerTest, DisabledInputElementsAreNotPulled)
{
    configure({1, 1}, {1}, {1.0f, 1.0f});
    ASSERT_EQ(mixer->setParameter(parameter::matrixEnable, Scope::input, 1, 0.0f), status::ok);
    renderElement(*mixer, 0, 1, sampleTimeStamp(0), 64);
    EXPECT_EQ(sources[0]->pulls, 1);
    EXPECT_EQ(sources[1]->pulls, 0);
    ASSERT_EQ(mixer->setParameter(parameter::matrixEnable, Scope::input, 1, 1.0f), status::ok);
    renderElement(*mixer, 0, 1, sampleTimeStamp(64), 64);
    EXPECT_EQ(sources[1]->pulls, 1);
}

TEST_F(MatrixMixerTest, MetersOfASteadyMinus6DBSignalRead6DBDown)
{
    // A constant 10^(-6/20) has an average power and a peak of exactly -6 dBFS.
    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    configure({1, 1}, {2}, {minus6, 0.0f});
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(0, 0), 1.0f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(0, 1), 0.5f), status::ok);
    enableMetering(Scope::input, 1);
    enableMetering(Scope::output, 1);
    std::uint32_t mode = 0;
    ASSERT_EQ(mixer->get(property::meteringMode, Scope::output, 0, mode), status::ok);
    EXPECT_EQ(mode, 1u);

    for (int block = 0; block < int(2 * rate / 512); ++block)
        renderAll(512.0 * block, 512);

    const float minus12 = -6.0f + 20.0f * std::log10(0.5f);
    const struct {
        const char* name;
        Element element;
        float expected;
    } cases[] = {
        {"crosspoint at unity", MatrixMixer::crosspointElement(0, 0), -6.0f},
        {"crosspoint at one half", MatrixMixer::crosspointElement(0, 1), minus12},
        {"input channel", MatrixMixer::inputVolumeElement(0), -6.0f},
        {"output channel at unity", MatrixMixer::outputVolumeElement(0), -6.0f},
        {"output channel at one half", MatrixMixer::outputVolumeElement(1), minus12},
        {"silent input channel", MatrixMixer::inputVolumeElement(1), MatrixMixer::meterFloorDB},
        {"crosspoint of a silent input", MatrixMixer::crosspointElement(1, 0), MatrixMixer::meterFloorDB},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(level(parameter::matrixPostAveragePower, c.element), c.expected, 0.02f) << c.name;
        EXPECT_NEAR(level(parameter::matrixPostPeakHoldLevel, c.element), c.expected, 0.02f) << c.name;
    }

    // An input volume acts before the input meter.
    ASSERT_EQ(volume(MatrixMixer::inputVolumeElement(0), 0.5f), status::ok);
    for (int block = 0; block < int(3 * rate / 512); ++block)
        renderAll(1e6 + 512.0 * block, 512);
    EXPECT_NEAR(level(parameter::matrixPostAveragePower, MatrixMixer::inputVolumeElement(0)), minus12, 0.02f);
    EXPECT_NEAR(level(parameter::matrixPostPeakHoldLevel, MatrixMixer::inputVolumeElement(0)), minus12, 0.02f);

    // Switching metering off, or a reset, returns the meters to the floor.
    enableMetering(Scope::output, 0);
    EXPECT_EQ(level(parameter::matrixPostAveragePower, MatrixMixer::outputVolumeElement(0)), MatrixMixer::meterFloorDB);
    ASSERT_EQ(mixer->reset(), status::ok);
    EXPECT_EQ(level(parameter::matrixPostPeakHoldLevel, MatrixMixer::inputVolumeElement(0)), MatrixMixer::meterFloorDB);
}

TEST_F(MatrixMixerTest, MetersNobodyReadsStopUntilTheNextRead)
{
    const float minus6 = std::pow(10.0f, -6.0f / 20.0f);
    configure({1}, {1}, {minus6});
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(0, 0), 1.0f), status::ok);
    enableMetering(Scope::input, 1);
    enableMetering(Scope::output, 1);
    const Element input = MatrixMixer::inputVolumeElement(0);
    const Element output = MatrixMixer::outputVolumeElement(0);
    double t = 0;
    auto render = [&](double seconds) {
        for (int block = 0; block < int(seconds * rate / 512); ++block, t += 512)
            renderAll(t, 512);
    };

    // Read once a second, a meter keeps measuring however long it runs.
    for (int second = 0; second < 2 * int(MatrixMixer::meterIdleSeconds); ++second) {
        render(1.0);
        ASSERT_NEAR(level(parameter::matrixPostPeakHoldLevel, input), -6.0f, 0.02f) << second;
    }
    // The output meter, unread all that time, has stopped and reads the floor.
    EXPECT_EQ(level(parameter::matrixPostPeakHoldLevel, output), MatrixMixer::meterFloorDB);
    EXPECT_EQ(level(parameter::matrixPostAveragePower, output), MatrixMixer::meterFloorDB);
    // That read started it again: one block on, it holds the peak; soon the average too.
    renderAll(t, 512);
    t += 512;
    EXPECT_NEAR(level(parameter::matrixPostPeakHoldLevel, output), -6.0f, 0.02f);
    render(2.0);
    EXPECT_NEAR(level(parameter::matrixPostAveragePower, output), -6.0f, 0.02f);

    // Switching metering on again starts every meter of that side, also
    // once every meter of the mixer sleeps.
    render(MatrixMixer::meterIdleSeconds + 1);
    enableMetering(Scope::output, 1);
    renderAll(t, 512);
    t += 512;
    EXPECT_NEAR(level(parameter::matrixPostPeakHoldLevel, output), -6.0f, 0.02f);
    // With every meter asleep, a read still starts the one it read.
    render(MatrixMixer::meterIdleSeconds + 1);
    EXPECT_EQ(level(parameter::matrixPostPeakHoldLevel, input), MatrixMixer::meterFloorDB);
    renderAll(t, 512);
    t += 512;
    EXPECT_NEAR(level(parameter::matrixPostPeakHoldLevel, input), -6.0f, 0.02f);
    // And a reset, after which every meter measures until it goes unread.
    render(MatrixMixer::meterIdleSeconds + 1);
    ASSERT_EQ(mixer->reset(), status::ok);
    renderAll(t, 512);
    EXPECT_NEAR(level(parameter::matrixPostPeakHoldLevel, input), -6.0f, 0.02f);
}

TEST_F(MatrixMixerTest, MeteringModeIsASideProperty)
{
    std::uint32_t on = 1;
    EXPECT_EQ(mixer->set(property::meteringMode, Scope::global, 0, on), status::invalidScope);
    EXPECT_EQ(mixer->set(property::meteringMode, Scope::input, 1, on), status::invalidElement);
    bool writable = false;
    std::uint32_t size = 0;
    ASSERT_EQ(mixer->getPropertyInfo(property::meteringMode, Scope::input, 0, &size, &writable), status::ok);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(writable);
}

TEST_F(MatrixMixerTest, DimensionsAndLevelsDescribeTheMatrix)
{
    configure({1, 2}, {2}, {});
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(1, 0), 0.5f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::crosspointElement(2, 1), 0.75f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::inputVolumeElement(0), 0.125f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::outputVolumeElement(1), 2.0f), status::ok);
    ASSERT_EQ(volume(MatrixMixer::masterElement, 0.25f), status::ok);

    std::uint32_t dims[2] = {0, 0};
    ASSERT_EQ(mixer->get(property::matrixDimensions, Scope::global, 0, dims), status::ok);
    EXPECT_EQ(dims[0], 3u);
    EXPECT_EQ(dims[1], 2u);

    std::uint32_t size = 0;
    bool writable = true;
    ASSERT_EQ(mixer->getPropertyInfo(property::matrixLevels, Scope::global, 0, &size, &writable), status::ok);
    EXPECT_EQ(size, sizeof(float) * (3 + 1) * (2 + 1));
    EXPECT_FALSE(writable);
    std::vector<float> levels(12, -1.0f);
    ASSERT_EQ(mixer->getProperty(property::matrixLevels, Scope::global, 0, levels.data(), &size), status::ok);
    const std::vector<float> expected = {
        0.0f, 0.0f,  0.125f, // input 0: crosspoints, input volume
        0.5f, 0.0f,  1.0f,   // input 1
        0.0f, 0.75f, 1.0f,   // input 2
        1.0f, 2.0f,  0.25f,  // output volumes, master
    };
    EXPECT_EQ(levels, expected);
    EXPECT_EQ(mixer->set(property::matrixDimensions, Scope::global, 0, dims), status::propertyNotWritable);
}

// A mono generator of one value.
class Level final : public UnitBase {
public:
    explicit Level(float v) : UnitBase({componentType::generator, fourcc("levl"), 0}, 0, 1), value(v) {}
    float value;

protected:
    Status process(RenderContext& ctx) override
    {
        for (std::uint32_t c = 0; c < ctx.output.count; ++c)
            std::fill_n(ctx.output.channel(c), ctx.frames, value);
        return status::ok;
    }
};

// A render of one added to input 0, pulled in place.
Status addOneToInput(UnitBase::RenderContext& ctx)
{
    const BufferList* x = nullptr;
    if (Status s = ctx.pullInputInPlace(0, x); s != status::ok)
        return s;
    for (std::uint32_t c = 0; c < ctx.output.count; ++c)
        for (std::uint32_t i = 0; i < ctx.frames; ++i)
            ctx.output.channel(c)[i] = x->channel(c)[i] + 1;
    return status::ok;
}

// Adds one to its input, in place, counting the times a mixer listed what its render reads.
class AddOne final : public UnitBase {
public:
    AddOne() : UnitBase({componentType::effect, fourcc("add1"), 0}, 1, 1) {}
    mutable int prefetched = 0;
    std::uint32_t renderMemory(const void** regions) const noexcept override
    {
        ++prefetched;
        return UnitBase::renderMemory(regions);
    }

protected:
    Status process(RenderContext& ctx) override { return addOneToInput(ctx); }
};

// Graphs of the tests below: a unit added as a node, a node's elements made mono.
NodeID addNode(Graph& graph, std::unique_ptr<Unit> unit)
{
    NodeID node = 0;
    EXPECT_EQ(graph.addNode(std::move(unit), &node), status::ok);
    return node;
}

void makeMono(Graph& graph, NodeID node, std::uint32_t inputs)
{
    Unit* u = graph.unit(node);
    for (Element e = 0; e < inputs; ++e)
        ASSERT_EQ(u->setFormat(Scope::input, e, canonicalFormat(rate, 1)), status::ok);
    ASSERT_EQ(u->setFormat(Scope::output, 0, canonicalFormat(rate, 1)), status::ok);
}

// With more units in its graph than the caches keep, a mixer asks for the
// memory of the chains behind its next inputs ahead of pulling them, from a
// list of those chains it keeps. An edit of the graph must renew the list
// before the next pull: a unit removed from a chain is freed.
TEST(MatrixMixerInAGraph, AMixerAskingAheadFollowsEditsOfTheChainsBehindItsInputs)
{
    constexpr std::uint32_t frames = 64;
    Graph graph;
    auto mono = [&](NodeID node, std::uint32_t inputs) { makeMono(graph, node, inputs); };
    auto add = [&](std::unique_ptr<Unit> unit) { return addNode(graph, std::move(unit)); };
    // Units enough for asking ahead on a processor with up to 8 MB of
    // second-level cache, none of them connected.
    for (int i = 0; i < 2100; ++i)
        mono(add(std::make_unique<Level>(0.0f)), 0);

    auto owned = std::make_unique<MatrixMixer>();
    MatrixMixer* mixer = owned.get();
    ASSERT_EQ(mixer->setElementCount(Scope::input, 3), status::ok);
    const NodeID mix = add(std::move(owned));
    mono(mix, 3);
    // Input e: a level of e + 1 through one AddOne.
    std::vector<NodeID> levels, adders;
    std::vector<AddOne*> adder;
    for (std::uint32_t e = 0; e < 3; ++e) {
        levels.push_back(add(std::make_unique<Level>(float(e + 1))));
        mono(levels.back(), 0);
        auto a = std::make_unique<AddOne>();
        adder.push_back(a.get());
        adders.push_back(add(std::move(a)));
        mono(adders.back(), 1);
        ASSERT_EQ(graph.connectNodeInput(levels[e], 0, adders[e], 0), status::ok);
        ASSERT_EQ(graph.connectNodeInput(adders[e], 0, mix, e), status::ok);
        ASSERT_EQ(mixer->setParameter(parameter::matrixVolume, Scope::global, MatrixMixer::crosspointElement(e, 0),
                                      1.0f),
                  status::ok);
    }
    ASSERT_EQ(graph.initialize(), status::ok);

    Rendered r = renderElement(*mixer, 0, 1, sampleTimeStamp(0), frames);
    ASSERT_EQ(r.status, status::ok);
    EXPECT_FLOAT_EQ(r.channels[0][frames - 1], 2 + 3 + 4);
    EXPECT_GT(adder[2]->prefetched, 0); // asked ahead
    // The list is kept from cycle to cycle, and made again once a unit's
    // render state was replaced.
    const int listed = adder[2]->prefetched;
    ASSERT_EQ(renderElement(*mixer, 0, 1, sampleTimeStamp(frames), frames).status, status::ok);
    EXPECT_EQ(adder[2]->prefetched, listed);
    ASSERT_EQ(adder[0]->set(property::hostCallbacks, Scope::global, 0, HostCallbackInfo{}), status::ok);
    ASSERT_EQ(renderElement(*mixer, 0, 1, sampleTimeStamp(2 * frames), frames).status, status::ok);
    EXPECT_GT(adder[2]->prefetched, listed);

    // The middle chain loses its AddOne, which is freed before the next pull.
    ASSERT_EQ(graph.removeNode(adders[1]), status::ok);
    ASSERT_EQ(graph.connectNodeInput(levels[1], 0, mix, 1), status::ok);
    ASSERT_EQ(graph.update(true), status::ok);
    graph.collectGarbage();
    const int asked = adder[2]->prefetched;
    r = renderElement(*mixer, 0, 1, sampleTimeStamp(3 * frames), frames);
    ASSERT_EQ(r.status, status::ok);
    EXPECT_FLOAT_EQ(r.channels[0][frames - 1], 2 + 2 + 4);
    EXPECT_GT(adder[2]->prefetched, asked);
}

// Adds one to its input, by a pull in place or as a step of a flat chain,
// counting both; it offers the flat run only while told to (offer).
class FlatAddOne final : public UnitBase {
public:
    FlatAddOne() : UnitBase({componentType::effect, fourcc("fad1"), 0}, 1, 1)
    {
        setBypassable(true);
        offerFlat(true);
    }
    void offer(bool offered) { offerFlat(offered); }
    int pulls = 0, flatRuns = 0, midiEvents = 0;

protected:
    Status process(RenderContext& ctx) override
    {
        ++pulls;
        return addOneToInput(ctx);
    }
    Status processFlat(std::uint32_t frames, std::uint32_t channels, const float* const* input,
                       float* const* output) noexcept override
    {
        ++flatRuns;
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t i = 0; i < frames; ++i)
                output[c][i] = input[c][i] + 1;
        return status::ok;
    }
    void handleMIDIEvent(RenderContext&, const MIDIEvent&) override { ++midiEvents; }
};

Status countCall(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t, BufferList*)
{
    ++*static_cast<int*>(refCon);
    return status::ok;
}

// Behind each mixer input a chain level -> far -> near. The units of a chain
// that can run flat do, nearest first, with the result their pulls give. What
// a unit must still do in its own render (run its render notification, take
// queued MIDI, bypass) or a unit not offering the flat run puts it on the
// ordinary pull for that cycle, and the units beyond it with it; the cycle
// after, the chain runs flat again.
TEST(MatrixMixerInAGraph, ChainsRunFlatUpToAUnitThatMustRenderItself)
{
    constexpr std::uint32_t frames = 64;
    Graph graph;
    auto mono = [&](NodeID node, std::uint32_t inputs) { makeMono(graph, node, inputs); };
    auto add = [&](std::unique_ptr<Unit> unit) { return addNode(graph, std::move(unit)); };
    auto owned = std::make_unique<MatrixMixer>();
    MatrixMixer* mixer = owned.get();
    ASSERT_EQ(mixer->setElementCount(Scope::input, 2), status::ok);
    const NodeID mix = add(std::move(owned));
    mono(mix, 2);
    FlatAddOne* far[2] = {};
    FlatAddOne* near[2] = {};
    for (std::uint32_t e = 0; e < 2; ++e) {
        const NodeID level = add(std::make_unique<Level>(e == 0 ? 1.0f : 10.0f));
        mono(level, 0);
        auto f = std::make_unique<FlatAddOne>();
        auto n = std::make_unique<FlatAddOne>();
        far[e] = f.get();
        near[e] = n.get();
        const NodeID farNode = add(std::move(f)), nearNode = add(std::move(n));
        mono(farNode, 1);
        mono(nearNode, 1);
        ASSERT_EQ(graph.connectNodeInput(level, 0, farNode, 0), status::ok);
        ASSERT_EQ(graph.connectNodeInput(farNode, 0, nearNode, 0), status::ok);
        ASSERT_EQ(graph.connectNodeInput(nearNode, 0, mix, e), status::ok);
        ASSERT_EQ(mixer->setParameter(parameter::matrixVolume, Scope::global, MatrixMixer::crosspointElement(e, 0),
                                      1.0f),
                  status::ok);
    }
    ASSERT_EQ(graph.initialize(), status::ok);

    int notified = 0;
    const std::uint32_t on = 1, off = 0;
    struct Case {
        const char* name;
        std::function<void(FlatAddOne&)> set, clear;
        bool bypasses;
    };
    const Case cases[] = {
        {"nothing in the way", [](FlatAddOne&) {}, [](FlatAddOne&) {}, false},
        {"a render notification", [&](FlatAddOne& u) { ASSERT_EQ(u.addRenderNotify(&countCall, &notified), status::ok); },
         [&](FlatAddOne& u) { ASSERT_EQ(u.removeRenderNotify(&countCall, &notified), status::ok); }, false},
        {"queued MIDI", [](FlatAddOne& u) { ASSERT_EQ(u.midiEvent(0x90, 60, 100, 0), status::ok); },
         [](FlatAddOne&) {}, false},
        {"a bypass", [&](FlatAddOne& u) { ASSERT_EQ(u.set(property::bypassEffect, Scope::global, 0, on), status::ok); },
         [&](FlatAddOne& u) { ASSERT_EQ(u.set(property::bypassEffect, Scope::global, 0, off), status::ok); }, true},
        {"no flat run offered", [](FlatAddOne& u) { u.offer(false); }, [](FlatAddOne& u) { u.offer(true); },
         false},
    };
    double sample = 0;
    for (const Case& c : cases) {
        for (const bool nearest : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (nearest ? " on the nearest unit" : " on the farther unit"));
            FlatAddOne& odd = nearest ? *near[0] : *far[0];
            const bool anything = std::string(c.name) != "nothing in the way";
            struct Counts {
                int pulls, flatRuns;
            };
            auto counts = [](const FlatAddOne& u) { return Counts{u.pulls, u.flatRuns}; };
            const Counts before[4] = {counts(*near[0]), counts(*far[0]), counts(*near[1]), counts(*far[1])};
            const int notifiedBefore = notified, midiBefore = odd.midiEvents;
            c.set(odd);

            Rendered r = renderElement(*mixer, 0, 1, sampleTimeStamp(sample), frames);
            sample += frames;
            ASSERT_EQ(r.status, status::ok);
            EXPECT_FLOAT_EQ(r.channels[0][frames - 1], c.bypasses ? 2 + 12 : 3 + 12);
            // Input 1 ran flat all through.
            EXPECT_EQ(near[1]->flatRuns - before[2].flatRuns, 1);
            EXPECT_EQ(far[1]->flatRuns - before[3].flatRuns, 1);
            EXPECT_EQ(near[1]->pulls + far[1]->pulls, before[2].pulls + before[3].pulls);
            // Input 0: flat up to the odd unit, which renders itself and pulls what is beyond it.
            const bool nearFlat = !anything || !nearest;
            const bool farFlat = !anything;
            EXPECT_EQ(near[0]->flatRuns - before[0].flatRuns, nearFlat ? 1 : 0);
            EXPECT_EQ(far[0]->flatRuns - before[1].flatRuns, farFlat ? 1 : 0);
            EXPECT_EQ(near[0]->pulls - before[0].pulls, nearFlat || c.bypasses ? 0 : 1);
            EXPECT_EQ(far[0]->pulls - before[1].pulls, farFlat || (c.bypasses && !nearest) ? 0 : 1);
            if (std::string(c.name) == "a render notification") {
                EXPECT_EQ(notified - notifiedBefore, 2); // before and after
            }
            if (std::string(c.name) == "queued MIDI") {
                EXPECT_EQ(odd.midiEvents - midiBefore, 1);
            }

            c.clear(odd);
            const int flatBefore = odd.flatRuns;
            r = renderElement(*mixer, 0, 1, sampleTimeStamp(sample), frames);
            sample += frames;
            ASSERT_EQ(r.status, status::ok);
            EXPECT_FLOAT_EQ(r.channels[0][frames - 1], 3 + 12);
            EXPECT_EQ(odd.flatRuns - flatBefore, 1);
        }
    }
}

} // namespace
