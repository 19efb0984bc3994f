#pragma once
// What the program answers when a document asks for an interface of its own:
// the state of its window that the document saves (the collapsed bus views,
// the window's frame with its top offset, its largest size and its own
// smallest size, without an open drawer); the add sheets (instrument,
// generator, device inputs, send bus) and the
// side-chain sheet, shown over the document's window; the dialog that remaps
// the MIDI sources a document names but the system lacks; the dialog that asks
// for another audio device when a document's one is missing (one dialog for
// the run); the document's transport window (made on the first request, by
// the application controller); the save panel of a recording; and the
// inspector windows saved with a document, reopened.
//
// The window state is the document's window's whatever window is key: a
// document saved while another window is in front (or while a field of the
// console is being edited) keeps its collapsed buses and its place.
//
//   ShellDocumentServices services([&](const TrackDocument& d) { return windowOf(d); });
//   DocumentServices::install(&services);
//
// Threads. Main thread.

#include "Sources/Model/Document/DocumentServices.h"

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

class AppController;
class KRVDeviceRemapController;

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
    RemapMidiSourceController* midiSourceRemapDialog() const { return remapDialog_.get(); }

    // Runs the remap dialog modally: kRunStoppedResponse with the chosen
    // device, or the cancel code (always so when no device can be offered).
    int runDeviceRemapDialog(const std::string& previousDeviceName, bool documentRequiresInput,
                             korvo::device::DeviceID* selected) override;
    // The application controller's transport window of the document (none
    // without controller).
    ::TransportWindowController* transportWindowForDocument(TrackDocument& document) override;
    void setApplicationController(AppController* controller) { controller_ = controller; }
    // The document's visible transport, MIDI mappings and CPU load windows take
    // its new name (after a save under another name, for one).
    void handleNameChanged(const std::string& name, TrackDocument& document) override;
    // The save panel (in the home folder, the proposed name, the type
    // required); `done` gets 1 and the path, given the required extension
    // where it had another or none (pathWithRequiredExtension), or 0.
    void beginRecordingSavePanel(TrackDocument& document, const std::string& requiredFileType,
                                 const std::string& proposedName,
                                 std::function<void(int, const std::filesystem::path&)> done) override;
    KRVDeviceRemapController* deviceRemapDialog() const { return remap_.get(); }

    bool isBusViewCollapsed(const TrackDocument& document, const Bus& bus) override;
    core::Rect windowFrame(const TrackDocument& document) override;
    core::Size windowMaxSize(const TrackDocument& document) override;
    core::Size windowMinSize(const TrackDocument& document) override;

    // The inspector windows saved with the document open again.
    void restoreInspectorInstances(const korvo::core::Dictionary* userData, DocumentData& data) override;

private:
    // The document's window when it can show a sheet now; null otherwise.
    ui::Window* sheetParent(const TrackDocument& document) const;

    std::function<ui::Window*(const TrackDocument&)> windowOf_;
    AppController* controller_ = nullptr;
    std::unique_ptr<KRVDeviceRemapController> remap_; // made on the first missing device, kept for the next
    std::unique_ptr<SendEditorController> sendEditor_; // made on the first sheet, kept for the next
    std::shared_ptr<AddAUSourceController> addSheet_;  // while its sheet shows
    std::unique_ptr<SideChainEditor> sideChainEditor_;
    std::unique_ptr<RemapMidiSourceController> remapDialog_;
};

} // namespace korvo::shell
