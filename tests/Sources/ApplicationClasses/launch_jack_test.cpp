// A new default document on a machine where a JACK server runs: the server is
// the device, unless the user prefers another one; the configuration
// assistant offers the server and chooses it.

#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/KRVDocConfigAssistantController.h"
#include "Sources/ApplicationClasses/KRVDocConfigPages.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "platform/app/RunLoop.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

namespace korvo::shelltest {
namespace {

// Checks that a running JACK server becomes the output device of a new default document and the
// choice offered by the configuration assistant. Each test waits for the server, sets the
// preferences that decide the device, then compares the outcome with the JACK device by UID or ID.
// The helper here goes from the controller's output profile to the device system and gives "none"
// when either the profile or its device is absent.
std::string outputUID(TestController& controller)
{
    const auto& profile = controller.currentDeviceManager().outputProfile();
    auto device = profile ? device::DeviceSystem::shared().device(profile->audioUnitID()) : nullptr;
    return device ? device->uid() : "none";
}

TEST(DefaultDeviceWithJack, TheServerUnlessTheUserPrefersAnotherDevice)
{
    auto jack = device::DeviceSystem::shared().jackDevice();
    ASSERT_TRUE(jack);
    // The wait runs the event loop for up to ten seconds, and the ASSERT ends the test there, so
    // no later check runs against a dead server.
    ASSERT_TRUE(app::runUntil([&] { return jack->isAlive(); }, std::chrono::seconds(10)))
        << "no JACK server answers (JACK_DEFAULT_SERVER)";
    DefaultsGuard guard({prefs::kUsePreferredDevice, prefs::kPreferredDeviceID, prefs::kDefaultDeviceConfigPreference});
    auto& defaults = app::UserDefaults::standard();
    // A saved default configuration would supply its own profiles, so its name must be absent for
    // the device choice to be what is tested.
    defaults.remove(prefs::kDefaultDeviceConfigPreference);

    defaults.setBool(prefs::kUsePreferredDevice, false);
    TestController byDefault;
    byDefault.createDefaultDocument();
    EXPECT_EQ(outputUID(byDefault), jack->uid());

    defaults.setBool(prefs::kUsePreferredDevice, true);
    defaults.setString(prefs::kPreferredDeviceID, "korvo.virtual.default");
    TestController preferring;
    preferring.createDefaultDocument();
    EXPECT_EQ(outputUID(preferring), "korvo.virtual.default");
}

TEST(DefaultDeviceWithJack, TheAssistantOffersTheServer)
{
    auto jack = device::DeviceSystem::shared().jackDevice();
    ASSERT_TRUE(jack);
    ASSERT_TRUE(app::runUntil([&] { return jack->isAlive(); }, std::chrono::seconds(10)))
        << "no JACK server answers (JACK_DEFAULT_SERVER)";
    DefaultsGuard guard({prefs::kPreferredDeviceID, prefs::kDefaultDevicePreference});
    app::UserDefaults::standard().remove(prefs::kPreferredDeviceID);
    app::UserDefaults::standard().remove(prefs::kDefaultDevicePreference);
    shell::KRVDocConfigAssistantController assistant;
    // The device page is read after two steps forward; its popup and profile list are checked as
    // they stand then, with no selection made by the test.
    assistant.nextPage({});
    assistant.nextPage({});
    shell::KRVDocConfigDeviceView& page = *assistant.deviceView;
    ASSERT_TRUE(page.outputDevices());
    bool listed = false;
    // Profiles are matched by device ID, since the list holds profiles and not devices.
    for (const auto& profile : *page.outputDevices())
        listed = listed || profile->audioUnitID() == jack->id();
    EXPECT_TRUE(listed);
    EXPECT_EQ(page.devicePopup->titleOfSelectedItem(), jack->name());
    ASSERT_TRUE(assistant.outputDeviceProfile());
    EXPECT_EQ(assistant.outputDeviceProfile()->audioUnitID(), jack->id());
    assistant.window()->performClose();
}

} // namespace
} // namespace korvo::shelltest
