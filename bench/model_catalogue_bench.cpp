// What the component cache saves at launch: building the unit catalogue of this
// machine (built-in units and every installed LV2 plug-in) with the cache file
// in place, against building it with no cache, where every unit is opened and
// probed. Both are timed in alternating batches in one run. Both must give the
// same catalogue: every list (effects, converters, panners, side chains), by
// channel pair, maker and name, is compared after the runs; a difference is
// reported as an error.
#include "Sources/Document/InsertEffectManager.h"
#include "Sources/MixerView/DataObjects/KRVComponentWrapper.h"
#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace {

std::filesystem::path gFolder;

// Every entry of the four insert lists, one line each.
std::string describe(const InsertEffectManager& catalogue)
{
    std::string text;
    const std::pair<const char*, const InsertCatalogue*> lists[] = {
        {"effect", &catalogue.effectsHeirarchicalList()},
        {"converter", &catalogue.converterHeirarchicalList()},
        {"panner", &catalogue.pannerHeirarchicalList()},
        {"side chain", &catalogue.sidechainHeirarchicalList()},
    };
    for (const auto& [kind, list] : lists)
        for (const auto& [pair, makers] : *list)
            for (const auto& [maker, entries] : makers)
                for (const auto& entry : entries)
                    text += std::string(kind) + " " + pair + " " + maker + ": " + entry->effectName() + "\n";
    return text;
}

void BM_CatalogueLaunch(benchmark::State& state)
{
    const std::filesystem::path cache = gFolder / InsertEffectManager::cacheFileName();
    InsertEffectManager::insertEffectManager(); // registers the units and writes the cache
    std::size_t effects = 0;
    std::string cached, probed;
    const korvo::bench::PairedTimes best = korvo::bench::leastBatchTimes<korvo::bench::ThreadCpuClock>(
        state, 1,
        [&] {
            auto catalogue = InsertEffectManager::insertEffectManager();
            effects = catalogue->effectsHeirarchicalList().size();
            if (cached.empty())
                cached = describe(*catalogue);
            benchmark::DoNotOptimize(catalogue.get());
        },
        [&] {
            std::filesystem::remove(cache);
            auto catalogue = InsertEffectManager::insertEffectManager();
            if (probed.empty())
                probed = describe(*catalogue);
            benchmark::DoNotOptimize(catalogue.get());
        });
    if (cached.empty() || cached != probed) {
        state.SkipWithError("the catalogue built from the cache differs from the one built by probing");
        return;
    }
    state.counters["cached_ms"] = best.first / 1e6;
    state.counters["probed_ms"] = best.second / 1e6;
    state.counters["ratio"] = best.first / best.second;
    state.counters["channel_pairs"] = double(effects);
}

BENCHMARK(BM_CatalogueLaunch)->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/korvo-catalogue-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 2;
    gFolder = std::filesystem::path(pattern) / "Korvo";
    setenv("KORVO_APP_SUPPORT_DIR", gFolder.c_str(), 1);

    korvo::bench::RatioKeeper reporter;
    if (!korvo::bench::runBenchmarks(argc, argv, reporter))
        return 1;
    std::printf("\ncatalogue built from the cache / built by probing every unit, least time (goal: well under 1)\n"
                "  ratio %.3f\n",
                reporter.ratio);
    std::filesystem::remove_all(pattern);
    return 0;
}
