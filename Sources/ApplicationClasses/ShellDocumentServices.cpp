#include "Sources/ApplicationClasses/ShellDocumentServices.h"

#include "Sources/AUInspector/AUInspector.h"
#include "Sources/MixerView/Editors/SendEditor/SendEditorController.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Window.h"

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

void ShellDocumentServices::restoreInspectorInstances(const korvo::core::Dictionary* userData, DocumentData& data)
{
    AUInspector::restoreInstancesFromDictionary(userData, data);
}

} // namespace korvo::shell
