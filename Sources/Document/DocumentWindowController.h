#pragma once
// What the document asks of its window controllers (the mixer window and any
// other window showing the document), and of the transport window. The
// interface provides the real ones; tests record the calls.
//
// Threads: main thread only. The document calls these only on the main
// thread, also for work that the MIDI thread started.

#include <cstdint>
#include <optional>
#include <string>

class CAEffectStripBase;

class DocumentWindowController {
public:
    virtual ~DocumentWindowController() = default;

    // Refreshes or highlights the control bound to the (folded) action.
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
