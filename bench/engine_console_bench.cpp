// Cost of a console cycle with LV2 inserts against a lean host running the same
// plug-ins. The console: a session on a virtual device with a manual clock at
// 48 kHz, stereo device-input tracks on the main bus, each with four light
// inserts (Overdrive, Limiter, Dynamics, Delay), metering on as a session
// switches it on (track mixer and output mixer inputs). One cycle is one cycle
// of the device: its input copied in, the session's graph pulled from the
// output unit, its output kept.
//
// The reference is a bare lilv loop over as many instances of the same
// plug-ins, run in the same order (track after track, the four inserts of a
// track in insert order) over plain buffers in one aligned block (so that where
// the heap happens to put them does not change its time): each track's input
// copied in, each plug-in reading the buffer its predecessor wrote, and one
// plain sum of the tracks' last buffers into the output. Both sides get the
// same signal and run the plug-ins with their default control values.
//
// Cases: 32 and 128 tracks at 64, 128 and 256 frames, with the meters unread
// and with every track's and the output's meters read between batches (every
// 8 cycles), as a console window showing them all does. The two sides of a case
// are timed in alternating batches of 8 cycles and the least batch time of
// each counts, so that other work on the machine weighs on neither side (the
// input of a batch is fed to the device between batches, untimed). Batches are
// timed on the thread's CPU clock, which does not count the time the thread
// waits for a processor on a busy machine. After the
// runs, one line per case gives both times per cycle, the cost per track and
// the console's ratio to the bare loop, then how the cost per track grows from
// 32 to 128 tracks.

#include "engine/CAEAudioInputManager.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/lv2/URIDMap.h"
#include "platform/lv2/World.h"

#include "bench/RatioReport.h"
#include "bench/SessionRig.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

using namespace korvo;
using namespace korvo::au;

namespace {

constexpr double rate = bench::sessionRate;
constexpr std::uint32_t channels = 2;
constexpr int batch = 8;

constexpr std::array<const char*, 4> inserts = {
    "http://drobilla.net/plugins/mda/Overdrive",
    "http://drobilla.net/plugins/mda/Limiter",
    "http://drobilla.net/plugins/mda/Dynamics",
    "http://drobilla.net/plugins/mda/Delay",
};

// What both sides play: `batch` cycles of a different tone on every device
// channel, fed again for every batch.
class Signal {
public:
    Signal(std::uint32_t inputs, std::uint32_t frames)
        : frames_(frames), samples_(inputs, std::vector<float>(std::size_t(frames) * batch))
    {
        for (std::uint32_t c = 0; c < inputs; ++c)
            for (std::size_t f = 0; f < samples_[c].size(); ++f)
                samples_[c][f] = 0.4f * std::sin(0.002f * float(f) * float(3 + c % 17)) +
                                 0.1f * std::sin(0.05f * float(f) + float(c));
    }
    const std::vector<float>& all(std::uint32_t channel) const { return samples_[channel]; }
    // The samples of channel `channel` in cycle `cycle` of a batch.
    const float* at(std::uint32_t channel, int cycle) const
    {
        return samples_[channel].data() + std::size_t(cycle % batch) * frames_;
    }

private:
    std::uint32_t frames_;
    std::vector<std::vector<float>> samples_;
};

// The console: a session with device-input tracks and their inserts.
class Console {
public:
    Console(std::uint32_t tracks, std::uint32_t frames, const Signal& signal)
        : tracks_(tracks), signal_(signal),
          rig_({.frames = frames, .inputs = tracks * channels, .busChannels = channels, .lv2Plugins = true}),
          session_(rig_.session())
    {
        if (!session_)
            return;
        std::vector<CAComponent> components;
        for (const char* uri : inserts) {
            const lv2::PluginDescription* p = lv2::World::installed()->find(uri);
            if (!p)
                return;
            components.emplace_back(CAComponentDescription(p->description), nullptr);
        }
        for (std::uint32_t t = 0; t < tracks; ++t) {
            CAETrack* track = nullptr;
            if (!ok(session_->GetTrackMixer()->AddDeviceInputTrack(t * channels, channels, &track)) || !track)
                return;
            for (std::uint32_t k = 0; k < components.size(); ++k)
                if (!ok(track->InsertEffect(k, components[k], channels)))
                    return;
            trackList_.push_back(track);
        }
        if (!ok(session_->InitializeGraph()) || !ok(session_->Start()))
            return;
        ready_ = true;
    }

    bool failed() const { return !ready_; }

    // Untimed, between batches: the next batch's input in, the last one's output out.
    void feed()
    {
        device::VirtualDevice& device = rig_.device();
        device.clearCapturedOutput();
        device.clearInput();
        for (std::uint32_t c = 0; c < tracks_ * channels; ++c)
            device.injectInput(c, signal_.all(c));
    }

    [[gnu::noinline]] void cycle()
    {
        if (rig_.device().cycle() != status::ok)
            ready_ = false;
    }

    // What a console window showing every meter reads (untimed).
    void readMeters()
    {
        float average = 0, peak = 0;
        for (CAETrack* track : trackList_)
            for (std::uint32_t c = 0; c < channels; ++c)
                if (track->GetMeterValues(c, &average, &peak) != status::ok)
                    ready_ = false;
        for (std::uint32_t c = 0; c < channels; ++c)
            if (session_->GetSessionOutput()->GetChannelLevels(c, &average, &peak) != status::ok)
                ready_ = false;
        benchmark::DoNotOptimize(average);
    }

private:
    static bool ok(Status s) { return bench::SessionOnVirtualDevice::check(s); }

    std::uint32_t tracks_;
    const Signal& signal_;
    bench::SessionOnVirtualDevice rig_;
    CAESession* session_ = nullptr;
    std::vector<CAETrack*> trackList_;
    bool ready_ = false;
};

// The lean host: lilv instances run in a loop, one summing mix.
class BareLoop {
public:
    BareLoop(std::uint32_t tracks, std::uint32_t frames, const Signal& signal)
        : tracks_(tracks), frames_(frames), signal_(signal), out_(channels, std::vector<float>(frames))
    {
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        LilvNode* audio = lilv_new_uri(world_, LILV_URI_AUDIO_PORT);
        LilvNode* control = lilv_new_uri(world_, LILV_URI_CONTROL_PORT);
        LilvNode* input = lilv_new_uri(world_, LILV_URI_INPUT_PORT);
        lv2::URIDMap& map = lv2::URIDMap::shared();
        LV2_Feature fMap{LV2_URID__map, map.mapFeature()}, fUnmap{LV2_URID__unmap, map.unmapFeature()};
        const LV2_Feature* features[] = {&fMap, &fUnmap, nullptr};

        std::vector<const LilvPlugin*> plugins;
        for (const char* uri : inserts) {
            LilvNode* node = lilv_new_uri(world_, uri);
            plugins.push_back(lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node));
            lilv_node_free(node);
            if (!plugins.back())
                return;
        }
        // Per track: stage k feeds insert k, which writes stage k + 1.
        const std::size_t stages = inserts.size() + 1;
        // One block for every stage buffer, each channel on its own cache
        // lines, so that where the heap puts them does not change the time.
        stride_ = (frames + 15u) & ~15u;
        stages_ = stages;
        buffers_.reset(new (std::align_val_t(64)) float[std::size_t(tracks) * stages * channels * stride_]());
        controls_.reserve(std::size_t(tracks) * inserts.size());
        for (std::uint32_t t = 0; t < tracks; ++t) {
            for (std::size_t k = 0; k < plugins.size(); ++k) {
                const LilvPlugin* p = plugins[k];
                const std::uint32_t ports = lilv_plugin_get_num_ports(p);
                std::vector<float>& values = controls_.emplace_back(ports, 0.0f);
                lilv_plugin_get_port_ranges_float(p, nullptr, nullptr, values.data());
                LilvInstance* instance = lilv_plugin_instantiate(p, rate, features);
                if (!instance)
                    return;
                std::uint32_t in = 0, out = 0;
                for (std::uint32_t i = 0; i < ports; ++i) {
                    const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
                    void* where = nullptr;
                    if (lilv_port_is_a(p, port, control))
                        where = &values[i];
                    else if (lilv_port_is_a(p, port, audio))
                        where = lilv_port_is_a(p, port, input) ? stage(t, k, in++) : stage(t, k + 1, out++);
                    lilv_instance_connect_port(instance, i, where);
                }
                lilv_instance_activate(instance);
                instances_.push_back(instance);
            }
        }
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(input);
    }
    ~BareLoop()
    {
        for (LilvInstance* i : instances_) {
            lilv_instance_deactivate(i);
            lilv_instance_free(i);
        }
        lilv_world_free(world_);
    }
    BareLoop(const BareLoop&) = delete;
    BareLoop& operator=(const BareLoop&) = delete;

    bool failed() const { return instances_.size() != std::size_t(tracks_) * inserts.size(); }

    void feed() { cycleInBatch_ = 0; }

    [[gnu::noinline]] void cycle()
    {
        const std::size_t bytes = frames_ * sizeof(float);
        for (std::uint32_t t = 0; t < tracks_; ++t)
            for (std::uint32_t c = 0; c < channels; ++c)
                std::memcpy(stage(t, 0, c), signal_.at(t * channels + c, cycleInBatch_), bytes);
        for (LilvInstance* i : instances_)
            lilv_instance_run(i, frames_);
        for (std::uint32_t c = 0; c < channels; ++c) {
            float* o = out_[c].data();
            std::memcpy(o, stage(0, inserts.size(), c), bytes);
            for (std::uint32_t t = 1; t < tracks_; ++t) {
                const float* x = stage(t, inserts.size(), c);
                for (std::uint32_t f = 0; f < frames_; ++f)
                    o[f] += x[f];
            }
        }
        ++cycleInBatch_;
        benchmark::DoNotOptimize(out_[0].data());
        benchmark::ClobberMemory();
    }

private:
    float* stage(std::uint32_t track, std::size_t k, std::uint32_t channel)
    {
        return buffers_.get() + ((std::size_t(track) * stages_ + k) * channels + channel) * stride_;
    }

    std::uint32_t tracks_, frames_;
    const Signal& signal_;
    LilvWorld* world_ = nullptr;
    std::vector<LilvInstance*> instances_;
    std::vector<std::vector<float>> controls_;
    struct AlignedDelete {
        void operator()(float* p) const { ::operator delete[](p, std::align_val_t(64)); }
    };
    std::size_t stride_ = 0, stages_ = 0;
    std::unique_ptr<float[], AlignedDelete> buffers_; // track x stage x channel, stride_ floats each
    std::vector<std::vector<float>> out_;
    int cycleInBatch_ = 0;
};

void BM_ConsoleAgainstBareLoop(benchmark::State& state)
{
    const auto tracks = std::uint32_t(state.range(0));
    const auto frames = std::uint32_t(state.range(1));
    const bool metersRead = state.range(2) != 0;
    const Signal signal(tracks * channels, frames);
    Console console(tracks, frames, signal);
    BareLoop bare(tracks, frames, signal);
    if (console.failed() || bare.failed()) {
        state.SkipWithError("set-up failed (are the mda LV2 plug-ins installed?)");
        return;
    }
    const bench::PairedTimes best = bench::leastBatchTimes<bench::ThreadCpuClock>(
        state, batch, [&] { console.cycle(); }, [&] { bare.cycle(); },
        [&] {
            console.feed();
            if (metersRead)
                console.readMeters();
            bare.feed();
        });
    if (console.failed()) {
        state.SkipWithError("render failed");
        return;
    }
    state.counters["console_ns"] = best.first;
    state.counters["bare_ns"] = best.second;
    state.counters["ratio"] = best.first / best.second;
}

BENCHMARK(BM_ConsoleAgainstBareLoop)
    ->ArgNames({"tracks", "frames", "meters_read"})
    ->ArgsProduct({{32, 128}, {64, 128, 256}, {0, 1}})
    ->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Result {
        double console, bare, ratio;
    };
    std::map<std::tuple<unsigned, unsigned, unsigned>, Result> results; // (meters read, tracks, frames)

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            unsigned tracks = 0, frames = 0, read = 0;
            std::sscanf(run.benchmark_name().c_str(), "BM_ConsoleAgainstBareLoop/tracks:%u/frames:%u/meters_read:%u",
                        &tracks, &frames, &read);
            results[{read, tracks, frames}] = {run.counters.at("console_ns"), run.counters.at("bare_ns"),
                                         run.counters.at("ratio")};
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nconsole cycle / bare lilv loop with a sum, stereo tracks x %zu inserts, least batch time per cycle\n"
                "(goal for 32 tracks: at most 1.10 at 256 frames, at most 1.25 at 64 frames)\n",
                inserts.size());
    for (const auto& [key, r] : reporter.results) {
        const auto [read, tracks, frames] = key;
        std::printf("  meters %-6s %3u tracks %4u frames   console %9.0f ns   bare %9.0f ns   per track %6.0f / %6.0f ns"
                    "   extra per insert %5.0f ns   ratio %.3f\n",
                    read ? "read" : "unread", tracks, frames, r.console, r.bare, r.console / tracks, r.bare / tracks,
                    (r.console - r.bare) / (tracks * double(inserts.size())), r.ratio);
    }
    std::printf("\ncost per track at 128 tracks / at 32 tracks (1.00: linear; the bare loop's shows what the\n"
                "processor's caches add, and console / bare what the engine adds to that)\n");
    for (unsigned read : {0u, 1u}) {
        for (unsigned frames : {64u, 128u, 256u}) {
            const auto small = reporter.results.find({read, 32u, frames});
            const auto large = reporter.results.find({read, 128u, frames});
            if (small == reporter.results.end() || large == reporter.results.end())
                continue;
            const double console = (large->second.console / 128) / (small->second.console / 32);
            const double bare = (large->second.bare / 128) / (small->second.bare / 32);
            std::printf("  meters %-6s %4u frames   console %.3f   bare %.3f   console / bare %.3f\n",
                        read ? "read" : "unread", frames, console, bare, console / bare);
        }
    }
    return 0;
}
