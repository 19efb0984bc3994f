#pragma once
// Unit events delivered on the main run loop.
//
//   void onEvent(void* refCon, void* object, const UnitEvent& event, std::uint64_t hostTime, Float32 value);
//
//   std::unique_ptr<EventListener> listener;
//   EventListener::create(&onEvent, session, 0.01, 1.0, listener);      // on the main thread
//   const UnitEvent rate = UnitEvent::propertyChange(outputUnit, fourcc("nsrt"), Scope::output, 0);
//   listener->addEventType(session, rate);
//   ... the unit announces a change (Unit::propertyChanged) on any thread ...
//   ... onEvent(session, session, rate, when, 0) runs later on the main thread ...
//   listener->removeEventType(session, rate);    // no call for this event once it returns
//   listener.reset();                             // on the main thread; no call at all afterwards
//
// An event type is registered per (object, unit, property, scope, element); a
// change is delivered to the registrations whose unit, property, scope and
// element equal the announced ones, each with the object it was registered
// with. Registering the same (object, event) twice keeps one registration.
//
// Gestures. A control that a person holds (a slider's handle, a knob, a
// plug-in editor's control it reports as grabbed) announces the begin of a
// change gesture of its parameter when it is taken and the end when it is let
// go (notifyParameterGesture); a begin- or end-gesture event type, whose
// `property` is the parameter's ID, is delivered like a property change:
//
//   listener->addEventType(view, UnitEvent::beginGesture(panner, 1, Scope::global, 0));
//   listener->addEventType(view, UnitEvent::endGesture(panner, 1, Scope::global, 0));
//   notifyParameterGesture(UnitEvent::beginGesture(panner, 1, Scope::global, 0));   // pressed
//   notifyParameterGesture(UnitEvent::endGesture(panner, 1, Scope::global, 0));     // released
//
// A begin and an end announced within one interval are both delivered, in the
// order their types were registered (register the begin first).
//
// Delivery and coalescing. A change (or gesture) is never delivered on the
// thread that announced it: the listener collects changes and delivers them from the main
// run loop `interval` seconds after the first change of a batch (at the next
// turn of the loop for an interval of 0). However often one event was
// announced in that time, it is delivered once, with the host time of its
// latest announcement. Events are delivered in the order they were registered.
// `granularity` is the window in which changes of one parameter value would be
// folded together; property changes, the only events units announce, are not
// affected by it (it is kept and answered as given).
//
// A unit that changes a property itself while rendering (a plug-in reporting
// another latency from its run) may tell nobody there; it marks the property
// (Unit::takeRenderedPropertyChanges). While any listener exists, the main run
// loop takes those marks four times a second (such reports are rare: the main
// thread wakes for them no more often than that) and announces each marked
// property once to its registrations, which deliver it as above.
//
// Threads. create() and the destructor run on the main thread. Event types may
// be added and removed on any thread but a render thread; the procedure always
// runs on the main thread. Units announce property changes on any thread but a
// render thread (device notification threads, the MIDI thread, the main
// thread), and so are gestures. removeEventType and the destructor guarantee that the procedure is
// not called for what they removed once they return: a delivery running on the
// main thread at that moment is waited for (unless it is the caller itself,
// when the delivery simply calls nothing more for it).
//
// Remove the event types of a unit before the unit is destroyed.

#include "platform/audiounit/Types.h"

#include <cstdint>
#include <memory>

namespace korvo::au {

class Unit;

enum class EventKind : std::uint32_t {
    parameterValueChange = 0,
    beginParameterChangeGesture = 1,
    endParameterChangeGesture = 2,
    propertyChange = 3,
};

struct UnitEvent {
    EventKind kind = EventKind::propertyChange;
    Unit* unit = nullptr;
    PropertyID property = 0;
    Scope scope = Scope::global;
    Element element = 0;

    static UnitEvent propertyChange(Unit* unit, PropertyID property, Scope scope, Element element)
    {
        return UnitEvent{EventKind::propertyChange, unit, property, scope, element};
    }
    // A parameter's gestures: `property` holds the parameter's ID.
    static UnitEvent beginGesture(Unit* unit, ParameterID parameter, Scope scope, Element element)
    {
        return UnitEvent{EventKind::beginParameterChangeGesture, unit, parameter, scope, element};
    }
    static UnitEvent endGesture(Unit* unit, ParameterID parameter, Scope scope, Element element)
    {
        return UnitEvent{EventKind::endParameterChangeGesture, unit, parameter, scope, element};
    }
    bool isGesture() const
    {
        return kind == EventKind::beginParameterChangeGesture || kind == EventKind::endParameterChangeGesture;
    }
    bool operator==(const UnitEvent&) const = default;
};

class EventListener {
public:
    // refCon: given to create(); object: given to addEventType; value: 0 for
    // property changes.
    using Proc = void (*)(void* refCon, void* object, const UnitEvent& event, std::uint64_t hostTime,
                          Float32 value);

    // -50 without a procedure or with a negative (or NaN) interval or
    // granularity; -10863 off the main thread.
    static Status create(Proc proc, void* refCon, double interval, double granularity,
                         std::unique_ptr<EventListener>& out);

    ~EventListener();
    EventListener(const EventListener&) = delete;
    EventListener& operator=(const EventListener&) = delete;

    // -50 without a unit, or for a parameter value change (parameter values
    // are heard through a ParameterListener); for a property change the status
    // of installing the unit's property listener, for a gesture 0.
    Status addEventType(void* object, const UnitEvent& event);
    // -50 when (object, event) is not registered.
    Status removeEventType(void* object, const UnitEvent& event);

    double interval() const noexcept;
    double granularity() const noexcept;

    struct Core; // implementation

private:
    EventListener(Proc proc, void* refCon, double interval, double granularity);
    std::shared_ptr<Core> core_;
};

// Announces a begin- or end-gesture event of a parameter to every listener
// that registered it. -50 without a unit or for another kind of event.
Status notifyParameterGesture(const UnitEvent& event);

} // namespace korvo::au
