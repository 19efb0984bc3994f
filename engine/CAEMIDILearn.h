#pragma once
// MIDI learn ("hot map"): the user clicks a control, then moves a control of any
// MIDI device, and the first usable message is bound to the clicked control.
//
// CAEHotMapListener listens to every MIDI source on a port of its own ("CAE
// Listen port"), captures the first control change, channel pressure or pitch
// bend (notes and program changes are skipped) and hands it once to its
// callback, on the MIDI thread. The callback typically maps the message on the
// controller of the source it came from (CAEMIDIController::MapStripEvent or
// MapSessionEvent) and ends the learn.
//
// One learn is pending in the process at a time. BeginLearn makes the pending
// listener (ending and deleting any earlier one); EndLearn ends and deletes it.
// Both the callback (MIDI thread) and a cancel (main thread) may call EndLearn
// for the same listener: only the first call ends and deletes it, later calls
// do nothing, so a listener is never deleted twice.
//
//   void onLearn(void* refCon, MIDIEndpointRef source, std::uint8_t status, std::uint8_t d1, std::uint8_t d2)
//   {
//       CAEMIDIControllerList::Get().GetControllerForEndpoint(source)->MapStripEvent(strip, 1, status, d1);
//       CAEHotMapListener::EndLearn(static_cast<Fader*>(refCon)->listener);
//   }
//   fader->listener = CAEHotMapListener::BeginLearn(&onLearn, fader, &status);

#include "engine/CAEMIDIController.h"
#include "platform/core/Status.h"

#include <atomic>
#include <cstdint>

class CAEHotMapListener {
public:
    // (refCon, source endpoint, status, data 1, data 2). Data bytes are 0 for
    // channel pressure and pitch bend.
    using Callback = void (*)(void* refCon, MIDIEndpointRef source, std::uint8_t status, std::uint8_t data1,
                              std::uint8_t data2);

    // No port, not listening.
    CAEHotMapListener(Callback callback, void* refCon);
    CAEHotMapListener(const CAEHotMapListener&) = delete;
    CAEHotMapListener& operator=(const CAEHotMapListener&) = delete;
    // Ends the listener when it still has a port.
    ~CAEHotMapListener();

    // Creates the listen port and connects every current source (first time
    // only), then arms the listener. The first MIDI error is returned, the
    // listener staying disarmed.
    korvo::Status Begin();
    // Disposes of the port (once; later calls do nothing). Returns 0.
    korvo::Status End();
    bool IsListening() const { return mListening.load(std::memory_order_acquire); }
    MIDIPortRef GetPort() const { return mPort.load(std::memory_order_acquire); }
    void* GetRefCon() const { return mRefCon; }

    // -- The one pending learn of the process ----------------------------------------
    // Ends and deletes the pending listener, then makes a new one, begins it and
    // makes it the pending one. Null, with the error in *status, when Begin failed.
    static CAEHotMapListener* BeginLearn(Callback callback, void* refCon, korvo::Status* status = nullptr);
    // Ends and deletes the listener when it is still the pending one; true when
    // this call did it. Safe from the listener's own callback.
    static bool EndLearn(CAEHotMapListener* listener);
    // Ends and deletes whatever learn is pending; true when there was one.
    static bool CancelLearn();
    static CAEHotMapListener* GetPendingLearn();
    // The MIDI system's set-up changed (a source came): the listen port of the
    // latest listener begun connects every source it does not hear yet, so
    // that a controller started after the learn began is learned too. Any
    // thread; touches no listener object (only the port's reference, which
    // the MIDI system refuses once the port is gone).
    static void ConnectNewSources();

    // MIDI thread: captures the first usable message of the list.
    void HandlePacketList(const MIDIPacketList& list, MIDIEndpointRef source);

private:
    std::atomic<MIDIPortRef> mPort{0};
    std::atomic<bool> mListening{false};
    Callback mCallback;
    void* mRefCon;
};

// The read procedure of a listen port: the read reference is the listener and
// the connection reference the source endpoint.
void CAEHotMapListenerReadProc(const MIDIPacketList* list, void* listener, void* source);
