// The inspector with its document on the virtual device: saved and reopened
// inspectors, following the console, and edits heard in the rendered output
// (the generic editor, presets, the built-in panner, a plug-in's own editor).
#include "support/InspectorSession.h"

#include "Sources/AUInspector/AUPresetManager.h"
#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Controls/MixerTextButton.h"
#include "Sources/MixerView/Sections/StripInspectorManager.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "engine/CAEAUSource.h"
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "Sources/Model/DataObjects/Track.h"
#include "generic_panner_view/KorvoPannerView.h"
#include "platform/app/RunLoop.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/GenericView.h"
#include "platform/ui/UnitEditorView.h"
#include "platform/ui/Window.h"
#include "platform/units/Panner.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/ui/Xvfb.h"
#include "tests/support/units/TestUnits.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <set>

using namespace korvo;
using namespace korvo::au;
using inspectortest::InspectorSession;
using core::Array;
using core::Boolean;
using core::MutableDictionary;
using core::Number;
using core::String;

namespace {

constexpr const char* mdaOverdrive = "http://drobilla.net/plugins/mda/Overdrive";
constexpr const char* x42LimiterStereo = "http://gareus.org/oss/lv2/dpl#stereo";

core::Ref<MutableDictionary> savedInspector(std::int64_t level, std::int64_t bus, std::int64_t track,
                                            std::int64_t effect, bool bypassed = false)
{
    auto d = MutableDictionary::create();
    d->set("kAUInspectorStateKey_WindowRect", String::create("{{100, 100}, {400, 300}}"));
    d->set("kAUInspectorStateKey_WindowLevel", Number::fromSInt64(level));
    d->set("kAUInspectorStateKey_BusType", String::create("kBusType_Input"));
    d->set("kAUInspectorStateKey_BusIndex", Number::fromSInt64(bus));
    d->set("kAUInspectorStateKey_TrackIndex", Number::fromSInt64(track));
    d->set("kAUInspectorStateKey_EffectIndex", Number::fromSInt64(effect));
    d->set("kAUInspectorStateKey_Bypassed", Boolean::create(bypassed));
    return d;
}

core::Ref<MutableDictionary> userData(std::vector<core::Ref<MutableDictionary>> entries)
{
    auto list = core::MutableArray::create();
    for (auto& e : entries)
        list->append(e);
    auto data = MutableDictionary::create();
    data->set("kAUInspectorListKey", list);
    return data;
}

// The inspectors reopened, in the order they were opened, by their unit.
class OpenedLog {
public:
    OpenedLog()
        : observation_(app::NotificationCenter::defaultCenter().observe(
              kInspectorWindowOpenedNotification, nullptr, [this](const app::Notification& n) {
                  const auto* effect = n.userInfo ? n.userInfo->get<Number>("effect") : nullptr;
                  const auto* inspector = n.userInfo ? n.userInfo->get<Number>("inspector") : nullptr;
                  units.push_back(reinterpret_cast<Unit*>(std::uintptr_t(effect ? effect->uint64() : 0)));
                  inspectors.push_back(reinterpret_cast<AUInspector*>(std::uintptr_t(inspector ? inspector->uint64() : 0)));
              }))
    {
    }
    std::vector<Unit*> units;
    std::vector<AUInspector*> inspectors;

private:
    app::NotificationCenter::Observation observation_;
};

class UiInspectorDocument : public InspectorSession {
protected:
    void SetUp() override
    {
        InspectorSession::SetUp();
        testunits::registerTestUnits();
    }
    // The generator's place among the document's input buses (the last one).
    std::int64_t GeneratorBusIndex() const { return mDocument->data().inputBusCount() - 1; }
};

} // namespace

TEST_F(UiInspectorDocument, InspectorsSavedAtWindowPositions205ReopenAs520)
{
    MakeDocument();
    // (A handle is kept by the strip; the unit instance is what stays put.)
    Unit* units[3];
    for (Unit*& unit : units)
        unit = Insert(testunits::gain).GetAudioUnit();
    OpenedLog opened;
    const std::int64_t bus = GeneratorBusIndex();
    const auto saved =
        userData({savedInspector(2, bus, 0, 0), savedInspector(0, bus, 0, 1), savedInspector(5, bus, 0, 2)});
    AUInspector::restoreInstancesFromDictionary(saved.get(), mDocument->data());
    ASSERT_EQ(opened.units.size(), 3u);
    EXPECT_EQ(opened.units, (std::vector<Unit*>{units[2], units[0], units[1]}));
    // The one saved in front is in front.
    EXPECT_EQ(ui::Window::orderedWindows().front(), opened.inspectors.back()->window());

    // A strip takes a reopened inspector into a manager.
    auto manager = std::make_shared<KRVInspectorManager>();
    const auto address = Number::fromUInt64(std::uintptr_t(opened.inspectors.front()));
    manager->setCurrentInspector(std::any(static_cast<core::Value*>(address.get())));
    EXPECT_EQ(manager->currentInspector(), opened.inspectors.front());
    manager->currentInspector()->window()->performClose();
}

TEST_F(UiInspectorDocument, IndicesThatNoLongerFitAreClampedAndCarryNoSavedBypass)
{
    MakeDocument();
    Insert(testunits::gain);
    Insert(units::Panner::componentDescription);
    Unit* state = Insert(testunits::stateful).GetAudioUnit();
    OpenedLog opened;
    // Bus 7 does not exist (the last input bus, the generator); slot 9 neither (the last one).
    AUInspector::restoreInstancesFromDictionary(userData({savedInspector(0, 7, 0, 9, true)}).get(), mDocument->data());
    ASSERT_EQ(opened.units.size(), 1u);
    EXPECT_EQ(opened.units[0], state);
    std::uint32_t bypassed = 0;
    ASSERT_EQ(state->get(property::bypassEffect, Scope::global, 0, bypassed), status::ok);
    EXPECT_EQ(bypassed, 0u);

    // A source index on an output track: no unit, the empty inspector.
    auto entry = savedInspector(0, 0, 0, -1);
    entry->set("kAUInspectorStateKey_BusType", String::create("kBusType_Output"));
    AUInspector::restoreInstancesFromDictionary(userData({entry}).get(), mDocument->data());
    ASSERT_EQ(opened.units.size(), 2u);
    EXPECT_EQ(opened.units[1], nullptr);
    EXPECT_EQ(opened.inspectors[1]->currentAU(), nullptr);
}

// A source index (-1) saved on a device-input track (a hand-edited document)
// reopened an inspector of the engine's device-input mixer, an internal unit,
// under the title of the track's first insert: its volume could be changed,
// and was lost at the next opening. A device-input track has no source unit
// to inspect: the inspector opens empty, as on an output track.
TEST_F(UiInspectorDocument, ASourceIndexOnADeviceInputTrackOpensNoEngineMixer)
{
    MakeDocument();
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    inputs->removeTracksForInput(true);
    ASSERT_TRUE(inputs->addTrackWithNumChannels(2, true));
    auto audio = AudioInputBus::initWithDeviceProfile(*inputs, 0, mDocument->firstMasterBus());
    ASSERT_TRUE(audio && audio->numTracks() == 1);
    mDocument->addInputBus(audio);
    const std::int64_t audioBus = mDocument->data().inputBusCount() - 1;
    OpenedLog opened;
    AUInspector::restoreInstancesFromDictionary(userData({savedInspector(0, audioBus, 0, -1)}).get(),
                                                mDocument->data());
    ASSERT_EQ(opened.units.size(), 1u);
    EXPECT_EQ(opened.units[0], nullptr);
    EXPECT_EQ(opened.inspectors[0]->currentAU(), nullptr);

    // A generator's source is its own unit, and reopens.
    AUInspector::restoreInstancesFromDictionary(userData({savedInspector(0, 0, 0, -1)}).get(),
                                                mDocument->data());
    ASSERT_EQ(opened.units.size(), 2u);
    EXPECT_EQ(opened.units[1], mGenerator->auSource()->GetUnit().GetAudioUnit());
}

// Reopening puts a saved bypass back and announces it to the strips, which
// mark their document changed: a document was shown as edited the moment it
// opened, and asked to be saved on closing, though nothing had changed.
TEST_F(UiInspectorDocument, AReopenedDocumentWhoseInspectedInsertIsBypassedIsNotMarkedChanged)
{
    MakeDocument();
    CAAudioUnit& gain = Insert(testunits::gain);
    AUInspector& inspector = Show(gain);
    ASSERT_TRUE(inspector.mTBIBypassView->isEnabled());
    inspector.mTBIBypassView->click();
    ASSERT_TRUE(gain.GetBypass());
    const auto path = Path("bypassed.trak");
    ASSERT_TRUE(mDocument->writeToFile(path));
    CloseAllInspectors();

    auto reopened = Open(path);
    ASSERT_TRUE(reopened);
    KRVMixerDocumentWindowController console(reopened); // the strips, as the program shows them
    console.showWindow();
    app::processPendingEvents();
    ASSERT_FALSE(reopened->isDocumentEdited());
    Track* track = reopened->data().inputBusAtIndex(GeneratorBusIndex())->trackAtIndex(0).get();
    ASSERT_TRUE(track->insertEffectAtIndex(0)->GetBypass());

    bustest::NotificationLog log({modelnotification::kBypassEffectChanged});
    OpenedLog opened;
    AUInspector::restoreInstancesFromDictionary(reopened->data().userData().get(), reopened->data());
    ASSERT_EQ(opened.inspectors.size(), 1u);
    AUInspector& restored = *opened.inspectors[0];
    EXPECT_EQ(restored.mTBIBypassView->cell().state(), 1);
    EXPECT_TRUE(track->insertEffectAtIndex(0)->GetBypass());
    EXPECT_EQ(log.count(modelnotification::kBypassEffectChanged), 1u);
    EXPECT_FALSE(reopened->isDocumentEdited());

    // What the user changes afterwards still counts.
    restored.mTBIBypassView->click();
    EXPECT_FALSE(track->insertEffectAtIndex(0)->GetBypass());
    EXPECT_TRUE(reopened->isDocumentEdited());
    CloseAllInspectors();
}

TEST_F(UiInspectorDocument, RemovingAnInspectedInsertClosesOnlyItsInspector)
{
    MakeDocument();
    Insert(testunits::gain);
    Insert(testunits::stateful);
    AUInspector& firstInspector = Show(*GeneratorTrack().insertEffectAtIndex(0));
    mManagers.push_back(std::make_shared<KRVInspectorManager>());
    Unit* second = GeneratorTrack().insertEffectAtIndex(1)->GetAudioUnit();
    AUInspector& secondInspector = Show(*GeneratorTrack().insertEffectAtIndex(1));
    // The generator, a separator and the two inserts.
    ASSERT_EQ(secondInspector.mTBIEffectView->numberOfItems(), 4);

    ASSERT_TRUE(GeneratorTrack().removeInsertEffectAtIndex(0));
    EXPECT_EQ(mManagers[0]->currentInspector(), nullptr);
    EXPECT_TRUE(secondInspector.window()->isVisible());
    EXPECT_EQ(secondInspector.mTBIEffectView->numberOfItems(), 3); // refreshed
    EXPECT_EQ(secondInspector.currentAU(), second);
    (void)firstInspector;
}

TEST_F(UiInspectorDocument, TheGenericEditorAndAPresetChangeWhatPlaysAndTheDocumentReopensTheInspector)
{
    MakeDocument(0.25f);
    CAAudioUnit& overdrive = InsertPlugIn(mdaOverdrive);
    AUInspector& inspector = Show(overdrive);
    const auto before = Levels();
    ASSERT_GT(std::fabs(before.first), 0.01f);

    // The preset of the unit's settings now.
    ASSERT_TRUE(inspector.presetManager()->savePresetWithName("Clean", CAFileBrowser::Location::root(CAFileBrowser::kRootUser)));

    // The generic editor turns the output down.
    ui::GenericView* generic = inspector.shownGenericView();
    ASSERT_NE(generic, nullptr);
    const ParameterID output = 2; // "output"
    static_cast<QSlider*>(generic->rowFor(output)->control)->setValue(100);
    const auto quieter = Levels();
    Levels();
    EXPECT_LT(std::fabs(Levels().first), std::fabs(before.first) * 0.8f);
    (void)quieter;

    // The preset brings the level back.
    AUPresetManager& presets = *inspector.presetManager();
    int row = -1;
    for (int r = 0; r < presets.numberOfRows(); ++r)
        if (presets.titleOfItem(presets.itemAtRow(r)) == "Clean")
            row = r;
    ASSERT_GE(row, 0);
    presets.selectRow(row);
    presets.activateSelectedRow();
    Levels();
    EXPECT_NEAR(Levels().first, before.first, 1e-4f);
    app::runFor(std::chrono::milliseconds(150));
    EXPECT_EQ(generic->rowFor(output)->field->text().toStdString(), generic->textForValue(*generic->rowFor(output), 0.5f));

    // Saved with the inspector open, the document reopens it on the same unit.
    const auto path = Path("inspected.trak");
    ASSERT_TRUE(mDocument->writeToFile(path));
    CloseAllInspectors();
    auto reopened = Open(path);
    ASSERT_TRUE(reopened);
    OpenedLog opened;
    AUInspector::restoreInstancesFromDictionary(reopened->data().userData().get(), reopened->data());
    ASSERT_EQ(opened.inspectors.size(), 1u);
    Track* track = reopened->data().inputBusAtIndex(GeneratorBusIndex())->trackAtIndex(0).get();
    EXPECT_EQ(opened.inspectors[0]->currentTrack(), track);
    EXPECT_EQ(opened.units[0], track->insertEffectAtIndex(0)->GetAudioUnit());
    EXPECT_NE(opened.inspectors[0]->shownGenericView(), nullptr);
}

// Saved with its presets showing, an inspector came back wider by the presets
// drawer at every save and reopening: the saved frame held the drawer, which
// then opened again beside it.
TEST_F(UiInspectorDocument, AnInspectorSavedWithItsPresetsShowingReopensAsWideAsItWas)
{
    MakeDocument();
    AUInspector& inspector = Show(Insert(testunits::gain));
    ASSERT_NE(inspector.uiPresetDrawer, nullptr);
    const double own = inspector.window()->frame().size.width;
    inspector.uiPresetDrawer->open();
    ASSERT_EQ(inspector.uiPresetDrawer->state(), ui::Drawer::State::open);
    const double wide = inspector.window()->frame().size.width;
    ASSERT_EQ(wide, own + inspector.uiPresetDrawer->openWidth());
    ASSERT_GT(inspector.uiPresetDrawer->openWidth(), 0.0);
    std::shared_ptr<TrackDocument> document = mDocument;
    std::vector<std::shared_ptr<TrackDocument>> reopened;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const auto path = Path("drawer" + std::to_string(round) + ".trak");
        ASSERT_TRUE(document->writeToFile(path));
        CloseAllInspectors();
        reopened.push_back(Open(path));
        document = reopened.back();
        ASSERT_TRUE(document);
        OpenedLog opened;
        AUInspector::restoreInstancesFromDictionary(document->data().userData().get(), document->data());
        ASSERT_EQ(opened.inspectors.size(), 1u);
        app::runFor(std::chrono::milliseconds(100));
        AUInspector& again = *opened.inspectors[0];
        ASSERT_NE(again.uiPresetDrawer, nullptr);
        EXPECT_EQ(again.uiPresetDrawer->state(), ui::Drawer::State::open);
        EXPECT_EQ(again.window()->frame().size.width, wide);
    }
}

TEST_F(UiInspectorDocument, TheBuiltInPannersAzimuthMovesTheSoundBetweenTheOutputs)
{
    MakeDocument(0.5f);
    // Offered among the panners for a stereo strip.
    auto catalogue = InsertEffectManager::insertEffectManager(Registry::shared());
    auto entry = catalogue->pannerWithName("Stereo Panner", "Norva", 2, 2);
    ASSERT_TRUE(entry);
    ASSERT_EQ(GeneratorTrack().addInsertEffect(*entry, 0, 2, 2), 0);
    CAAudioUnit& panner = *GeneratorTrack().insertEffectAtIndex(0);

    AUInspector& inspector = Show(panner, false, "Generic Panner View");
    auto* view = dynamic_cast<KorvoPannerViewPriv*>(inspector.shownView());
    ASSERT_NE(view, nullptr);
    struct Case {
        double azimuth;
        float left, right;
    };
    for (const Case& c : {Case{-90, 0.5f, 0.0f}, Case{90, 0.0f, 0.5f}, Case{0, 0.5f, 0.5f}}) {
        view->pannerView->setAngle(c.azimuth);
        app::NotificationCenter::defaultCenter().post(kPannerAngleChangedNotification, view->pannerView);
        Levels();
        const auto played = Levels();
        EXPECT_NEAR(played.first, c.left, 1e-4f) << c.azimuth;
        EXPECT_NEAR(played.second, c.right, 1e-4f) << c.azimuth;
    }
    test::saveScreenshot(*inspector.window(), "panner-view");
}

TEST_F(UiInspectorDocument, APlugInsOwnX11EditorShowsInTheInspector)
{
    test::XvfbDisplay x;
    if (!x.running())
        GTEST_SKIP() << x.failure();
    std::string output;
    EXPECT_EQ(test::runDisabledTestOnDisplay(x, "UiInspectorDocument.DISABLED_OwnEditorOnX11", &output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST_F(UiInspectorDocument, DISABLED_OwnEditorOnX11)
{
    ASSERT_TRUE(ui::UnitEditorView::canShowUnitEditors());
    MakeDocument();
    CAAudioUnit& limiter = InsertPlugIn(x42LimiterStereo);
    AUInspector& inspector = Show(limiter);
    // The unit's own editor is the first choice, and the one shown.
    ASSERT_GE(inspector.mTBIAUViewView->numberOfItems(), 3);
    EXPECT_EQ(inspector.mTBIAUViewView->indexOfSelectedItem(), 0);
    auto* own = dynamic_cast<ui::UnitEditorView*>(inspector.shownView());
    ASSERT_NE(own, nullptr);
    // The plug-in draws once it has been idled; how soon depends on the
    // machine's load, so the run loop runs until the drawing is seen.
    const auto colours = [own] {
        const QPoint at = own->mapToGlobal(QPoint(0, 0));
        const QImage screen =
            QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), own->width(), own->height()).toImage();
        std::set<QRgb> seen;
        for (int y = 0; y < screen.height(); y += 3)
            for (int x = 0; x < screen.width(); x += 3)
                seen.insert(screen.pixel(x, y));
        return seen.size();
    };
    EXPECT_TRUE(app::runUntil([&] { return own->idleCount() > 10u && colours() > 8u; }, std::chrono::seconds(30)))
        << "the plug-in drew nothing";
    test::keepLoadedLibrariesToTheEnd();
    // The whole window, as the screen shows it.
    const QRect frame = inspector.window()->frameGeometry();
    QGuiApplication::primaryScreen()
        ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
        .save(QString::fromStdString((test::screenshotDirectory() / "UiInspectorDocument.OwnEditorOnX11-inspector.png").string()));
    // The window fits the editor.
    EXPECT_GE(inspector.window()->width(), own->width());
}
