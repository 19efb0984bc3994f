#pragma once
// The panner section of a strip: the pan position of the track's engine strip
// through one of two controls, chosen when the section is built:
//   - a knob limited to an arc for the pan value -1 .. 1, when the session's
//     widest output has 2 channels or fewer, or when the track's widest
//     output pans constrained;
//   - the surround pad (KRVSimple3DPanner) for angle and distance otherwise.
// With 3 or more output channels the section also edits the width (spread).
// Fields show and take the pan value or the angle, the distance and the
// width; out-of-range entries are clamped, a text that is not a number
// restores the field. Mono and stereo sources have a bypass button that
// switches the panner to its sound-field mode; sources of three or more
// channels are always bypassed. The pan control can be MIDI-learned (event 2).
//
// Threads. Main thread only, except the learn's store (MIDI thread).

#include "Sources/MixerView/Sections/KRVSectionView.h"

#include <QLineEdit>
#include <QPointer>

#include <cstdint>
#include <memory>

class KRVLimitedPannerKnob;
class KRVPannerBase;
class KRVSimple3DPanner;
class Track;

class KRVPannerSectionView : public KRVSectionView {
public:
    KRVPannerSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVPannerSectionView() override;

    void setFrame(const Rect& frame) override;
    void setCollapsed(bool collapsed) override;
    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;

    void panChanged(KRVPseudoViewBase* sender);
    void pannerWidthChanged(KRVPseudoViewBase* sender);
    // Text entry in one of the fields.
    void controlTextDidEndEditing(QLineEdit* field);
    // Control surfaces ("setPanAngleValue:").
    void setPanAngleValue(double value);
    void handleRemoteUIEventWithSelector(std::string_view selector, double value) override;
    void bypassSection(bool bypassed);
    void toggleBypass(KRVPseudoViewBase* sender) override;

    KRVPseudoViewBase* viewHandlingAction(std::uint32_t action) override;
    void updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase* control) override;
    void beginHotMap(KRVPseudoViewBase* control);
    void handleEndHotMap();
    void handleCancelHotMap();

    void drawRect(Graphics& g, const Rect& dirty) override;
    const ControlActionTable* controlActions() const override;

    // --- parts (tests)
    bool uses3DPanner() const { return mUse3DPanner; }
    bool usesWidthControl() const { return mUsePanWidthControl; }
    KRVPannerBase& panner() const { return *mPanner; }
    KRVLimitedPannerKnob* knob() const;
    KRVSimple3DPanner* pad() const;
    QLineEdit* panField() const { return mPanField.data(); }
    QLineEdit* distanceField() const { return mDistanceField.data(); }
    QLineEdit* widthField() const { return mWidthField.data(); }
    Track* track() const;

private:
    void buildControl(bool collapsed, const Rect& frame);
    void setControlValues();
    // g of the expanded surround layout.
    double spareGap() const;
    const void* trackDocument() const;
    void dirtyDocument() const;

    std::shared_ptr<KRVPannerBase> mPanner;
    QPointer<QLineEdit> mPanField;
    QPointer<QLineEdit> mDistanceField;
    QPointer<QLineEdit> mWidthField;
    bool mUse3DPanner = false;
    bool mUsePanWidthControl = false;
    bool mSectionEnabled = true;
    bool mSectionHidden = false;
    bool mBypassed = false;
};
