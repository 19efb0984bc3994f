// The program as a person starts it: on a machine without sound hardware and
// with an empty home, korvo scans the units, opens a new document on the
// virtual device and quits cleanly when Quit is chosen. Its first window is
// saved with the other screenshots.

#include "tests/support/ui/UiTestSupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(KorvoProgram, OpensANewDocumentAndQuitsCleanly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const std::filesystem::path picture = korvo::test::screenshotDirectory() / "Korvo.FirstWindow.png";
    // In a fresh build this test may run before any other has made the folder.
    std::filesystem::create_directories(picture.parent_path());
    std::filesystem::remove(picture);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        env.remove(var);
    env.remove("KORVO_RESOURCES");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("JACK_DEFAULT_SERVER", "korvo-tests-without-jack");
    env.insert("KORVO_QUIT_AFTER_LAUNCH", QString::fromStdString(picture.string()));
    QProcess korvo;
    korvo.setProcessEnvironment(env);
    korvo.start(KORVO_PROGRAM, {});
    ASSERT_TRUE(korvo.waitForStarted(10000));
    ASSERT_TRUE(korvo.waitForFinished(120000)) << "korvo did not quit";
    const std::string out = korvo.readAllStandardOutput().toStdString();
    const std::string err = korvo.readAllStandardError().toStdString();
    EXPECT_EQ(korvo.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(korvo.exitCode(), 0) << err;

    // A new document: its window is the front one.
    EXPECT_NE(out.find("saved the window \"Untitled\""), std::string::npos) << out << err;
    QImage image(QString::fromStdString(picture.string()));
    EXPECT_FALSE(image.isNull());
    EXPECT_GE(image.width(), 320);
    // The catalogue scan ran and kept what it learned.
    EXPECT_TRUE(std::filesystem::exists(home.path().toStdString() +
                                        "/.local/share/Korvo/com.norva.audio.korvo_componentcache.plist"))
        << err;
}

} // namespace
