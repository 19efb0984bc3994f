#include "UiTestSupport.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>

#include <set>

namespace korvo::test {

namespace {

std::string testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info)
        return "global";
    std::string n = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : n)
        if (c == '/')
            c = '_';
    return n;
}

std::string safe(std::string s)
{
    for (char& c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            c = '_';
    return s;
}

class ScreenshotListener : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        int index = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->windowFlags().testFlag(Qt::ToolTip))
                continue;
            std::string name = w->windowTitle().toStdString();
            if (name.empty())
                name = w->objectName().toStdString();
            if (name.empty())
                name = "window";
            saveScreenshot(*w, "end-" + std::to_string(index++) + "-" + name);
        }
    }
};

} // namespace

std::filesystem::path screenshotDirectory() { return std::filesystem::path(KORVO_SCREENSHOT_DIR); }

std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name)
{
    std::error_code ec;
    std::filesystem::create_directories(screenshotDirectory(), ec);
    const auto path = screenshotDirectory() / (safe(testName() + "-" + name) + ".png");
    render(widget).save(QString::fromStdString(path.string()), "PNG");
    return path;
}

QImage render(QWidget& widget)
{
    widget.ensurePolished();
    if (!widget.testAttribute(Qt::WA_WState_Created) || !widget.isVisible())
        widget.adjustSize();
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

::testing::AssertionResult pixelIs(const QImage& image, int x, int y, const QColor& expected, int tolerance)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the " << image.width()
                                             << "x" << image.height() << " image";
    const QColor got = image.pixelColor(x, y);
    auto near = [tolerance](int a, int b) { return std::abs(a - b) <= tolerance; };
    if (near(got.red(), expected.red()) && near(got.green(), expected.green()) && near(got.blue(), expected.blue())
        && near(got.alpha(), expected.alpha()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is rgba(" << got.red() << ", "
                                         << got.green() << ", " << got.blue() << ", " << got.alpha()
                                         << "), expected rgba(" << expected.red() << ", " << expected.green()
                                         << ", " << expected.blue() << ", " << expected.alpha() << ") +-"
                                         << tolerance;
}

void OffscreenTest::TearDown()
{
    // The listener saves the visible windows after TearDown; take them now,
    // before they go.
    int index = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && !w->windowFlags().testFlag(Qt::ToolTip)) {
            std::string name = w->windowTitle().toStdString();
            saveScreenshot(*w, "end-" + std::to_string(index++) + "-" + (name.empty() ? "window" : name));
        }
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
    QApplication::processEvents();
}

void installScreenshotListener()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotListener);
}

} // namespace korvo::test
