/*
 * Lists the presets of one audio unit and moves settings between the unit and its preset files.
 * Setting a unit builds a file object for it, refills the factory rows and then gives the file
 * object to the base browser. The outline methods answer for factory rows themselves and pass
 * other rows to the base class, so the two kinds share one list. Activating a row pushes a preset
 * into the unit and then notifies the parameter listeners; saving goes the other way and ends in a
 * rescan.
 */
#include "Sources/AUInspector/AUPresetManager.h"

#include "Sources/AUInspector/InspectorStrings.h"
#include "engine/utility/CAComponent.h"
#include "platform/audiounit/ParameterListener.h"
#include "platform/audiounit/Unit.h"
#include "platform/ui/Presenter.h"

namespace fs = std::filesystem;
using korvo::core::Array;
using korvo::core::Dictionary;
using korvo::core::Number;
using korvo::core::Ref;
using korvo::core::String;
using korvo::core::Value;
using korvo::ui::Item;
namespace au = korvo::au;

namespace {

constexpr std::string_view kPresetExtension = "aupreset";

// Tells the unit's parameter listeners that every parameter may have changed.
bool announceAllParameters(au::Unit* unit)
{
    return au::notifyParameterListeners(nullptr, nullptr, {unit, au::anyParameter, au::Scope::global, 0})
           == korvo::status::ok;
}

} // namespace

AUPresetManager::AUPresetManager(QWidget* parent, bool scanNetwork) : CAFileBrowser(parent, scanNetwork)
{
    setTitle(inspectorString("AudioUnit Presets"));
}

// Members are destroyed after this body but before the base class, so the outline must be cut off
// here, while the rows it points at still exist.
AUPresetManager::~AUPresetManager()
{
    // The outline lets go of the rows before the factory rows go.
    setDelegate(nullptr);
    setDataSource(nullptr);
}

std::string AUPresetManager::fileExtension() const { return std::string(kPresetExtension); }

std::string AUPresetManager::nameKeyString() const { return "name"; }

void AUPresetManager::setAU(au::Unit* unit)
{
    mAudioUnit = unit;
    // The base holds a plain pointer to the file object, so it is detached before the reset
    // destroys that object. It is attached again only after the factory rows are rebuilt; with a
    // null unit it receives null.
    unsetCAFileHandlingObject();
    mPresetFile.reset();
    if (unit)
        mPresetFile = std::make_unique<CAAUPresetFile>(CAComponent(unit), scansNetworkForFiles());
    privGetFactoryPresets();
    setCAFileHandlingObject(mPresetFile.get());
}

void AUPresetManager::rescanFiles() { setAU(mAudioUnit); }

void AUPresetManager::privGetFactoryPresets()
{
    mFactoryPresets.clear();
    mFactoryFolder.reset();
    if (!mAudioUnit)
        return;
    // The folder is made before the unit is asked, but it is shown only when at least one preset
    // was read. Its -1 is never sent to a unit, because activation turns folders away first.
    mFactoryFolder = std::make_unique<FactoryItem>(inspectorString("Factory"), -1, true);
    const Value* presets = nullptr;
    // The property's value is a pointer to the list, so the size passed is that of a pointer.
    std::uint32_t size = sizeof presets;
    if (mAudioUnit->getProperty(au::property::factoryPresets, au::Scope::global, 0, &presets, &size)
        != korvo::status::ok)
        return;
    // Takes over the reference the unit handed out, so the list is released on every return below.
    Ref<Value> owned = Ref<Value>::adopt(const_cast<Value*>(presets));
    const auto* list = korvo::core::valueCast<Array>(owned.get());
    if (!list)
        return;
    // An entry lacking its name or number is skipped and the rest keep their order: five entries
    // with one incomplete give four rows, indexed 0 to 3.
    for (const Ref<Value>& entry : list->values()) {
        const auto* preset = korvo::core::valueCast<Dictionary>(entry.get());
        const String* name = preset ? preset->get<String>("name") : nullptr;
        const Number* number = preset ? preset->get<Number>("number") : nullptr;
        if (name && number)
            mFactoryPresets.push_back(std::make_unique<FactoryItem>(name->utf8(), number->sint32(), false));
    }
}

bool AUPresetManager::savePresetWithName(std::string_view name, const Location& location)
{
    // A name no file can carry (an empty one) is refused before the unit takes it.
    if (!mAudioUnit || !fileNameForName(name))
        return false;
    // The preset struct carries a bare pointer to the string, so this reference must outlive the
    // call that uses it.
    const Ref<String> presetName = String::create(name);
    const au::Preset preset{-1, presetName.get()};
    if (mAudioUnit->setProperty(au::property::presentPreset, au::Scope::global, 0, &preset, sizeof preset)
        != korvo::status::ok)
        return false;
    // The state is read only after the name was set, so that it includes the new name.
    Ref<Value> state;
    if (mAudioUnit->getClassInfo(state) != korvo::status::ok || !state)
        return false;
    const bool written = writePropertyList(*state, name, location);
    // Runs whether or not the write succeeded. It rebuilds the rows, so a location taken from a
    // row must not be used after it.
    rescanFiles();
    return written;
}

bool AUPresetManager::itemWasActivated(Item item)
{
    if (!mAudioUnit)
        return false;
    if (const auto* factory = dynamic_cast<const FactoryItem*>(browserItem(item))) {
        if (factory->isFolder())
            return false;
        const Ref<String> name = String::create(factory->name());
        const au::Preset preset{factory->number(), name.get()};
        if (mAudioUnit->setProperty(au::property::presentPreset, au::Scope::global, 0, &preset, sizeof preset)
            != korvo::status::ok)
            return false;
        return announceAllParameters(mAudioUnit);
    }
    const Ref<Value> list = readPropertyListForItem(item);
    if (!list)
        return false;
    // A preset of another kind of unit is not handed to this one.
    if (!mPresetFile || !mPresetFile->IsValidPropertyList(list.get())
        || mAudioUnit->setClassInfo(*list) != korvo::status::ok) {
        const CAFileTree* node = nodeOfItem(item);
        korvo::ui::Alert alert;
        alert.messageText = withArgument(inspectorString("The preset \"%@\" cannot be loaded."),
                                      node ? node->URL().filename().string() : std::string());
        alert.informativeText = inspectorString("It was not saved by this kind of audio unit. The unit keeps its settings.");
        korvo::ui::Presenter::current().runAlert(alert);
        return false;
    }
    return announceAllParameters(mAudioUnit);
}

// --- the factory section in front of the file roots ----------------------------------------------

int AUPresetManager::numberOfChildren(Item item)
{
    // With three file roots and some factory presets the outline is told four. child() must use
    // the same condition, or the indices and the count would disagree.
    if (!item)
        return isDetached() ? 0 : CAFileBrowser::numberOfChildren(nullptr) + (privHasFactoryPresets() ? 1 : 0);
    if (const auto* factory = dynamic_cast<const FactoryItem*>(browserItem(item)))
        return factory->isFolder() ? int(mFactoryPresets.size()) : 0;
    return CAFileBrowser::numberOfChildren(item);
}

Item AUPresetManager::child(int index, Item item)
{
    if (!item) {
        if (privHasFactoryPresets()) {
            if (index == 0)
                return mFactoryFolder.get();
            // The folder occupies index 0, so outline index 2 becomes file root 1 in the base
            // class.
            --index;
        }
        return CAFileBrowser::child(index, nullptr);
    }
    if (const auto* factory = dynamic_cast<const FactoryItem*>(browserItem(item))) {
        if (!factory->isFolder() || index < 0 || index >= int(mFactoryPresets.size()))
            return nullptr;
        return mFactoryPresets[std::size_t(index)].get();
    }
    return CAFileBrowser::child(index, item);
}

bool AUPresetManager::isExpandable(Item item)
{
    if (const auto* factory = dynamic_cast<const FactoryItem*>(browserItem(item)))
        return factory->isFolder();
    return CAFileBrowser::isExpandable(item);
}

std::string AUPresetManager::titleOfItem(Item item)
{
    if (const auto* factory = dynamic_cast<const FactoryItem*>(browserItem(item)))
        return factory->name();
    return CAFileBrowser::titleOfItem(item);
}
