// The CPU load meter (its peak hold, its drawing, dragging it) and the
// latency window (its entries on a real document, frames in seconds).

#include "support/AuxWindowsTestSupport.h"

#include "Sources/ApplicationClasses/KRVLatencyWindowController.h"
#include "Sources/ApplicationClasses/LoadWindowController.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "platform/ui/ColorConversion.h"
#include "support/BusTestSupport.h"
#include "tests/support/units/TestUnits.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>

namespace korvo::shell {
namespace {

class LoadMeter : public test::OffscreenTest {};

TEST_F(LoadMeter, PeakHoldsThroughTheFifteenthReadingAfterIt)
{
    LoadView view({0, 0});
    view.drawLoad(0.5, 0.9);
    for (int reading = 1; reading <= 15; ++reading) {
        view.drawLoad(0.5, 0.3);
        EXPECT_EQ(view.heldPeak(), 0.9) << reading;
    }
    view.drawLoad(0.5, 0.3); // the sixteenth
    EXPECT_EQ(view.heldPeak(), 0.3);
    view.drawLoad(0.5, 0.95); // a higher one at once
    EXPECT_EQ(view.heldPeak(), 0.95);
}

TEST_F(LoadMeter, DrawsTheUsableCycleTheLoadAndItsPercentage)
{
    EXPECT_EQ(LoadView::percentText(0.123), "12.3");
    EXPECT_EQ(LoadView::percentText(0.0), "0.0");

    LoadWindow window;
    window.setContentSize({60, 175});
    auto* view = new LoadView({0, 0}, window.contentView());
    view->setIOUsage(0.75);
    view->drawLoad(0.25, 0.5);
    window.orderFront();
    const QImage image = test::render(*view);
    // y grows upwards in the view: image row = 175 - y.
    auto row = [](double y) { return int(175 - y); };
    const int x = 33;
    // Above three quarters of the bar (5 + 97.5): the reddish part beyond the usable cycle.
    EXPECT_TRUE(test::pixelIs(image, x, row(120), QColor::fromRgbF(0.7, 0.5, 0.5), 2));
    // Between the load (a quarter) and the usage line: grey.
    EXPECT_TRUE(test::pixelIs(image, x, row(80), QColor::fromRgbF(0.5, 0.5, 0.5), 2));
    // The load in the meter colour.
    EXPECT_TRUE(test::pixelIs(image, x, row(20), ui::toQt(ColorScheme::quilletMeterColor()), 2));
    // The white peak line at half the bar.
    EXPECT_TRUE(test::pixelIs(image, x, row(5 + 65) - 1, Qt::white, 2) ||
                test::pixelIs(image, x, row(5 + 65), Qt::white, 2));
    test::saveScreenshot(*view, "meter");
}

// The percentage lay on a ground of half alpha: over the black that a display
// without a compositor shows behind the window, its black figures read at
// 2.5:1. It has a ground of its own now, and reads at 4.5:1 or better.
TEST_F(LoadMeter, ThePercentageReadsWhateverLiesBehindTheWindow)
{
    LoadWindow window;
    window.setContentSize({60, 175});
    auto* view = new LoadView({0, 0}, window.contentView());
    window.orderFront();
    for (const double load : {0.0, 0.123, 0.5}) {
        view->drawLoad(load, load);
        const auto texts = test::textContrasts(*view);
        const auto percent = std::find_if(texts.begin(), texts.end(),
                                          [&](const auto& t) { return t.text == LoadView::percentText(load); });
        ASSERT_NE(percent, texts.end()) << "no opaque ground under " << LoadView::percentText(load);
        EXPECT_GE(percent->ratio, 4.5) << percent->text;
    }
    test::saveScreenshot(*view, "percentage");
}

TEST_F(LoadMeter, DraggingStopsAtTheTopOfTheMainScreen)
{
    LoadWindow window;
    window.setContentSize({60, 175});
    window.mainScreenFrame = [] { return core::Rect{{0, 0}, {1000, 800}}; };
    window.setFrame({{100, 100}, {60, 175}});
    window.initialLocation = {10, 20};
    // Sideways and down are free.
    EXPECT_EQ(window.originForMouse({500, 50}).x, 490);
    EXPECT_EQ(window.originForMouse({500, 50}).y, 30);
    // Up: the top edges meet at most.
    EXPECT_EQ(window.originForMouse({500, 790}).y, 800 - 175);
}

// A document whose saved CPU load window frame was edited to a size of 1e9
// (or damaged) reopened the meter as a window as large as the screen: the
// meter showed at its corner, and the rest, black where no compositor draws
// behind it, covered the document's window and took its clicks. The meter,
// which nobody can resize, keeps its own size whatever frame it is given.
TEST_F(LoadMeter, AHugeSavedFrameMadeTheMeterCoverTheScreen)
{
    LoadWindow window;
    window.mainScreenFrame = [] { return core::Rect{{0, 0}, {1600, 1000}}; };
    const core::Size own{60, 175};
    window.setContentSize(own);
    window.orderFront();
    QApplication::processEvents();
    for (const core::Size asked : {core::Size{1e9, 1e9}, core::Size{1600, 1000}, core::Size{10, 10}}) {
        window.setFrame({{10, 200}, asked});
        QApplication::processEvents();
        EXPECT_EQ(window.frame().size, own) << asked.width;
        EXPECT_EQ(window.frame().origin.x, 10) << asked.width;
    }
}

// Regression: the meter, which has no title bar, is dragged by its body; a
// press on it went to the meter's view, which took it and did nothing, so
// the window never moved. The press reaches the window, and the drag moves it
// with the mouse.
TEST_F(LoadMeter, APressOnTheMeterWasTakenByItsViewAndTheWindowNeverMoved)
{
    LoadWindow window;
    window.mainScreenFrame = [] { return core::Rect{{0, 0}, {4000, 4000}}; };
    window.setContentSize({60, 175});
    new LoadView({0, 0}, window.contentView());
    window.setFrame({{100, 300}, {60, 175}});
    window.orderFront();
    QApplication::processEvents();
    const core::Point before = window.frame().origin;
    QWindow* handle = window.windowHandle();
    ASSERT_NE(handle, nullptr);
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(30, 100));
    QTest::mouseMove(handle, QPoint(80, 130));
    QApplication::processEvents();
    EXPECT_EQ(window.frame().origin.x, before.x + 50);
    EXPECT_EQ(window.frame().origin.y, before.y - 30); // down the screen
    // Released where the mouse now is on the moved window: it stays.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(30, 100));
}

class LatencyWindow : public documenttest::DocumentSession {};

TEST_F(LatencyWindow, FramesInSeconds)
{
    const auto entry = KRVLatencyWindowController::makeEntry("Out", 512, 44100);
    EXPECT_EQ(entry.frames, 512u);
    EXPECT_NEAR(entry.seconds, 0.011610, 1e-6);
    EXPECT_EQ(KRVLatencyWindowController::secondsText(entry.seconds), "0.011610");
    // A document without a session rate reads 0 s rather than a division by zero.
    EXPECT_EQ(KRVLatencyWindowController::makeEntry("Out", 512, 0).seconds, 0.0);
}

TEST_F(LatencyWindow, ListsTheTracksWithTheirUnitsAndTheSendBuses)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto generator = AddGenerator(*document, 0.25f);
    ASSERT_TRUE(generator);
    auto plain = AddGenerator(*document, 0.5f);
    ASSERT_TRUE(plain);
    Track* track = generator->trackAtIndex(0).get();
    ASSERT_EQ(track->addInsertEffect(*bustest::Entry(testunits::latent), 0, 2, 2), 0);
    ASSERT_EQ(track->addInsertEffect(*bustest::Entry(testunits::gain), 1, 2, 2), 0);
    ASSERT_TRUE(document->addSendBusWithNumChannels(2, document->firstMasterBus()));

    TrackDocument* current = document.get();
    KRVLatencyWindowController w([&] { return current; });
    ASSERT_EQ(w.inputs().size(), 2u);
    ASSERT_EQ(w.buses().size(), 1u);
    const auto& first = w.inputs().at(0);
    EXPECT_EQ(first.frames, track->trackLatency());
    EXPECT_GT(first.frames, 0u);
    ASSERT_EQ(first.units.size(), 3u); // the generator, then the two inserts
    EXPECT_EQ(first.units[0].name, generator->auName());
    EXPECT_NEAR(first.units[1].seconds, testunits::latentSeconds, 1e-9);
    EXPECT_NEAR(first.units[1].frames, testunits::latentSeconds * document->firstMasterBus()->sampleRate(), 1e-6);
    EXPECT_TRUE(w.inputs().at(1).units.empty()); // no inserts: no unit entries

    // The outline: Inputs and Buses, their entries, the unit rows.
    EXPECT_EQ(w.numberOfChildren(nullptr), 2);
    EXPECT_EQ(w.objectValue("name", w.child(0, nullptr)).toString().toStdString(), "Inputs");
    EXPECT_EQ(w.numberOfChildren(w.child(0, nullptr)), 2);
    EXPECT_EQ(w.numberOfChildren(w.child(1, nullptr)), 1);
    EXPECT_EQ(w.numberOfChildren(w.child(0, w.child(0, nullptr))), 3);
    w.window()->orderFront();
    w.outlineView->expandItem(w.child(0, w.child(0, nullptr)));
    test::saveScreenshot(*w.window(), "latencies");

    // Refreshing with no document keeps the figures.
    current = nullptr;
    w.refresh();
    EXPECT_EQ(w.inputs().size(), 2u);
}

} // namespace
} // namespace korvo::shell
