// Cost of hosting LV2 plug-ins as units: a chain of eight instances of the same
// effect, connected in a processing graph and pulled from its last unit,
// against the same eight instances run one after the other by a bare lilv loop
// over plain buffers. Both sides copy the same input into the first plug-in
// each cycle and run the plug-ins with the same control values at 48 kHz.
//
// Cases: a trivial effect (a one-multiply amplifier, where the host's share is
// largest), light ones (a stereo delay, a small reverb) and a heavier one (a
// three-band compressor), at 64, 256 and 512 frames.
// The two chains of a case are timed in alternating batches of 64 cycles and the
// least batch time of each counts, so that other work on the machine weighs on
// neither side. After the runs, one line per case gives both times per cycle,
// what hosting adds per unit and cycle, and hosted time / bare-loop time.

#include "platform/audiounit/Graph.h"
#include "platform/audiounit/Registry.h"
#include "platform/audiounit/Unit.h"
#include "platform/lv2/Plugins.h"
#include "platform/lv2/URIDMap.h"

#include "bench/RatioReport.h"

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

std::vector<std::vector<float>> testSignal(std::uint32_t channels, std::uint32_t frames)
{
    std::vector<std::vector<float>> s(channels, std::vector<float>(frames));
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::uint32_t f = 0; f < frames; ++f)
            s[c][f] = 0.5f * std::sin(0.01f * float(f + 17 * c));
    return s;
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
        out_ = std::vector<std::vector<float>>(outs, std::vector<float>(frames));
        headers_.resize(outs);
    }

    void cycle()
    {
        for (std::size_t c = 0; c < headers_.size(); ++c)
            headers_[c] = {1, std::uint32_t(frames_ * sizeof(float)), out_[c].data()};
        BufferList list{std::uint32_t(headers_.size()), headers_.data()};
        TimeStamp ts;
        ts.sampleTime = sampleTime_;
        ts.flags = timeStampFlags::sampleTimeValid;
        sampleTime_ += frames_;
        RenderFlags flags = 0;
        ok(last_->render(&flags, ts, 0, frames_, list));
        benchmark::DoNotOptimize(out_[0].data());
        benchmark::ClobberMemory();
    }

    bool failed() const { return failed_; }

private:
    static Status feed(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t frames, BufferList* data)
    {
        auto* self = static_cast<HostedChain*>(refCon);
        for (std::uint32_t c = 0; c < data->count; ++c)
            std::memcpy(data->channel(c), self->source_[c].data(), frames * sizeof(float));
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
    std::vector<AudioBuffer> headers_;
    double sampleTime_ = 0;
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

    void cycle()
    {
        for (std::uint32_t c = 0; c < channels_; ++c)
            std::memcpy(buffers_[0][c].data(), source_[c].data(), frames_ * sizeof(float));
        for (LilvInstance* i : instances_)
            lilv_instance_run(i, frames_);
        benchmark::DoNotOptimize(buffers_[chainLength][0].data());
        benchmark::ClobberMemory();
    }

    bool failed() const { return instances_.size() != chainLength; }

private:
    LilvWorld* world_ = nullptr;
    std::vector<LilvInstance*> instances_;
    std::vector<std::vector<float>> controls_;
    std::vector<std::vector<std::vector<float>>> buffers_; // stage x channel x frames
    std::vector<std::vector<float>> source_;
    std::uint32_t channels_ = 0;
    std::uint32_t frames_;
};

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
    const bench::PairedTimes best = bench::leastBatchTimes(state, 64, [&] { hosted.cycle(); }, [&] { bare.cycle(); });
    if (hosted.failed()) {
        state.SkipWithError("render failed");
        return;
    }
    state.counters["hosted_ns"] = best.first;
    state.counters["bare_ns"] = best.second;
    state.counters["ratio"] = best.first / best.second;
}

BENCHMARK(BM_LV2Chain)->ArgNames({"plugin", "frames"})->ArgsProduct({{0, 1, 2, 3}, {64, 256, 512}})->MinTime(1.0);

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
