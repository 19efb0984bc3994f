/*
 * Shows a document's buses as a row of bus views and keeps the ordered list that drawing, hit
 * tests, track numbers and group selection run over. Loading a document empties that list, reads
 * the filter flags, adds input, send and output views and has the view manager lay them out. Views
 * made for a bus are also entered in a cache keyed by the bus, which must stay in step with the
 * list. Painting takes either a full path or a short one for meters alone, fed by rectangles that
 * meter ticks collect. Drags go to the element under the pointer or to the background, and remote
 * commands are resolved from a number or strip to a control.
 */
#include "Sources/MixerView/Console/MixerView.h"

#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/KRVMixerViewManager.h"
#include "Sources/MixerView/Console/RemoteControlHandler.h"
#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/SideChainBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Console/KRVMeterManager.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/MixerView/Skin/ColorData.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEffectStripPropertyList.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Pasteboard.h"

#include <QMetaObject>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QResizeEvent>

#include <algorithm>

using korvo::core::Point;
using korvo::core::Rect;

// A set bit means the kind is hidden. A type without a bit gives 0, so it tests as shown and
// toggling it changes no flag.
std::uint32_t MixerView::filterBitForType(std::int64_t type)
{
    switch (type) {
    case inactiveType:
        return hideInactive;
    case KRVSkin::audioGroup:
        return hideAudio;
    case KRVSkin::midiGroup:
        return hideMIDI;
    case KRVSkin::auGroup:
        return hideGenerator;
    case KRVSkin::chainGroup:
        return hideSideChain;
    case KRVSkin::sendGroup:
        return hideSend;
    case KRVSkin::outputGroup:
        return hideOutput;
    default:
        return 0;
    }
}

// Keeps audio, MIDI and AU views in that order at the front. With audio, audio, MIDI, send, output
// shown, the answer is 2 for audio, 3 for MIDI, 3 for AU and 4 for a side chain. An answer equal
// to the size means append.
std::size_t MixerView::insertionIndexForInputType(const std::vector<std::int64_t>& types, std::int64_t type)
{
    const auto begin = types.begin();
    switch (type) {
    case KRVSkin::audioGroup:
        return std::size_t(std::find_if(begin, types.end(), [](auto t) { return t != KRVSkin::audioGroup; }) - begin);
    case KRVSkin::midiGroup:
        return std::size_t(std::find_if(begin, types.end(),
                                        [](auto t) { return t != KRVSkin::audioGroup && t != KRVSkin::midiGroup; }) -
                           begin);
    case KRVSkin::auGroup:
        // Searches backwards for the last view of the three leading kinds; testing before the
        // decrement lets the unsigned counter stop after index 0.
        for (std::size_t i = types.size(); i-- > 0;) {
            if (types[i] == KRVSkin::audioGroup || types[i] == KRVSkin::midiGroup || types[i] == KRVSkin::auGroup)
                return i + 1;
        }
        // None of the three kinds is shown, so the view goes to the very front, ahead of side
        // chains, sends and outputs.
        return 0;
    default: { // side chain: in front of the run of output views at the end
        std::size_t at = types.size();
        while (at > 0 && types[at - 1] == KRVSkin::outputGroup)
            --at;
        return at;
    }
    }
}

MixerView::MixerView(const Rect& frame, QWidget* parent)
    : View(frame, parent), mViewManager(std::make_unique<KRVMixerViewManager>(this)),
      mMeterManager(std::make_unique<KRVMeterManager>())
{
    setAutoresizingMask(korvo::ui::autoresize::height | korvo::ui::autoresize::maxXMargin);
    setAutoresizesSubviews(true);
    // Qt no longer clears the background before a paint, so drawRect must cover the whole dirty
    // area itself, which it does by filling before it draws the views.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    registerForDraggedTypes(
        {std::string(korvo::ui::pasteboardType::color), std::string(korvo::ui::pasteboardType::fileNames)});
    mMeterManager->setOwner(this);
}

MixerView::~MixerView()
{
    beginGoing();
    // Observations go first so that no notification reaches a console being torn down. The manager
    // keeps the selected view as a raw pointer, so the selection is cleared while the views still
    // exist, and the manager itself goes after them.
    mObservations.clear();
    mMeterManager.reset();
    mViewManager->selectBusView(nullptr);
    mBuses.clear();
    mViewManager.reset();
}

// The first test that holds decides, so a bus with an audio device is shown as audio whatever its
// class. Type 0 tells addViewWithInputBus to make no view.
std::pair<std::string, std::int64_t> MixerView::busViewClassForInputBus(const InputBus& bus)
{
    if (bus.deviceIsAudio())
        return {"KRVAudioBusView", KRVSkin::audioGroup};
    if (dynamic_cast<const MidiInputBus*>(&bus))
        return {"KRVMIDIBusView", KRVSkin::midiGroup};
    if (dynamic_cast<const AUInputBus*>(&bus))
        return {"KRVAUBusView", KRVSkin::auGroup};
    if (dynamic_cast<const SideChainBus*>(&bus))
        return {"KRVChainBusView", KRVSkin::chainGroup};
    return {"", 0};
}

std::shared_ptr<KRVBusView> MixerView::makeBusView(std::string_view className, const Rect& frame, Bus* bus,
                                                   std::int64_t type)
{
    // A class name without a registered factory falls back to the plain bus view, so a bus still
    // gets a strip.
    if (const BusViewFactory make = KRVBusView::registeredBusViewClass(className))
        return make(frame, bus, type, this);
    return std::make_shared<KRVBusView>(frame, bus, type, this);
}

// A starting frame only, replaced when the views are laid out. With origin 2, gap 2 and three
// views present, a bus of two tracks gets x = 2 + 2 * 3 = 8 and width 142. The height is copied
// from the first view, or taken from the console less a margin at top and bottom.
Rect MixerView::provisionalFrame(std::int64_t tracks) const
{
    const Rect def = mCurrentSkin ? mCurrentSkin->defaultGroupFrame() : Rect{{2, 2}, {71, 400}};
    const double gap = mCurrentSkin ? mCurrentSkin->groupGap() : 2;
    const double height =
        mBuses.empty() ? frame().size.height - 2 * def.origin.y : mBuses.front()->frame().size.height;
    return {{def.origin.x + gap * double(mBuses.size()), def.origin.y}, {71.0 * double(tracks), height}};
}

void MixerView::updateViewForDocument(const std::shared_ptr<TrackDocument>& document)
{
    // The selection and the cache refer to the views by raw pointer, so neither may outlast them.
    mViewManager->selectBusView(nullptr);
    mBuses.clear();
    modelViewCache.clear();
    mObservations.clear();
    // The flags are read before any view is made because each add method hides its view by them. A
    // document without stored flags leaves the present ones in force.
    if (document && document->data().userData()) {
        if (auto* settings = document->data().userData()->get<korvo::core::Dictionary>("View Settings")) {
            if (auto* flags = settings->get<korvo::core::Number>("Filter flags"))
                mViewFilterFlags = flags->uint32();
        }
    }
    mDocument = document;
    if (!document)
        return;
    // The views are laid out once, when all are made.
    mMakingDocumentViews = true;
    for (std::int64_t i = 0; i < document->inputBusCount(); ++i)
        addViewWithInputBus(document->inputBusAtIndex(i), false);
    for (std::int64_t i = 0; i < document->sendBusCount(); ++i)
        addViewWithSendBus(document->sendBusAtIndex(i));
    if (MasterBus* master = document->firstMasterBus())
        addViewWithMasterBus(master);
    mMakingDocumentViews = false;
    // addViewWithMasterBus does not lay out by itself, so this call is also what puts the output
    // view in its place.
    mViewManager->arrangeViewsWithResize(true);
    observeDocument();
}

void MixerView::observeDocument()
{
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    mObservations.push_back(center.observe(kUserInfoSaveNotification, mDocument.get(),
                                           [this](const korvo::app::Notification& n) {
                                               // The sender's dictionary is filled in place, so a
                                               // read-only one is skipped; the mutability test is
                                               // also what makes the downcast valid.
                                               auto* info = n.userInfo.get();
                                               if (info && info->isMutable())
                                                   privSaveViewData(
                                                       static_cast<korvo::core::MutableDictionary&>(*info));
                                           }));
    mObservations.push_back(center.observe(kMeterColorChangedNotification, nullptr,
                                           [this](const korvo::app::Notification&) { setNeedsDisplay(); }));
    mMeterManager->setDocument(mDocument.get());
}

void MixerView::addViewWithInputBus(InputBus* bus, bool createNewInspector)
{
    if (!bus)
        return;
    const auto [className, type] = busViewClassForInputBus(*bus);
    if (type == 0)
        return; // a bus of no kind the console shows
    auto view = makeBusView(className, provisionalFrame(bus->numTracks()), bus, type);

    // The types are collected from the views as they stand, hidden ones included, so the index
    // found fits mBuses directly.
    std::vector<std::int64_t> shown;
    for (const auto& v : mBuses)
        shown.push_back(v->groupType());
    const std::size_t at = insertionIndexForInputType(shown, type);
    mBuses.insert(mBuses.begin() + std::ptrdiff_t(at), view);
    if (mViewFilterFlags & filterBitForType(type))
        view->setHidden(true);
    view->setCollapsed(bus->initialCollapseState());
    // The cache entry is a raw pointer and the list owns the view, so whoever takes the view out
    // of the list must erase the entry as well, as removeView does.
    modelViewCache[bus] = view.get();
    // Second reason to hide: the kind may be shown while inactive buses are filtered out. This
    // only ever hides, so it cannot undo the test by kind above.
    if (!bus->isActive() && (mViewFilterFlags & hideInactive))
        view->setHidden(true);
    mViewManager->arrangeViewsWithResize(true);

    if (createNewInspector && view->numTrackViews() > 0) {
        if (SectionLayoutManager* manager = view->trackViewAtIndex(0)->manager()) {
            if (KRVSectionView* source = manager->sectionWithType(SectionInfo::source)) {
                std::weak_ptr<KRVPseudoViewBase> weak = source->weak_from_this();
                // Queued, so the device interface opens from the event loop after this method has
                // returned. The section may be gone by then, hence the weak pointer, and Qt drops
                // the call if the console itself is destroyed.
                QMetaObject::invokeMethod(
                    this,
                    [weak, this] {
                        if (auto s = weak.lock())
                            static_cast<KRVSectionView*>(s.get())->performControlAction("showSourceDeviceUI:", nullptr);
                    },
                    Qt::QueuedConnection);
            }
        }
    }
}

void MixerView::addViewWithSendBus(SendBus* bus)
{
    if (!bus)
        return;
    auto view = makeBusView("KRVSendBusView", provisionalFrame(bus->numTracks()), bus, KRVSkin::sendGroup);
    // Sends stay in front of an output view at the end: inputs, send, output becomes inputs, send,
    // new send, output. Without an output view the send is appended.
    if (!mBuses.empty() && mBuses.back()->groupType() == KRVSkin::outputGroup)
        mBuses.insert(mBuses.end() - 1, view);
    else
        mBuses.push_back(view);
    modelViewCache[bus] = view.get();
    if (mViewFilterFlags & hideSend)
        view->setHidden(true);
    // The document keeps every bus's collapse state, send and output buses' too.
    view->setCollapsed(bus->initialCollapseState());
    // Posted once the view is in both the list and the cache, so an observer can already find it
    // with viewForBus.
    korvo::app::NotificationCenter::defaultCenter().post(kSendBusAddedNotification, bus);
    mViewManager->arrangeViewsWithResize(true);
}

void MixerView::addViewWithMasterBus(MasterBus* bus)
{
    if (!bus)
        return;
    Rect f;
    // Position and height come from the last view, or from the skin's default when there is none;
    // only the width is worked out, 71 for each track. The caller has to lay out afterwards.
    if (mBuses.empty()) {
        f = mCurrentSkin ? mCurrentSkin->defaultGroupFrame() : Rect{{2, 2}, {71, 400}};
    } else {
        f = mBuses.back()->frame();
    }
    f.size.width = 71.0 * double(bus->numTracks());
    auto view = makeBusView("KRVMasterBusView", f, bus, KRVSkin::outputGroup);
    mBuses.push_back(view);
    modelViewCache[bus] = view.get();
    if (mViewFilterFlags & hideOutput)
        view->setHidden(true);
    view->setCollapsed(bus->initialCollapseState());
}

// Appends the view as given, without a cache entry, filter test or layout; viewForBus still finds
// it through its search of the list.
void MixerView::addView(const std::shared_ptr<KRVBusView>& view)
{
    if (view)
        mBuses.push_back(view);
}

void MixerView::removeView(KRVBusView* view)
{
    const auto it = std::find_if(mBuses.begin(), mBuses.end(), [view](const auto& v) { return v.get() == view; });
    if (it == mBuses.end())
        return;
    // The manager's raw selection pointer has to be dropped before the view can go.
    mViewManager->forgetView(view);
    if (view->bus())
        modelViewCache.erase(view->bus());
    // The caller's pointer does not own the view, and the list may hold the last reference. This
    // copy keeps it alive for the frame read below and until the method returns.
    const std::shared_ptr<KRVBusView> keep = *it;
    mBuses.erase(it);
    const Rect gone = view->frame();
    setNeedsDisplayInRect(gone);
    mViewManager->arrangeViewsWithResize(true);
}

void MixerView::initTracks()
{
    if (mDocument) {
        if (MasterBus* master = mDocument->firstMasterBus())
            (void)master->initialize();
    }
}

KRVBusView* MixerView::busAtIndex(std::uint64_t index) const
{
    return index < mBuses.size() ? mBuses[index].get() : nullptr;
}

// A view not in the list gives kNotFound, which the group commands take to mean that nothing is
// selected.
std::uint64_t MixerView::indexOfBus(const KRVBusView* view) const
{
    const auto it = std::find_if(mBuses.begin(), mBuses.end(), [view](const auto& v) { return v.get() == view; });
    return it == mBuses.end() ? kNotFound : std::uint64_t(it - mBuses.begin());
}

std::uint64_t MixerView::numTracks() const
{
    std::uint64_t n = 0;
    for (const auto& v : mBuses)
        n += std::uint64_t(v->numTrackViews());
    return n;
}

// Numbers tracks across the whole console by taking off each view's count in turn. With views of
// 2, 1 and 3 tracks, index 4 becomes 2, then 1, and names the second track of the third view.
// Hidden views are counted too.
Track* MixerView::trackAtIndex(std::uint64_t index) const
{
    for (const auto& v : mBuses) {
        const auto n = std::uint64_t(v->numTrackViews());
        if (index < n)
            return v->trackViewAtIndex(std::int64_t(index))->itsTrack();
        index -= n;
    }
    return nullptr;
}

KRVBusView* MixerView::viewForBus(const Bus* bus)
{
    if (const auto it = modelViewCache.find(bus); it != modelViewCache.end())
        return it->second;
    // Reached when the cache has no entry, as for a view put in by addView; the result is not
    // added to the cache.
    for (const auto& v : mBuses) {
        if (v->bus() == bus)
            return v.get();
    }
    return nullptr;
}

KRVTrackView* MixerView::viewForTrack(const Track* track)
{
    if (!track || !track->ownerBus())
        return nullptr;
    KRVBusView* busView = viewForBus(track->ownerBus());
    if (!busView)
        return nullptr;
    const std::int64_t column = track->ownerBus()->columnOfTrack(track);
    KRVTrackView* view = column == Bus::kNotFound ? nullptr : busView->trackViewAtIndex(column);
    // The view found by column must really show this track. If the bus and its view disagree about
    // their columns, the answer is null and not a neighbour's view.
    return view && view->itsTrack() == track ? view : nullptr;
}

void MixerView::selectBusView(KRVBusView* view)
{
    mViewManager->selectBusView(view);
}

void MixerView::arrangeViews(bool resize)
{
    mViewManager->arrangeViewsWithResize(resize);
}

KRVBusView* MixerView::selectedBusView() const
{
    return mViewManager->selectedView();
}

// Adds the one-point gap after every view, the last included: widths 71 and 142 give 72 + 143 =
// 215.
double MixerView::calculateContentWidth() const
{
    double width = 0;
    for (const auto& v : mBuses)
        width += v->frame().size.width + 1;
    return width;
}

// Null for a point inside the bounds means empty background, which the drag methods rely on to
// tell the two cases apart.
KRVPseudoViewBase* MixerView::subviewContainingPoint(Point p) const
{
    if (!korvo::ui::pointInRect(p, bounds()))
        return nullptr;
    for (const auto& v : mBuses) {
        if (KRVPseudoViewBase* hit = v->subviewContainingPoint(p))
            return hit;
    }
    return nullptr;
}


void MixerView::toggleViewVisibility(std::int64_t tag, bool on)
{
    // The flag is changed before setHidden runs, because setHidden reads hideInactive from the
    // flags. The meaning is reversed: switching a kind on clears its bit.
    const std::uint32_t bit = filterBitForType(tag);
    if (on)
        mViewFilterFlags &= ~bit;
    else
        mViewFilterFlags |= bit;
    setHidden(!on, tag);
}

void MixerView::setHidden(bool hide, std::int64_t viewType)
{
    // The stored flag also counts, so showing a kind again does not bring back its inactive tracks
    // while the inactive filter is on.
    const bool inactive = (viewType == inactiveType && hide) || (mViewFilterFlags & hideInactive);
    for (const auto& v : mBuses) {
        if (viewType == inactiveType) {
            v->hideInactiveTracks(inactive);
        } else if (v->isType(viewType)) {
            v->setHidden(hide);
            // Needed only when showing, since unhiding the bus view alone would not apply the
            // inactive filter to its tracks.
            if (!hide)
                v->hideInactiveTracks(inactive);
        }
    }
    mViewManager->arrangeViewsWithResize(false);
    setNeedsDisplay();
}

bool MixerView::isViewTypeHidden(std::int64_t type) const
{
    return (mViewFilterFlags & filterBitForType(type)) != 0;
}

void MixerView::privSaveViewData(korvo::core::MutableDictionary& userData)
{
    auto settings = korvo::core::MutableDictionary::create();
    // updateViewForDocument reads this back under the same two keys, so the strings have to stay
    // equal in both places.
    settings->set("Filter flags", korvo::core::Number::fromUInt32(mViewFilterFlags));
    // The document's own window's drawer, whichever window is in front while it is saved.
    if (mDrawerState) {
        settings->set("Doc Drawer Open", korvo::core::Boolean::create(mDrawerState->drawerIsOpen()));
        settings->set("Active Tab Identifier", korvo::core::String::create(mDrawerState->identifierOfCurrentTab()));
    }
    userData.set("View Settings", settings);
}

// A null skin is accepted: new views then take their built-in default frames, and the background
// keeps its colour.
void MixerView::setSkin(std::shared_ptr<KRVSkin> skin)
{
    mCurrentSkin = std::move(skin);
    mObservations.clear();
    if (mCurrentSkin) {
        if (auto colors = mCurrentSkin->backgroundWindowColorData())
            setColorData(*colors);
    }
}

void MixerView::setColorData(const ColorData& colorData)
{
    if (mBackgroundView &&
        (colorData.colorType() == ColorData::singleColor || colorData.colorType() == ColorData::pattern)) {
        // An untinted pattern sets the image, while a tinted pattern is shown by its colour like a
        // single colour. Other colour types leave the background as it is.
        if (colorData.colorType() == ColorData::pattern && !colorData.hasTint())
            mBackgroundView->setPattern(colorData.patternImage());
        else if (auto c = colorData.color())
            mBackgroundView->setColor(*c);
    }
    setNeedsDisplay();
}

void MixerView::drawRect(korvo::ui::Graphics& g, const Rect& dirty)
{
    if (mBackgroundView)
        mBackgroundView->drawRect(g, dirty);
    else
        g.fillRect(dirty, QColor(40, 42, 46));
    // Works on a copy of the list, whose shared pointers keep the views alive and the loop valid
    // should drawing change mBuses.
    const auto views = mBuses;
    for (const auto& v : views) {
        if (!v->isHidden() && v->needsToDrawRect(dirty))
            v->drawRect(g, dirty);
    }
}

void MixerView::renderBackgroundInRect(korvo::ui::Graphics& g, const Rect& target, const Rect&)
{
    // Makes the same choice as drawRect, fallback colour included; if the two differed, areas
    // painted from here would stand out against the rest.
    if (mBackgroundView)
        mBackgroundView->drawRect(g, target);
    else
        g.fillRect(target, QColor(40, 42, 46));
}

void MixerView::setFrameSize(korvo::core::Size size)
{
    // An unchanged size ends here, which avoids a needless pass over the views. Otherwise the base
    // takes the new size first, since the heights are fitted to it.
    if (size == bounds().size)
        return;
    View::setFrameSize(size);
    mViewManager->adjustViewHeights();
}

void MixerView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    // Only a change of height matters to the bus views, as their widths come from their tracks.
    if (e->oldSize().height() != e->size().height() && mViewManager)
        mViewManager->adjustViewHeights();
}

void MixerView::setMeter(KRVMeterBase* meter, bool active)
{
    // The map gives each meter's index in mActiveMeters, so the two must change together. It makes
    // adding a listed meter harmless and lets removal do without a search: taking B from A, B, C,
    // D moves D into slot 1 and leaves A, D, C.
    const auto slot = mActiveMeterSlots.find(meter);
    if (active && slot == mActiveMeterSlots.end()) {
        mActiveMeterSlots.emplace(meter, mActiveMeters.size());
        mActiveMeters.push_back(meter);
    } else if (!active && slot != mActiveMeterSlots.end()) {
        // The last meter takes the place of the one that goes. The order of
        // the list is no order of drawing that shows: each meter draws only
        // within its own frame, and no two frames overlap.
        const std::size_t at = slot->second;
        // The index was copied out beforehand because erasing invalidates the iterator.
        mActiveMeterSlots.erase(slot);
        KRVMeterBase* last = mActiveMeters.back();
        mActiveMeters.pop_back();
        // When the meter that goes is itself the last, there is nothing to move, and writing its
        // slot would enter it in the map again.
        if (last != meter) {
            mActiveMeters[at] = last;
            mActiveMeterSlots[last] = at;
        }
    }
    // Waiting repaints hold the raw meter pointer, which paintMetersAlone would follow, so they go
    // with the meter.
    if (!active)
        std::erase_if(mMeterRepaints, [meter](const MeterRepaint& r) { return r.meter == meter; });
}

bool MixerView::canDraw() const
{
    // A minimised window stays "visible" to Qt, but nothing of it shows.
    return isVisible() && !size().isEmpty() && !QWidget::window()->isMinimized();
}

void MixerView::drawMeters()
{
    if (!canDraw())
        return;
    // A copy, so that a meter switched on or off through setMeter during its update does not upset
    // the loop.
    const auto meters = mActiveMeters;
    for (KRVMeterBase* meter : meters)
        for (const Rect& r : meter->updateMeterDisplayInRect(meter->frame())) {
            // A meter asks for the same rectangles each tick; while no paint
            // comes (a minimised window) they are kept once, not once a tick.
            const MeterRepaint repaint{meter, r};
            if (std::find(mMeterRepaints.begin(), mMeterRepaints.end(), repaint) == mMeterRepaints.end())
                mMeterRepaints.push_back(repaint);
        }
}

void MixerView::paintEvent(QPaintEvent* e)
{
    ++mPaints;
    const bool alone = paintMetersAlone(e->region());
    // Cleared only after paintMetersAlone has read the list, and on both paths, so each paint is
    // judged by the requests made since the previous one.
    mMeterRepaints.clear();
    if (alone)
        ++mMeterPaints;
    else
        View::paintEvent(e);
}

// A tick's paint: the region holds nothing but meters that asked for it. Each
// is drawn in its own rectangle, cut to the elements around it as the whole
// console's drawing would cut it, so that the picture is the same.
bool MixerView::paintMetersAlone(const QRegion& region)
{
    if (mMeterRepaints.empty())
        return false;
    // Unites the requested rectangles in widget pixels, rounded outwards so that fractional edges
    // are covered.
    QRegion meters;
    for (const MeterRepaint& r : mMeterRepaints)
        meters += toWidgetRect(r.rect).toAlignedRect();
    // Anything left over needs the full path: a 10 by 40 region over a 10 by 40 meter passes,
    // while one 11 wide leaves a 1 by 40 strip and fails. No painter exists yet, so nothing has
    // been drawn when this returns false.
    if (!(region - meters).isEmpty())
        return false;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    korvo::ui::Graphics g(painter, height(), isFlipped());
    for (const MeterRepaint& r : mMeterRepaints) {
        // The meter draws as in a whole repaint (its frame, cut by those of
        // the elements it lies in), clipped to what it asked for.
        Rect visible = r.meter->frame();
        bool shown = !r.meter->isHidden();
        // Climbs to the top, narrowing the meter's frame by each ancestor and stopping at a hidden
        // one. The frames are intersected without conversion, so elements and their ancestors must
        // share one coordinate system.
        for (const KRVPseudoViewBase* up = r.meter->superview(); up && shown; up = up->superview()) {
            shown = !up->isHidden();
            visible = skin::intersection(visible, up->frame());
        }
        const QRect area = toWidgetRect(skin::intersection(r.rect, visible)).toAlignedRect() & region.boundingRect();
        if (!shown || area.isEmpty())
            continue;
        // One rectangle as the clip (not the paint's many): the raster
        // engine then copies and fills rows rather than clipping spans.
        painter.setClipRect(area);
        r.meter->drawRect(g, visible);
    }
    return true;
}

void MixerView::mouseDown(const korvo::ui::MouseEvent& event)
{
    const auto views = mBuses;
    KRVPseudoViewBase* taker = dispatchMouseDown(event, [&](Point p) -> KRVPseudoViewBase* {
        for (const auto& v : views)
            if (KRVPseudoViewBase* t = v->mouseDownAtPoint(p))
                return t;
        return nullptr;
    });
    // A click that no element takes landed on empty background and clears the selection.
    if (!taker)
        selectBusView(nullptr);
}

void MixerView::mouseDragged(const korvo::ui::MouseEvent& event) { dispatchMouseDragged(event); }

void MixerView::mouseUp(const korvo::ui::MouseEvent& event) { dispatchMouseUp(event); }

void MixerView::selectNone()
{
    selectBusView(nullptr);
}

// --- drags

namespace {

// A saved strip is taken only from a drag of this program: its data decides
// which units are made and what state they are given.
bool stripFromOurselves(const korvo::ui::DraggingInfo& info)
{
    return info.source != nullptr;
}

} // namespace

korvo::ui::DragOperation MixerView::draggingEntered(const korvo::ui::DraggingInfo& info)
{
    mDragOperation = korvo::ui::drag::none;
    if (KRVPseudoViewBase* element = subviewContainingPoint(info.location)) {
        // Held weakly, since the element may be deleted in the middle of a drag. The target and
        // mDragOnBackground change together: while the flag is set, the target is empty.
        mDragTarget = element->weak_from_this();
        mDragOnBackground = false;
        mDragOperation = element->beginDrag(info);
        return mDragOperation;
    }
    mDragTarget.reset();
    mDragOnBackground = true;
    return enterBackground(info);
}

korvo::ui::DragOperation MixerView::enterBackground(const korvo::ui::DraggingInfo& info)
{
    mDragOperation = mBackgroundView ? mBackgroundView->draggingEntered(info) : handleBackgroundViewDraggingEntered(info);
    return mDragOperation;
}

korvo::ui::DragOperation MixerView::draggingUpdated(const korvo::ui::DraggingInfo& info)
{
    const std::shared_ptr<KRVPseudoViewBase> current = mDragTarget.lock();
    // Looks inside the current target first, and through the whole console when the drag is on the
    // background or the target has gone.
    KRVPseudoViewBase* candidate =
        mDragOnBackground || !current ? subviewContainingPoint(info.location) : current->subviewContainingPoint(info.location);
    // The pointer has left the current target, so the search starts again from the console before
    // settling on the background.
    if (!candidate && !mDragOnBackground)
        candidate = subviewContainingPoint(info.location);
    const bool candidateIsBackground = candidate == nullptr;
    // Still over the same element or still over the background: the drag only continues. Without a
    // background view the operation chosen on entry stands.
    if (candidateIsBackground == mDragOnBackground && (candidateIsBackground || candidate == current.get())) {
        if (!candidateIsBackground)
            mDragOperation = current->continueDrag(info);
        else if (mBackgroundView)
            mDragOperation = mBackgroundView->draggingUpdated(info);
        return mDragOperation;
    }
    // The old place is told that the drag has left before the new one is told that it has arrived,
    // so two places never both show themselves as the target.
    if (mDragOnBackground) {
        if (mBackgroundView)
            mBackgroundView->draggingExited(info);
    } else if (current) {
        current->cancelDrag(info);
    }
    if (candidateIsBackground) {
        mDragTarget.reset();
        mDragOnBackground = true;
        enterBackground(info);
    } else {
        mDragTarget = candidate->weak_from_this();
        mDragOnBackground = false;
        mDragOperation = candidate->beginDrag(info);
    }
    return mDragOperation;
}

void MixerView::draggingExited(const korvo::ui::DraggingInfo& info)
{
    if (mDragOnBackground) {
        if (mBackgroundView)
            mBackgroundView->draggingExited(info);
        return;
    }
    // An element deleted during the drag is simply skipped; otherwise it gets the cancel that
    // pairs with its beginDrag.
    if (auto current = mDragTarget.lock())
        current->cancelDrag(info);
    mDragTarget.reset();
}

bool MixerView::prepareForDragOperation(const korvo::ui::DraggingInfo& info)
{
    if (mDragOnBackground)
        return mBackgroundView ? mBackgroundView->prepareForDragOperation(info)
                               : handleBackgroundViewPrepareForDragOperation(info);
    auto current = mDragTarget.lock();
    // A target that has gone since the last move refuses the drop.
    return current && current->prepareDrag(info);
}

bool MixerView::performDragOperation(const korvo::ui::DraggingInfo& info)
{
    if (mDragOnBackground)
        return mBackgroundView ? mBackgroundView->performDragOperation(info)
                               : handleBackgroundViewPerformDragOperation(info);
    auto current = mDragTarget.lock();
    return current && current->performDrag(info);
}

// --- drops on the empty background

korvo::ui::DragOperation MixerView::handleBackgroundViewDraggingEntered(const korvo::ui::DraggingInfo& info)
{
    mDragOperation = korvo::ui::drag::none;
    const korvo::ui::Pasteboard* pb = info.pasteboard;
    if (!pb)
        return mDragOperation;
    // The kinds are tried in the order strip, colour, files, and the first one present decides: a
    // strip that is refused gives none, even if the pasteboard also holds files.
    if (pb->availableType({kAUStripPasteboardType})) {
        const auto strip = pb->propertyList(kAUStripPasteboardType);
        if (stripFromOurselves(info) && AUStripHasSource(strip.get()))
            mDragOperation = korvo::ui::drag::copy;
    } else if (pb->color()) {
        // The source must allow the operation as well; a colour needs generic and a file needs
        // copy.
        if (info.sourceOperationMask & korvo::ui::drag::generic)
            mDragOperation = korvo::ui::drag::generic;
    } else if (!pb->fileNames().empty()) {
        if (info.sourceOperationMask & korvo::ui::drag::copy)
            mDragOperation = korvo::ui::drag::copy;
    }
    return mDragOperation;
}

namespace {

std::optional<korvo::ui::Image> imageFromPasteboard(const korvo::ui::Pasteboard& pb)
{
    // The first file that loads as an image wins, so a text file ahead of a picture does no harm.
    // Null stands for no usable image.
    for (const std::string& path : pb.fileNames()) {
        korvo::ui::Image image = korvo::ui::Image::fromFile(path);
        if (!image.isNull())
            return image;
    }
    return std::nullopt;
}

} // namespace

bool MixerView::handleBackgroundViewPrepareForDragOperation(const korvo::ui::DraggingInfo& info)
{
    const korvo::ui::Pasteboard* pb = info.pasteboard;
    if (!pb)
        return false;
    if (pb->availableType({kAUStripPasteboardType})) {
        if (!stripFromOurselves(info))
            return false;
        const auto strip = pb->propertyList(kAUStripPasteboardType);
        // One missing unit is enough to refuse the strip, before the document is asked to build
        // anything.
        if (const auto missing = AUStripCopyMissingUnits(strip.get()); missing && missing->count() > 0)
            return false;
        std::uint32_t start = 0, end = 0;
        if (!AUStripGetMaxChannels(strip.get(), &start, &end))
            return false;
        MasterBus* master = mDocument ? mDocument->firstMasterBus() : nullptr;
        // The strip's highest channel has to fit the output bus: an end of 6 against a maximum of
        // 2 is refused, as is any strip without a document or output bus.
        return master && std::int64_t(end) <= master->getMaxOutputChannelCount();
    }
    // The image is loaded here already, so files that hold no picture are turned down before the
    // drop is performed.
    if (!pb->fileNames().empty() && (info.sourceOperationMask & korvo::ui::drag::copy))
        return imageFromPasteboard(*pb).has_value();
    return pb->color().has_value();
}

bool MixerView::handleBackgroundViewPerformDragOperation(const korvo::ui::DraggingInfo& info)
{
    const korvo::ui::Pasteboard* pb = info.pasteboard;
    if (!pb)
        return false;
    if (pb->availableType({kAUStripPasteboardType})) {
        // The document builds the bus; its announcement adds the bus view.
        const auto strip = pb->propertyList(kAUStripPasteboardType);
        return mDocument && strip && mDocument->addStrip(strip.get()) == korvo::status::ok;
    }
    if (auto c = pb->color()) {
        // The pasteboard's Qt colour is rebuilt as a device RGB colour from its four components,
        // the alpha included.
        setColorData(*ColorData::colorDataWithSingleColor(
            korvo::core::Color::deviceRGB(c->redF(), c->greenF(), c->blueF(), c->alphaF())));
        setNeedsDisplay();
        return true;
    }
    if (!pb->fileNames().empty() && (info.sourceOperationMask & korvo::ui::drag::copy)) {
        if (auto image = imageFromPasteboard(*pb)) {
            setColorData(*ColorData::initWithPattern(*image, std::nullopt));
            setNeedsDisplay();
            return true;
        }
    }
    return false;
}

// --- commands

Track* MixerView::trackForCommand(std::int64_t objectType, std::int64_t specifier)
{
    using namespace korvo::shell::commandobject;
    // Strips by number and the selected bus are found through the views; the other kinds go
    // through mDocument, so they end here without one.
    if (!mDocument && objectType != kConsoleStrip && objectType != kSelectedBus && objectType != kSelectedBusAlso)
        return nullptr;
    // Stands for a whole bus by its first track. It accepts null, so a lookup that finds no bus
    // passes through as no track.
    auto first = [](Bus* bus) -> Track* { return bus ? bus->trackAtIndex(0).get() : nullptr; };
    switch (objectType) {
    case kConsoleStrip:
        // Counts across all views as trackAtIndex does; a negative number is stopped before the
        // cast would make it a huge unsigned one.
        return specifier < 0 ? nullptr : trackAtIndex(std::uint64_t(specifier));
    case kAudioInputBus:
        return first(mDocument->data().audioInputBusAtIndex(specifier));
    case kGeneratorTrack:
        return mDocument->data().generatorTrackAtIndex(specifier);
    case kUnitInputBus:
        return first(mDocument->data().auInputBusAtIndex(specifier));
    case kSendBus:
        return first(mDocument->sendBusAtIndex(specifier));
    case kSideChainBus:
        return first(mDocument->data().sidechainBusAtIndex(specifier));
    // Here the specifier picks a column of the first output bus, whereas in the input and send
    // cases it picks the bus.
    case kOutputColumn: {
        MasterBus* master = mDocument->firstMasterBus();
        return master ? master->trackAtIndex(specifier).get() : nullptr;
    }
    case kOutputBus:
        return first(mDocument->firstMasterBus());
    case kSelectedBus:
    case kSelectedBusAlso: {
        KRVBusView* selected = selectedBusView();
        return selected ? first(selected->bus()) : nullptr;
    }
    default:
        return nullptr;
    }
}

MixerView::CommandTarget MixerView::objectForCommand(std::int64_t objectType, std::uint32_t action,
                                                     std::int64_t specifier)
{
    // Action 0 addresses the console itself, the first member of the result. Other actions address
    // a control, the second member, and both are null when no track, view or control matches.
    if (action == 0)
        return {this, nullptr};
    KRVTrackView* view = viewForTrack(trackForCommand(objectType, specifier));
    return {nullptr, view ? view->viewHandlingAction(action) : nullptr};
}

void MixerView::handleRemoteUIEventWithSelector(std::string_view selector, double value)
{
    korvo::ui::Sender sender;
    // The value travels as a Number in the sender, the form that senderNumber unpacks again for
    // the action table.
    sender.value = korvo::core::Number::fromFloat64(value);
    perform(selector, sender);
}

void MixerView::selectNextGroup()
{
    if (mBuses.empty())
        return;
    const std::uint64_t at = indexOfBus(selectedBusView());
    // Wraps round: with four views, index 3 leads to 0, and so does no selection at all.
    const std::uint64_t next = at == kNotFound || at + 1 >= mBuses.size() ? 0 : at + 1;
    selectBusView(mBuses[next].get());
}

void MixerView::selectPreviousGroup()
{
    if (mBuses.empty())
        return;
    const std::uint64_t at = indexOfBus(selectedBusView());
    // The mirror case: with four views, both index 0 and no selection lead to 3.
    const std::uint64_t previous = at == kNotFound || at == 0 ? mBuses.size() - 1 : at - 1;
    selectBusView(mBuses[previous].get());
}

void MixerView::selectTrackGroup(std::int64_t position)
{
    // Positions outside the list are ignored and the selection stays, which also covers the -1
    // sent for a missing number.
    if (position >= 0 && std::uint64_t(position) < mBuses.size())
        selectBusView(mBuses[std::size_t(position)].get());
}

void MixerView::selectTrack()
{
    if (!bindingInfo)
        return;
    // The specifier is a console-wide track number; the track leads to its view, and the bus view
    // around it is what gets selected.
    if (KRVTrackView* view = viewForTrack(trackAtIndex(bindingInfo->remoteSpecifier())))
        selectBusView(view->busView());
}

void MixerView::muteTrack(std::int64_t index, bool muted)
{
    Track* track = index < 0 ? nullptr : trackAtIndex(std::uint64_t(index));
    if (!track)
        return;
    track->mute(muted);
    // The mute itself needs no document; only the refresh of mapped controls goes through it.
    if (!mDocument)
        return;
    Bus* owner = track->ownerBus();
    // A bus that is its own master bus is an output bus. Its controls are addressed by column with
    // a null strip, those of other tracks by their strip with column 0.
    if (owner && owner->masterBus() == owner)
        mDocument->updateControlsMappedToMidiAction(CAEMIDIAction::kOutputMute, nullptr, std::uint32_t(owner->columnOfTrack(track)));
    else
        mDocument->updateControlsMappedToMidiAction(CAEMIDIAction::kStripMute, track->effectStrip(), 0);
}

void MixerView::soloTrack(std::int64_t index, bool soloed)
{
    Track* track = index < 0 ? nullptr : trackAtIndex(std::uint64_t(index));
    if (!track)
        return;
    track->solo(soloed);
    if (mDocument)
        mDocument->updateControlsMappedToMidiAction(CAEMIDIAction::kStripSolo, track->effectStrip(), 0);
}

// Looks through inputs and then sends, and stops at the first bus that owns the strip, even if
// that bus has no view. Output buses are not searched; trackViewForOutputAtIndex serves them.
KRVTrackView* MixerView::trackViewForInputStrip(const CAEffectStripBase* strip)
{
    if (!mDocument || !strip)
        return nullptr;
    for (std::int64_t i = 0; i < mDocument->inputBusCount(); ++i) {
        InputBus* bus = mDocument->inputBusAtIndex(i);
        if (auto track = bus ? bus->trackWithStrip(strip) : nullptr) {
            KRVBusView* view = viewForBus(bus);
            return view ? view->trackViewAtIndex(bus->columnOfTrack(track.get())) : nullptr;
        }
    }
    for (std::int64_t i = 0; i < mDocument->sendBusCount(); ++i) {
        SendBus* bus = mDocument->sendBusAtIndex(i);
        if (auto track = bus ? bus->trackWithStrip(strip) : nullptr) {
            KRVBusView* view = viewForBus(bus);
            return view ? view->trackViewAtIndex(bus->columnOfTrack(track.get())) : nullptr;
        }
    }
    return nullptr;
}

KRVTrackView* MixerView::trackViewForOutputAtIndex(std::uint32_t outputIndex)
{
    MasterBus* master = mDocument ? mDocument->firstMasterBus() : nullptr;
    KRVBusView* view = master ? viewForBus(master) : nullptr;
    return view ? view->trackViewAtIndex(outputIndex) : nullptr;
}

KRVPseudoViewBase* MixerView::updateControlMappedToAction(std::uint32_t action, const CAEffectStripBase* strip,
                                                          std::uint32_t outputIndex)
{
    // A null strip selects the output column and makes outputIndex count; with a strip,
    // outputIndex is ignored.
    KRVTrackView* view = strip ? trackViewForInputStrip(strip) : trackViewForOutputAtIndex(outputIndex);
    KRVPseudoViewBase* control = view ? view->viewHandlingAction(action) : nullptr;
    if (auto* button = dynamic_cast<KRVButtonBase*>(control)) {
        // The refresh is queued and may run after the button has gone, so it holds a weak pointer.
        // The caller gets the control back before its state has been updated.
        std::weak_ptr<KRVPseudoViewBase> weak = button->weak_from_this();
        QMetaObject::invokeMethod(
            this,
            [weak, action] {
                if (auto c = weak.lock())
                    static_cast<KRVButtonBase*>(c.get())->updateStateFromRemoteUIControllerForAction(action);
            },
            Qt::QueuedConnection);
    }
    return control;
}

KRVPseudoViewBase* MixerView::hilightControlMappedToMidiAction(std::uint32_t action, const CAEffectStripBase* strip,
                                                               std::uint32_t outputIndex, bool highlight)
{
    KRVTrackView* view = strip ? trackViewForInputStrip(strip) : trackViewForOutputAtIndex(outputIndex);
    KRVPseudoViewBase* control = view ? view->viewHandlingAction(action) : nullptr;
    // Done at once, unlike the queued state refresh. A control that is no button is returned
    // without a highlight.
    if (auto* button = dynamic_cast<KRVButtonBase*>(control))
        button->highlightMidiMappedControlForAction(action, highlight);
    return control;
}

namespace {

double senderNumber(const korvo::ui::Sender& s, double fallback = 0)
{
    // A sender without a value, or with one that is no number, gives the fallback.
    auto* n = s.value ? korvo::core::valueCast<korvo::core::Number>(s.value.get()) : nullptr;
    return n ? n->float64() : fallback;
}

} // namespace

const korvo::ui::ActionTable* MixerView::actionTable() const
{
    using korvo::ui::Sender;
    // Built once and shared by all consoles, so the entries capture nothing and work on the
    // responder passed in. The downcasts hold because this table is handed out by MixerView.
    static const korvo::ui::ActionTable table(
        nullptr,
        {{"selectNextGroup:", [](korvo::ui::Responder& r, const Sender&) { static_cast<MixerView&>(r).selectNextGroup(); }},
         {"selectPreviousGroup:",
          [](korvo::ui::Responder& r, const Sender&) { static_cast<MixerView&>(r).selectPreviousGroup(); }},
         {"selectTrackGroup:",
          [](korvo::ui::Responder& r, const Sender& s) {
              // Fractions are cut off, so 2.9 selects position 2. The fallback of -1 makes
              // selectTrackGroup do nothing, where the default of 0 would select the first group.
              static_cast<MixerView&>(r).selectTrackGroup(std::int64_t(senderNumber(s, -1)));
          }},
         {"selectTrack:", [](korvo::ui::Responder& r, const Sender&) { static_cast<MixerView&>(r).selectTrack(); }},
         {"selectNone:", [](korvo::ui::Responder& r, const Sender&) { static_cast<MixerView&>(r).selectNone(); }}});
    return &table;
}
