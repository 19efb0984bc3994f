#pragma once
// The application's one pending MIDI learn as the strip sections use it. A
// modifier click on a learnable control starts a learn for the section's
// track (the context); the learn's store runs on the MIDI thread and maps the
// message in the engine's MIDI controllers; the end notification
// ("KRV_EndMIDIHotMapNotification", object the track) arrives on the main
// thread, and a new learn anywhere first posts the cancel notification while
// the old learn is still pending, so that its owner ends its look.
//
//   KRVStripLearn::shared()->begin(fader, CAEMIDIAction::kStripVolume, track, document, store);
//
// The application installs the process's learn (sharedHotMapLearn through
// KRVStripLearnAdapter); until then, and in tests that install none, a
// learn click does nothing.
//
// Threads. Main thread, except the store passed to begin (MIDI thread).

#include "Sources/MixerView/Learn/HotMapLearn.h"

#include <cstdint>
#include <functional>

class KRVStripLearn {
public:
    virtual ~KRVStripLearn() = default;
    virtual void begin(const void* control, int eventID, void* context, const void* document,
                       korvo::learn::StoreMapping store) = 0;
    // Cancels the pending learn of the context when `accept` agrees with its
    // event id; answers whether it did (false also when the completion won).
    virtual bool cancelIfOwner(void* context, const std::function<bool(int eventID)>& accept) = 0;
    // The context goes away: its learn is cancelled and its end is dropped.
    virtual void contextWillGo(void* context) = 0;
    virtual void* pendingContext() const = 0;
    virtual int pendingEventID() const = 0;
    // The control of the last start, kept once the learn is over.
    virtual const void* pendingControl() const = 0;

    // The process's learn, or null.
    static KRVStripLearn* shared();
    static void setShared(KRVStripLearn* learn);
};

class CAEffectStrip;
class CAESession;
class KRVButtonBase;

// The store of a strip event (CAEMIDIAction: volume, pan, toggle mute ...) on an
// engine strip: the source's controller maps the message for the strip.
korvo::learn::StoreMapping stripEventStore(CAEffectStrip* strip);
// The store of a session event of one output (output volume, toggle mute, record).
korvo::learn::StoreMapping sessionEventStore(CAESession* session, std::int32_t output);
// Starts the learn of the event for the track with the control's learn look
// (nothing without an installed learn).
void beginStripLearn(KRVButtonBase& control, int eventID, void* track, const void* document,
                     korvo::learn::StoreMapping store);

// Any learn coordinator with the operations above (HotMapLearn).
template <class Learn>
class KRVStripLearnAdapter final : public KRVStripLearn {
public:
    explicit KRVStripLearnAdapter(Learn& learn) : mLearn(learn) {}
    void begin(const void* control, int eventID, void* context, const void* document,
               korvo::learn::StoreMapping store) override
    {
        mLearn.begin(control, eventID, context, document, std::move(store));
    }
    bool cancelIfOwner(void* context, const std::function<bool(int)>& accept) override
    {
        return mLearn.cancelIfOwner(context, accept);
    }
    void contextWillGo(void* context) override { mLearn.contextWillGo(context); }
    void* pendingContext() const override { return mLearn.isPending() ? mLearn.pendingContext() : nullptr; }
    int pendingEventID() const override { return mLearn.pendingEventID(); }
    const void* pendingControl() const override { return mLearn.pendingControl(); }

private:
    Learn& mLearn;
};
