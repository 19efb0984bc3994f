#pragma once
// The volume section of an output strip (one column of the output bus per
// output, a group of the device's channels): the volume section without its
// output pop-up, with a record button mirroring the mute button at the right
// edge, meters of the output's own channels with speaker labels and a clip
// row, the output's device channel text with a small used / unused icon, and
// learns mapped to session events of its output (fader 1, mute 5, record 7)
// instead of strip events.
//
// The record button is enabled only while the engine runs and goes off when
// it stops; a recording that cannot start turns it off again. Turned on while
// other outputs record, it records its output too, into a file of its own.
//
// Observes "KRV_engineStateChangeNotification" (the document) and
// "KRV_AudioTrackChannelAssignmentChangedNotification" (the track).
//
// Threads. Main thread only, except the learn's store (MIDI thread).

#include "Sources/Model/Document/DocumentRecording.h"
#include "Sources/MixerView/PanAndVolume/KRVVolumeSectionView.h"

class KRVRecordButton;
class OutputTrack;

class KRVOutputVolumeSectionView : public KRVVolumeSectionView {
public:
    KRVOutputVolumeSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVOutputVolumeSectionView() override;

    void recordTrack(KRVPseudoViewBase* sender);
    void handleEngineStateUpdate();
    void redrawSource();
    bool isOutputUsed() const;
    // "MiniOutput" or "MiniNoOutput".
    std::string iconImageName() const;
    // The output's device channel text as the strip writes it, and where: the
    // channels stay whole; the device name is cut at a word with an ellipsis,
    // or left out when not even its first word fits.
    std::string shownSourceName() const;
    Rect sourceNameRect() const;

    void updateView() override;
    bool metersShouldShowClip() const override { return true; }
    void setFrame(const Rect& frame) override;
    void setCollapsed(bool collapsed) override;
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t action) override;
    void drawRect(Graphics& g, const Rect& dirty) override;
    void beginHotMap(KRVPseudoViewBase* control) override;
    const ControlActionTable* controlActions() const override;

    // "R" while the strip is collapsed, else "Rec".
    void restoreDefaultRecordButtonTitle();
    // The record button as the document's recorder drives it.
    RecordButton& recordButtonForDocument() const { return *mRecordAdapter; }

    KRVRecordButton& recordButton() const { return *mRecordButton; }
    OutputTrack* outputTrack() const;

    // The learn's end: the looks go, and the document is changed (the
    // learned mapping is saved with its session).
    void handleEndHotMap() override;

protected:
    void endLearnLooks() override;
    bool ownsLearn(int eventID) const override;

private:
    Rect mirroredRecordRect(double y, double height) const;
    void setSpeakerLabels();

    std::shared_ptr<KRVRecordButton> mRecordButton;
    std::unique_ptr<RecordButton> mRecordAdapter;
};
