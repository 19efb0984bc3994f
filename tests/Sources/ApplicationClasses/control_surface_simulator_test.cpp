// The control-surface simulator: the commands its controls send, what it
// answers as a surface, a mute button that mutes a strip of a real console in
// what the device plays, and the strip controls' own ranges both ways.

#include "support/AuxWindowsTestSupport.h"

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/ControlSurfaceManager.h"
#include "Sources/ApplicationClasses/ControlSurfaceSimController.h"
#include "Sources/ApplicationClasses/QuilletApp.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/MixerView/PanAndVolume/KRVVolumeSectionView.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "platform/ui/Control.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <tuple>

namespace korvo::shell {
namespace {

using Sent = std::tuple<std::int64_t, std::int64_t, double>;

QWidget* Tagged(QWidget* box, int tag)
{
    for (QWidget* w : box->findChildren<QWidget*>())
        if (ui::tag(w) == tag && (dynamic_cast<QPushButton*>(w) || dynamic_cast<QSlider*>(w)))
            return w;
    return nullptr;
}

class Simulator : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        sim_ = std::make_unique<ControlSurfaceSimController>(&manager_);
        sim_->commandSink = [this](std::int64_t c, std::int64_t s, double v) { sent_.emplace_back(c, s, v); };
    }
    void TearDown() override
    {
        sim_.reset();
        test::OffscreenTest::TearDown();
    }
    KeyMappingManager keys_;
    ControlSurfaceManager manager_{keys_, {}, {}};
    std::unique_ptr<ControlSurfaceSimController> sim_;
    std::vector<Sent> sent_;
};

TEST_F(Simulator, ControlsSendTheirCommandsForTheirStrips)
{
    EXPECT_EQ(manager_.controlSurface(), sim_.get());
    struct Case {
        QGroupBox* box;
        int tag;
        Sent expected;
    };
    const Case cases[] = {
        {sim_->recMuteSoloGroup, 13, {1001, 3, 1.0}},
        {sim_->recMuteSoloGroup, 23, {1002, 3, 1.0}},
        {sim_->recMuteSoloGroup, 3, {1003, 3, 1.0}},
        {sim_->selectionGroup, 5, {1000, 5, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        sent_.clear();
        auto* button = dynamic_cast<QPushButton*>(Tagged(c.box, c.tag));
        ASSERT_TRUE(button);
        button->click();
        ASSERT_EQ(sent_.size(), 1u);
        EXPECT_EQ(sent_[0], c.expected);
    }
    // The sliders: volume at first, pan in pan mode, volume again after.
    auto* slider = dynamic_cast<QSlider*>(Tagged(sim_->panGroup, 2));
    ASSERT_TRUE(slider);
    EXPECT_FALSE(sim_->isPanning);
    sent_.clear();
    slider->setValue(40);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], Sent(1005, 2, 40.0));
    sim_->panStateButton->click();
    EXPECT_TRUE(sim_->isPanning);
    EXPECT_FALSE(sim_->volumeStateButton->isChecked());
    slider->setValue(60);
    EXPECT_EQ(sent_.back(), Sent(1004, 2, 60.0));
    sim_->volumeStateButton->click();
    slider->setValue(70);
    EXPECT_EQ(sent_.back(), Sent(1005, 2, 70.0));
    sim_->writeToDisplay("Strip 3 muted");
    sim_->window()->orderFront();
    test::saveScreenshot(*sim_->window(), "simulator");
}

TEST_F(Simulator, AnswersAsASurface)
{
    bool writeable = false;
    double lo = -5, hi = -5;
    sim_->getCmdInfo(1001, 3, writeable, lo, hi);
    EXPECT_TRUE(writeable);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 1.0);
    sim_->getCmdInfo(1005, 4, writeable, lo, hi);
    EXPECT_TRUE(writeable);
    EXPECT_EQ(hi, 100.0);
    lo = hi = -5;
    sim_->getCmdInfo(1001, 42, writeable, lo, hi);
    EXPECT_FALSE(writeable);
    EXPECT_EQ(lo, -5.0);

    sim_->writeValue(1001, 3, 1.0);
    EXPECT_TRUE(dynamic_cast<QPushButton*>(Tagged(sim_->recMuteSoloGroup, 13))->isChecked());
    sent_.clear();
    sim_->writeValue(1005, 2, 30.0); // shown, not sent back
    EXPECT_EQ(dynamic_cast<QSlider*>(Tagged(sim_->panGroup, 2))->value(), 30);
    EXPECT_TRUE(sent_.empty());
    sim_->writeValue(1001, 42, 1.0); // no control: nothing

    // Another surface registered later stays registered when the simulator goes.
    struct Other : ControlSurface {
        void writeValue(std::int64_t, std::int64_t, double) override {}
        void getCmdInfo(std::int64_t, std::int64_t, bool&, double&, double&) override {}
    };
    auto other = std::make_shared<Other>();
    manager_.registerControlSurface(other);
    sim_.reset();
    EXPECT_EQ(manager_.controlSurface(), other.get());
}

// End to end: button 13 of the simulator mutes the fourth strip (specifier
// 3) of the console of the current document, which the device then no longer
// plays.
class SimulatorOnAConsole : public documenttest::DocumentSession {
protected:
    void TearDown() override
    {
        sim_.reset();
        if (document_)
            controller_.closeDocument(document_);
        app::processPendingEvents();
        documenttest::DocumentSession::TearDown();
    }
    float Played(TrackDocument& document)
    {
        const auto samples = Render(document);
        return samples.empty() ? 0.0f : samples.back();
    }
    // A document of four generators at the levels, shown in its console,
    // with the simulator as the application's surface.
    std::shared_ptr<TrackDocument> OpenConsole()
    {
        auto document = NewDocument();
        if (!document)
            return nullptr;
        for (float level : {0.0625f, 0.125f, 0.25f, 0.5f})
            if (!AddGenerator(*document, level))
                return nullptr;
        controller_.documentWindowFactory = [](const std::shared_ptr<TrackDocument>& d, const std::string& name) {
            auto window = std::make_unique<KRVMixerDocumentWindowController>(d);
            window->window()->setTitle(name);
            return window;
        };
        controller_.addDocument(document, std::nullopt);
        document_ = document.get();
        application_.setSurfaceManager(std::make_unique<ControlSurfaceManager>(controller_.keyManager()));
        sim_ = std::make_unique<ControlSurfaceSimController>(application_.surfaceManager());
        sim_->commandSink = [this](std::int64_t c, std::int64_t s, double v) {
            application_.handleRemoteCommand(std::int32_t(c), std::int32_t(s), v);
        };
        return document;
    }
    MixerView* Console()
    {
        auto* window = dynamic_cast<KRVMixerDocumentWindowController*>(controller_.windowControllerOfDocument(document_));
        return window ? window->mixerView : nullptr;
    }
    // The console's control of a strip action (1 fader, 2 pan knob, 5 mute).
    template <class Control>
    Control* ConsoleControl(std::uint32_t action, std::int64_t strip)
    {
        MixerView* console = Console();
        return console ? dynamic_cast<Control*>(console->objectForCommand(1, action, strip).control) : nullptr;
    }
    AppController controller_;
    QuilletApp application_{controller_};
    TrackDocument* document_ = nullptr;
    std::unique_ptr<ControlSurfaceSimController> sim_;
};

TEST_F(SimulatorOnAConsole, MuteButtonMutesTheStripInWhatThedevicePlays)
{
    auto document = OpenConsole();
    ASSERT_TRUE(document);
    EXPECT_NEAR(Played(*document), 0.9375f, 1e-4);
    ASSERT_EQ(controller_.currentDocument(), document_);
    ASSERT_TRUE(application_.surfaceManager()->bindingForCommand(1001));

    auto* mute = dynamic_cast<QPushButton*>(Tagged(sim_->recMuteSoloGroup, 13));
    ASSERT_TRUE(mute);
    mute->click();
    Track* fourth = document->inputBusAtIndex(3)->trackAtIndex(0).get();
    EXPECT_TRUE(fourth->isMuted());
    EXPECT_NEAR(Played(*document), 0.4375f, 1e-4);
    mute->click();
    EXPECT_FALSE(fourth->isMuted());
    EXPECT_NEAR(Played(*document), 0.9375f, 1e-4);
}

// A strip's mute button and fader take surface values and send changes back
// each in its own range: a volume slider moved after the mute button was
// pressed (on a console whose section kept one binding for both) set the
// fader from the slider's 0..100 as if it were the button's 0..1, so half
// way up jumped the strip to +6 dB; and a mute clicked on the console moved
// the slider to the bottom.
TEST_F(SimulatorOnAConsole, MuteAndVolumeOfAStripKeepTheirOwnRanges)
{
    auto document = OpenConsole();
    ASSERT_TRUE(document);
    Track* first = document->inputBusAtIndex(0)->trackAtIndex(0).get();
    auto* slider = dynamic_cast<QSlider*>(Tagged(sim_->panGroup, 0));
    auto* mute = dynamic_cast<QPushButton*>(Tagged(sim_->recMuteSoloGroup, 10));
    ASSERT_TRUE(slider && mute);

    slider->setValue(50); // the fader half way: the square root of 2, halved
    EXPECT_NEAR(first->volume(), 0.5f, 1e-5);
    mute->click();
    mute->click();
    EXPECT_FALSE(first->isMuted());
    slider->setValue(25);
    EXPECT_NEAR(first->volume(), 0.125f, 1e-5);
    EXPECT_NEAR(Played(*document), 0.0625f * 0.125f + 0.875f, 1e-4);

    // The console's own changes come back to the control they belong to.
    auto* consoleMute = ConsoleControl<KRVLabelButton>(5, 0);
    auto* fader = ConsoleControl<KRVVolumeSlider>(1, 0);
    ASSERT_TRUE(consoleMute && fader);
    consoleMute->setState(1);
    consoleMute->target()->performControlAction("muteTrack:", consoleMute);
    EXPECT_TRUE(first->isMuted());
    EXPECT_TRUE(mute->isChecked());
    EXPECT_EQ(slider->value(), 25);
    fader->setValue(fader->maxValue() * 0.75);
    fader->target()->performControlAction("changeVolume:", fader);
    EXPECT_EQ(slider->value(), 75);
    EXPECT_TRUE(mute->isChecked());
}

// A level typed into a strip's level field reaches the surface as a fader
// drag does: the track and the strip took the typed level, but the surface's
// slider stayed where it was, so the two showed different levels.
TEST_F(SimulatorOnAConsole, ALevelTypedIntoAStripsFieldMovesTheSurfacesSlider)
{
    auto document = OpenConsole();
    ASSERT_TRUE(document);
    Track* fourth = document->inputBusAtIndex(3)->trackAtIndex(0).get();
    auto* slider = dynamic_cast<QSlider*>(Tagged(sim_->panGroup, 3));
    auto* fader = ConsoleControl<KRVVolumeSlider>(1, 3);
    ASSERT_TRUE(slider && fader);
    auto* section = dynamic_cast<KRVVolumeSectionView*>(fader->target());
    ASSERT_TRUE(section);
    // The share of the slider's height that its picture fills in the accent
    // colour (the groove below the handle).
    auto filled = [slider] {
        const QImage image = test::render(*slider);
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            const QColor c = image.pixelColor(image.width() / 2, y);
            if (c.blue() > c.red() + 60)
                ++n;
        }
        return double(n) / image.height();
    };
    sim_->window()->orderFront();
    app::processPendingEvents();
    slider->setValue(80); // the surface moves the strip first: both agree
    EXPECT_NEAR(fader->value(), 0.8 * std::sqrt(2.0), 1e-6);
    const double high = filled();
    EXPECT_GT(high, 0.5);

    QLineEdit& field = section->levelField();
    field.selectAll();
    QTest::keyClicks(&field, "-20");
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_NEAR(fourth->volume(), 0.1f, 1e-5); // -20 dB
    EXPECT_EQ(field.text().toStdString(), "-20.0");
    // The fader at the square root of 0.1: 22.4% of its travel (to the square root of 2).
    EXPECT_EQ(slider->value(), 22);
    const double low = filled(); // 22 of 80 of the fill (less the handle's part)
    EXPECT_GT(low, 0.1);
    EXPECT_LT(low, high / 2) << "the surface's picture stayed as it was";
    test::saveScreenshot(*sim_->window(), "typed-minus-20");
}

// A surface's pan control sweeps the knob's whole range, hard left to hard
// right, and the knob's turns come back in the surface's range: the slider's
// 0..100 reached the knob unmapped, so anything above 1 panned hard right,
// and a turned knob sent a value made with no range at all.
TEST_F(SimulatorOnAConsole, PanSliderSweepsTheKnobsRange)
{
    auto document = OpenConsole();
    ASSERT_TRUE(document);
    Track* second = document->inputBusAtIndex(1)->trackAtIndex(0).get();
    auto* slider = dynamic_cast<QSlider*>(Tagged(sim_->panGroup, 1));
    ASSERT_TRUE(slider);
    sim_->setPanMode({});

    const std::pair<int, float> cases[] = {{50, 0.0f}, {100, 1.0f}, {0, -1.0f}, {75, 0.5f}};
    for (const auto& [position, pan] : cases) {
        slider->setValue(position);
        EXPECT_NEAR(second->pan(), pan, 1e-5) << position;
    }

    auto* knob = ConsoleControl<KRVLimitedPannerKnob>(2, 1);
    ASSERT_TRUE(knob);
    knob->setValue(-0.5);
    knob->target()->performControlAction("panChanged:", knob);
    EXPECT_NEAR(second->pan(), -0.5f, 1e-5);
    EXPECT_EQ(slider->value(), 25);
}

// The select buttons select the bus of the console strip they stand for: the
// command reached the console under an operation it did not have, and the
// console could not tell which strip the surface addressed.
TEST_F(SimulatorOnAConsole, SelectButtonsSelectTheirStripsBus)
{
    auto document = OpenConsole();
    ASSERT_TRUE(document);
    MixerView* console = Console();
    ASSERT_TRUE(console);
    for (int strip : {1, 3, 0}) {
        auto* select = dynamic_cast<QPushButton*>(Tagged(sim_->selectionGroup, strip));
        ASSERT_TRUE(select);
        select->click();
        KRVTrackView* view = console->viewForTrack(console->trackAtIndex(std::uint64_t(strip)));
        ASSERT_TRUE(view);
        EXPECT_EQ(console->selectedBusView(), view->busView()) << strip;
    }
}

} // namespace
} // namespace korvo::shell
