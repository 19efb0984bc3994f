// The devices pane of the preferences on virtual devices (buffer sizes,
// latencies, the I/O cycle usage from the slider and the field), and the
// dialog that asks for another device when a document's one is missing.

#include "support/AuxWindowsTestSupport.h"
#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/DevicePaneController.h"
#include "Sources/ApplicationClasses/KRVDeviceRemapController.h"
#include "Sources/ApplicationClasses/PreferencesController.h"
#include "Sources/ApplicationClasses/ShellDocumentServices.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"
#include "support/ModelTestSupport.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <utility>

namespace korvo::shell {
namespace {

using modeltest::ScopedVirtualDevice;

// A virtual device with the given streams and buffer size. Its fixed figures make the expected
// sums easy to follow: 32 + 16 = 48 frames on the output side and 24 + 8 = 32 on the input side,
// before the buffer is added.
device::VirtualDeviceConfig Config(const std::string& uid, std::vector<std::uint32_t> in,
                                   std::vector<std::uint32_t> out, std::uint32_t frames)
{
    auto config = modeltest::deviceConfig(uid, std::move(in), std::move(out));
    // The name equals the uid, so a device can be recognised in the pop-up on a screenshot.
    config.name = uid;
    config.bufferFrameSize = frames;
    config.outputLatency = 32;
    config.outputSafetyOffset = 16;
    config.inputLatency = 24;
    config.inputSafetyOffset = 8;
    return config;
}

class DevicePane : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        modeltest::deviceSystem(); // virtual devices only
        // The window is asked for first, then its device controller is fetched, and only then is
        // the pane brought to the front.
        prefs_.window();
        pane_ = dynamic_cast<DevicePaneController*>(prefs_.deviceController);
        ASSERT_TRUE(pane_);
        prefs_.showWindow();
        prefs_.displayItemWithIdentifier("devices");
    }
    void TearDown() override
    {
        prefs_.window()->performClose();
        test::OffscreenTest::TearDown();
    }
    void Show(device::DeviceID id)
    {
        // The device was made after the pane filled its list, so the list is refreshed before the
        // device is selected.
        pane_->priv_updateDeviceList();
        pane_->showSettingsForDeviceWithID(id);
        // A fatal failure here leaves only this helper; the calling test carries on.
        ASSERT_EQ(pane_->currentDeviceID(), id);
    }
    std::vector<std::string> Sizes() const
    {
        std::vector<std::string> titles;
        for (int i = 0; i < pane_->framesPopup->numberOfItems(); ++i)
            titles.push_back(pane_->framesPopup->itemAtIndex(i)->title());
        return titles;
    }
    // Replaces the pane's own sizes with a known list. It has to run before Show(), which fits the
    // device's current size into whatever list it finds.
    void OfferSizes(std::initializer_list<const char*> sizes)
    {
        pane_->framesPopup->removeAllItems();
        for (const char* s : sizes)
            pane_->framesPopup->addItem(s);
    }

    // Declared before the preferences controller, so it is constructed earlier and destroyed later
    // than the code that uses these keys.
    modeltest::ScopedDefaults defaults_{prefkey::kDeviceIOUsagePreferences, prefkey::kDeviceFramesPreferences};
    test::ScriptedPresenter presenter_;
    PreferencesController prefs_;
    // Borrowed from prefs_, which owns the pane's controller.
    DevicePaneController* pane_ = nullptr;
};

TEST_F(DevicePane, BufferSizesTheListLacksGoInAscendingPlace)
{
    struct Case {
        std::uint32_t frames;
        std::vector<std::string> offered;
        std::string selected;
        std::string outputFrames;
    };
    // From the offered 128, 256 and 512: 384 is inserted between 256 and 512, 4096 is not added,
    // and 256 is already there and is not repeated.
    const Case cases[] = {
        {384, {"128", "256", "384", "512"}, "384", "384 (384 * 1.00)"},
        {4096, {"128", "256", "512"}, "", "0 (0 * 1.00)"}, // larger than every size: none selected, 0 frames
        {256, {"128", "256", "512"}, "256", "256 (256 * 1.00)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        // Each case has a device and a uid of its own, and the device goes at the end of the pass.
        ScopedVirtualDevice device(Config("pane-frames-" + std::to_string(c.frames), {2}, {2}, c.frames));
        OfferSizes({"128", "256", "512"});
        Show(device.id());
        EXPECT_EQ(Sizes(), c.offered);
        EXPECT_EQ(pane_->framesPopup->titleOfSelectedItem(), c.selected);
        // The text shows the usable frames, then the selected size times the usage. With no size
        // selected both are 0.
        EXPECT_EQ(pane_->outputFramesField->text().toStdString(), c.outputFrames);
        // The rate comes from modeltest::deviceConfig, as Config() leaves it alone.
        EXPECT_EQ(pane_->sampleRateTextField->text().toStdString(), "44100 Hz");
    }
}

TEST_F(DevicePane, LatenciesCountTheUsableShareOfTheBuffer)
{
    ScopedVirtualDevice device(Config("pane-latency", {2}, {2}, 512));
    // Set before the device is shown, so the pane has to read the stored usage instead of a
    // default.
    ASSERT_EQ(SetDeviceIOCycleUsage(device.id(), 0.75), 0);
    Show(device.id());
    // The latency details sit in a box that this button discloses.
    pane_->disclosureButton->click();
    EXPECT_TRUE(pane_->expertSettingsBox->isVisible());
    // 512 * 0.75 = 384 frames of the buffer are usable for output.
    EXPECT_EQ(pane_->outputFramesField->text().toStdString(), "384 (512 * 0.75)");
    EXPECT_EQ(pane_->outputLatencyField->text().toStdString(), "432 frames"); // 32 + 16 + 384
    EXPECT_EQ(pane_->outputHardwareField->text().toStdString(), "32");
    // The usage shortens the output side only; the input side counts the whole buffer of 512.
    EXPECT_EQ(pane_->inputLatencyField->text().toStdString(), "544 frames"); // 24 + 8 + 512
    EXPECT_EQ(pane_->cpuTextField->text().toStdString(), "75");
    EXPECT_EQ(pane_->cpuSlider->value(), 75);
    test::saveScreenshot(*prefs_.window(), "devices");

    ScopedVirtualDevice outputOnly(Config("pane-output-only", {}, {2}, 512));
    // Showing a device without inputs must replace the input figures left from the device before
    // it.
    Show(outputOnly.id());
    EXPECT_EQ(pane_->inputFramesField->text().toStdString(), "---");
    EXPECT_EQ(pane_->inputLatencyField->text().toStdString(), "Device does not have input");
}

TEST_F(DevicePane, UsageFromTheFieldAndFromTheSlider)
{
    ScopedVirtualDevice device(Config("pane-usage", {2}, {2}, 512));
    Show(device.id());
    std::vector<std::uint32_t> posted;
    // A null sender receives the notification from any object.
    auto observation = app::NotificationCenter::defaultCenter().observe(
        kIOUsageChangedNotification, nullptr, [&](const app::Notification& n) {
            const auto* info = dynamic_cast<const core::Dictionary*>(n.userInfo.get());
            const auto* id = info ? info->get<core::Number>("deviceID") : nullptr;
            // A notification that names no device is recorded as 0 instead of being dropped, so
            // the checks on the list still see it.
            posted.push_back(id ? id->uint32() : 0);
        });
    struct Case {
        const char* typed;
        float usage; // afterwards
        const char* shown;
        bool message;
    };
    // The cases share one device and run in order. 3 is too low, 150 too high and \"fifty\" no
    // number, so each leaves the usage at 1.0 and the field returns to 100; 50 is taken last.
    // Placed first, it would change what the refused entries return to.
    const Case cases[] = {
        {"3", 1.0f, "100", true}, {"150", 1.0f, "100", true}, {"fifty", 1.0f, "100", true}, {"50", 0.5f, "50", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The presenter keeps earlier alerts, so each case compares with the count before it.
        const std::size_t alerts = presenter_.alerts().size();
        pane_->cpuTextField->setText(c.typed);
        // Setting the text in code does not finish an edit, so the end of editing is reported by
        // hand.
        pane_->controlTextDidEndEditing(pane_->cpuTextField);
        EXPECT_FLOAT_EQ(GetDeviceIOCycleUsage(device.id()), c.usage);
        EXPECT_EQ(pane_->cpuTextField->text().toStdString(), c.shown);
        EXPECT_EQ(presenter_.alerts().size(), alerts + (c.message ? 1 : 0));
    }
    // The slider has followed the field to 50, and the next check shows that this move posts
    // nothing either.
    EXPECT_EQ(pane_->cpuSlider->value(), 50);
    EXPECT_TRUE(posted.empty()); // the field posts nothing

    // Moving the slider stores 80 / 100 = 0.8, updates the field and posts exactly one
    // notification with the device's id.
    pane_->cpuSlider->setValue(80);
    EXPECT_FLOAT_EQ(GetDeviceIOCycleUsage(device.id()), 0.8f);
    EXPECT_EQ(pane_->cpuTextField->text().toStdString(), "80");
    EXPECT_EQ(posted, std::vector<std::uint32_t>{device.id()});
    // The slider cannot go below 5 %: the engine keeps some of each cycle.
    EXPECT_EQ(pane_->cpuSlider->minimum(), 5);
}

// A usage typed as the user writes it: "62,5" in German was refused as no
// I/O cycle usage.
TEST_F(DevicePane, UsageIsReadInTheUsersNumberFormat)
{
    // Changes the default locale before the text is read; \"62,5\" is a number only where the
    // comma is the decimal sign.
    test::ScopedDefaultLocale german(QLocale(QLocale::German));
    ScopedVirtualDevice device(Config("pane-usage-comma", {2}, {2}, 512));
    Show(device.id());
    // Both spellings are accepted under the German locale: \"62,5\" gives 0.625, and \"37.5\"
    // gives 0.375 although the point is the grouping sign there.
    for (const auto& [typed, usage] : {std::pair{"62,5", 0.625f}, std::pair{"37.5", 0.375f}}) {
        SCOPED_TRACE(typed);
        const std::size_t alerts = presenter_.alerts().size();
        pane_->cpuTextField->setText(typed);
        pane_->controlTextDidEndEditing(pane_->cpuTextField);
        EXPECT_FLOAT_EQ(GetDeviceIOCycleUsage(device.id()), usage);
        EXPECT_EQ(presenter_.alerts().size(), alerts);
    }
}

TEST_F(DevicePane, FollowsDevicesAndTheirBufferSizeAsTheyChange)
{
    ScopedVirtualDevice device(Config("pane-follow", {2}, {2}, 512));
    Show(device.id());
    EXPECT_TRUE(pane_->isListening());
    // A change made elsewhere reaches the pane through the device's listeners.
    ASSERT_EQ(device.device().setBufferFrameSize(256), 0);
    // The change arrives through the event loop, so the test pumps events until the pop-up shows
    // it.
    EXPECT_TRUE(auxtest::pumpUntil([&] { return pane_->framesPopup->titleOfSelectedItem() == "256"; }));
    // The shown device goes: the pop-up's selection is shown instead.
    device.device().setPresent(false);
    EXPECT_TRUE(auxtest::pumpUntil([&] { return pane_->currentDeviceID() != device.id(); }));
    // The vanished device must leave the list as well as the selection; -1 means that no item
    // stands for it.
    EXPECT_EQ(pane_->devicePopup->indexOfItemWithRepresentedObject(std::uint32_t(device.id())), -1);
    device.device().setPresent(true);
    // Only its return to the list is waited for, not that it is selected again.
    EXPECT_TRUE(auxtest::pumpUntil(
        [&] { return pane_->devicePopup->indexOfItemWithRepresentedObject(std::uint32_t(device.id())) >= 0; }));
    // Leaving the pane stops listening.
    prefs_.displayItemWithIdentifier("general");
    EXPECT_FALSE(pane_->isListening());
}

TEST_F(DevicePane, APopupWithoutAQualifyingDeviceOffersNothing)
{
    auto system = device::DeviceSystem::shared().defaultVirtualDevice();
    ASSERT_TRUE(system);
    // Takes the inputs away from the default virtual device. The device is shared with other
    // tests, so its input stream is given back at the end.
    ASSERT_EQ(system->setStreams(device::Direction::input, {}), 0);
    ui::PopUpButton popup;
    const std::uint32_t count = DevicePaneController::populatePopupWithCurrentDeviceList(popup, true);
    // The returned count does not tell whether a usable device was found: it is at least 1 here
    // although no item stands for a device.
    EXPECT_GE(count, 1u);
    EXPECT_EQ(DevicePaneController::numberOfDeviceItems(popup), 0);
    EXPECT_FALSE(popup.isEnabled());
    EXPECT_EQ(popup.titleOfSelectedItem(), "No devices found");
    // The placeholder text is an item too, and asking for its device gives noDevice, so callers
    // can tell it from a real choice.
    EXPECT_EQ(DevicePaneController::deviceOfItem(popup.selectedItem()), device::noDevice);
    ASSERT_EQ(system->setStreams(device::Direction::input, {2}), 0);
}

// --- the remap dialog

class RemapDialog : public test::OffscreenTest {
protected:
    void SetUp() override { modeltest::deviceSystem(); }
    test::ScriptedPresenter presenter_;
};

TEST_F(RemapDialog, OffersTheDevicesTheDocumentCanUse)
{
    // One device of each kind: the first may be offered only while the document needs no input,
    // the second in both cases.
    ScopedVirtualDevice outputOnly(Config("remap-output-only", {}, {2}, 512));
    ScopedVirtualDevice both(Config("remap-both", {2}, {2}, 512));
    KRVDeviceRemapController dialog("Studio Interface");
    EXPECT_NE(dialog.messageText->text().toStdString().find("\"Studio Interface\""), std::string::npos);
    EXPECT_EQ(dialog.panelTab->selectedIdentifier(), "hasDevices");
    // Before anything is chosen, the default output device is preselected.
    EXPECT_EQ(dialog.selectedDeviceID(), GetDefaultOutputDevice());
    EXPECT_GE(dialog.devicePopup->indexOfItemWithRepresentedObject(std::uint32_t(outputOnly.id())), 0);
    dialog.window()->orderFront();
    test::saveScreenshot(*dialog.window(), "has-devices");

    // The change refilters the list at once; the output-only device must disappear from it.
    dialog.setDocumentRequiresInput(true);
    EXPECT_EQ(dialog.devicePopup->indexOfItemWithRepresentedObject(std::uint32_t(outputOnly.id())), -1);
    // Each remaining item is checked, since the system's other virtual devices are in the list as
    // well.
    for (int i = 0; i < dialog.devicePopup->numberOfItems(); ++i) {
        const auto id = DevicePaneController::deviceOfItem(dialog.devicePopup->itemAtIndex(i));
        EXPECT_GT(GetDeviceInputChannelCount(id), 0u);
        EXPECT_GT(GetDeviceOutputChannelCount(id), 0u);
    }
    // After the list is rebuilt the selection is its first item.
    EXPECT_EQ(dialog.devicePopup->indexOfSelectedItem(), 0);

    // Reused for the next document: its device's name.
    dialog.setPreviousDeviceName("Second Interface");
    EXPECT_NE(dialog.messageText->text().toStdString().find("\"Second Interface\""), std::string::npos);
    // The old name must be gone, not merely followed by the new one.
    EXPECT_EQ(dialog.messageText->text().toStdString().find("Studio Interface"), std::string::npos);

    // The buttons end the session with their codes.
    QTimer::singleShot(10, dialog.window(), [&] { dialog.openButton->click(); });
    // runModal blocks, so the click is queued beforehand and fires inside the modal loop. Opening
    // ends with -1000 and cancelling with -1001, and the same dialog can be run twice.
    EXPECT_EQ(dialog.runModal(), -1000);
    QTimer::singleShot(10, dialog.window(), [&] { dialog.cancelPressed(); });
    EXPECT_EQ(dialog.runModal(), -1001);
}

// The bold message wraps to four lines and more with a device's name in it: the
// window grows to show every line instead of clipping the first and the last.
TEST_F(RemapDialog, TheMessageShowsAllItsLinesWhateverTheDeviceName)
{
    KRVDeviceRemapController dialog("Studio Interface");
    const std::string longName = "A very long device name: USB Audio Interface with Eight Inputs and Outputs (2)";
    // A short name and a long one go through the same dialog, so the window must fit the text
    // again after each change.
    for (const std::string& name : {std::string("JACK (korvo-out2)"), longName}) {
        dialog.setPreviousDeviceName(name);
        dialog.window()->orderFront();
        // The layout settles while events are processed; geometry read earlier could belong to the
        // previous text.
        QApplication::processEvents();
        const QLabel& message = *dialog.messageText;
        // heightForWidth is the height the wrapped text needs at the label's present width, so a
        // smaller label would cut lines off.
        EXPECT_GE(message.height(), message.heightForWidth(message.width())) << name;
        EXPECT_GE(message.geometry().top(), 0) << name;
        const QWidget& open = *dialog.openButton;
        // Growing the message must not push the buttons out of the window, nor let the text run
        // into the panel below it.
        EXPECT_LE(open.geometry().bottom(), dialog.window()->contentView()->height()) << name;
        EXPECT_LE(message.geometry().bottom(), dialog.panelTab->geometry().top()) << name;
        // The name's length tells the two screenshots apart.
        test::saveScreenshot(*dialog.window(), "message-for-" + std::to_string(name.size()) + "-characters");
    }
}

// A document whose device is gone and that needs inputs no device offers:
// the dialog shows "noDevices", Open is no way out, and the document is not
// opened.
class RemapOnOpen : public documenttest::DocumentSession {
protected:
    test::ScriptedPresenter presenter_;
};

TEST_F(RemapOnOpen, WithoutADeviceTheDocumentIsNotOpened)
{
    // The callback supplies the window of a document; null means that the dialog has none to
    // attach to.
    ShellDocumentServices services([](const TrackDocument&) -> ui::Window* { return nullptr; });
    // The services are a local object installed for the whole process, so the previous ones are
    // kept and put back before this one goes out of scope.
    DocumentServices* previous = DocumentServices::install(&services);
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("korvo-remap-" + std::to_string(::getpid()) + ".trak");
    {
        // The device lives only in this block. The file written here still names it when it is
        // opened later.
        ScopedVirtualDevice studio(Config("remap-studio", {2}, {2}, 512));
        AppDeviceManager manager;
        manager.setOutputProfile(AudioDeviceProfile::initWithAudioUnitID(studio.id()));
        auto inputs = AudioDeviceProfile::initWithAudioUnitID(studio.id());
        // The profile's own input tracks are replaced by a single two-channel one, which gives the
        // document exactly one input bus and so a need for inputs.
        inputs->removeTracksForInput(true);
        ASSERT_TRUE(inputs->addTrackWithNumChannels(2, true));
        manager.setInputProfile(inputs);
        auto document = TrackDocument::init(manager);
        ASSERT_TRUE(document);
        ASSERT_EQ(document->inputBusCount(), 1);
        ASSERT_TRUE(document->writeToFile(path));
    } // the studio device goes
    // No device left has inputs.
    auto system = device::DeviceSystem::shared().defaultVirtualDevice();
    ASSERT_EQ(system->setStreams(device::Direction::input, {}), 0);
    // The session's own device would qualify otherwise, so it loses its inputs too.
    ASSERT_EQ(mDevice->device().setStreams(device::Direction::input, {}), 0);

    // Set at the end of the timer's checks. It shows that the dialog really appeared, because an
    // ASSERT inside the lambda leaves only the lambda.
    bool checked = false;
    // Queued before the file is opened, since opening stays inside the dialog's modal loop until
    // something ends it.
    QTimer::singleShot(20, [&] {
        KRVDeviceRemapController* dialog = services.deviceRemapDialog();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->panelTab->selectedIdentifier(), "noDevices");
        EXPECT_FALSE(dialog->openButton->isEnabled());
        test::saveScreenshot(*dialog->window(), "no-devices");
        checked = true;
        // With Open disabled, cancelling is what lets the opening call return.
        dialog->cancelPressed();
    });
    auto opened = TrackDocument::initWithContentsOfFile(path);
    EXPECT_TRUE(checked);
    // Cancelling yields no document, rather than one without a device.
    EXPECT_FALSE(opened);
    // The default virtual device is shared beyond this test, so it gets its two-channel input
    // back.
    ASSERT_EQ(system->setStreams(device::Direction::input, {2}), 0);
    std::filesystem::remove(path);
    DocumentServices::install(previous);
}

} // namespace
} // namespace korvo::shell
