// The devices pane on the JACK server: another program changes the server's
// buffer size, and the pane shows the new size.

#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/DevicePaneController.h"
#include "Sources/ApplicationClasses/PreferencesController.h"
#include "platform/app/RunLoop.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/JackDevice.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/UiTestSupport.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

namespace korvo::shell {
namespace {

class DevicePaneOnJack : public test::OffscreenTest {};

TEST_F(DevicePaneOnJack, FollowsABufferSizeAnotherClientSets)
{
    auto jack = device::DeviceSystem::shared().jackDevice();
    ASSERT_TRUE(jack);
    // The connection comes up while the run loop turns, so the device is given ten seconds to
    // report itself alive.
    ASSERT_TRUE(app::runUntil([&] { return jack->isAlive(); }, std::chrono::seconds(10)))
        << "no JACK server answers (JACK_DEFAULT_SERVER)";
    // A second client plays the other program. JackNoStartServer makes the call fail when no
    // server runs instead of starting one.
    jack_client_t* other = jack_client_open("korvo pane peer", JackNoStartServer, nullptr);
    ASSERT_TRUE(other);
    const jack_nframes_t original = jack_get_buffer_size(other);
    // The new size has to differ from the current one, or nothing would change: 512 becomes 256,
    // and 1024 becomes 512.
    const jack_nframes_t changed = original == 512 ? 256 : 512;

    PreferencesController prefs;
    // The window is asked for before deviceController is read, as in the other device pane tests.
    prefs.window();
    auto* pane = dynamic_cast<DevicePaneController*>(prefs.deviceController);
    ASSERT_TRUE(pane);
    prefs.showWindow();
    prefs.displayItemWithIdentifier("devices");
    pane->showSettingsForDeviceWithID(jack->id());
    ASSERT_EQ(pane->currentDeviceID(), jack->id());
    EXPECT_EQ(pane->framesPopup->titleOfSelectedItem(), std::to_string(original));

    // Set through the other client, so the pane can learn of it only from the server.
    ASSERT_EQ(jack_set_buffer_size(other, changed), 0);
    EXPECT_TRUE(app::runUntil([&] { return pane->framesPopup->titleOfSelectedItem() == std::to_string(changed); },
                              std::chrono::seconds(10)));
    test::saveScreenshot(*prefs.window(), "jack");
    // The server outlives the test, so its size is put back, and the pane is given time to follow
    // before the client closes.
    jack_set_buffer_size(other, original);
    app::runUntil([&] { return pane->framesPopup->titleOfSelectedItem() == std::to_string(original); },
                  std::chrono::seconds(10));
    jack_client_close(other);
    prefs.window()->performClose();
}

} // namespace
} // namespace korvo::shell
