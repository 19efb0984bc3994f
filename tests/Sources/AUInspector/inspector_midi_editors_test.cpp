// The MIDI editors hosted in the inspector, on documents of the virtual
// device: an instrument's MIDI editor edits its bus's thru record, with the
// MIDI-thru library in the drawer saving and recalling that record; a music
// effect's editor routes the unit in the engine's controller list.
#include "support/InspectorSession.h"

#include "Sources/AUInspector/AUPresetManager.h"
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/ChannelMatrix.h"
#include "Sources/AUInspector/ThruPresetManager.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/DataObjects/Track.h"
#include "engine/CAEMIDIControllerList.h"
#include "platform/app/RunLoop.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "tests/Sources/AUInspector/HostedEditors/support/MappingUnits.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <gtest/gtest.h>

#include <filesystem>

using namespace korvo;
using inspectortest::InspectorSession;

namespace {

namespace midi = korvo::midi;

class UiInspectorMIDIEditors : public InspectorSession {
protected:
    void SetUp() override
    {
        InspectorSession::SetUp();
        testunits::registerTestUnits();
        hostedtest::registerUnits();
    }
    void TearDown() override
    {
        CloseAllInspectors();
        mInstrument.reset();
        InspectorSession::TearDown();
    }
    // An instrument bus of one stereo track in the document, played by any source.
    Track& AddInstrument()
    {
        Status status = -1;
        mInstrument = MidiInputBus::initWithDeviceProfile(*InstrumentProfile(testunits::instrument, {2}),
                                                         mDocument->firstMasterBus(), true, &status);
        EXPECT_EQ(status, 0);
        mDocument->addInputBus(mInstrument);
        return *mInstrument->trackAtIndex(0);
    }
    // The on-screen part of a widget inside the inspector window, as drawn.
    static QImage Drawn(AUInspector& inspector, QWidget& part)
    {
        QApplication::processEvents();
        const QImage window = test::render(*inspector.window());
        const QPoint at = part.mapTo(inspector.window(), QPoint(0, 0));
        return window.copy(QRect(at, part.size()));
    }
    // The channel buttons of a hosted editor's view.
    static ChannelMatrix* Channels(QWidget& view)
    {
        for (QWidget* w : view.findChildren<QWidget*>())
            if (auto* matrix = dynamic_cast<ChannelMatrix*>(w))
                return matrix;
        return nullptr;
    }
    static void Choose(AUInspector& inspector, const std::string& view)
    {
        ASSERT_NE(inspector.mTBIAUViewView->itemWithTitle(view), nullptr) << view;
        inspector.mTBIAUViewView->selectItemWithTitle(view);
        inspector.iaViewForEffectPopUpChanged({});
    }
    static void ChoosePresetEntry(AUInspector& inspector, const std::string& title)
    {
        inspector.mTBIPresetView->selectItemWithTitle(title);
        inspector.iaPresetPopUpChanged({});
    }

    std::shared_ptr<MidiInputBus> mInstrument;
};

TEST_F(UiInspectorMIDIEditors, AnInstrumentsMIDIEditorEditsItsBusAndItsDrawerSavesAndRecallsThruSettings)
{
    MakeDocument();
    Track& track = AddInstrument();
    const CAAudioUnit* unit = static_cast<InputTrack&>(track).getAURef();
    ASSERT_TRUE(unit);
    AUInspector inspector;
    inspector.setCurrentTrack(&track, unit, std::nullopt);
    ASSERT_NE(inspector.shownGenericView(), nullptr);
    Choose(inspector, "MIDI Editor");

    // The editor is what the window shows, with the bus's record, and the
    // drawer holds the MIDI-thru library.
    ui::View* shown = inspector.shownView();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(inspector.scrollView()->widget(), shown);
    auto* channels = Channels(*shown);
    ASSERT_NE(channels, nullptr);
    EXPECT_TRUE(channels->isVisible());
    EXPECT_GE(inspector.window()->frame().size.width, shown->frame().size.width);
    auto* thru = dynamic_cast<ThruPresetManager*>(inspector.currentPresetManager());
    ASSERT_NE(thru, nullptr);
    EXPECT_EQ(inspector.uiPresetManagerScrollView->widget(), thru);
    EXPECT_EQ(inspector.mTBIPresetView->titleOfSelectedItem(), "< none >");
    // A new instrument listens on channel 1 alone.
    EXPECT_EQ(channels->selectedColumns(), (std::vector<int>{0}));
    EXPECT_EQ(mInstrument->thruParams()->channelMap[4], midi::ThruParams::channelFiltered);

    // Channel 5 switched on in the editor: drawn so and sent to the bus.
    const QImage before = Drawn(inspector, *channels->cell(4));
    channels->cell(4)->click();
    EXPECT_EQ(mInstrument->thruParams()->channelMap[4], 4);
    EXPECT_NE(Drawn(inspector, *channels->cell(4)), before);
    test::saveScreenshot(*inspector.window(), "inspector-midi-editor");

    // Saved through the save sheet into the user library...
    ChoosePresetEntry(inspector, "Show Presets");
    EXPECT_EQ(inspector.uiPresetDrawer->state(), ui::Drawer::State::open);
    ChoosePresetEntry(inspector, "Save Preset As...");
    inspector.uiPresetNameField->setText("Channels One And Five");
    inspector.uiPresetLocationMatrix->button(0)->setChecked(true);
    inspector.iaSavePresetOKPressed({});
    EXPECT_TRUE(std::filesystem::exists(mSettings / "user" / "MIDI Thru" / "Channels One And Five.midithru"));

    // ... and recalled from the drawer after a further change.
    channels->cell(4)->click();
    channels->cell(0)->click();
    EXPECT_EQ(mInstrument->thruParams()->channelMap[0], midi::ThruParams::channelFiltered);
    int user = -1;
    for (int r = 0; r < thru->numberOfRows(); ++r)
        if (thru->titleOfItem(thru->itemAtRow(r)) == "User")
            user = r;
    ASSERT_GE(user, 0);
    thru->expandItem(thru->itemAtRow(user));
    int saved = -1;
    for (int r = 0; r < thru->numberOfRows(); ++r)
        if (thru->titleOfItem(thru->itemAtRow(r)) == "Channels One And Five")
            saved = r;
    ASSERT_GE(saved, 0);
    thru->selectRow(saved);
    thru->activateSelectedRow();
    EXPECT_EQ(mInstrument->thruParams()->channelMap[0], 0);
    EXPECT_EQ(mInstrument->thruParams()->channelMap[4], 4);
    EXPECT_EQ(channels->selectedColumns(), (std::vector<int>{0, 4}));
    EXPECT_EQ(inspector.mTBIPresetView->titleOfSelectedItem(), "Channels One And Five");
    QApplication::processEvents();
    test::saveScreenshot(*inspector.window(), "inspector-midi-editor-thru-drawer");

    // Back to the generic view: the unit-preset library returns to the drawer.
    Choose(inspector, "Generic View");
    EXPECT_EQ(inspector.currentPresetManager(), inspector.presetManager());
    EXPECT_EQ(inspector.uiPresetManagerScrollView->widget(), inspector.presetManager());
    // And the editor again, on the same bus.
    Choose(inspector, "MIDI Editor");
    EXPECT_EQ(inspector.shownView(), shown);
    EXPECT_EQ(channels->selectedColumns(), (std::vector<int>{0, 4}));
    inspector.window()->performClose();
}

// Saving MIDI-thru settings through the sheet left the preset pop-up at
// "< none >" where a unit's saved preset is named: the pop-up names the
// settings saved, and a settings file of no name loaded shows "< none >".
TEST_F(UiInspectorMIDIEditors, SavingThruSettingsLeftThePresetMenuAtNone)
{
    MakeDocument();
    Track& track = AddInstrument();
    AUInspector inspector;
    inspector.setCurrentTrack(&track, static_cast<InputTrack&>(track).getAURef(), std::nullopt);
    Choose(inspector, "MIDI Editor");
    auto* thru = dynamic_cast<ThruPresetManager*>(inspector.currentPresetManager());
    ASSERT_NE(thru, nullptr);
    EXPECT_EQ(inspector.mTBIPresetView->titleOfSelectedItem(), "< none >");
    ChoosePresetEntry(inspector, "Show Presets");

    ChoosePresetEntry(inspector, "Save Preset As...");
    inspector.uiPresetNameField->setText("Upper Zone");
    inspector.uiPresetLocationMatrix->button(0)->setChecked(true);
    inspector.iaSavePresetOKPressed({});
    const std::filesystem::path library = mSettings / "user" / "MIDI Thru";
    ASSERT_TRUE(std::filesystem::exists(library / "Upper Zone.midithru"));
    EXPECT_EQ(inspector.mTBIPresetView->titleOfSelectedItem(), "Upper Zone");
    QApplication::processEvents();
    test::saveScreenshot(*inspector.window(), "inspector-midi-editor-thru-saved");

    // The same settings under an empty stored name, loaded from the drawer.
    const auto saved = korvo::core::valueCast<korvo::core::Dictionary>(
        korvo::core::readPropertyListFile(library / "Upper Zone.midithru"));
    ASSERT_TRUE(saved);
    auto unnamed = saved->mutableCopy();
    unnamed->set("name", korvo::core::String::create(""));
    ASSERT_TRUE(korvo::core::writePropertyListFile(library / "Blank.midithru", *unnamed));
    thru->rescanFiles();
    int user = -1;
    for (int r = 0; r < thru->numberOfRows(); ++r)
        if (thru->titleOfItem(thru->itemAtRow(r)) == "User")
            user = r;
    ASSERT_GE(user, 0);
    thru->expandItem(thru->itemAtRow(user));
    int blank = -1;
    for (int r = user + 1; r < thru->numberOfRows(); ++r)
        if (thru->titleOfItem(thru->itemAtRow(r)).empty())
            blank = r;
    ASSERT_GE(blank, 0);
    thru->selectRow(blank);
    thru->activateSelectedRow();
    EXPECT_EQ(inspector.mTBIPresetView->titleOfSelectedItem(), "< none >");
    inspector.window()->performClose();
}

// MIDI-thru settings are saved into the library's root whatever row is
// selected, but the sheet asked whether the name was taken in the selected
// folder: a file of that name in the root was replaced without a question.
TEST_F(UiInspectorMIDIEditors, SavingThruSettingsWithAFolderSelectedAsksAboutTheFileItReplaces)
{
    MakeDocument();
    Track& track = AddInstrument();
    AUInspector inspector;
    inspector.setCurrentTrack(&track, static_cast<InputTrack&>(track).getAURef(), std::nullopt);
    Choose(inspector, "MIDI Editor");
    auto* thru = dynamic_cast<ThruPresetManager*>(inspector.currentPresetManager());
    ASSERT_NE(thru, nullptr);
    test::ScriptedPresenter presenter;
    const std::filesystem::path library = mSettings / "user" / "MIDI Thru";
    ChoosePresetEntry(inspector, "Show Presets");
    auto save = [&](const std::string& name) {
        ChoosePresetEntry(inspector, "Save Preset As...");
        inspector.uiPresetNameField->setText(QString::fromStdString(name));
        inspector.iaSavePresetOKPressed({});
    };
    inspector.uiPresetLocationMatrix->button(0)->setChecked(true); // the user's library
    save("Bass");
    const std::string saved = documenttest::readText(library / "Bass.midithru");
    std::filesystem::create_directories(library / "Live");
    thru->rescanFiles();
    const auto rowTitled = [&](const std::string& title) {
        for (int r = 0; r < thru->numberOfRows(); ++r)
            if (thru->titleOfItem(thru->itemAtRow(r)) == title)
                return r;
        return -1;
    };
    ASSERT_GE(rowTitled("User"), 0);
    thru->expandItem(thru->itemAtRow(rowTitled("User")));
    ASSERT_GE(rowTitled("Live"), 0);
    thru->selectRow(rowTitled("Live"));
    Channels(*inspector.shownView())->cell(4)->click();

    presenter.answerAlert(ui::alertResponse::firstButton); // "No"
    save("Bass");
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].messageText, "Replace File?");
    EXPECT_EQ(documenttest::readText(library / "Bass.midithru"), saved);
    EXPECT_FALSE(std::filesystem::exists(library / "Live" / "Bass.midithru"));
    presenter.answerAlert(ui::alertResponse::secondButton); // "Yes"
    save("Bass");
    EXPECT_EQ(presenter.alerts().size(), 2u);
    EXPECT_NE(documenttest::readText(library / "Bass.midithru"), saved);
    EXPECT_EQ(presenter.unscripted(), 0);
    inspector.window()->performClose();
}

TEST_F(UiInspectorMIDIEditors, TheMIDIEditorViewNameOpensAnInstrumentsInspectorOnItsEditor)
{
    MakeDocument();
    Track& track = AddInstrument();
    auto* unit = const_cast<CAAudioUnit*>(static_cast<InputTrack&>(track).getAURef());
    ASSERT_TRUE(unit);
    mManagers.push_back(std::make_shared<KRVInspectorManager>());
    mManagers.back()->showInspectorForTrack(track, *unit, true, "MIDI Editor");
    AUInspector* inspector = mManagers.back()->currentInspector();
    ASSERT_NE(inspector, nullptr);
    app::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(inspector->mTBIAUViewView->titleOfSelectedItem(), "MIDI Editor");
    ASSERT_NE(inspector->shownView(), nullptr);
    EXPECT_NE(Channels(*inspector->shownView()), nullptr);
    EXPECT_NE(dynamic_cast<ThruPresetManager*>(inspector->currentPresetManager()), nullptr);
}

TEST_F(UiInspectorMIDIEditors, AMusicEffectsInspectorShowsItsMIDIEffectEditor)
{
    MakeDocument();
    CAAudioUnit& effect = Insert(hostedtest::musicEffect);
    AUInspector& inspector = Show(effect);
    Choose(inspector, "MIDI Effect Editor");
    ui::View* shown = inspector.shownView();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(inspector.scrollView()->widget(), shown);
    auto* channels = Channels(*shown);
    ASSERT_NE(channels, nullptr);
    EXPECT_TRUE(channels->isVisible());
    // The unit-preset library stays in the drawer.
    EXPECT_EQ(inspector.currentPresetManager(), inspector.presetManager());

    // A new effect listens to no source on channel 1; a further channel
    // chosen in the hosted editor reaches the controller list.
    const korvo::au::Unit* unit = effect.GetAudioUnit();
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    EXPECT_TRUE(list.IsUnitOnNoSourceChannel(const_cast<korvo::au::Unit*>(unit), 0));
    const QImage before = Drawn(inspector, *channels->cell(6));
    channels->cell(6)->click();
    EXPECT_TRUE(list.IsUnitOnNoSourceChannel(const_cast<korvo::au::Unit*>(unit), 6));
    EXPECT_NE(Drawn(inspector, *channels->cell(6)), before);
    test::saveScreenshot(*inspector.window(), "inspector-midi-effect-editor");
}

} // namespace
