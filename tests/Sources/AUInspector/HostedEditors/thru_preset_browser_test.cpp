// The MIDI-thru settings library: saving the editor's record as a file,
// loading files into the editor (byte for byte), and refusing files it cannot
// use with a message naming them.

#include "Sources/AUInspector/ThruPresetManager.h"

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIThruParamsEditor.h"
#include "tests/Sources/AUInspector/support/SettingsFolders.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/RunLoop.h"
#include "platform/core/PropertyList.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/ScriptedPresenter.h"
#include "tests/support/ui/UiTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace midi = korvo::midi;
namespace core = korvo::core;
using midi::TransformType;

std::vector<std::byte> Bytes(const midi::ThruParams& p)
{
    const auto* b = reinterpret_cast<const std::byte*>(&p);
    return {b, b + p.size()};
}

// A record with something of everything: two channels, a split, transposition,
// velocity limits, filters and the six controller transforms of a new instrument.
midi::ThruParamsBuffer RichRecord()
{
    auto profile = MusicDeviceProfile::initWithEndpointProfile(MidiEndpointProfile::initWithAny());
    midi::ThruParamsBuffer record = midi::ThruParamsBuffer::fromBytes(profile->thruParamsBytes());
    midi::ThruParams& p = record.params();
    p.channelMap[1] = 1;
    p.channelMap[9] = 9;
    p.lowNote = 72;
    p.highNote = 48;
    p.noteNumber = {TransformType::add, -14};
    p.lowVelocity = 20;
    p.highVelocity = 100;
    p.pitchBend.transform = TransformType::filterOut;
    p.filterOutBeatClock = 1;
    p.controlTransforms()[2].transform = TransformType::filterOut;
    return record;
}

class ThruLibrary : public korvo::test::OffscreenTest {
protected:
    void SetUp() override
    {
        mRoot = inspectortest::useFreshSettingsFolders();
        mWindow = std::make_unique<korvo::ui::Window>();
        mWindow->setTitle("MIDI Thru Presets");
        mBrowser = new ThruPresetManager(mWindow->contentView(), false);
        mBrowser->setGeometry(0, 0, 240, 220);
        mWindow->setContentSize({240, 220});
        mBrowser->setEditor(&mEditor);
        mObservation = korvo::app::NotificationCenter::defaultCenter().observe(
            kNewMIDIThruPresetSelected, mBrowser, [this](const korvo::app::Notification&) { ++mPosted; });
    }
    void TearDown() override
    {
        mObservation.reset();
        mWindow.reset();
        korvo::test::OffscreenTest::TearDown();
    }
    int RowTitled(const std::string& title) const
    {
        for (int r = 0; r < mBrowser->numberOfRows(); ++r)
            if (mBrowser->titleOfItem(mBrowser->itemAtRow(r)) == title)
                return r;
        return -1;
    }
    bool Load(const std::string& title)
    {
        const int row = RowTitled(title);
        EXPECT_GE(row, 0) << title;
        return mBrowser->itemWasActivated(mBrowser->itemAtRow(row));
    }
    fs::path UserFolder() const { return mRoot / "user" / "MIDI Thru"; }

    fs::path mRoot;
    MIDIThruParamsEditor mEditor;
    std::unique_ptr<korvo::ui::Window> mWindow;
    ThruPresetManager* mBrowser = nullptr;
    korvo::app::NotificationCenter::Observation mObservation;
    int mPosted = 0;
};

TEST_F(ThruLibrary, AFileWrittenAndReadBackGivesTheSameRecordByteForByte)
{
    const midi::ThruParamsBuffer record = RichRecord();
    mEditor.setThruParams(&record.params());
    ASSERT_TRUE(mBrowser->savePresetWithName("Split Bass", false));
    EXPECT_TRUE(fs::exists(UserFolder() / "Split Bass.midithru"));

    const midi::ThruParamsBuffer plain(0, 0);
    mEditor.setThruParams(&plain.params());
    mBrowser->expandItem(mBrowser->itemAtRow(RowTitled("User")));
    ASSERT_TRUE(Load("Split Bass"));
    ASSERT_TRUE(mEditor.thruParams());
    EXPECT_EQ(Bytes(*mEditor.thruParams()), Bytes(record.params()));
    EXPECT_EQ(mEditor.thruParams()->controlTransformCount, 6);
    EXPECT_EQ(mBrowser->currentlySelectedPresetName(), "Split Bass");
    EXPECT_EQ(mPosted, 1);
    // The editor shows what it loaded.
    EXPECT_EQ(mEditor.octavesField->text(), "-1");
    EXPECT_EQ(mEditor.startNoteRange->text(), "C5");

    // Loading it again posts again and changes nothing.
    ASSERT_TRUE(Load("Split Bass"));
    EXPECT_EQ(mPosted, 2);
    EXPECT_EQ(Bytes(*mEditor.thruParams()), Bytes(record.params()));

    // Saved again under the same name into the local domain.
    EXPECT_TRUE(mBrowser->savePresetWithName("Split Bass", true));
    EXPECT_TRUE(fs::exists(mRoot / "local" / "MIDI Thru" / "Split Bass.midithru"));
    mBrowser->expandItem(mBrowser->itemAtRow(RowTitled("User")));
    mWindow->show();
}

// Confirming a new name for thru settings with Return renames their file
// only: the editor keeps the record it had (which may be letting notes
// through that the renamed settings would stop) and nothing is announced.
TEST_F(ThruLibrary, AReturnThatEndedARenameAppliedTheThruSettings)
{
    midi::ThruParamsBuffer inverted(0, 0);
    inverted.params().lowNote = 72;
    inverted.params().highNote = 48;
    mEditor.setThruParams(&inverted.params());
    ASSERT_TRUE(mBrowser->savePresetWithName("Inverted Zone", false));
    const midi::ThruParamsBuffer playing(0, 0);
    mEditor.setThruParams(&playing.params());
    mWindow->show();
    QApplication::setActiveWindow(mWindow.get());
    mBrowser->expandItem(mBrowser->itemAtRow(RowTitled("User")));
    const std::optional<std::string> nameBefore = mBrowser->currentlySelectedPresetName();

    const int row = RowTitled("Inverted Zone");
    ASSERT_GT(row, 0);
    mBrowser->selectRow(row);
    mBrowser->editColumn(0, row);
    QApplication::processEvents();
    auto* editor = mBrowser->treeView()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText("Inverted Two");
    QTest::keyClick(editor, Qt::Key_Return);
    korvo::app::runFor(std::chrono::milliseconds(20));

    EXPECT_TRUE(fs::exists(UserFolder() / "Inverted Two.midithru"));
    EXPECT_FALSE(fs::exists(UserFolder() / "Inverted Zone.midithru"));
    EXPECT_EQ(mPosted, 0);
    ASSERT_TRUE(mEditor.thruParams());
    EXPECT_EQ(Bytes(*mEditor.thruParams()), Bytes(playing.params()));
    EXPECT_EQ(mBrowser->currentlySelectedPresetName(), nameBefore);
}

TEST_F(ThruLibrary, SavingTwiceUnderOneNameKeepsOneFileWithTheSecondRecord)
{
    midi::ThruParamsBuffer first(0, 0);
    first.params().lowVelocity = 10;
    first.params().highVelocity = 50;
    mEditor.setThruParams(&first.params());
    ASSERT_TRUE(mBrowser->savePresetWithName("Soft", false));
    const midi::ThruParamsBuffer second = RichRecord();
    mEditor.setThruParams(&second.params());
    ASSERT_TRUE(mBrowser->savePresetWithName("Soft", false));
    EXPECT_EQ(std::distance(fs::directory_iterator(UserFolder()), fs::directory_iterator()), 1);

    mEditor.setThruParams(&first.params());
    mBrowser->expandItem(mBrowser->itemAtRow(RowTitled("User")));
    ASSERT_TRUE(Load("Soft"));
    EXPECT_EQ(Bytes(*mEditor.thruParams()), Bytes(second.params()));

    // A name that is no plain file name stays in the file; the file name is one component.
    ASSERT_TRUE(mBrowser->savePresetWithName("Keys/../Bass", false));
    EXPECT_TRUE(fs::exists(UserFolder() / "Keys-..-Bass.midithru"));
    mBrowser->expandItem(mBrowser->itemAtRow(RowTitled("User")));
    EXPECT_GE(RowTitled("Keys/../Bass"), 0);

    // Nothing to save without an editor.
    mBrowser->setEditor(nullptr);
    EXPECT_FALSE(mBrowser->savePresetWithName("Nothing", false));
}

// Settings saved were not named the current ones, as settings loaded are:
// the inspector's pop-up, which shows the current name, stayed at none.
TEST_F(ThruLibrary, SavedThruSettingsWereNotTheCurrentOnes)
{
    EXPECT_EQ(mBrowser->currentlySelectedPresetName(), std::nullopt);
    const midi::ThruParamsBuffer record = RichRecord();
    mEditor.setThruParams(&record.params());
    ASSERT_TRUE(mBrowser->savePresetWithName("Upper Zone", false));
    EXPECT_EQ(mBrowser->currentlySelectedPresetName(), "Upper Zone");
    EXPECT_EQ(mPosted, 0); // nothing was applied

    // A save that writes nothing leaves the current name.
    EXPECT_FALSE(mBrowser->savePresetWithName("", false));
    mBrowser->setEditor(nullptr);
    EXPECT_FALSE(mBrowser->savePresetWithName("Lower Zone", false));
    EXPECT_EQ(mBrowser->currentlySelectedPresetName(), "Upper Zone");
}

TEST_F(ThruLibrary, FilesItCannotUseAreRefusedNamingThem)
{
    korvo::test::ScriptedPresenter presenter;
    fs::create_directories(UserFolder());
    // Out of range: channel 3 sent to channel 21.
    midi::ThruParamsBuffer bad(0, 0);
    bad.params().channelMap[2] = 20;
    auto dict = core::MutableDictionary::create();
    dict->set("name", core::String::create("Wild"));
    dict->set("midi thru data", core::Data::create(&bad.params(), bad.params().size()));
    ASSERT_TRUE(core::writePropertyListFile(UserFolder() / "Wild.midithru", *dict));
    // Whole but short of its own counts: six transforms declared, none there.
    midi::ThruParamsBuffer shortRecord(0, 0);
    shortRecord.params().controlTransformCount = 6;
    dict->set("name", core::String::create("Short"));
    dict->set("midi thru data", core::Data::create(&shortRecord.params(), midi::ThruParams::sizeFor(0, 0)));
    ASSERT_TRUE(core::writePropertyListFile(UserFolder() / "Short.midithru", *dict));
    mBrowser->rescanFiles();
    mBrowser->expandItem(mBrowser->itemAtRow(RowTitled("User")));

    const midi::ThruParamsBuffer kept = RichRecord();
    mEditor.setThruParams(&kept.params());
    ASSERT_GE(RowTitled("Wild"), 0);
    EXPECT_FALSE(Load("Wild"));
    ASSERT_EQ(presenter.alerts().size(), 1u);
    EXPECT_EQ(presenter.alerts()[0].messageText, "The MIDI thru settings \"Wild.midithru\" cannot be loaded.");
    EXPECT_NE(presenter.alerts()[0].informativeText.find("channel map entry 3 = 20"), std::string::npos);
    EXPECT_EQ(Bytes(*mEditor.thruParams()), Bytes(kept.params()));
    EXPECT_FALSE(mBrowser->currentlySelectedPresetName());
    EXPECT_EQ(mPosted, 0);

    // The short file is no thru file to the library: it shows with an empty
    // title, and loading its row is refused the same way.
    for (int r = 0; r < mBrowser->numberOfRows(); ++r)
        if (const CAFileTree* node = CAFileBrowser::nodeOfItem(mBrowser->itemAtRow(r));
            node && node->URL().filename() == "Short.midithru") {
            EXPECT_FALSE(mBrowser->itemWasActivated(mBrowser->itemAtRow(r)));
        }
    ASSERT_EQ(presenter.alerts().size(), 2u);
    EXPECT_EQ(presenter.alerts()[1].messageText, "The MIDI thru settings \"Short.midithru\" cannot be loaded.");
    EXPECT_EQ(Bytes(*mEditor.thruParams()), Bytes(kept.params()));
    EXPECT_EQ(mPosted, 0);
}

} // namespace
