// A document's window end to end on the virtual device: a document with a
// device-input bus, an instrument bus and a send bus opens in its window with
// one bus view per bus; dragging a strip's fader with the mouse changes what
// the device plays by the fader law; the meters of a playing strip move in
// the window's picture; the window is saved expanded and collapsed.
#include "Sources/Document/AppDeviceManager.h"
#include "Sources/Document/DocumentRecording.h"
#include "Sources/Document/TrackDocument.h"
#include "Sources/MixerView/DataObjects/DeviceProfile.h"
#include "Sources/MixerView/DataObjects/InputBus.h"
#include "Sources/MixerView/DataObjects/MasterBus.h"
#include "Sources/MixerView/DataObjects/SendBus.h"
#include "Sources/MixerView/KRVBusView.h"
#include "Sources/MixerView/KRVMeterBase.h"
#include "Sources/MixerView/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/KRVSkin.h"
#include "Sources/MixerView/KRVMeterGroups.h"
#include "Sources/MixerView/KRVVolumeSectionView.h"
#include "Sources/MixerView/KRVTrackView.h"
#include "Sources/MixerView/KRVVolumeSlider.h"
#include "Sources/MixerView/MixerView.h"
#include "Sources/MixerView/SectionLayoutManager.h"
#include "platform/app/UserDefaults.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEffectStripPropertyList.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"
#include "support/InputBusTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollArea>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a document with four buses on the base class's virtual device: one device input, one
// instrument, one send and the output. The window is left to Open(), so a test can prepare
// defaults first. Sound moves when a test runs device cycles through Played(), which makes levels
// repeatable.
class ConsoleWindowTest : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        // The base comes first because the profiles below are made from its device.
        SourceSession::SetUp();
        mDeviceManager.setOutputProfile(AudioDeviceProfile::initWithAudioUnitID(mDevice->id()));
        auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
        // The device's own input tracks are replaced by one stereo track, so the new document gets
        // exactly one input bus. Both profiles must be set before TrackDocument::init, which
        // builds from them.
        inputs->removeTracksForInput(true);
        ASSERT_TRUE(inputs->addTrackWithNumChannels(2, true));
        mDeviceManager.setInputProfile(inputs);
        mDocument = TrackDocument::init(mDeviceManager);
        ASSERT_TRUE(mDocument);
        // The tests address buses by position: 0 is the device input, 1 the instrument added
        // below. Another count here would shift them.
        ASSERT_EQ(mDocument->inputBusCount(), 1);

        korvo::Status status = -1;
        auto instrument = MidiInputBus::initWithDeviceProfile(
            *InstrumentProfile(korvo::testunits::instrument, {2}), mDocument->firstMasterBus(), true, &status);
        ASSERT_TRUE(instrument);
        // Added after the device input, so it lands at index 1.
        mDocument->addInputBus(instrument);
        ASSERT_TRUE(mDocument->addSendBusWithNumChannels(2, mDocument->firstMasterBus()));
        mDocument->inputBusAtIndex(0)->setName("Vocal");
    }
    void TearDown() override
    {
        // The window goes before the document whose buses its views show, and the document before
        // the base takes the device down.
        mController.reset();
        mDocument.reset();
        SourceSession::TearDown();
    }

    void Open()
    {
        // Assertions in this helper end only the helper, not the calling test.
        mController = std::make_unique<KRVMixerDocumentWindowController>(mDocument);
        mController->showWindow();
        ASSERT_NE(mController->mixerView, nullptr);
        // Lets the pending show and layout events run, so that frames are final before a test
        // measures them.
        QApplication::processEvents();
    }
    // A steady level on both device inputs for the next cycles.
    void Feed(float level, int cycles)
    {
        // Leftover input is dropped first, so the new level starts with the next cycle and isn't
        // queued behind the old one.
        mDevice->device().clearInput();
        // Sized for cycles of 256 frames: 40 cycles need 10240 samples per channel. Feed at least
        // as many cycles as the following Played() calls use up.
        const std::vector<float> samples(std::size_t(256 * cycles), level);
        for (std::uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(mDevice->device().injectInput(c, samples), 0);
    }
    float Played(int cycles = 3)
    {
        for (int i = 0; i < cycles; ++i) {
            // Clearing before every cycle leaves just the last one in the capture. Its final
            // sample is the result, so earlier cycles pass without being measured.
            mDevice->device().clearCapturedOutput();
            EXPECT_EQ(mDevice->device().cycle(), 0);
        }
        const auto samples = mDevice->device().capturedOutput(0);
        // No captured output reads as silence.
        return samples.empty() ? 0.0f : samples.back();
    }
    KRVVolumeSectionView* VolumeOfFirstInput() const
    {
        // Null if the bus has no view, the view has no tracks or the section isn't a volume
        // section; callers assert on the result before using it.
        KRVBusView* view = mController->mixerView->viewForBus(mDocument->inputBusAtIndex(0));
        if (!view || view->numTrackViews() == 0)
            return nullptr;
        return dynamic_cast<KRVVolumeSectionView*>(
            view->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::volume));
    }
    void Mouse(QEvent::Type type, korvo::core::Point p, Qt::MouseButtons buttons)
    {
        MixerView* console = mController->mixerView;
        // The point is in the console's own coordinates and is converted to the widget's.
        // sendEvent delivers at once, so the effect of a press or move can be checked on return.
        const QPointF local = console->toWidgetPoint(p);
        QMouseEvent event(type, local, console->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(console, &event);
    }

    AppDeviceManager mDeviceManager;
    std::shared_ptr<TrackDocument> mDocument;
    // Null until Open() has run.
    std::unique_ptr<KRVMixerDocumentWindowController> mController;
};

} // namespace

TEST_F(ConsoleWindowTest, TheDocumentOpensWithOneBusViewPerBusInDisplayOrder)
{
    Open();
    MixerView* console = mController->mixerView;
    // Input, instrument, send and output. The count is asserted because the loop below indexes up
    // to 3.
    ASSERT_EQ(console->numBuses(), 4u);
    const std::int64_t groups[] = {KRVSkin::audioGroup, KRVSkin::midiGroup, KRVSkin::sendGroup, KRVSkin::outputGroup};
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(console->busAtIndex(i)->groupType(), groups[i]) << i;
    // Opening the window leaves the session running; no test starts it by hand.
    EXPECT_TRUE(mDocument->isSessionRunning());
    // Views stand one point apart from the skin's x.
    double x = 2;
    // Walks the expected left edge along: the first view stands at 2, and one of width w puts the
    // next at 2 + w + 1.
    for (const auto& view : console->busViews()) {
        EXPECT_EQ(view->frame().origin.x, x);
        x += view->frame().size.width + 1;
    }
    EXPECT_EQ(console->frame().size.width, console->calculateContentWidth() + 5);
}

// A saved instrument strip dropped on the background becomes a new bus of the
// document, shown in its own view; a strip the engine cannot build adds nothing.
TEST_F(ConsoleWindowTest, AStripDroppedOnTheBackgroundBuildsABus)
{
    Open();
    MixerView* console = mController->mixerView;
    auto* instrument = dynamic_cast<MidiInputBus*>(mDocument->inputBusAtIndex(1));
    ASSERT_TRUE(instrument && instrument->auSource());
    korvo::core::Ref<korvo::core::MutableDictionary> strip;
    // The strip is taken from a live instrument, so it describes a unit that can be built here.
    ASSERT_EQ(instrument->auSource()->CopyAUStripDictionary(strip), 0);
    strip->set("name", korvo::core::String::create("Dropped"));

    korvo::ui::Pasteboard pasteboard;
    pasteboard.declareTypes({kAUStripPasteboardType});
    ASSERT_TRUE(pasteboard.setPropertyList(kAUStripPasteboardType, *strip));
    QObject dragSource;
    korvo::ui::DraggingInfo info;
    info.pasteboard = &pasteboard;
    // The source offers every operation, so the copy answered below is the console's own choice.
    info.sourceOperationMask = korvo::ui::drag::every;
    info.source = &dragSource;

    // Entered, prepare and perform follow each other as in a real drag.
    EXPECT_EQ(console->handleBackgroundViewDraggingEntered(info), korvo::ui::drag::copy);
    ASSERT_TRUE(console->handleBackgroundViewPrepareForDragOperation(info));
    EXPECT_TRUE(console->handleBackgroundViewPerformDragOperation(info));
    ASSERT_EQ(mDocument->inputBusCount(), 3);
    // New buses go to the end: indexes 0 and 1 were taken, so the dropped one is 2.
    Bus* added = mDocument->inputBusAtIndex(2);
    EXPECT_EQ(added->name(), "Dropped");
    EXPECT_NE(console->viewForBus(added), nullptr);
    EXPECT_EQ(console->numBuses(), 5u);

    // A strip whose source is not a unit the engine knows: refused, nothing added.
    strip->set("source", korvo::core::MutableDictionary::create());
    // A second pasteboard replaces the first in the same dragging info, so the strip's content is
    // what differs between the two drops.
    korvo::ui::Pasteboard broken;
    broken.declareTypes({kAUStripPasteboardType});
    ASSERT_TRUE(broken.setPropertyList(kAUStripPasteboardType, *strip));
    info.pasteboard = &broken;
    EXPECT_FALSE(console->handleBackgroundViewPerformDragOperation(info));
    // Document and console are both checked, since a half-built bus could be left in either one.
    EXPECT_EQ(mDocument->inputBusCount(), 3);
    EXPECT_EQ(console->numBuses(), 5u);
}

// The shell reaches the console through its window commands: a forwarded key
// command selects a bus view, and the Track menu reads and collapses it.
TEST_F(ConsoleWindowTest, TheShellsCommandsReachTheConsole)
{
    Open();
    MixerView* console = mController->mixerView;
    // Used through the interface, as the shell does, so nothing here depends on the controller's
    // own type.
    korvo::shell::DocumentWindowCommands& commands = *mController;
    // Without a selection there is no state to read.
    EXPECT_FALSE(commands.selectedBusViewState());
    // The Track menu acts on the selection while the console has the focus.
    console->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    // A widget gets the focus only in an active window. Stopping here tells that case apart from a
    // command that failed.
    ASSERT_TRUE(console->hasFocus());

    commands.handleWindowCommand("selectTrackGroup:", nullptr, 1); // the instrument bus
    auto state = commands.selectedBusViewState();
    ASSERT_TRUE(state);
    // The number in the command is the display position, so 1 selects the second view.
    EXPECT_EQ(state->bus, console->busAtIndex(1)->bus());
    EXPECT_EQ(state->groupType, KRVSkin::midiGroup);
    EXPECT_FALSE(state->isOutputBus);
    EXPECT_TRUE(state->hasTracks);
    EXPECT_FALSE(state->collapsed);
    commands.setSelectedBusViewCollapsed(true);
    EXPECT_TRUE(console->busAtIndex(1)->isCollapsed());
    // The state is fetched again: the one held above is a snapshot from before the collapse.
    EXPECT_TRUE(commands.selectedBusViewState()->collapsed);

    commands.handleWindowCommand("selectTrackGroup:", nullptr, 3); // the output bus
    state = commands.selectedBusViewState();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->isOutputBus);
}

TEST_F(ConsoleWindowTest, TheMeterTimerFollowsTheRefreshRate)
{
    modeltest::ScopedDefaults clean({"KRVMeterRefreshRate"});
    Open();
    // The interval is one over the rate: 20 a second gives 0.05 s and 50 gives 0.02 s. Zero and
    // negative rates can't be divided that way and fall back to 0.04 s, or 25 a second.
    const std::pair<std::int64_t, double> cases[] = {{20, 0.05}, {0, 0.04}, {-5, 0.04}, {50, 0.02}};
    for (const auto& [rate, interval] : cases) {
        korvo::app::UserDefaults::standard().setInteger("KRVMeterRefreshRate", rate);
        mDocument->recorder().handleMeterRefreshRateUpdate();
        // Asserted before it is dereferenced, as there may be no timer and so no interval.
        ASSERT_TRUE(mDocument->recorder().meterTimerInterval()) << rate;
        EXPECT_NEAR(*mDocument->recorder().meterTimerInterval(), interval, 1e-9) << rate;
    }
}

TEST_F(ConsoleWindowTest, DraggingAFaderChangesWhatIsPlayedByTheFaderLaw)
{
    Open();
    // Forty cycles of input outlast both Played() calls, which use six, so the level stays the
    // same before and after the drag.
    Feed(0.5f, 40);
    const float before = Played();
    ASSERT_GT(before, 0.1f);

    KRVVolumeSectionView* volume = VolumeOfFirstInput();
    ASSERT_NE(volume, nullptr);
    KRVVolumeSlider* fader = &volume->fader();
    const korvo::core::Rect f = fader->frame();
    // pixelForValue measures up from the bottom of the fader while y grows downwards, hence the
    // subtraction. The press has to land on the knob, which stands at 1.0.
    const double unity = f.origin.y + f.size.height - fader->pixelForValue(1.0, f.size.height);
    const korvo::core::Point grip{f.origin.x + f.size.width / 2, unity};
    // Further down means quieter; 0.3 of the height stays well clear of the bottom end.
    const korvo::core::Point to{grip.x, unity + 0.3 * f.size.height};
    Mouse(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    // Five equal moves instead of one jump, as a hand would drag.
    for (int step = 1; step <= 5; ++step)
        Mouse(QEvent::MouseMove, {grip.x, grip.y + (to.y - grip.y) * step / 5}, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);

    const double v = fader->value();
    // These bounds show that the fader really moved and didn't run into its end, where the law
    // below would prove little.
    EXPECT_LT(v, 0.9);
    EXPECT_GT(v, 0.1);
    // The track's volume is the square of the fader's position: a position of 0.7 gives 0.49.
    EXPECT_NEAR(mDocument->inputBusAtIndex(0)->trackAtIndex(0)->volume(), v * v, 1e-6);
    const float after = Played();
    // The ratio equals the new gain because the fader began at 1.0, whose square is 1; other gains
    // on the way cancel out.
    EXPECT_NEAR(after / before, v * v, 1e-3);
}

TEST_F(ConsoleWindowTest, TheMetersOfAPlayingStripMoveInTheWindowPicture)
{
    Open();
    KRVVolumeSectionView* volume = VolumeOfFirstInput();
    ASSERT_NE(volume, nullptr);
    ASSERT_FALSE(volume->meters().meters().empty());
    const korvo::core::Rect meter = volume->meters().meters().front()->frame();
    MixerView* console = mController->mixerView;
    // Counts lit rows down the middle column of the meter. A pixel counts if its green is bright
    // and clearly above its blue, which leaves out the grey well. Events are processed first so
    // that a pending update reaches the picture.
    auto meterPixels = [&] {
        QApplication::processEvents();
        const QImage image = korvo::test::render(*console);
        int lit = 0;
        for (int y = int(meter.origin.y); y < int(meter.origin.y + meter.size.height); ++y) {
            const QColor c = image.pixelColor(int(meter.origin.x + meter.size.width / 2), y);
            if (c.green() > 120 && c.green() > c.blue() + 30)
                ++lit;
        }
        return lit;
    };
    // Silence first gives a count for the empty meter to compare with.
    Feed(0.0f, 10);
    Played();
    // Posted by hand so that the meters update now, without waiting for a timer.
    korvo::app::NotificationCenter::defaultCenter().post(kMetersNeedUpdatingNotification, mDocument.get());
    const int quiet = meterPixels();

    Feed(0.5f, 10);
    Played();
    korvo::app::NotificationCenter::defaultCenter().post(kMetersNeedUpdatingNotification, mDocument.get());
    const int loud = meterPixels();
    // Comparing with the quiet count, not a fixed number, keeps the test free of the meter's exact
    // drawing; 20 more rows are too many for noise.
    EXPECT_GT(loud, quiet + 20);
    korvo::test::saveScreenshot(*mController->window(), "playing");
}

TEST_F(ConsoleWindowTest, TheWindowCollapsedAndExpanded)
{
    Open();
    Feed(0.5f, 10);
    Played();
    korvo::app::NotificationCenter::defaultCenter().post(kMetersNeedUpdatingNotification, mDocument.get());
    MixerView* console = mController->mixerView;
    // The window as wide as its console, for a picture without empty space.
    mController->window()->setContentSize({console->frame().size.width + 24, 640});
    QApplication::processEvents();
    korvo::test::saveScreenshot(*mController->window(), "expanded");
    // Taken before collapsing, for the comparison below.
    const double expanded = console->calculateContentWidth();
    for (const auto& view : console->busViews())
        view->setCollapsed(true);
    // Sized again because the console has become narrower with its views.
    mController->window()->setContentSize({console->frame().size.width + 24, 640});
    QApplication::processEvents();
    EXPECT_LT(console->calculateContentWidth(), expanded);
    for (const auto& view : console->busViews())
        for (std::int64_t i = 0; i < view->numTrackViews(); ++i)
            EXPECT_EQ(view->trackViewAtIndex(i)->frame().size.width, 25);
    korvo::test::saveScreenshot(*mController->window(), "collapsed");
}
