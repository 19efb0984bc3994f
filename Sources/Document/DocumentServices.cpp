/*
 * Gives the document model its window services through one replaceable object. current() hands out
 * the installed object, or a static default that answers as a document without windows. The
 * installed pointer is not owned: install() only swaps it and returns the previous one, so a
 * caller can put that back.
 */
#include "Sources/Document/DocumentServices.h"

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
    // Runs before this method returns, so a caller must have its state ready beforehand. An empty
    // function here throws std::bad_function_call.
    done(0, {});
}

DocumentServices& DocumentServices::current()
{
    static DocumentServices defaults;
    return installed ? *installed : defaults;
}

DocumentServices* DocumentServices::install(DocumentServices* services)
{
    DocumentServices* previous = installed;
    installed = services;
    return previous;
}
