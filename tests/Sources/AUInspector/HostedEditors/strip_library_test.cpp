// The strip library: strips dropped into the window become files (onto a
// folder, onto a file after asking, onto the empty list through the save
// sheet), files leave as strips on the pasteboard, the buttons follow the
// selection, the information window summarizes a strip; and end to end, a
// console's strip dragged into the library and back plays as the original.

#include "Sources/AUInspector/AUStripManager.h"
#include "Sources/AUInspector/KRVLibraryWindowController.h"
#include "Sources/AUInspector/StripInspectorController.h"
#include "support/InputBusTestSupport.h"

#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/MixerView/BusViews/KRVBusView.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Console/MixerView.h"
#include "Sources/MixerView/Sections/StripLibraryHook.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/MixerView/Sections/KRVInputSourceViews.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"

#include "engine/CAEAUSource.h"
#include "engine/CAEffectStripPropertyList.h"
#include "platform/app/RunLoop.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"
#include "tests/Sources/AUInspector/support/SettingsFolders.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace core = korvo::core;
namespace ui = korvo::ui;
using core::Ref;
using core::String;

// Makes a very small strip the library will save: an empty "strips" array and, unless the argument
// is null, a name. A null name leaves the key out altogether, which is how the tests reach the
// default name.
core::Ref<core::MutableDictionary> PlainStrip(const char* name)
{
    auto strip = core::MutableDictionary::create();
    if (name)
        strip->set("name", String::create(name));
    strip->set("strips", core::Array::create());
    return strip;
}

// Returns the name stored inside the file, which can differ from the name of the file. A file that
// is missing, is no dictionary or has no name gives a marker text, so a comparison fails with
// something readable instead of a crash.
std::string StoredName(const fs::path& file)
{
    auto dict = core::valueCast<core::Dictionary>(core::readPropertyListFile(file));
    const String* name = dict ? dict->get<String>("name") : nullptr;
    return name ? name->utf8() : std::string("<unreadable>");
}

// Counts the strip files directly in the folder, without going into subfolders. The folder must
// exist, since the iterator throws otherwise.
std::size_t FilesIn(const fs::path& folder)
{
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += e.path().extension() == ".austrip";
    return n;
}

// Fixture with a library window over settings folders made fresh for the test. Strips are dropped
// through the same validate and accept calls a drag would use, and the results are mostly checked
// in the files on disk rather than in the list.
class StripLibrary : public sourcetest::SourceSession {
protected:
    void SetUp() override
    {
        SourceSession::SetUp();
        // The folders are switched and the user folder is made before the window is created, so
        // the library starts out on them. The local folder is left out; a test that needs it
        // creates it and rescans.
        mRoot = inspectortest::useFreshSettingsFolders();
        fs::create_directories(User());
        library = std::make_unique<KRVLibraryWindowController>();
        library->showWindow();
        strips = library->stripManager();
        ASSERT_TRUE(strips);
    }
    void TearDown() override
    {
        // The library goes before the session is taken down.
        library.reset();
        SourceSession::TearDown();
    }
    fs::path User() const { return mRoot / "user" / "Strips"; }
    fs::path Local() const { return mRoot / "local" / "Strips"; }
    // Looks through the rows the list shows at present. A strip inside a closed folder has no row,
    // so its folder must be expanded first; -1 means that no row has the title.
    int RowTitled(const std::string& title) const
    {
        for (int r = 0; r < strips->numberOfRows(); ++r)
            if (strips->titleOfItem(strips->itemAtRow(r)) == title)
                return r;
        return -1;
    }
    // Reports a title that is not found, because the null returned then would mean the empty area
    // of the list to a drop and not a missing row.
    ui::Item ItemTitled(const std::string& title) const
    {
        const int row = RowTitled(title);
        EXPECT_GE(row, 0) << title;
        return row >= 0 ? strips->itemAtRow(row) : nullptr;
    }
    // Puts a strip file in place behind the library's back and has it scan again. The file name
    // and the name stored inside are given separately, since several tests depend on their being
    // different. A null stored name leaves the name out.
    void Write(const std::string& file, const char* storedName)
    {
        ASSERT_TRUE(core::writePropertyListFile(User() / (file + ".austrip"), *PlainStrip(storedName)));
        strips->rescanFiles();
    }
    // A drop of the strip from elsewhere (the console, another window).
    bool Drop(const core::Dictionary& strip, ui::Item item)
    {
        ui::Pasteboard pasteboard;
        pasteboard.declareTypes({kAUStripPasteboardType});
        EXPECT_TRUE(pasteboard.setPropertyList(kAUStripPasteboardType, strip));
        ui::DraggingInfo info;
        info.pasteboard = &pasteboard;
        info.sourceOperationMask = ui::drag::every;
        // The library refuses drags that began in its own list, so the source has to be some other
        // object.
        info.source = &mElsewhere;
        // Index -1 means on the item itself; 0 or more would mean a place between its children.
        const AUStripManager::DropTarget target{item, -1};
        // A target that validation refuses is not given the drop, as in a real drag. False from
        // this helper can therefore mean refused beforehand or failed while saving.
        if (strips->validateDrop(info, target) != ui::drag::copy)
            return false;
        return strips->acceptDrop(info, target);
    }

    fs::path mRoot;
    // Stands for the place a drag came from outside the library. Its identity is what counts.
    QObject mElsewhere;
    std::unique_ptr<KRVLibraryWindowController> library;
    // Taken from the library and not owned here, so it must not be used after library is reset.
    AUStripManager* strips = nullptr;
};

TEST_F(StripLibrary, AStripDroppedOnAFolderIsSavedUnderItsName)
{
    korvo::test::ScriptedPresenter presenter;
    EXPECT_TRUE(Drop(*PlainStrip("Lead Vocal"), ItemTitled("User")));
    EXPECT_EQ(StoredName(User() / "Lead Vocal.austrip"), "Lead Vocal");
    // Without "name": "Unnamed Strip".
    EXPECT_TRUE(Drop(*PlainStrip(nullptr), ItemTitled("User")));
    EXPECT_EQ(StoredName(User() / "Unnamed Strip.austrip"), "Unnamed Strip");
    // A name that is no plain file name stays in the file, the file name is one component.
    EXPECT_TRUE(Drop(*PlainStrip("Drums/../Room"), ItemTitled("User")));
    // The slashes become dashes, so the name cannot lead out of the folder, while the name inside
    // the file keeps them.
    EXPECT_EQ(StoredName(User() / "Drums-..-Room.austrip"), "Drums/../Room");
    EXPECT_EQ(FilesIn(User()), 3u);
    // No answers were prepared, so a question asked by one of these drops would show up here.
    EXPECT_TRUE(presenter.alerts().empty());
    strips->expandItem(ItemTitled("User"));
    EXPECT_GE(RowTitled("Lead Vocal"), 0);
}

TEST_F(StripLibrary, AStripThatCannotBeWrittenIsRefusedWithAMessage)
{
    korvo::test::ScriptedPresenter presenter;
    // This dictionary has a name but no "strips" array, and that is what makes it impossible to
    // save.
    auto noStrips = core::MutableDictionary::create();
    noStrips->set("name", String::create("Broken"));
    EXPECT_FALSE(Drop(*noStrips, ItemTitled("User")));
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].messageText, "The strip \"Broken\" could not be saved.");
    // The refusal must not leave a partly written file behind.
    EXPECT_EQ(FilesIn(User()), 0u);
}

TEST_F(StripLibrary, ASameNamedStripInTheFolderIsReplacedOnlyAfterAsking)
{
    korvo::test::ScriptedPresenter presenter;
    Write("Lead", "Lead");
    // Another case is another name: no question.
    EXPECT_TRUE(Drop(*PlainStrip("lead"), ItemTitled("User")));
    EXPECT_TRUE(presenter.alerts().empty());

    auto strip = PlainStrip("Lead");
    // The dropped strip holds one inner strip and the file on disk holds none, so the count tells
    // which of the two the file contains: 0 after the cancel, 1 after the replacement.
    strip->set("strips", core::Array::create({PlainStrip("inner")}));
    // The answer is set before the drop because the question is asked and answered inside that
    // call.
    presenter.answerAlert(ui::alertResponse::firstButton); // Cancel
    EXPECT_FALSE(Drop(*strip, ItemTitled("User")));
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].messageText,
              "The strip \"Lead\" already exists. Would you like to replace it with the contents of your drag?");
    EXPECT_EQ(presenter.alerts()[0].informativeText, "This action cannot be undone.");
    EXPECT_EQ(presenter.alerts()[0].style, ui::Alert::Style::critical);
    EXPECT_EQ(AUStripGetStripCount(core::readPropertyListFile(User() / "Lead.austrip").get()), 0u);

    presenter.answerAlert(ui::alertResponse::secondButton); // OK
    EXPECT_TRUE(Drop(*strip, ItemTitled("User")));
    EXPECT_EQ(AUStripGetStripCount(core::readPropertyListFile(User() / "Lead.austrip").get()), 1u);
}

// The question was asked by the names inside the files only: a strip whose
// file carries the name dropped, but which holds another name (renamed in the
// library, or a name that had to be repaired into a file name), was replaced
// without one.
TEST_F(StripLibrary, AStripWhoseFileTheDropWouldWriteIsReplacedOnlyAfterAsking)
{
    // In both cases the name of the dropped strip differs from the name held in the file it would
    // write, so comparing the stored names alone would find no clash.
    korvo::test::ScriptedPresenter presenter;
    Write("Lead", "Solo");            // renamed in the library after it was saved
    Write("Drums-Room", "Drums/Room"); // a name repaired into a file name
    // The name dropped, the file it would be written to and the name that file holds now. The
    // question has to give the held name: dropping "Lead" asks about "Solo", as that is the strip
    // that would be lost.
    struct Case {
        const char* dropped;
        const char* file;
        const char* held;
    };
    const Case cases[] = {{"Lead", "Lead", "Solo"}, {"Drums-Room", "Drums-Room", "Drums/Room"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dropped);
        // The presenter keeps its alerts from case to case, so the check is for one more than
        // before.
        const std::size_t before = presenter.alerts().size();
        presenter.answerAlert(ui::alertResponse::firstButton); // Cancel
        EXPECT_FALSE(Drop(*PlainStrip(c.dropped), ItemTitled("User")));
        ASSERT_EQ(presenter.alerts().size(), before + 1);
        EXPECT_EQ(presenter.alerts().back().messageText,
                  std::string("The strip \"") + c.held +
                      "\" already exists. Would you like to replace it with the contents of your drag?");
        // After the cancel the file still holds its old name, so it was not written.
        EXPECT_EQ(StoredName(User() / (std::string(c.file) + ".austrip")), c.held);
    }
    presenter.answerAlert(ui::alertResponse::secondButton); // OK
    EXPECT_TRUE(Drop(*PlainStrip("Lead"), ItemTitled("User")));
    EXPECT_EQ(StoredName(User() / "Lead.austrip"), "Lead");
    // Still two files: the strip was replaced in its own file and no second one was added.
    EXPECT_EQ(FilesIn(User()), 2u);
    // Counts questions for which no answer was prepared, so none of the drops asked more than the
    // test expected.
    EXPECT_EQ(presenter.unscripted(), 0);
}

TEST_F(StripLibrary, AStripDroppedOnAFileReplacesThatFile)
{
    korvo::test::ScriptedPresenter presenter;
    // The file name and the stored name differ. The list titles the row by the stored name, which
    // is why the row is looked up as "Pads".
    Write("Old File Name", "Pads");
    strips->expandItem(ItemTitled("User"));
    presenter.answerAlert(ui::alertResponse::firstButton); // Cancel
    EXPECT_FALSE(Drop(*PlainStrip("Strings"), ItemTitled("Pads")));
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].messageText,
              "Are you sure you want to replace the strip \"Pads\" with the contents of your drag?");
    EXPECT_EQ(StoredName(User() / "Old File Name.austrip"), "Pads");

    strips->expandItem(ItemTitled("User"));
    presenter.answerAlert(ui::alertResponse::secondButton); // OK
    EXPECT_TRUE(Drop(*PlainStrip("Strings"), ItemTitled("Pads")));
    // The file dropped on is the one replaced; the content keeps its own name.
    EXPECT_EQ(FilesIn(User()), 1u);
    EXPECT_EQ(StoredName(User() / "Old File Name.austrip"), "Strings");
}

TEST_F(StripLibrary, DropsFromTheLibraryItselfAndBetweenRowsAreRefused)
{
    Write("Bass", "Bass");
    strips->expandItem(ItemTitled("User"));
    ui::Pasteboard pasteboard;
    ASSERT_TRUE(strips->writeItemsToPasteboard({ItemTitled("Bass")}, pasteboard));
    EXPECT_FALSE(strips->writeItemsToPasteboard({ItemTitled("User")}, pasteboard)); // a folder is no strip
    // Written again because the refused write of the folder came in between; the check that
    // follows should not depend on what that left on the pasteboard.
    ASSERT_TRUE(strips->writeItemsToPasteboard({ItemTitled("Bass")}, pasteboard));
    EXPECT_EQ(StoredName(User() / "Bass.austrip"), AUStripGetName(pasteboard.propertyList(kAUStripPasteboardType).get())
                                                       ->utf8());

    ui::DraggingInfo info;
    info.pasteboard = &pasteboard;
    // The pasteboard stays the same for the checks that follow, and with it the strip. The first
    // two differ in the source alone, which decides between refusal and copy.
    info.source = strips->treeView()->viewport(); // a drag that started in this list
    EXPECT_EQ(strips->validateDrop(info, {ItemTitled("User"), -1}), ui::drag::none);
    info.source = &mElsewhere;
    EXPECT_EQ(strips->validateDrop(info, {ItemTitled("User"), -1}), ui::drag::copy);
    // No item and index -1 is the empty area of the list. It is accepted too, and leads to the
    // save sheet when dropped.
    EXPECT_EQ(strips->validateDrop(info, {nullptr, -1}), ui::drag::copy);
    // Index 0 in the folder is a place between rows. Files in a folder have no order a drop could
    // choose, so the place is refused even though the folder itself would take the strip.
    EXPECT_EQ(strips->validateDrop(info, {ItemTitled("User"), 0}), ui::drag::none);

    // Where a point lands: the middle of a row is on it, its edge between rows.
    QApplication::processEvents();
    QTreeView* tree = strips->treeView();
    // Measures the row that lies 2 pixels below the top of the list. The events were processed
    // before this so that the rows have been laid out.
    const QRect row = tree->visualRect(tree->indexAt(QPoint(20, 2)));
    ASSERT_TRUE(row.isValid());
    // Takes a height inside the list's viewport and converts it twice, to the strip manager's
    // widget and then to the coordinates dropTargetAt expects.
    auto at = [&](int y) {
        const QPoint widget = tree->viewport()->mapTo(strips, QPoint(40, y));
        return strips->dropTargetAt(strips->fromWidgetPoint(widget));
    };
    EXPECT_EQ(at(row.center().y()).childIndex, -1);
    EXPECT_NE(at(row.center().y()).item, nullptr);
    EXPECT_NE(at(row.bottom()).childIndex, -1);
    // Just above the lower edge of the list there is no row left, so the target has no item. This
    // holds as long as the few rows do not fill the list.
    EXPECT_EQ(at(tree->viewport()->height() - 2).item, nullptr);
}

// A strip dragged with the pointer onto the library's rows was refused: the
// rows took the drag for their data source, which takes no strips, and the
// library's own dragging hooks never heard of it.
TEST_F(StripLibrary, APointerDragOntoAFolderReachedTheRowsAndNotTheLibrary)
{
    QWidget* window = strips->window();
    QApplication::processEvents(); // placed and painted before the pointer moves
    QTreeView* tree = strips->treeView();
    ASSERT_GE(RowTitled("User"), 0); // a top-level row
    // The middle of the folder's row in window coordinates, because the mouse events below are
    // sent to the window.
    const QPoint user =
        tree->viewport()->mapTo(window, tree->visualRect(tree->model()->index(RowTitled("User"), 0)).center());
    ui::Pasteboard pasteboard;
    pasteboard.declareTypes({kAUStripPasteboardType});
    ASSERT_TRUE(pasteboard.setPropertyList(kAUStripPasteboardType, *PlainStrip("Lead Vocal")));
    // The timers are set before the drag starts because runDrag does not return until the drag is
    // over. They fire during it: at 20 ms a move to one pixel below the target, at 40 ms onto it,
    // at 60 ms the release. The two points differ, so the second move is a real one.
    QTimer::singleShot(20, window, [&] { QTest::mouseMove(window, user + QPoint(0, 1)); });
    QTimer::singleShot(40, window, [&] { QTest::mouseMove(window, user); });
    QTimer::singleShot(60, window, [&] { QTest::mouseRelease(window, Qt::LeftButton, {}, user); });
    // Returns the operation the target took. Copy shows that the drop was accepted, and the file
    // below shows that it was carried out.
    EXPECT_EQ(ui::runDrag(nullptr, pasteboard, ui::drag::copy), ui::drag::copy);
    EXPECT_EQ(StoredName(User() / "Lead Vocal.austrip"), "Lead Vocal");
    // And the list shows it under the folder.
    QApplication::processEvents();
    strips->expandItem(ItemTitled("User"));
    EXPECT_GE(RowTitled("Lead Vocal"), 0);
}

TEST_F(StripLibrary, TheSaveSheetNamesAStripDroppedOutsideTheRows)
{
    korvo::test::ScriptedPresenter presenter;
    fs::create_directories(Local());
    // The local folder was made after the library had started, so the library has to scan again to
    // know of it.
    strips->rescanFiles();
    // Local exists: it is preselected. The user names the strip and keeps local.
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(library->saveStripLocalCell->isChecked());
        // The strip has no name, so the sheet starts with the default one.
        EXPECT_EQ(library->saveStripNameField->text(), "Unnamed Strip");
        korvo::test::saveScreenshot(*library->saveStripWindow, "save-sheet");
        library->saveStripNameField->setText("Guitar Rig");
        library->saveStripButton->click();
    });
    // With no item the drop opens the save sheet and waits in it. The timer set beforehand runs
    // during that wait and presses the button, without which this call would not return.
    EXPECT_TRUE(Drop(*PlainStrip(nullptr), nullptr));
    // The name typed in the sheet is used both for the file and for the name inside it.
    EXPECT_EQ(StoredName(Local() / "Guitar Rig.austrip"), "Guitar Rig");

    // Cancelled: nothing is written.
    QTimer::singleShot(0, [&] {
        // Choosing a folder is not yet a decision to save: the user folder is chosen here, and the
        // cancel must still leave it without the file.
        library->saveStripUserCell->click();
        library->cancelSaveButton->click();
    });
    EXPECT_FALSE(Drop(*PlainStrip("Keys"), nullptr));
    EXPECT_FALSE(fs::exists(User() / "Keys.austrip"));
    EXPECT_TRUE(presenter.alerts().empty());
}

TEST_F(StripLibrary, TheButtonsFollowTheSelectionAndTheInformationWindowSummarizesAStrip)
{
    MakeOutput();
    // A real bus with one effect, so that the strip has a source, an effect and a channel count
    // for the information window to show.
    auto bus = MakeDCBus(0.5f);
    ASSERT_TRUE(bus);
    std::shared_ptr<Track> track = bus->trackAtIndex(0);
    ASSERT_EQ(track->insertEffect(*bustest::Entry(korvo::testunits::gain), 0, 2, 2), 0);
    core::Ref<core::MutableDictionary> strip;
    ASSERT_EQ(bus->auSource()->CopyAUStripDictionary(strip), 0);
    // Given a known name, under which the list and the information window are checked.
    strip->set("name", String::create("DC Source"));
    ASSERT_TRUE(Drop(*strip, ItemTitled("User")));
    strips->expandItem(ItemTitled("User"));

    // A folder is no strip, so there is nothing to show or describe and both buttons are off.
    strips->selectRow(RowTitled("User"));
    EXPECT_FALSE(library->showStripsButton->isEnabled());
    EXPECT_FALSE(library->stripInfoButton->isEnabled());
    strips->selectRow(RowTitled("DC Source"));
    EXPECT_TRUE(library->showStripsButton->isEnabled());
    ASSERT_TRUE(library->stripInfoButton->isEnabled());
    korvo::test::saveScreenshot(*library->window(), "library");

    library->stripInfoButton->click();
    StripInspectorController* info = library->stripInspector();
    EXPECT_EQ(info->stripNameTextField->text(), "DC Source");
    EXPECT_EQ(info->sourceTextField->text(), "Korvo Test: DC");
    // The count covers the effects; the source is not included and has a field of its own.
    EXPECT_EQ(info->stripCountTextField->text(), "1");
    EXPECT_EQ(info->numberOfRows(), 1);
    EXPECT_EQ(info->objectValue("name", 0).toString(), "Korvo Test: Gain");
    EXPECT_EQ(info->valenceTextField->text(), "2");
    korvo::test::saveScreenshot(*info->window(), "info");

    // Showing no strip must clear what the last one left: the texts, the channel count and the
    // rows.
    info->showInfoForStrip(nullptr);
    EXPECT_EQ(info->stripNameTextField->text(), "No strip selected");
    EXPECT_EQ(info->sourceTextField->text(), "");
    EXPECT_EQ(info->valenceTextField->text(), "None");
    EXPECT_EQ(info->numberOfRows(), 0);
}

} // namespace

// --- end to end: a console's strip into the library and back

namespace {

// Adds a document and, in the test, its console window to the library fixture, so that a strip can
// travel from one window to the other and back. What proves the trip is the sound: the document
// plays on the test device, whose captured output is compared before and after.
class StripRoundTrip : public StripLibrary {
protected:
    void SetUp() override
    {
        StripLibrary::SetUp();
        // The test device is set as the output before the document is made from the device
        // manager.
        mDeviceManager.setOutputProfile(AudioDeviceProfile::initWithAudioUnitID(mDevice->id()));
        mDocument = TrackDocument::init(mDeviceManager);
        ASSERT_TRUE(mDocument);
    }
    void TearDown() override
    {
        // The revealer refers to this test's library, so it is removed before the library goes.
        // The controller then goes before the document it shows, and the base class takes down the
        // rest last.
        setStripLibraryRevealer(nullptr);
        mController.reset();
        mDocument.reset();
        StripLibrary::TearDown();
    }
    // Runs the device for some cycles and returns the last sample captured on channel 0. The
    // capture is cleared before each cycle, so the value comes from the final one, after the
    // earlier cycles have given a change time to take effect. With nothing captured it returns 0.
    float Played(int cycles = 4)
    {
        for (int i = 0; i < cycles; ++i) {
            mDevice->device().clearCapturedOutput();
            EXPECT_EQ(mDevice->device().cycle(), 0);
        }
        const auto samples = mDevice->device().capturedOutput(0);
        return samples.empty() ? 0.0f : samples.back();
    }

    AppDeviceManager mDeviceManager;
    std::shared_ptr<TrackDocument> mDocument;
    std::unique_ptr<KRVMixerDocumentWindowController> mController;
};

TEST_F(StripRoundTrip, AStripDraggedIntoTheLibraryAndBackRendersTheSame)
{
    // A DC generator at 0.5 through a gain of 0.5.
    korvo::Status status = -1;
    auto generator = AUInputBus::initWithDeviceProfile(*GeneratorProfile(korvo::testunits::dc, {2}),
                                                       mDocument->firstMasterBus(), true, &status);
    ASSERT_TRUE(generator);
    CAAudioUnit dc = generator->auSource()->GetUnit();
    ASSERT_EQ(dc.SetParameter(korvo::testunits::param::level, korvo::au::Scope::global, 0, 0.5f), 0);
    std::shared_ptr<Track> original = generator->trackAtIndex(0);
    ASSERT_EQ(original->insertEffect(*bustest::Entry(korvo::testunits::gain), 0, 2, 2), 0);
    ASSERT_EQ(original->insertEffectAtIndex(0)->SetParameter(korvo::testunits::param::gain, korvo::au::Scope::global,
                                                             0, 0.5f),
              0);
    mDocument->addInputBus(generator);
    mDocument->startSession();
    const float before = Played();
    // The level 0.5 times the gain 0.5 gives 0.25. Both values differ from what plain silence or a
    // full level would give, and both have to survive the trip for the same result at the end.
    EXPECT_NEAR(before, 0.25f, 1e-4f);

    // The library window goes away; a drag out of the console brings it back.
    library->window()->orderOut();
    // The console has no pointer to the library in this test; it reaches it through this hook.
    setStripLibraryRevealer([&] { library->showWindow(); });
    mController = std::make_unique<KRVMixerDocumentWindowController>(mDocument);
    mController->showWindow();
    MixerView* console = mController->mixerView;
    KRVBusView* view = console->viewForBus(generator.get());
    ASSERT_TRUE(view);
    // The drag starts at the source section of the bus's first track. The cast gives null if the
    // section found there is of another kind.
    auto* source = dynamic_cast<KRVAUSourceView*>(view->trackViewAtIndex(0)->manager()->sectionWithType(SectionInfo::source));
    ASSERT_TRUE(source);
    ui::Pasteboard out;
    ASSERT_TRUE(source->prepareForDragWithPasteboard(out, nullptr));
    // The window was hidden above, so preparing the drag must have called the hook.
    EXPECT_TRUE(library->window()->isVisible());

    // Into the library, onto the user folder.
    ui::DraggingInfo into;
    into.pasteboard = &out;
    into.sourceOperationMask = ui::drag::every;
    // The console is the source, so the library does not take the drag for one of its own.
    into.source = console;
    ASSERT_EQ(strips->validateDrop(into, {ItemTitled("User"), -1}), ui::drag::copy);
    ASSERT_TRUE(strips->acceptDrop(into, {ItemTitled("User"), -1}));
    // The strip carries the bus's name. The check for the file uses it unchanged, so it relies on
    // that name needing no repair to become a file name.
    const std::string name = generator->name();
    ASSERT_TRUE(fs::exists(User() / (name + ".austrip")));

    // Out of the library onto the console's background: a new bus.
    strips->expandItem(ItemTitled("User"));
    ui::Pasteboard back;
    ASSERT_TRUE(strips->writeItemsToPasteboard({ItemTitled(name)}, back));
    ui::DraggingInfo onto;
    onto.pasteboard = &back;
    onto.sourceOperationMask = ui::drag::every;
    // The list itself is the source now. The library would refuse such a drag, while the console
    // has to accept it.
    onto.source = strips->treeView()->viewport();
    // The three calls follow the stages of a drop in order: entering, preparing, performing. The
    // last two are asserted because the new bus depends on them.
    EXPECT_EQ(console->handleBackgroundViewDraggingEntered(onto), ui::drag::copy);
    ASSERT_TRUE(console->handleBackgroundViewPrepareForDragOperation(onto));
    ASSERT_TRUE(console->handleBackgroundViewPerformDragOperation(onto));
    // The generator added at the start and the bus made from the strip.
    ASSERT_EQ(mDocument->inputBusCount(), 2);

    // Alone, the strip from the library plays what the original played.
    original->mute(true);
    // With the original muted, what is heard comes from the new bus alone. It can reach 0.25 only
    // if the generator's level and the effect's gain were both kept in the file.
    EXPECT_NEAR(Played(), before, 1e-4f);
    original->mute(false);
    // With both playing the sum is 0.5, so the new bus is a second one beside the original and did
    // not replace it.
    EXPECT_NEAR(Played(), 2 * before, 1e-4f);
}

} // namespace
