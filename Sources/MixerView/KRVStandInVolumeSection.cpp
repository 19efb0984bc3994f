#include "Sources/MixerView/KRVStandInVolumeSection.h"

#include "Sources/MixerView/DataObjects/Track.h"
#include "Sources/MixerView/KRVMeterBase.h"
#include "Sources/MixerView/KRVMeterManager.h"
#include "Sources/MixerView/KRVTrackView.h"
#include "Sources/MixerView/KRVVolumeSlider.h"
#include "platform/app/NotificationCenter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kFaderWidth = 22;
constexpr double kMeterWidth = 6;
constexpr double kTop = 22;    // below the title band
constexpr double kBottom = 10; // above the section's bottom edge

} // namespace

KRVStandInVolumeSection::KRVStandInVolumeSection(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVSectionView(frame, info, owner)
{
    Track* track = owner ? owner->itsTrack() : nullptr;
    mFader = std::make_shared<KRVVolumeSlider>(frame, _view());
    mFader->setTarget(this);
    mFader->setAction("changeVolume:");
    if (track)
        mFader->setValue(std::sqrt(double(track->volume())));
    addSubview(mFader);
    const std::int64_t channels = std::clamp<std::int64_t>(track ? track->numChannels() : 2, 1, 2);
    for (std::int64_t i = 0; i < channels; ++i) {
        auto meter = std::make_shared<KRVVerticalMeter>(frame, _view());
        mMeters.push_back(meter);
        addSubview(meter);
    }
    placeControls();
    if (_view())
        korvo::app::NotificationCenter::defaultCenter().post(kMeterGroupAddedNotification,
                                                             static_cast<const KRVSectionView*>(this));
}

KRVStandInVolumeSection::~KRVStandInVolumeSection() = default;

void KRVStandInVolumeSection::registerUnlessRegistered()
{
    if (!KRVTrackView::hasSectionClass("KRVVolumeSectionView"))
        KRVTrackView::registerSectionClass("KRVVolumeSectionView", makeSection<KRVStandInVolumeSection>);
}

const ControlActionTable* KRVStandInVolumeSection::controlActions() const
{
    static const ControlActionTable table(KRVSectionView::controlActions(),
                                          {controlAction("changeVolume:", &KRVStandInVolumeSection::changeVolume)});
    return &table;
}

void KRVStandInVolumeSection::changeVolume(KRVPseudoViewBase*)
{
    Track* track = mTrackView ? mTrackView->itsTrack() : nullptr;
    if (!track)
        return;
    const double v = mFader->value();
    track->setVolume(float(v * v));
}

void KRVStandInVolumeSection::updateMeters()
{
    Track* track = mTrackView ? mTrackView->itsTrack() : nullptr;
    if (!track || track->isMuted() || mIsHidden)
        return;
    std::vector<std::pair<double, double>> readings;
    for (std::size_t i = 0; i < mMeters.size(); ++i) {
        double level = 0, peak = 0;
        if (!track->getMeterValuesForChannel(std::uint32_t(i), &level, &peak))
            return; // all channels or none
        readings.emplace_back(level, peak);
    }
    for (std::size_t i = 0; i < mMeters.size(); ++i)
        mMeters[i]->setValue(readings[i].first, readings[i].second);
}

void KRVStandInVolumeSection::placeControls()
{
    const Rect& f = mFrame;
    const double height = std::max(0.0, f.size.height - kTop - kBottom);
    const double meters = double(mMeters.size()) * (kMeterWidth + 2);
    const double left = f.origin.x + std::floor((f.size.width - kFaderWidth - 6 - meters) / 2);
    mFader->setFrame({{left, f.origin.y + kTop}, {kFaderWidth, height}});
    double x = left + kFaderWidth + 6;
    for (const auto& meter : mMeters) {
        meter->setFrame({{x, f.origin.y + kTop}, {kMeterWidth, height}});
        x += kMeterWidth + 2;
    }
}

void KRVStandInVolumeSection::setFrame(const Rect& frame)
{
    KRVSectionView::setFrame(frame);
    if (mFader)
        placeControls();
}

void KRVStandInVolumeSection::drawRect(Graphics& g, const Rect& dirty)
{
    KRVSectionView::drawRect(g, dirty);
}

KRVPseudoViewBase* KRVStandInVolumeSection::viewHandlingAction(std::uint32_t action)
{
    return action == 1 ? mFader.get() : nullptr;
}

void KRVStandInVolumeSection::updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase* sender)
{
    Track* track = mTrackView ? mTrackView->itsTrack() : nullptr;
    if (action == 1 && track && sender == mFader.get())
        mFader->setValue(std::sqrt(double(track->volume())));
}
