// The output-bus sheet on an output bus of virtual devices: filling from the
// bus, names kept across output selections, OK and Cancel, a buffer size
// changed under the open sheet, a device change that keeps the outputs, and
// the device list of a session that records from device inputs.

#include "Sources/MixerView/Editors/OutputEditor/MasterOutputEditorController.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/MixerView/Editors/OutputEditor/OutputChannelView.h"
#include "platform/audiodevice/Device.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Window.h"
#include "support/InputBusTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <optional>

namespace {

namespace ui = korvo::ui;

// Runs the output-bus editor as a sheet on a plain parent window, over a session with a virtual
// output device. A test first makes the bus, then calls Show, which fills the editor from the bus
// and attaches its window; the code the sheet ends with lands in mEnded. Edits are read back from
// the widgets and from the editor's profile, while the bus itself keeps its old values. Buffer
// size changes and window activation arrive through the event loop, so tests run it before they
// check them.
class OutputEditorSheetTest : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        SourceSession::SetUp();
        mParent.setContentSize({640, 360});
        mParent.setTitle("Console");
        mParent.show();
        mEditor = std::make_unique<MasterOutputEditorController>();
    }
    // The order matters: a sheet still attached is ended while both windows exist, then the editor
    // goes, and only then the session whose device it follows.
    void TearDown() override
    {
        if (mEditor && mEditor->isWindowLoaded() && ui::attachedSheet(mParent))
            ui::endSheet(*mEditor->window(), ui::sheetResponse::cancel);
        mEditor.reset();
        SourceSession::TearDown();
    }

    // Two mono outputs on device channels 1 and 2.
    void MakeTwoOutputs()
    {
        // Each inner list holds one output's device channels, counted from 0, so {1} is the
        // device's second channel.
        MakeMaster({{0}, {1}});
        mMaster->setDocument(&mSources);
    }

    // A failed ASSERT leaves only this helper, not the calling test. The last end code is not
    // cleared here, so a test that shows the sheet twice must expect a different code or reset
    // mEnded first.
    void Show()
    {
        ASSERT_TRUE(mEditor->displayDataForBus(*mMaster));
        ASSERT_TRUE(ui::beginSheet(*mEditor->window(), mParent, [this](int code) { mEnded = code; }));
    }

    // The cast to a reference throws std::bad_cast if the editor holds some other kind of view,
    // instead of yielding a null pointer.
    OutputChannelView& Channels() { return dynamic_cast<OutputChannelView&>(*mEditor->channelView); }
    // Reads the output side of the profile being edited, not the bus. An unnamed output becomes an
    // empty string, so it shows up as a mismatch in a comparison.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& c : mEditor->editedProfile()->configs(false))
            names.push_back(c->name().value_or(""));
        return names;
    }
    std::vector<std::string> DeviceItems() const
    {
        std::vector<std::string> items;
        for (int i = 0; i < mEditor->devicePopup->numberOfItems(); ++i)
            items.push_back(mEditor->devicePopup->itemAtIndex(i)->title());
        return items;
    }

    // Declared before the editor, so it is destroyed after it.
    ui::Window mParent;
    std::unique_ptr<MasterOutputEditorController> mEditor;
    // Empty until a sheet has ended, which keeps "still open" apart from any return code.
    std::optional<int> mEnded;
};

TEST_F(OutputEditorSheetTest, FillsFromTheBusAndItsDevice)
{
    MakeTwoOutputs();
    // Renamed before the sheet is filled, so "Monitors" can only have come from the bus, while the
    // other output still shows its default name.
    mMaster->trackAtIndex(1)->setName("Monitors");
    Show();

    EXPECT_EQ(mEditor->devicePopup->titleOfSelectedItem(), mMaster->deviceName());
    EXPECT_EQ(mEditor->masterDevice(), mDevice->id());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Output 1", "Monitors"}));
    EXPECT_EQ(mEditor->editedProfile()->trackConfigAtIndex(1, false)->getStartChannel(), 1);
    EXPECT_EQ(mEditor->currTrackSelection, 0);
    EXPECT_EQ(mEditor->busName->text().toStdString(), "Output 1");
    EXPECT_TRUE(mEditor->busName->isEnabled());
    EXPECT_EQ(mEditor->sampleRateText->text().toStdString(), "44100 Hz");
    EXPECT_EQ(mEditor->framesText->text().toStdString(), "256");
    EXPECT_FALSE(mEditor->framesTextIsRed());
    EXPECT_EQ(Channels().height(), 16 * 2 + 30);
    EXPECT_TRUE(Channels().showsUnusedChannelBox());
    EXPECT_FALSE(Channels().allowsChannelOverlap());
    // QAbstractButton::setChecked emits toggled but not clicked, so the channel view has to follow
    // the state of the box and not a click on it.
    mEditor->linkOutputChannelsButton->setChecked(true);
    EXPECT_TRUE(Channels().linkedOutputChannels());
    korvo::test::saveScreenshot(*mEditor->window(), "output-bus-sheet");
}

TEST_F(OutputEditorSheetTest, TypedNamesSurviveSelectionAndOKStoresTheSelectedOne)
{
    MakeTwoOutputs();
    Show();
    mEditor->busName->setText("Mains");
    // Selecting the second output replaces the text in the field, so "Mains" must be stored under
    // the first output before that happens.
    Channels().setSelectedTrack(1);
    EXPECT_EQ(mEditor->busName->text().toStdString(), "Output 2");
    EXPECT_EQ(mEditor->currTrackSelection, 1);
    mEditor->busName->setText("Cue");
    // No selection change follows "Cue", so OK itself has to store the field's text for the
    // selected output. The profile stays readable after the sheet has ended.
    mEditor->okButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::ok);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Mains", "Cue"}));
    // The sheet only collects the edit.
    EXPECT_EQ(mMaster->trackAtIndex(0)->name(), "Output 1");

    // mEnded still holds the code for OK from the first round, so seeing cancel below proves that
    // the second sheet really ended.
    Show();
    mEditor->busName->setText("Ignored");
    mEditor->cancelButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::cancel);
    EXPECT_EQ(mMaster->trackAtIndex(0)->name(), "Output 1");
}

// A buffer size changed elsewhere turns the text red with the new size;
// choosing another device keeps the outputs and turns it black again. Runs
// past the new device's channels show in the unused-channel box.
TEST_F(OutputEditorSheetTest, FollowsTheDeviceAndKeepsOutputsAcrossADeviceChange)
{
    // Has a single output channel and no inputs. It exists before the sheet is filled, so the
    // device popup can list it.
    modeltest::ScopedVirtualDevice mono(modeltest::deviceConfig("output-sheet-mono", {}, {1}));
    MakeTwoOutputs();
    Show();
    mEditor->busName->setText("Mains");

    // Set on the device directly, past the sheet, so the editor learns of it only by notification.
    ASSERT_EQ(mDevice->device().setBufferFrameSize(512), 0);
    QElapsedTimer waited;
    waited.start();
    // Leaves as soon as the text turns red and gives up after five seconds; the checks after the
    // loop then report the timeout.
    while (!mEditor->framesTextIsRed() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(mEditor->framesTextIsRed());
    EXPECT_EQ(mEditor->framesText->text().toStdString(), "512");

    ASSERT_TRUE(mEditor->devicePopup->selectItemWithTitle(mono.device().name()));
    // Called by hand with an empty sender, in place of the action a user's choice in the popup
    // would send.
    mEditor->chooseDevice({});
    EXPECT_EQ(mEditor->masterDevice(), mono.id());
    EXPECT_FALSE(mEditor->framesTextIsRed());
    // "Mains" was still only typed text when the device changed, so the change must store it
    // before the profile moves to the new device.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Mains", "Output 2"}));
    EXPECT_EQ(mEditor->editedProfile()->trackConfigAtIndex(1, false)->getStartChannel(), 1);
    // The device has one channel, but the second output keeps start channel 1, the second one. Two
    // channels are therefore shown, the last of them past the end of the device.
    EXPECT_EQ(Channels().deviceChannels(), 1);
    EXPECT_EQ(Channels().shownChannels(), 2);
    korvo::test::saveScreenshot(*mEditor->window(), "output-bus-sheet-unused-channels");

    // A change on the device left behind no longer reaches the sheet.
    ASSERT_EQ(mDevice->device().setBufferFrameSize(128), 0);
    // There is no event to wait for when nothing should happen, so a fixed number of rounds gives
    // an unwanted notification the chance to arrive.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(mEditor->framesTextIsRed());
}

TEST_F(OutputEditorSheetTest, ASessionRecordingFromDeviceInputsOffersOnlyDevicesWithInputs)
{
    modeltest::ScopedVirtualDevice outputsOnly(modeltest::deviceConfig("output-sheet-no-inputs", {}, {2}));
    MakeOutput();
    ASSERT_TRUE(mEditor->displayDataForBus(*mMaster));
    // Shows that the device is listed while the session has no device inputs; otherwise its
    // absence later would prove nothing.
    const auto all = DeviceItems();
    EXPECT_NE(std::find(all.begin(), all.end(), outputsOnly.device().name()), all.end());

    mSources.audioBuses = 1;
    auto profile = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    // Replaces the profile's input tracks with a single one, so that the bus made from index 0
    // records from exactly that range.
    profile->removeTracksForInput(true);
    profile->addTrack(TrackConfiguration::initWithRangeFrom(0, 2), true);
    // Starts as an error, so an init that never writes the status fails the check too.
    korvo::Status status = -1;
    auto input = AudioInputBus::initWithDeviceProfile(*profile, 0, mMaster.get(), &status);
    ASSERT_EQ(status, 0);
    mBuses.push_back(input);

    // The popup is filled anew by this call, which is when the input bus comes into account.
    ASSERT_TRUE(mEditor->displayDataForBus(*mMaster));
    const auto withInputs = DeviceItems();
    EXPECT_EQ(std::find(withInputs.begin(), withInputs.end(), outputsOnly.device().name()), withInputs.end());
    EXPECT_EQ(mEditor->devicePopup->titleOfSelectedItem(), mMaster->deviceName());
}

// Return is OK, Escape is Cancel, typed into the bus name as on the sheet;
// the console's window has the keyboard again once the sheet is gone.
TEST_F(OutputEditorSheetTest, ReturnAndEscapeEndTheSheet)
{
    MakeTwoOutputs();
    const struct {
        const char* name;
        Qt::Key key;
        bool inField;
        int code;
    } cases[] = {
        {"Return in the bus name", Qt::Key_Return, true, ui::sheetResponse::ok},
        {"Escape on the sheet", Qt::Key_Escape, false, ui::sheetResponse::cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's code, so each case has to end its own sheet.
        mEnded.reset();
        Show();
        QApplication::processEvents();
        // The cast gives both arms of the conditional a common pointer type.
        QWidget* target = c.inField ? static_cast<QWidget*>(mEditor->busName) : mEditor->window();
        // The key goes straight to the target widget. Return typed into the field therefore has to
        // find its own way from there to the OK button.
        QTest::keyClick(target, c.key);
        EXPECT_EQ(mEnded, c.code);
        EXPECT_EQ(ui::attachedSheet(mParent), nullptr);
        // The parent window becomes active again through events, so they must run before the
        // check.
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activeWindow(), &mParent);
    }
}

// "Devices..." asks the application for the preferences' device pane, with the
// sheet still up.
TEST_F(OutputEditorSheetTest, DevicesAsksTheApplicationForTheDevicePane)
{
    // Stands in for the application at the end of the action's path and notes which pane each
    // request names.
    struct Application : ui::Responder {
        std::vector<std::string> asked;
        const ui::ActionTable* actionTable() const override
        {
            static const ui::ActionTable table(
                nullptr, {{"showPreferencesTabWithIdentifier:", [](ui::Responder& r, const ui::Sender& s) {
                               // The cast gives null when the sender carries no string, and
                               // "(none)" then turns up in the comparison instead of a crash.
                               auto* pane = korvo::core::valueCast<korvo::core::String>(s.value.get());
                               static_cast<Application&>(r).asked.push_back(pane ? pane->utf8() : "(none)");
                           }}});
            return &table;
        }
    } application;
    ui::setApplicationResponders(&application, nullptr);
    MakeTwoOutputs();
    Show();
    QPushButton* devices = nullptr;
    // Finds the button by its visible text, so renaming it in the sheet makes this search come
    // back empty.
    for (QPushButton* b : mEditor->window()->findChildren<QPushButton*>())
        if (b->text() == "Devices...")
            devices = b;
    ASSERT_NE(devices, nullptr);
    devices->click();
    // The responder is a local object, so it is unregistered before it goes out of scope and
    // leaves a dangling pointer behind.
    ui::setApplicationResponders(nullptr, nullptr);
    EXPECT_EQ(application.asked, std::vector<std::string>{"devices"});
    EXPECT_EQ(ui::attachedSheet(mParent), mEditor->window());
}

} // namespace
