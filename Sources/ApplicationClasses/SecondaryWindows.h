#pragma once
// The real secondary windows of a document, as the application controller
// makes them on first request: the CPU load meter, the transport window and
// the MIDI mappings window.
//
//   controller.secondaryWindowFactory = [&](auto kind, TrackDocument& d) { return makeSecondaryWindow(kind, d, controller); };
//
// Threads. Main thread.

#include "Sources/ApplicationClasses/AppController.h"

#include <memory>

namespace korvo::shell {

std::unique_ptr<SecondaryWindowController> makeSecondaryWindow(SecondaryWindowController::Kind kind,
                                                               TrackDocument& document, AppController& owner);

} // namespace korvo::shell
