/*
 * Builds the MIDI thru editor's window in code and keeps its controls in step with a private,
 * editable copy of a bus's thru parameters. displayDataForBus starts a session: it stores the bus,
 * loads the instrument's map tab, fills the source pop-up and passes the bus's record to
 * setThruParams, which copies it and fills the controls. Afterwards the control handlers and text
 * field callbacks change that copy and call apply, which hands the whole record back to the bus.
 * The key range also goes through a zone list built from the record, and its values are written
 * into the record from the zone.
 */
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIThruParamsEditor.h"

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/ChannelMatrix.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIEndpointPopup.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIMapObject.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIParamCocoaUIView.h"
#include "Sources/AUInspector/InspectorStrings.h"
#include "Sources/Model/Document/MidiZone.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "engine/CAESynthSource.h"
#include "platform/ui/Control.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace ui = korvo::ui;
namespace midi = korvo::midi;
using midi::TransformType;

namespace {

// Used as the bound in both directions, so an amount runs from -127 to 127 and fits the 16-bit
// param it is stored in.
constexpr int kMaxTransposition = 127;

// The six controller buttons: outlet, title, controller number.
struct ControllerButton {
    // A pointer to member rather than a widget, so one constant table can fill the outlets while
    // the window is built and find them again later in whichever editor asks.
    QCheckBox* MIDIThruParamsEditor::*outlet;
    const char* title;
    // Becomes the button's tag and is later compared with the controlNumber of the record's
    // transforms.
    int number;
};
// The order here decides the layout: the builder places two buttons per row, so moving an entry
// moves its button.
constexpr ControllerButton kControllerButtons[] = {
    {&MIDIThruParamsEditor::volumeButton, "Volume", 7},
    {&MIDIThruParamsEditor::modWheelButton, "Mod Wheel", 1},
    {&MIDIThruParamsEditor::footControllerButton, "Foot Controller", 4},
    {&MIDIThruParamsEditor::expressionButton, "Expression", 11},
    {&MIDIThruParamsEditor::breathControllerButton, "Breath Controller", 2},
    {&MIDIThruParamsEditor::sustainPedalButton, "Sustain Pedal", 64},
};
// A button that stands for no controller.
constexpr int kNoControllerTag = -1;

QString text(std::string_view key) { return QString::fromStdString(inspectorString(key)); }

int fieldInt(const QLineEdit* field) { return MIDIMapRules::intValue(field->text().toStdString()); }

// Enabled and read-only are switched together, so a field that is off can be neither focused nor
// typed in.
void setFieldsLive(bool on, std::initializer_list<QLineEdit*> fields)
{
    for (QLineEdit* f : fields) {
        f->setEnabled(on);
        f->setReadOnly(!on);
    }
}

} // namespace

// ===========================================================================
// The interface file

namespace {

// Makes the window's builder known under windowNibName(). It has to run before the window is first
// loaded, which is why the constructor calls it and leaves the loading to window().
void registerInterfaceFile()
{
    // The static's initializer runs once per process, so creating a second editor does not
    // register the builder again. The builder takes its editor from file.owner, so one
    // registration serves different editors.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(MIDIThruParamsEditor::windowNibName(), [](ui::InterfaceLoader& file) {
            auto& e = file.owner<MIDIThruParamsEditor>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility));
            window->setTitle(inspectorString("MIDI Editor"));
            ui::View* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(10, 10, 10, 10);
            column->setSpacing(8);

            // Source and channels, above the tabs.
            auto* sourceRow = new QHBoxLayout();
            e.midiSourcePopup = new ui::PopUpButton(content);
            e.midiSourcePopup->setMinimumWidth(200);
            e.midiSourcePopup->setTarget(&e);
            e.midiSourcePopup->setAction("iaSourceSelected:");
            sourceRow->addWidget(new QLabel(text("MIDI Source:"), content));
            sourceRow->addWidget(e.midiSourcePopup);
            sourceRow->addStretch(1);
            column->addLayout(sourceRow);
            auto* channelRow = new QHBoxLayout();
            e.channelMatrix = new ChannelMatrix(content);
            e.channelMatrix->setTarget(&e);
            e.channelMatrix->setAction("iaChannelSelected:");
            channelRow->addWidget(new QLabel(text("Channels:"), content));
            channelRow->addWidget(e.channelMatrix, 1);
            column->addLayout(channelRow);

            e.tabViews = new ui::TabView(content);
            column->addWidget(e.tabViews, 1);

            // Keys: keyboard, range, transposition, velocity.
            ui::View* keys = e.tabViews->addItem("keys", inspectorString("Keys"));
            auto* keysColumn = new QVBoxLayout(keys);
            e.keyboardView = new KeyboardSplitView(keys);
            e.keyboardView->setMinimumSize(425, 82);
            keysColumn->addWidget(e.keyboardView, 0, Qt::AlignHCenter);
            auto* grid = new QGridLayout();
            grid->setHorizontalSpacing(8);
            // The tag is what controlTextDidChange and controlTextDidEndEditing switch on. A new
            // field without a case there would be ignored by both.
            auto field = [keys](int tag) {
                auto* f = new QLineEdit(keys);
                f->setFixedWidth(52);
                ui::setTag(f, tag);
                return f;
            };
            e.startNoteRange = field(MIDIThruParamsEditor::kStartNoteTag);
            e.endNoteRange = field(MIDIThruParamsEditor::kEndNoteTag);
            e.invertButton = new QCheckBox(text("Invert"), keys);
            grid->addWidget(new QLabel(text("Key range:"), keys), 0, 0);
            grid->addWidget(e.startNoteRange, 0, 1);
            grid->addWidget(new QLabel(text("to"), keys), 0, 2);
            grid->addWidget(e.endNoteRange, 0, 3);
            grid->addWidget(e.invertButton, 0, 4);
            e.transposeButton = new QCheckBox(text("Transpose"), keys);
            e.octavesField = field(MIDIThruParamsEditor::kOctavesTag);
            e.semitonesField = field(MIDIThruParamsEditor::kSemitonesTag);
            grid->addWidget(e.transposeButton, 1, 0);
            grid->addWidget(e.octavesField, 1, 1);
            grid->addWidget(new QLabel(text("octaves"), keys), 1, 2);
            grid->addWidget(e.semitonesField, 1, 3);
            grid->addWidget(new QLabel(text("semitones"), keys), 1, 4);
            e.limitVelocityButton = new QCheckBox(text("Limit velocity"), keys);
            e.lowerVelocityField = field(MIDIThruParamsEditor::kLowerVelocityTag);
            e.upperVelocityField = field(MIDIThruParamsEditor::kUpperVelocityTag);
            grid->addWidget(e.limitVelocityButton, 2, 0);
            grid->addWidget(e.lowerVelocityField, 2, 1);
            grid->addWidget(new QLabel(text("to"), keys), 2, 2);
            grid->addWidget(e.upperVelocityField, 2, 3);
            grid->setColumnStretch(5, 1);
            keysColumn->addLayout(grid);
            keysColumn->addStretch(1);

            // Filters: message kinds and controllers.
            ui::View* filters = e.tabViews->addItem("filters", inspectorString("Filters"));
            auto* filterGrid = new QGridLayout(filters);
            auto check = [filters](const char* title) { return new QCheckBox(text(title), filters); };
            e.pitchBendButton = check("Pitch Bend");
            e.channelPressureButton = check("Channel Pressure");
            e.keyPressureButton = check("Key Pressure");
            e.patchChangeButton = check("Patch Change");
            filterGrid->addWidget(new QLabel(text("Messages:"), filters), 0, 0);
            filterGrid->addWidget(e.pitchBendButton, 0, 1);
            filterGrid->addWidget(e.channelPressureButton, 0, 2);
            filterGrid->addWidget(e.keyPressureButton, 1, 1);
            filterGrid->addWidget(e.patchChangeButton, 1, 2);
            e.activeControllerPopUp = new ui::PopUpButton(filters);
            // The order of these titles has to match kAllControllersItem, kNoControllersItem and
            // kCustomControllersItem, because the pop-up is read and set by index.
            for (const char* item : {"All Controllers", "No Controllers", "Custom"})
                e.activeControllerPopUp->addItem(inspectorString(item));
            e.activeControllerPopUp->setTarget(&e);
            e.activeControllerPopUp->setAction("iaActiveControllerPopUpChanged:");
            filterGrid->addWidget(new QLabel(text("Controllers:"), filters), 2, 0);
            filterGrid->addWidget(e.activeControllerPopUp, 2, 1);
            // The six controller buttons share one superview.
            auto* controllers = new QWidget(filters);
            // buttonForController searches the children of this widget by tag. Keep other
            // checkboxes out of it, or they become candidates in that search.
            auto* controllerGrid = new QGridLayout(controllers);
            controllerGrid->setContentsMargins(0, 0, 0, 0);
            int i = 0;
            for (const ControllerButton& b : kControllerButtons) {
                auto* button = new QCheckBox(text(b.title), controllers);
                ui::setTag(button, b.number);
                e.*(b.outlet) = button;
                // Fills the grid row by row: Expression, at index 3, lands in row 1, column 1.
                controllerGrid->addWidget(button, i / 2, i % 2);
                ++i;
            }
            filterGrid->addWidget(controllers, 3, 1, 1, 2);
            e.sysExButton = check("System Exclusive");
            e.mtcButton = check("MIDI Time Code");
            e.beatClockButton = check("Beat Clock");
            e.tuneRequestButton = check("Tune Request");
            filterGrid->addWidget(e.sysExButton, 4, 1);
            filterGrid->addWidget(e.mtcButton, 4, 2);
            filterGrid->addWidget(e.beatClockButton, 5, 1);
            filterGrid->addWidget(e.tuneRequestButton, 5, 2);
            filterGrid->setColumnStretch(3, 1);
            filterGrid->setRowStretch(6, 1);
            // These buttons are recognized by pointer in iaParameterToggled. The tag of -1 keeps
            // them from matching a controller number if their tag is ever read.
            for (QCheckBox* b : {e.pitchBendButton, e.channelPressureButton, e.keyPressureButton, e.patchChangeButton,
                                 e.sysExButton, e.mtcButton, e.beatClockButton, e.tuneRequestButton})
                ui::setTag(b, kNoControllerTag);
            // Qt emits clicked for user clicks but not for setChecked, so setThruParams can fill
            // the checkboxes without running iaParameterToggled for each change.
            for (QCheckBox* b : {e.pitchBendButton, e.channelPressureButton, e.keyPressureButton, e.patchChangeButton,
                                 e.sysExButton, e.mtcButton, e.beatClockButton, e.tuneRequestButton, e.volumeButton,
                                 e.modWheelButton, e.footControllerButton, e.expressionButton,
                                 e.breathControllerButton, e.sustainPedalButton})
                ui::connectAction(b, &QCheckBox::clicked, &e, "iaParameterToggled:");

            // The instrument's parameter map.
            ui::View* map = e.tabViews->addItem("map", inspectorString("MIDI Map"));
            auto* mapColumn = new QVBoxLayout(map);
            mapColumn->setContentsMargins(0, 0, 0, 0);
            // Stays empty until loadMIDIMapView puts the instrument's view inside. That method
            // addresses this tab by index 2, so the map has to remain the third tab.
            e.midiViewPlaceholder = new ui::View(map);
            mapColumn->addWidget(e.midiViewPlaceholder, 1);

            ui::connectAction(e.invertButton, &QCheckBox::clicked, &e, "iaSplitToggled:");
            ui::connectAction(e.transposeButton, &QCheckBox::clicked, &e, "iaTransposeToggled:");
            ui::connectAction(e.limitVelocityButton, &QCheckBox::clicked, &e, "iaLimitVelocityToggled:");
            for (QLineEdit* f : {e.startNoteRange, e.endNoteRange, e.octavesField, e.semitonesField,
                                 e.lowerVelocityField, e.upperVelocityField}) {
                // textEdited reports typing but not setText. The handlers can therefore rewrite
                // the fields without calling themselves again.
                QObject::connect(f, &QLineEdit::textEdited, f, [&e, f] { e.controlTextDidChange(f); });
                // Fires on Return or when the field loses focus. Checks that may replace the typed
                // text wait for this moment.
                QObject::connect(f, &QLineEdit::editingFinished, f, [&e, f] { e.controlTextDidEndEditing(f); });
            }
            window->setContentSize({640, 440});
            e.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

// ===========================================================================

MIDIThruParamsEditor::MIDIThruParamsEditor() : WindowController(windowNibName()) { registerInterfaceFile(); }

MIDIThruParamsEditor::~MIDIThruParamsEditor()
{
    // The observer's callback captures this, so the observation ends before anything else is torn
    // down.
    mWillPopUp.reset();
    // The window outlives this part of the editor: its keyboard asks nothing more.
    if (keyboardView)
        keyboardView->setEditor(nullptr);
    // While the instrument has no map, the removed tab page belongs to this editor and nobody else
    // would delete it. Once the page is back in the tab view the pointer is null and this does
    // nothing.
    delete thirdTab;
}

const ui::ActionTable* MIDIThruParamsEditor::actionTable() const
{
    using E = MIDIThruParamsEditor;
    // Built once and shared by the editors. The names have to match, colon included, the strings
    // given to setAction and connectAction in the window's builder.
    static const ui::ActionTable table(
        nullptr, {
                     ui::action("iaSourceSelected:", &E::iaSourceSelected),
                     ui::action("iaChannelSelected:", &E::iaChannelSelected),
                     ui::action("iaTransposeToggled:", &E::iaTransposeToggled),
                     ui::action("iaLimitVelocityToggled:", &E::iaLimitVelocityToggled),
                     ui::action("iaSplitToggled:", &E::iaSplitToggled),
                     ui::action("iaParameterToggled:", &E::iaParameterToggled),
                     ui::action("iaActiveControllerPopUpChanged:", &E::iaActiveControllerPopUpChanged),
                 });
    return &table;
}

// The observation is tied to midiSourcePopup, which does not exist until the window has been
// built, so it cannot be set up in the constructor.
void MIDIThruParamsEditor::windowDidLoad()
{
    // The source pop-up is filled afresh each time it is about to open.
    mWillPopUp = korvo::app::NotificationCenter::defaultCenter().observe(
        ui::PopUpButton::willPopUpNotification, midiSourcePopup,
        [this](const korvo::app::Notification&) { rebuildSourcePopup(); });
}

// Gives null when there is no bus or the bus has no synth. loadMIDIMapView then leaves the tabs as
// they are.
korvo::au::Unit* MIDIThruParamsEditor::instrument() const
{
    const CAESynthSource* synth = mBus ? mBus->synthSource() : nullptr;
    return synth ? synth->GetUnit().GetAudioUnit() : nullptr;
}

// The order matters: the window must exist before its outlets are used, and mBus must be set
// before loadMIDIMapView asks for the instrument and before setThruParams, which ends up applying
// the record to mBus.
void MIDIThruParamsEditor::displayDataForBus(MidiInputBus& bus)
{
    // Called for its effect: it makes sure the window is loaded and the outlets point to real
    // controls.
    window();
    mBus = &bus;
    loadMIDIMapView();
    MIDIEndpointPopup::updateMidiEndpointPopup(*midiSourcePopup, bus.endpoint(), bus.endpointIsAny());
    MIDIEndpointPopup::markNoneAndSetToolTip(*midiSourcePopup);
    keyboardView->setEditor(this);
    setThruParams(bus.thruParams());
}

// Points into the editor's own copy, which setThruParams replaces, so fetch it again after a new
// record is shown. Null until a first record has arrived.
const midi::ThruParams* MIDIThruParamsEditor::thruParams() const
{
    return editedParams ? &editedParams->params() : nullptr;
}

// The single way edits reach the bus. It passes the complete record, not just the changed value,
// and does nothing while either the bus or the copy is absent.
void MIDIThruParamsEditor::apply()
{
    if (mBus && editedParams)
        mBus->setThruParams(&editedParams->params());
}

// Shows a record and makes it the one being edited. A null record leaves the controls and the
// current copy untouched. Loading also applies the record to the bus, through
// displayValuesForZoneAtIndex and again through updateActiveControllersPopup.
void MIDIThruParamsEditor::setThruParams(const midi::ThruParams* params)
{
    window();
    if (!params)
        return;
    // Copies as many bytes as the record itself reports, not sizeof the struct, so whatever
    // follows the fixed fields within that size comes along.
    editedParams = midi::ThruParamsBuffer::fromBytes(
        std::span<const std::byte>(reinterpret_cast<const std::byte*>(params), params->size()));
    midi::ThruParams& p = editedParams->params();

    // The zone list must be rebuilt first: the next call writes the zone's notes into the new
    // copy, and a list from the previous record would put the old key range there.
    mZoneList = MidiZoneList::midiZoneListFromThruParams(p);
    displayValuesForZoneAtIndex(0);
    keyboardView->setNeedsDisplay();

    channelMatrix->deselectAllCells();
    // A cell tells whether channel n passes, not where it is sent. An entry that maps channel 2 to
    // 5 selects cell 2.
    for (int n = 0; n < 16; ++n)
        if (p.channelMap[n] != midi::ThruParams::channelFiltered)
            channelMatrix->selectCell(n, true);

    const bool transposing = p.noteNumber.transform != TransformType::none;
    transposeButton->setChecked(transposing);
    setFieldsLive(transposing, {octavesField, semitonesField});
    const int amount = transposing ? p.noteNumber.param : 0;
    // Integer division rounds toward zero, so both fields carry the sign of the amount: -14 shows
    // as -1 octave and -2 semitones, and 12 * -1 - 2 gives -14 again.
    const int octaves = amount / 12;
    octavesField->setText(QString::number(octaves));
    semitonesField->setText(QString::number(amount - 12 * octaves));

    // Two zeros in the record stand for no limit. The fields then show the full range, 0 to 127,
    // rather than the stored zeros.
    const bool limiting = p.lowVelocity != 0 || p.highVelocity != 0;
    limitVelocityButton->setChecked(limiting);
    setFieldsLive(limiting, {lowerVelocityField, upperVelocityField});
    lowerVelocityField->setText(QString::number(limiting ? p.lowVelocity : 0));
    upperVelocityField->setText(QString::number(limiting ? p.highVelocity : 127));

    // A checked box means the message passes, which is the opposite sense of the record's
    // filterOut values. The same inversion applies to the four system flags below.
    keyPressureButton->setChecked(p.keyPressure.transform != TransformType::filterOut);
    pitchBendButton->setChecked(p.pitchBend.transform != TransformType::filterOut);
    channelPressureButton->setChecked(p.channelPressure.transform != TransformType::filterOut);
    patchChangeButton->setChecked(p.programChange.transform != TransformType::filterOut);
    sysExButton->setChecked(!p.filterOutSysEx);
    mtcButton->setChecked(!p.filterOutTimeCode);
    beatClockButton->setChecked(!p.filterOutBeatClock);
    tuneRequestButton->setChecked(!p.filterOutTuneRequest);

    // A controller without a transform of its own passes unless all are filtered.
    for (QCheckBox* b : controllerButtons()) {
        b->setEnabled(false);
        b->setChecked(!p.filterOutAllControls);
    }
    // Overrides the default set above for controllers that have a transform. Entries for
    // controllers without a button are skipped here but stay in the record.
    for (const midi::ControlTransform& t : p.controlTransforms())
        if (QCheckBox* b = buttonForController(t.controlNumber)) {
            b->setEnabled(true);
            b->setChecked(t.transform != TransformType::filterOut);
        }
    // Has to come last, since it picks the pop-up item from the enabled and checked states set
    // above.
    updateActiveControllersPopup();
}

std::vector<QCheckBox*> MIDIThruParamsEditor::controllerButtons() const
{
    std::vector<QCheckBox*> buttons;
    for (const ControllerButton& b : kControllerButtons)
        buttons.push_back(this->*(b.outlet));
    return buttons;
}

// These four have a flag of their own in the record instead of a controller transform, yet the
// controllers pop-up switches them along with the controller buttons.
std::vector<QCheckBox*> MIDIThruParamsEditor::systemButtons() const
{
    return {sysExButton, mtcButton, beatClockButton, tuneRequestButton};
}

// Returns null when none of the six buttons has this number, for example for controller 10, so
// callers must test the result.
QCheckBox* MIDIThruParamsEditor::buttonForController(int number) const
{
    // The buttons of one superview, found by their tags.
    for (QCheckBox* b : volumeButton->parentWidget()->findChildren<QCheckBox*>())
        if (ui::tag(b) == number)
            return b;
    return nullptr;
}

// --- source

void MIDIThruParamsEditor::rebuildSourcePopup()
{
    // Without a bus or a synth the pop-up keeps the items it has.
    if (!mBus || !mBus->synthSource())
        return;
    MIDIEndpointPopup::updateMidiEndpointPopup(*midiSourcePopup, mBus->endpoint(), mBus->endpointIsAny());
    MIDIEndpointPopup::markNoneAndSetToolTip(*midiSourcePopup);
}

void MIDIThruParamsEditor::iaSourceSelected(const ui::Sender&)
{
    if (!mBus)
        return;
    // Three cases: an "any" profile listens to all sources, another profile gives its controller,
    // and an item with no profile passes null as the source.
    const auto profile = MIDIEndpointPopup::profileOfSelectedItem(*midiSourcePopup);
    if (profile && profile->isAny())
        mBus->changeMIDISourceToAny();
    else
        mBus->changeMIDISource(profile ? profile->sourceController() : nullptr);
    MIDIEndpointPopup::markNoneAndSetToolTip(*midiSourcePopup);
}

// --- channels

void MIDIThruParamsEditor::iaChannelSelected(const ui::Sender&)
{
    if (!editedParams)
        return;
    midi::ThruParams& p = editedParams->params();
    // Starts from everything filtered, so channels that were deselected need no separate handling.
    for (auto& entry : p.channelMap)
        entry = midi::ThruParams::channelFiltered;
    // Selected channels map to themselves. With columns 0 and 9 selected, entries 0 and 9 become 0
    // and 9 and the other fourteen stay filtered. Any earlier remapping to a different channel is
    // replaced.
    for (int column : channelMatrix->selectedColumns())
        p.channelMap[column] = std::uint8_t(column);
    apply();
}

// --- key range

void MIDIThruParamsEditor::displayValuesForZoneAtIndex(std::int64_t index)
{
    // Does more than display: it also copies the zone's notes into the record and applies it.
    // iaSplitToggled relies on this, as it changes just the zone.
    const auto zone = mZoneList ? mZoneList->zoneAtIndex(index) : nullptr;
    if (!zone || !editedParams)
        return;
    startNoteRange->setText(QString::fromStdString(zone->lowNote()));
    endNoteRange->setText(QString::fromStdString(zone->hiNote()));
    invertButton->setChecked(zone->isInverted());
    editedParams->params().lowNote = std::uint8_t(zone->lowValue());
    editedParams->params().highNote = std::uint8_t(zone->hiValue());
    apply();
}

// Reads both note fields. With either one empty it returns false and leaves low and high alone.
// The values are not checked against the MIDI range here, so callers have to do that.
bool MIDIThruParamsEditor::typedNotes(std::int64_t& low, std::int64_t& high) const
{
    const std::string lowText = startNoteRange->text().toStdString();
    const std::string highText = endNoteRange->text().toStdString();
    if (lowText.empty() || highText.empty())
        return false;
    low = MidiZone::valueForNote(lowText);
    high = MidiZone::valueForNote(highText);
    return true;
}

void MIDIThruParamsEditor::noteRangeChanged()
{
    const auto zone = mZoneList ? mZoneList->zoneAtIndex(0) : nullptr;
    std::int64_t low = 0, high = 0;
    // Runs on each edit of the text, so an incomplete entry is simply ignored and the last
    // accepted range stays in force. Putting the fields right is left to validateNoteRange.
    if (!zone || !editedParams || !typedNotes(low, high) || low < 0 || high > 127)
        return;
    // The order must suit the zone's state: 72 and 48 are accepted when it is inverted, 48 and 72
    // when it is not. Equal notes are accepted either way.
    const bool agrees = zone->isInverted() ? low >= high : low <= high;
    if (!agrees)
        return;
    zone->setLowValue(low);
    zone->setHiValue(high);
    // Read back from the zone rather than from low and high, so the record holds what the zone
    // holds.
    editedParams->params().lowNote = std::uint8_t(zone->lowValue());
    editedParams->params().highNote = std::uint8_t(zone->hiValue());
    apply();
    keyboardView->setNeedsDisplay();
}

void MIDIThruParamsEditor::validateNoteRange()
{
    std::int64_t low = 0, high = 0;
    // An inverted pair such as 72 and 48 fails this test as well. The fields are then refilled
    // from the zone, which already took those values in noteRangeChanged, so the range survives.
    if (typedNotes(low, high) && low >= 0 && high >= low && high < 128)
        return;
    displayValuesForZoneAtIndex(0);
}

void MIDIThruParamsEditor::iaSplitToggled(const ui::Sender&)
{
    // The checkbox state is not read. The zone flips its range, and the display call below sets
    // the checkbox from isInverted().
    if (const auto zone = mZoneList ? mZoneList->zoneAtIndex(0) : nullptr)
        zone->invertRange();
    displayValuesForZoneAtIndex(0);
    keyboardView->setNeedsDisplay();
}

// --- transposition

void MIDIThruParamsEditor::iaTransposeToggled(const ui::Sender&)
{
    setFieldsLive(transposeButton->isChecked(), {octavesField, semitonesField});
    transformChanged();
}

void MIDIThruParamsEditor::transformChanged()
{
    if (!editedParams)
        return;
    midi::ValueTransform& t = editedParams->params().noteNumber;
    if (transposeButton->isChecked()) {
        // Beyond 127 semitones every note leaves the MIDI range: the amount
        // stays within it, and the fields show what was kept.
        const long long typed = 12LL * fieldInt(octavesField) + fieldInt(semitonesField);
        // The sum is taken in long long so that a very large octave number cannot overflow an int.
        // Typing 10 octaves and 9 semitones gives 129, which is cut to 127 and shown as 10 and 7.
        const int amount = int(std::clamp<long long>(typed, -kMaxTransposition, kMaxTransposition));
        // The fields are rewritten when the amount was cut and otherwise left alone, so normal
        // typing is not disturbed.
        if (amount != typed) {
            octavesField->setText(QString::number(amount / 12));
            semitonesField->setText(QString::number(amount - 12 * (amount / 12)));
        }
        t.transform = TransformType::add;
        t.param = std::int16_t(amount);
    } else {
        // param keeps its last amount. With the transform at none, setThruParams ignores it and
        // shows 0.
        t.transform = TransformType::none;
    }
    apply();
}

// --- velocity

void MIDIThruParamsEditor::iaLimitVelocityToggled(const ui::Sender&)
{
    setFieldsLive(limitVelocityButton->isChecked(), {lowerVelocityField, upperVelocityField});
    // Naming the upper field as sender decides which bound gives way if the two values conflict
    // when the limit is switched on: the upper one moves.
    velocityLimitChanged(upperVelocityField);
}

// sender is the field that was just edited. When lower exceeds upper, that field is corrected and
// the other keeps its value.
void MIDIThruParamsEditor::velocityLimitChanged(QLineEdit* sender)
{
    if (!editedParams)
        return;
    midi::ThruParams& p = editedParams->params();
    if (limitVelocityButton->isChecked()) {
        // A velocity is a 7-bit value: typed numbers stay within 0-127.
        int a = MIDIMapRules::clampMIDIValue(fieldInt(lowerVelocityField));
        int b = MIDIMapRules::clampMIDIValue(fieldInt(upperVelocityField));
        // With 80 as the upper bound, typing 90 below gives 79. With 90 as the lower bound, typing
        // 80 above gives 91. At the ends there is no room for a gap, so both become 0 or both 127.
        if (a > b && sender == lowerVelocityField)
            a = b > 0 ? b - 1 : 0;
        else if (a > b && sender == upperVelocityField)
            b = a >= 127 ? 127 : a + 1;
        lowerVelocityField->setText(QString::number(a));
        upperVelocityField->setText(QString::number(b));
        p.lowVelocity = std::uint8_t(a);
        p.highVelocity = std::uint8_t(b);
    } else {
        // Two zeros are how setThruParams recognizes that there is no limit. The fields keep their
        // text, so checking the box again brings the limits back.
        p.lowVelocity = 0;
        p.highVelocity = 0;
    }
    apply();
}

// --- filters

void MIDIThruParamsEditor::iaParameterToggled(const ui::Sender& sender)
{
    // The cast gives null if the action came from something other than a checkbox, and nothing
    // changes then.
    auto* button = dynamic_cast<QCheckBox*>(sender.object);
    if (!button || !editedParams)
        return;
    midi::ThruParams& p = editedParams->params();
    const bool passes = button->isChecked();
    const TransformType type = passes ? TransformType::none : TransformType::filterOut;
    const std::uint8_t filter = passes ? 0 : 1;
    if (button == pitchBendButton)
        p.pitchBend.transform = type;
    else if (button == channelPressureButton)
        p.channelPressure.transform = type;
    else if (button == keyPressureButton)
        p.keyPressure.transform = type;
    else if (button == patchChangeButton)
        p.programChange.transform = type;
    else if (button == sysExButton)
        p.filterOutSysEx = filter;
    else if (button == mtcButton)
        p.filterOutTimeCode = filter;
    else if (button == beatClockButton)
        p.filterOutBeatClock = filter;
    else if (button == tuneRequestButton)
        p.filterOutTuneRequest = filter;
    else if (const int number = ui::tag(button); number != kNoControllerTag)
        for (midi::ControlTransform& t : p.controlTransforms())
            if (t.controlNumber == number) {
                // Changes an existing transform and never adds one. A controller without an entry
                // leaves the record as it was, and its button is disabled for that reason.
                t.transform = type;
                break;
            }
    apply();
}

void MIDIThruParamsEditor::updateActiveControllersPopup()
{
    if (!editedParams)
        return;
    // The six controller buttons, to which the four system buttons are added, are judged together
    // when choosing the pop-up item.
    std::vector<QCheckBox*> ten = controllerButtons();
    for (QCheckBox* b : systemButtons())
        ten.push_back(b);
    // All Controllers is the default. It gives way to No Controllers if the record filters all of
    // them, or to Custom if an enabled button is unchecked. Disabled buttons do not count, so a
    // controller lacking a transform cannot cause Custom.
    int item = kAllControllersItem;
    if (editedParams->params().filterOutAllControls == 1) {
        for (QCheckBox* b : ten)
            b->setChecked(false);
        item = kNoControllersItem;
    } else if (std::any_of(ten.begin(), ten.end(), [](const QCheckBox* b) { return b->isEnabled() && !b->isChecked(); })) {
        item = kCustomControllersItem;
    }
    activeControllerPopUp->selectItemAtIndex(item);
    // Runs the same steps as a choice made by the user, which settles which buttons are enabled
    // and applies the record.
    activeControllersChosen(item);
}

void MIDIThruParamsEditor::iaActiveControllerPopUpChanged(const ui::Sender&)
{
    activeControllersChosen(activeControllerPopUp->indexOfSelectedItem());
}

// Shared by the user's choice in the pop-up and by loading a record. It sets the overall filter
// flag, decides which buttons can be clicked and, for All and No Controllers, checks or clears all
// ten.
void MIDIThruParamsEditor::activeControllersChosen(int index)
{
    if (!editedParams)
        return;
    midi::ThruParams& p = editedParams->params();
    p.filterOutAllControls = index == kNoControllersItem ? 1 : 0;
    std::vector<QCheckBox*> controllers = controllerButtons();
    const std::vector<QCheckBox*> system = systemButtons();
    // Controller buttons are live only where the record has their transform.
    for (QCheckBox* b : controllers) {
        bool live = false;
        for (const midi::ControlTransform& t : p.controlTransforms())
            live = live || t.controlNumber == ui::tag(b);
        // Two conditions: the item is Custom and the record has an entry to change. With
        // transforms for 1 and 64 alone, Custom enables Mod Wheel and Sustain Pedal.
        b->setEnabled(index == kCustomControllersItem && live);
    }
    // No search is needed here, since the system flags are fixed fields of the record.
    for (QCheckBox* b : system)
        b->setEnabled(index == kCustomControllersItem);
    // Custom skips this block and so keeps the checks and system flags as they are, giving the
    // user a starting point to edit.
    if (index == kAllControllersItem || index == kNoControllersItem) {
        const bool on = index == kAllControllersItem;
        for (QCheckBox* b : controllers)
            b->setChecked(on);
        for (QCheckBox* b : system)
            b->setChecked(on);
        const std::uint8_t filter = on ? 0 : 1;
        p.filterOutSysEx = p.filterOutTimeCode = p.filterOutBeatClock = p.filterOutTuneRequest = filter;
    }
    apply();
}

// --- text fields

void MIDIThruParamsEditor::controlTextDidChange(QLineEdit* field)
{
    // Note and transposition edits take effect while the user types.
    switch (ui::tag(field)) {
    case kStartNoteTag:
    case kEndNoteTag:
        noteRangeChanged();
        break;
    case kOctavesTag:
    case kSemitonesTag:
        transformChanged();
        break;
    // Velocity fields wait for the end of editing, because velocityLimitChanged rewrites both of
    // them. With a lower bound of 64, the first digit of 100 typed as the upper bound would at
    // once turn into 65.
    default:
        break;
    }
}

void MIDIThruParamsEditor::controlTextDidEndEditing(QLineEdit* field)
{
    switch (ui::tag(field)) {
    case kStartNoteTag:
    case kEndNoteTag:
        validateNoteRange();
        break;
    case kLowerVelocityTag:
    case kUpperVelocityTag:
        velocityLimitChanged(field);
        break;
    // The transposition fields need nothing here, as transformChanged has already handled them
    // during typing.
    default:
        break;
    }
}

// --- the map tab

void MIDIThruParamsEditor::loadMIDIMapView()
{
    // Matches the third tab to the instrument: it is removed when the unit has no parameter
    // mappings, and otherwise restored and given a new view.
    korvo::au::Unit* unit = instrument();
    if (!unit)
        return;
    std::uint32_t size = 0;
    bool writable = false;
    // Asked just for the status, which tells whether the unit offers the property. The size and
    // writable results are not used.
    const bool maps = unit->getPropertyInfo(korvo::au::property::allParameterMIDIMappings, korvo::au::Scope::global,
                                            0, &size, &writable) == korvo::status::ok;
    if (!maps) {
        // The count test prevents a second removal when one instrument without a map follows
        // another. The removed page is kept in thirdTab so it can return later with its
        // placeholder.
        if (tabViews->numberOfItems() > 2)
            thirdTab = tabViews->removeItem(2);
        // The previous instrument's map view listens to that instrument: it goes now.
        delete mapView;
        mapView = nullptr;
        return;
    }
    if (tabViews->numberOfItems() <= 2 && thirdTab) {
        tabViews->insertItem("map", inspectorString("MIDI Map"), thirdTab, 2);
        // The page belongs to the tab view again. Clearing the pointer keeps the destructor from
        // deleting it a second time.
        thirdTab = nullptr;
    }
    // A view is bound to the unit it was made for, so it is rebuilt on each load. Clearing the
    // pointer matters because the method may return below without a new view, and
    // reloadMIDIMapView tests it.
    delete mapView;
    mapView = nullptr;
    const korvo::core::Size tabSize = tabViews->bounds().size;
    auto view = MIDIParamCocoaUI().uiViewForAudioUnit(unit, tabSize);
    if (!view)
        return;
    view->setTag(MIDIParamCocoaUI::kMapViewTag);
    // Ownership leaves the smart pointer here. Adding the view to the placeholder's layout makes
    // it a child widget, and Qt detaches it from there when this class deletes it.
    mapView = view.release();
    // The layout is made for the first map view and reused afterwards, since a widget can have
    // just one and the placeholder survives the tab's removal.
    auto* layout = midiViewPlaceholder->layout();
    if (!layout) {
        layout = new QVBoxLayout(midiViewPlaceholder);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(mapView);
    reloadMIDIMapView();
}

void MIDIThruParamsEditor::reloadMIDIMapView()
{
    // There may be no view, either because the instrument has no mappings or because none could be
    // made, so this can be called at any time.
    if (mapView)
        mapView->agreeWithAU();
}
