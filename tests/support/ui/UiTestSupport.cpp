/*
 * Renders widgets into images, saves them as PNG files, compares pixels, measures text contrast
 * and sends mouse events to views. Screenshots and contrast measurement both draw through
 * render(). Once installScreenshotListener() has run, an application-wide event filter saves a
 * window of ours as it is hidden, and a test listener saves the top-level widgets still visible at
 * a test's end. Both go through saveWindow() and share its counter, which restarts with each test.
 */
#include "UiTestSupport.h"

#include "platform/ui/Events.h"
#include "platform/ui/View.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Window.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <set>

namespace korvo::test {

namespace {

// Slashes, which parameterized tests have in their names, become underscores: "Sizes/Knob.draws/0"
// gives "Sizes_Knob.draws_0". Between tests, as in a suite's set-up, the name is "global".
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

// Raised by each saveWindow(), so two windows with one title in a test get files of their own.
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
    // Only events of widgets are looked at. The filter also sees the events
    // other threads post to non-widget objects (the main-thread queue's
    // wake-up), made under a lock of the toolkit's own that the thread
    // sanitizer cannot see: reading such an event here would be reported as
    // racing with its allocation.
    bool eventFilter(QObject* receiver, QEvent* e) override
    {
        if (receiver->isWidgetType() && e->type() == QEvent::Hide) {
            auto* w = static_cast<QWidget*>(receiver);
            if (w->isWindow() && dynamic_cast<ui::Window*>(w) && !w->windowFlags().testFlag(Qt::ToolTip))
                saveWindow(*w);
        }
        return false;
    }
};

class ScreenshotListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { gWindowIndex = 0; }
    // Runs after the fixture's TearDown(), so windows that OffscreenTest closed there are hidden
    // by now and were saved by the filter.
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
    // render() leaves out children that are windows themselves. Window geometries are in screen
    // coordinates, so the difference places them: a sheet at (150, 80) over a window at (100, 80)
    // is drawn at (50, 0).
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
    // A new QImage holds undefined pixels. What the widget leaves unpainted stays at alpha 0,
    // which textContrasts() skips.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

namespace {

// Undoes the sRGB transfer curve for a channel from 0 to 1: 0.5 becomes about 0.214.
double linear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    // The weights add up to 1, so white gives 1 and black 0.
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The colour laid over an opaque one by its own opacity.
QColor over(const QColor& top, const QColor& under)
{
    // Black at opacity 0.5 over white gives 0 * 0.5 + 1 * 0.5 = 0.5 in each channel.
    const double a = top.alphaF();
    auto mix = [a](double t, double u) { return t * a + u * (1 - a); };
    return QColor::fromRgbF(float(mix(top.redF(), under.redF())), float(mix(top.greenF(), under.greenF())),
                            float(mix(top.blueF(), under.blueF())));
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    // Ordering the two makes the arguments interchangeable: black and white give 1.05 / 0.05 = 21
    // either way, equal colours 1.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::vector<TextContrast> textContrasts(QWidget& widget)
{
    std::vector<TextContrast> texts;
    ui::Graphics::setTextObserver([&](std::string_view text, const QRectF& where, const QColor& color) {
        texts.push_back({std::string(text), where.toAlignedRect(), color, 0});
        return true;
    });
    const QImage with = render(widget);
    // Answering false leaves the texts undrawn, and nothing is recorded this time, so each stays
    // listed once.
    ui::Graphics::setTextObserver([](std::string_view, const QRectF&, const QColor&) { return false; });
    const QImage without = render(widget);
    ui::Graphics::setTextObserver(nullptr);
    for (TextContrast& t : texts) {
        std::vector<double> ratios;
        // Clipped to the image; a text wholly outside leaves an empty rectangle and the loops do
        // not run.
        const QRect r = t.where & with.rect();
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor under = without.pixelColor(x, y);
                // Pixels over a see-through background are left out, since a contrast ratio needs
                // two opaque colours.
                if (with.pixel(x, y) != without.pixel(x, y) && under.alpha() == 255)
                    ratios.push_back(contrastRatio(over(t.color, under), under));
            }
        if (ratios.empty())
            continue; // nothing of it shows (clipped, or drawn over by something else)
        // Only the middle element needs its sorted place. An even count takes the upper of the two
        // middle ones: with 4 ratios, index 2.
        std::nth_element(ratios.begin(), ratios.begin() + std::ptrdiff_t(ratios.size() / 2), ratios.end());
        t.ratio = ratios[ratios.size() / 2];
    }
    std::erase_if(texts, [](const TextContrast& t) { return t.ratio == 0; });
    return texts;
}

::testing::AssertionResult pixelIs(const QImage& image, int x, int y, const QColor& expected, int tolerance)
{
    if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the " << image.width()
                                             << "x" << image.height() << " image";
    const QColor got = image.pixelColor(x, y);
    // The bound is included: 100 with tolerance 2 accepts 98 to 102.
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

// Needs the QApplication to exist, and is to be called once: a second listener would save the
// remaining windows twice. The listener list owns what is appended, while Qt does not own an event
// filter, hence the static.
void installScreenshotListener()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new ScreenshotListener);
    static HideWatcher watcher;
    qApp->installEventFilter(&watcher);
}

namespace {

void sendMouse(ui::View& view, QEvent::Type type, core::Point at, Qt::MouseButton button, Qt::MouseButtons held,
               std::uint32_t modifiers)
{
    const QPointF local = view.toWidgetPoint(at);
    QMouseEvent event(type, local, view.mapToGlobal(local), button, held, ui::qtModifiersFromFlags(modifiers));
    // sendEvent() delivers directly, so the view's handlers have run when it returns.
    QApplication::sendEvent(&view, &event);
}

} // namespace

void mousePress(ui::View& view, core::Point at, std::uint32_t modifiers)
{
    sendMouse(view, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, modifiers);
}

void mouseDrag(ui::View& view, core::Point to, std::uint32_t modifiers)
{
    // A move names no button of its own; the left one is in the held set, which tells a drag from
    // a hover.
    sendMouse(view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, modifiers);
}

void mouseRelease(ui::View& view, core::Point at, std::uint32_t modifiers)
{
    // The held set describes the state after the event, so the released button is no longer in it.
    sendMouse(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, modifiers);
}

} // namespace korvo::test
