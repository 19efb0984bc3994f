// What the component cache saves at launch: building the unit catalogue of this
// machine (built-in units and every installed LV2 plug-in) with the cache file
// in place, against building it with no cache, where every unit is opened and
// probed. Both are timed in alternating batches in one run. After every pair,
// the two catalogues those batches built must be the same and not empty: every
// list (effects, converters, panners, side chains), by channel pair, maker and
// name, is compared. And a start with the cache in place must not have written
// it: the file (its inode, size and time) must be the one the last probing
// start wrote. A difference is reported as an error.
#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <sys/stat.h>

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

// What tells one written file from another: inode, size and modification time.
using FileIdentity = std::tuple<ino_t, off_t, long, long>;
FileIdentity identityOf(const std::filesystem::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return {};
    return {st.st_ino, st.st_size, long(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

void BM_CatalogueLaunch(benchmark::State& state)
{
    const std::filesystem::path cache = gFolder / InsertEffectManager::cacheFileName();
    // Each side keeps the catalogue it built until its next build, which
    // frees it: the check between looks at what the timed builds made.
    std::shared_ptr<InsertEffectManager> cached, probed = InsertEffectManager::insertEffectManager();
    FileIdentity written = identityOf(cache); // by the last probing start
    bool rewritten = false;                   // by a cached start
    const korvo::bench::PairedTimes best = korvo::bench::checkedBatchTimes<korvo::bench::ThreadCpuClock>(
        state, 1,
        [&] {
            cached.reset();
            cached = InsertEffectManager::insertEffectManager();
            benchmark::DoNotOptimize(cached.get());
        },
        [&] {
            probed.reset();
            rewritten = rewritten || identityOf(cache) != written;
            std::filesystem::remove(cache);
            probed = InsertEffectManager::insertEffectManager();
            written = identityOf(cache);
            benchmark::DoNotOptimize(probed.get());
        },
        [] {},
        [&]() -> std::string {
            if (rewritten || identityOf(cache) != written)
                return "a start with the cache in place wrote the cache again";
            const std::string fromCache = describe(*cached);
            if (fromCache.empty())
                return "the catalogue built from the cache is empty";
            if (fromCache != describe(*probed))
                return "the catalogue built from the cache differs from the one built by probing";
            return {};
        });
    if (!best.error.empty())
        return;
    state.counters["cached_ms"] = best.first / 1e6;
    state.counters["probed_ms"] = best.second / 1e6;
    state.counters["ratio"] = best.first / best.second;
    state.counters["channel_pairs"] = double(cached->effectsHeirarchicalList().size());
}

BENCHMARK(BM_CatalogueLaunch)->Iterations(korvo::bench::iterations(40, 2))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/korvo-catalogue-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 2;
    gFolder = std::filesystem::path(pattern) / "Korvo";
    setenv("KORVO_APP_SUPPORT_DIR", gFolder.c_str(), 1);

    korvo::bench::RatioKeeper reporter;
    const bool ran = korvo::bench::runBenchmarks(argc, argv, reporter);
    std::filesystem::remove_all(pattern);
    if (!ran)
        return 1;
    std::printf("\ncatalogue built from the cache / built by probing every unit, least time (goal: well under 1)\n"
                "  ratio %.3f\n",
                reporter.ratio);
    return 0;
}
