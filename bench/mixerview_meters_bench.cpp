// One meter frame of a console of 32 stereo strips (and its output strip) with
// every meter moving: each meter takes a new reading, the console is told to
// draw its meters, and the window paints what that asked for, as a meter tick
// does. The reference paints the same bars alone into an image: every meter's
// own drawing, straight into a picture of the console's size, without windows,
// update regions or paint events. Both sides are timed in alternating batches
// on the process's CPU clock (every thread, Qt's helper threads included) on
// Qt's offscreen platform. Before timing, the benchmark checks that both give
// the same pixels inside the meters and that the console drew the meters
// alone; after every pair of batches, that what each side last drew is the
// reading it was given: along the middle of every meter, the pixels of the
// meter colour must be as many as the reading's place on the meter's scale
// (the fader value sqrt(10^(dB/20)) between the meter's minimum and maximum,
// over its length), computed here, to two pixels. A meter that drew nothing,
// or another reading, fails the case.
//
// Goal: the frame costs at most 2 times the bars alone.
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/MixerView/Meters/KRVMeterBase.h"
#include "bench/RatioReport.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Window.h"
#include "platform/units/BuiltInUnits.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace device = korvo::device;

constexpr int kStrips = 32;

// Two readings, in turn, so that every meter changes on every frame.
struct Reading {
    double level, peak;
};
constexpr Reading kReadings[2] = {{-6.0, -3.0}, {-24.0, -14.0}};

class Console {
public:
    Console()
    {
        device::VirtualDeviceConfig config;
        config.uid = "korvo.meters.bench";
        config.name = "Bench Device";
        config.inputStreams = {2 * kStrips};
        config.outputStreams = {2};
        config.bufferFrameSize = 256;
        config.clock = device::VirtualClock::manual;
        mDevice = device::DeviceSystem::shared().createVirtualDevice(config);
        mDevices.setOutputProfile(AudioDeviceProfile::initWithAudioUnitID(mDevice->id()));
        auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
        inputs->removeTracksForInput(true);
        for (int i = 0; i < kStrips; ++i)
            inputs->addTrackWithNumChannels(2, true);
        mDevices.setInputProfile(inputs);
        mDocument = TrackDocument::init(mDevices);
        mWindow = std::make_unique<KRVMixerDocumentWindowController>(mDocument);
        mWindow->showWindow();
        console = mWindow->mixerView;
        const double width = console->calculateContentWidth() + 40;
        mWindow->window()->setContentSize({width, 720});
        QApplication::processEvents();
    }
    ~Console()
    {
        mWindow.reset();
        mDocument.reset();
        if (mDevice)
            device::DeviceSystem::shared().removeVirtualDevice(mDevice->id());
    }
    const std::vector<KRVMeterBase*>& meters() const { return console->activeMeters(); }

    // One tick: new readings, the console draws its meters, the window paints.
    void frame(const Reading& r)
    {
        for (KRVMeterBase* m : meters())
            m->setValue(r.level, r.peak);
        console->drawMeters();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
    // What the window shows, the console's part, in its coordinates.
    QImage shown() const
    {
        korvo::ui::Window* w = mWindow->window();
        const QImage all = w->screen()->grabWindow(w->winId()).toImage().convertToFormat(QImage::Format_ARGB32);
        const QPoint at = console->mapTo(w, QPoint(0, 0));
        return all.copy(QRect(at, console->size()));
    }

    MixerView* console = nullptr;

private:
    std::shared_ptr<device::VirtualDevice> mDevice;
    AppDeviceManager mDevices;
    std::shared_ptr<TrackDocument> mDocument;
    std::unique_ptr<KRVMixerDocumentWindowController> mWindow;
};

// The same bars alone: each meter's own drawing into an image of the console
// (a picture of it to start from, so that what a meter leaves alone matches).
class Bars {
public:
    explicit Bars(const Console& console)
        : mConsole(console), mImage(console.shown().convertToFormat(QImage::Format_ARGB32_Premultiplied))
    {
    }
    void frame(const Reading& r)
    {
        QPainter painter(&mImage);
        korvo::ui::Graphics g(painter, mImage.height(), true);
        for (KRVMeterBase* m : mConsole.meters()) {
            m->setValue(r.level, r.peak);
            const korvo::core::Rect f = m->frame();
            painter.setClipRect(QRectF(f.origin.x, f.origin.y, f.size.width, f.size.height));
            m->drawRect(g, f);
        }
    }
    const QImage& image() const { return mImage; }

private:
    const Console& mConsole;
    QImage mImage;
};

// Pixels inside the meters' frames whose colours differ between the two
// pictures (the window's pixels have no alpha of their own).
int differingPixels(const Console& console, const QImage& shown, const QImage& bars)
{
    const QImage b = bars.convertToFormat(QImage::Format_ARGB32);
    int differing = 0;
    for (KRVMeterBase* m : console.meters()) {
        const QRect f = console.console->toWidgetRect(m->frame()).toAlignedRect() & b.rect();
        for (int y = f.top(); y <= f.bottom(); ++y)
            for (int x = f.left(); x <= f.right(); ++x)
                if ((shown.pixel(x, y) & 0xffffffu) != (b.pixel(x, y) & 0xffffffu))
                    ++differing;
    }
    return differing;
}

// The pixels a reading must light along a meter of that length: its place on
// the meter's scale, the fader value sqrt(10^(dB/20)) between the meter's
// minimum and maximum.
double litLength(const KRVMeterBase& m, double level, double length)
{
    const double fader = std::sqrt(std::pow(10.0, level / 20.0));
    return std::clamp((fader - m.minValue()) / (m.maxValue() - m.minValue()), 0.0, 1.0) * length;
}

// Empty when every meter in `picture` (in the console's coordinates) shows
// `reading`: the pixels of the meter colour down the middle column of a
// vertical meter, or along the middle row of a horizontal one, are as many
// as the reading lights (none where the meter is not shown), to two pixels.
std::string showsReading(const char* side, const Console& console, const QImage& picture, const Reading& reading)
{
    const QRgb lit = KRVPseudoViewBase::qcolor(ColorScheme::quilletMeterColor()).rgb() & 0xffffffu;
    for (KRVMeterBase* m : console.meters()) {
        const QRect f = console.console->toWidgetRect(m->frame()).toAlignedRect();
        const bool vertical = dynamic_cast<KRVVerticalMeter*>(m) != nullptr;
        const double length = vertical ? m->frame().size.height : m->frame().size.width;
        int count = 0;
        for (int i = 0; i < (vertical ? f.height() : f.width()); ++i) {
            const QPoint p = vertical ? QPoint(f.left() + f.width() / 2, f.top() + i)
                                      : QPoint(f.left() + i, f.top() + f.height() / 2);
            if (picture.rect().contains(p) && (picture.pixel(p) & 0xffffffu) == lit)
                ++count;
        }
        // A hidden meter (one of a collapsed group) or a disabled one draws nothing.
        const double want = m->isHidden() || !m->isEnabled() ? 0 : litLength(*m, reading.level, length);
        if (std::abs(count - want) > 2)
            return std::string("the ") + side + " shows a meter at (" + std::to_string(f.left()) + ", " +
                   std::to_string(f.top()) + ") lit over " + std::to_string(count) + " pixels where " +
                   korvo::bench::text(reading.level) + " dB lights " + korvo::bench::text(want);
    }
    return {};
}

Console* gConsole = nullptr;

void BM_MeterFrame(benchmark::State& state)
{
    Console& console = *gConsole;
    // Same output first: both start from the console's picture at one
    // reading and take a frame of the other.
    console.frame(kReadings[1]);
    Bars bars(console);
    const std::uint64_t alone = console.console->meterPaintCount();
    console.frame(kReadings[0]);
    if (console.console->meterPaintCount() < alone + 1) {
        state.SkipWithError("the console repainted more than its meters for a tick");
        return;
    }
    for (KRVMeterBase* m : console.meters()) // the bars' meters held that reading too
        m->setValue(kReadings[1].level, kReadings[1].peak);
    bars.frame(kReadings[0]);
    const int differing = differingPixels(console, console.shown(), bars.image());
    if (differing != 0) {
        state.SkipWithError(("the console's meters differ from the bars alone in " + std::to_string(differing) +
                             " pixels")
                                .c_str());
        return;
    }
    // The console's frames change the reading; the bars draw the one it left
    // (the meters are the same objects), so both show kReadings[turn & 1]
    // after each batch, whichever ran first (a batch is even).
    int turn = 0;
    const korvo::bench::PairedTimes best = korvo::bench::checkedBatchTimes<korvo::bench::ProcessCpuClock>(
        state, 20, [&] { console.frame(kReadings[++turn & 1]); }, [&] { bars.frame(kReadings[turn & 1]); }, [] {},
        [&] {
            std::string wrong = showsReading("console", console, console.shown(), kReadings[turn & 1]);
            return wrong.empty() ? showsReading("bars alone", console, bars.image(), kReadings[turn & 1]) : wrong;
        });
    if (!best.error.empty())
        return;
    state.counters["meters"] = double(console.meters().size());
    state.counters["console_us"] = best.first / 1e3;
    state.counters["bars_us"] = best.second / 1e3;
    state.counters["ratio"] = best.first / best.second;
}

BENCHMARK(BM_MeterFrame)->Iterations(korvo::bench::iterations(200, 2))->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // A screen the console's window fits (32 strips are wider than the
    // offscreen platform's own 800 x 600 screen, and a window wider than its
    // screen is narrowed to it, which would hide most meters).
    const std::filesystem::path screens =
        std::filesystem::temp_directory_path() / ("korvo-meters-bench-screen-" + std::to_string(::getpid()) + ".json");
    {
        std::ofstream out(screens);
        out << R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 4000, "height": 1200}]})";
    }
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens.string()).c_str(), 1);
    if (!std::getenv("KORVO_RESOURCES"))
        setenv("KORVO_RESOURCES", KORVO_RESOURCE_DIR, 1);
    QApplication app(argc, argv);
    std::filesystem::remove(screens);
    device::SystemOptions options;
    options.jack = false;
    options.alsa = false;
    device::DeviceSystem::configureShared(options);
    korvo::units::registerBuiltIns();

    if (!korvo::bench::readArguments(argc, argv))
        return 1;
    korvo::bench::RatioKeeper reporter;
    bool ran = false;
    {
        Console console;
        gConsole = &console;
        ran = korvo::bench::runNamedBenchmarks(reporter);
        gConsole = nullptr;
    }
    if (!ran)
        return 1;
    std::printf("\nmeter frame of %d strips / the same bars painted alone, least process CPU time (goal: at most 2)\n"
                "  ratio %.3f\n",
                kStrips, reporter.ratio);
    return 0;
}
