// Cost of editing the processing graph at 100 and 1000 nodes: one edit of a
// chain (its middle node spliced out, or back in, and the update that
// publishes the new render plan), a whole chain built in one batch of edits
// (as a restore does) and one built edit by edit, each edit published at once.
// The chain runs from a DC source through its nodes to an end node; for the
// single edit the graph is initialised, as it is while a console runs.
// The two sizes of a case are timed in one run, in alternating batches on the
// thread's CPU clock (so that other work on a busy machine weighs on neither),
// and the least batch time of each counts. One line per case gives time at
// 1000 nodes / time at 100 nodes: about 10 means linear in the graph, about
// 100 quadratic.
//
// What the timed edits published is checked after every pair of batches, as
// a render sees it: each node of the chain is a probe unit that, rendered,
// notes which unit feeds its input in the plan of that cycle (without pulling
// it, so that every node can be asked on its own: a pull through a chain of
// 1000 units would pass the render stack's bound). Every node must be fed by
// the one the chain holds before it at that moment, as this program keeps it.
// A batch of single edits is odd, so that the chain differs after every batch
// from what it was before: an update that published nothing, or an older
// plan, shows. A built chain is asked with its units initialised one by one
// rather than through the graph (whose initialisation would publish what an
// edit left pending).
#include "platform/audiounit/Graph.h"
#include "platform/audiounit/Registry.h"
#include "platform/audiounit/UnitBase.h"
#include "platform/units/BuiltInUnits.h"
#include "tests/support/units/TestUnits.h"

#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace korvo;
using namespace korvo::au;

namespace {

void check(Status s)
{
    if (s != status::ok) {
        std::fprintf(stderr, "graph_edit_bench: status %d\n", int(s));
        std::abort();
    }
}

// A node of the chains: an effect with one parameter (shaped as the gain test
// unit is) that, rendered, notes the unit feeding its input 0 in the plan of
// the cycle, and plays silence without pulling that unit.
class PlanProbe final : public UnitBase {
public:
    static constexpr ComponentDescription description{componentType::effect, fourcc("prob"), fourcc("bnch")};

    explicit PlanProbe(const ComponentDescription& d) : UnitBase(d, 1, 1)
    {
        setSupportedNumChannels({{-1, -1}});
        ParameterDef gain;
        gain.name = "Gain";
        gain.unit = parameterUnit::linearGain;
        gain.minValue = 0;
        gain.maxValue = 4;
        gain.defaultValue = 1;
        addParameter(0, Scope::global, gain);
    }

    // The unit that fed this one at its last render (null: none).
    const Unit* fedBy() const { return fedBy_; }

protected:
    Status process(RenderContext& ctx) override
    {
        Unit* source = nullptr;
        Element output = 0;
        fedBy_ = graphSource(0, source, output) ? source : nullptr;
        for (std::uint32_t c = 0; c < ctx.output.count; ++c)
            std::fill_n(ctx.output.channel(c), ctx.frames, 0.0f);
        return status::ok;
    }

private:
    const Unit* fedBy_ = nullptr;
};

void registerProbe()
{
    Registry::shared().ensureRegistered("graph-edit-bench", [](Registry& r) {
        r.add(PlanProbe::description, "Bench: Plan Probe",
              [](const Component& c) -> std::unique_ptr<Unit> { return std::make_unique<PlanProbe>(c.description()); },
              0x10000);
    });
}

// Source -> node_1 -> ... -> node_n -> end.
struct Chain {
    Graph graph;
    NodeID end = 0, source = 0;
    std::vector<NodeID> nodes;
    bool middleIn = true; // whether the middle node is in the chain

    explicit Chain(std::size_t length, bool batch)
    {
        std::optional<Graph::EditBatch> edits;
        if (batch)
            edits.emplace(graph);
        check(graph.addNode(PlanProbe::description, &end));
        check(graph.addNode(testunits::dc, &source));
        NodeID previous = source;
        for (std::size_t i = 0; i < length; ++i) {
            NodeID node = 0;
            check(graph.addNode(PlanProbe::description, &node));
            check(graph.connectNodeInput(previous, 0, node, 0));
            nodes.push_back(node);
            previous = node;
        }
        check(graph.connectNodeInput(previous, 0, end, 0));
        check(graph.update(false));
    }

    // The chain as this program keeps it: (node, the node that must feed it).
    std::vector<std::pair<NodeID, NodeID>> feeds() const
    {
        std::vector<std::pair<NodeID, NodeID>> out;
        const std::size_t mid = nodes.size() / 2;
        NodeID previous = source;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            if (i == mid && !middleIn) {
                out.push_back({nodes[i], 0});
                continue;
            }
            out.push_back({nodes[i], previous});
            previous = nodes[i];
        }
        out.push_back({end, previous});
        return out;
    }
};

constexpr std::size_t small = 100, large = 1000;

// Renders every node of the chain on its own (the graph's units initialised):
// empty when each was fed, in the plan its render found, by the node the
// chain holds before it.
std::string publishedAsEdited(Chain& chain)
{
    AudioBuffer headers[8]{};
    double sampleTime = 0;
    for (const auto& [node, feed] : chain.feeds()) {
        auto* probe = static_cast<PlanProbe*>(chain.graph.unit(node));
        std::uint32_t channels = 0;
        StreamDescription format;
        if (probe->getFormat(Scope::output, 0, format) == status::ok)
            channels = std::min<std::uint32_t>(format.channelsPerFrame, 8);
        BufferList list{channels, headers};
        for (std::uint32_t c = 0; c < channels; ++c)
            headers[c] = {1, 16 * sizeof(float), nullptr};
        TimeStamp ts;
        ts.sampleTime = sampleTime;
        ts.flags = timeStampFlags::sampleTimeValid;
        sampleTime += 16;
        RenderFlags flags = 0;
        if (Status s = probe->render(&flags, ts, 0, 16, list); s != status::ok)
            return "a node of the chain of " + std::to_string(chain.nodes.size()) +
                   " failed to render: " + std::to_string(s);
        const Unit* want = feed ? chain.graph.unit(feed) : nullptr;
        if (probe->fedBy() != want)
            return "in the chain of " + std::to_string(chain.nodes.size()) + ", node " + std::to_string(node) +
                   " was fed by another unit than the chain holds: the plan rendered is not the last edit's";
    }
    return {};
}

void report(benchmark::State& state, const bench::PairedTimes& best)
{
    if (!best.error.empty())
        return;
    state.counters["small_ns"] = best.first;
    state.counters["large_ns"] = best.second;
    state.counters["ratio"] = best.second / best.first;
}

// Splices the middle node out of the chain, or back in, and publishes.
void editOnce(Chain& chain)
{
    const std::size_t mid = chain.nodes.size() / 2;
    const NodeID before = chain.nodes[mid - 1], node = chain.nodes[mid], after = chain.nodes[mid + 1];
    check(chain.graph.disconnectNodeInput(after, 0));
    if (chain.middleIn) {
        check(chain.graph.disconnectNodeInput(node, 0));
        check(chain.graph.connectNodeInput(before, 0, after, 0));
    } else {
        check(chain.graph.connectNodeInput(before, 0, node, 0));
        check(chain.graph.connectNodeInput(node, 0, after, 0));
    }
    check(chain.graph.update(false));
    chain.middleIn = !chain.middleIn;
}

void BM_EditOneConnection(benchmark::State& state)
{
    Chain a(small, false), b(large, false);
    check(a.graph.initialize());
    check(b.graph.initialize());
    // Odd, so that every batch leaves the chain other than it found it.
    constexpr int batch = 15;
    const bench::PairedTimes best = bench::checkedBatchTimes<bench::ThreadCpuClock>(
        state, batch, [&] { editOnce(a); }, [&] { editOnce(b); }, [] {},
        [&] {
            std::string wrong = publishedAsEdited(a);
            return wrong.empty() ? publishedAsEdited(b) : wrong;
        });
    report(state, best);
}

// Asks every node of a chain built (not initialised) for its feed in the plan
// its edits published, initialising its units one by one, and leaves them
// uninitialised again, as the build left them.
std::string builtAsEdited(Chain& chain)
{
    std::vector<Unit*> units;
    for (NodeID node : chain.graph.nodes())
        units.push_back(chain.graph.unit(node));
    for (Unit* u : units)
        check(u->initialize());
    std::string wrong = publishedAsEdited(chain);
    for (Unit* u : units)
        check(u->uninitialize());
    return wrong;
}

// Builds a whole chain in one batch of edits or edit by edit; each timed
// build also frees the chain of that size built before it (checked in
// between, untimed).
template <bool Batch>
void BM_BuildChain(benchmark::State& state)
{
    std::optional<Chain> a, b;
    a.emplace(small, Batch);
    b.emplace(large, Batch);
    const bench::PairedTimes best = bench::checkedBatchTimes<bench::ThreadCpuClock>(
        state, 1,
        [&] {
            a.reset();
            a.emplace(small, Batch);
        },
        [&] {
            b.reset();
            b.emplace(large, Batch);
        },
        [] {},
        [&] {
            std::string wrong = builtAsEdited(*a);
            return wrong.empty() ? builtAsEdited(*b) : wrong;
        });
    report(state, best);
}

void BM_BuildChainInOneBatch(benchmark::State& state) { BM_BuildChain<true>(state); }
void BM_BuildChainEditByEdit(benchmark::State& state) { BM_BuildChain<false>(state); }

BENCHMARK(BM_EditOneConnection)->Apply(bench::timedFor<1000>);
BENCHMARK(BM_BuildChainInOneBatch)->Apply(bench::timedFor<2000>);
BENCHMARK(BM_BuildChainEditByEdit)->Apply(bench::timedFor<2000>);

} // namespace

int main(int argc, char** argv)
{
    korvo::units::registerBuiltIns();
    korvo::testunits::registerTestUnits();
    registerProbe();
    bench::RatioKeeper reporter;
    if (!bench::runBenchmarks(argc, argv, reporter))
        return 1;
    std::printf("\nTime at 1000 nodes / time at 100 nodes, least batch time (10 is linear; goals: one edit at\n"
                "most 12, a chain built edit by edit at most 15):\n");
    for (const auto& [name, ratio] : reporter.ratios)
        std::printf("  %-40s %.1f\n", name.c_str(), ratio);
    return 0;
}
