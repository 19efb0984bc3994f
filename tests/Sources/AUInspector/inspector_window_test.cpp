// The inspector's window on a document of the virtual device: its managers,
// the first frame, the toolbar's pop-ups and bypass button, the views on
// offer, the save sheet and the default values.
#include "support/InspectorSession.h"

#include "Sources/AUInspector/AUPresetManager.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/MixerView/Controls/KRVPopupButtons.h"
#include "Sources/MixerView/Controls/MixerTextButton.h"
#include "Sources/Model/DataObjects/Track.h"
#include "platform/app/RunLoop.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/Log.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/GenericView.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Window.h"
#include "platform/units/Panner.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QToolBar>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace korvo;
using namespace korvo::au;
using inspectortest::InspectorSession;

namespace {

std::vector<std::string> titles(ui::PopUpButton& popup)
{
    std::vector<std::string> out;
    for (int i = 0; i < popup.numberOfItems(); ++i)
        out.push_back(popup.itemAtIndex(i)->isSeparator() ? "-" : popup.itemAtIndex(i)->title());
    return out;
}

// A generator named like the first insert's slot text, and that insert: the
// unit pop-up then holds two titles alike.
constexpr ComponentDescription toneOne{korvo::au::componentType::generator, fourcc("ton1"), fourcc("test")};
constexpr ComponentDescription tone{korvo::au::componentType::effect, fourcc("tone"), fourcc("test")};

// An effect whose parameters log the order they are set in: one global, one
// global meta parameter, one on each input and output element; and whose
// bypass can be refused.
class Logged final : public UnitBase {
public:
    static constexpr ComponentDescription description{korvo::au::componentType::effect, fourcc("logd"), fourcc("test")};
    explicit Logged(const ComponentDescription& d) : UnitBase(d, 1, 1)
    {
        setSupportedNumChannels({{-1, -1}});
        setBypassable(true);
        auto add = [&](ParameterID id, Scope scope, std::uint32_t flags) {
            ParameterDef p;
            p.name = "P" + std::to_string(id);
            p.defaultValue = 0.5f;
            p.flags = flags;
            addParameter(id, scope, p);
        };
        add(0, Scope::global, parameterFlags::isGlobalMeta);
        add(1, Scope::global, 0);
        add(2, Scope::input, 0);
        add(3, Scope::output, 0);
    }
    Status setParameter(ParameterID id, Scope scope, Element element, Float32 value, std::uint32_t offset) override
    {
        if (value == 0.5f)
            order.push_back(id);
        return UnitBase::setParameter(id, scope, element, value, offset);
    }
    Status setProperty(PropertyID id, Scope scope, Element element, const void* data, std::uint32_t size) override
    {
        if (id == property::bypassEffect && refuseBypass)
            return status::invalidPropertyValue;
        return UnitBase::setProperty(id, scope, element, data, size);
    }
    std::vector<ParameterID> order;
    bool refuseBypass = false;

protected:
    Status process(RenderContext&) override { return status::ok; }
};

void registerInspectorTestUnits()
{
    static const bool once = [] {
        auto add = [](ComponentDescription d, const char* name, std::function<std::unique_ptr<Unit>(const ComponentDescription&)> make) {
            ComponentRegistration r;
            r.description = d;
            r.name = name;
            r.factory = [make](const Component& c) { return make(c.description()); };
            Registry::shared().add(r);
        };
        add(toneOne, "Korvo Test: Tone (1)", [](const ComponentDescription& d) { return std::make_unique<testunits::DCUnit>(d); });
        add(tone, "Korvo Test: Tone", [](const ComponentDescription& d) { return std::make_unique<testunits::GainUnit>(d); });
        add(Logged::description, "Korvo Test: Logged", [](const ComponentDescription& d) { return std::make_unique<Logged>(d); });
        return true;
    }();
    (void)once;
}

class UiInspector : public InspectorSession {
protected:
    void SetUp() override
    {
        InspectorSession::SetUp();
        testunits::registerTestUnits();
        registerInspectorTestUnits();
    }
};

} // namespace

TEST_F(UiInspector, OptionOpensExtraInspectorsAndClosingTheCurrentPromotesTheFirst)
{
    MakeDocument();
    CAAudioUnit& gain = Insert(testunits::gain);
    AUInspector& first = Show(gain);
    EXPECT_EQ(&Show(gain), &first); // without Option: the same one, to the front
    AUInspector& second = Show(gain, true);
    AUInspector& third = Show(gain, true);
    KRVInspectorManager& manager = *mManagers.back();
    ASSERT_EQ(manager.currentInspector(), &first);
    ASSERT_EQ(manager.extraInspectors().size(), 2u);

    first.window()->performClose();
    EXPECT_EQ(manager.currentInspector(), &second);
    ASSERT_EQ(manager.extraInspectors().size(), 1u);
    EXPECT_EQ(manager.extraInspectors().front().get(), &third);
    third.window()->performClose();
    EXPECT_EQ(manager.currentInspector(), &second);
    EXPECT_TRUE(manager.extraInspectors().empty());
    app::runFor(std::chrono::milliseconds(10)); // the closed ones go
}

TEST_F(UiInspector, ASavedFrameOpensAtLeast340By160WithoutChangingTheDocument)
{
    MakeDocument();
    CAAudioUnit& gain = Insert(testunits::gain);
    const int changes = mDocument->changeCount();
    {
        AUInspector inspector("{{50, 400}, {300, 100}}");
        inspector.setCurrentTrack(&GeneratorTrack(), &gain, std::nullopt);
        EXPECT_EQ(inspector.window()->frame(), (core::Rect{{50, 460}, {340, 160}}));
        EXPECT_EQ(mDocument->changeCount(), changes);
        inspector.window()->performClose();
    }
    Show(gain);
    EXPECT_GT(mDocument->changeCount(), changes); // a new inspector is a change of the document
}

TEST_F(UiInspector, TheUnitPopUpListsTheSourceThenTheInsertsAndTellsTitlesAlikeApart)
{
    mDocument = NewDocument();
    Status status = -1;
    mGenerator = AUInputBus::initWithDeviceProfile(*GeneratorProfile(toneOne, {2}), mDocument->firstMasterBus(), true,
                                                   &status);
    ASSERT_EQ(status, 0);
    mDocument->addInputBus(mGenerator);
    CAAudioUnit& insert = Insert(tone);
    AUInspector& inspector = Show(insert);
    EXPECT_EQ(titles(*inspector.mTBIEffectView), (std::vector<std::string>{"Tone (1)", "-", "Tone (1) "}));
    EXPECT_EQ(inspector.mTBIEffectView->indexOfSelectedItem(), 2);
    EXPECT_EQ(inspector.privSelectedAudioUnit(), &insert);

    // The source item shows the generator.
    inspector.mTBIEffectView->selectItemAtIndex(0);
    inspector.iaEffectPopUpChanged({});
    EXPECT_EQ(inspector.currentAU(), static_cast<InputTrack&>(GeneratorTrack()).getAURef()->GetAudioUnit());
    EXPECT_NE(inspector.window()->title().find("Tone (1)"), std::string::npos);
}

TEST_F(UiInspector, TheViewsOnOfferFollowTheKindOfUnit)
{
    MakeDocument();
    struct Case {
        ComponentDescription unit;
        std::vector<std::string> views;
        int toolbarItems;
    };
    const Case cases[] = {
        {testunits::gain, {"Generic View"}, 3},
        {units::Panner::componentDescription, {"Generic Panner View", "Generic View"}, 4},
        {testunits::instrument, {"Generic View", "-", "MIDI Editor"}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fourccString(c.unit.subType));
        AUInspector inspector;
        inspector.setCurrentTrack(&GeneratorTrack(), &Insert(c.unit), std::nullopt);
        EXPECT_EQ(titles(*inspector.mTBIAUViewView), c.views);
        EXPECT_EQ(inspector.toolbar()->numberOfItems(), c.toolbarItems);
        inspector.window()->performClose();
    }
    // The generic editor shows for an effect without an own editor.
    AUInspector inspector;
    inspector.setCurrentTrack(&GeneratorTrack(), GeneratorTrack().insertEffectAtIndex(0), std::nullopt);
    ASSERT_NE(inspector.shownGenericView(), nullptr);
    inspector.window()->performClose();
}

// Regression: an inspector saved showing a view this machine's unit does not
// offer (a plug-in's editor named otherwise, or not installed here) opened
// empty, no view chosen. It shows the first view on offer; a view offered is
// shown as saved.
TEST_F(UiInspector, ASavedViewNotOfferedHereLeftTheInspectorEmpty)
{
    MakeDocument();
    const struct {
        const char* saved;
        const char* shown;
    } cases[] = {{"x42-comp - Dynamic Compressor Mono View", "Generic Panner View"},
                 {"Generic View", "Generic View"},
                 {"Generic Panner View", "Generic Panner View"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        AUInspector inspector;
        inspector.setCurrentTrack(&GeneratorTrack(), &Insert(units::Panner::componentDescription), c.saved);
        EXPECT_EQ(inspector.mTBIAUViewView->titleOfSelectedItem(), c.shown);
        EXPECT_EQ(inspector.shownGenericView() != nullptr, std::string(c.shown) == "Generic View");
        QApplication::processEvents();
        test::saveScreenshot(*inspector.window(), std::string("shown-for-") + (&c == cases ? "elsewhere" : c.saved));
        inspector.window()->performClose();
    }
}

TEST_F(UiInspector, TheViewPopUpSurvivesLeavingAndRejoiningTheToolbar)
{
    // The pop-up leaves the toolbar when a unit offers one view, and comes back
    // for the next unit with a choice: it is the same pop-up, alive throughout.
    MakeDocument();
    Insert(units::Panner::componentDescription, 0);
    Insert(testunits::gain, 1);
    CAAudioUnit* panner = GeneratorTrack().insertEffectAtIndex(0);
    CAAudioUnit* gain = GeneratorTrack().insertEffectAtIndex(1);
    AUInspector inspector;
    const std::pair<CAAudioUnit*, int> steps[] = {{panner, 4}, {gain, 3}, {panner, 4}, {gain, 3}};
    for (const auto& [unit, items] : steps) {
        inspector.setCurrentTrack(&GeneratorTrack(), unit, std::nullopt);
        EXPECT_EQ(inspector.toolbar()->numberOfItems(), items);
        EXPECT_EQ(titles(*inspector.mTBIAUViewView).back(), "Generic View");
    }
    inspector.window()->performClose();
}

// At their narrowest the toolbar's pop-ups cut their titles short
// ("Generic V...", a preset's or a track's name).
TEST_F(UiInspector, TheToolbarPopUpsShowTheirTitlesWhole)
{
    MakeDocument();
    GeneratorTrack().setName("Rhythm Guitar Left");
    for (const ComponentDescription& unit : {testunits::instrument, units::Panner::componentDescription}) {
        SCOPED_TRACE(fourccString(unit.subType));
        CAAudioUnit& handle = Insert(unit);
        AUInspector inspector;
        inspector.setCurrentTrack(&GeneratorTrack(), &handle, std::nullopt);
        inspector.window()->makeKeyAndOrderFront();
        // The unit's present preset, of a long name, names the preset pop-up.
        auto name = core::String::create("Brass Section Wide");
        const Preset preset{-1, name.get()};
        ASSERT_EQ(handle.GetAudioUnit()->setProperty(property::presentPreset, Scope::global, 0, &preset, sizeof preset),
                  status::ok);
        inspector.privPopulateCurrentPreset(); // as the unit's announcement of it does
        app::processPendingEvents();
        for (KRVMixerPopupButton* popup : {inspector.mTBITrackView, inspector.mTBIPresetView, inspector.mTBIAUViewView}) {
            ASSERT_TRUE(popup->isVisible());
            KRVPopupButtonCell& cell = popup->cell();
            // The drawn title's box: the width less the image and its gap, the arrow and 4 points.
            const double image = cell.additionalImage().isNull() ? 0 : cell.additionalImage().size().width + 2;
            const double box = double(popup->width()) - image - cell.arrowWidth() - 4;
            const std::string title = popup->displayedTitle();
            EXPECT_GE(box, ui::textWidth(title, KRVPopupButtonCell::popupTextAttributes().font)) << title;
            EXPECT_LE(popup->width(), 200);
        }
        EXPECT_EQ(inspector.mTBIPresetView->displayedTitle(), "Brass Section Wide");
        EXPECT_EQ(inspector.mTBITrackView->displayedTitle(), "Rhythm Guitar Left");
        korvo::test::saveScreenshot(*inspector.window(), "toolbar");
        inspector.window()->performClose();
    }
}

// A view wider than the screen gets a horizontal scroller; the scroll view,
// taller than the content area by the sizes the window takes, stood above
// the area with the view's top rows out of reach.
TEST_F(UiInspector, AViewWiderThanTheScreenScrollsToItsTopAndBottomRows)
{
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry().width(), 800); // Qt's offscreen screen
    MakeDocument();
    AUInspector& inspector = Show(Insert(testunits::gain));
    auto wide = std::make_unique<ui::View>();
    wide->setFrameSize({2400, 100});
    inspector.privShowCocoaView(wide.get());
    app::processPendingEvents();
    QScrollArea* scroll = inspector.scrollView();
    ASSERT_TRUE(scroll);
    ASSERT_TRUE(scroll->horizontalScrollBar()->isVisible());
    ui::Window& window = *inspector.window();
    // What shows of the view: the scroll view's viewport within the content area.
    const QRect content(window.contentView()->mapTo(&window, QPoint(0, 0)), window.contentView()->size());
    const QRect viewport(scroll->viewport()->mapTo(&window, QPoint(0, 0)), scroll->viewport()->size());
    const QRect shown = content & viewport;
    auto rowShows = [&](int y) {
        const int at = wide->mapTo(&window, QPoint(0, y)).y();
        return at >= shown.top() && at <= shown.bottom();
    };
    QScrollBar* vertical = scroll->verticalScrollBar();
    vertical->setValue(vertical->minimum());
    EXPECT_TRUE(rowShows(0)) << "top row at " << wide->mapTo(&window, QPoint(0, 0)).y() << ", shown from "
                             << shown.top();
    vertical->setValue(vertical->maximum());
    EXPECT_TRUE(rowShows(99)) << "bottom row at " << wide->mapTo(&window, QPoint(0, 99)).y() << ", shown to "
                              << shown.bottom();
    korvo::test::saveScreenshot(window, "wide view");
    window.performClose();
    app::runFor(std::chrono::milliseconds(20)); // the inspector lets the view go before it does
}

// A tall view in an inspector low on the screen grew the window down past the
// screen's bottom (its top edge kept), its last rows out of reach: the window
// rises as far as it must.
TEST_F(UiInspector, ATallViewLowOnTheScreenKeepsTheWindowOnTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    MakeDocument();
    AUInspector& inspector = Show(Insert(testunits::gain));
    ui::Window& window = *inspector.window();
    window.move(window.x(), screen.top() + screen.height() / 2);
    app::processPendingEvents();
    auto tall = std::make_unique<ui::View>();
    tall->setFrameSize({400, screen.height() * 0.7});
    inspector.privShowCocoaView(tall.get());
    app::processPendingEvents();
    const QRect frame = window.frameGeometry();
    EXPECT_LE(frame.bottom(), screen.bottom()) << "window " << frame.top() << "-" << frame.bottom() << ", screen to "
                                               << screen.bottom();
    EXPECT_GE(frame.top(), screen.top());
    EXPECT_FALSE(inspector.scrollView()->verticalScrollBar()->isVisible()) << "the view fits the screen";
    window.performClose();
    app::runFor(std::chrono::milliseconds(20));
}

TEST_F(UiInspector, AnEditInTheGenericEditorChangesTheDocument)
{
    MakeDocument();
    CAAudioUnit& gain = Insert(testunits::gain);
    AUInspector& inspector = Show(gain);
    app::runFor(std::chrono::milliseconds(150));
    const int changes = mDocument->changeCount();
    ui::GenericView* generic = inspector.shownGenericView();
    ASSERT_NE(generic, nullptr);
    static_cast<QSlider*>(generic->rowFor(testunits::param::gain)->control)->setValue(100);
    app::runFor(std::chrono::milliseconds(250));
    EXPECT_GT(mDocument->changeCount(), changes);
}

TEST_F(UiInspector, TheBypassButtonFollowsTheUnitAndAnnouncesWhatTheUnitTook)
{
    MakeDocument();
    CAAudioUnit& handle = Insert(Logged::description);
    auto* logged = static_cast<Logged*>(handle.GetAudioUnit());
    AUInspector& inspector = Show(handle);
    bustest::NotificationLog log({modelnotification::kBypassEffectChanged});
    ASSERT_TRUE(inspector.mTBIBypassView->isEnabled());
    inspector.mTBIBypassView->click();
    EXPECT_TRUE(handle.GetBypass());
    EXPECT_EQ(inspector.mTBIBypassView->cell().state(), 1);
    EXPECT_EQ(log.count(modelnotification::kBypassEffectChanged), 1u);

    logged->refuseBypass = true;
    inspector.mTBIBypassView->click();
    EXPECT_TRUE(handle.GetBypass());
    EXPECT_EQ(inspector.mTBIBypassView->cell().state(), 1); // the unit's own state
    EXPECT_EQ(log.count(modelnotification::kBypassEffectChanged), 1u);

    // A unit without bypass: off and disabled.
    AUInspector other;
    other.setCurrentTrack(&GeneratorTrack(), &Insert(units::Panner::componentDescription), std::nullopt);
    EXPECT_FALSE(other.mTBIBypassView->isEnabled());
    EXPECT_EQ(other.mTBIBypassView->cell().state(), 0);
    other.window()->performClose();
}

// A bypass switched on the unit itself (a plug-in's own editor does so
// through its lv2:enabled port) left the bypass button and the strips behind.
TEST_F(UiInspector, ABypassSwitchedInThePlugInsOwnEditorReachesTheButtonAndTheStrips)
{
    MakeDocument();
    CAAudioUnit& handle = Insert(Logged::description);
    AUInspector& inspector = Show(handle);
    bustest::NotificationLog log({modelnotification::kBypassEffectChanged});
    const auto settle = [] { app::runFor(std::chrono::milliseconds(700)); }; // the unit's news, coalesced

    ASSERT_EQ(handle.GetAudioUnit()->set(property::bypassEffect, Scope::global, 0, std::uint32_t(1)), status::ok);
    settle();
    EXPECT_EQ(inspector.mTBIBypassView->cell().state(), 1);
    EXPECT_EQ(log.count(modelnotification::kBypassEffectChanged), 1u);

    // Through the button: announced once, by the button.
    inspector.mTBIBypassView->click();
    settle();
    EXPECT_FALSE(handle.GetBypass());
    EXPECT_EQ(log.count(modelnotification::kBypassEffectChanged), 2u);
}

TEST_F(UiInspector, RestoringDefaultsResetsEveryScopeWithMetaParametersLast)
{
    MakeDocument();
    CAAudioUnit& handle = Insert(Logged::description);
    auto* logged = static_cast<Logged*>(handle.GetAudioUnit());
    for (ParameterID id = 0; id < 4; ++id)
        logged->setParameter(id, id == 2 ? Scope::input : id == 3 ? Scope::output : Scope::global, 0, 0.9f, 0);
    AUInspector& inspector = Show(handle);
    logged->order.clear();
    inspector.mTBIPresetView->selectItemWithTitle("Restore Default Values");
    inspector.iaPresetPopUpChanged({});
    EXPECT_EQ(logged->order, (std::vector<ParameterID>{1, 2, 3, 0}));
    EXPECT_EQ(inspector.mTBIPresetView->indexOfSelectedItem(), 0);
}

TEST_F(UiInspector, TheSaveSheetAsksBeforeReplacingAndTheDrawerShowsThePresets)
{
    MakeDocument();
    AUInspector& inspector = Show(InsertPlugIn("http://drobilla.net/plugins/mda/Overdrive"));
    test::ScriptedPresenter presenter;
    EXPECT_EQ(inspector.mTBIPresetView->titleOfSelectedItem(), "Untitled"); // the unit's own name for its state

    auto save = [&](const std::string& name) {
        inspector.mTBIPresetView->selectItemWithTitle("Save Preset As...");
        inspector.iaPresetPopUpChanged({});
        ASSERT_TRUE(ui::attachedSheet(*inspector.window()));
        test::saveScreenshot(*inspector.uiAUPresetSaveSheet, "save-sheet");
        inspector.uiPresetNameField->setText(QString::fromStdString(name));
        inspector.iaSavePresetOKPressed({});
        EXPECT_FALSE(ui::attachedSheet(*inspector.window()));
    };
    save("Crunch");
    app::runFor(std::chrono::milliseconds(600)); // the unit's preset change arrives
    EXPECT_EQ(inspector.mTBIPresetView->titleOfSelectedItem(), "Crunch");
    EXPECT_TRUE(presenter.alerts().empty());

    presenter.answerAlert(ui::alertResponse::firstButton); // "No"
    save("Crunch");
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].messageText, "Replace File?");

    // A save that cannot be written is said.
    const auto blocked = mSettings / "not-a-folder";
    { std::ofstream(blocked.string()) << "in the way"; }
    setenv("KORVO_USER_AUDIO_DIR", blocked.c_str(), 1);
    inspector.presetManager()->rescanFiles();
    save("Elsewhere");
    ASSERT_EQ(presenter.alerts().size(), 2u);
    EXPECT_NE(presenter.alerts()[1].messageText.find("Elsewhere"), std::string::npos);
    setenv("KORVO_USER_AUDIO_DIR", (mSettings / "user").c_str(), 1);
    inspector.presetManager()->rescanFiles();

    // The drawer: Show Presets opens it and the entry then reads Hide Presets.
    inspector.mTBIPresetView->selectItemWithTitle("Show Presets");
    inspector.iaPresetPopUpChanged({});
    EXPECT_EQ(inspector.uiPresetDrawer->state(), ui::Drawer::State::open);
    EXPECT_NE(inspector.mTBIPresetView->itemWithTitle("Hide Presets"), nullptr);
    QApplication::processEvents();
    test::saveScreenshot(*inspector.window(), "preset-drawer");
}

// Regression: the preset pop-up offers "Show Presets" with Ctrl+P, and the key
// did nothing (its shortcut belonged to a menu never shown); the mouse had to
// open the pop-up. The key opens the drawer, and again closes it.
TEST_F(UiInspector, ThePresetPopUpsKeyDidNothing)
{
    MakeDocument();
    AUInspector& inspector = Show(InsertPlugIn("http://drobilla.net/plugins/mda/Detune")); // with factory presets
    ASSERT_TRUE(inspector.mTBIPresetView->itemWithTitle("Show Presets")->qaction()->isEnabled());
    ui::Window& window = *inspector.window();
    window.makeKeyAndOrderFront();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(inspector.uiPresetDrawer->state(), ui::Drawer::State::open);
    EXPECT_NE(inspector.mTBIPresetView->itemWithTitle("Hide Presets"), nullptr);
    QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_NE(inspector.uiPresetDrawer->state(), ui::Drawer::State::open);
    EXPECT_NE(inspector.mTBIPresetView->itemWithTitle("Show Presets"), nullptr);
}

// A save under an empty name failed with advice about the folder, and the
// unit had already taken the empty name: the preset pop-up read "< none >".
TEST_F(UiInspector, ASaveUnderAnEmptyNameSaysWhyAndLeavesTheUnitsPresetAlone)
{
    MakeDocument();
    CAAudioUnit& overdrive = InsertPlugIn("http://drobilla.net/plugins/mda/Overdrive");
    AUInspector& inspector = Show(overdrive);
    ASSERT_TRUE(inspector.presetManager()->savePresetWithName("Crunch", CAFileBrowser::Location::root(CAFileBrowser::kRootUser)));
    inspector.privPopulateCurrentPreset();
    test::ScriptedPresenter presenter;
    const auto files = [&] {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(mSettings))
            n += entry.is_regular_file();
        return n;
    };
    const std::size_t before = files();

    inspector.mTBIPresetView->selectItemWithTitle("Save Preset As...");
    inspector.iaPresetPopUpChanged({});
    inspector.uiPresetNameField->setText("");
    inspector.iaSavePresetOKPressed({});
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].informativeText, "Give the preset a name.");
    au::Preset preset;
    std::uint32_t size = sizeof preset;
    ASSERT_EQ(overdrive.GetAudioUnit()->getProperty(property::presentPreset, Scope::global, 0, &preset, &size),
              status::ok);
    ASSERT_NE(preset.name, nullptr);
    EXPECT_EQ(preset.name->utf8(), "Crunch");
    static_cast<const core::Value*>(preset.name)->release();
    EXPECT_EQ(inspector.mTBIPresetView->titleOfSelectedItem(), "Crunch");
    EXPECT_EQ(files(), before);
}

TEST_F(UiInspector, TheToolbarIsDrawnInTheTracksColourOrThePattern)
{
    MakeDocument();
    GeneratorTrack().setColor(core::Color::deviceRGB(0.2, 0.6, 0.3, 1.0));
    AUInspector& inspector = Show(Insert(testunits::gain));
    QToolBar* bar = inspector.toolbar()->widget();
    const QImage drawn = test::render(*bar);
    EXPECT_TRUE(test::pixelIs(drawn, drawn.width() - 2, 1, QColor::fromRgbF(0.2, 0.6, 0.3), 2));

    CustomToolbarView plain("plain");
    plain.widget()->resize(60, 24);
    const QImage pattern = test::render(*plain.widget());
    EXPECT_FALSE(test::pixelIs(pattern, 30, 12, QColor::fromRgbF(0.2, 0.6, 0.3), 40));
    EXPECT_EQ(pattern.pixelColor(30, 12).alpha(), 255);
}

TEST_F(UiInspector, AMessageIsBrokenOnlyAtLineBreaksAndOnlyWhenItMustBe)
{
    const QFont font = ui::systemFont(24);
    const std::string text = "Empty Inspector";
    const double width = ui::textWidth(text, font);
    struct Case {
        double maxWidth;
        std::string wrapped;
    };
    const Case cases[] = {
        {width + 1, text},                    // fits
        {width * 0.6, "Empty \nInspector"},   // two lines, broken between the words
        {width / 100, text},                  // not one character per line: kept whole
    };
    for (const Case& c : cases)
        EXPECT_EQ(CustomMessageView::getWrappedString(text, font, c.maxWidth), c.wrapped) << c.maxWidth;
}
