#pragma once
// Support for the interface suites (linked into every test executable of a UI
// folder, which runs on Qt's offscreen platform):
//   - OffscreenTest: a fixture that closes and deletes every window a test
//     left, after its screenshots are taken;
//   - render() and pixel checks on widgets rendered into images;
//   - saveScreenshot(): a PNG of a widget under <build>/screenshots/. Every
//     window (ui::Window) a test shows is saved there as well when it goes
//     out of sight (hidden, closed or destroyed), and every top-level widget
//     still showing when the test ends; the files are named after the test.
//     A window is drawn once more as it goes, so what it shows (data sources,
//     models) must outlive it: declare those before the window;
//   - ScopedDefaultLocale: the user's locale as Qt's number formatting sees
//     it, for the life of the object.
#include "platform/core/Geometry.h"

#include <QColor>
#include <QImage>
#include <QLocale>
#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::ui {
class View;
}

namespace korvo::test {

// Sets Qt's default locale (the one fields read and show numbers in) and puts
// the one before back when it goes.
class ScopedDefaultLocale {
public:
    explicit ScopedDefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~ScopedDefaultLocale() { QLocale::setDefault(before_); }
    ScopedDefaultLocale(const ScopedDefaultLocale&) = delete;
    ScopedDefaultLocale& operator=(const ScopedDefaultLocale&) = delete;

private:
    QLocale before_;
};

std::filesystem::path screenshotDirectory();
// Saves the widget as <Suite>.<Test>-<name>.png; answers the path.
std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name);

// The widget (and its children) rendered into an ARGB image of its size.
QImage render(QWidget& widget);

// Whether the pixel at (x, y) is the colour within `tolerance` per channel
// (0-255), alpha included.
::testing::AssertionResult pixelIs(const QImage& image, int x, int y, const QColor& expected, int tolerance = 0);

// Mouse events sent to a view as the window system delivers them (a disabled
// widget gets none), at points in the view's own coordinates; modifiers are
// the stored masks (shift 0x20000, control 0x40000, option 0x80000, command
// 0x100000).
void mousePress(ui::View& view, core::Point at, std::uint32_t modifiers = 0);
void mouseDrag(ui::View& view, core::Point to, std::uint32_t modifiers = 0);
void mouseRelease(ui::View& view, core::Point at, std::uint32_t modifiers = 0);

// WCAG's contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

// The texts a widget draws through ui::Graphics, each with its contrast: the
// widget is rendered with and without them, and for the pixels a text changes
// its colour (laid over what lies there without the text) is compared with
// what lies there; the median of those ratios is the text's.
struct TextContrast {
    std::string text;
    QRect where;
    QColor color;
    double ratio = 0;
};
std::vector<TextContrast> textContrasts(QWidget& widget);

class OffscreenTest : public ::testing::Test {
protected:
    void TearDown() override;
};

// Called by the test main: installs the listener that saves the windows.
void installScreenshotListener();

} // namespace korvo::test
