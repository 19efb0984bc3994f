#pragma once
// Runs the registered benchmarks, then prints for every case of one benchmark
// its time as a ratio to the case of a reference benchmark with the same
// arguments ("BM_Mixer/in:64/frames:64" against "BM_PlainLoop/in:64/frames:64"),
// so that one run shows the comparison.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace korvo::bench {

// Keeps each run's time so that the ratios can be printed at the end.
class TimeKeeper : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
};

inline int runAndPrintRatios(int argc, char** argv, const std::string& subject, const std::string& reference,
                             const std::string& heading)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TimeKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();

    const std::string prefix = subject + "/";
    std::printf("\n%s\n", heading.c_str());
    for (const auto& [name, time] : keeper.times) {
        if (name.rfind(prefix, 0) != 0)
            continue;
        const std::string suffix = name.substr(prefix.size());
        const auto base = keeper.times.find(reference + "/" + suffix);
        if (base == keeper.times.end() || base->second <= 0)
            continue;
        std::printf("  %-28s %.3f\n", suffix.c_str(), time / base->second);
    }
    return 0;
}

} // namespace korvo::bench
