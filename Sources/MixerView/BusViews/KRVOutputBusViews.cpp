/*
 * Registers the output and send bus views by name and carries each one's edit sheet from opening
 * to the applied result. Each view class shares one controller kept in a function-local static:
 * invokeEditor creates it if needed, fills it from the view and opens the sheet, and
 * sheetDidEndShouldEditBus reads it back, applies the values on OK and gives it up. Output changes
 * also go through the audio session, with playback stopped around them if it was running. Other
 * parts of the program learn of changes through notifications.
 */
#include "Sources/MixerView/BusViews/KRVOutputBusViews.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/MixerView/Editors/OutputEditor/MasterOutputEditorController.h"
#include "Sources/MixerView/Editors/SendEditor/SendEditorController.h"
#include "Sources/MixerView/Sections/KRVOutputSourceView.h"
#include "Sources/MixerView/PanAndVolume/KRVOutputVolumeSectionView.h"
#include "Sources/MixerView/Sections/KRVSendSectionView.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Sections/KRVStripConsole.h"
#include "engine/CAESession.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/core/Log.h"
#include "platform/core/Value.h"
#include "platform/ui/ColorConversion.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Window.h"

#include <memory>
#include <vector>

namespace ui = korvo::ui;

namespace {

korvo::app::NotificationCenter& centre() { return korvo::app::NotificationCenter::defaultCenter(); }

// Returned by reference so that callers can fill, reset or move out of the one holder. Null means
// that no controller exists.
std::unique_ptr<MasterOutputEditorController>& masterEditor()
{
    static std::unique_ptr<MasterOutputEditorController> editor;
    return editor;
}

std::unique_ptr<SendEditorController>& sendEditor()
{
    static std::unique_ptr<SendEditorController> editor;
    return editor;
}

// The order of the tests matters: window() is reached only for a controller that exists and has
// loaded its window. Any other counts as not showing.
template <class Controller>
bool sheetShows(const std::unique_ptr<Controller>& editor)
{
    return editor && editor->isWindowLoaded() && editor->window()->isVisible();
}

// Forgets the class's controller at the end of its sheet. A sheet that was on
// screen is still being closed by its caller, so its controller goes once the
// current event is done.
template <class Controller>
void releaseAtSheetEnd(std::unique_ptr<Controller>& editor, bool wasShowing)
{
    if (!wasShowing) {
        editor.reset();
        return;
    }
    // Moving out empties the holder at once, so a later opening makes a new controller instead of
    // reusing the one going away. The queued task does nothing; it only holds a reference past
    // this return.
    std::shared_ptr<Controller> doomed(std::move(editor));
    korvo::app::performOnMainThread([doomed] {});
}

// Does nothing when the view has no owner, the owner is in no window or the controller has none.
// didEnd is then not called, and the controller stays in its holder for the next opening or until
// a view's destructor drops it.
template <class Controller>
void openSheet(std::unique_ptr<Controller>& editor, KRVBusView& view, std::function<void(int)> didEnd)
{
    ui::Window* parent = view.owner() ? view.owner()->window() : nullptr;
    if (parent && editor->window())
        ui::beginSheet(*editor->window(), *parent, std::move(didEnd));
}

} // namespace

// Must run before a console looks these names up, because an unregistered bus view name yields
// null.
void registerOutputBusViews()
{
    KRVTrackView::registerSectionClass("KRVOutputSourceView", makeSection<KRVOutputSourceView>);
    KRVBusView::registerBusViewClass("KRVMasterBusView", [](const korvo::core::Rect& frame, Bus* bus,
                                                           std::int64_t type, ui::View* owner) {
        return std::static_pointer_cast<KRVBusView>(std::make_shared<KRVMasterBusView>(frame, bus, type, owner));
    });
    KRVBusView::registerBusViewClass("KRVSendBusView", [](const korvo::core::Rect& frame, Bus* bus,
                                                         std::int64_t type, ui::View* owner) {
        return std::static_pointer_cast<KRVBusView>(std::make_shared<KRVSendBusView>(frame, bus, type, owner));
    });
}

// Without this the function-local statics would live on until static destruction, after main has
// returned. Resetting an empty holder is harmless.
void releaseOutputBusEditors()
{
    masterEditor().reset();
    sendEditor().reset();
}

// --- output bus

KRVMasterBusView::~KRVMasterBusView()
{
    // The controller is shared by the views of this class, so a dying view drops it only when its
    // sheet is not on screen.
    if (!sheetShows(masterEditor()))
        masterEditor().reset();
}

// Null when the bus is of another kind; the callers test for that.
MasterBus* KRVMasterBusView::masterBus() const { return dynamic_cast<MasterBus*>(bus()); }

MasterOutputEditorController* KRVMasterBusView::sharedEditor() { return masterEditor().get(); }

void KRVMasterBusView::invokeEditor(KRVPseudoViewBase*)
{
    if (!masterBus())
        return;
    auto& editor = masterEditor();
    if (!editor)
        editor = std::make_unique<MasterOutputEditorController>();
    editor->loadWindow();
    if (!editor->displayDataForView(*this)) { // no output device at all (logged)
        editor.reset();
        return;
    }
    openSheet(editor, *this, [this](int code) { sheetDidEndShouldEditBus(code); });
}

// Takes what it needs from the controller first, then hides the sheet, then changes the device and
// channels. Any code other than OK changes no setting, but still refreshes the names and releases
// the controller.
void KRVMasterBusView::sheetDidEndShouldEditBus(int returnCode)
{
    auto& editor = masterEditor();
    MasterBus* master = masterBus();
    if (!editor || !master)
        return;
    const bool confirmed = returnCode == ui::sheetResponse::ok;
    const std::shared_ptr<AudioDeviceProfile> profile = editor->editedProfile();
    korvo::device::DeviceID device = 0;
    if (confirmed && profile) {
        // Stops at the shorter of the two counts: four profile tracks over two columns rename
        // columns 0 and 1 only. A track without a configuration or a name leaves its column as it
        // was.
        for (std::int64_t i = 0; i < profile->numTracks(false) && i < numTrackViews(); ++i)
            if (const auto config = profile->trackConfigAtIndex(i, false); config && config->name())
                trackViewAtIndex(i)->setTrackNameAndLabel(*config->name());
        ApplicationServices::current().sharedColorManager().setCustomColor(editor->masterColor(), *master);
        device = editor->masterDevice();
    }
    // Must be read before orderOut, which hides the window; read later it would be false and the
    // controller would be destroyed at once.
    const bool wasShowing = sheetShows(editor);
    if (editor->isWindowLoaded())
        editor->window()->orderOut();
    if (confirmed && profile) {
        auto* document = dynamic_cast<TrackDocument*>(master->document());
        // Remembered before stopping, since it also decides the restart below. The restart happens
        // even if the device change failed.
        const bool restart = master->isRunning();
        if (restart) {
            if (document)
                document->stopSession();
            else
                master->stop();
        }
        // Also 0 when there is no session or the device is unchanged, so a new channel map on the
        // same device is still applied.
        const korvo::Status switched = changeMasterBusDeviceID(device, *master);
        // A map built for a device the session did not move to is not applied.
        if (switched == 0) {
            // Flattens the channels in track order: tracks with channels {0, 1} and {4} give {0,
            // 1, 4}.
            std::vector<std::int32_t> map;
            for (std::int64_t i = 0; i < profile->numTracks(false); ++i)
                if (const auto config = profile->trackConfigAtIndex(i, false))
                    for (std::int64_t channel : config->channels())
                        map.push_back(std::int32_t(channel));
            CAESession* session = master->getSession();
            const std::vector<std::int32_t> current =
                session ? session->GetOutputChannelMap() : std::vector<std::int32_t>{};
            // Compared over the shorter length; a difference in length counts.
            if (map != current) {
                master->updateDeviceChannels(map);
                centre().post(modelnotification::kTrackNeedsUpdate, master);
                // The profile and the bus may differ in track count; only indexes present in both
                // are announced.
                const std::int64_t k = std::min(profile->numTracks(false), master->numTracks());
                for (std::int64_t i = 0; i < k; ++i)
                    centre().post(kAudioTrackChannelAssignmentChangedNotification, master->trackAtIndex(i).get());
            }
        }
        if (restart) {
            if (document)
                document->startSession();
            else
                master->start();
        }
        // Done even after a failed device change, because names and colour have already been
        // applied.
        master->dirtyDocument();
    }
    updateFaderNames();
    invalidate();
    releaseAtSheetEnd(editor, wasShowing);
}

void KRVMasterBusView::updateFaderNames()
{
    if (MasterBus* master = masterBus())
        for (std::int64_t i = 0; i < master->numTracks(); ++i)
            if (auto output = std::dynamic_pointer_cast<OutputTrack>(master->trackAtIndex(i)))
                output->updateSourceName();
}

korvo::Status KRVMasterBusView::changeMasterBusDeviceID(korvo::device::DeviceID device, MasterBus& bus)
{
    CAESession* session = bus.getSession();
    if (!session || session->GetOutputDevice() == device)
        return 0;
    const korvo::Status status = session->SetOutputDevice(device);
    if (status != 0) {
        korvo::core::systemLog("Error setting deviceID %ld of session: %ld", static_cast<unsigned long>(device),
                               static_cast<long>(status));
        return status;
    }
    // Reached only after a real switch. Only the first input bus is considered, and only if it is
    // an audio input bus; its tracks' source views are told to update.
    if (auto* document = dynamic_cast<TrackDocument*>(bus.document()); document && document->inputBusCount() > 0)
        if (auto* first = dynamic_cast<AudioInputBus*>(document->inputBusAtIndex(0)))
            for (std::int64_t i = 0; i < first->numTracks(); ++i)
                centre().post(modelnotification::kSourceViewNeedsUpdate, first->trackAtIndex(i).get());
    return 0;
}

// --- send bus

KRVSendBusView::~KRVSendBusView()
{
    if (!sheetShows(sendEditor()))
        sendEditor().reset();
}

SendBus* KRVSendBusView::sendBus() const { return dynamic_cast<SendBus*>(bus()); }

SendEditorController* KRVSendBusView::sharedEditor() { return sendEditor().get(); }

void KRVSendBusView::invokeEditor(KRVPseudoViewBase*)
{
    if (!sendBus())
        return;
    auto& editor = sendEditor();
    if (!editor)
        editor = std::make_unique<SendEditorController>();
    editor->loadWindow();
    editor->displayDataForView(*this);
    editor->setIsEditing(true);
    openSheet(editor, *this, [this](int code) { sheetDidEndShouldEditBus(code); });
}

// Name and colour are applied while the sheet is still up; the channel count is read then but set
// after the window is hidden.
void KRVSendBusView::sheetDidEndShouldEditBus(int returnCode)
{
    auto& editor = sendEditor();
    SendBus* bus = sendBus();
    if (!editor || !bus)
        return;
    auto info = korvo::core::MutableDictionary::create();
    const bool confirmed = returnCode == ui::sheetResponse::ok;
    bool nameChanged = false, colorChanged = false;
    std::int64_t channels = 0;
    const std::string name = editor->busName();
    if (confirmed) {
        if (name != busName()) {
            // The old name has to be stored before setBusName replaces it.
            info->set("Prev Send Name", korvo::core::String::create(busName()));
            setBusName(name);
            nameChanged = true;
        }
        colorChanged = ApplicationServices::current().sharedColorManager().setCustomColor(editor->busColor(), *bus);
        channels = editor->numChannels();
    }
    const bool wasShowing = sheetShows(editor);
    if (editor->isWindowLoaded())
        editor->window()->orderOut();
    if (confirmed) {
        if (channels != bus->numChannels())
            bus->setNumChannels(channels);
        if (nameChanged) {
            info->set("New Send Name", korvo::core::String::create(name));
            // The notification has no object, so the bus travels as its address in a number, which
            // does not keep the bus alive.
            info->set("Send Bus", korvo::core::Number::fromSInt64(
                                      static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(bus))));
            centre().post(kSendBusNameChangedNotification, nullptr, info);
        }
        if (nameChanged || colorChanged)
            invalidate();
        bus->dirtyDocument();
    }
    releaseAtSheetEnd(editor, wasShowing);
}
