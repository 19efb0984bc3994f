// What opening and closing a document costs the main thread: a saved strip at
// the insert limit (60 inserts) loaded into a track, and a large but real
// console (128 stereo tracks of 8 inserts each, on generator sources) restored
// from its saved session. Both should take well under a second; the times are
// printed in milliseconds at the end. Then sessions of 8 to 1024 device-input
// tracks restored: the time per track should stay flat (the table at the end
// gives it as a ratio to the time per track at 64; goal: within 1.5 up to
// 1024). And sessions of 128 to 1024 device-input tracks, each sending to one
// send bus, restored and initialised as a document opens them, then closed as
// a document closes them (every track's send deleted, then the session
// disposed): restore and close per track as ratios to 128 (goal: within 1.5 up
// to 1024), in processor time. What every timed restore made is checked
// against what was saved (the loaded strip's inserts and their kinds, every
// restored console's tracks and their inserts in order, every device-input
// session's tracks, inputs and sends), and every closed one to hold no send
// any more before it goes; a session that holds anything else ends the
// program with a message and a failing status.
#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEAudioInputManager.h"
#include "engine/CAEAudioSource.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/VirtualDevice.h"
#include "platform/units/BuiltInUnits.h"
#include "tests/support/units/TestUnits.h"

#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

using namespace korvo;

namespace {

// The least times (ms) of each size of BM_RestoreAndCloseTracksWithSends.
struct OpenAndClose {
    double restore = 0;    // the session rebuilt from its dictionary and initialised
    double initialise = 0; // of which the initialisation (the units' render memory)
    double close = 0;
};
std::map<int, OpenAndClose>& openAndCloseTimes()
{
    static std::map<int, OpenAndClose> times;
    return times;
}

void check(Status s, const char* what)
{
    if (s != status::ok) {
        std::fprintf(stderr, "engine_restore_bench: %s: status %d\n", what, int(s));
        std::abort();
    }
}

CAComponent component(const au::ComponentDescription& d) { return CAComponent(CAComponentDescription(d), nullptr); }

std::shared_ptr<device::VirtualDevice> device()
{
    static std::shared_ptr<device::VirtualDevice> made = [] {
        device::SystemOptions options;
        options.jack = false;
        options.alsa = false;
        device::DeviceSystem::configureShared(options);
        korvo::units::registerBuiltIns();
        korvo::testunits::registerTestUnits();
        device::VirtualDeviceConfig config;
        config.clock = device::VirtualClock::manual;
        config.inputStreams = {4};
        config.outputStreams = {2};
        return device::DeviceSystem::shared().createVirtualDevice(config);
    }();
    return made;
}

CAETrack* addTrack(CAESession& session)
{
    CAEAUSource* source = nullptr;
    check(session.GetAUSourceManager()->AddSource(component(testunits::dc), &source), "source");
    CAETrack* track = nullptr;
    const std::uint32_t channels = 2;
    check(session.GetTrackMixer()->AddTracksForSource(source, 1, &channels, &track), "track");
    return track;
}

// Ends the program unless the track holds `count` inserts, insert i of the
// kind kindOf(i).
template <class KindOf>
void holdsInserts(const CAETrack& track, std::uint32_t count, KindOf kindOf, const char* what)
{
    bool holds = track.GetNumberInserts() == count;
    for (std::uint32_t i = 0; holds && i < count; ++i) {
        const CAAudioUnit* insert = track.GetInsert(i);
        const au::Unit* unit = insert ? insert->GetAudioUnit() : nullptr;
        const au::ComponentDescription want = kindOf(i);
        holds = unit && unit->description().type == want.type && unit->description().subType == want.subType &&
                unit->description().manufacturer == want.manufacturer;
    }
    if (!holds) {
        std::fprintf(stderr, "engine_restore_bench: %s does not hold the %u inserts saved\n", what, count);
        std::abort();
    }
}

CAESession* newSession()
{
    const std::uint32_t buses[] = {2};
    CAESession* session = nullptr;
    check(CAESession::Create(1, buses, device()->id(), &session), "session");
    check(session->InitializeGraph(), "initialise");
    return session;
}

// A saved strip of 60 gain inserts, loaded into a new track of a running session.
void BM_LoadStripAtInsertLimit(benchmark::State& state)
{
    CAESession* session = newSession();
    check(session->Start(), "start");
    CAETrack* model = addTrack(*session);
    for (std::uint32_t i = 0; i < CAEffectStripBase::kMaxInserts; ++i)
        check(model->InsertEffect(i, component(testunits::gain), 2), "insert");
    core::Ref<core::Dictionary> strip;
    check(model->CopyAUStripDictionary(strip, true), "save strip");
    for (auto _ : state) {
        state.PauseTiming();
        CAETrack* track = addTrack(*session);
        state.ResumeTiming();
        check(track->LoadAUStrip(strip.get()), "load strip");
        state.PauseTiming();
        holdsInserts(*track, CAEffectStripBase::kMaxInserts, [](std::uint32_t) { return testunits::gain; },
                     "the loaded strip");
        check(session->GetTrackMixer()->RemoveTrack(track), "remove track");
        state.ResumeTiming();
    }
    CAESession::Dispose(session);
}

// A console of 128 stereo tracks x 8 inserts, restored from its saved session.
void BM_RestoreConsole128x8(benchmark::State& state)
{
    const auto kindOf = [](std::uint32_t i) { return i % 2 ? testunits::biquad : testunits::gain; };
    CAESession* session = newSession();
    for (int t = 0; t < 128; ++t) {
        CAETrack* track = addTrack(*session);
        for (std::uint32_t i = 0; i < 8; ++i)
            check(track->InsertEffect(i, component(kindOf(i)), 2), "insert");
    }
    core::Ref<core::MutableDictionary> saved;
    check(session->Save(saved), "save");
    CAESession::Dispose(session);
    for (auto _ : state) {
        CAESession* restored = nullptr;
        check(CAESession::CreateFromDictionary(saved.get(), &restored), "restore");
        state.PauseTiming();
        const CAETrackMixer* tracks = restored->GetTrackMixer();
        if (tracks->GetNumberStrips() != 128) {
            std::fprintf(stderr, "engine_restore_bench: the console of 128 tracks restored as another\n");
            std::abort();
        }
        for (std::uint32_t t = 0; t < 128; ++t)
            holdsInserts(*tracks->GetTrack(t), 8, kindOf, "a track of the restored console");
        CAESession::Dispose(restored);
        state.ResumeTiming();
    }
}

// A saved session of n mono device-input tracks, on the device's four inputs
// in turn; with `withSends`, each sends to the session's one send bus.
core::Ref<core::MutableDictionary> deviceInputSession(int n, bool withSends = false)
{
    CAESession* session = newSession();
    CAEAudioSource* source = nullptr;
    check(session->GetAudioInputManager()->NewDeviceAudioSource(0, 1, &source), "device source");
    CAETrack* track = nullptr;
    check(session->GetTrackMixer()->AddTrack(source, 0, &track), "device track");
    if (withSends) {
        CAEffectStripBase* bus = nullptr;
        check(session->GetReturnMixer()->AddBus(2, &bus), "send bus");
        TrackSendInfo* send = nullptr;
        check(track->AddSend(static_cast<CAEffectStrip*>(bus), &send), "send");
        check(send->SetVolume(0.5f), "send level");
    }
    core::Ref<core::MutableDictionary> saved;
    check(session->Save(saved), "save");
    CAESession::Dispose(session);
    auto* mixer = saved->get<core::Dictionary>("track mixer");
    const auto* strips = mixer ? mixer->get<core::Array>("strips") : nullptr;
    const auto* strip = strips ? strips->get<core::Dictionary>(0) : nullptr;
    const auto* input = strip ? strip->get<core::Dictionary>("audio source") : nullptr;
    if (!input) {
        std::fprintf(stderr, "engine_restore_bench: no device-input strip in the saved session\n");
        std::abort();
    }
    auto many = core::MutableArray::create();
    for (int i = 0; i < n; ++i) {
        auto copy = strip->mutableCopy();
        auto channels = input->mutableCopy();
        channels->set("start channel", core::Number::fromSInt64(i % 4));
        copy->set("audio source", channels);
        many->append(copy);
    }
    auto newMixer = mixer->mutableCopy();
    newMixer->set("strips", many);
    saved->set("track mixer", newMixer);
    return saved;
}

void BM_RestoreDeviceInputTracks(benchmark::State& state)
{
    const int n = int(state.range(0));
    const auto saved = deviceInputSession(n);
    for (auto _ : state) {
        CAESession* restored = nullptr;
        check(CAESession::CreateFromDictionary(saved.get(), &restored), "restore");
        state.PauseTiming();
        if (restored->GetTrackMixer()->GetNumberStrips() != std::uint32_t(n) ||
            restored->GetAudioInputManager()->GetNumberSources() != std::uint32_t(n)) {
            std::fprintf(stderr, "engine_restore_bench: %d tracks restored as another session\n", n);
            std::abort();
        }
        CAESession::Dispose(restored);
        state.ResumeTiming();
    }
}

// Restored and initialised as a document opens its session, then closed as a
// document closes: the model deletes every track's send in one batch of
// edits, then the session is disposed. Processor time, restore and close apart.
void BM_RestoreAndCloseTracksWithSends(benchmark::State& state)
{
    const int n = int(state.range(0));
    const auto saved = deviceInputSession(n, true);
    {
        // Once untimed: the first session of a size meets a process that has
        // not yet held one so large.
        CAESession* warm = nullptr;
        check(CAESession::CreateFromDictionary(saved.get(), &warm), "restore");
        check(warm->InitializeGraph(), "initialise");
        CAESession::Dispose(warm);
    }
    double restoring = 1e300, initialising = 1e300, closing = 1e300;
    for (auto _ : state) {
        const auto t0 = bench::ProcessCpuClock::now();
        CAESession* session = nullptr;
        check(CAESession::CreateFromDictionary(saved.get(), &session), "restore");
        const auto tInit = bench::ProcessCpuClock::now();
        check(session->InitializeGraph(), "initialise");
        const auto t1 = bench::ProcessCpuClock::now();
        CAETrackMixer* tracks = session->GetTrackMixer();
        // Every track on its own input of the track mixer, on its own device source.
        std::uint32_t inputs = 0;
        tracks->GetMixerUnit().GetElementCount(au::Scope::input, &inputs);
        bool holds = tracks->GetNumberStrips() == std::uint32_t(n) && inputs == std::uint32_t(n) &&
                     session->GetAudioInputManager()->GetNumberSources() == std::uint32_t(n) &&
                     session->GetReturnMixer()->GetNumberStrips() == 1;
        for (std::uint32_t i = 0; holds && i < tracks->GetNumberStrips(); ++i)
            holds = tracks->GetTrack(i)->GetNumberSends() == 1 && tracks->GetTrack(i)->GetSend(0)->IsValid();
        if (!holds) {
            std::fprintf(stderr, "engine_restore_bench: %d tracks with sends restored as another session\n", n);
            std::abort();
        }
        const auto t2 = bench::ProcessCpuClock::now();
        {
            CAESession::EditBatch edits(*session);
            for (std::uint32_t i = 0; i < tracks->GetNumberStrips(); ++i) {
                CAETrack* track = tracks->GetTrack(i);
                while (track->GetNumberSends() > 0)
                    check(track->DeleteSend(track->GetSend(0)), "delete send");
            }
        }
        const auto t3 = bench::ProcessCpuClock::now();
        for (std::uint32_t i = 0; i < tracks->GetNumberStrips(); ++i)
            if (tracks->GetTrack(i)->GetNumberSends() != 0) {
                std::fprintf(stderr, "engine_restore_bench: a send of %d tracks outlived the close\n", n);
                std::abort();
            }
        const auto t4 = bench::ProcessCpuClock::now();
        CAESession::Dispose(session);
        const auto t5 = bench::ProcessCpuClock::now();
        const double restore = std::chrono::duration<double, std::milli>(t1 - t0).count();
        const double close = std::chrono::duration<double, std::milli>((t3 - t2) + (t5 - t4)).count();
        state.SetIterationTime((restore + close) * 1e-3);
        restoring = std::min(restoring, restore);
        initialising = std::min(initialising, std::chrono::duration<double, std::milli>(t1 - tInit).count());
        closing = std::min(closing, close);
    }
    state.counters["restore_ms"] = restoring;
    state.counters["initialise_ms"] = initialising;
    state.counters["close_ms"] = closing;
    openAndCloseTimes()[n] = {restoring, initialising, closing};
}

BENCHMARK(BM_LoadStripAtInsertLimit)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(10));
BENCHMARK(BM_RestoreConsole128x8)->Unit(benchmark::kMillisecond)->Iterations(bench::iterations(3));
BENCHMARK(BM_RestoreAndCloseTracksWithSends)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (const int n : {128, 256, 512, 1024})
            b->Arg(n)->Iterations(bench::iterations(5));
    })
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreDeviceInputTracks)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (const int n : {8, 64, 128, 256, 512, 1024})
            b->Arg(n)->Iterations(bench::iterations(n <= 128 ? 5 : 2));
    })
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Large blocks (the mixers' render memory) always come fresh from the
    // system, as at a program's first open. Left to itself the allocator
    // learns from the first frees to keep blocks of a few megabytes in its
    // heap, so that the smaller sessions reuse warm memory at every
    // iteration while the larger ones fault in new pages: a ratio of memory
    // regimes, not of sizes.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QCoreApplication app(argc, argv);
    bench::TimeKeeper keeper;
    if (!bench::runBenchmarks(argc, argv, keeper))
        return 1;
    std::printf("\nMain-thread time of a restore (goal: well under 1000 ms):\n");
    double base = 0;
    for (const auto& [name, time] : keeper.times)
        if (name.rfind("BM_RestoreDeviceInputTracks/64/", 0) == 0)
            base = time / 64;
    for (const auto& [name, time] : keeper.times) {
        if (name.rfind("BM_RestoreAndCloseTracksWithSends/", 0) == 0)
            continue; // in the table below
        std::printf("  %-44s %8.1f ms", name.c_str(), time);
        const std::string prefix = "BM_RestoreDeviceInputTracks/";
        if (name.rfind(prefix, 0) == 0) {
            const double perTrack = time / std::atoi(name.c_str() + prefix.size());
            std::printf("   %.3f ms per track", perTrack);
            if (base > 0)
                std::printf(", %.2f of the time per track at 64", perTrack / base);
        }
        std::printf("\n");
    }
    const auto& sizes = openAndCloseTimes();
    if (!sizes.empty()) {
        std::printf("\nTracks with sends, restored then closed: processor time per track, and as a ratio to the time "
                    "per track at %d (goal: within 1.5 up to 1024)\n",
                    sizes.begin()->first);
        const auto& [smallest, least] = *sizes.begin();
        for (const auto& [n, times] : sizes) {
            const double restore = times.restore / n, initialise = times.initialise / n, close = times.close / n;
            std::printf("  %5d tracks   restore %7.4f ms %5.2f (initialise %7.4f ms %5.2f)   close %7.4f ms %5.2f\n", n,
                        restore, restore / (least.restore / smallest), initialise,
                        initialise / (least.initialise / smallest), close, close / (least.close / smallest));
        }
    }
    return 0;
}
