#pragma once
// The settings-file domains of a test: a fresh folder of the test's own name
// under the test run's temporary folder, with the local and user audio
// domains moved into it (and no network domain).
#include <filesystem>

namespace inspectortest {

// Makes <tmp>/<test name> afresh and points the domains at "local" and "user" in it.
std::filesystem::path useFreshSettingsFolders();

} // namespace inspectortest
