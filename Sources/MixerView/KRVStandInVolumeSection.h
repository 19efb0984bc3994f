#pragma once
// A stand-in for the volume section of a strip until the real one is
// registered: a fader that sets the track's gain (the square of its
// position) and one level meter per channel (two at most), read on every
// meter tick. It registers itself only where no volume section class is
// registered, so registering the real class replaces it.
//
//   KRVStandInVolumeSection::registerUnlessRegistered();
//
// Threads. Main thread only.

#include "Sources/MixerView/KRVSectionView.h"

#include <memory>
#include <vector>

class KRVVerticalMeter;
class KRVVolumeSlider;

class KRVStandInVolumeSection : public KRVSectionView {
public:
    KRVStandInVolumeSection(const Rect& frame, const SectionInfo& info, KRVTrackView* owner);
    ~KRVStandInVolumeSection() override;

    // Registers the class as "KRVVolumeSectionView" when that name has no
    // class yet.
    static void registerUnlessRegistered();

    KRVVolumeSlider* fader() const { return mFader.get(); }
    const std::vector<std::shared_ptr<KRVVerticalMeter>>& meters() const { return mMeters; }

    // Fader action: the track's gain becomes the square of the fader value.
    void changeVolume(KRVPseudoViewBase* sender);
    void updateMeters() override;
    void setFrame(const Rect& frame) override;
    void drawRect(Graphics& g, const Rect& dirty) override;
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t action) override;
    void updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase* sender) override;
    const ControlActionTable* controlActions() const override;

private:
    void placeControls();

    std::shared_ptr<KRVVolumeSlider> mFader;
    std::vector<std::shared_ptr<KRVVerticalMeter>> mMeters;
};
