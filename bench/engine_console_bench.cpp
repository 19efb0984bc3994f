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
// track in insert order), in place: the first insert of a track reads the
// input block where it is and writes the track's buffer (one per track, in one
// aligned block, so that where the heap happens to put them does not change
// its time), and the inserts after it run in that buffer (a plug-in that
// declares it cannot run in place gets a buffer of its own); then one plain
// sum of the tracks' buffers into the output, four frames at a time. Both
// sides get the same signal and run the plug-ins with their default control
// values.
//
// The bare loop is made first, on a heap nothing else has used yet, so that
// its plug-ins' instances lie as a lean host's would, and the console after
// it: the side made second runs its plug-ins some per cent slower where the
// first left holes in the heap (at 32 tracks and 64 frames the ratio is about
// 0.08 lower with the console made first). KORVO_CONSOLE_FIRST=1 makes the
// console first, to see that.
//
// Both sides must give the same output: after the timed runs, one more batch
// of each is compared sample by sample. The mixers of the console sum the
// tracks four at a time and the reference one after another, so they agree to
// the float rounding of the sum: within n x FLT_EPSILON x the sum of the
// tracks' magnitudes at that sample (n tracks); at a few tracks this is
// bit-identical. A case whose outputs differ by more is reported as an error.
//
// Cases: 32 and 128 tracks at 64, 128 and 256 frames, with the meters unread
// and with every track's and the output's meters read between batches (every
// 8 cycles), as a console window showing them all does. The two sides of a case
// are timed in alternating batches of 8 cycles and the least batch time of
// each counts, so that other work on the machine weighs on neither side (the
// input of a batch is fed to the device between batches, untimed; the two
// sides take turns at running first after it, since the feed writes as much as
// 2 MB that the side after it would otherwise always meet in the caches). Batches are
// timed on the thread's CPU clock, which does not count the time the thread
// waits for a processor on a busy machine. After the
// runs, one line per case gives both times per cycle, the cost per track and
// the console's ratio to the bare loop, then how the cost per track grows from
// 32 to 128 tracks.
//
// Beside the times, each case counts the instructions of both sides per insert
// and cycle, which do not move with the machine's load: after the timed runs,
// in batches of the same kind (the meters unread are first left to fall
// asleep, as they do early in the timed runs), from the processor's counter
// where the kernel gives one (else "not available"). The counted batches run
// in consoleCountedBatch and bareCountedBatch, so that a count under
// callgrind can read them there as well (bench/console_instructions.sh).

#include "engine/CAEAudioInputManager.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/lv2/URIDMap.h"
#include "platform/lv2/World.h"
#include "platform/units/MatrixMixer.h"

#include "bench/InstructionCounter.h"
#include "bench/RatioReport.h"
#include "bench/SessionRig.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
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

    // What the device played since the last feed.
    std::vector<float> played(std::uint32_t channel) const { return rig_.device().capturedOutput(channel); }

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

// The lean host: lilv instances run in place in a loop, one summing mix.
using Float4 = float __attribute__((vector_size(16)));
class BareLoop {
public:
    BareLoop(std::uint32_t tracks, std::uint32_t frames, const Signal& signal)
        : tracks_(tracks), frames_(frames), signal_(signal),
          out_(channels, std::vector<float>(std::size_t(frames) * batch))
    {
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        LilvNode* audio = lilv_new_uri(world_, LILV_URI_AUDIO_PORT);
        LilvNode* control = lilv_new_uri(world_, LILV_URI_CONTROL_PORT);
        LilvNode* input = lilv_new_uri(world_, LILV_URI_INPUT_PORT);
        LilvNode* inPlaceBroken = lilv_new_uri(world_, LV2_CORE__inPlaceBroken);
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
        // Per track one buffer, or two where a plug-in cannot run in place:
        // insert k reads the buffer insert k - 1 wrote (the first one the
        // input block) and writes the same one, or the other.
        std::vector<std::uint32_t> writes(plugins.size());
        std::uint32_t current = 0;
        for (std::size_t k = 0; k < plugins.size(); ++k) {
            if (k > 0 && lilv_plugin_has_feature(plugins[k], inPlaceBroken))
                current = 1 - current;
            writes[k] = current;
        }
        stride_ = (frames + 15u) & ~15u;
        buffers_.reset(new (std::align_val_t(64)) float[std::size_t(tracks) * 2 * channels * stride_]());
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
                    if (lilv_port_is_a(p, port, control)) {
                        where = &values[i];
                    } else if (lilv_port_is_a(p, port, audio)) {
                        if (!lilv_port_is_a(p, port, input))
                            where = buffer(t, writes[k], out++);
                        else if (k == 0)
                            firstInputs_.push_back({instance, i, t * channels + in++}); // connected every cycle
                        else
                            where = buffer(t, writes[k - 1], in++);
                    }
                    if (where)
                        lilv_instance_connect_port(instance, i, where);
                }
                lilv_instance_activate(instance);
                instances_.push_back(instance);
            }
            last_.push_back(writes.back());
        }
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(input);
        lilv_node_free(inPlaceBroken);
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
        for (const FirstInput& f : firstInputs_)
            lilv_instance_connect_port(f.instance, f.port, const_cast<float*>(signal_.at(f.channel, cycleInBatch_)));
        for (LilvInstance* i : instances_)
            lilv_instance_run(i, frames_);
        // The sum four frames at a time, whatever the optimisation level (at
        // -O2 the compiler leaves the plain loop a frame at a time, which
        // made this side about 5 % more instructions at 64 frames than the
        // same loop at -O3); each frame's sum in track order, as before.
        for (std::uint32_t c = 0; c < channels; ++c) {
            float* o = out_[c].data() + std::size_t(cycleInBatch_ % batch) * frames_;
            std::memcpy(o, buffer(0, last_[0], c), frames_ * sizeof(float));
            for (std::uint32_t t = 1; t < tracks_; ++t) {
                const float* x = buffer(t, last_[t], c);
                std::uint32_t f = 0;
                for (; f + 4 <= frames_; f += 4) {
                    Float4 a, b;
                    std::memcpy(&a, o + f, sizeof a);
                    std::memcpy(&b, x + f, sizeof b);
                    a += b;
                    std::memcpy(o + f, &a, sizeof a);
                }
                for (; f < frames_; ++f)
                    o[f] += x[f];
            }
        }
        ++cycleInBatch_;
        benchmark::DoNotOptimize(out_[0].data());
        benchmark::ClobberMemory();
    }

    // Cycle `cycle` of the last batch on an output channel.
    const float* played(std::uint32_t channel, int cycle) const
    {
        return out_[channel].data() + std::size_t(cycle) * frames_;
    }
    // The sum of the tracks' magnitudes at a frame of the last cycle.
    double magnitude(std::uint32_t channel, std::uint32_t frame) const
    {
        double m = 0;
        for (std::uint32_t t = 0; t < tracks_; ++t)
            m += std::fabs(double(buffer(t, last_[t], channel)[frame]));
        return m;
    }

private:
    float* buffer(std::uint32_t track, std::uint32_t which, std::uint32_t channel) const
    {
        return buffers_.get() + ((std::size_t(track) * 2 + which) * channels + channel) * stride_;
    }

    struct FirstInput {
        LilvInstance* instance;
        std::uint32_t port;
        std::uint32_t channel; // of the signal
    };

    std::uint32_t tracks_, frames_;
    const Signal& signal_;
    LilvWorld* world_ = nullptr;
    std::vector<LilvInstance*> instances_;
    std::vector<FirstInput> firstInputs_;
    std::vector<std::uint32_t> last_; // per track: the buffer its last insert writes
    std::vector<std::vector<float>> controls_;
    struct AlignedDelete {
        void operator()(float* p) const { ::operator delete[](p, std::align_val_t(64)); }
    };
    std::size_t stride_ = 0;
    std::unique_ptr<float[], AlignedDelete> buffers_; // track x 2 x channel, stride_ floats each
    std::vector<std::vector<float>> out_; // per channel, the cycles of one batch
    int cycleInBatch_ = 0;
};

// One batch of both sides, compared cycle by cycle: within the float rounding
// of the sum of the tracks. Answers the largest difference relative to its
// bound (at most 1 when they agree; 0 when bit-identical), or a negative
// number when the console failed.
double compareOneBatch(Console& console, BareLoop& bare, std::uint32_t tracks, std::uint32_t frames)
{
    console.feed();
    bare.feed();
    std::vector<std::vector<double>> bounds(channels, std::vector<double>(std::size_t(frames) * batch));
    for (int i = 0; i < batch; ++i) {
        console.cycle();
        bare.cycle();
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t f = 0; f < frames; ++f)
                bounds[c][std::size_t(i) * frames + f] = double(tracks) * FLT_EPSILON * bare.magnitude(c, f);
    }
    if (console.failed())
        return -1;
    double worst = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::vector<float> played = console.played(c);
        if (played.size() != std::size_t(frames) * batch)
            return -1;
        for (int i = 0; i < batch; ++i)
            for (std::uint32_t f = 0; f < frames; ++f) {
                const std::size_t at = std::size_t(i) * frames + f;
                const double difference = std::fabs(double(played[at]) - double(bare.played(c, i)[f]));
                if (difference == 0)
                    continue;
                worst = std::max(worst, bounds[c][at] > 0 ? difference / bounds[c][at] : 1e300);
            }
    }
    return worst;
}

// The counted batches (not inlined: callgrind reads their costs by name).
[[gnu::noinline]] void consoleCountedBatch(Console& console)
{
    for (int i = 0; i < batch; ++i)
        console.cycle();
}
[[gnu::noinline]] void bareCountedBatch(BareLoop& bare)
{
    for (int i = 0; i < batch; ++i)
        bare.cycle();
}

// Instructions per cycle of each side, the least of `countedPairs` batches
// each (0 when the processor's counter is not available).
struct CycleInstructions {
    double console = 0, bare = 0;
};
constexpr int countedPairs = 16;

template <class Prepare>
CycleInstructions countInstructions(Console& console, BareLoop& bare, std::uint32_t frames, bool metersRead,
                                    Prepare&& prepare)
{
    // Meters nobody reads stop measuring after a while of rendered audio, as
    // they did in the timed runs: the count is made in that state too. Both
    // sides run, so that their plug-ins keep the same history for the
    // comparison of their outputs.
    if (!metersRead) {
        const double idle = units::MatrixMixer::meterIdleSeconds * rate / frames;
        for (int cycles = 0; cycles <= int(idle) + batch; cycles += batch) {
            prepare();
            for (int i = 0; i < batch; ++i) {
                console.cycle();
                bare.cycle();
            }
        }
    }
    const bench::InstructionCounter counter;
    std::uint64_t least[2] = {~std::uint64_t(0), ~std::uint64_t(0)};
    for (int pair = 0; pair < countedPairs; ++pair) {
        prepare();
        least[0] = std::min(least[0], counter.count([&] { consoleCountedBatch(console); }));
        least[1] = std::min(least[1], counter.count([&] { bareCountedBatch(bare); }));
    }
    if (!counter.available())
        return {};
    return {double(least[0]) / batch, double(least[1]) / batch};
}

bool consoleFirst()
{
    const char* v = std::getenv("KORVO_CONSOLE_FIRST");
    return v && *v && std::string_view(v) != "0";
}

void BM_ConsoleAgainstBareLoop(benchmark::State& state)
{
    const auto tracks = std::uint32_t(state.range(0));
    const auto frames = std::uint32_t(state.range(1));
    const bool metersRead = state.range(2) != 0;
    const Signal signal(tracks * channels, frames);
    // Made in the order the header says.
    std::optional<Console> madeConsole;
    std::optional<BareLoop> madeBare;
    if (consoleFirst())
        madeConsole.emplace(tracks, frames, signal);
    madeBare.emplace(tracks, frames, signal);
    if (!madeConsole)
        madeConsole.emplace(tracks, frames, signal);
    Console& console = *madeConsole;
    BareLoop& bare = *madeBare;
    if (console.failed() || bare.failed()) {
        state.SkipWithError("set-up failed (are the mda LV2 plug-ins installed?)");
        return;
    }
    const auto prepare = [&] {
        console.feed();
        if (metersRead)
            console.readMeters();
        bare.feed();
    };
    const bench::PairedTimes best = bench::leastBatchTimesInTurn<bench::ThreadCpuClock>(
        state, batch, [&] { console.cycle(); }, [&] { bare.cycle(); }, prepare);
    const CycleInstructions instructions = countInstructions(console, bare, frames, metersRead, prepare);
    const double difference = compareOneBatch(console, bare, tracks, frames);
    if (difference < 0) {
        state.SkipWithError("render failed");
        return;
    }
    if (difference > 1) {
        state.SkipWithError("the console's output differs from the bare loop's");
        return;
    }
    state.counters["difference"] = difference; // relative to the float rounding of the sum
    state.counters["console_ns"] = best.first;
    state.counters["bare_ns"] = best.second;
    state.counters["ratio"] = best.first / best.second;
    if (instructions.bare > 0) {
        state.counters["console_instructions"] = instructions.console;
        state.counters["bare_instructions"] = instructions.bare;
    }
}

BENCHMARK(BM_ConsoleAgainstBareLoop)
    ->ArgNames({"tracks", "frames", "meters_read"})
    ->ArgsProduct({{32, 128}, {64, 128, 256}, {0, 1}})
    ->MinTime(2.0);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Result {
        double console, bare, ratio;
        double consoleInstructions = 0, bareInstructions = 0; // per cycle; 0: not counted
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
            Result& r = results[{read, tracks, frames}];
            r = {run.counters.at("console_ns"), run.counters.at("bare_ns"), run.counters.at("ratio")};
            if (run.counters.contains("bare_instructions")) {
                r.consoleInstructions = run.counters.at("console_instructions");
                r.bareInstructions = run.counters.at("bare_instructions");
            }
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    RatioReporter reporter;
    if (!bench::runBenchmarks(argc, argv, reporter))
        return 1;

    std::printf("\nconsole cycle / in-place bare lilv loop with a sum, stereo tracks x %zu inserts, least batch time per\n"
                "cycle (goals on a quiet machine: at most 1.10 at 64 frames; at 256 frames 32 tracks at most 1.05,\n"
                "128 tracks at most 1.10); both sides' outputs agree in every case shown\n",
                inserts.size());
    for (const auto& [key, r] : reporter.results) {
        const auto [read, tracks, frames] = key;
        std::printf("  meters %-6s %3u tracks %4u frames   console %9.0f ns   bare %9.0f ns   per track %6.0f / %6.0f ns"
                    "   extra per insert %5.0f ns   ratio %.3f\n",
                    read ? "read" : "unread", tracks, frames, r.console, r.bare, r.console / tracks, r.bare / tracks,
                    (r.console - r.bare) / (tracks * double(inserts.size())), r.ratio);
    }
    std::printf("\ninstructions per insert and cycle (the processor's count, least of %d batches of each side;\n"
                "goals: at most 1.08 times the bare loop at 64 frames)\n",
                countedPairs);
    for (const auto& [key, r] : reporter.results) {
        const auto [read, tracks, frames] = key;
        const double inserted = tracks * double(inserts.size());
        if (r.bareInstructions <= 0) {
            std::printf("  meters %-6s %3u tracks %4u frames   not available\n", read ? "read" : "unread", tracks,
                        frames);
            continue;
        }
        std::printf("  meters %-6s %3u tracks %4u frames   console %7.0f   bare %7.0f   extra %5.0f   ratio %.3f\n",
                    read ? "read" : "unread", tracks, frames, r.consoleInstructions / inserted,
                    r.bareInstructions / inserted, (r.consoleInstructions - r.bareInstructions) / inserted,
                    r.consoleInstructions / r.bareInstructions);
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
