#pragma once
// Modality: application-modal sessions and sheets.
//
// A modal session runs a window so that only it takes input. runModal() runs
// a nested event loop until stopModal() (answer -1000), abortModal() (-1001)
// or stopModalWithCode(code). A session can also be polled:
// beginModalSession(), then runModalSession() as often as wanted, each of
// which delivers waiting events and answers -1002 while the session goes on,
// then endModalSession(). Timers, queued calls and notifications keep running
// in every loop.
//
// A sheet is a window shown window-modally over another (blocking input to
// that one only). endSheet() ends it with a return code (1 for OK, 0 for
// cancel by convention), calls its did-end callback with the code, and orders
// the sheet out. A sheet has no close box: a close asked of it (the window
// manager's) cancels it as its Cancel button would. A window that goes away
// while it shows a sheet ends the sheet with cancel first, and the sheet's
// window, which its owner keeps, is left whole.
//
// Threads. Main thread.

#include "platform/app/ModalResponse.h"

#include <functional>
#include <memory>

namespace korvo::ui {

class Window;

// The answers of a session (declared below the toolkit, where the model reads them too).
namespace modalResponse = korvo::app::modalResponse;

namespace sheetResponse {
inline constexpr int ok = 1;
inline constexpr int cancel = 0;
} // namespace sheetResponse

// Runs the window application-modally until the session is stopped; answers
// the stop code.
int runModal(Window& window);
void stopModal();
void abortModal();
void stopModalWithCode(int code);
// The window of the innermost session (null when none runs).
Window* modalWindow();

class ModalSession {
public:
    ~ModalSession(); // ends the session when still running
    ModalSession(const ModalSession&) = delete;
    ModalSession& operator=(const ModalSession&) = delete;
    Window& window() const { return window_; }

private:
    friend std::unique_ptr<ModalSession> beginModalSession(Window& window);
    friend int runModalSession(ModalSession& session);
    friend void endModalSession(std::unique_ptr<ModalSession> session);
    explicit ModalSession(Window& window) : window_(window) {}
    Window& window_;
    bool ended_ = false;
};

std::unique_ptr<ModalSession> beginModalSession(Window& window);
// Delivers the waiting events; answers -1002 while the session continues,
// else the code it was stopped with.
int runModalSession(ModalSession& session);
void endModalSession(std::unique_ptr<ModalSession> session);

// Sheets.
using SheetDidEnd = std::function<void(int returnCode)>;
// Shows the sheet over the parent (at its top, centred). False when the parent
// already shows a sheet.
bool beginSheet(Window& sheet, Window& parent, SheetDidEnd didEnd);
// Ends the sheet: the did-end callback runs with the code, then the sheet is
// ordered out. Nothing when the window is no running sheet.
void endSheet(Window& sheet, int returnCode = sheetResponse::ok);
// The sheet a window shows (null when none).
Window* attachedSheet(const Window& parent);
// Whether the window runs as a sheet now.
bool isRunningSheet(const Window& sheet);

namespace detail {
// A window going away leaves every session and sheet it was part of.
void forgetWindow(Window* window);
// A window closed (its close accepted, so it is ordered out) while it runs
// a modal loop ends the loop with abort, unless its close stopped it already:
// the loop would otherwise go on under a window nobody can see or answer.
void windowDidClose(Window* window);
} // namespace detail

} // namespace korvo::ui
