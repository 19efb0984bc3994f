/*
 * Starts MIDI learns for mixer controls through one installed learn object, and builds the
 * callbacks that later, on the MIDI thread, look up the source's controller and have it map the
 * message.
 */
#include "Sources/MixerView/Learn/KRVStripLearn.h"

#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"

namespace {
// Not owned: replacing it through setShared deletes nothing.
KRVStripLearn* gStripLearn = nullptr; // main thread
}

KRVStripLearn* KRVStripLearn::shared() { return gStripLearn; }

void KRVStripLearn::setShared(KRVStripLearn* learn) { gStripLearn = learn; }

korvo::learn::StoreMapping stripEventStore(CAEffectStrip* strip)
{
    // The callback holds a raw pointer, so the strip must outlive every store still to run. A null
    // strip, a source without a controller and a nonzero engine result all answer false.
    return [strip](void*, int eventID, std::uintptr_t source, std::uint8_t status, std::uint8_t data1) {
        CAEMIDIController* controller =
            CAEMIDIControllerList::Get().GetControllerForEndpoint(static_cast<MIDIEndpointRef>(source));
        return strip && controller && controller->MapStripEvent(strip, std::uint32_t(eventID), status, data1) == 0;
    };
}

korvo::learn::StoreMapping sessionEventStore(CAESession* session, std::int32_t output)
{
    return [session, output](void*, int eventID, std::uintptr_t source, std::uint8_t status, std::uint8_t data1) {
        CAEMIDIController* controller =
            CAEMIDIControllerList::Get().GetControllerForEndpoint(static_cast<MIDIEndpointRef>(source));
        return session && controller
            && controller->MapSessionEvent(session, std::uint32_t(eventID), output, status, data1) == 0;
    };
}

void beginStripLearn(KRVButtonBase& control, int eventID, void* track, const void* document,
                     korvo::learn::StoreMapping store)
{
    KRVStripLearn* learn = KRVStripLearn::shared();
    if (!learn)
        return;
    learn->begin(&control, eventID, track, document, std::move(store)); // cancels a pending learn first
    // The look comes last: a second click on the same control first cancels its own old learn, and
    // the cancel handler would end a look set earlier.
    control.beginHotMap();
}
