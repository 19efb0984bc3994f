/*
 * Opens the edit sheets of the source buses and carries their results into the bus, its tracks and
 * the console's columns. One table holds a factory and a live controller for each kind of sheet,
 * and all views of a kind share that entry. A view's invokeEditor fills the controller from the
 * view and starts the sheet, whose end calls sheetDidEndShouldEditBus with the return code. That
 * handler reads the controller, applies the edits after an OK and posts the updates. Factories
 * have to be installed before a sheet can open, and a controller must outlive any call of its own
 * still running.
 */
#include "Sources/MixerView/BusViews/KRVSourceBusViews.h"

#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/TrackDocument.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "Sources/MixerView/Sections/KRVSectionView.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "Sources/MixerView/BusViews/KRVTrackView.h"
#include "Sources/MixerView/Sections/KRVStripConsole.h"
#include "Sources/MixerView/Skin/SectionInfo.h"
#include "Sources/MixerView/Sections/SectionLayoutManager.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "platform/app/Localization.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/ui/Modal.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Window.h"

#include <array>
#include <optional>

using korvo::Status;
using korvo::app::localizedString;
namespace ui = korvo::ui;
namespace st = korvo::status;

namespace {

// The factory stays for the life of the program while the controller comes and goes: releasing a
// kind empties the controller alone, so the next request can build a fresh one.
struct KindSlot {
    SourceBusEditor::Factory factory;
    std::unique_ptr<SourceBusEditor> controller;
};

KindSlot& slotOf(SourceBusEditor::Kind kind)
{
    // The enumerator is the index, from audio at 0 to sideChain at 3, so a fifth Kind needs a
    // larger array. Being local and static, the table exists from its first use, however early a
    // factory is installed.
    static std::array<KindSlot, 4> editors;
    return editors[std::size_t(kind)];
}

void postFor(const char* name, const void* object)
{
    korvo::app::NotificationCenter::defaultCenter().post(name, object);
}

// Fills the first "%@" with the name, then the first "%ld" with the status. With "Synth" and -50,
// "the %@ audio unit: %ld" becomes "the Synth audio unit: -50". A translated text that lacks one
// of the marks keeps its wording and drops that value.
std::string filled(std::string text, const std::string& name, long status)
{
    if (auto at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, name);
    if (auto at = text.find("%ld"); at != std::string::npos)
        text.replace(at, 3, std::to_string(status));
    return text;
}

// Opens the kind's sheet on the console's window for the view.
void openSheet(SourceBusEditor::Kind kind, KRVBusView& view, std::function<void(int)> didEnd)
{
    // Without a factory for the kind there is no controller, and the request ends here with no
    // sheet and no call of didEnd.
    SourceBusEditor* editor = SourceBusEditor::shared(kind);
    if (!editor)
        return;
    // The window is asked for before the data is displayed because it is loaded on first use; the
    // controls then exist when they are filled.
    ui::Window* sheet = editor->window();
    editor->displayDataForView(view);
    // A view outside a console has no window to attach to: the data is loaded, but no sheet starts
    // and didEnd is not called.
    ui::Window* parent = view.owner() ? view.owner()->window() : nullptr;
    if (sheet && parent)
        ui::beginSheet(*sheet, *parent, std::move(didEnd));
}

std::string sourceNameOf(const AUSourceProfile& profile)
{
    return profile.deviceName().value_or(std::string());
}

} // namespace

// --- the shared sheet controllers ------------------------------------------------------

void SourceBusEditor::setFactory(Kind kind, Factory factory)
{
    // Replaces the factory alone. A controller already made by the previous one stays in use until
    // it is released.
    slotOf(kind).factory = std::move(factory);
}

SourceBusEditor* SourceBusEditor::shared(Kind kind)
{
    KindSlot& slot = slotOf(kind);
    // The controller is made on demand and kept, so later calls return the same one until a
    // release. The result is null if the kind has no factory or the factory returns null.
    if (!slot.controller && slot.factory)
        slot.controller = slot.factory();
    return slot.controller.get();
}

bool SourceBusEditor::hasShared(Kind kind)
{
    // Looks without creating, unlike shared(), so asking does not load a sheet.
    return slotOf(kind).controller != nullptr;
}

void SourceBusEditor::releaseShared(Kind kind)
{
    // Called from the end of the controller's own sheet, with the controller
    // still on the stack: it is forgotten now and deleted once that call has
    // returned.
    KindSlot& slot = slotOf(kind);
    if (!slot.controller)
        return;
    // The move empties the slot, so a shared() call made before the deletion builds a new
    // controller. The queued block has nothing to do but hold a reference: once this function has
    // returned it is the last one, and discarding the block deletes the controller.
    std::shared_ptr<SourceBusEditor> doomed(std::move(slot.controller));
    korvo::app::performOnMainThread([doomed] {});
}

void SourceBusEditor::releaseSharedWhenIdle(Kind kind)
{
    // A view can go while its sheet is still ending (a failed reconfiguration
    // removes it from the sheet's end): the controller goes afterwards, and
    // not while a sheet of it shows.
    korvo::app::performOnMainThread([kind] {
        // The slot is looked up when the block runs, not when it is queued, since the controller
        // may have been released or replaced in between.
        KindSlot& slot = slotOf(kind);
        if (!slot.controller)
            return;
        ui::Window* sheet = slot.controller->window();
        // A visible sheet means another view of the kind is using the controller, which then has
        // to stay.
        if (sheet && sheet->isVisible())
            return;
        slot.controller.reset();
    });
}

void SourceBusEditor::releaseEveryShared()
{
    // Deletes in place, without the deferral of releaseShared, so no controller may have a call on
    // the stack. The factories remain.
    for (auto kind : {Kind::audio, Kind::generator, Kind::instrument, Kind::sideChain})
        slotOf(kind).controller.reset();
}

void KRVSourceBusViews::registerClasses()
{
    // The tag passes a class as a value: for each one the outer lambda returns a creator that
    // builds that View and hands it back as a KRVBusView. The class has to accept the four
    // constructor arguments, which the views get by inheriting the base constructors.
    auto make = [](auto tag) {
        using View = typename decltype(tag)::type;
        return [](const korvo::core::Rect& frame, Bus* bus, std::int64_t type, korvo::ui::View* owner) {
            return std::static_pointer_cast<KRVBusView>(std::make_shared<View>(frame, bus, type, owner));
        };
    };
    KRVBusView::registerBusViewClass("KRVAudioBusView", make(std::type_identity<KRVAudioBusView>{}));
    KRVBusView::registerBusViewClass("KRVAUBusView", make(std::type_identity<KRVAUBusView>{}));
    KRVBusView::registerBusViewClass("KRVMIDIBusView", make(std::type_identity<KRVMIDIBusView>{}));
    KRVBusView::registerBusViewClass("KRVChainBusView", make(std::type_identity<KRVChainBusView>{}));
}

// --- device inputs -------------------------------------------------------------------------

KRVAudioBusView::~KRVAudioBusView()
{
    SourceBusEditor::releaseSharedWhenIdle(SourceBusEditor::Kind::audio);
}

void KRVAudioBusView::invokeEditor(KRVPseudoViewBase*)
{
    openSheet(SourceBusEditor::Kind::audio, *this, [this](int code) { sheetDidEndShouldEditBus(code); });
}

// Applies name, colour and channel choice one by one, each compared with the present state, then
// tells observers and marks the document changed. A cancelled sheet is just closed and its
// controller released.
void KRVAudioBusView::sheetDidEndShouldEditBus(int returnCode)
{
    SourceBusEditor* editor = SourceBusEditor::shared(SourceBusEditor::Kind::audio);
    if (!editor)
        return;
    const std::shared_ptr<AudioDeviceProfile> edited = editor->editedAudioProfile();
    if (ui::Window* sheet = editor->window())
        sheet->orderOut();
    auto* input = dynamic_cast<AudioInputBus*>(bus());
    // All edits need an audio input bus and at least one column, since the name belongs to the
    // first column's track.
    if (returnCode == ui::sheetResponse::ok && input && numTrackViews() > 0) {
        KRVTrackView* first = trackViewAtIndex(0);
        bool nameChanged = false;
        const std::string name = editor->userString();
        if (name != first->trackName()) {
            first->setTrackNameAndLabel(name);
            nameChanged = true;
        }
        // The manager's answer tells whether the colour changed, which decides between the two
        // kinds of refresh below.
        const bool colorChanged =
            ApplicationServices::current().sharedColorManager().setCustomColor(editor->deviceColor(), *input);
        auto track = std::dynamic_pointer_cast<AudioInputTrack>(input->trackAtIndex(0));
        const auto current = input->profile();
        const auto now = current ? current->trackConfigAtIndex(0, true) : nullptr;
        const auto wanted = edited ? edited->trackConfigAtIndex(0, true) : nullptr;
        // Configurations are compared by their descriptions, and the track moves only when these
        // differ. A missing track, profile or configuration leaves the channels as they are.
        if (track && now && wanted && now->description() != wanted->description())
            track->moveTrackToChannel(wanted->getStartChannel(), wanted->numChannels());
        // A new name or colour redraws the whole view. Otherwise the source section alone is told
        // to refresh, as the channels may have moved.
        if (colorChanged || nameChanged) {
            if (console())
                _view()->setNeedsDisplay();
        } else {
            postFor(modelnotification::kSourceViewNeedsUpdate, track.get());
        }
        postFor(modelnotification::kTrackNeedsUpdate, input->trackAtIndex(0).get());
        input->dirtyDocument();
    }
    // Released last because editor is read up to this point; the pointer must not be used after
    // this line.
    SourceBusEditor::releaseShared(SourceBusEditor::Kind::audio);
}

// --- generators -------------------------------------------------------------------------------

KRVAUBusView::~KRVAUBusView()
{
    // (Its kind's controller and the generators' one, which every derived kind shares.)
    SourceBusEditor::releaseSharedWhenIdle(SourceBusEditor::Kind::generator);
}

// Both the kind and the end handler are virtual, so instruments and side chains reuse this method
// and open their own sheets.
void KRVAUBusView::invokeEditor(KRVPseudoViewBase*)
{
    openSheet(editorKind(), *this, [this](int code) { sheetDidEndShouldEditBus(code); });
}

// Answers for the colour alone; a changed name is not reported. A negative type renames from
// elements of any type, otherwise only elements of that type count.
bool KRVAUBusView::renameAndRecolor(SourceBusEditor& editor, const AUConfigurationData* data, std::int64_t type)
{
    // The name field showed the first track's name: a name typed there names
    // it, as it does in an audio input bus's sheet (after the elements' names,
    // which name every track, the first among them).
    std::optional<std::string> typed;
    // The typed name is read before the loop, which may change the first track's name and spoil
    // the comparison. If the field showed "Bass" and now holds "Lead", "Lead" is kept and set
    // after the loop, over the name of element 0. An empty or unchanged field leaves the element's
    // name standing.
    if (bus() && bus()->numTracks() > 0)
        if (const auto first = bus()->trackAtIndex(0))
            if (std::string text = editor.userString(); !text.empty() && text != first->name().value_or(""))
                typed = std::move(text);
    if (data) {
        for (std::int64_t i = 0; i < numTrackViews(); ++i) {
            if (type >= 0 && data->typeOfDataObjectForElement(i, false) != type)
                continue;
            if (auto name = data->nameOfDataObjectForElement(i, false))
                setTrackNameAndLabel(i, *name);
        }
    }
    if (typed && numTrackViews() > 0)
        setTrackNameAndLabel(0, *typed);
    return bus() && ApplicationServices::current().sharedColorManager().setCustomColor(editor.deviceColor(), *bus());
}

void KRVAUBusView::removeAfterFailure(const std::string& message, const std::string& informative)
{
    ui::Alert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    ui::Presenter::current().runAlert(alert);
    // Bus, document and console are copied to locals while the view still exists, since removeView
    // below may destroy it.
    Bus* gone = bus();
    BusDocument* document = gone ? gone->document() : nullptr;
    KRVStripConsole* mixer = console();
    // The view may go with this call: nothing of it is used afterwards.
    if (mixer)
        mixer->removeView(this);
    // A track document deletes the bus through its own command; with another document or none, the
    // bus leaves the session directly.
    if (auto* trackDocument = dynamic_cast<TrackDocument*>(document))
        trackDocument->deleteSelectedTrack(gone);
    else if (gone)
        gone->removeFromSession();
}

// Reads the generator's controller whatever editorKind() says, so a derived class with another
// kind has to override this method. The controller is cleaned up at the end and kept for the next
// sheet.
void KRVAUBusView::sheetDidEndShouldEditBus(int returnCode)
{
    SourceBusEditor* editor = SourceBusEditor::shared(SourceBusEditor::Kind::generator);
    if (!editor)
        return;
    // These shared pointers keep the edited data and profile alive for the rest of the method,
    // whatever becomes of the controller.
    const auto data = editor->data();
    const auto profile = editor->editedSourceProfile();
    bool colorChanged = false;
    if (returnCode == ui::sheetResponse::ok)
        colorChanged = renameAndRecolor(*editor, data.get(), -1);
    if (ui::Window* sheet = editor->window())
        sheet->orderOut();
    if (returnCode == ui::sheetResponse::ok && data && profile) {
        if (Status s = processConfigurationData(*data, *profile); s != st::ok) {
            removeAfterFailure(filled(localizedString("An error has occurred reconfiguring the %@ audio unit: %ld"),
                                      sourceNameOf(*profile), long(s)),
                               localizedString("The audio unit source and all of its tracks will be removed."));
            // The view may be gone after the removal, so neither it nor its bus may be touched
            // again.
            return;
        }
        if (bus())
            bus()->dirtyDocument();
    }
    if (colorChanged)
        if (console())
            _view()->setNeedsDisplay();
    postFor(modelnotification::kTrackNeedsUpdate, bus() ? bus()->trackAtIndex(0).get() : nullptr);
    editor->cleanup();
}

// A bus of another type gives badArgument, which the sheet's end treats like any failed
// reconfiguration: alert, then removal. The view passes itself as the columns, so the strip
// follows the tracks as they are added and removed.
Status KRVAUBusView::processConfigurationData(const AUConfigurationData& data, const AUSourceProfile& profile)
{
    auto* generator = dynamic_cast<AUInputBus*>(bus());
    return generator ? sourcebus::processGeneratorConfiguration(*generator, data, profile, *this) : st::badArgument;
}

void KRVAUBusView::removeTrackViewAtIndex(std::int64_t column)
{
    KRVBusView::removeTrackViewAtIndex(std::uint64_t(column));
}

void KRVAUBusView::addTrackView(const std::shared_ptr<Track>& track, std::int64_t column)
{
    // The column number goes into the new view, where it sets the position and decides whether the
    // source section spans the bus or draws its title alone.
    auto view = std::make_shared<KRVTrackView>(track.get(), this, column);
    KRVBusView::addTrackView(view, std::uint64_t(column));
}

void KRVAUBusView::setTrackNameAndLabel(std::int64_t column, const std::string& name)
{
    if (KRVTrackView* view = trackViewAtIndex(column))
        view->setTrackNameAndLabel(name);
}

// Sections get their span flags from the column number they were created with. Once columns are
// added or removed these can be out of date, so the first column is made to span and the others to
// draw titles alone.
void KRVAUBusView::respanSources()
{
    for (std::int64_t i = 0; i < numTrackViews(); ++i) {
        KRVTrackView* view = trackViewAtIndex(i);
        KRVSectionView* source = view && view->manager() ? view->manager()->sectionWithType(SectionInfo::source)
                                                         : nullptr;
        if (!source)
            continue;
        source->setSpansBus(i == 0);
        source->setDrawsTitleOnly(i != 0);
    }
    // The span comes last: it copies the width of the bus frame and needs the first section's flag
    // set above.
    adjustTracks();
    if (KRVTrackView* first = trackViewAtIndex(0))
        first->adjustSourceSpan();
}

// --- instruments ------------------------------------------------------------------------------

KRVMIDIBusView::~KRVMIDIBusView()
{
    SourceBusEditor::releaseSharedWhenIdle(SourceBusEditor::Kind::instrument);
}

// Works like the generator's handler, but releases the controller on every path that had one, so
// each sheet starts with a new one.
void KRVMIDIBusView::sheetDidEndShouldEditBus(int returnCode)
{
    const auto kind = SourceBusEditor::Kind::instrument;
    SourceBusEditor* editor = SourceBusEditor::shared(kind);
    if (!editor)
        return;
    const auto data = editor->data();
    const auto profile = editor->editedSourceProfile();
    bool colorChanged = false;
    if (returnCode == ui::sheetResponse::ok)
        colorChanged = renameAndRecolor(*editor, data.get(), -1);
    if (ui::Window* sheet = editor->window())
        sheet->orderOut();
    if (returnCode == ui::sheetResponse::ok && data && profile) {
        if (Status s = processConfigurationData(*data, *profile); s != st::ok) {
            // The controller is given up before the alert and the removal, as the view may not
            // survive them. The profile named in the message is still held by the local pointer.
            editor->cleanup();
            SourceBusEditor::releaseShared(kind);
            removeAfterFailure(filled(localizedString("An error has occurred reconfiguring the %@ music device: %ld"),
                                      sourceNameOf(*profile), long(s)),
                               localizedString("The music device source and all of its tracks will be removed."));
            return;
        }
        if (bus())
            bus()->dirtyDocument();
        if (colorChanged) {
            if (console())
                _view()->setNeedsDisplay();
        } else if (bus()) {
            // Without a redraw of the whole view, each track's source section has to be told on
            // its own.
            for (const auto& track : bus()->tracks())
                postFor(modelnotification::kSourceViewNeedsUpdate, track.get());
        }
        postFor(modelnotification::kTrackNeedsUpdate, bus() ? bus()->trackAtIndex(0).get() : nullptr);
    }
    editor->cleanup();
    SourceBusEditor::releaseShared(kind);
}

Status KRVMIDIBusView::processConfigurationData(const AUConfigurationData& data, const AUSourceProfile& profile)
{
    auto* instrument = dynamic_cast<MidiInputBus*>(bus());
    // Casting the pointer gives null for a profile that is not a music device, where casting the
    // reference would throw. The mismatch then returns badArgument.
    const auto* music = dynamic_cast<const MusicDeviceProfile*>(&profile);
    return instrument && music ? sourcebus::processInstrumentConfiguration(*instrument, data, *music, *this)
                               : st::badArgument;
}

// --- side chains -------------------------------------------------------------------------------

KRVChainBusView::~KRVChainBusView()
{
    SourceBusEditor::releaseSharedWhenIdle(SourceBusEditor::Kind::sideChain);
}

// No reconfiguration runs here, so there is no failure path. What remains after an OK is to mark
// the document and rename columns; the redraw and release follow a cancel too.
void KRVChainBusView::sheetDidEndShouldEditBus(int returnCode)
{
    const auto kind = SourceBusEditor::Kind::sideChain;
    SourceBusEditor* editor = SourceBusEditor::shared(kind);
    if (!editor)
        return;
    if (ui::Window* sheet = editor->window())
        sheet->orderOut();
    if (returnCode == ui::sheetResponse::ok && bus()) {
        bus()->dirtyDocument();
        if (const auto data = editor->data()) {
            // The side-chain sheet applied its colour and wiring itself; the
            // named track sources rename their columns.
            for (std::int64_t element : data->dataObjectIndicesForInput(false).value_or(std::vector<std::int64_t>{})) {
                // Element numbers are one ahead of columns: element 1 names column 0 and element 3
                // names column 2. Element 0 has no column.
                if (element < 1)
                    continue;
                if (data->typeOfDataObjectForElement(element, false) != AUConfigurationData::kTrackSource)
                    continue;
                if (auto name = data->nameOfDataObjectForElement(element, false))
                    setTrackNameAndLabel(element - 1, *name);
            }
        }
    }
    if (console())
        _view()->setNeedsDisplay();
    SourceBusEditor::releaseShared(kind);
}
