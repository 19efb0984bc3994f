/*
 * Shows and edits what feeds MIDI to one unit, with the engine's controller list as the sole
 * record of the routing: the pop-up and the channel cells are read from it and written back to it.
 * displayDataForAU comes first, as it sets the unit and track that the other methods need, fills
 * the controls, places the map view and subscribes to changes by peers. After that, a choice in
 * the pop-up or the matrix goes to the engine, and rebuildSourcePopup brings the controls back in
 * line when the pop-up opens or a peer announces a change.
 */
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MusicEffectEditor.h"

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/ChannelMatrix.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIEndpointPopup.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIParamCocoaUIView.h"
#include "Sources/AUInspector/InspectorStrings.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "platform/core/Log.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Window.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace ui = korvo::ui;
namespace mn = modelnotification;

namespace {


QString text(std::string_view key) { return QString::fromStdString(inspectorString(key)); }

// The static's initialiser adds the builder on the first call and later calls do nothing, so the
// constructor can call this each time. The builder takes its editor from the loader instead of
// capturing one, which lets one registration serve every editor.
void registerInterfaceFile()
{
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(MusicEffectEditor::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& e = file.owner<MusicEffectEditor>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility));
            window->setTitle(inspectorString("MIDI Effect Editor"));
            ui::View* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(10, 10, 10, 10);
            column->setSpacing(8);

            e.midiSourceBox = new QGroupBox(text("MIDI Source"), content);
            auto* sourceRow = new QHBoxLayout(e.midiSourceBox);
            e.midiSourcePopup = new ui::PopUpButton(e.midiSourceBox);
            e.midiSourcePopup->setMinimumWidth(220);
            e.midiSourcePopup->setTarget(&e);
            // The name is resolved through actionTable, so this string and the matrix's below must
            // match the entries there.
            e.midiSourcePopup->setAction("iaSourceSelected:");
            e.progressIndicator = new QProgressBar(e.midiSourceBox);
            // A range of 0 to 0 makes QProgressBar show a busy animation with no percentage.
            e.progressIndicator->setRange(0, 0);
            e.progressIndicator->setMaximumWidth(60);
            e.progressIndicator->hide();
            sourceRow->addWidget(e.midiSourcePopup);
            sourceRow->addWidget(e.progressIndicator);
            sourceRow->addStretch(1);
            column->addWidget(e.midiSourceBox);

            e.activeChannelBox = new QGroupBox(text("Active Channels"), content);
            auto* channelColumn = new QVBoxLayout(e.activeChannelBox);
            e.channelSelectBox = new QGroupBox(e.activeChannelBox);
            e.channelSelectBox->setFlat(true);
            auto* matrixRow = new QHBoxLayout(e.channelSelectBox);
            matrixRow->setContentsMargins(0, 0, 0, 0);
            e.channelMatrix = new ChannelMatrix(e.channelSelectBox);
            e.channelMatrix->setTarget(&e);
            e.channelMatrix->setAction("iaChannelSelected:");
            matrixRow->addWidget(e.channelMatrix);
            channelColumn->addWidget(e.channelSelectBox);
            column->addWidget(e.activeChannelBox);

            e.midiMapBox = new QGroupBox(text("Parameter MIDI Map"), content);
            // The box starts empty, but it needs this layout: displayDataForAU reaches it through
            // midiMapBox->layout() to put the map view in.
            auto* mapColumn = new QVBoxLayout(e.midiMapBox);
            mapColumn->setContentsMargins(4, 4, 4, 4);
            column->addWidget(e.midiMapBox, 1);
            column->addStretch(0);

            // The limits are the same two sizes that displayDataForAU switches between, 520 by 170
            // and 640 by 600. A larger size set there needs a larger limit here.
            window->setContentMinSize({MusicEffectEditor::kMinWidth, MusicEffectEditor::kMinHeight});
            window->setContentMaxSize({MusicEffectEditor::kMaxWidth, MusicEffectEditor::kMaxHeight});
            window->setContentSize({MusicEffectEditor::kMinWidth, MusicEffectEditor::kMinHeight});
            e.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

MusicEffectEditor::MusicEffectEditor() : WindowController(windowNibName()) { registerInterfaceFile(); }

MusicEffectEditor::~MusicEffectEditor()
{
    // Both callbacks capture this editor, so they are dropped before anything else of it is torn
    // down.
    mEffectChanged.reset();
    mWillPopUp.reset();
}

const ui::ActionTable* MusicEffectEditor::actionTable() const
{
    static const ui::ActionTable table(nullptr,
                                       {
                                           ui::action("iaSourceSelected:", &MusicEffectEditor::iaSourceSelected),
                                           ui::action("iaChannelSelected:", &MusicEffectEditor::iaChannelSelected),
                                       });
    return &table;
}

void MusicEffectEditor::windowDidLoad()
{
    // The pop-up is filled afresh each time it is about to open.
    mWillPopUp = korvo::app::NotificationCenter::defaultCenter().observe(
        ui::PopUpButton::willPopUpNotification, midiSourcePopup,
        [this](const korvo::app::Notification&) { rebuildSourcePopup(); });
}

void MusicEffectEditor::startProgress() { progressIndicator->show(); }
void MusicEffectEditor::stopProgress() { progressIndicator->hide(); }

// Can be called again for another unit: the old observation and map view are dropped before the
// new ones are made, and the window is resized to suit whether the new unit has a map.
void MusicEffectEditor::displayDataForAU(korvo::au::Unit* unit, Track& track)
{
    // Called for its effect: the outlets used below are null until the interface file has built
    // the window.
    window();
    mEditingAU = unit;
    mEditingTrack = &track;
    mEffectChanged.reset();

    startProgress();
    rebuildSourcePopup();

    // Deleting the widget also takes it out of the box's layout. The pointer is cleared because
    // the new unit may have no map view to replace it.
    delete mapView;
    mapView = nullptr;
    const korvo::core::Size boxSize{double(midiMapBox->width()), double(midiMapBox->height())};
    auto view = MIDIParamCocoaUI().uiViewForAudioUnit(unit, boxSize);
    ui::Window* w = window();
    // A view that has no MIDI map is not released from the local pointer, so it goes when this
    // method returns.
    if (view && view->implementsMIDIMap()) {
        view->setTag(MIDIParamCocoaUI::kMapViewTag);
        // Ownership passes to the box here: adding the widget to the layout makes it a child of
        // midiMapBox.
        mapView = view.release();
        midiMapBox->layout()->addWidget(mapView);
        midiMapBox->show();
        // (The column layout gives the channel box the map box's width.)
        w->setContentSize({kMaxWidth, kMaxHeight});
    } else {
        midiMapBox->hide();
        w->setContentSize({kMinWidth, kMinHeight});
    }
    stopProgress();

    // Worked out just as iaSourceSelected does for its post, so that editors of tracks in one
    // document hear each other. The two must stay alike.
    const void* document = track.ownerBus() ? track.ownerBus()->notificationDocument() : nullptr;
    mEffectChanged = korvo::app::NotificationCenter::defaultCenter().observe(
        mn::kMIDIEffectChanged, document, [this](const korvo::app::Notification& n) { handleSourceChanged(n); });
}

// Reads the unit's routing from the engine and shows it. Does nothing until a unit and a track are
// set, which matters because the pop-up's observer can call it too.
void MusicEffectEditor::rebuildSourcePopup()
{
    if (!mEditingAU || !mEditingTrack)
        return;
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    bool isAny = false, isNone = false;
    CAEMIDIController* source = list.FindSourceOfUnit(mEditingAU, &isAny, &isNone);
    // No controller and neither flag means that no entry holds the unit yet. It goes on the "none"
    // entry at channel index 0, which gives the matrix a cell to show; a failure is logged and the
    // controls are still filled.
    if (!source && !isAny && !isNone) {
        isNone = true;
        if (const korvo::Status s = list.AddUnitToNoSource(mEditingTrack->effectStrip(), mEditingAU, 0);
            s != korvo::status::ok)
            korvo::core::systemLog("Error mapping none to channel %ld: %ld", 0L, long(s));
    }
    // The pop-up is updated before the channels because updateChannelsForController reads the tag
    // of its selected item.
    MIDIEndpointPopup::updateMidiEndpointPopup(*midiSourcePopup, source ? source->GetSource() : 0, isAny);
    updateChannelsForController(source);
    MIDIEndpointPopup::markNoneAndSetToolTip(*midiSourcePopup);
}

// Selects the cells of the channels on which the unit listens. A given controller answers for
// itself, while the "any" and "none" entries are asked just when their item is selected. With
// "any" selected and the unit on its channels 0 and 9, cells 0 and 9 come on and the others go
// off. Without a unit the matrix is left with no cell selected.
void MusicEffectEditor::updateChannelsForController(CAEMIDIController* controller)
{
    channelMatrix->deselectAllCells();
    if (!mEditingAU)
        return;
    const CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    const ui::MenuItem* item = midiSourcePopup->selectedItem();
    const int tag = item ? item->tag() : 0;
    for (int i = 0; i < ChannelMatrix::kColumns; ++i) {
        channelMatrix->setCellEnabled(i, true);
        const auto channel = std::uint32_t(i);
        const bool on = (controller && controller->IsUnitActiveOnChannel(mEditingAU, channel)) ||
                        (tag == MIDIEndpointPopup::kAnyItemTag && list.IsUnitOnAnySourceChannel(mEditingAU, channel)) ||
                        (tag == MIDIEndpointPopup::kNoneItemTag && list.IsUnitOnNoSourceChannel(mEditingAU, channel));
        channelMatrix->selectCell(i, on);
    }
}

// Moves the unit to the source chosen in the pop-up, then tells peers, then refreshes its own
// channel cells.
void MusicEffectEditor::iaSourceSelected(const ui::Sender&)
{
    if (!mEditingAU || !mEditingTrack)
        return;
    const ui::MenuItem* item = midiSourcePopup->selectedItem();
    const int tag = item ? item->tag() : MIDIEndpointPopup::kNoneItemTag;
    // Stays null for both "none" and "any"; the last argument of SetMIDIEffectSource tells those
    // two apart. An item with tag 0 stands for one source, whose endpoint is looked up from its
    // profile.
    CAEMIDIController* controller = nullptr;
    if (tag == 0)
        if (const auto profile = MIDIEndpointPopup::profileOfSelectedItem(*midiSourcePopup))
            controller = CAEMIDIControllerList::Get().GetControllerForEndpoint(profile->endpoint());
    // Leaving here on failure keeps peers from being told of a change that did not happen.
    if (SetMIDIEffectSource(CAAudioUnit(mEditingAU), *mEditingTrack, controller,
                            tag == MIDIEndpointPopup::kAnyItemTag) != korvo::status::ok)
        return;

    auto info = korvo::core::MutableDictionary::create();
    // The editor's address serves purely as an identity: handleSourceChanged compares the number
    // and does not turn it back into a pointer.
    info->set(mn::kMIDIEffectChangedSenderKey, korvo::core::Number::fromUInt64(std::uintptr_t(this)));
    const void* document =
        mEditingTrack->ownerBus() ? mEditingTrack->ownerBus()->notificationDocument() : nullptr;
    korvo::app::NotificationCenter::defaultCenter().post(mn::kMIDIEffectChanged, document, info);

    // Needed here because this editor skips its own announcement and so gets no rebuild from it.
    updateChannelsForController(controller);
    MIDIEndpointPopup::markNoneAndSetToolTip(*midiSourcePopup);
}

// Brings the engine in line with the matrix by comparing every cell with the current mapping, so
// it need not know which cell was clicked. With channels 0 and 3 mapped and cells 0 and 5
// selected, 3 is removed, 5 is added and 0 is left alone.
void MusicEffectEditor::iaChannelSelected(const ui::Sender&)
{
    if (!mEditingAU || !mEditingTrack)
        return;
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    bool isAny = false, isNone = false;
    CAEMIDIController* source = list.FindSourceOfUnit(mEditingAU, &isAny, &isNone);
    // When a controller is found, the pop-up's item decides whether "any" or "none" applies;
    // otherwise the flags from the lookup stand.
    if (source) {
        const ui::MenuItem* item = midiSourcePopup->selectedItem();
        const int tag = item ? item->tag() : 0;
        isAny = tag == MIDIEndpointPopup::kAnyItemTag;
        isNone = tag == MIDIEndpointPopup::kNoneItemTag;
    }
    CAEffectStripBase* strip = mEditingTrack->effectStrip();
    for (int i = 0; i < ChannelMatrix::kColumns; ++i) {
        const auto channel = std::uint32_t(i);
        const bool selected = channelMatrix->isCellSelected(i);
        const bool mapped = (source && source->IsUnitActiveOnChannel(mEditingAU, channel)) ||
                            (isAny && list.IsUnitOnAnySourceChannel(mEditingAU, channel)) ||
                            (isNone && list.IsUnitOnNoSourceChannel(mEditingAU, channel));
        // Removal and addition test in the same order, "any", then the one source, then "none", so
        // a channel is taken off the same entry it would be added to.
        if (!selected && mapped) {
            if (isAny)
                list.RemoveUnitFromAllSources(mEditingAU, i);
            else if (source)
                source->RemoveActiveUnit(mEditingAU, channel);
            else
                list.RemoveUnitFromNoSource(mEditingAU, i);
        } else if (selected && !mapped) {
            korvo::Status s = korvo::status::ok;
            // Each branch picks the message that names its entry. All three take the zero-based
            // channel and then the status, both as long, which is what the log call below passes.
            const char* failure = nullptr;
            if (isAny) {
                s = list.AddUnitToAllSources(strip, mEditingAU, i);
                failure = "Error mapping any to channel %ld: %ld";
            } else if (source) {
                s = source->AddStripUnit(strip, mEditingAU, i);
                failure = "Error mapping channel %ld to AU: %ld";
            } else {
                s = list.AddUnitToNoSource(strip, mEditingAU, i);
                failure = "Error mapping none to channel %ld: %ld";
            }
            if (s != korvo::status::ok)
                korvo::core::systemLog(failure, long(i), long(s));
        }
    }
}

void MusicEffectEditor::handleSourceChanged(const korvo::app::Notification& notification)
{
    const auto* sender = notification.userInfo ? notification.userInfo->get<korvo::core::Number>(
                                                     mn::kMIDIEffectChangedSenderKey)
                                               : nullptr;
    if (!sender || sender->uint64() == std::uintptr_t(this))
        return;
    // The announcement does not say which unit changed, so the routing is read anew. An editor
    // whose unit was not touched finds the same source and shows it again.
    rebuildSourcePopup();
}
