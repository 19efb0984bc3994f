#pragma once
// Localised texts of the program, by key and table.
//
// localizedString() answers the text a loaded table holds for the key, and
// the key itself when no table holds one, so that code can ask for every text
// it shows before any translation exists. The empty table name is the default
// table. Safe from any thread.

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace korvo::app {

std::string localizedString(std::string_view key, std::string_view table = {});

// Fills the "%@" and "%ld" places of a (localised) format with the texts, in
// order. The texts are inserted as they stand, never read as formats.
std::string fillFormat(std::string_view format, std::initializer_list<std::string> args);
// The localised format of the key, filled.
std::string localizedFormat(std::string_view key, std::initializer_list<std::string> args);

// Replaces a table with the given texts.
void setLocalizationTable(std::string_view table, std::map<std::string, std::string> texts);

// Loads a table from a property-list file holding a dictionary of strings
// (entries of other kinds are skipped). On failure the table is left as it was
// and false is answered with the reason in *error.
bool loadLocalizationTable(std::string_view table, const std::filesystem::path& file, std::string* error = nullptr);

// Forgets every loaded table.
void clearLocalizationTables();

} // namespace korvo::app
