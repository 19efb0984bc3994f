// Cost of the built-in matrix mixer against the work a mix must do: a loop over
// the non-zero crosspoints only, each output channel the sum of its inputs
// times their gains. Cases: 64 mono inputs into 2 outputs with every
// crosspoint set, and 32 x 32 with every crosspoint set and with four inputs
// per output (a sparse matrix, as sends and buses make), at 64 and 512 frames.
//
// Both sides read the same input samples where they are: the mixer's render
// callbacks hand it the reference's input buffers rather than copying them, so
// the mixer's extra is its pulls, its gain bookkeeping and its output. The
// input changes from cycle to cycle (three blocks in turn), and each cycle of
// a batch writes an output of its own. The two sides are timed in alternating
// batches in one run and the least batch time of each counts.
//
// After every pair of batches, every cycle either side rendered is compared
// with the sum computed here in double precision: the mixer sums four
// crosspoints per pass over an output and the reference all of them in
// registers, so each agrees with it to the float rounding of the sum (for each
// sample, within n x FLT_EPSILON x the sum of the terms' magnitudes, n the
// terms summed). The outputs are filled with NaN before each batch, so a cycle
// that wrote nothing fails too. A case whose outputs differ by more is
// reported as an error.
// After the runs, one line per case gives mixer time / reference time.

#include "platform/units/MatrixMixer.h"

#include "bench/RatioReport.h"
#include "bench/RenderRig.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::MatrixMixer;

namespace {

constexpr double rate = 48000;
constexpr int batch = 16;
// Input blocks, used in turn by consecutive cycles.
constexpr std::uint32_t blocks = 3;

// The gain of crosspoint (i, j); 0 where a sparse matrix has none.
float gainAt(std::uint32_t i, std::uint32_t j, std::uint32_t ins, bool sparse)
{
    if (sparse && (i + ins - j) % ins >= 4) // output j takes inputs j .. j + 3
        return 0.0f;
    return 0.5f + 0.01f * float((i + j) % 7);
}

struct Case {
    std::uint32_t ins, outs, frames;
    bool sparse;
};

// The input samples both sides read: per input, `blocks` blocks of a cycle.
struct Inputs {
    Inputs(std::uint32_t ins, std::uint32_t frameCount)
        : frames(frameCount), data(ins, std::vector<float>(std::size_t(frames) * blocks))
    {
        for (std::uint32_t i = 0; i < ins; ++i)
            for (std::uint32_t b = 0; b < blocks; ++b)
                for (std::uint32_t f = 0; f < frames; ++f)
                    data[i][std::size_t(b) * frames + f] = std::sin(0.01f * float(f + i) + 1.3f * float(b)) *
                                                           (0.2f + 0.01f * float(i % 13)) * (1.0f + 0.25f * float(b));
    }
    // Input i in cycle n.
    const float* at(std::uint32_t i, std::uint64_t n) const { return data[i].data() + (n % blocks) * frames; }

    std::uint32_t frames;
    std::vector<std::vector<float>> data;
};

class MixerRig {
public:
    MixerRig(const Case& k, const Inputs& inputs)
        : frames_(k.frames), inputs_(inputs), out_(k.outs, k.frames, batch), headers_(k.outs)
    {
        ok(mixer_.setElementCount(Scope::input, k.ins));
        for (Element e = 0; e < k.ins; ++e) {
            ok(mixer_.setFormat(Scope::input, e, canonicalFormat(rate, 1)));
            ok(mixer_.setRenderCallback(e, {&handOnInput, this}));
        }
        ok(mixer_.setFormat(Scope::output, 0, canonicalFormat(rate, k.outs)));
        ok(mixer_.set(property::maximumFramesPerSlice, Scope::global, 0, k.frames));
        for (std::uint32_t i = 0; i < k.ins; ++i)
            for (std::uint32_t j = 0; j < k.outs; ++j)
                if (const float g = gainAt(i, j, k.ins, k.sparse); g != 0.0f)
                    ok(mixer_.setParameter(parameter::matrixVolume, Scope::global,
                                           MatrixMixer::crosspointElement(i, j), g));
        ok(mixer_.initialize());
        list_ = {k.outs, headers_.data()};
    }

    void startBatch()
    {
        cycleInBatch_ = 0;
        out_.poison();
    }

    void cycle()
    {
        for (std::uint32_t j = 0; j < headers_.size(); ++j)
            headers_[j] = {1, std::uint32_t(frames_ * sizeof(float)), out_.at(j, cycleInBatch_)};
        TimeStamp ts;
        ts.sampleTime = double(cycles_) * frames_;
        ts.flags = timeStampFlags::sampleTimeValid;
        RenderFlags flags = 0;
        ok(mixer_.render(&flags, ts, 0, frames_, list_));
        ++cycles_;
        ++cycleInBatch_;
        benchmark::DoNotOptimize(list_.buffers);
        benchmark::ClobberMemory();
    }

    bool failed() const { return failed_; }
    const bench::Played& outputs() const { return out_; }

private:
    // A render callback that hands the mixer the input of the cycle where it is.
    static Status handOnInput(void* refCon, RenderFlags*, const TimeStamp* ts, Element input, std::uint32_t frames,
                              BufferList* list)
    {
        auto* rig = static_cast<MixerRig*>(refCon);
        list->buffers[0].data = const_cast<float*>(rig->inputs_.at(input, std::uint64_t(ts->sampleTime) / frames));
        return status::ok;
    }

    void ok(Status s)
    {
        if (s != status::ok)
            failed_ = true;
    }

    MatrixMixer mixer_;
    std::uint32_t frames_;
    const Inputs& inputs_;
    bench::Played out_;
    std::vector<AudioBuffer> headers_;
    BufferList list_;
    std::uint64_t cycles_ = 0;
    int cycleInBatch_ = 0;
    bool failed_ = false;
};

// Four floats as one vector value, so that the loop is vectorised whatever the
// compiler's cost model makes of a plain one.
using Float4 = float __attribute__((vector_size(16)));
inline Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// Input channel and gain of one non-zero crosspoint.
struct Term {
    std::uint32_t input;
    float g;
};
// Per output channel, its non-zero crosspoints.
std::vector<std::vector<Term>> termsOf(const Case& k)
{
    std::vector<std::vector<Term>> terms(k.outs);
    for (std::uint32_t j = 0; j < k.outs; ++j)
        for (std::uint32_t i = 0; i < k.ins; ++i)
            if (const float g = gainAt(i, j, k.ins, k.sparse); g != 0.0f)
                terms[j].push_back({i, g});
    return terms;
}

// Per output channel: its non-zero crosspoints, summed in registers. The frame
// counts are multiples of 16, which it relies on.
class Reference {
public:
    Reference(const Case& k, const Inputs& inputs) : frames_(k.frames), out_(k.outs, k.frames, batch), terms_(k.outs)
    {
        const auto terms = termsOf(k);
        for (std::uint32_t j = 0; j < k.outs; ++j)
            for (const Term& t : terms[j])
                terms_[j].push_back({inputs.data[t.input].data(), t.g});
    }

    void startBatch()
    {
        cycleInBatch_ = 0;
        out_.poison();
    }

    // Per output channel, sixteen frames at a time held in registers while
    // every term is added: each input read once per output, each output
    // written once.
    void cycle()
    {
        const std::uint32_t frames = frames_;
        const std::size_t block = std::size_t(cycles_ % blocks) * frames;
        for (std::size_t j = 0; j < terms_.size(); ++j) {
            float* __restrict o = out_.at(std::uint32_t(j), cycleInBatch_);
            const PlacedTerm* terms = terms_[j].data();
            const std::size_t n = terms_[j].size();
            for (std::uint32_t f = 0; f < frames; f += 16) {
                Float4 a{}, b{}, c{}, d{};
                for (std::size_t t = 0; t < n; ++t) {
                    const float* x = terms[t].x + block + f;
                    const float g = terms[t].g;
                    a += g * load4(x);
                    b += g * load4(x + 4);
                    c += g * load4(x + 8);
                    d += g * load4(x + 12);
                }
                store4(o + f, a);
                store4(o + f + 4, b);
                store4(o + f + 8, c);
                store4(o + f + 12, d);
            }
        }
        ++cycles_;
        ++cycleInBatch_;
        benchmark::ClobberMemory();
    }

    const bench::Played& outputs() const { return out_; }

private:
    struct PlacedTerm {
        const float* x; // the input's first block
        float g;
    };
    std::uint32_t frames_;
    bench::Played out_;
    std::vector<std::vector<PlacedTerm>> terms_;
    std::uint64_t cycles_ = 0;
    int cycleInBatch_ = 0;
};

// The mix computed in double precision, with the bound of a float sum of its
// terms.
class Expected {
public:
    Expected(const Case& k, const Inputs& inputs) : k_(k), inputs_(inputs), terms_(termsOf(k)) {}

    // Empty when every cycle of the last batch of `outputs`, whose first
    // cycle was cycle `first` of the run, is the mix of its inputs.
    std::string check(const char* side, const bench::Played& outputs, std::uint64_t first) const
    {
        for (int c = 0; c < batch; ++c)
            for (std::uint32_t j = 0; j < k_.outs; ++j) {
                const float* out = outputs.at(j, c);
                for (std::uint32_t f = 0; f < k_.frames; ++f) {
                    double sum = 0, magnitude = 0;
                    for (const Term& t : terms_[j]) {
                        const double term = double(t.g) * inputs_.at(t.input, first + std::uint64_t(c))[f];
                        sum += term;
                        magnitude += std::fabs(term);
                    }
                    const double bound = double(terms_[j].size()) * FLT_EPSILON * magnitude;
                    if (!(std::fabs(double(out[f]) - sum) <= bound))
                        return std::string("the ") + side + "'s output " + std::to_string(j) + " in cycle " +
                               std::to_string(first + std::uint64_t(c)) + " is not the mix of its inputs (" +
                               bench::text(out[f]) + " at frame " + std::to_string(f) + ", the mix is " +
                               bench::text(sum) + ")";
                }
            }
        return {};
    }

private:
    Case k_;
    const Inputs& inputs_;
    std::vector<std::vector<Term>> terms_;
};

void BM_MatrixMixerAgainstCrosspointLoop(benchmark::State& state)
{
    const Case k{std::uint32_t(state.range(0)), std::uint32_t(state.range(1)), std::uint32_t(state.range(2)),
                 state.range(3) != 0};
    const Inputs inputs(k.ins, k.frames);
    MixerRig mixer(k, inputs);
    Reference reference(k, inputs);
    const Expected expected(k, inputs);
    if (mixer.failed()) {
        state.SkipWithError("mixer set-up failed");
        return;
    }
    std::uint64_t first = 0; // the first cycle of the batches in hand
    const bench::PairedTimes best = bench::checkedBatchTimes<bench::ThreadCpuClock>(
        state, batch, [&] { mixer.cycle(); }, [&] { reference.cycle(); },
        [&] {
            mixer.startBatch();
            reference.startBatch();
        },
        [&] {
            if (mixer.failed())
                return std::string("render failed");
            std::string wrong = expected.check("mixer", mixer.outputs(), first);
            if (wrong.empty())
                wrong = expected.check("reference", reference.outputs(), first);
            first += batch;
            return wrong;
        });
    if (!best.error.empty())
        return;
    state.counters["mixer_ns"] = best.first;
    state.counters["reference_ns"] = best.second;
    state.counters["ratio"] = best.first / best.second;
}

BENCHMARK(BM_MatrixMixerAgainstCrosspointLoop)
    ->ArgNames({"in", "out", "frames", "sparse"})
    ->Args({64, 2, 64, 0})
    ->Args({32, 32, 64, 0})
    ->Args({32, 32, 64, 1})
    ->Args({64, 2, 512, 0})
    ->Args({32, 32, 512, 0})
    ->Args({32, 32, 512, 1})
    ->Apply(bench::timedFor<1000>);

} // namespace

int main(int argc, char** argv)
{
    bench::RatioKeeper reporter;
    if (!bench::runBenchmarks(argc, argv, reporter))
        return 1;
    std::printf("\nmatrix mixer / loop over the non-zero crosspoints, least batch time (goal: at most 1.2)\n");
    for (const auto& [name, ratio] : reporter.ratios)
        std::printf("  %-60s %.3f\n", name.c_str(), ratio);
    return 0;
}
