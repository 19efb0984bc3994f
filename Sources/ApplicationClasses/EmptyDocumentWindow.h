#pragma once
// A document's window while the console has not been built into it: an
// empty window titled after the document, which the shell opens, closes and
// forwards commands to like any document window (it does nothing with them).
//
// Threads. Main thread.

#include "Sources/ApplicationClasses/AppController.h"

#include <string>

namespace korvo::shell {

class EmptyDocumentWindow : public ShellDocumentWindow {
public:
    explicit EmptyDocumentWindow(const std::string& title);
};

} // namespace korvo::shell
