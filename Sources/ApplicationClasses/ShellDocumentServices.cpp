/*
 * Puts up the sheets, dialogs and panels a document asks for, and reports its window's geometry
 * and state. windowOf_ maps a document to its window; when there is none, or it already carries a
 * sheet, a sheet request is answered with cancel through its callback. Most editors are kept and
 * loaded afresh for each use, while the add-source sheet is made anew every time. The remap
 * dialogs and the save panel finish before their call returns. Transport window lookups and name
 * changes go on to the application controller when one is set.
 */
#include "Sources/ApplicationClasses/ShellDocumentServices.h"

#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"
#include "Sources/MixerView/Console/KRVMixerDocumentWindowController.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/ApplicationClasses/AppController.h"
#include "Sources/ApplicationClasses/KRVDeviceRemapController.h"
#include "Sources/ApplicationClasses/TransportWindowController.h"
#include "platform/ui/Presenter.h"
#include "Sources/AUInspector/AUInspector.h"
#include "Sources/MixerView/Editors/SendEditor/SendEditorController.h"
#include "Sources/source_editors/editors/AddMIDITrackController.h"
#include "Sources/source_editors/editors/DeviceEditor.h"
#include "Sources/source_editors/editors/RemapMidiSourceController.h"
#include "Sources/source_editors/editors/SideChainEditor.h"
#include "platform/app/MainThread.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cstdlib>
#include <QGuiApplication>
#include <QScreen>

namespace korvo::shell {

ShellDocumentServices::ShellDocumentServices(std::function<ui::Window*(const TrackDocument&)> windowOf)
    : windowOf_(std::move(windowOf))
{
}

ShellDocumentServices::~ShellDocumentServices() = default;

// Null if no lookup was given, the document has no window, or that window already has a sheet
// attached; callers treat all three as a cancelled sheet.
ui::Window* ShellDocumentServices::sheetParent(const TrackDocument& document) const
{
    ui::Window* parent = windowOf_ ? windowOf_(document) : nullptr;
    return parent && !ui::attachedSheet(*parent) ? parent : nullptr;
}

void ShellDocumentServices::beginAddSourceSheet(TrackDocument& document, SourceSheetKind kind, MasterBus* master,
                                                std::function<void(int, const SourceSheetResult&)> done)
{
    ui::Window* parent = sheetParent(document);
    // addSheet_ also serves as the busy mark: one add-source sheet at a time, across all
    // documents. A refusal calls done before this method returns.
    if (!parent || addSheet_) {
        done(ui::sheetResponse::cancel, {});
        return;
    }
    if (kind == SourceSheetKind::instrument)
        addSheet_ = std::make_shared<AddMIDITrackController>();
    else
        addSheet_ = std::make_shared<AddAUSourceController>();
    addSheet_->setMasterBus(master);
    ui::Window* sheet = addSheet_->window();
    // The callback holds a plain pointer, since a shared one would make the sheet keep itself
    // alive. addSheet_ owns the controller until the callback has finished with it.
    AddAUSourceController* controller = addSheet_.get();
    const bool shown = sheet && ui::beginSheet(*sheet, *parent, [this, controller, done](int code) {
        SourceSheetResult result;
        if (code == ui::sheetResponse::ok) {
            result.data = controller->data();
            result.editedProfile = controller->editedProfile();
            result.color = controller->sourceTrackColor();
        }
        // The result is delivered before cleanup() and while addSheet_ is still set, so a request
        // for another add-source sheet made from inside done is refused.
        done(code, result);
        controller->cleanup();
        // The sheet's own call is still on the stack: it goes once that returns.
        std::shared_ptr<AddAUSourceController> doomed = std::move(addSheet_);
        korvo::app::performOnMainThread([doomed] {});
    });
    if (!shown) {
        // Left set, addSheet_ would make every later request look as if a sheet were still open.
        addSheet_.reset();
        done(ui::sheetResponse::cancel, {});
    }
}

void ShellDocumentServices::beginAudioInputSheet(TrackDocument& document, MasterBus* master,
                                                 std::shared_ptr<AudioDeviceProfile> profile,
                                                 std::function<void(int, const AudioInputSheetResult&)> done)
{
    ui::Window* parent = sheetParent(document);
    // No parent also leaves editor null, so the single test below covers a missing window, a busy
    // window and an editor of another type. The editor is a shared instance that this class does
    // not own.
    auto* editor = parent ? dynamic_cast<AudioDeviceEditor*>(SourceBusEditor::shared(SourceBusEditor::Kind::audio))
                          : nullptr;
    if (!editor) {
        // The caller gets its own profile back unedited, with an empty name and color.
        done(ui::sheetResponse::cancel, {std::move(profile), {}, {}});
        return;
    }
    editor->setMasterBus(master);
    editor->displayDataForNewProfile(profile);
    ui::beginSheet(*editor->window(), *parent, [editor, done](int code) {
        // The editor's values are passed on whatever the code, so done must check the code before
        // using them.
        done(code, {editor->editedProfile(), editor->userString(), editor->deviceColor()});
    });
}

void ShellDocumentServices::beginSideChainEditor(TrackDocument& document, const CAAudioUnit& unit, Track& track,
                                                 std::function<void(int)> done)
{
    ui::Window* parent = sheetParent(document);
    if (!parent) {
        done(ui::sheetResponse::cancel);
        return;
    }
    // Made on the first request and reused; displayDataForAU() must therefore run before each
    // showing, or the sheet would come up with the previous unit and track.
    if (!sideChainEditor_)
        sideChainEditor_ = std::make_unique<SideChainEditor>();
    sideChainEditor_->displayDataForAU(unit, track);
    ui::beginSheet(*sideChainEditor_->window(), *parent, std::move(done));
}

std::optional<std::vector<std::optional<std::int32_t>>>
ShellDocumentServices::runMidiSourceRemapDialog(const std::vector<std::string>& storedNames)
{
    if (!remapDialog_)
        remapDialog_ = std::make_unique<RemapMidiSourceController>();
    std::vector<std::optional<std::string>> names;
    // An empty stored name becomes "no name", and the positions are kept: {"Keys", ""} turns into
    // {"Keys", none}.
    for (const std::string& name : storedNames)
        names.push_back(name.empty() ? std::nullopt : std::optional<std::string>(name));
    remapDialog_->remapSourceList(std::move(names));
    ui::Window& window = *remapDialog_->window();
    // In the middle of the screen, as the device remap dialog before it, not
    // wherever the window manager puts a new window.
    window.center();
    const int code = ui::runModal(window);
    window.orderOut();
    const auto chosen = remapDialog_->remappedSourceList();
    // An empty outer result means the dialog was not confirmed or left no list. It differs from a
    // list with empty entries, which is a confirmed answer.
    if (code != ui::modalResponse::stop || !chosen)
        return std::nullopt;
    std::vector<std::optional<std::int32_t>> ids;
    for (const auto& profile : *chosen) {
        // One id per entry, in the same order. A source that was not chosen, or whose endpoint is
        // 0, gives an empty entry, so the later ones do not shift.
        if (profile && profile->endpoint() != 0)
            ids.push_back(profile->uniqueID());
        else
            ids.push_back(std::nullopt);
    }
    return ids;
}

void ShellDocumentServices::beginSendBusSheet(TrackDocument& document, SendBus& bus, bool editing,
                                              std::function<void(int, const SendBusSheetResult&)> done)
{
    // Looks the window up directly instead of through sheetParent(); the test for an attached
    // sheet follows below.
    ui::Window* parent = windowOf_ ? windowOf_(document) : nullptr;
    if (parent && !sendEditor_)
        sendEditor_ = std::make_unique<SendEditorController>();
    ui::Window* sheet = parent ? sendEditor_->window() : nullptr;
    // The order matters: without a parent, sheet is null and the test stops before parent is
    // dereferenced.
    if (!sheet || ui::attachedSheet(*parent)) {
        done(ui::sheetResponse::cancel, {});
        return;
    }
    // The editor is kept between calls and shared by all documents, so the bus and the editing
    // mode are set anew before each showing.
    sendEditor_->displayDataForBus(bus);
    sendEditor_->setIsEditing(editing);
    SendEditorController* editor = sendEditor_.get();
    ui::beginSheet(*sheet, *parent, [editor, done = std::move(done)](int code) {
        SendBusSheetResult result;
        // With any code but ok the result keeps its default values, and the editor's fields are
        // not read.
        if (code == ui::sheetResponse::ok) {
            result.busName = editor->busName();
            result.busColor = editor->busColor();
            result.numChannels = editor->numChannels();
        }
        done(code, result);
    });
}

int ShellDocumentServices::runDeviceRemapDialog(const std::string& previousDeviceName, bool documentRequiresInput,
                                                korvo::device::DeviceID* selected)
{
    // The first call passes the device name to the constructor; later calls reuse the dialog and
    // must replace the name of the call before.
    if (!remap_)
        remap_ = std::make_unique<KRVDeviceRemapController>(previousDeviceName);
    else
        remap_->setPreviousDeviceName(previousDeviceName);
    remap_->setDocumentRequiresInput(documentRequiresInput);
    const int code = remap_->runModal();
    const korvo::device::DeviceID chosen = remap_->selectedDeviceID();
    // Confirming without a device counts as aborting. *selected is written only on success, so
    // after an abort the caller's value is unchanged; a null pointer is allowed.
    if (code != kRunStoppedResponse || chosen == korvo::device::noDevice)
        return kRunAbortedResponse;
    if (selected)
        *selected = chosen;
    return kRunStoppedResponse;
}

::TransportWindowController* ShellDocumentServices::transportWindowForDocument(TrackDocument& document)
{
    // Null without an application controller, and also when the window it returns is not a
    // TransportWindowController.
    return controller_ ? dynamic_cast<::TransportWindowController*>(controller_->transportWindowForDocument(&document))
                       : nullptr;
}

void ShellDocumentServices::handleNameChanged(const std::string& name, TrackDocument& document)
{
    if (controller_)
        controller_->handleNameChanged(name, &document);
}

void ShellDocumentServices::beginRecordingSavePanel(TrackDocument&, const std::string& requiredFileType,
                                                    const std::string& proposedName,
                                                    std::function<void(int, const std::filesystem::path&)> done)
{
    ui::SavePanelOptions options;
    options.requiredFileType = requiredFileType;
    // "Take" with the type "caf" is proposed as "Take.caf"; without a type the name stays as it
    // is.
    options.fileName = requiredFileType.empty() ? proposedName : proposedName + "." + requiredFileType;
    const char* home = std::getenv("HOME");
    // Without HOME the directory stays empty and the panel gets no starting folder from here.
    options.directory = home ? home : "";
    const auto chosen = ui::Presenter::current().runSavePanel(options);
    // The file is written in the format its extension names: "Take.aif" of a
    // CAF recording becomes "Take.aif.caf".
    const auto path = chosen ? pathWithRequiredExtension(*chosen, requiredFileType) : std::nullopt;
    // done runs before this method returns: 1 with the final path, or 0 with an empty one if the
    // panel was cancelled or no path resulted from the extension step.
    if (!path)
        done(0, {});
    else
        done(1, *path);
}

bool ShellDocumentServices::isBusViewCollapsed(const TrackDocument& document, const Bus& bus)
{
    ui::Window* window = windowOf_ ? windowOf_(document) : nullptr;
    const auto* console =
        window ? dynamic_cast<const KRVMixerDocumentWindowController*>(window->windowController()) : nullptr;
    // A document without a window, or whose window has another kind of controller, reports its
    // buses as not collapsed.
    return console && console->isViewWithBusCollapsed(&bus);
}

core::Rect ShellDocumentServices::windowFrame(const TrackDocument& document)
{
    ui::Window* window = windowOf_ ? windowOf_(document) : nullptr;
    if (!window)
        return {};
    // Falls back to the primary screen if the window reports none; with no screen at all the
    // offset is worked out against an empty rectangle.
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const core::Rect screenFrame = screen ? ui::frameFromQt(screen->geometry()) : core::Rect{};
    return WindowFrameWithTopOffset(window->frame(), screenFrame);
}

core::Size ShellDocumentServices::windowMaxSize(const TrackDocument& document)
{
    ui::Window* window = windowOf_ ? windowOf_(document) : nullptr;
    // A window without a limit of its own reports Qt's maximum of 16777215 for each side, not 0; a
    // size of 0 by 0 comes from a missing window.
    return window ? core::Size{double(window->maximumWidth()), double(window->maximumHeight())} : core::Size{};
}

core::Size ShellDocumentServices::windowMinSize(const TrackDocument& document)
{
    ui::Window* window = windowOf_ ? windowOf_(document) : nullptr;
    if (!window)
        return {};
    // The window's own minimum: an open drawer adds its width to the window's
    // (its layout's minimum holds it), and the drawer opens again beside the
    // minimum the document restores.
    double width = window->minimumWidth();
    const auto* console = dynamic_cast<const KRVMixerDocumentWindowController*>(window->windowController());
    // With a minimum width of 1000 and a drawer of 240 the result is 760. A window without a mixer
    // console or a drawer keeps its minimum unchanged.
    if (const DocumentDrawer* drawer = console ? console->drawer() : nullptr)
        width -= drawer->openWidth();
    // A drawer wider than the minimum would give a negative width, as 200 - 240 = -40, so the
    // width stops at 0.
    return {std::max(width, 0.0), double(window->minimumHeight())};
}

void ShellDocumentServices::restoreInspectorInstances(const korvo::core::Dictionary* userData, DocumentData& data)
{
    AUInspector::restoreInstancesFromDictionary(userData, data);
}

} // namespace korvo::shell
