#pragma once
// What the program answers when a document asks for an interface of its own:
// the state of its window that the document saves (the collapsed bus views,
// the window's frame with its top offset, its largest and smallest size), and
// the send-bus sheet, shown over the document's window. The other add sheets
// keep the document services' defaults (cancelled at once) until they exist.
//
// The window state is the document's window's whatever window is key: a
// document saved while another window is in front (or while a field of the
// console is being edited) keeps its collapsed buses and its place.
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

    bool isBusViewCollapsed(const TrackDocument& document, const Bus& bus) override;
    core::Rect windowFrame(const TrackDocument& document) override;
    core::Size windowMaxSize(const TrackDocument& document) override;
    core::Size windowMinSize(const TrackDocument& document) override;

private:
    std::function<ui::Window*(const TrackDocument&)> windowOf_;
    std::unique_ptr<SendEditorController> sendEditor_; // made on the first sheet, kept for the next
};

} // namespace korvo::shell
