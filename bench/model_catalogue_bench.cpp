// What the component cache saves at launch: building the unit catalogue of this
// machine (built-in units and every installed LV2 plug-in) with the cache file
// in place, against building it with no cache, where every unit is opened and
// probed. Both are timed in alternating batches in one run.
#include "Sources/Document/InsertEffectManager.h"
#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path gFolder;

void BM_CatalogueLaunch(benchmark::State& state)
{
    const std::filesystem::path cache = gFolder / InsertEffectManager::cacheFileName();
    InsertEffectManager::insertEffectManager(); // registers the units and writes the cache
    std::size_t effects = 0;
    const korvo::bench::PairedTimes best = korvo::bench::leastBatchTimes(
        state, 1,
        [&] {
            auto catalogue = InsertEffectManager::insertEffectManager();
            effects = catalogue->effectsHeirarchicalList().size();
            benchmark::DoNotOptimize(catalogue.get());
        },
        [&] {
            std::filesystem::remove(cache);
            auto catalogue = InsertEffectManager::insertEffectManager();
            benchmark::DoNotOptimize(catalogue.get());
        });
    state.counters["cached_ms"] = best.first / 1e6;
    state.counters["probed_ms"] = best.second / 1e6;
    state.counters["ratio"] = best.first / best.second;
    state.counters["channel_pairs"] = double(effects);
}

BENCHMARK(BM_CatalogueLaunch)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/korvo-catalogue-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 2;
    gFolder = std::filesystem::path(pattern) / "Korvo";
    setenv("KORVO_APP_SUPPORT_DIR", gFolder.c_str(), 1);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    korvo::bench::RatioKeeper reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\ncatalogue built from the cache / built by probing every unit, least time (goal: well under 1)\n"
                "  ratio %.3f\n",
                reporter.ratio);
    std::filesystem::remove_all(pattern);
    return 0;
}
