#pragma once
// The studio pane of a document's drawer, on two tabs: the audio tab (the
// document's output device, chosen from a pop-up, with its sample rate and
// buffer size kept up to date while the tab is live, and the device channels
// of the audio inputs and of the outputs: moving an input moves its track at
// once, moved outputs wait for Apply, which re-channels the output bus with
// the session stopped; a re-channelling the session refuses is reported and
// the outputs keep, and the pane shows again, the channels they had; a channel
// view taller than the tab has room for scrolls in its place, the titles and
// buttons staying below it) and the
// MIDI tab, an outline of the MIDI sources - "None", "Any" and every source of the
// system - with the instrument buses and the MIDI-driven insert units each one
// feeds. Dragging a bus, a unit or a whole source row onto another source
// re-routes their MIDI input. Drags are taken from this outline only: the
// pasteboard holds a plain list of input-bus positions and unit places
// ({"Type", "Bus", "Track", "Effect"}), each checked against the document
// before it is used; a drop that names anything the document lacks changes
// nothing.
//
// Which source rows are open is kept in the document's data (not saved), so
// rebuilding the outline, or the pane, opens them again.
//
// Moving the document to another device stops and restarts its session around
// the switch; a switch the session refuses is reported in an alert and the
// pane stays on the device the document still plays on. With no device to
// offer, the audio tab says so in place of its controls.
//
// Threads. Main thread. The device's property listeners run on the device
// system's notification thread and only queue updateAudioData for the main
// thread; the engine's MIDI set-up changes arrive on the main thread;
// source changes rebuild the outline, and a removed input bus the live tabs,
// on a later pass of the run loop (once the bus has left the document).
// Queued calls are dropped when the pane has gone.

#include "Sources/ApplicationClasses/DocumentDrawerController.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/audiodevice/DeviceTypes.h"
#include "platform/ui/OutlineView.h"
#include "platform/ui/Responder.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Bus;
class MidiEndpointProfile;
class MultitrackAudioChannelSelectionView;
class QCheckBox;
class QPushButton;
class MidiInputBus;
class MixerView;
class QLabel;
class Track;
class TrackDocument;

namespace korvo::core {
class Dictionary;
}
namespace korvo::ui {
class PopUpButton;
class TabView;
} // namespace korvo::ui

// An insert unit of a track: the track and its insert slot.
class KRVEffectIdentifier {
public:
    KRVEffectIdentifier(Track* track, std::int64_t effectIndex) : mTrack(track), mEffectIndex(effectIndex) {}
    Track* track() const { return mTrack; }
    std::int64_t effectIndex() const { return mEffectIndex; }
    QColor color() const;
    friend bool operator==(const KRVEffectIdentifier&, const KRVEffectIdentifier&) = default;

private:
    Track* mTrack; // not owned
    std::int64_t mEffectIndex;
};

// The pasteboard type of the MIDI outline's drags.
inline constexpr const char* kStudioMidiEndpointPboardType = "KRVStudioViewMidiEndpointPboardType";
// Posted with no object when the system's MIDI set-up changed.
inline constexpr const char* kMidiSetupConfigurationChangedNotification =
    "KRV_MidiSetupConfigurationChangedNotification";
// What the audio tab shows when no device can take the document.
inline constexpr const char* kNoOutputDeviceMessage =
    "There must be at least one output device available on the system.";

class StudioDrawerController : public DrawerPaneController,
                               public korvo::ui::Responder,
                               public korvo::ui::OutlineDataSource,
                               public korvo::ui::OutlineDelegate {
public:
    // A top-level row of the MIDI outline: "None", a source profile ("Any"
    // or a source), or a message while there are no sources.
    struct SourceItem {
        std::shared_ptr<MidiEndpointProfile> profile; // null: "None" (or the message)
        std::string message;                         // non-empty: a message row
        std::string key() const;                     // "None", "Any" or the endpoint's number
    };
    // A row under a source: an instrument bus or an insert unit.
    struct FedItem {
        MidiInputBus* bus = nullptr;
        std::unique_ptr<KRVEffectIdentifier> effect;
    };

    StudioDrawerController(MixerView* mixer, QWidget* parent);
    ~StudioDrawerController() override;
    korvo::ui::View* view() const { return mView; }

    void awakeFromNib();
    void prepareView() override;
    void prepareTab(const std::string& identifier);
    void cleanupView() override;

    // --- audio tab
    void initializeAudioTab();
    void updateAudioData();
    void refreshChannelView();
    void adjustChannelViewPositions();
    void toggleLinkPairs();
    void applyChannelChanges();
    void handleChannelMoved(const void* view);
    // Moves the document to the device chosen in the pop-up.
    void changeDevice(const korvo::ui::Sender& sender = {});
    void addListenersForDeviceWithID(korvo::device::DeviceID device);
    void removeListenersForDeviceWithID(korvo::device::DeviceID device);
    korvo::device::DeviceID currentDeviceID() const { return mCurrentDeviceID; }
    const korvo::ui::ActionTable* actionTable() const override;

    // --- MIDI tab
    void initializeMIDITab();
    void buildMIDIData();
    void refreshMIDISources();
    void scanInsertsForMidiEffectsInBus(Bus& bus);
    korvo::core::Ref<korvo::core::Dictionary> writeEffectIdentifierToDictionary(const KRVEffectIdentifier& effect) const;
    static void MIDISetupChangedCallback();

    bool midiPrepared() const { return mMidiPrepared; }
    bool audioPrepared() const { return mAudioPrepared; }
    const std::vector<std::unique_ptr<SourceItem>>* midiSources() const { return mMidiSources.get(); }
    // The items fed by the source with that key (null when none).
    const std::vector<std::unique_ptr<FedItem>>* itemsForKey(const std::string& key) const;
    const SourceItem* sourceItemWithKey(const std::string& key) const;

    // The pane's controls.
    korvo::ui::TabView* audioMidiTab = nullptr;
    korvo::ui::OutlineView* midiSourceOutline = nullptr;
    korvo::ui::PopUpButton* audioDevicePopup = nullptr;
    QLabel* noDeviceText = nullptr; // shown in place of the controls when no device can take the document
    QWidget* audioControls = nullptr;
    QLabel* sampleRateText = nullptr;
    QLabel* framesText = nullptr;
    MultitrackAudioChannelSelectionView* inputChannelView = nullptr;
    MultitrackAudioChannelSelectionView* outputChannelView = nullptr;
    QLabel* inputTitleGroup = nullptr;
    QLabel* outputTitleGroup = nullptr;
    QCheckBox* linkPairsButton = nullptr;
    QPushButton* applyChannelChangesButton = nullptr;
    MixerView* mixerView = nullptr;

    // --- OutlineDataSource
    int numberOfChildren(korvo::ui::Item item) override;
    korvo::ui::Item child(int index, korvo::ui::Item item) override;
    QVariant objectValue(const std::string& column, korvo::ui::Item item) override;
    bool writeItems(const std::vector<korvo::ui::Item>& items, korvo::ui::Pasteboard& pasteboard) override;
    korvo::ui::DragOperation validateDrop(const korvo::ui::DraggingInfo& info, korvo::ui::Item item,
                                          int childIndex) override;
    bool acceptDrop(const korvo::ui::DraggingInfo& info, korvo::ui::Item item, int childIndex) override;
    // --- OutlineDelegate
    std::optional<QColor> textColor(const std::string& column, korvo::ui::Item item) override;
    std::optional<QColor> cellColor(const std::string& column, korvo::ui::Item item) override;
    void itemDidExpand(korvo::ui::Item item) override;
    void itemDidCollapse(korvo::ui::Item item) override;

private:
    TrackDocument* document() const;
    const SourceItem* sourceOf(korvo::ui::Item item) const;
    const FedItem* fedOf(korvo::ui::Item item) const;
    const std::vector<std::unique_ptr<FedItem>>* childrenOf(const SourceItem& source) const;
    void appendItem(const std::string& key, std::unique_ptr<FedItem> item);
    void restoreExpandedItems();
    void handleMidiSourceChanged(const void* object);
    void handleBusColorChange(const void* object);
    void handleTrackRemoved(const void* object);
    void handleBusAdded(const korvo::app::Notification& n);
    void handleExternalTrackChannelMoved(const void* object);
    void selectDeviceItem(korvo::device::DeviceID device);
    void observeAudioTab();

    korvo::ui::View* mView;
    std::unique_ptr<std::vector<std::unique_ptr<SourceItem>>> mMidiSources;
    std::unique_ptr<std::map<std::string, std::vector<std::unique_ptr<FedItem>>>> mEndPoints;
    SourceItem mLookingItem;
    SourceItem mNoSourcesItem;
    std::vector<korvo::app::NotificationCenter::Observation> mObservations;
    bool mAudioInitialized = false;
    bool mMidiInitialized = false;
    bool mAudioPrepared = false;
    bool mMidiPrepared = false;
    korvo::device::DeviceID mCurrentDeviceID = korvo::device::noDevice;
    korvo::device::DeviceID mListenedDevice = korvo::device::noDevice;
    std::vector<korvo::device::ListenerID> mDeviceListeners;
    korvo::app::LifetimeGuard mGuard;
};
