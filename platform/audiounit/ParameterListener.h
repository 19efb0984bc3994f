#pragma once
// Parameter listeners: "set a parameter and tell everyone else who watches it".
//
//   void onValue(void* refCon, void* object, const ParameterAddress& p, Float32 value);
//
//   std::unique_ptr<ParameterListener> listener;
//   ParameterListener::create(&onValue, view, ParameterListener::Dispatch::mainRunLoop, 0.05, listener);
//   const ParameterAddress gain{unit, 0, Scope::global, 0};
//   listener->addParameter(slider, gain);
//
//   // a control moved: set the value; every listener of `gain` but this
//   // slider's registration hears of it
//   setParameterAndNotify(listener.get(), slider, gain, 0.5f);
//
//   // a MIDI controller moved (MIDI thread): everyone hears of it
//   setParameterAndNotify(nullptr, nullptr, gain, parameterValueFromLinear(x, gain));
//
//   listener->removeParameter(slider, gain);   // no call for it once this returns
//   listener.reset();                          // no call at all once this returns
//
// A listener registers (object, parameter) pairs; registering the same pair twice
// keeps one registration. A notification for a parameter reaches every
// registration of exactly that (unit, ID, scope, element), each with the object
// it was registered with, except the sender's own: with a sending listener and
// no sending object every registration of that listener is skipped; with both,
// only the registration of that listener with that object. A notification for
// `anyParameter` of a unit reaches every registration of the unit.
//
// Delivery. A listener made with Dispatch::immediate is called on the thread
// that notifies, before setParameterAndNotify returns. One made with
// Dispatch::mainRunLoop is called from the main run loop `interval` seconds
// after the first notification of a batch (at the next turn of the loop for an
// interval of 0); however often a registration was notified in that time, it is
// called once, with the latest value. Registrations are called in the order
// they were added. Nothing is queued per notification: a registration keeps one
// pending flag and its latest value, and a listener has at most one queued call
// on the main loop, so notifying never allocates in proportion to how often it
// happens and never waits for the main thread.
//
// A unit that changes a parameter itself while rendering (a controller message
// applied through its MIDI mappings) may tell nobody there; it marks the
// parameter (Unit::takeRenderedParameterChanges). While any main-loop listener
// exists, the main run loop takes those marks every 40 ms and notifies each
// marked parameter once, as notifyParameterListeners does, with the value it
// has then: a knob turned on a controller moves the controls that show it.
//
// Threads. setParameterAndNotify and notifyParameterListeners may be called on
// any thread but a render thread (the main thread, the MIDI thread, device
// notification threads). Parameters may be added and removed on any thread but
// a render thread. A main-loop listener is created and destroyed on the main
// thread; an immediate one on any thread. removeParameter and the destructor
// guarantee that the procedure is not called for what they removed once they
// return: a call running on another thread at that moment is waited for; a
// call running on the calling thread (a listener removing itself from its own
// procedure) calls nothing more for it.
//
// Remove the registrations of a unit before the unit is destroyed.

#include "platform/audiounit/Types.h"

#include <cstdint>
#include <memory>

namespace korvo::au {

class Unit;

// The address of one parameter of a unit.
struct ParameterAddress {
    Unit* unit = nullptr;
    ParameterID id = 0;
    Scope scope = Scope::global;
    Element element = 0;

    bool operator==(const ParameterAddress&) const = default;
};

// As a parameter ID in a notification: every parameter of the unit.
inline constexpr ParameterID anyParameter = 0xFFFFFFFFu;

class ParameterListener {
public:
    // refCon: given to create(); object: given to addParameter; the address is
    // the registered one; value: the value notified.
    using Proc = void (*)(void* refCon, void* object, const ParameterAddress& parameter, Float32 value);

    enum class Dispatch {
        mainRunLoop, // from the main run loop, coalesced within the interval
        immediate,   // on the notifying thread, once per notification
    };

    // -50 without a procedure or with a negative, NaN or infinite interval;
    // -10863 for a main-loop listener off the main thread. The interval only
    // matters for main-loop delivery.
    static Status create(Proc proc, void* refCon, Dispatch dispatch, double interval,
                         std::unique_ptr<ParameterListener>& out);

    ~ParameterListener();
    ParameterListener(const ParameterListener&) = delete;
    ParameterListener& operator=(const ParameterListener&) = delete;

    // -50 without a unit.
    Status addParameter(void* object, const ParameterAddress& parameter);
    // -50 when (object, parameter) is not registered.
    Status removeParameter(void* object, const ParameterAddress& parameter);

    Dispatch dispatch() const noexcept;
    double interval() const noexcept;

    struct Core; // implementation

private:
    ParameterListener(Proc proc, void* refCon, Dispatch dispatch, double interval);
    std::shared_ptr<Core> core_;
};

// Sets the unit's parameter and, when that succeeded, notifies the parameter's
// listeners but the sender's own registration(s) of the value the unit then
// holds (it may round or bound what it is given). Answers the unit's status
// (-50 without a unit).
Status setParameterAndNotify(const ParameterListener* sender, const void* senderObject,
                             const ParameterAddress& parameter, Float32 value, std::uint32_t bufferOffset = 0);

// Notifies the parameter's listeners but the sender's of the parameter's current
// value, without setting it. With `anyParameter` as the ID, every registration
// of the unit is notified of its own parameter's current value. -50 without a
// unit; otherwise 0 (a registration whose value cannot be read is skipped).
Status notifyParameterListeners(const ParameterListener* sender, const void* senderObject,
                                const ParameterAddress& parameter);

// ---------------------------------------------------------------------------
// Linear positions and parameter values.
//
// A control that moves linearly from 0 to 1 (a slider, a MIDI controller)
// covers the parameter's range along the curve its display flags name
// (ParameterInfo::flags masked with parameterDisplay::mask). With n the value's
// place in [minimum, maximum] scaled to [0, 1] and x the linear position:
//
//   none         x = n                     squareRoot   x = sqrt(n)
//   squared      x = n^2                   cubed        x = n^3
//   cubeRoot     x = cbrt(n)               exponential  x = (e^n - 1) / (e - 1)
//   logarithmic  x = ln(v / min) / ln(max / min) when the minimum is above 0,
//                else x = ln(1 + n (e - 1))
//
// Any other combination of the flags is linear. Positions are clamped to [0, 1]
// and values to [minimum, maximum] (NaN counts as the low end); a range whose
// maximum is not above its minimum gives the minimum (position 0). Position 0
// gives the minimum, 1 the maximum, and both directions are monotonic.
namespace parameterDisplay {
inline constexpr std::uint32_t mask = 0x470000;
inline constexpr std::uint32_t squareRoot = 0x10000;
inline constexpr std::uint32_t squared = 0x20000;
inline constexpr std::uint32_t cubed = 0x30000;
inline constexpr std::uint32_t cubeRoot = 0x40000;
inline constexpr std::uint32_t exponential = 0x50000;
inline constexpr std::uint32_t logarithmic = 0x400000;
} // namespace parameterDisplay

Float32 parameterValueFromLinear(Float32 linear, const ParameterInfo& info) noexcept;
Float32 parameterValueToLinear(Float32 value, const ParameterInfo& info) noexcept;

// The same for a unit's parameter, read from its information record (property
// 4; not for a render thread). Without a unit or such a parameter, the input is
// answered unchanged.
Float32 parameterValueFromLinear(Float32 linear, const ParameterAddress& parameter);
Float32 parameterValueToLinear(Float32 value, const ParameterAddress& parameter);

} // namespace korvo::au
