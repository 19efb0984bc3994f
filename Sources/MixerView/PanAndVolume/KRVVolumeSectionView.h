#pragma once
// The volume section at the foot of a strip: the fader, the level field with
// its "db" label, the mute button, the meters and the output pop-up that
// chooses which of the track's output buses the meters show. It is the base
// of every volume section (input, send and output strips).
//
// A fader move squares the fader value into a linear gain, stores it in the
// track (which hands it to its engine strip), rewrites the level field, marks
// the document changed and echoes the value to a bound control surface. A
// level typed into the field moves the fader (held within its range) and then
// goes the fader's way, echo to a bound surface included; a text that is not a
// number restores the field.
//
// MIDI learn: a click with the learn modifier on the fader (event 1) or the
// mute button (event 5) starts the application's one learn for the track
// (KRVStripLearn): any pending learn is cancelled first, the control shows
// the learn tint, and the learnt message is mapped to the track's engine
// strip on the MIDI thread; the end notification arrives on the main thread
// and removes the tint. Subclasses add their own controls and event ids.
//
// Geometry: S is the section's frame, C its content area (15 points below the
// top of S to its bottom), in the console's flipped coordinates.
//
// Notifications posted: "KRVMeterGroupAddedNotification" and
// "KRVMeterGroupRemovedNotification" (object: the section) as its meters go
// live and stop. Observed: the session's start and stop (object: the track's
// document), the learn's cancel (any) and end (the track), and the track's
// removal (the track).
//
// Threads. Main thread only, except the learn's store (MIDI thread), which
// touches only the engine's MIDI controllers.

#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "platform/ui/Responder.h"

#include "Sources/MixerView/Controls/KRVPopupButtons.h"

#include <QLineEdit>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAEffectStrip;
class KRVLabelButton;
class KRVVolumeMeterGroup;
class KRVVolumeSlider;
class MasterBus;
class Track;

class KRVVolumeSectionView : public KRVSectionView, public korvo::ui::Responder {
public:
    KRVVolumeSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVVolumeSectionView() override;

    void setFrame(const Rect& frame) override;
    virtual Rect calculateMuteButtonRect() const;
    void setCollapsed(bool collapsed) override;
    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;

    // --- actions
    void changeVolume(KRVPseudoViewBase* sender); // the fader's
    void muteTrack(KRVPseudoViewBase* sender);    // the mute button's
    void controlTextDidEndEditing();              // the level field's
    void outputChanged();                         // the output pop-up's

    // --- control surfaces ("setVolumeValue:", "setMuteValue:")
    void setVolumeValue(double value);
    void setMuteValue(double value);
    void handleRemoteUIEventWithSelector(std::string_view selector, double value) override;

    // --- refresh
    virtual void updateView();
    void updateOutputPopup();
    void updateMeterDisplay();
    void updateMeters() override;
    // NO removes the output pop-up for good; YES does nothing.
    void setHasOutputPopup(bool has);
    virtual bool metersShouldShowClip() const { return false; }
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t action) override;
    void updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase* control) override;
    void colorChanged() override;

    // --- MIDI learn
    virtual void beginHotMap(KRVPseudoViewBase* control);
    virtual void handleEndHotMap();
    virtual void handleCancelHotMap();

    void drawRect(Graphics& g, const Rect& dirty) override;
    const ControlActionTable* controlActions() const override;
    const korvo::ui::ActionTable* actionTable() const override;

    // --- parts and state (the strip, subclasses and tests)
    Track* track() const;
    KRVVolumeSlider& fader() const { return *mVolumeSlider; }
    KRVLabelButton& muteButton() const { return *mMuteButton; }
    QLineEdit& levelField() const { return *mDBField; }
    KRVMixerPopupButton* outputPopup() const { return mDestPopup.data(); }
    // What the meters show: the number of channels and the first output channel.
    std::int64_t meterChannelCount() const { return mMeterChannels; }
    KRVVolumeMeterGroup& meters() const { return *mMeters; }
    std::int64_t meterCapacity() const { return mMeterCapacity; }
    std::int64_t startingChannel() const { return mStartingChannel; }
    bool metersLive() const { return mMetersLive; }
    bool metersCleared() const { return mMetersCleared; }
    const std::vector<double>& meterData() const { return mMeterData; }
    // The (level, peak) pairs of the last tick that read every channel.
    const std::vector<double>& shownMeterValues() const { return mShownMeterValues; }

protected:
    // The output bus of the track's session, or null.
    MasterBus* masterBus() const;
    const void* trackDocument() const;
    void dirtyDocument() const;
    // The level text of the fader's value into the field.
    void showLevelText();
    void clearMeters(bool clear);
    void setMetersLive(bool live);
    void setMeterChannels(std::int64_t shown);
    // (Re)builds the meter bank with a capacity and a clip row.
    void makeMeters(std::int64_t capacity, bool clip);
    Rect meterFrame() const;
    // The pending learn's begin: cancels a pending one, tints the control and
    // starts the learn of the event with the store.
    void startLearn(KRVPseudoViewBase* control, int eventID, korvo::learn::StoreMapping store);
    // The learn store of a strip event on the track's engine strip.
    korvo::learn::StoreMapping stripEventStore() const;
    // Ends the learn look of whichever of the section's controls shows it.
    virtual void endLearnLooks();
    // Whether a pending learn of the event is this section's (its control shows the look).
    virtual bool ownsLearn(int eventID) const;

    std::shared_ptr<KRVLabelButton> mMuteButton;
    QPointer<QLineEdit> mDBField;
    std::shared_ptr<KRVVolumeSlider> mVolumeSlider;
    std::shared_ptr<KRVVolumeMeterGroup> mMeters;
    QPointer<KRVMixerPopupButton> mDestPopup;
    std::vector<double> mMeterData;
    std::vector<double> mShownMeterValues;
    std::int64_t previousOutputIndex = 0;
    bool outputAllowsNone = false;
    std::int64_t mStartingChannel = 0;
    std::int64_t mMeterCapacity = 0;
    std::int64_t mMeterChannels = 0;
    bool mMeterHidden = false;
    bool mMetersLive = false;
    bool mMetersCleared = false;
    bool mSectionEnabled = true;
    bool mSectionHidden = false;
};
