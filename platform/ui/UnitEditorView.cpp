#include "platform/ui/UnitEditorView.h"

#include "platform/app/Timer.h"
#include "platform/audiounit/Unit.h"

#include <QGuiApplication>
#include <QWindow>

namespace korvo::ui {

namespace {

constexpr std::chrono::duration<double> kIdleInterval{1.0 / 30.0};
// The size of an editor that never says what size it wants.
constexpr int kDefaultWidth = 400;
constexpr int kDefaultHeight = 300;

} // namespace

bool UnitEditorView::canShowUnitEditors() { return QGuiApplication::platformName() == "xcb"; }

UnitEditorView::UnitEditorView(QWidget* parent) : View(parent)
{
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setPostsFrameChangedNotifications(true);
    resize(kDefaultWidth, kDefaultHeight);
}

UnitEditorView* UnitEditorView::make(au::Unit& unit, std::uint32_t index, QWidget* parent)
{
    if (!canShowUnitEditors() || index >= unit.editorNames().size())
        return nullptr;
    auto* view = new UnitEditorView(parent);
    au::UnitEditorCallbacks callbacks;
    callbacks.resized = [view](int width, int height) { view->setFrameSize({double(width), double(height)}); };
    if (unit.makeEditor(index, std::uintptr_t(view->winId()), std::move(callbacks), view->editor_) != status::ok
        || !view->editor_) {
        delete view;
        return nullptr;
    }
    // An editor that asked for no size shows at the size its window has.
    if (view->editor_->width() <= 0 || view->editor_->height() <= 0) {
        std::unique_ptr<QWindow> foreign(QWindow::fromWinId(WId(view->editor_->nativeWindow())));
        if (foreign && foreign->width() > 0 && foreign->height() > 0)
            view->setFrameSize({double(foreign->width()), double(foreign->height())});
    }
    view->idleTimer_ = app::Timer::repeating(kIdleInterval, [view] {
        ++view->idles_;
        if (view->editor_)
            view->editor_->idle();
    });
    return view;
}

UnitEditorView::~UnitEditorView()
{
    // The editor's window goes before the window it lives in.
    idleTimer_.reset();
    editor_.reset();
}

} // namespace korvo::ui
