/*
 * Catches the first usable controller message from the connected MIDI sources and passes it to a
 * callback. BeginLearn stores a listener in gPending, then Begin opens its port, connects the
 * sources and arms it; packet lists then travel through ListenPortRead and
 * CAEHotMapListenerReadProc to HandlePacketList. The static learn functions settle ownership
 * through gPending: whoever atomically takes the pointer out must end and delete the listener.
 * mListening lets one packet list at a time be examined, and gListenPort lets ConnectNewSources
 * work without reaching a listener that may be gone.
 */
#include "engine/CAEMIDILearn.h"

#include "engine/MIDIPacketUtilities.h"

using korvo::Status;
namespace midi = korvo::midi;

namespace {
// The one pending learn of the process.
std::atomic<CAEHotMapListener*> gPending{nullptr};
// The listen port of the latest listener begun, while it has one.
std::atomic<MIDIPortRef> gListenPort{0};

// Connects every current source to `port` (a source already connected stays
// so); the first error.
Status ConnectAllSources(MIDIPortRef port)
{
    const std::size_t n = midi::sourceCount();
    for (std::size_t i = 0; i < n; ++i) {
        // A zero reference is no endpoint, so it is passed over and the remaining sources are
        // still connected.
        const MIDIEndpointRef source = midi::sourceAt(i);
        if (source == 0)
            continue;
        // The connection reference is the endpoint's number cast to a pointer. It is never
        // dereferenced; the read procedure casts it back to tell which source sent a list.
        if (Status err = midi::connectSource(port, source, reinterpret_cast<void*>(std::uintptr_t(source))))
            return err;
    }
    return korvo::status::ok;
}

void ListenPortRead(CAEHotMapListener* listener, const MIDIPacketList& list, void* connectionRef)
{
    CAEHotMapListenerReadProc(&list, listener, connectionRef);
}
} // namespace

void CAEHotMapListenerReadProc(const MIDIPacketList* list, void* listener, void* source)
{
    if (list && listener)
        static_cast<CAEHotMapListener*>(listener)->HandlePacketList(
            *list, MIDIEndpointRef(reinterpret_cast<std::uintptr_t>(source)));
}

CAEHotMapListener::CAEHotMapListener(Callback callback, void* refCon) : mCallback(callback), mRefCon(refCon) {}

CAEHotMapListener::~CAEHotMapListener()
{
    End();
    // A listener deleted by hand stops being the pending one.
    CAEHotMapListener* self = this;
    // Clears the slot only if it still holds this listener. After EndLearn or CancelLearn the slot
    // is already empty or holds a newer learn, which must stay.
    gPending.compare_exchange_strong(self, nullptr);
}

Status CAEHotMapListener::Begin()
{
    // With a port already open, Begin only arms the listener again; no second port is made.
    if (mPort.load(std::memory_order_acquire) == 0) {
        const MIDIClientRef client = GetSharedMIDIClient();
        if (client == 0)
            return midi::status::invalidClient;
        MIDIPortRef port = 0;
        if (Status err = midi::createInputPort(
                client, "CAE Listen port",
                [this](const MIDIPacketList& list, void* connectionRef) { ListenPortRead(this, list, connectionRef); },
                port))
            return err;
        // Both references are stored before any source is connected. If a connection fails, End
        // can still find the port to dispose of, and a source that arrives during the loop can be
        // connected by ConnectNewSources.
        mPort.store(port, std::memory_order_release);
        gListenPort.store(port, std::memory_order_release);
        if (Status err = ConnectAllSources(port))
            return err;
    }
    // Armed last, so messages that arrive while the sources are being connected are dropped by
    // HandlePacketList.
    mListening.store(true, std::memory_order_release);
    return korvo::status::ok;
}

Status CAEHotMapListener::End()
{
    mListening.store(false, std::memory_order_release);
    // The exchange gives the port to a single caller, so two calls of End cannot both dispose of
    // it.
    if (MIDIPortRef port = mPort.exchange(0, std::memory_order_acq_rel)) {
        MIDIPortRef expected = port;
        // A newer listener may have published its own port by now; the comparison leaves that one
        // in place.
        gListenPort.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
        midi::disposePort(port);
    }
    return korvo::status::ok;
}

void CAEHotMapListener::ConnectNewSources()
{
    // A port disposed meanwhile refuses the connections (its reference is
    // never given again).
    if (const MIDIPortRef port = gListenPort.load(std::memory_order_acquire))
        ConnectAllSources(port);
}

void CAEHotMapListener::HandlePacketList(const MIDIPacketList& list, MIDIEndpointRef source)
{
    // Reading and clearing the flag in one step claims the capture. A list that arrives on another
    // thread during the scan is ignored, and after a capture the flag stays false, so the callback
    // is not called again until Begin.
    if (!mListening.exchange(false, std::memory_order_acq_rel))
        return;
    for (const MIDIPacket& packet : list) {
        const std::uint8_t* b = packet.data();
        const std::uint8_t* const end = packet.end();
        // Walks the messages of one packet. For the bytes 90 3C 40 B0 07 64, the note is stepped
        // over by 3, then the control change is captured with data 7 and 100.
        while (b < end) {
            const std::uint8_t status = *b;
            if (status < 0x80 || status == 0xF0 || status == 0xF7)
                break; // SysEx or its continuation: the rest of the packet
            const std::uint8_t kind = status & 0xF0;
            const std::ptrdiff_t left = end - b;
            std::uint8_t data1 = 0;
            std::uint8_t data2 = 0;
            bool captured = false;
            std::ptrdiff_t length = 0;
            switch (kind) {
            case 0xB0:
                length = 3;
                if (left >= 3) {
                    data1 = b[1];
                    data2 = b[2];
                    captured = true;
                }
                break;
            case 0xD0:
                length = 2;
                // The data bytes stay 0 here and for pitch bend; the callback gets just the
                // status, which includes the channel in its low four bits.
                captured = left >= 2;
                break;
            case 0xE0:
                length = 3;
                captured = left >= 3;
                break;
            case 0x80:
            case 0x90:
            case 0xA0:
                length = 3;
                break;
            case 0xC0:
                length = 2;
                break;
            default:
                // The remaining system messages vary in length, so the packet helper finds where
                // the next one starts.
                length = MIDIPacketNextMessage(&packet, b) - b;
                break;
            }
            if (captured) {
                // The callback may end and delete this listener: nothing here
                // touches it afterwards.
                Callback callback = mCallback;
                void* refCon = mRefCon;
                if (callback)
                    callback(refCon, source, status, data1, data2);
                return;
            }
            // A message cut off by the end of the packet, or one without a usable length, ends
            // this packet; the scan goes on with the next. This also keeps the loop from standing
            // still.
            if (length <= 0 || length > left)
                break;
            b += length;
        }
    }
    // Nothing was captured in the whole list, so the listener is armed for the next one.
    mListening.store(true, std::memory_order_release);
}

CAEHotMapListener* CAEHotMapListener::BeginLearn(Callback callback, void* refCon, Status* status)
{
    CancelLearn();
    auto* listener = new CAEHotMapListener(callback, refCon);
    // Pending before it can hear anything, so that its callback can end it.
    // Whoever claims a listener out of the slot first ends and deletes it.
    if (CAEHotMapListener* previous = gPending.exchange(listener, std::memory_order_acq_rel)) {
        previous->End();
        delete previous;
    }
    const Status err = listener->Begin();
    if (status)
        *status = err;
    if (err) {
        // The failed listener is already in the slot, so it is removed by EndLearn and not by a
        // plain delete: if another thread has claimed it, this call does nothing.
        EndLearn(listener);
        return nullptr;
    }
    return listener;
}

bool CAEHotMapListener::EndLearn(CAEHotMapListener* listener)
{
    if (!listener)
        return false;
    CAEHotMapListener* expected = listener;
    // This exchange is the claim. Until it succeeds the pointer is only compared, so a call that
    // comes too late does not touch the deleted listener.
    if (!gPending.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
        return false;
    listener->End();
    delete listener;
    return true;
}

bool CAEHotMapListener::CancelLearn()
{
    // Takes out whatever is pending without knowing which it is; a later EndLearn for that
    // listener then finds no match and returns false.
    CAEHotMapListener* listener = gPending.exchange(nullptr, std::memory_order_acq_rel);
    if (!listener)
        return false;
    listener->End();
    delete listener;
    return true;
}

CAEHotMapListener* CAEHotMapListener::GetPendingLearn() { return gPending.load(std::memory_order_acquire); }
