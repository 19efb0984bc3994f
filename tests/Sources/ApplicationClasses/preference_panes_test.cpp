// The general, document and recording panes of the preferences window: what
// they show of the stored settings, what their controls write, the example
// recording name, the formats offered, base names that would leave the
// recordings folder, the configurations pop-up, and automatic recording end
// to end.

#include "support/AuxWindowsTestSupport.h"
#include "support/ShellTestSupport.h"

#include "Sources/ApplicationClasses/GeneralPaneControllers.h"
#include "Sources/ApplicationClasses/KRVDocConfigAssistantController.h"
#include "Sources/ApplicationClasses/PreferenceKeys.h"
#include "Sources/ApplicationClasses/PreferencesController.h"
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/DocumentRecording.h"
#include "Sources/MixerView/Controls/KRVPannerKnobs.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "support/ModelTestSupport.h"
#include "platform/ui/Events.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/Window.h"
#include "tests/support/AudioFileContents.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>

namespace korvo::shell {
namespace {

namespace fs = std::filesystem;

// Opens a preferences window for each test, works the controls of its panes and compares three
// things: the stored user defaults, what the controls show, and the window's frame. Settings are
// usually written first and the pane displayed afterwards, because a pane takes up stored values
// when it is prepared for display. All tests share the one standard defaults store, so the keys
// they write are listed in guards. The static helpers for the configurations pop-up and the
// recording names are tested without showing a pane. The last test leaves the window aside and
// makes a real recording from the same settings, to check that the example name is the name of the
// file written.
class Panes : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        // The defaults come before the window, since loading the window also loads the panes, and
        // these read their settings from the defaults.
        prefs::createDefaults(app::UserDefaults::standard());
        prefs_.window();
        prefs_.showWindow();
    }
    void TearDown() override
    {
        // The window is closed while the fixture's other members and the base class set-up still
        // exist, because closing it calls back into the pane on show.
        prefs_.window()->performClose();
        test::OffscreenTest::TearDown();
    }
    template <class T>
    T* Show(const char* identifier)
    {
        // Displaying comes before the lookup, so the pane returned has already been prepared from
        // the current settings. The result is null when the pane is not a T, which is why callers
        // assert on it before using it.
        prefs_.displayItemWithIdentifier(identifier);
        return dynamic_cast<T*>(prefs_.paneForIdentifier(identifier));
    }
    double Height() { return prefs_.window()->frame().size.height; }

    // Members are built in the order declared and destroyed in reverse, so the guard is in place
    // before prefs_ exists and outlives it. A test that writes a key not listed here needs a guard
    // of its own.
    shelltest::DefaultsGuard guard_{{prefs::kControlFineResolutionKeyModifier, prefs::kMIDIHotMapKeyModifier,
                                     prefs::kKnobMouseTrackingStyle, prefs::kAutoRecording, prefs::kRecordingFileName,
                                     prefs::kRecordingIDIsPrefix, prefs::kRecordingIDStyle, prefs::kRecordingFormat,
                                     prefs::kRecordingLocation, prefs::kUseDocForRecording, prefs::kUsePreferredDevice,
                                     prefs::kPreferredDeviceID, prefs::kLaunchDocumentStyle}};
    test::ScriptedPresenter presenter_;
    PreferencesController prefs_;
};

TEST_F(Panes, GeneralShowsTheModifiersAndDisclosesTheDeveloperSettings)
{
    auto& d = app::UserDefaults::standard();
    // With a stored value that matches no item, each pop-up falls back to its own item: index 2
    // for the fine resolution, index 0 for the hot map.
    d.setInteger(prefs::kControlFineResolutionKeyModifier, 0x12345); // no item has it
    d.setInteger(prefs::kMIDIHotMapKeyModifier, 0x999);
    d.setInteger(prefs::kKnobMouseTrackingStyle, 1);
    // The fixture's prefs_ loaded its window in SetUp, before the values above were written, so a
    // second controller is needed to see them at load time.
    PreferencesController fresh; // loads its panes from these settings
    fresh.window();
    auto* pane = dynamic_cast<ControlsPaneController*>(fresh.paneForIdentifier("general"));
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->controlResModifierPopup->indexOfSelectedItem(), 2);
    EXPECT_EQ(pane->midiHotMapModifierPopup->indexOfSelectedItem(), 0);
    EXPECT_TRUE(pane->trackingButtonMatrix->button(1)->isChecked());
    ASSERT_TRUE(pane->mPanner);
    EXPECT_EQ(pane->mPanner->knobMovementType(), 1);

    // A modifier chosen is stored at once; a tracking style too, with the sample knob following.
    pane->controlResModifierPopup->selectItemAtIndex(0);
    // The pop-up's action is called by hand after the selection, whereas click() on the tracking
    // button below goes through the button's own signal.
    pane->setControlResolutionModifier();
    EXPECT_EQ(d.integerForKey(prefs::kControlFineResolutionKeyModifier), ui::modifier::shift);
    pane->trackingButtonMatrix->button(0)->click();
    EXPECT_EQ(d.integerForKey(prefs::kKnobMouseTrackingStyle), 0);
    EXPECT_EQ(pane->mPanner->knobMovementType(), 0);

    fresh.showWindow();
    fresh.displayItemWithIdentifier("general");
    // The frame's origin is its bottom edge, with y growing upwards, so the top is origin.y plus
    // the height. Growing from 316 to 500 must therefore lower origin.y by 184 to keep the top
    // where it was.
    const double top = fresh.window()->frame().origin.y + fresh.window()->frame().size.height;
    EXPECT_EQ(fresh.window()->frame().size.height, 316);
    pane->devSettingsDisclosureButton->click();
    EXPECT_EQ(fresh.window()->frame().size.height, 500);
    EXPECT_EQ(fresh.window()->frame().origin.y + fresh.window()->frame().size.height, top);
    EXPECT_TRUE(pane->developerSettingsBox->isVisible());
    test::saveScreenshot(*fresh.window(), "general");
    // A second click closes the section again and must bring back exactly the first height.
    pane->devSettingsDisclosureButton->click();
    EXPECT_EQ(fresh.window()->frame().size.height, 316);
    fresh.window()->performClose();
}

TEST_F(Panes, DocumentPaneShowsTheLaunchAndTheConfigurations)
{
    modeltest::deviceSystem();
    auto& d = app::UserDefaults::standard();
    // Written after SetUp has loaded the window, so the check below passes only if the pane reads
    // the setting again when it is displayed.
    d.setInteger(prefs::kLaunchDocumentStyle, prefs::kLaunchDefaultConfiguration);
    auto* pane = Show<DocumentPaneController>("document");
    ASSERT_TRUE(pane);
    // The button ids in the matrix are the launch style constants themselves, so the id of the
    // button clicked is the value stored.
    EXPECT_TRUE(pane->documentStyleMatrix->button(prefs::kLaunchDefaultConfiguration)->isChecked());
    EXPECT_EQ(Height(), 430);
    pane->documentStyleMatrix->button(prefs::kLaunchNoDocument)->click();
    EXPECT_EQ(d.integerForKey(prefs::kLaunchDocumentStyle), prefs::kLaunchNoDocument);
    test::saveScreenshot(*prefs_.window(), "document");
}

// The launch document's path field looked like a field to type into (it took
// the focus, by Tab too) but kept nothing typed: the path comes from
// "Choose..." only, and the field only shows it.
TEST_F(Panes, TheLaunchDocumentFieldOnlyShowsThePathThatChooseSets)
{
    auto& d = app::UserDefaults::standard();
    // The fixture's guard does not list this key, so it gets one here, made before the first
    // write.
    shelltest::DefaultsGuard location{{prefs::kOpenDocumentOnLaunchLocation}};
    d.setString(prefs::kOpenDocumentOnLaunchLocation, "/music/first.trak");
    auto* pane = Show<DocumentPaneController>("document");
    ASSERT_TRUE(pane);
    QLineEdit* field = pane->openDocumentTextField;
    EXPECT_EQ(field->text().toStdString(), "/music/first.trak");
    EXPECT_TRUE(field->isReadOnly());
    EXPECT_EQ(field->focusPolicy(), Qt::NoFocus);

    // Tab walks through the pane's controls without stopping on it.
    EXPECT_FALSE(field->focusPolicy() & Qt::TabFocus);
    QWidget* start = pane->documentStyleMatrix->button(prefs::kLaunchChosenDocument);
    // QApplication::focusWidget() reports a widget only in the active window, so the window is
    // made key before the focus is set and checked.
    prefs_.window()->makeKeyAndOrderFront();
    start->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), start);
    for (int i = 0; i < 40; ++i) {
        // Each Tab is sent to whichever widget has the focus at that moment, so the walk goes on
        // from the last stop. The null check comes before the next round, which would otherwise
        // send a key to no widget. The 40 presses are a fixed bound and not the number of controls
        // in the pane.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_NE(QApplication::focusWidget(), field);
    }
    // These events are delivered straight to the field, past the focus order, so they check that
    // even a direct click and direct typing leave the path alone.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, "typed");
    EXPECT_NE(QApplication::focusWidget(), field);
    EXPECT_EQ(field->text().toStdString(), "/music/first.trak");

    // The answer is queued before the click, because the open panel runs inside the click: the
    // very next line already expects the new path in the field and in the defaults.
    presenter_.answerOpenPanel(std::vector<std::string>{"/music/second.trak"});
    pane->choseOpenedDocumentButton->click();
    EXPECT_EQ(field->text().toStdString(), "/music/second.trak");
    EXPECT_EQ(d.stringForKey(prefs::kOpenDocumentOnLaunchLocation), "/music/second.trak");
    test::saveScreenshot(*prefs_.window(), "document-launch-path");
}

TEST_F(Panes, ConfigurationsPopupListsTheSavedConfigurations)
{
    modeltest::ScopedDefaults saved{prefkey::kDefaultDevicePreference, prefkey::kDefaultDeviceConfigPreference};
    ui::PopUpButton popup;
    // No list: one disabled item.
    ASSERT_FALSE(AppDeviceManager::getDefaultDocumentConfigurations());
    KRVDocConfigAssistantController::configureConfigPopup(popup);
    ASSERT_EQ(popup.numberOfItems(), 1);
    EXPECT_EQ(popup.itemAtIndex(0)->title(), "None Defined");
    EXPECT_FALSE(popup.itemAtIndex(0)->isEnabled());
    EXPECT_FALSE(popup.isEnabled());
    modeltest::deviceSystem();
    auto profile = AudioDeviceProfile::initWithAudioUnitID(device::DeviceSystem::shared().defaultOutputDevice());
    ASSERT_TRUE(profile);
    AppDeviceManager::addDefaultConfiguration(nullptr, *profile, "Live");
    AppDeviceManager::addDefaultConfiguration(nullptr, *profile, "Studio");
    // The default is stored by name and not by position. It stays "Studio" for the rest of the
    // test, and the later cases depend on that.
    AppDeviceManager::setDefaultConfigurationWithName("Studio");
    KRVDocConfigAssistantController::configureConfigPopup(popup);
    // The four items are "None", a separator, "Live" and "Studio", so configurations start at
    // index 2.
    ASSERT_EQ(popup.numberOfItems(), 4);
    EXPECT_EQ(popup.itemAtIndex(0)->title(), "None");
    EXPECT_TRUE(popup.itemAtIndex(1)->isSeparator());
    EXPECT_EQ(popup.itemAtIndex(2)->title(), "Live");
    EXPECT_EQ(popup.titleOfSelectedItem(), "Studio");
    ASSERT_TRUE(KRVDocConfigAssistantController::selectedConfiguration(popup));
    // An empty list: "None" and a separator.
    app::UserDefaults::standard().set(prefkey::kDefaultDevicePreference, core::MutableArray::create());
    KRVDocConfigAssistantController::configureConfigPopup(popup);
    ASSERT_EQ(popup.numberOfItems(), 2);
    EXPECT_EQ(popup.itemAtIndex(0)->title(), "None");
    EXPECT_TRUE(popup.itemAtIndex(1)->isSeparator());
    EXPECT_EQ(popup.indexOfSelectedItem(), 0);
    EXPECT_TRUE(popup.isEnabled());
    EXPECT_FALSE(KRVDocConfigAssistantController::selectedConfiguration(popup));
    // A list handed in: of two configurations named as the default the last
    // one is selected; an entry without a name gets no item.
    const auto list = core::MutableArray::create();
    for (const char* name : {"Studio", "Live", "", "Studio"}) {
        const auto entry = core::MutableDictionary::create();
        if (*name)
            entry->set("name", core::String::create(name));
        // The count is taken before the entry is appended, so the entries are numbered 0 to 3 and
        // the two called "Studio", 0 and 3, can be told apart.
        entry->set("order", core::Number::fromSInt32(int(list->count())));
        list->append(entry);
    }
    KRVDocConfigAssistantController::configureConfigPopup(popup, list.get());
    // The items are "None", a separator, then entries 0, 1 and 3, as the nameless entry 2 is left
    // out.
    ASSERT_EQ(popup.numberOfItems(), 5);
    EXPECT_EQ(popup.indexOfSelectedItem(), 4);
    const core::Dictionary* chosen = KRVDocConfigAssistantController::selectedConfiguration(popup);
    ASSERT_TRUE(chosen);
    // The item at index 4 must lead to entry 3. Subtracting the two leading items from the index
    // would give 2, the nameless entry, so the selection cannot be worked out from the position
    // alone.
    EXPECT_EQ(chosen->get<core::Number>("order")->sint32(), 3);
}

TEST_F(Panes, RecordingExampleNames)
{
    // A suffix is joined as base, hyphen, id, while a prefix is joined as id, hyphen, space, base.
    // Style 0 gives the id "001" and style 1 gives "ABC". Style 3 gives an empty id and the hyphen
    // stays, hence "Take-.aif". The format decides the extension only.
    struct Case {
        const char* base;
        int style;
        bool prefix;
        int format;
        const char* expected;
    };
    const Case cases[] = {
        {"Take", 0, false, 0, "Take-001.aif"},
        {"Take", 0, true, 1, "001- Take.aif"},
        {"Take", 1, false, 3, "Take-ABC.caf"},
        {"Take", 0, false, int(kRecordingFormatCAFFloat), "Take-001.caf"}, // the float CAF format is CAF too
        {"Take", 3, false, 0, "Take-.aif"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingPaneController::exampleFileName(c.base, c.style, c.prefix, c.format), c.expected)
            << c.expected;
    EXPECT_EQ(RecordingExtension(kRecordingFormatCAFFloat), ".caf");
}

TEST_F(Panes, RecordingPaneWithoutCAFOffersOnlyAIFF)
{
    // The pane is fetched without being displayed, so that its source of file types can be
    // replaced before Show() prepares it.
    auto* pane = dynamic_cast<RecordingPaneController*>(prefs_.paneForIdentifier("record"));
    ASSERT_TRUE(pane);
    pane->writableFileTypes = [] {
        return std::optional<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{std::uint32_t(file::FileType::aiff)});
    };
    Show<RecordingPaneController>("record");
    std::vector<int> tags;
    for (int i = 0; i < pane->formatPopup->numberOfItems(); ++i)
        tags.push_back(pane->formatPopup->itemAtIndex(i)->tag());
    // Tags are the format numbers that are stored. Formats 0 and 1 give ".aif"; those that give
    // ".caf", such as 2 and 3, must be gone when the file layer reports AIFF alone.
    EXPECT_EQ(tags, (std::vector<int>{0, 1}));
    // This machine's file layer writes CAF.
    EXPECT_NE(std::find(file::writableFileTypes().begin(), file::writableFileTypes().end(), file::FileType::caf),
              file::writableFileTypes().end());
}

TEST_F(Panes, RecordingPaneStoresItsSettingsAndRefusesNamesThatLeaveTheFolder)
{
    auto& d = app::UserDefaults::standard();
    // Automatic saving must be on before the pane is used: with it off the controls are disabled,
    // as the end of this test shows, and click() does nothing on a disabled button.
    d.setBool(prefs::kAutoRecording, true);
    d.setString(prefs::kRecordingFileName, "Take");
    d.setBool(prefs::kRecordingIDIsPrefix, false);
    d.setInteger(prefs::kRecordingIDStyle, 0);
    d.setInteger(prefs::kRecordingFormat, 0);
    auto* pane = Show<RecordingPaneController>("record");
    ASSERT_TRUE(pane);
    EXPECT_EQ(Height(), 336);
    EXPECT_EQ(pane->filenameTextField->text().toStdString(), "Take");
    EXPECT_EQ(pane->sampleText->text().toStdString(), "Take-001.aif");
    // One click both stores the setting and rebuilds the example, with no separate step to apply
    // it.
    pane->prefixCell->click();
    EXPECT_TRUE(d.boolForKey(prefs::kRecordingIDIsPrefix));
    EXPECT_EQ(pane->sampleText->text().toStdString(), "001- Take.aif");
    test::saveScreenshot(*prefs_.window(), "record");

    // "../Take" and ".." lead out of the folder, "a/b" names a subfolder, and "." is the folder
    // itself. Each must raise exactly one alert, leave the stored name alone and put that name
    // back in the field, so every round starts from "Take" again.
    for (const char* bad : {"../Take", "a/b", "..", "."}) {
        SCOPED_TRACE(bad);
        const std::size_t alerts = presenter_.alerts().size();
        pane->filenameTextField->setText(bad);
        // setText() does not count as finished editing in Qt, so the end of editing, where the
        // name is checked and stored, is called by hand.
        pane->controlTextDidEndEditing(pane->filenameTextField);
        EXPECT_EQ(d.stringForKey(prefs::kRecordingFileName).value_or(""), "Take");
        EXPECT_EQ(pane->filenameTextField->text().toStdString(), "Take");
        EXPECT_EQ(presenter_.alerts().size(), alerts + 1);
    }
    pane->filenameTextField->setText("Session");
    pane->controlTextDidEndEditing(pane->filenameTextField);
    EXPECT_EQ(d.stringForKey(prefs::kRecordingFileName).value_or(""), "Session");

    // The document name: on shows the placeholder, off gives back the typed name.
    pane->useDocNameButton->click();
    EXPECT_EQ(pane->filenameTextField->text().toStdString(), "<document name>");
    EXPECT_TRUE(pane->filenameTextField->isReadOnly());
    // "Session" can come back only because the placeholder was shown without replacing the typed
    // name.
    pane->useDocNameButton->click();
    EXPECT_EQ(pane->filenameTextField->text().toStdString(), "Session");
    EXPECT_FALSE(d.boolForKey(prefs::kUseDocForRecording));

    // Automatic saving off disables what belongs to it.
    pane->autoSaveButton->click();
    EXPECT_FALSE(d.boolForKey(prefs::kAutoRecording));
    EXPECT_FALSE(pane->filenameTextField->isEnabled());
    EXPECT_FALSE(pane->stylePopupButton->isEnabled());
}

// A long base name made the example as wide as its text and the window with
// it, past the screen's edge (its Choose... button and close box out of
// reach), and the window stayed so when the name was shortened.
TEST_F(Panes, ALongBaseNameLeavesTheRecordingPaneItsWidth)
{
    auto& d = app::UserDefaults::standard();
    d.setBool(prefs::kAutoRecording, true);
    d.setString(prefs::kRecordingFileName, "Take");
    d.setBool(prefs::kUseDocForRecording, false);
    auto* pane = Show<RecordingPaneController>("record");
    ASSERT_TRUE(pane);
    // Pending layout work is finished before the width is measured; otherwise the reference value
    // could be one from before the pane was laid out.
    QApplication::processEvents();
    const double width = prefs_.window()->frame().size.width;
    const std::string name(240, 'x');
    pane->filenameTextField->setText(QString::fromStdString(name));
    pane->controlTextDidEndEditing(pane->filenameTextField);
    // The long name must really have been accepted. Had it been refused, the field would hold
    // "Take" again and the width checks below would prove nothing.
    EXPECT_EQ(d.stringForKey(prefs::kRecordingFileName).value_or(""), name);
    QApplication::processEvents();
    // Shown again, the pane fits the window to what its controls need.
    Show<PreferencePane>("general");
    Show<PreferencePane>("record");
    QApplication::processEvents();
    EXPECT_EQ(prefs_.window()->frame().size.width, width);
    // The frame alone is not enough: a minimum width above it would let the layout widen the
    // window at a later pass.
    EXPECT_LE(prefs_.window()->minimumSizeHint().width(), int(width));
    test::saveScreenshot(*prefs_.window(), "record-long-name");
}

// With no base name stored, takes are named "Korvo Recording-001..." and the
// pane showed an empty field and the example "-001.caf"; with the document's
// name chosen it showed the stored name where the button says otherwise.
TEST_F(Panes, RecordingPaneShowsTheNameTakesGetWhenNoneIsStored)
{
    auto& d = app::UserDefaults::standard();
    d.setBool(prefs::kAutoRecording, true);
    // No recording name is among the registered defaults, so removing the stored one leaves the
    // key without any value.
    d.remove(prefs::kRecordingFileName);
    d.setBool(prefs::kRecordingIDIsPrefix, false);
    d.setInteger(prefs::kRecordingIDStyle, 0);
    d.setInteger(prefs::kRecordingFormat, 2);
    d.setBool(prefs::kUseDocForRecording, false);
    auto* pane = Show<RecordingPaneController>("record");
    ASSERT_TRUE(pane);
    EXPECT_EQ(pane->filenameTextField->text().toStdString(), "Korvo Recording");
    EXPECT_EQ(pane->sampleText->text().toStdString(), "Korvo Recording-001.caf");
    // The field, the example and RecordingBaseName() must agree on the fallback name, so a change
    // to it has to reach all three.
    EXPECT_EQ(RecordingBaseName(), "Korvo Recording");

    d.setString(prefs::kRecordingFileName, "Take");
    d.setBool(prefs::kUseDocForRecording, true);
    // The pane is already on show, so it is prepared again directly to make it read the two
    // settings just changed.
    pane->prepareTab();
    EXPECT_EQ(pane->filenameTextField->text().toStdString(), "<document name>");
    EXPECT_TRUE(pane->filenameTextField->isReadOnly());
    // This click turns the document name off, and the field must then show the stored "Take" and
    // accept typing again.
    pane->useDocNameButton->click();
    EXPECT_EQ(pane->filenameTextField->text().toStdString(), "Take");
    EXPECT_FALSE(pane->filenameTextField->isReadOnly());
}

// End to end: with automatic saving as "Take", recording an output writes
// Take-001.aif in the chosen folder holding what the device played.
class AutomaticRecording : public documenttest::DocumentSession {};

TEST_F(AutomaticRecording, WritesTheExampleNameWithTheRenderedSignal)
{
    shelltest::DefaultsGuard guard{{prefs::kAutoRecording, prefs::kRecordingFileName, prefs::kRecordingIDIsPrefix,
                                    prefs::kRecordingIDStyle, prefs::kRecordingFormat, prefs::kRecordingLocation,
                                    prefs::kRecordingDelay}};
    auto& d = app::UserDefaults::standard();
    d.setBool(prefs::kAutoRecording, true);
    d.setString(prefs::kRecordingFileName, "Take");
    d.setBool(prefs::kRecordingIDIsPrefix, false);
    d.setInteger(prefs::kRecordingIDStyle, 0);
    d.setInteger(prefs::kRecordingFormat, 1);
    d.setInteger(prefs::kRecordingDelay, 0);
    d.setString(prefs::kRecordingLocation, mFolder.string());
    // The arguments repeat the settings stored above: base "Take", style 0, id as suffix, format
    // 1. They give "Take-001.aif", and a change to one side has to be made on the other.
    const std::string example = RecordingPaneController::exampleFileName("Take", 0, false, 1);

    auto document = NewDocument();
    ASSERT_TRUE(document);
    // The generator's level of 0.25 is the value looked for in the file at the end.
    ASSERT_TRUE(AddGenerator(*document, 0.25f));
    Render(*document);
    // The recorder takes a RecordButton to report to. This one keeps the state it is given and
    // ignores the rest, so no widget is needed.
    struct Button : RecordButton {
        void setState(int s) override { state = s; }
        void setEnabled(bool) override {}
        void setLabel(const std::string&) override {}
        void restoreDefaultRecordButtonTitle() override {}
        int state = 0;
    } button;
    document->recorder().startRecordingTrack(0, &button);
    ASSERT_EQ(document->recorder().filePath(0), mFolder / example);
    // Only what is rendered between the start and the stop can reach the file; the earlier
    // Render() ran before recording began.
    Render(*document);
    document->recorder().stopRecordingTrack(0, &button);
    document->stopSession();

    const std::vector<std::vector<float>> recorded = korvo::test::readAudioFile(mFolder / example);
    const auto channels = std::uint32_t(recorded.size());
    // Asserted rather than expected, because the next steps index recorded[0] and would read out
    // of bounds with no channels.
    ASSERT_EQ(channels, 2u);
    // The last of the first 256 frames.
    const std::size_t frames = std::min<std::size_t>(recorded[0].size(), 256);
    // An empty channel has to stop the test here, since frames - 1 would wrap around to a huge
    // index. With 100 frames recorded the sample checked is at index 99, and with 256 or more it
    // is at index 255.
    ASSERT_GT(frames, 0u);
    for (std::uint32_t c = 0; c < channels; ++c)
        EXPECT_NEAR(recorded[c][frames - 1], 0.25f, 1e-3) << c;
}

} // namespace
} // namespace korvo::shell
