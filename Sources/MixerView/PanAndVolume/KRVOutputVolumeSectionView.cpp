/*
 * Extends the shared volume section for one column of the output bus. That column, asked of the
 * MasterBus when it is needed, ties the strip to its recorder output, its speaker labels and the
 * session events it learns. Clicks arrive as action names which controlActions() resolves to
 * methods, while engine and channel changes come in through observers set up in the constructor
 * and end in a redraw. The record button is driven from two sides, by recordTrack() and by the
 * document's recorder through an adapter, so its state is kept in the button alone.
 */
#include "Sources/MixerView/PanAndVolume/KRVOutputVolumeSectionView.h"

#include "Sources/Model/Document/DocumentCallbacks.h"
#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/BusViews/KRVOutputBusViews.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/Controls/KRVVolumeSlider.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "Sources/MixerView/Meters/KRVMeterGroups.h"
#include "engine/CAEMIDIController.h"
#include "engine/FaderLaw.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Image.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>

using korvo::core::Rect;

namespace {

korvo::app::NotificationCenter& centre() { return korvo::app::NotificationCenter::defaultCenter(); }

// The strips' left-aligned label attributes (names), cut in the middle.
const korvo::ui::TextAttributes& nameAttributes()
{
    // Built at the first call and shared by the strips, so drawRect copies it before changing the
    // colour. shownSourceName measures with the same font, which keeps the fitted text true to
    // what is drawn.
    static const korvo::ui::TextAttributes attributes{korvo::ui::fontNamed("Helvetica", 10),
                                                      KRVPseudoViewBase::qcolor(ColorScheme::quilletLightGrayLabelColor()),
                                                      korvo::ui::TextAlignment::left, korvo::ui::Truncation::middle};
    return attributes;
}

// The record button as the document's recorder sees it.
class RecordButtonAdapter final : public RecordButton {
public:
    // Holds a reference to the section and asks it for the button at each call, so the adapter can
    // be made in the initializer list, before the button exists. The section owns the adapter and
    // so outlives its use.
    explicit RecordButtonAdapter(KRVOutputVolumeSectionView& section) : mSection(section) {}
    void setState(int state) override { mSection.recordButton().setState(state); }
    void setEnabled(bool enabled) override { mSection.recordButton().setEnabled(enabled); }
    void setLabel(const std::string& label) override { mSection.recordButton().setLabel(label); }
    void restoreDefaultRecordButtonTitle() override { mSection.restoreDefaultRecordButtonTitle(); }

private:
    KRVOutputVolumeSectionView& mSection;
};

// A device-and-channels text fitted to the width: the channels stay whole,
// the device name keeps as many whole words as fit, with an ellipsis, or
// goes. A text without channels is left to the label's own truncation.
std::string fittedSourceName(const std::string& text, const QFont& font, double width)
{
    const QFontMetricsF metrics(font);
    const auto fits = [&](const std::string& s) { return metrics.horizontalAdvance(QString::fromStdString(s)) <= width; };
    // The last space parts the device name from the channels: "Studio Box 3-4" gives "Studio Box"
    // and "3-4". With no space, or only a leading one, there is no name to shorten.
    const std::size_t last = text.rfind(' ');
    if (fits(text) || last == std::string::npos || last == 0)
        return text; // drawn as it is, or cut in the middle by the label attributes
    const std::string channels = text.substr(last + 1);
    std::string name = text.substr(0, last);
    // Whole words of the name, fewer and fewer, then the channels alone.
    for (std::size_t cut = name.rfind(' '); !name.empty(); cut = name.rfind(' ')) {
        // For "Studio Box 3-4" the candidates are "Studio Box… 3-4", then "Studio… 3-4"; if
        // neither fits, "3-4" is returned.
        const std::string candidate = name + "\u2026 " + channels;
        if (fits(candidate))
            return candidate;
        // One word is left, or a space leads the name, so no shorter name can be made.
        if (cut == std::string::npos || cut == 0)
            break;
        // Drops the last word with the space before it; the name gets shorter at each pass, which
        // ends the loop.
        name.resize(cut);
    }
    // Not measured again: channels wider than the label are cut by the label's own truncation.
    return channels;
}

} // namespace

KRVOutputVolumeSectionView::KRVOutputVolumeSectionView(const Rect& frame, const SectionInfo& info,
                                                       KRVTrackView* owner)
    : KRVVolumeSectionView(frame, info, owner), mRecordAdapter(std::make_unique<RecordButtonAdapter>(*this))
{
    const Rect C = mBackgroundRenderer->frame();
    MasterBus* master = masterBus();
    // The place is worked out from the mute button's frame, so the base constructor must have made
    // that button by now. Starting 20 before the background's end with a height of 17 leaves a
    // margin of 3.
    mRecordButton = std::make_shared<KRVRecordButton>(mirroredRecordRect(C.origin.y + C.size.height - 20, 17), false,
                                                      _view());
    mRecordButton->setLabel(korvo::app::localizedString("Rec"));
    mRecordButton->setTarget(this);
    mRecordButton->setAction("recordTrack:");
    addSubview(mRecordButton);
    // Recording takes a playing engine: not one whose device went away.
    mRecordButton->setEnabled(master && master->isOutputRunning());

    // Both observers capture this, which is why the destructor must remove them. The first listens
    // for this document's engine only, the second for this track only.
    centre().addObserver(this, kEngineStateChangeNotification, trackDocument(),
                         [this](const korvo::app::Notification&) { handleEngineStateUpdate(); });
    centre().addObserver(this, kAudioTrackChannelAssignmentChangedNotification, track(),
                         [this](const korvo::app::Notification&) { redrawSource(); });

    Track* t = track();
    if (master && master->numTracks() > 0 && t) {
        mMeterChannels = t->numChannels();
        // As many meters as the output has channels: the session's widest
        // bus may count fewer (a constrained multichannel output counts two).
        makeMeters(std::min<std::int64_t>(t->numChannels(), 8), true);
        // A 12-channel output asks for 8 meters above, and the channel count is then held to what
        // the group that was made can show. The speaker labels come after makeMeters because they
        // are set on that group.
        setMeterChannels(std::min<std::int64_t>(t->numChannels(), mMeters->maxChannels()));
        setSpeakerLabels();
        if (OutputTrack* output = outputTrack())
            mStartingChannel = output->channelOffset();
    } else {
        // Meters are made even without a track, since mMeters is used below without a null check.
        makeMeters(mMeterCapacity, true);
    }
    outputAllowsNone = false;
    setHasOutputPopup(false);
    mMeterHidden = false;
    mMeters->setHidden(false); // an output has no output bus of its own to choose
    updateView();
}

KRVOutputVolumeSectionView::~KRVOutputVolumeSectionView()
{
    // A learn still waiting on this track is told that the track is going; comparing the context
    // first leaves another track's learn running.
    centre().removeObserver(this);
    if (KRVStripLearn* learn = KRVStripLearn::shared(); learn && learn->pendingContext() == track())
        learn->contextWillGo(track());
}

// Null when the strip has no track or its track is not an OutputTrack; the callers here test for
// it.
OutputTrack* KRVOutputVolumeSectionView::outputTrack() const { return dynamic_cast<OutputTrack*>(track()); }

const ControlActionTable* KRVOutputVolumeSectionView::controlActions() const
{
    // Chained to the base class's table, so the inherited actions still resolve. The names must
    // match the strings given to setAction, such as "recordTrack:" in the constructor.
    static const ControlActionTable table(KRVVolumeSectionView::controlActions(),
                                          {controlAction("recordTrack:", &KRVOutputVolumeSectionView::recordTrack),
                                           controlAction("beginHotMap:", &KRVOutputVolumeSectionView::beginHotMap)});
    return &table;
}

void KRVOutputVolumeSectionView::setSpeakerLabels()
{
    MasterBus* master = masterBus();
    Track* t = track();
    if (!master || !t || !master->profile())
        return;
    // The configuration is looked up by the track's column; when the profile has none for it, the
    // meters keep the labels they had.
    const std::int64_t column = master->columnOfTrack(t);
    if (auto config = master->profile()->trackConfigAtIndex(column, false))
        mMeters->setTrackConfiguration(config);
}

Rect KRVOutputVolumeSectionView::mirroredRecordRect(double y, double height) const
{
    const Rect m = mMuteButton->frame();
    const Rect& S = mFrame;
    // Repeats the mute button's left margin on the right. In a section 60 wide at x 0 with a mute
    // button 19 wide at x 4, the record button gets x 60 - 19 - 4 = 37 and ends at 56, again 4
    // from the edge.
    return {{S.origin.x + S.size.width - m.size.width - (m.origin.x - S.origin.x), y}, {m.size.width, height}};
}

// --- record

void KRVOutputVolumeSectionView::recordTrack(KRVPseudoViewBase*)
{
    Track* t = track();
    MasterBus* master = masterBus();
    auto* document = t && t->ownerBus() ? dynamic_cast<TrackDocument*>(t->ownerBus()->document()) : nullptr;
    // Without a track, an output bus or a document there is nothing to record, so the button is
    // turned off again.
    if (!t || !master || !document) {
        mRecordButton->setState(0);
        return;
    }
    const auto output = std::uint32_t(master->columnOfTrack(t));
    // The state is read as the click left it: 0 means the button was just turned off, so this
    // output's recording stops.
    if (mRecordButton->state() == 0) {
        document->recorder().stopRecordingTrack(output, mRecordAdapter.get());
        return;
    }
    // While other outputs record, this one joins them in a file of its own.
    document->recorder().startRecordingTrack(output, mRecordAdapter.get());
    // While the recorder is still asking, nothing records yet, but the button has to stay on.
    if (!document->recorder().isRecording() && !document->recorder().isAsking())
        mRecordButton->setState(0); // it could not start
}

void KRVOutputVolumeSectionView::handleEngineStateUpdate()
{
    MasterBus* master = masterBus();
    const bool running = master && master->isOutputRunning();
    // Off first, then disabled: turning a label button off gives its label
    // the enabled colour, which disabling it afterwards dims.
    if (!running)
        mRecordButton->setState(0);
    mRecordButton->setEnabled(running);
    invalidate();
}

void KRVOutputVolumeSectionView::redrawSource()
{
    // The name is refreshed before the redraw, because both the text and the icon are drawn from
    // sourceName().
    if (OutputTrack* output = outputTrack())
        output->updateSourceName();
    setSpeakerLabels();
    invalidate();
}

bool KRVOutputVolumeSectionView::isOutputUsed() const
{
    OutputTrack* output = outputTrack();
    // The name itself is the marker: exactly "Unused" means no device channels, and a missing
    // track counts as unused too.
    return output && output->sourceName() != "Unused";
}

std::string KRVOutputVolumeSectionView::iconImageName() const
{
    return isOutputUsed() ? "MiniOutput" : "MiniNoOutput";
}

void KRVOutputVolumeSectionView::restoreDefaultRecordButtonTitle()
{
    const bool collapsed = mTrackView && mTrackView->isCollapsed();
    mRecordButton->setLabel(korvo::app::localizedString(collapsed ? "R" : "Rec"));
}

// --- refresh and layout

void KRVOutputVolumeSectionView::updateView()
{
    Track* t = track();
    const bool muted = t && t->isMuted();
    mMuteButton->setState(muted ? 1 : 0);
    // The track holds a gain and the slider a fader position, so the value goes through the fader
    // law. Without a track the slider stands at 1.0.
    mVolumeSlider->setValue(t ? GainToFaderValue(t->volume()) : 1.0);
    clearMeters(muted);
    showLevelText();
}

void KRVOutputVolumeSectionView::setFrame(const Rect& frame)
{
    // The base goes first, because the record button is placed from the section's new frame and
    // the mute button. Only its x is worked out anew; y and height stay as setCollapsed or the
    // constructor left them.
    KRVVolumeSectionView::setFrame(frame);
    if (!mRecordButton)
        return;
    const Rect r = mRecordButton->frame();
    if (mTrackView && mTrackView->isCollapsed()) // under the mute button, as collapsing put it
        mRecordButton->setFrame({{mMuteButton->frame().origin.x, r.origin.y}, r.size});
    else
        mRecordButton->setFrame(mirroredRecordRect(r.origin.y, r.size.height));
}

void KRVOutputVolumeSectionView::setCollapsed(bool collapsed)
{
    KRVVolumeSectionView::setCollapsed(collapsed);
    const Rect m = mMuteButton->frame();
    const Rect C = mBackgroundRenderer->frame();
    if (collapsed) {
        // Collapsing keeps the button's height and narrows it to 19; expanding restores the
        // constructor's rectangle in full.
        mRecordButton->setFrame({{m.origin.x, C.origin.y + 16}, {19, mRecordButton->frame().size.height}});
        mRecordButton->setLabel(korvo::app::localizedString("R"));
    } else {
        mRecordButton->setFrame(mirroredRecordRect(C.origin.y + C.size.height - 20, 17));
        mRecordButton->setLabel(korvo::app::localizedString("Rec"));
    }
}

KRVPseudoViewBase* KRVOutputVolumeSectionView::viewHandlingAction(std::uint32_t action)
{
    return action == KRVControlAction::kRecord ? mRecordButton.get() : KRVVolumeSectionView::viewHandlingAction(action);
}

void KRVOutputVolumeSectionView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    KRVVolumeSectionView::drawRect(g, dirty);
    if (mTrackView && mTrackView->isCollapsed())
        return;
    const Rect& S = mFrame;
    const Rect C = mBackgroundRenderer->frame();
    if (outputTrack()) {
        korvo::ui::TextAttributes readable = nameAttributes();
        readable.color = labelColorFor(*this, sourceNameRect());
        g.drawText(shownSourceName(), sourceNameRect(), readable);
    }
    const korvo::ui::Image icon = korvo::ui::Image::named(iconImageName());
    if (!icon.isNull()) {
        const korvo::core::Size z = icon.size();
        g.drawImage(icon, {{S.origin.x + 5, C.origin.y + 13 - z.height}, z}, {}, korvo::ui::CompositeOp::sourceOver,
                    0.75);
    }
}

Rect KRVOutputVolumeSectionView::sourceNameRect() const
{
    const Rect C = mBackgroundRenderer->frame();
    // Leaves 18 for the icon and 2 at the right: in a section 80 wide the text runs from 18 to 78.
    return {{mFrame.origin.x + 18, C.origin.y + 2}, {mFrame.size.width - 20, 14}};
}

std::string KRVOutputVolumeSectionView::shownSourceName() const
{
    OutputTrack* output = outputTrack();
    return output ? fittedSourceName(output->sourceName(), nameAttributes().font, sourceNameRect().size.width)
                  : std::string();
}

// --- learn: session events of this output

void KRVOutputVolumeSectionView::beginHotMap(KRVPseudoViewBase* control)
{
    Track* t = track();
    MasterBus* master = masterBus();
    const auto column = std::int32_t(master && t ? master->columnOfTrack(t) : 0);
    // A lambda, so a store is made only for the control that matches; any other control starts no
    // learn. Without a bus or track the column falls back to 0.
    auto store = [&] { return sessionEventStore(master ? master->getSession() : nullptr, column); };
    if (mVolumeSlider->isSender(control))
        startLearn(mVolumeSlider.get(), CAEMIDIAction::kOutputVolume, store());
    else if (control == mMuteButton.get())
        startLearn(mMuteButton.get(), CAEMIDIAction::kOutputToggleMute, store());
    else if (control == mRecordButton.get())
        startLearn(mRecordButton.get(), CAEMIDIAction::kOutputRecord, store());
}

void KRVOutputVolumeSectionView::handleEndHotMap()
{
    KRVVolumeSectionView::handleEndHotMap();
    dirtyDocument();
}

void KRVOutputVolumeSectionView::endLearnLooks()
{
    KRVVolumeSectionView::endLearnLooks();
    // The base does not know the record button, so its learn look is ended here, and only if it
    // has one.
    if (mRecordButton && mRecordButton->hasRemoteControllerUIFocus())
        mRecordButton->endHotMap();
}

bool KRVOutputVolumeSectionView::ownsLearn(int eventID) const
{
    // The event ID alone does not tell which output strip is learning, since they share
    // kOutputRecord; the focus on this strip's button does.
    return KRVVolumeSectionView::ownsLearn(eventID)
        || (eventID == CAEMIDIAction::kOutputRecord && mRecordButton && mRecordButton->hasRemoteControllerUIFocus());
}
