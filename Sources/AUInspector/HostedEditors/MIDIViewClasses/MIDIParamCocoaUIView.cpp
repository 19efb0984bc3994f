/*
 * Builds and runs an editor that shows each parameter of an audio unit, per element, with the MIDI
 * message mapped to it, and lets the user add, remove or learn mappings. A factory registers a
 * builder for the widgets, loads it and passes the new view its unit. initialSetting then reads
 * the unit's mapping records into rows, and a selected row fills the editor box. Editor choices
 * travel back as a record set on the unit. Listeners bring in outside changes: a changed mapping
 * list rebuilds the rows, while a moved parameter refreshes one value text. The selected row
 * pointer is valid just until the next rebuild.
 */
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIParamCocoaUIView.h"

#include "Sources/AUInspector/InspectorStrings.h"
#include "platform/audiounit/EventListener.h"
#include "platform/audiounit/ParameterListener.h"
#include "platform/audiounit/Unit.h"
#include "platform/core/Assert.h"
#include "platform/core/Log.h"
#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/InterfaceBuilder.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace au = korvo::au;
namespace ui = korvo::ui;
using korvo::core::Size;

namespace {

constexpr double kListenerInterval = 0.1;
// Cast to au::Scope to build the fourth parameter list, next to global, input and output.
constexpr std::uint32_t kPartScope = 4;
constexpr int kViewWidth = 620;
constexpr int kViewHeight = 400;

// The table's columns, in the order shown, with their header titles.
struct ColumnTitle {
    // One of the keys MIDIMapObject::columnForKey knows. It doubles as the table's column
    // identifier, so cell texts and header clicks are both looked up by it; an unknown key would
    // give empty cells and a header that does not sort.
    const char* key;
    // Title in English, passed through inspectorString when the column is added.
    const char* title;
    double width;
};
constexpr ColumnTitle kColumnTitles[] = {
    {"parameter", "Parameter", 110}, {"element", "Element", 60}, {"currentValue", "Value", 76},
    {"eventType", "Event", 80},      {"channel", "Channel", 54}, {"controllerID", "Number", 54},
    {"signal", "Signal", 66},        {"range", "Range", 90},
};

// In the order of MIDIMapChoice::NoteSignal, because currentChoice casts the pop-up's index
// straight to that enum. The untranslated words are also the signal texts a row holds.
const char* const kNoteSignals[] = {"On", "Off", "Pressure"};
// Index 0 means any note; currentChoice, setNoteMenuItem and the two note actions test these
// positions, not the titles.
const char* const kNoteDefined[] = {"Any", "Specified"};
// In the order of MIDIMapChoice::ControllerSignal, which currentChoice gets by casting the index.
// Reordering one without the other would send the wrong signal flag.
const char* const kControllerSignals[] = {"Any Value", "On Value", "Off Value"};
const char* const kAnyChannel = "Any";
const char* const kOtherController = "Other";

// Translates a key for display. Rows keep their untranslated words, so comparisons with row texts
// must not use this result.
QString text(std::string_view key) { return QString::fromStdString(inspectorString(key)); }

// Makes a warning mark that starts hidden. Without the "Alert" image it falls back to an
// exclamation mark, so a warning still has something to show.
QLabel* markLabel(QWidget* parent)
{
    auto* mark = new QLabel(parent);
    const ui::Image alert = ui::Image::named("Alert");
    if (!alert.isNull())
        mark->setPixmap(QPixmap::fromImage(alert.qimage()).scaled(14, 14, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        mark->setText("!");
    mark->setFixedSize(16, 16);
    mark->hide();
    return mark;
}

// Sets read-only and enabled together, so a field that cannot be edited is also greyed. Places
// that call setReadOnly alone leave the field's text in its normal look.
void setEditable(QLineEdit* field, bool editable)
{
    field->setReadOnly(!editable);
    field->setEnabled(editable);
}

std::string fieldText(const QLineEdit* field) { return field->text().toStdString(); }

} // namespace

// In the order of MIDIMapChoice::Kind, since the pop-up's index is cast to it. The untranslated
// titles are also compared with a row's event type, so they must match the words the mapping rules
// write.
const char* const MIDIParamCocoaUIView::kEventTypeTitles[kEventTypeCount] = {"Note", "Controller", "Pitch Bend",
                                                                              "Aftertouch", "Patch Change"};
// Editor page for each event kind, plus one. Patch Change has tag 3 and opens page 2; Pitch Bend
// and Aftertouch share tag 4, the empty page 3, because they have no number to enter.
const int MIDIParamCocoaUIView::kEventTypeTags[kEventTypeCount] = {1, 2, 4, 4, 3};
const MIDIParamCocoaUIView::NamedController MIDIParamCocoaUIView::kNamedControllers[5] = {
    {"Mod Wheel", 1}, {"Breath Controller", 2}, {"Foot Controller", 4}, {"Volume", 7}, {"Sustain Pedal", 64}};

// ===========================================================================
// The factory and its interface file

MIDIParamCocoaUI::MIDIParamCocoaUI() { registerInterfaceFile(); }

// Loading runs the registered builder with this factory as owner, and the builder leaves the new
// view in uiFreshlyLoadedView. The caller gets ownership, or null when loading fails or leaves no
// view. A unit without MIDI mapping still gets a view, with initialSetting having stopped early.
std::unique_ptr<MIDIParamCocoaUIView> MIDIParamCocoaUI::uiViewForAudioUnit(AudioUnit unit, Size)
{
    const auto loaded = ui::InterfaceRegistry::shared().load(kInterfaceFileName, *this);
    if (!loaded) {
        korvo::core::systemLog("Unable to load nib for view.");
        return nullptr;
    }
    std::unique_ptr<MIDIParamCocoaUIView> view(uiFreshlyLoadedView);
    // The pointer is now owned by the unique_ptr; clearing it keeps a later load from picking up
    // this view again.
    uiFreshlyLoadedView = nullptr;
    if (view)
        view->initialSetting(unit);
    return view;
}

// Registers the builder under the interface name. It does not build a view itself: the lambda runs
// at each load and takes the owner from the loader, so one registration serves every factory.
void MIDIParamCocoaUI::registerInterfaceFile()
{
    // A function-local static is initialised once, so making a second factory does not add the
    // interface a second time.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(kInterfaceFileName, [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<MIDIParamCocoaUI>();
            // Held by a raw pointer while it is being built; the last step hands it to the owner,
            // where uiViewForAudioUnit wraps it. The child widgets are deleted through their Qt
            // parents.
            auto* v = new MIDIParamCocoaUIView();
            v->resize(kViewWidth, kViewHeight);
            auto* column = new QVBoxLayout(v);
            column->setContentsMargins(8, 8, 8, 8);
            column->setSpacing(8);

            v->mTableView = new ui::TableView(v);
            for (const ColumnTitle& c : kColumnTitles)
                v->mTableView->addColumn(c.key, inspectorString(c.title), c.width);
            column->addWidget(v->mTableView, 1);

            v->paramInfoBox = new QGroupBox(v);
            column->addWidget(v->paramInfoBox);
            auto* grid = new QGridLayout(v->paramInfoBox);
            grid->setHorizontalSpacing(8);
            grid->setVerticalSpacing(6);
            auto label = [v](const char* t) { return new QLabel(text(t), v->paramInfoBox); };

            // Event kind and channel.
            v->eventTypeMenu = new ui::PopUpButton(v->paramInfoBox);
            // Menu position i stays equal to the array index, which setEventType,
            // addSelectionsValid and currentChoice rely on. The tag carries the page to open.
            for (int i = 0; i < MIDIParamCocoaUIView::kEventTypeCount; ++i)
                v->eventTypeMenu->addItem(inspectorString(MIDIParamCocoaUIView::kEventTypeTitles[i]))
                    ->setTag(MIDIParamCocoaUIView::kEventTypeTags[i]);
            v->channelNumberMenu = new ui::PopUpButton(v->paramInfoBox);
            // Positions 0 to 15 are channels 1 to 16 and position 16 is "Any". currentChoice turns
            // the position into a channel number, so nothing may be inserted before these items.
            for (int c = 1; c <= 16; ++c)
                v->channelNumberMenu->addItem(std::to_string(c));
            v->channelNumberMenu->addItem(inspectorString(kAnyChannel));
            grid->addWidget(label("Event:"), 0, 0);
            grid->addWidget(v->eventTypeMenu, 0, 1);
            grid->addWidget(label("Channel:"), 0, 2);
            grid->addWidget(v->channelNumberMenu, 0, 3);

            // One page per kind: note, controller, patch, none.
            v->eventTypeTab = new ui::TabView(v->paramInfoBox);
            // The event pop-up chooses the page, so the tabs themselves stay out of sight.
            v->eventTypeTab->setTabsHidden(true);
            // Adds a page and its row layout. The order of the calls below fixes the page indexes
            // 0 to 3 that the event tags, less one, refer to.
            auto page = [&](const char* id) {
                ui::View* p = v->eventTypeTab->addItem(id, id);
                auto* row = new QHBoxLayout(p);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(6);
                return std::pair{p, row};
            };
            {
                auto [p, row] = page("note");
                v->eventNoteSignalType = new ui::PopUpButton(p);
                for (const char* s : kNoteSignals)
                    v->eventNoteSignalType->addItem(inspectorString(s));
                v->eventNoteDefinedMenu = new ui::PopUpButton(p);
                for (const char* s : kNoteDefined)
                    v->eventNoteDefinedMenu->addItem(inspectorString(s));
                v->eventNoteID = new QLineEdit(p);
                v->eventNoteID->setFixedWidth(48);
                v->invalidNoteIDImage = markLabel(p);
                row->addWidget(new QLabel(text("Signal:"), p));
                row->addWidget(v->eventNoteSignalType);
                row->addWidget(new QLabel(text("Note:"), p));
                row->addWidget(v->eventNoteDefinedMenu);
                row->addWidget(v->eventNoteID);
                row->addWidget(v->invalidNoteIDImage);
                row->addStretch(1);
            }
            {
                auto [p, row] = page("controller");
                v->eventControllerSignalType = new ui::PopUpButton(p);
                for (const char* s : kControllerSignals)
                    v->eventControllerSignalType->addItem(inspectorString(s));
                v->eventControllerDefinedMenu = new ui::PopUpButton(p);
                // The tag is the controller number that definedControllerSelect writes into the
                // field. These items come first, so their positions equal the indexes in
                // kNamedControllers, as setControllerMenuItem expects.
                for (const auto& c : MIDIParamCocoaUIView::kNamedControllers)
                    v->eventControllerDefinedMenu->addItem(inspectorString(c.title))->setTag(c.number);
                // Tag 0 marks the free entry. No named controller has the number 0, so the tag
                // cannot be mistaken for one of them.
                v->eventControllerDefinedMenu->addItem(inspectorString(kOtherController))->setTag(0);
                v->eventControllerID = new QLineEdit(p);
                v->eventControllerID->setFixedWidth(48);
                v->invalidControllerIDImage = markLabel(p);
                row->addWidget(new QLabel(text("Signal:"), p));
                row->addWidget(v->eventControllerSignalType);
                row->addWidget(new QLabel(text("Controller:"), p));
                row->addWidget(v->eventControllerDefinedMenu);
                row->addWidget(v->eventControllerID);
                row->addWidget(v->invalidControllerIDImage);
                row->addStretch(1);
            }
            {
                auto [p, row] = page("patch");
                v->eventPatchID = new QLineEdit(p);
                v->eventPatchID->setFixedWidth(48);
                v->invalidPatchIDImage = markLabel(p);
                row->addWidget(new QLabel(text("Patch:"), p));
                row->addWidget(v->eventPatchID);
                row->addWidget(v->invalidPatchIDImage);
                row->addStretch(1);
            }
            // Empty page, shown for Pitch Bend, Aftertouch and a row without a mapping.
            page("none");
            v->eventTypeTab->setMinimumHeight(30);
            grid->addWidget(v->eventTypeTab, 1, 0, 1, 6);

            // Sub-range.
            auto* range = new QHBoxLayout();
            v->mapRangeEnableButton = new QCheckBox(text("Map range"), v->paramInfoBox);
            v->minRangeField = new QLineEdit(v->paramInfoBox);
            v->maxRangeField = new QLineEdit(v->paramInfoBox);
            v->minRangeField->setFixedWidth(70);
            v->maxRangeField->setFixedWidth(70);
            v->paramUnitsField = new QLabel(v->paramInfoBox);
            v->invalidRangeImage = markLabel(v->paramInfoBox);
            range->addWidget(v->mapRangeEnableButton);
            range->addWidget(label("Min:"));
            range->addWidget(v->minRangeField);
            range->addWidget(label("Max:"));
            range->addWidget(v->maxRangeField);
            range->addWidget(v->paramUnitsField);
            range->addWidget(v->invalidRangeImage);
            range->addStretch(1);
            grid->addLayout(range, 2, 0, 1, 6);

            // Warning and buttons.
            auto* bottom = new QHBoxLayout();
            v->warningImage = markLabel(v->paramInfoBox);
            v->warningMessage = new QLabel(v->paramInfoBox);
            v->mHotMappingButton = new QPushButton(text("Learn"), v->paramInfoBox);
            v->mHotMappingButton->setCheckable(true);
            v->mRemoveMappingButton = new QPushButton(text("Remove"), v->paramInfoBox);
            v->mAddMappingButton = new QPushButton(text("Add"), v->paramInfoBox);
            bottom->addWidget(v->warningImage);
            bottom->addWidget(v->warningMessage, 1);
            bottom->addWidget(v->mHotMappingButton);
            bottom->addWidget(v->mRemoveMappingButton);
            bottom->addWidget(v->mAddMappingButton);
            grid->addLayout(bottom, 3, 0, 1, 6);
            grid->setColumnStretch(5, 1);

            // Actions.
            ui::connectAction(v->mAddMappingButton, &QPushButton::clicked, v, "addMapping:");
            ui::connectAction(v->mRemoveMappingButton, &QPushButton::clicked, v, "removeMapping:");
            ui::connectAction(v->mHotMappingButton, &QPushButton::clicked, v, "hotMapping:");
            // Connected to clicked, which Qt does not emit for setChecked. clearRange and
            // setMapRange can therefore set the box from code without running the action.
            ui::connectAction(v->mapRangeEnableButton, &QCheckBox::clicked, v, "toggleRangeMapping:");
            // Qt emits editingFinished on Return and when the field loses focus, so number fields
            // are corrected once the user is done and not at each key.
            ui::connectAction(v->eventNoteID, &QLineEdit::editingFinished, v, "noteSelect:");
            ui::connectAction(v->eventControllerID, &QLineEdit::editingFinished, v, "controllerSelect:");
            ui::connectAction(v->eventPatchID, &QLineEdit::editingFinished, v, "patchSelect:");
            ui::connectAction(v->minRangeField, &QLineEdit::editingFinished, v, "minRange:");
            ui::connectAction(v->maxRangeField, &QLineEdit::editingFinished, v, "maxRange:");
            const std::pair<ui::PopUpButton*, const char*> popups[] = {
                {v->eventTypeMenu, "selectEventType:"},
                {v->eventNoteSignalType, "eventNoteSignalSelect:"},
                {v->eventNoteDefinedMenu, "definedNoteSelect:"},
                {v->eventControllerSignalType, "eventControllerSignalSelect:"},
                {v->eventControllerDefinedMenu, "definedControllerSelect:"},
                {v->channelNumberMenu, "channelSelect:"},
            };
            for (const auto& [popup, action] : popups) {
                popup->setTarget(v);
                popup->setAction(action);
            }
            // Header clicks sort.
            QHeaderView* header = v->mTableView->treeView()->header();
            header->setSectionsClickable(true);
            // The view is the connection's context object, so Qt drops the connection when the
            // view is destroyed and the captured pointer is not used after that.
            QObject::connect(header, &QHeaderView::sectionClicked, v, [v](int section) {
                v->tableViewDidClickColumn(v->mTableView->columnIdentifier(section));
            });
            // Passes the finished view to the factory, which reads it as soon as the load returns.
            owner.uiFreshlyLoadedView = v;
        });
        return true;
    }();
    (void)registered;
}

// ===========================================================================
// The view

MIDIParamCocoaUIView::MIDIParamCocoaUIView(QWidget* parent) : View(parent) {}

MIDIParamCocoaUIView::~MIDIParamCocoaUIView()
{
    // The table outlives this object's own parts (the widget base deletes it):
    // it must not ask this view about its rows while going.
    if (mTableView) {
        mTableView->setDelegate(nullptr);
        mTableView->setTableDataSource(nullptr);
    }
    // The timer's callback captures this view, so it goes before the state it reads.
    mHotMapWatch.reset();
    // Rows hold unowned pointers to the parameter lists that removeListeners frees, so the rows go
    // first.
    mParameterMaps.clear();
    removeListeners();
}

// Maps the action names used by the builder to member functions. The table is static and holds no
// view, so all views share it.
const ui::ActionTable* MIDIParamCocoaUIView::actionTable() const
{
    using V = MIDIParamCocoaUIView;
    static const ui::ActionTable table(nullptr, {
                                                    ui::action("addMapping:", &V::addMapping),
                                                    ui::action("removeMapping:", &V::removeMapping),
                                                    ui::action("hotMapping:", &V::hotMapping),
                                                    ui::action("selectEventType:", &V::selectEventType),
                                                    ui::action("eventNoteSignalSelect:", &V::eventNoteSignalSelect),
                                                    ui::action("definedNoteSelect:", &V::definedNoteSelect),
                                                    ui::action("noteSelect:", &V::noteSelect),
                                                    ui::action("eventControllerSignalSelect:",
                                                               &V::eventControllerSignalSelect),
                                                    ui::action("definedControllerSelect:", &V::definedControllerSelect),
                                                    ui::action("controllerSelect:", &V::controllerSelect),
                                                    ui::action("channelSelect:", &V::channelSelect),
                                                    ui::action("patchSelect:", &V::patchSelect),
                                                    ui::action("toggleRangeMapping:", &V::toggleRangeMapping),
                                                    ui::action("minRange:", &V::minRange),
                                                    ui::action("maxRange:", &V::maxRange),
                                                });
    return &table;
}

// Attaches the view to a unit, and can be called again for another one. State is reset before the
// support check, so a null unit or one without the mapping property leaves mAU null, which the
// add, remove and learn actions test before they do anything.
void MIDIParamCocoaUIView::initialSetting(AudioUnit unit)
{
    // Must run while mAU is still the previous unit, because taking off the property listeners
    // needs it.
    removeListeners();
    mAU = nullptr;
    mImplementsMIDIMap = false;
    modifying = false;
    mSelectedMap = nullptr;
    hotMapPreviousState = 0;
    mHotMapWatch.reset();
    selectedRow = 0;
    if (mTableView) {
        // The table asks this view for its rows and reports selection changes to it; the
        // destructor undoes both.
        mTableView->setTableDataSource(this);
        mTableView->setDelegate(this);
    }

    std::uint32_t size = 0;
    // Only the size is asked for here: success is the test that the unit supports MIDI mapping.
    if (!unit || CAAudioUnit(unit).GetPropertyInfo(au::property::allParameterMIDIMappings, au::Scope::global, 0, &size,
                                                   nullptr) != korvo::status::ok)
        return;
    mAU = unit;
    // One list per scope, described on element 0. addParamToTable later makes a row for each
    // element from the same list.
    mGlobalParamInfo = std::make_unique<AUParamInfo>(unit, false, false, au::Scope::global, 0);
    mInputParamInfo = std::make_unique<AUParamInfo>(unit, false, false, au::Scope::input, 0);
    mOutputParamInfo = std::make_unique<AUParamInfo>(unit, false, false, au::Scope::output, 0);
    mPartParamInfo = std::make_unique<AUParamInfo>(unit, false, false, static_cast<au::Scope>(kPartScope), 0);
    if (mTableView)
        mTableView->setAllowsEmptySelection(false);
    // Builds the rows first. When the mappings cannot be read there is nothing to listen for, and
    // mImplementsMIDIMap stays false.
    if (!agreeWithAU())
        return;
    addListeners();
    // Values are read again after listening has begun, so a parameter that moved between the
    // building of the rows and the start of listening does not keep an old text.
    synchronizeUIWithParameterValues();
    mImplementsMIDIMap = true;
    hideWarnings();
}

// --- rows

std::vector<const AUParamInfo*> MIDIParamCocoaUIView::paramInfoLists() const
{
    return {mGlobalParamInfo.get(), mInputParamInfo.get(), mOutputParamInfo.get(), mPartParamInfo.get()};
}

const AUParamInfo* MIDIParamCocoaUIView::paramInfoForScope(std::uint32_t scope) const
{
    for (const AUParamInfo* info : paramInfoLists())
        if (info && static_cast<std::uint32_t>(info->GetScope()) == scope)
            return info;
    return nullptr;
}

// Returns 0 when the unit refuses, so loops over elements simply do nothing.
std::uint32_t MIDIParamCocoaUIView::elementCount(std::uint32_t scope) const
{
    std::uint32_t count = 0;
    if (CAAudioUnit(mAU).GetElementCount(static_cast<au::Scope>(scope), &count) != korvo::status::ok)
        return 0;
    return count;
}

// Reads the unit's whole mapping list: size first, then data. True with an empty vector means that
// there are no mappings; false means that the unit failed. With report set, a refused size query
// is also printed.
bool MIDIParamCocoaUIView::readMappings(std::vector<Mapping>& records, bool report) const
{
    records.clear();
    const CAAudioUnit unit(mAU);
    std::uint32_t size = 0;
    if (const korvo::Status s =
            unit.GetPropertyInfo(au::property::allParameterMIDIMappings, au::Scope::global, 0, &size, nullptr);
        s != korvo::status::ok) {
        if (report)
            std::printf("AU does not support this property : %ld\n", long(s));
        return false;
    }
    // Whole records only: with the 32-byte record, a size of 100 gives 3 records and a request for
    // 96 bytes.
    const std::size_t n = size / sizeof(Mapping);
    if (n == 0)
        return true;
    records.resize(n);
    std::uint32_t bytes = std::uint32_t(n * sizeof(Mapping));
    if (unit.GetProperty(au::property::allParameterMIDIMappings, au::Scope::global, 0, records.data(), &bytes) !=
        korvo::status::ok)
        return false;
    // The unit may return fewer bytes than announced, for instance when a mapping went away
    // between the two calls. Trimming drops the zeroed records at the end.
    records.resize(bytes / sizeof(Mapping));
    return true;
}

// Rebuilds every row from the unit, at the start and whenever its mapping list changes. The old
// rows are destroyed, so pointers to them end here. The selection is kept as a position:
// matchBoxInfoWithMap finds the row now at selectedRow.
bool MIDIParamCocoaUIView::agreeWithAU()
{
    mParameterMaps.clear();
    // It pointed into the rows just cleared. It stays null if reading fails or no row is at the
    // selected position, and the actions check for that.
    mSelectedMap = nullptr;
    std::vector<Mapping> records;
    if (!mAU || !readMappings(records, true))
        return false;
    for (const AUParamInfo* info : paramInfoLists())
        addParamToTable(info, records);
    matchBoxInfoWithMap();
    reloadTable();
    return true;
}

// Adds one row per parameter and element of a scope, so 3 parameters on 2 elements give 6 rows. A
// missing or empty list, or a failed element count, adds none.
void MIDIParamCocoaUIView::addParamToTable(const AUParamInfo* info, const std::vector<Mapping>& records)
{
    if (!info || info->NumParams() == 0)
        return;
    const auto scope = static_cast<std::uint32_t>(info->GetScope());
    std::uint32_t elements = 0;
    if (CAAudioUnit(mAU).GetElementCount(info->GetScope(), &elements) != korvo::status::ok)
        return;
    for (std::uint32_t i = 0; i < info->NumParams(); ++i) {
        const AudioUnitParameterID id = info->ParamID(i);
        for (std::uint32_t e = 0; e < elements; ++e) {
            auto row = MIDIMapObject::create();
            // Address and list must be set before fillRowFromParameter, which looks the parameter
            // up through them.
            row->setParamInfo(info);
            row->setParamID(id);
            row->setElem(e);
            row->setScope(scope);
            MIDIMapRules::fillRowFromParameter(*row, mAU);
            // A row has room for one mapping. When several records name the same parameter, each
            // overwrites the texts of the one before, and the last is shown. Records with status 0
            // carry no mapping and are passed over.
            for (const Mapping& r : records)
                if (r.parameterID == id && r.element == e && r.scope == scope && r.status != 0)
                    MIDIMapRules::extractHotMap(*row, r);
            mParameterMaps.push_back(std::move(row));
        }
    }
}

bool MIDIParamCocoaUIView::hasMapping(std::int64_t row) const
{
    const MIDIMapObject* r = getParameterMapAtRow(row);
    return r && r->hasMapping();
}

// Turns a table position into a row; null when out of range. All table access goes through here
// because the rows are stored ascending and a descending table is read from the end.
MIDIMapObject* MIDIParamCocoaUIView::getParameterMapAtRow(std::int64_t row) const
{
    const auto n = std::int64_t(mParameterMaps.size());
    if (row < 0 || row >= n)
        return nullptr;
    // With 5 rows in descending order, table row 0 is stored row 4.
    return mParameterMaps[std::size_t(mSortDescending ? n - 1 - row : row)].get();
}

// Finds a row by parameter address, whatever the sort order. Callbacks from the unit use it
// because they carry an address, and a row pointer would not outlast a rebuild.
MIDIMapObject* MIDIParamCocoaUIView::getMIDIMapObjectForParamID(std::uint32_t paramID, std::uint32_t scope,
                                                                std::uint32_t element) const
{
    for (const auto& r : mParameterMaps)
        if (r->paramID() == paramID && r->scope() == scope && r->elem() == element)
            return r.get();
    return nullptr;
}

void MIDIParamCocoaUIView::reloadTable()
{
    if (mTableView)
        mTableView->reloadData();
}

// --- table

int MIDIParamCocoaUIView::numberOfRows() { return int(mParameterMaps.size()); }

// An empty QVariant for a row that is gone leaves the cell blank.
QVariant MIDIParamCocoaUIView::objectValue(const std::string& column, int row)
{
    const MIDIMapObject* r = getParameterMapAtRow(row);
    return r ? QString::fromStdString(r->valueForKey(column)) : QVariant();
}

// Sorts by the clicked column. A new column starts ascending; a second click on the same one flips
// the direction. Keys that are not columns are ignored.
void MIDIParamCocoaUIView::tableViewDidClickColumn(const std::string& key)
{
    const MIDIMapObject::Column* column = MIDIMapObject::columnForKey(key);
    if (!column)
        return;
    QHeaderView* header = mTableView ? mTableView->treeView()->header() : nullptr;
    // Only the flag changes here. The sort below stays ascending in both directions, and
    // getParameterMapAtRow does the reversing.
    if (key == lastColumn) {
        mSortDescending = !mSortDescending;
    } else {
        mSortDescending = false;
        if (header)
            header->setSortIndicatorShown(false);
        lastColumn = key;
    }
    columnSortSelector = column->comparison;
    // Stable, so rows with equal texts keep the order of the previous sort: sorting by parameter
    // and then by channel leaves each channel's rows in parameter order.
    std::stable_sort(mParameterMaps.begin(), mParameterMaps.end(), [this](const auto& a, const auto& b) {
        return ((*a).*columnSortSelector)(*b) < 0;
    });
    if (header) {
        header->setSortIndicatorShown(true);
        header->setSortIndicator(mTableView->columnWithIdentifier(key),
                                 mSortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    reloadTable();
    if (mTableView) {
        // The reselection is not a user's choice, so the selection model is kept from announcing
        // it; the box is updated directly afterwards.
        const QSignalBlocker quiet(mTableView->treeView()->selectionModel());
        // The selected position is kept, not the parameter: after sorting, another parameter may
        // be at it, which is why matchBoxInfoWithMap runs again.
        mTableView->selectRow(int(selectedRow));
    }
    matchBoxInfoWithMap();
}

// Follows the table's selection into the editor box, ending a learn that is still waiting.
void MIDIParamCocoaUIView::selectionDidChange()
{
    // Must come before selectedRow changes: cancelHotMap clears mSelectedMap, which is still the
    // row the learning was started for.
    if (hotMapPreviousState == 1)
        cancelHotMap();
    hideWarnings();
    if (mTableView)
        selectedRow = mTableView->selectedRow();
    matchBoxInfoWithMap();
}

// --- the editor

void MIDIParamCocoaUIView::selectEventTab(int tab)
{
    if (eventTypeTab)
        eventTypeTab->selectItemAtIndex(tab);
}

// Makes the row at selectedRow the edited one and sets the title, units, fields and buttons for
// it. A position outside the table changes nothing.
void MIDIParamCocoaUIView::matchBoxInfoWithMap()
{
    if (selectedRow < 0 || selectedRow >= std::int64_t(mParameterMaps.size()))
        return;
    mSelectedMap = getParameterMapAtRow(selectedRow);
    // The address is copied so that selectedIsCurrentMapping can compare it with the selected row
    // when a learned mapping arrives.
    selectedID = mSelectedMap->paramID();
    selectedScope = mSelectedMap->scope();
    selectedElement = mSelectedMap->elem();
    setBoxTitle(*mSelectedMap);
    if (paramUnitsField)
        paramUnitsField->setText(QString::fromStdString(mSelectedMap->units()));
    if (!mSelectedMap->hasMapping()) {
        // Must precede setAddingButtons: it takes away the event choice, and that choice decides
        // whether Add is enabled.
        setNoBoxInfo();
        setAddingButtons();
        return;
    }
    setRemovingButtons();
    // The fields are about to show exactly what the unit has, so there is nothing to add until
    // modificationDetect sees an edit.
    if (mAddMappingButton)
        mAddMappingButton->setEnabled(false);
    showRowMapping(*mSelectedMap);
}

// Writes a mapped row's texts into the editor. Row texts are untranslated and the menus are
// translated, so words go through inspectorString while channel numbers are used as they are.
// Pitch Bend and Aftertouch need nothing beyond channel and range.
void MIDIParamCocoaUIView::showRowMapping(const MIDIMapObject& row)
{
    // The builder makes all the editor's widgets together, so this one pointer stands for the
    // rest.
    if (!eventTypeMenu)
        return;
    setEventType(row);
    channelNumberMenu->selectItemWithTitle(row.channel() == "Any" ? inspectorString(kAnyChannel) : row.channel());
    setMapRange(row);
    if (row.eventType() == "Note") {
        eventNoteSignalType->selectItemWithTitle(inspectorString(row.signal()));
        setNoteMenuItem(row);
    } else if (row.eventType() == "Controller") {
        eventControllerSignalType->selectItemWithTitle(inspectorString(row.signal()));
        setControllerMenuItem(row);
    } else if (row.eventType() == "Patch Change") {
        eventPatchID->setText(QString::fromStdString(row.controllerID()));
    }
}

// Puts the editor in its state for an unmapped row: no event kind, the empty page, any channel and
// no sub-range.
void MIDIParamCocoaUIView::setNoBoxInfo()
{
    if (!eventTypeMenu)
        return;
    eventTypeMenu->selectItemAtIndex(-1);
    selectEventTab(kNoneTab);
    channelNumberMenu->selectItemWithTitle(inspectorString(kAnyChannel));
    clearRange();
}

// Unchecks the sub-range and empties and locks both fields, so old limits cannot reappear for the
// next row.
void MIDIParamCocoaUIView::clearRange()
{
    if (!mapRangeEnableButton)
        return;
    mapRangeEnableButton->setChecked(false);
    minRangeField->clear();
    maxRangeField->clear();
    setEditable(minRangeField, false);
    setEditable(maxRangeField, false);
}

// Any range text other than "Entire Range" counts as a sub-range. The limits come from the row's
// min and max texts, and an absent one leaves its field empty.
void MIDIParamCocoaUIView::setMapRange(const MIDIMapObject& row)
{
    if (row.range() == "Entire Range") {
        clearRange();
        return;
    }
    mapRangeEnableButton->setChecked(true);
    setEditable(minRangeField, true);
    setEditable(maxRangeField, true);
    minRangeField->setText(QString::fromStdString(row.min().value_or(std::string())));
    maxRangeField->setText(QString::fromStdString(row.max().value_or(std::string())));
}

void MIDIParamCocoaUIView::setControllerMenuItem(const MIDIMapObject& row)
{
    const int number = MIDIMapRules::intValue(row.controllerID());
    // Starts at "Other" and moves to a named item if the number is known: 7 selects "Volume" at
    // index 3, while 10 stays at "Other". The field shows the number in both cases.
    int index = eventControllerDefinedMenu->indexOfItemWithTag(0); // "Other"
    for (int i = 0; i < 5; ++i)
        if (kNamedControllers[i].number == number)
            index = i;
    eventControllerDefinedMenu->selectItemAtIndex(index);
    eventControllerID->setText(QString::fromStdString(row.controllerID()));
}

// The field gets the row's text even for "Any", so addSelectionsValid finds it filled.
void MIDIParamCocoaUIView::setNoteMenuItem(const MIDIMapObject& row)
{
    eventNoteDefinedMenu->selectItemAtIndex(row.controllerID() == "Any" ? 0 : 1);
    eventNoteID->setText(QString::fromStdString(row.controllerID()));
}

// Selects the menu item and the page for the row's event type. For "Patch Change" that is item 4
// and, from tag 3, page 2. An unknown type leaves both as they were.
void MIDIParamCocoaUIView::setEventType(const MIDIMapObject& row)
{
    for (int i = 0; i < kEventTypeCount; ++i)
        if (row.eventType() == kEventTypeTitles[i]) {
            eventTypeMenu->selectItemAtIndex(i);
            selectEventTab(kEventTypeTags[i] - 1);
            return;
        }
}

void MIDIParamCocoaUIView::setBoxTitle(const MIDIMapObject& row)
{
    if (!paramInfoBox)
        return;
    paramInfoBox->setTitle(
        QString::fromStdString(withArgument(inspectorString("Parameter Map info for %@"), row.parameter())));
}

// --- buttons

bool MIDIParamCocoaUIView::eventTypeChosen() const { return eventTypeMenu && eventTypeMenu->selectedItem(); }

// Buttons for a row without a mapping: nothing to remove, learning allowed, and Add enabled once
// an event kind is chosen.
void MIDIParamCocoaUIView::setAddingButtons()
{
    if (!mAddMappingButton)
        return;
    mRemoveMappingButton->setEnabled(false);
    modifying = false;
    mAddMappingButton->setEnabled(eventTypeChosen());
    mHotMappingButton->setEnabled(true);
}

// Buttons for a mapped row. Learning is off until the mapping is removed. Add is left alone, so
// callers set it themselves.
void MIDIParamCocoaUIView::setRemovingButtons()
{
    if (!mAddMappingButton)
        return;
    mRemoveMappingButton->setEnabled(true);
    mHotMappingButton->setEnabled(false);
}

// Lets an edited mapping be sent again through Add while Remove stays available.
void MIDIParamCocoaUIView::setModifyMapButton(bool flag)
{
    modifying = flag;
    if (mAddMappingButton)
        mAddMappingButton->setEnabled(eventTypeChosen());
}

// Waiting state: Learn stays pressed so that it can be clicked again to cancel, and the other two
// buttons are off. Assigning the timer replaces a watch left from an earlier learn.
void MIDIParamCocoaUIView::setReadyHotMap()
{
    mAddMappingButton->setEnabled(false);
    mRemoveMappingButton->setEnabled(false);
    mHotMappingButton->setChecked(true);
    hideWarnings();
    // A unit that hears the message during a render cannot announce it there
    // (an instrument gets its MIDI at the start of each render): look.
    mHotMapWatch = korvo::app::Timer::repeating(korvo::app::Timer::Interval(0.1), [this] {
        // The watch ends once the learning is over, by cancel or by the property listener, or when
        // doHotMap finds a record. cancelHotMap therefore need not stop it.
        if (hotMapPreviousState != 1 || doHotMap())
            mHotMapWatch.reset();
    });
}

// Leaves the waiting state with a mapping in place, so the buttons become those of a mapped row.
void MIDIParamCocoaUIView::setDoneHotMap()
{
    mRemoveMappingButton->setEnabled(true);
    mHotMappingButton->setEnabled(false);
    mHotMappingButton->setChecked(false);
    hotMapPreviousState = 0;
}

// Called first by the editor's actions. While Add is disabled, it lets a mapped row be modified,
// or checks an unmapped row again now that an event kind may be chosen. It also clears the general
// warning, as the edit may have answered it.
void MIDIParamCocoaUIView::modificationDetect()
{
    if (mAddMappingButton && !mAddMappingButton->isEnabled() && mSelectedMap) {
        if (mSelectedMap->hasMapping())
            setModifyMapButton(true);
        else
            setAddingButtons();
    }
    hideWarning(nullptr);
}

// --- warnings

void MIDIParamCocoaUIView::hideWarnings()
{
    for (QLabel* mark : {invalidControllerIDImage, invalidNoteIDImage, invalidPatchIDImage, invalidRangeImage})
        if (mark)
            mark->hide();
    hideWarning(nullptr);
}

// Hides the given mark along with the shared warning image and message. Null clears the shared
// part alone and leaves the field marks standing.
void MIDIParamCocoaUIView::hideWarning(QLabel* mark)
{
    if (mark)
        mark->hide();
    if (warningImage)
        warningImage->hide();
    if (warningMessage)
        warningMessage->clear();
}

void MIDIParamCocoaUIView::showWarning(QLabel* mark, const char* message)
{
    if (mark)
        mark->show();
    if (warningImage)
        warningImage->show();
    if (warningMessage)
        warningMessage->setText(text(message));
}

std::string MIDIParamCocoaUIView::warningText() const
{
    return warningMessage ? warningMessage->text().toStdString() : std::string();
}

// Checks what Add and Learn both need: a channel and, with the sub-range on, two filled limits. It
// tests that there is text, not that it is a number; rangeValue reads text without a number as 0.
bool MIDIParamCocoaUIView::channelAndSubRangeValid()
{
    if (!channelNumberMenu || !channelNumberMenu->selectedItem())
        return false;
    if (!mapRangeEnableButton->isChecked())
        return true;
    if (!minRangeField->text().isEmpty() && !maxRangeField->text().isEmpty()) {
        hideWarning(invalidRangeImage);
        return true;
    }
    showWarning(invalidRangeImage, "Specify parameter range");
    return false;
}

// Checks the choices for Add, channel and range first, and stops at the first gap. An empty field
// gets its mark and a message; a menu without a selection just returns false.
bool MIDIParamCocoaUIView::addSelectionsValid()
{
    if (!channelAndSubRangeValid())
        return false;
    // Needed before the next line, which indexes kEventTypeTitles with the selected position.
    if (!eventTypeChosen())
        return false;
    const std::string kind = kEventTypeTitles[eventTypeMenu->indexOfSelectedItem()];
    auto fieldFilled = [this](QLineEdit* field, QLabel* mark, const char* message) {
        if (field->text().isEmpty()) {
            showWarning(mark, message);
            return false;
        }
        mark->hide();
        return true;
    };
    if (kind == "Note") {
        if (!eventNoteSignalType->selectedItem() || !eventNoteDefinedMenu->selectedItem())
            return false;
        // For any note the field holds the word "Any", so it passes as filled.
        return fieldFilled(eventNoteID, invalidNoteIDImage, "Specify note ID");
    }
    if (kind == "Controller") {
        if (!eventControllerSignalType->selectedItem() || !eventControllerDefinedMenu->selectedItem())
            return false;
        return fieldFilled(eventControllerID, invalidControllerIDImage, "Specify controller ID");
    }
    if (kind == "Patch Change")
        return fieldFilled(eventPatchID, invalidPatchIDImage, "Specify patch number");
    // Pitch Bend and Aftertouch have no field of their own to check.
    return true;
}

// Gathers the widgets into plain values for MIDIMapRules. The casts rest on the menus having the
// order of the enums; a menu without a selection gives -1, which is "none" in each enum.
MIDIMapChoice MIDIParamCocoaUIView::currentChoice() const
{
    MIDIMapChoice c;
    const int channelIndex = channelNumberMenu->indexOfSelectedItem();
    // Position 0 is channel 1 and position 15 is channel 16. Position 16, "Any", and no selection
    // both become 0, which means any channel.
    c.channel = channelIndex >= 0 && channelIndex < 16 ? channelIndex + 1 : 0;
    c.kind = static_cast<MIDIMapChoice::Kind>(eventTypeMenu->indexOfSelectedItem());
    c.noteSignal = static_cast<MIDIMapChoice::NoteSignal>(eventNoteSignalType->indexOfSelectedItem());
    c.anyNote = eventNoteDefinedMenu->indexOfSelectedItem() == 0;
    c.noteText = fieldText(eventNoteID);
    c.controllerSignal =
        static_cast<MIDIMapChoice::ControllerSignal>(eventControllerSignalType->indexOfSelectedItem());
    c.controllerText = fieldText(eventControllerID);
    c.patchText = fieldText(eventPatchID);
    c.rangeEnabled = mapRangeEnableButton->isChecked();
    c.minText = fieldText(minRangeField);
    c.maxText = fieldText(maxRangeField);
    return c;
}

// --- actions

void MIDIParamCocoaUIView::addMapping(const ui::Sender&)
{
    if (!mSelectedMap || !mAU || !addSelectionsValid())
        return;
    // This call also writes the choice into the selected row, so the reload below shows the
    // mapping without waiting for the unit's notification.
    const Mapping record = MIDIMapRules::mappingFromChoice(*mSelectedMap, currentChoice());
    CAAudioUnit(mAU).SetProperty(au::property::addParameterMIDIMapping, au::Scope::global, 0, &record,
                                 sizeof record);
    reloadTable();
    mAddMappingButton->setEnabled(false);
    setRemovingButtons();
}

void MIDIParamCocoaUIView::removeMapping(const ui::Sender&)
{
    if (!mSelectedMap || !mAU)
        return;
    // The record is zeroed apart from the parameter's address, so the unit is told which parameter
    // to clear and not which message.
    const Mapping record = MIDIMapRules::recordForRow(*mSelectedMap);
    MIDIMapRules::clearMapInfo(*mSelectedMap);
    CAAudioUnit(mAU).SetProperty(au::property::removeParameterMIDIMapping, au::Scope::global, 0, &record,
                                 sizeof record);
    reloadTable();
}

// Starts learning for the selected row, or cancels it when it is already waiting. The mapping
// itself arrives later through doHotMap, called by the property listener or the watch timer.
void MIDIParamCocoaUIView::hotMapping(const ui::Sender&)
{
    if (!mAU || !mSelectedMap)
        return;
    if (hotMapPreviousState == 1) {
        cancelHotMap();
        return;
    }
    if (channelAndSubRangeValid()) {
        hotMapPreviousState = 1;
        // The record carries the address and, if chosen, the sub-range. Its status stays 0 because
        // the MIDI message is still to come.
        Mapping record = MIDIMapRules::recordForRow(*mSelectedMap);
        MIDIMapChoice range;
        range.rangeEnabled = mapRangeEnableButton->isChecked();
        range.minText = fieldText(minRangeField);
        range.maxText = fieldText(maxRangeField);
        if (range.rangeEnabled) {
            // applyChoiceRange writes texts to a row as well as the record. The scratch row takes
            // them, so the table shows no range for a mapping that does not exist yet.
            MIDIMapObject scratch;
            MIDIMapRules::applyChoiceRange(scratch, record, range);
        }
        CAAudioUnit(mAU).SetProperty(au::property::hotMapParameterMIDIMapping, au::Scope::global, 0, &record,
                                     sizeof record);
        setReadyHotMap();
        return;
    }
    // A checkable button has already flipped itself by the time its click arrives, so a refused
    // start has to release it.
    mHotMappingButton->setChecked(false);
    hotMapPreviousState = 0;
}

void MIDIParamCocoaUIView::selectEventType(const ui::Sender&)
{
    modificationDetect();
    // Tags count pages from 1 and the tab view from 0.
    if (const ui::MenuItem* item = eventTypeMenu->selectedItem())
        selectEventTab(item->tag() - 1);
}

void MIDIParamCocoaUIView::eventNoteSignalSelect(const ui::Sender&) { modificationDetect(); }
void MIDIParamCocoaUIView::eventControllerSignalSelect(const ui::Sender&) { modificationDetect(); }
void MIDIParamCocoaUIView::channelSelect(const ui::Sender&) { modificationDetect(); }

// "Specified" empties the field for a number. "Any" fills it with that word and makes it
// read-only, so the check for a filled field still passes.
void MIDIParamCocoaUIView::definedNoteSelect(const ui::Sender&)
{
    modificationDetect();
    if (eventNoteDefinedMenu->indexOfSelectedItem() == 1) { // "Specified"
        eventNoteID->clear();
        setEditable(eventNoteID, true);
    } else {
        eventNoteID->setText(text("Any"));
        eventNoteID->setReadOnly(true);
        hideWarning(invalidNoteIDImage);
    }
}

// A named controller writes its number into the field and locks it, so "Sustain Pedal" gives 64.
// "Other" has tag 0 and opens an empty field for typing.
void MIDIParamCocoaUIView::definedControllerSelect(const ui::Sender&)
{
    modificationDetect();
    const ui::MenuItem* item = eventControllerDefinedMenu->selectedItem();
    if (item && item->tag() > 0) {
        eventControllerID->setText(QString::number(item->tag()));
        eventControllerID->setReadOnly(true);
        hideWarning(invalidControllerIDImage);
    } else {
        eventControllerID->clear();
        setEditable(eventControllerID, true);
    }
}

namespace {

// Keeps a number field within 0-127 (an empty field stays empty).
void clampField(QLineEdit* field)
{
    // An empty field is left for addSelectionsValid to ask about; converting it would make it a
    // valid-looking 0.
    if (field->text().trimmed().isEmpty())
        return;
    // "200" becomes 127, "-5" becomes 0, and text without leading digits also becomes 0.
    field->setText(QString::number(MIDIMapRules::clampMIDIValue(MIDIMapRules::intValue(fieldText(field)))));
}

} // namespace

void MIDIParamCocoaUIView::noteSelect(const ui::Sender&)
{
    modificationDetect();
    // With "Any" chosen the field holds a word, which clamping would turn into 0.
    if (eventNoteDefinedMenu->indexOfSelectedItem() == 1)
        clampField(eventNoteID);
    hideWarning(invalidNoteIDImage);
}

void MIDIParamCocoaUIView::controllerSelect(const ui::Sender&)
{
    modificationDetect();
    clampField(eventControllerID);
    hideWarning(invalidControllerIDImage);
}

void MIDIParamCocoaUIView::patchSelect(const ui::Sender&)
{
    modificationDetect();
    clampField(eventPatchID);
    hideWarning(invalidPatchIDImage);
}

// Opens the limit fields when the box is checked, otherwise empties and locks them and takes back
// a warning about missing limits.
void MIDIParamCocoaUIView::toggleRangeMapping(const ui::Sender&)
{
    modificationDetect();
    if (mapRangeEnableButton->isChecked()) {
        setEditable(minRangeField, true);
        setEditable(maxRangeField, true);
    } else {
        minRangeField->clear();
        maxRangeField->clear();
        setEditable(minRangeField, false);
        setEditable(maxRangeField, false);
        hideWarning(invalidRangeImage);
    }
    // No sub-range while learning.
    if (mapRangeEnableButton->isChecked() && mHotMappingButton->isChecked())
        clearRange();
}

void MIDIParamCocoaUIView::minRange(const ui::Sender& sender)
{
    modificationDetect();
    if (!mapRangeEnableButton->isChecked() || !mSelectedMap)
        return;
    // The field that finished editing. maxRange forwards its sender here, so it can be either
    // limit.
    const auto* field = dynamic_cast<const QLineEdit*>(sender.object);
    const CAAUParameter* p = mSelectedMap->paramInfo() ? mSelectedMap->paramInfo()->FindParameter(mSelectedMap->paramID())
                                                       : nullptr;
    if (!field || !p)
        return;
    const float value = MIDIMapRules::rangeValue(fieldText(field));
    if (value < p->ParamInfo().minValue)
        minRangeField->setText(QString::fromStdString(MIDIMapRules::numberText(p->ParamInfo().minValue)));
    else if (value > p->ParamInfo().maxValue)
        maxRangeField->setText(QString::fromStdString(MIDIMapRules::numberText(p->ParamInfo().maxValue)));
    hideWarning(invalidRangeImage);
}

void MIDIParamCocoaUIView::maxRange(const ui::Sender& sender) { minRange(sender); }

// --- learning

bool MIDIParamCocoaUIView::selectedIsCurrentMapping() const
{
    return mSelectedMap && mSelectedMap->scope() == selectedScope && mSelectedMap->paramID() == selectedID &&
           mSelectedMap->elem() == selectedElement && mSelectedMap->hasMapping();
}

// Asks the unit for the mapping it has learned and writes it into the matching row. Returns false
// while there is none, which keeps the watch timer going, and true once a record was found, even
// if no row matches it.
bool MIDIParamCocoaUIView::doHotMap()
{
    if (!mAU)
        return false;
    Mapping record{};
    std::uint32_t size = sizeof record;
    if (CAAudioUnit(mAU).GetProperty(au::property::hotMapParameterMIDIMapping, au::Scope::global, 0, &record,
                                     &size) != korvo::status::ok ||
        record.status == 0)
        return false;
    MIDIMapObject* row = getMIDIMapObjectForParamID(record.parameterID, record.scope, record.element);
    if (row) {
        MIDIMapRules::extractHotMap(*row, record);
        // The editor box shows the selected row alone, so it needs refreshing just for that one.
        if (row == mSelectedMap)
            showRowMapping(*row);
    }
    reloadTable();
    if (selectedIsCurrentMapping())
        setDoneHotMap();
    return true;
}

// Ends learning without a result: the row's texts are cleared, its address goes to the unit's
// remove property, and the editor returns to the unmapped state.
void MIDIParamCocoaUIView::cancelHotMap()
{
    if (mSelectedMap && mAU) {
        const Mapping record = MIDIMapRules::recordForRow(*mSelectedMap);
        MIDIMapRules::clearMapInfo(*mSelectedMap);
        CAAudioUnit(mAU).SetProperty(au::property::removeParameterMIDIMapping, au::Scope::global, 0, &record,
                                     sizeof record);
    }
    // Before setAddingButtons, so that Add ends up disabled with no event kind chosen.
    setNoBoxInfo();
    hotMapPreviousState = 0;
    setAddingButtons();
    if (mHotMappingButton)
        mHotMappingButton->setChecked(false);
    reloadTable();
}

// --- listening

void MIDIParamCocoaUIView::eventListenerProc(void* refCon, void*, const au::UnitEvent& event, std::uint64_t, float)
{
    auto* view = static_cast<MIDIParamCocoaUIView*>(refCon);
    if (event.kind != au::EventKind::propertyChange)
        return;
    if (event.property == au::property::allParameterMIDIMappings)
        view->agreeWithAU();
    else if (event.property == au::property::hotMapParameterMIDIMapping)
        view->doHotMap();
}

void MIDIParamCocoaUIView::parameterListenerProc(void* refCon, void*, const au::ParameterAddress& parameter, float)
{
    static_cast<MIDIParamCocoaUIView*>(refCon)->parameterChanged(parameter);
}

// Creates both listeners, then registers every parameter on every element of its scope, and the
// two mapping properties. If either listener cannot be created, nothing is registered.
void MIDIParamCocoaUIView::addListeners()
{
    if (au::EventListener::create(&eventListenerProc, this, kListenerInterval, kListenerInterval, mEventListener) !=
            korvo::status::ok ||
        au::ParameterListener::create(&parameterListenerProc, this, au::ParameterListener::Dispatch::mainRunLoop,
                                      kListenerInterval, mParameterListener) != korvo::status::ok) {
        korvo::core::assertionFailed("[MIDIMapCocoaUIView _addListeners] AUListenerCreate()", __FILE__, __LINE__);
        return;
    }
    for (const AUParamInfo* info : paramInfoLists()) {
        if (!info)
            continue;
        const std::uint32_t elements = elementCount(static_cast<std::uint32_t>(info->GetScope()));
        for (std::uint32_t i = 0; i < info->NumParams(); ++i)
            for (std::uint32_t e = 0; e < elements; ++e) {
                const au::ParameterAddress address{mAU, info->ParamID(i), info->GetScope(), e};
                // Only accepted addresses are remembered, so removeListeners takes off exactly
                // what was put on.
                if (mParameterListener->addParameter(this, address) == korvo::status::ok)
                    mListenedParameters.push_back(address);
            }
    }
    for (au::PropertyID property : {au::property::allParameterMIDIMappings, au::property::hotMapParameterMIDIMapping})
        mEventListener->addEventType(this, au::UnitEvent::propertyChange(mAU, property, au::Scope::global, 0));
}

// Undoes addListeners and frees the parameter lists. It can run with nothing registered. Rows
// still alive afterwards must not use their paramInfo, which pointed into those lists.
void MIDIParamCocoaUIView::removeListeners()
{
    if (mEventListener && mAU)
        for (au::PropertyID property :
             {au::property::allParameterMIDIMappings, au::property::hotMapParameterMIDIMapping})
            mEventListener->removeEventType(this, au::UnitEvent::propertyChange(mAU, property, au::Scope::global, 0));
    mEventListener.reset();
    // Addresses are recorded only through an existing parameter listener, so when there is none
    // the list is empty and the loop does not touch the null pointer.
    for (const auto& address : mListenedParameters)
        mParameterListener->removeParameter(this, address);
    mListenedParameters.clear();
    mParameterListener.reset();
    mGlobalParamInfo.reset();
    mInputParamInfo.reset();
    mOutputParamInfo.reset();
    mPartParamInfo.reset();
}

// Refreshes the value text of one row. The rows are not sorted again, so a moving parameter keeps
// its place even when the table is sorted by value.
void MIDIParamCocoaUIView::parameterChanged(const au::ParameterAddress& parameter)
{
    MIDIMapObject* row =
        getMIDIMapObjectForParamID(parameter.id, static_cast<std::uint32_t>(parameter.scope), parameter.element);
    if (!row)
        return;
    MIDIMapRules::refreshValue(*row, mAU);
    reloadTable();
}

void MIDIParamCocoaUIView::synchronizeUIWithParameterValues()
{
    for (const auto& row : mParameterMaps)
        MIDIMapRules::refreshValue(*row, mAU);
    reloadTable();
}
