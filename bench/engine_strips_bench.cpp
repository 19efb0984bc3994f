// Render cost of a session's strips: 32 stereo tracks, each a DC generator
// followed by 4 low-pass inserts, mixed by the track mixer into one stereo
// output bus (return mixer, bus strip, output mixer), at 64 and 256 frames.
// One cycle renders the session's output mixer, which pulls the whole graph.
// The reference is the same work done by a plain loop in this program: the same
// kinds of unit (separate instances) rendered one after another, inserts and
// mixers taking their input from render callbacks that leave the input buffers
// as they are, and mixers with the session's gains. After the runs, one line per
// slice length gives session time / plain-loop time, both from separate runs
// (mean times) and from one run that alternates batches of the two sides (least
// batch times; the figure to trust on a busy machine).
//
// A second group measures one insert edit on the main thread of a running
// session (no render thread, so nothing is waited for): an insertion followed
// by the removal of the same insert, and a move there and back. Items = edits.

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEMixer.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiounit/Registry.h"
#include "platform/units/MatrixMixer.h"
#include "tests/support/units/TestUnits.h"

#include "bench/RatioReport.h"
#include "bench/RenderRig.h"
#include "bench/SessionRig.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace korvo;
using namespace korvo::au;
using korvo::units::MatrixMixer;

namespace {

constexpr double rate = bench::sessionRate;
constexpr std::uint32_t tracks = 32;
constexpr std::uint32_t insertsPerTrack = 4;
constexpr std::uint32_t channels = 2;

CAComponent component(const ComponentDescription& d) { return CAComponent(CAComponentDescription(d), nullptr); }

// The session: tracks made by the track mixer on generator sources, inserts
// added to the tracks' strips.
class SessionRig : public bench::Rig {
public:
    explicit SessionRig(std::uint32_t frames, bool start = false)
        : bench::Rig(frames, channels), rig_({.frames = 512, .busChannels = channels, .testUnits = true}),
          session_(rig_.session())
    {
        if (!session_) {
            failed_ = true;
            return;
        }
        const CAComponent dc = component(testunits::dc);
        const CAComponent biquad = component(testunits::biquad);
        for (std::uint32_t t = 0; t < tracks && !failed_; ++t) {
            CAEAUSource* source = nullptr;
            ok(session_->GetAUSourceManager()->AddSource(dc, &source));
            if (failed_)
                return;
            CAETrack* track = nullptr;
            ok(session_->GetTrackMixer()->AddTracksForSource(source, 1, &channels, &track));
            if (failed_ || !track) {
                failed_ = true;
                return;
            }
            for (std::uint32_t k = 0; k < insertsPerTrack; ++k)
                ok(track->InsertEffect(k, biquad, channels));
            tracks_.push_back(track);
        }
        ok(session_->InitializeGraph());
        if (start)
            ok(session_->Start());
        output_ = session_->GetOutputMixer()->GetMixerUnit();
    }

    void cycle()
    {
        RenderFlags flags = 0;
        stamp_ = next();
        ok(output_.Render(&flags, &stamp_, 0, frames_, out_.list));
        benchmark::DoNotOptimize(out_.data.data());
    }

    CAESession* session() const { return session_; }
    CAETrack* track(std::uint32_t t) const { return tracks_[t]; }
    void edit(Status s) { ok(s); }

private:
    bench::SessionOnVirtualDevice rig_;
    CAESession* session_ = nullptr;
    std::vector<CAETrack*> tracks_;
    CAAudioUnit output_;
    TimeStamp stamp_;
};

// Every gain of one matrix mixer copied onto another of the same dimensions.
void copyGains(const CAAudioUnit& from, Unit& to, std::uint32_t ins, std::uint32_t outs)
{
    auto copy = [&](std::uint32_t element) {
        float v = 0;
        if (from.GetParameter(parameter::matrixVolume, Scope::global, element, v) == status::ok)
            to.setParameter(parameter::matrixVolume, Scope::global, element, v);
    };
    for (std::uint32_t i = 0; i < ins; ++i) {
        copy((i << 16) | 0xFFFFu);
        for (std::uint32_t j = 0; j < outs; ++j)
            copy((i << 16) | j);
    }
    for (std::uint32_t j = 0; j < outs; ++j)
        copy(0xFFFF0000u | j);
    copy(0xFFFFFFFFu);
}

// The same kinds of unit outside any graph, rendered in order.
class PlainRig : public bench::Rig {
public:
    explicit PlainRig(std::uint32_t frames) : bench::Rig(frames, channels)
    {
        bench::prepareSessionProcess(true, false);
        for (std::uint32_t t = 0; t < tracks && !failed_; ++t) {
            add(testunits::dc, false);
            for (std::uint32_t k = 0; k < insertsPerTrack; ++k)
                add(testunits::biquad, true);
        }
        if (failed_)
            return;
        mixer(trackMixer_, tracks);
        mixer(returnMixer_, 1);
        mixer(outputMixer_, 1);
        // The session's gains, from a session built the same way.
        SessionRig session(frames);
        if (session.failed()) {
            failed_ = true;
            return;
        }
        copyGains(session.session()->GetTrackMixer()->GetMixerUnit(), trackMixer_, tracks * channels, channels);
        copyGains(session.session()->GetReturnMixer()->GetMixerUnit(), returnMixer_, channels, channels);
        copyGains(session.session()->GetOutputMixer()->GetMixerUnit(), outputMixer_, channels, channels);
    }

    void cycle()
    {
        const TimeStamp ts = next();
        RenderFlags flags = 0;
        for (std::size_t n = 0; n < units_.size(); ++n) {
            flags = 0;
            ok(units_[n]->render(&flags, ts, 0, frames_, outs_[n]->list));
        }
        for (MatrixMixer* m : {&trackMixer_, &returnMixer_, &outputMixer_}) {
            flags = 0;
            ok(m->render(&flags, ts, 0, frames_, out_.list));
        }
        benchmark::DoNotOptimize(out_.data.data());
    }

private:
    void add(const ComponentDescription& d, bool callback)
    {
        std::unique_ptr<Unit> u;
        ok(Registry::shared().open(d, u));
        if (failed_)
            return;
        if (callback)
            ok(u->setFormat(Scope::input, 0, canonicalFormat(rate, channels)));
        ok(u->setFormat(Scope::output, 0, canonicalFormat(rate, channels)));
        ok(u->set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(512)));
        if (callback)
            ok(u->setRenderCallback(0, {&bench::leaveInputAsIs, nullptr}));
        ok(u->initialize());
        units_.push_back(std::move(u));
        outs_.push_back(std::make_unique<bench::RenderOut>(frames_, channels));
    }
    void mixer(MatrixMixer& m, std::uint32_t inputs)
    {
        ok(m.setElementCount(Scope::input, inputs));
        for (Element e = 0; e < inputs; ++e) {
            ok(m.setFormat(Scope::input, e, canonicalFormat(rate, channels)));
            ok(m.setRenderCallback(e, {&bench::leaveInputAsIs, nullptr}));
        }
        ok(m.setFormat(Scope::output, 0, canonicalFormat(rate, channels)));
        ok(m.set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(512)));
        ok(m.initialize());
    }

    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<std::unique_ptr<bench::RenderOut>> outs_;
    MatrixMixer trackMixer_, returnMixer_, outputMixer_;
};

void BM_SessionCycle(benchmark::State& state) { bench::runRig<SessionRig>(state); }
void BM_PlainLoop(benchmark::State& state) { bench::runRig<PlainRig>(state); }

BENCHMARK(BM_SessionCycle)->ArgName("frames")->Arg(64)->Arg(256);
BENCHMARK(BM_PlainLoop)->ArgName("frames")->Arg(64)->Arg(256);

// Both sides in one benchmark, timed in alternating batches so that other work
// on the machine slows both alike; the least batch time of each side counts.
void BM_SessionAgainstPlain(benchmark::State& state)
{
    const auto frames = std::uint32_t(state.range(0));
    SessionRig session(frames);
    PlainRig plain(frames);
    if (session.failed() || plain.failed()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const bench::PairedTimes best =
        bench::leastBatchTimes(state, 32, [&] { session.cycle(); }, [&] { plain.cycle(); });
    if (session.failed() || plain.failed()) {
        state.SkipWithError("render failed");
        return;
    }
    state.counters["session_ns"] = best.first;
    state.counters["plain_ns"] = best.second;
    state.counters["ratio"] = best.first / best.second;
}

BENCHMARK(BM_SessionAgainstPlain)->ArgName("frames")->Arg(64)->Arg(256)->MinTime(2.0);

// Insert edits on track 0 of a running session with 32 x 4 inserts.
void BM_InsertAndRemove(benchmark::State& state)
{
    SessionRig rig(std::uint32_t(state.range(0)), true);
    if (rig.failed()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const CAComponent biquad = component(testunits::biquad);
    CAETrack* track = rig.track(0);
    for (auto _ : state) {
        rig.edit(track->InsertEffect(2, biquad, channels));
        rig.edit(track->RemoveInsert(2));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 2);
    if (rig.failed())
        state.SkipWithError("edit failed");
}

void BM_MoveThereAndBack(benchmark::State& state)
{
    SessionRig rig(std::uint32_t(state.range(0)), true);
    if (rig.failed()) {
        state.SkipWithError("set-up failed");
        return;
    }
    CAETrack* track = rig.track(0);
    for (auto _ : state) {
        rig.edit(track->MoveInsert(0, insertsPerTrack - 1));
        rig.edit(track->MoveInsert(insertsPerTrack - 1, 0));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 2);
    if (rig.failed())
        state.SkipWithError("edit failed");
}

BENCHMARK(BM_InsertAndRemove)->ArgName("frames")->Arg(64);
BENCHMARK(BM_MoveThereAndBack)->ArgName("frames")->Arg(64);

// Keeps the times (for the ratio of the two separate benchmarks) and the
// counters of the alternating one.
class Reporter : public korvo::bench::TimeKeeper {
public:
    std::map<std::string, benchmark::UserCounters> counters;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        TimeKeeper::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.counters.count("ratio"))
                counters[run.benchmark_name()] = run.counters;
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Reporter reporter;
    if (!bench::runBenchmarks(argc, argv, reporter))
        return 1;

    std::printf("\nsession cycle / plain loop, %u stereo tracks x %u inserts (goal: under 1.2)\n", tracks,
                insertsPerTrack);
    for (const auto& [name, c] : reporter.counters)
        std::printf("  %-36s session %9.0f ns   plain %9.0f ns   ratio %.3f (least batch times)\n", name.c_str(),
                    double(c.at("session_ns")), double(c.at("plain_ns")), double(c.at("ratio")));
    for (const char* frames : {"frames:64", "frames:256"}) {
        const auto session = reporter.times.find(std::string("BM_SessionCycle/") + frames);
        const auto plain = reporter.times.find(std::string("BM_PlainLoop/") + frames);
        if (session != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
            std::printf("  %-36s ratio %.3f (mean times of separate runs)\n", frames, session->second / plain->second);
    }
    return 0;
}
