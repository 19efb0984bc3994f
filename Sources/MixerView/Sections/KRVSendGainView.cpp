/*
 * Runs one send row of a strip: a popup that picks the bus and the tap point, a mute button, and a
 * level shown both as a bar and as a text field. Gestures change the row first and then tell
 * mTarget, while the setters and updateStateForSend bring in model state without calling it. The
 * bar holds the level, in fader values, and the field is a text copy of it. busSelectionChanged is
 * the centre of the row: it handles every menu choice, and mRememberedBus lets it return to the
 * previous bus when the choice was not a bus.
 */
#include "Sources/MixerView/Sections/KRVSendGainView.h"

#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/MixerView/Controls/KRVLabelButtons.h"
#include "Sources/MixerView/Controls/KRVLevelText.h"
#include "Sources/MixerView/Controls/KRVStripField.h"
#include "engine/FaderLaw.h"
#include "platform/app/Localization.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"
#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "platform/ui/View.h"

#include <QLineEdit>

#include <algorithm>
#include <cmath>

using korvo::core::Point;
using korvo::core::Rect;
using korvo::ui::MenuItem;

namespace {

std::string tr(std::string_view key) { return korvo::app::localizedString(key); }

} // namespace

// --- the level bar

KRVGainSlider::KRVGainSlider(const Rect& frame, korvo::ui::View* owningView)
    : KRVButtonBase(frame, skinListPath("default_skin/GainSlider.plist"), "HorizontalOrientation", owningView),
      mMaxValue(kMaxFaderValue)
{
}

void KRVGainSlider::setDoubleValue(double value)
{
    mValue = value;
    invalidate();
}

// Linear between the two ends, so the middle value of a 40-point bar lands at 20. The result is
// not limited here; drawRect clamps it.
double KRVGainSlider::pixelForValue(double value, double size) const
{
    return (value - mMinValue) / (mMaxValue - mMinValue) * size;
}

// The inverse of pixelForValue, clamped so that a pointer dragged past either end stays at the
// minimum or maximum. A bar without width gives the minimum instead of dividing by zero.
double KRVGainSlider::valueAtPixel(double pixel, double size) const
{
    if (size <= 0)
        return mMinValue;
    return std::clamp(pixel / size * (mMaxValue - mMinValue) + mMinValue, mMinValue, mMaxValue);
}

// Draws the whole skin picture up to twice, clipped to the part right of the level in state 0 and
// to the part left of it in state 1. With 40 points and the level at 10, the on picture shows in 0
// to 10 and the off picture in 10 to 40.
void KRVGainSlider::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden || !skin::intersects(dirty, mFrame))
        return;
    const double w = std::trunc(mFrame.size.width);
    const double px = std::clamp(pixelForValue(mValue, w), 0.0, w);
    const Rect off{{mFrame.origin.x + px, mFrame.origin.y}, {w - px, mFrame.size.height}};
    const Rect on{mFrame.origin, {px, mFrame.size.height}};
    // mState is borrowed to choose the picture and must be put back, since it is the control's own
    // state.
    const std::int64_t state = mState;
    mState = 0;
    if (off.size.width > 0) {
        g.save();
        g.clip(off);
        drawImageInRect(g, mFrame, true);
        g.restore();
    }
    mState = 1;
    if (on.size.width > 0) {
        g.save();
        g.clip(on);
        drawImageInRect(g, mFrame, true);
        g.restore();
    }
    mState = state;
}

// The value is stored before the action goes out because the row's changeGain reads it back from
// the bar. The width is truncated just as in drawRect, so the drawn edge follows the pointer.
void KRVGainSlider::trackPointer(Point p)
{
    mValue = valueAtPixel(p.x - mFrame.origin.x, std::trunc(mFrame.size.width));
    sendAction();
    invalidate();
}

// A click sets the level at once, without having to catch a knob. Returning this claims the drag
// that follows.
KRVPseudoViewBase* KRVGainSlider::mouseDownAtPoint(Point p)
{
    if (!korvo::ui::pointInRect(p, mFrame))
        return nullptr;
    trackPointer(p);
    return this;
}

void KRVGainSlider::mouseDraggedToPoint(Point& newPoint, Point) { trackPointer(newPoint); }

// A release inside the bar sends the action once more with the value already set; one outside only
// redraws, and the last dragged value stays.
void KRVGainSlider::mouseUpAtPoint(Point p)
{
    if (korvo::ui::pointInRect(p, mFrame)) {
        if (mIsEnabled)
            sendAction();
    } else {
        invalidate();
    }
}

// --- the row

KRVSendGainView::KRVSendGainView(const Rect& frame, korvo::ui::View* owningView)
    : KRVPseudoViewBase(frame, owningView)
{
    const double x = frame.origin.x, y = frame.origin.y, w = frame.size.width;

    mBypassButton = std::make_shared<KRVLabelButton>(Rect{{x + 1, y}, {12, 15}}, true, owningView);
    mBypassButton->setLabel(tr("B"));
    mBypassButton->setEnabled(false);
    mBypassButton->setTarget(this);
    mBypassButton->setAction("muteChanged:");
    addSubview(mBypassButton);
    mBypassButton->setEnabled(false); // a child takes the row's state when added

    // The menu starts with six entries: None, separator, Pre Fader, Post Fader, separator, Create
    // Bus. Buses go between the last two of these, and the index arithmetic in addItemForBus and
    // removeItemForBus depends on this layout.
    mSendPopup = new KRVMixerPopupButton({{x + 14, y + 1}, {w - 17, 15}}, owningView);
    mSendPopup->addItem(tr("None"))->setTag(kNoneTag);
    mSendPopup->addSeparator();
    mSendPopup->addItem(tr("Pre Fader"))->setTag(kPreFaderTag);
    mSendPopup->addItem(tr("Post Fader"))->setTag(kPostFaderTag);
    mSendPopup->addSeparator();
    mSendPopup->addItem(tr("Create Bus..."))->setTag(kCreateBusTag);
    mSendPopup->setTarget(this);
    // Enabled states are set by hand, in updateStateOfBus.
    mSendPopup->setAutoenablesItems(false);
    mSendPopup->setAction("busSelectionChanged:");
    mSendPopup->selectItemAtIndex(0);
    mSendPopup->show();

    // Bar and field lie below the row until the first layout.
    mGainSlider = std::make_shared<KRVGainSlider>(Rect{{x + 2, y + 48}, {w - 32, 7}}, owningView);
    mGainSlider->setTarget(this);
    mGainSlider->setAction("changeGain:");
    addSubview(mGainSlider);

    // The field's first text is read from the bar, so the bar has to exist by now.
    mGainField = makeStripField(owningView, {{x + w - 32, y + 44}, {30, 14}}, Qt::AlignRight);
    mGainField->setText(QString::fromStdString(levelText(mGainSlider->doubleValue())));
    mGainField->hide();
    onEditingEnded(mGainField, [this] { controlTextDidEndEditing(); });

    // A new row taps post fader. This comes last because it marks menu items and sets the popup's
    // tooltip.
    setPreFader(false);
}

// The popup and the field are held by plain pointers and have to be released here; the bar and the
// mute button go with their shared pointers.
KRVSendGainView::~KRVSendGainView()
{
    releaseStripWidget(mSendPopup);
    releaseStripWidget(mGainField);
}

const ControlActionTable* KRVSendGainView::controlActions() const
{
    static const ControlActionTable table(nullptr, {controlAction("muteChanged:", &KRVSendGainView::muteChanged),
                                                    controlAction("changeGain:", &KRVSendGainView::changeGain)});
    return &table;
}

const korvo::ui::ActionTable* KRVSendGainView::actionTable() const
{
    static const korvo::ui::ActionTable table(
        nullptr, {{"busSelectionChanged:", [](korvo::ui::Responder& r, const korvo::ui::Sender&) {
                       static_cast<KRVSendGainView&>(r).busSelectionChanged();
                   }}});
    return &table;
}

// --- menu

int KRVSendGainView::indexOfBusItem(const SendBus& bus) const
{
    return mSendPopup->indexOfItemWithRepresentedObject<SendBus*>(const_cast<SendBus*>(&bus));
}

// Removes from the end so that the remaining indices stay valid, then rebuilds the part after the
// fixed entries. Create Bus is removed with the old buses and added again, with a separator ahead
// of it only if there are buses.
void KRVSendGainView::setBusList(const std::vector<std::shared_ptr<SendBus>>& buses)
{
    for (int i = mSendPopup->numberOfItems() - 1; i >= kFirstBusIndex; --i)
        mSendPopup->removeItemAtIndex(i);
    int index = kFirstBusIndex;
    for (const auto& bus : buses) {
        MenuItem* item = mSendPopup->insertItem(bus->name(), index++);
        // A bare pointer that does not keep the bus alive, so the item must be removed before its
        // bus goes away.
        item->setRepresentedObject(bus.get());
    }
    if (!buses.empty())
        mSendPopup->addSeparator();
    mSendPopup->addItem(tr("Create Bus..."))->setTag(kCreateBusTag);
}

// A name that is already listed adds nothing. Otherwise the bus goes in ahead of the last two
// entries, the separator and Create Bus. With the first bus n is 6: the bus is inserted at 4, the
// new separator then takes 4 and pushes it to 5, and the menu has 8 entries.
void KRVSendGainView::addItemForBus(SendBus& bus)
{
    if (mSendPopup->indexOfItemWithTitle(bus.name()) >= 0)
        return;
    const int n = mSendPopup->numberOfItems();
    mSendPopup->insertItem(bus.name(), n - 2)->setRepresentedObject(&bus);
    if (n == 6) // the first bus: the separator goes ahead of it and the old one stays before "Create Bus..."
        mSendPopup->menu().insertSeparator(n - 2);
}

// Found by title, so the menu must still list the bus under its present name. Removing the only
// bus takes the menu from 8 entries to 7, and dropping one of the two adjoining separators brings
// it back to the initial 6.
void KRVSendGainView::removeItemForBus(const SendBus& bus)
{
    const int i = mSendPopup->indexOfItemWithTitle(bus.name());
    if (i < 0)
        return;
    mSendPopup->removeItemAtIndex(i);
    if (mSendPopup->numberOfItems() == 7) // the last bus went: two separators together
        mSendPopup->removeItemAtIndex(kFirstBusIndex);
}

// The item is found by its bus, and is retitled only if it still shows the old name.
void KRVSendGainView::updateNameForSend(const SendBus& bus, const std::string& oldName, const std::string& newName)
{
    const int i = indexOfBusItem(bus);
    if (i < 0)
        return;
    MenuItem* item = mSendPopup->itemAtIndex(i);
    if (item->title() == oldName) {
        item->setTitle(newName);
        if (i == mSendPopup->indexOfSelectedItem())
            mSendPopup->selectItemAtIndex(i); // the button shows the new title
        updateToolTip();
    }
}

void KRVSendGainView::updateStateOfBus(const std::string& busName, bool inUse)
{
    if (MenuItem* item = mSendPopup->itemWithTitle(busName))
        item->setEnabled(!inUse);
}

// Acts as if the user had picked the bus, so mTarget is told to add or replace the send.
// updateStateForSend is the silent counterpart.
void KRVSendGainView::selectBus(SendBus& bus)
{
    const int i = indexOfBusItem(bus);
    if (i < 0)
        return;
    mSendPopup->selectItemAtIndex(i);
    busSelectionChanged();
}

// Shows a send that already exists, without calling mTarget. A bus missing from the menu is added
// first, and a send without a bus leaves the row as it was.
void KRVSendGainView::updateStateForSend(const TrackSend& send)
{
    SendBus* bus = send.sendBus();
    if (!bus)
        return;
    int i = mSendPopup->indexOfItemWithTitle(bus->name());
    if (i < 0) {
        addItemForBus(*bus);
        i = mSendPopup->indexOfItemWithTitle(bus->name());
    }
    mSendPopup->selectItemAtIndex(i);
    enableMute(true);
    mHasSend = true;
    mRememberedBus = bus;
    markDestination(i);
    // Comes after the selection and mHasSend are set, because the tooltip it refreshes is made
    // from both.
    setPreFader(!send.isPostFader());
    setMuted(send.isMuted());
    // The send stores a linear gain, while the bar and the field work in fader values. gain()
    // converts back the other way.
    setGain(GainToFaderValue(send.volume()));
    setRowHeight(kSendingHeight);
}

// Null for None, the tap points and Create Bus, whether they lie ahead of the buses or carry no
// bus pointer.
SendBus* KRVSendGainView::currentSend() const
{
    const int i = mSendPopup->indexOfSelectedItem();
    if (i < kFirstBusIndex)
        return nullptr;
    const std::any& object = mSendPopup->itemAtIndex(i)->representedObject();
    const auto* bus = std::any_cast<SendBus*>(&object);
    return bus ? *bus : nullptr;
}

// Gives -1 when there is no remembered bus or it is no longer listed; busSelectionChanged raises
// that to 0, which is None.
int KRVSendGainView::previousSendIndex() const { return mRememberedBus ? indexOfBusItem(*mRememberedBus) : -1; }

// --- values

double KRVSendGainView::gain() const
{
    return FaderValueToGain(mGainSlider->doubleValue());
}

// The two tap items work as a pair with one check mark. This updates the row only; the target
// hears of a new tap point from busSelectionChanged.
void KRVSendGainView::setPreFader(bool pre)
{
    mIsPre = pre;
    if (MenuItem* item = mSendPopup->itemAtIndex(mSendPopup->indexOfItemWithTag(kPreFaderTag)))
        item->setState(pre ? MenuItem::State::on : MenuItem::State::off);
    if (MenuItem* item = mSendPopup->itemAtIndex(mSendPopup->indexOfItemWithTag(kPostFaderTag)))
        item->setState(pre ? MenuItem::State::off : MenuItem::State::on);
    updateToolTip();
}

void KRVSendGainView::updateToolTip()
{
    if (mHasSend) {
        const std::string format = tr(mIsPre ? "%@- Pre Fader" : "%@- Post Fader");
        std::string text = format;
        // The placeholder is two characters long and is replaced by the bus name; a translation
        // without it is shown unchanged.
        if (const auto at = text.find("%@"); at != std::string::npos)
            text.replace(at, 2, mSendPopup->titleOfSelectedItem());
        mSendPopup->setToolTip(QString::fromStdString(text));
    } else {
        mSendPopup->setToolTip(QString::fromStdString(tr("Choose a bus to send to.")));
    }
}

void KRVSendGainView::setMuted(bool muted)
{
    mIsMuted = muted;
    mBypassButton->setState(muted ? 1 : 0);
}

// Takes a fader value, not a linear gain. Setting the bar this way sends no action, so a level
// from the model is not reported back to the target.
void KRVSendGainView::setGain(double value)
{
    mGainField->setText(QString::fromStdString(levelText(value)));
    mGainSlider->setDoubleValue(value);
}

void KRVSendGainView::enableMute(bool enabled) { mBypassButton->setEnabled(enabled); }

// Puts the check mark on one destination, where index 0 is None. The tap items are skipped since
// setPreFader keeps their marks, so the menu can show a bus and a tap point checked together.
void KRVSendGainView::markDestination(int index)
{
    for (int i = 0; i < mSendPopup->numberOfItems(); ++i) {
        MenuItem* item = mSendPopup->itemAtIndex(i);
        if (!item || item->isSeparator() || (i > 0 && i < kFirstBusIndex) || item->tag() == kCreateBusTag)
            continue;
        item->setState(i == index ? MenuItem::State::on : MenuItem::State::off);
    }
}

// mFieldShown records the wish separately from what is visible now, so the field can come back
// after the row was hidden or collapsed.
void KRVSendGainView::showGainField(bool show)
{
    mFieldShown = show;
    mGainField->setVisible(show && !mIsHidden && !mIsCollapsed);
}

// An element must lie wholly inside the rectangle to stay visible. If the rectangle ends at y 200,
// a popup from 190 to 204 is hidden rather than cut.
void KRVSendGainView::hideItemsOutsideOfRect(const Rect& r)
{
    const auto inside = [&r](const Rect& f) {
        return f.origin.x >= r.origin.x && f.origin.y >= r.origin.y
            && f.origin.x + f.size.width <= r.origin.x + r.size.width
            && f.origin.y + f.size.height <= r.origin.y + r.size.height;
    };
    const QRect p = mSendPopup->geometry(), fl = mGainField->geometry();
    mSendPopup->setVisible(!mIsHidden && inside({{double(p.x()), double(p.y())}, {double(p.width()), double(p.height())}}));
    mGainField->setVisible(mFieldShown && !mIsHidden && !mIsCollapsed
                           && inside({{double(fl.x()), double(fl.y())}, {double(fl.width()), double(fl.height())}}));
    mGainSlider->setHidden(!inside(mGainSlider->frame()));
}

// --- gestures

void KRVSendGainView::busSelectionChanged()
{
    const int p = mSendPopup->indexOfSelectedItem();
    MenuItem* chosen = mSendPopup->itemAtIndex(p);
    const int t = chosen ? chosen->tag() : kNoneTag;
    // shared_from_this needs the row to be owned by a shared pointer, so this must not run from
    // the constructor.
    const auto keep = shared_from_this(); // the section may let the row go meanwhile
    if (t == kNoneTag) {
        if (mRememberedBus) {
            if (mTarget)
                mTarget->removeSend(*this);
            mIsMuted = false;
            mBypassButton->setState(0);
            enableMute(false);
            mRememberedBus = nullptr;
            mHasSend = false;
        }
        setRowHeight(defaultHeight());
    } else if (t == kPreFaderTag || t == kPostFaderTag) {
        // The tap point is a choice, not a selection: the send's bus stays selected.
        const int back = std::max(0, previousSendIndex());
        markDestination(back);
        mSendPopup->selectItemAtIndex(back);
        // Set before the call, so the target finds the new tap point in the row.
        mIsPre = t == kPreFaderTag;
        if (mTarget)
            mTarget->prePostChanged(*this);
    } else if (t == kCreateBusTag) {
        // The new bus comes back here as a bus choice: an empty row adds a
        // send to it, a row that sends already moves its send to it (it
        // would otherwise leave its old send live and shown nowhere).
        if (mTarget)
            mTarget->createSend(*this);
        if (const MenuItem* now = mSendPopup->selectedItem(); now && now->tag() == kCreateBusTag)
            mSendPopup->selectItemAtIndex(std::max(0, previousSendIndex())); // no bus was made
        showGainField(mHasSend);
    } else {
        if (!mHasSend) {
            setRowHeight(kSendingHeight);
            if (mTarget)
                mTarget->addSend(*this);
        } else if (mTarget) {
            // During this call currentSend() already gives the new bus while mRememberedBus is
            // still the old one, so the target can tell the two apart. Choosing the same bus again
            // also comes through here.
            mTarget->replaceSend(*this);
        }
        mRememberedBus = currentSend();
        enableMute(true);
        mHasSend = true;
        markDestination(mSendPopup->indexOfSelectedItem());
        showGainField(true);
        invalidate();
    }
    // Every branch may have changed the selection or the tap point, so the tap marks and the
    // tooltip are brought up to date at the end.
    setPreFader(mIsPre);
}

void KRVSendGainView::changeGain(KRVPseudoViewBase*)
{
    mGainField->setText(QString::fromStdString(levelText(mGainSlider->doubleValue())));
    if (mTarget)
        mTarget->gainChanged(*this);
}

// Text that does not start with a number is thrown away and the bar's level is shown again,
// without telling the target. After a valid entry the field is rewritten from the bar, so it shows
// the level in force and not the typed text.
void KRVSendGainView::controlTextDidEndEditing()
{
    const auto level = scanLeadingNumber(mGainField->text().toStdString());
    if (!level) {
        mGainField->setText(QString::fromStdString(levelText(mGainSlider->doubleValue())));
        return;
    }
    // Held within the bar's range, as the fader holds typed levels: a send
    // never gets more than +6 dB from a typed number.
    mGainSlider->setDoubleValue(typedLevelToFaderValue(*level));
    mGainField->setText(QString::fromStdString(levelText(mGainSlider->doubleValue())));
    if (mTarget)
        mTarget->gainChanged(*this);
}

// Flips the row's own flag and sets the button from it, so the two agree before the target is
// told.
void KRVSendGainView::muteChanged(KRVPseudoViewBase*)
{
    setMuted(!mIsMuted);
    if (mTarget)
        mTarget->muteChanged(*this);
}

// --- element behaviour

void KRVSendGainView::setEnabled(bool enabled)
{
    if (enabled == mIsEnabled)
        return;
    mGainField->setEnabled(enabled);
    mSendPopup->setEnabled(enabled);
    mIsEnabled = enabled; // bar and mute button keep their own state
    invalidate();
}

// The popup and the field are widgets, so they are switched here by hand. The test uses the
// argument because mIsHidden keeps its old value until the base call.
void KRVSendGainView::setHidden(bool hidden)
{
    if (hidden == mIsHidden)
        return;
    mGainField->setVisible(!hidden && mFieldShown && !mIsCollapsed);
    mSendPopup->setVisible(!hidden);
    KRVPseudoViewBase::setHidden(hidden);
}

void KRVSendGainView::setCollapsed(bool collapsed)
{
    mIsCollapsed = collapsed;
    mGainField->setVisible(mFieldShown && !mIsHidden && !collapsed);
}

// Goes through setFrame so that the widgets are placed again with the new height.
void KRVSendGainView::setRowHeight(double height)
{
    setFrame({mFrame.origin, {mFrame.size.width, height}});
}

// Popup, field and bar are placed from the row's corner; in a row 67 wide at x 0 the popup runs
// from 14 to 64 and the field from 35 to 65. mIsCollapsed is read at this moment, so the short
// 19-point bar appears with the first layout after setCollapsed.
void KRVSendGainView::placeWidgets()
{
    const double x = mFrame.origin.x, y = mFrame.origin.y, w = mFrame.size.width;
    placeStripWidget(mSendPopup, {{x + 14, y + 1}, {w - 17, 14}});
    placeStripWidget(mGainField, {{x + w - 32, y + 16}, {30, 14}});
    mGainSlider->setFrame({{x + 2, y + 20}, {mIsCollapsed ? 19 : w - 32, 7}});
}

void KRVSendGainView::setFrame(const Rect& frame)
{
    KRVPseudoViewBase::setFrame(frame);
    placeWidgets();
}

void KRVSendGainView::drawRect(Graphics& g, const Rect& dirty)
{
    if (mIsHidden)
        return;
    KRVPseudoViewBase::drawRect(g, dirty);
    const double x = mFrame.origin.x, y = mFrame.origin.y, w = mFrame.size.width;
    // Separates a sending row from the next with a dark line above a light one. The half-point
    // positions centre each one-point stroke on a single row, y + 31 and y + 32, just below the
    // field's end at y + 30.
    if (mHasSend && skin::intersects(dirty, {{x + 5, y + 32.5}, {w - 10, 1}})) {
        korvo::ui::Path light, dark;
        light.moveTo({x + 5, y + 32.5});
        light.lineTo({x + w - 5, y + 32.5});
        dark.moveTo({x + 5, y + 31.5});
        dark.lineTo({x + w - 5, y + 31.5});
        g.stroke(light, QColor::fromRgbF(1, 1, 1, 0.4f));
        g.stroke(dark, QColor::fromRgbF(0, 0, 0, 0.5f));
    }
}

// Only the two drawn controls are asked; the popup and the field are widgets and receive their own
// clicks.
KRVPseudoViewBase* KRVSendGainView::mouseDownAtPoint(Point p)
{
    if (KRVPseudoViewBase* hit = mGainSlider->mouseDownAtPoint(p))
        return hit;
    return mBypassButton->mouseDownAtPoint(p);
}
