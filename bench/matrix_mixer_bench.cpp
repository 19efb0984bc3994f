// Cost of the built-in matrix mixer against the work a mix must do: a loop over
// the non-zero crosspoints only, each output channel the sum of its inputs
// times their gains. Cases: 64 mono inputs into 2 outputs with every
// crosspoint set, and 32 x 32 with every crosspoint set and with four inputs
// per output (a sparse matrix, as sends and buses make), at 64 and 512 frames.
//
// Both sides read the same input samples where they are: the mixer's render
// callbacks hand it the reference's input buffers rather than copying them, so
// the mixer's extra is its pulls, its gain bookkeeping and its output. The two
// sides are timed in alternating batches in one run and the least batch time
// of each counts. Before timing, one cycle of each is compared: the mixer sums
// four crosspoints per pass over an output and the reference all of them in
// registers, so the two agree to the float rounding of the sum (for each sample, within
// n x FLT_EPSILON x the sum of the terms' magnitudes, n the terms summed); a
// case whose outputs differ by more is reported as an error.
// After the runs, one line per case gives mixer time / reference time.

#include "platform/units/MatrixMixer.h"

#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::MatrixMixer;

namespace {

constexpr double rate = 48000;
constexpr int batch = 16;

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

// The input samples both sides read.
struct Inputs {
    Inputs(std::uint32_t ins, std::uint32_t frames) : data(ins, std::vector<float>(frames))
    {
        for (std::uint32_t i = 0; i < ins; ++i)
            for (std::uint32_t f = 0; f < frames; ++f)
                data[i][f] = std::sin(0.01f * float(f + i)) * (0.2f + 0.01f * float(i % 13));
    }
    std::vector<std::vector<float>> data;
};

class MixerRig {
public:
    MixerRig(const Case& k, Inputs& inputs)
        : frames_(k.frames), inputs_(inputs), out_(k.outs, std::vector<float>(k.frames)), headers_(k.outs)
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
        for (std::uint32_t j = 0; j < k.outs; ++j)
            headers_[j] = {1, std::uint32_t(k.frames * sizeof(float)), out_[j].data()};
        list_ = {k.outs, headers_.data()};
    }

    void cycle()
    {
        TimeStamp ts;
        ts.sampleTime = sampleTime_;
        ts.flags = timeStampFlags::sampleTimeValid;
        sampleTime_ += frames_;
        RenderFlags flags = 0;
        ok(mixer_.render(&flags, ts, 0, frames_, list_));
        benchmark::DoNotOptimize(out_[0].data());
        benchmark::ClobberMemory();
    }

    bool failed() const { return failed_; }
    const float* output(std::uint32_t j) const { return static_cast<const float*>(list_.buffers[j].data); }

private:
    // A render callback that hands the mixer the input where it is.
    static Status handOnInput(void* refCon, RenderFlags*, const TimeStamp*, Element input, std::uint32_t,
                              BufferList* list)
    {
        auto* rig = static_cast<MixerRig*>(refCon);
        list->buffers[0].data = rig->inputs_.data[input].data();
        return status::ok;
    }

    void ok(Status s)
    {
        if (s != status::ok)
            failed_ = true;
    }

    MatrixMixer mixer_;
    std::uint32_t frames_;
    Inputs& inputs_;
    std::vector<std::vector<float>> out_;
    std::vector<AudioBuffer> headers_;
    BufferList list_;
    double sampleTime_ = 0;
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

// Per output channel: its non-zero crosspoints, summed in registers. The frame
// counts are multiples of 16, which it relies on.
class Reference {
public:
    Reference(const Case& k, const Inputs& inputs) : frames_(k.frames), out_(k.outs, std::vector<float>(k.frames)),
          terms_(k.outs)
    {
        for (std::uint32_t j = 0; j < k.outs; ++j)
            for (std::uint32_t i = 0; i < k.ins; ++i)
                if (const float g = gainAt(i, j, k.ins, k.sparse); g != 0.0f)
                    terms_[j].push_back({inputs.data[i].data(), g});
    }

    // Per output channel, sixteen frames at a time held in registers while
    // every term is added: each input read once per output, each output
    // written once.
    void cycle()
    {
        const std::uint32_t frames = frames_;
        for (std::size_t j = 0; j < terms_.size(); ++j) {
            float* __restrict o = out_[j].data();
            const Term* terms = terms_[j].data();
            const std::size_t n = terms_[j].size();
            for (std::uint32_t f = 0; f < frames; f += 16) {
                Float4 a{}, b{}, c{}, d{};
                for (std::size_t t = 0; t < n; ++t) {
                    const float* x = terms[t].x + f;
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
        benchmark::DoNotOptimize(out_[0].data());
        benchmark::ClobberMemory();
    }

    const float* output(std::uint32_t j) const { return out_[j].data(); }

    // Within the float rounding of the sum: n x FLT_EPSILON x the sum of the
    // terms' magnitudes, per sample.
    bool agrees(std::uint32_t j, const float* other) const
    {
        const std::vector<Term>& terms = terms_[j];
        for (std::uint32_t f = 0; f < frames_; ++f) {
            double magnitude = 0;
            for (const Term& t : terms)
                magnitude += std::fabs(double(t.g) * t.x[f]);
            const double bound = double(terms.size()) * FLT_EPSILON * magnitude;
            if (std::fabs(double(out_[j][f]) - double(other[f])) > bound)
                return false;
        }
        return true;
    }

private:
    struct Term {
        const float* x;
        float g;
    };
    std::uint32_t frames_;
    std::vector<std::vector<float>> out_;
    std::vector<std::vector<Term>> terms_;
};

void BM_MatrixMixerAgainstCrosspointLoop(benchmark::State& state)
{
    const Case k{std::uint32_t(state.range(0)), std::uint32_t(state.range(1)), std::uint32_t(state.range(2)),
                 state.range(3) != 0};
    Inputs inputs(k.ins, k.frames);
    MixerRig mixer(k, inputs);
    Reference reference(k, inputs);
    if (mixer.failed()) {
        state.SkipWithError("mixer set-up failed");
        return;
    }
    mixer.cycle();
    reference.cycle();
    for (std::uint32_t j = 0; j < k.outs; ++j)
        if (!reference.agrees(j, mixer.output(j))) {
            state.SkipWithError("the mixer's output differs from the reference's");
            return;
        }
    const bench::PairedTimes best = bench::leastBatchTimes<bench::ThreadCpuClock>(
        state, batch, [&] { mixer.cycle(); }, [&] { reference.cycle(); });
    if (mixer.failed()) {
        state.SkipWithError("render failed");
        return;
    }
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
    ->MinTime(1.0);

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
