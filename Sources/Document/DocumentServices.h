#pragma once
// The window services the document model asks for while it opens and saves a
// document: the missing-device dialog, the MIDI-source remap dialog and the
// state of the document window. The interface installs the real ones; until
// then the defaults answer as a document without windows would (no window,
// nothing collapsed, every dialog cancelled). Tests install scripted ones.
//
// Threads: main thread only (install before documents exist, keep the
// installed object alive while it is installed).

#include "platform/audiodevice/DeviceTypes.h"
#include "platform/core/Geometry.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Bus;
class TrackDocument;
class TransportWindowController;

// Modal-session answers of the dialogs.
inline constexpr int kRunStoppedResponse = -1000;
inline constexpr int kRunAbortedResponse = -1001;
inline constexpr int kRunContinuesResponse = -1002;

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
    // `done` gets 1 and the chosen path, or another code when cancelled. The
    // default cancels at once.
    virtual void beginRecordingSavePanel(TrackDocument& document, const std::string& requiredFileType,
                                         const std::string& proposedName,
                                         std::function<void(int, const std::filesystem::path&)> done);

    static DocumentServices& current();
    // Installs services (null: the defaults again); answers the ones installed before.
    static DocumentServices* install(DocumentServices* services);
};
