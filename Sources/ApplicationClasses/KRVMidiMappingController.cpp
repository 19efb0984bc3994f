/*
 * Lists a document's MIDI mappings in a table, removes them or switches them between setting and
 * toggling, and follows a running MIDI learn. priv_getMappings asks the known controllers what
 * they map and builds the rows; unmap and map go the other way, using targetOf to turn a row back
 * into something the engine can address. Table rows, mMidiMappings and selectedRow_ share one
 * numbering, so a change of rows needs a table reload. selectedRow_ also remembers whose control
 * is highlighted. learning_ gives the single button its second use, cancelling the learn.
 */
#include "Sources/ApplicationClasses/KRVMidiMappingController.h"

#include "Sources/MixerView/Learn/HotMapLearn.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "Sources/MixerView/Learn/KRVStripLearn.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAESession.h"
#include "platform/app/Localization.h"
#include "platform/core/Log.h"
#include "platform/ui/Control.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

namespace korvo::shell {

namespace {

std::string localized(const char* text) { return app::localizedString(text); }

// The setting and toggling forms share a name, since the value column tells them apart. The text
// is passed through localized by the caller; an id without a name gives an empty string.
const char* stripEventName(std::uint32_t id)
{
    using namespace CAEMIDIAction;
    switch (id) {
    case kStripVolume: return "Volume";
    case kStripPan: return "Pan";
    case kStripMute:
    case kStripToggleMute: return "Mute";
    case kStripSolo:
    case kStripToggleSolo: return "Solo";
    default: return "";
    }
}

// Counterpart of stripEventName for the master bus's outputs, again with one name for both forms
// of mute.
const char* outputEventName(std::uint32_t id)
{
    using namespace CAEMIDIAction;
    switch (id) {
    case kOutputVolume: return "Volume";
    case kOutputMute:
    case kOutputToggleMute: return "Mute";
    case kOutputRecord: return "Record";
    default: return "";
    }
}

// Names the actions that belong to no strip or output; both start/stop forms read the same.
const char* transportEventName(std::uint32_t id)
{
    using namespace CAEMIDIAction;
    switch (id) {
    case kTempo: return "Clock Tempo";
    case kStartStop:
    case kToggleTransport: return "Start/Stop Clock";
    case kReturnToZero: return "Reset Clock";
    case kTapTempo: return "Clock Tap Tempo";
    default: return "";
    }
}

// A missing track and a track without a name both give an empty string.
std::string trackName(const Track* track) { return track ? track->name().value_or(std::string()) : std::string(); }

void registerInterfaceFile()
{
    // Registered once for the process; the function passed in builds the widgets for whichever
    // controller is being loaded.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(KRVMidiMappingController::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<KRVMidiMappingController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::titled));
            window->setContentSize({560, 300});
            auto* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            // Used for the layout and again for the window width below; the two must agree for the
            // table to fit.
            constexpr int kSideMargin = 14;
            column->setContentsMargins(kSideMargin, 12, kSideMargin, 12);
            column->setSpacing(8);
            owner.titleText = new QLabel(content);
            QFont bold = owner.titleText->font();
            bold.setBold(true);
            owner.titleText->setFont(bold);
            column->addWidget(owner.titleText);
            owner.mappingTable = new ui::TableView(content);
            struct Column {
                const char* identifier;
                const char* title;
                int width;
            };
            // The identifiers are the keys that objectValue, shouldEdit and setObjectValue compare
            // with, so a change here has to be made there too.
            static constexpr Column kColumns[] = {
                {"mapping", "Mapping", 200}, {"source", "Source", 130}, {"controller", "Message", 80},
                {"data", "Data", 80},        {"type", "Value", 50},
            };
            // The five widths add up to 540.
            int columnsWidth = 0;
            for (const Column& c : kColumns) {
                owner.mappingTable->addColumn(c.identifier, localized(c.title), c.width);
                columnsWidth += c.width;
            }
            owner.mappingTable->setUsesAlternatingRowBackgroundColors(true);
            // The table is as wide as its columns, with room for its frame and
            // a vertical scroll bar: no horizontal one.
            const QTreeView* tree = owner.mappingTable->treeView();
            // Frame and scroll bar sizes are asked of the widget and its style because they differ
            // between styles. With a frame of 1 and a bar of 16 the table is 540 + 2 + 16 = 558
            // wide, and the window 558 + 28 = 586.
            const int tableWidth = columnsWidth + 2 * tree->frameWidth() +
                                   tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
            // Replaces the provisional width set at the top, now that the table's width is known.
            window->setContentSize({double(tableWidth + 2 * kSideMargin), 300});
            column->addWidget(owner.mappingTable, 1);
            auto* bottom = new QHBoxLayout();
            owner.descriptionLabel = new QLabel(content);
            bottom->addWidget(owner.descriptionLabel, 1);
            owner.removeMappingButton = new QPushButton(QString::fromStdString(localized("Remove Mapping")), content);
            owner.removeMappingButton->setMinimumWidth(130);
            // The button sends this one action both for removing and for cancelling; removeMapping
            // tells the cases apart.
            ui::connectAction(owner.removeMappingButton, &QPushButton::clicked, &owner, "removeMapping:");
            bottom->addWidget(owner.removeMappingButton);
            column->addLayout(bottom);
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

KRVMidiMappingController::KRVMidiMappingController(TrackDocument& owner)
    : SecondaryWindowController(Kind::midiMappings, owner, windowNibName())
{
    // The interface has to be registered before loadWindow can find it. The remaining setup waits
    // for awakeFromInterfaceFile, which needs the outlets filled in.
    registerInterfaceFile();
    loadWindow();
}

KRVMidiMappingController::~KRVMidiMappingController()
{
    // The observers' functions hold this, so they are dropped before the rest of the object is
    // taken down.
    observations_.clear();
    if (mappingTable) {
        mappingTable->setTableDataSource(nullptr);
        mappingTable->setDelegate(nullptr);
    }
}

const ui::ActionTable* KRVMidiMappingController::actionTable() const
{
    static const ui::ActionTable table(ui::WindowController::actionTable(), {
        ui::action("removeMapping:", &KRVMidiMappingController::removeMapping),
    });
    return &table;
}

void KRVMidiMappingController::awakeFromInterfaceFile()
{
    window()->setLevel(ui::Window::Level::normal);
    handleDocumentNameChanged(owningDocument()->displayName());
    // The rows are read before the table gets its data source, so its first questions already find
    // them.
    priv_getMappings();
    mappingTable->setTableDataSource(this);
    mappingTable->setDelegate(this);
    mappingTable->deselectAll();
    removeMappingButton->setEnabled(false);
    auto& center = app::NotificationCenter::defaultCenter();
    // The object sent with this notification is taken to be the track, and its rows leave the
    // list.
    observations_.push_back(center.observe(modelnotification::kTrackWillBeRemoved, nullptr,
                                           [this](const app::Notification& n) {
                                               handleTrackRemoval(static_cast<const Track*>(n.object));
                                           }));
    observations_.push_back(
        center.observe(learn::kEndMIDIHotMapNotification, nullptr, [this](const app::Notification&) { handleEndHotMap(); }));
    observations_.push_back(center.observe(learn::kBeginMIDIHotMapNotification, nullptr,
                                           [this](const app::Notification&) { handleBeginHotMap(); }));
    // A cancelled learn ends like a completed one: the button returns to its normal use and the
    // rows are read again.
    observations_.push_back(center.observe(learn::kCancelMIDIHotMapNotification, nullptr,
                                           [this](const app::Notification&) { handleEndHotMap(); }));
    // A learn may have begun before this window was made, and its notification would then have
    // been missed. The window catches up here.
    if (KRVStripLearn* learn = KRVStripLearn::shared(); learn && learn->pendingContext())
        handleBeginHotMap();
}

void KRVMidiMappingController::handleDocumentNameChanged(const std::string& name)
{
    titleText->setText(QString::fromStdString(app::localizedFormat("Current Mappings for \"%@\"", {name})));
    window()->setTitle(app::localizedFormat("%@: MIDI Mappings", {name}));
}

// --- texts

bool KRVMidiMappingController::canToggleEvent(std::uint32_t id)
{
    using namespace CAEMIDIAction;
    // The first test relies on the mute and solo codes, in both forms, being numbered next to each
    // other. The last takes in the bus assignments with both their bases.
    return (id >= kStripMute && id <= kStripToggleSolo) || id == kStartStop || id == kToggleTransport
           || id >= kStripOutputAssign;
}

std::uint32_t KRVMidiMappingController::otherForm(std::uint32_t id)
{
    using namespace CAEMIDIAction;
    // Start/stop is swapped by hand here; the other events go through the engine's own swap.
    if (id == kStartStop)
        return kToggleTransport;
    if (id == kToggleTransport)
        return kStartStop;
    return std::uint32_t(SwapMIDIEventToggleMode(std::int32_t(id)));
}

std::string KRVMidiMappingController::controllerText(std::uint8_t status)
{
    // The upper four bits of a status byte give the kind of message and the lower four the
    // channel, which is masked off: 0x93 becomes 0x90 and reads Note On.
    switch (status & 0xF0) {
    case 0x80: return localized("Note Off");
    case 0x90: return localized("Note On");
    case 0xA0: return localized("Key Pressure");
    case 0xB0: return localized("Control");
    case 0xC0: return localized("Patch Change");
    case 0xD0: return localized("Aftertouch");
    case 0xE0: return localized("Pitch");
    default: return {};
    }
}

std::string KRVMidiMappingController::dataText(std::uint8_t status, std::uint16_t data1)
{
    // A control change shows its controller's name and the pressure and pitch messages a dash. The
    // others show the bare number, so a status of 0x90 with data 60 gives 60.
    switch (status & 0xF0) {
    case 0xB0: return MIDIControllerName(long(data1));
    case 0xA0:
    case 0xD0:
    case 0xE0: return "-";
    default: return std::to_string(long(data1));
    }
}

// --- rows

void KRVMidiMappingController::priv_getMappings()
{
    // Built up in a local list that replaces mMidiMappings in one step at the end. The table and
    // selectedRow_ are not touched, which leaves the reload to the caller.
    std::vector<Row> rows;
    TrackDocument* document = owningDocument();
    MasterBus* master = document->firstMasterBus();
    CAESession* session = master ? master->getSession() : nullptr;
    // Without a master bus this is 0 and the loops over outputs do nothing.
    const std::int64_t outputs = master ? master->numTracks() : 0;
    auto& list = CAEMIDIControllerList::Get();

    // Input tracks come before send tracks, and the rows of one source follow this order. Null
    // tracks may get in and are passed over in the loop below.
    std::vector<Track*> tracks;
    for (std::int64_t b = 0; b < document->inputBusCount(); ++b)
        if (InputBus* bus = document->inputBusAtIndex(b))
            for (std::int64_t t = 0; t < bus->numTracks(); ++t)
                tracks.push_back(bus->trackAtIndex(t).get());
    for (std::int64_t b = 0; b < document->sendBusCount(); ++b)
        if (SendBus* bus = document->sendBusAtIndex(b))
            for (std::int64_t t = 0; t < bus->numTracks(); ++t)
                tracks.push_back(bus->trackAtIndex(t).get());

    using namespace CAEMIDIAction;
    // The two assignment bases stand for the first output, so the loops below start at 1. Three
    // outputs add two codes to each form, making 12 events to ask about.
    std::vector<std::uint32_t> stripEvents = {kStripVolume,     kStripPan,        kStripMute,         kStripSolo,
                                              kStripToggleMute, kStripToggleSolo, kStripOutputAssign, kStripToggleOutputAssign};
    for (std::int64_t k = 1; k < outputs; ++k)
        stripEvents.push_back(kStripOutputAssign + std::uint32_t(k));
    for (std::int64_t k = 1; k < outputs; ++k)
        stripEvents.push_back(kStripToggleOutputAssign + std::uint32_t(k));

    // The controllers form the outer loop, so the rows of one source stay together.
    for (std::uint32_t c = 0; c < list.GetNumberControllers(); ++c) {
        CAEMIDIController* controller = list.GetController(c);
        if (!controller)
            continue;
        const auto nameRef = controller->CopyName();
        const std::string source = nameRef ? nameRef->utf8() : std::string();
        // Fills in what all kinds of rows share. The message texts and the type are worked out
        // from status, control and eventID, so these must be set before the call.
        auto add = [&](Row row) {
            row.source = source;
            row.controllerID = controller->GetUniqueID();
            row.controller = controllerText(row.status);
            row.data = dataText(row.status, row.control);
            // The type stays empty for an event without a toggling form; that row then shows a
            // word instead of a check box.
            if (canToggleEvent(row.eventID))
                // The setting form rather than the toggling one (an output's
                // mute has the strip's number).
                row.type = row.eventID == kStripMute || row.eventID == kStripSolo || row.eventID == kStartStop
                           || (row.eventID >= kStripOutputAssign && row.eventID < kStripToggleOutputAssign);
            rows.push_back(std::move(row));
        };
        for (Track* track : tracks) {
            CAEffectStrip* strip = track ? track->trackObject() : nullptr;
            // One question spares a strip without mappings the lookup of each single event.
            if (!strip || !controller->HasStripEventMappings(strip))
                continue;
            for (std::uint32_t id : stripEvents) {
                // A new row for each event, so that no status or control of an earlier lookup is
                // carried over.
                Row row;
                if (!controller->GetStripEventMapping(strip, id, &row.status, &row.control))
                    continue;
                row.eventID = id;
                // The track is kept for targetOf and highlight, which follow the pointer later;
                // handleTrackRemoval has to drop the row before the track goes. For an assignment
                // the label counts outputs from one: a code of kStripOutputAssign + 2 leaves a
                // remainder of 2 and reads Bus Assignment 3.
                row.track = track;
                // An assignment's code is its base plus the output bus (either
                // base a multiple of the first).
                row.mapping = id < kStripOutputAssign
                                  ? app::fillFormat("%@: %@", {trackName(track), localized(stripEventName(id))})
                                  : app::localizedFormat("Bus Assignment %ld : %@",
                                                         {std::to_string((id % kStripOutputAssign) + 1), trackName(track)});
                add(std::move(row));
            }
        }
        // What follows is held by the session rather than by a strip, so without one the next
        // controller is tried.
        if (!session || !controller->HasSessionEventMappings(session))
            continue;
        for (std::int64_t j = 0; j < outputs; ++j) {
            if (!controller->HasSessionEventMappingsForOutput(session, std::int32_t(j)))
                continue;
            // The row keeps the output's track, not its index; targetOf and highlight find the
            // index again through columnOfTrack.
            Track* output = master->trackAtIndex(j).get();
            for (std::uint32_t id : {kOutputVolume, kOutputMute, kOutputToggleMute, kOutputRecord}) {
                Row row;
                if (!controller->GetSessionEventMapping(session, id, std::int32_t(j), &row.status, &row.control))
                    continue;
                row.eventID = id;
                row.track = output;
                row.mapping = app::fillFormat("%@: %@", {trackName(output), localized(outputEventName(id))});
                add(std::move(row));
            }
        }
        // Output -1 addresses the session's transport actions, which belong to no output.
        if (!controller->HasSessionEventMappingsForOutput(session, -1))
            continue;
        for (std::uint32_t id : {kTempo, kStartStop, kToggleTransport, kReturnToZero, kTapTempo}) {
            Row row;
            if (!controller->GetSessionEventMapping(session, id, -1, &row.status, &row.control))
                continue;
            row.eventID = id;
            // Marks a row that has no track, so that targetOf and highlight treat it before
            // looking for one.
            row.transport = true;
            row.mapping = localized(transportEventName(id));
            add(std::move(row));
        }
    }
    mMidiMappings = std::move(rows);
}

QVariant KRVMidiMappingController::objectValue(const std::string& column, int row)
{
    if (row < 0 || std::size_t(row) >= mMidiMappings.size())
        return {};
    const Row& r = mMidiMappings[std::size_t(row)];
    if (column == "mapping")
        return QString::fromStdString(r.mapping);
    if (column == "source")
        return QString::fromStdString(r.source);
    if (column == "controller")
        return QString::fromStdString(r.controller);
    if (column == "data")
        return QString::fromStdString(r.data);
    // A row with a type answers with a bool for its check box, true for the setting form and false
    // for toggling.
    if (column == "type")
        return r.type ? QVariant(*r.type) : QVariant(QString::fromStdString(localized("Value")));
    return {};
}

bool KRVMidiMappingController::shouldEdit(const std::string& column, ui::Item item)
{
    const int row = ui::TableView::rowOfItem(item);
    return column == "type" && row >= 0 && std::size_t(row) < mMidiMappings.size() &&
           canToggleEvent(mMidiMappings[std::size_t(row)].eventID);
}

ui::CellType KRVMidiMappingController::cellType(const std::string& column, ui::Item item)
{
    // Follows shouldEdit, so a check box appears exactly where a click may change something.
    return shouldEdit(column, item) ? ui::CellType::checkBox : ui::CellType::text;
}

// --- engine

KRVMidiMappingController::Target KRVMidiMappingController::targetOf(const Row& row) const
{
    Target target;
    // The row keeps the controller's ID rather than a pointer, and it is looked up at each use. A
    // controller that is no longer known gives null, which unmap and map turn into -1.
    target.controller = CAEMIDIControllerList::Get().GetControllerForUniqueID(row.controllerID);
    MasterBus* master = owningDocument()->firstMasterBus();
    target.session = master ? master->getSession() : nullptr;
    // The null test below is needed: with neither an owner nor a master bus the two would compare
    // equal and the row would pass for an output.
    Bus* owner = row.track ? row.track->ownerBus() : nullptr;
    if (row.transport) {
        target.onSession = true; // output -1
    } else if (owner && owner == master) {
        target.onSession = true;
        target.output = std::int32_t(master->columnOfTrack(row.track));
    } else {
        target.strip = row.track ? row.track->trackObject() : nullptr;
    }
    return target;
}

std::int32_t KRVMidiMappingController::unmap(const Row& row) const
{
    // 0 means done. A missing controller, session or strip gives -1, so callers take anything but
    // 0 as a failure.
    const Target t = targetOf(row);
    if (!t.controller)
        return -1; // a source no longer known: its mapping stays as it is
    // The row's mapping alone: the source may map the action from other
    // messages as well (a document whose sources were remapped onto it).
    if (t.onSession)
        return t.session ? t.controller->UnmapSessionEvent(t.session, row.eventID, t.output, row.status, row.control)
                         : -1;
    return t.strip ? t.controller->UnmapStripEvent(t.strip, row.eventID, row.status, row.control) : -1;
}

std::int32_t KRVMidiMappingController::map(const Row& row, std::uint32_t eventID, bool replace) const
{
    // The event is passed apart from the row because a change of form maps the same message to
    // another event. With replace false the mapping is added beside those the source already has
    // for it.
    const Target t = targetOf(row);
    if (!t.controller)
        return -1;
    if (t.onSession)
        return t.session
                   ? t.controller->MapSessionEvent(t.session, eventID, t.output, row.status, row.control, replace)
                   : -1;
    return t.strip ? t.controller->MapStripEvent(t.strip, eventID, row.status, row.control, replace) : -1;
}

void KRVMidiMappingController::markDocumentChanged() { owningDocument()->updateChangeCountDone(); }

void KRVMidiMappingController::removeMapping(const ui::Sender&)
{
    // With no valid row selected the button means cancel: handleBeginHotMap clears the selection
    // and leaves the button enabled.
    if (selectedRow_ < 0 || std::size_t(selectedRow_) >= mMidiMappings.size()) {
        // This window observes the same notification, so handleEndHotMap puts the button's caption
        // back.
        app::NotificationCenter::defaultCenter().post(learn::kCancelMIDIHotMapNotification, nullptr);
        // A learn that no window or strip claimed goes as well.
        if (KRVStripLearn* learn = KRVStripLearn::shared(); learn && learn->pendingContext())
            learn->cancelIfOwner(learn->pendingContext(), {});
        descriptionLabel->clear();
        return;
    }
    // A copy, so that it does not depend on the list staying unchanged during the engine call.
    const Row row = mMidiMappings[std::size_t(selectedRow_)];
    // When the engine reports an error, the row, the selection and the document's change count
    // stay as they are.
    if (const std::int32_t status = unmap(row); status != 0) {
        core::systemLogText(app::fillFormat(row.transport ? "Error unmapping event for %@" : "Error unmapping strip for %@",
                                            {row.mapping}));
        return;
    }
    markDocumentChanged();
    // The selection is cleared while the old rows are still in place, because selectionDidChange
    // uses the old index to find the control whose highlight must go off. If deselecting has
    // already led to that call, the second one finds nothing to change.
    mappingTable->deselectAll();
    selectionDidChange();
    priv_getMappings();
    mappingTable->reloadData();
}

void KRVMidiMappingController::setObjectValue(const QVariant& value, const std::string& column, int row)
{
    if (column != "type" || row < 0 || std::size_t(row) >= mMidiMappings.size())
        return;
    Row& r = mMidiMappings[std::size_t(row)];
    // Rows without a toggling form are left alone, and so is a value that is already set.
    if (!r.type || value.toBool() == *r.type)
        return;
    const std::uint32_t newID = otherForm(r.eventID);
    // The old form is removed before the new one is mapped to the same message. If that fails,
    // nothing has changed yet.
    if (unmap(r) != 0)
        return;
    if (const std::int32_t status = map(r, newID); status != 0) {
        core::systemLogText(app::fillFormat("Error toggling event %@: %ld", {r.controller, std::to_string(status)}));
        // The engine refused the other form: the mapping as it was stays
        // (beside the source's other mappings of the action).
        (void)map(r, r.eventID, false);
        return;
    }
    // The row is updated only once the engine has accepted the new form. Its label and message
    // texts are the same for both forms, so the list need not be read again.
    r.type = value.toBool();
    r.eventID = newID;
    markDocumentChanged();
}

void KRVMidiMappingController::highlight(int row, bool on)
{
    if (row < 0 || std::size_t(row) >= mMidiMappings.size())
        return;
    const Row& r = mMidiMappings[std::size_t(row)];
    TrackDocument* document = owningDocument();
    MasterBus* master = document->firstMasterBus();
    // The same three cases as in targetOf: a transport action goes by its event alone, an output
    // by its column on the master bus, and any other track by its effect strip.
    if (r.transport) {
        document->hilightControlMappedToMidiAction(r.eventID, nullptr, 0, on);
        return;
    }
    Bus* owner = r.track ? r.track->ownerBus() : nullptr;
    if (owner && owner == master)
        document->hilightControlMappedToMidiAction(r.eventID, nullptr, std::uint32_t(master->columnOfTrack(r.track)), on);
    else if (r.track)
        document->hilightControlMappedToMidiAction(r.eventID, r.track->effectStrip(), 0, on);
}

void KRVMidiMappingController::selectionDidChange()
{
    // Compares the table's row with the one last highlighted. Going from 2 to 4 turns row 2 off
    // and then row 4 on; the same row again changes nothing.
    const int now = mappingTable ? mappingTable->selectedRow() : -1;
    if (selectedRow_ >= 0 && selectedRow_ != now)
        highlight(selectedRow_, false);
    if (now >= 0 && now != selectedRow_)
        highlight(now, true);
    // During a learn the button serves to cancel and must stay enabled without a selection.
    if (!learning_)
        removeMappingButton->setEnabled(now >= 0);
    // Stored last, since the steps above need the earlier row.
    selectedRow_ = now;
}

// --- learn

void KRVMidiMappingController::handleBeginHotMap()
{
    // Set before selectionDidChange is called, which otherwise would disable the button for lack
    // of a selection.
    learning_ = true;
    mappingTable->deselectAll();
    selectionDidChange();
    removeMappingButton->setText(QString::fromStdString(localized("Cancel Mapping")));
    removeMappingButton->setEnabled(true);
    descriptionLabel->setText(QString::fromStdString(localized("Move MIDI control to complete mapping")));
}

void KRVMidiMappingController::handleEndHotMap()
{
    learning_ = false;
    removeMappingButton->setText(QString::fromStdString(localized("Remove Mapping")));
    descriptionLabel->clear();
    // The index is saved across the reload and selected again if the new list still reaches that
    // far.
    const int selected = selectedRow_;
    priv_getMappings();
    mappingTable->reloadData();
    if (selected >= 0 && std::size_t(selected) < mMidiMappings.size())
        mappingTable->selectRow(selected);
    // Taken from the table, so that selectedRow_ matches what is shown after the reload.
    selectedRow_ = mappingTable->selectedRow();
    removeMappingButton->setEnabled(selectedRow_ >= 0);
}

void KRVMidiMappingController::handleTrackRemoval(const Track* track)
{
    // Goes backwards, because erasing a row moves only the later ones, which have been checked
    // already. The test before the decrement also lets an empty list pass without the unsigned
    // index wrapping round.
    for (std::size_t i = mMidiMappings.size(); i-- > 0;)
        if (mMidiMappings[i].track == track)
            mMidiMappings.erase(mMidiMappings.begin() + std::ptrdiff_t(i));
    // The old index may now name another row or none, so it is dropped without going through
    // selectionDidChange.
    selectedRow_ = -1;
    mappingTable->reloadData();
    // Nothing is selected any more, so only a running learn still has a use for the button.
    removeMappingButton->setEnabled(learning_);
}

} // namespace korvo::shell
