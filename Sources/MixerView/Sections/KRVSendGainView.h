#pragma once
// One send of a strip: a row of the sends section with a send-bus pop-up, a
// small mute button "B", a horizontal level bar (KRVGainSlider) and a level
// field. The row changes no model object itself: it reports every gesture to
// its target (the sends section, KRVSendRowTarget), which edits the track's
// sends, and the section drives the row back (bus list, greyed buses, loaded
// send).
//
//   auto row = std::make_shared<KRVSendGainView>(Rect{{x, y}, {w, KRVSendGainView::defaultHeight()}}, console);
//   row->setTarget(section);
//   row->setBusList(document.sendBuses());
//   row->updateStateForSend(*send);         // bus, tap point, mute and level
//
// The pop-up's menu is always: "None" (tag 10), separator, "Pre Fader" (20),
// "Post Fader" (30), separator, one item per send bus (tag 0, the bus as
// represented object), a separator when there is a bus, "Create Bus..." (40).
// The bus the row sends to carries the menu's check mark, and so does the tap
// point, whether the send was chosen in the pop-up or loaded.
// "Create Bus..." makes a bus and chooses it in the row: an empty row then
// sends to it, a row that sent elsewhere moves its send to it.
// Bus items are found by title (the bus's name), except for renames, which
// find them by bus. The bar's value is a fader position (gain = value
// squared, 1 = 0 dB, the square root of 2 = +6 dB); a level typed into the
// field is held within that range. The row offers nothing to control
// surfaces and takes no part in MIDI learn.
//
// Pop-up and field are widgets on the owning view; mute button and bar are
// drawn children of the row.
//
// Threads. Main thread only.

#include "Sources/MixerView/Controls/KRVButtonBase.h"
#include "Sources/MixerView/DrawnElements/KRVControlStateHandler.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewBase.h"
#include "platform/ui/Responder.h"

#include "Sources/MixerView/Controls/KRVPopupButtons.h"

#include <QLineEdit>
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class KRVLabelButton;
class KRVSendGainView;
class SendBus;
class TrackSend;


// The level bar of a send row: the part up to the value drawn in the "on"
// pictures, the rest "off".
class KRVGainSlider : public KRVButtonBase {
public:
    // "default_skin/GainSlider.plist", "HorizontalOrientation"; value 1, range 0 .. sqrt 2.
    KRVGainSlider(const Rect& frame, korvo::ui::View* owningView);

    void setMinValue(double v) { mMinValue = v; }
    void setMaxValue(double v) { mMaxValue = v; }
    double minValue() const { return mMinValue; }
    double maxValue() const { return mMaxValue; }
    double doubleValue() const { return mValue; }
    // Stored as given and redrawn.
    void setDoubleValue(double value);
    // (value - min) / (max - min) x size.
    double pixelForValue(double value, double size) const;
    // pixel / size x (max - min) + min, within the range.
    double valueAtPixel(double pixel, double size) const;

    void drawRect(Graphics& g, const Rect& dirty) override;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;
    void mouseDraggedToPoint(Point& newPoint, Point fromPoint) override;
    void mouseUpAtPoint(Point p) override;

private:
    void trackPointer(Point p);

    double mValue = 1.0;
    double mMinValue = 0.0;
    double mMaxValue;
};

// What a send row reports, each with the row.
class KRVSendRowTarget {
public:
    virtual ~KRVSendRowTarget() = default;
    virtual void addSend(KRVSendGainView& row) = 0;     // a bus chosen in a row without a send
    virtual void replaceSend(KRVSendGainView& row) = 0; // another bus chosen in a sending row
    virtual void removeSend(KRVSendGainView& row) = 0;  // "None" chosen in a sending row
    virtual void createSend(KRVSendGainView& row) = 0;  // "Create Bus..."
    virtual void prePostChanged(KRVSendGainView& row) = 0;
    virtual void muteChanged(KRVSendGainView& row) = 0;
    virtual void gainChanged(KRVSendGainView& row) = 0;
};

class KRVSendGainView : public KRVPseudoViewBase, public KRVControlStateHandler, public korvo::ui::Responder {
public:
    // Menu tags.
    static constexpr int kNoneTag = 10;
    static constexpr int kPreFaderTag = 20;
    static constexpr int kPostFaderTag = 30;
    static constexpr int kCreateBusTag = 40;
    // The first bus item.
    static constexpr int kFirstBusIndex = 5;

    // The height of a row without a send; a sending row is 33 high.
    static double defaultHeight() { return 15; }
    static constexpr double kSendingHeight = 33;

    KRVSendGainView(const Rect& frame, korvo::ui::View* owningView);
    ~KRVSendGainView() override;

    void setTarget(KRVSendRowTarget* target) { mTarget = target; } // not owned

    // --- the bus menu
    // Replaces the bus items (in the list's order).
    void setBusList(const std::vector<std::shared_ptr<SendBus>>& buses);
    // Nothing when an item of that name exists.
    void addItemForBus(SendBus& bus);
    void removeItemForBus(const SendBus& bus);
    // Retitles the bus's item when its title is still the old name.
    void updateNameForSend(const SendBus& bus, const std::string& oldName, const std::string& newName);
    // Greys out (in use elsewhere) or re-enables the item with that title.
    void updateStateOfBus(const std::string& busName, bool inUse);
    // Selects the bus's item and handles it as the user's choice.
    void selectBus(SendBus& bus);
    // Loads a send: its bus, tap point, mute and level.
    void updateStateForSend(const TrackSend& send);

    // The bus of the selected item (null for the fixed items).
    SendBus* currentSend() const;
    // The bus the row sends to (null without a send).
    SendBus* previousSend() const { return mRememberedBus; }
    // The menu position of that bus, or -1.
    int previousSendIndex() const;
    bool hasSend() const { return mHasSend; }

    // --- the send's values as the row shows them
    double gain() const; // the bar's value squared
    bool isPreFader() const { return mIsPre; }
    bool isMute() const { return mIsMuted; }
    void setPreFader(bool pre);
    void setMuted(bool muted);
    // The field's text and the bar's value (a fader position); the target is not told.
    void setGain(double value);
    void enableMute(bool enabled);
    void showGainField(bool show);
    bool isGainFieldShown() const { return mFieldShown; }
    void hideItemsOutsideOfRect(const Rect& r);

    // --- the user's gestures (also what tests drive)
    void busSelectionChanged();      // the pop-up's action
    void changeGain(KRVPseudoViewBase* sender);     // the bar's action
    void muteChanged(KRVPseudoViewBase* sender);    // the mute button's action
    void controlTextDidEndEditing(); // the field's end of editing

    // --- element behaviour
    void setEnabled(bool enabled) override;
    void setHidden(bool hidden) override;
    void setCollapsed(bool collapsed);
    void setFrame(const Rect& frame) override;
    void drawRect(Graphics& g, const Rect& dirty) override;
    KRVPseudoViewBase* mouseDownAtPoint(Point p) override;

    // --- controls protocol: nothing for surfaces and learns
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo>) override {}
    void handleRemoteUIEventWithSelector(std::string_view, double) override {}
    void updateControlStateForAction(std::uint32_t, KRVPseudoViewBase*) override {}
    KRVPseudoViewBase* viewHandlingAction(std::uint32_t) override { return nullptr; }
    const ControlActionTable* controlActions() const override;
    const korvo::ui::ActionTable* actionTable() const override;

    // The parts, for the section and for tests.
    KRVMixerPopupButton& popup() const { return *mSendPopup; }
    QLineEdit& gainField() const { return *mGainField; }
    KRVGainSlider& slider() const { return *mGainSlider; }
    KRVLabelButton& muteButton() const { return *mBypassButton; }

private:
    void updateToolTip();
    void setRowHeight(double height);
    void placeWidgets();
    int indexOfBusItem(const SendBus& bus) const;
    // The check mark on the item at `index` ("None" or a bus), off on the
    // other ones of them.
    void markDestination(int index);

    std::shared_ptr<KRVLabelButton> mBypassButton;
    std::shared_ptr<KRVGainSlider> mGainSlider;
    QPointer<KRVMixerPopupButton> mSendPopup;
    QPointer<QLineEdit> mGainField;
    bool mHasSend = false;
    bool mIsPre = false;
    bool mIsMuted = false;
    bool mIsCollapsed = false;
    bool mFieldShown = false;
    SendBus* mRememberedBus = nullptr; // the bus the row sends to (not owned)
    KRVSendRowTarget* mTarget = nullptr;
};
