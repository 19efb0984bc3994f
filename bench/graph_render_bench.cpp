// Render overhead of the processing graph: 64 chains of 4 low-pass test units
// feeding a 64-input matrix mixer, at 64 and 256 frames, rendered through the
// graph, against the same units (separate instances of the same kinds) rendered
// one after another in a plain loop. Chain heads and the plain loop's units take
// their input from render callbacks that leave the input buffers as they are, so
// both sides do the same arithmetic; the graph's extra is its render plan, the
// pulls along the connections and the render sections.
// After the runs, one line per slice length gives graph time / plain-loop time.

#include "platform/audiounit/Graph.h"
#include "platform/audiounit/Registry.h"
#include "platform/units/BuiltInUnits.h"
#include "platform/units/MatrixMixer.h"
#include "tests/support/units/TestUnits.h"

#include "bench/RatioReport.h"
#include "bench/RenderRig.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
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

void registerUnits()
{
    korvo::units::registerBuiltIns();
    korvo::testunits::registerTestUnits();
}

// Rigs of mono units and a matrix mixer that sums the chains.
class MonoRig : public bench::Rig {
public:
    explicit MonoRig(std::uint32_t frames) : bench::Rig(frames, 1) {}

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
                                  1.0f / chains));
    }
};

// The chains and the mixer as graph nodes; a cycle renders the mixer's node.
class GraphRig : public MonoRig {
public:
    explicit GraphRig(std::uint32_t frames) : MonoRig(frames)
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
                    ok(graph_.unit(node)->setRenderCallback(0, {&bench::leaveInputAsIs, nullptr}));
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
        ok(mixer_->render(&flags, next(), 0, frames_, out_.list));
        benchmark::DoNotOptimize(out_.data.data());
    }

private:
    Graph graph_;
    Unit* mixer_ = nullptr;
};

// The same kinds of unit, outside any graph, rendered in order.
class PlainRig : public MonoRig {
public:
    explicit PlainRig(std::uint32_t frames) : MonoRig(frames)
    {
        for (std::uint32_t n = 0; n < chains * chainLength; ++n) {
            std::unique_ptr<Unit> u;
            ok(Registry::shared().open(testunits::biquad, u));
            if (failed_)
                return;
            monoUnit(*u);
            ok(u->setRenderCallback(0, {&bench::leaveInputAsIs, nullptr}));
            ok(u->initialize());
            units_.push_back(std::move(u));
            outs_.push_back(std::make_unique<bench::RenderOut>(frames, 1));
        }
        mixerSetup(mixer_);
        for (Element e = 0; e < chains; ++e)
            ok(mixer_.setRenderCallback(e, {&bench::leaveInputAsIs, nullptr}));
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
        ok(mixer_.render(&flags, ts, 0, frames_, out_.list));
        benchmark::DoNotOptimize(out_.data.data());
    }

private:
    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<std::unique_ptr<bench::RenderOut>> outs_;
    MatrixMixer mixer_;
};

template <class R>
void run(benchmark::State& state)
{
    registerUnits();
    bench::runRig<R>(state);
}

void BM_GraphCycle(benchmark::State& state) { run<GraphRig>(state); }
void BM_PlainLoop(benchmark::State& state) { run<PlainRig>(state); }

BENCHMARK(BM_GraphCycle)->ArgName("frames")->Arg(64)->Arg(256);
BENCHMARK(BM_PlainLoop)->ArgName("frames")->Arg(64)->Arg(256);

} // namespace

int main(int argc, char** argv)
{
    char heading[128];
    std::snprintf(heading, sizeof heading,
                  "graph cycle time / plain loop time, %u chains of %u units (goal: under 1.15)", chains, chainLength);
    return korvo::bench::runAndPrintRatios(argc, argv, "BM_GraphCycle", "BM_PlainLoop", heading);
}
