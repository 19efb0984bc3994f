#pragma once
// What the program answers when a document asks for an interface of its own:
// the add sheets (instrument, generator, device inputs, send bus) and the
// side-chain sheet, shown over the document's window, and the dialog that
// remaps the MIDI sources a document names but the system lacks.
//
//   ShellDocumentServices services([&](const TrackDocument& d) { return windowOf(d); });
//   DocumentServices::install(&services);
//
// Threads. Main thread.

#include "Sources/Document/DocumentServices.h"

#include <functional>
#include <memory>

class AddAUSourceController;
class RemapMidiSourceController;
class SendEditorController;
class SideChainEditor;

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
    // A new add-instrument or add-generator sheet for each showing.
    void beginAddSourceSheet(TrackDocument& document, SourceSheetKind kind, MasterBus* master,
                             std::function<void(int, const SourceSheetResult&)> done) override;
    // The shared input-bus editor (SourceBusEditor::Kind::audio), prepared for a new bus.
    void beginAudioInputSheet(TrackDocument& document, MasterBus* master, std::shared_ptr<AudioDeviceProfile> profile,
                              std::function<void(int, const AudioInputSheetResult&)> done) override;
    // One side-chain sheet, kept for the run.
    void beginSideChainEditor(TrackDocument& document, const CAAudioUnit& unit, Track& track,
                              std::function<void(int)> done) override;
    // The remap dialog, run modally; the chosen sources' unique IDs.
    std::optional<std::vector<std::optional<std::int32_t>>>
    runMidiSourceRemapDialog(const std::vector<std::string>& storedNames) override;

    // The sheet showing now, if any (tests).
    AddAUSourceController* addSourceSheet() const { return addSheet_.get(); }
    SideChainEditor* sideChainEditor() const { return sideChainEditor_.get(); }
    RemapMidiSourceController* remapDialog() const { return remapDialog_.get(); }

private:
    // The document's window when it can show a sheet now; null otherwise.
    ui::Window* sheetParent(const TrackDocument& document) const;

    std::function<ui::Window*(const TrackDocument&)> windowOf_;
    std::unique_ptr<SendEditorController> sendEditor_; // made on the first sheet, kept for the next
    std::shared_ptr<AddAUSourceController> addSheet_;  // while its sheet shows
    std::unique_ptr<SideChainEditor> sideChainEditor_;
    std::unique_ptr<RemapMidiSourceController> remapDialog_;
};

} // namespace korvo::shell
