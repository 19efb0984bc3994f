#pragma once
// What the benchmark programs share: running the benchmarks a command line
// names through a reporter that keeps their figures, a program's exit status
// that fails when any case reported an error (a check of what it timed), the
// brief run that checks without timing, and timers of paired batches.
//
// A case checks what its timed runs produced against a reference that shares
// no code with what it measures; a case whose check fails reports an error
// (State::SkipWithError) instead of its figures, and the program then exits
// with status 1 after naming every such case.
//
// KORVO_BENCH_BRIEF=1 in the environment makes a run brief: each case runs a
// few batches only (see timed() and iterations()), so that the checks run in
// seconds; its figures then mean nothing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvo::bench {

// Whether this run is brief (KORVO_BENCH_BRIEF set and not "0").
inline bool brief()
{
    static const bool set = [] {
        const char* v = std::getenv("KORVO_BENCH_BRIEF");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return set;
}

// A case timed for at least `minTime` seconds, or, in a brief run, for
// `briefIterations` iterations (batch pairs, where a case times batches).
inline benchmark::internal::Benchmark* timed(benchmark::internal::Benchmark* b, double minTime,
                                             int briefIterations = 2)
{
    return brief() ? b->Iterations(briefIterations) : b->MinTime(minTime);
}
// timed() for Benchmark::Apply: at least `MilliSeconds` in a full run.
template <int MilliSeconds>
void timedFor(benchmark::internal::Benchmark* b)
{
    timed(b, MilliSeconds / 1000.0);
}
// `full` iterations, or `briefCount` in a brief run.
inline int iterations(int full, int briefCount = 1) { return brief() ? briefCount : full; }

// A sample or level for an error text, to float precision (std::to_string
// would show a small difference as 0.000000).
inline std::string text(double v)
{
    char out[32];
    std::snprintf(out, sizeof out, "%.9g", v);
    return out;
}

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
    // Set by checkedBatchTimes when a check failed (the case reported it as
    // its error): what was wrong.
    std::string error;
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
// The least time per call of each of two sides, timed in batches of `batch`
// calls, the two batches of each iteration of `state` one after the other.
// `prepare` runs untimed before each pair of batches (feeding a batch's input,
// emptying what the last batch captured); the two sides take turns at running
// first after it, so that neither always meets what it left in the caches.
// `check` runs untimed after each pair: it answers what is wrong with what
// the two batches produced, or an empty text when nothing is. The first fault
// found ends the runs and is reported as the case's error (kept in
// PairedTimes::error), so that a case shows figures only when every batch it
// timed was checked. `Clock` is the wall clock unless the caller names
// another (ThreadCpuClock).
template <class Clock = std::chrono::steady_clock, class First, class Second, class Prepare, class Check>
PairedTimes checkedBatchTimes(benchmark::State& state, int batch, First&& first, Second&& second, Prepare&& prepare,
                              Check&& check)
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
        best.error = check();
        if (!best.error.empty()) {
            state.SkipWithError(best.error.c_str());
            break;
        }
    }
    return best;
}

// checkedBatchTimes without a check.
template <class Clock = std::chrono::steady_clock, class First, class Second, class Prepare>
PairedTimes leastBatchTimesInTurn(benchmark::State& state, int batch, First&& first, Second&& second,
                                  Prepare&& prepare)
{
    return checkedBatchTimes<Clock>(state, batch, std::forward<First>(first), std::forward<Second>(second),
                                    std::forward<Prepare>(prepare), [] { return std::string(); });
}

// Shows every run through another reporter and keeps the errors of the cases
// that reported one.
class ErrorKeeper : public benchmark::BenchmarkReporter {
public:
    explicit ErrorKeeper(benchmark::BenchmarkReporter& shown) : shown_(shown) {}

    std::vector<std::string> errors; // "case: what was wrong"

    bool ReportContext(const Context& context) override { return shown_.ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.error_occurred)
                errors.push_back(run.benchmark_name() + ": " + run.error_message);
        shown_.ReportRuns(runs);
    }
    void Finalize() override { shown_.Finalize(); }

private:
    benchmark::BenchmarkReporter& shown_;
};

// Reads the benchmark library's arguments from the command line. False on an
// argument the library does not know.
inline bool readArguments(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    return !benchmark::ReportUnrecognizedArguments(argc, argv);
}

// Runs the benchmarks the command line named (readArguments) through
// `reporter` and shuts the library down. False, after naming them on the
// standard error, when any case reported an error.
inline bool runNamedBenchmarks(benchmark::BenchmarkReporter& reporter)
{
    ErrorKeeper keeper(reporter);
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    std::fflush(stdout);
    if (keeper.errors.empty())
        return true;
    std::fprintf(stderr, "\n%zu case(s) reported an error instead of their figures:\n", keeper.errors.size());
    for (const std::string& e : keeper.errors)
        std::fprintf(stderr, "  %s\n", e.c_str());
    return false;
}

// A bench's main: reads the command line and runs the benchmarks it names
// through `reporter`. False on an argument the library does not know (nothing
// run) and when any case reported an error; the program then exits with 1.
inline bool runBenchmarks(int& argc, char** argv, benchmark::BenchmarkReporter& reporter)
{
    return readArguments(argc, argv) && runNamedBenchmarks(reporter);
}

} // namespace korvo::bench
