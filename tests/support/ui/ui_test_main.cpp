// Test entry of the interface suites: a QApplication (on the offscreen
// platform, which the test's environment selects), private XDG folders and the
// C locale as in the other suites, and the listener that saves a PNG of every window a test
// leaves open.
#include "UiTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Threads that end as the application goes (the X11 platform's event reader,
// a plug-in editor's, the toolkit's helpers) have left before the process
// exits: the leak check of the sanitizer build stops every thread at exit, and
// a thread still on its way out then can bring the check itself down. Waits
// until the count of threads held for 10 ms (at most a second).
void letEndingThreadsLeave()
{
    const auto count = [] {
        std::size_t n = 0;
        std::error_code error;
        for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
             it.increment(error))
            ++n;
        return n;
    };
    std::size_t last = count();
    for (int steady = 0, step = 0; steady < 5 && step < 500; ++step) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const std::size_t now = count();
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
}

} // namespace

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
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        korvo::test::installScreenshotListener();
        result = RUN_ALL_TESTS();
    }
    letEndingThreadsLeave();
    return result;
}
