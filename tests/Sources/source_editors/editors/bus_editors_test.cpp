// The generator and instrument bus editors, opened from the bus views of a
// console over buses of the virtual device: the data read from a running
// source, where the sub-editors go (instruments without inputs, with inputs,
// the General MIDI instrument), the MIDI source applied at once and put back
// by Cancel, and a bus without a unit that leaves nothing stale behind.

#include "Sources/source_editors/editors/AUSourceEditor.h"

#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Sections/StripInspectorManager.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "Sources/source_editors/editors/AUChannelSubEditors.h"
#include "Sources/source_editors/editors/SetupEditors.h"
#include "engine/CAEAUSource.h"
#include "engine/UnitConnectionInfo.h"
#include "platform/midi/Midi.h"
#include "platform/ui/Modal.h"
#include "platform/ui/PopUpButton.h"
#include "support/EditorTestSupport.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace {

namespace ui = korvo::ui;
using Data = AUConfigurationData;
using Kind = SourceBusEditor::Kind;

class BusEditorTest : public editortest::EditorSession {
protected:
    void SetUp() override
    {
        EditorSession::SetUp();
        installSetupEditors();
        KRVSourceBusViews::registerClasses();
        MakeOutput();
        mConsole = new MixerView(korvo::core::Rect{{0, 0}, {900, 560}}, mParent->contentView());
        mConsole->setSkin(KRVSkin::defaultSkin());
    }
    void TearDown() override
    {
        if (ui::Window* sheet = ui::attachedSheet(*mParent))
            ui::endSheet(*sheet, ui::sheetResponse::cancel);
        delete mConsole;
        for (Kind kind : {Kind::audio, Kind::generator, Kind::instrument, Kind::sideChain}) {
            SourceBusEditor::releaseShared(kind);
            SourceBusEditor::setFactory(kind, nullptr);
        }
        Settle();
        EditorSession::TearDown();
    }

    // The bus in the console with its sheet open; the sheet's editor.
    template <class Editor>
    Editor& Open(const std::shared_ptr<InputBus>& bus, Kind kind)
    {
        mBuses.push_back(bus);
        mConsole->addViewWithInputBus(bus.get());
        KRVBusView* view = mConsole->viewForBus(bus.get());
        EXPECT_TRUE(view);
        view->invokeEditor(view);
        return dynamic_cast<Editor&>(*SourceBusEditor::shared(kind));
    }
    std::shared_ptr<MidiInputBus> Instrument(const korvo::au::ComponentDescription& unit, std::vector<std::int64_t> outputs)
    {
        auto profile = InstrumentProfile(unit, std::move(outputs));
        profile->setEndpointProfile(nullptr);
        auto data = Data::init();
        for (std::int64_t e = 0; e < profile->getOutputConfiguration()->numElements(); ++e)
            data->setTypeOfDataObject(Data::kTrack, e, false);
        korvo::Status status = -1;
        auto bus = MidiInputBus::initWithDeviceProfile(*profile, *data, mMaster.get(), &status);
        EXPECT_EQ(status, 0);
        if (bus)
            bus->setDocument(&mSources);
        return bus;
    }

    MixerView* mConsole = nullptr;
};

// A generator whose second output feeds a track and whose first feeds none.
TEST_F(BusEditorTest, TheGeneratorSheetReadsWhatTheSourceFeeds)
{
    auto data = Data::init();
    data->setTypeOfDataObject(Data::kNone, 0, false);
    data->setTypeOfDataObject(Data::kTrack, 1, false);
    data->setDataObjectName("Foo", 1, false);
    korvo::Status status = -1;
    auto bus = AUInputBus::initWithProfile(*GeneratorProfile(modeltest::twoStereoOutputs), *data, mMaster.get(), &status);
    ASSERT_EQ(status, 0);
    bus->setDocument(&mSources);
    auto& editor = Open<AUSourceEditor>(bus, Kind::generator);
    const auto read = editor.data();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->typeOfDataObjectForElement(0, false), Data::kNone);
    EXPECT_EQ(read->typeOfDataObjectForElement(1, false), Data::kTrack);
    EXPECT_EQ(read->nameOfDataObjectForElement(1, false), "Foo");
    ASSERT_TRUE(editor.outputSubEditor());
    EXPECT_EQ(editor.outputSubEditor()->editorView()->frame().origin, (korvo::core::Point{25, 10}));
    EXPECT_EQ(editor.userString(), "Foo");
    korvo::test::saveScreenshot(*editor.window(), "generator-bus-sheet");
    editor.cancelButton->click();
}

TEST_F(BusEditorTest, InstrumentSheetsPlaceTheirEditorsByTheInputs)
{
    auto plain = Instrument(editortest::outputOnlySynth, {2});
    ASSERT_TRUE(plain);
    auto& first = Open<MIDIDeviceEditor>(plain, Kind::instrument);
    EXPECT_EQ(first.inputSubEditor(), nullptr);
    EXPECT_EQ(first.outputSubEditor()->editorView()->frame().origin, (korvo::core::Point{25, 10}));
    first.cancelButton->click();
    Settle();

    auto withInputs = Instrument(editortest::stereoInputSynth, {2});
    ASSERT_TRUE(withInputs);
    auto& second = Open<MIDIDeviceEditor>(withInputs, Kind::instrument);
    ASSERT_TRUE(second.inputSubEditor());
    const double inHeight = second.inputSubEditor()->editorView()->frame().size.height;
    EXPECT_EQ(second.inputSubEditor()->editorView()->frame().origin, (korvo::core::Point{25, 10}));
    EXPECT_EQ(second.outputSubEditor()->editorView()->frame().origin, (korvo::core::Point{25, 10 + inHeight + 8}));
    EXPECT_EQ(second.data()->typeOfDataObjectForElement(0, true), Data::kNone);
    korvo::test::saveScreenshot(*second.window(), "instrument-bus-sheet-with-inputs");
    second.cancelButton->click();
    Settle();

    auto generalMIDI = Instrument(modeltest::generalMIDI, {2});
    ASSERT_TRUE(generalMIDI);
    auto& third = Open<MIDIDeviceEditor>(generalMIDI, Kind::instrument);
    EXPECT_NE(dynamic_cast<DLSSubEditor*>(third.outputSubEditor()), nullptr);
    EXPECT_EQ(third.inputSubEditor(), nullptr);
    korvo::test::saveScreenshot(*third.window(), "instrument-bus-sheet-general-midi");
    third.cancelButton->click();
}

// A dynamic-input instrument whose input element 0 is fed from the device:
// one connection. (The key standing for the profile among the element
// indexes once read as element 0 and connected it a second time.)
TEST_F(BusEditorTest, InputElementZeroIsConnectedOnce)
{
    auto profile = InstrumentProfile(editortest::dynamicInputSynth, {2});
    auto inputs = AUChannelConfigurationProfile::initWithAudioUnit(modeltest::openUnit(editortest::dynamicInputSynth),
                                                                   true);
    ASSERT_TRUE(inputs->isDynamic());
    profile->setInputConfiguration(inputs);
    auto data = Data::init();
    data->setTypeOfDataObject(Data::kTrack, 0, false);
    data->setProfile(inputs);
    data->setDataObjectStartChannel(0, 2, 0, true);
    korvo::Status status = -1;
    auto bus = MidiInputBus::initWithDeviceProfile(*profile, *data, mMaster.get(), &status);
    ASSERT_EQ(status, 0);
    bus->setDocument(&mSources);
    mBuses.push_back(bus);
    auto read = MIDIDeviceEditor::priv_createDataForBus(*bus, inputs.get(), profile->getOutputConfiguration().get());
    EXPECT_EQ(read->typeOfDataObjectForElement(0, true), Data::kAudioInput);
    EXPECT_EQ(read->startChannelOfDataObjectForElement(0, true), 0);
    EXPECT_EQ(read->numChannelsOfDataObjectForElement(0, true), 2);
    UnitConnectionInfo* info = nullptr;
    ASSERT_EQ(bus->auSource()->GetInputConnections(&info), 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->GetCount(), 1u);
    delete info;
}

// "Any MIDI Controller" reaches the bus before OK; Cancel puts the bus back
// on the source it had when the sheet opened.
TEST_F(BusEditorTest, TheMIDISourceChangesAtOnceAndCancelPutsItBack)
{
    // A source present, so that the pop-up lists "Any MIDI Controller" as chosen.
    korvo::midi::ClientRef client = 0;
    ASSERT_EQ(korvo::midi::createClient("bus editors test", {}, client), 0);
    korvo::midi::EndpointRef source = 0;
    ASSERT_EQ(korvo::midi::createSource(client, "bus editors keys", source), 0);
    auto bus = Instrument(modeltest::generalMIDI, {2});
    ASSERT_TRUE(bus);
    ASSERT_TRUE(bus->endpointIsNone());
    auto& editor = Open<MIDIDeviceEditor>(bus, Kind::instrument);
    EXPECT_EQ(editor.midiSourcePopup->titleOfSelectedItem(), "None");
    editor.midiSourcePopup->selectItemAtIndex(2);
    editor.selectInputSource({});
    EXPECT_TRUE(bus->endpointIsAny());
    EXPECT_EQ(editor.previousEndpointIndex(), 2) << "the sheet follows the bus's change";
    editor.cancelButton->click();
    EXPECT_TRUE(bus->endpointIsNone());
    EXPECT_FALSE(bus->endpointIsAny());
    korvo::midi::disposeClient(client);
}

// The instrument sheet's MIDI Editor button opens a further inspector of the
// bus's first track and its unit on the MIDI editor view.
TEST_F(BusEditorTest, TheMIDIEditorButtonOpensAnInspectorOnTheMIDIEditor)
{
    struct Call {
        Track* track;
        CAAudioUnit* unit;
        bool createNew;
        std::string view;
    };
    struct RecordingManager : StripInspectorManager {
        explicit RecordingManager(std::vector<Call>& log) : calls(log) {}
        void showInspectorForTrack(Track& track, CAAudioUnit& unit, bool createNew, const std::string& view) override
        {
            calls.push_back({&track, &unit, createNew, view});
        }
        void setCurrentInspector(const std::any&) override {}
        std::vector<Call>& calls;
    };
    std::vector<Call> calls;
    setStripInspectorManagerFactory([&calls] { return std::make_shared<RecordingManager>(calls); });
    struct Uninstall {
        ~Uninstall() { setStripInspectorManagerFactory(nullptr); }
    } uninstall;
    auto bus = Instrument(editortest::outputOnlySynth, {2});
    ASSERT_TRUE(bus);
    auto& editor = Open<MIDIDeviceEditor>(bus, Kind::instrument);
    ASSERT_TRUE(editor.showParamsButton);
    editor.showParamsButton->click();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].track, bus->inputTrackAtIndex(0).get());
    EXPECT_EQ(calls[0].unit, bus->inputTrackAtIndex(0)->getAURef());
    EXPECT_TRUE(calls[0].createNew);
    EXPECT_EQ(calls[0].view, "MIDI Editor");
    editor.cancelButton->click();
}

// A bus whose unit is not in the session's graph shows its name and colour
// only; nothing of the bus shown before may be applied to it.
TEST_F(BusEditorTest, ABusWithoutAUnitLeavesNoStaleDataBehind)
{
    auto tracks = Data::init();
    tracks->setTypeOfDataObject(Data::kTrack, 0, false);
    auto generator = AUInputBus::initWithProfile(*GeneratorProfile(modeltest::twoStereoOutputs), *tracks,
                                                 mMaster.get());
    ASSERT_TRUE(generator);
    generator->setDocument(&mSources);
    auto& editor = Open<AUSourceEditor>(generator, Kind::generator);
    EXPECT_TRUE(editor.data());
    editor.cancelButton->click();
    Settle();

    auto empty = std::make_shared<AUInputBus>(mMaster.get());
    empty->setDocument(&mSources);
    auto view = std::make_shared<KRVAUBusView>(korvo::core::Rect{{0, 0}, {80, 400}}, empty.get(), 3, mConsole);
    editor.displayDataForView(*view);
    EXPECT_FALSE(editor.data());
    EXPECT_FALSE(editor.editedSourceProfile());
    EXPECT_FALSE(editor.outputSubEditor());
}

// The shared sheet controllers outlive the documents (the device input sheet
// of a new audio track is kept for its next use): left to the program's static
// destruction, their windows went after the application and the windows'
// registry, a use of freed memory at every such exit. The program's end
// releases them while both live.
TEST_F(BusEditorTest, SharedSheetsGoAtTheProgramsEndWhileTheApplicationLives)
{
    std::vector<QPointer<QWidget>> windows;
    for (Kind kind : {Kind::audio, Kind::generator, Kind::instrument, Kind::sideChain}) {
        SourceBusEditor* editor = SourceBusEditor::shared(kind);
        ASSERT_NE(editor, nullptr);
        ASSERT_NE(editor->window(), nullptr);
        windows.emplace_back(editor->window());
    }
    SourceBusEditor::releaseEveryShared();
    for (Kind kind : {Kind::audio, Kind::generator, Kind::instrument, Kind::sideChain})
        EXPECT_FALSE(SourceBusEditor::hasShared(kind));
    for (const QPointer<QWidget>& window : windows)
        EXPECT_TRUE(window.isNull());
}

} // namespace
