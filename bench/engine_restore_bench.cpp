// What opening a document costs the main thread: a saved strip at the insert
// limit (60 inserts) loaded into a track, and a large but real console (128
// stereo tracks of 8 inserts each, on generator sources) restored from its
// saved session. Both should take well under a second; the times are printed
// in milliseconds at the end.

#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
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

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace korvo;

namespace {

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
        check(session->GetTrackMixer()->RemoveTrack(track), "remove track");
        state.ResumeTiming();
    }
    CAESession::Dispose(session);
}

// A console of 128 stereo tracks x 8 inserts, restored from its saved session.
void BM_RestoreConsole128x8(benchmark::State& state)
{
    CAESession* session = newSession();
    for (int t = 0; t < 128; ++t) {
        CAETrack* track = addTrack(*session);
        for (std::uint32_t i = 0; i < 8; ++i)
            check(track->InsertEffect(i, component(i % 2 ? testunits::biquad : testunits::gain), 2), "insert");
    }
    core::Ref<core::MutableDictionary> saved;
    check(session->Save(saved), "save");
    CAESession::Dispose(session);
    for (auto _ : state) {
        CAESession* restored = nullptr;
        check(CAESession::CreateFromDictionary(saved.get(), &restored), "restore");
        state.PauseTiming();
        CAESession::Dispose(restored);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_LoadStripAtInsertLimit)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RestoreConsole128x8)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    bench::TimeKeeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    benchmark::Shutdown();
    std::printf("\nMain-thread time of a restore (goal: well under 1000 ms):\n");
    for (const auto& [name, time] : keeper.times)
        std::printf("  %-36s %8.1f ms\n", name.c_str(), time);
    return 0;
}
