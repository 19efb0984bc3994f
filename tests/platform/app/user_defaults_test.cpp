/*
 * Checks the settings store: typed values kept in memory over a property list file, with
 * registered defaults beneath them. A change is visible at once and pending for the disk, which it
 * reaches through synchronize(), the main loop, the destructor or the end of the program. Tests
 * therefore open a second UserDefaults on the same path to see what was really written. Each test
 * works in a folder of its own, apart from those on the standard settings. The rest covers files
 * that cannot be read or written and the rule that such trouble loses no data.
 */
#include "platform/app/Folders.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
namespace core = korvo::core;
using korvo::app::UserDefaults;
using namespace std::chrono_literals;

namespace {

// A fresh folder for one test's settings file.
fs::path freshFolder(const std::string& name)
{
    // The name keeps the tests apart, and removing the folder first drops what an earlier run left
    // in it.
    const fs::path dir = fs::path(std::getenv("KORVO_TEST_TMPDIR")) / "defaults" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string fileText(const fs::path& file)
{
    // A file that is missing or empty gives an empty string.
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(UserDefaults, StandardFileIsTheIdentityPlistInTheConfigFolder)
{
    EXPECT_EQ(UserDefaults::standardFileName(), "com.norva.audio.korvo.plist");
    EXPECT_EQ(UserDefaults::standard().file(),
              fs::path(std::getenv("XDG_CONFIG_HOME")) / "Korvo" / "com.norva.audio.korvo.plist");
}

TEST(UserDefaults, ValuesSurviveARestart)
{
    // The inner folder does not exist yet, as freshFolder makes only the outer one; the first
    // write has to create it.
    const fs::path file = freshFolder("restart") / "Korvo" / "settings.plist";
    // Zero and 0xFF would be lost or changed if the data were handled as text.
    const std::uint8_t bytes[] = {0, 1, 2, 0xFF};
    {
        UserDefaults defaults(file);
        defaults.setBool("Auto Recording Key", true);
        defaults.setInteger("KRVMeterRefreshRate", 30);
        defaults.setDouble("Level", 0.25);
        defaults.setString("Recording File Name Key", "Take ü");
        auto frames = core::MutableDictionary::create();
        frames->set("device-uid-1", core::Number::fromSInt32(256));
        defaults.set("DeviceFramesPreferences", frames);
        auto list = core::MutableArray::create();
        list->append(core::String::create("first"));
        defaults.set("Configurations", list);
        defaults.set("Meter Color Key", core::Data::create(bytes, sizeof bytes));
        // Set and removed before anything is written, so the key must not turn up in the file.
        defaults.setString("Removed", "x");
        defaults.remove("Removed");
        // No synchronize: the destructor writes what is pending.
    }
    ASSERT_TRUE(fs::exists(file)) << "the folder is created on the first write";

    // The first object is destroyed by now, so these values can only come from the file.
    UserDefaults again(file);
    EXPECT_TRUE(again.boolForKey("Auto Recording Key"));
    EXPECT_EQ(again.integerForKey("KRVMeterRefreshRate"), 30);
    EXPECT_DOUBLE_EQ(again.doubleForKey("Level"), 0.25);
    EXPECT_EQ(again.stringForKey("Recording File Name Key"), "Take ü");
    auto frames = again.dictionaryForKey("DeviceFramesPreferences");
    ASSERT_TRUE(frames);
    ASSERT_NE(frames->get<core::Number>("device-uid-1"), nullptr);
    EXPECT_EQ(frames->get<core::Number>("device-uid-1")->sint32(), 256);
    auto list = again.arrayForKey("Configurations");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 1u);
    auto data = again.dataForKey("Meter Color Key");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::vector<std::uint8_t>(data->bytes().begin(), data->bytes().end()),
              std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
    EXPECT_FALSE(again.contains("Removed"));
    // Typed getters of another kind answer nothing.
    EXPECT_FALSE(again.dictionaryForKey("Configurations"));
    EXPECT_FALSE(again.arrayForKey("DeviceFramesPreferences"));
    EXPECT_FALSE(again.dataForKey("Level"));
    EXPECT_EQ(again.stringForKey("Configurations"), std::nullopt);
}

TEST(UserDefaults, AChangeIsWrittenFromTheMainLoopWithoutSynchronizing)
{
    const fs::path file = freshFolder("deferred") / "settings.plist";
    UserDefaults defaults(file);
    defaults.setInteger("LaunchDocumentStyle", 9);
    defaults.setInteger("LaunchDocumentStyle", 8);
    // The object is still alive, so its destructor cannot be what writes the file. Turning the
    // loop is enough.
    ASSERT_TRUE(korvo::app::runUntil([&] { return fs::exists(file); }, 5s));
    // Reads from disk through a second object; of the two pending changes the later one, 8, must
    // have won.
    EXPECT_EQ(UserDefaults(file).integerForKey("LaunchDocumentStyle"), 8);
}

TEST(UserDefaults, RegisteredDefaultsAreReadButNeverWritten)
{
    const fs::path file = freshFolder("registered") / "settings.plist";
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.boolForKey("UseThreadedLoadingOfAudioUnits")) << "before registration every key reads NO";
    EXPECT_EQ(defaults.integerForKey("KnobMouseTrackingStyle"), 0);

    auto registered = core::MutableDictionary::create();
    // A registered text is converted like a stored one, so "YES" reads as true.
    registered->set("UseThreadedLoadingOfAudioUnits", core::String::create("YES"));
    registered->set("KnobMouseTrackingStyle", core::Number::fromSInt32(2));
    defaults.registerDefaults(*registered);
    EXPECT_TRUE(defaults.boolForKey("UseThreadedLoadingOfAudioUnits"));
    EXPECT_EQ(defaults.integerForKey("KnobMouseTrackingStyle"), 2);

    // Zero is chosen on purpose: a lookup that took 0 for "nothing stored" would fall through to
    // the registered 2.
    defaults.setInteger("KnobMouseTrackingStyle", 0);
    EXPECT_EQ(defaults.integerForKey("KnobMouseTrackingStyle"), 0) << "a stored value hides the registered one";
    ASSERT_TRUE(defaults.synchronize());
    const std::string text = fileText(file);
    EXPECT_NE(text.find("KnobMouseTrackingStyle"), std::string::npos);
    EXPECT_EQ(text.find("UseThreadedLoadingOfAudioUnits"), std::string::npos);

    defaults.remove("KnobMouseTrackingStyle");
    EXPECT_EQ(defaults.integerForKey("KnobMouseTrackingStyle"), 2) << "removal shows the registered value again";
    ASSERT_TRUE(defaults.synchronize());
    // Nothing is registered with this object, so it would show any registered value that had
    // slipped into the file.
    UserDefaults fresh(file);
    EXPECT_FALSE(fresh.contains("KnobMouseTrackingStyle"));
    EXPECT_FALSE(fresh.contains("UseThreadedLoadingOfAudioUnits"));
}

TEST(UserDefaults, TypedGettersConvertStoredValues)
{
    UserDefaults defaults(freshFolder("typed") / "settings.plist");
    struct Case {
        const char* label;
        core::Ref<core::Value> value; // null: key absent
        bool asBool;
        std::int64_t asInteger;
        double asDouble;
        std::optional<std::string> asString;
    };
    // Integers are cut towards zero: "2.5" gives 2 and -2.75 gives -2. The boolean does not follow
    // from the integer, as 0.5 is true while its integer is 0. Text that is neither a number nor
    // yes or no, like "maybe", reads as false and 0 but keeps its text. Numbers can be read as
    // text, booleans and data cannot.
    const Case cases[] = {
        {"YES", core::String::create("YES"), true, 1, 1.0, "YES"},
        {"NO", core::String::create("NO"), false, 0, 0.0, "NO"},
        {"yes", core::String::create("yes"), true, 1, 1.0, "yes"},
        {"no", core::String::create("no"), false, 0, 0.0, "no"},
        {"Yes", core::String::create("Yes"), true, 1, 1.0, "Yes"},
        {"\"1\"", core::String::create("1"), true, 1, 1.0, "1"},
        {"\"0\"", core::String::create("0"), false, 0, 0.0, "0"},
        {"\"524288\"", core::String::create("524288"), true, 524288, 524288.0, "524288"},
        {"\"2.5\"", core::String::create("2.5"), true, 2, 2.5, "2.5"},
        {"\"maybe\"", core::String::create("maybe"), false, 0, 0.0, "maybe"},
        {"empty string", core::String::create(""), false, 0, 0.0, ""},
        {"true", core::Boolean::create(true), true, 1, 1.0, std::nullopt},
        {"false", core::Boolean::create(false), false, 0, 0.0, std::nullopt},
        {"integer 0", core::Number::fromSInt32(0), false, 0, 0.0, "0"},
        {"integer 1048576", core::Number::fromSInt32(1048576), true, 1048576, 1048576.0, "1048576"},
        {"real -2.75", core::Number::fromFloat64(-2.75), true, -2, -2.75, "-2.75"},
        {"real 0.5", core::Number::fromFloat64(0.5), true, 0, 0.5, "0.5"},
        {"data", core::Data::create("ab", 2), false, 0, 0.0, std::nullopt},
        {"absent", nullptr, false, 0, 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One key serves all rows, so each row also replaces the value left by the row before.
        defaults.set("key", c.value);
        EXPECT_EQ(defaults.boolForKey("key"), c.asBool);
        EXPECT_EQ(defaults.integerForKey("key"), c.asInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("key"), c.asDouble);
        EXPECT_EQ(defaults.stringForKey("key"), c.asString);
    }
}

TEST(UserDefaults, StoredCollectionsAreCopies)
{
    UserDefaults defaults(freshFolder("copies") / "settings.plist");
    auto inner = core::MutableDictionary::create();
    inner->set("uid", core::Number::fromSInt32(512));
    auto outer = core::MutableDictionary::create();
    outer->set("inner", inner);
    defaults.set("DeviceIOUsagePreferences", outer);
    // Both levels are changed after storing. A copy of the outer dictionary alone would hide
    // "added" but show 1024 here instead of 512.
    inner->set("uid", core::Number::fromSInt32(1024));
    outer->set("added", core::Boolean::create(true));

    auto stored = defaults.dictionaryForKey("DeviceIOUsagePreferences");
    ASSERT_TRUE(stored);
    // The result is read-only, so a caller cannot change the stored settings through it.
    EXPECT_FALSE(stored->isMutable());
    EXPECT_FALSE(stored->contains("added"));
    ASSERT_NE(stored->get<core::Dictionary>("inner"), nullptr);
    EXPECT_EQ(stored->get<core::Dictionary>("inner")->get<core::Number>("uid")->sint32(), 512);
}

// The unreadable file (a settings file edited by hand and left with one
// mistake, with the saved configurations in it) was written over on the first
// change, and everything it held was lost: it is set aside instead, and one
// set aside before is kept.
TEST(UserDefaults, AnUnreadableFileGivesNoValuesAndIsSetAsideOnTheNextWrite)
{
    const fs::path dir = freshFolder("broken");
    const fs::path file = dir / "settings.plist";
    struct Case {
        const char* content;
        const char* keptAs;
    };
    // The first content is no property list at all; the second is one, but its root is an array.
    // Both count as unreadable, and the second gets "-2" because the first kept file already has
    // the plain name.
    const Case cases[] = {
        {"this is not a property list <", "settings.plist.unreadable"},
        {"<plist version=\"1.0\"><array/></plist>", "settings.plist.unreadable-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // Overwrites the readable file the previous round left. The temporary stream closes at the
        // end of the statement, so the content is complete before it is read.
        std::ofstream(file) << c.content;
        // Has to exist before the UserDefaults, which reads the file and logs the failure while it
        // is constructed.
        core::LogCapture log;
        UserDefaults defaults(file);
        EXPECT_TRUE(log.contains(file.string())) << "the unreadable file is logged";
        EXPECT_TRUE(defaults.takeReadFailure()) << "and told once, for the user";
        EXPECT_FALSE(defaults.takeReadFailure());
        EXPECT_FALSE(defaults.contains("anything"));
        EXPECT_EQ(fileText(file), c.content) << "reading changes nothing";
        defaults.setBool("Recovered", true);
        // The old content is moved to its kept name and a new file is written with only the new
        // value.
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_TRUE(UserDefaults(file).boolForKey("Recovered"));
        EXPECT_EQ(fileText(dir / c.keptAs), c.content);
        EXPECT_TRUE(log.contains(c.keptAs));
        // Readable from then on: the next write replaces it as usual.
        defaults.setBool("Again", true);
        ASSERT_TRUE(defaults.synchronize());
        EXPECT_TRUE(UserDefaults(file).boolForKey("Again"));
    }
    EXPECT_EQ(fileText(dir / "settings.plist.unreadable"), cases[0].content);
    // The settings file and the two kept ones. A fourth entry would mean that the second write of
    // a round had set a readable file aside too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

// The settings file a user keeps in a folder of their own, linked from the
// configuration folder: the unreadable file is set aside there and written
// anew through the link, which stays.
TEST(UserDefaults, AnUnreadableLinkedFileIsSetAsideWhereItIsAndTheLinkStays)
{
    const fs::path dir = freshFolder("linked");
    fs::create_directories(dir / "dotfiles");
    fs::create_directories(dir / "config");
    const fs::path kept = dir / "dotfiles" / "settings.plist";
    const fs::path link = dir / "config" / "settings.plist";
    std::ofstream(kept) << "mended by hand <";
    // The target is relative to the folder of the link, so it leads from config over to dotfiles.
    fs::create_symlink("../dotfiles/settings.plist", link);

    UserDefaults defaults(link);
    EXPECT_TRUE(defaults.takeReadFailure());
    defaults.setBool("Recovered", true);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_TRUE(fs::is_symlink(link));
    // The link still holds the same relative text, so it was neither replaced by a plain file nor
    // made anew with another target.
    EXPECT_EQ(fs::read_symlink(link), "../dotfiles/settings.plist");
    EXPECT_EQ(fileText(dir / "dotfiles" / "settings.plist.unreadable"), "mended by hand <");
    // Opened by its real path, to show that the write went through the link to the place the user
    // chose.
    EXPECT_TRUE(UserDefaults(kept).boolForKey("Recovered"));
    // Only the link itself is left in config; the kept file belongs beside the real one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config"), fs::directory_iterator()), 1);
}

TEST(UserDefaults, SynchronizeReadsChangesOfAnotherWriter)
{
    const fs::path file = freshFolder("sync") / "settings.plist";
    // Both objects are opened before anything is written, so both start without values.
    UserDefaults first(file);
    UserDefaults second(file);
    second.setString("PreferredDeviceID", "jack:system");
    ASSERT_TRUE(second.synchronize());
    // Getters answer from memory, so the change of the other writer stays unseen until this object
    // synchronizes.
    EXPECT_EQ(first.stringForKey("PreferredDeviceID"), std::nullopt);
    ASSERT_TRUE(first.synchronize());
    EXPECT_EQ(first.stringForKey("PreferredDeviceID"), "jack:system");
}

TEST(UserDefaults, WriteFailureIsReportedAndRetried)
{
    const fs::path dir = freshFolder("unwritable");
    const fs::path blocker = dir / "blocker";
    // A plain file in place of the parent folder makes the write fail for every user, even one
    // whom file permissions would not stop.
    std::ofstream(blocker) << "a file where a folder should be";
    core::LogCapture log;
    UserDefaults defaults(blocker / "settings.plist");
    defaults.setBool("Key", true);
    std::string error;
    EXPECT_FALSE(defaults.synchronize(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(log.contains("Settings could not be written"));
    EXPECT_TRUE(defaults.boolForKey("Key")) << "the value stays in memory";
    fs::remove(blocker);
    // No value is set again in between, so the failed write must have left the change marked as
    // pending.
    EXPECT_TRUE(defaults.synchronize()) << "the pending change is written once possible";
    EXPECT_TRUE(UserDefaults(blocker / "settings.plist").boolForKey("Key"));
}

// Run as a child process by the test below: changes the standard defaults and
// ends without synchronizing; the values must reach the file on exit.
TEST(UserDefaultsChild, DISABLED_SetsValuesAndExits)
{
    // Only the parent sets this variable. The check stops a run that asks for disabled tests by
    // hand before it touches the real settings.
    const char* dir = std::getenv("KORVO_DEFAULTS_CHILD_CONFIG");
    ASSERT_NE(dir, nullptr) << "runs only as the child of ValuesSurviveTheEndOfTheProgram";
    // Must come before the first use of standard(), whose file lies under this folder. The check
    // of the path below confirms that it took effect before any value is set.
    setenv("XDG_CONFIG_HOME", dir, 1);
    UserDefaults& defaults = UserDefaults::standard();
    ASSERT_EQ(defaults.file(), fs::path(dir) / "Korvo" / "com.norva.audio.korvo.plist");
    defaults.setString("OpenDocumentOnLaunchLocation", "/music/set.korvo");
    defaults.setBool("SearchNetworkForPrefs", true);
}

TEST(UserDefaults, ValuesSurviveTheEndOfTheProgram)
{
    const fs::path config = freshFolder("child");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child gets the whole environment of this process and this one variable more.
    env.insert("KORVO_DEFAULTS_CHILD_CONFIG", QString::fromStdString(config.string()));
    child.setProcessEnvironment(env);
    // The program starts itself again. The first flag is needed because the child test is
    // disabled; the filter limits the run to it, as otherwise the child would reach this test too
    // and start further children.
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=UserDefaultsChild.DISABLED_SetsValuesAndExits"});
    ASSERT_TRUE(child.waitForFinished(60000));
    // The values are written on the way out, so a crash would say nothing about that and is told
    // apart from a failed test, which shows in the exit code.
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();

    // Opened only after the child has ended, since the file is read on construction.
    UserDefaults after(config / "Korvo" / "com.norva.audio.korvo.plist");
    EXPECT_EQ(after.stringForKey("OpenDocumentOnLaunchLocation"), "/music/set.korvo");
    EXPECT_TRUE(after.boolForKey("SearchNetworkForPrefs"));
}
