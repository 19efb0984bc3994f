// Cost of editing the processing graph at 100 and 1000 nodes: one edit of a
// chain (a node spliced out and back in, then an update that publishes a new
// render plan), a whole chain built in one batch of edits (as a restore does)
// and one built edit by edit, each edit published at once. Each node is a gain
// test unit in one chain from a DC source to a capture output; for the single
// edit the graph is initialised, as it is while a console runs.
// The two sizes of a case are timed in one run, in alternating batches on the
// thread's CPU clock (so that other work on a busy machine weighs on neither),
// and the least batch time of each counts; after the runs each graph must
// still be the whole chain. One line per case gives time at 1000 nodes / time
// at 100 nodes: about 10 means linear in the graph, about 100 quadratic.

#include "platform/audiounit/Graph.h"
#include "platform/audiounit/Registry.h"
#include "platform/units/BuiltInUnits.h"
#include "tests/support/units/TestUnits.h"

#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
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

// Output <- gain_n <- ... <- gain_1 <- source.
struct Chain {
    Graph graph;
    NodeID output = 0, source = 0;
    std::vector<NodeID> gains;

    explicit Chain(std::size_t length, bool batch)
    {
        std::unique_ptr<Graph::EditBatch> edits;
        if (batch)
            edits = std::make_unique<Graph::EditBatch>(graph);
        check(graph.addNode(testunits::capture, &output));
        check(graph.addNode(testunits::dc, &source));
        NodeID previous = source;
        for (std::size_t i = 0; i < length; ++i) {
            NodeID node = 0;
            check(graph.addNode(testunits::gain, &node));
            check(graph.connectNodeInput(previous, 0, node, 0));
            gains.push_back(node);
            previous = node;
        }
        check(graph.connectNodeInput(previous, 0, output, 0));
        check(graph.update(false));
    }
};

constexpr std::size_t small = 100, large = 1000;

// The chain is whole: every node fed by the one before it, the output by the last.
bool whole(const Chain& chain)
{
    NodeID previous = chain.source;
    for (NodeID node : chain.gains) {
        NodeConnection c;
        if (!chain.graph.inputConnection(node, 0, &c) || c.sourceNode != previous)
            return false;
        previous = node;
    }
    NodeConnection c;
    return chain.graph.inputConnection(chain.output, 0, &c) && c.sourceNode == previous &&
           chain.graph.connectionCount() == chain.gains.size() + 1;
}

void report(benchmark::State& state, const bench::PairedTimes& best, bool ok)
{
    if (!ok) {
        state.SkipWithError("a chain is not whole after the runs");
        return;
    }
    state.counters["small_ns"] = best.first;
    state.counters["large_ns"] = best.second;
    state.counters["ratio"] = best.second / best.first;
}

// Splices the middle node out of the chain and back in, publishing after each.
void editOnce(Chain& chain)
{
    const std::size_t mid = chain.gains.size() / 2;
    const NodeID before = chain.gains[mid - 1], node = chain.gains[mid], after = chain.gains[mid + 1];
    check(chain.graph.disconnectNodeInput(after, 0));
    check(chain.graph.disconnectNodeInput(node, 0));
    check(chain.graph.connectNodeInput(before, 0, after, 0));
    check(chain.graph.update(false));
    check(chain.graph.disconnectNodeInput(after, 0));
    check(chain.graph.connectNodeInput(before, 0, node, 0));
    check(chain.graph.connectNodeInput(node, 0, after, 0));
    check(chain.graph.update(false));
}

void BM_EditOneConnection(benchmark::State& state)
{
    Chain a(small, false), b(large, false);
    check(a.graph.initialize());
    check(b.graph.initialize());
    const bench::PairedTimes best = bench::leastBatchTimes<bench::ThreadCpuClock>(
        state, 16, [&] { editOnce(a); }, [&] { editOnce(b); });
    report(state, best, whole(a) && whole(b));
}

// Builds (and frees) a whole chain in one batch of edits or edit by edit.
template <bool Batch>
void BM_BuildChain(benchmark::State& state)
{
    bool ok = true;
    auto build = [&](std::size_t length) {
        Chain chain(length, Batch);
        ok = ok && whole(chain);
    };
    const bench::PairedTimes best = bench::leastBatchTimes<bench::ThreadCpuClock>(
        state, 1, [&] { build(small); }, [&] { build(large); });
    report(state, best, ok);
}

void BM_BuildChainInOneBatch(benchmark::State& state) { BM_BuildChain<true>(state); }
void BM_BuildChainEditByEdit(benchmark::State& state) { BM_BuildChain<false>(state); }

BENCHMARK(BM_EditOneConnection)->MinTime(1.0);
BENCHMARK(BM_BuildChainInOneBatch)->MinTime(2.0);
BENCHMARK(BM_BuildChainEditByEdit)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    korvo::units::registerBuiltIns();
    korvo::testunits::registerTestUnits();
    bench::RatioKeeper reporter;
    if (!bench::runBenchmarks(argc, argv, reporter))
        return 1;
    std::printf("\nTime at 1000 nodes / time at 100 nodes, least batch time (10 is linear; goals: one edit at\n"
                "most 12, a chain built edit by edit at most 15):\n");
    for (const auto& [name, ratio] : reporter.ratios)
        std::printf("  %-40s %.1f\n", name.c_str(), ratio);
    return 0;
}
