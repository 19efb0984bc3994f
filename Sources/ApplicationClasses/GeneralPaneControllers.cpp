/*
 * Builds three preference panes, for general, document and recording settings, as widgets over the
 * shared user defaults. Each pane creates its controls in buildPage and later loads the stored
 * values into them, the first in awakeFromInterfaceFile and the other two in prepareTab, so
 * buildPage has to run first. A click or popup choice travels as an action name through the pane's
 * actionTable to a setter, which writes the setting and in some cases posts a notification. The
 * recording pane's text fields bypass the table and report to controlTextDidEndEditing.
 */
#include "Sources/ApplicationClasses/GeneralPaneControllers.h"

#include "Sources/ApplicationClasses/DevicePaneController.h"
#include "Sources/ApplicationClasses/KRVDocConfigAssistantController.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/DocumentRecording.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/MixerView/DrawnElements/KRVPseudoViewContainerView.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "platform/audiofile/AudioFile.h"
#include "platform/ui/Control.h"
#include "platform/ui/Events.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/View.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace korvo::shell {

namespace {

namespace modifier = ui::modifier;

app::UserDefaults& defaults() { return app::UserDefaults::standard(); }
// Gives the QString that Qt widgets take; localized below gives the std::string that popups and
// alerts take.
QString qLocalized(const char* text) { return QString::fromStdString(app::localizedString(text)); }
std::string localized(const char* text) { return app::localizedString(text); }

// paneHeight picks between these two. They are fixed numbers, not measured from the layout, so
// rows added to or removed from buildPage do not change them.
constexpr double kGeneralHeight = 316;
constexpr double kGeneralHeightWithDeveloperSettings = 500;

// Modifier names as the keys read on this platform.
struct ModifierItem {
    const char* title;
    // Used as the popup item's tag and stored as the setting. The title and the constant can
    // differ in name: "Ctrl" goes with modifier::command and "Super" with modifier::control.
    std::uint32_t mask;
};
// Fine resolution: item 2 (Alt) is the registered default.
constexpr ModifierItem kFineModifiers[] = {
    {"Shift", modifier::shift}, {"Super", modifier::control}, {"Alt", modifier::option}, {"Ctrl", modifier::command}};
// Learn: item 0 (Ctrl) is the registered default.
constexpr ModifierItem kLearnModifiers[] = {
    {"Ctrl", modifier::command}, {"Alt", modifier::option}, {"Super", modifier::control}, {"Shift", modifier::shift}};

// Tags each item with its mask, so the stored setting is the mask and not the item's position.
// That lets the two tables list the same four modifiers in different orders. The array reference
// accepts tables of exactly four entries.
void fillModifierPopup(ui::PopUpButton& popup, const ModifierItem (&items)[4])
{
    for (const ModifierItem& m : items)
        popup.addItem(localized(m.title))->setTag(int(m.mask));
}

// Wires the box to the target by action name; the name must match an entry in the target's
// actionTable. The parent widget owns the box, so callers keep only a plain pointer.
QCheckBox* checkBox(QWidget* parent, const char* title, ui::Responder* target, const char* action)
{
    auto* box = new QCheckBox(qLocalized(title), parent);
    ui::connectAction(box, &QCheckBox::clicked, target, action);
    return box;
}

// Used to show a stored setting. The blocker keeps the change silent, so nothing connected to the
// box takes it for a user's choice; the signals come back when it leaves scope.
void setChecked(QCheckBox* box, bool on)
{
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

void setBool(const char* key, const QCheckBox* box) { defaults().setBool(key, box->isChecked()); }

// Returns 0 when there is no popup or no selection. Zero is also a real tag in some menus, such as
// "AIFF 16-bit" and the "None" delay, so a caller cannot tell the two cases apart.
int selectedTag(const ui::PopUpButton* popup)
{
    const ui::MenuItem* item = popup ? popup->selectedItem() : nullptr;
    return item ? item->tag() : 0;
}

} // namespace

// ===== General =====

ControlsPaneController::ControlsPaneController() : PreferencePane("general") {}

// The window (and the knob's container in it) goes before the panes.
ControlsPaneController::~ControlsPaneController() = default;

// Maps the action names used in buildPage to methods. The names are plain strings, so the spelling
// here and there must stay identical, "setOribitalTrackingStyle:" included.
const ui::ActionTable* ControlsPaneController::actionTable() const
{
    using C = ControlsPaneController;
    // Built on the first call and then shared by every instance of the class, which works because
    // it holds member pointers and nothing that belongs to one pane.
    static const ui::ActionTable table(nullptr, {
        ui::action("setOribitalTrackingStyle:", &C::setOribitalTrackingStyle),
        ui::action("setHorizontalTrackingStyle:", &C::setHorizontalTrackingStyle),
        ui::action("setVerticalTrackingStyle:", &C::setVerticalTrackingStyle),
        ui::action("setControlResolutionModifier:", &C::setControlResolutionModifier),
        ui::action("setMIDIHotMapModifier:", &C::setMIDIHotMapModifier),
        ui::action("setMeterRefreshPopup:", &C::setMeterRefreshPopup),
        ui::action("setSearchNetwork:", &C::setSearchNetwork),
        ui::action("setUseThreading:", &C::setUseThreading),
        ui::action("iaUseCompositedCarbonWindows:", &C::iaUseCompositedCarbonWindows),
        ui::action("iaUseFloatingWindows:", &C::iaUseFloatingWindows),
        ui::action("setIncludeCarbonView:", &C::setIncludeCarbonView),
        ui::action("iaPlaceCompositedViewsInScrollPane:", &C::iaPlaceCompositedViewsInScrollPane),
        ui::action("toggleDeveloperSettings:", &C::toggleDeveloperSettings),
    });
    return &table;
}

// Only creates and wires the controls; apart from the folded developer box, their state is set
// later in awakeFromInterfaceFile. The widgets are owned by their Qt parents, and the members are
// plain pointers into that tree.
void ControlsPaneController::buildPage(ui::View& page)
{
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(24, 6, 24, 4);
    column->setSpacing(4);

    auto* knobBox = new QGroupBox(qLocalized("Knobs follow the mouse"), &page);
    auto* knobRow = new QHBoxLayout(knobBox);
    knobRow->setContentsMargins(8, 2, 8, 2);
    auto* radios = new QVBoxLayout();
    radios->setSpacing(0);
    trackingButtonMatrix = new QButtonGroup(knobBox);
    const char* styles[] = {"Around the knob", "Left and right", "Up and down"};
    const char* actions[] = {"setOribitalTrackingStyle:", "setHorizontalTrackingStyle:", "setVerticalTrackingStyle:"};
    // The index serves three purposes: it picks the title, picks the action and becomes the
    // button's id. That id is also the stored tracking style, so "Left and right" is id 1 and its
    // action stores 1.
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(qLocalized(styles[i]), knobBox);
        trackingButtonMatrix->addButton(radio, i);
        ui::connectAction(radio, &QRadioButton::clicked, this, actions[i]);
        radios->addWidget(radio);
    }
    knobRow->addLayout(radios, 1);
    // An empty container of 42 by 41. The knob itself is added in awakeFromInterfaceFile with a
    // rectangle of the same size, so the two sizes have to change together.
    knobView = new KRVPseudoViewContainerView({{0, 0}, {42, 41}}, knobBox);
    knobView->setFixedSize(42, 41);
    knobRow->addWidget(knobView, 0, Qt::AlignVCenter);
    knobRow->addSpacing(8);
    column->addWidget(knobBox);

    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(4);
    controlResModifierPopup = new ui::PopUpButton(&page);
    fillModifierPopup(*controlResModifierPopup, kFineModifiers);
    controlResModifierPopup->setTarget(this);
    controlResModifierPopup->setAction("setControlResolutionModifier:");
    form->addRow(qLocalized("Fine control while holding:"), controlResModifierPopup);
    midiHotMapModifierPopup = new ui::PopUpButton(&page);
    fillModifierPopup(*midiHotMapModifierPopup, kLearnModifiers);
    midiHotMapModifierPopup->setTarget(this);
    midiHotMapModifierPopup->setAction("setMIDIHotMapModifier:");
    form->addRow(qLocalized("MIDI learn on click with:"), midiHotMapModifierPopup);
    meterRefreshRatePopup = new ui::PopUpButton(&page);
    // The tag is the rate itself, so setMeterRefreshPopup can store the selected tag without a
    // lookup.
    for (int rate : kMeterRefreshRates)
        meterRefreshRatePopup->addItem(app::localizedFormat("%ld per second", {std::to_string(rate)}))->setTag(rate);
    meterRefreshRatePopup->setTarget(this);
    meterRefreshRatePopup->setAction("setMeterRefreshPopup:");
    form->addRow(qLocalized("Meter refresh rate:"), meterRefreshRatePopup);
    column->addLayout(form);

    devSettingsDisclosureButton = new QToolButton(&page);
    // Being checkable, the button itself holds the open or folded state. Both
    // toggleDeveloperSettings and paneHeight read it from here, and no setting records it.
    devSettingsDisclosureButton->setCheckable(true);
    devSettingsDisclosureButton->setArrowType(Qt::RightArrow);
    devSettingsDisclosureButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    devSettingsDisclosureButton->setText(qLocalized("Developer Settings"));
    devSettingsDisclosureButton->setAutoRaise(true);
    ui::connectAction(devSettingsDisclosureButton, &QToolButton::clicked, this, "toggleDeveloperSettings:");
    column->addWidget(devSettingsDisclosureButton);

    auto* box = new QGroupBox(&page);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(8, 2, 8, 2);
    boxColumn->setSpacing(0);
    useThreadingCheckbox = checkBox(box, "Scan instruments in the background", this, "setUseThreading:");
    searchNetworkCheckbox = checkBox(box, "Search the network for presets", this, "setSearchNetwork:");
    uiUseCompositedCarbonWindows = checkBox(box, "Composited plug-in windows", this, "iaUseCompositedCarbonWindows:");
    uiUseFloatingWindowsCheckbox = checkBox(box, "Inspector windows float", this, "iaUseFloatingWindows:");
    showCarbonViewCheckbox = checkBox(box, "Generic view beside a plug-in's own", this, "setIncludeCarbonView:");
    uiUseScrollPaneForCompositedViews =
        checkBox(box, "Plug-in views in a scroll pane", this, "iaPlaceCompositedViewsInScrollPane:");
    for (QCheckBox* b : {useThreadingCheckbox, searchNetworkCheckbox, uiUseCompositedCarbonWindows,
                         uiUseFloatingWindowsCheckbox, showCarbonViewCheckbox, uiUseScrollPaneForCompositedViews})
        boxColumn->addWidget(b);
    developerSettingsBox = box;
    // Starts hidden to agree with the unchecked disclosure button and its right arrow; otherwise
    // the first height from paneHeight would be too small for what is shown.
    box->setVisible(false);
    column->addWidget(box);
    column->addStretch(1);
}

// Gives 500 while the developer box is open and 316 otherwise. The null test lets it be called
// before buildPage has made the button, and then the folded height applies.
double ControlsPaneController::paneHeight() const
{
    return devSettingsDisclosureButton && devSettingsDisclosureButton->isChecked() ? kGeneralHeightWithDeveloperSettings
                                                                                   : kGeneralHeight;
}

// Needs the widgets from buildPage. Loads the stored settings into them and creates the sample
// knob, which follows the stored tracking style so that the user can try it in the pane.
void ControlsPaneController::awakeFromInterfaceFile()
{
    const std::int64_t style = defaults().integerForKey(prefs::kKnobMouseTrackingStyle);
    mPanner = std::make_shared<KRVLimitedPannerKnob>(core::Rect{{0, 0}, {42, 41}}, knobView);
    mPanner->setMin(-1.0);
    // The range is -1 to 1, so the starting value 0 puts the knob in the middle.
    mPanner->setMax(1.0);
    mPanner->setValue(0);
    mPanner->setKnobMovementType(std::int32_t(style));
    knobView->addSubview(mPanner);
    // button() returns null for an id that no radio has. A stored style outside 0 to 2 therefore
    // leaves the radios as they are instead of dereferencing null.
    if (QAbstractButton* b = trackingButtonMatrix->button(int(style)))
        b->setChecked(true);

    // A stored mask that matches no item falls back to the registered default, here index 2,
    // "Alt". The fallback changes only what is shown; the setting is not rewritten until the user
    // picks an item.
    if (!controlResModifierPopup->selectItemWithTag(int(defaults().integerForKey(prefs::kControlFineResolutionKeyModifier))))
        controlResModifierPopup->selectItemAtIndex(2);
    // Same fallback for the learn modifier, whose default "Ctrl" comes first in its own table.
    if (!midiHotMapModifierPopup->selectItemWithTag(int(defaults().integerForKey(prefs::kMIDIHotMapKeyModifier))))
        midiHotMapModifierPopup->selectItemAtIndex(0);

    setChecked(searchNetworkCheckbox, defaults().boolForKey(prefs::kSearchNetworkForPrefs));
    setChecked(showCarbonViewCheckbox, defaults().boolForKey(prefs::kShowCarbonGenericViewInInspectorWindow));
    setChecked(useThreadingCheckbox, defaults().boolForKey(prefs::kUseThreadedLoadingOfAudioUnits));
    setChecked(uiUseCompositedCarbonWindows, defaults().boolForKey(prefs::kUseCompositedCarbonWindows));
    setChecked(uiUseFloatingWindowsCheckbox, defaults().boolForKey(prefs::kUseFloatingWindows));
    // Selects by rate, so a stored value finds an item only if it is among kMeterRefreshRates.
    meterRefreshRatePopup->selectItemWithTag(int(defaults().integerForKey(prefs::kMeterRefreshRate)));
    // Floating inspector windows work on every desktop this program runs on;
    // the other two settings are stored only.
    uiUseFloatingWindowsCheckbox->setEnabled(true);
    showCarbonViewCheckbox->setEnabled(false);
    uiUseCompositedCarbonWindows->setEnabled(false);
}

// Shared by the three radio actions, whose numbers 0, 1 and 2 equal the button ids given in
// buildPage. It updates the pane's own knob directly and tells everyone else through the
// notification.
void ControlsPaneController::setTrackingStyle(int style)
{
    // The knob exists only once awakeFromInterfaceFile has run; without it the setting is still
    // stored.
    if (mPanner)
        mPanner->setKnobMovementType(style);
    defaults().setInteger(prefs::kKnobMouseTrackingStyle, style);
    // Posted after the setting is written, so an observer that reads the setting in response finds
    // the new style.
    app::NotificationCenter::defaultCenter().post(kPrefsKnobTypeChangedNotification, this);
}

void ControlsPaneController::setOribitalTrackingStyle(const ui::Sender&) { setTrackingStyle(0); }
void ControlsPaneController::setHorizontalTrackingStyle(const ui::Sender&) { setTrackingStyle(1); }
void ControlsPaneController::setVerticalTrackingStyle(const ui::Sender&) { setTrackingStyle(2); }

void ControlsPaneController::setControlResolutionModifier(const ui::Sender&)
{
    // Stores the modifier mask, not the menu index, which is what awakeFromInterfaceFile later
    // looks up by tag.
    defaults().setInteger(prefs::kControlFineResolutionKeyModifier, selectedTag(controlResModifierPopup));
}

void ControlsPaneController::setMIDIHotMapModifier(const ui::Sender&)
{
    defaults().setInteger(prefs::kMIDIHotMapKeyModifier, selectedTag(midiHotMapModifierPopup));
}

void ControlsPaneController::setMeterRefreshPopup(const ui::Sender&)
{
    defaults().setInteger(prefs::kMeterRefreshRate, selectedTag(meterRefreshRatePopup));
    // The new rate is already stored here, so observers can read it back from the settings.
    app::NotificationCenter::defaultCenter().post(kMeterRefreshRateChangedNotification, this);
}

void ControlsPaneController::setSearchNetwork(const ui::Sender&)
{
    // The box has already changed state when its click arrives, so this stores the new value. It
    // must come before the post for observers to see it.
    setBool(prefs::kSearchNetworkForPrefs, searchNetworkCheckbox);
    app::NotificationCenter::defaultCenter().post(kPrefsSearchNetworkChangedNotification, this);
}

void ControlsPaneController::setUseThreading(const ui::Sender&)
{
    setBool(prefs::kUseThreadedLoadingOfAudioUnits, useThreadingCheckbox);
}

void ControlsPaneController::iaUseCompositedCarbonWindows(const ui::Sender&)
{
    setBool(prefs::kUseCompositedCarbonWindows, uiUseCompositedCarbonWindows);
}

void ControlsPaneController::iaUseFloatingWindows(const ui::Sender&)
{
    setBool(prefs::kUseFloatingWindows, uiUseFloatingWindowsCheckbox);
}

void ControlsPaneController::setIncludeCarbonView(const ui::Sender&)
{
    setBool(prefs::kShowCarbonGenericViewInInspectorWindow, showCarbonViewCheckbox);
    app::NotificationCenter::defaultCenter().post(kPrefsShowCarbonGenericViewChangedNotification, this);
}

// Runs after the button has flipped, so isChecked is the new state. The arrow, the box and the
// height from paneHeight all follow from that one value.
void ControlsPaneController::toggleDeveloperSettings(const ui::Sender&)
{
    const bool on = devSettingsDisclosureButton->isChecked();
    devSettingsDisclosureButton->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
    // The box goes before the window shrinks to fit what is left.
    developerSettingsBox->setVisible(on);
    prepareTab();
}

// ===== Document =====

DocumentPaneController::DocumentPaneController() : PreferencePane("document") {}

// As in the general pane, each name here must equal the string that buildPage gives to a control.
// The table is built once and shared.
const ui::ActionTable* DocumentPaneController::actionTable() const
{
    using C = DocumentPaneController;
    static const ui::ActionTable table(nullptr, {
        ui::action("setNoDocLaunchStyle:", &C::setNoDocLaunchStyle),
        ui::action("setOpenFileLaunchStyle:", &C::setOpenFileLaunchStyle),
        ui::action("setDocConfigLaunchStyle:", &C::setDocConfigLaunchStyle),
        ui::action("setCreateDefaultLaunchStyle:", &C::setCreateDefaultLaunchStyle),
        ui::action("setOpenSpecificDocumentLaunchStyle:", &C::setOpenSpecificDocumentLaunchStyle),
        ui::action("setCreateInspector:", &C::setCreateInspector),
        ui::action("setOpenMappingWindow:", &C::setOpenMappingWindow),
        ui::action("setOpenDocumentsOnDevice:", &C::setOpenDocumentsOnDevice),
        ui::action("setPreferredDevice:", &C::setPreferredDevice),
        ui::action("selectDefaultConfiguration:", &C::selectDefaultConfiguration),
        ui::action("chooseOpenedDocument:", &C::chooseOpenedDocument),
    });
    return &table;
}

// Creates the controls without their values, and the device and configuration popups without
// items. prepareTab fills in both.
void DocumentPaneController::buildPage(ui::View& page)
{
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(24, 16, 24, 12);
    column->setSpacing(10);

    auto* launch = new QGroupBox(qLocalized("When Korvo starts"), &page);
    auto* launchColumn = new QVBoxLayout(launch);
    documentStyleMatrix = new QButtonGroup(launch);
    // One row for each launch choice, tying the stored value to its title and its action. A new
    // choice needs a row here, an entry in actionTable and a setter.
    const struct {
        int style;
        const char* title;
        const char* action;
    } rows[] = {
        {prefs::kLaunchNoDocument, "Open no document", "setNoDocLaunchStyle:"},
        {prefs::kLaunchOpenPanel, "Ask for a document to open", "setOpenFileLaunchStyle:"},
        {prefs::kLaunchConfigurationAssistant, "Run the configuration assistant", "setDocConfigLaunchStyle:"},
        {prefs::kLaunchDefaultConfiguration, "Make a document with the default configuration",
         "setCreateDefaultLaunchStyle:"},
        {prefs::kLaunchChosenDocument, "Open this document:", "setOpenSpecificDocumentLaunchStyle:"},
    };
    for (const auto& row : rows) {
        auto* radio = new QRadioButton(qLocalized(row.title), launch);
        // The button id is the stored launch style, which lets prepareTab find the radio to check
        // straight from the setting.
        documentStyleMatrix->addButton(radio, row.style);
        ui::connectAction(radio, &QRadioButton::clicked, this, row.action);
        launchColumn->addWidget(radio);
    }
    auto* pathRow = new QHBoxLayout();
    pathRow->addSpacing(22);
    // The path is only shown ("Choose..." sets it): no caret, no focus, and
    // the look of a display rather than of a field to type into.
    openDocumentTextField = new QLineEdit(launch);
    openDocumentTextField->setReadOnly(true);
    openDocumentTextField->setFocusPolicy(Qt::NoFocus);
    openDocumentTextField->setAttribute(Qt::WA_InputMethodEnabled, false);
    {
        QPalette display = openDocumentTextField->palette();
        display.setColor(QPalette::Base, display.color(QPalette::Window));
        openDocumentTextField->setPalette(display);
    }
    pathRow->addWidget(openDocumentTextField, 1);
    choseOpenedDocumentButton = new QPushButton(qLocalized("Choose..."), launch);
    ui::connectAction(choseOpenedDocumentButton, &QPushButton::clicked, this, "chooseOpenedDocument:");
    pathRow->addWidget(choseOpenedDocumentButton);
    launchColumn->addLayout(pathRow);
    column->addWidget(launch);

    createInspectorCheckbox = checkBox(&page, "Open the inspector of a newly inserted unit", this, "setCreateInspector:");
    openMappingWindowCheckbox = checkBox(&page, "Show the MIDI mappings when a MIDI learn starts", this,
                                         "setOpenMappingWindow:");
    column->addWidget(createInspectorCheckbox);
    column->addWidget(openMappingWindowCheckbox);

    auto* deviceRow = new QHBoxLayout();
    openDocumentsOnDeviceCheckbox = checkBox(&page, "Open documents on:", this, "setOpenDocumentsOnDevice:");
    deviceRow->addWidget(openDocumentsOnDeviceCheckbox);
    devicePopup = new ui::PopUpButton(&page);
    devicePopup->setTarget(this);
    devicePopup->setAction("setPreferredDevice:");
    deviceRow->addWidget(devicePopup, 1);
    column->addLayout(deviceRow);

    auto* configRow = new QHBoxLayout();
    configRow->addWidget(new QLabel(qLocalized("Default configuration:"), &page));
    defaultConfigPopup = new ui::PopUpButton(&page);
    defaultConfigPopup->setTarget(this);
    defaultConfigPopup->setAction("selectDefaultConfiguration:");
    configRow->addWidget(defaultConfigPopup, 1);
    column->addLayout(configRow);
    column->addStretch(1);
}

// Reloads every control from the settings and rebuilds both popups, so each call picks up changes
// in the device list and the configurations. It can run repeatedly on the same widgets.
void DocumentPaneController::prepareTab()
{
    // An unknown stored style finds no button and leaves the radios unchanged. Checking a radio in
    // code does not emit clicked, so this does not call the launch style setters.
    if (QAbstractButton* b = documentStyleMatrix->button(int(defaults().integerForKey(prefs::kLaunchDocumentStyle))))
        b->setChecked(true);
    // Without a stored path the field keeps the text it already has.
    if (const auto path = defaults().stringForKey(prefs::kOpenDocumentOnLaunchLocation); path && !path->empty())
        openDocumentTextField->setText(QString::fromStdString(*path));
    setChecked(createInspectorCheckbox, defaults().boolForKey(prefs::kCreateInspectorForNewAudioUnit));
    setChecked(openMappingWindowCheckbox, defaults().boolForKey(prefs::kShowMidiMappingWindow));
    setChecked(openDocumentsOnDeviceCheckbox, defaults().boolForKey(prefs::kUsePreferredDevice));
    const std::uint32_t count = DevicePaneController::populatePopupWithCurrentDeviceList(*devicePopup, true);
    // The popup can be used only when the option is on, the list reports more than one entry and
    // at least one of its items is a device. With a single entry it stays disabled, since there is
    // nothing to choose between, yet the selection below is still made.
    devicePopup->setEnabled(defaults().boolForKey(prefs::kUsePreferredDevice) && count > 1 &&
                            DevicePaneController::numberOfDeviceItems(*devicePopup) > 0);
    if (count != 0)
        selectPreferredDeviceInPopupButton(*devicePopup);
    resizeWindow(paneHeight());
    KRVDocConfigAssistantController::configureConfigPopup(*defaultConfigPopup);
}

// Common end of the five launch actions. They differ only in the constant they pass, which is also
// the id of the radio that was clicked.
void DocumentPaneController::setLaunchStyle(int style) { defaults().setInteger(prefs::kLaunchDocumentStyle, style); }
void DocumentPaneController::setNoDocLaunchStyle(const ui::Sender&) { setLaunchStyle(prefs::kLaunchNoDocument); }
void DocumentPaneController::setOpenFileLaunchStyle(const ui::Sender&) { setLaunchStyle(prefs::kLaunchOpenPanel); }
void DocumentPaneController::setDocConfigLaunchStyle(const ui::Sender&)
{
    setLaunchStyle(prefs::kLaunchConfigurationAssistant);
}
void DocumentPaneController::setCreateDefaultLaunchStyle(const ui::Sender&)
{
    setLaunchStyle(prefs::kLaunchDefaultConfiguration);
}
void DocumentPaneController::setOpenSpecificDocumentLaunchStyle(const ui::Sender&)
{
    setLaunchStyle(prefs::kLaunchChosenDocument);
}

void DocumentPaneController::setCreateInspector(const ui::Sender&)
{
    setBool(prefs::kCreateInspectorForNewAudioUnit, createInspectorCheckbox);
}

void DocumentPaneController::setOpenMappingWindow(const ui::Sender&)
{
    setBool(prefs::kShowMidiMappingWindow, openMappingWindowCheckbox);
}

// Stores the switch, refreshes the device list and brings the popup into line with both. Turning
// the option on also records the device then selected, so that the setting has a device to go with
// it.
void DocumentPaneController::setOpenDocumentsOnDevice(const ui::Sender&)
{
    const bool on = openDocumentsOnDeviceCheckbox->isChecked();
    defaults().setBool(prefs::kUsePreferredDevice, on);
    // The switch is already stored when the list turns out empty; only the popup work and the
    // device choice are skipped.
    if (DevicePaneController::populatePopupWithCurrentDeviceList(*devicePopup, true) == 0)
        return;
    const int devices = DevicePaneController::numberOfDeviceItems(*devicePopup);
    // With one device and the option on, the popup stays disabled, but that device is still
    // selected and stored below.
    devicePopup->setEnabled(on && devices > 1);
    selectPreferredDeviceInPopupButton(*devicePopup);
    // Has to follow the selection above, because setPreferredDevice reads the popup's selected
    // item.
    if (on)
        setPreferredDevice();
}

// Turns the selected item into a device and stores that device's UID.
// selectPreferredDeviceInPopupButton makes the reverse trip.
void DocumentPaneController::setPreferredDevice(const ui::Sender&)
{
    const device::DeviceID chosen = DevicePaneController::deviceOfItem(devicePopup->selectedItem());
    // An item that stands for no device leaves the stored preference alone.
    if (chosen == device::noDevice)
        return;
    // If no UID can be had for the device, the earlier preference is kept rather than overwritten
    // with nothing.
    if (const auto uid = GetDeviceUID(chosen))
        defaults().setString(prefs::kPreferredDeviceID, *uid);
}

// Index 0 is the entry for no named configuration and clears the default. Later entries are passed
// on by title, and an index of -1, meaning no selection, changes nothing.
void DocumentPaneController::selectDefaultConfiguration(const ui::Sender&)
{
    const int index = defaultConfigPopup->indexOfSelectedItem();
    if (index == 0)
        AppDeviceManager::setDefaultConfigurationWithName(std::nullopt);
    else if (index > 0)
        AppDeviceManager::setDefaultConfigurationWithName(defaultConfigPopup->titleOfSelectedItem());
}

// Lets the user pick one "trak" file, starting from the document already shown. Cancelling returns
// before the field or the setting is touched, so the two stay equal.
void DocumentPaneController::chooseOpenedDocument(const ui::Sender&)
{
    ui::OpenPanelOptions options;
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowsMultipleSelection = false;
    options.fileTypes = {"trak"};
    const std::string current = openDocumentTextField->text().toStdString();
    // Opens the panel at the current document: "/music/set.trak" gives the folder "/music" and the
    // file name "set.trak". With no document shown it starts in the home folder, or with an empty
    // folder name if HOME is not set.
    if (!current.empty()) {
        const std::filesystem::path path(current);
        options.directory = path.parent_path().string();
        options.fileName = path.filename().string();
    } else {
        const char* home = std::getenv("HOME");
        options.directory = home ? home : "";
    }
    const auto chosen = ui::Presenter::current().runOpenPanel(options);
    if (!chosen || chosen->empty())
        return;
    openDocumentTextField->setText(QString::fromStdString(chosen->front()));
    defaults().setString(prefs::kOpenDocumentOnLaunchLocation, chosen->front());
}

// Selects the device to show, without writing any setting. It tries the stored device first and
// the default output second; if neither is in the popup, the selection stays as it was.
void DocumentPaneController::selectPreferredDeviceInPopupButton(ui::PopUpButton& popup)
{
    int index = -1;
    // The setting holds a UID while the popup items hold numeric device ids, so the UID is
    // resolved to an id before the search. A missing setting, an unknown UID or a device not in
    // the list each leave the index at -1.
    if (const auto uid = defaults().stringForKey(prefs::kPreferredDeviceID))
        if (const AudioDeviceID id = GetDeviceForUID(*uid); id != device::noDevice)
            index = popup.indexOfItemWithRepresentedObject(std::uint32_t(id));
    // Reached for any of those failures, so a preferred device that is unplugged shows the default
    // output while the stored preference survives for its return.
    if (index < 0)
        if (const AudioDeviceID fallback = GetDefaultOutputDevice(); fallback != device::noDevice)
            index = popup.indexOfItemWithRepresentedObject(std::uint32_t(fallback));
    if (index >= 0)
        popup.selectItemAtIndex(index);
}

// ===== Recording =====

RecordingPaneController::RecordingPaneController() : PreferencePane("record")
{
    // Kept as a replaceable function that prepareTab calls for the list of types. This one
    // converts the audio file library's types to plain integers; the inner call is qualified with
    // file:: and so does not refer to the member being assigned.
    writableFileTypes = [] {
        std::vector<std::uint32_t> types;
        for (file::FileType t : file::writableFileTypes())
            types.push_back(std::uint32_t(t));
        return std::optional<std::vector<std::uint32_t>>(types);
    };
}

// Pairs each title with the stored format number. The numbers are not positions: "CAF Lossless,
// 16-bit" sits at index 4 but has tag 5. Select and store by tag, also because prepareTab may
// remove items.
const std::vector<std::pair<const char*, int>>& RecordingPaneController::formatItems()
{
    static const std::vector<std::pair<const char*, int>> items = {
        {"AIFF 16-bit", 0},           {"AIFF 24-bit", 1},           {"CAF 16-bit", 2}, {"CAF 24-bit", 3},
        {"CAF Lossless, 16-bit", 5}, {"CAF Lossless, 24-bit", 6}, {"CAF 32-bit Float", int(kRecordingFormatCAFFloat)},
    };
    return items;
}

// Covers the buttons and popups only; the two text fields are connected directly at the end of
// buildPage.
const ui::ActionTable* RecordingPaneController::actionTable() const
{
    using C = RecordingPaneController;
    static const ui::ActionTable table(nullptr, {
        ui::action("toggleAutoSave:", &C::toggleAutoSave),
        ui::action("setLocation:", &C::setLocation),
        ui::action("toggleUseDocName:", &C::toggleUseDocName),
        ui::action("togglePrefixSuffix:", &C::togglePrefixSuffix),
        ui::action("selectStyle:", &C::selectStyle),
        ui::action("selectFormat:", &C::selectFormat),
        ui::action("selectDelay:", &C::selectDelay),
    });
    return &table;
}

// Builds the form and fills the fixed popups. The values, and the removal of formats that cannot
// be written, are left to prepareTab.
void RecordingPaneController::buildPage(ui::View& page)
{
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(24, 8, 24, 6);
    column->setSpacing(4);
    autoSaveButton = checkBox(&page, "Name and save recordings automatically", this, "toggleAutoSave:");
    column->addWidget(autoSaveButton);

    auto* form = new QFormLayout();
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setVerticalSpacing(4);
    auto* locationRow = new QHBoxLayout();
    locationTextField = new QLineEdit(&page);
    // The tag tells controlTextDidEndEditing which field was edited: 0 is the folder, and the base
    // name below has 2.
    ui::setTag(locationTextField, 0);
    locationRow->addWidget(locationTextField, 1);
    setLocationButton = new QPushButton(qLocalized("Choose..."), &page);
    ui::connectAction(setLocationButton, &QPushButton::clicked, this, "setLocation:");
    locationRow->addWidget(setLocationButton);
    form->addRow(qLocalized("Folder:"), locationRow);

    filenameTextField = new QLineEdit(&page);
    ui::setTag(filenameTextField, 2);
    form->addRow(qLocalized("Base name:"), filenameTextField);
    useDocNameButton = checkBox(&page, "Use the document's name", this, "toggleUseDocName:");
    form->addRow(QString(), useDocNameButton);

    auto* idRow = new QHBoxLayout();
    stylePopupButton = new ui::PopUpButton(&page);
    const char* styles[] = {"Counter (001)", "Letters (ABC)", "Time of day"};
    // Tags and positions agree here, 0 to 2 in order. setSampleText relies on that when it passes
    // the index as the style, while selectStyle stores the tag.
    for (int i = 0; i < 3; ++i)
        stylePopupButton->addItem(localized(styles[i]))->setTag(i);
    stylePopupButton->setTarget(this);
    stylePopupButton->setAction("selectStyle:");
    idRow->addWidget(stylePopupButton);
    // The group makes the two radios exclusive, so the state of prefixCell alone answers where the
    // identifier goes.
    auto* places = new QButtonGroup(&page);
    prefixCell = new QRadioButton(qLocalized("before the name"), &page);
    suffixCell = new QRadioButton(qLocalized("after the name"), &page);
    places->addButton(prefixCell, 0);
    places->addButton(suffixCell, 1);
    ui::connectAction(prefixCell, &QRadioButton::clicked, this, "togglePrefixSuffix:");
    ui::connectAction(suffixCell, &QRadioButton::clicked, this, "togglePrefixSuffix:");
    idRow->addWidget(prefixCell);
    idRow->addWidget(suffixCell);
    idRow->addStretch(1);
    form->addRow(qLocalized("Identifier:"), idRow);

    formatPopup = new ui::PopUpButton(&page);
    for (const auto& [title, tag] : formatItems())
        formatPopup->addItem(localized(title))->setTag(tag);
    formatPopup->setTarget(this);
    formatPopup->setAction("selectFormat:");
    form->addRow(qLocalized("Format:"), formatPopup);

    delayPopupMenu = new ui::PopUpButton(&page);
    const std::pair<const char*, int> delays[] = {{"None", 0},      {"1 second", 1},  {"2 seconds", 2},
                                                  {"3 seconds", 3}, {"5 seconds", 5}, {"10 seconds", 10}};
    // The tag is the delay in seconds and is stored as such, so "10 seconds" stores 10 although it
    // is the sixth item.
    for (const auto& [title, seconds] : delays)
        delayPopupMenu->addItem(localized(title))->setTag(seconds);
    delayPopupMenu->setTarget(this);
    delayPopupMenu->setAction("selectDelay:");
    form->addRow(qLocalized("Count-in:"), delayPopupMenu);

    sampleText = new QLabel(&page);
    QFont italic = sampleText->font();
    italic.setItalic(true);
    sampleText->setFont(italic);
    // The example takes the width the form gives it: a long base name is cut
    // at the pane's edge rather than widening the window past the screen.
    sampleText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    form->addRow(qLocalized("Example:"), sampleText);
    column->addLayout(form);
    column->addStretch(1);

    // editingFinished comes with Return or loss of focus, not with each keystroke, so half-typed
    // names are neither checked nor stored. The field is the connection's context, which ends the
    // connection when the field is destroyed.
    for (QLineEdit* f : {locationTextField, filenameTextField})
        QObject::connect(f, &QLineEdit::editingFinished, f, [this, f] { controlTextDidEndEditing(f); });
}

// Applies the automatic naming switch to the controls that depend on it. The format and delay
// popups are left out and remain usable when the switch is off.
void RecordingPaneController::enableControls(bool on)
{
    locationTextField->setEnabled(on);
    locationTextField->setReadOnly(!on);
    setLocationButton->setEnabled(on);
    filenameTextField->setEnabled(on);
    // The field is also read-only while it shows the document name placeholder. This reads the
    // checkbox, so the box must have its state before this method is called.
    filenameTextField->setReadOnly(!on || useDocNameButton->isChecked());
    useDocNameButton->setEnabled(on);
    prefixCell->setEnabled(on);
    suffixCell->setEnabled(on);
    stylePopupButton->setEnabled(on);
}

// Loads the recording settings into the form. The order matters: the document name box is set
// before enableControls reads it, and the example is made last because it reads the name, style,
// position and format controls.
void RecordingPaneController::prepareTab()
{
    const bool on = defaults().boolForKey(prefs::kAutoRecording);
    setChecked(autoSaveButton, on);
    if (const auto location = defaults().stringForKey(prefs::kRecordingLocation))
        locationTextField->setText(QString::fromStdString(*location));
    // A missing function or an empty answer counts as being unable to write CAF.
    const auto types = writableFileTypes ? writableFileTypes() : std::nullopt;
    const bool caf = types && std::find(types->begin(), types->end(), std::uint32_t(file::FileType::caf)) != types->end();
    // Leaves only the two AIFF items, tags 0 and 1. The search by tag also makes a second call
    // harmless, since items already removed are no longer found. The items are not added back
    // later.
    if (!caf)
        for (int tag : {2, 3, 5, 6, int(kRecordingFormatCAFFloat)})
            if (const int index = formatPopup->indexOfItemWithTag(tag); index >= 0)
                formatPopup->removeItemAtIndex(index);
    // The name takes get; with the document's name chosen, the placeholder,
    // as the button shows it.
    setChecked(useDocNameButton, defaults().boolForKey(prefs::kUseDocForRecording));
    if (useDocNameButton->isChecked()) {
        // Keeps the real base name aside while the placeholder is shown, so that toggleUseDocName
        // can put it back when the box is unticked.
        prevFileName = RecordingBaseName();
        filenameTextField->setText(qLocalized("<document name>"));
    } else {
        filenameTextField->setText(QString::fromStdString(RecordingBaseName()));
    }
    // Only the chosen radio is checked; the exclusive group clears the other one.
    const bool prefix = defaults().boolForKey(prefs::kRecordingIDIsPrefix);
    (prefix ? prefixCell : suffixCell)->setChecked(true);
    enableControls(on);
    stylePopupButton->selectItemWithTag(int(defaults().integerForKey(prefs::kRecordingIDStyle)));
    formatPopup->selectItemWithTag(int(defaults().integerForKey(prefs::kRecordingFormat)));
    delayPopupMenu->selectItemWithTag(int(defaults().integerForKey(prefs::kRecordingDelay)));
    setSampleText();
    resizeWindow(paneHeight());
}

void RecordingPaneController::toggleAutoSave(const ui::Sender&)
{
    const bool on = autoSaveButton->isChecked();
    enableControls(on);
    defaults().setBool(prefs::kAutoRecording, on);
}

// Lets the user pick a folder, starting from the one in the field. Cancelling changes nothing.
void RecordingPaneController::setLocation(const ui::Sender&)
{
    ui::OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.allowsMultipleSelection = false;
    options.directory = locationTextField->text().toStdString();
    const auto chosen = ui::Presenter::current().runOpenPanel(options);
    if (!chosen || chosen->empty())
        return;
    locationTextField->setText(QString::fromStdString(chosen->front()));
    // setText does not emit editingFinished, so the setting has to be written here as well as
    // shown.
    defaults().setString(prefs::kRecordingLocation, chosen->front());
}

// Swaps the base name field between the user's own name and a placeholder. The stored base name is
// not touched; only the switch is saved.
void RecordingPaneController::toggleUseDocName(const ui::Sender&)
{
    if (useDocNameButton->isChecked()) {
        // Must be read before the placeholder replaces the text, or the user's name would be lost
        // to the pane.
        prevFileName = filenameTextField->text().toStdString();
        filenameTextField->setText(qLocalized("<document name>"));
        // Read-only is also what makes controlTextDidEndEditing ignore the field, so the
        // placeholder is not saved as a base name.
        filenameTextField->setReadOnly(true);
    } else {
        // Restores the name put aside when the box was ticked or when prepareTab found it ticked,
        // and otherwise takes the current one from RecordingBaseName.
        filenameTextField->setText(QString::fromStdString(prevFileName.value_or(RecordingBaseName())));
        filenameTextField->setReadOnly(false);
    }
    setSampleText();
    setBool(prefs::kUseDocForRecording, useDocNameButton);
}

// Serves both radios. One boolean is enough, as the two exclude each other. The example may be
// refreshed before the setting is stored because it reads the controls.
void RecordingPaneController::togglePrefixSuffix(const ui::Sender&)
{
    setSampleText();
    defaults().setBool(prefs::kRecordingIDIsPrefix, prefixCell->isChecked());
}

void RecordingPaneController::selectStyle(const ui::Sender&)
{
    setSampleText();
    defaults().setInteger(prefs::kRecordingIDStyle, selectedTag(stylePopupButton));
}

void RecordingPaneController::selectFormat(const ui::Sender&)
{
    // Stores the tag, which stays right even when prepareTab has removed items and shifted the
    // positions. The example is refreshed because the format decides its extension.
    defaults().setInteger(prefs::kRecordingFormat, selectedTag(formatPopup));
    setSampleText();
}

// The delay is not part of the file name, so the example needs no refresh.
void RecordingPaneController::selectDelay(const ui::Sender&)
{
    defaults().setInteger(prefs::kRecordingDelay, selectedTag(delayPopupMenu));
}

// Accepts a name that can stand as one path component. "take 1" and "..x" pass; "a/b" would point
// into another folder, and "." and ".." name folders themselves. A NUL is refused because it would
// end the name early wherever it is handled as a C string.
bool RecordingPaneController::isUsableBaseName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Receives both text fields and tells them apart by tag. The folder is stored as typed, while the
// base name is stored only if isUsableBaseName accepts it.
void RecordingPaneController::controlTextDidEndEditing(QLineEdit* field)
{
    if (!field)
        return;
    const std::string text = field->text().toStdString();
    if (ui::tag(field) == 0) {
        defaults().setString(prefs::kRecordingLocation, text);
        return;
    }
    // Covers the field while it shows the document name placeholder or automatic naming is off;
    // its text is then not something the user typed.
    if (field->isReadOnly())
        return;
    if (!isUsableBaseName(text)) {
        // The name would leave the recordings folder: the stored one stays.
        field->setText(QString::fromStdString(RecordingBaseName()));
        // The field is reset before the alert runs. If the alert takes the focus and
        // editingFinished fires again, the refused text is already gone and does not raise a
        // second alert.
        ui::Alert alert;
        alert.style = ui::Alert::Style::informational;
        alert.messageText = app::localizedFormat("\"%@\" cannot be the name of recordings.", {text});
        alert.informativeText = localized("A base name holds no \"/\" and is not \".\" or \"..\".");
        alert.buttons = {localized("OK")};
        ui::Presenter::current().runAlert(alert);
        setSampleText();
        return;
    }
    defaults().setString(prefs::kRecordingFileName, text);
    setSampleText();
}

// Composes a sample name from its arguments alone, apart from the clock used by style 2. Base
// "Take", style 0, no prefix and format tag 0 give "Take-001.aif"; style 1 with tag 5 gives
// "Take-ABC.caf". A style outside 0 to 2 leaves the identifier empty.
std::string RecordingPaneController::exampleFileName(const std::string& base, int style, bool prefix, int formatTag)
{
    std::string id;
    switch (style) {
    case 0: id = "001"; break;
    case 1: id = "ABC"; break;
    case 2: id = QDateTime::currentDateTime().toString("HH-mm-ss-zzz").toStdString(); break;
    default: break;
    }
    std::string name = prefix ? id + "- " + base : base + "-" + id;
    // Every format but the two AIFF ones writes CAF files.
    name += (formatTag == 0 || formatTag == 1) ? ".aif" : ".caf";
    return name;
}

// Rebuilds the example from what the controls show, not from the settings, so callers may store
// before or after it. With the document's name in use, the placeholder appears in the example as
// the base name.
void RecordingPaneController::setSampleText()
{
    sampleText->setText(QString::fromStdString(exampleFileName(filenameTextField->text().toStdString(),
                                                               stylePopupButton->indexOfSelectedItem(),
                                                               prefixCell->isChecked(), selectedTag(formatPopup))));
}

} // namespace korvo::shell
