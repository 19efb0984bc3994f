#pragma once
// What a strip dragged out of the console asks of the strip library window:
// to come forward (shown and made key when it is not visible), so that the
// strip can be dropped into it. The application installs the hook that does
// so; without one a drag shows nothing.
//
//   setStripLibraryRevealer([&app] { app.revealLibraryWindow(); });
//   revealStripLibrary();                       // from a drag source
//
// Threads. Main thread.

#include <functional>

using StripLibraryRevealer = std::function<void()>;
void setStripLibraryRevealer(StripLibraryRevealer revealer);
void revealStripLibrary();
