#include "Sources/ApplicationClasses/ShellDocumentServices.h"

#include "Sources/Document/QuilletUtilities.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/MixerView/Editors/SendEditor/SendEditorController.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Window.h"

#include <QGuiApplication>
#include <QScreen>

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

bool ShellDocumentServices::isBusViewCollapsed(const TrackDocument& document, const Bus& bus)
{
    ui::Window* window = windowOf_ ? windowOf_(document) : nullptr;
    const auto* console =
        window ? dynamic_cast<const KRVMixerDocumentWindowController*>(window->windowController()) : nullptr;
    return console && console->isViewWithBusCollapsed(&bus);
}

core::Rect ShellDocumentServices::windowFrame(const TrackDocument& document)
{
    ui::Window* window = windowOf_ ? windowOf_(document) : nullptr;
    if (!window)
        return {};
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const core::Rect screenFrame = screen ? ui::frameFromQt(screen->geometry()) : core::Rect{};
    return WindowFrameWithTopOffset(window->frame(), screenFrame);
}

core::Size ShellDocumentServices::windowMaxSize(const TrackDocument& document)
{
    ui::Window* window = windowOf_ ? windowOf_(document) : nullptr;
    return window ? core::Size{double(window->maximumWidth()), double(window->maximumHeight())} : core::Size{};
}

core::Size ShellDocumentServices::windowMinSize(const TrackDocument& document)
{
    ui::Window* window = windowOf_ ? windowOf_(document) : nullptr;
    return window ? core::Size{double(window->minimumWidth()), double(window->minimumHeight())} : core::Size{};
}

} // namespace korvo::shell
