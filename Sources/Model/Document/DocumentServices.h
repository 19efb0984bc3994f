#pragma once
// The window services the document model asks for while it opens and saves a
// document: the missing-device dialog, the MIDI-source remap dialog, the state
// of the document window, the sheets that add buses, and the windows that keep
// their own state in the document's user data (the shell's secondary windows,
// the unit inspector). The interface installs the real ones; until then the
// defaults answer as a document without windows would (no window, nothing
// collapsed, every dialog and sheet cancelled, nothing saved or restored).
// Tests install scripted ones.
//
// Sheets run on the document window and end later: `done` gets the return
// code (1: OK, 0: Cancel) and what the sheet holds then; the document turns
// that into model buses (TrackDocument::sheetDidEnd...).
//
// Threads: main thread only (install before documents exist, keep the
// installed object alive while it is installed).

#include "engine/utility/CAAudioUnit.h"
#include "platform/app/ModalResponse.h"
#include "platform/audiodevice/DeviceTypes.h"
#include "platform/core/Color.h"
#include "platform/core/Geometry.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AudioDeviceProfile;
class AUConfigurationData;
class AUSourceProfile;
class Bus;
class DocumentData;
class MasterBus;
class SendBus;
class Track;
class TrackDocument;
class TransportWindowController;

// What the add-instrument and add-generator sheets hold when they end.
struct SourceSheetResult {
    // The unit data of the sheet; null when it has none.
    std::shared_ptr<AUConfigurationData> data;
    // The edited source profile (a MusicDeviceProfile for an instrument).
    std::shared_ptr<AUSourceProfile> editedProfile;
    korvo::core::Color color;
};

// What the add-audio-inputs sheet holds when it ends.
struct AudioInputSheetResult {
    std::shared_ptr<AudioDeviceProfile> editedProfile;
    std::string userString; // the name of the bus's first track
    korvo::core::Color color;
};

// What the send-bus sheet holds when it ends.
struct SendBusSheetResult {
    std::string busName;
    korvo::core::Color busColor;
    std::int64_t numChannels = 0;
};

enum class SourceSheetKind { instrument, generator };

// Modal-session answers of the dialogs, as the interface's modal sessions give them.
inline constexpr int kRunStoppedResponse = korvo::app::modalResponse::stop;
inline constexpr int kRunAbortedResponse = korvo::app::modalResponse::abort;
inline constexpr int kRunContinuesResponse = korvo::app::modalResponse::cont;

class DocumentServices {
public:
    virtual ~DocumentServices() = default;

    // The device a document saved on `previousDeviceName` should use instead:
    // kRunStoppedResponse with *selected set, or another answer to cancel.
    virtual int runDeviceRemapDialog(const std::string& previousDeviceName, bool documentRequiresInput,
                                     korvo::device::DeviceID* selected);
    // One chosen MIDI source unique ID per stored source name (nothing: "None"),
    // or nothing at all when the user cancelled.
    virtual std::optional<std::vector<std::optional<std::int32_t>>>
    runMidiSourceRemapDialog(const std::vector<std::string>& storedNames);
    // Whether the view of the bus in the document's window is collapsed.
    virtual bool isBusViewCollapsed(const TrackDocument& document, const Bus& bus);
    // The document window's frame (screen coordinates, top offset already
    // applied), maximum and minimum size; zero without window.
    virtual korvo::core::Rect windowFrame(const TrackDocument& document);
    virtual korvo::core::Size windowMaxSize(const TrackDocument& document);
    virtual korvo::core::Size windowMinSize(const TrackDocument& document);

    // The document's transport window, made on the first request; null without one.
    virtual TransportWindowController* transportWindowForDocument(TrackDocument& document);

    // Runs the save panel for a recording as a sheet on the document window;
    // `done` gets 1 and the chosen path (ending in the required extension), or
    // another code when cancelled. The default cancels at once.
    virtual void beginRecordingSavePanel(TrackDocument& document, const std::string& requiredFileType,
                                         const std::string& proposedName,
                                         std::function<void(int, const std::filesystem::path&)> done);

    // --- sheets (the defaults end with 0 at once)
    // The add-instrument or add-generator sheet for sources on the master bus.
    virtual void beginAddSourceSheet(TrackDocument& document, SourceSheetKind kind, MasterBus* master,
                                     std::function<void(int, const SourceSheetResult&)> done);
    // The add-audio-inputs sheet, showing the profile (one new input track).
    virtual void beginAudioInputSheet(TrackDocument& document, MasterBus* master,
                                      std::shared_ptr<AudioDeviceProfile> profile,
                                      std::function<void(int, const AudioInputSheetResult&)> done);
    // The send-bus sheet, showing the bus ("Edit Bus..." when editing, else
    // "Add Bus..."). OK refuses a name another send bus has.
    virtual void beginSendBusSheet(TrackDocument& document, SendBus& bus, bool editing,
                                   std::function<void(int, const SendBusSheetResult&)> done);
    // The side-chain editor for the insert unit on the track; it applies its
    // changes itself.
    virtual void beginSideChainEditor(TrackDocument& document, const CAAudioUnit& unit, Track& track,
                                      std::function<void(int)> done);

    // --- user data of other windows
    // Writes the document's visible secondary windows under "Secondary
    // Windows" (removing the key first).
    virtual void saveSecondaryWindows(korvo::core::MutableDictionary& userData, TrackDocument& document);
    // Reopens the secondary windows saved under "Secondary Windows".
    virtual void restoreSecondaryWindows(const korvo::core::Dictionary* userData, TrackDocument& document);
    // Tells the document's secondary windows that its name changed.
    virtual void handleNameChanged(const std::string& name, TrackDocument& document);
    // Reopens the inspector windows saved under "kAUInspectorListKey".
    virtual void restoreInspectorInstances(const korvo::core::Dictionary* userData, DocumentData& data);

    static DocumentServices& current();
    // Installs services (null: the defaults again); answers the ones installed before.
    static DocumentServices* install(DocumentServices* services);
};
