#pragma once
// A document's transport window: a small floating panel that drives the
// document's transport clock. The user chooses the clock source ("Disabled",
// "Internal" or a MIDI source sending MIDI clock), plays, pauses and restarts
// the clock, sets the tempo by slider, by typing or by tapping, sets the
// metre and the range of the tempo slider, and watches the position as bar,
// beat and sub-beat ("%ld.%d.%03d", 480 sub-beats to a beat).
//
// The play button reads "Play" (stopped), "Pause" (playing) or "Armed" (the
// clock waits: for the engine to start, or for the MIDI clock's start).
// While the clock runs a 50 ms timer shows the position and, under MIDI
// sync, the incoming tempo.
//
// The window is the document's target of transport commands: MIDI actions
// (tempo, start/stop, return to zero, tap) come back to it through the
// document, control-surface commands of target type 3 reach it, and its
// tempo slider, tempo field and three buttons start a MIDI learn on a click
// with the learn modifier (session events 8, 10, 11, 12 of the document's
// session, output -1).
//
// Text that is no number (tempo, metre, range) is refused with a message and
// the field shows the clock's value again; a typed tempo is kept within the
// slider's range.
//
// Threads. Main thread. Clock messages may come on the MIDI thread; they only
// queue their work for the main thread (a window gone by then drops it).

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/ControlSurfaceManager.h"
#include "Sources/Model/Document/DocumentWindowController.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/Timer.h"

#include <cstdint>
#include <memory>
#include <string>

class BackgroundView;
class CAEClock;
class CAESession;
class MidiMappedSlider;
class MixerTextButton;
class QLineEdit;

namespace korvo::ui {
class PopUpButton;
}

namespace korvo::shell {

class TransportWindowController : public SecondaryWindowController,
                                  public ::TransportWindowController,
                                  public RemoteControlHandler {
public:
    // The play button's tags.
    enum PlayState : int { stopped = 0, playing = 1, armed = 2 };
    // The clock source pop-up's tags.
    enum SourceTag : int { disabledSource = 0, midiSource = 1, internalSource = 2 };

    // Loads the window at once; `owner` hears of the window's close.
    TransportWindowController(TrackDocument& document, AppController* owner);
    ~TransportWindowController() override;

    static constexpr const char* windowNibName() { return "TransportUI"; }
    const ui::ActionTable* actionTable() const override;

    // --- outlets of "TransportUI"
    QLineEdit* transportTextField = nullptr;
    BackgroundView* backgroundView = nullptr;
    MixerTextButton* playPauseButton = nullptr;
    MixerTextButton* restartButton = nullptr;
    QLineEdit* bpmTextField = nullptr;
    QLineEdit* meterFieldNumerator = nullptr;
    QLineEdit* meterFieldDenominator = nullptr;
    MidiMappedSlider* bpmSlider = nullptr;
    MixerTextButton* tapTempoButton = nullptr;
    QLineEdit* minTempoLimit = nullptr;
    QLineEdit* maxTempoLimit = nullptr;
    ui::PopUpButton* clockSourcePopup = nullptr;

    // --- actions
    void clockSourceChanged(const ui::Sender& sender = {});
    void togglePlayPause(const ui::Sender& sender = {});
    void restartTransport(const ui::Sender& sender = {});
    void bpmSliderChanged(const ui::Sender& sender = {});
    void tapTempoPressed(const ui::Sender& sender = {});
    // A field's editing ended (tempo, metre, range).
    void controlTextDidEndEditing(QLineEdit* field);
    void rebuildSourcePopup();

    // --- MIDI learn of the tempo slider and field and the three buttons
    void beginHotMap(const ui::Sender& sender);
    void handleEndHotMap();
    void handleCancelHotMap();

    // --- clock messages (any thread; the work is done on the main thread)
    void handleCallback(std::uint32_t code, const void* parameter);
    // The clock-started and clock-stopped steps, and the timer's tick.
    void clockStarted();
    void clockStopped();
    void updateTransportUI();

    // --- MIDI control of the clock (TransportWindowController of the model)
    void updateClockTempo() override;
    void updateClockStopStart() override;
    void updateClockReset() override;
    void updateTapTempo() override;

    // --- control-surface commands (target type 3): the command's operation
    // is performed on the window with the surface's value.
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo> info) override { binding_ = std::move(info); }
    void handleRemoteUIEventWithSelector(const std::string& selector, double value) override;

    // --- for the application controller
    void handleDocumentNameChanged(const std::string& name) override;

    // The controls MIDI actions drive.
    MidiMappedSlider* clockTempoControl() const { return bpmSlider; }
    MixerTextButton* stopStartControl() const { return playPauseButton; }
    MixerTextButton* tapTempoControl() const { return tapTempoButton; }
    MixerTextButton* resetControl() const { return restartButton; }

    CAEClock* clock() const { return clock_; }
    CAESession* session() const { return session_; }
    bool sessionStopped() const { return sessionStopped_; }
    bool isDisplayTimerRunning() const { return transportTimer_ != nullptr; }
    PlayState playState() const;

    // "%ld.%d.%03d".
    static std::string positionText(std::uint32_t bar, std::uint16_t beat, std::uint16_t subbeat);
    // "%@ (Disabled because there is no clock source.)" around a tool tip.
    static std::string disabledToolTip(const std::string& toolTip);

    void awakeFromInterfaceFile() override;
    // A closed window lets go of the clock at once (its controller goes later).
    void windowWillClose() override;

private:
    void showPlayState(PlayState state);
    void applyControlState();
    void setToolTips();
    void showStartPosition();
    // The clock's current position: where it is, or where it stopped.
    void showCurrentPosition();
    void showTempo(double tempo);
    void showRange();
    void ensureClock();
    void forgetClock();
    void installCallback();
    void removeCallback();
    void stopDisplayTimer();
    void refuse(QLineEdit* field, const std::string& text, const std::string& restored, const char* what);
    void markDocumentChanged();

    AppController* delegate_;
    CAESession* session_ = nullptr;
    CAEClock* clock_ = nullptr;
    bool sessionStopped_ = false;
    std::unique_ptr<app::Timer> transportTimer_;
    std::uint64_t callbackKey_ = 0;
    std::shared_ptr<ROZRemoteBindingInfo> binding_;
    app::NotificationCenter::Observation cancelObservation_;
    app::NotificationCenter::Observation endObservation_;
    app::NotificationCenter::Observation popUpObservation_;
    app::LifetimeGuard guard_;
};

// The clock's host callback of the transport windows: `userData` names a
// window (a key the window registered); the work goes to the main thread.
void TransportClockCallback(void* userData, std::uint32_t code, const void* parameter);

} // namespace korvo::shell
