#pragma once
// Documents on a session of the virtual device (manual clock): window services
// answering from a script (dialogs, sheets, the windows that keep state in the
// user data), and a fixture that makes, opens, renders and saves documents.

#include "support/InputBusTestSupport.h"

#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/DocumentServices.h"
#include "Sources/Model/Document/TrackDocument.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace documenttest {

// Window services answering from a script. A sheet either ends at once with
// the scripted answer or, when `holdSheets` is set, is kept for the test to end.
class ScriptedServices : public DocumentServices {
public:
    ScriptedServices();
    ~ScriptedServices() override;

    int runDeviceRemapDialog(const std::string& previousName, bool, korvo::device::DeviceID* selected) override;
    bool isBusViewCollapsed(const TrackDocument&, const Bus& bus) override { return collapsed.count(bus.name()) > 0; }

    void beginAddSourceSheet(TrackDocument&, SourceSheetKind kind, MasterBus* master,
                             std::function<void(int, const SourceSheetResult&)> done) override;
    void beginAudioInputSheet(TrackDocument&, MasterBus* master, std::shared_ptr<AudioDeviceProfile> profile,
                              std::function<void(int, const AudioInputSheetResult&)> done) override;
    void beginSendBusSheet(TrackDocument&, SendBus& bus, bool editing,
                           std::function<void(int, const SendBusSheetResult&)> done) override;
    void beginSideChainEditor(TrackDocument&, const CAAudioUnit&, Track&, std::function<void(int)> done) override;

    void saveSecondaryWindows(korvo::core::MutableDictionary& userData, TrackDocument& document) override;
    void restoreSecondaryWindows(const korvo::core::Dictionary* userData, TrackDocument& document) override;
    void handleNameChanged(const std::string& name, TrackDocument& document) override;
    void restoreInspectorInstances(const korvo::core::Dictionary* userData, DocumentData& data) override;

    // Missing-device dialog.
    int remapAnswer = kRunAbortedResponse;
    korvo::device::DeviceID remapDevice = 0;
    std::vector<std::string> remapAsked;
    std::set<std::string> collapsed;

    // Sheets: the answer and what the sheet holds when it ends; what it was shown.
    int sheetAnswer = 0;
    SourceSheetResult sourceResult;
    AudioInputSheetResult audioResult;
    // Called with the profile the audio sheet shows; answers the edited one.
    std::function<std::shared_ptr<AudioDeviceProfile>(std::shared_ptr<AudioDeviceProfile>)> editAudioProfile;
    SendBusSheetResult sendResult;
    std::vector<std::string> sheetsShown; // "instrument", "generator", "audio", "send <name>", "side chain"
    bool holdSheets = false;
    std::function<void()> pendingSheetEnd;

    // User-data hooks: what they were given.
    std::string secondaryWindowsSaved;              // written under "Secondary Windows" when not empty
    std::vector<std::string> secondaryWindowsRestored; // the restored "Secondary Windows" text ("" when absent)
    std::vector<std::string> namesChanged;
    std::vector<std::string> inspectorRestored;     // the restored "kAUInspectorListKey" text ("" when absent)

private:
    void end(std::function<void()> fn);
    DocumentServices* previous_ = nullptr;
};

std::string readText(const std::filesystem::path& path);
void writeText(const std::filesystem::path& path, const std::string& text);
// The text with its first `from` replaced (a failure when absent).
std::string replaced(std::string text, const std::string& from, const std::string& to);

class DocumentSession : public sourcetest::SourceSession {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<TrackDocument> NewDocument();
    // Null when refused.
    std::shared_ptr<TrackDocument> Open(const std::filesystem::path& path);
    // A DC generator bus of one stereo track, added to the document.
    std::shared_ptr<AUInputBus> AddGenerator(TrackDocument& document, float level, float step = 0.0f);
    // What the device played on its two outputs over a few cycles (the session started).
    std::vector<float> Render(TrackDocument& document);
    // Engine nodes and the saved document (without user data) of the document.
    sourcetest::EngineSnapshot Snapshot(TrackDocument& document);
    std::filesystem::path Path(const std::string& name) const { return mFolder / name; }

    ScriptedServices mServices;
    bustest::RecordedAlerts mAlerts;
    AppDeviceManager mDeviceManager;
    std::filesystem::path mFolder;
    std::vector<std::shared_ptr<TrackDocument>> mDocuments;
};

} // namespace documenttest
