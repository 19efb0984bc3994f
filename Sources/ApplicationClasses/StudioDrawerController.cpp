/*
 * Runs a side pane with two tabs, one for the document's audio device and channel layout, one for
 * an outline of MIDI sources and the buses and inserts they feed. A tab is first initialized
 * (one-time widget settings) and then prepared, which loads its data and registers observers;
 * cleanupView undoes the preparing of both tabs together. The outline's model is rebuilt whole
 * from the document: a list of sources and a map from source key to fed items, joined by a string
 * key. Dragging writes document positions to the pasteboard, and a drop resolves them again before
 * it changes the model and rebuilds. Notifications about tracks and buses go through handlers
 * shared by both tabs, so each handler checks which tab is live.
 */
#include "Sources/ApplicationClasses/StudioDrawerController.h"

#include "Sources/ApplicationClasses/ColorAndTextCell.h"
#include "Sources/ApplicationClasses/DevicePaneController.h"
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/DataObjects/Track.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "platform/audiounit/Types.h"
#include "platform/core/Log.h"
#include "platform/ui/ColorConversion.h"
#include "Sources/MixerView/BusViews/KRVOutputBusViews.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputVolumeSectionView.h"
#include "Sources/source_editors/editors/MultitrackAudioChannelSelectionView.h"
#include "platform/app/Localization.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QPushButton>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

using korvo::core::Dictionary;
using korvo::core::MutableArray;
using korvo::core::MutableDictionary;
using korvo::core::Number;
using korvo::core::Ref;
using korvo::ui::Item;

namespace {
constexpr const char* kSourcesColumn = "sources";
constexpr const char* kStatusColumn = "status";
// These two keys stand beside the endpoint numbers in the map of fed items and in the document's
// list of expanded rows. An endpoint key is the text of a number, so it can't equal either word.
constexpr const char* kAnyKey = "Any";
constexpr const char* kNoneKey = "None";
constexpr const char* kMidiTab = "midi";
constexpr const char* kAudioTab = "audio";
// The bus kinds as they travel in a drag: writeEffectIdentifierToDictionary writes one of them and
// acceptDrop uses it to pick the bus list that the position is looked up in. Both ends must agree
// on the spelling.
constexpr const char* kBusTypeInput = "Input";
constexpr const char* kBusTypeSend = "Send";
constexpr const char* kBusTypeOutput = "Output";

// The engine's controller list has one set-up callback: it is set while any
// document's MIDI tab is live, and cleared when the last one goes.
int gLiveMidiTabs = 0;

std::string keyOfEndpoint(korvo::midi::EndpointRef endpoint) { return std::to_string(endpoint); }

// Holds a channel view, one track a row. Where the tab has room it is as tall
// as its view, which then shows whole; where it has not (many inputs) it
// gives up height down to a few rows and the rows scroll, so that what lies
// below it stays in its place and every row can still be reached.
class ChannelViewScroller final : public QScrollArea {
public:
    // The Maximum policy lets the layout shrink the scroller below sizeHint but not stretch it
    // beyond, so spare height goes to the column's final stretch instead of opening a gap under
    // the rows.
    ChannelViewScroller(QWidget* view, QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true); // the view takes the scroller's width
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        setWidget(view);
    }

    QSize sizeHint() const override { return {QScrollArea::sizeHint().width(), viewHeight()}; }
    // The smaller of the view's own height and 78 (30 + 3 * 16). A view 46 high therefore asks for
    // 46 and can't be squeezed, while one 200 high may shrink to 78 and scroll.
    QSize minimumSizeHint() const override
    {
        // The column titles and three rows.
        return {QScrollArea::minimumSizeHint().width(), std::min(viewHeight(), 30 + 3 * 16)};
    }

protected:
    // The view's height follows its profile: the scroller's wanted height
    // follows the view.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // QScrollArea watches its widget itself to keep the scroll bars right, so its filter has
        // to run for every event before this one adds its own reaction to a resize.
        const bool handled = QScrollArea::eventFilter(watched, event);
        if (watched == widget() && event->type() == QEvent::Resize)
            updateGeometry();
        return handled;
    }

private:
    // Reads minimumHeight because adjustChannelViewPositions fixes the view's height, which sets
    // its minimum and maximum alike. Without that call the scroller would not follow the height
    // the profile asks for.
    int viewHeight() const { return widget() ? widget()->minimumHeight() : 0; }
};
} // namespace

// Without a track the colour is an invalid QColor, which cellColor passes on as it is.
QColor KRVEffectIdentifier::color() const { return mTrack ? korvo::ui::toQt(mTrack->color()) : QColor(); }

// Joins a source row to its entry in the map of fed items: "None" without a profile, "Any" for the
// any-source profile, otherwise the endpoint as decimal text, such as "1234" for 1234. The two
// message rows have no profile either and so also answer "None", which is why callers look at the
// message before they use the key.
std::string StudioDrawerController::SourceItem::key() const
{
    if (!profile)
        return kNoneKey;
    return profile->isAny() ? std::string(kAnyKey) : keyOfEndpoint(profile->endpoint());
}

// Builds both tabs but loads nothing: device, channels and MIDI sources stay empty until
// prepareView. The mixer is kept as a plain pointer and is the pane's one way to the document.
StudioDrawerController::StudioDrawerController(MixerView* mixer, QWidget* parent)
    : mixerView(mixer), mView(new korvo::ui::View(parent))
{
    // These two rows live as long as the controller and stand outside the source list. child()
    // hands out their addresses, and a non-empty message is what marks them as text rather than a
    // source.
    mLookingItem.message = "Looking for MIDI Sources...";
    mNoSourcesItem.message = "No MIDI Sources found";
    auto* column = new QVBoxLayout(mView);
    column->setContentsMargins(4, 4, 4, 4);
    audioMidiTab = new korvo::ui::TabView(mView);
    column->addWidget(audioMidiTab);

    auto* audioTab = audioMidiTab->addItem(kAudioTab, "Audio");
    auto* audioTabColumn = new QVBoxLayout(audioTab);
    audioTabColumn->setContentsMargins(0, 0, 0, 0);
    noDeviceText = new QLabel(QString::fromUtf8(kNoOutputDeviceMessage), audioTab);
    noDeviceText->setWordWrap(true);
    noDeviceText->setAlignment(Qt::AlignCenter);
    noDeviceText->setMargin(12);
    noDeviceText->hide();
    audioTabColumn->addWidget(noDeviceText);
    // All the device controls sit in one container so that prepareTab can swap them for the "no
    // device" text with a single visibility change.
    auto* audio = audioControls = new QWidget(audioTab);
    audioTabColumn->addWidget(audio, 1);
    auto* audioColumn = new QVBoxLayout(audio);
    audioColumn->setContentsMargins(4, 4, 4, 4);
    auto* form = new QFormLayout();
    audioDevicePopup = new korvo::ui::PopUpButton(audio);
    audioDevicePopup->setTarget(this);
    // The name must match the entry in actionTable, through which the popup's choice reaches
    // changeDevice.
    audioDevicePopup->setAction("changeDevice:");
    sampleRateText = new QLabel(audio);
    framesText = new QLabel(audio);
    form->addRow(QStringLiteral("Device:"), audioDevicePopup);
    form->addRow(QStringLiteral("Sample rate:"), sampleRateText);
    form->addRow(QStringLiteral("Buffer size:"), framesText);
    audioColumn->addLayout(form);
    inputTitleGroup = new QLabel(QStringLiteral("Audio Inputs"), audio);
    inputChannelView = new MultitrackAudioChannelSelectionView({{0, 0}, {300, 46}}, audio);
    outputTitleGroup = new QLabel(QStringLiteral("Outputs"), audio);
    outputChannelView = new MultitrackAudioChannelSelectionView({{0, 0}, {300, 46}}, audio);
    audioColumn->addWidget(inputTitleGroup);
    audioColumn->addWidget(new ChannelViewScroller(inputChannelView, audio));
    audioColumn->addWidget(outputTitleGroup);
    audioColumn->addWidget(new ChannelViewScroller(outputChannelView, audio));
    auto* buttons = new QHBoxLayout();
    linkPairsButton = new QCheckBox(QStringLiteral("Link pairs"), audio);
    linkPairsButton->setChecked(true);
    applyChannelChangesButton = new QPushButton(QStringLiteral("Apply"), audio);
    // Off until an output row is moved; handleChannelMoved turns it on and applyChannelChanges
    // turns it off again.
    applyChannelChangesButton->setEnabled(false);
    buttons->addWidget(linkPairsButton);
    buttons->addStretch(1);
    buttons->addWidget(applyChannelChangesButton);
    audioColumn->addLayout(buttons);
    audioColumn->addStretch(1);
    QObject::connect(linkPairsButton, &QCheckBox::clicked, audio, [this] { toggleLinkPairs(); });
    QObject::connect(applyChannelChangesButton, &QPushButton::clicked, audio, [this] { applyChannelChanges(); });

    auto* midi = audioMidiTab->addItem(kMidiTab, "MIDI");
    auto* midiColumn = new QVBoxLayout(midi);
    midiColumn->setContentsMargins(0, 0, 0, 0);
    midiSourceOutline = new korvo::ui::OutlineView(midi);
    midiSourceOutline->addColumn(kSourcesColumn, "MIDI Source", 220);
    midiSourceOutline->addColumn(kStatusColumn, "Status", 60);
    // With the last section not stretched and the first one stretching, the status column keeps
    // its width and the source names take whatever the pane has left.
    midiSourceOutline->treeView()->header()->setStretchLastSection(false);
    midiSourceOutline->treeView()->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    midiColumn->addWidget(midiSourceOutline);
    midiSourceOutline->setDelegate(this);
    midiSourceOutline->setDataSource(this);

    audioMidiTab->onWillSelect = [this](const std::string&) {};
    audioMidiTab->onDidSelect = [this](const std::string& identifier) {
        // Showing a tab makes it live; the tab left stays as it is until the
        // pane is cleaned up.
        if (mAudioPrepared || mMidiPrepared)
            prepareTab(identifier);
    };
}

// The guard goes first, so that blocks already queued for the main thread find it invalid and are
// dropped. cleanupView reloads the outline, which still asks this object for its rows; only after
// that is the outline detached.
StudioDrawerController::~StudioDrawerController()
{
    mGuard.invalidate();
    cleanupView();
    midiSourceOutline->setDataSource(nullptr);
    midiSourceOutline->setDelegate(nullptr);
}

// Null without a mixer, and passed on as null when the mixer has no document. Callers check it
// each time instead of keeping the pointer.
TrackDocument* StudioDrawerController::document() const { return mixerView ? mixerView->document() : nullptr; }

void StudioDrawerController::awakeFromNib()
{
    // Only the widget settings of the tab in front are made here. The other tab gets its settings
    // from prepareTab when it is first made live, and the flags in both initialize methods make a
    // second call do nothing.
    if (audioMidiTab->selectedIdentifier() == kMidiTab)
        initializeMIDITab();
    else
        initializeAudioTab();
}

void StudioDrawerController::prepareView() { prepareTab(audioMidiTab->selectedIdentifier()); }

// Makes one tab live: loads its data and registers what keeps it current. Calling it for a live
// tab returns at once, which matters because a second pass would register every observer again.
// Without a document nothing happens and the tab can be tried again later.
void StudioDrawerController::prepareTab(const std::string& identifier)
{
    TrackDocument* doc = document();
    if (!doc)
        return;
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    if (identifier == kMidiTab) {
        if (mMidiPrepared)
            return;
        initializeMIDITab();
        // Registered without an object, so colour changes from other documents arrive too; the
        // handler looks for the object among this document's input buses.
        mObservations.push_back(center.observe(modelnotification::kTrackColorWasUpdated, nullptr,
                                               [this](const korvo::app::Notification& n) {
                                                   handleBusColorChange(n.object);
                                               }));
        // A new name changes only the text of existing rows, so a reload is enough and the model
        // is not rebuilt.
        mObservations.push_back(center.observe(modelnotification::kSourceNameChanged, doc,
                                               [this](const korvo::app::Notification&) {
                                                   midiSourceOutline->reloadData();
                                               }));
        mObservations.push_back(center.observe(modelnotification::kMIDIEffectChanged, doc,
                                               [this](const korvo::app::Notification& n) {
                                                   // Our own drops rebuild already.
                                                   if (n.userInfo)
                                                       if (auto* s = n.userInfo->get<Number>("sender");
                                                           s && s->uint64() == std::uint64_t(std::uintptr_t(this)))
                                                           return;
                                                   // Reached for changes made elsewhere. A drop in this
                                                   // pane posts the same notification with this
                                                   // object's address as "sender" and is turned away
                                                   // above, since acceptDrop calls refreshMIDISources
                                                   // itself.
                                                   refreshMIDISources();
                                               }));
        mObservations.push_back(center.observe(modelnotification::kMidiSourceChanged, nullptr,
                                               [this](const korvo::app::Notification& n) {
                                                   handleMidiSourceChanged(n.object);
                                               }));
        mObservations.push_back(center.observe(kMidiSetupConfigurationChangedNotification, nullptr,
                                               [this](const korvo::app::Notification&) { refreshMIDISources(); }));
        // handleTrackRemoved and handleBusAdded serve both tabs, so one registration is enough
        // whichever tab went live first. A second one would make each handler run twice for one
        // event.
        if (!mAudioPrepared) {
            // The audio tab observes these itself while it is live.
            mObservations.push_back(center.observe(modelnotification::kTrackWillBeRemoved, nullptr,
                                                   [this](const korvo::app::Notification& n) {
                                                       handleTrackRemoved(n.object);
                                                   }));
            mObservations.push_back(center.observe(kDocumentBusAddNotification, nullptr,
                                                   [this](const korvo::app::Notification& n) {
                                                       handleBusAdded(n);
                                                   }));
        }
        midiSourceOutline->reloadData();
        // The count is tested before it is raised: the first live tab sees 0 and installs the
        // callback, a second sees 1 and leaves it. cleanupView is the counterpart and must run
        // once for each raise, which mMidiPrepared ensures.
        if (gLiveMidiTabs++ == 0)
            CAEMIDIControllerList::Get().SetSetupChangedCallback(&StudioDrawerController::MIDISetupChangedCallback);
        buildMIDIData();
        mMidiPrepared = true;
        return;
    }
    if (mAudioPrepared)
        return;
    initializeAudioTab();
    // The session tells which device is in use and whether input is needed. Without one the tab
    // stays unprepared, with no observers registered, so a later call starts again from here.
    MasterBus* master = doc->firstMasterBus();
    CAESession* session = master ? master->getSession() : nullptr;
    if (!session)
        return;
    korvo::shell::DevicePaneController::populatePopupWithCurrentDeviceList(*audioDevicePopup, session->UsesDeviceInput());
    const bool hasDevice = korvo::shell::DevicePaneController::numberOfDeviceItems(*audioDevicePopup) > 0;
    // Without a device to offer the tab says so and stays unprepared, so that
    // showing it again looks afresh.
    noDeviceText->setVisible(!hasDevice);
    audioControls->setVisible(hasDevice);
    if (!hasDevice) {
        korvo::core::systemLog("%s", kNoOutputDeviceMessage);
        return;
    }
    selectDeviceItem(session->GetOutputDevice());
    // Must be set before the listeners and texts below, because updateAudioData reads the device
    // from this field and does nothing while it is noDevice.
    mCurrentDeviceID = session->GetOutputDevice();
    addListenersForDeviceWithID(mCurrentDeviceID);
    updateAudioData();
    refreshChannelView();
    adjustChannelViewPositions();
    // Observers and the prepared flag come last, after the final early return. A tab that could
    // not be filled therefore has nothing registered that a second attempt would double.
    observeAudioTab();
    mAudioPrepared = true;
}

void StudioDrawerController::observeAudioTab()
{
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    // One observer for each of the two channel views, with the view as the object;
    // handleChannelMoved compares that object to tell inputs from outputs.
    for (const void* view : {static_cast<const void*>(inputChannelView), static_cast<const void*>(outputChannelView)})
        mObservations.push_back(center.observe(kAudioTrackConfigChangedNotification, view,
                                               [this](const korvo::app::Notification& n) {
                                                   handleChannelMoved(n.object);
                                               }));
    // Comes for tracks and buses of any document, so the handler first checks that the object
    // belongs to this one.
    mObservations.push_back(center.observe(modelnotification::kTrackNeedsUpdate, nullptr,
                                           [this](const korvo::app::Notification& n) {
                                               handleExternalTrackChannelMoved(n.object);
                                           }));
    if (!mMidiPrepared) {
        // The MIDI tab observes these itself while it is live.
        mObservations.push_back(center.observe(kDocumentBusAddNotification, nullptr,
                                               [this](const korvo::app::Notification& n) { handleBusAdded(n); }));
        mObservations.push_back(center.observe(modelnotification::kTrackWillBeRemoved, nullptr,
                                               [this](const korvo::app::Notification& n) {
                                                   handleTrackRemoved(n.object);
                                               }));
    }
}

// Shows the given device in the popup without changing the document. A device that is not in the
// list, for example one that has gone, falls back to the name stored in the master bus, or to an
// empty title if there is none.
void StudioDrawerController::selectDeviceItem(korvo::device::DeviceID device)
{
    const int index = audioDevicePopup->indexOfItemWithRepresentedObject(std::uint32_t(device));
    if (index >= 0)
        audioDevicePopup->selectItemAtIndex(index);
    else if (MasterBus* master = document() ? document()->firstMasterBus() : nullptr)
        audioDevicePopup->selectItemWithTitle(master->deviceName().value_or(std::string()));
}

const korvo::ui::ActionTable* StudioDrawerController::actionTable() const
{
    // Built once on the first request and shared by all panes, since it holds only the method and
    // no object.
    static const korvo::ui::ActionTable table(nullptr,
                                              {korvo::ui::action("changeDevice:", &StudioDrawerController::changeDevice)});
    return &table;
}

// Moves the document to the device chosen in the popup. The pane's own state (current device,
// listeners, views) changes only after the move has succeeded, so a failure needs no more than the
// popup set back. Choosing the present device again does nothing.
void StudioDrawerController::changeDevice(const korvo::ui::Sender&)
{
    TrackDocument* doc = document();
    MasterBus* master = doc ? doc->firstMasterBus() : nullptr;
    const korvo::device::DeviceID chosen = korvo::shell::DevicePaneController::deviceOfItem(audioDevicePopup->selectedItem());
    if (!master || chosen == korvo::device::noDevice || chosen == mCurrentDeviceID)
        return;
    // The state is remembered because the session is stopped for the change. It is started again
    // before the status is looked at, so that a failed change also leaves a playing document
    // playing.
    const bool wasRunning = master->isRunning();
    if (wasRunning)
        doc->stopSession();
    const korvo::Status status = KRVMasterBusView::changeMasterBusDeviceID(chosen, *master);
    if (wasRunning)
        doc->startSession();
    if (status != 0) {
        // The document still plays on the old device: so does the pane.
        const std::string wanted = audioDevicePopup->titleOfSelectedItem();
        // The wanted title has to be read before this line, since the popup shows the old device
        // afterwards and the alert names both.
        selectDeviceItem(mCurrentDeviceID);
        korvo::ui::Alert alert;
        alert.style = korvo::ui::Alert::Style::warning;
        alert.messageText = korvo::app::localizedFormat("The document could not be moved to \"%@\".", {wanted});
        alert.informativeText = korvo::app::localizedFormat(
            "It goes on playing on \"%@\". The device may be in use or gone (error %@).",
            {master->deviceName().value_or(std::string()), std::to_string(status)});
        alert.buttons = {korvo::app::localizedString("OK")};
        korvo::ui::Presenter::current().runAlert(alert);
        return;
    }
    // The field must still hold the old device here: removeListenersForDeviceWithID ignores an ID
    // that is not the one listened to.
    removeListenersForDeviceWithID(mCurrentDeviceID);
    mCurrentDeviceID = chosen;
    addListenersForDeviceWithID(mCurrentDeviceID);
    // Reached only after a successful move, so a refused device does not mark the document as
    // changed.
    master->dirtyDocument();
    refreshChannelView();
    adjustChannelViewPositions();
    updateAudioData();
}

// Listens to the properties shown as text, and to the I/O cycle usage, on one device at a time.
// Any earlier listeners are removed first; if the new device can't be found, none are left and
// mListenedDevice stays noDevice.
void StudioDrawerController::addListenersForDeviceWithID(korvo::device::DeviceID id)
{
    removeListenersForDeviceWithID(mListenedDevice);
    auto device = korvo::device::DeviceSystem::shared().device(id);
    if (!device)
        return;
    // The guard's state is copied into each callback, so that the check still has something to
    // read when a callback comes after this object has gone.
    auto state = mGuard.state();
    for (korvo::device::Property property : {korvo::device::Property::nominalSampleRate,
                                             korvo::device::Property::bufferFrameSize,
                                             korvo::device::Property::ioCycleUsage}) {
        const korvo::device::ListenerID listener =
            device->addPropertyListener(property, [this, state](korvo::device::DeviceID, korvo::device::Property) {
                // Queued, never waited for; dropped once the pane has gone.
                korvo::app::performOnMainThread([this, state] {
                    korvo::app::LifetimeGuard::runIfValid(state, [this] { updateAudioData(); });
                });
            });
        // A registration that failed gives an empty ID, which is not kept; the other properties
        // are still listened to.
        if (listener)
            mDeviceListeners.push_back(listener);
    }
    // Remembered apart from mCurrentDeviceID, because the listener IDs belong to this device and
    // have to be given back to it.
    mListenedDevice = id;
}

// Does nothing unless `id` is the device being listened to, so it may be called twice or before
// any listener was added. If the device has left the system there is nothing to unregister from,
// but the stored IDs are cleared all the same.
void StudioDrawerController::removeListenersForDeviceWithID(korvo::device::DeviceID id)
{
    if (id == korvo::device::noDevice || id != mListenedDevice)
        return;
    if (auto device = korvo::device::DeviceSystem::shared().device(id))
        for (korvo::device::ListenerID listener : mDeviceListeners)
            device->removePropertyListener(listener);
    mDeviceListeners.clear();
    mListenedDevice = korvo::device::noDevice;
}

// Takes both tabs out of service; a later prepareView starts afresh. Calling it again is harmless
// to the shared count because each part runs only while its prepared flag is set.
void StudioDrawerController::cleanupView()
{
    // The list holds the observers of both tabs, and some were registered by one tab on behalf of
    // the other. It can only be dropped whole, which is why both tabs are made unprepared below.
    mObservations.clear();
    if (mMidiPrepared) {
        // The last live tab to go, the one that brings the count from 1 to 0, clears the callback.
        // Exists() is asked before Get() so that the list is used only if it is there.
        if (--gLiveMidiTabs == 0 && CAEMIDIControllerList::Exists())
            CAEMIDIControllerList::Get().SetSetupChangedCallback(nullptr);
        // With the sources gone the reload below falls back to the single "Looking for MIDI
        // Sources..." row, so the outline lets go of the rows just freed.
        mMidiSources.reset();
        mEndPoints.reset();
        midiSourceOutline->reloadData();
        mMidiPrepared = false;
    }
    if (mAudioPrepared) {
        removeListenersForDeviceWithID(mCurrentDeviceID);
        mAudioPrepared = false;
    }
}

// One-time settings of the two channel views. Input rows may share a device channel, output rows
// may not. The box for unused channels stays hidden until refreshChannelView has given the views a
// profile.
void StudioDrawerController::initializeAudioTab()
{
    if (mAudioInitialized)
        return;
    mAudioInitialized = true;
    inputChannelView->setViewInput(true);
    inputChannelView->setAllowChannelOverlap(true);
    inputChannelView->setShowUnusedChannelBox(false);
    outputChannelView->setViewInput(false);
    outputChannelView->setAllowChannelOverlap(false);
    outputChannelView->setShowUnusedChannelBox(false);
    outputChannelView->setAllowChannelMovement(true);
}

namespace {
// The i-th audio input bus of the document (counting audio input buses only).
AudioInputBus* audioInputBus(const DocumentData& data, std::int64_t i)
{
    // The && keeps i from being counted down for other kinds of bus. With MIDI, audio A, MIDI,
    // audio B and i = 1, A lowers i to 0 and B is returned. An index past the last audio bus, or a
    // negative one, gives null.
    for (const auto& bus : data.inputBuses())
        if (auto* audio = dynamic_cast<AudioInputBus*>(bus.get()); audio && i-- == 0)
            return audio;
    return nullptr;
}
} // namespace

// Loads both channel views from the document. The outputs are the master bus's own profile; the
// inputs have no single profile in the document, so one is put together here from the audio input
// buses. Without a master bus the views keep what they show.
void StudioDrawerController::refreshChannelView()
{
    TrackDocument* doc = document();
    MasterBus* master = doc ? doc->firstMasterBus() : nullptr;
    if (!master)
        return;
    std::shared_ptr<AudioDeviceProfile> outputs = master->profile();
    // A new profile for the same audio unit, emptied of its input tracks so that only the
    // document's buses fill it. Without an output profile the unit ID is 0.
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(outputs ? outputs->audioUnitID() : 0);
    inputs->removeTracksForInput(true);
    // Ends when audioInputBus runs out of buses and answers null. Each bus gives its first input
    // track, in document order, and a bus without a profile or an input track adds no row.
    for (std::int64_t i = 0; AudioInputBus* bus = audioInputBus(doc->data(), i); ++i)
        if (auto profile = bus->profile(); profile && profile->numTracks(true) > 0)
            inputs->addTrack(profile->trackConfigAtIndex(0, true), true);
    inputChannelView->editProfile(inputs, true);
    if (outputs)
        outputChannelView->editProfile(outputs, false);
    inputChannelView->setShowUnusedChannelBox(true);
    outputChannelView->setShowUnusedChannelBox(true);
    outputChannelView->setAllowChannelMovement(true);
}

// To be called after refreshChannelView, because the frame height it reads follows from the
// profile just loaded. Fixing the height is also what tells the scroller how tall it should be.
void StudioDrawerController::adjustChannelViewPositions()
{
    // The column stacks titles, views and buttons; each view keeps the height
    // its profile gives it, and scrolls in its place when the tab is shorter
    // than the column.
    for (MultitrackAudioChannelSelectionView* v : {inputChannelView, outputChannelView})
        v->setFixedHeight(int(v->frame().size.height));
    mView->update();
}

void StudioDrawerController::toggleLinkPairs() { outputChannelView->setLinkedOutputChannels(linkPairsButton->isChecked()); }

// Inputs and outputs are treated differently: a moved output row only enables the Apply button,
// while a moved input row is written to its bus at once.
void StudioDrawerController::handleChannelMoved(const void* view)
{
    if (view == outputChannelView) {
        // Nothing reaches the engine until the user applies.
        applyChannelChangesButton->setEnabled(true);
        return;
    }
    TrackDocument* doc = document();
    if (view != inputChannelView || !doc)
        return;
    // The selected row serves twice, as the position among the audio input buses and as the index
    // of the track in the edited profile. Both lookups are checked, so a row without a counterpart
    // changes nothing.
    const std::int64_t i = inputChannelView->selectedTrack();
    AudioInputBus* bus = audioInputBus(doc->data(), i);
    auto profile = inputChannelView->currentProfile();
    if (!bus || !profile || i >= profile->numTracks(true))
        return;
    auto track = std::dynamic_pointer_cast<AudioInputTrack>(bus->trackAtIndex(0));
    auto config = profile->trackConfigAtIndex(i, true);
    if (!track || !config)
        return;
    // The notification goes out only if the track reports that it took the new channels.
    if (track->moveTrackToChannel(config->getStartChannel(), config->numChannels()))
        korvo::app::NotificationCenter::defaultCenter().post(kAudioTrackChannelAssignmentChangedNotification,
                                                             track.get());
}

// Sends the edited output layout to the device. The button goes off first, so it also stays off
// when the change fails and the old layout is shown again.
void StudioDrawerController::applyChannelChanges()
{
    applyChannelChangesButton->setEnabled(false);
    TrackDocument* doc = document();
    MasterBus* master = doc ? doc->firstMasterBus() : nullptr;
    auto profile = outputChannelView->currentProfile();
    if (!master || !profile)
        return;
    // As with a device change, the session is stopped around the update and started again whatever
    // the result.
    const bool wasRunning = master->isRunning();
    if (wasRunning)
        doc->stopSession();
    // The channels of all output tracks in one flat list, track after track. Two stereo tracks on
    // channels 0, 1 and 4, 5 give 0, 1, 4, 5, so the order of the configs decides which track gets
    // which channels.
    std::vector<std::int32_t> channels;
    for (const auto& config : profile->configs(false))
        for (std::int64_t c : config->channels())
            channels.push_back(std::int32_t(c));
    const korvo::Status status = master->updateDeviceChannels(channels);
    // Each output track announces its new channels, still before the session starts again.
    if (status == 0)
        for (std::int64_t k = 0; k < profile->numTracks(false); ++k)
            if (auto track = master->trackAtIndex(k))
                korvo::app::NotificationCenter::defaultCenter().post(kAudioTrackChannelAssignmentChangedNotification,
                                                                     track.get());
    if (wasRunning)
        doc->startSession();
    if (status != 0) {
        // The outputs keep the channels they had: the pane shows them again.
        korvo::core::systemLog("The output channels could not be changed: %ld", long(status));
        // The view still holds the user's edit, so it has to be loaded from the document again to
        // show what is really in use.
        refreshChannelView();
        adjustChannelViewPositions();
        korvo::ui::Alert alert;
        alert.style = korvo::ui::Alert::Style::warning;
        alert.messageText = korvo::app::localizedString("The output channels could not be changed.");
        alert.informativeText = korvo::app::localizedFormat(
            "The outputs keep the device channels they had (error %@).", {std::to_string(status)});
        alert.buttons = {korvo::app::localizedString("OK")};
        korvo::ui::Presenter::current().runAlert(alert);
        return;
    }
    // Only a layout that was accepted marks the document as changed.
    master->dirtyDocument();
}

// Reloads the channel views when a track or master bus was changed outside this pane.
void StudioDrawerController::handleExternalTrackChannelMoved(const void* object)
{
    TrackDocument* doc = document();
    // The null check matters for the comparison below: a document without a master bus would
    // otherwise match a notification without an object.
    if (!doc || !object)
        return;
    // Counts as this document's if it is the first master bus or a track of one of the audio input
    // buses; tracks of MIDI input buses have no row in these views and are passed over.
    bool ours = object == doc->firstMasterBus();
    for (const auto& bus : doc->data().inputBuses())
        if (dynamic_cast<AudioInputBus*>(bus.get()))
            for (const auto& t : bus->tracks())
                ours = ours || t.get() == object;
    if (ours) {
        refreshChannelView();
        adjustChannelViewPositions();
    }
}

// Called when the device is set or changed, and from the queued property callbacks, so it reads
// the device afresh each time instead of taking values from the notification.
void StudioDrawerController::updateAudioData()
{
    if (mCurrentDeviceID == korvo::device::noDevice)
        return;
    sampleRateText->setText(QString::fromStdString(DeviceSampleRateText(mCurrentDeviceID)));
    framesText->setText(QString::fromStdString(DeviceBufferSizeText(mCurrentDeviceID)));
}

// One-time settings of the outline: the cell that draws the colour beside the name, and dragging
// of several rows at once. The type registered here is the one writeItems declares.
void StudioDrawerController::initializeMIDITab()
{
    if (mMidiInitialized)
        return;
    mMidiInitialized = true;
    midiSourceOutline->setCell(kSourcesColumn, new ColorAndTextCell());
    midiSourceOutline->registerForDraggedTypes({kStudioMidiEndpointPboardType});
    midiSourceOutline->setDraggingSourceOperationMask(korvo::ui::drag::move);
    midiSourceOutline->setAllowsMultipleSelection(true);
}

// --- MIDI model

void StudioDrawerController::MIDISetupChangedCallback()
{
    // A static function without access to any pane, so it reaches them through the notification
    // centre; each live MIDI tab observes this and rebuilds.
    korvo::app::NotificationCenter::defaultCenter().post(kMidiSetupConfigurationChangedNotification);
}

void StudioDrawerController::appendItem(const std::string& key, std::unique_ptr<FedItem> item)
{
    (*mEndPoints)[key].push_back(std::move(item));
}

// Builds the outline's model from nothing: the source rows first, then every fed item filed under
// the key of its source. It does not clear the outline's old rows in between, so the reload near
// the end must follow before the outline is used again.
void StudioDrawerController::buildMIDIData()
{
    TrackDocument* doc = document();
    if (!doc)
        return;
    // The outline knows its rows by address. Each item is therefore allocated by itself, so that
    // its address stays the same while the vector grows.
    mMidiSources = std::make_unique<std::vector<std::unique_ptr<SourceItem>>>();
    // An item without a profile is the "None" row. The order made here is the order shown: None,
    // Any, then the available endpoints.
    mMidiSources->push_back(std::make_unique<SourceItem>());
    mMidiSources->push_back(std::make_unique<SourceItem>(SourceItem{MidiEndpointProfile::initWithAny(), {}}));
    for (auto& profile : AppDeviceManager::availableMIDIEndpoints())
        mMidiSources->push_back(std::make_unique<SourceItem>(SourceItem{profile, {}}));
    mEndPoints = std::make_unique<std::map<std::string, std::vector<std::unique_ptr<FedItem>>>>();

    const DocumentData& data = doc->data();
    for (const auto& bus : data.inputBuses()) {
        // A MIDI input bus is filed under its source and, like other buses, scanned for MIDI
        // effects. The order of the tests matters: "Any" and "None" are settled before the
        // endpoint number is looked at.
        if (auto* midi = dynamic_cast<MidiInputBus*>(bus.get())) {
            std::string key;
            if (midi->endpointIsAny())
                key = kAnyKey;
            else if (midi->endpointIsNone())
                key = kNoneKey;
            else if (midi->endpoint() != 0)
                key = keyOfEndpoint(midi->endpoint());
            else
                continue; // a source never found: neither the bus nor its inserts
            auto item = std::make_unique<FedItem>();
            item->bus = midi;
            appendItem(key, std::move(item));
        }
        // Runs for audio input buses as well, since their tracks can carry MIDI effects among the
        // inserts.
        scanInsertsForMidiEffectsInBus(*bus);
    }
    for (const auto& bus : data.sendBuses())
        scanInsertsForMidiEffectsInBus(*bus);
    if (MasterBus* master = data.masterBusAtIndex(0))
        scanInsertsForMidiEffectsInBus(*master);
    // The new rows must be in the outline before any of them can be expanded.
    midiSourceOutline->reloadData();
    restoreExpandedItems();
}

// Opens the rows whose keys the document has stored. It goes by key because the items are new
// objects after each rebuild. Rows without children are left closed, but their keys stay stored
// and count again once something feeds them.
void StudioDrawerController::restoreExpandedItems()
{
    DocumentData::ExpandedItems* expanded = document() ? document()->data().expandedItems() : nullptr;
    if (!expanded || !mMidiSources)
        return;
    for (const auto& source : *mMidiSources)
        if (std::find(expanded->begin(), expanded->end(), source->key()) != expanded->end()
            && numberOfChildren(source.get()) > 0)
            midiSourceOutline->expandItem(source.get());
}

// Throws the model away and builds it again, so every item pointer taken before this call is stale
// afterwards. It does nothing for a MIDI tab that is not live and has no sources loaded.
void StudioDrawerController::refreshMIDISources()
{
    if (!mMidiPrepared && !mMidiSources)
        return;
    mMidiSources.reset();
    mEndPoints.reset();
    buildMIDIData();
}

// Files each valid music-effect insert of the bus under the source that feeds it. Needs the map
// that buildMIDIData has just made, and returns without it.
void StudioDrawerController::scanInsertsForMidiEffectsInBus(Bus& bus)
{
    if (!mEndPoints)
        return;
    for (const auto& track : bus.tracks()) {
        const std::int64_t n = track->insertEffectsCount();
        for (std::int64_t j = 0; j < n; ++j) {
            CAAudioUnit* unit = track->insertEffectAtIndex(j);
            if (!unit || !unit->IsValid() || unit->Desc().componentType != korvo::au::componentType::musicEffect)
                continue;
            bool isAny = false;
            bool isNone = false;
            // The flags are looked at before the returned controller. An effect with no
            // controller, or one whose source is 0, ends up under "None" and so stays visible and
            // can be dragged to another source.
            CAEMIDIController* source =
                CAEMIDIControllerList::Get().FindSourceOfUnit(unit->GetAudioUnit(), &isAny, &isNone);
            std::string key = kNoneKey;
            if (isAny)
                key = kAnyKey;
            else if (source && source->GetSource() != 0)
                key = keyOfEndpoint(source->GetSource());
            auto item = std::make_unique<FedItem>();
            // The effect is remembered as a track and a position, and objectValue looks the unit
            // up again for each display. The position holds only until the inserts change, hence
            // the rebuild on kMIDIEffectChanged.
            item->effect = std::make_unique<KRVEffectIdentifier>(track.get(), j);
            appendItem(key, std::move(item));
        }
    }
}

// Describes an insert by positions, which acceptDrop can check against the document. The second
// insert on the third track of the first send bus becomes Type "Send", Bus 0, Track 2, Effect 1.
// Without a document or an owning bus the dictionary stays empty, and acceptDrop refuses it for
// its missing entries.
Ref<Dictionary> StudioDrawerController::writeEffectIdentifierToDictionary(const KRVEffectIdentifier& effect) const
{
    auto dict = MutableDictionary::create();
    TrackDocument* doc = document();
    Bus* bus = effect.track() ? effect.track()->ownerBus() : nullptr;
    if (!doc || !bus)
        return dict;
    const char* type = dynamic_cast<InputBus*>(bus) ? kBusTypeInput
                       : dynamic_cast<SendBus*>(bus) ? kBusTypeSend
                                                     : kBusTypeOutput;
    dict->set("Type", korvo::core::String::create(type));
    dict->set("Bus", Number::fromSInt64(doc->indexOfBus(*bus)));
    dict->set("Track", Number::fromSInt64(bus->columnOfTrack(effect.track())));
    dict->set("Effect", Number::fromSInt64(effect.effectIndex()));
    return dict;
}

const std::vector<std::unique_ptr<StudioDrawerController::FedItem>>*
StudioDrawerController::itemsForKey(const std::string& key) const
{
    // Null means no children, whether the model is not built or nothing is filed under the key.
    // find is used rather than [], which would add an empty entry.
    if (!mEndPoints)
        return nullptr;
    const auto it = mEndPoints->find(key);
    return it == mEndPoints->end() ? nullptr : &it->second;
}

const StudioDrawerController::SourceItem* StudioDrawerController::sourceItemWithKey(const std::string& key) const
{
    if (!mMidiSources)
        return nullptr;
    for (const auto& s : *mMidiSources)
        if (s->key() == key)
            return s.get();
    return nullptr;
}

// --- outline

const StudioDrawerController::SourceItem* StudioDrawerController::sourceOf(Item item) const
{
    // Tells whether an outline item is a source row. The item is only an address, so it is
    // compared with the known rows and not read; null means the root, a fed item or something no
    // longer in the model.
    if (!item)
        return nullptr;
    if (item == &mLookingItem || item == &mNoSourcesItem)
        return static_cast<const SourceItem*>(item);
    if (mMidiSources)
        for (const auto& s : *mMidiSources)
            if (s.get() == item)
                return s.get();
    return nullptr;
}

const StudioDrawerController::FedItem* StudioDrawerController::fedOf(Item item) const
{
    // The counterpart of sourceOf for the rows beneath a source. It searches all keys, because the
    // item alone does not say which source it is filed under.
    if (!item || !mEndPoints)
        return nullptr;
    for (const auto& [key, items] : *mEndPoints)
        for (const auto& i : items)
            if (i.get() == item)
                return i.get();
    return nullptr;
}

const std::vector<std::unique_ptr<StudioDrawerController::FedItem>>*
StudioDrawerController::childrenOf(const SourceItem& source) const
{
    // A message row would answer "None" as its key and so show the children of the real "None" row
    // beneath it.
    if (!source.message.empty())
        return nullptr;
    return itemsForKey(source.key());
}

// A null item stands for the root. It answers 1 when there are no sources, to make room for the
// message row that child() then supplies; the two methods must agree on this.
int StudioDrawerController::numberOfChildren(Item item)
{
    if (!item)
        return mMidiSources && !mMidiSources->empty() ? int(mMidiSources->size()) : 1;
    const SourceItem* source = sourceOf(item);
    const auto* children = source ? childrenOf(*source) : nullptr;
    return children ? int(children->size()) : 0;
}

// Before the model is built the root's child is the "Looking" row, with an empty list it is the
// "No MIDI Sources" row. An index out of range gives null.
Item StudioDrawerController::child(int index, Item item)
{
    if (!item) {
        if (!mMidiSources)
            return &mLookingItem;
        if (mMidiSources->empty())
            return &mNoSourcesItem;
        return index >= 0 && index < int(mMidiSources->size()) ? (*mMidiSources)[std::size_t(index)].get() : nullptr;
    }
    const SourceItem* source = sourceOf(item);
    const auto* children = source ? childrenOf(*source) : nullptr;
    if (!children || index < 0 || index >= int(children->size()))
        return nullptr;
    return (*children)[std::size_t(index)].get();
}

// A row is either a source or a fed item, so the second search is made only when the first finds
// nothing.
QVariant StudioDrawerController::objectValue(const std::string& column, Item item)
{
    const SourceItem* source = sourceOf(item);
    const FedItem* fed = source ? nullptr : fedOf(item);
    if (column == kStatusColumn) {
        // Only a source whose profile reports it as not online reads "Offline"; the "None" row has
        // no profile and is left out of the test.
        if (source && source->message.empty() && source->profile && !source->profile->isOnline())
            return QStringLiteral("Offline");
        return QStringLiteral("Online");
    }
    if (source) {
        if (!source->message.empty())
            return QString::fromStdString(source->message);
        const std::string name =
            source->profile ? source->profile->endpointName().value_or(std::string()) : std::string(kNoneKey);
        // The name carries the number of fed items: "Keys" with none, "Keys (1 item)" with one,
        // "Keys (3 items)" with three.
        const int n = numberOfChildren(item);
        if (n == 0)
            return QString::fromStdString(name);
        if (n == 1)
            return QString::fromStdString(name + " (1 item)");
        return QString::fromStdString(name + " (" + std::to_string(n) + " items)");
    }
    // A bus is shown under the name of its first track, or with empty text if it has none.
    if (fed && fed->bus) {
        auto track = fed->bus->trackAtIndex(0);
        return QString::fromStdString(track ? track->name().value_or(std::string()) : std::string());
    }
    if (fed && fed->effect) {
        Track* track = fed->effect->track();
        CAAudioUnit* unit = track ? track->insertEffectAtIndex(fed->effect->effectIndex()) : nullptr;
        const std::string insert = unit ? track->nameOfInsertEffect(*unit).value_or(std::string()) : std::string();
        return QString::fromStdString(track->name().value_or(std::string()) + ":" + insert);
    }
    return {};
}

// Message rows and offline sources are greyed with the palette's disabled colour. Fed items and
// the "None" row get no colour from here.
std::optional<QColor> StudioDrawerController::textColor(const std::string&, Item item)
{
    const SourceItem* source = sourceOf(item);
    if (!source)
        return std::nullopt;
    const QColor disabled = mView->palette().color(QPalette::Disabled, QPalette::WindowText);
    if (!source->message.empty())
        return disabled;
    if (source->profile)
        return source->profile->isOnline() ? mView->palette().color(QPalette::Active, QPalette::WindowText)
                                           : disabled;
    return std::nullopt;
}

std::optional<QColor> StudioDrawerController::cellColor(const std::string& column, Item item)
{
    if (column != kSourcesColumn)
        return std::nullopt;
    const FedItem* fed = fedOf(item);
    if (!fed)
        return std::nullopt;
    if (fed->bus)
        return korvo::ui::toQt(fed->bus->color());
    // Safe to follow without a check because buildMIDIData and the insert scan give every fed item
    // either a bus or an effect, and the bus case has returned above.
    return fed->effect->color();
}

// Stores the row's key in the document, so that restoreExpandedItems can open it again after a
// rebuild. The list is made when the first row is opened.
void StudioDrawerController::itemDidExpand(Item item)
{
    const SourceItem* source = sourceOf(item);
    TrackDocument* doc = document();
    if (!source || !source->message.empty() || !doc)
        return;
    DocumentData& data = doc->data();
    if (!data.expandedItems())
        data.setExpandedItems(std::make_unique<DocumentData::ExpandedItems>());
    auto* expanded = data.expandedItems();
    // A key already in the list is not added again; restoreExpandedItems opens rows whose keys are
    // there already.
    if (std::find(expanded->begin(), expanded->end(), source->key()) == expanded->end())
        expanded->push_back(source->key());
}

// Removes every copy of the key. The list itself stays, possibly empty, once it has been made.
void StudioDrawerController::itemDidCollapse(Item item)
{
    const SourceItem* source = sourceOf(item);
    TrackDocument* doc = document();
    if (!source || !doc || !doc->data().expandedItems())
        return;
    auto* expanded = doc->data().expandedItems();
    expanded->erase(std::remove(expanded->begin(), expanded->end(), source->key()), expanded->end());
}

// --- dragging

bool StudioDrawerController::writeItems(const std::vector<Item>& items, korvo::ui::Pasteboard& pasteboard)
{
    // Writes the dragged rows as a list in which a number is the position of a MIDI input bus and
    // a dictionary is an insert effect. No pointers go onto the pasteboard, so acceptDrop can
    // check each element against the document as it is then.
    TrackDocument* doc = document();
    if (!doc)
        return false;
    auto list = MutableArray::create();
    auto add = [&](const FedItem& fed) {
        if (fed.bus)
            list->append(Number::fromSInt64(doc->indexOfBus(*fed.bus)));
        else if (fed.effect)
            list->append(writeEffectIdentifierToDictionary(*fed.effect));
    };
    for (Item item : items) {
        if (const FedItem* fed = fedOf(item)) {
            // A fed row adds itself, a source row adds everything filed under it. Dragging "Any"
            // with three children thus moves all three.
            add(*fed);
        } else if (const SourceItem* source = sourceOf(item)) {
            if (const auto* children = childrenOf(*source))
                for (const auto& c : *children)
                    add(*c);
        }
    }
    // A source without children, or a message row, leaves nothing to move, so no drag begins.
    if (list->count() == 0)
        return false;
    pasteboard.declareTypes({kStudioMidiEndpointPboardType});
    return pasteboard.setPropertyList(kStudioMidiEndpointPboardType, *list);
}

korvo::ui::DragOperation StudioDrawerController::validateDrop(const korvo::ui::DraggingInfo& info, Item item, int)
{
    // Only from this outline, and only onto "None", "Any" or a source.
    if (info.source != midiSourceOutline->dragSourceObject())
        return korvo::ui::drag::none;
    // A fed row is not a source, so a drop on one is refused, as is a drop at the root or on a
    // message row.
    const SourceItem* source = sourceOf(item);
    if (!source || !source->message.empty())
        return korvo::ui::drag::none;
    return korvo::ui::drag::move;
}

// Gives the dragged buses and effects the source they were dropped on. It works in two passes: the
// first resolves every element and refuses the whole drop if one does not fit, the second makes
// the changes.
bool StudioDrawerController::acceptDrop(const korvo::ui::DraggingInfo& info, Item item, int childIndex)
{
    TrackDocument* doc = document();
    if (!doc || !info.pasteboard || validateDrop(info, item, childIndex) == korvo::ui::drag::none)
        return false;
    // Not null here, because validateDrop has just found the same item among the sources.
    const SourceItem* target = sourceOf(item);
    const Ref<korvo::core::Value> plist = info.pasteboard->propertyList(kStudioMidiEndpointPboardType);
    const auto* list = korvo::core::valueCast<korvo::core::Array>(plist.get());
    if (!list)
        return false;
    // Three cases come out of these two lines: "Any" sets toAny and no controller, "None" has no
    // profile and gives neither, and a real source gives its controller.
    const bool toAny = target->profile && target->profile->isAny();
    CAEMIDIController* controller = (target->profile && !toAny) ? target->profile->sourceController() : nullptr;
    const DocumentData& data = doc->data();

    // Every element is checked against the document before anything moves.
    std::vector<MidiInputBus*> buses;
    struct Unit {
        Track* track;
        CAAudioUnit* unit;
    };
    std::vector<Unit> units;
    for (std::size_t i = 0; i < list->count(); ++i) {
        const korvo::core::Value* v = list->at(i);
        if (const auto* n = korvo::core::valueCast<Number>(v)) {
            // A number outside the list of input buses gives no position, and a bus that is not a
            // MIDI input bus fails the cast; either refuses the drop.
            const auto position = n->integerIn(0, data.inputBusCount() - 1);
            auto* bus = position ? dynamic_cast<MidiInputBus*>(data.inputBusAtIndex(*position)) : nullptr;
            if (!bus)
                return false;
            buses.push_back(bus);
        } else if (const auto* d = korvo::core::valueCast<Dictionary>(v)) {
            const auto* type = d->get<korvo::core::String>("Type");
            const auto* busN = d->get<Number>("Bus");
            const auto* trackN = d->get<Number>("Track");
            const auto* effectN = d->get<Number>("Effect");
            if (!type || !busN || !trackN || !effectN)
                return false;
            const auto b = busN->integerIn(0, 4095);
            // Stays null for an unknown type or a number out of range. Track and unit then stay
            // null in turn, so the single check on the unit below covers every failed step.
            Bus* bus = nullptr;
            if (b && type->utf8() == kBusTypeInput)
                bus = data.inputBusAtIndex(*b);
            else if (b && type->utf8() == kBusTypeSend)
                bus = data.sendBusAtIndex(*b);
            else if (b && type->utf8() == kBusTypeOutput)
                bus = data.masterBusAtIndex(*b);
            const auto t = trackN->integerIn(0, 4095);
            auto track = (bus && t) ? bus->trackAtIndex(*t) : nullptr;
            const auto e = effectN->integerIn(0, 4095);
            CAAudioUnit* unit = (track && e) ? track->insertEffectAtIndex(*e) : nullptr;
            // The same test that scanInsertsForMidiEffectsInBus uses to list an insert. It also
            // catches a position that now holds another kind of unit.
            if (!unit || !unit->IsValid() || unit->Desc().componentType != korvo::au::componentType::musicEffect)
                return false;
            units.push_back({track.get(), unit});
        } else {
            return false;
        }
    }

    // `accepted` is set by a bus or an effect, `effectChanged` by effects alone, as only they need
    // the notification below. An effect that reports an error is passed over and the others keep
    // their change.
    bool accepted = false;
    bool effectChanged = false;
    for (MidiInputBus* bus : buses) {
        if (toAny)
            bus->changeMIDISourceToAny();
        else
            bus->changeMIDISource(controller);
        accepted = true;
    }
    for (const Unit& u : units)
        if (SetMIDIEffectSource(*u.unit, *u.track, controller, toAny) == 0) {
            accepted = true;
            effectChanged = true;
        }
    if (effectChanged) {
        auto userInfo = MutableDictionary::create();
        // The address serves purely as a mark by which this pane's own observer knows the
        // notification; other observers of it don't match and refresh.
        userInfo->set("sender", Number::fromUInt64(std::uint64_t(std::uintptr_t(this))));
        korvo::app::NotificationCenter::defaultCenter().post(modelnotification::kMIDIEffectChanged, doc, userInfo);
    }
    // Kept until the end because the rebuild frees the source rows, and with them the one `target`
    // points to.
    if (accepted)
        refreshMIDISources();
    return accepted;
}

// --- notifications

void StudioDrawerController::handleBusColorChange(const void* object)
{
    TrackDocument* doc = document();
    if (!doc || !object)
        return;
    // Only the drawing changes, so the rows are reloaded and not rebuilt. cellColor then asks the
    // bus for its new colour.
    for (const auto& b : doc->data().inputBuses())
        if (b.get() == object) {
            midiSourceOutline->reloadData();
            return;
        }
}

void StudioDrawerController::handleMidiSourceChanged(const void* object)
{
    TrackDocument* doc = document();
    if (!doc)
        return;
    // The notification may carry the document itself or one of its input buses; other documents'
    // changes are ignored.
    bool ours = object == doc;
    for (const auto& b : doc->data().inputBuses())
        ours = ours || b.get() == object;
    // Queued instead of done at once, because bus changes made inside acceptDrop may announce
    // themselves while it still uses the current rows. The guard drops the block if the pane goes
    // first.
    if (ours)
        korvo::app::performOnMainThread(mGuard, [this] { refreshMIDISources(); });
}

// Looks for the track in the input buses only and stops at the first match, so one removal queues
// one rebuild.
void StudioDrawerController::handleTrackRemoved(const void* object)
{
    TrackDocument* doc = document();
    if (!doc || !object)
        return;
    for (const auto& b : doc->data().inputBuses())
        for (const auto& t : b->tracks())
            if (t.get() == object) {
                // The bus is still in the document's list while its removal is
                // announced: the live tabs are rebuilt once it has left it.
                korvo::app::performOnMainThread(mGuard, [this] {
                    // The flags are read when the block runs and not when it is queued, since the
                    // pane may have been cleaned up in between.
                    if (mMidiPrepared)
                        refreshMIDISources();
                    if (mAudioPrepared) {
                        refreshChannelView();
                        adjustChannelViewPositions();
                    }
                });
                return;
            }
}

// Refreshes the tab that the new bus concerns, if it is live: the channel views for an audio input
// bus, the MIDI outline otherwise.
void StudioDrawerController::handleBusAdded(const korvo::app::Notification& n)
{
    if (n.object != document())
        return;
    const auto* value = n.userInfo ? n.userInfo->get<Number>("Bus") : nullptr;
    // The bus travels as its address in a number, so it is usable only while the notification is
    // being handled. Without that entry the pointer is null, the cast below fails and the MIDI tab
    // is the one refreshed.
    const Bus* bus = value ? reinterpret_cast<const Bus*>(std::uintptr_t(value->uint64())) : nullptr;
    if (dynamic_cast<const AudioInputBus*>(bus)) {
        if (mAudioPrepared) {
            refreshChannelView();
            adjustChannelViewPositions();
        }
    } else if (mMidiPrepared) {
        refreshMIDISources();
    }
}
