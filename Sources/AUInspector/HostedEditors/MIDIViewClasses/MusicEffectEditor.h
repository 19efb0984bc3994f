#pragma once
// The MIDI editor of a music effect (an insert that takes MIDI, component type
// 'aumf'): the MIDI source that feeds the unit ("None", "Any MIDI Controller"
// or one source) and the channels on which it listens, and, when the unit maps
// its parameters to MIDI, the parameter MIDI-map view below them.
//
// The routing lives in the engine's process-wide list of MIDI controllers: one
// controller per source, an "any" entry that feeds units from every source and
// a "none" entry that holds units fed by no source. A unit that no entry feeds
// is put on the "none" entry at channel 1 when it is first shown.
//
// A change of source is announced with "KRV_MIDIEffectChangedNotification"
// (object: the track's document; user info {"sender": this editor}); the
// editor rebuilds its pop-up when a peer announces a change, and ignores its
// own announcements and those without a sender.
//
//   MusicEffectEditor editor;
//   editor.displayDataForAU(unit, *track);
//   inspector->host(editor.window()->contentView());
//
// The track and the unit must outlive the editor's use of them (the inspector
// closes the editor when its unit goes).
//
// Threads. Main thread.

#include "platform/app/NotificationCenter.h"
#include "platform/ui/WindowController.h"

#include <cstdint>

class CAEMIDIController;
class ChannelMatrix;
class MIDIParamCocoaUIView;
class QGroupBox;
class QProgressBar;
class Track;

namespace korvo::au {
class Unit;
}
namespace korvo::ui {
class PopUpButton;
}

class MusicEffectEditor : public korvo::ui::WindowController {
public:
    MusicEffectEditor();
    ~MusicEffectEditor() override;

    static constexpr const char* windowNibName() { return "AUMusicEffectEditor"; }

    void displayDataForAU(korvo::au::Unit* unit, Track& track);
    korvo::au::Unit* editingAU() const { return mEditingAU; }
    Track* editingTrack() const { return mEditingTrack; }

    void rebuildSourcePopup();
    void updateChannelsForController(CAEMIDIController* controller);
    void iaSourceSelected(const korvo::ui::Sender& sender);
    void iaChannelSelected(const korvo::ui::Sender& sender);

    const korvo::ui::ActionTable* actionTable() const override;
    void windowDidLoad() override;

    // Outlets (set by the interface file).
    korvo::ui::PopUpButton* midiSourcePopup = nullptr;
    ChannelMatrix* channelMatrix = nullptr;
    QProgressBar* progressIndicator = nullptr;
    QGroupBox* midiSourceBox = nullptr;
    QGroupBox* activeChannelBox = nullptr;
    QGroupBox* channelSelectBox = nullptr;
    QGroupBox* midiMapBox = nullptr;
    MIDIParamCocoaUIView* mapView = nullptr; // owned by midiMapBox

    // The window's content sizes with and without the map box.
    static constexpr double kMinWidth = 520, kMinHeight = 170;
    static constexpr double kMaxWidth = 640, kMaxHeight = 600;

private:
    void handleSourceChanged(const korvo::app::Notification& notification);
    void startProgress();
    void stopProgress();

    korvo::au::Unit* mEditingAU = nullptr; // not owned
    Track* mEditingTrack = nullptr;        // not owned
    korvo::app::NotificationCenter::Observation mWillPopUp;
    korvo::app::NotificationCenter::Observation mEffectChanged;
};
