#pragma once
// A private X server for the tests that need real X11 windows (a plug-in's
// own editor is an X11 window): Xvfb started on a free display it picks
// itself (-displayfd), stopped when the object goes. The interface suites run
// on Qt's offscreen platform, so such a test runs a disabled test of its own
// executable again in a child process on that display:
//
//   TEST(PluginWindows, ShowOnX11)
//   {
//       test::XvfbDisplay x;
//       if (!x.running())
//           GTEST_SKIP() << x.failure();
//       std::string output;
//       EXPECT_EQ(test::runDisabledTestOnDisplay(x, "PluginWindows.DISABLED_OnX11", &output), 0) << output;
//   }
//   TEST(PluginWindows, DISABLED_OnX11) { ... QGuiApplication::platformName() is "xcb" here ... }
#include <QProcessEnvironment>
#include <QString>

#include <string>
#include <vector>

namespace korvo::test {

class XvfbDisplay {
public:
    // With a window manager on the display (it frames, places and stacks
    // windows as a user's desktop does); without one, windows sit where they
    // are put, undecorated.
    enum class Manager { none, windowManager };

    explicit XvfbDisplay(Manager manager = Manager::none);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    // ":<number>".
    const std::string& display() const { return display_; }
    // Why it is not running (Xvfb or the window manager not installed, or it
    // did not start).
    const std::string& failure() const { return failure_; }

private:
    void startWindowManager();
    void stop();

    int pid_ = -1;
    int managerPid_ = -1;
    std::string managerHome_;
    std::string display_;
    std::string failure_;
};

// For a child process on an X display, in the sanitizer build: the leaks of
// the font configuration and session bus libraries that the X11 platform loads
// (caches they never free), as lines of a leak-checker suppression file.
inline constexpr const char* kX11LibraryLeaks = "leak:libfontconfig.so\nleak:libdbus-1.so\n";
// Adds one option to a sanitizer's options in a child's environment (the
// variable's colon-separated list, e.g. "LSAN_OPTIONS").
void addSanitizerOption(QProcessEnvironment& env, const QString& variable, const QString& option);

// Runs "<Suite>.DISABLED_<Name>" of this test executable in a child process on
// the display, with Qt's X11 platform; answers its exit status (0: passed),
// with what it printed in *output.
int runDisabledTestOnDisplay(const XvfbDisplay& display, const std::string& testName, std::string* output);

// Runs "<Suite>.DISABLED_<Name>" on a private display with a window manager
// and expects it to pass (a failure of this test otherwise, with what the
// child printed); skips this test where no window manager can run.
void runOnADecoratedDisplay(const std::string& testName);

// For a child on such a display: the window manager's state of a client
// window (its ICCCM WM_STATE): "Normal", "Iconic", "Withdrawn", or empty
// while the manager has set none.
std::string windowManagerState(unsigned long window);
// The client windows the manager stacks, bottom-most first (its
// _NET_CLIENT_LIST_STACKING).
std::vector<unsigned long> windowManagerStacking();

// Called by such a child once a plug-in's editor shows: keeps every library
// then loaded until the process ends. The graphics drivers an editor brings in
// are unloaded when its display connection closes, and what they still hold
// would then be reported as leaked by code no one can name.
void keepLoadedLibrariesToTheEnd();

} // namespace korvo::test
