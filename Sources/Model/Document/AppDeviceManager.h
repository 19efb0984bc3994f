#pragma once
// Which audio devices and MIDI sources exist, and with which input and output device profiles a
// new document is set up. The application keeps one instance; its class-level
// operations list the devices and keep the user's named document
// configurations in the user defaults:
//
//   "KRV_defaultDevicePreference"        array of {"name", "inputProfile"?, "outputProfile"}
//   "KRV_defaultDeviceConfigPreference"  the name of the default configuration
//
// Names are compared exactly and need not be unique; operations by name act on
// the first configuration of that name. Every change is written at once.

#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AppDeviceManager {
public:
    AppDeviceManager() = default;

    const std::shared_ptr<AudioDeviceProfile>& inputProfile() const { return mInputProfile; }
    const std::shared_ptr<AudioDeviceProfile>& outputProfile() const { return mOutputProfile; }
    void setInputProfile(std::shared_ptr<AudioDeviceProfile> profile) { mInputProfile = std::move(profile); }
    void setOutputProfile(std::shared_ptr<AudioDeviceProfile> profile) { mOutputProfile = std::move(profile); }

    // --- devices
    static std::int64_t availableDeviceCount();
    // One profile per device, in the system's order.
    static std::vector<std::shared_ptr<AudioDeviceProfile>> availableAudioDevices();
    // One profile per MIDI source of the engine's controller list, in its order,
    // after sources that appeared since were given their controllers.
    static std::vector<std::shared_ptr<MidiEndpointProfile>> availableMIDIEndpoints();

    // --- document configurations
    static korvo::core::Ref<korvo::core::Array> getDefaultDocumentConfigurations();
    static std::int64_t numberOfDefaultDocumentConfigurations();
    static void addDefaultConfiguration(const AudioDeviceProfile* inputProfile, const AudioDeviceProfile& outputProfile,
                                        const std::string& name);
    // Removes the first configuration of that name. When no configuration of
    // that name is left, the default choice goes too.
    static void removeConfigurationWithName(const std::string& name);
    // Removes the configuration at that index (nothing outside the list); the
    // default choice goes when no configuration of its name is left.
    static void removeConfigurationAtIndex(std::int64_t index);
    // Gives the configuration a new name; the default choice follows it.
    static void renameConfigurationAtIndex(std::int64_t index, const std::string& name);
    // Nothing clears the choice; a name no configuration has changes nothing.
    static void setDefaultConfigurationWithName(const std::optional<std::string>& name);
    static std::optional<std::string> nameOfDefaultConfiguration();
    static bool defaultConfigurationNameIsValid();
    // -1 when there is none.
    static std::int64_t indexOfDefaultDocumentConfiguration();

private:
    std::shared_ptr<AudioDeviceProfile> mInputProfile;
    std::shared_ptr<AudioDeviceProfile> mOutputProfile;
};
