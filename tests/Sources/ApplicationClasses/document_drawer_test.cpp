// A document window's drawer on the virtual device: switching between its
// three panes (widths, and which pane is live), the patch pane (adding,
// deleting, activating, renaming), the studio pane's MIDI outline (rows,
// dragging instrument buses between sources, and drops it must refuse) and its
// audio tab (the device, its live texts, a refused switch, no device at all;
// channels moved over the device, an input deleted under it, a refused
// Apply; more inputs than the tab has room for), with what the device then
// plays.
#include "Sources/MixerView/BusViews/KRVOutputBusViews.h"
#include "Sources/ApplicationClasses/ColorAndTextCell.h"
#include "Sources/ApplicationClasses/DocumentDrawerController.h"
#include "Sources/ApplicationClasses/PatchDrawerController.h"
#include "Sources/ApplicationClasses/ShellDocumentServices.h"
#include "Sources/ApplicationClasses/StudioDrawerController.h"
#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/KRVPatch.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputVolumeSectionView.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/Skin/SectionInfo.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/Model/Document/DocumentRecording.h"
#include "Sources/source_editors/editors/MultitrackAudioChannelSelectionView.h"
#include "platform/app/NotificationCenter.h"
#include "engine/CAESession.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/audiodevice/VirtualDevice.h"
#include "platform/audiounit/Registry.h"
#include "platform/audiounit/UnitBase.h"
#include "platform/midi/Midi.h"
#include "platform/ui/Control.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/PopUpButton.h"
#include "platform/ui/TabView.h"
#include "platform/ui/Window.h"
#include "support/InputBusTestSupport.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

namespace midi = korvo::midi;

bool Editing(korvo::ui::OutlineView& outline)
{
    QApplication::processEvents();
    for (QLineEdit* e : outline.treeView()->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible())
            return true;
    return false;
}

// A virtual MIDI source of this process, under a fresh name.
class Source {
public:
    Source()
    {
        static midi::ClientRef client = [] {
            midi::ClientRef c = 0;
            midi::createClient("drawer test", {}, c);
            return c;
        }();
        static std::atomic<int> counter{0};
        name = "drawer source " + std::to_string(++counter);
        EXPECT_EQ(midi::createSource(client, name, endpoint), 0);
    }
    ~Source() { midi::disposeEndpoint(endpoint); }
    // The source plays a note on (velocity > 0) or off (0).
    void Play(std::uint8_t velocity) const
    {
        midi::PacketListBuffer<64> list;
        const std::uint8_t note[] = {0x90, 60, velocity};
        ASSERT_TRUE(list.add(0, note));
        ASSERT_EQ(midi::received(endpoint, list.list()), 0);
        midi::drain();
    }
    midi::EndpointRef endpoint = 0;
    std::string name;
};

// A pass-through unit driven by MIDI, inserted on a strip.
constexpr korvo::au::ComponentDescription kMusicEffect{korvo::au::componentType::musicEffect, korvo::fourcc("mfx "),
                                                       korvo::fourcc("krvd")};

class MusicEffectUnit final : public korvo::au::UnitBase {
public:
    explicit MusicEffectUnit(const korvo::au::ComponentDescription& d) : UnitBase(d, 1, 1)
    {
        setSupportedNumChannels({{-1, -1}});
    }

protected:
    korvo::Status process(RenderContext& ctx) override
    {
        korvo::BufferList* in = nullptr;
        if (korvo::Status s = ctx.pullInput(0, in); s != korvo::status::ok)
            return s;
        for (std::uint32_t c = 0; c < ctx.output.count; ++c) {
            if (in && c < in->count)
                std::copy_n(in->channel(c), ctx.frames, ctx.output.channel(c));
            else
                std::fill_n(ctx.output.channel(c), ctx.frames, 0.0f);
        }
        return korvo::status::ok;
    }
};

void RegisterMusicEffect()
{
    korvo::au::Registry::shared().ensureRegistered("drawer-test-units", [](korvo::au::Registry& r) {
        r.add(kMusicEffect, "Drawer Test: Arpeggiator", [](const korvo::au::Component& c) {
            return std::make_unique<MusicEffectUnit>(c.description());
        });
    });
}

bool PumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class DrawerTest : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        SourceSession::SetUp();
        installDocumentDrawer();
        mDeviceManager.setOutputProfile(AudioDeviceProfile::initWithAudioUnitID(mDevice->id()));
        mDocument = TrackDocument::init(mDeviceManager);
        ASSERT_TRUE(mDocument);
    }
    void TearDown() override
    {
        mController.reset();
        mDocument.reset();
        setDocumentDrawerFactory(nullptr);
        SourceSession::TearDown();
    }
    void Open()
    {
        mController = std::make_unique<KRVMixerDocumentWindowController>(mDocument);
        mController->showWindow();
        QApplication::processEvents();
        mDrawer = dynamic_cast<DocumentDrawerController*>(mController->drawer());
        ASSERT_NE(mDrawer, nullptr);
    }
    // The document made again with one mono audio input on device channel 1.
    void NewDocumentWithMonoInput()
    {
        auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
        inputs->removeTracksForInput(true);
        inputs->addTrackWithRangeFrom(0, 1, true);
        mDeviceManager.setInputProfile(inputs);
        mDocument.reset(); // one document on the device at a time
        mDocument = TrackDocument::init(mDeviceManager);
        ASSERT_TRUE(mDocument);
    }
    MidiInputBus* AddInstrument(CAEMIDIController* source = nullptr)
    {
        korvo::Status status = -1;
        auto bus = MidiInputBus::initWithDeviceProfile(*InstrumentProfile(korvo::testunits::instrument, {2}),
                                                       mDocument->firstMasterBus(), true, &status);
        EXPECT_TRUE(bus);
        if (!bus)
            return nullptr;
        mDocument->addInputBus(bus);
        if (source)
            bus->changeMIDISource(source);
        return bus.get();
    }
    void Shot(const std::string& name)
    {
        QApplication::processEvents();
        korvo::test::saveScreenshot(*mDrawer->itsDrawer->contentView(), name);
    }
    // The loudest sample the device played on its outputs over a few cycles
    // (the session started).
    float Peak()
    {
        if (!mDocument->isSessionRunning())
            mDocument->startSession();
        float peak = 0;
        for (int i = 0; i < 3; ++i) {
            mDevice->device().clearCapturedOutput();
            EXPECT_EQ(mDevice->device().cycle(), 0);
            for (std::uint32_t c = 0; c < 2; ++c)
                for (const float v : mDevice->device().capturedOutput(c))
                    peak = std::max(peak, std::abs(v));
        }
        return peak;
    }
    // The source plays a note on (velocity > 0) or off (0). Its events are
    // stamped with the host time and played when the device's clock reaches
    // it; the manual clock counts only the cycles run since the session
    // started, so the session starts again first, its clock then at the time
    // of the note rather than behind it by however long the test took.
    void Play(const Source& source, std::uint8_t velocity)
    {
        mDocument->stopSession();
        mDocument->startSession();
        source.Play(velocity);
    }
    // The loudest of up to 20 renders, stopping at the first that sounds.
    float PeakSoon()
    {
        float loudest = 0;
        for (int i = 0; i < 20 && loudest < 1e-3f; ++i)
            loudest = std::max(loudest, Peak());
        return loudest;
    }
    int RowWithText(korvo::ui::OutlineView& outline, const QString& prefix)
    {
        for (int r = 0; r < outline.numberOfRows(); ++r)
            if (outline.dataSource()->objectValue(outline.columnIdentifier(0), outline.itemAtRow(r))
                    .toString()
                    .startsWith(prefix))
                return r;
        return -1;
    }

    // The middle of a row, in the outline's rows widget (null when not shown).
    static QPoint PointOfRow(korvo::ui::OutlineView& outline, int row)
    {
        QWidget* rows = outline.treeView()->viewport();
        const int x = outline.treeView()->columnWidth(0) / 2; // on the text, away from the branch marks
        int top = -1, bottom = -1;
        for (int y = 0; y < rows->height(); ++y)
            if (outline.rowAtPoint({x, y}) == row) {
                if (top < 0)
                    top = y;
                bottom = y;
            }
        return top < 0 ? QPoint() : QPoint(x, (top + bottom) / 2);
    }
    // A row dragged with the pointer onto another, the way a user does it:
    // pressed, moved until the outline starts its drag, then moved over the
    // target and let go there while the drag runs.
    static void PointerDragRow(korvo::ui::OutlineView& outline, int from, int onto)
    {
        QWidget* rows = outline.treeView()->viewport();
        const QPoint start = PointOfRow(outline, from);
        const QPoint target = PointOfRow(outline, onto);
        ASSERT_FALSE(start.isNull());
        ASSERT_FALSE(target.isNull());
        QTest::mousePress(rows, Qt::LeftButton, {}, start);
        ASSERT_EQ(outline.selectedRows(), std::vector<int>{from});
        bool ran = false;
        QTimer::singleShot(20, rows, [&] {
            ran = korvo::ui::isDragging();
            QTest::mouseMove(rows, target + QPoint(0, 2));
        });
        QTimer::singleShot(40, rows, [&] { QTest::mouseMove(rows, target); });
        QTimer::singleShot(60, rows, [&] { QTest::mouseRelease(rows, Qt::LeftButton, {}, target); });
        // Returns once the drag has ended (the outline runs it in this move).
        QTest::mouseMove(rows, start + QPoint(QApplication::startDragDistance() + 4, 0));
        EXPECT_TRUE(ran) << "the outline started no drag";
        EXPECT_FALSE(korvo::ui::isDragging());
    }

    AppDeviceManager mDeviceManager;
    std::shared_ptr<TrackDocument> mDocument;
    std::unique_ptr<KRVMixerDocumentWindowController> mController;
    DocumentDrawerController* mDrawer = nullptr;
};

TEST_F(DrawerTest, PanesKeepTheirWidthsAndOnlyTheShownPaneIsLive)
{
    Open();
    EXPECT_FALSE(mController->drawerIsOpen());
    mController->openLibraryDrawerShowingTabWithIdentifier("patches");
    EXPECT_TRUE(mController->drawerIsOpen());
    EXPECT_EQ(mController->identifierOfCurrentTab(), "patches");
    korvo::ui::Drawer& drawer = *mDrawer->itsDrawer;
    EXPECT_EQ(drawer.contentSize().width, 181);
    EXPECT_EQ(drawer.minContentSize().width, 160);
    EXPECT_EQ(drawer.maxContentSize().width, 600);
    EXPECT_TRUE(mDrawer->patchController->isPrepared());
    Shot("drawer_patches");

    // The user widens the patch pane; the studio pane is always 326 wide.
    drawer.setContentSize({300, drawer.contentSize().height});
    mDrawer->selectTabWithIdentifier("studio");
    EXPECT_EQ(drawer.contentSize().width, 326);
    EXPECT_FALSE(mDrawer->patchController->isPrepared());
    EXPECT_TRUE(mDrawer->studioController->audioPrepared());
    Shot("drawer_studio_audio");

    // Every way of switching prepares the new pane and cleans up the old one.
    struct Way {
        const char* name;
        std::function<void()> to;
    };
    const Way ways[] = {
        {"pop-up", [&] { mDrawer->tabPopup->selectItemAtIndex(1), mDrawer->changeTab(); }},
        {"identifier", [&] { mDrawer->selectTabWithIdentifier("visibility"); }},
        {"tab view", [&] { mDrawer->libraryTab->selectItem("visibility"); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        mDrawer->selectTabWithIdentifier("studio");
        ASSERT_TRUE(mDrawer->studioController->audioPrepared());
        way.to();
        EXPECT_EQ(mController->identifierOfCurrentTab(), "visibility");
        EXPECT_EQ(mDrawer->activeController, mDrawer->viewController.get());
        EXPECT_FALSE(mDrawer->studioController->audioPrepared());
        EXPECT_EQ(drawer.contentSize().width, 100);
        EXPECT_EQ(mDrawer->previousTabIndex, 0);
    }
    Shot("drawer_visibility");
    // Each toggle is on while the console shows its group; clicking it hides it.
    KRVViewVisibilityController& visibility = *mDrawer->viewController;
    MixerView& console = *mController->mixerView;
    for (QAbstractButton* b : {visibility.inactiveButton, visibility.audioButton, visibility.instrumentsButton,
                               visibility.generatorsButton, visibility.sidechainsButton, visibility.busesButton,
                               visibility.outputsButton})
        EXPECT_EQ(b->isChecked(), !console.isViewTypeHidden(korvo::ui::tag(b))) << korvo::ui::tag(b);
    EXPECT_TRUE(visibility.outputsButton->isChecked());
    visibility.outputsButton->click();
    EXPECT_TRUE(console.isViewTypeHidden(KRVSkin::outputGroup));
    visibility.outputsButton->click();
    EXPECT_FALSE(console.isViewTypeHidden(KRVSkin::outputGroup));

    mDrawer->selectTabWithIdentifier("patches");
    EXPECT_EQ(drawer.contentSize().width, 300);

    // Closing leaves the pane live; opening again prepares it afresh.
    mController->toggleDrawer();
    EXPECT_FALSE(mController->drawerIsOpen());
    EXPECT_TRUE(mDrawer->patchController->isPrepared());
    mController->toggleDrawer();
    EXPECT_TRUE(mDrawer->patchController->isPrepared());
    EXPECT_EQ(drawer.contentSize().width, 300);
}

// Regression: the key bindings' drawer commands (Ctrl+D "Toggle Drawer", "Show
// Library Tab 1" and 2), which reach the document window as commands by
// name, did nothing: the window's controller answered neither, and the
// console behind it neither. A tab's number is its position from 1.
TEST_F(DrawerTest, TheKeyBindingsDrawerCommandsReachedNoOne)
{
    Open();
    const auto command = [&](const char* selector, std::optional<std::int64_t> parameter = std::nullopt) {
        if (parameter)
            mController->handleWindowCommand(selector, nullptr, *parameter);
        else
            mController->handleWindowCommand(std::string(selector), nullptr);
    };
    command("toggleDrawer:");
    EXPECT_TRUE(mController->drawerIsOpen());
    command("toggleDrawer:");
    EXPECT_FALSE(mController->drawerIsOpen());

    const std::string second = mDrawer->libraryTab->identifierAtIndex(1);
    command("openLibraryDrawerShowingTabWithIdentifier:", 2);
    EXPECT_TRUE(mController->drawerIsOpen());
    EXPECT_EQ(mController->identifierOfCurrentTab(), second);
    command("openLibraryDrawerShowingTabWithIdentifier:", 1); // open: switches
    EXPECT_EQ(mController->identifierOfCurrentTab(), mDrawer->libraryTab->identifierAtIndex(0));
    for (const std::int64_t none : {0, 4, -1}) {
        command("openLibraryDrawerShowingTabWithIdentifier:", none);
        EXPECT_EQ(mController->identifierOfCurrentTab(), mDrawer->libraryTab->identifierAtIndex(0)) << none;
    }
    EXPECT_TRUE(mController->drawerIsOpen());
}

// A document saved with its drawer open came back with the drawer closed and
// the window as wide as with it, the drawer's room an empty stretch of
// console: the drawer opens again on the pane it showed, in the window's
// saved width, and the console is as wide as it was.
TEST_F(DrawerTest, ADocumentOpensWithItsDrawerAsSaved)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("drawer.trak");
    struct Case {
        const char* name;
        const char* tab; // null: closed
        bool frameSaved = true; // else a file written without its window's frame
    };
    const Case cases[] = {{"open on the view options", "visibility"},
                          {"open on the patches", "patches"},
                          {"closed", nullptr},
                          {"open, without a frame", "patches", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        if (c.tab)
            mController->openLibraryDrawerShowingTabWithIdentifier(c.tab);
        else if (mController->drawerIsOpen()) // saved open by the case before
            mController->toggleDrawer();
        QApplication::processEvents();
        korvo::ui::Window& window = *mController->window();
        const korvo::core::Rect frame = window.frame();
        const int consoleWidth = window.contentView()->width();
        ASSERT_TRUE(mDocument->writeToFile(file.toStdString()));
        mController.reset();
        mDocument.reset(); // one document on the device at a time
        mDocument = TrackDocument::initWithContentsOfFile(file.toStdString());
        ASSERT_TRUE(mDocument && mDocument->data().userData());
        // The frame as the shell saves it (without a shell none is saved).
        const korvo::core::Rect screen = korvo::ui::frameFromQt(QGuiApplication::primaryScreen()->geometry());
        if (c.frameSaved)
            mDocument->data().userData()->set("Window Frame", korvo::core::String::create(korvo::core::formatRect(
                                                                  WindowFrameWithTopOffset(frame, screen))));

        Open();
        QApplication::processEvents();
        EXPECT_EQ(mController->drawerIsOpen(), c.tab != nullptr);
        if (c.tab) {
            EXPECT_EQ(mController->identifierOfCurrentTab(), c.tab);
        }
        const int console = mController->window()->contentView()->width();
        if (c.frameSaved) {
            EXPECT_EQ(mController->window()->frame(), frame);
            EXPECT_EQ(console, consoleWidth);
        } else { // fitted to its strips, the drawer beside
            EXPECT_GE(console, KRVMixerDocumentWindowController::kMinimumWindowWidth);
            EXPECT_EQ(mController->window()->width(), console + int(mDrawer->itsDrawer->contentSize().width));
        }
        Shot(std::string("reopened-") + (c.tab ? c.tab : "closed") + (c.frameSaved ? "" : "-unframed"));
        mController.reset();
    }
}

// Closing the drawer left the window as wide as the drawer's minimum width
// (the window was resized before its layout let go of the drawer), and a
// document saved with its drawer open kept the drawer's width in its window's
// saved minimum size, which held the window that wide once it was opened
// again: either way the console kept an empty stretch where the drawer was.
// Closed, then saved open and opened again (the shell saving the window's
// frame and sizes, and once as earlier versions saved the minimum), the
// window opens in its saved width and is, with the drawer closed, as wide as
// before the drawer first opened.
TEST_F(DrawerTest, AClosedDrawerGivesBackItsWidthInADocumentSavedWithItOpen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("drawer.trak");
    korvo::shell::ShellDocumentServices shell(
        [this](const TrackDocument&) { return mController ? mController->window() : nullptr; });
    const struct Installed {
        explicit Installed(DocumentServices* services) : previous(DocumentServices::install(services)) {}
        ~Installed() { DocumentServices::install(previous); }
        DocumentServices* previous;
    } installed(&shell);
    Open();
    const int closedWidth = mController->window()->width();
    const auto closeAndOpen = [&] {
        ASSERT_TRUE(mController->drawerIsOpen());
        mController->toggleDrawer();
        QApplication::processEvents();
        EXPECT_EQ(mController->window()->width(), closedWidth);
        mController->toggleDrawer(); // saved open
        QApplication::processEvents();
        ASSERT_TRUE(mController->drawerIsOpen());
    };
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    QApplication::processEvents();
    ASSERT_GT(mController->window()->width(), closedWidth);
    {
        SCOPED_TRACE("not saved yet");
        closeAndOpen();
    }
    // The third time as earlier versions saved it: the minimum with the drawer.
    for (const bool drawerInMinimum : {false, false, true}) {
        SCOPED_TRACE(drawerInMinimum ? "the drawer in the saved minimum" : "saved");
        ASSERT_TRUE(mDocument->writeToFile(file.toStdString()));
        const int savedWidth = mController->window()->width();
        const QSize least = mController->window()->minimumSize();
        mController.reset();
        mDocument.reset(); // one document on the device at a time
        mDocument = TrackDocument::initWithContentsOfFile(file.toStdString());
        ASSERT_TRUE(mDocument && mDocument->data().userData());
        if (drawerInMinimum)
            mDocument->data().userData()->set(
                "Window Min", korvo::core::String::create(korvo::core::formatSize(
                                  {double(least.width()), double(least.height())})));
        Open();
        EXPECT_EQ(mController->window()->width(), savedWidth);
        closeAndOpen();
    }
    mController.reset();
}

TEST_F(DrawerTest, EveryTitleOfTheDocumentWindowIsAnnounced)
{
    Open();
    korvo::ui::Window* window = mController->window();
    int announced = 0;
    auto observation = korvo::app::NotificationCenter::defaultCenter().observe(
        kDocumentNameChangedNotification, window, [&](const korvo::app::Notification&) { ++announced; });
    // The document titles its window through the controller, the same name
    // again included.
    mController->synchronizeWindowTitleWithDocumentName("Live Set");
    mController->synchronizeWindowTitleWithDocumentName("Live Set");
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(window->title(), "Live Set");
}

TEST_F(DrawerTest, PatchesAreAddedFromTheActivePatchDeletedAndRenamed)
{
    AddInstrument();
    AddInstrument();
    AddInstrument();
    Open();
    DocumentData& data = mDocument->data();
    ASSERT_EQ(data.numPatchSources(), 3);
    // A user patch holding the first two sources, made active.
    KRVPatch* drums = mDocument->createPatch();
    drums->addSourceToPatch(data.patchSourceAtIndex(0));
    drums->addSourceToPatch(data.patchSourceAtIndex(1));
    mDocument->setActivePatch(drums);

    mController->openLibraryDrawerShowingTabWithIdentifier("patches");
    PatchDrawerController& pane = *mDrawer->patchController;
    PatchOutlineView& outline = *pane.mOutlineView;
    ASSERT_EQ(outline.numberOfRows(), 2);
    // The default patch has no children and cannot be deleted.
    EXPECT_FALSE(pane.isExpandable(outline.itemAtRow(0)));
    outline.selectRow(0);
    EXPECT_FALSE(pane.deletePatchButton->isEnabled());

    pane.addPatch();
    EXPECT_EQ(pane.statusTextField->text(), "3 Patches in Document");
    KRVPatch* added = data.patchAtIndex(2);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->name(), "Patch 3");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(added->isSourceInPatch(data.patchSourceAtIndex(i)), i < 2) << i;
    outline.expandItem(added);
    const int addedRow = outline.rowForItem(added);
    EXPECT_EQ(pane.objectValue("active", outline.itemAtRow(addedRow + 1)).toBool(), true);
    EXPECT_EQ(pane.objectValue("active", outline.itemAtRow(addedRow + 3)).toBool(), false);
    Shot("drawer_patches_expanded");

    // A double click on a pair row changes no patch; on a patch, activates it.
    outline.selectRow(addedRow + 1);
    pane.handleDoubleClick();
    EXPECT_EQ(data.activePatch(), drums);
    outline.selectRow(addedRow);
    pane.handleDoubleClick();
    EXPECT_EQ(data.activePatch(), added);

    // Deleting the active patch makes the default one active.
    outline.selectRow(outline.rowForItem(added));
    EXPECT_TRUE(pane.deletePatchButton->isEnabled());
    pane.deletePatch();
    EXPECT_EQ(data.numPatches(), 2);
    EXPECT_EQ(data.activePatch(), data.patchAtIndex(0));
    EXPECT_EQ(pane.statusTextField->text(), "2 Patches in Document");
    EXPECT_EQ(PatchDrawerController::statusText(1), "1 Patch in Document");

    // A slow click edits a user patch's name, never the default patch's.
    const QPoint mouse = QCursor::pos();
    outline.selectRow(0);
    outline.handleOutlineClickOffloaded(mouse);
    EXPECT_FALSE(Editing(outline));
    outline.selectRow(1);
    outline.mViewWasDoubleClicked = true; // a double click came in between
    outline.handleOutlineClickOffloaded(mouse);
    EXPECT_FALSE(Editing(outline));
    outline.handleOutlineClickOffloaded(mouse);
    EXPECT_TRUE(Editing(outline));
    pane.setObjectValue(QString("Drums"), "name", outline.itemAtRow(1));
    EXPECT_EQ(drums->name(), "Drums");
    pane.setObjectValue(QString("Renamed"), "name", outline.itemAtRow(0));
    EXPECT_NE(data.patchAtIndex(0)->name(), "Renamed");
}

// Double-clicking a patch less than a second after another click in the
// outline (ticking a source, selecting a row) made it active and then opened its
// name for editing: the earlier click's delayed edit took the double click as
// its own and cleared it, so the delayed edit of the double click's first click
// went ahead. A double click cancels the edits of all the clicks before it.
TEST_F(DrawerTest, ADoubleClickSoonAfterAnotherClickOpenedThePatchNameForEditing)
{
    AddInstrument();
    AddInstrument();
    DocumentData& data = mDocument->data();
    KRVPatch* user = mDocument->createPatch();
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("patches");
    PatchOutlineView& outline = *mDrawer->patchController->mOutlineView;
    QTreeView* tree = outline.treeView();
    QApplication::processEvents();
    const auto centreOf = [&](korvo::ui::Item item) {
        return tree->visualRect(tree->model()->index(outline.rowForItem(item), 0)).center();
    };
    ASSERT_EQ(outline.rowForItem(user), 1);

    for (korvo::ui::Item first : {korvo::ui::Item(data.patchAtIndex(0)), korvo::ui::Item(user)}) {
        SCOPED_TRACE(first == user ? "the same patch clicked first" : "another patch clicked first");
        mDocument->setActivePatch(data.patchAtIndex(0));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centreOf(first));
        QTest::qWait(300);
        // A double click as the window system gives it: a click, then a press
        // that is a double click, and its release.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centreOf(user));
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, centreOf(user));
        QTest::qWait(PatchOutlineView::kSlowClickDelayMs + 400);
        EXPECT_EQ(data.activePatch(), user);
        EXPECT_FALSE(Editing(outline));
        QTest::keyClick(tree, Qt::Key_Escape);
    }
    // A slow click alone still edits the name.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centreOf(user));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Editing(outline); }, 10 * PatchOutlineView::kSlowClickDelayMs));
}

// A patch made in the drawer was lost when the document closed: its edits left
// the document unedited, so closing asked nothing. Each one marks it edited.
TEST_F(DrawerTest, APatchEditedInTheDrawerLeftTheDocumentUneditedAndWasLostOnClosing)
{
    AddInstrument();
    AddInstrument();
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("patches");
    PatchDrawerController& pane = *mDrawer->patchController;
    PatchOutlineView& outline = *pane.mOutlineView;
    DocumentData& data = mDocument->data();
    const struct {
        const char* edit;
        std::function<void()> run;
    } edits[] = {
        {"add", [&] { pane.addPatch(); }},
        {"rename", [&] { pane.setObjectValue(QString("Drums"), "name", data.patchAtIndex(1)); }},
        {"take a source out",
         [&] {
             outline.expandItem(data.patchAtIndex(1));
             pane.setObjectValue(false, "active", outline.itemAtRow(outline.rowForItem(data.patchAtIndex(1)) + 1));
         }},
        {"activate",
         [&] {
             outline.selectRow(outline.rowForItem(data.patchAtIndex(1)));
             pane.handleDoubleClick();
         }},
        {"delete",
         [&] {
             outline.selectRow(outline.rowForItem(data.patchAtIndex(1)));
             pane.deletePatch();
         }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.edit);
        mDocument->updateChangeCount(korvo::app::Document::Change::cleared);
        e.run();
        EXPECT_TRUE(mDocument->isDocumentEdited());
    }
    EXPECT_EQ(data.numPatches(), 1);
    // Looking is no edit: a double click on the active patch, a name kept.
    mDocument->updateChangeCount(korvo::app::Document::Change::cleared);
    outline.selectRow(0);
    pane.handleDoubleClick();
    EXPECT_FALSE(mDocument->isDocumentEdited());
    pane.addPatch();
    mDocument->updateChangeCount(korvo::app::Document::Change::cleared);
    pane.setObjectValue(QString("Patch 2"), "name", data.patchAtIndex(1));
    EXPECT_FALSE(mDocument->isDocumentEdited());
}

TEST_F(DrawerTest, InstrumentsAreDraggedBetweenSourcesOnlyFromTheOutline)
{
    Source keys;
    Source pads;
    auto keysProfile = MidiEndpointProfile::initWithEndpoint(keys.endpoint);
    CAEMIDIController* keysController = keysProfile->sourceController();
    ASSERT_NE(keysController, nullptr);
    MidiInputBus* piano = AddInstrument(keysController);
    MidiInputBus* organ = AddInstrument();
    ASSERT_TRUE(piano && organ);
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    studio.audioMidiTab->selectItem("midi");
    ASSERT_TRUE(studio.midiPrepared());
    korvo::ui::OutlineView& outline = *studio.midiSourceOutline;

    const std::string keysKey = std::to_string(keys.endpoint);
    const int keysRow = RowWithText(outline, QString::fromStdString(keys.name));
    ASSERT_GE(keysRow, 0);
    EXPECT_EQ(studio.objectValue("sources", outline.itemAtRow(keysRow)).toString(),
              QString::fromStdString(keys.name + " (1 item)"));
    EXPECT_EQ(studio.objectValue("sources", outline.itemAtRow(0)).toString(), "None");
    EXPECT_EQ(studio.objectValue("status", outline.itemAtRow(keysRow)).toString(), "Online");
    const int anyRow = RowWithText(outline, "Any");
    ASSERT_EQ(anyRow, 1);

    // Opening a row is remembered by the document, and survives a rebuild.
    outline.expandItem(outline.itemAtRow(keysRow));
    ASSERT_TRUE(mDocument->data().expandedItems());
    studio.refreshMIDISources();
    EXPECT_TRUE(outline.isItemExpanded(studio.sourceItemWithKey(keysKey)));
    Shot("drawer_studio_midi");

    // A source row drags everything under it; a row without children nothing.
    auto pasteboard = outline.pasteboardForRows({outline.rowForItem(studio.sourceItemWithKey("Any"))});
    ASSERT_TRUE(pasteboard);
    EXPECT_EQ(korvo::core::valueCast<korvo::core::Array>(
                  pasteboard->propertyList(kStudioMidiEndpointPboardType).get())
                  ->count(),
              1u);
    EXPECT_FALSE(outline.pasteboardForRows({0}));

    // Refused, nothing changed: a drop from elsewhere, onto a bus row.
    const int pianoRow = outline.rowForItem(studio.sourceItemWithKey(keysKey)) + 1;
    auto fromPiano = outline.pasteboardForRows({pianoRow});
    ASSERT_TRUE(fromPiano);
    EXPECT_FALSE(outline.dropOnRow(*fromPiano, 0, nullptr));
    EXPECT_FALSE(outline.dropOnRow(*fromPiano, pianoRow, outline.dragSourceObject()));
    EXPECT_FALSE(outline.dropOnRow(*fromPiano, -1, outline.dragSourceObject()));
    EXPECT_EQ(piano->endpoint(), keys.endpoint);
    // A list naming a bus the document lacks, or a bus that is no instrument.
    korvo::ui::Pasteboard forged;
    forged.declareTypes({kStudioMidiEndpointPboardType});
    auto list = korvo::core::MutableArray::create();
    list->append(korvo::core::Number::fromSInt64(0));
    list->append(korvo::core::Number::fromSInt64(7));
    forged.setPropertyList(kStudioMidiEndpointPboardType, *list);
    EXPECT_FALSE(outline.dropOnRow(forged, 0, outline.dragSourceObject()));
    EXPECT_EQ(piano->endpoint(), keys.endpoint);

    // Dropped on "None", the instrument is disconnected.
    EXPECT_TRUE(outline.dropOnRow(*fromPiano, 0, outline.dragSourceObject()));
    EXPECT_TRUE(piano->endpointIsNone());
    EXPECT_EQ(studio.objectValue("sources", studio.sourceItemWithKey("None")).toString(), "None (1 item)");
    // On "Any", the organ plays the keys' notes.
    EXPECT_LT(Peak(), 1e-5f);
    Play(keys, 100);
    EXPECT_GT(PeakSoon(), 1e-3f);
    Play(keys, 0);
    Peak();
    ASSERT_LT(Peak(), 1e-5f);
    // From "Any" onto the pads: the organ now plays only the pads' notes.
    auto fromAny = outline.pasteboardForRows({outline.rowForItem(studio.sourceItemWithKey("Any"))});
    ASSERT_TRUE(fromAny);
    const int padsRow = outline.rowForItem(studio.sourceItemWithKey(std::to_string(pads.endpoint)));
    EXPECT_TRUE(outline.dropOnRow(*fromAny, padsRow, outline.dragSourceObject()));
    EXPECT_FALSE(organ->endpointIsAny());
    EXPECT_EQ(organ->endpoint(), pads.endpoint);
    Play(keys, 100);
    EXPECT_LT(PeakSoon(), 1e-5f) << "the organ still plays the keys' notes";
    Play(keys, 0);
    Play(pads, 100);
    EXPECT_GT(PeakSoon(), 1e-3f);
    Play(pads, 0);

    // Cleaning up drops the model; the outline then says it is looking.
    mDrawer->selectTabWithIdentifier("patches");
    EXPECT_FALSE(studio.midiPrepared());
    EXPECT_EQ(studio.objectValue("sources", outline.itemAtRow(0)).toString(), "Looking for MIDI Sources...");
}

// The outline's own pointer drags carry no source in their events (the drag
// loop makes them), and the outline handed that missing source to the drop
// check, which takes drops only from the outline itself: every instrument or
// source row dragged onto another source was refused.
TEST_F(DrawerTest, AnInstrumentDraggedWithThePointerOntoAnotherSourceWasRefused)
{
    Source keys;
    Source pads;
    auto keysProfile = MidiEndpointProfile::initWithEndpoint(keys.endpoint);
    MidiInputBus* piano = AddInstrument(keysProfile->sourceController());
    ASSERT_TRUE(piano);
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    studio.audioMidiTab->selectItem("midi");
    ASSERT_TRUE(studio.midiPrepared());
    korvo::ui::OutlineView& outline = *studio.midiSourceOutline;
    const std::string keysKey = std::to_string(keys.endpoint);
    const std::string padsKey = std::to_string(pads.endpoint);
    outline.expandItem(studio.sourceItemWithKey(keysKey));
    QApplication::processEvents();

    // The instrument's row onto the pads: it now plays the pads' notes only.
    const int pianoRow = outline.rowForItem(studio.sourceItemWithKey(keysKey)) + 1;
    PointerDragRow(outline, pianoRow, outline.rowForItem(studio.sourceItemWithKey(padsKey)));
    EXPECT_EQ(piano->endpoint(), pads.endpoint);
    EXPECT_EQ(studio.objectValue("sources", studio.sourceItemWithKey(padsKey)).toString(),
              QString::fromStdString(pads.name + " (1 item)"));
    EXPECT_LT(Peak(), 1e-5f);
    Play(keys, 100);
    EXPECT_LT(PeakSoon(), 1e-5f) << "the instrument still plays the keys' notes";
    Play(keys, 0);
    Play(pads, 100);
    EXPECT_GT(PeakSoon(), 1e-3f) << "the instrument does not play the pads' notes";
    Play(pads, 0);
    Peak();

    // A whole source row onto "None": everything under it is disconnected.
    PointerDragRow(outline, outline.rowForItem(studio.sourceItemWithKey(padsKey)),
                   outline.rowForItem(studio.sourceItemWithKey("None")));
    EXPECT_TRUE(piano->endpointIsNone());
    EXPECT_EQ(studio.objectValue("sources", studio.sourceItemWithKey("None")).toString(), "None (1 item)");
    Play(pads, 100);
    EXPECT_LT(PeakSoon(), 1e-5f) << "the disconnected instrument still plays the pads' notes";
    Play(pads, 0);
}

TEST_F(DrawerTest, ASourceRowDragsEveryInstrumentUnderIt)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(AddInstrument());
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    studio.audioMidiTab->selectItem("midi");
    ASSERT_TRUE(studio.midiPrepared());
    korvo::ui::OutlineView& outline = *studio.midiSourceOutline;
    EXPECT_EQ(studio.objectValue("sources", studio.sourceItemWithKey("Any")).toString(), "Any (3 items)");
    auto pasteboard = outline.pasteboardForRows({outline.rowForItem(studio.sourceItemWithKey("Any"))});
    ASSERT_TRUE(pasteboard);
    const auto list = pasteboard->propertyList(kStudioMidiEndpointPboardType);
    const auto* dragged = korvo::core::valueCast<korvo::core::Array>(list.get());
    ASSERT_NE(dragged, nullptr);
    EXPECT_EQ(dragged->count(), 3u);
}

TEST_F(DrawerTest, AUnitNoSourceHoldsIsUnderNoneAndTakesNoDrops)
{
    RegisterMusicEffect();
    MidiInputBus* organ = AddInstrument();
    ASSERT_TRUE(organ && organ->endpointIsAny());
    auto track = organ->trackAtIndex(0);
    ASSERT_EQ(track->insertEffect(*bustest::Entry(kMusicEffect), 0, 2, 2), 0);
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    studio.audioMidiTab->selectItem("midi");
    korvo::ui::OutlineView& outline = *studio.midiSourceOutline;
    const auto* none = studio.sourceItemWithKey("None");
    const auto* any = studio.sourceItemWithKey("Any");
    ASSERT_TRUE(none && any);
    EXPECT_EQ(studio.objectValue("sources", none).toString(), "None (1 item)");
    EXPECT_EQ(studio.objectValue("sources", any).toString(), "Any (1 item)");
    outline.expandItem(none);
    const int unitRow = outline.rowForItem(none) + 1;
    EXPECT_EQ(studio.objectValue("sources", outline.itemAtRow(unitRow)).toString(), "Instrument 1:Arpeggiator (1)");

    // The instrument dropped onto the unit's row: refused, nothing moved.
    auto fromAny = outline.pasteboardForRows({outline.rowForItem(any)});
    ASSERT_TRUE(fromAny);
    EXPECT_FALSE(outline.dropOnRow(*fromAny, unitRow, outline.dragSourceObject()));
    EXPECT_TRUE(organ->endpointIsAny());
    EXPECT_EQ(studio.objectValue("sources", studio.sourceItemWithKey("None")).toString(), "None (1 item)");

    // The unit dragged onto "Any" is played by any source from then on.
    auto fromUnit = outline.pasteboardForRows({unitRow});
    ASSERT_TRUE(fromUnit);
    EXPECT_TRUE(outline.dropOnRow(*fromUnit, outline.rowForItem(studio.sourceItemWithKey("Any")),
                                  outline.dragSourceObject()));
    EXPECT_EQ(studio.objectValue("sources", studio.sourceItemWithKey("Any")).toString(), "Any (2 items)");
    EXPECT_EQ(studio.objectValue("sources", studio.sourceItemWithKey("None")).toString(), "None");
}

TEST_F(DrawerTest, InputsMoveAtOnceAndOutputsWaitForApply)
{
    // Audio input, instrument, audio input: input row 1 is the second audio
    // bus, whatever else the document holds between them.
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    inputs->removeTracksForInput(true);
    inputs->addTrackWithRangeFrom(0, 1, true);
    inputs->addTrackWithRangeFrom(1, 2, true);
    auto firstInput = AudioDeviceProfile::copyProfile(*inputs);
    firstInput->setNumTracks(1, true);
    mDeviceManager.setInputProfile(firstInput);
    mDocument.reset(); // one document on the device at a time
    mDocument = TrackDocument::init(mDeviceManager);
    ASSERT_TRUE(mDocument);
    AddInstrument();
    mDocument->stopSession();
    korvo::Status status = -1;
    auto bus = AudioInputBus::initWithDeviceProfile(*inputs, 1, mDocument->firstMasterBus(), &status);
    ASSERT_TRUE(bus);
    ASSERT_EQ(status, 0);
    mDocument->addInputBus(bus);
    ASSERT_EQ(mDocument->inputBusCount(), 3);
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    ASSERT_TRUE(studio.audioPrepared());
    MultitrackAudioChannelSelectionView& in = *studio.inputChannelView;
    ASSERT_EQ(in.currentProfile()->numTracks(true), 2);
    Shot("drawer_studio_channels");

    auto second = std::dynamic_pointer_cast<AudioInputTrack>(mDocument->inputBusAtIndex(2)->trackAtIndex(0));
    auto first = std::dynamic_pointer_cast<AudioInputTrack>(mDocument->inputBusAtIndex(0)->trackAtIndex(0));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(second->_trackConfiguration()->getStartChannel(), 1);
    in.selectTrackAtIndex(1);
    in.moveBusAtIndex(1, 3);
    EXPECT_EQ(second->_trackConfiguration()->getStartChannel(), 3);
    EXPECT_EQ(first->_trackConfiguration()->getStartChannel(), 0);

    // Moving an output only enables Apply; Apply re-channels the output bus,
    // once per output, with the session stopped and started again.
    mDocument->startSession();
    ASSERT_TRUE(mDocument->isSessionRunning());
    MultitrackAudioChannelSelectionView& out = *studio.outputChannelView;
    const auto before = mDocument->firstMasterBus()->profile()->trackConfigAtIndex(0, false)->getStartChannel();
    EXPECT_FALSE(studio.applyChannelChangesButton->isEnabled());
    out.selectTrackAtIndex(0);
    out.moveBusAtIndex(0, 4);
    EXPECT_TRUE(studio.applyChannelChangesButton->isEnabled());
    EXPECT_EQ(mDocument->firstMasterBus()->profile()->trackConfigAtIndex(0, false)->getStartChannel(), before);

    int assignments = 0;
    int stops = 0;
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    auto a = center.observe(kAudioTrackChannelAssignmentChangedNotification, nullptr,
                            [&](const korvo::app::Notification&) { ++assignments; });
    auto b = center.observe("sessionWillStopNotification", mDocument.get(),
                            [&](const korvo::app::Notification&) { ++stops; });
    studio.applyChannelChangesButton->click();
    EXPECT_FALSE(studio.applyChannelChangesButton->isEnabled());
    EXPECT_EQ(assignments, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(mDocument->isSessionRunning());
    EXPECT_EQ(mDocument->firstMasterBus()->profile()->trackConfigAtIndex(0, false)->getStartChannel(), 4);
}

// With many inputs the input channel view was taller than the audio tab: the
// outputs' title, channel view and buttons were laid over the last inputs,
// which could not be reached, and the drawer, opened beside a window as wide
// as the screen, went past the screen's edge.
TEST_F(DrawerTest, ManyInputsLaidTheOutputsOverTheLastInputsAndTheDrawerPastTheScreen)
{
    constexpr int kInputs = 39;
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    inputs->removeTracksForInput(true);
    for (int i = 0; i < kInputs; ++i)
        inputs->addTrackWithRangeFrom(2 * (i % 2), 2, true);
    mDeviceManager.setInputProfile(inputs);
    mDocument.reset(); // one document on the device at a time
    mDocument = TrackDocument::init(mDeviceManager);
    ASSERT_TRUE(mDocument);
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    ASSERT_TRUE(studio.audioPrepared());
    QApplication::processEvents();
    MultitrackAudioChannelSelectionView& in = *studio.inputChannelView;
    ASSERT_EQ(in.currentProfile()->numTracks(true), kInputs);
    QWidget& window = *studio.audioControls->window();
    EXPECT_TRUE(window.screen()->availableGeometry().contains(window.frameGeometry()))
        << "the window with its drawer spans x " << window.frameGeometry().left() << " to "
        << window.frameGeometry().right();

    // What each control shows of itself, in the tab's coordinates: its
    // rectangle as far as the widgets around it let it be seen.
    QWidget& tab = *studio.audioControls;
    const auto shown = [&](const QWidget& w) {
        QRect r(w.mapTo(&tab, QPoint()), w.size());
        for (const QWidget* p = w.parentWidget(); p && p != &tab; p = p->parentWidget())
            r &= QRect(p->mapTo(&tab, QPoint()), p->size());
        return r & tab.rect();
    };
    // Top to bottom, each whole or (a view) in part, none over another.
    const std::vector<std::pair<const char*, QWidget*>> column = {
        {"input title", studio.inputTitleGroup},   {"inputs", &in},
        {"output title", studio.outputTitleGroup}, {"outputs", studio.outputChannelView},
        {"link pairs", studio.linkPairsButton},    {"apply", studio.applyChannelChangesButton}};
    for (std::size_t i = 0; i < column.size(); ++i) {
        const auto& [name, widget] = column[i];
        SCOPED_TRACE(name);
        const QRect r = shown(*widget);
        EXPECT_GE(r.height(), widget == &in ? 30 + 3 * 16 : widget->height());
        for (std::size_t j = i + 1; j < column.size(); ++j)
            EXPECT_FALSE(r.intersects(shown(*column[j].second))) << "lies over " << column[j].first;
        if (i + 1 < column.size() && column[i + 1].second != studio.applyChannelChangesButton) {
            EXPECT_LE(r.bottom(), shown(*column[i + 1].second).top());
        }
    }
    // Every input's row can be brought into view, whole, with nothing over it.
    auto* scroller = qobject_cast<QScrollArea*>(in.parentWidget() ? in.parentWidget()->parentWidget() : nullptr);
    for (int i = 0; i < kInputs; ++i) {
        SCOPED_TRACE("input " + std::to_string(i + 1));
        const QRect row(0, 30 + 16 * i, in.width(), 16);
        if (scroller) {
            scroller->ensureVisible(0, row.center().y(), 0, 12);
        }
        const QRect onTab(in.mapTo(&tab, row.topLeft()), row.size());
        EXPECT_TRUE(shown(in).contains(onTab)) << "row at y " << onTab.top() << ", inputs shown "
                                               << shown(in).top() << " to " << shown(in).bottom();
        for (std::size_t j = 2; j < column.size(); ++j)
            EXPECT_FALSE(onTab.intersects(shown(*column[j].second))) << "under " << column[j].first;
    }
    // Scrolled to the last input, the tab shows there what the view draws
    // (drawn alone at the place it has on the tab, where its dotted lines
    // fall on the same pixels).
    const QImage onScreen = korvo::test::render(tab);
    const QRect seen = shown(in);
    QImage drawn(onScreen.size(), QImage::Format_ARGB32);
    drawn.fill(Qt::transparent);
    in.render(&drawn, seen.topLeft(), QRegion(QRect(in.mapFrom(&tab, seen.topLeft()), seen.size())));
    int differing = 0;
    for (int y = seen.top(); y <= seen.bottom(); ++y)
        for (int x = seen.left(); x <= seen.right(); ++x)
            if (!korvo::test::pixelIs(onScreen, x, y, drawn.pixelColor(x, y), 8))
                ++differing;
    EXPECT_EQ(differing, 0) << "pixels of the input view drawn over, of " << seen.width() * seen.height();
    EXPECT_GT(seen.height(), 16 * 8) << "the inputs have room for eight rows at least";
    Shot("drawer_studio_many_inputs");
    korvo::test::saveScreenshot(window, "window_many_inputs");
}

// An input bus deleted as Delete Track does leaves the input channel view once
// it has left the document: the view shows the one input left, and a drag of
// its row moves that input, not the deleted one's neighbour.
TEST_F(DrawerTest, ADeletedInputLeavesTheChannelViewAndADragMovesTheInputShown)
{
    auto inputs = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    inputs->removeTracksForInput(true);
    inputs->addTrackWithRangeFrom(0, 1, true);
    inputs->addTrackWithRangeFrom(1, 2, true);
    mDeviceManager.setInputProfile(inputs);
    mDocument.reset(); // one document on the device at a time
    mDocument = TrackDocument::init(mDeviceManager);
    ASSERT_TRUE(mDocument);
    ASSERT_EQ(mDocument->inputBusCount(), 2);
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    ASSERT_TRUE(studio.audioPrepared());
    MultitrackAudioChannelSelectionView& in = *studio.inputChannelView;
    ASSERT_EQ(in.currentProfile()->numTracks(true), 2);

    // Delete Track: the bus's view goes, then the bus.
    InputBus* deleted = mDocument->inputBusAtIndex(0);
    mController->removeViewForBus(deleted);
    mDocument->deleteSelectedTrack(deleted);
    ASSERT_EQ(mDocument->inputBusCount(), 1);
    EXPECT_TRUE(PumpUntil([&] { return in.currentProfile()->numTracks(true) == 1; }));
    Shot("drawer_studio_input_deleted");
    auto left = std::dynamic_pointer_cast<AudioInputTrack>(mDocument->inputBusAtIndex(0)->trackAtIndex(0));
    ASSERT_TRUE(left);
    ASSERT_EQ(left->_trackConfiguration()->getStartChannel(), 1);
    EXPECT_EQ(in.currentProfile()->trackConfigAtIndex(0, true)->getStartChannel(), 1);

    in.selectTrackAtIndex(0);
    in.moveBusAtIndex(0, 3);
    EXPECT_EQ(left->_trackConfiguration()->getStartChannel(), 3);
}

// An Apply the session refuses (here: the outputs the pane holds are not the
// session's, as when they changed under it) is reported; the outputs keep the
// channels they had, the pane shows them again, nothing announces a change and
// the document is not marked changed.
TEST_F(DrawerTest, ARefusedApplyIsReportedAndKeepsTheOutputsChannels)
{
    korvo::test::ScriptedPresenter presenter;
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    ASSERT_TRUE(studio.audioPrepared());
    MasterBus& master = *mDocument->firstMasterBus();
    const auto inForce = master.profile();
    const std::int64_t outputs = inForce->numTracks(false);
    const std::int64_t first = inForce->trackConfigAtIndex(0, false)->getStartChannel();
    mDocument->startSession();
    const bool edited = mDocument->isDocumentEdited();

    auto other = AudioDeviceProfile::copyProfile(*inForce);
    other->addTrackWithRangeFrom(6, 8, false);
    MultitrackAudioChannelSelectionView& out = *studio.outputChannelView;
    out.editProfile(other, false);
    out.selectTrackAtIndex(0);
    out.moveBusAtIndex(0, 4);
    ASSERT_TRUE(studio.applyChannelChangesButton->isEnabled());

    int assignments = 0;
    auto watch = korvo::app::NotificationCenter::defaultCenter().observe(
        kAudioTrackChannelAssignmentChangedNotification, nullptr,
        [&](const korvo::app::Notification&) { ++assignments; });
    studio.applyChannelChangesButton->click();
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].messageText, "The output channels could not be changed.");
    EXPECT_EQ(assignments, 0);
    EXPECT_EQ(mDocument->isDocumentEdited(), edited);
    EXPECT_TRUE(mDocument->isSessionRunning());
    EXPECT_EQ(master.profile()->trackConfigAtIndex(0, false)->getStartChannel(), first);
    EXPECT_EQ(out.currentProfile()->numTracks(false), outputs);
    EXPECT_EQ(out.currentProfile()->trackConfigAtIndex(0, false)->getStartChannel(), first);
    EXPECT_FALSE(studio.applyChannelChangesButton->isEnabled());
    Shot("drawer_studio_apply_refused");
}

TEST_F(DrawerTest, TheInputMovedToAnotherDeviceChannelPlaysWhatComesInThere)
{
    ASSERT_NO_FATAL_FAILURE(NewDocumentWithMonoInput());
    ASSERT_EQ(mDocument->inputBusCount(), 1);
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    ASSERT_TRUE(studio.audioPrepared());

    auto Inject = [&](std::uint32_t channel) {
        mDevice->device().clearInput();
        mDevice->device().injectInput(channel, std::vector<float>(8192, 0.5f));
    };
    Inject(2);
    EXPECT_LT(Peak(), 1e-5f) << "channel 3 is not the input's yet";
    Inject(0);
    EXPECT_GT(Peak(), 0.1f);

    MultitrackAudioChannelSelectionView& in = *studio.inputChannelView;
    in.selectTrackAtIndex(0);
    in.moveBusAtIndex(0, 2);
    Inject(0);
    EXPECT_LT(Peak(), 1e-5f) << "the input still plays channel 1";
    Inject(2);
    EXPECT_GT(Peak(), 0.1f);
    mDevice->device().clearInput();
}

TEST_F(DrawerTest, TheDeviceIsChangedFromThePopupAndARefusedChangeKeepsTheOldOne)
{
    korvo::test::ScriptedPresenter presenter;
    modeltest::ScopedVirtualDevice other(modeltest::deviceConfig("drawer-other", {4}, {2}));
    modeltest::ScopedVirtualDevice leaving(modeltest::deviceConfig("drawer-leaving", {4}, {2}));
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    ASSERT_TRUE(studio.audioPrepared());
    korvo::ui::PopUpButton& popup = *studio.audioDevicePopup;
    EXPECT_EQ(studio.currentDeviceID(), mDevice->id());
    EXPECT_EQ(popup.titleOfSelectedItem(), mDevice->device().name());
    EXPECT_EQ(studio.sampleRateText->text(), "44100 Hz");
    EXPECT_EQ(studio.framesText->text(), "256");
    EXPECT_FALSE(studio.noDeviceText->isVisible());

    // A change of the device made on another thread reaches the texts through
    // the main run loop.
    std::thread([&] { EXPECT_EQ(mDevice->device().setIOCycleUsage(0.75f), 0); }).join();
    EXPECT_TRUE(PumpUntil([&] { return studio.framesText->text() == "256  (75% cpu usage)"; }))
        << studio.framesText->text().toStdString();

    // A device that goes before the switch: reported, the pane and the
    // document stay where they were.
    mDocument->startSession();
    const int leavingItem = popup.indexOfItemWithRepresentedObject(std::uint32_t(leaving.id()));
    ASSERT_GE(leavingItem, 0);
    leaving.device().setPresent(false);
    popup.itemAtIndex(leavingItem)->qaction()->trigger(); // chosen as the user does
    QApplication::processEvents();
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].messageText, "The document could not be moved to \"Device drawer-leaving\".");
    EXPECT_EQ(studio.currentDeviceID(), mDevice->id());
    EXPECT_EQ(popup.titleOfSelectedItem(), mDevice->device().name());
    EXPECT_EQ(mDocument->firstMasterBus()->getSession()->GetOutputDevice(), mDevice->id());
    EXPECT_TRUE(mDocument->isSessionRunning());
    EXPECT_FALSE(mDocument->isDocumentEdited());

    // Another device: the document moves there and the pane follows it.
    popup.itemAtIndex(popup.indexOfItemWithRepresentedObject(std::uint32_t(other.id())))->qaction()->trigger();
    QApplication::processEvents();
    EXPECT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(studio.currentDeviceID(), other.id());
    EXPECT_EQ(mDocument->firstMasterBus()->getSession()->GetOutputDevice(), other.id());
    EXPECT_TRUE(mDocument->isSessionRunning());
    EXPECT_TRUE(mDocument->isDocumentEdited());
    EXPECT_EQ(studio.framesText->text(), "512");
    Shot("drawer_studio_device_changed");
    std::thread([&] { EXPECT_EQ(other.device().setBufferFrameSize(128), 0); }).join();
    EXPECT_TRUE(PumpUntil([&] { return studio.framesText->text() == "128"; }));
    mDocument->stopSession();
    mController.reset(); // the document leaves the devices before they go
    mDocument.reset();
}

// The device came back (a JACK server started again) with another number of
// output channels: the output strips and the studio pane went on showing the
// channel map of before. An output on device channels 3-4 still read "Unused"
// on a device back with four outputs, and "3-4" on one back with two, where
// it sounds nowhere; the pane still showed the old number of channels.
TEST_F(DrawerTest, TheOutputsShowedTheOldChannelMapAfterTheDeviceCameBackWithOtherOutputs)
{
    mDeviceManager.setOutputProfile(Profile({{0, 1}, {2, 3}}));
    mDocument.reset(); // one document on the device at a time
    mDocument = TrackDocument::init(mDeviceManager);
    ASSERT_TRUE(mDocument);
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    ASSERT_TRUE(studio.audioPrepared());
    mDocument->startSession();
    mDocument->recorder().stopMeterTimer(); // the meters stay as they are drawn
    MasterBus& master = *mDocument->firstMasterBus();
    ASSERT_EQ(master.numTracks(), 2);
    auto* second = dynamic_cast<OutputTrack*>(master.trackAtIndex(1).get());
    ASSERT_NE(second, nullptr);
    MixerView* console = mController->mixerView;
    KRVBusView* outputs = console->viewForBus(&master);
    ASSERT_NE(outputs, nullptr);
    auto* strip = dynamic_cast<KRVOutputVolumeSectionView*>(
        outputs->trackViewAtIndex(1)->manager()->sectionWithType(SectionInfo::volume));
    ASSERT_NE(strip, nullptr);
    MultitrackAudioChannelSelectionView& pane = *studio.outputChannelView;
    korvo::ui::Window* window = mController->window();
    // Output 2's device channel text and icon as the window shows them.
    auto label = [&] {
        QApplication::processEvents();
        const QImage all =
            window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const korvo::core::Rect name = strip->sourceNameRect();
        const QPoint at = console->mapTo(window, QPoint(int(strip->frame().origin.x) + 1, int(name.origin.y) - 2));
        return all.copy(QRect(at, QSize(int(strip->frame().size.width) - 2, int(name.size.height) + 2)));
    };
    auto paneShown = [&] {
        QApplication::processEvents();
        return pane.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const std::string deviceName = mDevice->device().name();
    ASSERT_EQ(second->sourceName(), "Unused");
    ASSERT_EQ(strip->iconImageName(), "MiniNoOutput");
    ASSERT_EQ(pane.numAudioChannels(), 2);
    const QImage unusedLabel = label();
    const QImage twoChannels = paneShown();

    // The server comes back with four playback ports (Output 2 plays on
    // 3-4), then with two again (Output 2 plays nowhere).
    struct Case {
        std::uint32_t outputs;
        std::string text;
        std::string icon;
    };
    const Case cases[] = {{4, deviceName + " 3-4", "MiniOutput"}, {2, "Unused", "MiniNoOutput"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs);
        mDevice->device().setPresent(false);
        ASSERT_EQ(mDevice->device().setStreams(korvo::device::Direction::output, {c.outputs}), 0);
        mDevice->device().setPresent(true);
        EXPECT_TRUE(PumpUntil([&] { return second->sourceName() == c.text; })) << second->sourceName();
        EXPECT_TRUE(PumpUntil([&] { return pane.numAudioChannels() == std::int64_t(c.outputs); }))
            << pane.numAudioChannels();
        EXPECT_TRUE(PumpUntil([&] { return strip->iconImageName() == c.icon; }));
        EXPECT_EQ(dynamic_cast<OutputTrack*>(master.trackAtIndex(0).get())->sourceName(), deviceName + " 1-2");
        EXPECT_EQ(pane.currentProfile()->trackConfigAtIndex(1, false)->getStartChannel(), 2);
        // What the window shows is what a whole repaint draws.
        const QImage shown = label();
        console->repaint();
        EXPECT_EQ(shown, label());
        if (c.outputs == 2) {
            EXPECT_EQ(shown, unusedLabel);
            EXPECT_EQ(paneShown(), twoChannels);
        } else {
            EXPECT_NE(shown, unusedLabel);
            EXPECT_NE(paneShown(), twoChannels);
            korvo::test::saveScreenshot(*window, "device_back_with_four_outputs");
            Shot("drawer_studio_device_back_with_four_outputs");
        }
    }
    Shot("drawer_studio_device_back_with_two_outputs");
    mDocument->stopSession();
}

TEST_F(DrawerTest, WithoutADeviceForTheDocumentThePaneSaysSo)
{
    // The document plays device inputs; no device offers any.
    ASSERT_NO_FATAL_FAILURE(NewDocumentWithMonoInput());
    ASSERT_TRUE(mDocument->firstMasterBus()->getSession()->UsesDeviceInput());
    auto system = korvo::device::DeviceSystem::shared().defaultVirtualDevice();
    ASSERT_TRUE(system);
    std::vector<std::uint32_t> systemInputs;
    for (const korvo::device::StreamInfo& stream : system->streams(korvo::device::Direction::input))
        systemInputs.push_back(stream.channels);
    ASSERT_EQ(system->setStreams(korvo::device::Direction::input, {}), 0);
    ASSERT_EQ(mDevice->device().setStreams(korvo::device::Direction::input, {}), 0);
    Open();
    mController->openLibraryDrawerShowingTabWithIdentifier("studio");
    StudioDrawerController& studio = *mDrawer->studioController;
    EXPECT_FALSE(studio.audioPrepared());
    EXPECT_TRUE(studio.noDeviceText->isVisible());
    EXPECT_EQ(studio.noDeviceText->text().toStdString(), kNoOutputDeviceMessage);
    EXPECT_FALSE(studio.audioControls->isVisible());
    Shot("drawer_studio_no_device");

    // With a device back, showing the pane again shows its controls.
    ASSERT_EQ(mDevice->device().setStreams(korvo::device::Direction::input, {4}), 0);
    mDrawer->selectTabWithIdentifier("patches");
    mDrawer->selectTabWithIdentifier("studio");
    EXPECT_TRUE(studio.audioPrepared());
    EXPECT_FALSE(studio.noDeviceText->isVisible());
    EXPECT_EQ(studio.currentDeviceID(), mDevice->id());
    ASSERT_EQ(system->setStreams(korvo::device::Direction::input, systemInputs), 0);
}

TEST(ColorAndTextCell, TheSwatchTakesItsRoomOnlyWithAColour)
{
    ColorAndTextCell cell;
    EXPECT_EQ(cell.cellSize({40, 14}), QSize(45, 14));
    EXPECT_EQ(cell.colorFrameForCellFrame({{10, 20}, {100, 17}}), korvo::core::Rect{});
    cell.setColor(QColor(200, 30, 30));
    EXPECT_EQ(cell.cellSize({40, 14}), QSize(63, 14));
    const korvo::core::Rect swatch = cell.colorFrameForCellFrame({{10, 20}, {100, 17}});
    EXPECT_EQ(swatch, (korvo::core::Rect{{13, 24}, {18, 10}}));
    EXPECT_EQ(cell.editFrame(QRect(10, 20, 100, 17)), QRect(33, 20, 77, 17));
    std::unique_ptr<ColorAndTextCell> copy(cell.copy());
    EXPECT_EQ(copy->color(), cell.color());
    // A dark swatch is outlined in the light grey, a light one in the grey.
    EXPECT_NE(ColorAndTextCell::outlineColorFor(Qt::black), ColorAndTextCell::outlineColorFor(Qt::white));
}

} // namespace
