/*
 * Gives each test its own settings root, named after its suite and test, and redirects the audio
 * domains there through environment variables.
 */
#include "SettingsFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace inspectortest {

std::filesystem::path useFreshSettingsFolders()
{
    // Null outside a running test, so call this from SetUp or a test body.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path root = std::filesystem::path(std::getenv("KORVO_TEST_TMPDIR"))
                                       / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(root);
    setenv("KORVO_LOCAL_AUDIO_DIR", (root / "local").c_str(), 1);
    setenv("KORVO_USER_AUDIO_DIR", (root / "user").c_str(), 1);
    unsetenv("KORVO_NETWORK_AUDIO_DIR");
    return root;
}

} // namespace inspectortest
