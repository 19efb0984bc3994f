// Cost of editing the processing graph at 100 and 1000 nodes: one edit of a
// chain (a node spliced out and back in, then an update that publishes a new
// render plan) and a whole chain built in one batch of edits (as a restore
// does). Each node is a gain test unit in one chain from a DC source to a
// capture output; the graph is initialised, as it is while a console runs.
// After the runs, one line per benchmark gives time at 1000 nodes / time at
// 100 nodes: about 10 means linear in the graph, about 100 quadratic.

#include "platform/audiounit/Graph.h"
#include "platform/audiounit/Registry.h"
#include "platform/units/BuiltInUnits.h"
#include "tests/support/units/TestUnits.h"

#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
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

std::size_t nodesOf(const benchmark::State& state) { return std::size_t(state.range(0)); }

// Splices the middle node out of the chain and back in, publishing after each.
void BM_EditOneConnection(benchmark::State& state)
{
    Chain chain(nodesOf(state), false);
    check(chain.graph.initialize());
    const std::size_t mid = chain.gains.size() / 2;
    const NodeID before = chain.gains[mid - 1], node = chain.gains[mid], after = chain.gains[mid + 1];
    for (auto _ : state) {
        check(chain.graph.disconnectNodeInput(after, 0));
        check(chain.graph.disconnectNodeInput(node, 0));
        check(chain.graph.connectNodeInput(before, 0, after, 0));
        check(chain.graph.update(false));
        check(chain.graph.disconnectNodeInput(after, 0));
        check(chain.graph.connectNodeInput(before, 0, node, 0));
        check(chain.graph.connectNodeInput(node, 0, after, 0));
        check(chain.graph.update(false));
    }
}

// Builds the whole chain as one batch of edits, as a restore does.
void BM_BuildChainInOneBatch(benchmark::State& state)
{
    for (auto _ : state) {
        Chain chain(nodesOf(state), true);
        benchmark::DoNotOptimize(chain.graph.connectionCount());
    }
}

// The same chain, every edit published at once (an uninitialised graph).
void BM_BuildChainEditByEdit(benchmark::State& state)
{
    for (auto _ : state) {
        Chain chain(nodesOf(state), false);
        benchmark::DoNotOptimize(chain.graph.connectionCount());
    }
}

BENCHMARK(BM_EditOneConnection)->ArgName("nodes")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildChainInOneBatch)->ArgName("nodes")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildChainEditByEdit)->ArgName("nodes")->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    korvo::units::registerBuiltIns();
    korvo::testunits::registerTestUnits();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::TimeKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    std::printf("\nTime at 1000 nodes / time at 100 nodes (10 is linear):\n");
    for (const char* name : {"BM_EditOneConnection", "BM_BuildChainInOneBatch", "BM_BuildChainEditByEdit"}) {
        const auto small = keeper.times.find(std::string(name) + "/nodes:100");
        const auto large = keeper.times.find(std::string(name) + "/nodes:1000");
        if (small != keeper.times.end() && large != keeper.times.end() && small->second > 0)
            std::printf("  %-28s %.1f\n", name, large->second / small->second);
    }
    return 0;
}
