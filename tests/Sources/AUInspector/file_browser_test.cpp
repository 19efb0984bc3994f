// The file browser of the settings libraries, on folders of its own: the
// domain roots, renaming by Return (file and stored name together), what
// renames nothing, the slow click, name repair, the expanded rows across a
// rescan, writing into a root, and damaged files.
#include "Sources/AUInspector/CAFileBrowser.h"

#include "platform/app/RunLoop.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Window.h"
#include "support/SettingsFolders.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace korvo;
using core::Ref;
using core::String;

namespace {

// A strip library without the strip parts: the browser alone over "austrip" files.
class StripFiles : public CAFileBrowser {
public:
    // While the base constructor runs, a virtual call would not reach this class's override, so
    // the first scan is made from this body. The members are initialised by then, and rescans is
    // already 1 when a test first sees the browser.
    explicit StripFiles(QWidget* parent, bool network = false) : CAFileBrowser(parent, network) { rescanFiles(); }
    ~StripFiles() override
    {
        // mFile is destroyed before the base class part is. Taking the delegate and data source
        // away first keeps the list from asking for rows while its file object is gone.
        setDelegate(nullptr);
        setDataSource(nullptr);
    }
    void rescanFiles() override
    {
        ++rescans;
        // The base class holds a raw pointer to the file object, and the assignment to mFile
        // destroys the old one. Let go of it first, then hand over the new one; in another order
        // the base would be left with a dangling pointer.
        unsetCAFileHandlingObject();
        mFile = std::make_unique<AUStripFile>(scansNetworkForFiles());
        setCAFileHandlingObject(mFile.get());
    }
    std::string fileExtension() const override { return "austrip"; }
    std::string nameKeyString() const override { return "name"; }
    bool itemWasActivated(ui::Item item) override
    {
        // Records the title, so that tests can tell a row that was opened from one that was merely
        // edited, and can see the order.
        activated.push_back(titleOfItem(item));
        return true;
    }
    using CAFileBrowser::writePropertyList;

    std::vector<std::string> activated;
    // Counts the scan made on construction too, so tests compare with a value read after Show()
    // rather than with zero.
    int rescans = 0;

private:
    std::unique_ptr<AUStripFile> mFile;
};

// The file name and the stored name are separate arguments so that a test can make them disagree.
// A failed ASSERT in here leaves this helper but not the calling test.
void writeStrip(const fs::path& file, const std::string& storedName)
{
    fs::create_directories(file.parent_path());
    auto dict = core::MutableDictionary::create();
    dict->set("name", String::create(storedName));
    dict->set("strips", core::Array::create());
    ASSERT_TRUE(core::writePropertyListFile(file, *dict));
}

std::string storedName(const fs::path& file)
{
    auto dict = core::valueCast<core::Dictionary>(core::readPropertyListFile(file));
    const String* name = dict ? dict->get<String>("name") : nullptr;
    // A missing dictionary or name gives a marker text, so a comparison fails with something
    // readable instead of following a null pointer.
    return name ? name->utf8() : std::string("<unreadable>");
}

class UiFileBrowser : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        mRoot = inspectortest::useFreshSettingsFolders();
        fs::create_directories(user());
        // The user and local folders exist from the start and the network one does not, so a
        // browser lists two roots unless a test adds the third.
        fs::create_directories(mRoot / "local" / "Strips");
    }
    void TearDown() override
    {
        // The environment belongs to the whole process; left set, the variable would reach the
        // tests that run after this one.
        unsetenv("KORVO_NETWORK_AUDIO_DIR");
        test::OffscreenTest::TearDown();
    }
    fs::path user() const { return mRoot / "user" / "Strips"; }

    StripFiles& Show(bool network = false)
    {
        mWindow = std::make_unique<ui::Window>();
        mWindow->setTitle("Strips");
        // The content view is the parent and owns the browser. mBrowser is a plain pointer, valid
        // for as long as mWindow keeps this window.
        mBrowser = new StripFiles(mWindow->contentView(), network);
        mBrowser->setGeometry(0, 0, 260, 300);
        mWindow->setContentSize({260, 300});
        mWindow->show();
        // Qt gives keyboard focus to widgets of the active window, which the name editor and the
        // key clicks depend on.
        QApplication::setActiveWindow(mWindow.get());
        return *mBrowser;
    }
    std::vector<std::string> Titles() const
    {
        std::vector<std::string> out;
        // Walks the rows as shown, so whatever lies under a collapsed row is left out.
        for (int r = 0; r < mBrowser->numberOfRows(); ++r)
            out.push_back(mBrowser->titleOfItem(mBrowser->itemAtRow(r)));
        return out;
    }
    // Gives the first match, or -1. Renaming, expanding and rescanning can move rows, so look the
    // row up again after each of these instead of keeping its number.
    int RowTitled(const std::string& title) const
    {
        for (int r = 0; r < mBrowser->numberOfRows(); ++r)
            if (mBrowser->titleOfItem(mBrowser->itemAtRow(r)) == title)
                return r;
        return -1;
    }
    // Edits the row's name and ends the edit with a key.
    void Edit(int row, const std::string& text, Qt::Key key)
    {
        mBrowser->selectRow(row);
        mBrowser->editColumn(0, row);
        // Lets the inline editor come up before it is looked for among the tree's children.
        QApplication::processEvents();
        auto* editor = mBrowser->treeView()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr);
        editor->setText(QString::fromStdString(text));
        QTest::keyClick(editor, key);
        // Runs the event loop briefly so that work queued by the end of the edit is finished
        // before the caller looks at files and rows.
        app::runFor(std::chrono::milliseconds(20));
    }

    fs::path mRoot;
    std::unique_ptr<ui::Window> mWindow;
    StripFiles* mBrowser = nullptr;
};

} // namespace

TEST_F(UiFileBrowser, RootsAreTheDomainsThatHaveAFolder)
{
    struct Case {
        bool flag;
        bool networkFolder;
        std::vector<std::string> roots;
    };
    // The network root needs both the flag and a folder. The order of cases matters: the first
    // leaves its folder on disk and its variable set, so the second has to unset the variable to
    // be without a network folder.
    for (const Case& c : {Case{false, true, {"Local", "User"}}, Case{true, false, {"Local", "User"}},
                          Case{true, true, {"Network", "Local", "User"}}}) {
        SCOPED_TRACE(testing::Message() << "flag " << c.flag << " folder " << c.networkFolder);
        if (c.networkFolder) {
            fs::create_directories(mRoot / "network" / "Strips");
            setenv("KORVO_NETWORK_AUDIO_DIR", (mRoot / "network").c_str(), 1);
        } else {
            unsetenv("KORVO_NETWORK_AUDIO_DIR");
        }
        StripFiles browser(nullptr, c.flag);
        std::vector<std::string> roots;
        // A null item stands for the top level, so its children are the roots; no window is needed
        // to read them.
        for (int i = 0; i < browser.numberOfChildren(nullptr); ++i)
            roots.push_back(browser.titleOfItem(browser.child(i, nullptr)));
        EXPECT_EQ(roots, c.roots);
    }
}

TEST_F(UiFileBrowser, ReturnRenamesFileAndStoredNameAndOtherEndingsRenameNothing)
{
    writeStrip(user() / "Drums.austrip", "Drums");
    writeStrip(user() / "Keys.austrip", "Keys");
    StripFiles& browser = Show();
    // Two roots and two files: the roots start expanded.
    ASSERT_EQ(Titles().size(), 4u);
    ASSERT_NE(RowTitled("Drums"), -1);

    // Tab ends the edit without renaming, so both the file and the name inside it stay as they
    // were.
    Edit(RowTitled("Drums"), "Loud Drums", Qt::Key_Tab);
    EXPECT_TRUE(fs::exists(user() / "Drums.austrip"));
    EXPECT_EQ(storedName(user() / "Drums.austrip"), "Drums");

    const int rescans = browser.rescans;
    Edit(RowTitled("Drums"), "Drums", Qt::Key_Return); // the current title: nothing, nothing pending
    EXPECT_EQ(browser.rescans, rescans);

    Edit(RowTitled("Drums"), "Loud Drums", Qt::Key_Return);
    EXPECT_FALSE(fs::exists(user() / "Drums.austrip"));
    EXPECT_EQ(storedName(user() / "Loud Drums.austrip"), "Loud Drums");
    EXPECT_NE(RowTitled("Loud Drums"), -1);

    // A name naming other folders stays one file in this one, and a visible
    // one (no file name starting with a dot), listed under the name typed.
    Edit(RowTitled("Keys"), "../../Keys/2", Qt::Key_Return);
    // Each slash became a hyphen and the two leading dots became underscores, so "../../Keys/2"
    // gives "__-..-Keys-2". The dots further in are harmless within a single file name and stay.
    // The stored name keeps the text as typed.
    EXPECT_EQ(storedName(user() / "__-..-Keys-2.austrip"), "../../Keys/2");
    EXPECT_NE(RowTitled("../../Keys/2"), -1);
    // Two entries are the two renamed files: the old Keys file is gone and no subfolder was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(user()), fs::directory_iterator()), 2);

    // A file of the new name is kept: the renamed one keeps its file name.
    writeStrip(user() / "Bass.austrip", "Bass");
    // Bass was written behind the browser's back, so it has to scan again to know of it.
    browser.rescanFiles();
    Edit(RowTitled("Loud Drums"), "Bass", Qt::Key_Return);
    EXPECT_EQ(storedName(user() / "Bass.austrip"), "Bass");
    // Only the stored name changed here, so two files now carry the name "Bass" while neither file
    // was overwritten.
    EXPECT_EQ(storedName(user() / "Loud Drums.austrip"), "Bass");
}

// The Return (or Enter) that confirms a new name renames the file and ends
// the edit on its row; it does not also open the row, as a Return typed into
// the list does.
TEST_F(UiFileBrowser, AReturnThatEndedARenameActivatedTheRow)
{
    writeStrip(user() / "Drums.austrip", "Drums");
    StripFiles& browser = Show();
    for (const auto& [key, name] : {std::pair{Qt::Key_Return, "Loud Drums"}, std::pair{Qt::Key_Enter, "Soft Drums"}}) {
        SCOPED_TRACE(name);
        // The second pass starts from the name the first one left: Drums, then Loud Drums, then
        // Soft Drums.
        const int row = RowTitled(key == Qt::Key_Return ? "Drums" : "Loud Drums");
        ASSERT_NE(row, -1);
        Edit(row, name, key);
        EXPECT_EQ(storedName(user() / (std::string(name) + ".austrip")), name);
        EXPECT_TRUE(browser.activated.empty());
        EXPECT_FALSE(browser.isEditing());
    }
    test::saveScreenshot(*mWindow, "file_browser_after_rename_by_return");

    browser.selectRow(RowTitled("Soft Drums"));
    // This key goes to the tree and not to a name editor, so it opens the row. The list was empty
    // until now, which makes this its single entry.
    QTest::keyClick(browser.treeView(), Qt::Key_Return);
    EXPECT_EQ(browser.activated, std::vector<std::string>{"Soft Drums"});
}

TEST_F(UiFileBrowser, ASlowClickEditsOnlyAFileRowBelowTheFirstLeftAlone)
{
    writeStrip(user() / "Drums.austrip", "Drums");
    StripFiles& browser = Show();
    const QPoint here = QCursor::pos();

    browser.selectRow(0); // a root, and the first row
    // The test calls the delayed half of the click itself, with the mouse position of the click,
    // instead of waiting for the delay.
    browser.handleBrowserClickOffloaded(here);
    EXPECT_FALSE(browser.isEditing());

    browser.selectRow(RowTitled("Drums"));
    browser.clicked(RowTitled("Drums"));
    QTest::keyClick(browser.treeView(), Qt::Key_Down); // a key press in that second
    // The key press moved the selection, so the row is selected again. The refusal that follows is
    // then due to the key press and not to a different row.
    browser.selectRow(RowTitled("Drums"));
    browser.handleBrowserClickOffloaded(here);
    EXPECT_FALSE(browser.isEditing());

    browser.clicked(RowTitled("Drums"));
    browser.handleBrowserClickOffloaded(here + QPoint(5, 0)); // the mouse moved
    EXPECT_FALSE(browser.isEditing());

    // The refusal for a moved mouse did not use up the click: the same click with the mouse at
    // rest opens the editor.
    browser.handleBrowserClickOffloaded(QCursor::pos());
    EXPECT_TRUE(browser.isEditing());
}

TEST_F(UiFileBrowser, ReturnActivatesTheSelectedRowAndTogglesAFolder)
{
    writeStrip(user() / "Sets" / "Live.austrip", "Live");
    StripFiles& browser = Show();
    const int sets = RowTitled("Sets");
    browser.selectRow(sets);
    QTest::keyClick(browser.treeView(), Qt::Key_Return);
    // Expanding adds rows below the folder, so its own row number still holds.
    EXPECT_TRUE(browser.isItemExpanded(browser.itemAtRow(sets)));
    browser.selectRow(RowTitled("Live"));
    QTest::keyClick(browser.treeView(), Qt::Key_Enter);
    // A folder is reported as activated as well as toggled, and Enter does the same as Return.
    EXPECT_EQ(browser.activated, (std::vector<std::string>{"Sets", "Live"}));
}

TEST_F(UiFileBrowser, RepairOffersOnlyRealDifferencesAndAFolderFixesItsOwnFiles)
{
    writeStrip(user() / "Case.austrip", "CASE");       // differs in case only
    writeStrip(user() / "Old.austrip", "Renamed");
    writeStrip(user() / "Sets" / "A.austrip", "Not A");
    writeStrip(user() / "Sets" / "Deeper" / "B.austrip", "Not B");
    StripFiles& browser = Show();

    // Rows show the stored name, so this one is found as "CASE" although its file is Case.austrip.
    EXPECT_EQ(browser.menuForRow(RowTitled("CASE")), nullptr);
    ui::Menu* menu = browser.menuForRow(RowTitled("Renamed"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->numberOfItems(), 1);
    // The menu names the file, because repair copies the file name into the stored name: "Renamed"
    // becomes "Old", and the file stays where it is.
    EXPECT_EQ(menu->itemAtIndex(0)->title(), "Fix Preset Name (Old)");
    menu->itemAtIndex(0)->qaction()->trigger();
    EXPECT_EQ(storedName(user() / "Old.austrip"), "Old");

    menu = browser.menuForRow(RowTitled("Sets"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->itemAtIndex(0)->title(), "Fix preset names in this folder");
    menu->itemAtIndex(0)->qaction()->trigger();
    EXPECT_EQ(storedName(user() / "Sets" / "A.austrip"), "A");
    // The folder's repair stops at its own files; those in a subfolder keep their names.
    EXPECT_EQ(storedName(user() / "Sets" / "Deeper" / "B.austrip"), "Not B");
}

TEST_F(UiFileBrowser, ARescanKeepsTheExpandedRowsAndTheSelectedRow)
{
    writeStrip(user() / "Sets" / "Live.austrip", "Live");
    writeStrip(user() / "Solo.austrip", "Solo");
    StripFiles& browser = Show();
    browser.expandItem(browser.itemAtRow(RowTitled("Sets")));
    browser.selectRow(RowTitled("Live"));
    const auto before = Titles();
    // A row number can be compared across the rescan because the titles are checked to be the
    // same, in the same order.
    const int selected = browser.selectedRow();

    browser.rescanFiles();
    EXPECT_EQ(Titles(), before);
    EXPECT_EQ(browser.selectedRow(), selected);

    // The list keeps titles and states; collapsed rows stay collapsed.
    browser.collapseItem(browser.itemAtRow(RowTitled("Local")));
    auto saved = browser.expandedItems();
    StripFiles other(nullptr);
    // The second browser has items of its own, so the saved states have to be matched by title and
    // not by item.
    other.setExpandedItems(saved.get());
    std::vector<std::string> shown;
    for (int r = 0; r < other.numberOfRows(); ++r)
        shown.push_back(other.titleOfItem(other.itemAtRow(r)));
    EXPECT_EQ(shown, (std::vector<std::string>{"Local", "User", "Sets", "Live", "Solo"}));
}

TEST_F(UiFileBrowser, WritesIntoARootOrAFilesFolderAndCreatesFolders)
{
    writeStrip(user() / "Sets" / "Live.austrip", "Live");
    StripFiles& browser = Show();
    auto strip = core::MutableDictionary::create();
    strip->set("name", String::create("Pads"));
    strip->set("strips", core::Array::create());

    EXPECT_FALSE(browser.presetName("Pads", CAFileBrowser::Location::root(CAFileBrowser::kRootUser)));
    EXPECT_TRUE(browser.writePropertyList(*strip, "Pads", CAFileBrowser::Location::root(CAFileBrowser::kRootUser)));
    // The name is found straight after the write, with no rescan asked for by the test in between.
    EXPECT_TRUE(browser.presetName("Pads", CAFileBrowser::Location::root(CAFileBrowser::kRootUser)));
    EXPECT_TRUE(fs::exists(user() / "Pads.austrip"));

    browser.rescanFiles();
    browser.expandItem(browser.itemAtRow(RowTitled("Sets")));
    const ui::Item live = browser.itemAtRow(RowTitled("Live"));
    // A file's item answers with the folder that holds it, so writing at a file's location puts
    // the new file beside it. The Pads in the root does not stand in the way of one in Sets.
    EXPECT_EQ(browser.URLForItem(live), user() / "Sets");
    EXPECT_TRUE(browser.writePropertyList(*strip, "Pads", CAFileBrowser::Location::of(live)));
    EXPECT_TRUE(fs::exists(user() / "Sets" / "Pads.austrip"));

    EXPECT_TRUE(browser.createDirectory("Gigs", CAFileBrowser::Location::root(CAFileBrowser::kRootLocal)));
    EXPECT_TRUE(fs::is_directory(mRoot / "local" / "Strips" / "Gigs"));
    EXPECT_FALSE(browser.createDirectory("..", CAFileBrowser::Location::root(CAFileBrowser::kRootLocal)));
    browser.expandItem(browser.itemAtRow(RowTitled("Sets")));
    // A file's row will do as a place to write a file, but not as one to create a folder in.
    EXPECT_FALSE(browser.createDirectory("Inside", CAFileBrowser::Location::of(browser.itemAtRow(RowTitled("Live")))));
}

TEST_F(UiFileBrowser, APermanentlyDamagedFileAsksForOneRescanOnly)
{
    writeStrip(user() / "Good.austrip", "Good");
    {
        // The inner block closes the stream, so the text is on disk before the browser reads the
        // folder.
        std::ofstream bad(user() / "Bad.austrip");
        bad << "not a property list";
    }
    StripFiles& browser = Show();
    // Read before the event loop has run, so the rescan that the damaged file asks for is still to
    // be counted.
    const int rescans = browser.rescans;
    for (int i = 0; i < 5; ++i) {
        app::runFor(std::chrono::milliseconds(10));
        // Each reload meets the damaged file again. Were it to ask for a rescan every time, the
        // count would grow with the rounds and a running program would go on scanning without end.
        browser.reloadData();
        (void)Titles();
    }
    app::runFor(std::chrono::milliseconds(10));
    EXPECT_EQ(browser.rescans, rescans + 1);
    EXPECT_NE(RowTitled("Good"), -1);
}
