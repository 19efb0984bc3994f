#pragma once
// Windows: top-level widgets with a content view, frames in screen coordinates
// with the origin at the bottom left (as stored), levels, a first responder,
// a controller, and frames saved in the user defaults under an autosave name.
//
// The responder chain runs from the first responder through its parent views
// to the window, then to the window's controller (WindowController.h).
//
// Placement. A window that has no place when it first shows (none given by
// setFrame, setFrameTopLeftPoint, center or a saved frame) is cascaded from
// the front-most shown document window: its title bar below that window's
// menu bar, on a corner that no other shown window holds, clear of the title
// and menu bars of every shown document window. With no document window
// shown, the window manager places it. A controller that sizes its window by
// a frame that keeps an edge where it is gives a window without a place its
// size only (setContentSize), and a drawer opening does the same. A document
// window is one that marks its document's unsaved changes
// (setDocumentEdited).
//
// Showing a window (makeKeyAndOrderFront, orderFront) brings it back from
// minimised and raises it. Once the window manager has framed a shown window,
// one that is wider or taller with its decorations than the available area
// of its screen is made to fit it (frameFittedToScreen): no frame asked for
// before the decorations were known leaves the window's edges off the screen.
//
// Keys the window answers itself, before any other use of the key: Return and
// Enter press its default button (the shown, enabled push button marked
// default), Escape presses its cancel button (when none is set, its shown,
// enabled push button titled kCancelTitle).
//
// Threads. Main thread.

#include "platform/core/Geometry.h"
#include "platform/ui/Responder.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QKeyEvent;
class QTimer;

namespace korvo::ui {

class Drawer;
class Toolbar;
class View;
class WindowController;

// The title of the button Escape presses in a window that names no cancel button.
inline constexpr const char* kCancelTitle = "Cancel";

class Window : public QWidget, public Responder {
public:
    enum class Style { titled, utility, borderless };
    enum class Level { normal, floating };

    explicit Window(Style style = Style::titled, Level level = Level::normal);
    ~Window() override;

    Style style() const { return style_; }
    Level level() const { return level_; }
    void setLevel(Level level);
    // A borderless window whose background shows through (translucent) and
    // that the user moves by dragging its background.
    void setTranslucent(bool on);
    void setMovableByWindowBackground(bool on) { movableByBackground_ = on; }

    // The content view fills the window; the window owns it.
    View* contentView() const { return content_; }
    void setContentView(View* view);

    // A toolbar along the top of the window (the window does not own it; null
    // removes it).
    Toolbar* toolbar() const { return toolbar_; }
    void setToolbar(Toolbar* toolbar);

    void setTitle(const std::string& title);
    std::string title() const;
    // A document window marks unsaved changes in its title ("*Name" while
    // edited). title() is the title without the mark.
    void setDocumentEdited(bool edited);
    bool isDocumentEdited() const { return isWindowModified(); }
    bool isDocumentWindow() const { return marksEdits_; }

    // The frame in screen coordinates, origin at the bottom left. With
    // animate, the window moves there in a short animation and the call
    // returns when it is done; a frame that keeps y + height keeps the top
    // edge still throughout.
    core::Rect frame() const;
    void setFrame(const core::Rect& frame, bool animate = false);
    void setFrameTopLeftPoint(core::Point topLeft);
    core::Size contentSize() const;
    void setContentSize(core::Size size);
    void setContentMinSize(core::Size size);
    void setContentMaxSize(core::Size size);
    void center();
    // What the window manager's decorations (title bar and borders) add to
    // the content's size: the window's own once it is framed, else those of
    // another framed window of the same style (one manager frames them
    // alike), else none.
    core::Size decorationSize() const;
    // The frame moved, and made smaller where it is larger, so that the
    // window with its decorations lies inside the available area of the
    // screen it would be on (see fittedIntoArea in Geometry.h).
    core::Rect frameFittedToScreen(const core::Rect& frame) const;
    // Whether the window has a place: one given (see Placement above), or
    // it has shown.
    bool hasPlace() const { return hasShown_ || testAttribute(Qt::WA_Moved); }

    // Saves the frame under the name in the user defaults whenever it changes,
    // and takes the stored frame at once when there is one; answers whether
    // one was taken.
    bool setFrameAutosaveName(const std::string& name);
    const std::string& frameAutosaveName() const { return autosaveName_; }
    void saveFrameUsingName(const std::string& name) const;
    bool setFrameUsingName(const std::string& name);
    // The frame stored under the name, as stored: none when there is none or
    // it is not a frame of positive size.
    static std::optional<core::Rect> savedFrameUsingName(const std::string& name);
    static std::string frameDefaultsKey(const std::string& name);

    // Showing and ordering.
    void makeKeyAndOrderFront();
    void orderFront();
    void orderOut();
    bool isKeyWindow() const;
    // Closes the window: the delegate may refuse (onShouldClose), else the
    // controller's and delegate's will-close hooks run, then it hides (it is
    // not destroyed). The close box does the same. A running sheet is not
    // closed but cancelled (Modal.h).
    void performClose();

    // The button Escape presses (not owned; null: none).
    void setCancelButton(QAbstractButton* button) { cancelButton_ = button; }
    QAbstractButton* cancelButton() const { return cancelButton_; }
    // The button Escape presses: the one set, else a shown, enabled push
    // button of this window titled kCancelTitle (null: none).
    QAbstractButton* effectiveCancelButton() const;
    // Return, Enter or Escape pressing the default or cancel button; false
    // when the key is none of those or no such button is there to press.
    bool performKeyEquivalent(const QKeyEvent& event);

    // First responder: the focused responder, or the window itself.
    Responder* firstResponder() const;
    // False when the current first responder refuses to resign or the new one
    // does not accept or refuses; null makes the window itself first responder.
    bool makeFirstResponder(Responder* responder);

    WindowController* windowController() const { return controller_; }
    void setWindowController(WindowController* controller) { controller_ = controller; }
    Responder* nextResponder() const override;

    // Hooks for a delegate.
    std::function<bool()> onShouldClose; // false keeps the window open
    std::function<void()> onWillClose;
    std::function<void()> onDidBecomeKey;
    std::function<void()> onDidResize;
    std::function<core::Size(core::Size)> onWillResize; // may change the proposed frame size

    // The key window: the active one, else the last made key that is visible.
    static Window* keyWindow();
    // Every Window, front-most first as far as known (most recently ordered front).
    static std::vector<Window*> orderedWindows();
    // A window that takes all input (a modal session's window, an alert, a file
    // panel) stands above the floating windows on screen while it runs: given
    // their level when one is shown, so that a floating panel (the launch
    // splash, say) cannot cover the only window that answers. Answers whether
    // the window was raised, so that the caller can put it back after.
    static bool raiseAboveFloatingWindows(QWidget& window);

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    friend class Drawer;
    void applyFlags();
    void frameChanged();
    void placePendingFrameCorner();
    void fitIntoScreenOnceFramed();
    void watchForFraming();
    // A window without a place takes only this geometry's size.
    void setGeometryKeepingPlace(const QRect& geometry);
    void placeAsNew();
    void bringBackFromMinimised();

    Style style_;
    Level level_;
    View* content_ = nullptr;
    Toolbar* toolbar_ = nullptr;
    QHBoxLayout* row_ = nullptr; // drawers, content, drawers
    WindowController* controller_ = nullptr;
    std::string autosaveName_;
    bool movableByBackground_ = false;
    bool translucent_ = false;
    QPoint dragOffset_;
    // A frame asked for before the window manager framed the window: where its
    // decorated corner goes once the decorations are known. A resize between
    // the showing and the framing is carried out by the manager after the
    // framing, with the content's corner where the decorated one was asked
    // (the title bar above it), and the manager reports the requests it
    // carries out one by one, earlier sizes included: for a short while after
    // the framing a window found with its content's corner there is put back
    // (size last asked; 3 times at most: a manager may refuse the place). Where
    // nothing frames the window the content's corner is the frame's and this
    // is dropped.
    struct PendingFrameCorner {
        QPoint corner;
        QSize size; // the content's, as last asked
        int corrections = 3;
        bool framed = false;
        QElapsedTimer since; // the showing, then the framing
    };
    std::optional<PendingFrameCorner> pendingFrameCorner_;
    // Since the window showed, until it is framed and fitted to its screen.
    std::optional<QElapsedTimer> fitOnFraming_;
    QTimer* framingWatch_ = nullptr; // looks for the framing while one is pending
    QPointer<QAbstractButton> cancelButton_;
    bool closing_ = false;
    bool marksEdits_ = false; // the title carries the edited mark's place
    bool hasShown_ = false;
};

} // namespace korvo::ui
