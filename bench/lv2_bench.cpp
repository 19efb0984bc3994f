// Cost of hosting LV2 plug-ins as units: a chain of eight instances of the same
// effect, connected in a processing graph and pulled from its last unit,
// against the same eight instances run one after the other by a bare lilv loop
// over plain buffers. Both sides copy the same input into the first plug-in
// each cycle (one of three blocks in turn, so that it changes from cycle to
// cycle) and run the plug-ins with the same control values at 48 kHz, into
// output buffers that stay where they are (as a device's do); each side then
// copies the cycle's output aside for the check (the same copy on both sides).
//
// Cases: a trivial effect (a one-multiply amplifier, where the host's share is
// largest), light ones (a stereo delay, a small reverb) and a heavier one (a
// three-band compressor), at 64, 256 and 512 frames.
// The two chains of a case are timed in alternating batches of 64 cycles and the
// least batch time of each counts, so that other work on the machine weighs on
// neither side. After every pair of batches, every cycle of the two sides is
// compared sample by sample: the same plug-ins fed the same input since they
// were made must give the same output (outputs are filled with NaN before each
// batch, so a cycle that wrote nothing fails); a case where they differ is
// reported as an error. After the runs, one line per case gives both times per
// cycle, what hosting adds per unit and cycle, and hosted time / bare-loop time.

#include "platform/audiounit/Graph.h"
#include "platform/audiounit/Registry.h"
#include "platform/audiounit/Unit.h"
#include "platform/lv2/Plugins.h"
#include "platform/lv2/URIDMap.h"

#include "bench/RatioReport.h"
#include "bench/RenderRig.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace korvo;
using namespace korvo::au;

namespace {

constexpr double rate = 48000;
constexpr std::uint32_t chainLength = 8;
constexpr int batch = 64;
// Input blocks, fed in turn by consecutive cycles.
constexpr std::uint32_t blocks = 3;

struct Plugin {
    const char* uri;
    const char* label;
    ParameterID parameter; // one control set away from its default on both sides
    float value;
};
const Plugin plugins[] = {
    {"http://plugin.org.uk/swh-plugins/amp", "amplifier", 0, -0.5f}, // gain (dB)
    {"http://drobilla.net/plugins/mda/Delay", "stereo delay", 2, 0.3f}, // feedback
    {"http://drobilla.net/plugins/mda/Ambience", "reverb", 0, 0.5f},   // size
    {"http://drobilla.net/plugins/mda/MultiBand", "multiband comp", 4, 0.7f}, // middle band compression
};

// Per channel, `blocks` blocks of a cycle.
std::vector<std::vector<float>> testSignal(std::uint32_t channels, std::uint32_t frames)
{
    std::vector<std::vector<float>> s(channels, std::vector<float>(std::size_t(frames) * blocks));
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::size_t f = 0; f < s[c].size(); ++f)
            s[c][f] = 0.5f * std::sin(0.01f * float(f + 17 * c)) + 0.2f * std::sin(0.13f * float(f));
    return s;
}
// The block of a channel fed in cycle n.
const float* block(const std::vector<std::vector<float>>& signal, std::uint32_t channel, std::uint64_t n,
                   std::uint32_t frames)
{
    return signal[channel].data() + (n % blocks) * frames;
}

// Eight units in a graph; the first pulls its input from a callback.
class HostedChain {
public:
    HostedChain(const Plugin& plugin, std::uint32_t frames) : frames_(frames)
    {
        lv2::registerInstalledPlugins();
        const lv2::PluginDescription* p = lv2::World::installed()->find(plugin.uri);
        if (!p) {
            failed_ = true;
            return;
        }
        const auto ins = std::uint32_t(p->audioInputs.size());
        const auto outs = std::uint32_t(p->audioOutputs.size());
        source_ = testSignal(ins, frames);
        NodeID previous = 0;
        for (std::uint32_t i = 0; i < chainLength; ++i) {
            NodeID node = 0;
            ok(graph_.addNode(p->description, &node));
            Unit* unit = graph_.unit(node);
            if (!unit) {
                failed_ = true;
                return;
            }
            ok(unit->setFormat(Scope::input, 0, canonicalFormat(rate, ins)));
            ok(unit->setFormat(Scope::output, 0, canonicalFormat(rate, outs)));
            ok(unit->set(property::maximumFramesPerSlice, Scope::global, 0, frames));
            ok(unit->setParameter(plugin.parameter, Scope::global, 0, plugin.value));
            if (previous)
                ok(graph_.connectNodeInput(previous, 0, node, 0));
            else
                ok(unit->setRenderCallback(0, {&HostedChain::feed, this}));
            previous = node;
            last_ = unit;
        }
        ok(graph_.initialize());
        played_.resize(outs, frames, batch);
        out_.assign(outs, std::vector<float>(frames));
        headers_.resize(outs);
    }

    void startBatch()
    {
        cycleInBatch_ = 0;
        played_.poison();
    }

    void cycle()
    {
        for (std::uint32_t c = 0; c < headers_.size(); ++c)
            headers_[c] = {1, std::uint32_t(frames_ * sizeof(float)), out_[c].data()};
        BufferList list{std::uint32_t(headers_.size()), headers_.data()};
        TimeStamp ts;
        ts.sampleTime = double(cycles_) * frames_;
        ts.flags = timeStampFlags::sampleTimeValid;
        RenderFlags flags = 0;
        ok(last_->render(&flags, ts, 0, frames_, list));
        for (std::uint32_t c = 0; c < headers_.size(); ++c)
            std::memcpy(played_.at(c, cycleInBatch_), list.buffers[c].data, frames_ * sizeof(float));
        ++cycles_;
        ++cycleInBatch_;
        benchmark::ClobberMemory();
    }

    bool failed() const { return failed_; }
    const bench::Played& played() const { return played_; }

private:
    static Status feed(void* refCon, RenderFlags*, const TimeStamp* ts, Element, std::uint32_t frames,
                       BufferList* data)
    {
        auto* self = static_cast<HostedChain*>(refCon);
        const auto n = std::uint64_t(ts->sampleTime) / frames;
        for (std::uint32_t c = 0; c < data->count; ++c)
            std::memcpy(data->channel(c), block(self->source_, c, n, frames), frames * sizeof(float));
        return status::ok;
    }
    void ok(Status s)
    {
        if (s != status::ok)
            failed_ = true;
    }

    Graph graph_;
    Unit* last_ = nullptr;
    std::uint32_t frames_;
    std::vector<std::vector<float>> source_, out_;
    bench::Played played_;
    std::vector<AudioBuffer> headers_;
    std::uint64_t cycles_ = 0;
    int cycleInBatch_ = 0;
    bool failed_ = false;
};

// The same chain through lilv alone: buffer i feeds instance i, which writes
// buffer i + 1.
class BareChain {
public:
    BareChain(const Plugin& plugin, std::uint32_t frames) : frames_(frames)
    {
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        LilvNode* uri = lilv_new_uri(world_, plugin.uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
        if (!p)
            return;
        LilvNode* audio = lilv_new_uri(world_, LILV_URI_AUDIO_PORT);
        LilvNode* control = lilv_new_uri(world_, LILV_URI_CONTROL_PORT);
        LilvNode* input = lilv_new_uri(world_, LILV_URI_INPUT_PORT);
        const std::uint32_t ports = lilv_plugin_get_num_ports(p);
        std::vector<float> defaults(ports, 0.0f);
        lilv_plugin_get_port_ranges_float(p, nullptr, nullptr, defaults.data());
        std::uint32_t ins = 0, outs = 0;
        for (std::uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
            if (lilv_port_is_a(p, port, audio))
                ++(lilv_port_is_a(p, port, input) ? ins : outs);
        }
        channels_ = ins;
        outputs_ = outs;
        played_.resize(outs, frames, batch);
        buffers_.assign(chainLength + 1, std::vector<std::vector<float>>(std::max(ins, outs), std::vector<float>(frames)));
        source_ = testSignal(ins, frames);
        lv2::URIDMap& map = lv2::URIDMap::shared();
        LV2_Feature fMap{LV2_URID__map, map.mapFeature()}, fUnmap{LV2_URID__unmap, map.unmapFeature()};
        const LV2_Feature* features[] = {&fMap, &fUnmap, nullptr};
        controls_.assign(chainLength, defaults);
        for (std::uint32_t k = 0; k < chainLength; ++k) {
            LilvInstance* instance = lilv_plugin_instantiate(p, rate, features);
            if (!instance)
                return;
            controls_[k][plugin.parameter] = plugin.value;
            std::uint32_t in = 0, out = 0;
            for (std::uint32_t i = 0; i < ports; ++i) {
                const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
                void* where = nullptr;
                if (lilv_port_is_a(p, port, control))
                    where = &controls_[k][i];
                else if (lilv_port_is_a(p, port, audio))
                    where = lilv_port_is_a(p, port, input) ? buffers_[k][in++].data() : buffers_[k + 1][out++].data();
                lilv_instance_connect_port(instance, i, where);
            }
            lilv_instance_activate(instance);
            instances_.push_back(instance);
        }
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(input);
    }
    ~BareChain()
    {
        for (LilvInstance* i : instances_) {
            lilv_instance_deactivate(i);
            lilv_instance_free(i);
        }
        lilv_world_free(world_);
    }

    void startBatch()
    {
        cycleInBatch_ = 0;
        played_.poison();
    }

    void cycle()
    {
        for (std::uint32_t c = 0; c < channels_; ++c)
            std::memcpy(buffers_[0][c].data(), block(source_, c, cycles_, frames_), frames_ * sizeof(float));
        for (LilvInstance* i : instances_)
            lilv_instance_run(i, frames_);
        for (std::uint32_t c = 0; c < outputs_; ++c)
            std::memcpy(played_.at(c, cycleInBatch_), buffers_[chainLength][c].data(), frames_ * sizeof(float));
        ++cycles_;
        ++cycleInBatch_;
        benchmark::ClobberMemory();
    }

    bool failed() const { return instances_.size() != chainLength; }
    const bench::Played& played() const { return played_; }

private:
    LilvWorld* world_ = nullptr;
    std::vector<LilvInstance*> instances_;
    std::vector<std::vector<float>> controls_;
    std::vector<std::vector<std::vector<float>>> buffers_; // stage x channel x frames
    std::vector<std::vector<float>> source_;
    bench::Played played_;
    std::uint32_t channels_ = 0, outputs_ = 0;
    std::uint32_t frames_;
    std::uint64_t cycles_ = 0;
    int cycleInBatch_ = 0;
};

// Empty when both sides played the same last batch, sample for sample.
std::string samePlayed(const bench::Played& hosted, const bench::Played& bare, std::uint32_t frames, std::uint64_t first)
{
    if (hosted.channels() != bare.channels())
        return "the hosted chain has " + std::to_string(hosted.channels()) + " outputs, the bare loop " +
               std::to_string(bare.channels());
    const std::size_t samples = std::size_t(frames) * batch;
    for (std::uint32_t c = 0; c < hosted.channels(); ++c)
        for (std::size_t f = 0; f < samples; ++f) {
            const float h = hosted.at(c, 0)[f], b = bare.at(c, 0)[f];
            if (!(h == b))
                return "the hosted chain's output " + std::to_string(c) + " differs from the bare loop's in cycle " +
                       std::to_string(first + f / frames) + " at frame " + std::to_string(f % frames) + " (" +
                       bench::text(h) + " against " + bench::text(b) + ")";
        }
    return {};
}

// Both chains of a case in one benchmark, timed in alternating batches, so that
// a busy machine slows both alike; the least batch time of each side counts.
void BM_LV2Chain(benchmark::State& state)
{
    const Plugin& plugin = plugins[state.range(0)];
    const auto frames = std::uint32_t(state.range(1));
    HostedChain hosted(plugin, frames);
    BareChain bare(plugin, frames);
    if (hosted.failed() || bare.failed()) {
        state.SkipWithError("set-up failed (is the plug-in installed?)");
        return;
    }
    std::uint64_t first = 0; // the first cycle of the batches in hand
    const bench::PairedTimes best = bench::checkedBatchTimes(
        state, batch, [&] { hosted.cycle(); }, [&] { bare.cycle(); },
        [&] {
            hosted.startBatch();
            bare.startBatch();
        },
        [&] {
            if (hosted.failed())
                return std::string("render failed");
            std::string wrong = samePlayed(hosted.played(), bare.played(), frames, first);
            first += batch;
            return wrong;
        });
    if (!best.error.empty())
        return;
    state.counters["hosted_ns"] = best.first;
    state.counters["bare_ns"] = best.second;
    state.counters["ratio"] = best.first / best.second;
}

BENCHMARK(BM_LV2Chain)->ArgNames({"plugin", "frames"})->ArgsProduct({{0, 1, 2, 3}, {64, 256, 512}})->Apply(bench::timedFor<1000>);

// Keeps each case's counters so that the ratios can be printed together at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Result {
        double hosted, bare, ratio;
    };
    std::vector<std::pair<std::string, Result>> results;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred)
                results.push_back({run.benchmark_name(),
                                   {run.counters.at("hosted_ns"), run.counters.at("bare_ns"), run.counters.at("ratio")}});
    }
};

} // namespace

int main(int argc, char** argv)
{
    RatioReporter reporter;
    if (!bench::runBenchmarks(argc, argv, reporter))
        return 1;

    std::printf("\nhosted chain / bare lilv loop, %u instances, least time per cycle (goal: ratio under 1.05)\n",
                chainLength);
    for (const auto& [name, r] : reporter.results) {
        unsigned plugin = 0, frames = 0;
        std::sscanf(name.c_str(), "BM_LV2Chain/plugin:%u/frames:%u", &plugin, &frames);
        std::printf("  %-14s %4u frames   hosted %9.0f ns   bare %9.0f ns   host cost per unit %5.1f ns   ratio %.3f\n",
                    plugin < std::size(plugins) ? plugins[plugin].label : "?", frames, r.hosted, r.bare,
                    (r.hosted - r.bare) / chainLength, r.ratio);
    }
    return 0;
}
