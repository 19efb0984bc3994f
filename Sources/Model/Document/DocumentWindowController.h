#pragma once
// What the document asks of its window controllers (the mixer window and any
// other window showing the document), and of the transport window. The
// interface provides the real ones; tests record the calls.
//
// Threads: main thread only. The document calls these only on the main
// thread, also for work that the MIDI thread started.

#include "engine/CAEMIDIController.h"

#include <cstdint>
#include <optional>
#include <string>

class CAEffectStripBase;

// The action numbers of the windows' controls: what the document makes of the
// engine's action codes (FoldMIDIAction: mute and toggle mute are one control,
// so are solo and toggle solo, and setting and toggling an output assignment),
// what the command table's control-surface actions name, and what a track view
// routes to the control that shows it.
namespace KRVControlAction {
inline constexpr std::uint32_t kVolume = CAEMIDIAction::kStripVolume; // a strip's or an output's volume
inline constexpr std::uint32_t kPan = CAEMIDIAction::kStripPan;
inline constexpr std::uint32_t kMute = CAEMIDIAction::kStripToggleMute;
inline constexpr std::uint32_t kSolo = CAEMIDIAction::kStripToggleSolo;
inline constexpr std::uint32_t kRecord = CAEMIDIAction::kOutputRecord;
inline constexpr std::uint32_t kOutputAssign = 8;
// Further actions of the panner control (none of the engine's codes folds to them).
inline constexpr std::uint32_t kPanExtra1 = 11;
inline constexpr std::uint32_t kPanExtra2 = 12;
} // namespace KRVControlAction

class DocumentWindowController {
public:
    virtual ~DocumentWindowController() = default;

    // Refreshes or highlights the control bound to the action (KRVControlAction).
    virtual void updateControlMappedToAction(std::uint32_t action, CAEffectStripBase* strip,
                                             std::uint32_t outputIndex) {}
    virtual void hilightControlMappedToMidiAction(std::uint32_t action, CAEffectStripBase* strip,
                                                  std::uint32_t outputIndex, bool highlight) {}
    virtual void handleEngineStarted() {}
    virtual void handleEngineStopped() {}
    // Status image index: 0-7 while running, 8 stopped.
    virtual void updateStatusWithImage(std::int64_t image) {}
    // "Recording..." when the text is absent.
    virtual void showRecordingMessage(const std::optional<std::string>& text) {}
    virtual void hideRecordingMessage() {}
    // The document has changes not saved yet (or none any more).
    virtual void setDocumentEdited(bool edited) {}
    // The name the document is shown by changed (it was saved under another).
    virtual void synchronizeWindowTitleWithDocumentName(const std::string& displayName) {}
};

// The document's transport window, as MIDI transport actions reach it.
class TransportWindowController {
public:
    virtual ~TransportWindowController() = default;
    virtual void updateClockTempo() {}
    virtual void updateClockStopStart() {}
    virtual void updateClockReset() {}
    virtual void updateTapTempo() {}
};
