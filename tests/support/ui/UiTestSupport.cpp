#include "UiTestSupport.h"

#include "platform/ui/Window.h"

#include <QApplication>
#include <QEvent>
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

int gWindowIndex = 0; // per test

void saveWindow(QWidget& w)
{
    const auto* window = dynamic_cast<const korvo::ui::Window*>(&w);
    std::string name = window ? window->title() : w.windowTitle().toStdString();
    if (name.empty())
        name = w.objectName().toStdString();
    if (name.empty())
        name = "window";
    saveScreenshot(w, "window" + std::to_string(++gWindowIndex) + "-" + name);
}

// Every window of ours is saved as it goes out of sight (a window is ordered
// out before it is destroyed, so its views are still whole then).
class HideWatcher : public QObject {
protected:
    bool eventFilter(QObject* receiver, QEvent* e) override
    {
        if (e->type() == QEvent::Hide && receiver->isWidgetType()) {
            auto* w = static_cast<QWidget*>(receiver);
            if (w->isWindow() && dynamic_cast<ui::Window*>(w) && !w->windowFlags().testFlag(Qt::ToolTip))
                saveWindow(*w);
        }
        return false;
    }
};

class ScreenshotListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { gWindowIndex = 0; }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        // Windows still showing (and Qt's own top-level widgets) at the end.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !w->windowFlags().testFlag(Qt::ToolTip))
                saveWindow(*w);
    }
};

} // namespace

std::filesystem::path screenshotDirectory() { return std::filesystem::path(KORVO_SCREENSHOT_DIR); }

std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name)
{
    std::error_code ec;
    std::filesystem::create_directories(screenshotDirectory(), ec);
    const auto path = screenshotDirectory() / (safe(testName() + "-" + name) + ".png");
    if (widget.width() <= 0 || widget.height() <= 0)
        return {};
    QImage image = render(widget);
    // Sheets and other windows attached to this one show over it, where they stand.
    QPainter painter(&image);
    for (QObject* o : widget.children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (child && child->isWindow() && child->isVisible() && child->width() > 0 && child->height() > 0)
            painter.drawImage(child->geometry().topLeft() - widget.geometry().topLeft(), render(*child));
    }
    painter.end();
    image.save(QString::fromStdString(path.string()), "PNG");
    return path;
}

QImage render(QWidget& widget)
{
    widget.ensurePolished();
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
    // Closing saves them (see HideWatcher); the rest at the test's end.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            w->close();
    QApplication::processEvents();
}

void installScreenshotListener()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotListener);
    static HideWatcher watcher;
    qApp->installEventFilter(&watcher);
}

} // namespace korvo::test
