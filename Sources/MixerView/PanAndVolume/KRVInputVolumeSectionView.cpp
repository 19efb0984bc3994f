/*
 * Adds a solo button and a set of output cells to the general volume section and keeps both in
 * step with the track. A solo press arrives through the action table and a remote solo through a
 * selector; both end in soloTrack, which takes the button's state as its input. Placement is
 * worked out from the mute button's and background's frames, so the base class has to lay those
 * out first. The output cells are thrown away and rebuilt when the strip collapses or expands. A
 * MIDI learn on an output cell is tracked by a flag here, while one on the solo button is
 * recognised by the button's own focus.
 */
#include "Sources/MixerView/PanAndVolume/KRVInputVolumeSectionView.h"

#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "Sources/MixerView/Meters/KRVMeterGroups.h"
#include "Sources/MixerView/Skin/SkinResources.h"
#include "engine/CAEMIDIController.h"
#include "platform/app/Localization.h"

using korvo::core::Rect;

namespace {

// The strips' left-aligned label attributes ("Meter:").
const korvo::ui::TextAttributes& labelAttributes()
{
    // Built once on the first call and shared by every section; drawRect copies it before changing
    // the colour.
    static const korvo::ui::TextAttributes attributes{korvo::ui::fontNamed("Helvetica", 10),
                                                      KRVPseudoViewBase::qcolor(ColorScheme::quilletGrayLabelColor()),
                                                      korvo::ui::TextAlignment::left, korvo::ui::Truncation::tail};
    return attributes;
}

bool isSoloEvent(int id)
{
    return korvo::learn::hotmap::foldedEventID(id) == int(CAEMIDIAction::kStripToggleSolo);
}
bool isOutputEvent(int id)
{
    // An output cell learns under the base action plus its cell index, so the id is folded before
    // it is compared with the base action.
    return korvo::learn::hotmap::foldedEventID(id) == int(CAEMIDIAction::kStripToggleOutputAssign);
}

} // namespace

KRVInputVolumeSectionView::KRVInputVolumeSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVVolumeSectionView(frame, info, owner)
{
    const Rect G = mBackgroundRenderer->frame();
    Track* t = track();
    // The mirrored position is read from the mute button, which must exist by now. With a
    // background 100 high starting at 0, the button runs from 80 to 97, leaving 3 points below it.
    mSoloButton = std::make_shared<KRVSoloButton>(mirroredSoloRect(G.origin.y + G.size.height - 20, 17), false, _view());
    mSoloButton->setTarget(this);
    mSoloButton->setAction("soloTrack:");
    mSoloButton->setState(t && t->isSolo() ? 1 : 0);
    addSubview(mSoloButton);

    // Must be set before the cells are built, because makeOutputButtons passes it on to the new
    // group.
    outputAllowsNone = true;
    makeOutputButtons(false);
}

KRVInputVolumeSectionView::~KRVInputVolumeSectionView()
{
    // The learn was handed pointers to this section's controls and track, so it has to be told
    // before they go. Both tests are needed: a learn for another track, or one on a control
    // outside this section, is left running.
    if (KRVStripLearn* learn = KRVStripLearn::shared();
        learn && learn->pendingContext() == track() && ownsLearn(learn->pendingEventID()))
        learn->contextWillGo(track());
    if (mOutputButtons)
        removeSubview(mOutputButtons.get());
}

const ControlActionTable* KRVInputVolumeSectionView::controlActions() const
{
    // Chains to the base table, so inherited actions still resolve. The selector text must match
    // the one given to setAction in the constructor.
    static const ControlActionTable table(KRVVolumeSectionView::controlActions(),
                                          {controlAction("soloTrack:", &KRVInputVolumeSectionView::soloTrack)});
    return &table;
}

std::int64_t KRVInputVolumeSectionView::outputCount() const
{
    MasterBus* master = masterBus();
    // Without a master bus the group gets zero cells and ignores presses.
    return master ? master->numTracks() : 0;
}

void KRVInputVolumeSectionView::makeOutputButtons(bool collapsed)
{
    // A group takes its picture orientation and cell size at construction, so a change of layout
    // needs a new one. The old group leaves the subviews before the pointer to it is overwritten.
    if (mOutputButtons)
        removeSubview(mOutputButtons.get());
    const Rect& S = mFrame;
    const Rect G = mBackgroundRenderer->frame();
    // The column of cells stands clear of the strip's border (at the
    // section's own x its left edge would be drawn under the border).
    const Rect cells = collapsed ? Rect{{S.origin.x + 1, G.origin.y + 19}, {5, 5}}
                                 : Rect{{S.origin.x + kOutputCellsInset, G.origin.y + 30}, {10, 14}};
    mOutputButtons = std::make_shared<KRVOutputButtonGroup>(
        cells, collapsed ? "HorizontalOrientation" : "VerticalOrientation", track(), _view());
    // The rectangle passed above covers a single cell; this call stretches it to the real number
    // of outputs.
    mOutputButtons->setCellCount(outputCount());
    mOutputButtons->setNoneAllowed(outputAllowsNone);
    mOutputButtons->setSupervisor(this);
    addSubview(mOutputButtons);
}

Rect KRVInputVolumeSectionView::mirroredSoloRect(double y, double height) const
{
    const Rect m = mMuteButton->frame();
    const Rect& S = mFrame;
    // Gives the solo button the same gap on the right as the mute button has on the left. For a
    // section at x 100 and 60 wide, with a mute button at 104 and 20 wide, x becomes 100 + 60 - 20
    // - 4 = 136, and the right edge at 156 leaves 4 points.
    return {{S.origin.x + S.size.width - m.size.width - (m.origin.x - S.origin.x), y}, {m.size.width, height}};
}

Rect KRVInputVolumeSectionView::meterLabelRect() const
{
    const Rect G = mBackgroundRenderer->frame();
    return {{mFrame.origin.x + 4, G.origin.y + 2}, {mFrame.size.width - 8, 14}};
}

// --- solo

void KRVInputVolumeSectionView::soloTrack(KRVPseudoViewBase* sender)
{
    // The state is read, not toggled, so the button must already show the new value when this
    // runs.
    const bool soloed = mSoloButton->state() == 1;
    if (Track* t = track())
        t->solo(soloed);
    if (!soloed && mMuteButton->state() == 1)
        clearMeters(true);
    dirtyDocument();
    if (sender != this)
        mSoloButton->sendRemoteFeedback(soloed ? 1.0 : 0.0);
}

void KRVInputVolumeSectionView::setSoloValue(double value)
{
    // Has to come before soloTrack, which reads the button. Any value other than zero counts as
    // on, so 0.5 solos the track.
    mSoloButton->setState(value != 0 ? 1 : 0);
    soloTrack(this);
}

void KRVInputVolumeSectionView::handleRemoteUIEventWithSelector(std::string_view selector, double value)
{
    if (selector == "setSoloValue:")
        setSoloValue(value);
    else
        KRVVolumeSectionView::handleRemoteUIEventWithSelector(selector, value);
}

void KRVInputVolumeSectionView::setHasSoloButton(bool has)
{
    // A second call with false also stops here, so the button is not removed twice.
    if (has || !mHasSoloButton)
        return;
    removeSubview(mSoloButton.get()); // still owned; released with the section
    mHasSoloButton = false;
}

// --- layout

void KRVInputVolumeSectionView::setFrame(const Rect& frame)
{
    KRVVolumeSectionView::setFrame(frame);
    if (!mSoloButton)
        return;
    // Just x is recomputed from the new frame; the vertical position and height stay as the
    // constructor or setCollapsed left them.
    const Rect r = mSoloButton->frame();
    if (mTrackView && mTrackView->isCollapsed()) // under the title band, as collapsing put it
        mSoloButton->setFrame({{mMuteButton->frame().origin.x, r.origin.y}, r.size});
    else
        mSoloButton->setFrame(mirroredSoloRect(r.origin.y, r.size.height));
}

void KRVInputVolumeSectionView::setCollapsed(bool collapsed)
{
    // The base class goes first because the mute button and background frames read below must be
    // the ones it leaves behind.
    KRVVolumeSectionView::setCollapsed(collapsed);
    const Rect G = mBackgroundRenderer->frame();
    mSoloButton->setCollapsed(collapsed);
    if (collapsed)
        mSoloButton->setFrame(
            {{mMuteButton->frame().origin.x, G.origin.y + 2}, {19, mSoloButton->frame().size.height}});
    else
        mSoloButton->setFrame(mirroredSoloRect(G.origin.y + G.size.height - 20, 17));
    // Collapsed cells start 19 points below the background's top, where a 17 high solo button
    // placed at 2 ends.
    makeOutputButtons(collapsed);
}

void KRVInputVolumeSectionView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mTrackView && mTrackView->isHidden())
        return;
    KRVVolumeSectionView::drawRect(g, dirty);
    if (mIsHidden || (mTrackView && mTrackView->isCollapsed()))
        return;
    const Rect label = meterLabelRect();
    if (skin::intersects(dirty, label)) {
        // A copy, because the colour is picked for this label's place while the original is shared
        // by all sections.
        korvo::ui::TextAttributes readable = labelAttributes();
        readable.color = labelColorFor(*this, label);
        g.drawText(korvo::app::localizedString("Meter:"), label, readable);
    }
}

// --- control surfaces

KRVPseudoViewBase* KRVInputVolumeSectionView::viewHandlingAction(std::uint32_t action)
{
    // A removed solo button answers null here and is not looked up in the base class.
    if (action == KRVControlAction::kSolo)
        return mHasSoloButton ? mSoloButton.get() : nullptr;
    if (action == KRVControlAction::kOutputAssign)
        return mOutputButtons.get();
    return KRVVolumeSectionView::viewHandlingAction(action);
}

void KRVInputVolumeSectionView::updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase* control)
{
    if (action == KRVControlAction::kOutputAssign) {
        // Reached when the output cells report a remote change: the routing has already been set,
        // so the dependent displays are refreshed and the document marked as changed.
        KRVVolumeSectionView::updateOutputPopup();
        KRVVolumeSectionView::updateMeterDisplay();
        dirtyDocument();
    } else if (action == KRVControlAction::kSolo) {
        if (auto* button = dynamic_cast<KRVButtonBase*>(control)) {
            // Pulls the state from the track into the button without calling soloTrack, so nothing
            // is written back or echoed.
            Track* t = track();
            button->setState(t && t->isSolo() ? 1 : 0);
        }
    } else {
        KRVVolumeSectionView::updateControlStateForAction(action, control);
    }
}

// --- MIDI learn

void KRVInputVolumeSectionView::beginHotMap(KRVPseudoViewBase* control)
{
    if (control == mSoloButton.get())
        startLearn(mSoloButton.get(), CAEMIDIAction::kStripToggleSolo, stripEventStore());
    else
        KRVVolumeSectionView::beginHotMap(control);
}

void KRVInputVolumeSectionView::beginHotMap(KRVOutputButtonGroup& group)
{
    KRVStripLearn* learn = KRVStripLearn::shared();
    if (!learn || &group != mOutputButtons.get())
        return;
    // Each cell learns its own id: cell 2 gives the base action plus 2. The group must have
    // recorded the pressed cell before calling here.
    const int eventID = int(CAEMIDIAction::kStripToggleOutputAssign) + int(group.lastHotMappedCell());
    learn->begin(&group, eventID, track(), trackDocument(), stripEventStore()); // cancels a pending learn first
    // Set after begin, so that cancelling an earlier learn cannot clear the flag for the new one.
    mOutputLearnPending = true;
    group.beginHotMap();
}

void KRVInputVolumeSectionView::handleEndHotMap()
{
    KRVVolumeSectionView::handleEndHotMap();
    dirtyDocument();
}

void KRVInputVolumeSectionView::endLearnLooks()
{
    KRVVolumeSectionView::endLearnLooks();
    if (mSoloButton && mSoloButton->hasRemoteControllerUIFocus())
        mSoloButton->endHotMap();
    if (mOutputLearnPending && mOutputButtons)
        mOutputButtons->endHotMap();
    // Cleared even when there is no group, so a finished learn is not claimed later by ownsLearn.
    mOutputLearnPending = false;
}

bool KRVInputVolumeSectionView::ownsLearn(int eventID) const
{
    // The id alone is not enough, since other strips use the same ids; the matching control in
    // this section must also be waiting.
    return KRVVolumeSectionView::ownsLearn(eventID)
        || (isSoloEvent(eventID) && mSoloButton && mSoloButton->hasRemoteControllerUIFocus())
        || (isOutputEvent(eventID) && mOutputLearnPending);
}

// --- send strips

KRVSendVolumeSectionView::KRVSendVolumeSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVInputVolumeSectionView(frame, info, owner)
{
    setHasOutputPopup(true);
    // The base constructor has already built the solo button, so it is taken out afterwards. The
    // object stays alive, which the inherited layout code relies on when it moves it.
    setHasSoloButton(false);
}
