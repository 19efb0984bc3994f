#include "Xvfb.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <dlfcn.h>
#include <link.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <string_view>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace korvo::test {

namespace {

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
        start = end + 1;
    }
    return {};
}

} // namespace

XvfbDisplay::XvfbDisplay(Manager manager)
{
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty()) {
        failure_ = "Xvfb is not installed (scripts/setup.sh installs it): no X11 display to show plug-in windows on";
        return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        failure_ = "no pipe for Xvfb";
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                "+extension", "GLX", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, 10000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (pid_ < 0 || number.empty()) {
        failure_ = "Xvfb did not start";
        return;
    }
    display_ = ":" + number;
    if (manager == Manager::windowManager)
        startWindowManager();
}

// openbox, with a home of its own (it keeps its settings and caches there),
// waited for until it has started whole. It names its check window on the root
// early in its start, and a window mapped before it has gone through its start
// may be left unmapped; its list of client windows (empty), which it puts on
// the root last, says it is done.
void XvfbDisplay::startWindowManager()
{
    const std::string openbox = findProgram("openbox");
    const std::string xprop = findProgram("xprop");
    if (openbox.empty() || xprop.empty()) {
        failure_ = "openbox or xprop is not installed (scripts/setup.sh installs them): no window manager to run";
        stop();
        return;
    }
    char home[] = "/tmp/korvo-wm-XXXXXX";
    if (!::mkdtemp(home)) {
        failure_ = "no home for the window manager";
        stop();
        return;
    }
    managerHome_ = home;
    // Everything the child needs is made before the fork: it only execs.
    std::vector<std::string> variables;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("DISPLAY=") && !v.starts_with("HOME=") && !v.starts_with("XDG_CONFIG_HOME=")
            && !v.starts_with("XDG_CACHE_HOME="))
            variables.emplace_back(v);
    }
    variables.push_back("DISPLAY=" + display_);
    variables.push_back("HOME=" + managerHome_);
    std::vector<char*> environment;
    for (std::string& v : variables)
        environment.push_back(v.data());
    environment.push_back(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    managerPid_ = ::fork();
    if (managerPid_ == 0) {
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execle(openbox.c_str(), "openbox", "--sm-disable", static_cast<char*>(nullptr), environment.data());
        ::_exit(127);
    }
    ::close(quiet);
    const std::string query = xprop + " -display " + display_ + " -root _NET_CLIENT_LIST 2>/dev/null";
    for (int tries = 0; tries < 200 && managerPid_ > 0; ++tries) {
        std::string answer;
        if (FILE* pipe = ::popen(query.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe))
                answer += buffer;
            ::pclose(pipe);
        }
        if (answer.find("(WINDOW)") != std::string::npos)
            return;
        if (::waitpid(managerPid_, nullptr, WNOHANG) == managerPid_) {
            managerPid_ = -1;
            break;
        }
        ::usleep(50000);
    }
    failure_ = "the window manager did not start";
    stop();
}

void XvfbDisplay::stop()
{
    if (managerPid_ > 0) {
        ::kill(managerPid_, SIGTERM);
        ::waitpid(managerPid_, nullptr, 0);
        managerPid_ = -1;
    }
    if (!managerHome_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(managerHome_, ignored);
        managerHome_.clear();
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

XvfbDisplay::~XvfbDisplay() { stop(); }

void addSanitizerOption(QProcessEnvironment& env, const QString& variable, const QString& option)
{
    const QString options = env.value(variable);
    env.insert(variable, options.isEmpty() ? option : options + ':' + option);
}

int runDisabledTestOnDisplay(const XvfbDisplay& display, const std::string& testName, std::string* output)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display.display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("WAYLAND_DISPLAY");
    // The font configuration and session bus libraries that the X11 platform
    // loads keep caches they never free; the leak check (in the sanitizer
    // build) still covers everything else the child makes.
    const std::filesystem::path suppressions =
        std::filesystem::temp_directory_path() / ("korvo-x11-leaks-" + std::to_string(::getpid()) + ".supp");
    std::ofstream(suppressions) << kX11LibraryLeaks;
    addSanitizerOption(env, "LSAN_OPTIONS", "suppressions=" + QString::fromStdString(suppressions.string()));
    // The address sanitizer's runtime follows the thread-local blocks that
    // libraries loaded later (the graphics drivers an editor brings in) get
    // from the heap, and guesses the extent of one that starts 16 bytes into
    // a page from the 16 bytes before it, which under that runtime are its own
    // heap header: the leak check at the child's exit then scanned from near
    // address 0 and crashed after the test had passed. A block whose extent it
    // cannot guess it does not scan anyway (the block stays reachable from the
    // thread's table of blocks), so it is left unfollowed here.
    addSanitizerOption(env, "ASAN_OPTIONS", "intercept_tls_get_addr=0");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                {"--gtest_also_run_disabled_tests", QString::fromStdString("--gtest_filter=" + testName)});
    if (!child.waitForFinished(240000)) {
        child.kill();
        child.waitForFinished();
    }
    std::error_code ignored;
    std::filesystem::remove(suppressions, ignored);
    if (output)
        *output = child.readAll().toStdString();
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

void runOnADecoratedDisplay(const std::string& testName)
{
    XvfbDisplay x(XvfbDisplay::Manager::windowManager);
    if (!x.running())
        GTEST_SKIP() << x.failure();
    std::string output;
    EXPECT_EQ(runDisabledTestOnDisplay(x, testName, &output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

namespace {

// What xprop prints for the property of the window (the root without one).
std::string xprop(const std::string& arguments)
{
    static const std::string program = findProgram("xprop");
    std::string answer;
    if (program.empty())
        return answer;
    if (FILE* pipe = ::popen((program + " " + arguments + " 2>/dev/null").c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe))
            answer += buffer;
        ::pclose(pipe);
    }
    return answer;
}

} // namespace

std::string windowManagerState(unsigned long window)
{
    // "WM_STATE(WM_STATE):\n\t\twindow state: Iconic\n\t\ticon window: 0x0"
    const std::string answer = xprop("-id " + std::to_string(window) + " WM_STATE");
    const std::string label = "window state: ";
    const std::size_t at = answer.find(label);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + label.size();
    return answer.substr(from, answer.find_first_of("\r\n", from) - from);
}

std::vector<unsigned long> windowManagerStacking()
{
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400007, 0x600012"
    const std::string answer = xprop("-root _NET_CLIENT_LIST_STACKING");
    std::vector<unsigned long> windows;
    for (std::size_t at = answer.find("0x"); at != std::string::npos; at = answer.find("0x", at + 2))
        windows.push_back(std::stoul(answer.substr(at), nullptr, 16));
    return windows;
}

void keepLoadedLibrariesToTheEnd()
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void*) {
            if (info->dlpi_name && *info->dlpi_name)
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

} // namespace korvo::test
