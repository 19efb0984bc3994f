#include "platform/ui/Modal.h"

#include "platform/ui/Window.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QEventLoop>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <map>
#include <vector>

namespace korvo::ui {

namespace {

struct Session {
    Window* window;
    QEventLoop* loop; // null for a polled session
    int code = modalResponse::cont;
    Qt::WindowModality previousModality;
    bool raised = false; // stands above the floating windows while it runs
};
std::vector<Session>& sessions()
{
    static std::vector<Session> s;
    return s;
}

void enter(Window& w, QEventLoop* loop)
{
    sessions().push_back({&w, loop, modalResponse::cont, w.windowModality()});
    const bool visible = w.isVisible();
    if (visible)
        w.hide(); // modality changes take effect on show
    w.setWindowModality(Qt::ApplicationModal);
    sessions().back().raised = Window::raiseAboveFloatingWindows(w);
    w.makeKeyAndOrderFront();
}

void leave(Window& w)
{
    auto& s = sessions();
    for (auto it = s.rbegin(); it != s.rend(); ++it)
        if (it->window == &w) {
            const Qt::WindowModality previous = it->previousModality;
            const bool raised = it->raised;
            s.erase(std::next(it).base());
            const bool visible = w.isVisible();
            if (visible)
                w.hide();
            w.setWindowModality(previous);
            if (raised)
                w.setWindowFlag(Qt::WindowStaysOnTopHint, false);
            if (visible)
                w.show();
            return;
        }
}

void stopInnermost(int code)
{
    auto& s = sessions();
    if (s.empty())
        return;
    s.back().code = code;
    if (s.back().loop)
        s.back().loop->quit();
}

// Places a sheet under its parent's title, centred, but never past the
// screen's left or right edge: a sheet wider than a small document would
// otherwise open partly off screen.
void placeSheet(QWidget& sheet, const QWidget& parent)
{
    const QRect pg = parent.geometry();
    const QSize size = sheet.size();
    int x = pg.x() + (pg.width() - size.width()) / 2;
    if (const QScreen* screen = parent.screen()) {
        const QRect avail = screen->availableGeometry();
        x = std::clamp(x, avail.left(), std::max(avail.left(), avail.right() + 1 - size.width()));
    }
    sheet.setGeometry(x, pg.y(), size.width(), size.height());
}

// Keeps a sheet on its parent while the parent is moved or resized. The
// parent is compared as a QObject: the filter also sees the events of a
// parent on its way out, which is no longer a Window then.
class SheetFollower : public QObject {
public:
    SheetFollower(Window& sheet, Window& parent) : sheet_(&sheet), parent_(&parent) { parent.installEventFilter(this); }
    ~SheetFollower() override
    {
        if (parent_)
            parent_->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if ((e->type() == QEvent::Move || e->type() == QEvent::Resize) && watched == parent_.data() && sheet_)
            placeSheet(*sheet_, *static_cast<QWidget*>(watched));
        // A click on the parent, which the sheet blocks, makes it the active
        // window with the window manager: the keys go back to the sheet, or
        // its Return and Escape would reach nothing.
        if (e->type() == QEvent::WindowActivate && watched == parent_.data() && sheet_)
            QTimer::singleShot(0, sheet_.data(), [sheet = sheet_] {
                if (sheet && sheet->isVisible())
                    sheet->activateWindow();
            });
        return false;
    }

private:
    QPointer<QWidget> sheet_;
    QPointer<QObject> parent_;
};

struct SheetState {
    QPointer<QObject> parent; // compared as a QObject (see SheetFollower)
    SheetDidEnd didEnd;
    Qt::WindowFlags flags;
    std::unique_ptr<SheetFollower> follower;
};

// The first control of a window that takes the keyboard in tab order.
QWidget* firstKeyControl(QWidget& window)
{
    for (QWidget* w = window.nextInFocusChain(); w && w != &window; w = w->nextInFocusChain())
        if (w->window() == &window && w->isVisibleTo(&window) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            return w;
    return nullptr;
}
std::map<Window*, SheetState>& sheets()
{
    static std::map<Window*, SheetState> s;
    return s;
}

} // namespace

int runModal(Window& window)
{
    QPointer<Window> guard(&window);
    QEventLoop loop;
    enter(window, &loop);
    loop.exec();
    if (!guard)
        return modalResponse::abort;
    int code = modalResponse::abort;
    for (const Session& s : sessions())
        if (s.window == &window)
            code = s.code;
    leave(window);
    return code;
}

void stopModal() { stopInnermost(modalResponse::stop); }
void abortModal() { stopInnermost(modalResponse::abort); }
void stopModalWithCode(int code) { stopInnermost(code); }
Window* modalWindow() { return sessions().empty() ? nullptr : sessions().back().window; }

ModalSession::~ModalSession()
{
    if (!ended_)
        leave(window_);
}

std::unique_ptr<ModalSession> beginModalSession(Window& window)
{
    enter(window, nullptr);
    return std::unique_ptr<ModalSession>(new ModalSession(window));
}

int runModalSession(ModalSession& session)
{
    QApplication::processEvents(QEventLoop::AllEvents);
    for (const Session& s : sessions())
        if (s.window == &session.window())
            return s.code;
    return modalResponse::abort;
}

void endModalSession(std::unique_ptr<ModalSession> session)
{
    if (!session)
        return;
    leave(session->window());
    session->ended_ = true;
}

bool beginSheet(Window& sheet, Window& parent, SheetDidEnd didEnd)
{
    if (attachedSheet(parent) || sheets().count(&sheet))
        return false;
    SheetState state{&parent, std::move(didEnd), sheet.windowFlags(), nullptr};
    const QSize size = sheet.size();
    sheet.setParent(&parent, Qt::Sheet | Qt::Dialog | Qt::FramelessWindowHint);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.resize(size);
    placeSheet(sheet, parent);
    state.follower = std::make_unique<SheetFollower>(sheet, parent);
    sheets().emplace(&sheet, std::move(state));
    sheet.show();
    sheet.raise();
    // Keys go to the sheet: Return and Escape end it (Window.h). Moving the
    // sheet out of its parent at its last end took the focus from its
    // controls: the first of them takes it again. A text field that has the
    // keys shows its whole text selected, so that typing replaces it.
    sheet.activateWindow();
    QWidget* focus = sheet.focusWidget();
    if (!focus || focus->window() != &sheet)
        focus = firstKeyControl(sheet);
    if (focus) {
        focus->setFocus(Qt::TabFocusReason);
        // After the window's activation, whose focus changes may drop a
        // selection made before it.
        if (auto* field = qobject_cast<QLineEdit*>(focus))
            QTimer::singleShot(0, field, [field] { field->selectAll(); });
    }
    return true;
}

void endSheet(Window& sheet, int returnCode)
{
    auto it = sheets().find(&sheet);
    if (it == sheets().end())
        return;
    SheetState state = std::move(it->second);
    sheets().erase(it);
    state.follower.reset();
    if (state.didEnd)
        state.didEnd(returnCode);
    sheet.hide();
    sheet.setWindowModality(Qt::NonModal);
    sheet.setParent(nullptr, state.flags);
    // The keyboard goes back to the window the sheet was over, so that its
    // shortcuts work without a click first.
    if (auto* parent = static_cast<QWidget*>(state.parent.data()); parent && parent->isVisible())
        parent->activateWindow();
}

Window* attachedSheet(const Window& parent)
{
    for (auto& [sheet, state] : sheets())
        if (state.parent.data() == static_cast<const QObject*>(&parent))
            return sheet;
    return nullptr;
}

bool isRunningSheet(const Window& sheet) { return sheets().count(const_cast<Window*>(&sheet)) != 0; }

void detail::windowDidClose(Window* window)
{
    for (Session& s : sessions())
        if (s.window == window && s.loop && s.code == modalResponse::cont) {
            s.code = modalResponse::abort;
            s.loop->quit();
        }
}

void detail::forgetWindow(Window* window)
{
    auto& s = sessions();
    for (auto it = s.begin(); it != s.end();) {
        if (it->window == window) {
            if (it->loop)
                it->loop->quit();
            it = s.erase(it);
        } else {
            ++it;
        }
    }
    sheets().erase(window);
    // Its sheet ends before the window's children go: the sheet's window
    // belongs to its owner, not to the window it was shown over.
    while (Window* sheet = attachedSheet(*window))
        endSheet(*sheet, sheetResponse::cancel);
}

} // namespace korvo::ui
