#pragma once
// A drawn control: an image element with a target and an action, the click
// rules that turn a press into a state change and an action, the modifier
// click that starts a MIDI learn for it, the tinted look while its learn is
// pending, and the hooks through which MIDI controllers and control surfaces
// refresh or drive it.
//
//   auto mute = std::make_shared<KRVButtonBase>(frame, skinFile, "LargeSize", console);
//   mute->setTarget(section);
//   mute->setAction("muteTrack:");
//
// Click rules: a control whose skin entry has pressed pictures (image type 2
// or 3) toggles its state and sends its action on the press; a plain
// two-state one (type 1) on a release inside it, and a release outside
// cancels. With the learn modifier ("MIDIHotMapKeyModifierKey" in the user
// defaults, read at each press) the press sends "beginHotMap:" to the target
// instead, also when the control is disabled.
//
// A control-surface binding belongs to the control it was made for: the
// controls that take one (label buttons, the fader, the pan knob) keep it
// with their own value range, so that a section serving several of them maps
// each surface value and each change sent back with the range of the control
// concerned.
//
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVControlStateHandler.h"
#include "Sources/MixerView/DrawnElements/KRVImagePseudoView.h"

#include <memory>
#include <string>

class KRVButtonBase : public KRVImagePseudoView {
public:
    using KRVImagePseudoView::KRVImagePseudoView;

    void setTarget(KRVControlStateHandler* target) { mTarget = target; } // not owned
    KRVControlStateHandler* target() const { return mTarget; }
    void setAction(std::string action) { mSelector = std::move(action); }
    const std::string& action() const { return mSelector; }

    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    void mouseUpAtPoint(Point p) override;
    // The pressed look without a redraw (the fader sets its knob's).
    void _setMouseDown(bool pressed) { mHighlighted = pressed; }

    // The MIDI-learn look: the learn tint over the control; the end restores
    // the tint it had before, none included.
    virtual void beginHotMap();
    virtual void endHotMap();
    bool hasRemoteControllerUIFocus() const { return mHasRemoteControllerUIFocus; }

    // The model value behind the action changed: the target refreshes the control.
    virtual void updateStateFromRemoteUIControllerForAction(std::uint64_t action);
    // A control surface drives the control through its target.
    void handleRemoteUIEventWithSelector(std::string_view selector, double value);
    // Shows (or ends) the learn look for the mappings window.
    virtual void highlightMidiMappedControlForAction(std::uint32_t action, bool highlight);

    // The control-surface binding of this control, none until a surface
    // addresses it.
    const std::shared_ptr<ROZRemoteBindingInfo>& remoteBinding() const { return mRemoteBinding; }
    // A surface value in the control's range (the value itself without a binding).
    double localValueFromRemote(double remoteValue) const;
    // Sends the control's new value back when its binding takes feedback.
    void sendRemoteFeedback(double localValue) const;

    // Whether the learn modifier is held in the event being dispatched.
    bool learnModifierHeld() const;
    // Whether the fine-resolution modifier is held in the event being dispatched.
    bool fineModifierHeld() const;

protected:
    // Sends the action (or another action) to the target with this control.
    void sendAction();
    void sendAction(std::string_view action);
    void toggleState() { setState(mState == 0 ? 1 : 0); }
    // Keeps the binding, maps the control's minimum..maximum onto it and
    // passes it on to the target.
    void takeRemoteBinding(const std::shared_ptr<ROZRemoteBindingInfo>& binding, double minimum, double maximum);

    KRVControlStateHandler* mTarget = nullptr;
    std::string mSelector;
    bool mHasRemoteControllerUIFocus = false;
    std::optional<Color> mPreviousColorTint;
    std::shared_ptr<ROZRemoteBindingInfo> mRemoteBinding;
};
