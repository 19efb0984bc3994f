/*
 * Runs a preferences page that edits the bus colours of colour schemes and picks the meter colour.
 * buildPage creates six rows, each with a popup and an editor, and has to run before prepareTab,
 * which fills the scheme popup and shows the current scheme in the rows. Edits travel back as
 * notifications from a row's well or ramp to its editor, which writes them into the scheme object
 * it shares with the popup's items. currSchemeIndex_ remembers the item being edited while the
 * popup's own selection moves. A sheet names new schemes, and its end handler adds them to the
 * manager and the popup.
 */
#include "Sources/ApplicationClasses/ColorPaneController.h"

#include "Sources/ApplicationClasses/ColorRamp.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/MixerView/Editors/SheetStyle.h"
#include "platform/app/Localization.h"
#include "platform/app/UserDefaults.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/Control.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>

namespace korvo::shell {

namespace {

using core::Color;

constexpr int kRampWidth = 123;
// Also the height of the colour wells, so a row keeps its height whichever page is showing.
constexpr int kRampHeight = 22;

QString qLocalized(const char* text) { return QString::fromStdString(app::localizedString(text)); }
std::string localized(const char* text) { return app::localizedString(text); }

KRVColorManager& manager() { return KRVColorManager::shared(); }

// The numbers must agree with the switches in rampChanged and colorWellChanged, since a colour
// read under one kind's key is written back through the same kind's setter. An unknown type gives
// null, and displayColorsForBusType then leaves the controls as they are.
const char* keyOfType(std::int32_t type)
{
    switch (type) {
    case 0: return colorkey::kInput;
    case 1: return colorkey::kSend;
    case 2: return colorkey::kMaster;
    case 3: return colorkey::kAudio;
    case 4: return colorkey::kMidi;
    case 5: return colorkey::kAU;
    case 6: return colorkey::kChain;
    default: return nullptr;
    }
}

// The meter colour of an item tag: 2 blue-green, 3 blue, 4 yellow, 5 white,
// 6 orange, any other green.
Color meterColorForTag(int tag)
{
    // Tag 1 is not in use. The Green item has tag 0 and reaches the default case, as does an empty
    // selection, which changeMeterColor turns into 0.
    switch (tag) {
    case 2: return ColorScheme::quilletBlueGreenMeterColor();
    case 3: return ColorScheme::quilletBlueMeterColor();
    case 4: return ColorScheme::quilletYellowMeterColor();
    case 5: return ColorScheme::quilletWhiteMeterColor();
    case 6: return ColorScheme::quilletOrangeMeterColor();
    default: return ColorScheme::quilletGreenMeterColor();
    }
}

void registerNewSchemeSheet()
{
    // The static's initializer runs once, so each new controller can call this function without
    // registering the builder again. The name must match the one NewColorSchemeController gives
    // its base class.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add("NewColorScheme", [](ui::InterfaceLoader& file) {
            auto& owner = file.owner<NewColorSchemeController>();
            auto* window = file.addWindow(new ui::Window(ui::Window::Style::utility));
            window->setTitle(localized("New Color Scheme"));
            auto* content = window->contentView();
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(20, 16, 20, 16);
            column->setSpacing(12);
            auto* heading = new QLabel(qLocalized("Name of the new colour scheme:"), content);
            column->addWidget(heading);
            owner.nameField = new QLineEdit(content);
            owner.nameField->setMinimumWidth(260);
            column->addWidget(owner.nameField);
            auto* buttons = new QHBoxLayout();
            buttons->addStretch(1);
            auto* cancel = new QPushButton(qLocalized("Cancel"), content);
            owner.okButton = new QPushButton(qLocalized("OK"), content);
            owner.okButton->setDefault(true);
            buttons->addWidget(cancel);
            buttons->addWidget(owner.okButton);
            column->addLayout(buttons);
            ui::connectAction(owner.okButton, &QPushButton::clicked, &owner, "handleOK:");
            ui::connectAction(cancel, &QPushButton::clicked, &owner, "handleCancel:");
            window->adjustSize();
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

// --- colour well

KRVColorWell::KRVColorWell(QWidget* parent) : ui::ColorWell(parent)
{
    // The well passes itself as the sender, which is what an editor names when it observes its own
    // well.
    onColorChanged = [this](const QColor&) {
        app::NotificationCenter::defaultCenter().post(kColorWellColorChangeNotification, this);
    };
}

// Posts even when code, not the user, sets the colour. Use showColor for mere display; otherwise
// the editor would take the new colour for an edit and store it in its scheme.
void KRVColorWell::setColor(const QColor& color)
{
    ui::ColorWell::setColor(color);
    app::NotificationCenter::defaultCenter().post(kColorWellColorChangeNotification, this);
}

// --- one bus kind's editor

ColorTypeController::ColorTypeController() = default;

ColorTypeController::~ColorTypeController()
{
    // Both handlers capture this, so the observations are cleared while the object is still whole.
    rampObservation_ = {};
    wellObservation_ = {};
}

// Needs theColorRamp and solidColor to be set, because they are the senders being observed. Until
// this has run, edits in the controls don't reach the scheme.
void ColorTypeController::awakeFromInterfaceFile()
{
    auto& center = app::NotificationCenter::defaultCenter();
    rampObservation_ = center.observe(kRampColorChangedNotification, theColorRamp,
                                      [this](const app::Notification&) { rampChanged(); });
    wellObservation_ = center.observe(kColorWellColorChangeNotification, solidColor,
                                      [this](const app::Notification&) { colorWellChanged(); });
}

void ColorTypeController::setDisplayType(int tabIndex) { typeTabView->selectItemAtIndex(tabIndex); }

int ColorTypeController::displayType() const { return typeTabView->indexOfSelectedItem(); }

void ColorTypeController::setEnabled(bool enabled)
{
    if (enabled == isEnabled)
        return;
    isEnabled = enabled;
    // Only the control on the page now showing is switched. Page 2 has no control and falls to the
    // default case.
    switch (displayType()) {
    case 0: solidColor->setEnabled(enabled); break;
    case 1: theColorRamp->setEnabled(enabled); break;
    case 3: imageWell->setEnabled(enabled); break;
    default: break;
    }
}

// The page showing decides whether the ramp or the well is filled, so setDisplayType has to be
// called first. The scheme and type are kept even if nothing can be shown, and later edits go to
// them.
void ColorTypeController::displayColorsForBusType(std::int32_t type, std::shared_ptr<ColorScheme> scheme)
{
    mScheme = std::move(scheme);
    mType = type;
    const char* key = keyOfType(type);
    if (!key || !mScheme)
        return;
    if (displayType() == 1) {
        // Position 0 of 8 is the start of the range and position 7 the end. The single colour
        // below is read at position 0 too, so a row switched from a range to one colour shows the
        // range's start.
        theColorRamp->setStartColor(mScheme->colorForKey(key, 0, 8));
        theColorRamp->setEndColor(mScheme->colorForKey(key, 7, 8));
    } else {
        // Shown only: the scheme keeps what it holds until the user changes it.
        solidColor->showColor(ui::toQt(mScheme->colorForKey(key, 0, 8)));
    }
}

// Stores both ends together, whichever of them moved. mScheme is null until
// displayColorsForBusType has handed one over, and changes before that are dropped.
void ColorTypeController::rampChanged()
{
    if (!mScheme)
        return;
    const Color s = theColorRamp->startColor(), e = theColorRamp->endColor();
    switch (mType) {
    case 0: mScheme->setInputBusColorRange(s, e); break;
    case 1: mScheme->setSendBusColorRange(s, e); break;
    case 2: mScheme->setMasterBusColorRange(s, e); break;
    case 3: mScheme->setAudioBusColorRange(s, e); break;
    case 4: mScheme->setMidiBusColorRange(s, e); break;
    case 5: mScheme->setAUBusColorRange(s, e); break;
    case 6: mScheme->setChainBusColorRange(s, e); break;
    default: break;
    }
}

// Runs on the well's notification, and also directly from changeColorType, which has to store a
// colour that was only shown.
void ColorTypeController::colorWellChanged()
{
    if (!mScheme)
        return;
    const Color c = ui::fromQt(solidColor->color());
    switch (mType) {
    case 0: mScheme->setInputBusColor(c); break;
    case 1: mScheme->setSendBusColor(c); break;
    case 2: mScheme->setMasterBusColor(c); break;
    case 3: mScheme->setAudioBusColor(c); break;
    case 4: mScheme->setMidiBusColor(c); break;
    case 5: mScheme->setAUBusColor(c); break;
    case 6: mScheme->setChainBusColor(c); break;
    default: break;
    }
}

// --- the new-scheme sheet

NewColorSchemeController::NewColorSchemeController() : ui::WindowController("NewColorScheme")
{
    registerNewSchemeSheet();
}

const ui::ActionTable* NewColorSchemeController::actionTable() const
{
    // Chains to the base class's table, so the actions the base window controller answers keep
    // working. The strings must be the same as those given to connectAction in the sheet's
    // builder.
    static const ui::ActionTable table(ui::WindowController::actionTable(), {
        ui::action("handleOK:", &NewColorSchemeController::handleOK),
        ui::action("handleCancel:", &NewColorSchemeController::handleCancel),
    });
    return &table;
}

void NewColorSchemeController::prepareWindow()
{
    // Called for its effect: the builder that runs for the window creates nameField, which is used
    // below.
    window();
    std::set<std::string> names;
    for (std::int32_t i = 0; i < manager().numberOfSchemes(); ++i)
        names.insert(manager().schemeAtIndex(i)->name());
    // Takes the lowest free number: with 1 and 3 in use it suggests 2. The loop ends because the
    // set of names is finite and each pass tries another number.
    for (long n = 1;; ++n) {
        const std::string name = app::localizedFormat("New Color Scheme %ld", {std::to_string(n)});
        if (!names.count(name)) {
            nameField->setText(QString::fromStdString(name));
            // With the whole suggestion selected, typing replaces it.
            nameField->selectAll();
            return;
        }
    }
}

std::string NewColorSchemeController::newSchemeName() const { return nameField->text().toStdString(); }

// The response code reaches newSchemeSheetDidEnd through the callback given to beginSheet.
void NewColorSchemeController::handleOK(const ui::Sender&) { ui::endSheet(*window(), ui::sheetResponse::ok); }

void NewColorSchemeController::handleCancel(const ui::Sender&)
{
    ui::endSheet(*window(), ui::sheetResponse::cancel);
}

// --- the pane

ColorPaneController::ColorPaneController() : PreferencePane("colors") {}

ColorPaneController::~ColorPaneController() = default;

const ui::ActionTable* ColorPaneController::actionTable() const
{
    using C = ColorPaneController;
    static const ui::ActionTable table(nullptr, {
        ui::action("changeScheme:", &C::changeScheme),
        ui::action("changeColorType:", &C::changeColorType),
        ui::action("applyScheme:", &C::applyScheme),
        ui::action("newScheme:", &C::newScheme),
        ui::action("changeMeterColor:", &C::changeMeterColor),
        ui::action("setCustomMeterColor:", &C::setCustomMeterColor),
    });
    return &table;
}

void ColorPaneController::buildPage(ui::View& page)
{
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(24, 16, 24, 12);
    column->setSpacing(10);

    auto* top = new QHBoxLayout();
    top->addWidget(new QLabel(qLocalized("Color scheme:"), &page));
    schemePopup = new ui::PopUpButton(&page);
    schemePopup->setTarget(this);
    schemePopup->setAction("changeScheme:");
    schemePopup->setMinimumWidth(200);
    top->addWidget(schemePopup, 1);
    applySchemeButton = new QPushButton(qLocalized("Apply"), &page);
    ui::connectAction(applySchemeButton, &QPushButton::clicked, this, "applyScheme:");
    top->addWidget(applySchemeButton);
    column->addLayout(top);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    const char* rows[] = {"Audio inputs:", "Instruments:", "Generators:", "Side chains:", "Send buses:", "Output bus:"};
    // The tag is at once the grid row and the index into rowPopups, ownedEditors_ and
    // rowControllers. changeColorType reads it back from the sender and
    // updateUIForCurrentColorScheme uses the same numbers, so reordering the labels means changing
    // the tables there as well.
    for (int tag = 0; tag < 6; ++tag) {
        grid->addWidget(new QLabel(qLocalized(rows[tag]), &page), tag, 0, Qt::AlignRight);
        auto* popup = new ui::PopUpButton(&page);
        // The item order matters: changeColorType uses the item's index as the page index, 0 for
        // the well and 1 for the ramp.
        popup->addItem(localized("One Color"));
        popup->addItem(localized("Color Range"));
        ui::setTag(popup, tag);
        popup->setTarget(this);
        popup->setAction("changeColorType:");
        rowPopups[tag] = popup;
        grid->addWidget(popup, tag, 1);

        // ownedEditors_ owns the editor; rowControllers only points to it. The widgets belong to
        // their Qt parents.
        ownedEditors_[tag] = std::make_unique<ColorTypeController>();
        ColorTypeController* editor = ownedEditors_[tag].get();
        editor->typeTabView = new ui::TabView(&page);
        // The row's popup switches the pages, so the tabs themselves stay out of sight.
        editor->typeTabView->setTabsHidden(true);
        editor->typeTabView->setFixedSize(kRampWidth + 4, kRampHeight + 4);
        ui::View* wellPage = editor->typeTabView->addItem("0", "");
        editor->solidColor = new KRVColorWell(wellPage);
        editor->solidColor->setGeometry(0, 0, 48, kRampHeight);
        ui::View* rampPage = editor->typeTabView->addItem("1", "");
        editor->theColorRamp = new ColorRamp({{0, 0}, {double(kRampWidth), double(kRampHeight)}}, rampPage);
        // At the top left of its page, whatever height the page has yet.
        editor->theColorRamp->setGeometry(0, 0, kRampWidth, kRampHeight);
        // An empty page that keeps the image page at index 3, where setEnabled expects it.
        editor->typeTabView->addItem("2", "");
        ui::View* imagePage = editor->typeTabView->addItem("3", "");
        editor->imageWell = new QLabel(imagePage);
        rowControllers[tag] = editor;
        grid->addWidget(editor->typeTabView, tag, 2, Qt::AlignLeft);
    }
    grid->setColumnStretch(3, 1);
    column->addLayout(grid);

    auto* meter = new QHBoxLayout();
    meter->addWidget(new QLabel(qLocalized("Meter color:"), &page));
    meterColorPopup = new ui::PopUpButton(&page);
    // The tags are those meterColorForTag understands, and the chosen one is saved in the
    // preferences. Items may be moved or retitled, but a changed tag would give saved settings
    // another meaning.
    const std::pair<const char*, int> items[] = {{"Green", 0}, {"Blue-Green", 2}, {"Blue", 3},
                                                 {"Yellow", 4}, {"White", 5},      {"Orange", 6}};
    for (const auto& [title, tag] : items)
        meterColorPopup->addItem(localized(title))->setTag(tag);
    meterColorPopup->setTarget(this);
    meterColorPopup->setAction("changeMeterColor:");
    meter->addWidget(meterColorPopup);
    meterColorWell = new KRVColorWell(&page);
    meterColorWell->setFixedSize(48, kRampHeight);
    // Display only: the colour is picked in the popup beside it.
    meterColorWell->setEnabled(false);
    meter->addWidget(meterColorWell);
    meter->addStretch(1);
    column->addLayout(meter);
    column->addStretch(1);
    // Comes last, when each editor has the well and the ramp it observes.
    for (ColorTypeController* editor : rowControllers)
        editor->awakeFromInterfaceFile();
}

std::shared_ptr<ColorScheme> ColorPaneController::schemeOfItemAtIndex(int index) const
{
    const ui::MenuItem* item = schemePopup->itemAtIndex(index);
    // The pointer form of any_cast gives null instead of throwing when an item holds something
    // else or nothing. Separators and the new-scheme item therefore count as having no scheme,
    // like an index without an item.
    const auto* scheme = item ? std::any_cast<std::shared_ptr<ColorScheme>>(&item->representedObject()) : nullptr;
    return scheme ? *scheme : nullptr;
}

void ColorPaneController::prepareTab()
{
    resizeWindow(paneHeight());
    const auto current = manager().currentColorScheme();
    updateUIForCurrentColorScheme(current);

    schemePopup->removeAllItems();
    ui::MenuItem* first = schemePopup->addItem(localized("Default Color Scheme"));
    first->setTag(kDefaultSchemeTag);
    schemePopup->addSeparator();
    // Stays 0, the default item, unless the loop below finds the current scheme among the others.
    currSchemeIndex_ = 0;
    bool added = false;
    for (std::int32_t i = 0; i < manager().numberOfSchemes(); ++i) {
        auto scheme = manager().schemeAtIndex(i);
        // The default scheme may be stored under its key or its localized name. Either way it is
        // attached to the first item, so it isn't listed twice.
        if (scheme->name() == kDefaultSchemeNameKey || scheme->name() == localized(kDefaultSchemeNameKey)) {
            first->setRepresentedObject(scheme);
            continue;
        }
        ui::MenuItem* item = schemePopup->addItem(scheme->name());
        item->setRepresentedObject(scheme);
        added = true;
        // The item of the current scheme, wherever the list holds it.
        if (scheme == current)
            currSchemeIndex_ = schemePopup->numberOfItems() - 1;
    }
    // Without further schemes the separator under the default item already divides it from the
    // new-scheme item. newSchemeSheetDidEnd relies on this layout when it inserts.
    if (added)
        schemePopup->addSeparator();
    ui::MenuItem* create = schemePopup->addItem(localized("New Color Scheme..."));
    create->setTag(kNewSchemeTag);
    create->setTarget(this);
    create->setAction("newScheme:");

    auto& defaults = app::UserDefaults::standard();
    std::optional<Color> meter;
    // With nothing stored, meter stays empty and the page shows green with tag 0.
    if (auto data = defaults.dataForKey(prefkey::kMeterColor))
        meter = Color::fromArchive(data->bytes());
    if (meter) {
        meterColorWell->showColor(ui::toQt(*meter));
        meterColorPopup->selectItemWithTag(int(defaults.integerForKey(prefkey::kMeterColorIndex)));
    } else {
        meterColorWell->showColor(ui::toQt(ColorScheme::quilletGreenMeterColor()));
        meterColorPopup->selectItemWithTag(0);
    }
    schemePopup->selectItemAtIndex(int(currSchemeIndex_));
}

void ColorPaneController::endTab()
{
    if (auto scheme = schemeOfItemAtIndex(schemePopup->indexOfSelectedItem()))
        manager().refreshColorScheme(scheme);
}

void ColorPaneController::updateUIForCurrentColorScheme(const std::shared_ptr<ColorScheme>& scheme)
{
    if (!scheme)
        return;
    struct Row {
        int tag;
        bool range;
        std::int32_t type;
    };
    // A scheme without its own audio or MIDI colour uses the input colour in that row. With
    // hasAudio false, row 0 gets type 0 and an edit there ends in setInputBusColor rather than
    // setAudioBusColor.
    const bool hasAudio = scheme->hasAudioBusColor();
    const bool hasMidi = scheme->hasMidiBusColor();
    const Row rows[] = {
        {0, hasAudio ? scheme->audioBusColorIsRange() : scheme->inputBusColorIsRange(), hasAudio ? 3 : 0},
        {1, hasMidi ? scheme->midiBusColorIsRange() : scheme->inputBusColorIsRange(), hasMidi ? 4 : 0},
        {2, scheme->auBusColorIsRange(), 5},
        {3, scheme->sidechainColorIsRange(), 6},
        {4, scheme->sendBusColorIsRange(), 1},
        {5, scheme->masterBusColorIsRange(), 2},
    };
    for (const Row& row : rows) {
        rowPopups[row.tag]->selectItemAtIndex(row.range ? 1 : 0);
        // The page is selected before the colours are filled in, because displayColorsForBusType
        // reads it to choose its control.
        rowControllers[row.tag]->setDisplayType(row.range ? 1 : 0);
        rowControllers[row.tag]->displayColorsForBusType(row.type, scheme);
    }
}

void ColorPaneController::changeScheme(const ui::Sender&)
{
    const int selected = schemePopup->indexOfSelectedItem();
    // The popup has already moved to the new item, so the scheme being left can only be found
    // through currSchemeIndex_. It is saved before that index changes.
    if (auto leaving = schemeOfItemAtIndex(int(currSchemeIndex_)))
        manager().saveSchemeToPreferences(*leaving);
    auto scheme = schemeOfItemAtIndex(selected);
    if (!scheme)
        return; // the new-scheme item runs its own action
    currSchemeIndex_ = selected;
    updateUIForCurrentColorScheme(scheme);
}

void ColorPaneController::changeColorType(const ui::Sender& sender)
{
    const int tag = ui::senderTag(sender);
    // Keeps the tag within the six-element row arrays.
    if (tag < 0 || tag > 5)
        return;
    const int index = rowPopups[tag]->indexOfSelectedItem();
    rowControllers[tag]->setDisplayType(index);
    rowControllers[tag]->displayColorsForBusType(kRowTypes[tag], schemeOfItemAtIndex(schemePopup->indexOfSelectedItem()));
    // One colour is stored at once: the colour at the start of the range.
    if (index == 0)
        rowControllers[tag]->colorWellChanged();
}

void ColorPaneController::applyScheme(const ui::Sender&)
{
    if (auto scheme = schemeOfItemAtIndex(int(currSchemeIndex_)))
        manager().setCurrentColorScheme(scheme->name());
}

void ColorPaneController::newScheme(const ui::Sender&)
{
    // The controller is made on first use and kept, so later calls use the same sheet with a fresh
    // suggestion.
    if (!newSchemeController) {
        ownedSheet_ = std::make_unique<NewColorSchemeController>();
        newSchemeController = ownedSheet_.get();
    }
    ui::Window* sheet = newSchemeController->window();
    newSchemeController->prepareWindow();
    // If there is no window to attach to, or the sheet can't begin, the cancel path still runs and
    // moves the popup off the new-scheme item.
    if (!prefsWindow || !ui::beginSheet(*sheet, *prefsWindow, [this](int code) { newSchemeSheetDidEnd(code); }))
        newSchemeSheetDidEnd(ui::sheetResponse::cancel);
}

void ColorPaneController::newSchemeSheetDidEnd(int returnCode)
{
    if (returnCode == ui::sheetResponse::ok) {
        auto scheme = ColorScheme::defaultColorScheme();
        scheme->setName(newSchemeController->newSchemeName());
        manager().addColorScheme(scheme);
        // The item goes after the last named scheme. With only the default scheme the list is
        // default 0, separator 1, new-scheme item 2; the count is now 2, so a separator goes in at
        // 2 and the scheme before it, also at 2. With one more scheme at 2 and its separator at 3,
        // the new-scheme item is at 4, and q becomes 3, just ahead of that separator.
        int q = schemePopup->indexOfItemWithTag(kNewSchemeTag);
        if (manager().numberOfSchemes() == 2)
            schemePopup->insertSeparator(q);
        else
            q -= 1;
        ui::MenuItem* item = schemePopup->insertItem(scheme->name(), q);
        item->setRepresentedObject(scheme);
        currSchemeIndex_ = q;
        updateUIForCurrentColorScheme(scheme);
    }
    // Runs for every outcome: after OK it selects the new scheme, after Cancel it returns to the
    // one selected before.
    schemePopup->selectItemAtIndex(int(currSchemeIndex_));
}

void ColorPaneController::changeMeterColor(const ui::Sender&)
{
    const ui::MenuItem* item = meterColorPopup->selectedItem();
    const int tag = item ? item->tag() : 0;
    const Color colour = meterColorForTag(tag);
    // The meter colour belongs to no scheme and takes effect at once, without Apply.
    ColorScheme::setQuilletMeterColor(colour);
    meterColorWell->showColor(ui::toQt(colour));
    auto& defaults = app::UserDefaults::standard();
    // Colour and tag are stored as a pair: prepareTab shows the first in the well and selects the
    // popup item by the second.
    defaults.set(prefkey::kMeterColor, core::Data::create(colour.archived()));
    defaults.setInteger(prefkey::kMeterColorIndex, tag);
    // Posted last, so observers find the new colour both in ColorScheme and in the preferences.
    app::NotificationCenter::defaultCenter().post(std::string(kMeterColorChangedNotification), nullptr);
}

} // namespace korvo::shell
