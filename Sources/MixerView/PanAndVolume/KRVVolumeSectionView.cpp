/*
 * Links a strip's fader, dB field, mute button, output pop-up and level meters to its track. Every
 * volume change, whether dragged, typed or sent by a control surface, goes through the fader and
 * then changeVolume(), which writes the track's gain and refreshes the field; mute runs the same
 * way through muteTrack(). Both take the section itself as sender to mean "from the surface" and
 * then send no feedback. The pop-up picks an output width to watch: updateOutputPopup() sets
 * previousOutputIndex, updateMeterDisplay() turns it into a first channel and a count, and
 * updateMeters() polls the track for those channels. The order matters, so updateView() runs them
 * in that sequence.
 */
#include "Sources/MixerView/PanAndVolume/KRVVolumeSectionView.h"

#include "Sources/Model/Document/BusDocument.h"
#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVLevelText.h"
#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "Sources/MixerView/Controls/KRVStripField.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "Sources/MixerView/Meters/KRVMeterGroups.h"
#include "engine/CAEMIDIController.h"
#include "engine/FaderLaw.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

using korvo::core::Rect;
namespace mn = modelnotification;

namespace {

korvo::app::NotificationCenter& centre() { return korvo::app::NotificationCenter::defaultCenter(); }

// The strips' right-aligned label attributes ("db", the panner's labels).
const korvo::ui::TextAttributes& rightLabelAttributes()
{
    // Built once, on first use, and shared by all callers, so drawRect() changes the colour on a
    // copy.
    static const korvo::ui::TextAttributes attributes{korvo::ui::fontNamed("Helvetica", 10),
                                                      KRVPseudoViewBase::qcolor(ColorScheme::quilletGrayLabelColor()),
                                                      korvo::ui::TextAlignment::right, korvo::ui::Truncation::tail};
    return attributes;
}

} // namespace

KRVVolumeSectionView::KRVVolumeSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVSectionView(frame, info, owner)
{
    const Rect& S = frame;
    const Rect C = mBackgroundRenderer->frame();
    Track* t = track();
    korvo::ui::View* view = _view();

    mMuteButton = std::make_shared<KRVLabelButton>(calculateMuteButtonRect(), false, view);
    mMuteButton->setLabel(korvo::app::localizedString("Mute"));
    mMuteButton->setTarget(this);
    mMuteButton->setAction("muteTrack:");
    mMuteButton->setState(t && t->isMuted() ? 1 : 0);
    addSubview(mMuteButton);

    // Unlike the shared_ptr controls, the pop-up and the dB field are widgets that the destructor
    // hands to releaseStripWidget().
    mDestPopup = new KRVMixerPopupButton(Rect{{S.origin.x + 33, C.origin.y + 1}, {S.size.width - 34, 15}}, view);
    mDestPopup->setEnabled(true);
    // A placeholder entry; updateView() at the end of the constructor rebuilds the list from the
    // track's outputs.
    mDestPopup->addItem(korvo::app::localizedString("None"));
    mDestPopup->setTarget(this);
    mDestPopup->setAutoenablesItems(false);
    mDestPopup->setAction("outputChanged:");
    mDestPopup->show();
    previousOutputIndex = 0;

    mVolumeSlider =
        std::make_shared<KRVVolumeSlider>(Rect{{S.origin.x + S.size.width - 17, C.origin.y + 32}, {13, 164}}, view);
    mVolumeSlider->setTarget(this);
    mVolumeSlider->setAction("changeVolume:");
    // The track stores a gain, the fader its own scale, so values are converted in both
    // directions. Without a track the fader starts at 1.0.
    mVolumeSlider->setValue(t ? GainToFaderValue(t->volume()) : 1.0);
    addSubview(mVolumeSlider);

    mDBField = makeStripField(view, {{S.origin.x + S.size.width - 44, C.origin.y + 16}, {28, 14}}, Qt::AlignRight);
    onEditingEnded(mDBField, [this] { controlTextDidEndEditing(); });

    // Meters: an output strip shows its own channels; any other strip those
    // of the widest output bus it is routed to.
    MasterBus* master = masterBus();
    if (t && master && t->ownerBus() == static_cast<Bus*>(master)) {
        mMeterCapacity = mMeterChannels = t->numChannels();
    } else {
        // At most 8 meters are made: a session whose widest output has 12 channels still gets 8.
        // mMeterChannels is not capped here; makeMeters() limits what the group shows.
        mMeterCapacity = master ? std::min<std::int64_t>(master->getMaxOutputChannelCount(), 8) : 0;
        mMeterChannels = t && t->numOutputBusesInUse() > 0 && t->ownerBus()
                             ? t->ownerBus()->numChannelsOfOutputBusAtIndex(t->maxOutputBusInUse())
                             : 0;
    }
    mStartingChannel = 0;
    makeMeters(mMeterCapacity, metersShouldShowClip());
    // A section built during a running session gets no start notification for it, so it announces
    // its meters here.
    if (master && master->isRunning())
        setMetersLive(true);

    const void* document = trackDocument();
    centre().addObserver(this, mn::kSessionWillStop, document, [this](const korvo::app::Notification&) {
        clearMeters(true);
        setMetersLive(false);
    });
    centre().addObserver(this, mn::kSessionStarted, document, [this](const korvo::app::Notification&) {
        clearMeters(false);
        setMetersLive(true);
    });
    // Registered without a sender object, so handleCancelHotMap() has to check for itself that the
    // pending learn belongs to this section. The end notification below is tied to the track
    // instead.
    centre().addObserver(this, korvo::learn::kCancelMIDIHotMapNotification, nullptr,
                         [this](const korvo::app::Notification&) { handleCancelHotMap(); });
    centre().addObserver(this, korvo::learn::kEndMIDIHotMapNotification, t,
                         [this](const korvo::app::Notification&) { handleEndHotMap(); });
    // Runs while track() can still be passed on, so a pending learn lets go of the track before it
    // is removed.
    centre().addObserver(this, mn::kTrackWillBeRemoved, t, [this](const korvo::app::Notification&) {
        setMetersLive(false);
        if (KRVStripLearn* learn = KRVStripLearn::shared())
            learn->contextWillGo(track());
    });

    // Must come last: it uses the mute button, the fader and the field without null checks, and it
    // settles the pop-up selection and the first metered channel.
    updateView();
}

KRVVolumeSectionView::~KRVVolumeSectionView()
{
    // The observer blocks capture this, so they are removed before anything else is taken down.
    centre().removeObserver(this);
    // Balances the added notification, with the same KRVSectionView pointer that setMetersLive()
    // posts.
    if (mMetersLive)
        centre().post(kMeterGroupRemovedNotification, static_cast<KRVSectionView*>(this));
    // Matching the track is not enough, since another section of the same strip may own the learn.
    // Only when one of this section's two controls has the learn focus is the context given up.
    if (KRVStripLearn* learn = KRVStripLearn::shared(); learn && learn->pendingContext() == track()
                                                         && (mVolumeSlider->knob().hasRemoteControllerUIFocus()
                                                             || mMuteButton->hasRemoteControllerUIFocus()))
        learn->contextWillGo(track());
    releaseStripWidget(mDBField);
    releaseStripWidget(mDestPopup);
}

Track* KRVVolumeSectionView::track() const { return mTrackView ? mTrackView->itsTrack() : nullptr; }

// Null when the strip has no track, the track has no owner bus or the bus has no master; callers
// test for it.
MasterBus* KRVVolumeSectionView::masterBus() const
{
    Track* t = track();
    return t && t->ownerBus() ? t->ownerBus()->masterBus() : nullptr;
}

const void* KRVVolumeSectionView::trackDocument() const
{
    Track* t = track();
    return t && t->ownerBus() ? t->ownerBus()->notificationDocument() : nullptr;
}

void KRVVolumeSectionView::dirtyDocument() const
{
    if (Track* t = track(); t && t->ownerBus())
        t->ownerBus()->dirtyDocument();
}

Rect KRVVolumeSectionView::meterFrame() const
{
    const Rect& S = mFrame;
    const Rect C = mBackgroundRenderer->frame();
    return {{S.origin.x + 11, C.origin.y + 32}, {S.size.width - 21, 171}};
}

// Replaces the meter group. The channel count, hidden flag and cleared flag are kept in members,
// so the new group takes over the state of the old one.
void KRVVolumeSectionView::makeMeters(std::int64_t capacity, bool clip)
{
    if (mMeters)
        removeSubview(mMeters.get());
    mMeters = std::make_shared<KRVVolumeMeterGroup>(meterFrame(), capacity, clip, _view());
    // An output wider than the group shows its first channels only: 12 channels with a capacity of
    // 8 give 8 meters.
    mMeters->setNumChannels(std::min(mMeterChannels, capacity));
    mMeters->setMaxValue(std::sqrt(1.22));
    mMeters->setHidden(mMeterHidden);
    mMeters->clearMeters(mMetersCleared);
    addSubview(mMeters);
}

const ControlActionTable* KRVVolumeSectionView::controlActions() const
{
    // Built once and chained to the base class's table. The names must match the strings given to
    // setAction() in the constructor.
    static const ControlActionTable table(
        KRVSectionView::controlActions(),
        {controlAction("changeVolume:", &KRVVolumeSectionView::changeVolume),
         controlAction("muteTrack:", &KRVVolumeSectionView::muteTrack),
         controlAction("beginHotMap:", &KRVVolumeSectionView::beginHotMap)});
    return &table;
}

const korvo::ui::ActionTable* KRVVolumeSectionView::actionTable() const
{
    static const korvo::ui::ActionTable table(
        nullptr, {{"outputChanged:", [](korvo::ui::Responder& r, const korvo::ui::Sender&) {
                       // The downcast holds because this table is returned by this class's own
                       // actionTable().
                       static_cast<KRVVolumeSectionView&>(r).outputChanged();
                   }}});
    return &table;
}

// --- layout

Rect KRVVolumeSectionView::calculateMuteButtonRect() const
{
    const Rect& S = mFrame;
    const double bottom = S.origin.y + S.size.height;
    // The collapsed strip has room only for the short "M" label that setCollapsed() sets.
    if (mTrackView && mTrackView->isCollapsed())
        return {{S.origin.x + 2, bottom - 20}, {19, 17}};
    // Spreads the width beyond 67 over the left offset o and the button width b, one unit each per
    // full 5, with a remainder adding one more. Width 80 gives e = 13, q = 2, r = 3, so o = 4 and
    // b = 35. Strips narrower than 67 give a negative or zero q and r and keep 1 and 32.
    const auto e = static_cast<std::int64_t>(S.size.width - 67);
    const std::int64_t q = e / 5, r = e % 5;
    double o = 1, b = 32;
    if (q > 0) {
        o = 1 + double(q);
        b = 32 + double(q);
    }
    if (r > 0) {
        // Small remainders are special: e = 1 changes nothing, e = 2 or 3 moves the button by 1
        // without widening it, and from e = 4 on both grow.
        if (e == 2 || e == 3) {
            o += 1;
        } else if (e != 1) {
            o += 1;
            b += 1;
        }
    }
    return {{S.origin.x + o, bottom - 20}, {b, 17}};
}

void KRVVolumeSectionView::setFrame(const Rect& frame)
{
    // The base goes first, because every position below is computed from mFrame and the background
    // renderer's frame.
    KRVSectionView::setFrame(frame);
    const Rect& S = mFrame;
    const Rect C = mBackgroundRenderer->frame();
    if (mMuteButton)
        mMuteButton->setFrame(calculateMuteButtonRect());
    if (mDBField)
        placeStripWidget(mDBField, {{S.origin.x + S.size.width - 44, C.origin.y + 16}, {28, 14}});
    if (mDestPopup)
        placeStripWidget(mDestPopup, {{S.origin.x + 33, C.origin.y + 1}, {S.size.width - 34, 15}});
    if (mMeters)
        mMeters->setFrame(meterFrame());
    if (mVolumeSlider)
        mVolumeSlider->setFrameOrigin(
            {S.origin.x + S.size.width - 4 - mVolumeSlider->frame().size.width, C.origin.y + 32});
}

void KRVVolumeSectionView::setCollapsed(bool collapsed)
{
    if (mDestPopup)
        mDestPopup->setHidden(collapsed || mSectionHidden);
    mDBField->setHidden(collapsed || mSectionHidden);
    // Kept apart from mSectionHidden so that setMeterChannels() can combine the two again whenever
    // the channel count changes.
    mMeterHidden = collapsed;
    mMeters->setHidden(collapsed || mSectionHidden);
    mMuteButton->setLabel(korvo::app::localizedString(collapsed ? "M" : "Mute"));
    KRVSectionView::setCollapsed(collapsed);
    dirtyDocument();
    // calculateMuteButtonRect() asks the strip view whether it is collapsed, not this argument, so
    // the strip's own state has to be up to date by now.
    mMuteButton->setFrame(calculateMuteButtonRect());
}

void KRVVolumeSectionView::setEnabled(bool enabled)
{
    if (enabled == mSectionEnabled)
        return;
    // With a single entry there is nothing to choose, so enabling the section leaves the pop-up
    // disabled.
    if (mDestPopup)
        mDestPopup->setEnabled(enabled && mDestPopup->numberOfItems() > 1);
    mDBField->setEnabled(enabled);
    mSectionEnabled = enabled;
    setMetersLive(enabled);
}

void KRVVolumeSectionView::setHidden(bool hidden)
{
    if (hidden == mSectionHidden)
        return;
    mSectionHidden = hidden;
    // Showing the section in a collapsed strip must not bring back the pop-up and the field, which
    // only the expanded layout has.
    const bool collapsed = mTrackView && mTrackView->isCollapsed();
    if (mDestPopup)
        mDestPopup->setHidden(hidden || collapsed);
    mDBField->setHidden(hidden || collapsed);
    setMetersLive(!hidden);
    KRVSectionView::setHidden(hidden);
}

// --- actions

void KRVVolumeSectionView::showLevelText()
{
    // The text is made from the fader's value, so after an out-of-range entry it shows the level
    // actually held, not the one typed.
    mDBField->setText(QString::fromStdString(levelText(mVolumeSlider->value())));
}

void KRVVolumeSectionView::changeVolume(KRVPseudoViewBase* sender)
{
    const double v = mVolumeSlider->value();
    if (Track* t = track())
        t->setVolume(float(FaderValueToGain(v)));
    showLevelText();
    dirtyDocument();
    // Echoes the move to a bound control surface, except when the move came from the surface
    // through setVolumeValue().
    if (sender != this)
        mVolumeSlider->sendRemoteFeedback(v);
}

void KRVVolumeSectionView::muteTrack(KRVPseudoViewBase* sender)
{
    // The button already holds the new state here, set either by the click or by setMuteValue();
    // this method only carries it to the track.
    const bool muted = mMuteButton->state() == 1;
    if (Track* t = track())
        t->mute(muted);
    clearMeters(muted);
    dirtyDocument();
    if (sender != this)
        mMuteButton->sendRemoteFeedback(muted ? 1.0 : 0.0);
}

void KRVVolumeSectionView::controlTextDidEndEditing()
{
    const auto level = scanLeadingNumber(mDBField->text().toStdString());
    // Text without a number restores the field and leaves the track and the document untouched.
    if (!level) {
        showLevelText();
        return;
    }
    mVolumeSlider->setValue(typedLevelToFaderValue(*level)); // the fader holds it within its range
    changeVolume(mVolumeSlider.get()); // from here on a fader move: the track, the field, a bound surface
}

void KRVVolumeSectionView::outputChanged()
{
    // A choice here does not reroute the track; it only selects which of the outputs in use is
    // metered. Choosing the current entry again skips the meter update.
    if (mDestPopup && mDestPopup->indexOfSelectedItem() != previousOutputIndex) {
        previousOutputIndex = mDestPopup->indexOfSelectedItem();
        updateMeterDisplay();
    }
    dirtyDocument();
}

void KRVVolumeSectionView::setVolumeValue(double value)
{
    // The surface's value in the fader's range (the fader clamps it).
    mVolumeSlider->setValue(mVolumeSlider->localValueFromRemote(value));
    changeVolume(this);
}

void KRVVolumeSectionView::setMuteValue(double value)
{
    // Any value other than 0 mutes, so a surface sending 0.3 or 1 has the same effect.
    mMuteButton->setState(value != 0 ? 1 : 0);
    muteTrack(this);
}

void KRVVolumeSectionView::handleRemoteUIEventWithSelector(std::string_view selector, double value)
{
    if (selector == "setVolumeValue:")
        setVolumeValue(value);
    else if (selector == "setMuteValue:")
        setMuteValue(value);
}

// --- refresh

void KRVVolumeSectionView::updateView()
{
    Track* t = track();
    const bool muted = t && t->isMuted();
    mMuteButton->setState(muted ? 1 : 0);
    clearMeters(muted);
    // Has to precede updateMeterDisplay(), which looks up the entry at the previousOutputIndex set
    // here.
    updateOutputPopup();
    showLevelText();
    updateMeterDisplay();
}

void KRVVolumeSectionView::updateOutputPopup()
{
    if (!mDestPopup)
        return;
    Track* t = track();
    MasterBus* master = masterBus();
    const std::int64_t used = t ? t->numOutputBusesInUse() : 0;
    korvo::ui::MenuItem* previous = mDestPopup->itemAtIndex(int(previousOutputIndex));
    // The selection is remembered by tag, the channel count, because indexes shift when the list
    // is rebuilt. With no entry there, -1 stands in and is expected to match no tag.
    const int remembered = previous ? previous->tag() : -1;
    mDestPopup->removeAllItems();
    // A track without outputs gets "None" only where outputAllowsNone is set; otherwise the list
    // stays empty.
    if (used == 0 && outputAllowsNone) {
        mDestPopup->addItem(korvo::app::localizedString("None"))->setTag(0);
    } else if (t && master && t->ownerBus()) {
        const std::int64_t outputs = master->numTracks();
        for (std::int64_t i = 0; i < outputs; ++i) {
            if (!t->isOutputBusInUse(std::uint32_t(i)))
                continue;
            const auto m = int(t->ownerBus()->numChannelsOfOutputBusAtIndex(i));
            // One entry per width, however many outputs share it. Outputs in use with 6, 2 and 2
            // channels give two entries: "2 ch" goes in before "6 ch", and the second 2 is
            // skipped.
            if (mDestPopup->indexOfItemWithTag(m) >= 0)
                continue;
            // Keeps the list in ascending order: the new entry goes before the first one with a
            // larger tag, or at the end if there is none.
            int at = mDestPopup->numberOfItems();
            for (int k = 0; k < mDestPopup->numberOfItems(); ++k)
                if (mDestPopup->itemAtIndex(k)->tag() > m) {
                    at = k;
                    break;
                }
            std::string title = korvo::app::localizedString("%ld ch");
            // Only the placeholder is replaced, so a translation may put the number anywhere; a
            // text without it is used as it is.
            if (const auto p = title.find("%ld"); p != std::string::npos)
                title.replace(p, 3, std::to_string(m));
            mDestPopup->insertItem(title, at)->setTag(m);
        }
    }
    const int index = mDestPopup->indexOfItemWithTag(remembered);
    // If the remembered width is no longer in use, the narrowest entry, at index 0, is selected.
    previousOutputIndex = index >= 0 ? index : 0;
    if (mDestPopup->numberOfItems() > 0)
        mDestPopup->selectItemAtIndex(int(previousOutputIndex));
    mDestPopup->setEnabled(mDestPopup->numberOfItems() > 1);
}

void KRVVolumeSectionView::setMeterChannels(std::int64_t shown)
{
    mMeterChannels = shown;
    if (mMeters) {
        // mMeterChannels keeps the full count for updateMeters(), while the group is given no more
        // than it can show.
        mMeters->setNumChannels(std::min(shown, mMeters->maxChannels()));
        mMeters->setHidden(mMeterHidden || mSectionHidden);
    }
    invalidate();
}

void KRVVolumeSectionView::updateMeterDisplay()
{
    MasterBus* master = masterBus();
    const std::int64_t M = master ? master->getMaxOutputChannelCount() : 0;
    // Two values per channel, level then peak: 8 channels need 16 entries.
    if (M > 0 && std::int64_t(mMeterData.size()) != 2 * M)
        mMeterData.assign(std::size_t(2 * M), 0.0);
    Track* t = track();
    const std::int64_t used = t ? t->numOutputBusesInUse() : 0;
    // A track without outputs has nothing to meter. The flag set here is recomputed from the
    // collapsed state once an output is in use again.
    if (used == 0) {
        mMeterHidden = true;
        setMeterChannels(0);
        return;
    }
    mMeterHidden = mTrackView && mTrackView->isCollapsed();
    int tag = 0;
    if (mDestPopup)
        if (korvo::ui::MenuItem* item = mDestPopup->itemAtIndex(int(previousOutputIndex)))
            tag = item->tag();
    const std::int64_t outputs = master ? master->numTracks() : 0;
    std::int64_t found = -1;
    // The first output in use with the chosen width is metered; of two stereo outputs in use, that
    // is the one with the lower index.
    for (std::int64_t i = 0; i < outputs && t->ownerBus(); ++i)
        if (t->isOutputBusInUse(std::uint32_t(i)) && t->ownerBus()->numChannelsOfOutputBusAtIndex(i) == tag) {
            found = i;
            break;
        }
    if (found < 0) {
        setMeterChannels(0);
        return;
    }
    // The metered output may change while its width does not (a track moved
    // from one stereo output to another): its first channel decides as well.
    std::int64_t start = 0;
    // A match implies a master bus, since without one the loop above has no outputs to visit.
    // Where outputAllowsNone is set, output 0 keeps channel 0 as its start; an entry that is not
    // an OutputTrack does too.
    if (!(outputAllowsNone && found == 0))
        if (auto output = std::dynamic_pointer_cast<OutputTrack>(master->trackAtIndex(found)))
            start = output->channelOffset();
    // Nothing to redo when both width and first channel are unchanged. The early exits above set
    // the count to 0, so an output with channels that comes back always gets past this test.
    if (mMeterChannels == tag && mStartingChannel == start)
        return;
    mStartingChannel = start;
    setMeterChannels(tag);
}

void KRVVolumeSectionView::updateMeters()
{
    // Muted meters stay as clearMeters() left them, without new readings drawn over them.
    if (mMuteButton->state() == 1)
        return;
    const std::int64_t n = mMeterChannels;
    MasterBus* master = masterBus();
    const std::int64_t M = master ? master->getMaxOutputChannelCount() : 0;
    // The buffer may be too small when the count exceeds the master's widest output or no master
    // is reachable, so it is sized for the larger of the two.
    if (std::int64_t(mMeterData.size()) < 2 * n)
        mMeterData.assign(std::size_t(2 * std::max(n, M)), 0.0);
    Track* t = track();
    if (!t)
        return;
    bool ok = true;
    for (std::int64_t k = 0; k < n; ++k) {
        double level = 0, peak = 0;
        // Reads output channels, not meter positions: with a start of 2 and two meters, channels 2
        // and 3 are read into entries 0 to 3.
        if (!t->getMeterValuesForChannel(std::uint32_t(mStartingChannel + k), &level, &peak))
            ok = false;
        mMeterData[std::size_t(2 * k)] = level;
        mMeterData[std::size_t(2 * k + 1)] = peak;
    }
    // One failed channel discards the whole reading, so the meters keep their last complete set
    // instead of mixing old and new values.
    if (ok) {
        mShownMeterValues.assign(mMeterData.begin(), mMeterData.begin() + 2 * n);
        if (mMeters)
            mMeters->updateMeters(mMeterData.data(), std::size_t(2 * n));
    }
}

void KRVVolumeSectionView::clearMeters(bool clear)
{
    // Remembered so that makeMeters() can apply it to a new group.
    mMetersCleared = clear;
    if (mMeters)
        mMeters->clearMeters(clear);
    // The values become zero but their number stays the same.
    if (clear)
        mShownMeterValues.assign(mShownMeterValues.size(), 0.0);
}

void KRVVolumeSectionView::setMetersLive(bool live)
{
    // Posting only on a real change keeps added and removed notifications in pairs, and the
    // destructor relies on this flag to know whether a removal is still owed.
    if (live == mMetersLive)
        return;
    mMetersLive = live;
    centre().post(live ? kMeterGroupAddedNotification : kMeterGroupRemovedNotification,
                  static_cast<KRVSectionView*>(this));
}

void KRVVolumeSectionView::setHasOutputPopup(bool has)
{
    // Works one way only: the pop-up can be taken away but not made again, which is why the other
    // methods test mDestPopup before using it.
    if (has || !mDestPopup)
        return;
    delete mDestPopup.data();
    mDestPopup = nullptr;
}

KRVPseudoViewBase* KRVVolumeSectionView::viewHandlingAction(std::uint32_t action)
{
    switch (action) {
    case KRVControlAction::kVolume: return mVolumeSlider.get();
    case KRVControlAction::kMute: return mMuteButton.get();
    default: return nullptr;
    }
}

void KRVVolumeSectionView::updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase*)
{
    Track* t = track();
    if (!t)
        return;
    // The reverse of changeVolume(): the fader is set from the track's gain and the text follows,
    // without going through the actions that write to the track.
    if (action == KRVControlAction::kVolume) {
        mVolumeSlider->setValue(GainToFaderValue(t->volume()));
        showLevelText();
    } else if (action == KRVControlAction::kMute) {
        mMuteButton->setState(t->isMuted() ? 1 : 0);
    }
}

void KRVVolumeSectionView::colorChanged()
{
    // The meters hold a cached background, which has to be renewed before the redraw shows the new
    // colours.
    mMeters->updateBackgroundCache();
    invalidate();
}

// --- MIDI learn

korvo::learn::StoreMapping KRVVolumeSectionView::stripEventStore() const
{
    Track* t = track();
    return ::stripEventStore(t ? t->trackObject() : nullptr); // read here, on the main thread
}

void KRVVolumeSectionView::startLearn(KRVPseudoViewBase* control, int eventID, korvo::learn::StoreMapping store)
{
    // A control that is not a KRVButtonBase starts no learn.
    if (auto* button = dynamic_cast<KRVButtonBase*>(control))
        beginStripLearn(*button, eventID, track(), trackDocument(), std::move(store));
}

void KRVVolumeSectionView::beginHotMap(KRVPseudoViewBase* control)
{
    // The slider decides whether the control counts as its own, and the learn then starts on the
    // slider itself, whichever sender was passed.
    if (mVolumeSlider->isSender(control))
        startLearn(mVolumeSlider.get(), CAEMIDIAction::kStripVolume, stripEventStore());
    else if (control == mMuteButton.get())
        startLearn(mMuteButton.get(), CAEMIDIAction::kStripToggleMute, stripEventStore());
}

void KRVVolumeSectionView::endLearnLooks()
{
    if (mVolumeSlider->knob().hasRemoteControllerUIFocus())
        mVolumeSlider->endHotMap();
    if (mMuteButton->hasRemoteControllerUIFocus())
        mMuteButton->endHotMap();
}

bool KRVVolumeSectionView::ownsLearn(int id) const
{
    using namespace CAEMIDIAction;
    // The event has to be the right one and the matching control must have the learn focus; the
    // event alone would also fit the same control on another strip.
    const int folded = korvo::learn::hotmap::foldedEventID(id);
    return (folded == int(kStripVolume) && mVolumeSlider->knob().hasRemoteControllerUIFocus())
        || (folded == int(kStripToggleMute) && mMuteButton->hasRemoteControllerUIFocus());
}

void KRVVolumeSectionView::handleEndHotMap() { endLearnLooks(); }

void KRVVolumeSectionView::handleCancelHotMap()
{
    KRVStripLearn* learn = KRVStripLearn::shared();
    if (!learn || learn->pendingContext() != track())
        return;
    const auto mine = [this](int id) { return ownsLearn(id); };
    if (!mine(learn->pendingEventID()))
        return;
    // Comes before endLearnLooks(), because the ownership test depends on the learn focus of the
    // controls whose look is ended there.
    learn->cancelIfOwner(track(), mine);
    endLearnLooks();
}

// --- drawing

void KRVVolumeSectionView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    KRVSectionView::drawRect(g, dirty);
    if (mTrackView && mTrackView->isCollapsed())
        return;
    // The output pop-up shows a single choice as a bare title on the body.
    if (mDestPopup)
        if (korvo::ui::View* view = _view())
            mDestPopup->cell().setBareTitleColor(labelColorFor(*this, view->fromWidgetRect(mDestPopup->geometry())));
    // Takes its height from the field's current position and starts 1 unit right of it: the field
    // ends 16 short of the strip's right edge, the label starts at 15.
    const Rect unit{{mFrame.origin.x + mFrame.size.width - 15, double(mDBField->geometry().y())}, {12, 14}};
    if (skin::intersects(dirty, unit)) {
        korvo::ui::TextAttributes readable = rightLabelAttributes();
        readable.color = labelColorFor(*this, unit);
        g.drawText(korvo::app::localizedString("db"), unit, readable);
    }
}
