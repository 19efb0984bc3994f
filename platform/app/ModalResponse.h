#pragma once
// The answers of a modal session: how a nested event loop that runs a window
// modally ended (platform/ui's runModal, runModalSession). They sit below the
// window toolkit so that code without windows, such as the document model's
// dialog services, reads the same values as the interface that answers them.
//
//   if (korvo::ui::runModal(window) == korvo::app::modalResponse::stop) ...
//
// Threads. Constants only.

namespace korvo::app::modalResponse {

inline constexpr int stop = -1000;  // stopModal(): the dialog was answered
inline constexpr int abort = -1001; // abortModal(), or the window closed
inline constexpr int cont = -1002;  // runModalSession(): the session goes on

} // namespace korvo::app::modalResponse
