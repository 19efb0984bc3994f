#pragma once
// What the program answers when a document asks for an interface of its own:
// the send-bus sheet, shown over the document's window, and the inspector
// windows saved with a document, reopened. The other add sheets
// keep the document services' defaults (cancelled at once) until they exist.
//
//   ShellDocumentServices services([&](const TrackDocument& d) { return windowOf(d); });
//   DocumentServices::install(&services);
//
// Threads. Main thread.

#include "Sources/Document/DocumentServices.h"

#include <functional>
#include <memory>

class SendEditorController;

namespace korvo::ui {
class Window;
}

namespace korvo::shell {

class ShellDocumentServices : public DocumentServices {
public:
    // `windowOf` answers the window a document's sheets are shown over (null: none).
    explicit ShellDocumentServices(std::function<ui::Window*(const TrackDocument&)> windowOf);
    ~ShellDocumentServices() override;

    // The sheet, over the document's window; cancelled at once when the
    // document has no window or the window already shows a sheet.
    void beginSendBusSheet(TrackDocument& document, SendBus& bus, bool editing,
                           std::function<void(int, const SendBusSheetResult&)> done) override;
    // The inspector windows saved with the document open again.
    void restoreInspectorInstances(const korvo::core::Dictionary* userData, DocumentData& data) override;

private:
    std::function<ui::Window*(const TrackDocument&)> windowOf_;
    std::unique_ptr<SendEditorController> sendEditor_; // made on the first sheet, kept for the next
};

} // namespace korvo::shell
