#include "platform/ui/Drawer.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvo::ui {

Drawer::Drawer(Window& parent, Edge edge, core::Size contentSize)
    : parent_(&parent), preferred_(edge), edge_(edge), size_(contentSize)
{
    frame_ = new QFrame(&parent);
    frame_->setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(frame_);
    layout->setContentsMargins(4, 4, 4, 4);
    frame_->hide();
    if (edge == Edge::left)
        parent.row_->insertWidget(0, frame_);
    else
        parent.row_->addWidget(frame_);
    setContentView(new View);
}

// Gives the window a new geometry. A decorated corner that the window still
// keeps for the window manager's framing moves with it, so that the window
// does not put its old frame back.
void Drawer::resizeWindow(const QRect& geometry)
{
    if (auto& pending = parent_->pendingFrameCorner_) {
        pending->corner += geometry.topLeft() - parent_->geometry().topLeft();
        pending->size = geometry.size();
    }
    parent_->setGeometryKeepingPlace(geometry);
}

// A window that, with its drawer, would be wider than its screen gives up
// width of its own content, as much as is missing and its minimum allows, and
// moves onto the screen, so that the drawer can be reached; the width taken is
// given back when the drawer closes.
QRect Drawer::fittedOnScreen(QRect g)
{
    const QScreen* screen = parent_->screen() ? parent_->screen() : QGuiApplication::primaryScreen();
    if (!screen || !parent_->isVisible())
        return g;
    const QRect room = screen->availableGeometry();
    const QRect outer = parent_->frameGeometry();
    const QRect inner = parent_->geometry();
    const int frameLeft = inner.left() - outer.left();
    const int frameWidth = outer.width() - inner.width();
    const int excess = g.width() + frameWidth - room.width();
    if (excess > 0) {
        const int least = std::max(parent_->minimumWidth(), parent_->minimumSizeHint().width());
        const int narrow = std::min(excess, std::max(0, g.width() - least));
        if (edge_ == Edge::left)
            g.setLeft(g.left() + narrow);
        else
            g.setWidth(g.width() - narrow);
        narrowed_ += narrow;
        int dx = 0;
        if (g.left() - frameLeft + g.width() + frameWidth - 1 > room.right())
            dx = room.right() - (g.left() - frameLeft + g.width() + frameWidth - 1);
        if (g.left() - frameLeft + dx < room.left())
            dx = room.left() - (g.left() - frameLeft);
        g.translate(dx, 0);
    }
    return g;
}

// Puts the drawer's container at that end of the window's row.
void Drawer::placeOn(Edge edge)
{
    edge_ = edge;
    parent_->row_->removeWidget(frame_);
    if (edge == Edge::left)
        parent_->row_->insertWidget(0, frame_);
    else
        parent_->row_->addWidget(frame_);
}

Drawer::~Drawer()
{
    if (frame_)
        delete frame_.data();
}

void Drawer::setContentView(View* view)
{
    if (!frame_ || !view || view == content_)
        return;
    if (content_) {
        frame_->layout()->removeWidget(content_);
        delete content_;
    }
    content_ = view;
    view->setParent(frame_);
    frame_->layout()->addWidget(view);
}

double Drawer::clampedWidth(double w) const { return std::clamp(w, min_.width, std::max(min_.width, max_.width)); }

void Drawer::setContentSize(core::Size size)
{
    size_ = {clampedWidth(size.width), size.height};
    if (state_ == State::open && frame_ && parent_) {
        const int old = frame_->width();
        const int now = int(std::lround(size_.width));
        frame_->setFixedWidth(now);
        // A narrower drawer first gives the content back what it took.
        int grow = now - old;
        if (grow < 0 && narrowed_ > 0) {
            const int back = std::min(narrowed_, -grow);
            narrowed_ -= back;
            grow += back;
        }
        QRect g = parent_->geometry();
        if (edge_ == Edge::left)
            g.setLeft(g.left() - grow);
        else
            g.setWidth(g.width() + grow);
        resizeWindow(fittedOnScreen(g));
    }
}

void Drawer::setMinContentSize(core::Size size) { min_ = size; }
void Drawer::setMaxContentSize(core::Size size) { max_ = size; }

double Drawer::openWidth() const
{
    return state_ == State::open && frame_ ? double(frame_->width()) : 0.0;
}

void Drawer::open()
{
    if (!parent_ || !frame_ || state_ == State::open || state_ == State::opening)
        return;
    if (shouldOpen && !shouldOpen())
        return;
    state_ = State::opening;
    if (onWillOpen)
        onWillOpen();
    const int w = int(std::lround(clampedWidth(size_.width)));
    QRect g = parent_->geometry();
    // The side with room on the window's screen: the preferred one, else the
    // other one; with room on neither, the preferred side, and the window
    // moves (no further than the screen's other edge) to keep it reachable.
    Edge side = preferred_;
    int shift = 0;
    const QScreen* screen = parent_->screen() ? parent_->screen() : QGuiApplication::primaryScreen();
    if (screen && parent_->isVisible()) {
        const QRect room = screen->availableGeometry();
        const QRect outer = parent_->frameGeometry();
        const bool roomLeft = outer.left() - w >= room.left();
        const bool roomRight = outer.right() + w <= room.right();
        if (preferred_ == Edge::right && !roomRight && roomLeft)
            side = Edge::left;
        else if (preferred_ == Edge::left && !roomLeft && roomRight)
            side = Edge::right;
        else if (side == Edge::right && !roomRight)
            shift = -std::min(outer.right() + w - room.right(), std::max(0, outer.left() - room.left()));
        else if (side == Edge::left && !roomLeft)
            shift = std::min(room.left() - (outer.left() - w), std::max(0, room.right() - outer.right()));
    }
    if (side != edge_)
        placeOn(side);
    frame_->setFixedWidth(w);
    frame_->show();
    // The window grows on the drawer's side; its content keeps its size.
    if (edge_ == Edge::left)
        g.setLeft(g.left() - w);
    else
        g.setWidth(g.width() + w);
    narrowed_ = 0;
    resizeWindow(fittedOnScreen(g.translated(shift, 0)));
    if (parent_->layout())
        parent_->layout()->activate();
    state_ = State::open;
    if (onDidOpen)
        onDidOpen();
}

void Drawer::close()
{
    if (!parent_ || !frame_ || state_ == State::closed || state_ == State::closing)
        return;
    state_ = State::closing;
    if (onWillClose)
        onWillClose();
    const int w = frame_->width();
    frame_->hide();
    // The window's minimum loses the drawer's width before the window
    // shrinks: held at its minimum with the drawer, it kept that width.
    if (parent_->layout())
        parent_->layout()->activate();
    QRect g = parent_->geometry();
    if (edge_ == Edge::left)
        g.setLeft(g.left() + w);
    else
        g.setWidth(g.width() - w);
    // The content keeps its place and gets back, on its far side, the width
    // the drawer took.
    g.setWidth(g.width() + narrowed_);
    narrowed_ = 0;
    resizeWindow(g);
    if (edge_ != preferred_)
        placeOn(preferred_);
    if (parent_->layout())
        parent_->layout()->activate();
    state_ = State::closed;
    if (onDidClose)
        onDidClose();
}

void Drawer::toggle()
{
    if (state_ == State::open || state_ == State::opening)
        close();
    else
        open();
}

} // namespace korvo::ui
