// A document's window end to end on the virtual device: a document with a
// device-input bus, an instrument bus and a send bus opens in its window with
// one bus view per bus; dragging a strip's fader with the mouse changes what
// the device plays by the fader law; the meters of a playing strip move in
// the window's picture; the window is saved expanded and collapsed.
#include "Sources/Document/AppDeviceManager.h"
#include "Sources/Document/DocumentCallbacks.h"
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
#include "Sources/MixerView/KRVTrackView.h"
#include "Sources/MixerView/KRVVolumeSlider.h"
#include "Sources/MixerView/MixerView.h"
#include "Sources/MixerView/SectionLayoutManager.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Window.h"
#include "support/InputBusTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

namespace {

class ConsoleWindowTest : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        SourceSession::SetUp();
        mDeviceManager.setOutputProfile(AudioDeviceProfile::initWithAudioUnitID(mDevice->id()));
        auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
        inputs->removeTracksForInput(true);
        ASSERT_TRUE(inputs->addTrackWithNumChannels(2, true));
        mDeviceManager.setInputProfile(inputs);
        mDocument = TrackDocument::init(mDeviceManager);
        ASSERT_TRUE(mDocument);
        ASSERT_EQ(mDocument->inputBusCount(), 1);

        korvo::Status status = -1;
        auto instrument = MidiInputBus::initWithDeviceProfile(
            *InstrumentProfile(korvo::testunits::instrument, {2}), mDocument->firstMasterBus(), true, &status);
        ASSERT_TRUE(instrument);
        mDocument->addInputBus(instrument);
        ASSERT_TRUE(mDocument->addSendBusWithNumChannels(2, mDocument->firstMasterBus()));
        mDocument->inputBusAtIndex(0)->setName("Vocal");
    }
    void TearDown() override
    {
        mController.reset();
        mDocument.reset();
        SourceSession::TearDown();
    }

    void Open()
    {
        mController = std::make_unique<KRVMixerDocumentWindowController>(mDocument);
        mController->showWindow();
        ASSERT_NE(mController->mixerView, nullptr);
        QApplication::processEvents();
    }
    // A steady level on both device inputs for the next cycles.
    void Feed(float level, int cycles)
    {
        mDevice->device().clearInput();
        const std::vector<float> samples(std::size_t(256 * cycles), level);
        for (std::uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(mDevice->device().injectInput(c, samples), 0);
    }
    float Played(int cycles = 3)
    {
        for (int i = 0; i < cycles; ++i) {
            mDevice->device().clearCapturedOutput();
            EXPECT_EQ(mDevice->device().cycle(), 0);
        }
        const auto samples = mDevice->device().capturedOutput(0);
        return samples.empty() ? 0.0f : samples.back();
    }
    KRVTrackView* FirstInputStrip() const
    {
        KRVBusView* view = mController->mixerView->viewForBus(mDocument->inputBusAtIndex(0));
        return view && view->numTrackViews() > 0 ? view->trackViewAtIndex(0) : nullptr;
    }
    // Whatever volume section the strip has: its fader is the control of action 1.
    KRVVolumeSlider* FaderOfFirstInput() const
    {
        KRVTrackView* strip = FirstInputStrip();
        return strip ? dynamic_cast<KRVVolumeSlider*>(strip->viewHandlingAction(1)) : nullptr;
    }
    KRVSectionView* VolumeOfFirstInput() const
    {
        KRVTrackView* strip = FirstInputStrip();
        return strip ? strip->manager()->sectionWithType(SectionInfo::volume) : nullptr;
    }
    void Mouse(QEvent::Type type, korvo::core::Point p, Qt::MouseButtons buttons)
    {
        MixerView* console = mController->mixerView;
        const QPointF local = console->toWidgetPoint(p);
        QMouseEvent event(type, local, console->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(console, &event);
    }

    AppDeviceManager mDeviceManager;
    std::shared_ptr<TrackDocument> mDocument;
    std::unique_ptr<KRVMixerDocumentWindowController> mController;
};

} // namespace

TEST_F(ConsoleWindowTest, TheDocumentOpensWithOneBusViewPerBusInDisplayOrder)
{
    Open();
    MixerView* console = mController->mixerView;
    ASSERT_EQ(console->numBuses(), 4u);
    const std::int64_t groups[] = {KRVSkin::audioGroup, KRVSkin::midiGroup, KRVSkin::sendGroup, KRVSkin::outputGroup};
    for (std::uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(console->busAtIndex(i)->groupType(), groups[i]) << i;
    EXPECT_TRUE(mDocument->isSessionRunning());
    // Views stand one point apart from the skin's x.
    double x = 2;
    for (const auto& view : console->busViews()) {
        EXPECT_EQ(view->frame().origin.x, x);
        x += view->frame().size.width + 1;
    }
    EXPECT_EQ(console->frame().size.width, console->calculateContentWidth() + 5);
}

TEST_F(ConsoleWindowTest, TheMeterTimerFollowsTheRefreshRate)
{
    modeltest::ScopedDefaults clean({"KRVMeterRefreshRate"});
    Open();
    const std::pair<std::int64_t, double> cases[] = {{20, 0.05}, {0, 0.04}, {-5, 0.04}, {50, 0.02}};
    for (const auto& [rate, interval] : cases) {
        korvo::app::UserDefaults::standard().setInteger("KRVMeterRefreshRate", rate);
        mDocument->recorder().handleMeterRefreshRateUpdate();
        ASSERT_TRUE(mDocument->recorder().meterTimerInterval()) << rate;
        EXPECT_NEAR(*mDocument->recorder().meterTimerInterval(), interval, 1e-9) << rate;
    }
}

TEST_F(ConsoleWindowTest, DraggingAFaderChangesWhatIsPlayedByTheFaderLaw)
{
    Open();
    Feed(0.5f, 40);
    const float before = Played();
    ASSERT_GT(before, 0.1f);

    KRVVolumeSlider* fader = FaderOfFirstInput();
    ASSERT_NE(fader, nullptr);
    const korvo::core::Rect f = fader->frame();
    const double unity = f.origin.y + f.size.height - fader->pixelForValue(1.0, f.size.height);
    const korvo::core::Point grip{f.origin.x + f.size.width / 2, unity};
    const korvo::core::Point to{grip.x, unity + 0.3 * f.size.height};
    Mouse(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    for (int step = 1; step <= 5; ++step)
        Mouse(QEvent::MouseMove, {grip.x, grip.y + (to.y - grip.y) * step / 5}, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);

    const double v = fader->value();
    EXPECT_LT(v, 0.9);
    EXPECT_GT(v, 0.1);
    EXPECT_NEAR(mDocument->inputBusAtIndex(0)->trackAtIndex(0)->volume(), v * v, 1e-6);
    const float after = Played();
    EXPECT_NEAR(after / before, v * v, 1e-3);
}

TEST_F(ConsoleWindowTest, TheMetersOfAPlayingStripMoveInTheWindowPicture)
{
    Open();
    KRVSectionView* volume = VolumeOfFirstInput();
    ASSERT_NE(volume, nullptr);
    const korvo::core::Rect area = volume->frame();
    MixerView* console = mController->mixerView;
    // Lit meter pixels (green) in the strip's volume section.
    auto meterPixels = [&] {
        QApplication::processEvents();
        const QImage image = korvo::test::render(*console);
        int lit = 0;
        for (int y = int(area.origin.y); y < int(area.origin.y + area.size.height); ++y)
            for (int x = int(area.origin.x); x < int(area.origin.x + area.size.width); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.green() > 150 && c.green() > c.blue() + 60 && c.green() > c.red() + 60)
                    ++lit;
            }
        return lit;
    };
    Feed(0.0f, 10);
    Played();
    korvo::app::NotificationCenter::defaultCenter().post(kMetersNeedUpdatingNotification, mDocument.get());
    const int quiet = meterPixels();

    Feed(0.5f, 10);
    Played();
    korvo::app::NotificationCenter::defaultCenter().post(kMetersNeedUpdatingNotification, mDocument.get());
    const int loud = meterPixels();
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
    const double expanded = console->calculateContentWidth();
    for (const auto& view : console->busViews())
        view->setCollapsed(true);
    mController->window()->setContentSize({console->frame().size.width + 24, 640});
    QApplication::processEvents();
    EXPECT_LT(console->calculateContentWidth(), expanded);
    for (const auto& view : console->busViews())
        for (std::int64_t i = 0; i < view->numTrackViews(); ++i)
            EXPECT_EQ(view->trackViewAtIndex(i)->frame().size.width, 25);
    korvo::test::saveScreenshot(*mController->window(), "collapsed");
}

TEST_F(ConsoleWindowTest, CommandsAndMidiActionsFindTheControlsOfStripsAndOutputs)
{
    Open();
    MixerView* console = mController->mixerView;
    KRVVolumeSlider* inputFader = FaderOfFirstInput();
    ASSERT_NE(inputFader, nullptr);
    KRVBusView* outputView = console->viewForBus(mDocument->firstMasterBus());
    ASSERT_NE(outputView, nullptr);
    KRVPseudoViewBase* outputFader = outputView->trackViewAtIndex(0)->viewHandlingAction(1);
    ASSERT_NE(outputFader, nullptr);

    EXPECT_EQ(console->objectForCommand(1, 0, 3).console, console); // action 0: the console itself
    EXPECT_EQ(console->objectForCommand(2, 1, 0).control, inputFader);
    EXPECT_EQ(console->objectForCommand(1, 1, 0).control, inputFader);
    EXPECT_EQ(console->objectForCommand(7, 1, 0).control, outputFader);
    EXPECT_EQ(console->objectForCommand(8, 1, 5).control, outputFader); // the specifier is not used
    EXPECT_EQ(console->objectForCommand(7, 1, 4).control, nullptr);
    EXPECT_EQ(console->objectForCommand(11, 1, 0).control, nullptr);
    EXPECT_EQ(console->objectForCommand(2, 3, 0).control, nullptr);

    // A MIDI action moved the model: the control shows it, found once and then kept.
    Track* track = mDocument->inputBusAtIndex(0)->trackAtIndex(0).get();
    track->setVolume(0.25f);
    mController->updateControlMappedToAction(1, track->effectStrip(), 0);
    QApplication::processEvents();
    EXPECT_NEAR(inputFader->value(), 0.5, 1e-6);
    EXPECT_EQ(mController->controlForActionWithStrip(1, track->effectStrip()), inputFader);
    track->setVolume(1.0f);
    mController->updateControlMappedToAction(1, track->effectStrip(), 0);
    EXPECT_NEAR(inputFader->value(), 1.0, 1e-6); // from the map, at once
}

TEST_F(ConsoleWindowTest, TheWindowFollowsBusesAndOverloadsAndSavesItsFilter)
{
    Open();
    MixerView* console = mController->mixerView;
    ASSERT_NE(mDocument->addSendBusWithNumChannels(2, mDocument->firstMasterBus()), nullptr);
    ASSERT_EQ(console->numBuses(), 5u);
    EXPECT_EQ(console->busAtIndex(3)->groupType(), KRVSkin::sendGroup); // in front of the output
    EXPECT_EQ(console->busAtIndex(4)->groupType(), KRVSkin::outputGroup);

    // Overloads: the indicator shows the count in the wording its width allows.
    mController->overloadButton->setFixedWidth(120);
    korvo::app::NotificationCenter::defaultCenter().post(kAudioOverloadNotification, mDocument.get());
    korvo::app::NotificationCenter::defaultCenter().post(kAudioOverloadNotification, mDocument.get());
    EXPECT_FALSE(mController->overloadButton->isHidden());
    EXPECT_EQ(mController->overloadButton->text().toStdString(), "CPU Overload (2)");
    mController->overloadButton->setFixedWidth(90);
    mController->updateOverloadStatusButton();
    EXPECT_EQ(mController->overloadButton->text().toStdString(), "Overload (2)");
    mController->overloadButton->click();
    EXPECT_TRUE(mController->overloadButton->isHidden());
    EXPECT_EQ(mController->overloadCount(), 0);

    // The filter goes into the file and comes back before the views are made.
    console->toggleViewVisibility(KRVSkin::midiGroup, false);
    const auto path = std::filesystem::temp_directory_path() /
                      ("korvo-console-window-" + std::to_string(::getpid()) + ".krv");
    ASSERT_TRUE(mDocument->writeToFile(path));
    mController.reset();
    mDocument.reset();
    mDocument = TrackDocument::initWithContentsOfFile(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(mDocument);
    Open();
    console = mController->mixerView;
    EXPECT_EQ(console->viewFilterFlags(), 0x01u | 0x04u);
    ASSERT_NE(console->viewForBus(mDocument->inputBusAtIndex(1)), nullptr);
    EXPECT_TRUE(console->viewForBus(mDocument->inputBusAtIndex(1))->isHidden());
    EXPECT_FALSE(console->viewForBus(mDocument->inputBusAtIndex(0))->isHidden());
}
