// Windows on a display with a window manager, as on a user's desktop: the
// manager decorates and places them, and a frame the program asks for is that
// of the decorated window, title bar included.
#include "platform/app/RunLoop.h"
#include "platform/ui/Drawer.h"
#include "platform/ui/View.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Window.h"
#include "tests/support/ui/Xvfb.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

using namespace korvo;
using namespace std::chrono_literals;

namespace {

void runOnADecoratedDisplay(const std::string& child) { test::runOnADecoratedDisplay("UiWindowManager." + child); }

} // namespace

TEST(UiWindowManager, AWindowResizedAsItShowsKeepsItsTitleBarWhereItsFrameWasAsked) { runOnADecoratedDisplay("DISABLED_FramesOnADecoratedDisplay"); }

TEST(UiWindowManager, DISABLED_FramesOnADecoratedDisplay)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // A document window takes its saved frame before it is shown and fits
    // itself to its console as it shows, before the manager has framed it.
    struct Case {
        const char* what;
        QPoint corner;
        bool resizedAsItShows;
    };
    const Case cases[] = {
        {"at the screen's top left, resized as it shows", screen.topLeft(), true},
        {"inside the screen, resized as it shows", screen.topLeft() + QPoint(150, 120), true},
        {"inside the screen, not resized", screen.topLeft() + QPoint(300, 200), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Window window;
        window.setTitle(c.what);
        window.setFrame(ui::frameFromQt(QRect(c.corner, QSize(400, 300))));
        window.makeKeyAndOrderFront();
        const QSize size = c.resizedAsItShows ? QSize(460, 320) : QSize(400, 300);
        if (c.resizedAsItShows)
            window.setContentSize({double(size.width()), double(size.height())});
        const auto framedAt = [&](QPoint corner) {
            const QWindow* handle = window.windowHandle();
            return handle && !handle->frameMargins().isNull() && window.frameGeometry().topLeft() == corner
                   && window.size() == size;
        };
        EXPECT_TRUE(app::runUntil([&] { return framedAt(c.corner); }, 10s))
            << "decorated corner at " << window.frameGeometry().x() << "," << window.frameGeometry().y() << ", "
            << window.width() << " x " << window.height();
        EXPECT_GT(window.geometry().top(), window.frameGeometry().top()) << "no title bar";
        EXPECT_GE(window.frameGeometry().top(), screen.top()) << "the title bar is above the screen";

        // A frame read back and set again leaves the window where it is.
        const core::Rect frame = window.frame();
        window.setFrame(frame);
        app::runFor(300ms);
        EXPECT_EQ(window.frame(), frame);
        EXPECT_TRUE(framedAt(c.corner));
    }
}

// A drawer of a window near the screen's right edge opened past the edge, out
// of reach: it opens on the window's left instead, the window's content where
// it was, the whole decorated window on the screen.
// Regression: a window whose content was made as high as the screen's
// available area (a console fitted to a small screen) ended below the
// screen's bottom edge by its title bar and borders, its status line and
// bottom edge out of reach; a frame asked for before the decorations were
// known did the same. Once framed, the window fits the area with them.
TEST(UiWindowManager, AWindowAsHighAsTheScreenEndedBelowItsBottomEdge) { runOnADecoratedDisplay("DISABLED_WindowAsHighAsTheScreen"); }

TEST(UiWindowManager, DISABLED_WindowAsHighAsTheScreen)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Case {
        const char* what;
        bool placed; // a frame asked for, or the manager places it
        QSize content;
    };
    const Case cases[] = {
        {"placed by the manager, as high as the screen", false, QSize(400, screen.height())},
        {"a frame at the screen's top, as high as it", true, QSize(400, screen.height())},
        {"a frame wider and higher than the screen", true, screen.size() + QSize(200, 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::Window window;
        window.setTitle(c.what);
        new QLabel("Status line", window.contentView());
        if (c.placed)
            window.setFrame(ui::frameFromQt(QRect(screen.topLeft(), c.content)));
        else
            window.setContentSize({double(c.content.width()), double(c.content.height())});
        window.makeKeyAndOrderFront();
        const auto fits = [&] {
            const QWindow* handle = window.windowHandle();
            return handle && !handle->frameMargins().isNull() && screen.contains(window.frameGeometry());
        };
        EXPECT_TRUE(app::runUntil(fits, 10s))
            << "decorated window at " << window.frameGeometry().x() << "," << window.frameGeometry().y() << ", "
            << window.frameGeometry().width() << " x " << window.frameGeometry().height() << " on "
            << screen.width() << " x " << screen.height();
        app::runFor(300ms);
        EXPECT_TRUE(screen.contains(window.frameGeometry())) << "and stays so";
        EXPECT_GE(window.height(), screen.height() - 60) << "only the decorations are taken off";
    }
}

TEST(UiWindowManager, ADrawerNearTheScreensEdgeOpensOnTheScreen) { runOnADecoratedDisplay("DISABLED_DrawerNearTheScreensEdge"); }

TEST(UiWindowManager, DISABLED_DrawerNearTheScreensEdge)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ui::Window window;
    window.setTitle("Console");
    new QLabel("Console", window.contentView());
    const QSize size(320, 300);
    const QPoint corner(screen.right() + 1 - size.width() - 40, screen.top() + 100);
    window.setFrame(ui::frameFromQt(QRect(corner, size)));
    window.makeKeyAndOrderFront();
    ASSERT_TRUE(app::runUntil(
        [&] {
            const QWindow* handle = window.windowHandle();
            return handle && !handle->frameMargins().isNull() && window.frameGeometry().topLeft() == corner;
        },
        10s))
        << "decorated corner at " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " for "
        << corner.x() << "," << corner.y() << ", content at " << window.geometry().x() << "," << window.geometry().y();
    const QPoint contentAt = window.contentView()->mapToGlobal(QPoint(0, 0));
    ui::Drawer drawer(window, ui::Drawer::Edge::right, {250, 300});
    new QLabel("Studio", drawer.contentView());
    drawer.open();
    EXPECT_TRUE(app::runUntil([&] { return window.width() == size.width() + 250; }, 10s)) << window.width();
    // The window's width is known as it is asked for; where the manager put the
    // window is known once it answered, later on a busy machine. Then it stays.
    auto contentStays = [&] {
        return app::runUntil([&] { return window.contentView()->mapToGlobal(QPoint(0, 0)) == contentAt; }, 10s);
    };
    EXPECT_TRUE(contentStays());
    app::runFor(300ms);
    EXPECT_EQ(drawer.edge(), ui::Drawer::Edge::left);
    EXPECT_TRUE(screen.contains(window.frameGeometry()))
        << window.frameGeometry().left() << ".." << window.frameGeometry().right();
    EXPECT_EQ(window.contentView()->mapToGlobal(QPoint(0, 0)), contentAt);
    EXPECT_LT(drawer.contentView()->mapToGlobal(QPoint(0, 0)).x(), contentAt.x());

    drawer.close();
    EXPECT_TRUE(app::runUntil([&] { return window.width() == size.width(); }, 10s)) << window.width();
    EXPECT_TRUE(contentStays());
    app::runFor(300ms);
    EXPECT_EQ(window.contentView()->mapToGlobal(QPoint(0, 0)), contentAt);
}

// Regression: the CPU load and transport windows change level whenever the
// program is activated or left; each change made the native window again,
// which the window manager took for a new window and gave the keyboard, so
// the program took back the keys of the program the user had clicked, over
// and over while the meter showed. A level change now keeps the native window
// and moves no focus; the window only stands above the others or not.
TEST(UiWindowManager, ALevelChangeMadeTheWindowAgainAndTheManagerGaveItTheKeys)
{
    runOnADecoratedDisplay("DISABLED_LevelChanges");
}

TEST(UiWindowManager, DISABLED_LevelChanges)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ui::Window user;
    user.setTitle("What the user types into");
    user.setFrame(ui::frameFromQt(QRect(screen.topLeft() + QPoint(40, 40), QSize(400, 300))));
    ui::Window meter(ui::Window::Style::borderless, ui::Window::Level::floating);
    meter.setFrame(ui::frameFromQt(QRect(screen.topLeft() + QPoint(500, 40), QSize(120, 60))));
    meter.orderFront();
    ASSERT_TRUE(app::runUntil([&] { return meter.windowHandle() && meter.windowHandle()->isExposed(); }, 10s));
    user.makeKeyAndOrderFront();
    ASSERT_TRUE(app::runUntil([&] { return QGuiApplication::focusWindow() == user.windowHandle(); }, 10s));
    const WId native = meter.winId();
    for (const ui::Window::Level level : {ui::Window::Level::normal, ui::Window::Level::floating,
                                          ui::Window::Level::normal, ui::Window::Level::floating}) {
        const bool floating = level == ui::Window::Level::floating;
        SCOPED_TRACE(floating ? "to floating" : "to normal");
        meter.setLevel(level);
        app::runFor(300ms);
        EXPECT_EQ(meter.winId(), native) << "made again";
        EXPECT_TRUE(meter.isVisible());
        EXPECT_EQ(meter.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint), floating);
        EXPECT_EQ(meter.windowFlags().testFlag(Qt::WindowStaysOnTopHint), floating);
        EXPECT_EQ(QGuiApplication::focusWindow(), user.windowHandle()) << "the keys moved";
    }
}
