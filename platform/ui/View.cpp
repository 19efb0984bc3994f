/*
 * Turns Qt's widget events into calls on overridable hooks, converting positions between Qt's
 * top-left coordinates and the view's own. Size changes from the frame setters and from Qt's
 * resize events meet in followSizeChange(), which compares with laidOutSize_, places the subviews
 * and then posts the notification. Some handlers rely on state left by an earlier event: the click
 * count of the last press, a key press to swallow, and the drag operation last answered, without
 * which a drop is refused. The autoresize functions hold the arithmetic alone and touch no view.
 */
#include "platform/ui/View.h"

#include "platform/ui/DragSession.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Graphics.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Window.h"

#include <QDropEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace korvo::ui {

View::View(QWidget* parent) : QWidget(parent), laidOutSize_(size()) {}

View::View(const core::Rect& frame, QWidget* parent) : QWidget(parent), laidOutSize_(size()) { setFrame(frame); }

View::~View() = default;

core::Rect View::bounds() const { return {{0, 0}, {double(width()), double(height())}}; }

namespace {
const View* parentView(const QWidget* w) { return dynamic_cast<const View*>(w->parentWidget()); }
int rounded(double v) { return int(std::lround(v)); }
} // namespace

// Computed from the widget's geometry on each call, so under a y-up parent the origin changes with
// the parent's height even if the child stays put in Qt's terms. With a parent 100 high, a child
// at Qt y 10 and 30 high has frame y 60.
core::Rect View::frame() const
{
    const QRect g = geometry();
    const core::Rect r{{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}};
    const View* p = parentView(this);
    return (p && !p->isFlipped()) ? flipRect(r, p->height()) : r;
}

// A visible widget gets its resize event inside setGeometry(), so followSizeChange() then finds
// nothing left to do. For a hidden one Qt holds the event back until it is shown, and the call
// here places the subviews now.
void View::setFrame(const core::Rect& frame)
{
    const View* p = parentView(this);
    const core::Rect r = (p && !p->isFlipped()) ? flipRect(frame, p->height()) : frame;
    setGeometry(rounded(r.origin.x), rounded(r.origin.y), rounded(r.size.width), rounded(r.size.height));
    followSizeChange();
}

void View::setFrameOrigin(core::Point origin) { setFrame({origin, frame().size}); }

void View::setFrameSize(core::Size size)
{
    // In a y-up parent 200 high, a child at Qt y 50 with height 40 has frame y 110. Given height
    // 60 it keeps that y, so its Qt y becomes 200 - 110 - 60 = 30 and its lower edge stays at Qt y
    // 90.
    core::Rect f = frame();
    const View* p = parentView(this);
    if (p && !p->isFlipped()) { // keep the bottom edge, as y-up frames do
        f.size = size;
        setFrame(f);
    } else {
        resize(rounded(size.width), rounded(size.height));
        followSizeChange();
    }
}

core::Point View::fromWidgetPoint(const QPointF& p) const
{
    const core::Point q = fromQt(p);
    return isFlipped() ? q : flipPoint(q, height());
}

QPointF View::toWidgetPoint(core::Point p) const { return toQt(isFlipped() ? p : flipPoint(p, height())); }

core::Rect View::fromWidgetRect(const QRectF& r) const
{
    const core::Rect q = fromQt(r);
    return isFlipped() ? q : flipRect(q, height());
}

QRectF View::toWidgetRect(const core::Rect& r) const { return toQt(isFlipped() ? r : flipRect(r, height())); }

core::Point View::convertPoint(core::Point p, const View* from) const
{
    // Going through global coordinates lets the two views differ in flipping or be in different
    // windows. With neither a source view nor a Window above, p is taken as global already.
    QPointF global;
    if (from)
        global = from->mapToGlobal(from->toWidgetPoint(p));
    else // window coordinates: y up from the bottom of the top-level widget
        global = window() ? QPointF(window()->mapToGlobal(toQt(flipPoint(p, window()->height()))))
                          : QPointF(p.x, p.y);
    return fromWidgetPoint(mapFromGlobal(global));
}

void View::setNeedsDisplay(bool needed)
{
    if (needed)
        update();
}

void View::setNeedsDisplayInRect(const core::Rect& r)
{
    const QRectF q = toWidgetRect(r);
    // Rounded outward, so partly covered pixels are repainted too: an extent from 10.4 to 20.6
    // becomes 10 to 21.
    update(q.toAlignedRect());
}

// Tests the exact region, not its bounding rectangle, so a rectangle between two separate dirty
// patches answers false. Outside a paint event the test is against the whole widget.
bool View::needsToDrawRect(const core::Rect& r) const
{
    const QRect q = toWidgetRect(r).toAlignedRect();
    if (!paintRegion_)
        return rect().intersects(q);
    return paintRegion_->intersects(q);
}

Window* View::window() const { return dynamic_cast<Window*>(QWidget::window()); }

Responder* View::nextResponder() const
{
    if (Responder* next = Responder::nextResponder())
        return next;
    return parentWidget() ? responderOfWidget(parentWidget()) : nullptr;
}

void View::registerForDraggedTypes(std::vector<std::string> types)
{
    for (auto& t : types)
        if (std::find(draggedTypes_.begin(), draggedTypes_.end(), t) == draggedTypes_.end())
            draggedTypes_.push_back(std::move(t));
    setAcceptDrops(!draggedTypes_.empty());
}

void View::unregisterDraggedTypes()
{
    draggedTypes_.clear();
    setAcceptDrops(false);
}

void View::drawRect(Graphics&, const core::Rect&) {}

bool View::event(QEvent* e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        // A modifier key alone is no key equivalent.
        static const int modifierKeys[] = {Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt,     Qt::Key_Meta,
                                           Qt::Key_Super_L, Qt::Key_Super_R, Qt::Key_AltGr, Qt::Key_CapsLock};
        const bool modifierOnly = std::find(std::begin(modifierKeys), std::end(modifierKeys), k->key())
                                  != std::end(modifierKeys);
        if (!modifierOnly && performKeyEquivalent(KeyEvent::fromQt(*k))) {
            // Taken: the key press that follows comes here instead of to a
            // shortcut, and is dropped.
            swallowKeyPress_ = true;
            e->accept();
            return true;
        }
    }
    return QWidget::event(e);
}

void View::paintEvent(QPaintEvent* e)
{
    QPainter painter(this);
    Graphics g(painter, height(), isFlipped());
    const QRegion region = e->region();
    // Points at a local, so it must be cleared before this method returns, or needsToDrawRect()
    // would read a dead region.
    paintRegion_ = &region;
    drawRect(g, fromWidgetRect(e->rect()));
    paintRegion_ = nullptr;
}

void View::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    followSizeChange();
}

// laidOutSize_ moves on before any subview is touched, so a nested call or a late resize event
// compares equal and no change is applied twice. It moves on with autoresizing off too, so
// switching that on later replays nothing. Observers are told once the subviews are in place.
void View::followSizeChange()
{
    const QSize old = laidOutSize_;
    laidOutSize_ = size();
    if (autoresizesSubviews_ && old.isValid() && old != size())
        resizeSubviews(old);
    if (postsFrameChanges_ && old != size())
        app::NotificationCenter::defaultCenter().post(frameDidChangeNotification, static_cast<const View*>(this));
}

// With delta 30 and the low margin and the size flexible, each of the two takes 15 and the high
// margin 0.
autoresize::AxisChange autoresize::axisChange(double delta, bool flexibleLow, bool flexibleSize, bool flexibleHigh)
{
    AxisChange c;
    const int n = int(flexibleLow) + int(flexibleSize) + int(flexibleHigh);
    if (n == 0) {
        c.high = delta;
        return c;
    }
    const double part = delta / n;
    if (flexibleLow)
        c.low = part;
    if (flexibleSize)
        c.size = part;
    if (flexibleHigh)
        c.high = part;
    return c;
}

core::Rect autoresize::resizedFrame(core::Rect frame, double dw, double dh, std::uint32_t mask)
{
    const AxisChange x = axisChange(dw, mask & minXMargin, mask & width, mask & maxXMargin);
    const AxisChange y = axisChange(dh, mask & minYMargin, mask & height, mask & maxYMargin);
    frame.origin.x += x.low;
    frame.size.width += x.size;
    frame.origin.y += y.low;
    frame.size.height += y.size;
    return frame;
}

// Works on the children's Qt geometry, so flipping matters for y alone. Take a y-up view growing
// from 100 to 130 and a child at top 10, height 20, with only width in its mask: the bottom margin
// stays 70 and the top takes the whole 30, becoming 40.
void View::resizeSubviews(QSize oldSize)
{
    const double dw = width() - oldSize.width(), dh = height() - oldSize.height();
    if (dw == 0 && dh == 0)
        return;
    auto share = [](double delta, double& low, double& size, double& high, bool fLow, bool fSize, bool fHigh) {
        const autoresize::AxisChange c = autoresize::axisChange(delta, fLow, fSize, fHigh);
        low += c.low;
        size += c.size;
        high += c.high;
    };
    for (QObject* o : children()) {
        auto* child = dynamic_cast<View*>(o);
        if (!child || child->autoresizingMask_ == autoresize::none)
            continue;
        const std::uint32_t m = child->autoresizingMask_;
        const QRect g = child->geometry();
        double left = g.x(), w = g.width(), right = oldSize.width() - (g.x() + g.width());
        share(dw, left, w, right, m & autoresize::minXMargin, m & autoresize::width, m & autoresize::maxXMargin);
        double top = g.y(), h = g.height(), bottom = oldSize.height() - (g.y() + g.height());
        // The low y edge is the top in a flipped view and the bottom otherwise.
        if (isFlipped())
            share(dh, top, h, bottom, m & autoresize::minYMargin, m & autoresize::height, m & autoresize::maxYMargin);
        else
            share(dh, bottom, h, top, m & autoresize::minYMargin, m & autoresize::height, m & autoresize::maxYMargin);
        // A shrinking parent can take more from a flexible size than there is, hence the floor of
        // 0.
        child->setGeometry(rounded(left), rounded(top), std::max(0, rounded(w)), std::max(0, rounded(h)));
        // A hidden child gets no resize event yet, so its own subviews are placed from here, and
        // theirs in turn.
        child->followSizeChange();
    }
}

MouseEvent View::mouseEvent(const QMouseEvent& e, int clickCount) const
{
    MouseEvent m;
    m.location = fromWidgetPoint(e.position());
    m.screenLocation = fromQt(e.globalPosition());
    m.clickCount = clickCount;
    m.modifierFlags = modifierFlagsFromQt(e.modifiers());
    m.button = e.button() == Qt::LeftButton    ? MouseEvent::Button::left
               : e.button() == Qt::RightButton ? MouseEvent::Button::right
                                               : MouseEvent::Button::other;
    if (e.type() == QEvent::MouseMove)
        m.button = (e.buttons() & Qt::LeftButton) ? MouseEvent::Button::left : MouseEvent::Button::other;
    return m;
}

// The count set here is reported by the drags and the release that follow. Qt sends a double click
// in place of the second press, so that handler sets 2.
void View::mousePressEvent(QMouseEvent* e)
{
    clickCount_ = 1;
    if (e->button() == Qt::RightButton)
        rightMouseDown(mouseEvent(*e, 1));
    else
        mouseDown(mouseEvent(*e, 1));
}

void View::mouseDoubleClickEvent(QMouseEvent* e)
{
    clickCount_ = 2;
    if (e->button() == Qt::LeftButton)
        mouseDown(mouseEvent(*e, 2));
}

void View::mouseMoveEvent(QMouseEvent* e)
{
    if (e->buttons() & Qt::LeftButton)
        mouseDragged(mouseEvent(*e, clickCount_));
    else
        mouseMoved(mouseEvent(*e, 0));
}

void View::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        mouseUp(mouseEvent(*e, clickCount_));
}

// The base keyDown() sets keyPassed_, so an override that does not call the base has taken the
// key. A passed key is ignored here, which makes Qt offer it to the parent widget.
void View::keyPressEvent(QKeyEvent* e)
{
    if (swallowKeyPress_) {
        swallowKeyPress_ = false;
        e->accept();
        return;
    }
    keyPassed_ = false;
    keyDown(KeyEvent::fromQt(*e));
    if (keyPassed_)
        e->ignore();
}

void View::keyDown(const KeyEvent&) { keyPassed_ = true; }

void View::keyReleaseEvent(QKeyEvent* e) { keyUp(KeyEvent::fromQt(*e)); }

bool View::acceptsDrop(const Pasteboard& pb) const { return pb.availableType(draggedTypes_).has_value(); }

// The result points at pb, so pb must outlive it. Source and mask fall back to Qt's own values
// when the detail functions report none.
DraggingInfo View::draggingInfo(const QDropEvent& e, const Pasteboard& pb) const
{
    DraggingInfo info;
    info.pasteboard = &pb;
    info.location = fromWidgetPoint(e.position());
    info.source = detail::currentDragSource() ? detail::currentDragSource() : e.source();
    info.sourceOperationMask = detail::currentDragMask().value_or(maskFromQtActions(e.possibleActions()));
    return info;
}

void View::dragEnterEvent(QDragEnterEvent* e)
{
    const Pasteboard pb(*e->mimeData());
    if (!acceptsDrop(pb)) {
        e->ignore();
        return;
    }
    lastDragOperation_ = draggingEntered(draggingInfo(*e, pb));
    e->setDropAction(lastDragOperation_ ? qtActionFromOperation(lastDragOperation_) : Qt::IgnoreAction);
    // Accepted even when the answer was none: Qt sends the moves only to a widget that accepted
    // the enter, and draggingUpdated() may still allow the drop.
    e->accept();
}

void View::dragMoveEvent(QDragMoveEvent* e)
{
    const Pasteboard pb(*e->mimeData());
    // The base draggingUpdated() returns lastDragOperation_, so a view that overrides just
    // draggingEntered() keeps its first answer during the drag.
    lastDragOperation_ = draggingUpdated(draggingInfo(*e, pb));
    if (lastDragOperation_) {
        e->setDropAction(qtActionFromOperation(lastDragOperation_));
        e->accept();
    } else {
        e->setDropAction(Qt::IgnoreAction);
        e->ignore();
    }
}

void View::dragLeaveEvent(QDragLeaveEvent*)
{
    const Pasteboard pb;
    DraggingInfo info;
    info.pasteboard = &pb;
    draggingExited(info);
    lastDragOperation_ = drag::none;
}

void View::dropEvent(QDropEvent* e)
{
    const Pasteboard pb(*e->mimeData());
    const DraggingInfo info = draggingInfo(*e, pb);
    // A last answer of none refuses the drop before a hook is asked, and a false from one hook
    // stops those after it. The performed operation is already recorded when
    // concludeDragOperation() runs.
    if (lastDragOperation_ && prepareForDragOperation(info) && performDragOperation(info)) {
        e->setDropAction(qtActionFromOperation(lastDragOperation_));
        e->accept();
        detail::setPerformedOperation(lastDragOperation_);
        concludeDragOperation(info);
    } else {
        e->setDropAction(Qt::IgnoreAction);
        e->ignore();
    }
    lastDragOperation_ = drag::none;
}

} // namespace korvo::ui
