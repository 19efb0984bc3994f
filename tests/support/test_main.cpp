// Test entry shared by every suite: gives the process a QCoreApplication (the
// main run loop), points the XDG folders at a private temporary directory,
// so that no test reads or writes the user's own settings and files, and runs
// in the C locale (UTF-8), whatever the user's language.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!home.isValid())
        return 2;
    const std::string root = home.path().toStdString();
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const std::string dir = root + "/" + var;
        QDir().mkpath(QString::fromStdString(dir));
        setenv(var, dir.c_str(), 1);
    }
    setenv("KORVO_TEST_TMPDIR", root.c_str(), 1);
    // The texts the tests expect are written as the C locale writes numbers
    // ("-6.0", not "-6,0"): the suites run in it whatever the user's language,
    // and tests of another locale set it themselves.
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("LANGUAGE");

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
