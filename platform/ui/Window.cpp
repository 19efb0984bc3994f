/*
 * Implements top-level windows: their order, key status, placement, closing and keyboard focus.
 * All windows share a front-first list, which the constructor joins and the destructor leaves, and
 * gKey, the window last made key. A frame asked for before the window manager has decorated the
 * window waits in pendingFrameCorner_; move and resize events and a timer then call
 * placePendingFrameCorner() and fitIntoScreenOnceFramed() until each is done or has waited too
 * long. Closing goes through closeEvent(), where a running sheet or onShouldClose can stop it
 * before the close hooks run.
 */
#include "platform/ui/Window.h"

#include "platform/app/UserDefaults.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"
#include "platform/ui/WindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace korvo::ui {

namespace {
// The list does not own the windows, and hidden ones stay in it. As a function static it exists by
// the time the first window registers itself.
std::vector<Window*>& allWindows() // front-most first
{
    static std::vector<Window*> windows;
    return windows;
}
// Stands in for the key window while Qt's active window is not a Window. Hiding through
// orderOut(), closing and destruction clear it, so it does not dangle.
Window* gKey = nullptr;

void bringToFront(Window* w)
{
    auto& all = allWindows();
    all.erase(std::remove(all.begin(), all.end(), w), all.end());
    all.insert(all.begin(), w);
}
} // namespace

Window::Window(Style style, Level level) : QWidget(nullptr), style_(style), level_(level)
{
    allWindows().push_back(this);
    applyFlags();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    row_ = new QHBoxLayout;
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    layout->addLayout(row_, 1);
    // setContentView() ignores null, so from here on the window has a content view to replace.
    setContentView(new View);
    resize(480, 320); // until the interface file sets its own
}

Window::~Window()
{
    // Ordered out first, while the window is whole: observers of the hide
    // see all of it.
    if (isVisible())
        hide();
    setToolbar(nullptr); // the toolbar's owner keeps it
    auto& all = allWindows();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
    if (gKey == this)
        gKey = nullptr;
    detail::forgetWindow(this);
    if (controller_ && controller_->window() == this)
        controller_->windowDestroyed();
}

void Window::applyFlags()
{
    Qt::WindowFlags f = Qt::Window;
    if (style_ == Style::utility || level_ == Level::floating)
        f = Qt::Tool;
    if (style_ == Style::borderless)
        f |= Qt::FramelessWindowHint;
    if (level_ == Level::floating)
        f |= Qt::WindowStaysOnTopHint;
    // A window the window system has made keeps its native window and its
    // kind: only its hints change. Made again, a window manager takes it for
    // a new window and gives it the keyboard as it maps it (the floating
    // windows change level whenever the program is activated or left, so each
    // change handed the keys back to the program the user had just clicked
    // away to), and a plug-in's editor embedded in it would go with it.
    if (testAttribute(Qt::WA_WState_Created) && windowHandle()) {
        // The type bits come from the present flags and the hints from f. A plain window turned
        // floating asks for Qt::Tool with stay-on-top, but ends up as Qt::Window with stay-on-top.
        f = (f & ~Qt::WindowType_Mask) | (windowFlags() & Qt::WindowType_Mask);
        overrideWindowFlags(f);
        windowHandle()->setFlags(f);
        setAttribute(Qt::WA_TranslucentBackground, translucent_);
        return;
    }
    // setWindowFlags() hides a shown window, so the visibility is read first and restored after.
    const bool visible = isVisible();
    setWindowFlags(f);
    setAttribute(Qt::WA_TranslucentBackground, translucent_);
    if (visible)
        show();
}

void Window::setLevel(Level level)
{
    if (level == level_)
        return;
    level_ = level;
    applyFlags();
}

void Window::setTranslucent(bool on)
{
    translucent_ = on;
    applyFlags();
}

// The window becomes the parent, and so the owner, of the view. The new view takes the old one's
// place in the row, and the old one is deleted later, from the event loop, so one of its own
// handlers may make this call.
void Window::setContentView(View* view)
{
    if (view == content_ || !view)
        return;
    int index = row_->count();
    if (content_) {
        index = row_->indexOf(content_);
        row_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = view;
    view->setParent(this);
    row_->insertWidget(index, view, 1);
    view->show();
}

void Window::setToolbar(Toolbar* toolbar)
{
    if (toolbar == toolbar_)
        return;
    // Relies on the vertical layout installed by the constructor; giving the window another kind
    // of layout would break this cast.
    auto* outer = static_cast<QVBoxLayout*>(layout());
    if (toolbar_) {
        outer->removeWidget(toolbar_->widget());
        toolbar_->widget()->hide();
        // Without a parent the toolbar's widget is no longer deleted along with the window.
        toolbar_->widget()->setParent(nullptr);
        toolbar_->window_ = nullptr;
    }
    toolbar_ = toolbar;
    if (toolbar_) {
        // A toolbar belongs to one window at a time. The other window lets go first, because its
        // setToolbar(nullptr) clears window_, which is set to this one just after.
        if (toolbar_->window_)
            toolbar_->window_->setToolbar(nullptr);
        toolbar_->window_ = this;
        toolbar_->widget()->setParent(this);
        outer->insertWidget(0, toolbar_->widget());
        toolbar_->widget()->show();
    }
}

namespace {
// Where Qt shows the edited mark: "*" while the window is modified, nothing otherwise.
const QString kEditedMark = QStringLiteral("[*]");
} // namespace

void Window::setTitle(const std::string& title)
{
    setWindowTitle((marksEdits_ ? kEditedMark : QString()) + QString::fromStdString(title));
}

// Undoes what setTitle() adds, so callers do not see the mark: "[*]Report" is returned as
// "Report".
std::string Window::title() const
{
    QString text = windowTitle();
    if (marksEdits_ && text.startsWith(kEditedMark))
        text.remove(0, kEditedMark.size());
    return text.toStdString();
}

void Window::setDocumentEdited(bool edited)
{
    if (!marksEdits_) {
        // Read before marksEdits_ changes, so the title is taken as it stands, and set again
        // after, so it gains the mark. Qt needs the mark in the title to show the modified state.
        // It stays there when edited goes back to false.
        const std::string plain = title();
        marksEdits_ = true;
        setTitle(plain);
    }
    setWindowModified(edited);
}

// A frame's top-left corner is that of the window with its title bar and
// border, where a window manager draws them, and its size that of the
// content: a frame placed at the top of the screen keeps its title bar on the
// screen, and a frame read back and set again does not move the window.
namespace {
// With the decorated corner at (100, 100) and the content at (104, 130) this is (4, 30). Before
// the window is framed it is (0, 0).
QPoint decorationOffset(const QWidget& w) { return w.geometry().topLeft() - w.frameGeometry().topLeft(); }
// How long a window's asked-for corner is kept after its framing, and at most
// while it waits to be framed.
constexpr qint64 kFramedCornerLifeMs = 1000;
constexpr qint64 kUnframedCornerLifeMs = 3000;
} // namespace

// Content at (104, 130) sized 480 by 320, with an offset of (4, 30), gives the corner (100, 100)
// and still 480 by 320.
core::Rect Window::frame() const { return frameFromQt(geometry().translated(-decorationOffset(*this))); }

void Window::setFrame(const core::Rect& target, bool animate)
{
    const QRect requested = frameToQt(target);
    const QWindow* handle = windowHandle();
    const bool framed = testAttribute(Qt::WA_WState_Created) && handle && !handle->frameMargins().isNull();
    // Until the window manager has framed the window (and for good where none
    // decorates it) the decorations are unknown: the corner is placed again
    // once they are.
    pendingFrameCorner_.reset();
    if (!framed) {
        pendingFrameCorner_.emplace();
        pendingFrameCorner_->corner = requested.topLeft();
        pendingFrameCorner_->size = requested.size();
        // For a hidden window showEvent() starts the watch instead.
        if (isVisible())
            watchForFraming();
    }
    if (!testAttribute(Qt::WA_WState_Created)) {
        // Not on screen yet: the window manager places the decorated
        // window's corner where asked.
        resize(requested.size());
        move(requested.topLeft());
        return;
    }
    // setGeometry() places the content, so the asked corner is moved in by the decorations.
    const QRect to = requested.translated(decorationOffset(*this));
    if (!animate || !isVisible() || to == geometry()) {
        setGeometry(to);
        return;
    }
    const QRect from = geometry();
    QVariantAnimation animation;
    animation.setDuration(150);
    animation.setStartValue(0.0);
    animation.setEndValue(1.0);
    QObject::connect(&animation, &QVariantAnimation::valueChanged, this, [this, from, to](const QVariant& v) {
        const double t = v.toDouble();
        auto mix = [t](int a, int b) { return int(std::lround(a + (b - a) * t)); };
        // Both edges are interpolated, so an edge that is the same at both
        // ends stays still.
        const int left = mix(from.left(), to.left()), top = mix(from.top(), to.top());
        // Built from x plus width because QRect::right() is one less than the true edge. From a
        // left edge of 100 to one of 200, a quarter of the way gives 125.
        const int right = mix(from.x() + from.width(), to.x() + to.width());
        const int bottom = mix(from.y() + from.height(), to.y() + to.height());
        setGeometry(left, top, right - left, bottom - top);
    });
    // The nested loop keeps this call, and the local animation, alive until the animation has
    // finished. Other events are handled meanwhile, so the caller's state can change before
    // setFrame() returns.
    QEventLoop loop;
    QObject::connect(&animation, &QVariantAnimation::finished, &loop, &QEventLoop::quit);
    animation.start();
    loop.exec();
    setGeometry(to);
}

void Window::setFrameTopLeftPoint(core::Point topLeft)
{
    core::Rect f = frame();
    // Frames have their origin at the bottom with y up: a top at 900 and a height of 320 put the
    // origin at 580.
    f.origin = {topLeft.x, topLeft.y - f.size.height};
    setFrame(f);
}

core::Size Window::contentSize() const { return {double(width()), double(height())}; }

void Window::setContentSize(core::Size size)
{
    const QSize asked(int(std::lround(size.width)), int(std::lround(size.height)));
    // Without this, a later correction of the corner would bring back the size asked for earlier.
    if (pendingFrameCorner_)
        pendingFrameCorner_->size = asked;
    resize(asked);
}

void Window::setContentMinSize(core::Size size)
{
    setMinimumSize(int(std::lround(size.width)), int(std::lround(size.height)));
}

void Window::setContentMaxSize(core::Size size)
{
    // Qt allows no widget larger than QWIDGETSIZE_MAX, so 20,000,000 becomes 16,777,215.
    auto clampInt = [](double v) { return int(std::min<double>(std::lround(v), QWIDGETSIZE_MAX)); };
    setMaximumSize(clampInt(size.width), clampInt(size.height));
}

void Window::center()
{
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
        QRect g = geometry();
        g.moveCenter(s->availableGeometry().center());
        setGeometry(g);
    }
}

std::string Window::frameDefaultsKey(const std::string& name) { return "Window Frame " + name; }

// Returns whether a saved frame was found and applied, not whether the name was taken. An empty
// name switches autosaving off.
bool Window::setFrameAutosaveName(const std::string& name)
{
    autosaveName_ = name;
    return !name.empty() && setFrameUsingName(name);
}

void Window::saveFrameUsingName(const std::string& name) const
{
    if (!name.empty())
        app::UserDefaults::standard().setString(frameDefaultsKey(name), core::formatRect(frame()));
}

std::optional<core::Rect> Window::savedFrameUsingName(const std::string& name)
{
    const auto text = app::UserDefaults::standard().stringForKey(frameDefaultsKey(name));
    const auto rect = text ? core::parseRect(*text) : std::nullopt;
    if (!rect || rect->size.width <= 0 || rect->size.height <= 0)
        return std::nullopt;
    return rect;
}

bool Window::setFrameUsingName(const std::string& name)
{
    const auto rect = savedFrameUsingName(name);
    if (!rect)
        return false;
    setFrame(*rect);
    return true;
}

// Saves only while visible, so that sizes set during construction, before the window is shown, do
// not replace the saved frame.
void Window::frameChanged()
{
    if (!autosaveName_.empty() && isVisible())
        saveFrameUsingName(autosaveName_);
}

void Window::bringBackFromMinimised()
{
    // Clears the minimised bit alone; a maximised window comes back maximised.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
}

void Window::makeKeyAndOrderFront()
{
    bringBackFromMinimised();
    show();
    raise();
    activateWindow();
    bringToFront(this);
    // Checked after activateWindow(): if the activation has already arrived through changeEvent(),
    // gKey is this window and the callback has run. If it arrives later, changeEvent() finds gKey
    // set and stays quiet. Either way onDidBecomeKey runs once.
    const bool changed = gKey != this;
    gKey = this;
    if (changed && onDidBecomeKey)
        onDidBecomeKey();
}

void Window::orderFront()
{
    bringBackFromMinimised();
    show();
    raise();
    bringToFront(this);
}

void Window::orderOut()
{
    hide();
    if (gKey == this)
        gKey = nullptr;
}

bool Window::isKeyWindow() const { return keyWindow() == this; }

void Window::performClose() { close(); }

void Window::closeEvent(QCloseEvent* e)
{
    // A close hook that closes the window again ends up here, and is accepted without running the
    // hooks a second time.
    if (closing_) {
        e->accept();
        return;
    }
    if (isRunningSheet(*this)) {
        // Cancelled as by its Cancel button; hidden by the window manager it
        // would stay attached, its document refusing every later sheet.
        e->ignore();
        if (QAbstractButton* cancel = effectiveCancelButton(); cancel && cancel->isVisible() && cancel->isEnabled())
            cancel->click();
        // The click may have ended the sheet through the button's own action; ending it here
        // covers a missing button or one that does not.
        if (isRunningSheet(*this))
            endSheet(*this, sheetResponse::cancel);
        return;
    }
    if (onShouldClose && !onShouldClose()) {
        e->ignore();
        return;
    }
    // The hooks must not delete the window directly, since its members are used after they return.
    // The controller hears of the closing before onWillClose does.
    closing_ = true;
    if (controller_)
        controller_->windowWillClose();
    if (onWillClose)
        onWillClose();
    closing_ = false;
    if (gKey == this)
        gKey = nullptr;
    detail::windowDidClose(this);
    e->accept();
}

void Window::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::ActivationChange && isActiveWindow() && gKey != this) {
        gKey = this;
        bringToFront(this);
        if (onDidBecomeKey)
            onDidBecomeKey();
    }
    QWidget::changeEvent(e);
}

void Window::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    // Corrections come before frameChanged(), so the frame saved is the corrected one.
    placePendingFrameCorner();
    fitIntoScreenOnceFramed();
    frameChanged();
}

void Window::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Each showing gets one new chance to be fitted to the screen, and the time is counted from
    // here.
    fitOnFraming_.emplace();
    fitOnFraming_->start();
    watchForFraming();
}

void Window::setVisible(bool visible)
{
    // Done before the base call, so the window first appears where it is meant to be.
    if (visible && !hasPlace() && !isVisible())
        placeAsNew();
    if (visible)
        hasShown_ = true;
    QWidget::setVisible(visible);
}

// A window without a place takes just the size, which leaves its position to placeAsNew() or the
// window manager when it is shown.
void Window::setGeometryKeepingPlace(const QRect& geometry)
{
    if (hasPlace())
        setGeometry(geometry);
    else
        resize(geometry.size());
}

namespace {

// The steps of a cascade, and how many are tried.
constexpr int kCascadeStep = 24;
constexpr int kCascadeSteps = 24;

// The band along the top of a document window that holds its title bar and
// its menu bar, in global coordinates.
QRect titleAndMenuBand(const Window& window)
{
    // With the frame's top at 100, the content's at 130 and a menu bar 25 high, whose
    // geometry().bottom() is 24, the bottom comes to 155. The band covers rows 100 to 154, as the
    // corners of a QRect are inclusive.
    const QRect outer = window.frameGeometry();
    int bottom = window.geometry().top();
    if (const QLayout* layout = window.layout())
        if (const QWidget* bar = layout->menuBar(); bar && bar->isVisible())
            bottom += bar->geometry().bottom() + 1;
    return QRect(outer.topLeft(), QPoint(outer.right(), bottom - 1));
}

} // namespace

// Cascaded from the front-most document window. Its decorations are not known
// before the window manager frames it: the document window's stand for them.
void Window::placeAsNew()
{
    const auto& all = allWindows();
    const auto anchorAt = std::find_if(all.begin(), all.end(), [this](const Window* w) {
        return w != this && w->isVisible() && w->isDocumentWindow();
    });
    if (anchorAt == all.end())
        return; // the window manager places it
    const Window& anchor = **anchorAt;
    const QScreen* screen = anchor.screen() ? anchor.screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    const QSize decorations = anchor.frameGeometry().size() - anchor.geometry().size();
    const QSize outer = size() + decorations;
    const int titleBar = decorationOffset(anchor).y();
    std::vector<QRect> bands;
    for (const Window* w : all)
        if (w != this && w->isVisible() && w->isDocumentWindow())
            bands.push_back(titleAndMenuBand(*w));
    // One step in from the anchor's left edge and one below its band: a left edge of 100 and a
    // band ending at row 154 give (124, 179).
    const QPoint start(anchor.frameGeometry().left() + kCascadeStep, titleAndMenuBand(anchor).bottom() + 1 + kCascadeStep);
    auto cornerAt = [&](int step) {
        QPoint corner = start + QPoint(step * kCascadeStep, step * kCascadeStep);
        // Too far right, the corner is pulled back but not past the left edge. In a room 1920 wide
        // starting at 0, a window 800 wide goes no further than x 1120.
        if (room.isValid() && corner.x() + outer.width() > room.right() + 1)
            corner.setX(std::max(room.left(), room.right() + 1 - outer.width()));
        return corner;
    };
    // A corner counts as taken when a visible window, document or not, has its own less than one
    // step away on both axes.
    auto taken = [&](QPoint corner) {
        return std::any_of(all.begin(), all.end(), [&](const Window* w) {
            if (w == this || !w->isVisible())
                return false;
            const QPoint other = w->frameGeometry().topLeft();
            return std::abs(other.x() - corner.x()) < kCascadeStep && std::abs(other.y() - corner.y()) < kCascadeStep;
        });
    };
    auto coversABand = [&](QPoint corner) {
        const QRect r(corner, outer);
        return std::any_of(bands.begin(), bands.end(), [&](const QRect& band) { return band.intersects(r); });
    };
    // Kept if no step is both free and clear of the bands.
    QPoint chosen = cornerAt(0);
    for (int step = 0; step < kCascadeSteps; ++step) {
        const QPoint corner = cornerAt(step);
        // Its title bar stays on the screen.
        if (room.isValid() && corner.y() + titleBar > room.bottom())
            break;
        if (!taken(corner) && !coversABand(corner)) {
            chosen = corner;
            break;
        }
    }
    setFrame(frameFromQt(QRect(chosen, size())));
}

// Move and resize events make the same checks; the timer covers a framing that brings neither. One
// timer is made, owned by the window, and reused. It stops itself when neither the corner nor the
// fitting is waiting any more.
void Window::watchForFraming()
{
    if (pendingFrameCorner_)
        pendingFrameCorner_->since.start();
    if (!framingWatch_) {
        framingWatch_ = new QTimer(this);
        framingWatch_->setInterval(20);
        QObject::connect(framingWatch_, &QTimer::timeout, this, [this] {
            placePendingFrameCorner();
            fitIntoScreenOnceFramed();
            if (!pendingFrameCorner_ && !fitOnFraming_)
                framingWatch_->stop();
        });
    }
    framingWatch_->start();
}

namespace {
bool isFramed(const QWidget& w)
{
    const QWindow* handle = w.windowHandle();
    return w.testAttribute(Qt::WA_WState_Created) && handle && !handle->frameMargins().isNull();
}
} // namespace

// Before this window is framed, a visible, framed one of the same style stands in for it. With
// none to go by the answer is zero, and the frame is treated as undecorated.
core::Size Window::decorationSize() const
{
    auto decorations = [](const QWidget& w) {
        const QSize d = w.frameGeometry().size() - w.size();
        return core::Size{double(d.width()), double(d.height())};
    };
    if (isFramed(*this))
        return decorations(*this);
    for (const Window* w : allWindows())
        if (w != this && w->style_ == style_ && w->isVisible() && isFramed(*w))
            return decorations(*w);
    return {0, 0};
}

// Computes a frame without moving the window. The decorations are added for the fitting and taken
// off again: content of 800 by 600 with decorations of 8 by 38 is fitted as 808 by 638.
core::Rect Window::frameFittedToScreen(const core::Rect& frame) const
{
    const QRect asked = frameToQt(frame); // the decorated corner, the content's size
    const core::Size d = decorationSize();
    const QSize decorations(int(std::lround(d.width)), int(std::lround(d.height)));
    const QRect outer(asked.topLeft(), asked.size() + decorations);
    const QScreen* on = QGuiApplication::screenAt(outer.center());
    if (!on)
        on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on)
        return frame;
    const QRect fitted = fittedIntoArea(outer, decorations, on->availableGeometry(), minimumSize());
    return frameFromQt(QRect(fitted.topLeft(), fitted.size() - decorations));
}

void Window::fitIntoScreenOnceFramed()
{
    if (!fitOnFraming_ || !isVisible())
        return;
    if (!isFramed(*this)) {
        if (fitOnFraming_->elapsed() > kUnframedCornerLifeMs)
            fitOnFraming_.reset();
        return;
    }
    // Cleared before the geometry changes, because setGeometry() can bring move and resize events
    // that call this method again.
    fitOnFraming_.reset();
    const QScreen* on = screen();
    if (!on)
        return;
    const QRect area = on->availableGeometry();
    const QRect outer = frameGeometry();
    // A window that would fit is left alone, even if part of it lies off the screen.
    if (outer.width() <= area.width() && outer.height() <= area.height())
        return;
    const QSize decorations = outer.size() - size();
    const QRect fitted = fittedIntoArea(outer, decorations, area, minimumSize());
    const QSize content = fitted.size() - decorations;
    // The waiting corner follows the fitted frame; otherwise placePendingFrameCorner() could undo
    // the fitting.
    if (pendingFrameCorner_) {
        pendingFrameCorner_->corner = fitted.topLeft();
        pendingFrameCorner_->size = content;
    }
    setGeometry(QRect(fitted.topLeft() + decorationOffset(*this), content));
}

void Window::placePendingFrameCorner()
{
    if (!pendingFrameCorner_)
        return;
    PendingFrameCorner& pending = *pendingFrameCorner_;
    if (!isVisible() || !pending.since.isValid())
        return;
    const QWindow* handle = windowHandle();
    if (!handle || handle->frameMargins().isNull()) {
        if (pending.since.elapsed() > kUnframedCornerLifeMs)
            pendingFrameCorner_.reset();
        return;
    }
    // The clock starts again at the first sight of the frame, so the shorter limit counts from the
    // framing and not from the showing.
    if (!pending.framed) {
        pending.framed = true;
        pending.since.start();
    } else if (pending.since.elapsed() > kFramedCornerLifeMs) {
        pendingFrameCorner_.reset();
        return;
    }
    // Only the manager's misplacement is undone (the content's corner where the
    // decorated one was asked, along one axis or both, the other as asked): a
    // window the program moved since stays.
    const QPoint content = geometry().topLeft(), outer = frameGeometry().topLeft(), asked = pending.corner;
    // Asked for (100, 100) with decorations of (4, 30), a manager that puts the content there
    // leaves the outer corner at (96, 70). Both axes are then misplaced, and the content is moved
    // to (104, 130).
    const bool xMisplaced = content.x() == asked.x() && outer.x() != asked.x();
    const bool yMisplaced = content.y() == asked.y() && outer.y() != asked.y();
    const bool xKept = xMisplaced || outer.x() == asked.x();
    const bool yKept = yMisplaced || outer.y() == asked.y();
    // The count is tested last, so an attempt is used up only when there is something to correct.
    // It keeps the window from struggling endlessly with a manager that moves it back.
    if ((xMisplaced || yMisplaced) && xKept && yKept && pending.corrections-- > 0) {
        const QSize size = pending.size.boundedTo(maximumSize()).expandedTo(minimumSize());
        setGeometry(QRect(pending.corner + decorationOffset(*this), size));
    }
}

void Window::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    placePendingFrameCorner();
    fitIntoScreenOnceFramed();
    if (onWillResize) {
        const core::Size proposed{double(width()), double(height())};
        const core::Size wanted = onWillResize(proposed);
        // The resize brings another event, which does the notifying and saving for the final size.
        // So onWillResize must settle on whole numbers: a grid of 10 turns 487 into 490 and then
        // leaves 490 alone.
        if (wanted != proposed) {
            resize(int(std::lround(wanted.width)), int(std::lround(wanted.height)));
            return;
        }
    }
    if (onDidResize)
        onDidResize();
    frameChanged();
}

QAbstractButton* Window::effectiveCancelButton() const
{
    // A button set explicitly is returned even when hidden or disabled, so callers check that
    // themselves.
    if (cancelButton_)
        return cancelButton_;
    // None set: a push button titled "Cancel" is the cancel button, as in the
    // platform's own panels.
    for (QPushButton* button : findChildren<QPushButton*>())
        if (button->window() == this && button->text() == QLatin1String(kCancelTitle) && button->isVisible() &&
            button->isEnabled())
            return button;
    return nullptr;
}

bool Window::performKeyEquivalent(const QKeyEvent& event)
{
    // The keypad's Enter carries the keypad modifier and should still press the default button.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier)
        return false;
    auto press = [](QAbstractButton* button) {
        if (!button || !button->isVisible() || !button->isEnabled())
            return false;
        button->click();
        return true;
    };
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        for (QPushButton* button : findChildren<QPushButton*>())
            if (button->isDefault() && button->window() == this && press(button))
                return true;
        return false;
    case Qt::Key_Escape:
        return press(effectiveCancelButton());
    default:
        return false;
    }
}

void Window::keyPressEvent(QKeyEvent* e)
{
    if (performKeyEquivalent(*e)) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

void Window::mousePressEvent(QMouseEvent* e)
{
    if (movableByBackground_ && e->button() == Qt::LeftButton) {
        pendingFrameCorner_.reset(); // the user places the window now
        // The offset is the pointer's distance from the window's corner and stays fixed during the
        // drag. Pressed at (500, 400) with the window at (450, 380) it is (50, 20), so a pointer
        // at (510, 400) moves the window to (460, 380).
        dragOffset_ = e->globalPosition().toPoint() - pos();
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

void Window::mouseMoveEvent(QMouseEvent* e)
{
    if (movableByBackground_ && (e->buttons() & Qt::LeftButton)) {
        move(e->globalPosition().toPoint() - dragOffset_);
        e->accept();
        return;
    }
    QWidget::mouseMoveEvent(e);
}

// Falls back to the window itself when nothing in it has the focus, or when no responder is found
// for the widget that has.
Responder* Window::firstResponder() const
{
    if (QWidget* f = focusWidget(); f && f != this)
        if (Responder* r = responderOfWidget(f))
            return r;
    return const_cast<Window*>(this);
}

bool Window::makeFirstResponder(Responder* responder)
{
    Responder* current = firstResponder();
    if (responder == current)
        return true;
    // The current responder can refuse, and it is asked before the new one hears anything.
    if (current != this && !current->resignFirstResponder())
        return false;
    if (!responder || responder == this) {
        if (QWidget* f = focusWidget())
            f->clearFocus();
        return true;
    }
    auto* widget = dynamic_cast<QWidget*>(responder);
    if (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder())
        return false;
    // A responder that is not a widget can accept, but no focus moves, so firstResponder() goes on
    // answering from the focus widget.
    if (widget) {
        if (widget->focusPolicy() == Qt::NoFocus)
            widget->setFocusPolicy(Qt::ClickFocus);
        widget->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

Responder* Window::nextResponder() const
{
    if (controller_)
        return controller_;
    return Responder::nextResponder();
}

// Qt's active window wins. gKey answers when that is some other kind of widget or there is none,
// and then only if it is still visible.
Window* Window::keyWindow()
{
    if (auto* active = dynamic_cast<Window*>(QApplication::activeWindow()))
        return active;
    return (gKey && gKey->isVisible()) ? gKey : nullptr;
}

// Returns a copy, so a caller can go through it while windows are reordered or closed. Hidden
// windows are included.
std::vector<Window*> Window::orderedWindows() { return allWindows(); }

// Returns true only if the hint was added here. Nothing changes when the window already has it or
// when no other floating window is showing.
bool Window::raiseAboveFloatingWindows(QWidget& window)
{
    if (window.windowFlags() & Qt::WindowStaysOnTopHint)
        return false;
    const auto& all = allWindows();
    const bool floatingShown = std::any_of(all.begin(), all.end(), [&](const Window* w) {
        return w != &window && w->level() == Level::floating && w->isVisible();
    });
    if (!floatingShown)
        return false;
    const bool visible = window.isVisible();
    window.setWindowFlag(Qt::WindowStaysOnTopHint, true); // hides a shown window
    if (visible)
        window.show();
    return true;
}

} // namespace korvo::ui
