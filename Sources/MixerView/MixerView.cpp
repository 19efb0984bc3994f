/*
 * Turns a document's buses into bus views for the mixer console, keeps them in order, and passes
 * drawing, mouse events and meter updates on to them. mBuses owns the views, while modelViewCache
 * maps a bus to a raw pointer to its view, so an entry has to go when its view goes.
 * updateViewForDocument loads saved filter flags before adding views, since the add methods hide
 * by them, then arranges the views and observes the document. Mouse presses, drags and releases
 * share a weak reference to the element that took the press.
 */
#include "Sources/MixerView/MixerView.h"

#include "Sources/Document/DocumentData.h"
#include "Sources/Document/TrackDocument.h"
#include "Sources/MixerView/ColorData.h"
#include "Sources/MixerView/DataObjects/InputBus.h"
#include "Sources/MixerView/DataObjects/MasterBus.h"
#include "Sources/MixerView/DataObjects/SendBus.h"
#include "Sources/MixerView/DataObjects/SideChainBus.h"
#include "Sources/MixerView/DataObjects/Track.h"
#include "Sources/MixerView/KRVBusView.h"
#include "Sources/MixerView/KRVMeterManager.h"
#include "Sources/MixerView/KRVMixerViewManager.h"
#include "Sources/MixerView/KRVSkin.h"
#include "Sources/MixerView/KRVTrackView.h"
#include "Sources/MixerView/SectionLayoutManager.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Pasteboard.h"

#include <QMetaObject>
#include <QResizeEvent>

#include <algorithm>

using korvo::core::Point;
using korvo::core::Rect;

namespace {

std::map<std::string, BusViewFactory, std::less<>>& busViewRegistry()
{
    // Created on first use, so factories can be registered from other static initializers whatever
    // the start-up order. std::less<> allows lookup by string_view without building a string.
    static std::map<std::string, BusViewFactory, std::less<>> registry;
    return registry;
}

} // namespace

// Tag 16 stands for inactive tracks and is not a group type. An unknown type gives 0, which
// changes no flag when set or cleared and makes isViewTypeHidden answer false.
std::uint32_t MixerView::filterBitForType(std::int64_t type)
{
    switch (type) {
    case 16:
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

MixerView::MixerView(const Rect& frame, QWidget* parent)
    : View(frame, parent), mViewManager(std::make_unique<KRVMixerViewManager>(this)),
      mMeterManager(std::make_unique<KRVMeterManager>())
{
    setAutoresizingMask(korvo::ui::autoresize::height | korvo::ui::autoresize::maxXMargin);
    setAutoresizesSubviews(true);
    // Tells Qt not to erase the widget before painting, so drawRect has to fill the dirty area
    // before it draws the views.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    registerForDraggedTypes(
        {std::string(korvo::ui::pasteboardType::color), std::string(korvo::ui::pasteboardType::fileNames)});
    mMeterManager->setOwner(this);
}

// The order matters: observers capture this and go first, the selection is dropped while the views
// still exist, and the view manager goes last because the deselection needs it.
MixerView::~MixerView()
{
    mObservations.clear();
    mMeterManager.reset();
    mViewManager->selectBusView(nullptr);
    mBuses.clear();
    mViewManager.reset();
}

void MixerView::registerBusViewClass(std::string name, BusViewFactory factory)
{
    busViewRegistry().insert_or_assign(std::move(name), std::move(factory));
}

// The first match wins, so a bus whose device is audio counts as audio whatever its class. Type 0
// means the console shows no view for the bus.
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

// A name without a registered factory still yields a plain KRVBusView, so callers need not test
// for a missing class.
std::shared_ptr<KRVBusView> MixerView::makeBusView(std::string_view className, const Rect& frame, Bus* bus,
                                                   std::int64_t type)
{
    if (const auto it = busViewRegistry().find(className); it != busViewRegistry().end())
        return it->second(frame, bus, type, this);
    return std::make_shared<KRVBusView>(frame, bus, type, this);
}

Rect MixerView::provisionalFrame(std::int64_t tracks) const
{
    const Rect def = mCurrentSkin ? mCurrentSkin->defaultGroupFrame() : Rect{{2, 2}, {71, 400}};
    const double gap = mCurrentSkin ? mCurrentSkin->groupGap() : 2;
    // The height follows the first view. In an empty console without a skin it leaves 2 points at
    // top and bottom, so 500 gives 496. The width is 71 per track, 142 for two.
    const double height =
        mBuses.empty() ? frame().size.height - 2 * def.origin.y : mBuses.front()->frame().size.height;
    return {{def.origin.x + gap * double(mBuses.size()), def.origin.y}, {71.0 * double(tracks), height}};
}

void MixerView::updateViewForDocument(const std::shared_ptr<TrackDocument>& document)
{
    // The selection is dropped before the views are destroyed, and the cache is emptied with them.
    // A null document takes the same steps and leaves the console empty.
    mViewManager->selectBusView(nullptr);
    mBuses.clear();
    modelViewCache.clear();
    mObservations.clear();
    if (document) {
        if (auto* settings = document->data().userData()->get<korvo::core::Dictionary>("View Settings")) {
            if (auto* flags = settings->get<korvo::core::Number>("Filter flags"))
                mViewFilterFlags = flags->uint32();
        }
    }
    mDocument = document;
    if (!document)
        return;
    for (std::int64_t i = 0; i < document->inputBusCount(); ++i)
        addViewWithInputBus(document->inputBusAtIndex(i), false);
    for (std::int64_t i = 0; i < document->sendBusCount(); ++i)
        addViewWithSendBus(document->sendBusAtIndex(i));
    if (MasterBus* master = document->firstMasterBus())
        addViewWithMasterBus(master);
    // addViewWithMasterBus does not arrange the views itself, so this call is what places the
    // master.
    mViewManager->arrangeViewsWithResize(true);
    observeDocument();
}

void MixerView::observeDocument()
{
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    mObservations.push_back(center.observe(kUserInfoSaveNotification, mDocument.get(),
                                           [this](const korvo::app::Notification& n) {
                                               // The settings are written into the dictionary that
                                               // comes with the notification. isMutable is tested
                                               // because the static_cast checks nothing and would
                                               // treat a fixed dictionary as writable.
                                               auto* info = n.userInfo.get();
                                               if (info && info->isMutable())
                                                   privSaveViewData(
                                                       static_cast<korvo::core::MutableDictionary&>(*info));
                                           }));
    mObservations.push_back(center.observe(kMeterColorChangedNotification, nullptr,
                                           [this](const korvo::app::Notification&) { setNeedsDisplay(); }));
    mMeterManager->setDocument(mDocument.get());
}

// Places the new view by kind. With audio, audio, MIDI, send, output present, a new audio view
// goes to index 2, a MIDI or AU view to 3 and a side chain to 4. A null bus is ignored.
void MixerView::addViewWithInputBus(InputBus* bus, bool createNewInspector)
{
    if (!bus)
        return;
    const auto [className, type] = busViewClassForInputBus(*bus);
    if (type == 0)
        return; // a bus of no kind the console shows
    auto view = makeBusView(className, provisionalFrame(bus->numTracks()), bus, type);

    auto typeOf = [](const std::shared_ptr<KRVBusView>& v) { return v->groupType(); };
    std::size_t at = mBuses.size();
    switch (type) {
    case KRVSkin::audioGroup:
        at = std::size_t(std::find_if(mBuses.begin(), mBuses.end(),
                                      [&](const auto& v) { return typeOf(v) != KRVSkin::audioGroup; }) -
                         mBuses.begin());
        break;
    case KRVSkin::midiGroup:
        at = std::size_t(std::find_if(mBuses.begin(), mBuses.end(),
                                      [&](const auto& v) {
                                          return typeOf(v) != KRVSkin::audioGroup && typeOf(v) != KRVSkin::midiGroup;
                                      }) -
                         mBuses.begin());
        break;
    case KRVSkin::auGroup: {
        // Looks from the back for the last audio, MIDI or AU view and goes right behind it, or to
        // the front if there is none. The test i-- > 0 lets the unsigned index reach 0 inside the
        // loop without wrapping.
        at = 0;
        for (std::size_t i = mBuses.size(); i-- > 0;) {
            const std::int64_t t = typeOf(mBuses[i]);
            if (t == KRVSkin::audioGroup || t == KRVSkin::midiGroup || t == KRVSkin::auGroup) {
                at = i + 1;
                break;
            }
        }
        break;
    }
    default: // side chain: in front of the run of output views at the end
        at = mBuses.size();
        while (at > 0 && typeOf(mBuses[at - 1]) == KRVSkin::outputGroup)
            --at;
        break;
    }
    mBuses.insert(mBuses.begin() + std::ptrdiff_t(at), view);
    if (mViewFilterFlags & filterBitForType(type))
        view->setHidden(true);
    view->setCollapsed(bus->initialCollapseState());
    modelViewCache[bus] = view.get();
    // An inactive bus stays hidden while the inactive filter is on, even if its own kind is shown.
    if (!bus->isActive() && (mViewFilterFlags & hideInactive))
        view->setHidden(true);
    mViewManager->arrangeViewsWithResize(true);

    if (createNewInspector && view->numTrackViews() > 0) {
        if (SectionLayoutManager* manager = view->trackViewAtIndex(0)->manager()) {
            if (KRVSectionView* source = manager->sectionWithType(SectionInfo::source)) {
                // The queued call runs later from the event loop, when the section may be gone, so
                // it holds a weak reference and does nothing if lock fails. With this as context,
                // Qt drops the call if the console is destroyed first.
                std::weak_ptr<KRVPseudoViewBase> weak = source->weak_from_this();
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
    // An output view at the end stays last: with audio, send, output, the new send goes to index
    // 2.
    if (!mBuses.empty() && mBuses.back()->groupType() == KRVSkin::outputGroup)
        mBuses.insert(mBuses.end() - 1, view);
    else
        mBuses.push_back(view);
    modelViewCache[bus] = view.get();
    if (mViewFilterFlags & hideSend)
        view->setHidden(true);
    // Posted once the view is in mBuses and the cache, so an observer can already find it with
    // viewForBus.
    korvo::app::NotificationCenter::defaultCenter().post(kSendBusAddedNotification, bus);
    mViewManager->arrangeViewsWithResize(true);
}

// Starts from the last view's frame, or the default frame when there is none, and replaces the
// width with 71 per track. Arranging is left to the caller.
void MixerView::addViewWithMasterBus(MasterBus* bus)
{
    if (!bus)
        return;
    Rect f;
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
}

// Makes no modelViewCache entry, applies no filter and does not arrange. viewForBus still finds
// the view by searching mBuses.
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
    mViewManager->forgetView(view);
    if (view->bus())
        modelViewCache.erase(view->bus());
    // Keeps the view alive past the erase, which may drop its last other owner, because its frame
    // is read afterwards to redraw the place it leaves.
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

// Track numbers run on across the bus views. With views of 2, 1 and 3 tracks, index 4 becomes 2,
// then 1, and picks the second track of the third view. An index past the last track gives null.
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

// The cache answers for views made by the add methods; the search covers views that came in
// through addView.
KRVBusView* MixerView::viewForBus(const Bus* bus)
{
    if (const auto it = modelViewCache.find(bus); it != modelViewCache.end())
        return it->second;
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
    // The column comes from the bus, so the view found there is returned only if it really shows
    // this track.
    const std::int64_t column = track->ownerBus()->columnOfTrack(track);
    KRVTrackView* view = column == Bus::kNotFound ? nullptr : busView->trackViewAtIndex(column);
    return view && view->itsTrack() == track ? view : nullptr;
}

void MixerView::selectBusView(KRVBusView* view)
{
    mViewManager->selectBusView(view);
}

KRVBusView* MixerView::selectedBusView() const
{
    return mViewManager->selectedView();
}

// One point is added after each view, the last included: widths of 71 and 142 give 215.
double MixerView::calculateContentWidth() const
{
    double width = 0;
    for (const auto& v : mBuses)
        width += v->frame().size.width + 1;
    return width;
}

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

void MixerView::_setActiveSubview(KRVPseudoViewBase* element)
{
    if (element)
        mActiveSubview = element->weak_from_this();
    else
        mActiveSubview.reset();
}

// The temporary owner from lock ends with this statement, so the pointer is for immediate use and
// must not be stored.
KRVPseudoViewBase* MixerView::activeSubview() const
{
    return mActiveSubview.lock().get();
}

void MixerView::toggleViewVisibility(std::int64_t tag, bool on)
{
    // The flag changes before setHidden, which reads it. With tag 16 and on true the bit is
    // already cleared when setHidden runs; in the other order the old bit would keep inactive
    // tracks hidden.
    const std::uint32_t bit = filterBitForType(tag);
    if (on)
        mViewFilterFlags &= ~bit;
    else
        mViewFilterFlags |= bit;
    setHidden(!on, tag);
}

// Tag 16 acts on the tracks inside the bus views, another tag on whole views of that kind. A view
// shown again gets the inactive filter applied once more.
void MixerView::setHidden(bool hide, std::int64_t viewType)
{
    const bool inactive = (viewType == 16 && hide) || (mViewFilterFlags & hideInactive);
    for (const auto& v : mBuses) {
        if (viewType == 16) {
            v->hideInactiveTracks(inactive);
        } else if (v->isType(viewType)) {
            v->setHidden(hide);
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

// Builds a new dictionary that replaces the old View Settings entry as a whole. Drawer state goes
// in only if there is a drawer and this window is active.
void MixerView::privSaveViewData(korvo::core::MutableDictionary& userData)
{
    auto settings = korvo::core::MutableDictionary::create();
    settings->set("Filter flags", korvo::core::Number::fromUInt32(mViewFilterFlags));
    if (mDrawerState && window() && isActiveWindow()) {
        settings->set("Doc Drawer Open", korvo::core::Boolean::create(mDrawerState->drawerIsOpen()));
        settings->set("Active Tab Identifier", korvo::core::String::create(mDrawerState->identifierOfCurrentTab()));
    }
    userData.set("View Settings", settings);
}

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
    // A pattern with a tint takes the second branch and sets its colour, not its image. Other
    // colour types, or a console with no background view, only cause a redraw.
    if (mBackgroundView &&
        (colorData.colorType() == ColorData::singleColor || colorData.colorType() == ColorData::pattern)) {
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
    // A copy of the shared pointers, so the loop and its views stay valid if drawing leads to a
    // change in mBuses.
    const auto views = mBuses;
    for (const auto& v : views) {
        if (!v->isHidden() && v->needsToDrawRect(dirty))
            v->drawRect(g, dirty);
    }
}

void MixerView::renderBackgroundInRect(korvo::ui::Graphics& g, const Rect& target, const Rect&)
{
    if (mBackgroundView)
        mBackgroundView->drawRect(g, target);
    else
        g.fillRect(target, QColor(40, 42, 46));
}

void MixerView::setFrameSize(korvo::core::Size size)
{
    if (size == bounds().size)
        return;
    View::setFrameSize(size);
    mViewManager->adjustViewHeights();
}

void MixerView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    if (e->oldSize().height() != e->size().height() && mViewManager)
        mViewManager->adjustViewHeights();
}

// Adding a meter twice or removing an absent one does nothing. The list owns nothing, so a meter
// has to be set inactive before it is destroyed, or drawMeters would reach a dead object.
void MixerView::setMeter(KRVMeterBase* meter, bool active)
{
    const auto it = std::find(mActiveMeters.begin(), mActiveMeters.end(), meter);
    if (active && it == mActiveMeters.end())
        mActiveMeters.push_back(meter);
    else if (!active && it != mActiveMeters.end())
        mActiveMeters.erase(it);
}

bool MixerView::canDraw() const
{
    return isVisible() && window() && !size().isEmpty();
}

void MixerView::drawMeters()
{
    if (!canDraw())
        return;
    // Works on a copy, as a setMeter call during an update would otherwise disturb the loop.
    const auto meters = mActiveMeters;
    for (KRVMeterBase* meter : meters)
        meter->updateMeterDisplayInRect(meter->frame());
}

void MixerView::mouseDown(const korvo::ui::MouseEvent& event)
{
    mLastPoint = event.location;
    mDownPoint = event.location;
    // Points at the caller's event, which is good just for this call, so it is null again on
    // return. mouseDragged and mouseUp do the same.
    mCurrEvent = &event;
    mEventIsDoubleClick = event.clickCount > 1;
    mActiveSubview.reset();
    mAwaitingDragOrUp = false;
    const auto views = mBuses;
    KRVPseudoViewBase* taker = nullptr;
    for (const auto& v : views) {
        if ((taker = v->mouseDownAtPoint(event.location)))
            break;
    }
    if (taker)
        mActiveSubview = taker->weak_from_this();
    else
        selectBusView(nullptr);
    // A press on a drag source is still undecided here: the next mouseDragged turns it into a
    // drag, and a release without one makes it a click.
    mAwaitingDragOrUp = taker && taker->isDragSource();
    mCurrEvent = nullptr;
}

void MixerView::mouseDragged(const korvo::ui::MouseEvent& event)
{
    mCurrEvent = &event;
    if (mAwaitingDragOrUp) {
        // The first drag after a press on a drag source starts the drag.
        mAwaitingDragOrUp = false;
        mLastPoint = event.location;
        if (const auto active = mActiveSubview.lock())
            active->initiateDragAtPoint(event.location);
        // The drag has used up the press, so later drag events and the release reach no element.
        mActiveSubview.reset();
        mCurrEvent = nullptr;
        return;
    }
    Point next = event.location;
    if (const auto active = mActiveSubview.lock())
        active->mouseDraggedToPoint(next, mLastPoint);
    mLastPoint = next;
    mCurrEvent = nullptr;
    mEventIsDoubleClick = false;
}

void MixerView::mouseUp(const korvo::ui::MouseEvent& event)
{
    mCurrEvent = &event;
    // A flag still set means no drag event came, so the release is reported where the press was.
    if (const auto active = mActiveSubview.lock())
        active->mouseUpAtPoint(mAwaitingDragOrUp ? mDownPoint : event.location);
    mAwaitingDragOrUp = false;
    mLastPoint = event.location;
    mCurrEvent = nullptr;
    mEventIsDoubleClick = false;
    mActiveSubview.reset();
}

void MixerView::selectNone()
{
    selectBusView(nullptr);
}

// Refuses whatever is dragged over the background; the two methods below likewise answer false.
korvo::ui::DragOperation MixerView::handleBackgroundViewDraggingEntered(const korvo::ui::DraggingInfo&)
{
    return korvo::ui::drag::none;
}

bool MixerView::handleBackgroundViewPrepareForDragOperation(const korvo::ui::DraggingInfo&)
{
    return false;
}

bool MixerView::handleBackgroundViewPerformDragOperation(const korvo::ui::DraggingInfo&)
{
    return false;
}
