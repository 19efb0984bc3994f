/*
 * Collects the latencies of a document's input tracks and send buses and shows them in an outline,
 * in frames and seconds. getDataFromActiveDocument copies the figures into two maps, and the
 * outline methods answer from those copies without going back to the document. Outline items are
 * plain addresses: the two constant strings stand for the groups, and the Entry and UnitEntry
 * objects inside the maps stand for the rows. Collecting again destroys the old rows, so the
 * outline has to be reloaded straight afterwards, as refresh does.
 */
#include "Sources/ApplicationClasses/KRVLatencyWindowController.h"

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "engine/CAEAUSource.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/app/Localization.h"
#include "platform/ui/Control.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace korvo::shell {

// These strings serve both as item identity, compared by address, and as the localization key of
// the group's title.
const char* const KRVLatencyWindowController::kInputsItem = "Inputs";
const char* const KRVLatencyWindowController::kBusesItem = "Buses";

namespace {

std::string localized(const char* text) { return app::localizedString(text); }

// Seconds of a frame count at a rate; 0 without a rate (a document without session).
double seconds(double frames, double sampleRate) { return sampleRate > 0 ? frames / sampleRate : 0.0; }


void registerInterfaceFile()
{
    // The static makes the registration happen once, however many controllers are made; the
    // registered function then builds the window and fills in the outlets of the controller being
    // loaded.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(KRVLatencyWindowController::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<KRVLatencyWindowController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::titled));
            window->setTitle(localized("Document Latencies"));
            window->setContentSize({460, 320});
            auto* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(12, 12, 12, 12);
            owner.outlineView = new ui::OutlineView(content);
            owner.outlineView->addColumn("name", localized("Name"), 220);
            owner.outlineView->addColumn("frames", localized("Frames"), 90);
            owner.outlineView->addColumn("seconds", localized("Seconds"), 100);
            owner.outlineView->setUsesAlternatingRowBackgroundColors(true);
            column->addWidget(owner.outlineView, 1);
            auto* row = new QHBoxLayout();
            row->addStretch(1);
            owner.refreshButton = new QPushButton(QString::fromStdString(localized("Refresh")), content);
            // The action name has to match the entry in actionTable.
            ui::connectAction(owner.refreshButton, &QPushButton::clicked, &owner, "refresh:");
            row->addWidget(owner.refreshButton);
            column->addLayout(row);
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

KRVLatencyWindowController::Entry KRVLatencyWindowController::makeEntry(std::string name, std::uint64_t frames,
                                                                         double sampleRate)
{
    Entry entry;
    entry.name = std::move(name);
    entry.frames = frames;
    // 480 frames at 48000 give 0.01 s. The units stay empty here; input tracks get theirs from
    // addAULatencyInformationInDictionary.
    entry.seconds = seconds(double(frames), sampleRate);
    return entry;
}

std::string KRVLatencyWindowController::secondsText(double s)
{
    char text[32];
    // Six decimals still show a single frame: 1 / 48000 s reads 0.000021.
    std::snprintf(text, sizeof text, "%.6f", s);
    return text;
}

KRVLatencyWindowController::KRVLatencyWindowController(std::function<TrackDocument*()> currentDocument)
    : ui::WindowController(windowNibName()), currentDocument_(std::move(currentDocument))
{
    // An empty function is replaced by one that asks the application controller at each call, so a
    // refresh follows a change of current document.
    if (!currentDocument_)
        currentDocument_ = [] {
            AppController* controller = AppController::shared();
            return controller ? controller->currentDocument() : nullptr;
        };
    // The order matters: the interface must be registered before it is loaded, loading creates
    // outlineView, and the figures are collected before the outline gets its data source and
    // starts to ask for rows.
    registerInterfaceFile();
    loadWindow();
    getDataFromActiveDocument();
    outlineView->setDataSource(this);
    outlineView->expandItem(kInputsItem, true);
    outlineView->expandItem(kBusesItem, true);
}

KRVLatencyWindowController::~KRVLatencyWindowController()
{
    // The outline must not ask this object for rows once its maps are gone.
    if (outlineView)
        outlineView->setDataSource(nullptr);
}

const ui::ActionTable* KRVLatencyWindowController::actionTable() const
{
    static const ui::ActionTable table(ui::WindowController::actionTable(), {
        ui::action("refresh:", &KRVLatencyWindowController::refresh),
    });
    return &table;
}

void KRVLatencyWindowController::refresh(const ui::Sender&)
{
    getDataFromActiveDocument();
    // The outline still holds addresses of the entries just replaced, so it is reloaded before
    // anything else is done with it. The group items are constants and can be expanded again by
    // the same address.
    outlineView->reloadData();
    outlineView->expandItem(kInputsItem, true);
    outlineView->expandItem(kBusesItem, true);
}

void KRVLatencyWindowController::getDataFromActiveDocument()
{
    TrackDocument* document = currentDocument_ ? currentDocument_() : nullptr;
    if (!document)
        return;
    MasterBus* master = document->firstMasterBus();
    // Without a master bus the rate is 0: strips keep their frames but show 0 seconds, while units
    // keep their seconds and show 0 frames.
    const double rate = master ? master->sampleRate() : 0.0;
    inputs_.clear();
    buses_.clear();
    hasData_ = true;
    // n runs on across the buses and advances only for tracks that exist, so the input keys are 0,
    // 1, 2 and so on without gaps. child looks up a row number as a key and relies on this.
    int n = 0;
    for (std::int64_t b = 0; b < document->inputBusCount(); ++b) {
        InputBus* bus = document->inputBusAtIndex(b);
        if (!bus)
            continue;
        for (std::int64_t t = 0; t < bus->numTracks(); ++t) {
            const auto track = bus->trackAtIndex(t);
            if (!track)
                continue;
            // The reference stays good while the units are added, because a std::map does not move
            // its elements.
            Entry& entry = inputs_[n++] = makeEntry(track->name().value_or(std::string()), track->trackLatency(), rate);
            addAULatencyInformationInDictionary(entry, *track, rate);
        }
    }
    for (std::int64_t b = 0; b < document->sendBusCount(); ++b) {
        SendBus* bus = document->sendBusAtIndex(b);
        const auto track = bus ? bus->trackAtIndex(0) : nullptr;
        if (!track)
            continue; // a send bus without its return track has no strip to measure
        buses_[int(b)] = makeEntry(track->name().value_or(std::string()), track->trackLatency(), rate);
    }
}

void KRVLatencyWindowController::addAULatencyInformationInDictionary(Entry& entry, const Track& track,
                                                                     double sampleRate) const
{
    const std::int64_t inserts = track.insertEffectsCount();
    if (inserts <= 0)
        return;
    // One place more than the inserts, for the source unit that may come first.
    entry.units.reserve(std::size_t(inserts) + 1);
    // The sound source of such a track belongs to its bus, not to its inserts, so it is read from
    // there and listed ahead of them. Without a source the row shows a latency of 0.
    if (dynamic_cast<const AUInputTrack*>(&track)) {
        auto* bus = dynamic_cast<const AUInputBus*>(track.ownerBus());
        CAEAUSource* source = bus ? bus->auSource() : nullptr;
        UnitEntry unit;
        unit.name = bus ? bus->auName() : localized("None");
        unit.seconds = source ? source->GetUnit().GetLatency() : 0.0;
        // Units report seconds, the reverse of strips, so frames are derived: 0.0015 s at 48000 is
        // 72. The result need not be whole, hence the double.
        unit.frames = unit.seconds * sampleRate;
        entry.units.push_back(unit);
    }
    for (std::int64_t i = 0; i < inserts; ++i) {
        UnitEntry unit;
        unit.name = track.insertEffectNameAtIndex(i).value_or(std::string());
        // An insert without a unit still gets its row, with latency 0, so the rows keep the order
        // and number of the inserts.
        const CAAudioUnit* au = track.insertEffectAtIndex(i);
        unit.seconds = au ? au->GetLatency() : 0.0;
        unit.frames = unit.seconds * sampleRate;
        entry.units.push_back(unit);
    }
}

// --- outline

const KRVLatencyWindowController::Entry* KRVLatencyWindowController::entryOf(ui::Item item) const
{
    // The item is only compared, not read, so a group or a unit simply finds no match. The loops
    // bind by reference because the addresses must be those of the objects in the maps.
    for (const auto* map : {&inputs_, &buses_})
        for (const auto& [key, entry] : *map)
            if (item == &entry)
                return &entry;
    return nullptr;
}

const KRVLatencyWindowController::UnitEntry* KRVLatencyWindowController::unitOf(ui::Item item) const
{
    // Only input entries are searched, since entries of send buses are made without units.
    for (const auto& [key, entry] : inputs_)
        for (const UnitEntry& unit : entry.units)
            if (item == &unit)
                return &unit;
    return nullptr;
}

int KRVLatencyWindowController::numberOfChildren(ui::Item item)
{
    // A null item is the invisible root, whose children are the two groups. A unit matches no
    // entry and so ends up with no children.
    if (!item)
        return 2;
    if (item == kInputsItem)
        return int(inputs_.size());
    if (item == kBusesItem)
        return int(buses_.size());
    const Entry* entry = entryOf(item);
    return entry ? int(entry->units.size()) : 0;
}

ui::Item KRVLatencyWindowController::child(int index, ui::Item item)
{
    if (!item)
        return index == 0 ? kInputsItem : kBusesItem;
    const std::map<int, Entry>* map = item == kInputsItem ? &inputs_ : item == kBusesItem ? &buses_ : nullptr;
    if (map) {
        const auto found = map->find(index);
        return found == map->end() ? nullptr : &found->second;
    }
    const Entry* entry = entryOf(item);
    // The address points into the entry's vector and holds until the next collection, as the
    // vector is not changed in between.
    return entry && index >= 0 && std::size_t(index) < entry->units.size() ? &entry->units[std::size_t(index)]
                                                                            : nullptr;
}

bool KRVLatencyWindowController::isExpandable(ui::Item item)
{
    // The groups can be opened even when they are empty; a strip only when it has units.
    if (!item || item == kInputsItem || item == kBusesItem)
        return true;
    const Entry* entry = entryOf(item);
    return entry && !entry->units.empty();
}

QVariant KRVLatencyWindowController::objectValue(const std::string& column, ui::Item item)
{
    // The groups must be dealt with first: only their items point to text, so the cast would be
    // wrong for any other row.
    if (item == kInputsItem || item == kBusesItem)
        return column == "name" ? QString::fromStdString(localized(static_cast<const char*>(item))) : QString();
    if (const Entry* entry = entryOf(item)) {
        if (column == "name")
            return QString::fromStdString(entry->name);
        if (column == "seconds")
            return QString::fromStdString(secondsText(entry->seconds));
        // Any column other than name and seconds is taken as frames, a whole number for a strip.
        return QString::number(qulonglong(entry->frames));
    }
    if (const UnitEntry* unit = unitOf(item)) {
        if (column == "name")
            return QString::fromStdString(unit->name);
        if (column == "seconds")
            return QString::fromStdString(secondsText(unit->seconds));
        // One decimal for derived frames: 0.00033 s at 48000 is 15.84 and reads 15.8.
        return QString::number(unit->frames, 'f', 1);
    }
    return {};
}

} // namespace korvo::shell
