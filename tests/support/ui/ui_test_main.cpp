// Test entry of the interface suites: a QApplication (on the offscreen
// platform, which the test's environment selects), private XDG folders as in
// the other suites, and the listener that saves a PNG of every window a test
// leaves open.
#include "UiTestSupport.h"

#include <QApplication>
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
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    korvo::test::installScreenshotListener();
    return RUN_ALL_TESTS();
}
