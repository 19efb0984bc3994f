#pragma once
// Runs the registered benchmarks, then prints for every case of one benchmark
// its time as a ratio to the case of a reference benchmark with the same
// arguments ("BM_Mixer/in:64/frames:64" against "BM_PlainLoop/in:64/frames:64"),
// so that one run shows the comparison.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <utility>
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

// Keeps the "ratio" counter of every run that reports one, in order, for
// programs whose benchmarks measure their own ratios; `ratio` is the last.
class RatioKeeper : public benchmark::ConsoleReporter {
public:
    double ratio = 0;
    std::vector<std::pair<std::string, double>> ratios; // (benchmark name, ratio)

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.counters.contains("ratio")) {
                ratio = run.counters.at("ratio");
                ratios.emplace_back(run.benchmark_name(), ratio);
            }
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

// A CPU-time clock: CLOCK_THREAD_CPUTIME_ID is the calling thread's time, which
// unlike the wall clock stands still while the thread waits for a processor (on
// a machine busy with other work a batch is not charged for the time others
// ran); CLOCK_PROCESS_CPUTIME_ID is every thread of the process, pooled helper
// threads included (what a program costs the machine, whoever does the work).
template <clockid_t Id>
struct CpuClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<CpuClock>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept
    {
        timespec ts{};
        clock_gettime(Id, &ts);
        return time_point(duration(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
    }
};
using ThreadCpuClock = CpuClock<CLOCK_THREAD_CPUTIME_ID>;
using ProcessCpuClock = CpuClock<CLOCK_PROCESS_CPUTIME_ID>;

struct PairedTimes {
    double first = 1e300, second = 1e300;
};
// The time per call of `batch` calls of `side`.
template <class Clock, class Side>
double batchTime(int batch, Side& side)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < batch; ++i)
        side();
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / batch;
}
// `prepare`, when given, runs untimed before each pair of batches (feeding a
// batch's input, emptying what the last batch captured).
// `Clock` is the wall clock unless the caller names another (ThreadCpuClock).
template <class Clock = std::chrono::steady_clock, class First, class Second, class Prepare>
PairedTimes leastBatchTimes(benchmark::State& state, int batch, First&& first, Second&& second, Prepare&& prepare)
{
    PairedTimes best;
    for (auto _ : state) {
        prepare();
        best.first = std::min(best.first, batchTime<Clock>(batch, first));
        best.second = std::min(best.second, batchTime<Clock>(batch, second));
    }
    return best;
}
// As leastBatchTimes with `prepare`, the two sides taking turns at running
// first after it: neither always meets what `prepare` left in the caches.
template <class Clock = std::chrono::steady_clock, class First, class Second, class Prepare>
PairedTimes leastBatchTimesInTurn(benchmark::State& state, int batch, First&& first, Second&& second,
                                  Prepare&& prepare)
{
    PairedTimes best;
    bool firstLeads = true;
    for (auto _ : state) {
        prepare();
        if (firstLeads) {
            best.first = std::min(best.first, batchTime<Clock>(batch, first));
            best.second = std::min(best.second, batchTime<Clock>(batch, second));
        } else {
            best.second = std::min(best.second, batchTime<Clock>(batch, second));
            best.first = std::min(best.first, batchTime<Clock>(batch, first));
        }
        firstLeads = !firstLeads;
    }
    return best;
}
template <class Clock = std::chrono::steady_clock, class First, class Second>
PairedTimes leastBatchTimes(benchmark::State& state, int batch, First&& first, Second&& second)
{
    return leastBatchTimes<Clock>(state, batch, std::forward<First>(first), std::forward<Second>(second), [] {});
}

// A bench's main: reads the command line, runs the benchmarks it names through
// `reporter` and shuts the library down. False (nothing run) on an argument the
// library does not know.
inline bool runBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return true;
}

} // namespace korvo::bench
