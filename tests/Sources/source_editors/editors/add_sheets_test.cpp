// The add-generator and add-instrument sheets over output buses of the
// virtual device, with a catalogue of the tests' units: the catalogue filter,
// what a one- and a two-channel bus offer, outputs cut to the bus, the data
// and names of a new source, the details shown and hidden, a unit that fails
// to open, the General MIDI instrument's preselection and editor, instruments
// with fixed and dynamic inputs, the loading state, and the MIDI source pop-up.

#include "Sources/source_editors/editors/AddAUSourceController.h"
#include "Sources/source_editors/editors/AddMIDITrackController.h"

#include "Sources/MixerView/Controls/MixerHierarchicalPopupButton.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/SourceEditors/AddSourceConfigurationData.h"
#include "Sources/source_editors/editors/AUChannelSubEditors.h"
#include "platform/app/NotificationCenter.h"
#include "platform/midi/Midi.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "support/EditorTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace {

namespace ui = korvo::ui;
using Data = AUConfigurationData;

std::shared_ptr<AUSource> Source(const korvo::au::ComponentDescription& d)
{
    return AUSource::AUSourceWithComponent(CAComponent(d.type, d.subType, d.manufacturer), true);
}

std::vector<std::string> Names(const std::vector<std::shared_ptr<AUSource>>& entries)
{
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e->name());
    return names;
}

// Every unit the pop-up lists, at any depth.
void Leaves(const ui::Menu& menu, std::vector<std::string>& out)
{
    for (const auto& item : menu.items()) {
        if (item->submenu())
            Leaves(*item->submenu(), out);
        else if (item->representedObject().has_value())
            out.push_back(item->title());
    }
}

TEST(CatalogueFilter, MergesTheStereoGroupsOnceAndFlattensOneMaker)
{
    korvo::testunits::registerTestUnits();
    editortest::registerEditorTestUnits();
    AUSourceList list;
    list[1]["Korvo Editors"] = {Source(editortest::monoGenerator)};
    list[1]["Second Maker"] = {Source(editortest::anyGenerator)};
    list[2]["Korvo Editors"] = {Source(editortest::stereoGenerator)};
    list[2]["Second Maker"] = {Source(editortest::anyGenerator), Source(editortest::dynamicGenerator)};

    const auto mono = AddAUSourceController::filterDeviceList(list, 1);
    ASSERT_FALSE(mono.isFlat());
    EXPECT_EQ(Names(mono.groups.at("Korvo Editors")), (std::vector<std::string>{"Mono Tone"}));
    EXPECT_EQ(Names(mono.groups.at("Second Maker")), (std::vector<std::string>{"Any Tone"}));

    const auto stereo = AddAUSourceController::filterDeviceList(list, 2);
    EXPECT_EQ(Names(stereo.groups.at("Korvo Editors")), (std::vector<std::string>{"Mono Tone", "Stereo Tone"}));
    EXPECT_EQ(Names(stereo.groups.at("Second Maker")), (std::vector<std::string>{"Any Tone", "Dynamic Tone"}));
    // The catalogue's own lists are as they were: a later mono filter sees no stereo entry.
    EXPECT_EQ(list[1]["Korvo Editors"].size(), 1u);
    EXPECT_EQ(Names(AddAUSourceController::filterDeviceList(list, 1).groups.at("Korvo Editors")),
              (std::vector<std::string>{"Mono Tone"}));

    AUSourceList oneMaker;
    oneMaker[2]["Second Maker"] = {Source(editortest::dynamicGenerator), Source(editortest::anyGenerator)};
    const auto flat = AddAUSourceController::filterDeviceList(oneMaker, 2);
    ASSERT_TRUE(flat.isFlat());
    EXPECT_EQ(Names(flat.flat), (std::vector<std::string>{"Any Tone", "Dynamic Tone"}));
    EXPECT_TRUE(AddAUSourceController::filterDeviceList(list, 0).empty());
}

class AddSheetTest : public editortest::EditorSession {
protected:
    void TearDown() override
    {
        if (mSheet && mSheet->isWindowLoaded() && ui::attachedSheet(*mParent))
            ui::endSheet(*mSheet->window(), ui::sheetResponse::cancel);
        mSheet.reset();
        EditorSession::TearDown();
    }

    // The output bus on these device outputs (one per list), in the session's document.
    void Outputs(const std::vector<std::vector<std::int64_t>>& outputs)
    {
        MakeMaster(outputs);
        mMaster->setDocument(&mSources);
    }
    template <class Sheet>
    Sheet& Open()
    {
        auto sheet = std::make_unique<Sheet>();
        Sheet& ref = *sheet;
        mSheet = std::move(sheet);
        mSheet->setMasterBus(mMaster.get());
        EXPECT_TRUE(ui::beginSheet(*mSheet->window(), *mParent, [this](int code) { mEnded = code; }));
        Settle();
        return ref;
    }
    std::vector<std::string> Listed() const
    {
        std::vector<std::string> names;
        Leaves(mSheet->sourcePopup->menu(), names);
        return names;
    }
    void Choose(const korvo::au::ComponentDescription& unit)
    {
        const ui::MenuItem* found = nullptr;
        std::function<void(const ui::Menu&)> find = [&](const ui::Menu& menu) {
            for (const auto& item : menu.items()) {
                if (item->submenu())
                    find(*item->submenu());
                const auto* entry = std::any_cast<std::shared_ptr<KRVComponentWrapper>>(&item->representedObject());
                if (entry && *entry && (*entry)->component().Desc().Matches(CAComponentDescription(unit)))
                    found = item.get();
            }
        };
        find(mSheet->sourcePopup->menu());
        ASSERT_TRUE(found);
        const auto entry = std::any_cast<std::shared_ptr<KRVComponentWrapper>>(found->representedObject());
        mSheet->sourcePopup->selectItemWithObject(entry.get());
        mSheet->selectSource({});
    }
    std::int64_t UnitOutputChannels() const
    {
        std::uint32_t channels = 0;
        mSheet->au()->GetNumberChannels(korvo::au::Scope::output, 0, &channels);
        return channels;
    }

    std::unique_ptr<AddAUSourceController> mSheet;
    std::optional<int> mEnded;
};

TEST_F(AddSheetTest, AOneChannelBusListsOnlyOneChannelGeneratorsATwoChannelBusTheRestOnce)
{
    Outputs({{0}});
    Open<AddAUSourceController>();
    auto mono = Listed();
    EXPECT_NE(std::find(mono.begin(), mono.end(), "Mono Tone"), mono.end());
    EXPECT_EQ(std::find(mono.begin(), mono.end(), "Stereo Tone"), mono.end());
    EXPECT_EQ(std::find(mono.begin(), mono.end(), "Broken Tone"), mono.end());
    ui::endSheet(*mSheet->window(), ui::sheetResponse::cancel);

    mMaster.reset();
    Outputs({{0, 1}});
    Open<AddAUSourceController>();
    auto stereo = Listed();
    for (const char* name : {"Mono Tone", "Stereo Tone", "Any Tone", "Broken Tone"})
        EXPECT_EQ(std::count(stereo.begin(), stereo.end(), name), 1) << name;
    EXPECT_TRUE(mSheet->okButton->isEnabled());
    korvo::test::saveScreenshot(*mSheet->window(), "add-generator-collapsed");
}

// A sheet with no output bus to play into offers no generator: it says so,
// and neither its pop-up nor OK can be used.
TEST_F(AddSheetTest, NoGeneratorForTheBusIsSaidInThePopUp)
{
    Open<AddAUSourceController>();
    EXPECT_EQ(mSheet->sourcePopup->titleOfSelectedItem(), "No AU Generators Found");
    EXPECT_EQ(mSheet->sourcePopup->numberOfItems(), 1);
    EXPECT_FALSE(mSheet->sourcePopup->isEnabled());
    EXPECT_FALSE(mSheet->okButton->isEnabled());
    EXPECT_EQ(mSheet->au(), nullptr);
    korvo::test::saveScreenshot(*mSheet->window(), "add-generator-none");
}

// A generator with one stereo output on a one-channel bus: a fixed element is
// set to one channel, a dynamic one configured as one element of one channel;
// its single element becomes "Generator <count + 1>".
TEST_F(AddSheetTest, OutputsAreCutToTheBusAndTheOnlyTrackIsNamed)
{
    Outputs({{0}});
    mSources.auBuses = 2;
    Open<AddAUSourceController>();
    for (const auto& unit : {editortest::anyGenerator, editortest::dynamicGenerator}) {
        Choose(unit);
        EXPECT_EQ(UnitOutputChannels(), 1);
        const auto output = mSheet->editedProfile()->getOutputConfiguration();
        EXPECT_EQ(output->elements(), (std::vector<std::int64_t>{1}));
        EXPECT_EQ(mSheet->data()->typeOfDataObjectForElement(0, false), Data::kTrack);
        EXPECT_EQ(mSheet->data()->nameOfDataObjectForElement(0, false), "Generator 3");
    }
}

// A dynamic output scope whose second element cannot be read is left as it
// is: configuring it with the counts read so far would ask the unit about
// elements it was not given counts for.
TEST_F(AddSheetTest, OutputsWithAnUnreadableElementAreLeftAsTheyAre)
{
    Outputs({{0}});
    AddAUSourceController sheet;
    sheet.setMasterBus(mMaster.get());
    CAAudioUnit unit = modeltest::openUnit(editortest::unreadableGenerator);
    sheet.limitOutputsOfAU(unit);
    std::uint32_t elements = 0;
    std::uint32_t channels = 0;
    ASSERT_EQ(unit.GetElementCount(korvo::au::Scope::output, &elements), 0);
    ASSERT_EQ(unit.GetNumberChannels(korvo::au::Scope::output, 0, &channels), 0);
    EXPECT_EQ(elements, 2u);
    EXPECT_EQ(channels, 2u);
}

TEST_F(AddSheetTest, TheDetailsGrowTheSheetBelowItsTopAndHidingRestoresIt)
{
    AddAUSourceController::setRememberedDetailsShown(false);
    Outputs({{0, 1}});
    AddAUSourceController& sheet = Open<AddAUSourceController>();
    ui::Window& window = *sheet.window();
    const korvo::core::Rect collapsed = window.frame();
    EXPECT_EQ(sheet.showDetailsText->text().toStdString(), "Show Audio Unit Details");
    sheet.toggleButton->click();
    const korvo::core::Rect expanded = window.frame();
    const double editor = sheet.outputSubEditor()->editorView()->frame().size.height;
    EXPECT_EQ(expanded.size.height, collapsed.size.height + editor + 20);
    EXPECT_EQ(expanded.origin.y + expanded.size.height, collapsed.origin.y + collapsed.size.height);
    EXPECT_EQ(sheet.showDetailsText->text().toStdString(), "Hide Audio Unit Details");
    EXPECT_TRUE(AddAUSourceController::rememberedDetailsShown());
    korvo::test::saveScreenshot(window, "add-generator-expanded");
    sheet.toggleButton->click();
    EXPECT_EQ(window.frame(), collapsed);
    AddAUSourceController::setRememberedDetailsShown(false);
}

// A unit that fails to open: the alert names it, the pop-up goes back and the
// sheet keeps the unit and editors it had.
TEST_F(AddSheetTest, AUnitThatFailsToOpenLeavesTheSheetOnItsPreviousUnit)
{
    Outputs({{0, 1}});
    AddAUSourceController& sheet = Open<AddAUSourceController>();
    Choose(editortest::stereoGenerator);
    const CAAudioUnit* before = sheet.au();
    ChannelSubEditor* editor = sheet.outputSubEditor();
    const std::string title = sheet.sourcePopup->titleOfSelectedItem();
    editortest::UnitSwitches::failOpening = true;
    Choose(editortest::brokenGenerator);
    ASSERT_EQ(mAlerts.alerts.size(), 1u);
    EXPECT_EQ(mAlerts.alerts[0].message, "Korvo cannot open the audio unit \"Broken Tone\" because an error has occurred.");
    EXPECT_EQ(mAlerts.alerts[0].informativeText, "Result Code: -3000");
    EXPECT_EQ(sheet.sourcePopup->titleOfSelectedItem(), title);
    EXPECT_EQ(sheet.au(), before);
    EXPECT_EQ(sheet.outputSubEditor(), editor);
    EXPECT_EQ(sheet.editedProfile()->source()->name(), "Stereo Tone");
    sheet.okButton->click();
    EXPECT_EQ(mEnded, ui::sheetResponse::ok);
}

// --- instruments ----------------------------------------------------------------------------------

TEST_F(AddSheetTest, TheGeneralMIDIInstrumentIsPreselectedWithItsMixSendEditor)
{
    Outputs({{0, 1}});
    // With a MIDI source present the sheet starts on any source.
    korvo::midi::ClientRef client = 0;
    ASSERT_EQ(korvo::midi::createClient("add sheets test", {}, client), 0);
    korvo::midi::EndpointRef source = 0;
    ASSERT_EQ(korvo::midi::createSource(client, "add sheets keys", source), 0);
    auto& sheet = Open<AddMIDITrackController>();
    ASSERT_TRUE(sheet.au());
    EXPECT_TRUE(isGeneralMIDIInstrument(sheet.au()->Desc()));
    EXPECT_NE(dynamic_cast<DLSSubEditor*>(sheet.outputSubEditor()), nullptr);
    EXPECT_EQ(sheet.inputSubEditor(), nullptr);
    EXPECT_TRUE(sheet.okButton->isEnabled());
    EXPECT_EQ(sheet.endpointPopup->titleOfSelectedItem(), "Any MIDI Controller");
    const auto profile = sheet.musicProfile();
    ASSERT_TRUE(profile && profile->endpointProfile());
    EXPECT_TRUE(profile->endpointProfile()->isAny());
    korvo::test::saveScreenshot(*sheet.window(), "add-instrument-collapsed");
    sheet.toggleButton->click();
    korvo::test::saveScreenshot(*sheet.window(), "add-instrument-expanded");
    sheet.toggleButton->click();
    korvo::midi::disposeClient(client);
}

TEST_F(AddSheetTest, InstrumentInputsFixedBelowTheOutputsDynamicOnesStartEmpty)
{
    Outputs({{0, 1}});
    auto& sheet = Open<AddMIDITrackController>();
    Choose(editortest::stereoInputSynth);
    ChannelSubEditor* inputs = sheet.inputSubEditor();
    ASSERT_TRUE(inputs);
    EXPECT_LT(inputs->editorView()->frame().origin.y, sheet.outputSubEditor()->editorView()->frame().origin.y);
    EXPECT_EQ(sheet.data()->typeOfDataObjectForElement(0, true), Data::kNone);
    sheet.toggleButton->click();
    korvo::test::saveScreenshot(*sheet.window(), "add-instrument-with-inputs");
    sheet.toggleButton->click();

    Choose(editortest::dynamicInputSynth);
    std::uint32_t elements = 99;
    ASSERT_EQ(sheet.au()->GetElementCount(korvo::au::Scope::input, &elements), 0);
    EXPECT_EQ(elements, 0u);
    auto* variable = dynamic_cast<VariableAUChannelSubEditor*>(sheet.inputSubEditor());
    ASSERT_TRUE(variable);
    EXPECT_EQ(sheet.musicProfile()->getInputConfiguration()->numElements(), 0);
    EXPECT_FALSE(sheet.data()->hasInputData());
    // Its first input takes a count the rule allows, fed from device channel 1 on.
    variable->addTrackButton->click();
    EXPECT_EQ(sheet.musicProfile()->getInputConfiguration()->elements(), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(sheet.data()->typeOfDataObjectForElement(0, true), Data::kAudioInput);
    AddAUSourceController::setRememberedDetailsShown(false);
}

TEST_F(AddSheetTest, TheMIDISourcePopUpKeepsNoneAcrossARefill)
{
    Outputs({{0, 1}});
    auto& sheet = Open<AddMIDITrackController>();
    sheet.endpointPopup->selectItemAtIndex(0);
    sheet.selectEndpoint({});
    EXPECT_FALSE(sheet.musicProfile()->endpointProfile());
    korvo::app::NotificationCenter::defaultCenter().post(ui::PopUpButton::willPopUpNotification, sheet.endpointPopup);
    EXPECT_EQ(sheet.endpointPopup->indexOfSelectedItem(), 0);
}

TEST_F(AddSheetTest, ClosingTheInstrumentSheetWithDetailsShownHidesThemNextTime)
{
    Outputs({{0, 1}});
    auto& sheet = Open<AddMIDITrackController>();
    sheet.toggleButton->click();
    EXPECT_TRUE(AddAUSourceController::rememberedDetailsShown());
    ui::endSheet(*sheet.window(), ui::sheetResponse::cancel);
    mSheet.reset();
    EXPECT_FALSE(AddAUSourceController::rememberedDetailsShown());
    auto& next = Open<AddAUSourceController>();
    EXPECT_FALSE(next.detailsShown());
}

// While the instruments are still being scanned the sheet waits, OK disabled;
// the scan's end fills it.
TEST_F(AddSheetTest, InstrumentsStillLoadingKeepOKDisabledUntilTheScanEnds)
{
    Outputs({{0, 1}});
    editortest::EditorCatalogue threaded(true);
    mSheet = std::make_unique<AddMIDITrackController>();
    auto& sheet = dynamic_cast<AddMIDITrackController&>(*mSheet);
    sheet.setMasterBus(mMaster.get());
    // Loading the sheet starts the scan on the catalogue's thread; its end
    // reaches the main loop only when that runs.
    ASSERT_TRUE(ui::beginSheet(*sheet.window(), *mParent, [this](int code) { mEnded = code; }));
    EXPECT_TRUE(sheet.isLoadingInstruments());
    EXPECT_EQ(sheet.sourcePopup->titleOfSelectedItem(), "Loading\u2026");
    EXPECT_FALSE(sheet.sourcePopup->isEnabled());
    EXPECT_FALSE(sheet.okButton->isEnabled());
    korvo::test::saveScreenshot(*sheet.window(), "add-instrument-loading");
    QElapsedTimer waited;
    waited.start();
    while (sheet.isLoadingInstruments() && waited.elapsed() < 20000)
        Settle(1);
    EXPECT_FALSE(sheet.isLoadingInstruments());
    Settle();
    EXPECT_TRUE(sheet.okButton->isEnabled());
    ASSERT_TRUE(sheet.au());
    EXPECT_TRUE(isGeneralMIDIInstrument(sheet.au()->Desc()));
}

} // namespace
