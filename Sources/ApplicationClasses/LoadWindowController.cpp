/*
 * Builds, paints and feeds the CPU load meter of one document. The controller registers a builder
 * for its window, and loading it creates a LoadWindow holding a LoadView; awakeFromInterfaceFile
 * then sets the first I/O usage and starts listening for changes. After that updateLoad passes
 * each reading to the view's drawLoad, which stores it and asks for a repaint of the meter area,
 * and drawRect paints from the stored values. LoadWindow handles dragging on its own, working in
 * screen coordinates with the origin at the bottom left.
 */
#include "Sources/ApplicationClasses/LoadWindowController.h"

#include "Sources/ApplicationClasses/DevicePaneController.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "engine/CAESession.h"
#include "platform/app/Localization.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/InterfaceBuilder.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

#include <cmath>
#include <cstdio>

namespace korvo::shell {

namespace {

constexpr double kViewWidth = 60;
constexpr double kViewHeight = 175;
constexpr int kPeakHold = 15;

QColor qt(const core::Color& c) { return ui::toQt(c); }

const ui::TextAttributes& titleAttributes()
{
    // Built at the first call, when the view draws, and not during static initialisation, when no
    // application object exists yet to supply fonts.
    static const ui::TextAttributes attributes = [] {
        ui::TextAttributes a;
        a.font = ui::fontNamed("Helvetica", 11);
        a.color = Qt::white;
        a.alignment = ui::TextAlignment::centre;
        a.truncation = ui::Truncation::tail;
        return a;
    }();
    return attributes;
}

// Small black centred Helvetica, as the channel views label their channels.
const ui::TextAttributes& percentAttributes()
{
    static const ui::TextAttributes attributes = [] {
        ui::TextAttributes a;
        a.font = ui::fontNamed("Helvetica", 9);
        a.color = Qt::black;
        a.alignment = ui::TextAlignment::centre;
        return a;
    }();
    return attributes;
}

void registerInterfaceFile()
{
    // The static's initialiser runs once per process, so opening a meter for a second document
    // does not add the same name again.
    static const bool registered = [] {
        ui::InterfaceRegistry::shared().add(LoadWindowController::windowNibName(), [](ui::InterfaceLoader& file) {
            // The builder captures nothing and takes the controller from the loader, so the one
            // registration serves every controller that loads the window.
            auto& owner = file.owner<LoadWindowController>();
            auto* window = new LoadWindow;
            file.addWindow(window);
            window->setContentSize({kViewWidth, kViewHeight});
            // The content view is the view's parent and takes it down with the window; theLoadView
            // is only a borrowed pointer.
            owner.theLoadView = new LoadView({0, 0}, window->contentView());
            // The content's whole area, whatever height it has yet.
            owner.theLoadView->setGeometry(0, 0, int(kViewWidth), int(kViewHeight));
            owner.setWindow(window);
        });
        return true;
    }();
    (void)registered;
}

} // namespace

// --- the view

LoadView::LoadView(core::Point origin, QWidget* parent) : ui::View({origin, {kViewWidth, kViewHeight}}, parent)
{
    // The two areas touch: the bar spans 5 to 135 above the origin and the label 135 to 149. That
    // lets drawLoad mark both as one rectangle.
    mLoadRect = {{origin.x + 23, origin.y + 5}, {20, 130}};
    mLabelRect = {{origin.x + 23, origin.y + 135}, {20, 14}};
    setAttribute(Qt::WA_TranslucentBackground);
}

std::string LoadView::percentText(double load)
{
    char text[16];
    // A load of 0.4567 gives "45.7" and 1.0 gives "100.0", without a percent sign. snprintf cuts
    // longer text to the 15 characters that fit.
    std::snprintf(text, sizeof text, "%2.1f", 100.0 * load);
    return text;
}

void LoadView::drawLoad(double load, double peak)
{
    itsLoad = load;
    // After a peak sets the count to 0, the next 15 lower readings raise it to 15 and the
    // sixteenth replaces the peak, even with a smaller one. A peak equal to the held one does not
    // restart the count.
    if (peak > itsMax || peakCount >= kPeakHold) {
        itsMax = peak;
        peakCount = 0;
    } else {
        peakCount += 1;
    }
    // Tells drawRect that the frame and title are still good. drawRect clears it again, so a
    // repaint that no reading asked for, such as the window being uncovered, paints everything.
    updateCPUOnly = true;
    core::Rect both = mLoadRect;
    // With the origin at 0 the top is the larger of 135 and 149, so the marked height is 149 - 5 =
    // 144.
    const double top = std::max(mLoadRect.origin.y + mLoadRect.size.height, mLabelRect.origin.y + mLabelRect.size.height);
    both.size.height = top - both.origin.y;
    setNeedsDisplayInRect(both);
}

// Stores the value without asking for a repaint; updateIOUsage does that itself after calling
// this.
void LoadView::setIOUsage(double usage) { mIOUsage = usage; }

void LoadView::makePaths(double width, double height)
{
    // For the 60 by 175 view this gives right 58.5 and top 169. The sides lie on half units so
    // that a stroke one unit wide covers whole pixels.
    const double right = width - 1.5;
    const double top = height - 6;
    ui::Path border;
    border.moveTo({10, 0.5});
    // curveTo takes the end point first and then the two control points: this corner runs from
    // (10, 0.5) to (0.5, 10).
    border.curveTo({0.5, 10}, {4, 0.5}, {0.5, 4});
    border.lineTo({0.5, top - 10});
    border.curveTo({10, height - 5}, {0.5, top - 4}, {4, height - 5});
    border.lineTo({right - 10, height - 5});
    border.curveTo({right, top - 10}, {right - 4, height - 5}, {right, top - 4});
    border.lineTo({right, 10});
    border.curveTo({right - 10, 0.5}, {right, 4}, {right - 4, 0.5});
    border.close();
    windowBorder = border;

    // The title strip shares the rounded top of the border and ends in a straight edge 14 units
    // lower, from 168.5 down to 154.5 in the standard size.
    ui::Path tab;
    tab.moveTo({0.5, top - 10.5});
    tab.curveTo({10, top - 0.5}, {0.5, top - 4.5}, {4, top - 0.5});
    tab.lineTo({right - 10, top - 0.5});
    tab.curveTo({right, top - 10.5}, {right - 4, top - 0.5}, {right, top - 4.5});
    tab.lineTo({right, top - 14.5});
    tab.lineTo({0.5, top - 14.5});
    tab.lineTo({0.5, top - 10.5});
    tab.close();
    topTab = tab;
}

void LoadView::drawRect(ui::Graphics& g, const core::Rect&)
{
    const core::Rect frame = bounds();
    const double width = frame.size.width, height = frame.size.height;
    // Without paths there has been no full paint yet, so the frame is drawn even if a reading came
    // first. The paths are made once, which relies on the view keeping its size.
    if (!updateCPUOnly || !windowBorder) {
        // The copy mode replaces the old pixels with transparent ones; blending a transparent
        // colour would change nothing. Without this the half-transparent body would grow denser
        // with each full paint.
        g.fillRect(frame, Qt::transparent, ui::CompositeOp::copy);
        if (!windowBorder)
            makePaths(width, height);
        g.fill(*topTab, qt(ColorScheme::quilletGrayFortyColor()));
        g.fill(*windowBorder, qt(ColorScheme::quilletGraySixtyColor().withAlpha(0.5)));
        g.stroke(*windowBorder, Qt::black);
        const double right = width - 1.5, top = height - 6;
        g.drawText(app::localizedString("Load"), {{10, top - 14}, {right - 20, 14}}, titleAttributes());
    }
    const double bx = mLoadRect.origin.x, by = mLoadRect.origin.y;
    const double bw = mLoadRect.size.width, bh = mLoadRect.size.height;
    // With a usage of 0.8 and a height of 130, io is 104: grey up to there and the reddish tone
    // over the remaining 26. The load bar is painted on top of both, so a load of 0.5 covers the
    // lower 65.
    const double io = mapValue(mIOUsage, bh);
    g.fillRect(mLoadRect, Qt::transparent, ui::CompositeOp::copy);
    g.fillRect({{bx, by}, {bw, io}}, QColor::fromRgbF(0.5, 0.5, 0.5));
    g.fillRect({{bx, by + io}, {bw, bh - io}}, QColor::fromRgbF(0.7, 0.5, 0.5));
    g.fillRect({{bx, by}, {bw, mapValue(itsLoad, bh)}}, qt(ColorScheme::quilletMeterColor()));
    // Rounding down and adding a half puts the line in the middle of a pixel row: a peak of 0.73
    // gives 94.9 + 5 = 99.9, drawn at 99.5.
    const double peakY = std::floor(mapValue(itsMax, bh) + by) + 0.5;
    ui::Path peak;
    peak.moveTo({bx, peakY});
    peak.lineTo({bx + bw, peakY});
    g.stroke(peak, Qt::white);
    const QColor darkGrey = QColor::fromRgbF(1.0 / 3, 1.0 / 3, 1.0 / 3);
    g.frameRect(mLoadRect, darkGrey);
    ui::Path usage;
    usage.moveTo({bx, by + io});
    usage.lineTo({bx + bw, by + io});
    g.stroke(usage, darkGrey);
    // The percentage's ground is opaque: at half alpha the black figures lay
    // over whatever is behind the window (on a display without a compositor,
    // black) and could not be read.
    g.fillRect(mLabelRect, qt(ColorScheme::quilletGraySixtyColor()), ui::CompositeOp::copy);
    g.drawText(percentText(itsLoad), mLabelRect, percentAttributes());
    updateCPUOnly = false;
}

// --- the window

LoadWindow::LoadWindow() : ui::Window(ui::Window::Style::borderless, ui::Window::Level::floating)
{
    setTranslucent(true);
    // Nobody resizes the meter: it keeps its size whatever frame it is given
    // (a document's saved frame may say anything, and as large as the
    // screen it covered every window behind it).
    setContentMinSize({kViewWidth, kViewHeight});
    setContentMaxSize({kViewWidth, kViewHeight});
    // The meter takes no clicks: the window is dragged by its body, and a
    // press on the meter is the window's.
    contentView()->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A function and not a stored frame, so each drag step sees the current screen. Without a
    // screen it gives an empty rectangle, which switches off the limit in originForMouse.
    mainScreenFrame = [] {
        QScreen* screen = QGuiApplication::primaryScreen();
        return screen ? ui::frameFromQt(screen->geometry()) : core::Rect{};
    };
}

// Keeps the grabbed point under the mouse but stops the window's top at the screen's top. On a
// screen 1080 high, a mouse at 1000 with a grab offset of 50 gives 950; the 175-high window would
// reach 1125, so the origin becomes 905. The sides and the bottom are not limited.
core::Point LoadWindow::originForMouse(core::Point mouse) const
{
    core::Point origin{mouse.x - initialLocation.x, mouse.y - initialLocation.y};
    const core::Rect screen = mainScreenFrame ? mainScreenFrame() : core::Rect{};
    const double screenTop = screen.origin.y + screen.size.height;
    const double height = frame().size.height;
    if (screen.size.height > 0 && origin.y + height > screenTop)
        origin.y = screenTop - height;
    return origin;
}

namespace {
// A global Qt point in screen coordinates with the origin at the bottom left.
core::Point screenPoint(const QPointF& global) { return {global.x(), ui::screenHeight() - global.y()}; }
} // namespace

void LoadWindow::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        ui::Window::mousePressEvent(e);
        return;
    }
    const core::Point mouse = screenPoint(e->globalPosition());
    const core::Point origin = frame().origin;
    // The offset from the window's origin to the press stays fixed for the whole drag, and
    // originForMouse subtracts it at each move. It must be set here before any move is handled.
    initialLocation = {mouse.x - origin.x, mouse.y - origin.y};
    e->accept();
}

void LoadWindow::mouseMoveEvent(QMouseEvent* e)
{
    // A move event reports no single button, so the held buttons are tested instead.
    if (!(e->buttons() & Qt::LeftButton)) {
        ui::Window::mouseMoveEvent(e);
        return;
    }
    core::Rect f = frame();
    // Worked out afresh from the mouse position and not by adding up steps, so after being stopped
    // at the screen's top the window meets the mouse again at the same grabbed point.
    f.origin = originForMouse(screenPoint(e->globalPosition()));
    setFrame(f);
    e->accept();
}

// --- the controller

LoadWindowController::LoadWindowController(TrackDocument& owner)
    : SecondaryWindowController(Kind::load, owner, windowNibName())
{
    // The base constructor has run by now with just the name; the builder has to be registered
    // before the window is loaded.
    registerInterfaceFile();
}

// The callback captures this, so the observation is dropped before any other part of the
// controller is destroyed.
LoadWindowController::~LoadWindowController() { usageObservation_ = {}; }

void LoadWindowController::awakeFromInterfaceFile()
{
    MasterBus* master = owningDocument()->firstMasterBus();
    // Without a master bus the usage is taken as 1.0, which leaves no reddish part above the grey.
    theLoadView->setIOUsage(master ? master->ioUsage() : 1.0);
    // The view takes no mouse: the window under it is dragged.
    theLoadView->setAttribute(Qt::WA_TransparentForMouseEvents);
    handleDocumentNameChanged(owningDocument()->displayName());
    usageObservation_ = app::NotificationCenter::defaultCenter().observe(
        kIOUsageChangedNotification, nullptr, [this](const app::Notification& n) { updateIOUsage(n); });
}

void LoadWindowController::updateLoad()
{
    MasterBus* master = owningDocument()->firstMasterBus();
    // With no bus or no view yet the reading is skipped entirely, so the hold count of the peak
    // does not advance either.
    if (!master || !theLoadView)
        return;
    const double load = master->cpuLoad();
    const double peak = master->cpuMaxLoad();
    theLoadView->drawLoad(load, peak);
}

void LoadWindowController::updateIOUsage(const app::Notification& notification)
{
    const auto* info = dynamic_cast<const core::Dictionary*>(notification.userInfo.get());
    const auto* device = info ? info->get<core::Number>("deviceID") : nullptr;
    MasterBus* master = owningDocument()->firstMasterBus();
    CAESession* session = master ? master->getSession() : nullptr;
    // A change on another device is ignored. A missing payload, device number, bus or session each
    // ends up as null and stops here, and a non-null session also proves that master can be used
    // below.
    if (!device || !session || device->uint32() != session->GetOutputDevice())
        return;
    theLoadView->setIOUsage(master->ioUsage());
    theLoadView->setNeedsDisplay();
}

void LoadWindowController::handleDocumentNameChanged(const std::string& name)
{
    // A name change may arrive before the window is loaded; awakeFromInterfaceFile sets the
    // tooltip from the current name later, so nothing is lost.
    if (theLoadView)
        theLoadView->setToolTip(QString::fromStdString(app::localizedFormat("CPU Load for %@", {name})));
}

} // namespace korvo::shell
