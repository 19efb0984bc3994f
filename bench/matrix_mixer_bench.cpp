// Cost of the built-in matrix mixer against a plain loop computing the same
// sums, for 64 mono inputs into 2 outputs and for 32 x 32, at 64 and 512 frames.
// Every crosspoint carries a non-zero gain. The mixer's inputs come from render
// callbacks that leave its input buffers as they are, so both sides do the same
// arithmetic; the mixer's extra is its pulls, gain reads and output copy. The
// frame counts are multiples of 16, which the plain loop relies on.
// After the runs, one line per case gives mixer time / plain-loop time.

#include "platform/units/MatrixMixer.h"

#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::MatrixMixer;

namespace {

constexpr double rate = 48000;

float gainAt(std::uint32_t i, std::uint32_t j) { return 0.5f + 0.01f * float((i + j) % 7); }

Status leaveInputAsIs(void*, RenderFlags*, const TimeStamp*, Element, std::uint32_t, BufferList*)
{
    return status::ok;
}

class MixerRig {
public:
    MixerRig(std::uint32_t ins, std::uint32_t outs, std::uint32_t frames)
        : frames_(frames), out_(outs, std::vector<float>(frames)), headers_(outs)
    {
        ok(mixer_.setElementCount(Scope::input, ins));
        for (Element e = 0; e < ins; ++e) {
            ok(mixer_.setFormat(Scope::input, e, canonicalFormat(rate, 1)));
            ok(mixer_.setRenderCallback(e, {&leaveInputAsIs, nullptr}));
        }
        ok(mixer_.setFormat(Scope::output, 0, canonicalFormat(rate, outs)));
        ok(mixer_.set(property::maximumFramesPerSlice, Scope::global, 0, frames));
        for (std::uint32_t i = 0; i < ins; ++i)
            for (std::uint32_t j = 0; j < outs; ++j)
                ok(mixer_.setParameter(parameter::matrixVolume, Scope::global, MatrixMixer::crosspointElement(i, j),
                                       gainAt(i, j)));
        ok(mixer_.initialize());
        for (std::uint32_t j = 0; j < outs; ++j)
            headers_[j] = {1, std::uint32_t(frames * sizeof(float)), out_[j].data()};
        list_ = {outs, headers_.data()};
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

private:
    void ok(Status s)
    {
        if (s != status::ok)
            failed_ = true;
    }

    MatrixMixer mixer_;
    std::uint32_t frames_;
    std::vector<std::vector<float>> out_;
    std::vector<AudioBuffer> headers_;
    BufferList list_;
    double sampleTime_ = 0;
    bool failed_ = false;
};

class PlainRig {
public:
    PlainRig(std::uint32_t ins, std::uint32_t outs, std::uint32_t frames)
        : ins_(ins), outs_(outs), frames_(frames), in_(ins, std::vector<float>(frames)),
          out_(outs, std::vector<float>(frames)), gains_(std::size_t(ins) * outs)
    {
        for (std::uint32_t i = 0; i < ins; ++i) {
            for (std::uint32_t f = 0; f < frames; ++f)
                in_[i][f] = std::sin(0.01f * float(f + i));
            for (std::uint32_t j = 0; j < outs; ++j)
                gains_[std::size_t(i) * outs + j] = gainAt(i, j);
        }
    }

    // For every output: clear it, then add each input times its gain.
    void cycle()
    {
        const std::uint32_t ins = ins_, outs = outs_, frames = frames_;
        const float* gains = gains_.data();
        for (std::uint32_t j = 0; j < outs; ++j) {
            float* o = out_[j].data();
            for (std::uint32_t f = 0; f < frames; ++f)
                o[f] = 0;
            for (std::uint32_t i = 0; i < ins; ++i) {
                const float g = gains[std::size_t(i) * outs + j];
                const float* x = in_[i].data();
                // Blocks of 16 through a local array, as in the mixer, so that
                // the compiler vectorises both alike.
                for (std::uint32_t f = 0; f < frames; f += 16) {
                    float s[16];
                    std::memcpy(s, o + f, sizeof s);
                    for (std::uint32_t k = 0; k < 16; ++k)
                        s[k] += g * x[f + k];
                    std::memcpy(o + f, s, sizeof s);
                }
            }
        }
        benchmark::DoNotOptimize(out_[0].data());
        benchmark::ClobberMemory();
    }

private:
    std::uint32_t ins_, outs_, frames_;
    std::vector<std::vector<float>> in_;
    std::vector<std::vector<float>> out_;
    std::vector<float> gains_;
};

void BM_MatrixMixer(benchmark::State& state)
{
    MixerRig rig(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)), std::uint32_t(state.range(2)));
    if (rig.failed()) {
        state.SkipWithError("mixer set-up failed");
        return;
    }
    for (auto _ : state)
        rig.cycle();
    if (rig.failed())
        state.SkipWithError("render failed");
}

void BM_PlainLoop(benchmark::State& state)
{
    PlainRig rig(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)), std::uint32_t(state.range(2)));
    for (auto _ : state)
        rig.cycle();
}

void cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"in", "out", "frames"});
    for (std::int64_t frames : {64, 512}) {
        b->Args({64, 2, frames});
        b->Args({32, 32, frames});
    }
}

BENCHMARK(BM_MatrixMixer)->Apply(cases);
BENCHMARK(BM_PlainLoop)->Apply(cases);

} // namespace

int main(int argc, char** argv)
{
    return korvo::bench::runAndPrintRatios(argc, argv, "BM_MatrixMixer", "BM_PlainLoop",
                                           "matrix mixer time / plain loop time (goal: at most 1.5)");
}
