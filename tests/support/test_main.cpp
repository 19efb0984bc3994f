// Test entry shared by every suite: gives the process a QCoreApplication (the
// main run loop) and points the XDG folders at a private temporary directory,
// so that no test reads or writes the user's own settings and files.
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

    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
