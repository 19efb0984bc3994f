#pragma once
// One MIDI source as a controller of engine objects, with its parameter, strip
// and session mappings. Only the clean-up a session needs is here so far;
// mappings, dispatch and ports are still to come.

class CAESession;

class CAEMIDIController {
public:
    CAEMIDIController() = default;
    CAEMIDIController(const CAEMIDIController&) = delete;
    CAEMIDIController& operator=(const CAEMIDIController&) = delete;

    // Erases every session-event mapping of the session.
    void RemoveSessionEvents(CAESession* session);
};
