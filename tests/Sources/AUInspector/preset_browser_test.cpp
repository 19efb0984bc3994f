// The preset browser on installed LV2 plug-ins (chosen by URI): the factory
// section, applying factory presets and preset files, saving, and a preset
// made for another kind of unit.
#include "Sources/AUInspector/AUPresetManager.h"

#include "engine/utility/CAComponent.h"
#include "platform/app/RunLoop.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Window.h"
#include "tests/platform/lv2/Lv2TestSupport.h"
#include "support/SettingsFolders.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace korvo;
using namespace korvo::lv2::test;

namespace {

// Detune is the plug-in with a factory section here; Overdrive has none, so its browser starts
// with no rows at all.
constexpr const char* mdaDetune = "http://drobilla.net/plugins/mda/Detune";
constexpr const char* mdaOverdrive = "http://drobilla.net/plugins/mda/Overdrive";

// The parameter ID (port index) of a plug-in's control by symbol.
au::ParameterID port(const std::string& uri, const std::string& symbol)
{
    for (const auto& p : lv2::World::installed()->find(uri)->ports)
        if (p.symbol == symbol)
            return p.index;
    // An unknown symbol fails the test but does not stop it, and the 0 returned is itself a usable
    // port index. Look for this failure first when a later parameter check is off.
    ADD_FAILURE() << symbol;
    return 0;
}

// Returns an empty string both when the property call fails and when the preset has no name. The
// name handed out by the unit is released here, so its text is copied first.
std::string presentPresetName(au::Unit& unit)
{
    au::Preset preset;
    std::uint32_t size = sizeof preset;
    if (unit.getProperty(au::property::presentPreset, au::Scope::global, 0, &preset, &size) != status::ok
        || !preset.name)
        return {};
    std::string name = preset.name->utf8();
    preset.name->release();
    return name;
}

class UiPresetBrowser : public test::OffscreenTest {
protected:
    void SetUp() override
    {
        // Has to run before a browser or preset file is made, because the preset folders are found
        // through the environment this sets.
        mRoot = inspectortest::useFreshSettingsFolders();
    }
    AUPresetManager& Show(au::Unit& unit)
    {
        mWindow = std::make_unique<ui::Window>();
        mWindow->setTitle("Presets");
        mBrowser = new AUPresetManager(mWindow->contentView(), false);
        mBrowser->setGeometry(0, 0, 240, 320);
        mWindow->setContentSize({240, 320});
        mBrowser->setAU(&unit);
        mWindow->show();
        return *mBrowser;
    }
    // Takes the two folder names from CAAUPresetFile, so a test looks where presets of this unit
    // are saved. The path is only computed; before a first save the folder may not exist.
    fs::path UserFolder(au::Unit& unit) const
    {
        CAAUPresetFile file(CAComponent(&unit), false);
        return mRoot / "user" / "Presets" / file.ManufacturerFolderName() / file.UnitFolderName();
    }
    // Gives the first row with this title, or -1. Row numbers shift when folders open or files are
    // rescanned, so look a row up again after either. Callers test for more than 0 where a folder
    // row must stand above the preset.
    int RowTitled(const std::string& title) const
    {
        for (int r = 0; r < mBrowser->numberOfRows(); ++r)
            if (mBrowser->titleOfItem(mBrowser->itemAtRow(r)) == title)
                return r;
        return -1;
    }
    // Sends a real Return key to the tree instead of calling a load method, so the browser's own
    // key handling is tested. On a folder row it opens the folder; on a preset row it loads the
    // preset.
    void Activate(int row)
    {
        mBrowser->selectRow(row);
        QTest::keyClick(mBrowser->treeView(), Qt::Key_Return);
    }

    fs::path mRoot;
    std::unique_ptr<ui::Window> mWindow;
    // Not owned: the browser is a child of the window's content view and goes with mWindow, so
    // this pointer is dead after mWindow.reset().
    AUPresetManager* mBrowser = nullptr;
};

} // namespace

TEST_F(UiPresetBrowser, FactoryPresetsComeFirstAndApplyTheNumberOfTheirRow)
{
    auto detune = openPlugin(mdaDetune);
    ASSERT_TRUE(detune);
    AUPresetManager& browser = Show(*detune);
    ASSERT_GE(browser.numberOfRows(), 1);
    EXPECT_EQ(browser.titleOfItem(browser.itemAtRow(0)), "Factory");
    EXPECT_FALSE(browser.isItemExpanded(browser.itemAtRow(0)));

    // The folder row only opens.
    const std::string before = presentPresetName(*detune);
    Activate(0);
    EXPECT_TRUE(browser.isItemExpanded(browser.itemAtRow(0)));
    EXPECT_EQ(presentPresetName(*detune), before);

    const int symphonic = RowTitled("Symphonic");
    ASSERT_GT(symphonic, 0);
    // Moves the mix well away from the 0.9 that Symphonic sets; otherwise the check below could
    // pass without the preset being applied.
    detune->setParameter(port(mdaDetune, "mix"), au::Scope::global, 0, 0.1f);
    Activate(symphonic);
    EXPECT_EQ(presentPresetName(*detune), "Symphonic");
    EXPECT_FLOAT_EQ(korvo::lv2::test::parameter(*detune, port(mdaDetune, "mix")), 0.9f);
    // Factory rows refuse renaming, unlike the saved presets that the rename test below edits in
    // place.
    EXPECT_FALSE(browser.shouldAllowItemRenaming(browser.itemAtRow(symphonic)));
}

TEST_F(UiPresetBrowser, SavingTwiceUnderOneNameKeepsOneFileWithTheSecondState)
{
    auto drive = openPlugin(mdaOverdrive);
    ASSERT_TRUE(drive);
    const au::ParameterID amount = port(mdaOverdrive, "drive");
    AUPresetManager& browser = Show(*drive);
    EXPECT_EQ(browser.numberOfRows(), 0); // no factory presets, no folders yet

    const auto user = CAFileBrowser::Location::root(CAFileBrowser::kRootUser);
    drive->setParameter(amount, au::Scope::global, 0, 0.2f);
    ASSERT_TRUE(browser.savePresetWithName("Crunch", user));
    drive->setParameter(amount, au::Scope::global, 0, 0.8f);
    // The first save has taken the name in the user domain. The second save must still succeed,
    // and replace the file instead of adding another.
    EXPECT_TRUE(browser.presetName("Crunch", user));
    ASSERT_TRUE(browser.savePresetWithName("Crunch", user));

    const fs::path folder = UserFolder(*drive);
    // Counts every entry of the folder, so a second copy or a leftover working file would fail
    // this too.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_EQ(browser.titleOfItem(browser.itemAtRow(0)), "User"); // the first row is a domain root
    const int crunch = RowTitled("Crunch");
    ASSERT_GT(crunch, 0);

    // A third value tells the outcomes apart: 0.8 afterwards means the second save was loaded, 0.2
    // would mean the first file survived, and 0.0 that nothing was loaded.
    drive->setParameter(amount, au::Scope::global, 0, 0.0f);
    Activate(crunch);
    EXPECT_FLOAT_EQ(korvo::lv2::test::parameter(*drive, amount), 0.8f);
    EXPECT_EQ(presentPresetName(*drive), "Crunch");

    // A name naming other folders is saved as one visible file of this folder.
    ASSERT_TRUE(browser.savePresetWithName("../../Evil/x", user));
    // The leading dots become underscores and each slash a dash: "../../Evil/x" gives
    // "__-..-Evil-x". The second pair of dots may stay, since without slashes it no longer names a
    // folder.
    EXPECT_TRUE(fs::exists(folder / "__-..-Evil-x.aupreset"));
    // The row still shows the name as typed, so the title comes from the name stored in the preset
    // and not from the file name.
    EXPECT_NE(RowTitled("../../Evil/x"), -1);
}

// Confirming a new name with Return renames the preset file; the unit keeps
// the settings it plays and the preset it had.
TEST_F(UiPresetBrowser, AReturnThatEndedARenameLoadedThePreset)
{
    auto drive = openPlugin(mdaOverdrive);
    ASSERT_TRUE(drive);
    const au::ParameterID amount = port(mdaOverdrive, "drive");
    AUPresetManager& browser = Show(*drive);
    // Makes the window active by hand so that the inline editor can hold the keyboard focus.
    QApplication::setActiveWindow(mWindow.get());
    const auto user = CAFileBrowser::Location::root(CAFileBrowser::kRootUser);
    drive->setParameter(amount, au::Scope::global, 0, 0.9f);
    ASSERT_TRUE(browser.savePresetWithName("Fuzz", user));
    drive->setParameter(amount, au::Scope::global, 0, 0.1f);
    ASSERT_TRUE(browser.savePresetWithName("Clean", user));
    // Fuzz holds 0.9, Clean holds 0.1 and the unit now plays 0.4, so an unwanted load of either
    // preset shows in the parameter.
    drive->setParameter(amount, au::Scope::global, 0, 0.4f);
    const std::string presetBefore = presentPresetName(*drive);

    const int fuzz = RowTitled("Fuzz");
    ASSERT_GT(fuzz, 0);
    browser.selectRow(fuzz);
    browser.editColumn(0, fuzz);
    // Lets the tree finish opening its editor, which is then found as the line edit among its
    // children.
    QApplication::processEvents();
    auto* editor = browser.treeView()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("Heavy Fuzz");
    // The tree also takes Return as the command to load the selected row, and Fuzz is selected.
    // This one key press must only end the edit.
    QTest::keyClick(editor, Qt::Key_Return);
    app::runFor(std::chrono::milliseconds(20));

    EXPECT_TRUE(fs::exists(UserFolder(*drive) / "Heavy Fuzz.aupreset"));
    EXPECT_FALSE(fs::exists(UserFolder(*drive) / "Fuzz.aupreset"));
    EXPECT_NE(RowTitled("Heavy Fuzz"), -1);
    EXPECT_FALSE(browser.isEditing());
    EXPECT_FLOAT_EQ(korvo::lv2::test::parameter(*drive, amount), 0.4f);
    EXPECT_EQ(presentPresetName(*drive), presetBefore);
    test::saveScreenshot(*mWindow, "preset_browser_after_rename_by_return");
}

TEST_F(UiPresetBrowser, APresetOfAnotherKindOfUnitIsRefusedNamingTheFile)
{
    auto drive = openPlugin(mdaOverdrive);
    auto detune = openPlugin(mdaDetune);
    ASSERT_TRUE(drive && detune);
    {
        // A browser without parent or window is enough to write the file. It is gone again before
        // the browser under test is shown.
        AUPresetManager saver(nullptr, false);
        saver.setAU(drive.get());
        ASSERT_TRUE(saver.savePresetWithName("Borrowed", CAFileBrowser::Location::root(CAFileBrowser::kRootUser)));
    }
    // copy_file does not create missing folders, and nothing has been saved for Detune yet.
    fs::create_directories(UserFolder(*detune));
    fs::copy_file(UserFolder(*drive) / "Borrowed.aupreset", UserFolder(*detune) / "Borrowed.aupreset");

    test::ScriptedPresenter presenter;
    // The answer is queued before the alert can come up, so the test does not wait for a user.
    presenter.answerAlert(ui::alertResponse::firstButton);
    // Shown only after the copy, so the browser finds the borrowed file when it first lists the
    // folder.
    Show(*detune);
    const au::ParameterID mix = port(mdaDetune, "mix");
    detune->setParameter(mix, au::Scope::global, 0, 0.33f);
    const int borrowed = RowTitled("Borrowed");
    ASSERT_GT(borrowed, 0);
    Activate(borrowed);
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_NE(presenter.alerts()[0].messageText.find("Borrowed.aupreset"), std::string::npos);
    // A refused preset must leave the unit as it was, not partly changed.
    EXPECT_FLOAT_EQ(korvo::lv2::test::parameter(*detune, mix), 0.33f);
}

// A preset file without a stored name (written by hand, or by another
// program) is listed as an empty row and loads; the unit kept the name of the
// preset it held before, so the inspector named a preset that was not loaded.
TEST_F(UiPresetBrowser, APresetWithoutANameKeptTheNameOfThePresetBefore)
{
    auto drive = openPlugin(mdaOverdrive);
    ASSERT_TRUE(drive);
    const au::ParameterID amount = port(mdaOverdrive, "drive");
    AUPresetManager& browser = Show(*drive);
    const auto user = CAFileBrowser::Location::root(CAFileBrowser::kRootUser);
    drive->setParameter(amount, au::Scope::global, 0, 0.3f);
    ASSERT_TRUE(browser.savePresetWithName("Crunch", user));
    const fs::path folder = UserFolder(*drive);
    const auto saved =
        korvo::core::valueCast<korvo::core::Dictionary>(korvo::core::readPropertyListFile(folder / "Crunch.aupreset"));
    ASSERT_TRUE(saved);
    // Works on a copy of a genuine preset, so the missing name is the only difference and the unit
    // still accepts the file.
    auto unnamed = saved->mutableCopy();
    unnamed->remove("name");
    ASSERT_TRUE(korvo::core::writePropertyListFile(folder / "Hand Made.aupreset", *unnamed));
    // The file was written without the browser's knowledge, so it is told to look again.
    browser.rescanFiles();

    drive->setParameter(amount, au::Scope::global, 0, 0.9f);
    // Saving makes Loud the present preset, with 0.9 playing. That is the old name which must not
    // survive the load below.
    ASSERT_TRUE(browser.savePresetWithName("Loud", user));
    ASSERT_EQ(presentPresetName(*drive), "Loud");
    // Finds the last row with an empty title, or -1 if there is none.
    const auto unnamedRow = [&] {
        int row = -1;
        for (int r = 0; r < browser.numberOfRows(); ++r)
            if (browser.titleOfItem(browser.itemAtRow(r)).empty())
                row = r;
        return row;
    };
    ASSERT_GT(unnamedRow(), 0);
    // The row without a name asks the browser once for a rescan.
    korvo::app::runFor(std::chrono::milliseconds(20));
    // The rescan may have rebuilt the rows, so the earlier number is not reused.
    const int handMade = unnamedRow();
    ASSERT_GT(handMade, 0);
    Activate(handMade);
    // 0.3 is the state saved as Crunch and carried over into the unnamed copy; 0.9 would mean that
    // nothing was loaded.
    EXPECT_FLOAT_EQ(korvo::lv2::test::parameter(*drive, amount), 0.3f);
    EXPECT_EQ(presentPresetName(*drive), ""); // no name: the inspector shows "< none >"
    mWindow.reset(); // the browser goes before the unit it shows
}
