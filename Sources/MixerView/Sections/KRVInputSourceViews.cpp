/*
 * Implements the sections that show an input strip's signal source, from plain text up to live
 * meters and a draggable unit. The sections reach their track through inputTrack(), looked up
 * afresh on each call, so a section whose track view is gone finds null and leaves the track
 * alone. For device inputs, session notifications lead to announce(), and each meter step then
 * copies the track's readings into mMeterData and passes that buffer to the meter group. For
 * unit-based sources, a press goes first to the source button and otherwise to the section body,
 * from which a drag takes its pasteboard data and its image. registerClasses() has to run before
 * KRVTrackView can make these sections by name.
 */
#include "Sources/MixerView/Sections/KRVInputSourceViews.h"

#include "Sources/Model/Document/DocumentCallbacks.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/MixerView/Sections/StripLibraryHook.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/Sections/StripInspectorManager.h"
#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/MixerView/DrawnElements/KRVColorPseudoViews.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/MixerView/Skin/SkinResources.h"
#include "engine/CAEAUSource.h"
#include "engine/CAEffectStripPropertyList.h"
#include "platform/core/Log.h"
#include "platform/ui/Events.h"
#include "platform/ui/Pasteboard.h"

#include <QGuiApplication>
#include "Sources/MixerView/BusViews/KRVOutputBusViews.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Meters/KRVMeterGroups.h"
#include "Sources/MixerView/Sections/SectionViewTitleRegion.h"

namespace {

void post(std::string_view name, const void* object)
{
    korvo::app::NotificationCenter::defaultCenter().post(name, object);
}

} // namespace

void KRVInputSourceViews::registerClasses()
{
    KRVTrackView::registerSectionClass("KRVAudioSourceView", makeSection<KRVAudioSourceView>);
    KRVTrackView::registerSectionClass("KRVAUSourceView", makeSection<KRVAUSourceView>);
    KRVTrackView::registerSectionClass("KRVMIDISourceView", makeSection<KRVMIDISourceView>);
    KRVTrackView::registerSectionClass("KRVChainSourceView", makeSection<KRVChainSourceView>);
}

// --- input sources ---------------------------------------------------------------------------

KRVInputSourceView::KRVInputSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVSourceSectionView(frame, info, owner)
{
}

// Starts from the title's attributes, so a change to the title's font carries over to the source
// text; only the colour is replaced, at 85 percent opacity.
korvo::ui::TextAttributes KRVInputSourceView::sourceTextAttributes() const
{
    korvo::ui::TextAttributes attributes = titleAttributes();
    attributes.color = qcolor(bodyTextColor());
    attributes.color.setAlphaF(0.85f);
    return attributes;
}

// Null when there is no track view or when its track is not an InputTrack, so callers must test
// the result. Clearing mTrackView is therefore enough to cut a section off from its track.
InputTrack* KRVInputSourceView::inputTrack() const
{
    return mTrackView ? dynamic_cast<InputTrack*>(mTrackView->itsTrack()) : nullptr;
}

// The right edge stays 2 points inside the frame whatever the inset. For a frame at x 100 and 80
// wide, a single column gets x 102 and width 76, a spanning section x 104 and width 74; both end
// at 178.
korvo::core::Rect KRVInputSourceView::sourceTextRect() const
{
    // Clear of the strip's border on the right as on the left.
    const double inset = mSpansBus ? 4 : 2;
    const double b = mFrame.origin.y + 15;
    return {{mFrame.origin.x + inset, b + 2}, {mFrame.size.width - inset - 2, 16}};
}

void KRVInputSourceView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mTrackView && mTrackView->isHidden())
        return;
    KRVSourceSectionView::drawRect(g, dirty);
    // The base has already drawn the title by now, so a title-only column stops here without a
    // source description.
    if (mDrawsTitleOnly || mIsHidden)
        return;
    if (InputTrack* track = inputTrack())
        g.drawText(track->sourceName().value_or(""), sourceTextRect(), sourceTextAttributes());
}

// --- device inputs ----------------------------------------------------------------------------

KRVAudioSourceView::KRVAudioSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVInputSourceView(frame, info, owner)
{
    // A missing track counts as zero channels: the meter group is still made, but it has nothing
    // to read.
    InputTrack* track = inputTrack();
    const std::int64_t channels = track ? track->numChannels() : 0;
    const Rect body = mBackgroundRenderer ? mBackgroundRenderer->frame()
                                          : Rect{{frame.origin.x, frame.origin.y + 15}, {frame.size.width, frame.size.height - 15}};
    mMeters = std::make_shared<KRVInputMeterGroup>(
        Rect{{frame.origin.x + 5, body.origin.y + 17}, {frame.size.width - 8, body.size.height - 18}}, channels, _view());
    mMeters->setAutoResizingMask(widthSizable);
    addSubview(mMeters);
    // Two doubles per channel, so a stereo track gets four. The max keeps a negative count from
    // turning into a huge unsigned size. updateMeters() takes its channel count from this length,
    // not from the track.
    mMeterData.assign(std::size_t(2 * std::max<std::int64_t>(channels, 0)), 0.0);

    Bus* bus = track ? track->ownerBus() : nullptr;
    const MasterBus* master = bus ? bus->masterBus() : nullptr;
    // A section made while the engine runs has missed the session's start notification, so it has
    // to announce its meters itself.
    if (master && master->isRunning() && mIsEnabled)
        announce(true);
    if (track) {
        // Each callback captures this, so the observations are kept in mObservations and must not
        // outlive the section. The session's start and stop are observed only for the track's own
        // document; without a document neither is observed.
        auto& center = korvo::app::NotificationCenter::defaultCenter();
        const void* document = master ? master->notificationDocument() : nullptr;
        // updateMeters() returns early for a muted track, so without this clearing the meters
        // would stay at the last level read before the mute.
        mObservations.push_back(center.observe(modelnotification::kTrackMuted, track,
                                               [this](const korvo::app::Notification&) { clearMeters(); }));
        if (document) {
            mObservations.push_back(center.observe(modelnotification::kSessionWillStop, document,
                                                   [this](const korvo::app::Notification&) { announce(false); }));
            // A disabled strip stays silent when the engine starts (enabling it announces it).
            mObservations.push_back(center.observe(modelnotification::kSessionStarted, document,
                                                   [this](const korvo::app::Notification&) {
                                                       if (mIsEnabled)
                                                           announce(true);
                                                   }));
        }
        mObservations.push_back(center.observe(modelnotification::kTrackWillBeRemoved, track,
                                               [this](const korvo::app::Notification&) { trackWillBeRemoved(); }));
        mObservations.push_back(center.observe(kAudioTrackChannelAssignmentChangedNotification, track,
                                               [this](const korvo::app::Notification&) { invalidate(); }));
        // The source's name tells whether the device has its channels: the
        // engine's state changes when the device goes away or comes back.
        mObservations.push_back(center.observe(kEngineStateChangeNotification, nullptr,
                                               [this](const korvo::app::Notification&) { invalidate(); }));
    }
    // Gives the new meters the track's present mute state, since a track muted earlier posts no
    // further notification.
    clearMeters();
}

KRVAudioSourceView::~KRVAudioSourceView()
{
    // Dropped first, so that no notification can call into a section that is being taken apart.
    mObservations.clear();
    if (mMeters)
        removeSubview(mMeters.get());
}

// The object travels as a plain void pointer, and the cast fixes which address is sent. A receiver
// may turn it back only into a KRVSectionView pointer; both notifications must use the same cast
// so that a removal matches its addition.
void KRVAudioSourceView::announce(bool live)
{
    post(live ? kMeterGroupAddedNotification : kMeterGroupRemovedNotification, static_cast<KRVSectionView*>(this));
}

// Withdraws the meters and then drops the track view. From then on inputTrack() gives null,
// updateMeters() stops at its first test and drawRect() writes no source description.
void KRVAudioSourceView::trackWillBeRemoved()
{
    announce(false);
    // Inert from now on: nothing reaches the track that goes.
    mTrackView = nullptr;
    mObservations.clear();
}

// Passes the mute state along with the clearing; a section without a track is cleared as not
// muted.
void KRVAudioSourceView::clearMeters()
{
    InputTrack* track = inputTrack();
    if (mMeters)
        mMeters->clearMeters(track && track->isMuted());
}

// Fills the buffer channel by channel, level at 2j and peak at 2j + 1, so channel 1 uses entries 2
// and 3. If a read fails midway, the buffer holds a mix of new and old values, but it is not
// handed over: the meters and mHandedOver keep the last full step, and the next full step
// overwrites every entry.
void KRVAudioSourceView::updateMeters()
{
    auto* track = dynamic_cast<AudioInputTrack*>(inputTrack());
    if (!track || !mMeters || !mMeters->metersVisible() || track->isMuted())
        return;
    const std::size_t channels = mMeterData.size() / 2;
    for (std::size_t j = 0; j < channels; ++j) {
        double level = 0, peak = 0;
        if (!track->getMeterValuesForInput(std::uint32_t(j), &level, &peak))
            return; // a failed read skips the whole step
        mMeterData[2 * j] = level;
        mMeterData[2 * j + 1] = peak;
    }
    mMeters->updateMeters(mMeterData.data(), mMeterData.size());
    mHandedOver = mMeterData.size();
}

void KRVAudioSourceView::setEnabled(bool enabled)
{
    // Repeated calls with the same value must not post a second addition or removal for the same
    // meters.
    if (enabled == mIsEnabled)
        return;
    mIsEnabled = enabled;
    announce(enabled);
}

// Hiding the meters also ends the meter steps, because updateMeters() asks metersVisible() before
// it reads the track.
void KRVAudioSourceView::setCollapsed(bool collapsed)
{
    if (mMeters)
        mMeters->setHidden(collapsed);
    KRVInputSourceView::setCollapsed(collapsed);
}

void KRVAudioSourceView::colorChanged()
{
    KRVInputSourceView::colorChanged();
    // The meters hold a background cache of their own, which would otherwise keep the old colour.
    if (mMeters)
        mMeters->updateBackgroundCache();
}

// --- generator sources -------------------------------------------------------------------------

KRVAUSourceView::KRVAUSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVAUSourceView(frame, info, owner, "AUSource")
{
}

// The type tag comes in as an argument because a virtual call from a constructor does not reach a
// subclass: sourceButtonTypeTag() would give "AUSource" here even for an instrument or side-chain
// section.
KRVAUSourceView::KRVAUSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner,
                                 const std::string& typeTag)
    : KRVInputSourceView(frame, info, owner)
{
    const double b = frame.origin.y + 15;
    mSourceButton = std::make_shared<KRVButtonBase>(Rect{{frame.origin.x + 2, b + 15}, {21, 16}},
                                                    skin::resourceFolder() / sourceButtonResourceName(),
                                                    typeTag, _view());
    mSourceButton->setEnabled(true);
    mSourceButton->setTarget(this);
    // This text must match the entry in controlActions() exactly, since that table ties it to
    // showSourceDeviceUI().
    mSourceButton->setAction("showSourceDeviceUI:");
    addSubview(mSourceButton);
    mInspectorManager = makeStripInspectorManager();
}

KRVAUSourceView::~KRVAUSourceView()
{
    if (mSourceButton)
        removeSubview(mSourceButton.get());
}

void KRVAUSourceView::setDrawsTitleOnly(bool titleOnly)
{
    KRVInputSourceView::setDrawsTitleOnly(titleOnly);
    if (mSourceButton)
        mSourceButton->setHidden(titleOnly);
}

const ControlActionTable* KRVAUSourceView::controlActions() const
{
    // Built once, on the first call, and shared by all sections of this class. It is chained to
    // the base table, so the actions of KRVSectionView stay available.
    static const ControlActionTable table(KRVSectionView::controlActions(),
                                          {controlAction("showSourceDeviceUI:", &KRVAUSourceView::showSourceDeviceUI)});
    return &table;
}

// Does nothing without a unit. With one, the document is marked changed even when there is no
// inspector manager to show it.
void KRVAUSourceView::showSourceDeviceUI(KRVPseudoViewBase*)
{
    InputTrack* track = inputTrack();
    const CAAudioUnit* unit = track ? track->getAURef() : nullptr;
    if (!unit)
        return;
    if (mInspectorManager) {
        // Asks for the keys held at this moment rather than those recorded with the last event Qt
        // handled.
        const bool option = (korvo::ui::modifierFlagsFromQt(QGuiApplication::queryKeyboardModifiers()) & korvo::ui::modifier::option) != 0;
        mInspectorManager->showInspectorForTrack(*track, const_cast<CAAudioUnit&>(*unit), option);
    }
    if (track->ownerBus())
        track->ownerBus()->dirtyDocument();
}

// The name belongs to the bus, not to the track; a missing track or a bus that is not an InputBus
// gives an empty name.
std::string KRVAUSourceView::sourceName() const
{
    InputTrack* track = inputTrack();
    const auto* bus = track ? dynamic_cast<const InputBus*>(track->ownerBus()) : nullptr;
    return bus ? bus->auName() : std::string();
}

// The visible button gets the press first. Otherwise the section itself is returned, which makes
// its body the place to start a drag, but only inside a 5 point margin and outside the title.
// Lower bounds are included and upper ones are not: a frame at 0, 0 of 80 by 60 accepts x from 5
// to just under 75 and y from 5 to just under 55.
KRVPseudoViewBase* KRVAUSourceView::mouseDownAtPoint(Point p)
{
    if (mSourceButton && !mSourceButton->isHidden())
        if (KRVPseudoViewBase* hit = mSourceButton->mouseDownAtPoint(p))
            return hit;
    const Rect& f = mFrame;
    const bool inside = p.x >= f.origin.x + 5 && p.x < f.origin.x + f.size.width - 5 && p.y >= f.origin.y + 5 &&
                        p.y < f.origin.y + f.size.height - 5;
    // Without a title region the rectangle is empty and contains no point, so nothing is excluded.
    const Rect title = mTitleRegion ? mTitleRegion->frame() : Rect{};
    const bool inTitle = p.x >= title.origin.x && p.x < title.origin.x + title.size.width && p.y >= title.origin.y &&
                         p.y < title.origin.y + title.size.height;
    return inside && !inTitle ? this : nullptr;
}

bool KRVAUSourceView::prepareForDragWithPasteboard(korvo::ui::Pasteboard& pasteboard, void*)
{
    InputTrack* track = inputTrack();
    const CAEAUSource* source = track ? AsAUSource(track->source()) : nullptr;
    korvo::core::Ref<korvo::core::MutableDictionary> strip;
    // A missing source is turned into a failure status, so one test covers no track, no source
    // unit, a failed copy and a copy that gave no dictionary. The pasteboard is not touched until
    // that test has passed.
    const korvo::Status status = source ? source->CopyAUStripDictionary(strip) : korvo::status::generalFailure;
    if (status != korvo::status::ok || !strip) {
        korvo::core::systemLog("Cannot save AUStrip: %ld", long(status));
        return false;
    }
    pasteboard.declareTypes({kAUStripPasteboardType});
    if (!pasteboard.setPropertyList(kAUStripPasteboardType, *strip))
        return false;
    // Reached only once the strip is on the pasteboard, so a failed drag does not bring up the
    // library.
    revealStripLibrary();
    return true;
}

void KRVAUSourceView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mTrackView && mTrackView->isHidden())
        return;
    KRVInputSourceView::drawRect(g, dirty);
    if (mSpansBus)
        g.drawText(sourceName(), sourceNameRect(), sourceNameAttributes());
}

korvo::core::Rect KRVAUSourceView::sourceNameRect() const
{
    // Beside the source button, centred on it, up to the strip's border.
    const double b = mFrame.origin.y + 15;
    // The button covers x 2 to 23, so the name starts 2 points after it. In a frame at x 0 and 80
    // wide the name is 52 wide and ends at 77.
    return {{mFrame.origin.x + 25, b + 18}, {mFrame.size.width - 28, 12}};
}

korvo::ui::TextAttributes KRVAUSourceView::sourceNameAttributes() const
{
    // The skin's small font: a unit's name has little room beside the button.
    korvo::ui::TextAttributes attributes = sourceTextAttributes();
    attributes.font = korvo::ui::fontNamed("Helvetica", 9);
    return attributes;
}

// Draws the section at another place, for the drag image. Vertical offsets leave out the 15 point
// title strip: the source description, 17 points below the frame's top on screen, goes 2 below the
// target's top, while the button and the name go to 16 and 19. Changes to the on-screen layout
// have to be carried over here by hand.
void KRVAUSourceView::renderInRect(Graphics& g, const Rect& target)
{
    KRVSectionView::renderInRect(g, target);
    if (mSourceButton)
        mSourceButton->renderInRect(g, {{target.origin.x + 2, target.origin.y + 16}, {21, 16}});
    const Rect name = sourceNameRect();
    g.drawText(sourceName(), {{target.origin.x + 25, target.origin.y + 19}, name.size}, sourceNameAttributes());
    if (!mDrawsTitleOnly)
        if (InputTrack* track = inputTrack()) {
            const Rect text = sourceTextRect();
            g.drawText(track->sourceName().value_or(""),
                       {{target.origin.x + text.origin.x - mFrame.origin.x, target.origin.y + 2}, text.size},
                       sourceTextAttributes());
        }
}

std::optional<korvo::ui::Image> KRVAUSourceView::createDragImage()
{
    InputTrack* track = inputTrack();
    Bus* bus = track ? track->ownerBus() : nullptr;
    KRVBusView* busView = mTrackView ? mTrackView->busView() : nullptr;
    // A bus can only have come from a track, so this test covers the track used below as well.
    if (!bus || !busView)
        return std::nullopt;
    const std::int64_t n = bus->numTracks();
    // Whether some track has inserts, and whether some has sends (the own track first).
    bool inserts = track->insertEffectsCount() > 0;
    bool sends = track->numSends() > 0;
    // Inserts are counted on every track of the bus, sends only on input tracks. The loop ends
    // early once both have been found.
    for (const auto& t : bus->tracks()) {
        if (inserts && sends)
            break;
        inserts = inserts || t->insertEffectsCount() > 0;
        if (auto* input = dynamic_cast<InputTrack*>(t.get()))
            sends = sends || input->numSends() > 0;
    }
    auto sectionOf = [](KRVTrackView* column, std::int64_t type) -> KRVSectionView* {
        return column && column->manager() ? column->manager()->sectionWithType(type) : nullptr;
    };
    KRVTrackView* own = mTrackView;
    double height = mFrame.size.height;
    // The inserts row is kept when there are only sends, because the sends are drawn below it.
    // With a source of 60, inserts of 40 and sends of 30 points, the image is 60 high with
    // neither, 100 with inserts only and 130 as soon as there are sends.
    if (KRVSectionView* s = sectionOf(own, SectionInfo::inserts); s && (inserts || sends))
        height += s->height();
    if (KRVSectionView* s = sectionOf(own, SectionInfo::sends); s && sends)
        height += s->height();
    const double width = double(n) * mFrame.size.width;
    korvo::ui::Image image = korvo::ui::Image::blank({width, height});
    // Rows are stacked by adding to y, so y has to grow downwards as it does in the console.
    image.setFlipped(true);
    const QColor colour = qcolor(track->color());
    image.draw([&](Graphics& g) {
        QColor fill = colour;
        fill.setAlphaF(0.8);
        g.fillRect({{0, 0}, {width, height}}, fill);
        renderInRect(g, {{0, 0}, {width, height}});
        double x = 0;
        for (std::int64_t i = 0; i < busView->numTrackViews(); ++i) {
            KRVTrackView* column = busView->trackViewAtIndex(i);
            // Each column starts below the source section and uses the same row conditions as the
            // height above; the two must change together or rows would fall outside the image.
            double y = mFrame.size.height;
            if (KRVSectionView* s = sectionOf(column, SectionInfo::inserts); s && (inserts || sends)) {
                s->renderInRect(g, {{x, y}, {s->frame().size.width, s->height()}});
                y += s->height();
            }
            if (KRVSectionView* s = sectionOf(column, SectionInfo::sends); s && sends)
                s->renderInRect(g, {{x, y}, {s->frame().size.width, s->height()}});
            KRVSectionView* source = sectionOf(column, SectionInfo::source);
            // Advances by the column's own source width; a column without a source section counts
            // as wide as this one.
            x += source ? source->frame().size.width : mFrame.size.width;
        }
    });
    return image;
}

// --- instrument and side-chain sources ------------------------------------------------------------

KRVMIDISourceView::KRVMIDISourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVAUSourceView(frame, info, owner, "MIDISource")
{
    // The bus is taken from the track view's owner, and the observer is added only for an
    // InputBus. It is registered under this, the key by which the destructor removes it.
    KRVBusView* busView = owner ? owner->busView() : nullptr;
    const auto* bus = busView ? dynamic_cast<const InputBus*>(busView->bus()) : nullptr;
    if (bus)
        korvo::app::NotificationCenter::defaultCenter().addObserver(
            this, modelnotification::kMidiSourceChanged, bus, [this](const korvo::app::Notification&) { redraw(); });
}

// The callback holds a bare pointer to the section, so it must be removed before the section goes.
KRVMIDISourceView::~KRVMIDISourceView() { korvo::app::NotificationCenter::defaultCenter().removeObserver(this); }

KRVChainSourceView::KRVChainSourceView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVAUSourceView(frame, info, owner, "ChainSource")
{
}

std::string KRVChainSourceView::sourceName() const
{
    InputTrack* track = inputTrack();
    const auto* bus = track ? dynamic_cast<const InputBus*>(track->ownerBus()) : nullptr;
    return bus ? bus->auName() : std::string();
}
