#pragma once
// The add-instrument sheet, which is how a user starts playing: the user picks
// an instrument (the General MIDI instrument is preselected when installed),
// the MIDI source that plays it ("None", "Any MIDI Controller" or one source),
// and the track colour, and sees how the unit's outputs become tracks and how
// its inputs are fed from device inputs. A dynamic-input instrument starts
// without input elements; the user adds them in the input editor. While the
// instrument catalogue is still being scanned the pop-up shows "Loading…"
// and OK stays disabled until "KRV_MusicDeviceScanCompleteNotification".
//
//   AddMIDITrackController sheet;
//   sheet.setMasterBus(document.firstMasterBus());
//   ui::beginSheet(*sheet.window(), documentWindow, done);   // data(), editedProfile(), sourceTrackColor()
//   sheet.cleanup();
//
// It shares the add-generator sheet's disclosure state and catalogue filter;
// closing it resets the remembered disclosure to hidden.
//
// Threads. Main thread. The MIDI source list is filled on a later pass of the
// run loop, so that the sheet is drawn first.

#include "Sources/source_editors/editors/AddAUSourceController.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"

class BasicAUChannelSubEditor;
class QProgressBar;
struct CAComponentDescription;

// The General MIDI instrument ('aumu' 'dls ' 'nrva'): it shows the mix/send
// editor instead of channel editors.
bool isGeneralMIDIInstrument(const CAComponentDescription& description);

namespace korvo::ui {
class PopUpButton;
}

class AddMIDITrackController : public AddAUSourceController {
public:
    AddMIDITrackController();
    ~AddMIDITrackController() override;

    void windowDidLoad() override;
    // Fills the MIDI source pop-up ("Any MIDI Controller" selected) and
    // configures the sheet for the chosen instrument.
    void getEndpointList();
    // Before the MIDI source pop-up opens: refilled, keeping the choice.
    void rebuildSourcePopup();
    void selectEndpoint(const korvo::ui::Sender& sender);
    void loadSessions() override;
    // Fills the instrument pop-up from the catalogue's list (none: nothing found).
    void processMusicDeviceList(const MusicDeviceList* list);
    korvo::Status configureEditorForSource(const std::shared_ptr<AUSource>& entry) override;
    // A dynamic input scope gets no elements.
    void removeInputsOfAU(CAAudioUnit& unit) const;
    // The other side's channel pop-up follows a change of counts.
    void handleChannelCountChanged(const korvo::app::Notification& notification);
    void performOK(const korvo::ui::Sender& sender) override;
    void windowDidBecomeKey() override;
    void cleanup() override;
    const korvo::ui::ActionTable* actionTable() const override;

    std::shared_ptr<MusicDeviceProfile> musicProfile() const;
    ChannelSubEditor* inputSubEditor() const { return inputEditor; }
    bool isLoadingInstruments() const { return scanObservation_.active(); }

    static constexpr const char* windowNibName() { return "AddMidiTrack"; }

    // Outlets.
    korvo::ui::PopUpButton* endpointPopup = nullptr;
    QProgressBar* progressIndicator = nullptr;

private:
    void priv_MusicDeviceScanComplete(const korvo::app::Notification& notification);
    void observeChannelCounts();
    std::shared_ptr<MidiEndpointProfile> chosenEndpoint() const;

    ChannelSubEditor* inputEditor = nullptr;
    korvo::app::NotificationCenter::Observation scanObservation_;
    korvo::app::NotificationCenter::Observation willPopUpObservation_;
    std::vector<korvo::app::NotificationCenter::Observation> countObservations_;
    korvo::app::LifetimeGuard guard_;
};
