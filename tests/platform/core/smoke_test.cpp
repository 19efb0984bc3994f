/*
 * Passes only when XDG_CONFIG_HOME begins with the path in KORVO_TEST_TMPDIR.
 */
#include <gtest/gtest.h>

#include <cstdlib>

TEST(TestEnvironment, XdgFoldersArePrivate)
{
    const char* tmp = std::getenv("KORVO_TEST_TMPDIR");
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(std::string(std::getenv("XDG_CONFIG_HOME")).rfind(tmp, 0), 0u);
}
