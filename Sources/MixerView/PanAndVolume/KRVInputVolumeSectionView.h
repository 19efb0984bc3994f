#pragma once
// The volume section of input strips (device input, instrument, generator and
// side-chain strips) and, without its solo button, of send strips.
//
// On top of the general volume section it adds a solo button mirroring the
// mute button at the right edge, a column of output cells that route the
// track to the outputs of the output bus (one cell per output; switching off
// the last one is allowed), and a "Meter:" label in front of the output
// pop-up. Collapsed, the solo button moves under the title band and the
// output cells become a row of small squares.
//
// MIDI learn: the solo button learns toggle solo, an output cell the toggle of
// its output (CAEMIDIAction); the fader and mute button learn as in the volume
// section. Control surfaces find the solo button through KRVControlAction::kSolo
// and the output cells through KRVControlAction::kOutputAssign.
//
// Threads. Main thread only, except the learn's store (MIDI thread).

#include "Sources/MixerView/PanAndVolume/KRVOutputButtonGroup.h"
#include "Sources/MixerView/PanAndVolume/KRVVolumeSectionView.h"

class KRVSoloButton;

class KRVInputVolumeSectionView : public KRVVolumeSectionView, public KRVOutputButtonGroupSupervisor {
public:
    // How far the expanded column of output cells stands in from the
    // section's left edge.
    static constexpr double kOutputCellsInset = 2;

    KRVInputVolumeSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVInputVolumeSectionView() override;

    // The solo button's action: solos the track, clears the meters of a muted
    // track that is no longer soloed, and echoes the state to a bound control
    // surface unless the section itself is the sender.
    void soloTrack(KRVPseudoViewBase* sender);
    // Remote control ("setSoloValue:"): no echo goes back to the surface.
    void setSoloValue(double value);
    void handleRemoteUIEventWithSelector(std::string_view selector, double value) override;
    // NO takes the solo button out of the section for good; YES does nothing.
    void setHasSoloButton(bool has);

    void setFrame(const Rect& frame) override;
    void setCollapsed(bool collapsed) override;
    void drawRect(Graphics& g, const Rect& dirty) override;
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t action) override;
    void updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase* control) override;
    const ControlActionTable* controlActions() const override;

    // --- MIDI learn
    using KRVVolumeSectionView::beginHotMap;
    void beginHotMap(KRVPseudoViewBase* control) override;
    void beginHotMap(KRVOutputButtonGroup& group) override;
    void handleEndHotMap() override;

    // --- output cells' supervisor
    void updateOutputPopup() override { KRVVolumeSectionView::updateOutputPopup(); }
    void updateMeterDisplay() override { KRVVolumeSectionView::updateMeterDisplay(); }

    KRVSoloButton& soloButton() const { return *mSoloButton; }
    bool hasSoloButton() const { return mHasSoloButton; }
    KRVOutputButtonGroup& outputButtons() const { return *mOutputButtons; }
    // Where the "Meter:" label goes (expanded strips only).
    Rect meterLabelRect() const;

protected:
    void endLearnLooks() override;
    bool ownsLearn(int eventID) const override;

private:
    Rect mirroredSoloRect(double y, double height) const;
    std::int64_t outputCount() const;
    // (Re)builds the output cells: a vertical column of 10 x 14 cells, or a
    // horizontal row of 5 x 5 ones while collapsed.
    void makeOutputButtons(bool collapsed);

    std::shared_ptr<KRVSoloButton> mSoloButton;
    std::shared_ptr<KRVOutputButtonGroup> mOutputButtons;
    bool mHasSoloButton = true;
    bool mOutputLearnPending = false;
};

// The volume section of a send strip (a send bus's return): the input strips'
// section with its output pop-up and without its solo button.
class KRVSendVolumeSectionView : public KRVInputVolumeSectionView {
public:
    KRVSendVolumeSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
};
