// Render overhead of the processing graph: 64 chains of 4 low-pass test units
// feeding a 64-input matrix mixer, at 64 and 256 frames, rendered through the
// graph, against the same units (separate instances of the same kinds) rendered
// one after another in a plain loop. Each unit of the plain loop takes its
// input from a render callback that hands it the output of the unit before it
// where it lies, and the chains' heads on both sides from one that hands them
// the cycle's input block (one of three in turn, a different one for every
// chain), so both sides do the same arithmetic on the same samples; the
// graph's extra is its render plan, the pulls along the connections and the
// render sections.
// The two sides are timed in alternating batches in one run and the least
// batch time of each counts. After every pair of batches, every cycle either
// side rendered (each writes an output of its own, filled with NaN before the
// batch) is compared with the mix computed here without the units: each
// chain's four low-pass filters stepped sample by sample, summed at the
// mixer's gain of 1/64, to the float rounding of that sum. A case whose output
// differs is reported as an error.
// After the runs, one line per slice length gives graph time / plain-loop time.

#include "platform/audiounit/Graph.h"
#include "platform/audiounit/Registry.h"
#include "platform/units/BuiltInUnits.h"
#include "platform/units/MatrixMixer.h"
#include "tests/support/units/TestUnits.h"

#include "bench/RatioReport.h"
#include "bench/RenderRig.h"
#include "bench/UnitModels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::MatrixMixer;

namespace {

constexpr double rate = 48000;
constexpr std::uint32_t chains = 64;
constexpr std::uint32_t chainLength = 4;
constexpr int batch = 16;
constexpr std::uint32_t blocks = 3; // input blocks, fed in turn by consecutive cycles
constexpr float mixGain = 1.0f / chains;

void registerUnits()
{
    korvo::units::registerBuiltIns();
    korvo::testunits::registerTestUnits();
}

// What the chains' heads read: per chain, `blocks` blocks of a cycle.
class Signal {
public:
    explicit Signal(std::uint32_t frames) : frames_(frames), data_(chains, std::vector<float>(std::size_t(frames) * blocks))
    {
        for (std::uint32_t c = 0; c < chains; ++c)
            for (std::size_t f = 0; f < data_[c].size(); ++f)
                data_[c][f] = 0.5f * std::sin(0.003f * float(f) * float(1 + c % 11)) + 0.3f * std::sin(0.2f * float(f + c));
    }
    // Chain c's input in cycle n.
    const float* at(std::uint32_t c, std::uint64_t n) const { return data_[c].data() + (n % blocks) * frames_; }

private:
    std::uint32_t frames_;
    std::vector<std::vector<float>> data_;
};

// Hands a chain's head the input of the cycle where it lies.
struct HeadFeed {
    const Signal* signal;
    std::uint32_t chain;

    static Status handOn(void* refCon, RenderFlags*, const TimeStamp* ts, Element, std::uint32_t frames,
                         BufferList* list)
    {
        const auto* feed = static_cast<const HeadFeed*>(refCon);
        list->buffers[0].data = const_cast<float*>(feed->signal->at(feed->chain, std::uint64_t(ts->sampleTime) / frames));
        return status::ok;
    }
};

// Rigs of mono units and a matrix mixer that sums the chains; each cycle of a
// batch writes an output of its own.
class MonoRig : public bench::Rig {
public:
    MonoRig(std::uint32_t frames, const Signal& signal)
        : bench::Rig(frames, 1), signal_(signal), played_(1, frames, batch)
    {
        for (std::uint32_t c = 0; c < chains; ++c)
            heads_.push_back({&signal_, c});
    }

    void startBatch()
    {
        cycleInBatch_ = 0;
        played_.poison();
    }
    // Cycle `cycle` of the last batch.
    const float* played(int cycle) const { return played_.at(0, cycle); }

protected:
    void monoUnit(Unit& u)
    {
        ok(u.setFormat(Scope::input, 0, canonicalFormat(rate, 1)));
        ok(u.setFormat(Scope::output, 0, canonicalFormat(rate, 1)));
        ok(u.set(property::maximumFramesPerSlice, Scope::global, 0, frames_));
    }
    void mixerSetup(Unit& mixer)
    {
        ok(mixer.setElementCount(Scope::input, chains));
        for (Element e = 0; e < chains; ++e)
            ok(mixer.setFormat(Scope::input, e, canonicalFormat(rate, 1)));
        ok(mixer.setFormat(Scope::output, 0, canonicalFormat(rate, 1)));
        ok(mixer.set(property::maximumFramesPerSlice, Scope::global, 0, frames_));
        for (std::uint32_t i = 0; i < chains; ++i)
            ok(mixer.setParameter(parameter::matrixVolume, Scope::global, MatrixMixer::crosspointElement(i, 0),
                                  mixGain));
    }
    RenderCallbackStruct headFeed(std::uint32_t chain) { return {&HeadFeed::handOn, &heads_[chain]}; }
    // The output list pointed at this cycle's place.
    BufferList& output()
    {
        played_.point(out_.list, cycleInBatch_++);
        return out_.list;
    }

    const Signal& signal_;

private:
    std::vector<HeadFeed> heads_;
    bench::Played played_;
    int cycleInBatch_ = 0;
};

// The chains and the mixer as graph nodes; a cycle renders the mixer's node.
class GraphRig : public MonoRig {
public:
    GraphRig(std::uint32_t frames, const Signal& signal) : MonoRig(frames, signal)
    {
        NodeID mixer = 0;
        ok(graph_.addNode(MatrixMixer::componentDescription, &mixer));
        if (failed_)
            return;
        mixer_ = graph_.unit(mixer);
        mixerSetup(*mixer_);
        for (std::uint32_t c = 0; c < chains; ++c) {
            NodeID previous = 0;
            for (std::uint32_t k = 0; k < chainLength; ++k) {
                NodeID node = 0;
                ok(graph_.addNode(testunits::biquad, &node));
                if (failed_)
                    return;
                monoUnit(*graph_.unit(node));
                if (k == 0)
                    ok(graph_.unit(node)->setRenderCallback(0, headFeed(c)));
                else
                    ok(graph_.connectNodeInput(previous, 0, node, 0));
                previous = node;
            }
            ok(graph_.connectNodeInput(previous, 0, mixer, c));
        }
        ok(graph_.initialize());
    }

    void cycle()
    {
        RenderFlags flags = 0;
        BufferList& out = output();
        ok(mixer_->render(&flags, next(), 0, frames_, out));
        benchmark::ClobberMemory();
    }

private:
    Graph graph_;
    Unit* mixer_ = nullptr;
};

// The same kinds of unit, outside any graph, rendered in order, each handed
// the output of the one before it.
class PlainRig : public MonoRig {
public:
    PlainRig(std::uint32_t frames, const Signal& signal) : MonoRig(frames, signal)
    {
        const std::uint32_t count = chains * chainLength;
        units_.reserve(count);
        outs_.reserve(count);
        feeds_.reserve(count);
        for (std::uint32_t n = 0; n < count; ++n) {
            std::unique_ptr<Unit> u;
            ok(Registry::shared().open(testunits::biquad, u));
            if (failed_)
                return;
            monoUnit(*u);
            outs_.push_back(std::make_unique<bench::RenderOut>(frames, 1));
            if (n % chainLength == 0) {
                ok(u->setRenderCallback(0, headFeed(n / chainLength)));
            } else {
                feeds_.push_back(outs_[n - 1]->data.data());
                ok(u->setRenderCallback(0, {&handOn, &feeds_.back()}));
            }
            ok(u->initialize());
            units_.push_back(std::move(u));
        }
        mixerSetup(mixer_);
        for (Element e = 0; e < chains; ++e) {
            feeds_.push_back(outs_[e * chainLength + chainLength - 1]->data.data());
            ok(mixer_.setRenderCallback(e, {&handOn, &feeds_.back()}));
        }
        ok(mixer_.initialize());
    }

    void cycle()
    {
        const TimeStamp ts = next();
        RenderFlags flags = 0;
        for (std::size_t n = 0; n < units_.size(); ++n) {
            flags = 0;
            ok(units_[n]->render(&flags, ts, 0, frames_, outs_[n]->list));
        }
        flags = 0;
        BufferList& out = output();
        ok(mixer_.render(&flags, ts, 0, frames_, out));
        benchmark::ClobberMemory();
    }

private:
    // Hands a unit the samples at `refCon` (a float* that stays put).
    static Status handOn(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t, BufferList* list)
    {
        list->buffers[0].data = *static_cast<float**>(refCon);
        return status::ok;
    }

    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<std::unique_ptr<bench::RenderOut>> outs_;
    std::vector<float*> feeds_; // reserved up front: callbacks keep pointers into it
    MatrixMixer mixer_;
};

// The chains' filters and the mix, stepped here cycle by cycle.
class Expected {
public:
    Expected(std::uint32_t frames, const Signal& signal) : frames_(frames), signal_(signal)
    {
        filters_.assign(std::size_t(chains) * chainLength, bench::LowPassModel(rate));
        mix_.resize(frames);
        bound_.resize(frames);
    }

    // Steps every chain through the next cycle.
    void step()
    {
        std::fill(mix_.begin(), mix_.end(), 0.0);
        std::fill(bound_.begin(), bound_.end(), 0.0);
        for (std::uint32_t c = 0; c < chains; ++c) {
            const float* in = signal_.at(c, cycle_);
            bench::LowPassModel* chain = &filters_[std::size_t(c) * chainLength];
            for (std::uint32_t f = 0; f < frames_; ++f) {
                float x = in[f];
                for (std::uint32_t k = 0; k < chainLength; ++k)
                    x = chain[k].step(x);
                const double term = double(mixGain) * x;
                mix_[f] += term;
                bound_[f] += std::fabs(term);
            }
        }
        // A float sum of that many terms, with some room for the filters'
        // rounding.
        for (double& b : bound_)
            b *= double(chains + 8) * FLT_EPSILON;
        ++cycle_;
    }

    // Empty when `played` is this cycle's mix.
    std::string check(const char* side, const float* played) const
    {
        for (std::uint32_t f = 0; f < frames_; ++f)
            if (!(std::fabs(double(played[f]) - mix_[f]) <= bound_[f]))
                return std::string("the ") + side + "'s output in cycle " + std::to_string(cycle_ - 1) + " at frame " +
                       std::to_string(f) + " is " + bench::text(played[f]) + ", the chains make " +
                       bench::text(mix_[f]);
        return {};
    }

private:
    std::uint32_t frames_;
    const Signal& signal_;
    std::vector<bench::LowPassModel> filters_;
    std::vector<double> mix_, bound_;
    std::uint64_t cycle_ = 0;
};

void BM_GraphAgainstPlainLoop(benchmark::State& state)
{
    registerUnits();
    const auto frames = std::uint32_t(state.range(0));
    const Signal signal(frames);
    GraphRig graph(frames, signal);
    PlainRig plain(frames, signal);
    Expected expected(frames, signal);
    if (graph.failed() || plain.failed()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const bench::PairedTimes best = bench::checkedBatchTimes<bench::ThreadCpuClock>(
        state, batch, [&] { graph.cycle(); }, [&] { plain.cycle(); },
        [&] {
            graph.startBatch();
            plain.startBatch();
        },
        [&]() -> std::string {
            if (graph.failed() || plain.failed())
                return "render failed";
            for (int c = 0; c < batch; ++c) {
                expected.step();
                std::string wrong = expected.check("graph", graph.played(c));
                if (wrong.empty())
                    wrong = expected.check("plain loop", plain.played(c));
                if (!wrong.empty())
                    return wrong;
            }
            return {};
        });
    if (!best.error.empty())
        return;
    state.counters["graph_ns"] = best.first;
    state.counters["plain_ns"] = best.second;
    state.counters["ratio"] = best.first / best.second;
}

BENCHMARK(BM_GraphAgainstPlainLoop)->ArgName("frames")->Arg(64)->Arg(256)->Apply(bench::timedFor<1000>);

} // namespace

int main(int argc, char** argv)
{
    bench::RatioKeeper reporter;
    if (!bench::runBenchmarks(argc, argv, reporter))
        return 1;
    std::printf("\ngraph cycle time / plain loop time, %u chains of %u units, least batch time (goal: under 1.15)\n",
                chains, chainLength);
    for (const auto& [name, ratio] : reporter.ratios)
        std::printf("  %-40s %.3f\n", name.c_str(), ratio);
    return 0;
}
