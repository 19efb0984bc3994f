// A plug-in's own X11 editor in a view, on a private X server: it shows,
// draws, is idled, and what it shows follows the unit's parameter.
#include "platform/ui/UnitEditorView.h"

#include "platform/app/RunLoop.h"
#include "platform/audiounit/ParameterListener.h"
#include "platform/ui/Window.h"
#include "tests/platform/lv2/Lv2TestSupport.h"
#include "tests/support/ui/UiTestSupport.h"
#include "tests/support/ui/Xvfb.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <gtest/gtest.h>

#include <set>

using namespace korvo;

namespace {

// The screen's pixels under a widget (a foreign window's drawing included).
QImage screenUnder(QWidget& widget)
{
    const QPoint at = widget.mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), widget.width(), widget.height()).toImage();
}

std::size_t colours(const QImage& image)
{
    std::set<QRgb> seen;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            seen.insert(image.pixel(x, y));
    return seen.size();
}

} // namespace

TEST(UiUnitEditorView, OffscreenThereIsNoNativeEditor)
{
    auto limiter = lv2::test::openPlugin(lv2::test::x42Limiter);
    ASSERT_TRUE(limiter);
    EXPECT_FALSE(limiter->editorNames().empty());
    EXPECT_FALSE(ui::UnitEditorView::canShowUnitEditors());
    EXPECT_EQ(ui::UnitEditorView::make(*limiter, 0), nullptr);
}

TEST(UiUnitEditorView, APlugInsOwnX11EditorShowsOnAnXServer)
{
    test::XvfbDisplay x;
    if (!x.running())
        GTEST_SKIP() << x.failure();
    std::string output;
    EXPECT_EQ(test::runDisabledTestOnDisplay(x, "UiUnitEditorView.DISABLED_ShowsOnX11", &output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(UiUnitEditorView, DISABLED_ShowsOnX11)
{
    ASSERT_TRUE(ui::UnitEditorView::canShowUnitEditors());
    auto limiter = lv2::test::openPlugin(lv2::test::x42Limiter);
    ASSERT_TRUE(limiter);
    ui::Window window;
    window.setTitle("Limiter");
    auto* view = ui::UnitEditorView::make(*limiter, 0, window.contentView());
    ASSERT_NE(view, nullptr);
    window.setContentSize(view->frame().size);
    view->move(0, 0);
    window.show();
    // The editor is idled over and over and draws; how soon depends on the
    // machine's load, so the run loop runs until both are seen.
    EXPECT_TRUE(app::runUntil([&] { return view->idleCount() > 10u && colours(screenUnder(*view)) > 8u; },
                              std::chrono::seconds(30)));
    test::keepLoadedLibrariesToTheEnd();
    EXPECT_GT(view->width(), 50);
    EXPECT_GT(view->height(), 50);
    const QImage shown = screenUnder(*view);
    shown.save(QString::fromStdString((test::screenshotDirectory() / "UiUnitEditorView.ShowsOnX11-editor.png").string()));
    EXPECT_GT(colours(shown), 8u) << "the editor drew nothing";
}

// A plug-in's own editor never heard of its control outputs: the limiter's
// gain-reduction meter stood still while it limited. What the plug-in writes
// there now reaches the editor as it idles, and the meter moves.
TEST(UiUnitEditorView, AnEditorShowsWhatThePlugInWritesToItsControlOutputs)
{
    test::XvfbDisplay x;
    if (!x.running())
        GTEST_SKIP() << x.failure();
    std::string output;
    EXPECT_EQ(test::runDisabledTestOnDisplay(x, "UiUnitEditorView.DISABLED_ShowsControlOutputs", &output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(UiUnitEditorView, DISABLED_ShowsControlOutputs)
{
    ASSERT_TRUE(ui::UnitEditorView::canShowUnitEditors());
    auto limiter = lv2::test::openPlugin(lv2::test::x42Limiter);
    ASSERT_TRUE(limiter);
    ASSERT_EQ(limiter->setParameter(3, au::Scope::global, 0, 20.0f), status::ok); // input gain +20 dB
    ASSERT_EQ(limiter->initialize(), status::ok);
    ui::Window window;
    window.setTitle("Limiter");
    auto* view = ui::UnitEditorView::make(*limiter, 0, window.contentView());
    ASSERT_NE(view, nullptr);
    window.setContentSize(view->frame().size);
    view->move(0, 0);
    window.show();
    ASSERT_TRUE(app::runUntil([&] { return view->idleCount() > 10u && colours(screenUnder(*view)) > 8u; },
                              std::chrono::seconds(30)));
    test::keepLoadedLibrariesToTheEnd();
    app::runFor(std::chrono::milliseconds(500));
    const QImage idle = screenUnder(*view);

    std::vector<float> tone(24000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.03f * float(i));
    lv2::test::Feed feed({tone});
    feed.attach(*limiter, 0);
    lv2::test::render(*limiter, 24000);
    EXPECT_TRUE(app::runUntil([&] { return screenUnder(*view) != idle; }, std::chrono::seconds(10)))
        << "the gain-reduction meter did not move";
    screenUnder(*view).save(
        QString::fromStdString((test::screenshotDirectory() / "UiUnitEditorView.ShowsControlOutputs.png").string()));
}
