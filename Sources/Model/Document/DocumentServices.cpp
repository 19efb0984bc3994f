/*
 * Answers each request of the document model as if there were no window: the dialogs are refused,
 * the sheets call back at once with 0, and window queries give empty values. An installed object
 * takes the place of these defaults. current() picks between the two at each call, so a reference
 * it gave earlier does not follow a later install().
 */
#include "Sources/Model/Document/DocumentServices.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"

namespace {
DocumentServices* installed = nullptr;
} // namespace

int DocumentServices::runDeviceRemapDialog(const std::string&, bool, korvo::device::DeviceID*)
{
    return kRunAbortedResponse;
}

std::optional<std::vector<std::optional<std::int32_t>>>
DocumentServices::runMidiSourceRemapDialog(const std::vector<std::string>&)
{
    return std::nullopt;
}

bool DocumentServices::isBusViewCollapsed(const TrackDocument&, const Bus&)
{
    return false;
}

korvo::core::Rect DocumentServices::windowFrame(const TrackDocument&)
{
    return {};
}

korvo::core::Size DocumentServices::windowMaxSize(const TrackDocument&)
{
    return {};
}

korvo::core::Size DocumentServices::windowMinSize(const TrackDocument&)
{
    return {};
}

TransportWindowController* DocumentServices::transportWindowForDocument(TrackDocument&)
{
    return nullptr;
}

void DocumentServices::beginRecordingSavePanel(TrackDocument&, const std::string&, const std::string&,
                                               std::function<void(int, const std::filesystem::path&)> done)
{
    // The callback runs before this method returns, so a caller must have its own state ready
    // before it begins the sheet.
    done(0, {});
}

void DocumentServices::beginAddSourceSheet(TrackDocument&, SourceSheetKind, MasterBus*,
                                           std::function<void(int, const SourceSheetResult&)> done)
{
    done(0, {});
}

void DocumentServices::beginAudioInputSheet(TrackDocument&, MasterBus*, std::shared_ptr<AudioDeviceProfile> profile,
                                            std::function<void(int, const AudioInputSheetResult&)> done)
{
    // Hands the caller's own profile back, so that even the cancelled result carries the one
    // passed in; name and colour stay at their defaults.
    done(0, {std::move(profile), {}, {}});
}

void DocumentServices::beginSendBusSheet(TrackDocument&, SendBus&, bool,
                                         std::function<void(int, const SendBusSheetResult&)> done)
{
    done(0, {});
}

void DocumentServices::beginSideChainEditor(TrackDocument&, const CAAudioUnit&, Track&, std::function<void(int)> done)
{
    done(0);
}

void DocumentServices::saveSecondaryWindows(korvo::core::MutableDictionary& userData, TrackDocument&)
{
    // Takes out an entry already in the dictionary, so that it is not saved again.
    userData.remove("Secondary Windows");
}

void DocumentServices::restoreSecondaryWindows(const korvo::core::Dictionary*, TrackDocument&) {}

void DocumentServices::handleNameChanged(const std::string&, TrackDocument&) {}

void DocumentServices::restoreInspectorInstances(const korvo::core::Dictionary*, DocumentData&) {}

DocumentServices& DocumentServices::current()
{
    static DocumentServices defaults;
    return installed ? *installed : defaults;
}

DocumentServices* DocumentServices::install(DocumentServices* services)
{
    // The returned pointer lets a caller put the former services back; neither object is deleted
    // here.
    DocumentServices* previous = installed;
    installed = services;
    return previous;
}
