// Rendering through hosted plug-ins: documented behaviour of known effects,
// instruments, side chains, latency, bypass, MIDI offsets, transport, reset.
#include "Lv2TestSupport.h"

#include "platform/audiounit/Graph.h"
#include "platform/core/Value.h"

#include <numeric>
#include <span>

namespace korvo::lv2::test {
namespace {

std::vector<float> ramp(std::size_t n)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 0.25f * std::sin(0.01f * float(i)) + 0.001f * float(i % 7);
    return v;
}

std::vector<float> impulses(std::size_t n, std::initializer_list<std::size_t> at)
{
    std::vector<float> v(n, 0.0f);
    for (std::size_t i : at)
        v[i] = 1.0f;
    return v;
}

std::vector<std::size_t> nonZeroFrames(const std::vector<float>& v)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > 1e-6f)
            out.push_back(i);
    return out;
}

TEST(LV2Render, AmplifierAppliesItsGainInDecibels)
{
    auto amp = openPlugin(swhAmp);
    ASSERT_TRUE(amp);
    const auto input = ramp(1000);
    ASSERT_EQ(amp->initialize(), status::ok);
    for (float db : {0.0f, 6.0206f, -12.0f, 20.0f, -70.0f}) {
        SCOPED_TRACE(db);
        ASSERT_EQ(amp->setParameter(0, Scope::global, 0, db), status::ok);
        Feed feed({input});
        feed.attach(*amp, 0);
        const Signal out = render(*amp, 1000, 300); // blocks of different sizes
        const float factor = std::pow(10.0f, db / 20.0f);
        ASSERT_EQ(out.size(), 1u);
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR(out[0][i], input[i] * factor, 1e-5f * std::max(1.0f, factor)) << i;
    }
    // Values beyond the port's range reach the plug-in clamped (+70 dB).
    ASSERT_EQ(amp->setParameter(0, Scope::global, 0, 500.0f), status::ok);
    Feed feed(Signal{std::vector<float>{0.001f}});
    feed.attach(*amp, 0);
    EXPECT_NEAR(render(*amp, 1)[0][0], 0.001f * std::pow(10.0f, 3.5f), 1e-2f);
}

// Plug-ins in a chain share one buffer: each one's source renders straight into
// its output buffer and it works there in place. That must sound exactly as
// running each plug-in on its own, one after another.
TEST(LV2Render, AChainWorksInPlaceAndSoundsAsItsPluginsOneAfterAnother)
{
    const char* chain[] = {"http://drobilla.net/plugins/mda/Overdrive", mdaDelay,
                           "http://drobilla.net/plugins/mda/Limiter"};
    const Signal input = {ramp(3000), impulses(3000, {5, 700, 2100})};

    Signal apart = input;
    for (const char* uri : chain) {
        auto unit = openPlugin(uri);
        ASSERT_TRUE(unit) << uri;
        ASSERT_EQ(unit->initialize(), status::ok);
        Feed feed(apart);
        feed.attach(*unit, 0);
        apart = render(*unit, 3000, 256);
    }

    au::Graph graph;
    NodeID nodes[std::size(chain)] = {};
    for (std::size_t k = 0; k < std::size(chain); ++k) {
        ASSERT_EQ(graph.addNode(openPlugin(chain[k]), &nodes[k]), status::ok);
        if (k > 0) {
            ASSERT_EQ(graph.connectNodeInput(nodes[k - 1], 0, nodes[k], 0), status::ok);
        }
    }
    Feed feed(input);
    feed.attach(*graph.unit(nodes[0]), 0);
    ASSERT_EQ(graph.initialize(), status::ok);
    const Signal together = render(*graph.unit(nodes[std::size(chain) - 1]), 3000, 256);

    ASSERT_EQ(together.size(), 2u);
    EXPECT_GT(peak(together[0]), 0.01f);
    EXPECT_GT(peak(together[1]), 0.01f);
    EXPECT_EQ(together, apart);
}

// A plug-in runs flat (as one step of a chain a mixer drives) only where that
// run renders what its pull would: in place, with no side chain, no atom port
// and no worker, initialised, not bypassed, at its own channel count. Run so
// block by block, in one buffer, with a control moved between blocks, it
// sounds exactly as when pulled.
TEST(LV2Render, AFlatRunSoundsAsAPullAndIsOfferedOnlyWhereItCan)
{
    const struct {
        const char* uri;
        std::uint32_t channels;
        bool flat;
    } cases[] = {
        {mdaDelay, 2, true},
        {mdaDelay, 1, false}, // not its channel count
        {swhAmp, 1, true},
        {swhSC3, 2, false},     // a side chain
        {egMidiGate, 1, false}, // an atom port
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + ", " + std::to_string(c.channels) + " channels");
        auto unit = openPlugin(c.uri);
        ASSERT_TRUE(unit);
        EXPECT_FALSE(unit->flatReady(c.channels, 256)); // not initialised
        ASSERT_EQ(unit->initialize(), status::ok);
        EXPECT_EQ(unit->flatReady(c.channels, 256), c.flat);
        EXPECT_FALSE(unit->flatReady(c.channels, UnitBase::defaultMaxFrames + 1));
    }

    constexpr std::uint32_t total = 3000, block = 256;
    const Signal input = {ramp(total), impulses(total, {5, 700, 2100})};
    auto pulled = openPlugin(mdaDelay), flat = openPlugin(mdaDelay);
    ASSERT_TRUE(pulled && flat);
    ASSERT_EQ(pulled->initialize(), status::ok);
    ASSERT_EQ(flat->initialize(), status::ok);
    constexpr ParameterID feedback = 2;
    constexpr std::uint32_t moved = 4 * block;
    Feed feed(input);
    feed.attach(*pulled, 0);
    const Signal viaPull = render(*pulled, total, block, [&](std::uint64_t frame) {
        if (frame == moved) {
            EXPECT_EQ(pulled->setParameter(feedback, Scope::global, 0, 0.8f), status::ok);
        }
    });

    const std::uint32_t on = 1, off = 0;
    ASSERT_EQ(flat->set(property::bypassEffect, Scope::global, 0, on), status::ok);
    EXPECT_FALSE(flat->flatReady(2, block));
    ASSERT_EQ(flat->set(property::bypassEffect, Scope::global, 0, off), status::ok);
    Signal viaFlat(2);
    std::vector<float> memory[2] = {std::vector<float>(block), std::vector<float>(block)};
    for (std::uint32_t done = 0; done < total; done += block) {
        const std::uint32_t n = std::min(block, total - done);
        if (done == moved) {
            ASSERT_EQ(flat->setParameter(feedback, Scope::global, 0, 0.8f), status::ok);
        }
        for (std::uint32_t c = 0; c < 2; ++c)
            std::copy_n(input[c].begin() + done, n, memory[c].begin());
        float* io[2] = {memory[0].data(), memory[1].data()};
        ASSERT_TRUE(flat->flatReady(2, n));
        ASSERT_EQ(flat->runFlat(n, 2, io, io), status::ok);
        for (std::uint32_t c = 0; c < 2; ++c)
            viaFlat[c].insert(viaFlat[c].end(), memory[c].begin(), memory[c].begin() + n);
    }
    ASSERT_EQ(viaPull.size(), 2u);
    EXPECT_GT(peak(viaFlat[1], moved), 0.01f);
    EXPECT_EQ(viaFlat, viaPull);
}

// A plug-in of many audio ports (8 in, 8 out: more than the instance record
// keeps beside it) runs flat on every channel, each port on its own buffer.
TEST(LV2Render, AFlatRunOfManyPortsSoundsAsAPull)
{
    constexpr const char* matrix8 = "http://gareus.org/oss/lv2/matrixmixer#i8o8";
    constexpr std::uint32_t channels = 8, total = 1000, block = 200;
    Signal input(channels);
    for (std::uint32_t c = 0; c < channels; ++c) {
        input[c] = ramp(total);
        for (float& x : input[c])
            x *= float(c + 1) / channels;
    }
    auto pulled = openPlugin(matrix8), flat = openPlugin(matrix8);
    ASSERT_TRUE(pulled && flat);
    ASSERT_EQ(pulled->initialize(), status::ok);
    ASSERT_EQ(flat->initialize(), status::ok);
    Feed feed(input);
    feed.attach(*pulled, 0);
    const Signal viaPull = render(*pulled, total, block);

    Signal viaFlat(channels), memory(channels, std::vector<float>(block));
    std::vector<float*> io(channels);
    for (std::uint32_t done = 0; done < total; done += block) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::copy_n(input[c].begin() + done, block, memory[c].begin());
            io[c] = memory[c].data();
        }
        ASSERT_TRUE(flat->flatReady(channels, block));
        ASSERT_EQ(flat->runFlat(block, channels, io.data(), io.data()), status::ok);
        for (std::uint32_t c = 0; c < channels; ++c)
            viaFlat[c].insert(viaFlat[c].end(), memory[c].begin(), memory[c].end());
    }
    ASSERT_EQ(viaPull.size(), channels);
    for (std::uint32_t c = 0; c < channels; ++c)
        EXPECT_GT(peak(viaFlat[c]), 0.01f) << c;
    EXPECT_EQ(viaFlat, viaPull);
}

// A flat run checks the configuration the unit has now, through every change
// of it: initialised or not, its maximum frames per slice, its channel count,
// its plug-in taken away for a reset and given back.
TEST(LV2Render, AFlatRunFollowsTheUnitsConfigurationAsItChanges)
{
    auto unit = openPlugin(mdaDelay);
    ASSERT_TRUE(unit);
    std::vector<float> memory[2] = {std::vector<float>(1024, 0.5f), std::vector<float>(1024, 0.5f)};
    float* io[2] = {memory[0].data(), memory[1].data()};
    struct Case {
        std::uint32_t channels, frames;
        bool ready;
        Status run;
    };
    const Case initialised512[] = {
        {2, 512, true, status::ok},
        {2, 513, false, status::tooManyFramesToProcess},
        {1, 256, false, status::badArgument},
        {3, 256, false, status::badArgument},
        {0, 256, false, status::badArgument},
    };
    const Case uninitialised[] = {{2, 256, false, status::uninitialized}};
    auto check = [&](const char* stage, std::span<const Case> cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(stage) + ": " + std::to_string(c.channels) + " channels, " +
                         std::to_string(c.frames) + " frames");
            EXPECT_EQ(unit->flatReady(c.channels, c.frames), c.ready);
            EXPECT_EQ(unit->runFlat(c.frames, c.channels, io, io), c.run);
        }
    };
    check("new", uninitialised);
    ASSERT_EQ(unit->set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(512)), status::ok);
    ASSERT_EQ(unit->initialize(), status::ok);
    check("initialised", initialised512);
    ASSERT_EQ(unit->uninitialize(), status::ok);
    check("uninitialised", uninitialised);
    ASSERT_EQ(unit->set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(1024)), status::ok);
    ASSERT_EQ(unit->initialize(), status::ok);
    EXPECT_TRUE(unit->flatReady(2, 1024));
    EXPECT_EQ(unit->runFlat(1024, 2, io, io), status::ok);
    // A reset (as a state restored) takes the plug-in away for the while and
    // gives it back, flat runs with it.
    ASSERT_EQ(unit->reset(), status::ok);
    EXPECT_TRUE(unit->flatReady(2, 1024));
    EXPECT_EQ(unit->runFlat(1024, 2, io, io), status::ok);
}

TEST(LV2Render, DelayFollowsTheSampleRateAfterReinitialiseAndKeepsItsControls)
{
    auto delay = openPlugin(swhDelay);
    ASSERT_TRUE(delay);
    ASSERT_EQ(delay->setParameter(3, Scope::global, 0, 0.01f), status::ok); // delay time (s)
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(delay->uninitialize(), status::ok);
        setRate(*delay, rate);
        ASSERT_EQ(delay->initialize(), status::ok);
        EXPECT_EQ(delay->instanceSampleRate(), rate);
        EXPECT_FLOAT_EQ(parameter(*delay, 3), 0.01f); // the control value survives the new instance
        Feed feed({impulses(3000, {0, 1000})});
        feed.attach(*delay, 0);
        const auto d = std::uint32_t(std::lround(rate * 0.01));
        // Blocks of exactly the delay: the plug-in mishandles a read position
        // that wraps around its buffer inside a block.
        EXPECT_EQ(nonZeroFrames(render(*delay, 3000, d)[0]), (std::vector<std::size_t>{d, 1000 + d}));
    }
    // While initialised the rate is fixed.
    EXPECT_EQ(delay->set(property::sampleRate, Scope::output, 0, 96000.0), status::initialized);
    EXPECT_EQ(delay->set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(8192)), status::initialized);
    EXPECT_EQ(delay->set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(512)), status::ok);
    std::uint32_t frames = 0;
    EXPECT_EQ(delay->get(property::maximumFramesPerSlice, Scope::global, 0, frames), status::ok);
    EXPECT_EQ(frames, 512u);
}

// A control declared with lv2:sampleRate has its bounds in multiples of the
// rate: the filters' frequency controls run from 0 Hz to near Nyquist, not
// from 0 to 0.4 Hz, and follow the rate of each new instance.
TEST(LV2Render, FrequencyControlsDeclaredAsFractionsOfTheSampleRateRunInHertz)
{
    const char* singlePara = "http://plugin.org.uk/swh-plugins/singlePara";
    const char* lowpass = "http://plugin.org.uk/swh-plugins/lowpass_iir";
    struct Case {
        const char* uri;
        ParameterID id;
        double rate;
        float min, max, def;
    };
    const Case cases[] = {
        // Declared 0 to 0.4 with a default of 440: the default is in hertz.
        {singlePara, 1, 48000, 0, 0.4f * 48000, 440},
        {singlePara, 1, 44100, 0, 0.4f * 44100, 440},
        // Declared 0.0001 to 0.45 with a default of 0.337525: all are fractions.
        {lowpass, 0, 48000, 0.0001f * 48000, 0.45f * 48000, 0.337525f * 48000},
        {lowpass, 0, 96000, 0.0001f * 96000, 0.45f * 96000, 0.337525f * 96000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " at " + std::to_string(c.rate));
        auto unit = openPlugin(c.uri);
        ASSERT_TRUE(unit);
        setRate(*unit, c.rate);
        ASSERT_EQ(unit->initialize(), status::ok);
        const ParameterInfo info = parameterInfo(*unit, c.id);
        EXPECT_FLOAT_EQ(info.minValue, c.min);
        EXPECT_FLOAT_EQ(info.maxValue, c.max);
        EXPECT_FLOAT_EQ(info.defaultValue, c.def);
        EXPECT_FLOAT_EQ(parameter(*unit, c.id), c.def); // an untouched control starts at the default
    }

    // What the plug-in hears: +20 dB at 1 kHz lifts a 1 kHz sine tenfold. With
    // the bounds taken as hertz the centre would sit at 0.4 Hz and the sine
    // pass unchanged.
    auto eq = openPlugin(singlePara);
    ASSERT_TRUE(eq);
    ASSERT_EQ(eq->setParameter(0, Scope::global, 0, 20.0f), status::ok);   // gain (dB)
    ASSERT_EQ(eq->setParameter(1, Scope::global, 0, 1000.0f), status::ok); // centre (Hz)
    ASSERT_EQ(eq->setParameter(2, Scope::global, 0, 1.0f), status::ok);    // bandwidth (octaves)
    for (double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(eq->uninitialize(), status::ok);
        setRate(*eq, rate);
        ASSERT_EQ(eq->initialize(), status::ok);
        EXPECT_FLOAT_EQ(parameter(*eq, 1), 1000.0f); // a value the user set stays
        const std::size_t n = std::size_t(rate / 2);
        std::vector<float> sine(n);
        for (std::size_t i = 0; i < n; ++i)
            sine[i] = 0.05f * float(std::sin(2 * M_PI * 1000.0 * double(i) / rate));
        Feed feed({sine});
        feed.attach(*eq, 0);
        const Signal out = render(*eq, std::uint32_t(n));
        float peak = 0;
        for (std::size_t i = n / 2; i < n; ++i) // past the filter's settling
            peak = std::max(peak, std::fabs(out[0][i]));
        EXPECT_NEAR(peak, 0.5f, 0.05f);
    }
}

TEST(LV2Render, SideChainInputDrivesTheCompressor)
{
    auto sc3 = openPlugin(swhSC3);
    ASSERT_TRUE(sc3);
    const struct {
        ParameterID id;
        float value;
    } settings[] = {{0, 2}, {1, 10}, {2, -30}, {3, 10}, {4, 1}, {5, 0}, {6, 1}}; // detect on the side chain only
    for (const auto& s : settings)
        ASSERT_EQ(sc3->setParameter(s.id, Scope::global, 0, s.value), status::ok);
    ASSERT_EQ(sc3->initialize(), status::ok);
    std::vector<float> tone(8192);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.25f * std::sin(0.05f * float(i));

    Feed main({tone, tone});
    main.attach(*sc3, 0);
    const float unconnected = peak(render(*sc3, 8192)[0], 4096); // no side chain: silence

    ASSERT_EQ(sc3->reset(), status::ok);
    Feed main2({tone, tone});
    Feed loud({std::vector<float>(8192, 0.9f)});
    main2.attach(*sc3, 0);
    loud.attach(*sc3, 1);
    const float compressed = peak(render(*sc3, 8192)[0], 4096);

    EXPECT_NEAR(unconnected, 0.25f, 0.02f);
    EXPECT_LT(compressed, 0.5f * unconnected);
    EXPECT_GT(compressed, 0.0f);
}

TEST(LV2Render, ReportedLatencyIsTheDelayOfTheSignal)
{
    auto limiter = openPlugin(swhLookahead);
    ASSERT_TRUE(limiter);
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(limiter->uninitialize(), status::ok);
        setRate(*limiter, rate);
        ASSERT_EQ(limiter->initialize(), status::ok);
        Float64 seconds = -1;
        ASSERT_EQ(limiter->get(property::latency, Scope::global, 0, seconds), status::ok);
        const double frames = seconds * rate;
        ASSERT_GT(frames, 0.5);
        EXPECT_NEAR(frames, std::round(frames), 1e-6); // whole frames, converted to seconds

        // An impulse well below the limit comes out that many frames later.
        std::vector<float> in(16384, 0.0f);
        in[100] = 0.01f;
        Feed feed({in, in});
        feed.attach(*limiter, 0);
        const auto out = render(*limiter, 16384)[0];
        const auto peakAt = std::size_t(std::max_element(out.begin(), out.end()) - out.begin());
        EXPECT_EQ(peakAt, 100 + std::size_t(std::lround(frames)));
    }
}

TEST(LV2Render, BypassInTheHostOrThroughTheEnabledPort)
{
    const auto input = ramp(4096);
    // No enabled port: the host copies the input; the plug-in does not run.
    auto amp = openPlugin(swhAmp);
    ASSERT_EQ(amp->setParameter(0, Scope::global, 0, 6.0f), status::ok);
    ASSERT_EQ(amp->initialize(), status::ok);
    ASSERT_EQ(amp->set(property::bypassEffect, Scope::global, 0, std::uint32_t(1)), status::ok);
    Feed feed({input});
    feed.attach(*amp, 0);
    EXPECT_EQ(render(*amp, 4096)[0], input);

    // The limiter's enabled port: limiting with it on, unity with it off.
    auto limiter = openPlugin(x42Limiter);
    ASSERT_TRUE(limiter);
    ASSERT_EQ(limiter->setParameter(3, Scope::global, 0, 20.0f), status::ok);  // input gain +20 dB
    ASSERT_EQ(limiter->setParameter(4, Scope::global, 0, -10.0f), status::ok); // threshold -10 dB
    ASSERT_EQ(limiter->initialize(), status::ok);
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * std::sin(0.03f * float(i));
    Feed on({tone});
    on.attach(*limiter, 0);
    const float limited = peak(render(*limiter, 24000)[0], 12000);
    EXPECT_LT(limited, 0.33f);
    EXPECT_GT(limited, 0.25f);

    ASSERT_EQ(limiter->set(property::bypassEffect, Scope::global, 0, std::uint32_t(1)), status::ok);
    std::uint32_t bypassed = 0;
    ASSERT_EQ(limiter->get(property::bypassEffect, Scope::global, 0, bypassed), status::ok);
    EXPECT_EQ(bypassed, 1u);
    const float passed = peak(render(*limiter, 24000)[0], 12000);
    EXPECT_NEAR(passed, 0.3f, 0.01f);
}

// The plug-in's own editor was told nothing of its lv2:enabled port, so an
// "Enable" switch showed off while the plug-in played, and what the editor
// wrote there went nowhere: the port reads and switches the unit's bypass.
TEST(LV2Render, TheOwnEditorsEnabledPortReadsAndSwitchesTheBypass)
{
    auto limiter = openPlugin(x42Limiter);
    ASSERT_TRUE(limiter);
    const std::uint32_t enabled = *limiter->plugin().enabledPort;
    std::vector<std::uint32_t> told; // the bypass values the unit announced
    const auto listener = [](void* refCon, Unit* unit, PropertyID, Scope, Element) {
        std::uint32_t on = 0;
        unit->get(property::bypassEffect, Scope::global, 0, on);
        static_cast<std::vector<std::uint32_t>*>(refCon)->push_back(on);
    };
    ASSERT_EQ(limiter->addPropertyListener(property::bypassEffect, listener, &told), status::ok);

    EXPECT_EQ(limiter->controlInputValue(enabled), 1.0f); // playing
    ASSERT_EQ(limiter->set(property::bypassEffect, Scope::global, 0, std::uint32_t(1)), status::ok);
    EXPECT_EQ(limiter->controlInputValue(enabled), 0.0f); // bypassed by the host
    ASSERT_EQ(limiter->setEnabledPort(enabled, 1.0f), status::ok);
    EXPECT_EQ(limiter->controlInputValue(enabled), 1.0f);
    ASSERT_EQ(limiter->setEnabledPort(enabled, 0.0f), status::ok);
    std::uint32_t bypassed = 0;
    ASSERT_EQ(limiter->get(property::bypassEffect, Scope::global, 0, bypassed), status::ok);
    EXPECT_EQ(bypassed, 1u);
    EXPECT_EQ(told, (std::vector<std::uint32_t>{1, 0, 1}));

    // Other control inputs are their parameters; other ports are nothing.
    ASSERT_EQ(limiter->setParameter(3, Scope::global, 0, 12.0f), status::ok);
    EXPECT_EQ(limiter->controlInputValue(3), 12.0f);
    EXPECT_NE(limiter->setEnabledPort(3, 0.0f), status::ok);
    EXPECT_EQ(limiter->controlInputValue(limiter->plugin().audioInputs.front()), std::nullopt);
    limiter->removePropertyListener(property::bypassEffect, listener, &told);
}

// The plug-in's own editor never heard what the plug-in wrote to its control
// outputs, so a limiter's gain-reduction meter (or a tuner's note) stood
// still: after each run the unit keeps them for the editor to read.
TEST(LV2Render, ControlOutputsAreReadAfterEachRun)
{
    auto limiter = openPlugin(x42Limiter);
    ASSERT_TRUE(limiter);
    const std::vector<std::uint32_t> outputs = limiter->controlOutputPorts();
    ASSERT_EQ(outputs.size(), 2u); // "level" (gain reduction in dB), "latency"
    const std::uint32_t level = outputs[0];
    ASSERT_EQ(limiter->plugin().ports[level].symbol, "level");
    ASSERT_EQ(limiter->setParameter(3, Scope::global, 0, 20.0f), status::ok); // input gain +20 dB
    ASSERT_EQ(limiter->initialize(), status::ok);
    EXPECT_EQ(limiter->controlOutputValue(level), std::nullopt); // nothing run yet
    EXPECT_EQ(limiter->controlOutputValue(3), std::nullopt);    // an input
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.03f * float(i));
    Feed feed({tone});
    feed.attach(*limiter, 0);
    render(*limiter, 24000);
    const std::optional<float> loud = limiter->controlOutputValue(level);
    ASSERT_TRUE(loud);
    EXPECT_GT(*loud, 6.0f) << "a tone 20 dB up is reduced by more than 6 dB";
    render(*limiter, 48000); // silence past the tone's end
    const std::optional<float> quiet = limiter->controlOutputValue(level);
    ASSERT_TRUE(quiet);
    EXPECT_LT(*quiet, *loud);

    // And after each flat run (as a mixer runs an insert's chain), of a
    // plug-in that runs so.
    auto flat = openPlugin(swhLookahead);
    ASSERT_TRUE(flat);
    ASSERT_FALSE(flat->controlOutputPorts().empty());
    const std::uint32_t reported = flat->controlOutputPorts()[0];
    ASSERT_EQ(flat->initialize(), status::ok);
    EXPECT_EQ(flat->controlOutputValue(reported), std::nullopt);
    constexpr std::uint32_t block = 256;
    std::vector<float> left(block), right(block);
    for (std::size_t done = 0; done + block <= 4096; done += block) {
        std::copy_n(tone.begin() + std::ptrdiff_t(done), block, left.begin());
        std::copy_n(tone.begin() + std::ptrdiff_t(done), block, right.begin());
        float* io[2] = {left.data(), right.data()};
        ASSERT_TRUE(flat->flatReady(2, block));
        ASSERT_EQ(flat->runFlat(block, 2, io, io), status::ok);
    }
    EXPECT_TRUE(flat->controlOutputValue(reported));
}

TEST(LV2Render, InstrumentSoundsFromANoteOn)
{
    auto jx10 = openPlugin(mdaJX10);
    ASSERT_TRUE(jx10);
    ASSERT_EQ(jx10->initialize(), status::ok);
    const Signal out = render(*jx10, 8192, 256, [&](std::uint64_t frame) {
        if (frame == 2048) {
            ASSERT_EQ(jx10->midiEvent(0x90, 60, 100, 0), status::ok);
        }
    });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(peak(out[0], 0, 2048), 0.0f);
    EXPECT_GT(peak(out[0], 2048), 0.01f);
    EXPECT_GT(peak(out[1], 2048), 0.01f);

    // A unit that takes no MIDI says so.
    auto amp = openPlugin(swhAmp);
    EXPECT_EQ(amp->midiEvent(0x90, 60, 100, 0), status::invalidProperty);
}

TEST(LV2Render, MIDIEventsKeepTheirFrameOffsets)
{
    auto render1 = [](std::uint32_t offset) {
        auto sampler = openPlugin(egSampler);
        EXPECT_EQ(sampler->initialize(), status::ok);
        return render(*sampler, 1024, 256, [&](std::uint64_t frame) {
            if (frame == 256) {
                EXPECT_EQ(sampler->midiEvent(0x90, 60, 100, offset), status::ok);
            }
        })[0];
    };
    const auto atStart = render1(0);
    const auto later = render1(100);
    ASSERT_GT(peak(atStart), 0.01f);
    EXPECT_EQ(peak(later, 0, 356), 0.0f);
    for (std::size_t i = 256; i + 100 < later.size(); ++i)
        ASSERT_EQ(later[i + 100], atStart[i]) << i;
}

// The sampler answers every reloaded sample with a notification written into
// its notify output from the worker's response: bursts of restores between
// renders must leave that output, and the buffers beside it, intact, and the
// sampler still plays a note.
TEST(LV2Render, WorkerResponsesStayInsideThePluginsOutputBuffers)
{
    auto sampler = openPlugin(egSampler);
    ASSERT_TRUE(sampler);
    ASSERT_EQ(sampler->initialize(), status::ok);
    core::Ref<core::Value> info;
    ASSERT_EQ(sampler->getClassInfo(info), status::ok);
    double time = 0;
    for (int burst = 0; burst < 4; ++burst) {
        for (int i = 0; i < 150; ++i) // each one loads the sample and answers with it
            ASSERT_EQ(sampler->setClassInfo(*info), status::ok);
        render(*sampler, 128, 128, {}, &time);
    }
    const Signal out = render(*sampler, 2048, 256, [&](std::uint64_t frame) {
        if (frame == 256) {
            ASSERT_EQ(sampler->midiEvent(0x90, 60, 100, 0), status::ok);
        }
    }, &time);
    EXPECT_EQ(peak(out[0], 0, 256), 0.0f);
    EXPECT_GT(peak(out[0], 256), 0.01f);
}

TEST(LV2Render, MIDIEffectGatesItsInputWhileANoteIsHeld)
{
    auto gate = openPlugin(egMidiGate);
    ASSERT_TRUE(gate);
    EXPECT_EQ(gate->description().type, componentType::musicEffect);
    ASSERT_EQ(gate->initialize(), status::ok);
    const std::vector<float> input(2048, 0.5f);
    Feed feed({input});
    feed.attach(*gate, 0);
    const auto out = render(*gate, 2048, 256, [&](std::uint64_t frame) {
        if (frame == 512) {
            EXPECT_EQ(gate->midiEvent(0x90, 64, 90, 0), status::ok);
        }
        if (frame == 1024) {
            EXPECT_EQ(gate->midiEvent(0x80, 64, 0, 0), status::ok);
        }
    })[0];
    // (Offsets are at block starts: this example applies an event to the
    // frames before it as well.)
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i >= 512 && i < 1024 ? 0.5f : 0.0f) << i;
}

struct Transport {
    bool playing = true;
    double beat = 0;
    double tempo = 120;
    static Status beatAndTempo(void* self, Float64* beat, Float64* tempo)
    {
        *beat = static_cast<Transport*>(self)->beat;
        *tempo = static_cast<Transport*>(self)->tempo;
        return status::ok;
    }
    static Status state(void* self, bool* playing, bool* changed, Float64* sample, bool* cycling, Float64*, Float64*)
    {
        *playing = static_cast<Transport*>(self)->playing;
        *changed = false;
        *sample = 0;
        *cycling = false;
        return status::ok;
    }
};

TEST(LV2Render, HostTransportReachesThePlugin)
{
    auto metro = openPlugin(egMetro);
    ASSERT_TRUE(metro);
    ASSERT_EQ(metro->initialize(), status::ok);
    // Without host callbacks the metronome has no transport: silence.
    EXPECT_EQ(peak(render(*metro, 4096)[0]), 0.0f);

    Transport transport;
    HostCallbackInfo callbacks{&transport, &Transport::beatAndTempo, nullptr, &Transport::state};
    ASSERT_EQ(metro->set(property::hostCallbacks, Scope::global, 0, callbacks), status::ok);
    EXPECT_GT(peak(render(*metro, 4096)[0]), 0.1f); // on the beat: a click

    transport.playing = false;
    ASSERT_EQ(metro->reset(), status::ok);
    EXPECT_EQ(peak(render(*metro, 4096)[0]), 0.0f);
}

// The first cycle in which a plug-in asks, the session's clock cannot yet give
// the sample position and says so, while telling whether it runs. The plug-in was then told the transport rolled: a stopped clock made the
// metronome click once each time the plug-in started asking (an insert added,
// a document opened, the clock chosen in the transport window).
struct ClockInItsFirstCycle {
    bool playing = false;
    static Status beatAndTempo(void*, Float64* beat, Float64* tempo)
    {
        *beat = 0;
        *tempo = 120;
        return status::ok;
    }
    static Status location(void*, std::uint32_t*, Float32* numerator, std::uint32_t* denominator, Float64*)
    {
        *numerator = 6;
        *denominator = 8;
        return status::cannotDoInCurrentContext;
    }
    static Status state(void* self, bool* playing, bool*, Float64*, bool*, Float64*, Float64*)
    {
        *playing = static_cast<ClockInItsFirstCycle*>(self)->playing;
        return status::cannotDoInCurrentContext;
    }
};

TEST(LV2Render, AStoppedClockThatCouldNotYetGiveItsPositionWasToldToThePluginAsRolling)
{
    auto metro = openPlugin(egMetro);
    ASSERT_TRUE(metro);
    ASSERT_EQ(metro->initialize(), status::ok);
    ClockInItsFirstCycle clock;
    HostCallbackInfo callbacks{&clock, &ClockInItsFirstCycle::beatAndTempo, &ClockInItsFirstCycle::location,
                               &ClockInItsFirstCycle::state};
    ASSERT_EQ(metro->set(property::hostCallbacks, Scope::global, 0, callbacks), status::ok);
    EXPECT_EQ(peak(render(*metro, 4096)[0]), 0.0f);
    // A running clock in the same cycle: on the beat, a click.
    clock.playing = true;
    ASSERT_EQ(metro->reset(), status::ok);
    EXPECT_GT(peak(render(*metro, 4096)[0]), 0.1f);
}

TEST(LV2Render, ResetClearsThePluginsRenderingState)
{
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        auto delay = openPlugin(mdaDelay);
        ASSERT_EQ(delay->setParameter(2, Scope::global, 0, 0.0f), status::ok); // no feedback
        ASSERT_EQ(delay->initialize(), status::ok);
        Feed feed({impulses(256, {0}), impulses(256, {0})});
        feed.attach(*delay, 0);
        render(*delay, 256);
        if (reset) {
            ASSERT_EQ(delay->reset(), status::ok);
        }
        const float echo = peak(render(*delay, 32768)[0]);
        if (reset)
            EXPECT_EQ(echo, 0.0f);
        else
            EXPECT_GT(echo, 0.01f);
    }
}

} // namespace
} // namespace korvo::lv2::test
