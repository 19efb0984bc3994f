/*
 * A volume section with a fader and one or two meters. The fader works on a square law: moving it
 * writes the square of its position to the track, and reading the track back takes the square
 * root. On a meter tick updateMeters() copies the track's readings into the meters. Positions come
 * from the frame helpers below, which the constructor and setFrame() share, so a strip that
 * becomes narrow or wide is laid out afresh.
 */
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

constexpr double kMeterWidth = 6;
constexpr double kMeterHeight = 164;
constexpr double kTop = 31; // below the section's top edge

double controlHeight(const korvo::core::Rect& section)
{
    // Leaves 8 points free at the bottom and never goes negative. A section 220 high gets the full
    // 164, one of 120 gets 81, and one of 30 gets 0.
    return std::min(kMeterHeight, std::max(0.0, section.size.height - kTop - 8));
}

// The strip layout: the meters from 19 points in, 10 apart; the fader along
// the right edge; both 164 high from 31 points below the top.
// Collapsed (25 points wide): the fader on the left, two thin meters beside it.
bool isNarrow(const korvo::core::Rect& f)
{
    return f.size.width < 40;
}

korvo::core::Rect faderFrame(const korvo::core::Rect& f)
{
    // In a strip 80 wide the fader covers 63 to 76, leaving 4 points at the right edge; in a
    // narrow one it covers 2 to 15.
    const double x = isNarrow(f) ? f.origin.x + 2 : f.origin.x + f.size.width - 17;
    return {{x, f.origin.y + kTop + 1}, {13, controlHeight(f)}};
}

korvo::core::Rect meterFrame(const korvo::core::Rect& f, std::size_t index)
{
    // The second meter (index 1) covers 20 to 23 in a narrow strip, just clear of the fader, and
    // 29 to 35 in a wide one.
    if (isNarrow(f))
        return {{f.origin.x + 16 + 4.0 * double(index), f.origin.y + kTop}, {3, controlHeight(f)}};
    return {{f.origin.x + 19 + 10.0 * double(index), f.origin.y + kTop}, {kMeterWidth, controlHeight(f)}};
}

} // namespace

KRVStandInVolumeSection::KRVStandInVolumeSection(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVSectionView(frame, info, owner)
{
    Track* track = owner ? owner->itsTrack() : nullptr;
    mFader = std::make_shared<KRVVolumeSlider>(faderFrame(frame), _view());
    mFader->setTarget(this);
    mFader->setAction("changeVolume:");
    // The inverse of changeVolume(): a track volume of 0.25 puts the fader at 0.5.
    if (track)
        mFader->setValue(std::sqrt(double(track->volume())));
    addSubview(mFader);
    // No track gives two meters, a count of 0 gives one, and 6 channels give two.
    const std::int64_t channels = std::clamp<std::int64_t>(track ? track->numChannels() : 2, 1, 2);
    for (std::int64_t i = 0; i < channels; ++i) {
        auto meter = std::make_shared<KRVVerticalMeter>(meterFrame(frame, std::size_t(i)), _view());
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
    // A class already registered under this name is left in place, so this call does nothing after
    // registerStripSections().
    if (!KRVTrackView::hasSectionClass("KRVVolumeSectionView"))
        KRVTrackView::registerSectionClass("KRVVolumeSectionView", makeSection<KRVStandInVolumeSection>);
}

const ControlActionTable* KRVStandInVolumeSection::controlActions() const
{
    // Built on the first call and shared by all instances. It extends the base class's table, so
    // inherited actions still resolve.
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
    // A muted or hidden section returns without touching the meters, which keep their last values.
    if (!track || track->isMuted() || mIsHidden)
        return;
    // Readings are collected first and applied in a second loop, so a failure on the second
    // channel does not leave the first one updated alone.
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
    mFader->setFrame(faderFrame(mFrame));
    for (std::size_t i = 0; i < mMeters.size(); ++i)
        mMeters[i]->setFrame(meterFrame(mFrame, i));
}

void KRVStandInVolumeSection::setFrame(const Rect& frame)
{
    KRVSectionView::setFrame(frame);
    // placeControls() uses the fader without a check, so it must exist by then.
    if (mFader)
        placeControls();
}

void KRVStandInVolumeSection::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    // The wells the meters light up in, under the section's controls.
    const QColor well(14, 15, 17);
    // Each well is one point larger than its meter on every side, 8 by 166 for a full-size one.
    // Wells are filled before the base class draws, or they would cover the meters.
    for (const auto& meter : mMeters) {
        if (meter->isHidden())
            continue;
        const Rect& m = meter->frame();
        g.fillRect({{m.origin.x - 1, m.origin.y - 1}, {m.size.width + 2, m.size.height + 2}}, well);
    }
    KRVSectionView::drawRect(g, dirty);
}

KRVPseudoViewBase* KRVStandInVolumeSection::viewHandlingAction(std::uint32_t action)
{
    return action == 1 ? mFader.get() : nullptr;
}

void KRVStandInVolumeSection::updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase* sender)
{
    Track* track = mTrackView ? mTrackView->itsTrack() : nullptr;
    // Reacts just when the fader itself is the sender, and sets it from the track's current
    // volume.
    if (action == 1 && track && sender == mFader.get())
        mFader->setValue(std::sqrt(double(track->volume())));
}
