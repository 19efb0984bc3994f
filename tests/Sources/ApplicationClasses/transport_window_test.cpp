// The transport window on a document's session: the disabled state, play
// while the engine is stopped, the engine's stop and start, text that is no
// number, the tempo in the user's number format, a MIDI clock source it
// follows, and the learn of its controls.

#include "support/AuxWindowsTestSupport.h"

#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/ApplicationClasses/TransportWindowController.h"
#include "Sources/MixerView/Controls/KRVSmallControls.h"
#include "Sources/MixerView/Controls/MixerTextButton.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "engine/CAEClock.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAESession.h"
#include "platform/core/HostTime.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QLocale>
#include <QTest>

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>

namespace korvo::shell {
namespace {

using auxtest::pumpUntil;

class TransportWindow : public documenttest::DocumentSession {
protected:
    void TearDown() override
    {
        window_.reset();
        app::processPendingEvents();
        documenttest::DocumentSession::TearDown();
    }
    TransportWindowController& Open(TrackDocument& document)
    {
        window_ = std::make_unique<TransportWindowController>(document, nullptr);
        window_->window()->orderFront();
        return *window_;
    }
    static void Choose(TransportWindowController& w, int tag)
    {
        ASSERT_TRUE(w.clockSourcePopup->selectItemWithTag(tag));
        w.clockSourceChanged();
    }
    static std::string Text(QWidget* w)
    {
        if (auto* field = dynamic_cast<QLineEdit*>(w))
            return field->text().toStdString();
        if (auto* button = dynamic_cast<QAbstractButton*>(w))
            return button->text().toStdString();
        return {};
    }
    CAESession* Session(TrackDocument& d) { return d.firstMasterBus()->getSession(); }

    test::ScriptedPresenter presenter_;
    std::unique_ptr<TransportWindowController> window_;
};

TEST_F(TransportWindow, DisabledShowsTheStartAndExplainsTheDisabledControls)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto& w = Open(*document);
    EXPECT_EQ(w.clockSourcePopup->titleOfSelectedItem(), "Disabled");
    EXPECT_EQ(w.clockSourcePopup->itemAtIndex(2)->title(), "Internal");
    EXPECT_EQ(Text(w.transportTextField), "1.1.000");
    EXPECT_EQ(w.window()->title(), document->displayName() + ": Transport Window");
    const std::string suffix = " (Disabled because there is no clock source.)";
    for (QWidget* control : std::initializer_list<QWidget*>{w.bpmSlider, w.tapTempoButton, w.bpmTextField,
                                                            w.restartButton, w.playPauseButton}) {
        SCOPED_TRACE(control->toolTip().toStdString());
        EXPECT_FALSE(control->isEnabled());
        const std::string tip = control->toolTip().toStdString();
        ASSERT_GE(tip.size(), suffix.size());
        EXPECT_EQ(tip.substr(tip.size() - suffix.size()), suffix);
    }
    test::saveScreenshot(*w.window(), "disabled");
}

TEST_F(TransportWindow, PlayArmsWhileTheEngineIsStoppedAndPausesOnceItStarts)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto& w = Open(*document);
    Choose(w, TransportWindowController::internalSource);
    ASSERT_TRUE(w.clock());
    EXPECT_TRUE(w.bpmSlider->isEnabled());
    ASSERT_FALSE(Session(*document)->IsRunning());

    w.togglePlayPause();
    EXPECT_EQ(Text(w.playPauseButton), "Armed");
    EXPECT_EQ(w.playState(), TransportWindowController::armed);
    EXPECT_FALSE(w.clock()->IsRunning());
    test::saveScreenshot(*w.window(), "armed");

    Render(*document); // starts the engine: the clock starts with it
    ASSERT_TRUE(pumpUntil([&] { return w.playState() == TransportWindowController::playing; }));
    EXPECT_EQ(Text(w.playPauseButton), "Pause");
    EXPECT_TRUE(w.clock()->IsRunning());
    EXPECT_TRUE(w.isDisplayTimerRunning());
    Render(*document);
    ASSERT_TRUE(pumpUntil([&] { return Text(w.transportTextField) != "1.1.000"; }));
    test::saveScreenshot(*w.window(), "playing");

    // The engine stops under the running clock: armed, and it starts again with the engine.
    document->stopSession();
    ASSERT_TRUE(pumpUntil([&] { return w.playState() == TransportWindowController::armed; }));
    EXPECT_FALSE(w.isDisplayTimerRunning());
    Render(*document);
    EXPECT_TRUE(pumpUntil([&] { return w.playState() == TransportWindowController::playing; }));

    // Pause.
    w.togglePlayPause();
    EXPECT_EQ(Text(w.playPauseButton), "Play");
    EXPECT_FALSE(w.clock()->IsRunning());
}

// A pause showed where the clock had last started (1.1.000 after a restart, or
// the position of the last resume: a jump back) although the clock stopped,
// and resumes, where it was.
TEST_F(TransportWindow, APauseShowedWhereTheClockLastStartedNotWhereItStopped)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto& w = Open(*document);
    Choose(w, TransportWindowController::internalSource);
    CAEClock* clock = w.clock();
    ASSERT_TRUE(clock);
    Render(*document);
    const auto position = [&] {
        std::uint32_t bar = 0;
        std::uint16_t beat = 0, subbeat = 0;
        clock->GetCurrentBarBeat(&bar, &beat, &subbeat);
        char text[32];
        std::snprintf(text, sizeof text, "%u.%u.%03u", bar, unsigned(beat), unsigned(subbeat));
        return std::string(text);
    };
    std::string paused = "1.1.000";
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        w.togglePlayPause();
        ASSERT_TRUE(pumpUntil([&] { return w.playState() == TransportWindowController::playing; }));
        for (int i = 0; i < 40; ++i) // about a second and a half
            Render(*document);
        w.togglePlayPause();
        ASSERT_TRUE(pumpUntil([&] { return w.playState() == TransportWindowController::stopped; }));
        ASSERT_FALSE(clock->IsRunning());
        EXPECT_NE(position(), paused) << "the clock did not move";
        EXPECT_EQ(Text(w.transportTextField), position());
        paused = position();
    }
}

TEST_F(TransportWindow, TextThatIsNoNumberRestoresItsFieldWithAMessage)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto& w = Open(*document);
    Choose(w, TransportWindowController::internalSource);
    CAEClock* clock = w.clock();
    ASSERT_TRUE(clock);
    struct Case {
        QLineEdit* field;
        const char* typed;
        const char* shown; // afterwards
        bool message;
    };
    const Case cases[] = {
        {w.bpmTextField, "fast", "120", true},
        {w.bpmTextField, "500", "220", false}, // kept within the slider's range
        {w.meterFieldNumerator, "seven", "4", true},
        {w.meterFieldNumerator, "0", "4", false},
        {w.minTempoLimit, "abc", "40", true},
        {w.maxTempoLimit, "10", "41", false}, // the clock settles on a maximum above the minimum
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::size_t before = presenter_.alerts().size();
        c.field->setText(c.typed);
        w.controlTextDidEndEditing(c.field);
        EXPECT_EQ(Text(c.field), c.shown);
        EXPECT_EQ(presenter_.alerts().size(), before + (c.message ? 1 : 0));
    }
    EXPECT_EQ(clock->GetTempo(), 220.0);
    EXPECT_EQ(clock->GetMetreNumerator(), 4);
    EXPECT_EQ(clock->GetMaximumTempo(), 41u);
    EXPECT_EQ(w.bpmSlider->maximum(), 41);
    EXPECT_EQ(presenter_.alerts().front().messageText, "\"fast\" is not a tempo.");

    // Leaving the tempo field without typing leaves the clock's tempo as it
    // was: the field shows it to two decimals, and taken again it was rounded.
    clock->SetTempo(40.3456); // within the limits typed above
    w.bpmTextField->setText("40.35"); // as the window shows it
    emit w.bpmTextField->editingFinished();
    EXPECT_DOUBLE_EQ(clock->GetTempo(), 40.3456);
    w.bpmTextField->selectAll();
    QTest::keyClicks(w.bpmTextField, "40.5");
    emit w.bpmTextField->editingFinished();
    EXPECT_DOUBLE_EQ(clock->GetTempo(), 40.5);
}

// A user whose numbers have a decimal comma read the tempo 120 as "120," and
// had "98,5" refused as no tempo (the field was printed in the user's format
// and read in the program's). The field now shows and reads the user's
// format, and still takes a point.
TEST_F(TransportWindow, TempoFieldShowsAndReadsTheUsersDecimalSeparator)
{
    test::ScopedDefaultLocale restore(QLocale::system());
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto& w = Open(*document);
    Choose(w, TransportWindowController::internalSource);
    CAEClock* clock = w.clock();
    ASSERT_TRUE(clock);
    struct Case {
        QLocale::Language language;
        const char* typed;
        double tempo; // afterwards, 0 when refused
        const char* shown;
    };
    const Case cases[] = {
        {QLocale::German, "98,5", 98.5, "98,5"},   {QLocale::German, "98.25", 98.25, "98,25"},
        {QLocale::German, "120", 120.0, "120"},    {QLocale::French, "100,75", 100.75, "100,75"},
        {QLocale::English, "98.5", 98.5, "98.5"},  {QLocale::English, "1,5", 0.0, "120"}, // not 15 beats
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QLocale::setDefault(QLocale(c.language));
        clock->SetTempo(120.0);
        const std::size_t alerts = presenter_.alerts().size();
        w.bpmTextField->setText(c.typed);
        w.controlTextDidEndEditing(w.bpmTextField);
        EXPECT_DOUBLE_EQ(clock->GetTempo(), c.tempo == 0.0 ? 120.0 : c.tempo);
        EXPECT_EQ(presenter_.alerts().size(), alerts + (c.tempo == 0.0 ? 1 : 0));
        EXPECT_EQ(Text(w.bpmTextField), c.shown);
        // What the field shows is read back as the same tempo.
        const double shown = clock->GetTempo();
        w.controlTextDidEndEditing(w.bpmTextField);
        EXPECT_DOUBLE_EQ(clock->GetTempo(), shown);
        EXPECT_EQ(presenter_.alerts().size(), alerts + (c.tempo == 0.0 ? 1 : 0));
    }
}

// The clock follows a MIDI source: Play arms it, the source's start and
// timing clocks make it run and the window shows its tempo.
TEST_F(TransportWindow, FollowsAMIDIClockSource)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auxtest::VirtualSource source("transport clock");
    Render(*document); // the engine runs
    auto& w = Open(*document);
    w.rebuildSourcePopup();
    const int index = w.clockSourcePopup->indexOfItemWithTitle(source.name());
    ASSERT_GE(index, 0);
    w.clockSourcePopup->selectItemAtIndex(index);
    w.clockSourceChanged();
    ASSERT_TRUE(w.clock());
    EXPECT_EQ(w.clock()->GetSyncSource(), source.endpoint());

    w.togglePlayPause();
    EXPECT_EQ(Text(w.playPauseButton), "Armed");
    EXPECT_FALSE(w.clock()->IsRunning());

    // Start, then a beat and a half of timing clocks 1/50 s apart: 125 BPM.
    const std::uint64_t t0 = core::hostTime();
    const std::uint64_t tick = core::nanosToHostTime(20'000'000);
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> packets{{t0, {0xFA}}};
    for (std::uint64_t k = 1; k <= 36; ++k)
        packets.push_back({t0 + k * tick, {0xF8}});
    source.send(packets);
    ASSERT_TRUE(pumpUntil([&] { return w.playState() == TransportWindowController::playing; }));
    EXPECT_TRUE(pumpUntil([&] { return w.bpmTextField->text().toDouble() > 120; }));
    EXPECT_NEAR(w.bpmTextField->text().toDouble(), 125.0, 1.0);
    test::saveScreenshot(*w.window(), "midi-clock");

    // Reopening the pop-up selects the source.
    w.rebuildSourcePopup();
    EXPECT_EQ(w.clockSourcePopup->titleOfSelectedItem(), source.name());

    // The source stops: armed again (waiting for the next start).
    source.send({{t0 + 40 * tick, std::vector<std::uint8_t>{0xFC}}});
    EXPECT_TRUE(pumpUntil([&] { return w.playState() == TransportWindowController::armed; }));
}

// The learn of each transport control: the session event it asks for, the
// control's learn look while the learn is pending and once the message came,
// and the mapping stored for that event in the document's session.
TEST_F(TransportWindow, EachControlLearnsItsSessionEventAndEndsItsLook)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto& w = Open(*document);
    Choose(w, TransportWindowController::internalSource);
    auxtest::VirtualSource source("transport learn");
    CAEMIDIController* controller = CAEMIDIControllerList::Get().GetControllerForEndpoint(source.endpoint());
    ASSERT_TRUE(controller);

    const auto slider = [&] { return w.bpmSlider->cell().isFocused(); };
    const auto button = [](MixerTextButton* b) { return [b] { return b->cell().showsFocus(); }; };
    struct Case {
        const char* name;
        QObject* control;
        std::function<bool()> look;
        std::uint32_t event;
        std::uint8_t controllerNumber;
    };
    const Case cases[] = {
        {"tempo slider", w.bpmSlider, slider, CAEMIDIAction::kTempo, 20},
        {"tempo field", w.bpmTextField, slider, CAEMIDIAction::kTempo, 21},
        {"play/pause", w.playPauseButton, button(w.playPauseButton), CAEMIDIAction::kToggleTransport, 22},
        {"restart", w.restartButton, button(w.restartButton), CAEMIDIAction::kReturnToZero, 23},
        {"tap tempo", w.tapTempoButton, button(w.tapTempoButton), CAEMIDIAction::kTapTempo, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auxtest::ScopedManualLearn scoped; // a listener of its own for each learn
        learn::HotMapLearn& learn = scoped.learn();
        const int changes = document->changeCount();
        w.beginHotMap(ui::Sender{c.control, nullptr});
        EXPECT_EQ(learn.pendingEventID(), int(c.event));
        EXPECT_EQ(learn.pendingContext(), document.get());
        EXPECT_TRUE(c.look());
        scoped.listener().deliver(std::uintptr_t(source.endpoint()), 0xB0, c.controllerNumber);
        EXPECT_TRUE(pumpUntil([&] { return !learn.isPending() && document->changeCount() > changes; }));
        EXPECT_FALSE(c.look());
        std::uint8_t status = 0;
        std::uint16_t data1 = 0;
        EXPECT_TRUE(controller->GetSessionEventMapping(Session(*document), c.event, -1, &status, &data1));
        EXPECT_EQ(status, 0xB0);
        EXPECT_EQ(data1, c.controllerNumber);
    }
}

// Restart, Play and Tap took the keyboard focus on Tab but drew nothing to
// show it, so that Space started the clock from a button nobody could tell
// was focused: a focused button shows the focus ring, and Space presses the
// button that shows it.
TEST_F(TransportWindow, AButtonWithTheKeyboardFocusShowedNoSignOfIt)
{
    auto document = NewDocument();
    ASSERT_TRUE(document);
    auto& w = Open(*document);
    Choose(w, TransportWindowController::internalSource);
    w.window()->makeKeyAndOrderFront();
    QApplication::setActiveWindow(w.window());
    const QColor ring = ui::focusRingColor();
    const auto ringed = [&](MixerTextButton& b) {
        const QImage shown = test::render(b);
        return test::pixelIs(shown, b.width() / 2, 0, ring, 8) && test::pixelIs(shown, 0, b.height() / 2, ring, 8) &&
               test::pixelIs(shown, b.width() - 1, b.height() / 2, ring, 8) &&
               test::pixelIs(shown, b.width() / 2, b.height() - 1, ring, 8);
    };

    // Tab from the position field, as a person walks the window.
    w.transportTextField->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(w.transportTextField->hasFocus());
    std::vector<MixerTextButton*> focused;
    for (int i = 0; i < 12 && focused.size() < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* button = dynamic_cast<MixerTextButton*>(QApplication::focusWidget());
        if (!button)
            continue;
        SCOPED_TRACE(button->text().toStdString());
        focused.push_back(button);
        EXPECT_TRUE(button->hasFocus());
        EXPECT_TRUE(ringed(*button));
        test::saveScreenshot(*w.window(), "focus-" + std::to_string(focused.size()));
    }
    EXPECT_EQ(focused, (std::vector<MixerTextButton*>{w.restartButton, w.playPauseButton, w.tapTempoButton}));
    w.bpmTextField->setFocus(Qt::TabFocusReason);
    for (MixerTextButton* b : focused) {
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_FALSE(b->hasFocus());
        const QImage shown = test::render(*b);
        EXPECT_FALSE(test::pixelIs(shown, b->width() / 2, 0, ring, 40));
    }

    // Space presses the button that shows the ring: Play arms the clock (the
    // engine is stopped) and shows the ring still.
    w.playPauseButton->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(w.playState(), TransportWindowController::stopped);
    QTest::keyClick(w.playPauseButton, Qt::Key_Space);
    EXPECT_EQ(w.playState(), TransportWindowController::armed);
    EXPECT_TRUE(ringed(*w.playPauseButton));
    test::saveScreenshot(*w.window(), "armed-by-space");
}

} // namespace
} // namespace korvo::shell
