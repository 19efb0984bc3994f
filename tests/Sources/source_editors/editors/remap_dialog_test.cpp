// The MIDI source remap dialog: rows for the stored sources, "None" and
// "Unknown", a present source preselected by its name, Open and Cancel in a
// modal run, a document whose source is missing not opened after Cancel, and
// one opened with a present source in place of a missing one keeping the
// mappings of both.

#include "Sources/source_editors/editors/RemapMidiSourceController.h"

#include "Sources/ApplicationClasses/ShellDocumentServices.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/CAEffectStrip.h"
#include "platform/app/MainThread.h"
#include "platform/midi/Midi.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "support/EditorTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace ui = korvo::ui;
namespace midi = korvo::midi;

// A virtual source of this process, under a given name.
class Source {
public:
    explicit Source(const std::string& name)
    {
        static midi::ClientRef client = [] {
            midi::ClientRef c = 0;
            midi::createClient("remap test", {}, c);
            return c;
        }();
        EXPECT_EQ(midi::createSource(client, name, endpoint), 0);
    }
    ~Source() { midi::disposeEndpoint(endpoint); }
    MIDIEndpointRef endpoint = 0;
};

// Runs the dialog modally and presses one of its buttons from the event loop.
int RunPressing(RemapMidiSourceController& dialog, bool open)
{
    QTimer::singleShot(0, [&dialog, open] {
        if (open)
            dialog.openButton->click();
        else
            dialog.cmdCancel({});
    });
    const int code = ui::runModal(*dialog.window());
    dialog.window()->orderOut();
    return code;
}

class RemapDialogTest : public ::testing::Test {
protected:
    RemapMidiSourceController mDialog;
};

TEST_F(RemapDialogTest, WithoutSourcesEveryRowIsNoneAndOpenHandsBackNone)
{
    mDialog.remapSourceList({"Keys", std::nullopt}, {});
    ASSERT_EQ(mDialog.numberOfRowsInTableView(), 2);
    EXPECT_EQ(mDialog.menuTitles(), (std::vector<std::string>{"None"}));
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(mDialog.objectValue("new", row).toInt(), 0);
        EXPECT_EQ(mDialog.popupOfRow(row)->titleOfSelectedItem(), "None");
    }
    EXPECT_EQ(mDialog.objectValue("old", 0).toString().toStdString(), "Keys");
    EXPECT_EQ(mDialog.objectValue("old", 1).toString().toStdString(), "Unknown");
    EXPECT_TRUE(mDialog.shouldEditTableColumn("new", 0));
    EXPECT_FALSE(mDialog.shouldEditTableColumn("old", 0));
    korvo::test::saveScreenshot(*mDialog.window(), "remap-dialog-no-sources");

    EXPECT_EQ(RunPressing(mDialog, true), ui::modalResponse::stop);
    const auto chosen = mDialog.remappedSourceList();
    ASSERT_TRUE(chosen);
    ASSERT_EQ(chosen->size(), 2u);
    for (const auto& profile : *chosen)
        EXPECT_EQ(profile->endpoint(), 0u);
}

TEST_F(RemapDialogTest, APresentSourceOfTheStoredNameIsPreselected)
{
    Source drums("remap drums");
    Source keys("remap keys");
    const std::vector<std::shared_ptr<MidiEndpointProfile>> present = {
        MidiEndpointProfile::initWithEndpoint(drums.endpoint), MidiEndpointProfile::initWithEndpoint(keys.endpoint)};
    mDialog.remapSourceList({"Vanished", "remap keys"}, present);
    EXPECT_EQ(mDialog.menuTitles(), (std::vector<std::string>{"None", "", "remap drums", "remap keys"}));
    EXPECT_EQ(mDialog.objectValue("new", 0).toInt(), 0);
    EXPECT_EQ(mDialog.objectValue("new", 1).toInt(), 3);
    EXPECT_EQ(mDialog.popupOfRow(1)->titleOfSelectedItem(), "remap keys");
    korvo::test::saveScreenshot(*mDialog.window(), "remap-dialog");

    // The user picks the drums for the vanished source.
    mDialog.popupOfRow(0)->selectItemAtIndex(2);
    mDialog.chooseSource({mDialog.popupOfRow(0), nullptr});
    EXPECT_EQ(RunPressing(mDialog, true), ui::modalResponse::stop);
    const auto chosen = mDialog.remappedSourceList();
    ASSERT_TRUE(chosen);
    EXPECT_EQ((*chosen)[0]->endpoint(), drums.endpoint);
    EXPECT_EQ((*chosen)[1]->endpoint(), keys.endpoint);

    // Cancel: nothing, until the next list.
    mDialog.remapSourceList({"Vanished"}, present);
    EXPECT_EQ(RunPressing(mDialog, false), ui::modalResponse::abort);
    EXPECT_FALSE(mDialog.remappedSourceList());
    mDialog.remapSourceList({"Vanished"}, present);
    EXPECT_TRUE(mDialog.remappedSourceList());
}

// A document playing an instrument from a source that is gone: the dialog
// runs while it opens, and Cancel abandons the open.
class RemapOpenTest : public editortest::EditorSession {};

TEST_F(RemapOpenTest, CancelAbandonsOpeningADocumentWithAMissingSource)
{
    auto keys = std::make_unique<Source>("remap open keys");
    auto document = NewDocument();
    auto profile = InstrumentProfile(modeltest::generalMIDI, {2});
    profile->setEndpointProfile(MidiEndpointProfile::initWithEndpoint(keys->endpoint));
    auto data = AUConfigurationData::init();
    data->setTypeOfDataObject(AUConfigurationData::kTrack, 0, false);
    document->sheetDidEndShouldAddMidiTrack(1, {data, profile, korvo::core::Color()});
    ASSERT_EQ(document->inputBusCount(), 1);
    ASSERT_TRUE(document->writeToFile(Path("keys.trak")));
    document->stopSession();
    mDocuments.clear();
    // The source was another program's, which has gone, name and unique ID.
    std::string saved = documenttest::readText(Path("keys.trak"));
    ASSERT_NE(saved.find("<key>midi sources used</key>"), std::string::npos);
    int uids = 0;
    for (std::size_t at = saved.find("<key>midi source uid</key>"); at != std::string::npos;
         at = saved.find("<key>midi source uid</key>", at + 1), ++uids) {
        const std::size_t open = saved.find("<integer>", at);
        ASSERT_NE(open, std::string::npos);
        const std::size_t value = open + std::string_view("<integer>").size();
        saved.replace(value, saved.find("</integer>", value) - value, "4242");
    }
    ASSERT_GT(uids, 0);
    documenttest::writeText(Path("gone.trak"),
                            documenttest::replaced(saved, "remap open keys", "remap vanished keys"));
    keys.reset();

    korvo::shell::ShellDocumentServices services([this](const TrackDocument&) { return mParent.get(); });
    DocumentServices* previous = DocumentServices::install(&services);
    // The dialog shows in the middle of the screen (the window manager put it
    // in a corner).
    QPoint offCentre(-1, -1);
    QTimer::singleShot(0, [&services, &offCentre] {
        if (RemapMidiSourceController* dialog = services.midiSourceRemapDialog()) {
            const QWidget* w = dialog->window();
            offCentre = w->frameGeometry().center() - w->screen()->availableGeometry().center();
            dialog->cmdCancel({});
        }
    });
    EXPECT_FALSE(Open(Path("gone.trak")));
    EXPECT_LE(offCentre.manhattanLength(), 2) << offCentre.x() << "," << offCentre.y();
    DocumentServices::install(previous);
    ASSERT_TRUE(services.midiSourceRemapDialog());
    EXPECT_EQ(services.midiSourceRemapDialog()->numberOfRowsInTableView(), 1);
    EXPECT_EQ(services.midiSourceRemapDialog()->objectValue("old", 0).toString().toStdString(), "remap vanished keys");
}

// A saved document (tests/Sources/source_editors/editors/fixtures) whose
// track's volume is mapped from two sources, "keys:out" controller 7 and
// "ccsend:out" controller 8, as a fader learned from two controllers is.
class RemapFixtureTest : public editortest::EditorSession {
protected:
    RemapFixtureTest() { mDeviceUID = "korvo-fixture-device"; }

    // The strip's volume after `keys` sent controller `cc` at value `value`.
    static float VolumeAfter(const Source& keys, CAEffectStrip* strip, std::uint8_t cc, std::uint8_t value)
    {
        midi::PacketListBuffer<64> list;
        const std::uint8_t bytes[] = {0xB0, cc, value};
        EXPECT_TRUE(list.add(0, bytes));
        EXPECT_EQ(midi::received(keys.endpoint, list.list()), 0);
        midi::drain();
        return strip->GetVolume();
    }
};

// Only "keys:out" is there, and the user chooses it in place of the missing
// "ccsend:out" (Open and Remap): both mappings move the fader, both are
// saved (under the one source), and both come back on reopening. The second
// used to replace the first, as a learn replaces a source's mapping of an
// action, so the present source's own mapping was silently gone.
TEST_F(RemapFixtureTest, OpenAndRemapOntoASourceTheDocumentUsesKeepsThatSourcesOwnMappingOfTheSameAction)
{
    Source keys("keys:out");
    const auto fixture = std::filesystem::path(KORVO_SOURCE_DIR) /
                         "tests/Sources/source_editors/editors/fixtures/volume-from-two-midi-sources.trak";
    // The stored ID of "ccsend:out": the source chosen for it stands in for it
    // as long as the process runs (so that the dialog asks once).
    constexpr std::int32_t kMissingID = 1126598799;
    CAEMIDIControllerList::Get().ForgetOfflineController(kMissingID);

    korvo::shell::ShellDocumentServices services([this](const TrackDocument&) { return mParent.get(); });
    DocumentServices* previous = DocumentServices::install(&services);
    std::vector<std::string> shown;
    QTimer::singleShot(0, [&services, &shown] {
        RemapMidiSourceController* dialog = services.midiSourceRemapDialog();
        if (!dialog)
            return;
        for (int row = 0; row < dialog->numberOfRowsInTableView(); ++row)
            shown.push_back(dialog->objectValue("old", row).toString().toStdString() + " -> " +
                            dialog->popupOfRow(row)->titleOfSelectedItem());
        const auto titles = dialog->menuTitles();
        const auto at = std::find(titles.begin(), titles.end(), "keys:out");
        if (at == titles.end() || dialog->numberOfRowsInTableView() != 2) {
            dialog->cmdCancel({});
            return;
        }
        dialog->popupOfRow(1)->selectItemAtIndex(int(at - titles.begin()));
        dialog->chooseSource({dialog->popupOfRow(1), nullptr});
        korvo::test::saveScreenshot(*dialog->window(), "remap-dialog-onto-a-used-source");
        dialog->openButton->click();
    });
    auto document = Open(fixture);
    DocumentServices::install(previous);
    ASSERT_TRUE(document);
    EXPECT_EQ(shown, (std::vector<std::string>{"keys:out -> keys:out", "ccsend:out -> None"}));

    CAEMIDIController* controller = CAEMIDIControllerList::Get().GetControllerForEndpoint(keys.endpoint);
    ASSERT_TRUE(controller);
    auto mappedControllers = [controller](CAEffectStrip* strip) {
        std::vector<std::uint16_t> out;
        for (const auto& [key, e] : controller->GetStripEvents())
            if (e.mStrip == strip && e.mEventType == CAEMIDIAction::kStripVolume)
                out.push_back(CAEMIDIController::EventController(key));
        return out;
    };
    ASSERT_EQ(document->inputBusCount(), 1);
    CAEffectStrip* strip = document->inputBusAtIndex(0)->trackAtIndex(0)->trackObject();
    ASSERT_TRUE(strip);
    EXPECT_EQ(mappedControllers(strip), (std::vector<std::uint16_t>{7, 8}));
    EXPECT_EQ(VolumeAfter(keys, strip, 7, 0), 0.0f);
    EXPECT_GT(VolumeAfter(keys, strip, 8, 127), 1.9f);
    EXPECT_EQ(VolumeAfter(keys, strip, 7, 0), 0.0f);

    ASSERT_TRUE(document->writeToFile(Path("remapped.trak")));
    document->stopSession();
    mDocuments.clear();
    document.reset();
    EXPECT_TRUE(mappedControllers(strip).empty()); // the closed document's mappings went with it

    // Reopened: the one source it now names is there, so no dialog.
    auto reopened = Open(Path("remapped.trak"));
    ASSERT_TRUE(reopened);
    ASSERT_EQ(reopened->inputBusCount(), 1);
    CAEffectStrip* again = reopened->inputBusAtIndex(0)->trackAtIndex(0)->trackObject();
    EXPECT_EQ(mappedControllers(again), (std::vector<std::uint16_t>{7, 8}));
    EXPECT_EQ(VolumeAfter(keys, again, 8, 0), 0.0f);
    EXPECT_GT(VolumeAfter(keys, again, 7, 127), 1.9f);
    reopened->stopSession();
    mDocuments.clear();
    reopened.reset();
    EXPECT_TRUE(mappedControllers(again).empty());
    CAEMIDIControllerList::Get().ForgetOfflineController(kMissingID);
}

} // namespace
