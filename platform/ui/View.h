#pragma once
// Views: QWidgets that draw in their own coordinates, flipped (origin at the
// top left, y down) or not (origin at the bottom left, y up), and receive
// mouse, key and drag events in those coordinates. A view is a responder: its
// next responder is its nearest parent that is one (a parent view, or the
// window).
//
// Drawing happens in drawRect() during a paint event; to change what shows,
// mark rectangles with setNeedsDisplayInRect() and they are repainted.
//
// Frames are in the parent view's coordinates (flipped or not, as the parent
// is); a view whose parent is no View uses Qt's top-left coordinates.
//
// Threads. Main thread.

#include "platform/core/Geometry.h"
#include "platform/ui/Drag.h"
#include "platform/ui/Events.h"
#include "platform/ui/Responder.h"

#include <QWidget>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::ui {

class Graphics;
class Window;

// Autoresizing: how a view follows its parent's size changes.
namespace autoresize {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t minXMargin = 1;
inline constexpr std::uint32_t width = 2;
inline constexpr std::uint32_t maxXMargin = 4;
inline constexpr std::uint32_t minYMargin = 8;
inline constexpr std::uint32_t height = 16;
inline constexpr std::uint32_t maxYMargin = 32;

// How one axis of a subview follows a change of its superview's extent by
// delta: the change is shared evenly by the parts the mask makes flexible (the
// margin at the low edge, the size, the margin at the high edge); with none
// flexible the subview keeps its place from the low edge, and the margin at
// the high edge takes the whole change.
struct AxisChange {
    double low = 0, size = 0, high = 0;
};
AxisChange axisChange(double delta, bool flexibleLow, bool flexibleSize, bool flexibleHigh);
// A frame in its superview's own coordinates (y from the low edge, flipped or
// not) after the superview grew by (dw, dh).
core::Rect resizedFrame(core::Rect frame, double dw, double dh, std::uint32_t mask);
} // namespace autoresize

class View : public QWidget, public Responder {
public:
    explicit View(QWidget* parent = nullptr);
    View(const core::Rect& frame, QWidget* parent);
    ~View() override;

    // Not flipped unless a class says so.
    virtual bool isFlipped() const { return false; }

    core::Rect bounds() const;
    core::Rect frame() const;
    void setFrame(const core::Rect& frame);
    void setFrameOrigin(core::Point origin);
    void setFrameSize(core::Size size);
    // (Frame changes through these place the subviews by their autoresizing
    // masks at once, also while the view is hidden; Qt's own resizes do so
    // when their resize event arrives.)

    // With this on, every change of the view's size posts
    // frameDidChangeNotification (object: the view) on the default centre.
    static constexpr std::string_view frameDidChangeNotification = "ViewFrameDidChangeNotification";
    void setPostsFrameChangedNotifications(bool on) { postsFrameChanges_ = on; }
    bool postsFrameChangedNotifications() const { return postsFrameChanges_; }

    std::uint32_t autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(std::uint32_t mask) { autoresizingMask_ = mask; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }

    // Points between this view's coordinates and Qt's top-left ones.
    core::Point fromWidgetPoint(const QPointF& p) const;
    QPointF toWidgetPoint(core::Point p) const;
    core::Rect fromWidgetRect(const QRectF& r) const;
    QRectF toWidgetRect(const core::Rect& r) const;
    // A point of another view (or of the window, with null) in this one's coordinates.
    core::Point convertPoint(core::Point p, const View* from) const;

    void setNeedsDisplay(bool needed = true);
    void setNeedsDisplayInRect(const core::Rect& r);
    // During drawRect: whether the rectangle meets what is being repainted.
    bool needsToDrawRect(const core::Rect& r) const;

    // The window (null when the view is in no Window).
    Window* window() const;
    Responder* nextResponder() const override;

    // Drag destination: the pasteboard types the view accepts.
    void registerForDraggedTypes(std::vector<std::string> types);
    void unregisterDraggedTypes();
    const std::vector<std::string>& registeredDraggedTypes() const { return draggedTypes_; }

protected:
    virtual void drawRect(Graphics& g, const core::Rect& dirty);

    virtual bool acceptsFirstMouse(const MouseEvent&) const { return false; }
    virtual void mouseDown(const MouseEvent&) {}
    virtual void mouseDragged(const MouseEvent&) {}
    virtual void mouseUp(const MouseEvent&) {}
    virtual void mouseMoved(const MouseEvent&) {}
    virtual void rightMouseDown(const MouseEvent&) {}
    // Unhandled keys (the base does nothing else) go on to the parent widget.
    virtual void keyDown(const KeyEvent&);
    virtual void keyUp(const KeyEvent&) {}
    // A shortcut reaches the focused view before any menu: answer true to take
    // it (the menus then do not see it).
    virtual bool performKeyEquivalent(const KeyEvent&) { return false; }

    virtual DragOperation draggingEntered(const DraggingInfo&) { return drag::none; }
    virtual DragOperation draggingUpdated(const DraggingInfo& info) { return lastDragOperation_; }
    virtual void draggingExited(const DraggingInfo&) {}
    virtual bool prepareForDragOperation(const DraggingInfo&) { return true; }
    virtual bool performDragOperation(const DraggingInfo&) { return false; }
    virtual void concludeDragOperation(const DraggingInfo&) {}

    // Qt's events, turned into the hooks above.
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    MouseEvent mouseEvent(const QMouseEvent& e, int clickCount) const;
    void resizeSubviews(QSize oldSize);
    void followSizeChange();
    DraggingInfo draggingInfo(const QDropEvent& e, const Pasteboard& pb) const;
    bool acceptsDrop(const Pasteboard& pb) const;

    std::uint32_t autoresizingMask_ = autoresize::none;
    bool autoresizesSubviews_ = true;
    bool postsFrameChanges_ = false;
    std::vector<std::string> draggedTypes_;
    DragOperation lastDragOperation_ = drag::none;
    const QRegion* paintRegion_ = nullptr;
    bool swallowKeyPress_ = false;
    bool keyPassed_ = false;
    int clickCount_ = 1;
    QSize laidOutSize_; // the size the subviews were last placed for
};

} // namespace korvo::ui
