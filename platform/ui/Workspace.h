#pragma once
// The desktop's file viewer and default applications: opening a file, a
// folder or a web address with what the desktop associates with it. The path
// goes to the desktop as a URL, never through a shell command line.
//
// Threads. Main thread.

#include <filesystem>
#include <string>

namespace korvo::ui {

// False when the path does not exist or the desktop could not open it.
bool openFile(const std::filesystem::path& path);
// Shows a folder in the file viewer.
bool openFolder(const std::filesystem::path& folder);
bool openURL(const std::string& url);

} // namespace korvo::ui
