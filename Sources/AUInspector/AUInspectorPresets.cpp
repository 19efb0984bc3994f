// The inspector's presets: the preset pop-up with the current preset's name,
// the drawer with the browser, the save sheet, restoring default values, and
// listening to the unit's preset properties.
#include "Sources/AUInspector/AUInspector.h"

#include "Sources/AUInspector/AUPresetManager.h"
#include "Sources/AUInspector/InspectorStrings.h"
#include "platform/audiounit/Unit.h"
#include "platform/core/Log.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Window.h"
#include "platform/ui/Workspace.h"

#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>

namespace ui = korvo::ui;
namespace au = korvo::au;

namespace {

constexpr const char* kNoPresetName = "< none >";
// A parameter counts as meta when either bit is set. setParamDefaultValues tests its flags against
// this mask to decide which parameters to put off until the ordinary ones are done.
constexpr std::uint32_t kMetaFlags = au::parameterFlags::isGlobalMeta | au::parameterFlags::isElementMeta;

} // namespace

// Items are found by the title they show, so the key must be the very string that was passed to
// inspectorString when the title was set. Callers take a negative result as no such item.
int AUInspector::menuItemIndex(ui::PopUpButton& popup, std::string_view key) const
{
    return popup.indexOfItemWithTitle(inspectorString(key));
}

// --- the preset pop-up --------------------------------------------------------------------------------

void AUInspector::iaPresetPopUpChanged(const ui::Sender&)
{
    // The title itself is the command, compared with the same inspectorString results that the
    // menu is titled with. A title matching none of them, such as the preset name at index 0, runs
    // nothing and only reaches the reselection at the end.
    const std::string title = mTBIPresetView->titleOfSelectedItem();
    if (title == inspectorString("Save Preset As...")) {
        runSavePresetSheet();
    } else if (title == inspectorString("Show Presets")) {
        if (uiPresetDrawer)
            uiPresetDrawer->open();
        // One item serves both commands: retitling it here makes the next choice of it take the
        // other branch.
        if (ui::MenuItem* item = mTBIPresetView->itemWithTitle(title))
            item->setTitle(inspectorString("Hide Presets"));
    } else if (title == inspectorString("Hide Presets")) {
        if (uiPresetDrawer)
            uiPresetDrawer->close();
        if (ui::MenuItem* item = mTBIPresetView->itemWithTitle(title))
            item->setTitle(inspectorString("Show Presets"));
    } else if (title == inspectorString("Restore Default Values")) {
        restoreDefaultValues();
    }
    // Index 0 holds the current preset's name, so the closed pop-up shows that name again and not
    // the command just chosen.
    mTBIPresetView->selectItemAtIndex(0);
}

// Takes the name from whichever manager is current: the MIDI-thru settings or the unit's present
// preset. With neither, or with an empty name, the title falls back to kNoPresetName. It can be
// called repeatedly, since item 0 is rewritten in place once it exists.
void AUInspector::privPopulateCurrentPreset()
{
    if (!mTBIPresetView)
        return;
    std::optional<std::string> name;
    if (mCurrentPresetManagerRef && mCurrentPresetManagerRef == mThruPresetManager.get()) {
        name = thruPresetName();
        if (name && name->empty()) // settings of no name, as a unit's preset of none
            name.reset();
    }
    if (mCurrentPresetManagerRef && mCurrentPresetManagerRef == mPresetManager && mCurrentAU) {
        au::Preset preset;
        // Passed by address together with the buffer, so it must hold the size of the structure
        // before the call.
        std::uint32_t size = sizeof preset;
        if (mCurrentAU->getProperty(au::property::presentPreset, au::Scope::global, 0, &preset, &size)
                == korvo::status::ok
            && preset.name) {
            // The text is copied into the optional string before the release below, so the title
            // no longer depends on the unit's string object. An empty name is left out but its
            // object is still released.
            if (!preset.name->utf8().empty())
                name = preset.name->utf8();
            preset.name->release();
        }
    }
    const std::string title = name.value_or(inspectorString(kNoPresetName));
    ui::MenuItem* first = mTBIPresetView->itemAtIndex(0);
    // A menu that is empty or starts with a separator has no name item yet, so one is inserted. If
    // "Warm" was inserted ahead of the separator, a later call with "Bright" finds "Warm" at 0 and
    // retitles it, and the menu does not grow.
    if (!first || first->isSeparator())
        mTBIPresetView->insertItem(title, 0);
    else
        first->setTitle(title);
    mTBIPresetView->selectItemAtIndex(0);
    mTBIPresetView->setEnabled(mCurrentAU && mCurrentPresetManagerRef);
    privFitPopup(*mTBIPresetView, kPresetPopupWidths.first, kPresetPopupWidths.second, false);
    privSynchronizeHideShowPreset();
}

// Sets the drawer item from the drawer's actual state instead of flipping its title, so it is
// right however the drawer came to be open or closed. The item is looked up under both titles
// because either may be showing.
void AUInspector::privSynchronizeHideShowPreset()
{
    if (!mTBIPresetView)
        return;
    int index = menuItemIndex(*mTBIPresetView, "Show Presets");
    if (index < 0)
        index = menuItemIndex(*mTBIPresetView, "Hide Presets");
    if (index < 0)
        return;
    ui::MenuItem* item = mTBIPresetView->itemAtIndex(index);
    const bool open = uiPresetDrawer && uiPresetDrawer->state() == ui::Drawer::State::open;
    item->setTitle(inspectorString(open ? "Hide Presets" : "Show Presets"));
    // The item is enabled only if there is a current manager that reports at least one child for
    // the null item; otherwise the drawer would have nothing to list.
    item->setEnabled(mCurrentPresetManagerRef && mCurrentPresetManagerRef->numberOfChildren(nullptr) > 0);
}

// --- saving ---------------------------------------------------------------------------------------------

void AUInspector::runSavePresetSheet()
{
    if (!uiAUPresetSaveSheet || !mInspectorWindow)
        return;
    ui::MenuItem* first = mTBIPresetView->itemAtIndex(0);
    // The name in the pop-up is proposed for the new preset. "Untitled" appears only when item 0
    // is missing or is a separator.
    uiPresetNameField->setText(QString::fromStdString(first && !first->isSeparator() ? first->title()
                                                                                      : std::string("Untitled")));
    const int row = mCurrentPresetManagerRef ? mCurrentPresetManagerRef->selectedRow() : -1;
    // The location buttons matter only when no selected row gives a file node, because
    // iaSavePresetOKPressed otherwise saves at the selected item's location. The tests run left to
    // right, so itemAtRow is reached only with a manager and a row of 0 or more.
    const bool rootChoice = !mCurrentPresetManagerRef || row < 0
                            || !CAFileBrowser::nodeOfItem(mCurrentPresetManagerRef->itemAtRow(row));
    for (QAbstractButton* button : uiPresetLocationMatrix->buttons())
        button->setEnabled(rootChoice);
    // The handler takes the sheet off the screen for OK and Cancel alike and ignores the response
    // code. It captures this, so the inspector has to outlive the sheet.
    ui::beginSheet(*uiAUPresetSaveSheet, *mInspectorWindow, [this](int) { uiAUPresetSaveSheet->orderOut(); });
}

// Works out where the preset goes, asks before replacing one of the same name, then saves.
// Location and name are settled before the question, so the preset asked about and the one written
// are the same.
void AUInspector::iaSavePresetOKPressed(const ui::Sender&)
{
    const std::string name = uiPresetNameField->text().toStdString();
    CAFileBrowser* browser = mCurrentPresetManagerRef;
    // Without a browser the row is -1, so a row of 0 or more also proves that browser is not null
    // in the next statement.
    const int row = browser ? browser->selectedRow() : -1;
    const ui::Item item = row >= 0 ? browser->itemAtRow(row) : nullptr;
    // Id 1 is the local domain. Any other id, including the -1 that QButtonGroup gives when
    // nothing is checked, means the user domain.
    const bool local = uiPresetLocationMatrix->checkedId() == 1;
    const CAFileBrowser::Location root =
        CAFileBrowser::Location::root(local ? CAFileBrowser::kRootLocal : CAFileBrowser::kRootUser);
    // MIDI-thru settings are written into a domain's root whatever is
    // selected: the file asked about is the one that will be replaced.
    const bool thru = browser && browser == mThruPresetManager.get();
    // A selected item with a file node decides the location, and the domain buttons then have no
    // say. With no selection, or an item without a node, the preset goes to the root of the chosen
    // domain.
    const CAFileBrowser::Location location =
        (thru || !item || !CAFileBrowser::nodeOfItem(item)) ? root : CAFileBrowser::Location::of(item);
    bool save = true;
    if (browser && browser->presetName(name, location)) {
        ui::Alert alert;
        alert.messageText = inspectorString("Replace File?");
        alert.informativeText = inspectorString("A preset with that name already exists.  Do you want to replace it?");
        alert.buttons = {inspectorString("No"), inspectorString("Yes")};
        // The buttons are listed as No, then Yes, so the second one is the consent. Reordering the
        // list without changing this test would turn the answer around.
        save = ui::Presenter::current().runAlert(alert) == ui::alertResponse::secondButton;
    }
    if (save && browser) {
        // MIDI-thru settings are saved by the inspector itself, which needs only the domain; the
        // browser takes the full location.
        const bool saved = thru ? saveThruPreset(name, local) : browser->savePresetWithName(name, location);
        // Saved MIDI-thru settings take the name in the pop-up, as a unit's
        // saved preset does (through the unit's present-preset change).
        if (saved && thru)
            privPopulateCurrentPreset();
        // A save that did not happen is said, not passed over, with its reason.
        if (!saved) {
            ui::Alert failed;
            failed.messageText = withArgument(inspectorString("The preset \"%@\" could not be saved."), name);
            // No file name can be made from the entered name when this comes back empty, so the
            // user is asked for a name; otherwise the folder is the likelier cause.
            failed.informativeText = browser->fileNameForName(name)
                                         ? inspectorString("Check that the preset folder can be written to.")
                                         : inspectorString("Give the preset a name.");
            ui::Presenter::current().runAlert(failed);
        }
    }
    // Reached after a refused replacement or a failed save too, so the sheet closes in those cases
    // as well.
    ui::endSheet(*uiAUPresetSaveSheet, ui::sheetResponse::ok);
}

void AUInspector::iaSavePresetCancelPressed(const ui::Sender&)
{
    ui::endSheet(*uiAUPresetSaveSheet, ui::sheetResponse::cancel);
}

// --- default values ---------------------------------------------------------------------------------------

void AUInspector::restoreDefaultValues()
{
    // Sets ordinary parameters scope by scope while metas gathers the deferred ones from all
    // scopes. The deferred ones are set only after the last scope is finished.
    if (!mCurrentAU)
        return;
    std::vector<std::pair<au::Scope, std::pair<au::Element, au::ParameterID>>> metas;
    const auto global = au::parameterList(*mCurrentAU, au::Scope::global, 0);
    if (!global.empty())
        setParamDefaultValues(metas, global, au::Scope::global, 0);
    for (au::Scope scope : {au::Scope::input, au::Scope::output}) {
        std::uint32_t count = 0;
        // A scope whose element count can't be read is passed over; the other scopes are still
        // restored.
        if (mCurrentAU->getElementCount(scope, count) != korvo::status::ok)
            continue;
        for (au::Element e = 0; e < count; ++e) {
            const auto list = au::parameterList(*mCurrentAU, scope, e);
            if (!list.empty())
                setParamDefaultValues(metas, list, scope, e);
        }
    }
    // Meta parameters last: setting one changes others.
    for (const auto& [scope, entry] : metas) {
        // The list keeps only scope, element and id, so the default value and the name for the log
        // are fetched again here.
        au::ParameterInfo info;
        std::string name;
        if (!au::parameterInfo(*mCurrentAU, scope, entry.second, info, &name))
            continue;
        if (mCurrentAU->setParameter(entry.second, scope, entry.first, info.defaultValue) != korvo::status::ok)
            korvo::core::systemLog("Error setting Parameter %s to %d", name.c_str(), int(info.defaultValue));
    }
}

// Sets each ordinary parameter of one element to its default and appends the meta ones to metas,
// in list order, for the caller to set. It uses mCurrentAU unchecked, so the caller must have made
// sure there is a unit.
void AUInspector::setParamDefaultValues(
    std::vector<std::pair<au::Scope, std::pair<au::Element, au::ParameterID>>>& metas,
    const std::vector<au::ParameterID>& list, au::Scope scope, au::Element element)
{
    for (au::ParameterID id : list) {
        au::ParameterInfo info;
        std::string name;
        if (!au::parameterInfo(*mCurrentAU, scope, id, info, &name))
            continue;
        if (!(info.flags & (au::parameterFlags::isReadable | au::parameterFlags::isWritable)))
            continue;
        if (info.flags & kMetaFlags) {
            metas.push_back({scope, {element, id}});
            continue;
        }
        // A failure is logged and the loop goes on, so one refused parameter does not stop the
        // rest. The casts fit the %d in the message: a default of 0.75 is logged as 0.
        const korvo::Status s = mCurrentAU->setParameter(id, scope, element, info.defaultValue);
        if (s != korvo::status::ok) {
            korvo::core::systemLog("Error setting Parameter %s to %d: %d", name.c_str(), int(info.defaultValue), int(s));
            continue;
        }
        // Listeners are told only after the unit has accepted the value; a failed set has already
        // left through the continue above.
        const korvo::Status told = au::notifyParameterListeners(nullptr, nullptr, {mCurrentAU, id, scope, element});
        if (told != korvo::status::ok)
            korvo::core::systemLog("Error notifying listener of parameter change- %s error: %d", name.c_str(), int(told));
    }
}

// --- the unit's preset properties and the drawer's buttons ---------------------------------------------

namespace {
// The unit's properties the inspector hears of: its presets, and its bypass
// (which the plug-in's own editor may switch).
constexpr au::PropertyID kUnitPropertiesHeard[] = {au::property::factoryPresets, au::property::presentPreset,
                                                   au::property::bypassEffect};
} // namespace

// The events are built from mCurrentAU, so privRemovePresetListener has to run while mCurrentAU is
// still the same unit. If the unit were switched first, the removal would name the new unit and
// leave the old one's registrations in place.
void AUInspector::privAddPresetListener()
{
    if (!mCurrentAU || !mAUEventListener)
        return;
    for (au::PropertyID id : kUnitPropertiesHeard)
        mAUEventListener->addEventType(this, au::UnitEvent::propertyChange(mCurrentAU, id, au::Scope::global, 0));
}

void AUInspector::privRemovePresetListener()
{
    if (!mCurrentAU || !mAUEventListener)
        return;
    // Must name the same properties, scope and element as the registration; both loops share
    // kUnitPropertiesHeard so that they can't drift apart.
    for (au::PropertyID id : kUnitPropertiesHeard)
        mAUEventListener->removeEventType(this, au::UnitEvent::propertyChange(mCurrentAU, id, au::Scope::global, 0));
}

void AUInspector::iaShowInFinderPressed(const ui::Sender&)
{
    CAFileBrowser* browser = mCurrentPresetManagerRef;
    const int row = browser ? browser->selectedRow() : -1;
    // No browser, no selected row and an item without a URL all end as an empty optional, and then
    // nothing is opened.
    if (const auto folder = row >= 0 ? browser->URLForItem(browser->itemAtRow(row)) : std::nullopt)
        ui::openFolder(*folder);
}

void AUInspector::iaRescanPresetsPressed(const ui::Sender&)
{
    if (mCurrentPresetManagerRef)
        mCurrentPresetManagerRef->rescanFiles();
}

void AUInspector::privPresetSelectionChanged()
{
    if (!uiShowInFinderButton)
        return;
    CAFileBrowser* browser = mCurrentPresetManagerRef;
    const int row = browser ? browser->selectedRow() : -1;
    // The same conditions under which iaShowInFinderPressed finds a folder to open, so the button
    // is enabled only when pressing it has an effect.
    uiShowInFinderButton->setEnabled(row >= 0 && browser->URLForItem(browser->itemAtRow(row)).has_value());
}
