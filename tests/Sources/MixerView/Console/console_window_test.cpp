// A document's window end to end on the virtual device: a document with a
// device-input bus, an instrument bus and a send bus opens in its window with
// one bus view per bus; dragging a strip's fader with the mouse changes what
// the device plays by the fader law; the meters of a playing strip move in
// the window's picture; the window is saved expanded and collapsed; a value
// typed into a strip's field stays as typed when the field loses the focus;
// the surround panner's fields show their values whole.
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/DocumentCallbacks.h"
#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/DocumentRecording.h"
#include "Sources/Model/Document/DocumentServices.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/DrawnElements/KRVColorPseudoViews.h"
#include "Sources/MixerView/Sections/KRVInputSourceViews.h"
#include "Sources/MixerView/PanAndVolume/KRVInputVolumeSectionView.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputButtonGroup.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputVolumeSectionView.h"
#include "Sources/MixerView/PanAndVolume/KRVPannerSectionView.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/Meters/KRVMeterBase.h"
#include "Sources/MixerView/Console/KRVMeterManager.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/Sections/KRVSendGainView.h"
#include "Sources/MixerView/Sections/KRVSendSectionView.h"
#include "Sources/MixerView/Sections/KRVSourceSectionView.h"
#include "Sources/MixerView/Meters/KRVMeterGroups.h"
#include "Sources/MixerView/PanAndVolume/KRVVolumeSectionView.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Console/RemoteControlHandler.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/MixerView/Sections/SectionViewTitleRegion.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/Graphics.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAEffectStripPropertyList.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"
#include "support/InputBusTestSupport.h"
#include "tests/support/AudioFileContents.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QPaintEvent>
#include <QPushButton>
#include <QRegion>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>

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
    KRVVolumeSectionView* VolumeOfFirstInput() const
    {
        KRVBusView* view = mController->mixerView->viewForBus(mDocument->inputBusAtIndex(0));
        if (!view || view->numTrackViews() == 0)
            return nullptr;
        return dynamic_cast<KRVVolumeSectionView*>(
            view->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::volume));
    }
    void Mouse(QEvent::Type type, korvo::core::Point p, Qt::MouseButtons buttons)
    {
        MixerView* console = mController->mixerView;
        const QPointF local = console->toWidgetPoint(p);
        QMouseEvent event(type, local, console->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(console, &event);
    }

    template <class T>
    T* Section(KRVBusView& view, std::int64_t type, std::int64_t column = 0) const
    {
        return dynamic_cast<T*>(view.trackViewAtIndex(column)->manager()->sectionWithType(type));
    }
    // One meter tick, as the document's meter timer gives it.
    void TickMeters()
    {
        korvo::app::NotificationCenter::defaultCenter().post(kMetersNeedUpdatingNotification, mDocument.get());
        QApplication::processEvents();
    }
    // The lit (green) pixels down the middle of a meter of the group, in a
    // picture of the console.
    int LitPixels(const KRVVolumeMeterGroup& meters, std::size_t channel) const
    {
        const korvo::core::Rect meter = meters.meters()[channel]->frame();
        const QImage image = korvo::test::render(*mController->mixerView);
        int n = 0;
        for (int y = int(meter.origin.y); y < int(meter.origin.y + meter.size.height); ++y) {
            const QColor c = image.pixelColor(int(meter.origin.x + meter.size.width / 2), y);
            if (c.green() > 120 && c.green() > c.blue() + 30)
                ++n;
        }
        return n;
    }
    // The document made again, before Open, on a device of that many
    // outputs: its stereo input bus and one output of all of them.
    void UseOneOutputOf(std::int64_t channels)
    {
        static int devices = 0;
        mDocument.reset();
        auto config = modeltest::deviceConfig("console-window-" + std::to_string(++devices), {4},
                                              {std::uint32_t(channels)});
        config.sampleRate = 44100;
        config.bufferFrameSize = 256;
        mDevice.reset();
        mDevice = std::make_unique<modeltest::ScopedVirtualDevice>(config);
        auto outputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
        outputs->removeTracksForInput(false);
        ASSERT_TRUE(outputs->addTrackWithNumChannels(channels, false));
        mDeviceManager.setOutputProfile(outputs);
        auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
        inputs->removeTracksForInput(true);
        ASSERT_TRUE(inputs->addTrackWithNumChannels(2, true));
        mDeviceManager.setInputProfile(inputs);
        mDocument = TrackDocument::init(mDeviceManager);
        ASSERT_TRUE(mDocument);
        ASSERT_EQ(mDocument->inputBusCount(), 1);
        mDocument->inputBusAtIndex(0)->setName("Vocal");
    }
    KRVPannerSectionView* PannerOfFirstInput() const
    {
        KRVBusView* view = mController->mixerView->viewForBus(mDocument->inputBusAtIndex(0));
        if (!view || view->numTrackViews() == 0)
            return nullptr;
        return dynamic_cast<KRVPannerSectionView*>(
            view->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::panner));
    }
    // A click into a field of the window, as a person gives it the focus.
    void ClickInto(QLineEdit& field)
    {
        QApplication::setActiveWindow(mController->window());
        QTest::mouseClick(&field, Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_TRUE(field.hasFocus());
    }
    // Typed into the field as a person does: a click into it, the text over
    // what it shows, Return.
    void TypeInto(QLineEdit& field, const QString& text)
    {
        ClickInto(field);
        field.selectAll();
        QTest::keyClicks(&field, text);
        QTest::keyClick(&field, Qt::Key_Return);
        QApplication::processEvents();
    }
    // A click on the console's empty ground, right of the strips: the field
    // that had the focus loses it.
    void ClickTheBackground()
    {
        MixerView& console = *mController->mixerView;
        const QPoint at = console.toWidgetPoint({console.frame().size.width - 2, 6}).toPoint();
        QTest::mouseClick(&console, Qt::LeftButton, {}, at);
        QApplication::processEvents();
        ASSERT_TRUE(console.hasFocus());
    }
    // The numbers the saved document holds under the key (a <real> after
    // the <key>), in the file's order.
    std::vector<double> SavedReals(const std::string& key)
    {
        QTemporaryDir folder;
        const std::filesystem::path path = std::filesystem::path(folder.path().toStdString()) / "saved.trak";
        std::string error;
        EXPECT_TRUE(mDocument->writeToFile(path, &error)) << error;
        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<double> reals;
        const std::string tag = "<key>" + key + "</key>";
        for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
            const auto value = text.find_first_not_of(" \t\n", at + tag.size());
            double real = 0;
            if (value != std::string::npos && text.compare(value, 6, "<real>") == 0
                && std::from_chars(text.data() + value + 6, text.data() + text.size(), real).ec == std::errc())
                reals.push_back(real);
        }
        return reals;
    }
    void AddInstrument(TrackDocument& document)
    {
        korvo::Status status = -1;
        auto instrument = MidiInputBus::initWithDeviceProfile(
            *InstrumentProfile(korvo::testunits::instrument, {2}), document.firstMasterBus(), true, &status);
        ASSERT_TRUE(instrument);
        document.addInputBus(instrument);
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

// A saved instrument strip dropped on the background becomes a new bus of the
// document, shown in its own view; a strip the engine cannot build adds nothing.
TEST_F(ConsoleWindowTest, AStripDroppedOnTheBackgroundBuildsABus)
{
    Open();
    MixerView* console = mController->mixerView;
    auto* instrument = dynamic_cast<MidiInputBus*>(mDocument->inputBusAtIndex(1));
    ASSERT_TRUE(instrument && instrument->auSource());
    korvo::core::Ref<korvo::core::MutableDictionary> strip;
    ASSERT_EQ(instrument->auSource()->CopyAUStripDictionary(strip), 0);
    strip->set("name", korvo::core::String::create("Dropped"));

    korvo::ui::Pasteboard pasteboard;
    pasteboard.declareTypes({kAUStripPasteboardType});
    ASSERT_TRUE(pasteboard.setPropertyList(kAUStripPasteboardType, *strip));
    QObject dragSource;
    korvo::ui::DraggingInfo info;
    info.pasteboard = &pasteboard;
    info.sourceOperationMask = korvo::ui::drag::every;
    info.source = &dragSource;

    EXPECT_EQ(console->handleBackgroundViewDraggingEntered(info), korvo::ui::drag::copy);
    ASSERT_TRUE(console->handleBackgroundViewPrepareForDragOperation(info));
    EXPECT_TRUE(console->handleBackgroundViewPerformDragOperation(info));
    ASSERT_EQ(mDocument->inputBusCount(), 3);
    Bus* added = mDocument->inputBusAtIndex(2);
    EXPECT_EQ(added->name(), "Dropped");
    EXPECT_NE(console->viewForBus(added), nullptr);
    EXPECT_EQ(console->numBuses(), 5u);

    // A strip whose source is not a unit the engine knows: refused, nothing added.
    strip->set("source", korvo::core::MutableDictionary::create());
    korvo::ui::Pasteboard broken;
    broken.declareTypes({kAUStripPasteboardType});
    ASSERT_TRUE(broken.setPropertyList(kAUStripPasteboardType, *strip));
    info.pasteboard = &broken;
    EXPECT_FALSE(console->handleBackgroundViewPerformDragOperation(info));
    EXPECT_EQ(mDocument->inputBusCount(), 3);
    EXPECT_EQ(console->numBuses(), 5u);
}

// The shell reaches the console through its window commands: a forwarded key
// command selects a bus view, and the Track menu reads and collapses it.
TEST_F(ConsoleWindowTest, TheShellsCommandsReachTheConsole)
{
    Open();
    MixerView* console = mController->mixerView;
    korvo::shell::DocumentWindowCommands& commands = *mController;
    EXPECT_FALSE(commands.selectedBusViewState());
    // The Track menu acts on the selection while the console has the focus.
    console->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(console->hasFocus());

    commands.handleWindowCommand("selectTrackGroup:", nullptr, 1); // the instrument bus
    auto state = commands.selectedBusViewState();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->bus, console->busAtIndex(1)->bus());
    EXPECT_EQ(state->groupType, KRVSkin::midiGroup);
    EXPECT_FALSE(state->isOutputBus);
    EXPECT_TRUE(state->hasTracks);
    EXPECT_FALSE(state->collapsed);
    commands.setSelectedBusViewCollapsed(true);
    EXPECT_TRUE(console->busAtIndex(1)->isCollapsed());
    EXPECT_TRUE(commands.selectedBusViewState()->collapsed);

    commands.handleWindowCommand("selectTrackGroup:", nullptr, 3); // the output bus
    state = commands.selectedBusViewState();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->isOutputBus);
}

// The engine's key bindings (Start/Stop Engine and its toggle) reached the
// window controller, which did not answer them: the keys did nothing.
TEST_F(ConsoleWindowTest, TheEngineKeyBindingsStartAndStopTheEngine)
{
    Open();
    ASSERT_TRUE(mDocument->isSessionRunning());
    struct Case {
        const char* selector;
        bool running;
    };
    for (const Case& c : {Case{"stopSession:", false}, Case{"stopSession:", false}, Case{"startSession:", true},
                          Case{"toggleEngineState:", false}, Case{"toggleEngineState:", true}}) {
        SCOPED_TRACE(c.selector);
        EXPECT_TRUE(mController->respondsTo(c.selector));
        EXPECT_TRUE(mController->tryToPerform(c.selector, {}));
        EXPECT_EQ(mDocument->isSessionRunning(), c.running);
    }
}

// Regression: a document saved with a strip collapsed was edited as soon as it
// opened (the window collapsed the strip as saved, and a collapse marks the
// document), so closing it asked to save what nobody had changed. Showing the
// document as saved marks nothing; a collapse by the user still does.
TEST_F(ConsoleWindowTest, ADocumentSavedWithAStripCollapsedOpenedEdited)
{
    mDocument->inputBusAtIndex(0)->setInitialCollapseState(true);
    mDocument->updateChangeCount(TrackDocument::Change::cleared);
    Open();
    MixerView* console = mController->mixerView;
    ASSERT_TRUE(console->viewForBus(mDocument->inputBusAtIndex(0))->isCollapsed());
    EXPECT_FALSE(mDocument->isDocumentEdited());

    console->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    korvo::shell::DocumentWindowCommands& commands = *mController;
    commands.handleWindowCommand("selectTrackGroup:", nullptr, 1); // the instrument bus
    commands.setSelectedBusViewCollapsed(true);
    EXPECT_TRUE(mDocument->isDocumentEdited());
}

// The device goes away under a playing document (a JACK server stopping) and
// comes back: meanwhile the status says the engine is stopped and the meters
// read silence, and they start from silence again (the input silent by then)
// rather than from the level before.
TEST_F(ConsoleWindowTest, WhileTheDeviceIsAwayTheStatusSaysStoppedAndTheMetersReadSilence)
{
    Open();
    Track* track = mDocument->inputBusAtIndex(0)->trackAtIndex(0).get();
    auto level = [&] {
        double average = 0, peak = 0;
        EXPECT_TRUE(track->getMeterValuesForChannel(0, &average, &peak));
        return std::max(average, peak);
    };
    auto status = [&] { return mController->engineStateText->text().toStdString(); };
    level(); // a meter nobody reads rests; reading it wakes it
    Feed(0.5f, 20);
    Played(10);
    QApplication::processEvents();
    EXPECT_GT(level(), -10.0);
    EXPECT_EQ(status(), "Audio Engine Running");

    mDevice->device().setPresent(false);
    ASSERT_TRUE(korvo::app::runUntil([&] { return status() == "Audio Engine Stopped"; }, std::chrono::seconds(5)));
    EXPECT_TRUE(mDocument->isSessionRunning()); // the engine still means to run
    EXPECT_TRUE(korvo::app::runUntil([&] { return level() < -100.0; }, std::chrono::seconds(5)))
        << "the meters hold the level from before the device went";

    Feed(0.0f, 20);
    mDevice->device().setPresent(true);
    ASSERT_TRUE(korvo::app::runUntil([&] { return status() == "Audio Engine Running"; }, std::chrono::seconds(5)));
    Played(1);
    EXPECT_LT(level(), -100.0) << "the meters start from the level before the device went";
    Feed(0.5f, 20);
    Played(10);
    EXPECT_GT(level(), -10.0) << "the meters do not measure again";
}

// The device went away under a recording and came back: the output strip's
// Rec button stayed on and enabled under "Audio Engine Stopped" and the take
// went on after the device's return; the strips' source names kept the words
// of before (a device channel while the device was away, "(Unused)" once it
// was back) until something else redrew them.
TEST_F(ConsoleWindowTest, WhileTheDeviceIsAwayNothingRecordsAndTheSourcesSaySo)
{
    modeltest::ScopedDefaults clean({"Auto Recording Key", "Recording Location Key", "Recording Delay Key"});
    QTemporaryDir folder;
    auto& defaults = korvo::app::UserDefaults::standard();
    defaults.setBool("Auto Recording Key", true);
    defaults.setString("Recording Location Key", folder.path().toStdString());
    defaults.setInteger("Recording Delay Key", 0);
    Open();
    MixerView* console = mController->mixerView;
    korvo::ui::Window* window = mController->window();
    auto* output =
        Section<KRVOutputVolumeSectionView>(*console->viewForBus(mDocument->firstMasterBus()), SectionInfo::volume);
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(korvo::app::runUntil([&] { return output->recordButton().isEnabled(); }, std::chrono::seconds(5)));
    mDocument->recorder().stopMeterTimer(); // the meters stay as they are drawn
    auto* track = dynamic_cast<InputTrack*>(mDocument->inputBusAtIndex(0)->trackAtIndex(0).get());
    ASSERT_NE(track, nullptr);
    const std::string present = track->sourceName().value_or("");
    auto status = [&] { return mController->engineStateText->text().toStdString(); };
    auto shown = [&] {
        QApplication::processEvents();
        const QImage all = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        return all.copy(QRect(console->mapTo(window, QPoint(0, 0)), console->size()));
    };
    auto drawnWhole = [&] {
        console->repaint();
        return shown();
    };

    output->recordButton().setState(1);
    mDocument->recorder().startRecordingTrack(0, &output->recordButtonForDocument());
    ASSERT_TRUE(mDocument->recorder().isRecording());
    const std::filesystem::path take = mDocument->recorder().filePath(0);
    Played(2);

    mDevice->device().setPresent(false);
    ASSERT_TRUE(korvo::app::runUntil([&] { return status() == "Audio Engine Stopped"; }, std::chrono::seconds(5)));
    EXPECT_FALSE(mDocument->recorder().isRecording());
    EXPECT_FALSE(output->recordButton().isEnabled());
    EXPECT_EQ(output->recordButton().state(), 0);
    EXPECT_GT(std::filesystem::file_size(take), 0u) << "what was recorded is kept";
    EXPECT_NE(track->sourceName().value_or(""), present);
    const QImage away = shown();
    EXPECT_EQ(away, drawnWhole()) << "the window shows strips of before the device went";
    korvo::test::saveScreenshot(*window, "device-away");

    mDevice->device().setPresent(true);
    ASSERT_TRUE(korvo::app::runUntil([&] { return status() == "Audio Engine Running"; }, std::chrono::seconds(5)));
    EXPECT_TRUE(output->recordButton().isEnabled());
    EXPECT_FALSE(mDocument->recorder().isRecording());
    EXPECT_EQ(track->sourceName().value_or(""), present);
    const QImage back = shown();
    EXPECT_NE(back, away);
    EXPECT_EQ(back, drawnWhole()) << "the window shows strips of while the device was away";
}

// With the first output recording, the second output's Rec button lit and
// the status read "Recording..." while nothing recorded it: the button never
// reached the recorder once anything recorded. Each output records into a
// file of its own, named and placed as the first one's, from its press until
// its own stop.
TEST_F(ConsoleWindowTest, RecOnASecondOutputWhileTheFirstRecordsRecordsItIntoAFileOfItsOwn)
{
    modeltest::ScopedDefaults clean({"Auto Recording Key", "Recording Location Key", "Recording File Name Key",
                                     "Recording Format Key", "Recording Delay Key", "Recording ID Style Key",
                                     "Recording ID is Prefix Key", "Use Doc For Recording Key"});
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto& defaults = korvo::app::UserDefaults::standard();
    defaults.setBool("Auto Recording Key", true);
    defaults.setString("Recording Location Key", folder.path().toStdString());
    defaults.setString("Recording File Name Key", "Take");
    defaults.setInteger("Recording Format Key", kRecordingFormatCAFFloat);
    defaults.setInteger("Recording Delay Key", 0);
    // Two stereo outputs (device channels 0-1 and 2-3); the input plays into
    // both, the second output's fader at half the gain.
    mDocument->stopSession();
    mDocument.reset();
    auto config = modeltest::deviceConfig("console-record-two-outputs", {4}, {4});
    config.sampleRate = 44100;
    config.bufferFrameSize = 256;
    mDevice = std::make_unique<modeltest::ScopedVirtualDevice>(config);
    auto outputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    ASSERT_TRUE(outputs->addTrackWithNumChannels(2, false));
    mDeviceManager.setOutputProfile(outputs);
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    inputs->removeTracksForInput(true);
    ASSERT_TRUE(inputs->addTrackWithNumChannels(2, true));
    mDeviceManager.setInputProfile(inputs);
    mDocument = TrackDocument::init(mDeviceManager);
    ASSERT_TRUE(mDocument);
    MasterBus* master = mDocument->firstMasterBus();
    ASSERT_EQ(master->numTracks(), 2);
    ASSERT_EQ(mDocument->inputBusAtIndex(0)->trackAtIndex(0)->trackObject()->SetOutputAssignment(1, true), 0);
    master->trackAtIndex(1)->setVolume(0.25f);
    Open();
    KRVBusView* outputView = mController->mixerView->viewForBus(master);
    ASSERT_NE(outputView, nullptr);
    auto* first = Section<KRVOutputVolumeSectionView>(*outputView, SectionInfo::volume, 0);
    auto* second = Section<KRVOutputVolumeSectionView>(*outputView, SectionInfo::volume, 1);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(korvo::app::runUntil([&] { return second->recordButton().isEnabled(); }, std::chrono::seconds(5)));
    auto press = [&](KRVOutputVolumeSectionView& output) { // the middle of its Rec button, with the mouse
        const korvo::core::Rect f = output.recordButton().frame();
        const korvo::core::Point at{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        QApplication::processEvents();
    };
    // Device channel -> what it played over the cycles.
    std::vector<std::vector<float>> played(4);
    auto play = [&](int cycles, float level) {
        Feed(level, cycles);
        for (int i = 0; i < cycles; ++i) {
            mDevice->device().clearCapturedOutput();
            ASSERT_EQ(mDevice->device().cycle(), 0);
            for (std::uint32_t c = 0; c < 4; ++c) {
                const auto samples = mDevice->device().capturedOutput(c);
                played[c].insert(played[c].end(), samples.begin(), samples.end());
            }
        }
    };

    press(*first);
    ASSERT_EQ(first->recordButton().state(), 1);
    const std::filesystem::path firstTake = mDocument->recorder().filePath(0);
    play(2, 0.5f);
    press(*second);
    EXPECT_EQ(second->recordButton().state(), 1);
    const std::filesystem::path secondTake = mDocument->recorder().filePath(1);
    ASSERT_FALSE(secondTake.empty()) << "the second output has no file";
    EXPECT_EQ(firstTake.parent_path(), secondTake.parent_path());
    EXPECT_EQ(firstTake.filename(), "Take-001.caf");
    EXPECT_EQ(secondTake.filename(), "Take-002.caf");
    const std::size_t joined = played[0].size();
    play(3, 0.25f);
    press(*first); // the first stops; the second goes on alone
    EXPECT_EQ(first->recordButton().state(), 0);
    EXPECT_EQ(second->recordButton().state(), 1);
    EXPECT_TRUE(mDocument->recorder().isRecording());
    const std::size_t firstStopped = played[0].size();
    play(2, 0.125f);
    press(*second);
    EXPECT_EQ(second->recordButton().state(), 0);
    EXPECT_FALSE(mDocument->recorder().isRecording());

    // Each file holds what the device played on its output's channels while it recorded.
    const struct {
        std::filesystem::path path;
        std::uint32_t firstChannel;
        std::size_t from, to;
    } takes[] = {{firstTake, 0, 0, firstStopped}, {secondTake, 2, joined, played[0].size()}};
    for (const auto& take : takes) {
        SCOPED_TRACE(take.path.filename().string());
        korvo::StreamDescription format;
        const auto written = korvo::test::readAudioFile(take.path, &format);
        EXPECT_EQ(format.channelsPerFrame, 2u);
        ASSERT_EQ(written.size(), 2u);
        for (std::uint32_t c = 0; c < 2; ++c) {
            const std::vector<float>& device = played[take.firstChannel + c];
            ASSERT_EQ(written[c].size(), take.to - take.from) << c;
            for (std::size_t i = 0; i < written[c].size(); ++i)
                ASSERT_NEAR(written[c][i], device[take.from + i], 1e-6) << c << " " << i;
        }
    }
    // The second output played its own level, a quarter of the first's.
    EXPECT_NEAR(played[2].back(), 0.25f * played[0].back(), 1e-6);
    EXPECT_GT(std::abs(played[2].back()), 0.01f);
}

// Reopened, a 4-channel output constrained on a device of 6 channels showed 2
// of its 4 meters: the output strip took its meter count from the session's
// widest bus, which a constrained multichannel output counts as two once
// restored. It shows its own four, each lit by what the device plays there.
TEST_F(ConsoleWindowTest, AConstrainedFourChannelOutputShowsItsFourMetersWhenReopened)
{
    mDocument->stopSession();
    mDocument.reset();
    auto config = modeltest::deviceConfig("console-constrained-output", {2}, {6});
    config.sampleRate = 44100;
    config.bufferFrameSize = 256;
    mDevice = std::make_unique<modeltest::ScopedVirtualDevice>(config);
    auto outputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    outputs->removeTracksForInput(false);
    ASSERT_TRUE(outputs->addTrackWithConfig(ConstrainedPanningTrackConfiguration::initWithNumChannels(4, 120), false));
    mDeviceManager.setOutputProfile(outputs);
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    inputs->removeTracksForInput(true);
    ASSERT_TRUE(inputs->addTrackWithNumChannels(1, true));
    mDeviceManager.setInputProfile(inputs);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath("constrained.trak").toStdString();
    {
        auto made = TrackDocument::init(mDeviceManager);
        ASSERT_TRUE(made);
        ASSERT_EQ(made->firstMasterBus()->numTracks(), 1);
        ASSERT_EQ(made->firstMasterBus()->trackAtIndex(0)->numChannels(), 4);
        made->inputBusAtIndex(0)->trackAtIndex(0)->setPanBypassed(true); // the mono input on all four
        ASSERT_TRUE(made->writeToFile(path));
        made->stopSession();
    }
    mDocument = TrackDocument::initWithContentsOfFile(path);
    ASSERT_TRUE(mDocument);
    MasterBus* master = mDocument->firstMasterBus();
    ASSERT_EQ(master->numTracks(), 1);
    ASSERT_EQ(master->trackAtIndex(0)->numChannels(), 4);
    EXPECT_EQ(master->getMaxOutputChannelCount(), 2) << "the restored session counts the constrained output as two";
    Open();
    auto* output =
        Section<KRVOutputVolumeSectionView>(*mController->mixerView->viewForBus(master), SectionInfo::volume);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->meterChannelCount(), 4);
    EXPECT_EQ(output->meters().numChannels(), 4);
    ASSERT_EQ(output->meters().meters().size(), 4u);

    auto lit = [&](std::size_t channel) { return LitPixels(output->meters(), channel); };
    auto feed = [&](float level) {
        mDevice->device().clearInput();
        ASSERT_EQ(mDevice->device().injectInput(0, std::vector<float>(256 * 10, level)), 0);
        for (int i = 0; i < 3; ++i) {
            mDevice->device().clearCapturedOutput();
            ASSERT_EQ(mDevice->device().cycle(), 0);
        }
    };
    feed(0.0f);
    TickMeters(); // a meter nobody read rests: this wakes it
    int quiet[4];
    for (std::size_t c = 0; c < 4; ++c)
        quiet[c] = lit(c);
    feed(0.5f);
    TickMeters();
    for (std::uint32_t c = 0; c < 4; ++c) {
        EXPECT_GT(std::abs(mDevice->device().capturedOutput(c).back()), 0.1f) << "device channel " << c;
        EXPECT_GT(lit(c), quiet[c] + 20) << "meter " << c;
    }
    korvo::test::saveScreenshot(*mController->window(), "constrained-output-reopened");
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

    KRVVolumeSectionView* volume = VolumeOfFirstInput();
    ASSERT_NE(volume, nullptr);
    KRVVolumeSlider* fader = &volume->fader();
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

TEST_F(ConsoleWindowTest, AMappedActionReachesItsFaderOnTheMainThread)
{
    Open();
    KRVVolumeSectionView* volume = VolumeOfFirstInput();
    ASSERT_NE(volume, nullptr);
    Track* track = mDocument->inputBusAtIndex(0)->trackAtIndex(0).get();
    CAEffectStripBase* strip = track->effectStrip();
    CAESession* session = mDocument->firstMasterBus()->getSession();
    ASSERT_EQ(session->GetMIDIActionCallback(), &DocumentMIDIActionCallback);
    const auto showsGain = [&](float gain) { return std::abs(volume->fader().value() - std::sqrt(double(gain))) < 1e-6; };

    // The first time the console finds the fader, which refreshes in the main
    // thread's next turn; the window remembers it, and from then on it
    // refreshes at once.
    track->setVolume(0.09f);
    const double before = volume->fader().value();
    mDocument->updateControlsMappedToMidiAction(CAEMIDIAction::kStripVolume, strip, 0);
    EXPECT_EQ(volume->fader().value(), before);
    korvo::app::processPendingEvents();
    EXPECT_TRUE(showsGain(0.09f));
    track->setVolume(0.36f);
    mDocument->updateControlsMappedToMidiAction(CAEMIDIAction::kStripVolume, strip, 0);
    EXPECT_TRUE(showsGain(0.36f));

    // As the engine does it: the strip's volume is set on the MIDI thread, then
    // the document's callback runs there; nothing touches the fader on that
    // thread, and it follows on the main thread.
    for (const float gain : {0.25f, 0.64f}) {
        SCOPED_TRACE(gain);
        const double shown = volume->fader().value();
        std::thread midi([&] {
            track->setVolume(gain);
            DocumentMIDIActionCallback(mDocument.get(), session, strip, CAEMIDIAction::kStripVolume, 0);
        });
        midi.join();
        EXPECT_EQ(volume->fader().value(), shown);
        EXPECT_TRUE(korvo::app::runUntil([&] { return showsGain(gain); }, std::chrono::seconds(5)));
    }
}

// A mapped controller toggled the engine's output mute while the session was
// stopped; the output track kept its own flag, so the button showed the output
// playing and, once the session ran again, the output was silent under it.
TEST_F(ConsoleWindowTest, AnOutputMutedByMIDIWhileStoppedPlayedSilenceUnderAButtonShowingNone)
{
    Open();
    auto* output = Section<KRVOutputVolumeSectionView>(*mController->mixerView->viewForBus(mDocument->firstMasterBus()),
                                                       SectionInfo::volume);
    ASSERT_NE(output, nullptr);
    auto track = std::dynamic_pointer_cast<OutputTrack>(mDocument->firstMasterBus()->trackAtIndex(0));
    ASSERT_NE(track, nullptr);
    CAESession* session = mDocument->firstMasterBus()->getSession();
    Feed(0.5f, 200);
    ASSERT_GT(Played(), 0.1f);
    // As the engine does it on the MIDI thread: the output's mute toggled,
    // then the document's callback.
    const auto toggle = [&] {
        CAESessionOutput* engine = session->GetSessionOutput();
        ASSERT_EQ(engine->SetMute(0, !engine->IsMuted(0)), 0);
        DocumentMIDIActionCallback(mDocument.get(), session, nullptr, CAEMIDIAction::kOutputToggleMute, 0);
        korvo::app::processPendingEvents();
    };

    struct Row {
        const char* what;
        bool stopped;
    };
    for (const Row row : {Row{"running", false}, Row{"stopped", true}}) {
        SCOPED_TRACE(row.what);
        for (const bool muted : {true, false}) {
            if (row.stopped)
                mDocument->stopSession();
            toggle();
            EXPECT_EQ(track->isMuted(), muted);
            EXPECT_EQ(output->muteButton().state(), muted ? 1 : 0);
            if (row.stopped)
                mDocument->startSession();
            Feed(0.5f, 200);
            EXPECT_EQ(Played() == 0.0f, muted);
            EXPECT_EQ(track->isMuted(), muted);
            EXPECT_EQ(output->muteButton().state(), muted ? 1 : 0);
        }
    }
}

// A command's object type and specifier choose the strip it reaches.
TEST_F(ConsoleWindowTest, ACommandReachesTheStripItsObjectTypeAndSpecifierName)
{
    Open();
    using namespace korvo::shell::commandobject;
    MixerView* console = mController->mixerView;
    MasterBus* master = mDocument->firstMasterBus();
    ASSERT_EQ(master->numTracks(), 1);
    Track* vocal = mDocument->inputBusAtIndex(0)->trackAtIndex(0).get();
    Track* instrument = mDocument->inputBusAtIndex(1)->trackAtIndex(0).get();
    Track* send = mDocument->sendBusAtIndex(0)->trackAtIndex(0).get();
    Track* output0 = master->trackAtIndex(0).get();
    console->selectBusView(console->viewForBus(mDocument->sendBusAtIndex(0)));

    const struct {
        std::int64_t type, specifier;
        Track* track;
    } cases[] = {
        {kConsoleStrip, 0, vocal},
        {kConsoleStrip, 1, instrument},
        {kConsoleStrip, -1, nullptr},
        {kAudioInputBus, 0, vocal},
        {kAudioInputBus, 1, nullptr},
        {kUnitInputBus, 0, instrument},
        {kSendBus, 0, send},
        {kSideChainBus, 0, nullptr},
        {kOutputColumn, 0, output0},
        {kOutputColumn, 1, nullptr},
        {kOutputBus, 1, output0}, // no index: column 0
        {kSelectedBus, 3, send},
        {kSelectedBusAlso, 0, send},
        {0, 0, nullptr},
        {11, 0, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(console->trackForCommand(c.type, c.specifier), c.track) << c.type << " " << c.specifier;
}

TEST_F(ConsoleWindowTest, TheMetersOfAPlayingStripMoveInTheWindowPicture)
{
    Open();
    KRVVolumeSectionView* volume = VolumeOfFirstInput();
    ASSERT_NE(volume, nullptr);
    ASSERT_FALSE(volume->meters().meters().empty());
    const korvo::core::Rect meter = volume->meters().meters().front()->frame();
    MixerView* console = mController->mixerView;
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

// A strip sent only to the second of two stereo outputs played there under
// dark meters: moved from the first output by its output buttons ("2", then
// "1"), or opened already routed so, its meters went on reading the first
// output's channels, since only a change of width made them look again.
TEST_F(ConsoleWindowTest, AStripSentOnlyToTheSecondOutputMetersWhatItPlaysThere)
{
    // The same device with four outputs: two stereo output buses.
    mDocument->stopSession();
    mDocument.reset();
    auto config = modeltest::deviceConfig("console-two-outputs", {4}, {4});
    config.sampleRate = 44100;
    config.bufferFrameSize = 256;
    mDevice = std::make_unique<modeltest::ScopedVirtualDevice>(config);
    auto outputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id()); // channels 0-1
    ASSERT_TRUE(outputs->addTrackWithNumChannels(2, false));                 // channels 2-3
    mDeviceManager.setOutputProfile(outputs);
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    inputs->removeTracksForInput(true);
    ASSERT_TRUE(inputs->addTrackWithNumChannels(2, true));
    mDeviceManager.setInputProfile(inputs);

    enum class Routed { byTheOutputButtons, beforeTheWindowOpens };
    for (const Routed routed : {Routed::byTheOutputButtons, Routed::beforeTheWindowOpens}) {
        SCOPED_TRACE(routed == Routed::byTheOutputButtons ? "by the output buttons" : "before the window opens");
        mController.reset();
        if (mDocument)
            mDocument->stopSession();
        mDocument.reset();
        mDocument = TrackDocument::init(mDeviceManager);
        ASSERT_TRUE(mDocument);
        ASSERT_EQ(mDocument->firstMasterBus()->numTracks(), 2);
        Track* track = mDocument->inputBusAtIndex(0)->trackAtIndex(0).get();
        if (routed == Routed::beforeTheWindowOpens) {
            ASSERT_EQ(track->trackObject()->SetOutputAssignment(1, true), 0);
            ASSERT_EQ(track->trackObject()->SetOutputAssignment(0, false), 0);
        }
        Open();
        auto* volume = dynamic_cast<KRVInputVolumeSectionView*>(VolumeOfFirstInput());
        ASSERT_NE(volume, nullptr);
        if (routed == Routed::byTheOutputButtons) {
            const KRVOutputButtonGroup& cells = volume->outputButtons();
            auto click = [&](std::int64_t cell) { // the middle of the cell, with the mouse
                const korvo::core::Rect f = cells.frame();
                double x = 0, y = 0, n = 0;
                for (double dx = 0; dx < f.size.width; dx += 1)
                    for (double dy = 0; dy < f.size.height; dy += 1)
                        if (cells.cellAtPoint({f.origin.x + dx + 0.5, f.origin.y + dy + 0.5}) == cell) {
                            x += f.origin.x + dx + 0.5;
                            y += f.origin.y + dy + 0.5;
                            ++n;
                        }
                ASSERT_GT(n, 0) << cell;
                const korvo::core::Point at{x / n, y / n};
                Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
                Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
            };
            click(1);
            click(0);
        }
        ASSERT_FALSE(track->isOutputBusInUse(0));
        ASSERT_TRUE(track->isOutputBusInUse(1));

        // What the strip shows: both meters of the second output, lit by
        // what the device plays there, and there alone.
        EXPECT_EQ(volume->meterChannelCount(), 2);
        EXPECT_EQ(volume->startingChannel(), 2);
        ASSERT_GE(volume->meters().meters().size(), 2u);
        auto lit = [&](std::size_t channel) { return LitPixels(volume->meters(), channel); };
        Feed(0.0f, 10);
        Played();
        TickMeters(); // a meter nobody read rests: this wakes it
        const int quiet[] = {lit(0), lit(1)};
        Feed(0.5f, 10);
        Played();
        EXPECT_LT(std::abs(mDevice->device().capturedOutput(0).back()), 1e-6f);
        EXPECT_GT(std::abs(mDevice->device().capturedOutput(2).back()), 0.1f);
        TickMeters();
        for (std::size_t channel : {0u, 1u})
            EXPECT_GT(lit(channel), quiet[channel] + 20) << "meter " << channel;
        korvo::test::saveScreenshot(*mController->window(), routed == Routed::byTheOutputButtons
                                                                ? "moved-to-output-2"
                                                                : "opened-on-output-2");
    }
}

// A meter tick repaints only the meters that changed, each inside its own
// rectangle, and draws them alone: the window shows what a full repaint of the
// console shows.
TEST_F(ConsoleWindowTest, AMeterTickRepaintsOnlyTheMetersThatChangedInsideTheirRectangles)
{
    Open();
    MixerView* console = mController->mixerView;
    korvo::ui::Window* window = mController->window();
    window->setContentSize({console->calculateContentWidth() + 40, 720});
    QApplication::processEvents();
    // The engine's running state reaches the output strip's Rec button through
    // the event queue, late on a busy machine: it must have come before the
    // ticks, or the button's repaint lands between the two pictures compared.
    KRVBusView* outputView = console->viewForBus(mDocument->firstMasterBus());
    ASSERT_NE(outputView, nullptr);
    auto* output = Section<KRVOutputVolumeSectionView>(*outputView, SectionInfo::volume);
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(korvo::app::runUntil([&] { return output->recordButton().isEnabled(); }, std::chrono::seconds(5)));
    QApplication::processEvents();
    // Only the ticks below: a tick of the document's own timer in between
    // would move the meters' peaks between the two pictures compared.
    mDocument->recorder().stopMeterTimer();
    ASSERT_FALSE(mDocument->recorder().meterTimerInterval());
    struct PaintLog : QObject {
        std::vector<QRegion> regions;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                regions.push_back(static_cast<QPaintEvent*>(e)->region());
            return false;
        }
    } paints;
    console->installEventFilter(&paints);
    auto tick = [&](float level) {
        Feed(level, 10);
        Played();
        korvo::app::NotificationCenter::defaultCenter().post(kMetersNeedUpdatingNotification, mDocument.get());
        paints.regions.clear();
        QApplication::processEvents();
    };
    auto shown = [&] {
        const QImage all = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        return all.copy(QRect(console->mapTo(window, QPoint(0, 0)), console->size()));
    };
    tick(0.5f);
    tick(0.5f); // steady: the meters hold
    tick(0.1f);

    // The meters that moved: those of the playing strip and of the output
    // strip; the instrument's strip is silent and not repainted.
    QRegion moving, still;
    for (KRVMeterBase* meter : console->activeMeters()) {
        const QRect r = console->toWidgetRect(meter->frame()).toAlignedRect();
        const bool playing = meter->superview() == &VolumeOfFirstInput()->meters() ||
                             console->viewForBus(mDocument->firstMasterBus())->frame().origin.x <= meter->frame().origin.x;
        (playing ? moving : still) += r;
    }
    ASSERT_FALSE(moving.isEmpty());
    ASSERT_FALSE(still.isEmpty());
    const std::uint64_t alone = console->meterPaintCount();
    const QImage before = shown();
    tick(0.9f);
    ASSERT_FALSE(paints.regions.empty());
    EXPECT_GT(console->meterPaintCount(), alone) << "the tick repainted the strips around the meters";
    for (const QRegion& painted : paints.regions) {
        EXPECT_TRUE((painted - moving).isEmpty()) << "painted outside the moving meters";
        EXPECT_FALSE(painted.intersects(still)) << "a meter that did not move was repainted";
    }
    const QImage ticked = shown();
    EXPECT_NE(ticked, before);
    console->repaint();
    EXPECT_EQ(shown(), ticked) << "a tick's picture differs from the console drawn whole";
    korvo::test::saveScreenshot(*window, "after-a-meter-tick");
    console->removeEventFilter(&paints);
}

// While its window is minimised the console reads its levels on a few ticks
// only; an over played then still lights the clip lights that show when the
// window comes back.
TEST_F(ConsoleWindowTest, AnOverPlayedWhileTheWindowIsMinimisedLightsTheClipLightsSeenOnItsReturn)
{
    Open();
    MixerView* console = mController->mixerView;
    korvo::ui::Window* window = mController->window();
    mDocument->recorder().stopMeterTimer(); // only the ticks below
    // The output strip's meters carry the clip lights.
    KRVBusView* outputView = console->viewForBus(mDocument->firstMasterBus());
    ASSERT_NE(outputView, nullptr);
    auto* output = Section<KRVOutputVolumeSectionView>(*outputView, SectionInfo::volume);
    ASSERT_NE(output, nullptr);
    const auto& meters = output->meters().meters();
    ASSERT_GE(meters.size(), 2u);
    ASSERT_TRUE(meters[0]->hasClip());
    Feed(0.0f, 10);
    Played();
    TickMeters(); // a meter nobody read rests: this wakes it
    ASSERT_EQ(meters[0]->clipValue(), 0);

    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    QApplication::processEvents();
    ASSERT_FALSE(console->canDraw());
    TickMeters();
    Feed(4.0f, 10); // +12 dB
    Played();
    Feed(0.0f, 10);
    Played();
    for (unsigned k = 0; k < KRVMeterManager::kUnseenTickStride; ++k)
        TickMeters();
    // Seconds of silence: the engine no longer holds the over when the
    // window comes back, so only a read while it was minimised saw it.
    Feed(0.0f, 500);
    Played(500);

    window->makeKeyAndOrderFront();
    QApplication::processEvents();
    ASSERT_TRUE(console->canDraw());
    TickMeters();
    for (std::size_t channel : {0u, 1u}) {
        EXPECT_LT(meters[channel]->peakValue(), 0.0) << "the over is still held, channel " << channel;
        EXPECT_GT(meters[channel]->clipValue(), 0) << "channel " << channel;
    }
    korvo::test::saveScreenshot(*window, "clip-lights-after-an-over-while-minimised");
}

// "Create Bus..." chosen seven times, in the empty send slot and in slots that
// already send: after each, the slots show exactly the buses the track sends
// to, each once, with one empty slot last, and every used bus is greyed out in
// the other slots. A slot that sent elsewhere now sends to the new bus.
TEST_F(ConsoleWindowTest, BusesMadeFromTheSendSlotsEachShowInTheirSlot)
{
    Open();
    auto* track = dynamic_cast<InputTrack*>(mDocument->inputBusAtIndex(0)->trackAtIndex(0).get());
    ASSERT_NE(track, nullptr);
    auto sends = [&] {
        KRVBusView* view = mController->mixerView->viewForBus(mDocument->inputBusAtIndex(0));
        return view ? Section<KRVSendSectionView>(*view, SectionInfo::sends) : nullptr;
    };
    auto check = [&] {
        KRVSendSectionView* section = sends();
        ASSERT_NE(section, nullptr);
        const auto& rows = section->rows();
        ASSERT_EQ(std::int64_t(rows.size()), track->numSends() + 1);
        std::set<SendBus*> held, shown;
        for (std::int64_t k = 0; k < track->numSends(); ++k)
            held.insert(track->sendAtIndex(k)->sendBus());
        for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
            SCOPED_TRACE(k);
            const KRVSendGainView& row = *rows[k];
            ASSERT_TRUE(row.hasSend());
            ASSERT_NE(row.previousSend(), nullptr);
            EXPECT_EQ(row.popup().titleOfSelectedItem(), row.previousSend()->name());
            EXPECT_TRUE(shown.insert(row.previousSend()).second) << "shown twice: " << row.previousSend()->name();
            for (const auto& other : rows)
                if (other != rows[k]) {
                    const auto* item = other->popup().itemWithTitle(row.previousSend()->name());
                    EXPECT_TRUE(item && !item->isEnabled()) << row.previousSend()->name() << " can be chosen twice";
                }
        }
        EXPECT_EQ(shown, held);
        EXPECT_FALSE(rows.back()->hasSend());
        EXPECT_EQ(rows.back()->popup().titleOfSelectedItem(), "None");
    };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(sends(), nullptr);
        // Mostly the empty slot; twice the first slot, which sends already.
        const bool replacing = i == 3 || i == 6;
        KRVSendGainView& slot = replacing ? *sends()->rows().front() : *sends()->rows().back();
        SendBus* before = slot.previousSend();
        ASSERT_TRUE(slot.popup().selectItemWithTag(KRVSendGainView::kCreateBusTag));
        slot.busSelectionChanged();
        QApplication::processEvents();
        SendBus* made = mDocument->sendBuses().back().get();
        EXPECT_EQ(slot.previousSend(), made);
        EXPECT_TRUE(track->trackSendForBus(*made));
        if (replacing) {
            EXPECT_FALSE(track->trackSendForBus(*before)) << "the slot's old send stays live, shown nowhere";
        }
        check();
    }
    EXPECT_EQ(track->numSends(), 5);
    korvo::test::saveScreenshot(*mController->window(), "sends-made-from-slots");
}

// Every text the strips draw reads at 4.5:1 or better against what lies under
// it: labels, headings, the source lists with their dimmed rows, in the
// window's picture of audio, instrument, send and output strips.
TEST_F(ConsoleWindowTest, EveryTextOfTheStripsReadsAtFourAndAHalfToOne)
{
    Open();
    MixerView* console = mController->mixerView;
    const auto texts = korvo::test::textContrasts(*console);
    ASSERT_GT(texts.size(), 10u);
    for (const auto& t : texts) {
        // Labels of disabled controls (their colour at alpha 0.6) show that
        // the control is off; like any inactive control they are exempt.
        if (std::abs(t.color.alphaF() - 0.6) < 0.01)
            continue;
        EXPECT_GE(t.ratio, 4.5) << "\"" << t.text << "\" at (" << t.where.x() << ", " << t.where.y() << ") in "
                                << t.color.name(QColor::HexArgb).toStdString() << " reads at " << t.ratio << ":1";
    }

    // The meters' scale numerals are a picture of the skin: its ink, found as
    // the pixels the picture changes, against what lies there without it.
    int scales = 0;
    for (KRVMeterBase* meter : console->activeMeters()) {
        auto* group = dynamic_cast<KRVVolumeMeterGroup*>(meter->superview());
        if (!group || !group->scaleLabel() || meter != group->meters().front().get())
            continue;
        ++scales;
        const QImage with = korvo::test::render(*console);
        group->scaleLabel()->setHidden(true);
        const QImage without = korvo::test::render(*console);
        group->scaleLabel()->setHidden(false);
        const QRect r = console->toWidgetRect(group->scaleLabel()->frame()).toAlignedRect() & with.rect();
        std::vector<double> ratios;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y))
                    ratios.push_back(korvo::test::contrastRatio(with.pixelColor(x, y), without.pixelColor(x, y)));
        ASSERT_FALSE(ratios.empty());
        std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2), ratios.end());
        EXPECT_GE(ratios[ratios.size() / 2], 4.5) << "the scale of the meters at x " << r.x();
    }
    EXPECT_GE(scales, 3);
    korvo::test::saveScreenshot(*mController->window(), "contrast");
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

namespace {

// Pixels of the rectangle that differ clearly from its most common colour:
// what is written or drawn on a plain fill.
int Ink(const QImage& image, const korvo::core::Rect& r)
{
    std::map<QRgb, int> counts;
    for (int y = int(r.origin.y); y < int(r.origin.y + r.size.height); ++y)
        for (int x = int(r.origin.x); x < int(r.origin.x + r.size.width); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty())
        return 0;
    const QColor fill = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                            return a.second < b.second;
                        })->first;
    int ink = 0;
    for (const auto& [rgb, n] : counts) {
        const QColor c = QColor::fromRgb(rgb);
        if (std::abs(c.lightness() - fill.lightness()) > 40)
            ink += n;
    }
    return ink;
}

double Luminance(QRgb rgb)
{
    auto linear = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

// How well what is written in a rectangle reads: the best contrast ratio of
// its pixels against what lies under them (the same rectangle without the
// text, or else its most common colour).
double Contrast(const QImage& image, const korvo::core::Rect& r, const QImage* under = nullptr)
{
    std::map<QRgb, int> counts;
    for (int y = int(r.origin.y); y < int(r.origin.y + r.size.height); ++y)
        for (int x = int(r.origin.x); x < int(r.origin.x + r.size.width); ++x)
            ++counts[image.pixel(x, y)];
    if (counts.empty())
        return 1;
    const QRgb common =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    double best = 1;
    for (int y = int(r.origin.y); y < int(r.origin.y + r.size.height); ++y)
        for (int x = int(r.origin.x); x < int(r.origin.x + r.size.width); ++x) {
            const double l = Luminance(image.pixel(x, y)), fill = Luminance(under ? under->pixel(x, y) : common);
            best = std::max(best, (std::max(l, fill) + 0.05) / (std::min(l, fill) + 0.05));
        }
    return best;
}

} // namespace

// The strips in the window look as they do on their own: titles written
// legibly on their coloured bands, sources described legibly and inside the
// strip (the instrument's name whole beside its button, a send strip's notice
// on two lines), output cells clear of the strip's border (the instrument's
// too), the output's channels readable.
TEST_F(ConsoleWindowTest, TheStripsInTheWindowLookAsTheyDoOnTheirOwn)
{
    Open();
    MixerView* console = mController->mixerView;
    QApplication::processEvents();
    const QImage shot = korvo::test::render(*console);

    for (const auto& view : console->busViews()) {
        SCOPED_TRACE(view->busName());
        auto* source = Section<KRVSourceSectionView>(*view, SectionInfo::source);
        ASSERT_NE(source, nullptr);
        QLineEdit* title = source->titleRegion()->textField();
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text().toStdString(), view->bus()->trackAtIndex(0)->name().value_or("?"));

        // The field draws its text and nothing else: hidden, only the text goes.
        const korvo::core::Rect field = source->titleRegion()->titleStringRect();
        const korvo::core::Rect left{field.origin, {field.size.width, 2}}; // above the letters
        title->hide();
        const QImage band = korvo::test::render(*console);
        title->show();
        EXPECT_GT(Ink(shot, field), 8) << "no title written";
        EXPECT_GE(Contrast(shot, field, &band), 4.5) << "a title hard to read on its band";
        for (int y = int(left.origin.y); y < int(left.origin.y + left.size.height); ++y)
            for (int x = int(left.origin.x); x < int(left.origin.x + left.size.width); ++x) {
                EXPECT_EQ(QColor(shot.pixel(x, y)), QColor(band.pixel(x, y))) << x << "," << y;
                EXPECT_LT(QColor(shot.pixel(x, y)).lightness(), 230) << "a white box at " << x << "," << y;
            }

        if (view->groupType() == KRVSkin::outputGroup) {
            auto* volume = Section<KRVOutputVolumeSectionView>(*view, SectionInfo::volume);
            ASSERT_NE(volume, nullptr);
            const std::string shown = volume->shownSourceName();
            EXPECT_TRUE(shown.ends_with("1-2")) << shown;
            const QFontMetricsF metrics(korvo::ui::fontNamed("Helvetica", 10));
            EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(shown)), volume->sourceNameRect().size.width);
            continue;
        }
        // Every input strip, the instrument's among them, routes with its cells.
        auto* volume = Section<KRVInputVolumeSectionView>(*view, SectionInfo::volume);
        ASSERT_NE(volume, nullptr);
        const korvo::core::Rect strip = view->trackViewAtIndex(0)->frame();
        const korvo::core::Rect cells = volume->outputButtons().frame();
        EXPECT_EQ(volume->outputButtons().buttonCount(), 1);
        EXPECT_GE(cells.origin.x, strip.origin.x + 2);
        EXPECT_LE(cells.origin.x + cells.size.width, strip.origin.x + strip.size.width);
        const QColor lit = shot.pixelColor(int(cells.origin.x + 2), int(cells.origin.y + 3));
        EXPECT_GT(lit.green(), lit.red() + 40) << "the routed output's cell is not lit";
    }

    // The device input's and the instrument's sources say where the sound comes from.
    auto* device = Section<KRVAudioSourceView>(*console->busAtIndex(0), SectionInfo::source);
    auto* instrument = Section<KRVMIDISourceView>(*console->busAtIndex(1), SectionInfo::source);
    ASSERT_TRUE(device && instrument);
    for (KRVSourceSectionView* section : {static_cast<KRVSourceSectionView*>(device), static_cast<KRVSourceSectionView*>(instrument)}) {
        const korvo::core::Rect f = section->frame();
        const double b = section->backgroundRenderer()->frame().origin.y;
        EXPECT_GT(Ink(shot, {{f.origin.x + 2, b + 2}, {f.size.width - 4, 14}}), 8) << "a blank source";
        EXPECT_GE(Contrast(shot, {{f.origin.x + 2, b + 2}, {f.size.width - 4, 12}}), 4.5) << "a source hard to read";
    }
    EXPECT_GT(Ink(shot, {{instrument->frame().origin.x + 2, instrument->backgroundRenderer()->frame().origin.y + 15},
                         {21, 16}}),
              8)
        << "no source button";

    // What is written stays inside the strip's border (the strip's first and
    // last columns), and the instrument's name beside its button is whole.
    auto inside = [](const korvo::core::Rect& r, const korvo::core::Rect& strip) {
        return r.origin.x >= strip.origin.x + 1 && r.origin.x + r.size.width <= strip.origin.x + strip.size.width - 1;
    };
    for (KRVInputSourceView* section : {static_cast<KRVInputSourceView*>(device), static_cast<KRVInputSourceView*>(instrument)})
        EXPECT_TRUE(inside(section->sourceTextRect(), section->frame()));
    const korvo::core::Rect name = instrument->sourceNameRect();
    EXPECT_TRUE(inside(name, instrument->frame()));
    EXPECT_GE(name.origin.x, instrument->sourceButton()->frame().origin.x + instrument->sourceButton()->frame().size.width);
    EXPECT_EQ(instrument->sourceName(), "Instrument");
    EXPECT_LE(korvo::ui::textWidth(instrument->sourceName(), instrument->sourceNameAttributes().font), name.size.width);
    EXPECT_GT(Ink(shot, name), 8) << "no instrument name";

    // A send strip without senders says so on two lines, clear of its right edge.
    auto* send = Section<KRVSendSourceView>(*console->busAtIndex(2), SectionInfo::source);
    ASSERT_NE(send, nullptr);
    ASSERT_EQ(send->listedLines(), std::vector<std::string>{"No Input Tracks"});
    const korvo::core::Rect notice = send->noticeRect(send->backgroundRenderer()->frame().origin.y + 2.5);
    EXPECT_TRUE(inside(notice, send->frame()));
    const double right = send->frame().origin.x + send->frame().size.width;
    EXPECT_GT(Ink(shot, {notice.origin, {notice.size.width, 12}}), 8) << "no first line";
    EXPECT_GT(Ink(shot, {{notice.origin.x, notice.origin.y + 12}, {notice.size.width, 12}}), 8) << "no second line";
    EXPECT_EQ(Ink(shot, {{right - 5, notice.origin.y}, {3, 24}}), 0) << "the notice runs into the strip's edge";
}

// Tracks added one by one to an open console widened its window past the
// screen, out of the user's reach (its right edge, the output strip).
TEST_F(ConsoleWindowTest, AddedStripsWidenTheWindowUpToTheScreenThenTheConsoleScrolls)
{
    Open();
    korvo::ui::Window* window = mController->window();
    const QRect room = window->screen()->availableGeometry();
    const int opened = window->width();
    const int rightEdge = room.right() + 1 - (window->frameGeometry().right() - window->geometry().right());
    ASSERT_LT(window->geometry().x() + opened, rightEdge);
    const int added = int(room.width() / 71) + 2;
    for (int i = 0; i < added; ++i) {
        AddInstrument(*mDocument);
        QApplication::processEvents();
        EXPECT_LE(window->geometry().x() + window->width(), rightEdge) << i;
    }
    EXPECT_GT(window->width(), opened);
    EXPECT_EQ(window->geometry().x() + window->width(), rightEdge);
    EXPECT_GT(mController->mixerView->frame().size.width, double(room.width()));
    EXPECT_TRUE(mController->scrollView->horizontalScrollBar()->isVisible());
    korvo::test::saveScreenshot(*window, "console-grown-to-the-screen");
}

// A window opens as wide as its strips, within a minimum and its screen; a
// saved frame is kept, fitted to the screen when it was saved on a larger one. Its scroll bar is dark like the console.
TEST_F(ConsoleWindowTest, ANewWindowIsAsWideAsItsStrips)
{
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const int minimum = KRVMixerDocumentWindowController::kMinimumWindowWidth;
    struct Case {
        const char* name;
        int instruments; // besides the device input
        std::optional<korvo::core::Rect> saved;
        const char* savedMinimum = nullptr; // "Window Min" as edited by hand
    };
    const int many = int(room.width() / 71) + 2;
    const Case cases[] = {
        {"two strips", 0, std::nullopt},
        {"seven strips", 6, std::nullopt},
        {"more strips than the screen holds", many, std::nullopt},
        {"a saved frame", 6, korvo::core::Rect{{40, 40}, {700, 500}}},
        // Saved on a larger screen: fitted to this one, every edge in reach.
        {"a saved frame larger than the screen", 6,
         korvo::core::Rect{{40, 40}, {room.width() + 600.0, room.height() + 300.0}}},
        // A minimum beyond the screen (beyond int even) held the window larger than the screen.
        {"a saved minimum larger than the screen", 6, korvo::core::Rect{{40, 40}, {700, 500}}, "{1e300, 100000}"},
        {"a negative saved minimum", 6, korvo::core::Rect{{40, 40}, {700, 500}}, "{-1e300, -5}"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = TrackDocument::init(mDeviceManager);
        ASSERT_TRUE(document);
        for (int i = 0; i < c.instruments; ++i)
            AddInstrument(*document);
        if (c.saved) { // a document saved with its window's frame, opened again
            const QString file = folder.filePath("saved.trak");
            ASSERT_TRUE(document->writeToFile(file.toStdString()));
            document->stopSession();
            document = TrackDocument::initWithContentsOfFile(file.toStdString());
            ASSERT_TRUE(document && document->data().userData());
            document->data().userData()->set("Window Frame",
                                             korvo::core::String::create(korvo::core::formatRect(*c.saved)));
            if (c.savedMinimum)
                document->data().userData()->set("Window Min", korvo::core::String::create(c.savedMinimum));
        }
        auto controller = std::make_unique<KRVMixerDocumentWindowController>(document);
        controller->showWindow();
        QApplication::processEvents();
        const int width = controller->window()->width();
        const int strips = int(std::ceil(controller->mixerView->frame().size.width));
        ASSERT_EQ(int(controller->mixerView->numBuses()), 2 + c.instruments);
        if (c.saved) {
            EXPECT_EQ(width, std::clamp(int(c.saved->size.width), controller->window()->minimumWidth(), room.width()));
            // Every edge within reach (the decoration's own offset aside).
            const QRect g = controller->window()->geometry();
            EXPECT_GE(g.left(), room.left());
            EXPECT_GE(g.top(), room.top());
            EXPECT_LE(g.height(), room.height());
            const QSize least = controller->window()->minimumSize();
            EXPECT_TRUE(least.width() >= 0 && least.width() <= room.width()) << least.width();
            EXPECT_TRUE(least.height() >= 0 && least.height() <= room.height()) << least.height();
        } else if (c.instruments == 0) {
            EXPECT_LT(strips, minimum);
            EXPECT_EQ(width, minimum);
        } else if (c.instruments == many) {
            EXPECT_GT(strips, room.width());
            EXPECT_EQ(width, room.width());
        } else {
            EXPECT_GT(strips, minimum);
            EXPECT_EQ(width, strips);
        }
        EXPECT_LE(controller->window()->height(), room.height());
        if (c.instruments == many) { // the scroll bar is the console's: dark, its handle plain on it
            QScrollBar* bar = controller->scrollView->horizontalScrollBar();
            ASSERT_TRUE(bar->isVisible());
            const QImage picture = korvo::test::render(*bar);
            int groove = 0, handle = 255;
            for (int x = 0; x < picture.width(); ++x) // the handle's inset leaves the top rows to the groove
                groove = std::max({groove, picture.pixelColor(x, 0).lightness(), picture.pixelColor(x, 1).lightness()});
            // Scrolled to the start, with most strips in view, the handle covers the bar's second quarter.
            for (int x = picture.width() / 4; x < picture.width() / 2; ++x)
                handle = std::min(handle, picture.pixelColor(x, picture.height() / 2).lightness());
            EXPECT_LT(groove, 50) << "a light bar under a dark console";
            EXPECT_GT(handle, groove + 25) << "no handle to be seen";
        }
        controller.reset();
        document->stopSession();
    }
}

// In a narrow window the recording message cut the engine's text off in the
// middle of a letter. Short of room, the engine's text ends in an ellipsis
// and the recording message and the overload count read whole; no two texts
// overlap.
TEST_F(ConsoleWindowTest, TheStatusTextsOfANarrowWindowNeitherClipNorOverlap)
{
    auto document = TrackDocument::init(mDeviceManager); // the device input and the output: two strips
    ASSERT_TRUE(document);
    auto controller = std::make_unique<KRVMixerDocumentWindowController>(document);
    controller->showWindow();
    QApplication::processEvents();
    ASSERT_EQ(controller->window()->width(), KRVMixerDocumentWindowController::kMinimumWindowWidth);
    controller->handleEngineStarted();
    controller->updateStatusWithImage(3); // the running engine's picture, as its timer sets it
    controller->showRecordingMessage(std::nullopt);
    controller->handleOverload();
    QApplication::processEvents();
    // The texts are laid out in the window as it is; they do not push it wider.
    EXPECT_EQ(controller->window()->width(), KRVMixerDocumentWindowController::kMinimumWindowWidth);

    QLabel* engine = controller->engineStateText;
    QLabel* recording = controller->recordingStateText;
    QPushButton* overload = controller->overloadButton;
    QWidget* bar = engine->parentWidget();
    ASSERT_TRUE(recording->isVisible() && overload->isVisible());
    const QRect picture = controller->engineStateButton->geometry();
    const std::vector<QRect> parts{picture, engine->geometry(), recording->geometry(), overload->geometry()};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_TRUE(bar->rect().contains(parts[i])) << i;
        for (std::size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_FALSE(parts[i].intersects(parts[j])) << i << " " << j;
    }
    EXPECT_GE(recording->contentsRect().width(), recording->fontMetrics().horizontalAdvance(recording->text()));
    const int whole = engine->fontMetrics().horizontalAdvance(engine->text());
    EXPECT_LT(engine->contentsRect().width(), whole); // the case at hand: the engine's text gives way

    // The engine's text is drawn elided: it ends in the ellipsis' dots, lit
    // only in a thin band on the baseline, where a cut text ends in part of a
    // letter.
    const QImage image = korvo::test::render(*bar);
    korvo::test::saveScreenshot(*controller->window(), "narrow-window");
    const QRect area = engine->geometry();
    auto lit = [&](int x, int y) { return image.pixelColor(x, y).lightness() > 120; };
    int lastLit = -1;
    for (int x = area.left(); x <= area.right(); ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (lit(x, y))
                lastLit = x;
    ASSERT_GE(lastLit, area.left() + area.width() / 2);
    int top = area.bottom(), bottom = area.top();
    for (int x = lastLit - 8; x <= lastLit; ++x)
        for (int y = area.top(); y <= area.bottom(); ++y)
            if (lit(x, y)) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_LE(bottom - top, 3) << "the text ends in part of a letter";
    controller.reset();
    document->stopSession();
}

// The device went away while the save panel asked for a recording's file: the
// start was refused and the Rec button disabled, but drawn as an enabled one
// (turned off after it was disabled, its label took the enabled colour), so
// clicks that do nothing met a button that looked as if they would.
TEST_F(ConsoleWindowTest, TheRecButtonOfAStartRefusedAsTheDeviceWentLooksDisabled)
{
    modeltest::ScopedDefaults clean({"Auto Recording Key", "Recording Format Key"});
    QTemporaryDir folder;
    korvo::app::UserDefaults::standard().setBool("Auto Recording Key", false);
    korvo::app::UserDefaults::standard().setInteger("Recording Format Key", 3);
    Open();
    MixerView* console = mController->mixerView;
    auto* output =
        Section<KRVOutputVolumeSectionView>(*console->viewForBus(mDocument->firstMasterBus()), SectionInfo::volume);
    ASSERT_NE(output, nullptr);
    KRVRecordButton& rec = output->recordButton();
    ASSERT_TRUE(korvo::app::runUntil([&] { return rec.isEnabled(); }, std::chrono::seconds(5)));
    mDocument->recorder().stopMeterTimer();
    auto status = [&] { return mController->engineStateText->text().toStdString(); };
    auto drawn = [&] {
        console->repaint();
        QApplication::processEvents();
        const korvo::core::Rect f = rec.frame();
        const QPointF a = console->toWidgetPoint(f.origin);
        const QPointF b = console->toWidgetPoint({f.origin.x + f.size.width, f.origin.y + f.size.height});
        return korvo::test::render(*console).copy(QRectF(a, b).normalized().toAlignedRect());
    };

    // A panel that asks while the device goes away, and then is answered.
    class AwayPanel : public DocumentServices {
    public:
        explicit AwayPanel(std::function<void()> meanwhile) : meanwhile_(std::move(meanwhile))
        {
            previous_ = DocumentServices::install(this);
        }
        ~AwayPanel() override { DocumentServices::install(previous_); }
        void beginRecordingSavePanel(TrackDocument&, const std::string&, const std::string&,
                                     std::function<void(int, const std::filesystem::path&)> done) override
        {
            meanwhile_();
            done(1, path);
        }
        std::filesystem::path path;

    private:
        std::function<void()> meanwhile_;
        DocumentServices* previous_ = nullptr;
    } panel([&] {
        mDevice->device().setPresent(false);
        ASSERT_TRUE(korvo::app::runUntil([&] { return status() == "Audio Engine Stopped"; }, std::chrono::seconds(5)));
    });
    panel.path = std::filesystem::path(folder.path().toStdString()) / "Refused.caf";

    rec.setState(1); // as the click leaves it
    output->recordTrack(&rec);
    QApplication::processEvents();
    EXPECT_FALSE(mDocument->recorder().isRecording());
    EXPECT_FALSE(std::filesystem::exists(panel.path));
    EXPECT_FALSE(rec.isEnabled());
    EXPECT_EQ(rec.state(), 0);
    EXPECT_LT(rec.labelColor().alpha(), 1.0);
    const QImage refused = drawn();
    korvo::test::saveScreenshot(*mController->window(), "refused");
    // The look of a button disabled while off.
    rec.setEnabled(true);
    const QImage enabled = drawn();
    rec.setEnabled(false);
    EXPECT_EQ(refused, drawn()) << "the refused button is drawn as a disabled one";
    EXPECT_NE(refused, enabled);

    mDevice->device().setPresent(true);
    ASSERT_TRUE(korvo::app::runUntil([&] { return status() == "Audio Engine Running"; }, std::chrono::seconds(5)));
    EXPECT_TRUE(rec.isEnabled());
}

// The track name written on a bus's title band is a read-only text field,
// which took every click on the band: a click there selected nothing, and a
// double click did not open the bus's sheet. The clicks are the console's.
TEST_F(ConsoleWindowTest, ClicksOnABusTitleSelectTheBusAndADoubleClickOpensItsSheet)
{
    Open();
    MixerView& console = *mController->mixerView;
    korvo::ui::Window& window = *mController->window();
    // Where a click on the middle of the bus's title band lands, as the window routes it.
    const auto titleOf = [&](KRVBusView& view) {
        const korvo::core::Rect title = view.titleAreaRenderer()->frame();
        const QPoint inWindow = console.mapTo(
            &window,
            console.toWidgetPoint({title.origin.x + title.size.width / 2, title.origin.y + title.size.height / 2})
                .toPoint());
        QWidget* hit = window.childAt(inWindow);
        return std::pair{hit, hit ? hit->mapFrom(&window, inWindow) : QPoint()};
    };
    for (KRVBusView* view : {console.viewForBus(mDocument->inputBusAtIndex(0)),
                             console.viewForBus(mDocument->inputBusAtIndex(1)),
                             console.viewForBus(mDocument->sendBusAtIndex(0))}) {
        ASSERT_TRUE(view);
        SCOPED_TRACE(view->busName());
        const auto [hit, at] = titleOf(*view);
        ASSERT_EQ(hit, &console) << (hit ? hit->metaObject()->className() : "nothing");
        QTest::mouseClick(hit, Qt::LeftButton, {}, at);
        EXPECT_EQ(console.selectedBusView(), view);
    }
    KRVBusView& send = *console.viewForBus(mDocument->sendBusAtIndex(0));
    const auto [hit, at] = titleOf(send);
    QTest::mouseDClick(hit, Qt::LeftButton, {}, at);
    QApplication::processEvents();
    korvo::ui::Window* sheet = korvo::ui::attachedSheet(window);
    ASSERT_NE(sheet, nullptr) << "no sheet";
    korvo::ui::endSheet(*sheet, korvo::ui::sheetResponse::cancel);
}

// Regression: a value typed into a strip's field and entered with Return was
// read again from the field when the field lost the focus, by then the text
// the field shows at its precision: 0.25 typed as pan became 0.2 with the next
// click elsewhere, in the sound and in the saved document, and the document
// was marked changed though nothing had been. Leaving a field without typing
// changes nothing either: a pan of 0.37 set with the knob stays 0.37 after a
// click into its field (which shows 0.4) and out.
TEST_F(ConsoleWindowTest, ATypedValueIsRoundedToItsFieldsPrecisionWhenTheFieldLosesTheFocus)
{
    enum class Field { pan, level, distance, width };
    const struct {
        const char* what;
        std::int64_t outputChannels;
        Field field;
        const char* typed; // nullptr: the field is only visited
        double value;      // what the model holds after Return
        const char* shown; // what the field shows then
        const char* savedKey;
    } cases[] = {
        {"pan on the knob", 2, Field::pan, "0.25", 0.25, "0.2", "pan azimuth"},
        {"pan set with the knob, field visited", 2, Field::pan, nullptr, 0.37, "0.4", "pan azimuth"},
        {"level", 2, Field::level, "-3.25", std::pow(10.0, -3.25 / 20), nullptr, "volume"},
        {"surround angle", 6, Field::pan, "-47.125", -47.125 / 180, "-47.12", "pan azimuth"},
        {"surround distance", 6, Field::distance, "0.9066", 0.9066, "0.907", "pan distance"},
        {"surround width", 6, Field::width, "0.375", 0.375, "0.38", "pan angle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mController.reset();
        UseOneOutputOf(c.outputChannels);
        Open();
        Track& track = *mDocument->inputBusAtIndex(0)->trackAtIndex(0);
        KRVPannerSectionView* panner = PannerOfFirstInput();
        KRVVolumeSectionView* volume = VolumeOfFirstInput();
        ASSERT_TRUE(panner && volume);
        ASSERT_EQ(panner->uses3DPanner(), c.outputChannels > 2);
        QLineEdit* field = c.field == Field::pan        ? panner->panField()
                           : c.field == Field::level    ? &volume->levelField()
                           : c.field == Field::distance ? panner->distanceField()
                                                        : panner->widthField();
        ASSERT_NE(field, nullptr);
        const auto value = [&] {
            switch (c.field) {
            case Field::pan: return double(track.azimuth());
            case Field::level: return double(track.volume());
            case Field::distance: return double(track.distance());
            case Field::width: return double(track.panAngleWidth());
            }
            return 0.0;
        };

        if (c.typed) {
            TypeInto(*field, c.typed);
        } else {
            ASSERT_NE(panner->knob(), nullptr);
            panner->knob()->setValue(c.value); // as a drag leaves it
            panner->panChanged(panner->knob());
            ClickInto(*field);
        }
        EXPECT_NEAR(value(), c.value, 1e-6);
        if (c.shown) {
            EXPECT_EQ(field->text().toStdString(), c.shown);
        }
        mDocument->updateChangeCount(TrackDocument::Change::cleared);

        ClickTheBackground();
        EXPECT_FALSE(field->hasFocus());
        EXPECT_NEAR(value(), c.value, 1e-6);
        EXPECT_FALSE(mDocument->isDocumentEdited());
        const std::vector<double> saved = SavedReals(c.savedKey);
        ASSERT_FALSE(saved.empty());
        EXPECT_NEAR(saved.front(), c.value, 1e-6); // the input strip's, saved first
    }
}

// Regression: the surround panner's fields (34 and 25 points wide, 26 in a
// collapsed strip) scrolled a value wider than themselves to its end, so an
// angle of -120 read "120.00", the opposite side, and a distance of 1 read
// ".000". Each value shows whole: its text is the value's, and the field's
// picture holds all of it, as wide as the text is drawn in the field's font.
// The width field's label, "↔:", was drawn as an ellipsis.
TEST_F(ConsoleWindowTest, ASurroundPannerFieldHidesTheFirstCharactersOfItsValue)
{
    UseOneOutputOf(6);
    Open();
    KRVPannerSectionView* panner = PannerOfFirstInput();
    ASSERT_NE(panner, nullptr);
    ASSERT_TRUE(panner->uses3DPanner());
    KRVBusView& strip = *mController->mixerView->viewForBus(mDocument->inputBusAtIndex(0));
    enum class Field { angle, distance, width };
    const struct {
        const char* what;
        bool collapsed;
        Field field;
        const char* typed; // nullptr: the field as it shows the track's value
        const char* shown;
    } cases[] = {
        {"the default distance", false, Field::distance, nullptr, "1.000"},
        {"the default width", false, Field::width, nullptr, "1.00"},
        {"an angle of -120", false, Field::angle, "-120", "-120.00"},
        {"a distance below 1", false, Field::distance, "0.906", "0.906"},
        {"an angle of 90, collapsed", true, Field::angle, "90", "90.00"},
        {"an angle of -120, collapsed", true, Field::angle, "-120", "-120.00"},
        {"the distance, collapsed", true, Field::distance, "1", "1.000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (strip.isCollapsed() != c.collapsed) {
            strip.setCollapsed(c.collapsed);
            QApplication::processEvents();
        }
        QLineEdit* field = c.field == Field::angle      ? panner->panField()
                           : c.field == Field::distance ? panner->distanceField()
                                                        : panner->widthField();
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->isVisible());
        if (c.typed)
            TypeInto(*field, c.typed);
        ClickTheBackground();
        ASSERT_EQ(field->text().toStdString(), c.shown);

        // The columns the text's letters colour: the field alone is drawn on a
        // see-through ground of black at alpha 90, the letters light and opaque.
        const QImage picture = korvo::test::render(*field);
        int first = picture.width(), last = -1;
        for (int x = 0; x < picture.width(); ++x)
            for (int y = 0; y < picture.height(); ++y)
                if (const QColor p = picture.pixelColor(x, y); p.alpha() > 110 && qGray(p.rgb()) > 60) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        ASSERT_LE(first, last) << "no text drawn";
        const int drawn = QFontMetrics(field->font()).tightBoundingRect(field->text()).width();
        EXPECT_GE(first, 1);
        EXPECT_LE(last, picture.width() - 2);
        EXPECT_GE(last - first + 1, drawn - 2) << "field " << picture.width() << " wide, text " << drawn;
        EXPECT_GE(field->font().pixelSize(), 6);
    }
    korvo::test::saveScreenshot(*mController->window(), "surround-fields-collapsed");
    strip.setCollapsed(false);
    QApplication::processEvents();
    korvo::test::saveScreenshot(*mController->window(), "surround-fields");

    // The fields' labels end in their colon, whatever face draws the symbols:
    // the last columns a label marks hold two marks one above the other. The
    // width's arrow, wider than its place in most faces, was cut to an
    // ellipsis (marks on one line).
    const auto isLabel = [](std::string_view text) {
        return text == "\u2220:" || text == "\u0394:" || text == "\u2194:";
    };
    std::vector<std::pair<std::string, QRect>> labels;
    korvo::ui::Graphics::setTextObserver([&](std::string_view text, const QRectF& where, const QColor&) {
        if (isLabel(text))
            labels.emplace_back(std::string(text), where.toAlignedRect());
        return true;
    });
    const QImage with = korvo::test::render(*mController->window());
    korvo::ui::Graphics::setTextObserver(
        [&](std::string_view text, const QRectF&, const QColor&) { return !isLabel(text); });
    const QImage without = korvo::test::render(*mController->window());
    korvo::ui::Graphics::setTextObserver(nullptr);
    ASSERT_EQ(labels.size(), 3u);
    for (const auto& [text, where] : labels) {
        SCOPED_TRACE(text);
        const QRect r = where & with.rect();
        const auto marked = [&](int x, int y) { return with.pixel(x, y) != without.pixel(x, y); };
        int last = -1;
        for (int x = r.left(); x <= r.right(); ++x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (marked(x, y))
                    last = x;
        ASSERT_GE(last, 0) << "nothing drawn";
        int runs = 0;
        bool inRun = false;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const bool m = marked(last, y) || (last > r.left() && marked(last - 1, y));
            runs += m && !inRun;
            inRun = m;
        }
        EXPECT_GE(runs, 2) << "the label does not end in its colon";
    }
}
