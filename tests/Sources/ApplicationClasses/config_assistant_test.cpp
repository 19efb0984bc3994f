// The new-document configuration assistant on virtual devices: its pages
// (outputs, inputs, device), the strip of track configurations, the drawer of
// saved configurations (apply, save, replace, rename, remove), the checks
// before it finishes, and the session codes it ends with.

#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/KRVDocConfigAssistantController.h"
#include "Sources/ApplicationClasses/KRVDocConfigPages.h"
#include "Sources/ApplicationClasses/KRVDocConfigTrackView.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/TrackConfigurationProfile.h"
#include "Sources/source_editors/editors/DeviceEditor.h"
#include "Sources/source_editors/editors/MultitrackAudioChannelSelectionView.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"
#include "platform/units/BuiltInUnits.h"
#include "support/ModelTestSupport.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

namespace korvo::shell {
namespace {

using modeltest::ScopedVirtualDevice;

// The saved configurations and device choice a test changes, put back after it.
struct ConfigurationDefaults {
    // The guard is a member, so it is built before the constructor body clears the same three keys
    // and can record what they held.
    shelltest::DefaultsGuard guard{{prefkey::kDefaultDevicePreference, prefkey::kDefaultDeviceConfigPreference,
                                    prefs::kPreferredDeviceID}};
    ConfigurationDefaults()
    {
        auto& defaults = app::UserDefaults::standard();
        defaults.set(prefkey::kDefaultDevicePreference, nullptr);
        defaults.set(prefkey::kDefaultDeviceConfigPreference, nullptr);
        defaults.set(prefs::kPreferredDeviceID, nullptr);
    }
};

// Gives the names in stored order, or an empty list when nothing is stored. An entry that is not a
// dictionary is skipped; one that is must hold a "name" string, since the result of the lookup is
// used without a check.
std::vector<std::string> SavedNames()
{
    std::vector<std::string> names;
    if (const auto list = AppDeviceManager::getDefaultDocumentConfigurations())
        for (std::size_t i = 0; i < list->count(); ++i)
            if (const auto* entry = list->get<core::Dictionary>(i))
                names.push_back(entry->get<core::String>("name")->utf8());
    return names;
}

// The static reference keeps the list alive after the return, so the plain pointer handed out
// stays usable. The next call replaces the list, so a pointer should not be kept across calls. An
// index past the end, or no list, gives null.
const core::Dictionary* Saved(std::size_t index)
{
    static core::Ref<core::Array> list;
    list = AppDeviceManager::getDefaultDocumentConfigurations();
    return list && index < list->count() ? list->get<core::Dictionary>(index) : nullptr;
}

// A configuration on a device: stereo outputs, optionally a mono input.
void SaveConfiguration(const std::string& name, AudioDeviceID device, int outputs, int inputs)
{
    // Tracks the new profile may already have are removed first, so that it ends up with the
    // requested ones alone. Ranges run up to but not including the second number: output 0 covers
    // 0 to 2 and output 1 covers 2 to 4. The last argument is false for outputs and true for
    // inputs.
    auto profile = AudioDeviceProfile::initWithAudioUnitID(device);
    profile->removeTracksForInput(false);
    for (int i = 0; i < outputs; ++i)
        profile->addTrackWithRangeFrom(2 * i, 2 * i + 2, false);
    // Stays empty when no inputs are asked for; a null input profile is then passed on, which
    // stands for a configuration without inputs.
    std::shared_ptr<AudioDeviceProfile> input;
    if (inputs > 0) {
        input = AudioDeviceProfile::initWithAudioUnitID(device);
        input->removeTracksForInput(false);
        for (int i = 0; i < inputs; ++i)
            input->addTrackWithRangeFrom(i, i + 1, true);
    }
    AppDeviceManager::addDefaultConfiguration(input.get(), *profile, name);
}

// Reduces a list of track configurations to its channel counts in order, so {2, 6, 6} means a
// stereo one followed by two with six channels.
std::vector<std::int64_t> Channels(const TrackConfigurationProfile& profile)
{
    std::vector<std::int64_t> counts;
    for (const auto& c : profile.configurations())
        counts.push_back(c->numChannels());
    return counts;
}

// Asks the table's delegate for the font of the row, as bold type is how the applied configuration
// is marked. A row for which the delegate gives no font counts as not bold.
bool IsBold(KRVDocConfigAssistantController& assistant, int row)
{
    auto* table = assistant.configTable;
    const auto font = table->delegate()->font(KRVDocConfigAssistantController::kConfigColumn, table->itemAtRow(row));
    return font && font->bold();
}

// Answers the next modal alert of the Qt presenter with its button `index`,
// after saving it as a screenshot.
void AnswerQtAlert(int index, const std::string& picture)
{
    // A zero timer fires once an event loop runs, which here is the one of the alert itself. The
    // helper therefore has to be called before the action that raises the alert, because that
    // action does not return until the alert is answered.
    QTimer::singleShot(0, [index, picture] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_TRUE(box);
        test::saveScreenshot(*box, picture);
        // Index 0 means the button with the accept role, wherever the box has put it. Another
        // index, or a box without such a button, falls through to the position in the list, which
        // is checked against its size first.
        const auto buttons = box->buttons();
        for (QAbstractButton* b : buttons)
            if (box->buttonRole(b) == QMessageBox::AcceptRole && index == 0) {
                b->click();
                return;
            }
        ASSERT_LT(index, int(buttons.size()));
        buttons[index]->click();
    });
}

class ConfigAssistant : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        modeltest::deviceSystem();
        units::registerBuiltIns();
    }
    void Show(KRVDocConfigAssistantController& a) { a.window()->show(); }
    void Next(KRVDocConfigAssistantController& a) { a.nextButton->click(); }
    // A fresh one is built with the fixture for each test, before SetUp runs, so a test starts
    // with no saved configurations and no preferred device unless it stores some itself.
    ConfigurationDefaults defaults_;
};

// --- the strip of track configurations ------------------------------------------------------------

TEST_F(ConfigAssistant, TrackStripColumnsBoxesAndClicks)
{
    // An empty list has nothing to select: the strip reports -1, and asking for index 0 leaves it
    // at that. Ten columns are shown even so.
    TrackConfigurationProfile empty;
    KRVDocConfigTrackView strip({{0, 0}, {493, 64}});
    strip.setInitialTrackConfigurations(&empty);
    EXPECT_EQ(strip.columnCount(), 10);
    EXPECT_EQ(strip.selectedConfiguration(), -1);
    strip.selectConfigurationAtIndex(0);
    EXPECT_EQ(strip.selectedConfiguration(), -1);

    TrackConfigurationProfile list;
    list.addNewTrackConfigurationWithNumChannels(2);
    // Handing over a list that has entries selects the first one at once, without a call to select
    // it.
    strip.setInitialTrackConfigurations(&list);
    EXPECT_EQ(strip.selectedConfiguration(), 0);
    EXPECT_EQ(strip.columnCount(), 10);
    // The list grows after it was handed over and the strip follows, so it works on the caller's
    // list and not on a copy. With 2 + 6 = 8 channels it goes from 10 columns to 12, and 493 / 12
    // rounded down gives the width of 41.
    list.addNewTrackConfigurationWithNumChannels(6);
    EXPECT_EQ(strip.columnCount(), 12); // eight channels in all
    EXPECT_EQ(strip.columnWidth(), 41);
    EXPECT_TRUE(strip.drawsNumbers());
    strip.show();
    test::saveScreenshot(strip, "strip");

    int posted = 0;
    // Observed from here on, after the first selection was made, so the count holds what the
    // clicks below cause and nothing earlier.
    auto observation = app::NotificationCenter::defaultCenter().observe(
        kDocConfigTrackSelectionChangedNotification, &strip, [&](const app::Notification&) { ++posted; });
    const core::Rect second = strip.boxOfConfiguration(1);
    struct Click {
        core::Point at;
        std::int64_t selected;
        int posts;
    };
    // The post counts are running totals. The first click moves the selection from 0 to 1 and
    // posts once; the gap and the header change neither number; the last click goes back to 0 and
    // brings the total to 2.
    const Click clicks[] = {
        {{second.origin.x + 5, 40}, 1, 1},                        // in the second box
        {{second.origin.x - 2, 40}, 1, 1},                        // the gap between the boxes
        {{10, 8}, 1, 1},                                          // the header band
        {{strip.boxOfConfiguration(0).origin.x + 4, 40}, 0, 2},   // the first box
    };
    for (const Click& c : clicks) {
        test::mousePress(strip, c.at);
        test::mouseRelease(strip, c.at);
        EXPECT_EQ(strip.selectedConfiguration(), c.selected) << c.at.x << "," << c.at.y;
        EXPECT_EQ(posted, c.posts) << c.at.x << "," << c.at.y;
    }
    strip.selectConfigurationAtIndex(-1);
    EXPECT_EQ(strip.selectedConfiguration(), -1);

    // Narrow columns carry no numbers.
    KRVDocConfigTrackView narrow({{0, 0}, {100, 64}});
    // The same list in 100 points instead of 493 leaves about a fifth of the width for a column.
    narrow.setInitialTrackConfigurations(&list);
    EXPECT_FALSE(narrow.drawsNumbers());
}

// --- the assistant's pages ---------------------------------------------------------------------------

TEST_F(ConfigAssistant, NewAssistantShowsOneStereoOutputOnPageOne)
{
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    EXPECT_EQ(assistant.page(), 1);
    EXPECT_EQ(assistant.currentPageView(), assistant.outputView);
    ASSERT_EQ(assistant.outputProfile().numConfigs(), 1);
    EXPECT_EQ(assistant.outputProfile().configAtIndex(0)->numChannels(), 2);
    EXPECT_EQ(assistant.outputProfile().configAtIndex(0)->name(), std::optional<std::string>("Stereo 1"));
    EXPECT_EQ(assistant.inputProfile().numConfigs(), 0);
    EXPECT_FALSE(assistant.backButton->isVisible());
    EXPECT_EQ(assistant.nextButton->text().toStdString(), "Next");
    // Nothing is saved at this point, so the drawer stays closed; with saved configurations it
    // comes up open, as a later test checks.
    EXPECT_EQ(assistant.configurationDrawer->state(), ui::Drawer::State::closed);
    EXPECT_EQ(assistant.viewPane->frame().size.height, KRVDocConfigOutputView::kCollapsedHeight);
    // The single output may not be removed, since a document needs at least one in the output list
    // the assistant keeps.
    EXPECT_FALSE(assistant.outputView->removeOutputButton->isEnabled());
    test::saveScreenshot(*assistant.window(), "outputs");

    Next(assistant);
    EXPECT_EQ(assistant.page(), 2);
    EXPECT_TRUE(assistant.backButton->isVisible());
    test::saveScreenshot(*assistant.window(), "inputs");
    Next(assistant);
    EXPECT_EQ(assistant.page(), 3);
    // The same button moves between the pages and finishes the assistant; on the last page its
    // title changes to say so.
    EXPECT_EQ(assistant.nextButton->text().toStdString(), "Done");
    test::saveScreenshot(*assistant.window(), "device");
    assistant.backButton->click();
    EXPECT_EQ(assistant.page(), 2);
    assistant.window()->performClose();
}

TEST_F(ConfigAssistant, InputAndOutputPages)
{
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    KRVDocConfigOutputView& outputs = *assistant.outputView;
    KRVDocConfigInputView& inputs = *assistant.inputView;

    // Only mono outputs: inputs may only be mono, and existing ones become mono.
    struct Case {
        std::int64_t outputChannels;
        bool stereoInputs;
        std::int64_t inputChannelsAfter;
    };
    for (const Case c : {Case{1, false, 1}, Case{2, true, 2}}) {
        assistant.setPage(1);
        outputs.outputChannelsPopup->selectItemWithTag(int(c.outputChannels));
        outputs.chooseChannels({outputs.outputChannelsPopup, nullptr});
        // The stereo input is added while page 1 is showing, so that entering page 2 has something
        // to convert. With mono outputs it drops from 2 channels to 1 and the stereo item is
        // disabled; with stereo outputs both are left alone.
        assistant.inputProfile().addNewTrackConfigurationWithNumChannels(2);
        assistant.setPage(2);
        EXPECT_EQ(inputs.channelsPopup->itemAtIndex(1)->isEnabled(), c.stereoInputs) << c.outputChannels;
        EXPECT_EQ(assistant.inputProfile().configAtIndex(0)->numChannels(), c.inputChannelsAfter)
            << c.outputChannels;
        // Removed so that the next case starts without inputs and finds its own at index 0.
        assistant.inputProfile().removeTrackConfigurationAtIndex(0);
    }

    // The input page can remove its last input; then it shows no input at all.
    assistant.setPage(2);
    // The loop took its input out of the profile directly and not with the page's button, so the
    // page is told to bring its menu into line.
    inputs.updateTrackSelectionMenu();
    EXPECT_EQ(inputs.selectInputPopup->numberOfItems(), 0);
    EXPECT_FALSE(inputs.removeInputButton->isEnabled());
    inputs.channelsPopup->selectItemAtIndex(0);
    inputs.addInputButton->click();
    EXPECT_EQ(Channels(assistant.inputProfile()), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(inputs.selectInputPopup->numberOfItems(), 1);
    EXPECT_TRUE(inputs.removeInputButton->isEnabled());
    test::saveScreenshot(*assistant.window(), "one-input");
    inputs.removeInputButton->click();
    EXPECT_EQ(assistant.inputProfile().numConfigs(), 0);
    EXPECT_EQ(inputs.selectInputPopup->numberOfItems(), 0);
    EXPECT_FALSE(inputs.removeInputButton->isEnabled());

    // The output page keeps its last output; adding enables removing.
    assistant.setPage(1);
    EXPECT_FALSE(outputs.removeOutputButton->isEnabled());
    outputs.outputChannelsPopup->selectItemAtIndex(1);
    outputs.addOutputButton->click();
    EXPECT_EQ(Channels(assistant.outputProfile()), (std::vector<std::int64_t>{2, 2}));
    EXPECT_TRUE(outputs.removeOutputButton->isEnabled());
    outputs.removeOutputButton->click();
    EXPECT_EQ(assistant.outputProfile().numConfigs(), 1);
    EXPECT_FALSE(outputs.removeOutputButton->isEnabled());

    // Multichannel expands the page; mono or stereo collapses it to 156 points.
    outputs.outputChannelsPopup->selectItemWithTag(3);
    // Both pop-ups are set before the action is sent, because the one action reads the channel
    // choice and the multichannel layout together. The selected output then goes from 2 channels
    // to 6.
    outputs.configurationPopup->selectItemWithTag(16); // 5.1
    outputs.chooseChannels({outputs.outputChannelsPopup, nullptr});
    EXPECT_TRUE(outputs.expanded());
    EXPECT_EQ(assistant.outputProfile().configAtIndex(0)->numChannels(), 6);
    // The pane has to follow the page's own height, or the expanded part would be cut off.
    EXPECT_EQ(assistant.viewPane->frame().size.height, outputs.frame().size.height);
    test::saveScreenshot(*assistant.window(), "multichannel");
    outputs.outputChannelsPopup->selectItemWithTag(2);
    outputs.chooseChannels({outputs.outputChannelsPopup, nullptr});
    EXPECT_FALSE(outputs.expanded());
    EXPECT_EQ(assistant.viewPane->frame().size.height, 156);
    EXPECT_EQ(assistant.outputProfile().configAtIndex(0)->numChannels(), 2);
    assistant.window()->performClose();
}

// Applying a multichannel configuration to several outputs gives each its own
// copy: moving one output's channels must not move another's.
TEST_F(ConfigAssistant, MultichannelOutputsDoNotShareOneConfiguration)
{
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    KRVDocConfigOutputView& outputs = *assistant.outputView;
    // Setting the pop-ups without sending their action leaves the first output stereo. The two
    // outputs added next take the multichannel choice, so the list has one stereo and two
    // multichannel entries.
    outputs.outputChannelsPopup->selectItemWithTag(3);
    outputs.configurationPopup->selectItemWithTag(12); // quad
    outputs.addOutput({});
    outputs.addOutput({});
    // One output is selected, yet the choice below reaches the other multichannel output as well;
    // the stereo one at index 0 is not touched.
    outputs.configurationView->selectConfigurationAtIndex(1);
    outputs.configurationPopup->selectItemWithTag(16); // 5.1 for every multichannel output
    outputs.chooseMultichannelConfiguration({});
    const auto& list = assistant.outputProfile();
    ASSERT_EQ(Channels(list), (std::vector<std::int64_t>{2, 6, 6}));
    EXPECT_NE(list.configAtIndex(1).get(), list.configAtIndex(2).get());
    // Start channels count from 0 and the outputs lie end to end: the stereo one takes 0 and 1,
    // the next starts at 2, and the last at 2 + 6 = 8. A shared object could not hold two
    // different starts.
    EXPECT_EQ(list.configAtIndex(1)->getStartChannel(), 2);
    EXPECT_EQ(list.configAtIndex(2)->getStartChannel(), 8);
    assistant.window()->performClose();
}

// Typed into the constrained-panning fields, 99999 speakers made an output of
// as many channels, whose strip the window could not hold: the assistant's
// window went away. The fields take what a constrained-panning output can be.
TEST_F(ConfigAssistant, OutOfRangeSpeakerCountsAndAnglesAreRefusedAndTheFieldsGoBack)
{
    // Typed, then the fields' texts after the speaker count's editing ended:
    // a wrong value goes back to the last one accepted, a right one stays.
    struct Case {
        const char *speakers, *angle;
        const char* reason; // nullptr: accepted
        const char *shownSpeakers, *shownAngle;
        std::int64_t channels;
    };
    // The cases run on one assistant, so a row builds on the ones before it. In the third, 6
    // speakers are kept in the field but angle 0 is refused: the angle goes back to 120 and the
    // output still has 5 channels. The fourth accepts 6 and 90. In the last both values are wrong;
    // the angle is the one reported, and the fields go back to 6 and 90.
    const Case cases[] = {
        {"99999", "120", "The number of speakers must be between 3 and 8.", "5", "120", 5},
        {"-3", "120", "The number of speakers must be between 3 and 8.", "5", "120", 5},
        {"6", "0", "The spanning angle must be between 1 and 360 degrees.", "6", "120", 5},
        {"6", "90", nullptr, "6", "90", 6},
        {"2", "400", "The spanning angle must be between 1 and 360 degrees.", "6", "90", 6},
    };
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    KRVDocConfigOutputView& outputs = *assistant.outputView;
    outputs.outputChannelsPopup->selectItemWithTag(3);
    outputs.chooseChannels({outputs.outputChannelsPopup, nullptr}); // constrained panning, 5 speakers
    ASSERT_EQ(Channels(assistant.outputProfile()), (std::vector<std::int64_t>{5}));
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.speakers) + " speakers over " + k.angle + " degrees");
        // A new presenter for each case, so that the number of alerts counted below belongs to
        // that case alone.
        test::ScriptedPresenter presenter;
        presenter.answerAlert(ui::alertResponse::firstButton);
        outputs.numSpeakersField->setText(QString::fromUtf8(k.speakers));
        outputs.spanningAngleField->setText(QString::fromUtf8(k.angle));
        // Setting the text of a field starts nothing by itself. This one action checks the speaker
        // count and the angle together, so both fields are filled in before it.
        outputs.setSpeakerCount({});
        if (k.reason) {
            ASSERT_EQ(presenter.alerts().size(), 1u);
            EXPECT_EQ(presenter.alerts()[0].messageText, "The current constrained panning configuration is invalid");
            EXPECT_EQ(presenter.alerts()[0].informativeText, k.reason);
        } else {
            EXPECT_TRUE(presenter.alerts().empty());
        }
        EXPECT_EQ(outputs.numSpeakersField->text().toStdString(), k.shownSpeakers);
        EXPECT_EQ(outputs.spanningAngleField->text().toStdString(), k.shownAngle);
        EXPECT_EQ(Channels(assistant.outputProfile()), (std::vector<std::int64_t>{k.channels}));
    }
    assistant.window()->performClose();
}

// A spanning angle typed as the user writes it: "90,5" in German was read as
// no number and refused as an angle outside 1 to 360 degrees.
TEST_F(ConfigAssistant, SpanningAngleIsReadInTheUsersNumberFormat)
{
    // Set before the assistant is made, so that its fields are created and read under the German
    // locale.
    test::ScopedDefaultLocale german(QLocale(QLocale::German));
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    KRVDocConfigOutputView& outputs = *assistant.outputView;
    outputs.outputChannelsPopup->selectItemWithTag(3);
    outputs.chooseChannels({outputs.outputChannelsPopup, nullptr}); // constrained panning, 5 speakers
    for (const char* angle : {"90,5", "45.5"}) {
        SCOPED_TRACE(angle);
        test::ScriptedPresenter presenter;
        // The assistant starts with 5 speakers, so 6 channels after the first angle show that the
        // entry was applied. In the second round the count is 6 already, and the missing alert and
        // the unchanged text carry the check.
        outputs.numSpeakersField->setText("6");
        outputs.spanningAngleField->setText(QString::fromUtf8(angle));
        outputs.setSpeakerCount({});
        EXPECT_TRUE(presenter.alerts().empty());
        // The field keeps what was typed, with a comma or with a point, and is not rewritten into
        // one form.
        EXPECT_EQ(outputs.spanningAngleField->text().toStdString(), angle);
        EXPECT_EQ(Channels(assistant.outputProfile()), (std::vector<std::int64_t>{6}));
    }
    assistant.window()->performClose();
}

// --- the device page ---------------------------------------------------------------------------------------

TEST_F(ConfigAssistant, DevicePageListsDevicesWithOutputsAndSizesItself)
{
    // The second argument lists the input channels and the third the output channels, so this
    // device can record but not play. It exists before the assistant looks for devices.
    ScopedVirtualDevice inputsOnly(modeltest::deviceConfig("assistant-in", {2}, {}));
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    KRVDocConfigDeviceView& page = *assistant.deviceView;
    assistant.setPage(3);
    // The embedded virtual device and one without outputs: one is listed, the
    // pop-up is enabled.
    ASSERT_TRUE(page.outputDevices());
    for (const auto& profile : *page.outputDevices())
        EXPECT_NE(profile->audioUnitID(), inputsOnly.id());
    EXPECT_EQ(page.devicePopup->numberOfItems(), int(page.outputDevices()->size()));
    EXPECT_EQ(page.devicePopup->indexOfItemWithTitle("Device assistant-in"), -1);
    EXPECT_TRUE(page.devicePopup->isEnabled());

    // One output row: 46 + 25 + 158; two rows: 62 + 25 + 158; never under 192.
    EXPECT_EQ(page.requiredViewSize().height, 229);
    // The output is added to the profile directly, so page 3 is shown once more to take it in. The
    // channel view grows from 46 to 62 points, and 62 + 25 + 158 gives 245.
    assistant.outputProfile().addNewTrackConfigurationWithNumChannels(2);
    assistant.setPage(3);
    EXPECT_EQ(page.outputChannelView->frame().size.height, 62);
    EXPECT_EQ(page.requiredViewSize().height, 245);
    EXPECT_EQ(assistant.viewPane->frame().size.height, 245);
    // Empties the input view and squeezes it to no height. The sum for the Input tab is then 0 +
    // 25 + 158 = 183, which lies under the minimum, so the minimum has to win. The height follows
    // the selected tab, hence the switch to Input before it is asked for.
    page.inputChannelView->editProfile(nullptr, true);
    page.inputChannelView->setFixedHeight(0);
    page.inputChannelView->setFrameSize({page.inputChannelView->frame().size.width, 0});
    page.channelTabView->selectItem("Input");
    EXPECT_EQ(page.requiredViewSize().height, KRVDocConfigDeviceView::kMinimumHeight);
    page.channelTabView->selectItem("Output");
    // The configurations on the channel views are the assistant's own.
    EXPECT_EQ(page.currentOutputDeviceProfile()->trackConfigAtIndex(1, false).get(),
              assistant.outputProfile().configAtIndex(1).get());
    // Without inputs there is no input profile.
    EXPECT_EQ(page.currentInputDeviceProfile(), nullptr);
    test::saveScreenshot(*assistant.window(), "device-two-outputs");
    assistant.window()->performClose();
}

// Regression: a page that needs more room grows the window upward, keeping
// its lower left corner; with many inputs on a small screen the assistant
// grew past the screen's top, its title bar and device pop-up out of reach.
// The corner stays where the window still fits below the screen's top;
// otherwise the window moves down the least that keeps it on the screen.
TEST_F(ConfigAssistant, TheAssistantGrewUpwardPastTheTopOfTheScreen)
{
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    ui::Window& window = *assistant.window();
    // Converted to coordinates that start at the bottom and run upward, like the window's frame.
    // The top of the screen is therefore origin.y plus the height.
    const core::Rect room = ui::frameFromQt(window.screen()->availableGeometry());
    const core::Size pane = assistant.viewPane->frame().size;
    const core::Rect start = window.frame();
    // Grows by 120 points, or by less on a small screen, so that the grown window still fits with
    // 20 points to spare.
    const double grow = std::min(120.0, room.size.height - start.size.height - 20);
    // Below this the cases would come too close together: the second one moves the window by grow
    // - 20, which has to be clearly more than nothing.
    ASSERT_GT(grow, 60) << "the screen has room for the test";
    struct Case {
        const char* name;
        double topBelowScreenTop; // before it grows
        double movedDown;
    };
    // The move is whatever part of the growth does not fit above the window. With a growth of 120,
    // a window 130 points below the top stays, one 20 points below it moves down 100, and one at
    // the top moves down the full 120.
    const Case cases[] = {
        {"room above: the corner stays", grow + 10, 0},
        {"20 points below the top: it moves down", 20, grow - 20},
        {"at the top: it moves down", 0, grow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::Rect placed = start;
        // Works down from the top of the screen: first the gap, then the window's own height,
        // which leaves the lower edge.
        placed.origin.y = room.origin.y + room.size.height - c.topBelowScreenTop - start.size.height;
        window.setFrame(placed);
        // Asking for the size the pane already has must change nothing. This confirms the starting
        // place, so a move seen below comes from the growth.
        assistant.resizeWindowForViewSize(pane);
        ASSERT_EQ(window.frame(), placed);
        assistant.resizeWindowForViewSize({pane.width, pane.height + grow});
        const core::Rect grown = window.frame();
        EXPECT_EQ(grown.size.height, placed.size.height + grow);
        EXPECT_EQ(grown.origin.x, placed.origin.x);
        // The y axis points up, so a window that moved down has a smaller origin.
        EXPECT_EQ(grown.origin.y, placed.origin.y - c.movedDown);
        EXPECT_LE(grown.origin.y + grown.size.height, room.origin.y + room.size.height) << core::formatRect(grown);
        // Back to the first pane size, because the next case places the window with its starting
        // height.
        assistant.resizeWindowForViewSize(pane);
    }
    test::saveScreenshot(window, "assistant-grown-on-the-screen");
    window.performClose();
}

// The inputs tab of the device page showed four inputs with the channel
// numbers and the first input cut off above the tab.
TEST_F(ConfigAssistant, TheDevicePagesChannelViewsShowWholeOnTheirTabs)
{
    auto config = modeltest::deviceConfig("assistant-two-in", {2}, {2});
    ScopedVirtualDevice device(config);
    // The preferred device is stored before the assistant is made, so that its device page comes
    // up on this one.
    app::UserDefaults::standard().setString(prefs::kPreferredDeviceID, "assistant-two-in");
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    // Four mono inputs on a device with two input channels make a channel view of four rows,
    // taller than the usual one.
    for (int i = 0; i < 4; ++i)
        assistant.inputProfile().addNewTrackConfigurationWithNumChannels(1);
    assistant.nextPage({});
    assistant.nextPage({});
    KRVDocConfigDeviceView& page = *assistant.deviceView;
    // Input is visited twice, since the layout must also hold after the tab has been left and
    // shown again.
    for (const char* tab : {"Input", "Output", "Input"}) {
        SCOPED_TRACE(tab);
        page.channelTabView->selectItem(tab);
        // Lets the pending layout work finish; the geometry read below could otherwise be that of
        // the previous state.
        QApplication::processEvents();
        const MultitrackAudioChannelSelectionView* view =
            std::string(tab) == "Input" ? page.inputChannelView : page.outputChannelView;
        const QRect shown = view->geometry();
        EXPECT_GE(shown.top(), 0);
        // QRect::bottom() is the last row inside the rectangle, top + height - 1, so the limit is
        // the parent's height less one.
        EXPECT_LE(shown.bottom(), view->parentWidget()->height() - 1);
    }
    test::saveScreenshot(*assistant.window(), "four-inputs-on-two-channels");
    assistant.window()->performClose();
}

TEST_F(ConfigAssistant, OverlapIsCheckedBeforeTheMicrophoneAndTheSourceWaitsForDone)
{
    auto config = modeltest::deviceConfig("assistant-mic", {2}, {4});
    // Two input sources with the line input in use at first. The microphone is the one that calls
    // for a warning, so the test can see both the warning and the moment the source is switched.
    config.inputDataSources = {{fourcc("line"), "Line In"}, {kBuiltInMicrophoneDataSource, "Internal Microphone"}};
    ScopedVirtualDevice device(config);
    app::UserDefaults::standard().setString(prefs::kPreferredDeviceID, "assistant-mic");

    KRVDocConfigAssistantController assistant;
    Show(assistant);
    // With the assistant's first stereo output this makes two, which the four output channels can
    // carry without overlapping.
    assistant.outputProfile().addNewTrackConfigurationWithNumChannels(2);
    assistant.inputProfile().addNewTrackConfigurationWithNumChannels(1);
    assistant.nextPage({});
    assistant.nextPage({});
    KRVDocConfigDeviceView& page = *assistant.deviceView;
    ASSERT_EQ(page.devicePopup->titleOfSelectedItem(), "Device assistant-mic");
    page.sourcePopup->selectItemWithTag(int(kBuiltInMicrophoneDataSource));
    page.chooseSource({page.sourcePopup, nullptr});
    std::uint32_t current = 0;
    ASSERT_EQ(device.device().currentDataSource(device::Direction::input, current), 0);
    EXPECT_EQ(current, fourcc("line")); // not before Done

    // Both outputs on channels 1-2.
    assistant.outputProfile().configAtIndex(1)->setStartChannel(0);
    // Leaves the Output tab on purpose, so that its return after the alert can be seen.
    page.channelTabView->selectItem("Input");
    {
        test::ScriptedPresenter presenter;
        presenter.answerAlert(ui::alertResponse::firstButton);
        assistant.nextButton->click(); // Done
        QApplication::processEvents();
        // One alert, although the microphone is chosen as well: the overlap is found first and
        // stops the checks there.
        ASSERT_EQ(presenter.alerts().size(), 1u);
        EXPECT_EQ(presenter.alerts()[0].messageText, "You have overlapping channel assignments for your outputs.");
        EXPECT_EQ(presenter.alerts()[0].style, ui::Alert::Style::critical);
        EXPECT_EQ(page.channelTabView->indexOfSelectedItem(), 0); // the answer shows the first tab
        EXPECT_EQ(assistant.modalResponseCode(), ui::modalResponse::abort);
    }
    // Apart again: the microphone warning; "Change Settings" keeps the assistant open.
    assistant.outputProfile().configAtIndex(1)->setStartChannel(2);
    {
        test::ScriptedPresenter presenter;
        // The first button is "Change Settings". The outputs no longer overlap, so this time the
        // checks get as far as the microphone.
        presenter.answerAlert(ui::alertResponse::firstButton);
        assistant.nextButton->click();
        QApplication::processEvents();
        ASSERT_EQ(presenter.alerts().size(), 1u);
        EXPECT_EQ(presenter.alerts()[0].buttons,
                  (std::vector<std::string>{"Change Settings", "Create Document With Current Settings"}));
        EXPECT_TRUE(assistant.window()->isVisible());
    }
    // The overlap alert as the user sees it.
    assistant.outputProfile().configAtIndex(1)->setStartChannel(0);
    // The click below returns while the message box is still open, so the box can be found, saved
    // as a picture and answered by hand from here.
    ui::QtPresenter qt;
    ui::Presenter::setCurrent(&qt);
    assistant.nextButton->click();
    QApplication::processEvents();
    auto* sheet = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_TRUE(sheet);
    test::saveScreenshot(*sheet, "overlap-alert");
    sheet->buttons().front()->click();
    QApplication::processEvents();
    // The presenter is a local object, so it is taken out of use before it goes out of scope.
    ui::Presenter::setCurrent(nullptr);
    assistant.outputProfile().configAtIndex(1)->setStartChannel(2);

    // "Create Document With Current Settings" finishes, and only then is the source chosen.
    test::ScriptedPresenter presenter;
    // The second button accepts the microphone, and the assistant may finish.
    presenter.answerAlert(ui::alertResponse::secondButton);
    assistant.nextButton->click();
    QApplication::processEvents();
    EXPECT_EQ(assistant.modalResponseCode(), ui::modalResponse::stop);
    // The device had kept its line input through the refused attempts. The choice made on the page
    // reaches it with this finish.
    ASSERT_EQ(device.device().currentDataSource(device::Direction::input, current), 0);
    EXPECT_EQ(current, kBuiltInMicrophoneDataSource);
}

// --- saved configurations ------------------------------------------------------------------------------------

TEST_F(ConfigAssistant, SavedConfigurationsOpenTheDrawerOnTheDefaultRow)
{
    const AudioDeviceID device = GetDefaultOutputDevice();
    SaveConfiguration("Small", device, 1, 0);
    SaveConfiguration("Band", device, 1, 1);
    // "Band" is the second one saved, so a selection on row 1 shows that the default decides and
    // not the order.
    AppDeviceManager::setDefaultConfigurationWithName(std::string("Band"));

    KRVDocConfigAssistantController assistant;
    Show(assistant);
    EXPECT_NE(assistant.configurationDrawer->state(), ui::Drawer::State::closed);
    EXPECT_EQ(assistant.showConfigsButton->text().toStdString(), "Hide Configurations");
    EXPECT_EQ(assistant.configTable->numberOfRows(), 2);
    EXPECT_EQ(assistant.configTable->selectedRow(), 1);
    EXPECT_TRUE(assistant.createDocWithConfigButton->isEnabled());
    EXPECT_TRUE(assistant.removeConfigButton->isEnabled());
    // A row that is selected has not yet been applied. Bold marks the applied one, and so far
    // there is none.
    EXPECT_FALSE(IsBold(assistant, 0));
    EXPECT_FALSE(IsBold(assistant, 1));

    // Applying shows the device page with the saved lists, the row bold.
    assistant.createDocWithConfigButton->click();
    EXPECT_EQ(assistant.page(), 3);
    EXPECT_EQ(assistant.currentProfileIndex(), 1);
    EXPECT_TRUE(IsBold(assistant, 1));
    EXPECT_EQ(Channels(assistant.outputProfile()), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(Channels(assistant.inputProfile()), (std::vector<std::int64_t>{1}));
    ASSERT_TRUE(assistant.inputDeviceProfile());
    test::saveScreenshot(*assistant.window(), "drawer-applied");

    // A configuration without inputs leaves the input list empty.
    assistant.configTable->selectRow(0);
    // "Small" follows "Band", which had a mono input. That input must go, so applying replaces the
    // lists instead of adding to them.
    assistant.applyConfig({});
    EXPECT_EQ(assistant.currentProfileIndex(), 0);
    EXPECT_EQ(assistant.inputProfile().numConfigs(), 0);

    // The drawer button closes and opens it again.
    assistant.showConfigsButton->click();
    EXPECT_EQ(assistant.showConfigsButton->text().toStdString(), "Show Configurations");
    assistant.window()->performClose();
}

TEST_F(ConfigAssistant, ASavedConfigurationWhoseDeviceIsGoneIsRefused)
{
    {
        // The device lives just as long as this block. The configuration is saved while it is
        // present and stays in the defaults after it has gone.
        ScopedVirtualDevice gone(modeltest::deviceConfig("assistant-gone", {2}, {2}));
        SaveConfiguration("Studio", gone.id(), 1, 1);
    }
    SaveConfiguration("Here", GetDefaultOutputDevice(), 1, 0);
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    // What the user edited so far.
    assistant.outputProfile().addNewTrackConfigurationWithNumChannels(1);
    assistant.inputProfile().addNewTrackConfigurationWithNumChannels(1);
    assistant.configTable->selectRow(1);
    assistant.applyConfig({});
    ASSERT_EQ(assistant.currentProfileIndex(), 1);

    // The alert as the user sees it.
    assistant.configTable->selectRow(0);
    // Set up before the apply, which waits in the alert until it is answered.
    AnswerQtAlert(0, "device-gone-alert");
    assistant.applyConfig({});
    // A refusal also clears the mark of the configuration applied before it: the index goes from 1
    // to -1.
    EXPECT_EQ(assistant.currentProfileIndex(), -1);

    // Applied again so that the second refusal too starts from a marked row. It is then checked
    // through the scripted presenter, which records the exact wording.
    assistant.configTable->selectRow(1);
    assistant.applyConfig({});
    ASSERT_EQ(assistant.currentProfileIndex(), 1);
    test::ScriptedPresenter presenter;
    assistant.configTable->selectRow(0);
    assistant.applyConfig({});
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].messageText,
              "The configuration Studio could not be used because the device \"Device assistant-gone\" could not be "
              "found on the system.");
    EXPECT_EQ(presenter.alerts()[0].informativeText,
              "Please make sure the device is connected and is turned on before using this configuration.");
    EXPECT_EQ(assistant.currentProfileIndex(), -1);
    EXPECT_FALSE(IsBold(assistant, 0));
    EXPECT_FALSE(IsBold(assistant, 1));
    // The configuration applied before ("Here") stays in force.
    EXPECT_EQ(Channels(assistant.outputProfile()), (std::vector<std::int64_t>{2}));
    assistant.window()->performClose();
}

TEST_F(ConfigAssistant, EditedProfilesStayWhenTheSavedDeviceIsGone)
{
    {
        // Two stereo outputs are saved here, while the user's edits below make {2, 1}. The outputs
        // therefore tell which list is in force; the inputs would be {1} either way.
        ScopedVirtualDevice gone(modeltest::deviceConfig("assistant-gone2", {2}, {2}));
        SaveConfiguration("Studio", gone.id(), 2, 1);
    }
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    assistant.outputProfile().addNewTrackConfigurationWithNumChannels(1);
    assistant.inputProfile().addNewTrackConfigurationWithNumChannels(1);
    test::ScriptedPresenter presenter;
    assistant.configTable->selectRow(0);
    assistant.applyConfig({});
    EXPECT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(Channels(assistant.outputProfile()), (std::vector<std::int64_t>{2, 1}));
    EXPECT_EQ(Channels(assistant.inputProfile()), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(assistant.currentProfileIndex(), -1);
    assistant.window()->performClose();
}

TEST_F(ConfigAssistant, SavingReplacingRenamingAndRemoving)
{
    const AudioDeviceID device = GetDefaultOutputDevice();
    SaveConfiguration("Live", device, 1, 0);
    SaveConfiguration("Rehearsal", device, 1, 0);
    KRVDocConfigAssistantController assistant;
    Show(assistant);

    // Saved before the device page: the default device, the assistant's
    // outputs, no "inputProfile".
    assistant.outputProfile().addNewTrackConfigurationWithNumChannels(2);
    assistant.addConfig({});
    test::saveScreenshot(*assistant.savePanel, "save-sheet");
    assistant.saveConfigNameField->setText("Duo");
    assistant.saveOKButton->click();
    ASSERT_EQ(SavedNames(), (std::vector<std::string>{"Live", "Rehearsal", "Duo"}));
    EXPECT_EQ(Saved(2)->get("inputProfile"), nullptr);
    auto saved = AudioDeviceProfile::initFromDictionary(*Saved(2)->get<core::Dictionary>("outputProfile"));
    ASSERT_TRUE(saved);
    // The device page was not reached and no device is preferred, so the default output device is
    // what gets saved.
    EXPECT_EQ(saved->audioUnitID(), device);
    EXPECT_EQ(saved->numTracks(false), 2);

    // A name in use: Cancel saves nothing; Replace puts the new one at the end.
    struct Case {
        int answer;
        std::vector<std::string> names;
    };
    // The cases share one list and their order matters. Cancel comes first and leaves it alone;
    // Replace then drops the old "Live" from the front and appends the new one.
    for (const Case& c : {Case{ui::alertResponse::firstButton, {"Live", "Rehearsal", "Duo"}},
                          Case{ui::alertResponse::secondButton, {"Rehearsal", "Duo", "Live"}}}) {
        test::ScriptedPresenter presenter;
        presenter.answerAlert(c.answer);
        assistant.addConfig({});
        assistant.saveConfigNameField->setText("Live");
        assistant.doSaveOK({});
        ASSERT_EQ(presenter.alerts().size(), 1u);
        EXPECT_EQ(presenter.alerts()[0].messageText, "A configuration with the name Live already exists");
        EXPECT_EQ(presenter.alerts()[0].buttons, (std::vector<std::string>{"Cancel", "Replace"}));
        EXPECT_EQ(SavedNames(), c.names);
    }

    // Renaming to a name in use is refused with a message.
    {
        test::ScriptedPresenter presenter;
        presenter.answerAlert(ui::alertResponse::firstButton);
        // Goes to the table's data source directly, as the end of editing a cell would. Row 0 is
        // "Rehearsal", and "Duo" belongs to row 1.
        assistant.configTable->dataSource()->setObjectValue(QString("Duo"), KRVDocConfigAssistantController::kConfigColumn,
                                                            assistant.configTable->itemAtRow(0));
        ASSERT_EQ(presenter.alerts().size(), 1u);
        EXPECT_EQ(presenter.alerts()[0].messageText, "The name Duo is already used by another configuration.");
        EXPECT_EQ(SavedNames(), (std::vector<std::string>{"Rehearsal", "Duo", "Live"}));
        // A free name is accepted and the entry keeps its place in the list.
        assistant.configTable->dataSource()->setObjectValue(QString("Tour"), KRVDocConfigAssistantController::kConfigColumn,
                                                            assistant.configTable->itemAtRow(0));
        EXPECT_EQ(SavedNames(), (std::vector<std::string>{"Tour", "Duo", "Live"}));
    }

    // Removing: nothing without a selection; the selected row, and the bold
    // row follows its configuration.
    assistant.configTable->selectRow(2);
    assistant.applyConfig({});
    ASSERT_EQ(assistant.currentProfileIndex(), 2);
    assistant.configTable->deselectAll();
    EXPECT_FALSE(assistant.removeConfigButton->isEnabled());
    // With no row selected the button is disabled, and the action called directly must do nothing
    // either.
    assistant.removeConfig({});
    EXPECT_EQ(SavedNames().size(), 3u);
    assistant.configTable->selectRow(0);
    assistant.removeConfigButton->click();
    EXPECT_EQ(SavedNames(), (std::vector<std::string>{"Duo", "Live"}));
    // "Live" was applied at row 2. Removing row 0 moves it to row 1, and the index has to move
    // with it or the wrong row would turn bold.
    EXPECT_EQ(assistant.currentProfileIndex(), 1);
    EXPECT_TRUE(IsBold(assistant, 1));
    assistant.window()->performClose();
}

// A blank name left a configuration that showed as an empty row (and an
// empty item in the document pane's pop-up): the sheet saves nothing until a
// name is typed, and a row keeps its name when renamed to nothing.
TEST_F(ConfigAssistant, ABlankNameSavesNoConfigurationAndRenamesNone)
{
    SaveConfiguration("Live", GetDefaultOutputDevice(), 1, 0);
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    assistant.addConfig({});
    // Spaces alone count as blank, just like an empty text.
    for (const char* blank : {"", "   "}) {
        assistant.saveConfigNameField->setText(blank);
        EXPECT_FALSE(assistant.saveOKButton->isEnabled()) << "\"" << blank << "\"";
    }
    assistant.doSaveOK({}); // the action itself, as the default button would send it
    EXPECT_EQ(SavedNames(), std::vector<std::string>{"Live"});

    assistant.addConfig({});
    assistant.saveConfigNameField->setText("Duo");
    ASSERT_TRUE(assistant.saveOKButton->isEnabled());
    assistant.saveOKButton->click();
    EXPECT_EQ(SavedNames(), (std::vector<std::string>{"Live", "Duo"}));
    assistant.addConfig({});
    EXPECT_FALSE(assistant.saveOKButton->isEnabled()) << "the next sheet starts empty";
    // Closes the sheet without saving, so the renaming below starts from the same two names.
    assistant.doSaveCancel({});

    // Row 0 is "Live". Neither the empty text nor the spaces may reach the stored list.
    for (const char* blank : {"", "  "})
        assistant.configTable->dataSource()->setObjectValue(QString(blank), KRVDocConfigAssistantController::kConfigColumn,
                                                            assistant.configTable->itemAtRow(0));
    EXPECT_EQ(SavedNames(), (std::vector<std::string>{"Live", "Duo"}));
    assistant.window()->performClose();
}

// A list written before names were unique may hold one name twice: removing
// the second row removes that row, not the first of the name.
TEST_F(ConfigAssistant, RemovingTheSecondOfTwoEqualNamesRemovesThatRow)
{
    const AudioDeviceID device = GetDefaultOutputDevice();
    SaveConfiguration("Same", device, 1, 0);
    // The helper adds to the stored list without the sheet's check for a name in use, which is how
    // the duplicate comes about. One output against two makes the entries distinguishable.
    SaveConfiguration("Same", device, 2, 0);
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    assistant.configTable->selectRow(1);
    assistant.removeConfig({});
    ASSERT_EQ(SavedNames(), (std::vector<std::string>{"Same"}));
    auto left = AudioDeviceProfile::initFromDictionary(*Saved(0)->get<core::Dictionary>("outputProfile"));
    // The entry left has one output, so it is the first of the pair. Comparing names could not
    // show this.
    EXPECT_EQ(left->numTracks(false), 1);
    assistant.window()->performClose();
}

// A preferred device that is no longer present: the configuration is saved
// for the default output device, not for no device.
TEST_F(ConfigAssistant, SavingWithAStalePreferredDeviceUsesTheDefaultDevice)
{
    app::UserDefaults::standard().setString(prefs::kPreferredDeviceID, "assistant-unplugged");
    KRVDocConfigAssistantController assistant;
    Show(assistant);
    assistant.addConfig({});
    assistant.saveConfigNameField->setText("Anywhere");
    assistant.doSaveOK({});
    ASSERT_EQ(SavedNames(), (std::vector<std::string>{"Anywhere"}));
    auto saved = AudioDeviceProfile::initFromDictionary(*Saved(0)->get<core::Dictionary>("outputProfile"));
    ASSERT_TRUE(saved);
    // The stored identifier matches no device, and what was saved has to name a device that
    // exists.
    EXPECT_EQ(saved->audioUnitID(), GetDefaultOutputDevice());
    assistant.window()->performClose();
}

// --- the session ---------------------------------------------------------------------------------------------

class AssistantOwner : public AppController {
public:
    // Stands in for the application. The factory gives documents a fake window, so the session
    // tests can open a document without building the real one.
    AssistantOwner()
    {
        setArguments({"korvo"});
        documentWindowFactory = [](const std::shared_ptr<TrackDocument>&, const std::string& name) {
            return std::make_unique<shelltest::FakeDocumentWindow>(name);
        };
    }
    ~AssistantOwner() override
    {
        // Documents still open are closed here, while the object is whole and before the base
        // class is destroyed.
        for (TrackDocument* d : documents())
            closeDocument(d);
    }
};

TEST_F(ConfigAssistant, ClosingEndsWithAbortAndDoneWithStop)
{
    AssistantOwner owner;
    {
        // The first assistant has its own block, so it is gone before the second session starts. A
        // session runs from begin() through poll() to end(); poll() answers cont as long as the
        // user has not finished.
        KRVDocConfigAssistantController assistant;
        assistant.begin(owner);
        EXPECT_EQ(assistant.poll(), ui::modalResponse::cont);
        EXPECT_EQ(ui::modalWindow(), assistant.window());
        // Closing the window counts as giving up: poll() changes to abort, and ending the session
        // opens no document.
        assistant.window()->performClose();
        EXPECT_EQ(assistant.poll(), ui::modalResponse::abort);
        assistant.end();
        EXPECT_TRUE(owner.documents().empty());
    }
    KRVDocConfigAssistantController assistant;
    assistant.begin(owner);
    assistant.nextPage({});
    assistant.nextPage({});
    assistant.doOK({});
    EXPECT_EQ(assistant.poll(), ui::modalResponse::stop);
    assistant.end();
    EXPECT_FALSE(assistant.window()->isVisible());
    // The owner opened the new document on the profiles handed over.
    EXPECT_EQ(owner.documents().size(), 1u);
    // The assistant's untouched lists are handed over: one stereo output, and a null input profile
    // because no input was added.
    EXPECT_EQ(owner.currentDeviceManager().outputProfile()->numTracks(false), 1);
    EXPECT_EQ(owner.currentDeviceManager().inputProfile(), nullptr);
}

// The application's New runs the assistant: two stereo outputs and a mono
// input on the virtual device make a document with those buses.
TEST_F(ConfigAssistant, NewDocumentIsSetUpInTheAssistant)
{
    AssistantOwner owner;
    bool driven = false;
    // Queued first, because configureNewDocument() does not return until the assistant is
    // finished; the timer fires while it is running.
    QTimer::singleShot(0, [&] {
        // The owner has an assistant just for the length of the session. It can be looked up from
        // inside the timer, and is null again once the call has returned.
        auto* assistant = dynamic_cast<KRVDocConfigAssistantController*>(owner.sharedDocConfigAssistant());
        ASSERT_TRUE(assistant);
        driven = true;
        KRVDocConfigOutputView& outputs = *assistant->outputView;
        outputs.outputChannelsPopup->selectItemWithTag(2);
        // The assistant begins with one stereo output, so a single addition makes the two expected
        // below.
        outputs.addOutputButton->click();
        assistant->nextButton->click();
        KRVDocConfigInputView& inputs = *assistant->inputView;
        inputs.channelsPopup->selectItemWithTag(1);
        inputs.addInputButton->click();
        assistant->nextButton->click();
        test::saveScreenshot(*assistant->window(), "new-document-device");
        assistant->nextButton->click(); // Done
    });
    owner.configureNewDocument();
    // A failed assertion in the lambda leaves the lambda alone, so the flag tells whether the
    // steps were really started.
    ASSERT_TRUE(driven);
    ASSERT_EQ(owner.documents().size(), 1u);
    TrackDocument& document = *owner.documents().front();
    ASSERT_EQ(document.masterBusCount(), 1);
    // Both outputs are buses of the one master bus, not two master buses; the mono input becomes
    // track 0 of the single input bus.
    MasterBus& outputs = *document.firstMasterBus();
    ASSERT_EQ(outputs.numTracks(), 2);
    EXPECT_EQ(outputs.numChannelsOfOutputBusAtIndex(0), 2);
    EXPECT_EQ(outputs.numChannelsOfOutputBusAtIndex(1), 2);
    ASSERT_EQ(document.audioBusCount(), 1);
    ASSERT_EQ(document.inputBusCount(), 1);
    EXPECT_EQ(document.inputBusAtIndex(0)->inputTrackAtIndex(0)->numChannels(), 1);
    EXPECT_EQ(owner.sharedDocConfigAssistant(), nullptr);
}

} // namespace
} // namespace korvo::shell
