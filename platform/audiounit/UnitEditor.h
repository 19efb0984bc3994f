#pragma once
// A unit's own editor: the window its plug-in draws, made as a native child of
// a window the host gives (an X11 window). The host places the parent where
// the editor shows, calls idle() about thirty times a second, and follows the
// editor's size requests.
//
//   std::unique_ptr<UnitEditor> editor;
//   UnitEditorCallbacks callbacks;
//   callbacks.resized = [&](int w, int h) { container.resize(w, h); };
//   if (unit.makeEditor(0, container.winId(), callbacks, editor) == status::ok)
//       timer = every 33 ms: editor->idle();
//   editor.reset();                  // before the parent window goes
//
// What the editor changes reaches the unit through the unit contract
// (parameters, with their listeners told); what changes the unit's parameters
// elsewhere reaches the editor.
//
// Threads. Main thread (made, idled and destroyed there).

#include <cstdint>
#include <functional>

namespace korvo::au {

struct UnitEditorCallbacks {
    // The editor asks for a new size of its window, in pixels.
    std::function<void(int width, int height)> resized;
};

class UnitEditor {
public:
    virtual ~UnitEditor() = default;
    // The editor's own native window (a child of the parent it was made in).
    virtual std::uintptr_t nativeWindow() const = 0;
    // The size the editor asked for last (0 x 0 when it asked for none).
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The editor's periodic work; false when it asks to be closed.
    virtual bool idle() = 0;
};

} // namespace korvo::au
