/*
 * Turns the system's device list and the engine's MIDI controllers into profile objects, and edits
 * the stored list of named document configurations. Edits share one path: read the stored array,
 * change a mutable copy, write the whole array back through store(). The default choice is kept
 * apart from the list, as a name and not an index, so removing or renaming an entry has to bring
 * it up to date. That happens after the list is stored, because setDefaultConfigurationWithName
 * looks the new name up in the stored list and ignores one it can't find.
 */
#include "Sources/Model/Document/AppDeviceManager.h"

#include "engine/CAEMIDIControllerList.h"
#include "platform/app/UserDefaults.h"
#include "platform/audiodevice/DeviceSystem.h"

using korvo::core::Array;
using korvo::core::Dictionary;
using korvo::core::MutableArray;
using korvo::core::MutableDictionary;
using korvo::core::Ref;

namespace {

korvo::app::UserDefaults& defaults()
{
    return korvo::app::UserDefaults::standard();
}

// Gives no name for an entry that isn't a dictionary or whose "name" isn't a string, so damaged
// entries in the defaults are passed over instead of failing.
std::optional<std::string> nameOf(const korvo::core::Value* configuration)
{
    const auto* d = korvo::core::valueCast<Dictionary>(configuration);
    if (!d)
        return std::nullopt;
    if (const auto* name = d->get<korvo::core::String>("name"))
        return name->utf8();
    return std::nullopt;
}

// Index of the first configuration with that name; -1 when none has it.
std::int64_t indexOfName(const Array* configurations, const std::string& name)
{
    if (!configurations)
        return -1;
    // An entry without a name compares unequal to every string, even an empty one, so it can't be
    // found by name.
    for (std::size_t i = 0; i < configurations->count(); ++i)
        if (nameOf(configurations->at(i)) == name)
            return std::int64_t(i);
    return -1;
}

void store(Ref<Array> configurations)
{
    defaults().set(korvo::prefkey::kDefaultDevicePreference, std::move(configurations));
    defaults().synchronize();
}

} // namespace

std::int64_t AppDeviceManager::availableDeviceCount()
{
    return std::int64_t(korvo::device::DeviceSystem::shared().devices().size());
}

std::vector<std::shared_ptr<AudioDeviceProfile>> AppDeviceManager::availableAudioDevices()
{
    std::vector<std::shared_ptr<AudioDeviceProfile>> profiles;
    for (const AudioDeviceID id : korvo::device::DeviceSystem::shared().devices())
        profiles.push_back(AudioDeviceProfile::initWithAudioUnitID(id));
    return profiles;
}

std::vector<std::shared_ptr<MidiEndpointProfile>> AppDeviceManager::availableMIDIEndpoints()
{
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    // Has to run before the loop reads the controller count, or sources that have just appeared
    // would be left out.
    list.AddNewSources();
    std::vector<std::shared_ptr<MidiEndpointProfile>> profiles;
    // Null controllers are skipped, so the result can be shorter than the controller count and its
    // indexes needn't match the list's.
    for (std::uint32_t i = 0; i < list.GetNumberControllers(); ++i)
        if (const CAEMIDIController* controller = list.GetController(i))
            profiles.push_back(MidiEndpointProfile::initWithEndpoint(controller->GetSource()));
    return profiles;
}

Ref<Array> AppDeviceManager::getDefaultDocumentConfigurations()
{
    return defaults().arrayForKey(korvo::prefkey::kDefaultDevicePreference);
}

std::int64_t AppDeviceManager::numberOfDefaultDocumentConfigurations()
{
    const auto configurations = getDefaultDocumentConfigurations();
    // No stored array counts as an empty list.
    return configurations ? std::int64_t(configurations->count()) : 0;
}

void AppDeviceManager::addDefaultConfiguration(const AudioDeviceProfile* inputProfile,
                                               const AudioDeviceProfile& outputProfile, const std::string& name)
{
    const auto stored = getDefaultDocumentConfigurations();
    // Before the first configuration is saved there is no array to copy, so an empty one is
    // started.
    Ref<MutableArray> configurations = stored ? stored->mutableCopy() : MutableArray::create();
    auto configuration = MutableDictionary::create();
    // Without an input profile the key is left out altogether; renameConfigurationAtIndex likewise
    // copies it only when it is there.
    if (inputProfile)
        configuration->set("inputProfile", inputProfile->dictionaryRepresentation());
    configuration->set("outputProfile", outputProfile.dictionaryRepresentation());
    configuration->set("name", korvo::core::String::create(name));
    // Appended without a check for the same name. A second "Studio" goes behind the first, and
    // operations by name keep reaching the first.
    configurations->append(configuration);
    store(configurations);
}

void AppDeviceManager::removeConfigurationWithName(const std::string& name)
{
    const auto stored = getDefaultDocumentConfigurations();
    if (!stored)
        return;
    Ref<MutableArray> configurations = stored->mutableCopy();
    const std::int64_t index = indexOfName(configurations.get(), name);
    // An index of -1 means no entry matched: the list is written back as it was and the default
    // choice is left alone.
    if (index >= 0)
        configurations->remove(std::size_t(index));
    store(configurations);
    // The default choice must not name a configuration that is gone.
    if (index >= 0 && nameOfDefaultConfiguration() == name && indexOfName(configurations.get(), name) < 0)
        setDefaultConfigurationWithName(std::nullopt);
}

void AppDeviceManager::removeConfigurationAtIndex(std::int64_t index)
{
    const auto stored = getDefaultDocumentConfigurations();
    if (!stored || index < 0 || std::size_t(index) >= stored->count())
        return;
    const auto* entry = stored->get<Dictionary>(std::size_t(index));
    const auto* entryName = entry ? entry->get<korvo::core::String>("name") : nullptr;
    // The name is copied out before the entry goes. An entry without a readable name can still be
    // removed, but it can't be the default, so the check below is skipped for it.
    const std::optional<std::string> name = entryName ? std::optional<std::string>(entryName->utf8()) : std::nullopt;
    Ref<MutableArray> configurations = stored->mutableCopy();
    configurations->remove(std::size_t(index));
    store(configurations);
    // With "Studio" at 0 and 2 and as the default, removing index 2 keeps the choice, since index
    // 0 still carries the name; removing the last "Studio" clears it.
    if (name && nameOfDefaultConfiguration() == name && indexOfName(configurations.get(), *name) < 0)
        setDefaultConfigurationWithName(std::nullopt);
}

void AppDeviceManager::renameConfigurationAtIndex(std::int64_t index, const std::string& name)
{
    const auto stored = getDefaultDocumentConfigurations();
    if (!stored || index < 0 || std::size_t(index) >= stored->count())
        return;
    const auto* old = stored->get<Dictionary>(std::size_t(index));
    if (!old)
        return;
    // Must be worked out before the list is stored: afterwards the old name may be gone and the
    // lookup would give -1. Among entries of the same name only the first counts as the default,
    // so renaming a later one leaves the choice where it is.
    const bool wasDefault = indexOfDefaultDocumentConfiguration() == index;
    Ref<MutableArray> configurations = stored->mutableCopy();
    // The entry is rebuilt from its name and two profiles, so a further key added to the stored
    // format has to be copied here too or a rename drops it.
    auto configuration = MutableDictionary::create();
    configuration->set("name", korvo::core::String::create(name));
    if (auto* output = old->get("outputProfile"))
        configuration->set("outputProfile", Ref<korvo::core::Value>::retain(output));
    if (auto* input = old->get("inputProfile"))
        configuration->set("inputProfile", Ref<korvo::core::Value>::retain(input));
    configurations->set(std::size_t(index), configuration);
    store(configurations->copy());
    // The default choice follows the configuration it named.
    if (wasDefault)
        setDefaultConfigurationWithName(name);
}

void AppDeviceManager::setDefaultConfigurationWithName(const std::optional<std::string>& name)
{
    if (!name) {
        defaults().remove(korvo::prefkey::kDefaultDeviceConfigPreference);
        return;
    }
    if (indexOfName(getDefaultDocumentConfigurations().get(), *name) < 0)
        return;
    defaults().setString(korvo::prefkey::kDefaultDeviceConfigPreference, *name);
    defaults().synchronize();
}

std::optional<std::string> AppDeviceManager::nameOfDefaultConfiguration()
{
    const auto object = defaults().object(korvo::prefkey::kDefaultDeviceConfigPreference);
    // A stored value of another type is treated as no choice.
    if (const auto* s = korvo::core::valueCast<korvo::core::String>(object.get()))
        return s->utf8();
    return std::nullopt;
}

bool AppDeviceManager::defaultConfigurationNameIsValid()
{
    return indexOfDefaultDocumentConfiguration() >= 0;
}

std::int64_t AppDeviceManager::indexOfDefaultDocumentConfiguration()
{
    const auto name = nameOfDefaultConfiguration();
    if (!name)
        return -1;
    // Also -1 when a name is stored but no entry carries it, which is how
    // defaultConfigurationNameIsValid detects a stale choice.
    return indexOfName(getDefaultDocumentConfigurations().get(), *name);
}
