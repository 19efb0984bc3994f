/*
 * Draws and runs one column of the mixer: a track shown as a stack of sections. The skin's list
 * for the bus's group decides which sections a column gets; each section's type and the group
 * select a class name, and a shared registry turns that name into a factory, falling back to base
 * classes. The column then passes frames, state, drawing and mouse hits on to its sections, with a
 * layout manager placing them. Track and bus are held as plain pointers that detach() clears, so
 * the methods reading them allow for null.
 */
#include "Sources/MixerView/BusViews/KRVTrackView.h"

#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/Skin/SectionInfo.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <map>
#include <typeinfo>

namespace {

std::map<std::string, SectionFactory, std::less<>>& sectionRegistry()
{
    // Created on first use, so classes can register during static initialisation. The transparent
    // comparison lets a string_view be looked up without building a string.
    static std::map<std::string, SectionFactory, std::less<>> registry;
    return registry;
}

// Each section class with the class it derives from, for the fallback of
// classes not registered yet.
std::string_view baseSectionClass(std::string_view name)
{
    static const std::map<std::string_view, std::string_view> bases{
        {"KRVSourceSectionView", "KRVSectionView"},
        {"KRVAudioSourceView", "KRVSourceSectionView"},
        {"KRVAUSourceView", "KRVSourceSectionView"},
        {"KRVMIDISourceView", "KRVAUSourceView"},
        {"KRVChainSourceView", "KRVAUSourceView"},
        {"KRVSendSourceView", "KRVSourceSectionView"},
        {"KRVOutputSourceView", "KRVSourceSectionView"},
        {"KRVInsertsSectionView", "KRVSectionView"},
        {"KRVSendSectionView", "KRVSectionView"},
        {"KRVPannerSectionView", "KRVSectionView"},
        {"KRVVolumeSectionView", "KRVSectionView"},
        {"KRVInputVolumeSectionView", "KRVVolumeSectionView"},
        {"KRVSendVolumeSectionView", "KRVInputVolumeSectionView"},
        {"KRVOutputVolumeSectionView", "KRVVolumeSectionView"},
    };
    // An unlisted name falls back straight to KRVSectionView, which ends the search in
    // sectionFactoryForClass.
    const auto it = bases.find(name);
    return it == bases.end() ? std::string_view("KRVSectionView") : it->second;
}

} // namespace

// Source sections have a class for each group, while the four input groups share one volume class.
// Inserts, sends and panner ignore the group, and unknown types or groups get the more general
// class.
std::string KRVTrackView::sectionClassForInfo(const SectionInfo& info, std::int64_t groupType)
{
    switch (info.type()) {
    case SectionInfo::source:
        switch (groupType) {
        case KRVSkin::audioGroup:
            return "KRVAudioSourceView";
        case KRVSkin::midiGroup:
            return "KRVMIDISourceView";
        case KRVSkin::auGroup:
            return "KRVAUSourceView";
        case KRVSkin::chainGroup:
            return "KRVChainSourceView";
        case KRVSkin::sendGroup:
            return "KRVSendSourceView";
        case KRVSkin::outputGroup:
            return "KRVOutputSourceView";
        default:
            return "KRVSourceSectionView";
        }
    case SectionInfo::inserts:
        return "KRVInsertsSectionView";
    case SectionInfo::sends:
        return "KRVSendSectionView";
    case SectionInfo::panner:
        return "KRVPannerSectionView";
    case SectionInfo::volume:
        switch (groupType) {
        case KRVSkin::audioGroup:
        case KRVSkin::midiGroup:
        case KRVSkin::auGroup:
        case KRVSkin::chainGroup:
            return "KRVInputVolumeSectionView";
        case KRVSkin::sendGroup:
            return "KRVSendVolumeSectionView";
        case KRVSkin::outputGroup:
            return "KRVOutputVolumeSectionView";
        default:
            return "KRVVolumeSectionView";
        }
    default:
        return "KRVSectionView";
    }
}

std::string KRVTrackView::sectionClassForInfo(const SectionInfo& info) const
{
    // A column without a bus is looked up with group 0.
    return sectionClassForInfo(info, mOwner ? mOwner->groupType() : 0);
}

// Registering a name again replaces its factory, and an empty factory removes the name. The
// registry thus holds no empty factories, and a name found there can be called directly.
void KRVTrackView::registerSectionClass(std::string name, SectionFactory factory)
{
    if (factory)
        sectionRegistry().insert_or_assign(std::move(name), std::move(factory));
    else
        sectionRegistry().erase(name);
}

bool KRVTrackView::hasSectionClass(std::string_view name)
{
    return sectionRegistry().find(name) != sectionRegistry().end();
}

SectionFactory KRVTrackView::registeredSectionClass(std::string_view name)
{
    // Matches the exact name, without the fallback to base classes, and returns an empty factory
    // if there is none.
    const auto it = sectionRegistry().find(name);
    return it == sectionRegistry().end() ? SectionFactory() : it->second;
}

std::vector<std::string> KRVTrackView::registeredSectionClassNames()
{
    // The names come out sorted, as the map keeps them in order.
    std::vector<std::string> names;
    for (const auto& entry : sectionRegistry())
        names.push_back(entry.first);
    return names;
}

SectionFactory KRVTrackView::sectionFactoryForClass(std::string_view name)
{
    // Climbs from the class towards its base until a registered one is found. With only
    // KRVVolumeSectionView registered, KRVSendVolumeSectionView goes to KRVInputVolumeSectionView
    // and then to that one. The base table must stay free of cycles, or this loop would not end.
    for (;;) {
        if (const auto it = sectionRegistry().find(name); it != sectionRegistry().end())
            return it->second;
        // Tested after the registry, so a registered KRVSectionView takes precedence over the
        // built-in one.
        if (name == "KRVSectionView")
            return makeSection<KRVSectionView>;
        name = baseSectionClass(name);
    }
}

KRVTrackView::KRVTrackView(Track* track, KRVBusView* owner, std::int64_t column)
    : KRVPseudoViewBase({}, owner ? owner->_view() : nullptr), mTrack(track), mOwner(owner), mColumn(column)
{
    const Rect bus = owner ? owner->frame() : Rect{};
    // Set before requiredWidth(), which returns the narrow width for a collapsed column.
    mIsCollapsed = owner && owner->isCollapsed();
    setAutoResizingMask(heightSizable);
    const double w = requiredWidth();
    // Columns after the first shift left by one to overlap its edge. With the bus at 100 and a
    // width of 71, columns 0, 1 and 2 start at 100, 170 and 241.
    const double x = column == 0 ? bus.origin.x : bus.origin.x + double(column) * w - 1;
    double width = w;
    if (track && owner && owner->bus() && track->numOutputBusesInUse() > 0) {
        const std::int64_t m = owner->bus()->numChannelsOfOutputBusAtIndex(track->maxOutputBusInUse());
        // Each output channel beyond two widens the column by 8, so six channels add 32. The x
        // position above is worked out without this extra.
        if (m > 2)
            width += 8.0 * double(m - 2);
    }
    // The frame has to be complete before sections are added, since each takes its first rectangle
    // from it.
    mFrame = {{x, bus.origin.y}, {width, bus.size.height}};
    // Without a skin, an owner or a list for the group the column stays empty and has no layout
    // manager, which is why other methods test for one.
    const KRVSkin* skin = KRVPseudoViewHost::skinOf(_view());
    if (skin && owner) {
        if (auto list = skin->sectionInfoListForGroup(owner->groupType())) {
            for (const auto& info : *list)
                addSectionWithInfo(*info);
        }
    }
}

KRVTrackView::~KRVTrackView()
{
    detach();
}

// Afterwards the column can still be asked for things: its name is empty, renaming does nothing to
// a track and no background is drawn.
void KRVTrackView::detach()
{
    mTrack = nullptr;
    mOwner = nullptr;
}

void KRVTrackView::addSectionWithInfo(const SectionInfo& info)
{
    if (!mLayoutManager)
        mLayoutManager = std::make_unique<SectionLayoutManager>(this);
    // Each section starts directly below the title band, whatever its place in the stack; stacking
    // is left to the layout manager.
    const Rect initial{{mFrame.origin.x, mFrame.origin.y + KRVBusView::titleOffset()},
                       {mFrame.size.width, info.height()}};
    std::shared_ptr<KRVSectionView> section = sectionFactoryForClass(sectionClassForInfo(info))(initial, info, this);
    mSections.push_back(section);
    const std::int64_t group = mOwner ? mOwner->groupType() : 0;
    // The range test relies on the order of the skin's group constants. In these groups one source
    // section covers the whole bus, so column 0 spans it and the others draw their title alone.
    if (info.type() == SectionInfo::source && group >= KRVSkin::midiGroup && group <= KRVSkin::chainGroup) {
        if (mColumn == 0)
            section->setSpansBus(true);
        else
            section->setDrawsTitleOnly(true);
    }
    // A section added to a disabled column has to match it, as setEnabled() later returns early
    // when the state is unchanged.
    section->setEnabled(mIsEnabled);
    mLayoutManager->addSectionView(section);
}

void KRVTrackView::removeSectionAtIndex(std::int64_t index)
{
    if (index < 0 || index >= std::int64_t(mSections.size()))
        return;
    const auto it = mSections.begin() + index;
    // The manager lets go of the section first, while the pointer is still valid; erasing may
    // destroy it. A section in the list implies a manager, since addSectionWithInfo makes one
    // before adding.
    mLayoutManager->removeSectionView(it->get());
    mSections.erase(it);
}

// A master track is sized by its own channels, any other by the master's largest output count. Up
// to two channels give 71 and each further one adds 10, so six give 111. Without a track, bus or
// master the result is 71.
double KRVTrackView::requiredWidth() const
{
    if (mIsCollapsed)
        return 25;
    std::int64_t n = 0;
    if (mTrack && mTrack->ownerBus()) {
        const Bus* bus = mTrack->ownerBus();
        const MasterBus* master = bus->masterBus();
        if (master && master == bus)
            n = mTrack->numChannels();
        else if (master)
            n = master->getMaxOutputChannelCount();
    }
    return n <= 2 ? 71.0 : 71.0 + 10.0 * double(n - 2);
}

// Widens the first section to the whole bus if it is marked as spanning; the column's own frame
// stays as it is. Call it again after the bus changes width.
void KRVTrackView::adjustSourceSpan()
{
    if (mSections.empty() || !mSections.front()->spansBus() || !mOwner)
        return;
    Rect f = mSections.front()->frame();
    f.size.width = mOwner->frame().size.width;
    mSections.front()->setFrame(f);
}

std::string KRVTrackView::trackName() const
{
    return mTrack ? mTrack->name().value_or(std::string()) : std::string();
}

// Mute, solo, record and output assignment belong to the volume section, along with the fader. The
// result is null for other actions and for columns whose skin gives them no such section.
KRVPseudoViewBase* KRVTrackView::viewHandlingAction(std::uint32_t action)
{
    if (!mLayoutManager)
        return nullptr;
    KRVSectionView* section = nullptr;
    switch (action) {
    case KRVControlAction::kVolume:
    case KRVControlAction::kMute:
    case KRVControlAction::kSolo:
    case KRVControlAction::kRecord:
    case KRVControlAction::kOutputAssign:
        section = mLayoutManager->sectionWithType(SectionInfo::volume);
        break;
    case KRVControlAction::kPan:
    case KRVControlAction::kPanExtra1:
    case KRVControlAction::kPanExtra2:
        section = mLayoutManager->sectionWithType(SectionInfo::panner);
        break;
    default:
        return nullptr;
    }
    return section ? section->viewHandlingAction(action) : nullptr;
}

void KRVTrackView::setTrackName(const std::string& name)
{
    if (!mTrack)
        return;
    mTrack->setName(name);
    // Compares the exact class, so a class derived from SendTrack would not match. A send's bus
    // takes its name from its track.
    if (typeid(*mTrack) == typeid(SendTrack) && mOwner)
        mOwner->setBusName(name);
}

// The title is set on the section itself, so the label changes even if no track is attached.
void KRVTrackView::setTrackNameAndLabel(const std::string& name)
{
    if (mLayoutManager) {
        if (KRVSectionView* source = mLayoutManager->sectionWithType(SectionInfo::source))
            source->setTitle(name);
    }
    setTrackName(name);
}

void KRVTrackView::setEnabled(bool enabled)
{
    if (enabled == mIsEnabled)
        return;
    KRVPseudoViewBase::setEnabled(enabled);
    for (const auto& s : mSections)
        s->setEnabled(enabled);
}

void KRVTrackView::setHidden(bool hidden)
{
    KRVPseudoViewBase::setHidden(hidden);
    for (const auto& s : mSections)
        s->setHidden(hidden);
    // Posted after the sections have changed, and on every call, even if the state was the same
    // before.
    korvo::app::NotificationCenter::defaultCenter().post(kTrackHiddenStateChangedNotification, this);
}

void KRVTrackView::setCollapsed(bool collapsed)
{
    if (collapsed == mIsCollapsed)
        return;
    // The flag has to change before requiredWidth() is asked for the new width: 25 when collapsed,
    // the channel-based width when opened.
    mIsCollapsed = collapsed;
    if (mLayoutManager)
        mLayoutManager->setCollapsed(collapsed);
    setFrameSize({requiredWidth(), mFrame.size.height});
}

void KRVTrackView::setFrame(const Rect& frame)
{
    // Copied first because the base call replaces mFrame, and the manager needs both frames.
    // Sections are arranged even if the frame is unchanged, so setting the same frame again forces
    // a new layout.
    const Rect old = mFrame;
    if (frame != old)
        KRVPseudoViewBase::setFrame(frame);
    if (mLayoutManager)
        mLayoutManager->arrangeSectionsInFrame(frame, old);
}

void KRVTrackView::colorChanged()
{
    for (const auto& s : mSections)
        s->colorChanged();
}

void KRVTrackView::drawRect(Graphics& g, const Rect& dirty)
{
    for (const auto& s : mSections)
        s->drawRect(g, dirty);
}

KRVPseudoViewBase* KRVTrackView::mouseDownAtPoint(Point p)
{
    // The column's frame is tested first, so the part of a spanning source section that reaches
    // over other columns is not hit through this one.
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    for (const auto& s : mSections) {
        if (KRVPseudoViewBase* taken = s->mouseDownAtPoint(p))
            return taken;
    }
    return nullptr;
}

KRVPseudoViewBase* KRVTrackView::subviewContainingPoint(Point p)
{
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    for (const auto& s : mSections) {
        if (KRVPseudoViewBase* hit = s->subviewContainingPoint(p))
            return hit;
    }
    // A point between sections yields the column itself, whereas mouseDownAtPoint returns null if
    // no section takes the click.
    return this;
}

void KRVTrackView::renderBackgroundInRect(Graphics& g, const Rect& target, const Rect& source)
{
    if (mOwner)
        mOwner->renderBackgroundInRect(g, target, source);
}
