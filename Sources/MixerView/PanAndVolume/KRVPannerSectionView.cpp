/*
 * Shows and edits a track's pan with either a knob or a pad for angle and distance, chosen once in
 * the constructor from the output's channels. Edits come in from the control through panChanged()
 * and pannerWidthChanged(), or from a text field through controlTextDidEndEditing(); each path
 * writes the Track, brings the other display in line and marks the document changed. The track
 * holds pan as -1 to 1 for the knob, and the pad's angle is that value times 180. Collapsing
 * replaces the control object, so mPanner must be read afresh after it and is refilled from the
 * track.
 */
#include "Sources/MixerView/PanAndVolume/KRVPannerSectionView.h"

#include "Sources/Model/Document/BusDocument.h"
#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVLevelText.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/Controls/KRVSimple3DPanner.h"
#include "Sources/MixerView/Controls/KRVStripField.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEffectStripBase.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/View.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <cstdio>

using korvo::core::Rect;

namespace {

korvo::app::NotificationCenter& centre() { return korvo::app::NotificationCenter::defaultCenter(); }

std::string formatted(const char* format, double value)
{
    // The format must take exactly one double. Text beyond 63 characters is cut by snprintf, which
    // still terminates it.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void setText(QLineEdit* field, const char* format, double value)
{
    // The distance and width fields exist only in some layouts; skipping null here spares the
    // callers that test.
    if (field)
        field->setText(QString::fromStdString(formatted(format, value)));
}

double truncatedHalf(double spare) { return double(static_cast<std::int64_t>(spare) / 2); }

const korvo::ui::TextAttributes& labelAttributes()
{
    static const korvo::ui::TextAttributes attributes{korvo::ui::fontNamed("Helvetica", 10),
                                                      KRVPseudoViewBase::qcolor(ColorScheme::quilletGrayLabelColor()),
                                                      korvo::ui::TextAlignment::right, korvo::ui::Truncation::tail};
    return attributes;
}

} // namespace

KRVPannerSectionView::KRVPannerSectionView(const Rect& frame, const SectionInfo& info, KRVTrackView* owner)
    : KRVSectionView(frame, info, owner)
{
    Track* t = track();
    MasterBus* master = t && t->ownerBus() ? t->ownerBus()->masterBus() : nullptr;
    // Without a master bus the output counts as stereo, which gives the plain knob and no width
    // control.
    const std::int64_t M = master ? master->getMaxOutputChannelCount() : 2;
    if (M >= 3) {
        mUsePanWidthControl = true;
        const std::int64_t widest = t ? t->maxOutputBus() : -1;
        // The pad is used unless the track's highest output bus is constrained. Without a track
        // widest is -1, and the test stops before t is used.
        mUse3DPanner = !(widest >= 0 && t->isOutputConstrainedForTrackAtIndex(std::uint32_t(widest)));
    }

    const Rect& S = frame;
    const Rect C = mBackgroundRenderer->frame();
    const bool collapsed = owner && owner->isCollapsed();
    const double w = collapsed ? 24 : 40, h = collapsed ? 21 : 41;
    const double y = collapsed ? C.origin.y + 8 : C.origin.y + 2;
    const double x = S.origin.x + truncatedHalf(S.size.width - w);
    buildControl(collapsed, mUse3DPanner ? Rect{{x, y}, {50, 50}} : Rect{{x, y}, {w, h}});
    if (mUse3DPanner && !collapsed)
        mPanner->setFrame({{x, y}, {50, 50}});

    korvo::ui::View* view = _view();
    const Rect P = mPanner->frame();
    const double below = P.origin.y + P.size.height + 2;
    if (mUsePanWidthControl) {
        // The field handlers capture this and read the member when they run, so the fields must
        // not outlive the section; the destructor releases them.
        mWidthField = makeStripField(view, {{x, below}, {28, 14}}, Qt::AlignLeft);
        setText(mWidthField, "%.2f", mPanner->width());
        onEditingEnded(mWidthField, [this] { controlTextDidEndEditing(mWidthField); });
    }
    const double centred = S.origin.x + truncatedHalf(S.size.width - 28);
    mPanField = makeStripField(view, {{centred, below}, {28, 14}}, Qt::AlignHCenter);
    if (mUse3DPanner) {
        setText(mPanField, "%.2f", pad()->angle());
        mPanField->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        placeStripWidget(mPanField, {{S.origin.x + 5, below}, {28, 14}});
        mDistanceField = makeStripField(view, {{centred + 28 + 10, below}, {28, 14}}, Qt::AlignLeft);
        setText(mDistanceField, "%.3f", pad()->distance());
        onEditingEnded(mDistanceField, [this] { controlTextDidEndEditing(mDistanceField); });
    } else {
        setText(mPanField, "%.1f", knob()->value());
    }
    onEditingEnded(mPanField, [this] { controlTextDidEndEditing(mPanField); });

    std::uint32_t channels = 0;
    CAEffectStripBase* strip = t ? t->effectStrip() : nullptr;
    // Only sources of one or two channels are panned here. A missing strip, a failed query (a
    // result other than 0) or a wider source leaves the section bypassed and adds no bypass
    // button.
    if (!strip || strip->GetSourceNumberChannels(&channels) != 0 || channels > 2) {
        bypassSection(true);
    } else {
        setHasSectionBypassButton(true);
        // Read before bypassSection, which writes the same flag back to the track.
        const bool bypassed = t->isPanBypassed();
        if (bypassButton())
            bypassButton()->setState(bypassed ? 1 : 0);
        bypassSection(bypassed);
    }

    // The cancel is observed from any sender, so handleCancelHotMap has to check whose learn it
    // is; the end is observed for this track only.
    centre().addObserver(this, korvo::learn::kCancelMIDIHotMapNotification, nullptr,
                         [this](const korvo::app::Notification&) { handleCancelHotMap(); });
    centre().addObserver(this, korvo::learn::kEndMIDIHotMapNotification, t,
                         [this](const korvo::app::Notification&) { handleEndHotMap(); });
}

KRVPannerSectionView::~KRVPannerSectionView()
{
    centre().removeObserver(this);
    // The track alone is not enough to claim the learn, as other sections of the strip can learn
    // for the same track; the focus on the panner shows that it is this one's.
    if (KRVStripLearn* learn = KRVStripLearn::shared();
        learn && learn->pendingContext() == track() && mPanner->hasRemoteControllerUIFocus())
        learn->contextWillGo(track());
    releaseStripWidget(mPanField);
    releaseStripWidget(mDistanceField);
    releaseStripWidget(mWidthField);
}

Track* KRVPannerSectionView::track() const { return mTrackView ? mTrackView->itsTrack() : nullptr; }

// knob() and pad() tell which control was built: after buildControl one of them is null and the
// other is not, and the code below branches on that.
KRVLimitedPannerKnob* KRVPannerSectionView::knob() const
{
    return dynamic_cast<KRVLimitedPannerKnob*>(mPanner.get());
}

KRVSimple3DPanner* KRVPannerSectionView::pad() const { return dynamic_cast<KRVSimple3DPanner*>(mPanner.get()); }

const void* KRVPannerSectionView::trackDocument() const
{
    Track* t = track();
    return t && t->ownerBus() ? t->ownerBus()->notificationDocument() : nullptr;
}

void KRVPannerSectionView::dirtyDocument() const
{
    if (Track* t = track(); t && t->ownerBus())
        t->ownerBus()->dirtyDocument();
}

const ControlActionTable* KRVPannerSectionView::controlActions() const
{
    // The names must match the strings given to setAction and setWidthControlSelector, or the
    // control's action finds no method.
    static const ControlActionTable table(
        KRVSectionView::controlActions(),
        {controlAction("panChanged:", &KRVPannerSectionView::panChanged),
         controlAction("pannerWidthChanged:", &KRVPannerSectionView::pannerWidthChanged),
         controlAction("beginHotMap:", &KRVPannerSectionView::beginHotMap)});
    return &table;
}

// Used by the constructor and again at each collapse or expansion. The new control knows nothing
// of the old one, so its target, values and enabled state are all set again; a caller replacing a
// control removes the old one from the section first.
void KRVPannerSectionView::buildControl(bool collapsed, const Rect& frame)
{
    const char* tag = collapsed ? "SmallSize" : "LargeSize";
    if (mUse3DPanner)
        mPanner = std::make_shared<KRVSimple3DPanner>(frame, tag, _view());
    else
        mPanner = std::make_shared<KRVLimitedPannerKnob>(frame, tag, _view());
    mPanner->setTarget(this);
    mPanner->setAction("panChanged:");
    setControlValues();
    addSubview(mPanner);
    mPanner->setEnabled(!mBypassed);
}

void KRVPannerSectionView::setControlValues()
{
    Track* t = track();
    if (KRVSimple3DPanner* p = pad()) {
        // A pan of 0.5 shows as 90 degrees; panChanged divides by 180 on the way back.
        p->setAngle(t ? double(t->pan()) * 180 : 0);
        p->setDistance(t ? double(t->distance()) : 0);
    } else if (KRVLimitedPannerKnob* k = knob()) {
        k->setMin(-1);
        k->setMax(1);
        k->setValue(t ? double(t->pan()) : 0);
    }
    if (mUsePanWidthControl) {
        mPanner->setWidthControlSelector("pannerWidthChanged:");
        mPanner->setWidth(t ? double(t->panAngleWidth()) : 1);
    }
}

// A third of the width left over beside the labels, fields and pad. With a section 150 wide and a
// pad of 50 it is (150 - 14 - 60 - 34) / 3 = 14; a section too narrow gives 0. setFrame and
// drawRect both use it, which keeps the labels beside their fields.
double KRVPannerSectionView::spareGap() const
{
    const double spare = mFrame.size.width - 14 - (10 + mPanner->frame().size.width) - 34;
    return spare > 0 ? spare / 3 : 0;
}

// --- layout

void KRVPannerSectionView::setFrame(const Rect& frame)
{
    if (frame == mFrame)
        return;
    KRVSectionView::setFrame(frame);
    // The frame can be set only on a control that has been built; before that the base layout is
    // all there is.
    if (!mPanner)
        return;
    const Rect& S = mFrame;
    const Rect C = mBackgroundRenderer->frame();
    const Rect P = mPanner->frame();
    const bool collapsed = mTrackView && mTrackView->isCollapsed();
    // The expanded pad sits 5 from the right edge, other controls are centred.
    double x = (collapsed || !mUse3DPanner) ? S.origin.x + truncatedHalf(S.size.width - P.size.width)
                                            : S.origin.x + S.size.width - (P.size.width + 5);
    const auto heightOf = [](QLineEdit* f) { return f ? double(f->height()) : 14.0; };
    if (mUse3DPanner && collapsed) {
        placeStripWidget(mPanField, {{S.origin.x, C.origin.y + 34}, {26, heightOf(mPanField)}});
        placeStripWidget(mDistanceField, {{S.origin.x, C.origin.y + 44}, {26, heightOf(mDistanceField)}});
        mPanner->setFrame({{x, C.origin.y + 10}, P.size});
    } else if (mUse3DPanner) {
        const double g = spareGap();
        // With a section 150 wide, a pad of 50 and a gap of 14, the fields start at 29 and the pad
        // at 150 - 55 - 14 = 81. The rows at 2, 16 and 30 are those at which drawRect writes the
        // labels.
        const double fx = S.origin.x + 15 + g;
        placeStripWidget(mPanField, {{fx, C.origin.y + 2}, {34, heightOf(mPanField)}});
        placeStripWidget(mDistanceField, {{fx, C.origin.y + 16}, {25, heightOf(mDistanceField)}});
        if (mWidthField)
            placeStripWidget(mWidthField, {{fx, C.origin.y + 30}, {25, heightOf(mWidthField)}});
        x = S.origin.x + S.size.width - (P.size.width + 5) - g;
        mPanner->setFrame({{x, C.origin.y + 5}, P.size});
    } else {
        // Only the knob's x changes; its y stays as buildControl was given it. The pan field is
        // then placed from the moved knob.
        mPanner->setFrame({{x, P.origin.y}, P.size});
        const Rect K = mPanner->frame();
        if (collapsed)
            placeStripWidget(mPanField, {{S.origin.x, C.origin.y + 34}, {26, 14}});
        else
            placeStripWidget(mPanField, {{K.origin.x, K.origin.y + K.size.height + 2}, {40, 14}});
        if (mWidthField)
            placeStripWidget(mWidthField, {{S.origin.x + 14, C.origin.y + 2}, {25, heightOf(mWidthField)}});
    }
}

void KRVPannerSectionView::setCollapsed(bool collapsed)
{
    const Rect& S = mFrame;
    const Rect C = mBackgroundRenderer->frame();
    Rect frame;
    // The layout in setFrame works out x again but takes the size, and for the knob also the y,
    // from the control made with this frame.
    if (mUse3DPanner)
        frame = collapsed ? Rect{{S.origin.x + 5, C.origin.y + 8}, {21, 21}} : Rect{{S.origin.x + 5, C.origin.y + 2}, {50, 50}};
    else
        frame = collapsed ? Rect{{S.origin.x, C.origin.y + 8}, {24, 21}} : Rect{{S.origin.x + 5, C.origin.y + 2}, {42, 41}};
    if (mWidthField)
        mWidthField->setHidden(collapsed || mBypassed || mSectionHidden);
    // The learn look lives in the control about to be replaced, so it is noted here and put on the
    // new one; the learn itself goes on.
    const bool learning = mPanner->hasRemoteControllerUIFocus();
    removeSubview(mPanner.get());
    buildControl(collapsed, frame);
    if (learning)
        mPanner->beginHotMap();
    KRVSectionView::setCollapsed(collapsed); // the new width runs the layout
}

void KRVPannerSectionView::setEnabled(bool enabled)
{
    if (enabled == mSectionEnabled)
        return;
    // Touches the pan field only: whether the panner is enabled follows from the bypass, in
    // bypassSection and buildControl.
    mPanField->setEnabled(enabled);
    mSectionEnabled = enabled;
}

void KRVPannerSectionView::setHidden(bool hidden)
{
    if (hidden == mSectionHidden)
        return;
    // Kept so that a later bypass change does not bring back the fields of a hidden section.
    mSectionHidden = hidden;
    const bool collapsed = mTrackView && mTrackView->isCollapsed();
    for (QLineEdit* f : {mPanField.data(), mDistanceField.data()})
        if (f)
            f->setHidden(hidden || mBypassed);
    // The width field shows only when the section is neither hidden, bypassed nor collapsed.
    // setCollapsed and bypassSection apply the same three conditions, so a change to the rule
    // belongs in all three places.
    if (mWidthField)
        mWidthField->setHidden(hidden || mBypassed || collapsed);
    KRVSectionView::setHidden(hidden);
}

// --- bypass

void KRVPannerSectionView::bypassSection(bool bypassed)
{
    // Does not mark the document changed, because the constructor calls it too; toggleBypass does
    // that for a user's click.
    mBypassed = bypassed;
    if (Track* t = track())
        t->setPanBypassed(bypassed);
    mPanner->setEnabled(!bypassed);
    const bool collapsed = mTrackView && mTrackView->isCollapsed();
    for (QLineEdit* f : {mPanField.data(), mDistanceField.data()})
        if (f)
            f->setHidden(bypassed || mSectionHidden);
    if (mWidthField)
        mWidthField->setHidden(bypassed || mSectionHidden || collapsed);
    invalidate();
}

void KRVPannerSectionView::toggleBypass(KRVPseudoViewBase* sender)
{
    auto* button = dynamic_cast<KRVButtonBase*>(sender);
    // A button's state after the click decides, 1 meaning bypassed; any other sender flips the
    // current state.
    bypassSection(button ? button->state() == 1 : !mBypassed);
    dirtyDocument();
}

// --- pan

void KRVPannerSectionView::panChanged(KRVPseudoViewBase* sender)
{
    if (korvo::ui::View* view = _view())
        view->setFocus(); // a field being edited ends its editing
    Track* t = track();
    if (KRVSimple3DPanner* p = pad()) {
        const double a = p->angle(), d = p->distance();
        // An angle of 90 is stored as 0.5. setPan takes angle and distance together, so both are
        // sent even if one moved.
        if (t)
            t->setPan(float(a / 180), float(d), 0.0f);
        setText(mPanField, "%.2f", a);
        setText(mDistanceField, "%.3f", d);
    } else if (KRVLimitedPannerKnob* k = knob()) {
        double v = k->value();
        // A value outside the range is pulled back and shown on the knob as well: 1.2 becomes 1.
        if (v > 1 || v < -1) {
            v = std::clamp(v, -1.0, 1.0);
            k->setValue(v);
        }
        if (t)
            t->setPan(float(v));
        setText(mPanField, "%.1f", v);
        // setPanAngleValue passes the section itself as sender, so a value that came from a remote
        // controller is not sent back to it.
        if (sender != this)
            k->sendRemoteFeedback(v);
    }
    dirtyDocument();
}

void KRVPannerSectionView::pannerWidthChanged(KRVPseudoViewBase*)
{
    if (korvo::ui::View* view = _view())
        view->setFocus();
    const double w = mPanner->width();
    if (Track* t = track())
        t->setPanAngleWidth(float(w));
    setText(mWidthField, "%.2f", w);
    dirtyDocument();
}

void KRVPannerSectionView::setPanAngleValue(double value)
{
    // The pad takes the remote value as its angle, while the knob converts it to its own range
    // first. panChanged then stores the result as it would for a drag.
    if (KRVSimple3DPanner* p = pad())
        p->setAngle(value);
    else if (KRVLimitedPannerKnob* k = knob())
        k->setValue(k->localValueFromRemote(value));
    panChanged(this);
}

void KRVPannerSectionView::handleRemoteUIEventWithSelector(std::string_view selector, double value)
{
    if (selector == "setPanAngleValue:")
        setPanAngleValue(value);
}

void KRVPannerSectionView::controlTextDidEndEditing(QLineEdit* field)
{
    if (!field)
        return;
    Track* t = track();
    KRVSimple3DPanner* p = pad();
    KRVLimitedPannerKnob* k = knob();
    const auto value = scanLeadingNumber(field->text().toStdString());
    // Text that does not start with a number is an abandoned edit: the field gets the control's
    // current value, and track and document stay untouched.
    if (!value) { // the control's value again
        if (field == mWidthField)
            setText(field, "%g", mPanner->width());
        else if (field == mDistanceField && p)
            setText(field, "%g", p->distance());
        else if (p)
            setText(field, "%g", p->angle());
        else if (k)
            setText(field, "%g", k->value());
        return;
    }
    if (field == mWidthField) {
        // Held to 0 to 1 before it reaches field, control and track, so the three agree: 1.5
        // becomes 1.00.
        const double w = std::clamp(*value, 0.0, 1.0);
        setText(field, "%.2f", w);
        mPanner->setWidth(w);
        if (t)
            t->setPanAngleWidth(float(w));
    } else if (field == mDistanceField && p) {
        const double d = std::clamp(*value, 0.0, 1.0);
        setText(field, "%.3f", d);
        p->setDistance(d);
        // The angle is sent again from the pad, since setPan would otherwise lose it.
        if (t)
            t->setPan(float(p->angle() / 180), float(d), 0.0f);
    } else if (field == mPanField && p) {
        setText(field, "%.2f", *value);
        p->setAngle(*value);
        // The typed degrees are divided by 180 for the track: 45 becomes 0.25. The distance comes
        // from the pad unchanged.
        if (t)
            t->setPan(float(*value / 180), float(p->distance()), 0.0f);
    } else if (field == mPanField && k) {
        // Typing -3 gives -1.0. The field shows one decimal, but knob and track keep the full
        // value: 0.34 reads 0.3 and pans by 0.34.
        const double v = std::clamp(*value, -1.0, 1.0);
        setText(field, "%.1f", v);
        k->setValue(v);
        if (t)
            t->setPan(float(v));
    } else {
        // The field does not belong to the current control, so nothing changed and the document is
        // not marked.
        return;
    }
    dirtyDocument();
}

// --- controllers and learn

KRVPseudoViewBase* KRVPannerSectionView::viewHandlingAction(std::uint32_t action)
{
    return action == KRVControlAction::kPan || action == KRVControlAction::kPanExtra1
            || action == KRVControlAction::kPanExtra2
        ? mPanner.get()
        : nullptr;
}

void KRVPannerSectionView::updateControlStateForAction(std::uint32_t action, KRVPseudoViewBase*)
{
    Track* t = track();
    if (action != KRVControlAction::kPan || !t)
        return;
    // Only the display follows the track here. panChanged is not called, so nothing is written
    // back and the document is not marked changed.
    if (KRVLimitedPannerKnob* k = knob()) {
        k->setValue(double(t->pan()));
        setText(mPanField, "%4.1f", double(t->pan()));
    } else if (KRVSimple3DPanner* p = pad()) { // the pad shows the azimuth as its angle
        p->setAngle(double(t->pan()) * 180);
        setText(mPanField, "%.2f", p->angle());
    }
}

void KRVPannerSectionView::beginHotMap(KRVPseudoViewBase*)
{
    Track* t = track();
    beginStripLearn(*mPanner, CAEMIDIAction::kStripPan, t, trackDocument(),
                    stripEventStore(t ? t->trackObject() : nullptr));
}

void KRVPannerSectionView::handleEndHotMap()
{
    // The end notice is for the whole track, so the focus tells whether the pan was what was
    // learned. Only then has a pan mapping changed and the document with it.
    if (!mPanner->hasRemoteControllerUIFocus())
        return;
    mPanner->endHotMap();
    dirtyDocument();
}

void KRVPannerSectionView::handleCancelHotMap()
{
    KRVStripLearn* learn = KRVStripLearn::shared();
    // The cancel notice reaches every panner section, so all of these must hold: a pending learn,
    // on this track, for the pan, with the look on this control. The document is not marked, as no
    // mapping was made.
    if (!learn || learn->pendingContext() != track() || learn->pendingEventID() != CAEMIDIAction::kStripPan
        || !mPanner->hasRemoteControllerUIFocus())
        return;
    learn->cancelIfOwner(track(), [](int id) { return id == CAEMIDIAction::kStripPan; });
    mPanner->endHotMap();
}

// --- drawing

void KRVPannerSectionView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    KRVSectionView::drawRect(g, dirty);
    // The labels belong to the pad's three fields in the expanded strip; the knob's layout has no
    // place for them, and a bypassed section hides the fields.
    if (!mPanner->isEnabled() || (mTrackView && mTrackView->isCollapsed()) || !mUse3DPanner)
        return;
    const Rect C = mBackgroundRenderer->frame();
    // Each label is 12 wide and ends at 14 plus the gap, one short of its field, which setFrame
    // starts at 15 plus the gap.
    const double x = mFrame.origin.x + 2 + spareGap();
    const char* labels[] = {"\u2220:", "\u0394:", "\u2194:"};
    for (int i = 0; i < 3; ++i) {
        const Rect r{{x, C.origin.y + 2 + 14 * i}, {12, 14}};
        if (skin::intersects(dirty, r)) {
            // A fresh copy for each label, so a font made smaller for one symbol affects neither
            // the next nor the shared attributes.
            korvo::ui::TextAttributes readable = labelAttributes();
            readable.color = labelColorFor(*this, r);
            // A symbol the face at hand draws wider than the label's place
            // (the width's arrow, in most faces) is written smaller, where it
            // was cut to an ellipsis.
            QFont& font = readable.font;
            // Starting from 10, the sizes 10, 9, 8 and 7 are measured in turn; if none fits, the
            // label is written at 6 without measuring.
            for (int size = font.pixelSize(); size > 6; --size) {
                if (QFontMetricsF(font).horizontalAdvance(QString::fromUtf8(labels[i])) <= r.size.width)
                    break;
                font.setPixelSize(size - 1);
            }
            g.drawText(labels[i], r, readable);
        }
    }
}
