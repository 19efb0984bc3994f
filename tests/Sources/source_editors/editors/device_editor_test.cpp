// The audio input-bus editor on a device that offers input data sources (a
// line input and the built-in microphone): a new bus after two is "Audio 3",
// an existing bus on a one-output bus cannot go stereo, the microphone
// warning, a data source set only when changed, and a mono-to-stereo change
// that an insert refuses.

#include "Sources/source_editors/editors/DeviceEditor.h"

#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/source_editors/editors/AudioChannelSelectionView.h"
#include "Sources/source_editors/editors/SetupEditors.h"
#include "platform/audiodevice/VirtualDevice.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "support/EditorTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

namespace ui = korvo::ui;

constexpr std::uint32_t kLine = korvo::fourcc("line");

class AudioDeviceEditorTest : public editortest::EditorSession {
protected:
    void SetUp() override
    {
        EditorSession::SetUp();
        mDevice->device().setInputDataSources({{kLine, "Line In"}, {kBuiltInMicrophoneDataSource, "Internal Microphone"}},
                                              kLine);
        installSetupEditors();
        KRVSourceBusViews::registerClasses();
    }
    void TearDown() override
    {
        delete mConsole;
        mConsole = nullptr;
        SourceBusEditor::releaseShared(SourceBusEditor::Kind::audio);
        for (auto kind : {SourceBusEditor::Kind::audio, SourceBusEditor::Kind::generator,
                          SourceBusEditor::Kind::instrument, SourceBusEditor::Kind::sideChain})
            SourceBusEditor::setFactory(kind, nullptr);
        EditorSession::TearDown();
    }

    AudioDeviceEditor& Shared()
    {
        return dynamic_cast<AudioDeviceEditor&>(*SourceBusEditor::shared(SourceBusEditor::Kind::audio));
    }
    // A new bus's sheet: one input track of the output bus's width.
    AudioDeviceEditor& ShowNew()
    {
        auto profile = mMaster->profile();
        profile->addTrackWithNumChannels(std::min<std::int64_t>(mMaster->getMaxOutputChannelCount(), 2), true);
        AudioDeviceEditor& editor = Shared();
        editor.setMasterBus(mMaster.get());
        editor.displayDataForNewProfile(profile);
        EXPECT_TRUE(ui::beginSheet(*editor.window(), *mParent, [this](int code) { mEnded = code; }));
        return editor;
    }
    // An audio input bus on channel 0 (mono) in the console, its sheet open.
    AudioDeviceEditor& ShowExisting(std::shared_ptr<AudioInputBus>& bus)
    {
        auto profile = mMaster->profile();
        profile->addTrackWithRangeFrom(0, 1, true);
        korvo::Status status = -1;
        bus = AudioInputBus::initWithDeviceProfile(*profile, 0, mMaster.get(), &status);
        EXPECT_EQ(status, 0);
        bus->setDocument(&mSources);
        mBuses.push_back(bus);
        mConsole = new MixerView(korvo::core::Rect{{0, 0}, {900, 560}}, mParent->contentView());
        mConsole->setSkin(KRVSkin::defaultSkin());
        mConsole->addViewWithInputBus(bus.get());
        KRVBusView* view = mConsole->viewForBus(bus.get());
        EXPECT_TRUE(view);
        view->invokeEditor(view);
        return Shared();
    }
    std::uint32_t CurrentSource() const
    {
        std::uint32_t current = 0;
        mDevice->device().currentDataSource(korvo::device::Direction::input, current);
        return current;
    }

    MixerView* mConsole = nullptr;
    std::optional<int> mEnded;
};

TEST_F(AudioDeviceEditorTest, ANewBusAfterTwoIsAudio3)
{
    MakeOutput();
    mSources.audioBuses = 2;
    AudioDeviceEditor& editor = ShowNew();
    EXPECT_EQ(editor.panelTitle->text().toStdString(), "Add Inputs...");
    EXPECT_EQ(editor.userString(), "Audio 3");
    EXPECT_EQ(editor.inputSource->titleOfSelectedItem(), "Line In");
    EXPECT_EQ(editor.channelPopup->selectedItem()->tag(), 2);
    EXPECT_TRUE(AudioDeviceEditor::sourceCheck());
    korvo::test::saveScreenshot(*editor.window(), "add-audio-inputs-sheet");
    editor.okButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::ok);
    EXPECT_TRUE(mPresenter.alerts().empty()) << "the line input needs no warning";
    EXPECT_EQ(editor.editedProfile()->numTracks(true), 1);
}

// The built-in microphone: OK warns of feedback; "Change Settings" keeps the
// sheet, "OK" ends it and selects the microphone on the device.
TEST_F(AudioDeviceEditorTest, TheBuiltInMicrophoneIsChosenOnlyPastTheWarning)
{
    MakeOutput();
    AudioDeviceEditor& editor = ShowNew();
    ASSERT_TRUE(editor.inputSource->selectItemWithTag(int(kBuiltInMicrophoneDataSource)));
    editor.chooseSource({});
    mPresenter.answerAlert(ui::alertResponse::firstButton);
    editor.okButton->click();
    Settle();
    ASSERT_EQ(mPresenter.alerts().size(), 1u);
    EXPECT_EQ(mPresenter.alerts()[0].messageText, "You have selected a built-in microphone source for the input. This "
                                                  "may result in an audio feedback loop.");
    EXPECT_EQ(mPresenter.alerts()[0].buttons, (std::vector<std::string>{"Change Settings", "OK"}));
    EXPECT_FALSE(mEnded);
    EXPECT_EQ(CurrentSource(), kLine);

    mPresenter.answerAlert(ui::alertResponse::secondButton);
    editor.okButton->click();
    Settle();
    EXPECT_EQ(mEnded, ui::sheetResponse::ok);
    EXPECT_EQ(CurrentSource(), kBuiltInMicrophoneDataSource);
}

// OK sets the device's input source only when the user chose another one:
// a source another program chose meanwhile stays.
TEST_F(AudioDeviceEditorTest, AnUnchangedSourceIsNotSetAgain)
{
    MakeOutput();
    AudioDeviceEditor& editor = ShowNew();
    EXPECT_EQ(editor.inputSource->titleOfSelectedItem(), "Line In");
    ASSERT_EQ(mDevice->device().setCurrentDataSource(korvo::device::Direction::input, kBuiltInMicrophoneDataSource), 0);
    editor.okButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::ok);
    EXPECT_EQ(CurrentSource(), kBuiltInMicrophoneDataSource);
}

TEST_F(AudioDeviceEditorTest, AnExistingBusOnAOneOutputBusCannotGoStereo)
{
    MakeMaster({{0}});
    mMaster->setDocument(&mSources);
    std::shared_ptr<AudioInputBus> bus;
    AudioDeviceEditor& editor = ShowExisting(bus);
    EXPECT_EQ(editor.panelTitle->text().toStdString(), "Edit Inputs...");
    const ui::PopUpButton& channels = *editor.channelPopup;
    EXPECT_TRUE(channels.itemAtIndex(channels.indexOfItemWithTag(1))->isEnabled());
    EXPECT_FALSE(channels.itemAtIndex(channels.indexOfItemWithTag(2))->isEnabled());
    EXPECT_EQ(channels.selectedItem()->tag(), 1);
    korvo::test::saveScreenshot(*editor.window(), "edit-audio-inputs-sheet");
    editor.cancelButton->click();
}

// A mono input whose insert takes only one channel: stereo is refused with
// the revert alert and the track keeps its one channel; the sheet stays open.
TEST_F(AudioDeviceEditorTest, AStereoChangeAnInsertRefusesRevertsWithAnAlert)
{
    MakeOutput();
    std::shared_ptr<AudioInputBus> bus;
    AudioDeviceEditor& editor = ShowExisting(bus);
    auto track = bus->trackAtIndex(0);
    ASSERT_EQ(track->insertEffect(*bustest::Entry(modeltest::monoOnly), 0, 1, 1), 0);
    editor.channelPopup->selectItemWithTag(2);
    editor.chooseChannels({});
    EXPECT_EQ(editor.editedProfile()->numChannelsOfTrackAtIndex(0, true), 2);
    editor.okButton->click();
    Settle();
    ASSERT_EQ(mPresenter.alerts().size(), 1u);
    EXPECT_EQ(mPresenter.alerts()[0].messageText,
              "One or more audio inputs cannot have their channel configuration changed because it has an Audio "
              "Unit that does not support the new format.");
    EXPECT_EQ(mPresenter.alerts()[0].informativeText, "These inputs will revert to their original channel configuration.");
    EXPECT_EQ(editor.editedProfile()->numChannelsOfTrackAtIndex(0, true), 1);
    EXPECT_EQ(editor.channelView->currentProfile(), editor.editedProfile());
    EXPECT_EQ(editor.channelPopup->selectedItem()->tag(), 1);
    EXPECT_TRUE(editor.window()->isVisible());
    EXPECT_EQ(track->numChannels(), 1);
    editor.cancelButton->click();
}

} // namespace
