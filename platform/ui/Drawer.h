#pragma once
// Drawers: a side panel attached to the left or right edge of a window. When
// it opens, the window grows by the drawer's width on that side, so that the
// window's own content keeps its place and size; when it closes the window
// shrinks back. A drawer opens on its preferred edge when the screen has room
// for it there, else on the other edge when that has room; when neither has,
// it opens on the preferred edge and the window moves so that the drawer
// stays on the screen. A window too wide for its screen with the drawer
// beside it gives up width of its content while the drawer is open (and gets
// it back when it closes). The hooks run around each change; the state goes
// through opening and closing while they run.
//
// Threads. Main thread.

#include "platform/core/Geometry.h"

#include <QPointer>

#include <functional>

class QFrame;
class QRect;

namespace korvo::ui {

class View;
class Window;

class Drawer {
public:
    enum class Edge { left, right };
    enum class State { closed, opening, open, closing };

    Drawer(Window& parent, Edge edge, core::Size contentSize);
    ~Drawer();
    Drawer(const Drawer&) = delete;
    Drawer& operator=(const Drawer&) = delete;

    Window* parentWindow() const { return parent_; }
    Edge preferredEdge() const { return preferred_; }
    // The edge the drawer is on while open (the preferred edge while closed).
    Edge edge() const { return edge_; }
    State state() const { return state_; }
    // What the drawer adds to its window's width while open (0 while closed):
    // the window's own frame is the window's without it.
    double openWidth() const;

    // The view inside the drawer (the drawer's container owns it).
    View* contentView() const { return content_; }
    void setContentView(View* view);

    core::Size contentSize() const { return size_; }
    void setContentSize(core::Size size); // clamped to the minimum and maximum
    void setMinContentSize(core::Size size);
    void setMaxContentSize(core::Size size);
    core::Size minContentSize() const { return min_; }
    core::Size maxContentSize() const { return max_; }

    void open();
    void close();
    void toggle();

    std::function<bool()> shouldOpen;  // may refuse
    std::function<void()> onWillOpen;
    std::function<void()> onDidOpen;
    std::function<void()> onWillClose;
    std::function<void()> onDidClose;

private:
    double clampedWidth(double w) const;
    void placeOn(Edge edge);
    void resizeWindow(const QRect& geometry);
    QRect fittedOnScreen(QRect geometry);

    QPointer<Window> parent_;
    Edge preferred_;
    Edge edge_;
    State state_ = State::closed;
    core::Size size_;
    core::Size min_{0, 0};
    core::Size max_{1e6, 1e6};
    QPointer<QFrame> frame_;
    View* content_ = nullptr;
    int narrowed_ = 0; // content width the open drawer took from the window
};

} // namespace korvo::ui
