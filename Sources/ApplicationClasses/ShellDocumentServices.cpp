#include "Sources/ApplicationClasses/ShellDocumentServices.h"

#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/KRVDeviceRemapController.h"
#include "Sources/ApplicationClasses/TransportWindowController.h"
#include "platform/ui/Presenter.h"

#include "Sources/MixerView/Editors/SendEditor/SendEditorController.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Window.h"

#include <cstdlib>

namespace korvo::shell {

ShellDocumentServices::ShellDocumentServices(std::function<ui::Window*(const TrackDocument&)> windowOf)
    : windowOf_(std::move(windowOf))
{
}

ShellDocumentServices::~ShellDocumentServices() = default;

void ShellDocumentServices::beginSendBusSheet(TrackDocument& document, SendBus& bus, bool editing,
                                              std::function<void(int, const SendBusSheetResult&)> done)
{
    ui::Window* parent = windowOf_ ? windowOf_(document) : nullptr;
    if (parent && !sendEditor_)
        sendEditor_ = std::make_unique<SendEditorController>();
    ui::Window* sheet = parent ? sendEditor_->window() : nullptr;
    if (!sheet || ui::attachedSheet(*parent)) {
        done(ui::sheetResponse::cancel, {});
        return;
    }
    sendEditor_->displayDataForBus(bus);
    sendEditor_->setIsEditing(editing);
    SendEditorController* editor = sendEditor_.get();
    ui::beginSheet(*sheet, *parent, [editor, done = std::move(done)](int code) {
        SendBusSheetResult result;
        if (code == ui::sheetResponse::ok) {
            const QColor color = editor->busColor();
            result.busName = editor->busName();
            result.busColor = core::Color::deviceRGB(color.redF(), color.greenF(), color.blueF(), color.alphaF());
            result.numChannels = editor->numChannels();
        }
        done(code, result);
    });
}

int ShellDocumentServices::runDeviceRemapDialog(const std::string& previousDeviceName, bool documentRequiresInput,
                                                korvo::device::DeviceID* selected)
{
    if (!remap_)
        remap_ = std::make_unique<KRVDeviceRemapController>(previousDeviceName);
    else
        remap_->setPreviousDeviceName(previousDeviceName);
    remap_->setDocumentRequiresInput(documentRequiresInput);
    const int code = remap_->runModal();
    const korvo::device::DeviceID chosen = remap_->selectedDeviceID();
    if (code != kRunStoppedResponse || chosen == korvo::device::noDevice)
        return kRunAbortedResponse;
    if (selected)
        *selected = chosen;
    return kRunStoppedResponse;
}

::TransportWindowController* ShellDocumentServices::transportWindowForDocument(TrackDocument& document)
{
    return controller_ ? dynamic_cast<::TransportWindowController*>(controller_->transportWindowForDocument(&document))
                       : nullptr;
}

void ShellDocumentServices::beginRecordingSavePanel(TrackDocument&, const std::string& requiredFileType,
                                                    const std::string& proposedName,
                                                    std::function<void(int, const std::filesystem::path&)> done)
{
    ui::SavePanelOptions options;
    options.requiredFileType = requiredFileType;
    options.fileName = requiredFileType.empty() ? proposedName : proposedName + "." + requiredFileType;
    const char* home = std::getenv("HOME");
    options.directory = home ? home : "";
    const auto chosen = ui::Presenter::current().runSavePanel(options);
    if (!chosen)
        done(0, {});
    else
        done(1, std::filesystem::path(*chosen));
}

} // namespace korvo::shell
