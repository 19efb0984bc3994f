/*
 * Draws the source section at the head of an input strip and, for device inputs, runs its level
 * meters. The base view shows the track's name as title and the source name below it. The audio
 * view adds a meter group and posts added and removed notifications, through which KRVMeterManager
 * learns which sections to call on each tick. From then on updateMeters() reads the track and
 * passes the values to the meters. When the track is about to be removed, the view cuts itself off
 * from it.
 */
#include "Sources/MixerView/KRVInputSourceViews.h"

#include "Sources/Document/ModelNotifications.h"
#include "Sources/MixerView/DataObjects/Bus.h"
#include "Sources/MixerView/DataObjects/InputBus.h"
#include "Sources/MixerView/DataObjects/MasterBus.h"
#include "Sources/MixerView/KRVColorPseudoViews.h"
#include "Sources/MixerView/KRVMeterGroups.h"
#include "Sources/MixerView/KRVMeterManager.h"
#include "Sources/MixerView/KRVTrackView.h"
#include "Sources/MixerView/SectionViewTitleRegion.h"

namespace {

constexpr const char* kChannelAssignmentChanged = "KRV_AudioTrackChannelAssignmentChangedNotification";

void post(std::string_view name, const void* object)
{
    korvo::app::NotificationCenter::defaultCenter().post(name, object);
}

} // namespace

void KRVInputSourceViews::registerClasses()
{
    KRVTrackView::registerSectionClass("KRVAudioSourceView", makeSection<KRVAudioSourceView>);
}

// --- input sources ---------------------------------------------------------------------------

KRVInputSourceView::KRVInputSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVSectionView(frame, info, owner)
{
    // The tint applies just when the background is a solid fill; another renderer keeps its own
    // look.
    if (auto* fill = dynamic_cast<KRVSolidColorPseudoView*>(mBackgroundRenderer.get()))
        fill->setColor(Color::calibratedWhite(1.0, 0.2));
    setHasTopDivider(false);
    if (mTitleRegion) {
        mTitleRegion->setFontName("Helvetica-Bold");
        if (Track* t = owner ? owner->itsTrack() : nullptr)
            mTitleRegion->setTitle(t->name().value_or(""));
    }
}

InputTrack* KRVInputSourceView::inputTrack() const
{
    // Null without a track view, or when the strip's track is not an input track. Callers rely on
    // this to do nothing once trackWillBeRemoved() has cleared mTrackView.
    return mTrackView ? dynamic_cast<InputTrack*>(mTrackView->itsTrack()) : nullptr;
}

korvo::core::Rect KRVInputSourceView::sourceTextRect() const
{
    // The text starts 2 points below the 15-point title strip. A frame at (100, 50), 80 wide, that
    // spans the bus gives x 104, y 67, width 76.
    const double inset = mSpansBus ? 4 : 2;
    const double b = mFrame.origin.y + 15;
    return {{mFrame.origin.x + inset, b + 2}, {mFrame.size.width - inset, 16}};
}

void KRVInputSourceView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mTrackView && mTrackView->isHidden())
        return;
    KRVSectionView::drawRect(g, dirty);
    if (mDrawsTitleOnly)
        return;
    if (InputTrack* track = inputTrack())
        g.drawText(track->sourceName().value_or(""), sourceTextRect(), titleAttributes());
}

// --- device inputs ----------------------------------------------------------------------------

KRVAudioSourceView::KRVAudioSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVInputSourceView(frame, info, owner)
{
    InputTrack* track = inputTrack();
    const std::int64_t channels = track ? track->numChannels() : 0;
    // Without a background renderer the body is the frame less its 15-point title strip. For a
    // height of 100 the body is then 85 high, and the meters run from 32 to 99 points below the
    // top.
    const Rect body = mBackgroundRenderer ? mBackgroundRenderer->frame()
                                          : Rect{{frame.origin.x, frame.origin.y + 15}, {frame.size.width, frame.size.height - 15}};
    mMeters = std::make_shared<KRVInputMeterGroup>(
        Rect{{frame.origin.x + 5, body.origin.y + 17}, {frame.size.width - 8, body.size.height - 18}}, channels, _view());
    mMeters->setAutoResizingMask(widthSizable);
    addSubview(mMeters);
    // Two values per channel, level then peak. A negative channel count is raised to 0 before the
    // cast, which would otherwise turn it into a huge size.
    mMeterData.assign(std::size_t(2 * std::max<std::int64_t>(channels, 0)), 0.0);

    Bus* bus = track ? track->ownerBus() : nullptr;
    const MasterBus* master = bus ? bus->masterBus() : nullptr;
    if (master && master->isRunning())
        announce(true);
    if (track) {
        auto& center = korvo::app::NotificationCenter::defaultCenter();
        const void* document = master ? static_cast<const void*>(master->document()) : nullptr;
        mObservations.push_back(center.observe(modelnotification::kTrackMuted, track,
                                               [this](const korvo::app::Notification&) { clearMeters(); }));
        // The session observers need a document to listen to: a null object matches any sender, as
        // KRVMeterManager uses it, so the view would react to other documents' sessions.
        if (document) {
            mObservations.push_back(center.observe(modelnotification::kSessionWillStop, document,
                                                   [this](const korvo::app::Notification&) { announce(false); }));
            mObservations.push_back(center.observe(modelnotification::kSessionStarted, document,
                                                   [this](const korvo::app::Notification&) { announce(true); }));
        }
        mObservations.push_back(center.observe(modelnotification::kTrackWillBeRemoved, track,
                                               [this](const korvo::app::Notification&) { trackWillBeRemoved(); }));
        mObservations.push_back(center.observe(kChannelAssignmentChanged, track,
                                               [this](const korvo::app::Notification&) { invalidate(); }));
    }
    clearMeters();
}

KRVAudioSourceView::~KRVAudioSourceView()
{
    // The callbacks capture this, so they go before the rest of the view is torn down.
    mObservations.clear();
    if (mMeters)
        removeSubview(mMeters.get());
}

void KRVAudioSourceView::announce(bool live)
{
    // The manager casts the notification's void pointer straight back to KRVSectionView, so
    // exactly that base pointer must be posted, not one to the derived class.
    post(live ? kMeterGroupAddedNotification : kMeterGroupRemovedNotification, static_cast<KRVSectionView*>(this));
}

void KRVAudioSourceView::trackWillBeRemoved()
{
    announce(false);
    // Inert from now on: nothing reaches the track that goes.
    mTrackView = nullptr;
    // With mTrackView null and the observers dropped, later ticks, mute changes and session starts
    // no longer lead to the track.
    mObservations.clear();
}

void KRVAudioSourceView::clearMeters()
{
    InputTrack* track = inputTrack();
    // Tells the meters whether the track is muted; with no track it counts as not muted.
    if (mMeters)
        mMeters->clearMeters(track && track->isMuted());
}

void KRVAudioSourceView::updateMeters()
{
    auto* track = dynamic_cast<AudioInputTrack*>(inputTrack());
    if (!track || !mMeters || !mMeters->metersVisible() || track->isMuted())
        return;
    // The count is the one taken at construction. A changed channel assignment repaints the view
    // but does not resize this buffer.
    const std::size_t channels = mMeterData.size() / 2;
    for (std::size_t j = 0; j < channels; ++j) {
        double level = 0, peak = 0;
        if (!track->getMeterValuesForInput(std::uint32_t(j), &level, &peak))
            return; // a failed read skips the whole step
        // Channel 1, for example, fills slots 2 and 3. The meters get the buffer after the loop,
        // so they never show a partly read step.
        mMeterData[2 * j] = level;
        mMeterData[2 * j + 1] = peak;
    }
    mMeters->updateMeters(mMeterData.data(), mMeterData.size());
    mHandedOver = mMeterData.size();
}

void KRVAudioSourceView::setEnabled(bool enabled)
{
    // Returning on an unchanged state keeps repeated calls from posting the same notification
    // again.
    if (enabled == mIsEnabled)
        return;
    mIsEnabled = enabled;
    announce(enabled);
}

void KRVAudioSourceView::setCollapsed(bool collapsed)
{
    if (mMeters)
        mMeters->setHidden(collapsed);
    KRVInputSourceView::setCollapsed(collapsed);
}

void KRVAudioSourceView::colorChanged()
{
    if (mMeters)
        mMeters->updateBackgroundCache();
}
