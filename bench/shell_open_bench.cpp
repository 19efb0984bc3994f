// What opening and closing a document costs in the program, its interface
// included: the document controller reads the file, rebuilds the session and
// the model, and shows the document in its console window (laid out and drawn,
// offscreen); closing takes the window, the model and the session down again.
// Two kinds of document, each from 128 to 1024 of its parts:
//
//   buses   N generator buses of one track each, every track sending to the
//           document's send bus
//   tracks  one device-input bus of N tracks
//
// The time per bus and per track, opening and closing, should stay flat as
// documents grow: the table at the end gives each size's time per part as a
// ratio to the time per part at 128 (goal: within 1.5 up to 1024). The time is
// the processor time the program spends (all its threads), which other work on
// a shared machine does not change. Every opened document is checked to hold
// what was saved, and every closed one to have left nothing behind.
//
// The documents are made from the kept test documents (tests/Sources/Model/fixtures)
// by repeating their one bus or track.

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/ShellDocumentServices.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/app/RunLoop.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiounit/Graph.h"
#include "platform/audiodevice/VirtualDevice.h"
#include "platform/core/PropertyList.h"
#include "platform/units/BuiltInUnits.h"
#include "platform/ui/Window.h"
#include "tests/support/units/TestUnits.h"

#include "bench/RatioReport.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

using namespace korvo;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(KORVO_SOURCE_DIR) / "tests/Sources/Model/fixtures";

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "shell_open_bench: %s\n", what.c_str());
    std::abort();
}

core::Ref<core::Value> deepCopy(const core::Value* v)
{
    if (const auto* d = core::valueCast<core::Dictionary>(v)) {
        auto m = core::MutableDictionary::create();
        for (const auto& [key, item] : d->entries())
            m->set(key, deepCopy(item.get()));
        return m;
    }
    if (const auto* a = core::valueCast<core::Array>(v)) {
        auto m = core::MutableArray::create();
        for (const auto& item : a->values())
            m->append(deepCopy(item.get()));
        return m;
    }
    return core::Ref<core::Value>::retain(const_cast<core::Value*>(v));
}

core::MutableDictionary& dict(core::Value* v)
{
    auto* d = core::valueCast<core::MutableDictionary>(v);
    if (!d)
        fail("a fixture is not as expected");
    return *d;
}

core::MutableArray& list(core::Value* v)
{
    auto* a = core::valueCast<core::MutableArray>(v);
    if (!a)
        fail("a fixture is not as expected");
    return *a;
}

core::Ref<core::MutableDictionary> fixture(const char* name)
{
    std::string error;
    const auto read = core::readPropertyListFile(kFixtures / name, &error);
    if (!read)
        fail(error);
    return core::Ref<core::MutableDictionary>::retain(&dict(deepCopy(read.get()).get()));
}

// N copies of the array's first entry, each edited.
template <class Edit>
core::Ref<core::MutableArray> repeated(core::Value* array, int n, Edit edit)
{
    auto out = core::MutableArray::create();
    core::Value* first = list(array).at(0);
    for (int i = 0; i < n; ++i) {
        auto copy = deepCopy(first);
        edit(dict(copy.get()), i);
        out->append(copy);
    }
    return out;
}

void setIdentifier(core::MutableDictionary& strip, const std::string& identifier)
{
    dict(strip.get("user data")).set("Track Identifier", core::String::create(identifier));
}

// N generator buses of one track each (and the fixture's send bus).
fs::path busesDocument(int n)
{
    auto document = fixture("send-bus.trak");
    auto& session = dict(document->get("Session Data"));
    session.set("au source list", repeated(session.get("au source list"), n, [](core::MutableDictionary& s, int i) {
        s.set("name", core::String::create("Generator " + std::to_string(i + 1)));
    }));
    auto& mixer = dict(session.get("track mixer"));
    mixer.set("strips", repeated(mixer.get("strips"), n, [](core::MutableDictionary& strip, int i) {
        dict(strip.get("au source")).set("source index", core::Number::fromSInt64(i));
        setIdentifier(strip, "AU " + std::to_string(i) + " 0");
    }));
    document->set("Input Bus Info", repeated(document->get("Input Bus Info"), n, [](core::MutableDictionary& info, int i) {
        info.set("Bus Name", core::String::create("Generator " + std::to_string(i + 1)));
    }));
    const fs::path path = fs::temp_directory_path() / ("korvo-open-bench-buses-" + std::to_string(n) + ".trak");
    if (!core::writePropertyListFile(path, *document))
        fail("cannot write " + path.string());
    return path;
}

// One device-input bus of N tracks, on the device's four inputs in turn.
fs::path tracksDocument(int n)
{
    auto document = fixture("device-input.trak");
    auto& mixer = dict(dict(document->get("Session Data")).get("track mixer"));
    mixer.set("strips", repeated(mixer.get("strips"), n, [](core::MutableDictionary& strip, int i) {
        auto& source = dict(strip.get("audio source"));
        const std::int64_t width = source.get<core::Number>("number channels")->sint64();
        source.set("start channel", core::Number::fromSInt64(i % (5 - width)));
        strip.set("name", core::String::create("Input " + std::to_string(i + 1)));
        setIdentifier(strip, "Audio 0 " + std::to_string(i));
    }));
    const fs::path path = fs::temp_directory_path() / ("korvo-open-bench-tracks-" + std::to_string(n) + ".trak");
    if (!core::writePropertyListFile(path, *document))
        fail("cannot write " + path.string());
    return path;
}

// The program's document controller with its console windows on the
// fixtures' device (four inputs, two outputs, a manual clock).
struct Program {
    Program()
    {
        device::SystemOptions options;
        options.jack = false;
        options.alsa = false;
        device::DeviceSystem::configureShared(options);
        korvo::units::registerBuiltIns();
        korvo::testunits::registerTestUnits();
        device::VirtualDeviceConfig config;
        config.uid = "korvo-fixture-device";
        config.name = "Device korvo-fixture-device";
        config.clock = device::VirtualClock::manual;
        config.inputStreams = {4};
        config.outputStreams = {2};
        config.sampleRate = 44100;
        config.bufferFrameSize = 256;
        device = device::DeviceSystem::shared().createVirtualDevice(config);
        controller.catalogueFactory = [](shell::QuilletApp*) { return nullptr; };
        controller.documentWindowFactory = [](const std::shared_ptr<TrackDocument>& d, const std::string&) {
            return std::make_unique<KRVMixerDocumentWindowController>(d);
        };
        previous = DocumentServices::install(&services);
    }
    ~Program() { DocumentServices::install(previous); }

    std::shared_ptr<device::VirtualDevice> device;
    shell::AppController controller;
    shell::ShellDocumentServices services{[this](const TrackDocument& d) -> ui::Window* {
        ui::WindowController* c = controller.windowControllerOfDocument(&d);
        return c ? c->window() : nullptr;
    }};
    DocumentServices* previous = nullptr;
};

Program& program()
{
    static Program made;
    return made;
}

// Opens the document as File > Open does, until its window is laid out and
// drawn and the loop has run what showing it queued (its fields' answers to
// the window's activation), as the program's loop does before anyone closes it.
TrackDocument* open(const fs::path& path)
{
    TrackDocument* document = program().controller.openDocumentWithContentsOfFile(path);
    if (!document)
        fail("cannot open " + path.string());
    QApplication::processEvents();
    app::processPendingEvents();
    if (ui::Window* w = program().controller.windowControllerOfDocument(document)->window())
        w->repaint();
    return document;
}

// Not inlined, so that an instruction count can be taken of it alone where
// the processor's counters are not to be had: callgrind with
// --toggle-collect='(anonymous namespace)::close(TrackDocument*)' and
// --dump-after= the same name writes one profile per close (a filter such as
// --benchmark_filter=BM_OpenBuses/1024/ picks the size).
[[gnu::noinline]] void close(TrackDocument* document)
{
    program().controller.closeDocument(document);
    app::processPendingEvents();
}

// The processor time of the whole process, in seconds.
double processSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Opens the document, timed by the process's processor time; the wall-clock
// time (which a busy machine stretches) is added to `wall`.
TrackDocument* timedOpen(benchmark::State& state, const fs::path& path, double& wall)
{
    const double start = processSeconds();
    const double wallStart = wallSeconds();
    TrackDocument* document = open(path);
    state.SetIterationTime(processSeconds() - start);
    wall += wallSeconds() - wallStart;
    return document;
}

// Closes the document; its processor time is added to `spent`.
void timedClose(TrackDocument* document, double& spent)
{
    const double start = processSeconds();
    close(document);
    spent += processSeconds() - start;
}

// The least processor time of a close per benchmark case, in milliseconds, for the table at the end.
std::map<std::string, double>& closeTimes()
{
    static std::map<std::string, double> times;
    return times;
}

// Per opening: the wall-clock time of the open and the processor time of the close, in milliseconds.
void report(benchmark::State& state, double wall, double closing)
{
    state.counters["wall_ms"] = benchmark::Counter(wall * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["close_ms"] = benchmark::Counter(closing * 1e3, benchmark::Counter::kAvgIterations);
}

// Opens and closes the document at the path once per iteration; `holds`
// checks that an opened document (and its console) holds what was saved.
template <class Holds>
void openAndClose(benchmark::State& state, const char* benchmark, const fs::path& path, const char* what, Holds holds)
{
    const std::string name = std::string(benchmark) + "/" + std::to_string(state.range(0));
    double wall = 0, closing = 0, leastClose = 1e300;
    for (auto _ : state) {
        TrackDocument* document = timedOpen(state, path, wall);
        auto* console = dynamic_cast<KRVMixerDocumentWindowController*>(
            program().controller.windowControllerOfDocument(document));
        if (!console || !console->mixerView || !holds(*document, *console->mixerView))
            fail("the document of " + std::to_string(state.range(0)) + " " + what + " opened as another");
        const std::weak_ptr<Bus> bus = document->inputBusAtIndex(0)->shared_from_this();
        const double before = closing;
        timedClose(document, closing);
        leastClose = std::min(leastClose, closing - before);
        if (!bus.expired() || !program().controller.documents().empty())
            fail("the document of " + std::to_string(state.range(0)) + " " + what + " left something behind");
    }
    report(state, wall, closing);
    closeTimes()[name] = leastClose * 1e3;
    fs::remove(path);
}

void BM_OpenBuses(benchmark::State& state)
{
    const int n = int(state.range(0));
    openAndClose(state, "BM_OpenBuses", busesDocument(n), "buses", [n](TrackDocument& document, MixerView& console) {
        // and the send and output tracks; in the engine every generator is a
        // node and every track a strip with its send
        const CAESession* session = document.firstMasterBus() ? document.firstMasterBus()->getSession() : nullptr;
        const CAETrackMixer* tracks = session ? session->GetTrackMixer() : nullptr;
        if (!tracks || session->GetGraph()->nodeCount() < std::uint32_t(n) || tracks->GetNumberStrips() != std::uint32_t(n))
            return false;
        for (std::uint32_t i = 0; i < tracks->GetNumberStrips(); ++i)
            if (!tracks->GetTrack(i) || tracks->GetTrack(i)->GetNumberSends() != 1)
                return false;
        return document.inputBusCount() == n && console.numTracks() == std::uint64_t(n) + 1 + 1;
    });
}

void BM_OpenTracks(benchmark::State& state)
{
    const int n = int(state.range(0));
    openAndClose(state, "BM_OpenTracks", tracksDocument(n), "tracks", [n](TrackDocument& document, MixerView& console) {
        const CAESession* session = document.firstMasterBus() ? document.firstMasterBus()->getSession() : nullptr;
        return session && session->GetTrackMixer()->GetNumberStrips() == std::uint32_t(n) &&
               document.inputBusCount() == 1 && document.inputBusAtIndex(0)->numTracks() == n &&
               console.numTracks() == std::uint64_t(n) + 1;
    });
}

// A brief run opens the smallest documents only (the checks are the same at
// every size). The count of iterations is one for all sizes: the library
// keeps one per benchmark, the last one set.
void sizes(benchmark::internal::Benchmark* b)
{
    for (const int n : {128, 256, 512, 1024})
        if (!bench::brief() || n == 128)
            b->Arg(n);
    b->Iterations(bench::iterations(2));
}

BENCHMARK(BM_OpenBuses)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenTracks)->Apply(sizes)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    program();
    bench::TimeKeeper keeper;
    if (!bench::runBenchmarks(argc, argv, keeper))
        return 1;

    std::printf("\nOpening and closing with the interface: processor time per part, and as a ratio to the time "
                "per part at 128 (goal: within 1.5 up to 1024)\n");
    std::printf("  %-28s %12s %7s %12s %7s\n", "", "open", "", "close", "");
    for (const char* kind : {"BM_OpenBuses", "BM_OpenTracks"}) {
        // Cases in order of size: (open ms per iteration, least close ms).
        std::map<int, std::pair<double, double>> cases;
        for (const auto& [name, time] : keeper.times)
            if (name.rfind(std::string(kind) + "/", 0) == 0) {
                const int n = std::atoi(name.c_str() + std::string(kind).size() + 1);
                const auto close = closeTimes().find(std::string(kind) + "/" + std::to_string(n));
                cases[n] = {time, close == closeTimes().end() ? 0.0 : close->second};
            }
        if (cases.empty())
            continue;
        const auto& [smallest, base] = *cases.begin();
        for (const auto& [n, times] : cases) {
            const double open = times.first / n, close = times.second / n;
            std::printf("  %-28s %9.3f ms %6.2f  %9.3f ms %6.2f   per %s\n",
                        (std::string(kind) + "/" + std::to_string(n)).c_str(), open, open / (base.first / smallest),
                        close, base.second > 0 ? close / (base.second / smallest) : 0.0,
                        kind[7] == 'B' ? "bus" : "track");
        }
    }
    return 0;
}
