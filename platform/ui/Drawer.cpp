#include "platform/ui/Drawer.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvo::ui {

Drawer::Drawer(Window& parent, Edge edge, core::Size contentSize) : parent_(&parent), edge_(edge), size_(contentSize)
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
        QRect g = parent_->geometry();
        if (edge_ == Edge::left)
            g.setLeft(g.left() - (now - old));
        else
            g.setWidth(g.width() + (now - old));
        parent_->setGeometry(g);
    }
}

void Drawer::setMinContentSize(core::Size size) { min_ = size; }
void Drawer::setMaxContentSize(core::Size size) { max_ = size; }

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
    frame_->setFixedWidth(w);
    frame_->show();
    // The window grows on the drawer's side; its content keeps its size.
    if (edge_ == Edge::left)
        g.setLeft(g.left() - w);
    else
        g.setWidth(g.width() + w);
    parent_->setGeometry(g);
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
    QRect g = parent_->geometry();
    if (edge_ == Edge::left)
        g.setLeft(g.left() + w);
    else
        g.setWidth(g.width() - w);
    parent_->setGeometry(g);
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
