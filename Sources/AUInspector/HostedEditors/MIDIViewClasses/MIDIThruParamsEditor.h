#pragma once
// The MIDI editor of an instrument: how its instrument bus passes MIDI to the
// instrument. The source of the bus, the channels that pass, the key range
// (with the keyboard of KeyboardSplitView.h), transposition, velocity limits
// and the filters of message kinds and controllers are one MIDI-thru record
// (korvo::midi::ThruParams with its control transforms); every edit applies
// the whole record to the bus at once. A third tab shows the instrument's
// parameter MIDI-map view when the instrument keeps mappings.
//
//   MIDIThruParamsEditor editor;
//   editor.displayDataForBus(*bus);          // shows and edits the bus's record
//   inspector->host(editor.window()->contentView());
//   editor.setThruParams(record);            // a preset: shown and applied
//
// Text fields carry tags: note range 11 and 12, octaves 15, semitones 16,
// lower and upper velocity 20 and 21. Controller buttons carry the number of
// their controller (Volume 7, Mod Wheel 1, Foot Controller 4, Expression 11,
// Breath Controller 2, Sustain Pedal 64); a record's control transform of that
// number makes its button live. Typed velocities and transpositions are kept
// within what MIDI can carry (0 to 127; -127 to 127 semitones).
//
// The bus must outlive the editor's use of it (the inspector closes the editor
// when its bus goes).
//
// Threads. Main thread.

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/KeyboardSplitView.h"
#include "platform/app/NotificationCenter.h"
#include "platform/midi/ThruParams.h"
#include "platform/ui/WindowController.h"

#include <cstdint>
#include <memory>
#include <optional>

class ChannelMatrix;
class MIDIParamCocoaUIView;
class MidiInputBus;
class MidiZoneList;
class QCheckBox;
class QLineEdit;
class QWidget;

namespace korvo::au {
class Unit;
}

namespace korvo::ui {
class PopUpButton;
class TabView;
class View;
} // namespace korvo::ui

class MIDIThruParamsEditor : public korvo::ui::WindowController, public KeyboardZoneOwner {
public:
    // Field tags.
    static constexpr int kStartNoteTag = 11;
    static constexpr int kEndNoteTag = 12;
    static constexpr int kOctavesTag = 15;
    static constexpr int kSemitonesTag = 16;
    static constexpr int kLowerVelocityTag = 20;
    static constexpr int kUpperVelocityTag = 21;
    // Items of the controller pop-up.
    static constexpr int kAllControllersItem = 0;
    static constexpr int kNoControllersItem = 1;
    static constexpr int kCustomControllersItem = 2;

    MIDIThruParamsEditor();
    ~MIDIThruParamsEditor() override;

    static constexpr const char* windowNibName() { return "MIDIThruParamsEditor"; }

    // Edits the bus: its source, its record and its instrument's map tab.
    void displayDataForBus(MidiInputBus& bus);
    MidiInputBus* bus() const { return mBus; }
    // Takes a copy of a whole record, shows it and applies it to the bus.
    void setThruParams(const korvo::midi::ThruParams* params);
    // The editor's record (valid until the next setThruParams); null before one.
    const korvo::midi::ThruParams* thruParams() const;

    // KeyboardZoneOwner.
    std::shared_ptr<MidiZoneList> zoneList() const override { return mZoneList; }
    void changeZone(std::int64_t) override {}
    void displayValuesForZoneAtIndex(std::int64_t index) override;

    void rebuildSourcePopup();
    void loadMIDIMapView();
    void reloadMIDIMapView();

    // Actions.
    void iaSourceSelected(const korvo::ui::Sender& sender);
    void iaChannelSelected(const korvo::ui::Sender& sender);
    void iaTransposeToggled(const korvo::ui::Sender& sender);
    void iaLimitVelocityToggled(const korvo::ui::Sender& sender);
    void iaSplitToggled(const korvo::ui::Sender& sender);
    void iaParameterToggled(const korvo::ui::Sender& sender);
    void iaActiveControllerPopUpChanged(const korvo::ui::Sender& sender);
    // The text fields' delegate: typing, and the end of editing.
    void controlTextDidChange(QLineEdit* field);
    void controlTextDidEndEditing(QLineEdit* field);

    const korvo::ui::ActionTable* actionTable() const override;

    // Outlets (set by the interface file).
    korvo::ui::PopUpButton* midiSourcePopup = nullptr;
    ChannelMatrix* channelMatrix = nullptr;
    KeyboardSplitView* keyboardView = nullptr;
    QLineEdit* startNoteRange = nullptr;
    QLineEdit* endNoteRange = nullptr;
    QCheckBox* invertButton = nullptr;
    QCheckBox* transposeButton = nullptr;
    QLineEdit* octavesField = nullptr;
    QLineEdit* semitonesField = nullptr;
    QCheckBox* limitVelocityButton = nullptr;
    QLineEdit* lowerVelocityField = nullptr;
    QLineEdit* upperVelocityField = nullptr;
    korvo::ui::PopUpButton* activeControllerPopUp = nullptr;
    QCheckBox* pitchBendButton = nullptr;
    QCheckBox* channelPressureButton = nullptr;
    QCheckBox* keyPressureButton = nullptr;
    QCheckBox* patchChangeButton = nullptr;
    QCheckBox* volumeButton = nullptr;
    QCheckBox* modWheelButton = nullptr;
    QCheckBox* footControllerButton = nullptr;
    QCheckBox* expressionButton = nullptr;
    QCheckBox* breathControllerButton = nullptr;
    QCheckBox* sustainPedalButton = nullptr;
    QCheckBox* sysExButton = nullptr;
    QCheckBox* mtcButton = nullptr;
    QCheckBox* beatClockButton = nullptr;
    QCheckBox* tuneRequestButton = nullptr;
    korvo::ui::TabView* tabViews = nullptr;
    korvo::ui::View* midiViewPlaceholder = nullptr;
    MIDIParamCocoaUIView* mapView = nullptr; // owned by the placeholder

    void windowDidLoad() override;

private:
    void apply();
    void transformChanged();
    void velocityLimitChanged(QLineEdit* sender);
    void updateActiveControllersPopup();
    void activeControllersChosen(int index);
    // Both note fields as values; false when one is empty.
    bool typedNotes(std::int64_t& low, std::int64_t& high) const;
    void noteRangeChanged();
    void validateNoteRange();
    std::vector<QCheckBox*> controllerButtons() const;
    std::vector<QCheckBox*> systemButtons() const;
    QCheckBox* buttonForController(int number) const;
    korvo::au::Unit* instrument() const;

    MidiInputBus* mBus = nullptr; // not owned
    std::shared_ptr<MidiZoneList> mZoneList;
    std::optional<korvo::midi::ThruParamsBuffer> editedParams;
    korvo::ui::View* thirdTab = nullptr; // owned while out of the tab view
    korvo::app::NotificationCenter::Observation mWillPopUp;
};
