// Session > Uninitialize Session, then Initialize Session, on a document that
// plays a device input: the engine lets go of the device and takes it again,
// and the input is heard again.

#include "support/ShellTestSupport.h"

#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "engine/CAESession.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/units/BuiltInUnits.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <vector>

namespace korvo::shelltest {
namespace {

TEST(SessionMenu, ReinitializingTheSessionPlaysTheInputsAgain)
{
    korvo::units::registerBuiltIns();
    device::VirtualDeviceConfig config;
    config.uid = "korvo.session-menu.test";
    config.inputStreams = {2};
    config.outputStreams = {2};
    config.bufferFrameSize = 256;
    config.clock = device::VirtualClock::manual;
    auto virtualDevice = device::DeviceSystem::shared().createVirtualDevice(config);
    ASSERT_TRUE(virtualDevice);
    device::VirtualDevice& audio = *virtualDevice;
    // A steady level on both inputs; what the first output plays after a few
    // cycles of it.
    auto played = [&](float level) {
        audio.clearInput();
        const std::vector<float> samples(256 * 10, level);
        for (std::uint32_t c = 0; c < 2; ++c)
            EXPECT_EQ(audio.injectInput(c, samples), 0);
        for (int i = 0; i < 5; ++i) {
            audio.clearCapturedOutput();
            EXPECT_EQ(audio.cycle(), 0);
        }
        const auto out = audio.capturedOutput(0);
        return out.empty() ? 0.0f : out.back();
    };

    AppDeviceManager devices;
    devices.setOutputProfile(AudioDeviceProfile::initWithAudioUnitID(audio.id()));
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(audio.id());
    inputs->removeTracksForInput(true);
    ASSERT_TRUE(inputs->addTrackWithNumChannels(2, true));
    devices.setInputProfile(inputs);
    auto document = TrackDocument::init(devices);
    ASSERT_TRUE(document);
    ASSERT_EQ(document->inputBusCount(), 1);
    {
        TestController app;
        app.catalogueFactory = [](QuilletApp*) { return nullptr; };
        app.addDocument(document, std::nullopt);
        QApplication::processEvents();
        ASSERT_EQ(app.currentDocument(), document.get());
        document->startSession(); // as its console window does when it opens
        CAESession* session = document->firstMasterBus()->getSession();
        ASSERT_TRUE(document->isSessionRunning());
        ASSERT_GT(played(0.5f), 0.1f);

        ASSERT_TRUE(app.tryToPerform("toggleSessionInitialization:"));
        EXPECT_FALSE(session->IsInitialized());
        EXPECT_FALSE(document->isSessionRunning());

        ASSERT_TRUE(app.tryToPerform("toggleSessionInitialization:"));
        EXPECT_TRUE(session->IsInitialized());
        EXPECT_TRUE(document->isSessionRunning()) << "the engine stays stopped";
        EXPECT_GT(played(0.5f), 0.1f);
        app.closeDocument(document.get());
    }
    document->stopSession();
    document.reset();
    device::DeviceSystem::shared().removeVirtualDevice(audio.id());
}

} // namespace
} // namespace korvo::shelltest
