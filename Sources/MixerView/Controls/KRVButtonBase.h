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
// Threads. Main thread only.

#include "Sources/MixerView/DrawnElements/KRVControlStateHandler.h"
#include "Sources/MixerView/DrawnElements/KRVImagePseudoView.h"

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

    // Whether the learn modifier is held in the event being dispatched.
    bool learnModifierHeld() const;
    // Whether the fine-resolution modifier is held in the event being dispatched.
    bool fineModifierHeld() const;

protected:
    // Sends the action (or another action) to the target with this control.
    void sendAction();
    void sendAction(std::string_view action);
    void toggleState() { setState(mState == 0 ? 1 : 0); }

    KRVControlStateHandler* mTarget = nullptr;
    std::string mSelector;
    bool mHasRemoteControllerUIFocus = false;
    std::optional<Color> mPreviousColorTint;
};
