// The program as a person starts it: on a machine without sound hardware and
// with an empty home, korvo scans the units and sets up a new document in the
// configuration assistant, and Quit chosen there ends it cleanly. Told to open
// the default configuration at launch, it opens a new document on the virtual
// device and quits cleanly when Quit is chosen. Its first window is
// saved with the other screenshots, and shows the skin that lies beside the
// program (the fader's cap is the skin's picture). A first run says nothing
// that reads as an error.

#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/ui/Xvfb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The opaque pixels of the picture, each within `tolerance` per channel.
bool pictureAt(const QImage& image, const QImage& picture, int x0, int y0, int tolerance)
{
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (qAlpha(p) != 255)
                continue;
            const QRgb s = image.pixel(x0 + x, y0 + y);
            if (std::abs(qRed(p) - qRed(s)) > tolerance || std::abs(qGreen(p) - qGreen(s)) > tolerance ||
                std::abs(qBlue(p) - qBlue(s)) > tolerance)
                return false;
        }
    return true;
}

bool containsPicture(const QImage& image, const QImage& picture, int tolerance)
{
    for (int y = 0; y + picture.height() <= image.height(); ++y)
        for (int x = 0; x + picture.width() <= image.width(); ++x)
            if (pictureAt(image, picture, x, y, tolerance))
                return true;
    return false;
}

// korvo started as a person starts it, with an empty home and no sound
// hardware, quitting once launched after saving its front window to
// `picture`. `resources`: a folder given as the program's resources.
struct KorvoRun {
    std::string out, err;
    bool normalExit = false;
    int code = -1;
};
// A home whose settings open a new document on the default configuration at launch.
void launchTheDefaultConfiguration(const QString& home)
{
    const std::filesystem::path folder = home.toStdString() + "/.config/Korvo";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "com.norva.audio.korvo.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>LaunchDocumentStyle</key><integer>8</integer>\n</dict>\n</plist>\n";
}

// What the leak check (in the sanitizer build) leaves out of the program's
// report: JACK's client library opens a Berkeley DB environment for its
// metadata in every jack_client_open, and when another JACK server on the
// machine stops at that moment and takes the database's files with it, the
// library gives up on the environment without closing it. The program probes
// for a JACK server as it starts, so a server stopping anywhere on the
// machine (a JACK suite running beside) made its exit report that leak and
// fail with status 1. Everything else the program allocates stays checked.
constexpr const char* kThirdPartyLeaks = "leak:libdb-*.so\n";

KorvoRun runKorvo(const QString& home, const std::filesystem::path& picture, const QString& resources = {})
{
    QTemporaryDir scratch;
    const QString suppressions = scratch.filePath("leaks.supp");
    std::ofstream(suppressions.toStdString()) << kThirdPartyLeaks;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    korvo::test::addSanitizerOption(env, "LSAN_OPTIONS", "suppressions=" + suppressions);
    env.insert("HOME", home);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(var);
    env.remove("KORVO_RESOURCES");
    if (!resources.isEmpty())
        env.insert("KORVO_RESOURCES", resources);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("JACK_DEFAULT_SERVER", "korvo-tests-without-jack");
    env.insert("KORVO_QUIT_AFTER_LAUNCH", QString::fromStdString(picture.string()));
    QProcess korvo;
    korvo.setProcessEnvironment(env);
    korvo.start(KORVO_PROGRAM, {});
    KorvoRun run;
    if (!korvo.waitForStarted(10000) || !korvo.waitForFinished(120000)) {
        run.err = "korvo did not start or did not quit";
        return run;
    }
    run.out = korvo.readAllStandardOutput().toStdString();
    run.err = korvo.readAllStandardError().toStdString();
    run.normalExit = korvo.exitStatus() == QProcess::NormalExit;
    run.code = korvo.exitCode();
    return run;
}

TEST(KorvoProgram, OpensANewDocumentAndQuitsCleanly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::filesystem::path picture = korvo::test::screenshotDirectory() / "Korvo.FirstWindow.png";
    // In a fresh build this test may run before any other has made the folder.
    std::filesystem::create_directories(picture.parent_path());
    std::filesystem::remove(picture);

    launchTheDefaultConfiguration(home.path());
    const KorvoRun run = runKorvo(home.path(), picture);
    const std::string& out = run.out;
    const std::string& err = run.err;
    EXPECT_TRUE(run.normalExit) << err;
    EXPECT_EQ(run.code, 0) << err;

    // A new document: its window is the front one.
    EXPECT_NE(out.find("saved the window \"Untitled\""), std::string::npos) << out << err;
    QImage image(QString::fromStdString(picture.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 320);

    // The skin beside the program: the fader's cap is drawn from its sheet
    // (the "Knob" "Base" picture of VolumeSlider.plist), not left out.
    EXPECT_EQ(err.find("skin"), std::string::npos) << err;
    const std::filesystem::path sheet =
        std::filesystem::path(KORVO_PROGRAM).parent_path().parent_path() / "resources/default_skin/VolumeSlider.png";
    const QImage knob = QImage(QString::fromStdString(sheet.string())).copy(26, 0, 14, 23);
    ASSERT_FALSE(knob.isNull()) << sheet;
    EXPECT_TRUE(containsPicture(image.convertToFormat(QImage::Format_ARGB32), knob.convertToFormat(QImage::Format_ARGB32), 8))
        << "no fader cap in " << picture;

    // Nothing on a first run reads as an error or as debugging output: no
    // missing cache (it is about to be made), no latency dump.
    EXPECT_EQ(err.find("cache file"), std::string::npos) << err;
    EXPECT_EQ(out.find("# # #"), std::string::npos) << out;
    // The catalogue scan ran and kept what it learned.
    EXPECT_TRUE(std::filesystem::exists(home.path().toStdString() +
                                        "/.local/share/Korvo/com.norva.audio.korvo_componentcache.plist"))
        << err;
}

// A fresh home meets the configuration assistant; Quit there ends the program
// with status 0, and no document was opened on the way.
TEST(KorvoProgram, AFreshHomeMeetsTheAssistant)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::filesystem::path picture = korvo::test::screenshotDirectory() / "Korvo.FirstRunAssistant.png";
    std::filesystem::create_directories(picture.parent_path());
    std::filesystem::remove(picture);
    const KorvoRun run = runKorvo(home.path(), picture);
    EXPECT_TRUE(run.normalExit) << run.err;
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("saved the window \"New Document\""), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.out.find("Untitled"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("No document could be opened"), std::string::npos) << run.err;
    QImage image(QString::fromStdString(picture.string()));
    ASSERT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 500);
}

// The program on a desktop with a window manager, driven by keys as a
// person drives it: the document edited (a new audio track from its sheet),
// Preferences and the strip library opened, then Quit; the save question
// comes, and after Don't Save the program ends.
TEST(KorvoProgram, QuitWithPreferencesAndTheStripLibraryOpenEndsAfterDontSave)
{
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (xdotool.isEmpty())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup.sh installs it)";
    korvo::test::XvfbDisplay x(korvo::test::XvfbDisplay::Manager::windowManager);
    if (!x.running())
        GTEST_SKIP() << x.failure();
    QTemporaryDir home, scratch;
    ASSERT_TRUE(home.isValid() && scratch.isValid());
    launchTheDefaultConfiguration(home.path());
    const QString suppressions = scratch.filePath("leaks.supp");
    std::ofstream(suppressions.toStdString()) << kThirdPartyLeaks << korvo::test::kX11LibraryLeaks;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    korvo::test::addSanitizerOption(env, "LSAN_OPTIONS", "suppressions=" + suppressions);
    env.insert("HOME", home.path());
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "WAYLAND_DISPLAY"})
        env.remove(var);
    env.insert("DISPLAY", QString::fromStdString(x.display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("JACK_DEFAULT_SERVER", "korvo-tests-without-jack");
    QProcess korvo;
    korvo.setProcessEnvironment(env);
    korvo.start(KORVO_PROGRAM, {});
    ASSERT_TRUE(korvo.waitForStarted(10000));

    // xdotool on the display: what it printed.
    auto xdo = [&](const QStringList& arguments) {
        QProcess tool;
        QProcessEnvironment toolEnv = QProcessEnvironment::systemEnvironment();
        toolEnv.insert("DISPLAY", QString::fromStdString(x.display()));
        tool.setProcessEnvironment(toolEnv);
        tool.start(xdotool, arguments);
        tool.waitForFinished(20000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    };
    // The shown window of that title, once there (waited for, as the program makes it).
    auto window = [&](const QString& title) {
        QString id;
        QElapsedTimer clock;
        clock.start();
        while (id.isEmpty() && clock.elapsed() < 60000 && korvo.state() == QProcess::Running) {
            // By the program's class, each shown window's title read back (a
            // dialog's title is not found by a search by name).
            for (const QString& candidate : xdo({"search", "--onlyvisible", "--class", "korvo"}).split('\n'))
                if (!candidate.isEmpty() && xdo({"getwindowname", candidate}) == title)
                    id = candidate;
            if (id.isEmpty())
                korvo.waitForFinished(100);
        }
        return id;
    };
    auto keysTo = [&](const QString& id, const QStringList& keys) {
        xdo(QStringList{"windowactivate", "--sync", id, "key", "--clearmodifiers"} + keys);
    };
    const QString document = window("Untitled");
    ASSERT_FALSE(document.isEmpty()) << korvo.readAllStandardError().toStdString();
    keysTo(document, {"ctrl+1"});
    const QString sheet = window("Audio Inputs");
    ASSERT_FALSE(sheet.isEmpty());
    keysTo(sheet, {"Return"});
    ASSERT_FALSE(window("*Untitled").isEmpty()) << "the document is not edited";
    keysTo(document, {"ctrl+comma"});
    ASSERT_FALSE(window("General").isEmpty());
    keysTo(document, {"ctrl+l"});
    ASSERT_FALSE(window("Strip Library").isEmpty());
    keysTo(document, {"ctrl+q"});
    const QString question = window("Korvo");
    ASSERT_FALSE(question.isEmpty());
    // Save has the focus; the next button is Don't Save.
    keysTo(question, {"Tab", "space"});
    const bool ended = korvo.waitForFinished(30000);
    if (!ended) {
        korvo.kill();
        korvo.waitForFinished();
    }
    EXPECT_TRUE(ended) << "the program kept running";
    EXPECT_EQ(korvo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(korvo.exitCode(), 0) << korvo.readAllStandardError().toStdString();
}

// Without its skin the program still runs, and says so in one line.
TEST(KorvoProgram, AMissingSkinIsOneLine)
{
    QTemporaryDir home, resources;
    ASSERT_TRUE(home.isValid() && resources.isValid());
    const std::filesystem::path picture = korvo::test::screenshotDirectory() / "Korvo.WithoutSkin.png";
    std::filesystem::create_directories(picture.parent_path());
    launchTheDefaultConfiguration(home.path());
    const KorvoRun run = runKorvo(home.path(), picture, resources.path());
    EXPECT_TRUE(run.normalExit) << run.err;
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("saved the window \"Untitled\""), std::string::npos) << run.out << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.err);
    for (std::string line; std::getline(in, line);)
        if (line.find("skin") != std::string::npos)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_NE(lines[0].find("the skin is missing from " + resources.path().toStdString()), std::string::npos)
        << lines[0];
}

} // namespace
