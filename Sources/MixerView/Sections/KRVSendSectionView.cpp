/*
 * Shows one row per send of an input track, followed by an empty row from which the next send is
 * made. The constructor builds the rows from the track; afterwards a row's gesture calls a handler
 * here, which edits the track, keeps a bus chosen in one row greyed in the others and marks the
 * document dirty. Bus notifications keep the menus in step, for buses of the track's own document
 * only. A row's index in mGainViews decides its place on screen, so adding or removing rows goes
 * together with new positions and a new content height.
 */
#include "Sources/MixerView/Sections/KRVSendSectionView.h"

#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/InputBusDocument.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Sections/KRVStripConsole.h"
#include "platform/app/NotificationCenter.h"

#include <algorithm>
#include <set>

using korvo::core::Rect;

namespace {

korvo::app::NotificationCenter& centre() { return korvo::app::NotificationCenter::defaultCenter(); }

// Gives an empty string when the dictionary is null or holds no string under the key.
std::string stringFor(const korvo::core::Dictionary* info, const char* key)
{
    if (!info)
        return {};
    const auto* s = info->get<korvo::core::String>(key);
    return s ? s->utf8() : std::string();
}

} // namespace

KRVSendSectionView::KRVSendSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVSectionView(frame, info, owner)
{
    InputTrack* track = inputTrack();
    const std::int64_t n = track ? track->numSends() : 0;
    // Room for n sending rows and the empty one: two sends give 34 x 2 + 32 = 100, the same as 34
    // x 3 - 2, the form the handlers use because they count the empty row too.
    if (n > 0) {
        setContentHeight(34.0 * double(n) + 32);
        setFrameSize({mFrame.size.width, 34.0 * double(n) + 32});
    }
    for (std::int64_t i = 0; i < n; ++i)
        createSendWithTrackSend(track->sendAtIndex(i).get(), false);
    addNewGainItem();
    updateMenus();

    // Buses of other documents are announced here as well, hence the isOwnBus test in the
    // handlers. The callbacks hold a bare this, so the destructor must take them out. The cast is
    // unchecked: the poster has to pass a SendBus as the object.
    centre().addObserver(this, kSendBusAddedNotification, nullptr, [this](const korvo::app::Notification& note) {
        if (auto* bus = const_cast<SendBus*>(static_cast<const SendBus*>(note.object)))
            addSendBusToMenu(*bus);
    });
    centre().addObserver(this, kSendBusRemovedNotification, nullptr, [this](const korvo::app::Notification& note) {
        if (auto* bus = const_cast<SendBus*>(static_cast<const SendBus*>(note.object)))
            removeSendBusFromMenu(*bus);
    });
    centre().addObserver(this, kSendBusNameChangedNotification, nullptr,
                         [this](const korvo::app::Notification& note) {
                             const korvo::core::Dictionary* userInfo = note.userInfo.get();
                             if (!userInfo)
                                 return;
                             const auto* busValue = userInfo->get<korvo::core::Number>("Send Bus");
                             if (!busValue)
                                 return;
                             // The bus travels as a pointer stored in a number, so it must still
                             // be alive when the notification is delivered.
                             auto* bus = reinterpret_cast<SendBus*>(static_cast<std::uintptr_t>(busValue->sint64()));
                             if (bus)
                                 refreshSends(*bus, stringFor(userInfo, "Prev Send Name"),
                                              stringFor(userInfo, "New Send Name"));
                         });
}

KRVSendSectionView::~KRVSendSectionView() { centre().removeObserver(this); }

// Null when the strip's track is of another kind; the handlers test for this before they touch a
// send.
InputTrack* KRVSendSectionView::inputTrack() const
{
    return mTrackView ? dynamic_cast<InputTrack*>(mTrackView->itsTrack()) : nullptr;
}

InputBusDocument* KRVSendSectionView::document() const
{
    InputTrack* t = inputTrack();
    return t && t->ownerBus() ? dynamic_cast<InputBusDocument*>(t->ownerBus()->document()) : nullptr;
}

void KRVSendSectionView::dirtyDocument() const
{
    if (InputTrack* t = inputTrack(); t && t->ownerBus())
        t->ownerBus()->dirtyDocument();
}

double KRVSendSectionView::bodyTop() const { return mBackgroundRenderer->frame().origin.y; }

bool KRVSendSectionView::isOwnBus(const SendBus& bus) const
{
    InputTrack* t = inputTrack();
    const Bus* own = t ? t->ownerBus() : nullptr;
    // The null test comes first, so that a track and a bus that both lack a document do not count
    // as belonging together.
    return own && own->document() && bus.document() == own->document();
}

// --- rows

void KRVSendSectionView::createSendWithTrackSend(const TrackSend* send, bool announce)
{
    // The index the new row is about to get. Rows stand 34 apart, enough for a sending row of 33
    // and a gap of 1, so the third row (k = 2) starts 70 below bodyTop.
    const auto k = double(mGainViews.size());
    auto row = std::make_shared<KRVSendGainView>(
        Rect{{mFrame.origin.x + 1, bodyTop() + 2 + 34 * k}, {mFrame.size.width, KRVSendGainView::defaultHeight()}},
        _view());
    // The bus list has to be in the menu before the send is loaded, because the row finds the
    // bus's item by title.
    if (InputBusDocument* d = document())
        row->setBusList(d->sendBuses());
    row->setTarget(this);
    row->showGainField(true);
    if (send)
        row->updateStateForSend(*send);
    row->setAutoResizingMask(widthSizable);
    mGainViews.push_back(row);
    addSubview(row);
    const double height = 34.0 * double(mGainViews.size()) + 32;
    // Without announce the field is written directly, past setContentHeight. The constructor has
    // already set the full height once, and its rows end at the same number: 66, then 100 for two
    // sends.
    if (announce)
        setContentHeight(height);
    else
        mContentHeight = height;
}

// Leaves the content height to the caller: the constructor has counted this row in its + 32, and
// addSend sets the height afterwards.
void KRVSendSectionView::addNewGainItem()
{
    const auto k = double(mGainViews.size());
    auto row = std::make_shared<KRVSendGainView>(
        Rect{{mFrame.origin.x + 1, bodyTop() + 2 + 34 * k}, {mFrame.size.width, 15}}, _view());
    // A row made later has missed the section's setCollapsed, so it takes the state from the
    // strip.
    row->setCollapsed(mTrackView && mTrackView->isCollapsed());
    row->setAutoResizingMask(widthSizable);
    if (InputBusDocument* d = document())
        row->setBusList(d->sendBuses());
    row->setTarget(this);
    // A row that is just taking its bus (the one that asked for this row)
    // has it chosen but not yet remembered: its choice counts as well.
    for (const auto& other : mGainViews)
        if (SendBus* used = other->previousSend() ? other->previousSend() : other->currentSend())
            row->updateStateOfBus(used->name(), true);
    mGainViews.push_back(row);
    addSubview(row);
}

// Greys in each row the buses that other rows send to. With sends to A and B, the first row greys
// B, the second A and the empty row both. It only greys; replaceSend and removeSend release a bus
// again.
void KRVSendSectionView::updateMenus()
{
    std::vector<SendBus*> used;
    for (const auto& row : mGainViews)
        if (SendBus* bus = row->previousSend())
            used.push_back(bus);
    for (const auto& row : mGainViews)
        for (SendBus* bus : used)
            if (bus != row->previousSend())
                row->updateStateOfBus(bus->name(), true);
}

void KRVSendSectionView::placeRows()
{
    for (std::size_t k = 0; k < mGainViews.size(); ++k) {
        const auto& row = mGainViews[k];
        row->setFrameOrigin({row->frame().origin.x, bodyTop() + 2 + 34 * double(k)});
    }
}

// --- reports

void KRVSendSectionView::addSend(KRVSendGainView& row)
{
    SendBus* bus = row.currentSend();
    InputTrack* track = inputTrack();
    if (!bus || !track)
        return;
    for (const auto& other : mGainViews)
        if (other.get() != &row)
            other->updateStateOfBus(bus->name(), true);
    track->addSend(*bus);
    // The tap point picked while the row had no send is carried over to the new one.
    if (auto send = track->trackSendForBus(*bus))
        send->setPostFader(!row.isPreFader());
    addNewGainItem();
    setContentHeight(34.0 * double(mGainViews.size()) - 2);
    dirtyDocument();
}

void KRVSendSectionView::replaceSend(KRVSendGainView& row)
{
    // During this call the two differ: the row still remembers the bus it sent to, while its menu
    // already shows the new one.
    SendBus* from = row.previousSend();
    SendBus* to = row.currentSend();
    InputTrack* track = inputTrack();
    if (!track || !to)
        return;
    for (const auto& other : mGainViews) {
        if (other.get() == &row)
            continue;
        if (from)
            other->updateStateOfBus(from->name(), false);
        other->updateStateOfBus(to->name(), true);
    }
    if (from)
        track->removeSend(*from);
    track->addSend(*to);
    // The row takes over the values of the new send, so the level, mute and tap point it showed
    // for the old bus are replaced.
    if (auto send = track->trackSendForBus(*to))
        row.updateStateForSend(*send);
    dirtyDocument();
}

void KRVSendSectionView::removeSend(KRVSendGainView& row)
{
    // Fetched first, because the row may be destroyed once it leaves the list; nothing below the
    // erase may use it.
    SendBus* bus = row.previousSend();
    if (bus && !bus->name().empty())
        for (const auto& other : mGainViews)
            if (other.get() != &row)
                other->updateStateOfBus(bus->name(), false);
    const auto it =
        std::find_if(mGainViews.begin(), mGainViews.end(), [&row](const auto& r) { return r.get() == &row; });
    if (it != mGainViews.end()) {
        removeSubview(&row);
        mGainViews.erase(it);
    }
    if (InputTrack* track = inputTrack(); track && bus)
        track->removeSend(*bus);
    // Both steps count the rows left, so they follow the erase. With two of three rows left they
    // stand at 2 and 36 below bodyTop, and the height is 34 x 2 - 2 = 66.
    placeRows();
    setContentHeight(34.0 * double(mGainViews.size()) - 2);
    dirtyDocument();
}

void KRVSendSectionView::createSend(KRVSendGainView& row)
{
    InputTrack* track = inputTrack();
    MasterBus* master = track && track->ownerBus() ? track->ownerBus()->masterBus() : nullptr;
    auto* trackDocument = dynamic_cast<TrackDocument*>(document());
    if (!master || !trackDocument)
        return;
    // Together with the lower limit below, this gives a mono or stereo bus: 8 output channels give
    // 2, and 0 gives 1.
    const std::int64_t channels = std::min<std::int64_t>(master->getMaxOutputChannelCount(), 2);
    // The document announces the bus; the console adds its view and every
    // sends section its menu item, all before this returns.
    const auto bus = trackDocument->addSendBusWithNumChannels(std::max<std::int64_t>(channels, 1), master);
    if (bus) {
        row.addItemForBus(*bus); // already there when the announcement came
        // Handled like the user's own choice, so the row reports back through addSend or
        // replaceSend, and the track is changed there.
        row.selectBus(*bus);
    }
}

void KRVSendSectionView::prePostChanged(KRVSendGainView& row)
{
    InputTrack* track = inputTrack();
    if (SendBus* bus = row.currentSend(); track && bus)
        if (auto send = track->trackSendForBus(*bus))
            send->setPostFader(!row.isPreFader());
    dirtyDocument();
}

void KRVSendSectionView::muteChanged(KRVSendGainView& row)
{
    InputTrack* track = inputTrack();
    if (SendBus* bus = row.currentSend(); track && bus)
        if (auto send = track->trackSendForBus(*bus)) {
            // The send is changed before the post, so that observers read the new mute state.
            send->setMuted(row.isMute());
            centre().post(modelnotification::kTrackNeedsUpdate, static_cast<KRVSectionView*>(this));
        }
    dirtyDocument();
}

void KRVSendSectionView::gainChanged(KRVSendGainView& row)
{
    InputTrack* track = inputTrack();
    if (SendBus* bus = row.currentSend(); track && bus)
        if (auto send = track->trackSendForBus(*bus))
            send->setVolume(float(row.gain()));
    dirtyDocument();
}

// --- the document's buses

void KRVSendSectionView::addSendBusToMenu(SendBus& bus)
{
    if (!isOwnBus(bus))
        return;
    for (const auto& row : mGainViews)
        row->addItemForBus(bus);
}

void KRVSendSectionView::removeSendBusFromMenu(SendBus& bus)
{
    if (!isOwnBus(bus))
        return;
    // The copied shared pointers also keep a row alive while removeSend, which gets it by
    // reference, drops it from the list. A row sending to the bus goes as a whole; the others lose
    // just the menu item.
    const auto rows = mGainViews; // rows may go while visited
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if ((*it)->previousSend() == &bus)
            removeSend(**it);
        else
            (*it)->removeItemForBus(bus);
    }
}

void KRVSendSectionView::refreshSends(SendBus& bus, const std::string& oldName, const std::string& newName)
{
    if (!isOwnBus(bus))
        return;
    // Rows find buses by title when greying them, so a menu left with the old name would no longer
    // match the bus.
    for (const auto& row : mGainViews)
        row->updateNameForSend(bus, oldName, newName);
}

// --- element behaviour

void KRVSendSectionView::setEnabled(bool enabled)
{
    if (enabled == mSectionEnabled)
        return;
    mSectionEnabled = enabled;
    for (const auto& row : mGainViews)
        row->setEnabled(enabled);
}

void KRVSendSectionView::setHidden(bool hidden)
{
    // A repeated call ends here and does not reach the base class either.
    if (hidden == mSectionHidden)
        return;
    mSectionHidden = hidden;
    for (const auto& row : mGainViews)
        row->setHidden(hidden);
    KRVSectionView::setHidden(hidden);
}

void KRVSendSectionView::setCollapsed(bool collapsed)
{
    for (const auto& row : mGainViews)
        row->setCollapsed(collapsed);
    KRVSectionView::setCollapsed(collapsed);
}

void KRVSendSectionView::setFrame(const Rect& frame)
{
    // Read before the base class takes over the new frame, as the comparison below needs the old
    // height.
    const double oldHeight = mFrame.size.height;
    KRVSectionView::setFrame(frame);
    for (const auto& row : mGainViews)
        row->setFrame(row->frame()); // the widgets follow the rows
    if (frame.size.height == oldHeight)
        return;
    const Rect visible{frame.origin, {frame.size.width, frame.size.height + 5}};
    for (const auto& row : mGainViews)
        row->hideItemsOutsideOfRect(visible);
    // An overhang of up to 5 is tolerated: content of 100 is not clipped in a frame of 96 (limit
    // 101), but is in one of 94 (limit 99).
    setContentClipped(mContentHeight > 0 && mContentHeight > frame.size.height + 5);
}
