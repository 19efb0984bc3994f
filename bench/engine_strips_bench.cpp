// Render cost of a session's strips: 32 stereo tracks, each a DC generator
// followed by 4 low-pass inserts, mixed by the track mixer into one stereo
// output bus (return mixer, bus strip, output mixer), at 64 and 256 frames.
// One cycle renders the session's output mixer, which pulls the whole graph.
// The reference is the same work done by a plain loop in this program: the same
// kinds of unit (separate instances) rendered one after another, each insert
// and mixer handed the output of the unit before it by a render callback, and
// mixers with the session's gains. Every cycle sets every generator's level
// anew (on both sides alike), so that what the tracks play changes from cycle
// to cycle.
//
// Both sides are timed in alternating batches in one run; the least batch time
// of each counts (other work on the machine slows both alike). After every pair
// of batches, every cycle either side played (each writes an output of its
// own, filled with NaN before the batch) is compared with what the units must
// make, computed here without them: each track's levels through its four
// low-pass filters stepped sample by sample, mixed through the three mixers'
// gains as read from the session, to the float rounding of the mix. A case
// whose output differs is reported as an error. After the runs, one line per
// slice length gives session time / plain-loop time.
//
// A second group measures one insert edit on the main thread of a running
// session (no render thread, so nothing is waited for): an insertion followed
// by the removal of the same insert, and a move there and back. Items = edits.
// After the runs the track must hold its four inserts in their first order.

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
#include "bench/UnitModels.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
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
constexpr int batch = 32;

CAComponent component(const ComponentDescription& d) { return CAComponent(CAComponentDescription(d), nullptr); }

// The level of track t's generator in cycle n: a different one every cycle.
float levelOf(std::uint32_t t, std::uint64_t n) { return 0.1f + 0.05f * float((t + 3 * n) % 11); }

// What a rig plays: its generators' levels set for each cycle, the cycle's
// output written to a place of its own.
class PlayingRig : public bench::Rig {
public:
    explicit PlayingRig(std::uint32_t frames) : bench::Rig(frames, channels), played_(channels, frames, batch) {}

    void startBatch()
    {
        cycleInBatch_ = 0;
        played_.poison();
    }
    const bench::Played& played() const { return played_; }

protected:
    // Before a cycle: the generators' levels for it; the output list pointed
    // at its place.
    BufferList& nextCycle()
    {
        for (std::uint32_t t = 0; t < generators_.size(); ++t)
            ok(generators_[t]->setParameter(testunits::param::level, Scope::global, 0, levelOf(t, cycles_)));
        ++cycles_;
        played_.point(out_.list, cycleInBatch_++);
        return out_.list;
    }

    std::vector<Unit*> generators_; // one per track, in track order

private:
    bench::Played played_;
    std::uint64_t cycles_ = 0;
    int cycleInBatch_ = 0;
};

// The session: tracks made by the track mixer on generator sources, inserts
// added to the tracks' strips.
class SessionRig : public PlayingRig {
public:
    explicit SessionRig(std::uint32_t frames, bool start = false)
        : PlayingRig(frames), rig_({.frames = 512, .busChannels = channels, .testUnits = true}),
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
            generators_.push_back(source->GetUnit().GetAudioUnit());
        }
        ok(session_->InitializeGraph());
        if (start)
            ok(session_->Start());
        output_ = session_->GetOutputMixer()->GetMixerUnit();
    }

    void cycle()
    {
        RenderFlags flags = 0;
        BufferList& out = nextCycle();
        stamp_ = next();
        ok(output_.Render(&flags, &stamp_, 0, frames_, out));
        benchmark::ClobberMemory();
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

// The gains of a matrix mixer of `ins` input and `outs` output channels, as
// its parameters give them: gains[i][j] = master x output volume j x input
// volume i x crosspoint (i, j).
using Gains = std::vector<std::vector<double>>;
Gains gainsOf(const CAAudioUnit& mixer, std::uint32_t ins, std::uint32_t outs)
{
    auto read = [&](std::uint32_t element) {
        float v = 0;
        mixer.GetParameter(parameter::matrixVolume, Scope::global, element, v);
        return double(v);
    };
    Gains gains(ins, std::vector<double>(outs));
    const double master = read(0xFFFFFFFFu);
    for (std::uint32_t i = 0; i < ins; ++i)
        for (std::uint32_t j = 0; j < outs; ++j)
            gains[i][j] = master * read(0xFFFF0000u | j) * read((i << 16) | 0xFFFFu) * read((i << 16) | j);
    return gains;
}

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
class PlainRig : public PlayingRig {
public:
    // With the gains of the session's mixers.
    PlainRig(std::uint32_t frames, const SessionRig& session) : PlayingRig(frames)
    {
        for (std::uint32_t t = 0; t < tracks && !failed_; ++t) {
            generators_.push_back(add(testunits::dc, nullptr));
            for (std::uint32_t k = 0; k < insertsPerTrack; ++k)
                add(testunits::biquad, outs_.back().get());
        }
        if (failed_)
            return;
        std::vector<const bench::RenderOut*> trackOuts;
        for (std::uint32_t t = 0; t < tracks; ++t)
            trackOuts.push_back(outs_[(t + 1) * (insertsPerTrack + 1) - 1].get());
        mixer(trackMixer_, trackOuts);
        mixerOuts_[0] = std::make_unique<bench::RenderOut>(frames_, channels);
        mixer(returnMixer_, {mixerOuts_[0].get()});
        mixerOuts_[1] = std::make_unique<bench::RenderOut>(frames_, channels);
        mixer(outputMixer_, {mixerOuts_[1].get()});
        CAESession* s = session.session();
        copyGains(s->GetTrackMixer()->GetMixerUnit(), trackMixer_, tracks * channels, channels);
        copyGains(s->GetReturnMixer()->GetMixerUnit(), returnMixer_, channels, channels);
        copyGains(s->GetOutputMixer()->GetMixerUnit(), outputMixer_, channels, channels);
    }

    void cycle()
    {
        BufferList& out = nextCycle();
        const TimeStamp ts = next();
        RenderFlags flags = 0;
        for (std::size_t n = 0; n < units_.size(); ++n) {
            flags = 0;
            ok(units_[n]->render(&flags, ts, 0, frames_, outs_[n]->list));
        }
        flags = 0;
        ok(trackMixer_.render(&flags, ts, 0, frames_, mixerOuts_[0]->list));
        flags = 0;
        ok(returnMixer_.render(&flags, ts, 0, frames_, mixerOuts_[1]->list));
        flags = 0;
        ok(outputMixer_.render(&flags, ts, 0, frames_, out));
        benchmark::ClobberMemory();
    }

private:
    // Hands a unit the output of the unit before it (a RenderOut) where it lies.
    static Status handOn(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t, BufferList* list)
    {
        const auto* from = static_cast<const bench::RenderOut*>(refCon);
        for (std::uint32_t c = 0; c < list->count && c < from->list.count; ++c)
            list->buffers[c].data = from->list.buffers[c].data;
        return status::ok;
    }

    // Opens a unit fed by `from` (none for a generator); answers it.
    Unit* add(const ComponentDescription& d, const bench::RenderOut* from)
    {
        std::unique_ptr<Unit> u;
        ok(Registry::shared().open(d, u));
        if (failed_)
            return nullptr;
        if (from)
            ok(u->setFormat(Scope::input, 0, canonicalFormat(rate, channels)));
        ok(u->setFormat(Scope::output, 0, canonicalFormat(rate, channels)));
        ok(u->set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(512)));
        if (from)
            ok(u->setRenderCallback(0, {&handOn, const_cast<bench::RenderOut*>(from)}));
        ok(u->initialize());
        units_.push_back(std::move(u));
        outs_.push_back(std::make_unique<bench::RenderOut>(frames_, channels));
        return units_.back().get();
    }
    void mixer(MatrixMixer& m, const std::vector<const bench::RenderOut*>& inputs)
    {
        ok(m.setElementCount(Scope::input, std::uint32_t(inputs.size())));
        for (Element e = 0; e < inputs.size(); ++e) {
            ok(m.setFormat(Scope::input, e, canonicalFormat(rate, channels)));
            ok(m.setRenderCallback(e, {&handOn, const_cast<bench::RenderOut*>(inputs[e])}));
        }
        ok(m.setFormat(Scope::output, 0, canonicalFormat(rate, channels)));
        ok(m.set(property::maximumFramesPerSlice, Scope::global, 0, std::uint32_t(512)));
        ok(m.initialize());
    }

    std::vector<std::unique_ptr<Unit>> units_;
    std::vector<std::unique_ptr<bench::RenderOut>> outs_;
    std::array<std::unique_ptr<bench::RenderOut>, 2> mixerOuts_; // of the track and return mixers
    MatrixMixer trackMixer_, returnMixer_, outputMixer_;
};

// What the units must play: each track's levels through its filters, mixed
// through the session's gains, stepped here cycle by cycle.
class Expected {
public:
    Expected(std::uint32_t frames, const SessionRig& session)
        : frames_(frames), filters_(std::size_t(tracks) * channels * insertsPerTrack, bench::LowPassModel(rate)),
          mix_(channels, std::vector<double>(frames)), bound_(channels, std::vector<double>(frames))
    {
        // The three mixers' gains as one matrix from track channels to outputs.
        CAESession* s = session.session();
        const Gains track = gainsOf(s->GetTrackMixer()->GetMixerUnit(), tracks * channels, channels);
        const Gains ret = gainsOf(s->GetReturnMixer()->GetMixerUnit(), channels, channels);
        const Gains out = gainsOf(s->GetOutputMixer()->GetMixerUnit(), channels, channels);
        gains_.assign(tracks * channels, std::vector<double>(channels));
        for (std::uint32_t i = 0; i < tracks * channels; ++i)
            for (std::uint32_t k = 0; k < channels; ++k)
                for (std::uint32_t l = 0; l < channels; ++l)
                    for (std::uint32_t j = 0; j < channels; ++j)
                        gains_[i][j] += track[i][k] * ret[k][l] * out[l][j];
    }

    // Steps every track through the next cycle.
    void step()
    {
        for (std::uint32_t j = 0; j < channels; ++j) {
            std::fill(mix_[j].begin(), mix_[j].end(), 0.0);
            std::fill(bound_[j].begin(), bound_[j].end(), 0.0);
        }
        for (std::uint32_t i = 0; i < tracks * channels; ++i) {
            const float level = levelOf(i / channels, cycle_);
            bench::LowPassModel* chain = &filters_[std::size_t(i) * insertsPerTrack];
            for (std::uint32_t f = 0; f < frames_; ++f) {
                float x = level;
                for (std::uint32_t k = 0; k < insertsPerTrack; ++k)
                    x = chain[k].step(x);
                for (std::uint32_t j = 0; j < channels; ++j) {
                    mix_[j][f] += gains_[i][j] * x;
                    bound_[j][f] += std::fabs(gains_[i][j] * x);
                }
            }
        }
        // Float sums of the track mixer's terms and of the two mixers after
        // it, with some room for the filters' rounding.
        for (auto& channel : bound_)
            for (double& b : channel)
                b *= double(tracks * channels + 2 * channels + 8) * FLT_EPSILON;
        ++cycle_;
    }

    // Empty when cycle `cycle` of `played` is this cycle's mix.
    std::string check(const char* side, const bench::Played& played, int cycle) const
    {
        for (std::uint32_t j = 0; j < channels; ++j)
            for (std::uint32_t f = 0; f < frames_; ++f) {
                const float x = played.at(j, cycle)[f];
                if (!(std::fabs(double(x) - mix_[j][f]) <= bound_[j][f]))
                    return std::string("the ") + side + "'s output " + std::to_string(j) + " in cycle " +
                           std::to_string(cycle_ - 1) + " at frame " + std::to_string(f) + " is " + bench::text(x) +
                           ", the tracks make " + bench::text(mix_[j][f]);
            }
        return {};
    }

private:
    std::uint32_t frames_;
    std::vector<bench::LowPassModel> filters_; // per track channel, its inserts in order
    std::vector<std::vector<double>> gains_;    // track channel x output
    std::vector<std::vector<double>> mix_, bound_;
    std::uint64_t cycle_ = 0;
};

// Both sides in one benchmark, timed in alternating batches so that other work
// on the machine slows both alike; the least batch time of each side counts.
void BM_SessionAgainstPlain(benchmark::State& state)
{
    const auto frames = std::uint32_t(state.range(0));
    SessionRig session(frames);
    if (session.failed()) {
        state.SkipWithError("set-up failed");
        return;
    }
    PlainRig plain(frames, session);
    Expected expected(frames, session);
    if (plain.failed()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const bench::PairedTimes best = bench::checkedBatchTimes(
        state, batch, [&] { session.cycle(); }, [&] { plain.cycle(); },
        [&] {
            session.startBatch();
            plain.startBatch();
        },
        [&]() -> std::string {
            if (session.failed() || plain.failed())
                return "render failed";
            for (int c = 0; c < batch; ++c) {
                expected.step();
                std::string wrong = expected.check("session", session.played(), c);
                if (wrong.empty())
                    wrong = expected.check("plain loop", plain.played(), c);
                if (!wrong.empty())
                    return wrong;
            }
            return {};
        });
    if (!best.error.empty())
        return;
    state.counters["session_ns"] = best.first;
    state.counters["plain_ns"] = best.second;
    state.counters["ratio"] = best.first / best.second;
}

BENCHMARK(BM_SessionAgainstPlain)->ArgName("frames")->Arg(64)->Arg(256)->Apply(bench::timedFor<2000>);

// The units of a track's inserts, in order.
std::vector<Unit*> insertsOf(const CAETrack& track)
{
    std::vector<Unit*> units;
    for (std::uint32_t i = 0; i < track.GetNumberInserts(); ++i)
        units.push_back(track.GetInsert(i)->GetAudioUnit());
    return units;
}

// After the edits: track 0 holds `inserts` in that order, and one cycle of the
// session plays what its tracks make (the session has not rendered before).
void checkAfterEdits(benchmark::State& state, SessionRig& rig, const std::vector<Unit*>& inserts)
{
    if (rig.failed()) {
        state.SkipWithError("edit failed");
        return;
    }
    if (insertsOf(*rig.track(0)) != inserts) {
        state.SkipWithError("the track's inserts are not what the edits made");
        return;
    }
    Expected expected(rig.frames(), rig);
    rig.startBatch();
    rig.cycle();
    expected.step();
    if (std::string wrong = expected.check("session", rig.played(), 0); !wrong.empty() || rig.failed())
        state.SkipWithError(wrong.empty() ? "render failed" : ("after the edits " + wrong).c_str());
}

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
    const std::vector<Unit*> inserts = insertsOf(*track);
    for (auto _ : state) {
        rig.edit(track->InsertEffect(2, biquad, channels));
        rig.edit(track->RemoveInsert(2));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 2);
    checkAfterEdits(state, rig, inserts);
}

// The first insert moved to the end: each edit turns the order by one.
void BM_MoveInsert(benchmark::State& state)
{
    SessionRig rig(std::uint32_t(state.range(0)), true);
    if (rig.failed()) {
        state.SkipWithError("set-up failed");
        return;
    }
    CAETrack* track = rig.track(0);
    std::vector<Unit*> inserts = insertsOf(*track);
    for (auto _ : state)
        rig.edit(track->MoveInsert(0, insertsPerTrack - 1));
    state.SetItemsProcessed(std::int64_t(state.iterations()));
    std::rotate(inserts.begin(), inserts.begin() + std::ptrdiff_t(state.iterations() % insertsPerTrack),
                inserts.end());
    checkAfterEdits(state, rig, inserts);
}

BENCHMARK(BM_InsertAndRemove)->ArgName("frames")->Arg(64)->Apply(bench::timedFor<500>);
BENCHMARK(BM_MoveInsert)->ArgName("frames")->Arg(64)->Apply(bench::timedFor<500>);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::RatioKeeper reporter;
    if (!bench::runBenchmarks(argc, argv, reporter))
        return 1;

    std::printf("\nsession cycle / plain loop, %u stereo tracks x %u inserts, least batch time (goal: under 1.2)\n",
                tracks, insertsPerTrack);
    for (const auto& [name, ratio] : reporter.ratios)
        std::printf("  %-36s %.3f\n", name.c_str(), ratio);
    return 0;
}
