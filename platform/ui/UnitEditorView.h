#pragma once
// A unit's own editor (UnitEditor.h) shown in a view: the view is a native
// window that the editor's window lives in, the editor is idled from the
// main run loop about thirty times a second, and the view takes the size
// the editor asks for. Only on a desktop whose windows are X11 windows can
// such an editor be shown (canShowUnitEditors()); elsewhere make() gives
// none and the generic editor serves.
//
//   if (ui::UnitEditorView::canShowUnitEditors())
//       if (auto* view = ui::UnitEditorView::make(unit, 0, parent))
//           ... show it; its size changes post View::frameDidChangeNotification ...
//
// Threads. Main thread.

#include "platform/audiounit/UnitEditor.h"
#include "platform/ui/View.h"

#include <memory>

namespace korvo::app {
class Timer;
}
namespace korvo::au {
class Unit;
}

namespace korvo::ui {

class UnitEditorView : public View {
public:
    // Whether this program's windows are X11 windows.
    static bool canShowUnitEditors();
    // The unit's own editor `index` in a new view; null when it cannot be shown.
    static UnitEditorView* make(au::Unit& unit, std::uint32_t index, QWidget* parent = nullptr);
    ~UnitEditorView() override;

    bool isFlipped() const override { return true; }
    au::UnitEditor* editor() const { return editor_.get(); }
    // Idle calls made so far (tests).
    std::uint64_t idleCount() const { return idles_; }

private:
    explicit UnitEditorView(QWidget* parent);

    std::unique_ptr<au::UnitEditor> editor_;
    std::unique_ptr<app::Timer> idleTimer_;
    std::uint64_t idles_ = 0;
};

} // namespace korvo::ui
