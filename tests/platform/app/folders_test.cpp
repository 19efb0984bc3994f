/*
 * Checks how the application finds its support, configuration and audio folders, and how free text
 * is refused or rewritten before it becomes part of a path. The folder tests change the
 * environment through ScopedEnv and ask again at once, so a lookup has to read the variables on
 * each call and may not keep an earlier answer. An override variable wins over a folder set in the
 * program, which wins over the default. The name tests need no disk: one pair of functions rejects
 * a bad name, another turns it into a usable one.
 */
#include "platform/app/Folders.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace fs = std::filesystem;
using korvo::app::Domain;

namespace {

using korvo::test::ScopedEnv;

fs::path testRoot()
{
    // KORVO_TEST_TMPDIR has to be set before the tests start, as a path cannot be built from the
    // null that getenv gives otherwise.
    return std::getenv("KORVO_TEST_TMPDIR");
}

} // namespace

TEST(Folders, DefaultsFollowTheXdgFolders)
{
    // Both XDG variables must hold absolute paths here. The next test shows that a missing or
    // relative one sends the lookup to the home folder instead.
    const fs::path data = std::getenv("XDG_DATA_HOME");
    const fs::path config = std::getenv("XDG_CONFIG_HOME");
    EXPECT_EQ(korvo::app::applicationSupportFolder(), data / "Korvo");
    EXPECT_EQ(korvo::app::configFolder(), config / "Korvo");
    EXPECT_EQ(korvo::app::audioSupportRoot(Domain::user), data / "Korvo" / "Audio");
    EXPECT_EQ(korvo::app::audioSupportRoot(Domain::local), fs::path("/usr/local/share/Korvo/Audio"));
    EXPECT_EQ(korvo::app::audioSupportRoot(Domain::network), std::nullopt);
    // The numbers are fixed, so reordering the enumerators or adding one between them fails here.
    EXPECT_EQ(std::int16_t(Domain::local), -32765);
    EXPECT_EQ(std::int16_t(Domain::network), -32764);
    EXPECT_EQ(std::int16_t(Domain::user), -32763);
}

TEST(Folders, MissingOrRelativeXdgValuesFallBackToTheHomeFolder)
{
    ScopedEnv home("HOME", "/home/someone");
    {
        // Two ways to be unusable: the data variable is absent, the config variable is set but
        // relative. Both lookups end under HOME.
        ScopedEnv data("XDG_DATA_HOME", std::nullopt);
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(korvo::app::applicationSupportFolder(), fs::path("/home/someone/.local/share/Korvo"));
        EXPECT_EQ(korvo::app::configFolder(), fs::path("/home/someone/.config/Korvo"));
    }
}

TEST(Folders, EveryRootCanBeMovedByItsVariable)
{
    const fs::path root = testRoot() / "overrides";
    ScopedEnv support("KORVO_APP_SUPPORT_DIR", (root / "support").string());
    ScopedEnv user("KORVO_USER_AUDIO_DIR", (root / "user").string());
    ScopedEnv local("KORVO_LOCAL_AUDIO_DIR", (root / "local").string());
    EXPECT_EQ(korvo::app::applicationSupportFolder(), root / "support");
    EXPECT_EQ(korvo::app::audioSupportRoot(Domain::user), root / "user");
    EXPECT_EQ(korvo::app::audioSupportRoot(Domain::local), root / "local");

    // The network folder has no default and comes from this setting. The variable hides the
    // setting only while the inner ScopedEnv lives. The setting outlasts a test, so it is cleared
    // again below; the first test expects no network folder.
    korvo::app::setNetworkAudioFolder(root / "network-setting");
    EXPECT_EQ(korvo::app::audioSupportRoot(Domain::network), root / "network-setting");
    {
        ScopedEnv network("KORVO_NETWORK_AUDIO_DIR", (root / "network").string());
        EXPECT_EQ(korvo::app::audioSupportRoot(Domain::network), root / "network");
    }
    korvo::app::setNetworkAudioFolder(std::nullopt);
    EXPECT_EQ(korvo::app::audioSupportRoot(Domain::network), std::nullopt);
}

TEST(Folders, FindingAFolderCreatesItOnlyWhenAsked)
{
    const fs::path root = testRoot() / "find";
    // Leftovers of an earlier run would make the first lookup succeed.
    fs::remove_all(root);
    ScopedEnv user("KORVO_USER_AUDIO_DIR", (root / "user" / "Audio").string());
    fs::path found;
    EXPECT_EQ(korvo::app::findAudioSupportFolder(Domain::user, false, found), korvo::status::fileNotFound);
    // Not even the parent folder may appear when creation was not asked for.
    EXPECT_FALSE(fs::exists(root / "user"));
    EXPECT_EQ(korvo::app::findAudioSupportFolder(Domain::user, true, found), korvo::status::ok);
    EXPECT_EQ(found, root / "user" / "Audio");
    EXPECT_TRUE(fs::is_directory(found));
    EXPECT_EQ(korvo::app::findAudioSupportFolder(Domain::user, false, found), korvo::status::ok);

    // With no network root there is nothing to create, so the answer is fileNotFound even with the
    // create flag.
    EXPECT_EQ(korvo::app::findAudioSupportFolder(Domain::network, true, found), korvo::status::fileNotFound);

    // A file where the folder should be cannot become the folder.
    fs::create_directories(root);
    { std::FILE* f = std::fopen((root / "plain").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    ScopedEnv local("KORVO_LOCAL_AUDIO_DIR", (root / "plain").string());
    EXPECT_EQ(korvo::app::findAudioSupportFolder(Domain::local, true, found), korvo::status::generalFailure);
}

TEST(Folders, PathComponentCheck)
{
    struct Case {
        std::string name;
        bool accepted;
    };
    // "..." is an ordinary name; only "." and ".." are special. The name with a null byte is given
    // its length of 3, since the bare literal would end at the null and become the acceptable "a".
    // Lengths 255 and 256 lie on the two sides of the limit.
    const Case cases[] = {
        {"Lead", true},
        {"My Preset (2)", true},
        {".hidden", true},
        {"...", true},
        {"Bright.aupreset", true},
        {"Ünïcödé", true},
        {std::string(255, 'a'), true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {"/", false},
        {"/etc/passwd", false},
        {std::string("a\0b", 3), false},
        {std::string(256, 'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name: \"" + c.name + "\"");
        const auto checked = korvo::app::checkedPathComponent(c.name);
        EXPECT_EQ(checked.has_value(), c.accepted);
        if (checked) {
            EXPECT_EQ(*checked, c.name);
        }
        // childPath must accept the same names as the check, and the parent shows that the name
        // added just one level.
        const auto child = korvo::app::childPath("/base", c.name);
        EXPECT_EQ(child.has_value(), c.accepted);
        if (child) {
            EXPECT_EQ(child->parent_path(), fs::path("/base"));
        }
    }
}

TEST(Folders, NamesThatMustBeKeptBecomeOnePathComponent)
{
    struct Case {
        std::string name;
        // Length kept free within the limit of 255: a reserve of 9 cuts the 300 letters to 246.
        std::size_t reserve;
        std::optional<std::string> component;
    };
    const std::string longName(300, 'a');
    const Case cases[] = {
        {"Warm Pad", 0, "Warm Pad"},
        {"a/b", 0, "a-b"},
        {"../../etc/passwd", 0, "__-..-etc-passwd"},
        {"..", 0, "__"},
        {".", 0, "_"},
        {std::string("nul\0here", 8), 0, "nul-here"},
        {"", 0, std::nullopt},
        {longName, 9, std::string(246, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name: \"" + c.name + "\"");
        EXPECT_EQ(korvo::app::safePathComponent(c.name, c.reserve), c.component);
    }
}

// A file name made from a name starting with a dot ("../x" kept as "..-x")
// was a hidden file; the dots it starts with become "_", the others stay.
TEST(Folders, ANameStartingWithADotBecameAHiddenFile)
{
    // Slashes become "-" and only the leading dots become "_". So "../../Evil/x" gives
    // "__-..-Evil-x": the second pair of dots is no longer at the start and stays.
    const std::pair<std::string, std::string> cases[] = {
        {"../x", "__-x"},
        {"../Escaped/x", "__-Escaped-x"},
        {"../../Evil/x", "__-..-Evil-x"},
        {".hidden", "_hidden"},
        {"...", "___"},
        {". Pad", "_ Pad"},
        {"Pad.v2", "Pad.v2"},
        {"Pad..", "Pad.."},
        {"a/../b", "a-..-b"},
    };
    for (const auto& [name, component] : cases) {
        SCOPED_TRACE("name: \"" + name + "\"");
        const auto made = korvo::app::safePathComponent(name, 9);
        ASSERT_TRUE(made);
        EXPECT_EQ(*made, component);
        EXPECT_NE(made->front(), '.');
    }
}
