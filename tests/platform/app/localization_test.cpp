/*
 * Checks the lookup of display texts: a key is returned as its own text unless a loaded or
 * directly set table translates it. Tables are held by name for the whole process, with the empty
 * name for the one used when the caller gives none, so the test clears them at both ends.
 */
#include "platform/app/Localization.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(Localization, KeysAreTheirOwnTextUntilATableSaysOtherwise)
{
    // Tables left by another test would break the first expectations.
    korvo::app::clearLocalizationTables();
    EXPECT_EQ(korvo::app::localizedString("Master Out"), "Master Out");
    EXPECT_EQ(korvo::app::localizedString("Output %ld", "Other"), "Output %ld");

    const fs::path file = fs::path(std::getenv("KORVO_TEST_TMPDIR")) / "texts.plist";
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<plist version=\"1.0\"><dict>"
                           "<key>Master Out</key><string>Hauptausgang</string>"
                           "<key>Count</key><integer>3</integer>"
                           "</dict></plist>\n";
    std::string error;
    ASSERT_TRUE(korvo::app::loadLocalizationTable("", file, &error)) << error;
    EXPECT_EQ(korvo::app::localizedString("Master Out"), "Hauptausgang");
    EXPECT_EQ(korvo::app::localizedString("Count"), "Count") << "entries that are not texts are skipped";
    EXPECT_EQ(korvo::app::localizedString("Master Out", "Other"), "Master Out") << "tables are separate";

    korvo::app::setLocalizationTable("Other", {{"None", "Keine"}});
    EXPECT_EQ(korvo::app::localizedString("None", "Other"), "Keine");

    // A file that is not a table leaves the loaded table as it was.
    std::ofstream(file) << "<plist version=\"1.0\"><array/></plist>";
    // Two kinds of failure: a property list whose root is an array, then a path with no file.
    // Neither may empty the table loaded earlier.
    EXPECT_FALSE(korvo::app::loadLocalizationTable("", file, &error));
    EXPECT_FALSE(korvo::app::loadLocalizationTable("", file.string() + ".missing", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(korvo::app::localizedString("Master Out"), "Hauptausgang");

    // Clearing brings the key back as the text and leaves nothing for later tests.
    korvo::app::clearLocalizationTables();
    EXPECT_EQ(korvo::app::localizedString("Master Out"), "Master Out");
}
