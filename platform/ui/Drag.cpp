#include "platform/ui/Drag.h"

#include "platform/ui/DragSession.h"

#include <QApplication>
#include <QDropEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>

#include <cmath>

namespace korvo::ui {

Qt::DropActions qtActionsFromMask(DragOperation mask)
{
    Qt::DropActions a;
    if (mask & drag::copy)
        a |= Qt::CopyAction;
    if (mask & (drag::move | drag::generic))
        a |= Qt::MoveAction;
    if (mask & drag::link)
        a |= Qt::LinkAction;
    return a;
}

DragOperation maskFromQtActions(Qt::DropActions actions)
{
    DragOperation m = drag::none;
    if (actions & Qt::CopyAction)
        m |= drag::copy;
    if (actions & Qt::MoveAction)
        m |= drag::move | drag::generic;
    if (actions & Qt::LinkAction)
        m |= drag::link;
    return m;
}

Qt::DropAction qtActionFromOperation(DragOperation op)
{
    if (op & drag::copy)
        return Qt::CopyAction;
    if (op & (drag::move | drag::generic))
        return Qt::MoveAction;
    if (op & drag::link)
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

DragOperation operationFromQtAction(Qt::DropAction action)
{
    switch (action) {
    case Qt::CopyAction: return drag::copy;
    case Qt::MoveAction: return drag::move;
    case Qt::LinkAction: return drag::link;
    default: return drag::none;
    }
}

namespace {

struct DragState {
    bool running = false;
    DragOperation mask = drag::none;
    DragOperation performed = drag::none;
    QPointer<QObject> source;
};
DragState gDrag;

// Follows the pointer for one drag and talks to the widgets under it.
class DragTracker : public QObject {
public:
    DragTracker(QEventLoop& loop, const QMimeData& data, Qt::DropActions actions, QWidget* image,
                core::Point imageOffset)
        : loop_(loop), data_(data), actions_(actions), image_(image), imageOffset_(imageOffset)
    {
    }

    DragOperation result() const { return result_; }

    // Takes the pointer for the drag from the widget it started in.
    void grabPointer(QWidget* source)
    {
        grabbed_ = source;
        source->grabMouse();
    }
    // Gives the pointer back and hides the image (once; again does nothing).
    void releasePointer()
    {
        if (image_)
            image_->hide();
        if (grabbed_)
            grabbed_->releaseMouse();
        grabbed_ = nullptr;
    }

    void moveTo(QPointF global, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
    {
        if (image_) {
            image_->move(QPoint(int(std::lround(global.x() + imageOffset_.x)),
                                int(std::lround(global.y() + imageOffset_.y))));
            image_->show();
        }
        QWidget* site = dropSite(QApplication::widgetAt(global.toPoint()));
        if (site != over_) {
            leave();
            over_ = site;
            if (site) {
                QDragEnterEvent enter(site->mapFromGlobal(global).toPoint(), actions_, &data_, buttons, mods);
                deliver(site, enter);
                accepted_ = enter.isAccepted();
                action_ = accepted_ ? enter.dropAction() : Qt::IgnoreAction;
            }
        }
        if (over_ && accepted_) {
            QDragMoveEvent move(over_->mapFromGlobal(global).toPoint(), actions_, &data_, buttons, mods);
            move.setDropAction(action_);
            deliver(over_, move);
            action_ = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
        }
    }

    void drop(QPointF global, Qt::KeyboardModifiers mods)
    {
        if (finished_)
            return;
        moveTo(global, Qt::LeftButton, mods);
        // What the drop does may run a modal session (a sheet asking for the
        // name of what was dropped): the pointer is the user's again, and the
        // image gone, before it is delivered.
        finished_ = true;
        releasePointer();
        if (over_ && accepted_ && action_ != Qt::IgnoreAction) {
            QDropEvent drop(over_->mapFromGlobal(global), actions_, &data_, Qt::NoButton, mods);
            drop.setDropAction(action_);
            deliver(over_, drop);
            if (drop.isAccepted())
                result_ = gDrag.performed ? gDrag.performed : operationFromQtAction(drop.dropAction());
        } else {
            leave();
        }
        over_ = nullptr;
        finish();
    }

    void cancel()
    {
        if (finished_)
            return;
        leave();
        finish();
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* e) override
    {
        if (finished_ || !receiver->isWidgetType())
            return false;
        switch (e->type()) {
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            moveTo(m->globalPosition(), m->buttons(), m->modifiers());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(e);
            drop(m->globalPosition(), m->modifiers());
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: return true;
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
                cancel();
                return true;
            }
            return false;
        default: return false;
        }
    }

private:
    // Once the drag has ended, events that still arrive before the loop
    // returns (a test tool or a nested event loop delivering a queued move)
    // are not taken as the pointer moving over a destination again.
    void finish()
    {
        finished_ = true;
        loop_.quit();
    }

    // Through the application, so that the widget's event filters see it: a
    // scroll area's viewport (an outline view's rows) handles drags in one.
    // The application sends a move, a drop or a leave to the widget that
    // took the last enter, which is the one this drag entered.
    static void deliver(QWidget* w, QEvent& e) { QCoreApplication::sendEvent(w, &e); }

    static QWidget* dropSite(QWidget* w)
    {
        for (; w; w = w->parentWidget()) {
            if (w->acceptDrops())
                return w;
            if (w->isWindow())
                break;
        }
        return nullptr;
    }

    void leave()
    {
        if (over_ && accepted_) {
            QDragLeaveEvent leave;
            deliver(over_, leave);
        }
        over_ = nullptr;
        accepted_ = false;
        action_ = Qt::IgnoreAction;
    }

    QEventLoop& loop_;
    const QMimeData& data_;
    Qt::DropActions actions_;
    QWidget* image_;
    core::Point imageOffset_;
    QPointer<QWidget> over_;
    QPointer<QWidget> grabbed_;
    bool accepted_ = false;
    Qt::DropAction action_ = Qt::IgnoreAction;
    DragOperation result_ = drag::none;
    bool finished_ = false;
};

} // namespace

namespace detail {
std::optional<DragOperation> currentDragMask()
{
    if (!gDrag.running)
        return std::nullopt;
    return gDrag.mask;
}
QObject* currentDragSource() { return gDrag.running ? gDrag.source.data() : nullptr; }
void setPerformedOperation(DragOperation op) { gDrag.performed = op; }
} // namespace detail

bool isDragging() { return gDrag.running; }

DragOperation runDrag(QWidget* source, const Pasteboard& pasteboard, DragOperation sourceMask, const QPixmap& image,
                      core::Point imageOffset)
{
    if (gDrag.running || sourceMask == drag::none)
        return drag::none;
    gDrag = DragState{true, sourceMask, drag::none, source};
    const std::unique_ptr<QMimeData> data = pasteboard.mimeData();

    std::unique_ptr<QLabel> imageWindow;
    if (!image.isNull()) {
        imageWindow = std::make_unique<QLabel>(
            nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
        imageWindow->setAttribute(Qt::WA_TransparentForMouseEvents);
        imageWindow->setAttribute(Qt::WA_TranslucentBackground);
        imageWindow->setPixmap(image);
        imageWindow->resize(image.size() / image.devicePixelRatio());
    }

    QEventLoop loop;
    DragTracker tracker(loop, *data, qtActionsFromMask(sourceMask), imageWindow.get(), imageOffset);
    qApp->installEventFilter(&tracker);
    if (source && source->isVisible())
        tracker.grabPointer(source);
    loop.exec();
    tracker.releasePointer();
    qApp->removeEventFilter(&tracker);
    gDrag = DragState{};
    return tracker.result();
}

} // namespace korvo::ui
