#pragma once
// The console: the one real view of a document window that shows every bus
// of the document as a bus view of strips. All strip elements are drawn
// elements inside it; the console draws them, hands them the mouse, keeps the
// list of meters redrawn on every meter tick, and routes drags and commands
// to them. It builds its bus views from the document, keeps them in display
// order (audio inputs, instruments, generators, side chains and sends, the
// output last), hides groups of buses on request and saves that choice in
// the document.
//
//   auto* console = new MixerView(frame, scrollContents);
//   console->setBackgroundView(background);
//   console->setSkin(KRVSkin::defaultSkin());
//   console->updateViewForDocument(document);
//   console->initTracks();
//
// Bus view classes: the console creates a bus's view through the constructor
// registered for its class name ("KRVAudioBusView", "KRVMIDIBusView",
// "KRVAUBusView", "KRVChainBusView", "KRVSendBusView", "KRVMasterBusView");
// a class nobody registered is made as a plain KRVBusView.
//
// Notifications: posts "sendBusAddedNotification" (object: the send bus;
// declared with what strips ask of the console, KRVStripConsole.h);
// observes "userInfoSaveNotification" (its document) and
// "KRV_MeterColorChangedNotification".
//
// Threads. Main thread only.

#include "Sources/MixerView/Console/BackgroundView.h"
#include "Sources/MixerView/Meters/KRVMeterBase.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewHost.h"
#include "Sources/MixerView/Sections/KRVStripConsole.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class Bus;
class CAEffectStripBase;
class ColorData;
class InputBus;
class KRVBusView;
class KRVMeterManager;
class KRVMixerViewManager;
class KRVPseudoViewBase;
class KRVSkin;
class KRVTrackView;
class MasterBus;
class ROZRemoteBindingInfo;
class SendBus;
class Track;
class TrackDocument;

inline constexpr std::string_view kMeterColorChangedNotification = "KRV_MeterColorChangedNotification";

// What the console saves of the document window's drawer.
class DrawerStateSource {
public:
    virtual ~DrawerStateSource() = default;
    virtual bool drawerIsOpen() const = 0;
    virtual std::string identifierOfCurrentTab() const = 0;
};

class MixerView : public korvo::ui::View,
                  public KRVPseudoViewHost,
                  public KRVMeterHost,
                  public BackgroundViewDelegate,
                  public KRVStripConsole {
public:
    static constexpr std::uint64_t kNotFound = std::numeric_limits<std::uint64_t>::max();
    // The view filter bits (a set bit hides the group).
    static constexpr std::uint32_t hideInactive = 0x01, hideAudio = 0x02, hideMIDI = 0x04, hideGenerator = 0x08,
                                   hideSideChain = 0x10, hideSend = 0x20, hideOutput = 0x40;
    // The view type of the inactive buses, beside the skin's group types.
    static constexpr std::int64_t inactiveType = 16;
    // The filter bit of a group type or of inactiveType; 0 for others.
    static std::uint32_t filterBitForType(std::int64_t type);

    explicit MixerView(const korvo::core::Rect& frame, QWidget* parent = nullptr);
    ~MixerView() override;

    bool isFlipped() const override { return true; }

    // Where a new input bus view of the group type goes among views of these
    // types (display order: audio, instrument, generator, then side chains
    // and sends, the output last).
    static std::size_t insertionIndexForInputType(const std::vector<std::int64_t>& types, std::int64_t type);
    // The class name and group type the console uses for an input bus.
    static std::pair<std::string, std::int64_t> busViewClassForInputBus(const InputBus& bus);

    // --- building
    void setBackgroundView(BackgroundView* view) { mBackgroundView = view; } // not owned
    BackgroundView* backgroundView() const { return mBackgroundView; }
    // One view per bus of the document, laid out once when all are made.
    void updateViewForDocument(const std::shared_ptr<TrackDocument>& document);
    // While it makes them, the views are not laid out (each view made would
    // lay out all the others again: the square of the bus count).
    bool isMakingDocumentViews() const { return mMakingDocumentViews; }
    // A view for a bus added to the document, laid out with the others at once.
    void addViewWithInputBus(InputBus* bus, bool createNewInspector = false);
    void addViewWithSendBus(SendBus* bus);
    void addViewWithMasterBus(MasterBus* bus);
    void addView(const std::shared_ptr<KRVBusView>& view);
    void removeView(KRVBusView* view) override;
    void initTracks();

    // --- queries
    TrackDocument* document() const { return mDocument.get(); }
    const KRVSkin* skin() const override { return mCurrentSkin.get(); }
    KRVMixerViewManager* manager() const { return mViewManager.get(); }
    KRVMeterManager* meterManager() const { return mMeterManager.get(); }
    std::uint64_t numBuses() const override { return mBuses.size(); }
    KRVBusView* busAtIndex(std::uint64_t index) const override;
    std::uint64_t indexOfBus(const KRVBusView* view) const;
    std::uint64_t numTracks() const;
    Track* trackAtIndex(std::uint64_t index) const;
    KRVBusView* viewForBus(const Bus* bus) override;
    KRVTrackView* viewForTrack(const Track* track) override;
    void selectBusView(KRVBusView* view) override;
    KRVBusView* selectedBusView() const;
    double calculateContentWidth() const;
    KRVPseudoViewBase* subviewContainingPoint(korvo::core::Point p) const;

    // --- visibility
    std::uint32_t viewFilterFlags() const { return mViewFilterFlags; }
    // A visibility check box: its tag selects the group, ON shows it.
    void toggleViewVisibility(std::int64_t tag, bool on);
    void setHidden(bool hide, std::int64_t viewType);
    using korvo::ui::View::setHidden;
    bool isViewTypeHidden(std::int64_t type) const override;
    bool isLastEventDoubleClick() const override { return KRVPseudoViewHost::isLastEventDoubleClick(); }
    void arrangeViews(bool resize) override;
    // The drawer whose state is saved with the view settings (not owned;
    // null: none); read only while the window is active.
    void setDrawerStateSource(DrawerStateSource* source) { mDrawerState = source; }
    // Writes "View Settings" into the document's user data.
    void privSaveViewData(korvo::core::MutableDictionary& userData);

    // --- look
    void setSkin(std::shared_ptr<KRVSkin> skin);
    void setColorData(const ColorData& data);
    void drawRect(korvo::ui::Graphics& g, const korvo::core::Rect& dirty) override;
    void renderBackgroundInRect(korvo::ui::Graphics& g, const korvo::core::Rect& target,
                                const korvo::core::Rect& source) override;
    void setFrameSize(korvo::core::Size size);

    // --- meters: the elements redrawn on every meter tick
    void setMeter(KRVMeterBase* meter, bool active) override;
    const std::vector<KRVMeterBase*>& activeMeters() const { return mActiveMeters; }
    // Repaints the active meters that changed since the last tick; nothing
    // is drawn while the console cannot draw (hidden or minimised window). A
    // paint that covers only such meter rectangles draws those meters alone,
    // each in its own rectangle, with anti-aliasing off: the strips around
    // them are not drawn again for a tick.
    void drawMeters();
    // Shown, of some size, and its window not minimised.
    bool canDraw() const;
    // Paints since the console was made: all of them, and those that drew
    // meters alone.
    std::uint64_t paintCount() const { return mPaints; }
    std::uint64_t meterPaintCount() const { return mMeterPaints; }

    // --- mouse
    void mouseDown(const korvo::ui::MouseEvent& event) override;
    void mouseDragged(const korvo::ui::MouseEvent& event) override;
    void mouseUp(const korvo::ui::MouseEvent& event) override;

    // --- background view delegate (drops over empty console space)
    void selectNone() override;
    korvo::ui::DragOperation handleBackgroundViewDraggingEntered(const korvo::ui::DraggingInfo& info) override;
    bool handleBackgroundViewPrepareForDragOperation(const korvo::ui::DraggingInfo& info) override;
    bool handleBackgroundViewPerformDragOperation(const korvo::ui::DraggingInfo& info) override;

    const std::vector<std::shared_ptr<KRVBusView>>& busViews() const { return mBuses; }

    // --- drags over the console: to the element under the pointer, else to
    // the background view
    korvo::ui::DragOperation draggingEntered(const korvo::ui::DraggingInfo& info) override;
    korvo::ui::DragOperation draggingUpdated(const korvo::ui::DraggingInfo& info) override;
    void draggingExited(const korvo::ui::DraggingInfo& info) override;
    bool prepareForDragOperation(const korvo::ui::DraggingInfo& info) override;
    bool performDragOperation(const korvo::ui::DraggingInfo& info) override;
    // The element (or, null, the background view) a drag is over.
    KRVPseudoViewBase* dragTargetElement() const { return mDragTarget.lock().get(); }
    bool dragTargetIsBackground() const { return mDragOnBackground; }

    // --- commands
    // The target of a control-surface command of an object type (1 to 10)
    // and strip action (0: the console itself), with a specifier (an index):
    // the console, the control that shows the action, or null.
    struct CommandTarget {
        MixerView* console = nullptr;
        KRVPseudoViewBase* control = nullptr;
    };
    CommandTarget objectForCommand(std::int64_t objectType, std::uint32_t action, std::int64_t specifier);
    Track* trackForCommand(std::int64_t objectType, std::int64_t specifier);
    void handleRemoteUIEventWithSelector(std::string_view selector, double value);
    void setROZBindingInfo(std::shared_ptr<ROZRemoteBindingInfo> binding) { bindingInfo = std::move(binding); }
    void selectNextGroup();
    void selectPreviousGroup();
    void selectTrackGroup(std::int64_t position);
    // A surface's select command: selects the bus view of the console strip
    // that the console's binding addresses (its specifier).
    void selectTrack();
    void muteTrack(std::int64_t index, bool muted);
    void soloTrack(std::int64_t index, bool soloed);
    KRVTrackView* trackViewForInputStrip(const CAEffectStripBase* strip);
    KRVTrackView* trackViewForOutputAtIndex(std::uint32_t outputIndex);
    // Finds the control of an action and has it refresh (queued on the main
    // thread) or change its learn look (at once); answers it.
    KRVPseudoViewBase* updateControlMappedToAction(std::uint32_t action, const CAEffectStripBase* strip,
                                                   std::uint32_t outputIndex);
    KRVPseudoViewBase* hilightControlMappedToMidiAction(std::uint32_t action, const CAEffectStripBase* strip,
                                                        std::uint32_t outputIndex, bool highlight);
    const korvo::ui::ActionTable* actionTable() const override;
    bool acceptsFirstResponder() const override { return true; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    korvo::core::Rect provisionalFrame(std::int64_t tracks) const;
    std::shared_ptr<KRVBusView> makeBusView(std::string_view className, const korvo::core::Rect& frame, Bus* bus,
                                            std::int64_t type);
    void observeDocument();
    korvo::ui::DragOperation enterBackground(const korvo::ui::DraggingInfo& info);

    BackgroundView* mBackgroundView = nullptr;
    DrawerStateSource* mDrawerState = nullptr;
    std::vector<std::shared_ptr<KRVBusView>> mBuses;
    std::shared_ptr<KRVSkin> mCurrentSkin;
    std::shared_ptr<TrackDocument> mDocument;
    std::unique_ptr<KRVMixerViewManager> mViewManager;
    std::vector<KRVMeterBase*> mActiveMeters;
    // Where each active meter is in mActiveMeters, so that a meter leaves the
    // list at once (a stopping session takes thousands of them out).
    std::unordered_map<const KRVMeterBase*, std::size_t> mActiveMeterSlots;
    // What drawMeters asked to be repainted since the last paint.
    struct MeterRepaint {
        KRVMeterBase* meter;
        korvo::core::Rect rect;
        friend bool operator==(const MeterRepaint&, const MeterRepaint&) = default;
    };
    std::vector<MeterRepaint> mMeterRepaints;
    bool paintMetersAlone(const QRegion& region);
    std::uint64_t mPaints = 0;
    std::uint64_t mMeterPaints = 0;
    std::unique_ptr<KRVMeterManager> mMeterManager;
    std::uint32_t mViewFilterFlags = 1;
    bool mMakingDocumentViews = false; // the layout waits for the last view
    std::shared_ptr<ROZRemoteBindingInfo> bindingInfo;
    std::map<const Bus*, KRVBusView*> modelViewCache;
    std::vector<korvo::app::NotificationCenter::Observation> mObservations;
    std::weak_ptr<KRVPseudoViewBase> mDragTarget;
    bool mDragOnBackground = false;
    korvo::ui::DragOperation mDragOperation = korvo::ui::drag::none;
};
