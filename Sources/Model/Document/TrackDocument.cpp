/*
 * Joins one document's model (itsData with its master, input and send buses and patches) to the
 * audio engine, the recorder and the window controllers. The factories init and
 * initWithContentsOfFile fill the data first and finish with commonInit, which hooks the document
 * up to engine notifications and the session. Edits change the lists in itsData, raise the change
 * count and post notifications that views listen to. The session starts when the first input
 * arrives and stops before the last one is deleted. Most sheets come in two halves: one method
 * opens the sheet, and a sheetDidEnd handler turns its result into model objects.
 */
#include "Sources/Model/Document/TrackDocument.h"

#include "Sources/Model/Document/AppDeviceManager.h"
#include "Sources/Model/Document/ApplicationServices.h"
#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/DocumentCallbacks.h"
#include "Sources/Model/Document/DocumentServices.h"
#include "Sources/Model/Document/DocumentTextForm.h"
#include "Sources/Model/Document/DocumentWindowController.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/Model/DataObjects/MasterBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/SideChainBus.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/audiounit/EventListener.h"
#include "engine/CAEAUSource.h"
#include "engine/CAESession.h"
#include "engine/CAESynthSource.h"
#include "engine/CAESynthManager.h"
#include "engine/CAETrackMixer.h"
#include "engine/CAEAUManager.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "platform/core/File.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace core = korvo::core;

namespace {
// Looked up through ApplicationServices::current() on each call, so no reference is kept here that
// could go stale.
KRVColorManager& colors()
{
    return ApplicationServices::current().sharedColorManager();
}
} // namespace

// Makes an empty document: no bus, no listener, no engine work. The recorder gets a reference to a
// document still under construction, and the data learns its owner in the body. Data that later
// replaces this one in readDictionary is given the document when it is made.
TrackDocument::TrackDocument() : itsData(std::make_unique<DocumentData>()), mRecorder(std::make_unique<DocumentRecorder>(*this))
{
    itsData->setOwner(this);
}

// The order matters. Callbacks are cut off first, then the recorder and the session end while the
// master bus can still be reached through itsData, and the data goes last.
TrackDocument::~TrackDocument()
{
    // From here on a sheet end or an update queued with mGuard is dropped instead of running on a
    // half-destroyed document.
    mGuard.invalidate();
    mEngineStateObservation = {};
    mMeterRateObservation = {};
    // Finds the session through the first master bus, so it has to run before itsData is reset.
    removeListener();
    // The recorder goes first: it finishes its takes without a word to the
    // record buttons, whose views may be gone by now.
    mRecorder.reset();
    // The recorder is already gone at this point, so stopSession skips its recorder part and just
    // stops the master bus.
    stopSession();
    mSheetSendBus.reset(); // before the session it has a strip in
    itsData.reset();
}

// Last step of both factories, because it reads the running state and needs the master bus with
// its session. Without a session the document keeps its two observers but gets no listener and no
// MIDI callback.
void TrackDocument::commonInit()
{
    // Index 0 to 7 are the frames of the running animation and 8 is the stopped image;
    // updateStatus relies on the same split.
    mWaveIconIndex = isSessionRunning() ? 0 : 8;
    mEngineStateObservation = korvo::app::NotificationCenter::defaultCenter().observe(
        kEngineStateChangeNotification, nullptr, [this](const korvo::app::Notification&) { handleEngineStateUpdate(); });
    mMeterRateObservation = korvo::app::NotificationCenter::defaultCenter().observe(
        kMeterRefreshRateChangedNotification, nullptr,
        [this](const korvo::app::Notification&) { mRecorder->handleMeterRefreshRateUpdate(); });
    MasterBus* master = firstMasterBus();
    if (!master || !master->getSession())
        return;
    // When the listener cannot be made, the method ends here, so the MIDI action callback below is
    // not installed either; the observers above stay in place.
    if (const korvo::Status status =
            korvo::au::EventListener::create(&DocumentAUEventListenerProc, this, 0.1, 0.1, mListener);
        status != 0) {
        core::systemLog("Unable to create overload listener- Error: %ld", long(status));
        return;
    }
    CAESession* session = master->getSession();
    session->SetDocumentListener(mListener.get(), this);
    // The session has one slot for the MIDI action callback. A callback that is already set stays,
    // and removeListener checks the ref con so that it clears the slot just when this document
    // filled it.
    if (!session->GetMIDIActionCallback())
        session->SetMIDIActionCallback(&DocumentMIDIActionCallback, this);
}

// Undoes the session part of commonInit. It can run twice, once when the last window controller
// goes and again in the destructor, so each step has to stand repetition.
void TrackDocument::removeListener()
{
    MasterBus* master = firstMasterBus();
    if (master && master->getSession()) {
        master->getSession()->RemoveDocumentListener();
        if (master->getSession()->GetMIDIActionRefCon() == this)
            master->getSession()->SetMIDIActionCallback(nullptr, nullptr);
    }
    // Freed after the session has dropped its pointer; the other way round the session would hold
    // a dangling listener for a moment.
    mListener.reset();
}

// The list holds plain pointers and owns nothing, so a controller has to be taken out with
// removeWindowController before it is destroyed. Null is ignored.
void TrackDocument::addWindowController(DocumentWindowController* controller)
{
    // A controller is listed once, however often it is added.
    if (controller && std::find(mWindowControllers.begin(), mWindowControllers.end(), controller) ==
                          mWindowControllers.end())
        mWindowControllers.push_back(controller);
}

void TrackDocument::handleEngineStateUpdate()
{
    // The status follows the device: a session whose device went away (a JACK
    // server that stopped) shows as stopped until the device is back.
    MasterBus* master = firstMasterBus();
    // A device that came back may have other channels than before it went.
    if (master)
        master->followDeviceOutputChannels();
    // Asks whether the output is running, not whether the session was started as isSessionRunning
    // does. Without a master bus the state is stopped.
    const bool running = master && master->isOutputRunning();
    // Restarts the animation at frame 0 on each update, even when the engine was running before.
    mWaveIconIndex = running ? 0 : 8;
    for (DocumentWindowController* controller : mWindowControllers) {
        if (running)
            controller->handleEngineStarted();
        else
            controller->handleEngineStopped();
    }
    // A second pass, so that the image goes out after all controllers have switched to the started
    // or stopped state.
    for (DocumentWindowController* controller : mWindowControllers)
        controller->updateStatusWithImage(mWaveIconIndex);
    // A recording ends when the engine stops playing it.
    if (mRecorder)
        mRecorder->followEngine();
}

// Takes over the device's channels alone; the running state and the windows are left as they are.
void TrackDocument::handleDeviceFormatUpdate()
{
    if (MasterBus* master = firstMasterBus())
        master->followDeviceOutputChannels();
}

// One step of the running animation. The frames wrap within 0 to 7, so frame 7 gives (7 + 1) % 8 =
// 0 and the stopped index 8 cannot be reached by counting.
void TrackDocument::updateStatus()
{
    // Index 8 means stopped. Without this test (8 + 1) % 8 = 1 would set the animation going on a
    // stopped session.
    if (mWaveIconIndex == 8)
        return;
    mWaveIconIndex = (mWaveIconIndex + 1) % 8;
    for (DocumentWindowController* controller : mWindowControllers)
        controller->updateStatusWithImage(mWaveIconIndex);
}

// Controllers receive the action as FoldMIDIAction returns it, not the raw code. The highlighting
// method below folds in the same way, so both calls name a control alike.
void TrackDocument::updateControlsMappedToMidiAction(std::uint32_t action, CAEffectStripBase* strip,
                                                     std::uint32_t outputIndex)
{
    const std::uint32_t folded = FoldMIDIAction(action);
    for (DocumentWindowController* controller : mWindowControllers)
        controller->updateControlMappedToAction(folded, strip, outputIndex);
}

void TrackDocument::hilightControlMappedToMidiAction(std::uint32_t action, CAEffectStripBase* strip,
                                                     std::uint32_t outputIndex, bool highlight)
{
    const std::uint32_t folded = FoldMIDIAction(action);
    for (DocumentWindowController* controller : mWindowControllers)
        controller->hilightControlMappedToMidiAction(folded, strip, outputIndex, highlight);
}

// Builds a new document from the chosen device profiles: master bus, one input bus for each input
// track of the profile, and a default patch. Gives null when there is no output profile or its
// device cannot be added. The session is not started here.
std::shared_ptr<TrackDocument> TrackDocument::init(const AppDeviceManager& deviceManager)
{
    auto document = std::make_shared<TrackDocument>();
    // The saved buffer settings are applied first, so that they are in place when the output
    // device is added below.
    ApplySavedBufferFrameSizes();
    ApplySavedIOCycleUsage();
    const auto& outputProfile = deviceManager.outputProfile();
    MasterBus* master = outputProfile ? document->itsData->addOutputDeviceFromProfile(*outputProfile) : nullptr;
    // The half-made document is released on return; commonInit has not run yet, so no observer or
    // listener is attached.
    if (!master)
        return nullptr;
    master->setDocument(document.get());
    colors().addObjectToColorManager(*master);
    master->setName(korvo::app::localizedString("Master Out"));
    // Inputs the engine could not make (more inputs than the device has
    // channels, say) are named to the user once the others are made.
    auto filled = [](std::string text, const std::string& object, long number) {
        // The placeholders are searched for rather than handed to printf, so a translation may put
        // them in either order or leave one out. The first of each is filled: "Audio %ld" with
        // number 3 gives "Audio 3".
        if (const auto at = text.find("%@"); at != std::string::npos)
            text.replace(at, 2, object);
        if (const auto at = text.find("%ld"); at != std::string::npos)
            text.replace(at, 3, std::to_string(number));
        return text;
    };
    std::string notMade;
    korvo::Status firstFailure = korvo::status::ok;
    const auto& inputProfile = deviceManager.inputProfile();
    if (inputProfile) {
        // The input buses' tracks become one render plan.
        std::optional<CAESession::EditBatch> edits;
        // The batch lives until the end of this block, so it is closed before the alert is shown
        // and before the patch is made. Without a session the buses are made with no batch.
        if (CAESession* session = master->getSession())
            edits.emplace(*session, true);
        for (std::int64_t i = 0; i < inputProfile->numTracks(true); ++i) {
            korvo::Status status = 0;
            auto bus = AudioInputBus::initWithDeviceProfile(*inputProfile, i, master, &status);
            if (!bus || status != 0) {
                // Collects the 1-based names of the failed inputs, separated by commas: failures
                // at i = 2 and i = 3 give "Audio 3, Audio 4". The loop goes on, so one failure
                // does not cost the remaining inputs.
                notMade += (notMade.empty() ? "" : ", ") +
                           filled(korvo::app::localizedString("Audio %ld"), "", long(i + 1));
                // The alert shows one code, that of the first failure. A missing bus that came
                // with an ok status is turned into generalFailure, or the alert would report
                // success as its error.
                if (firstFailure == korvo::status::ok)
                    firstFailure = status != korvo::status::ok ? status : korvo::status::generalFailure;
                continue;
            }
            document->itsData->addInputBus(bus);
            colors().addObjectToColorManager(*bus);
        }
    }
    if (!notMade.empty()) {
        // The profile exists here, because names are added to notMade just inside the block that
        // tested it.
        const AudioDeviceID device = inputProfile->audioUnitID();
        RunAlert(filled(korvo::app::localizedString("There was an error creating a source for %@: %ld"), notMade,
                        long(firstFailure)),
                 filled(korvo::app::localizedString("The audio inputs can not be created: the device \"%@\" has %ld "
                                                    "input channels."),
                        GetDeviceName(device).value_or(std::string()), long(GetDeviceInputChannelCount(device))),
                 korvo::app::localizedString("OK"));
    }
    // The patch starts with the first input bus, or empty when no input could be made.
    KRVPatch* patch = document->itsData->createPatch();
    patch->setName("Default Patch");
    if (InputBus* first = document->itsData->inputBusAtIndex(0))
        patch->addBusToPatch(first);
    document->itsData->setActivePatch(patch);
    document->commonInit();
    return document;
}

// Opens a saved document, or gives null after an alert or a failed read. The steps build on each
// other: the data must be read before its buses are registered, the session starts before
// commonInit, and the windows are restored last.
std::shared_ptr<TrackDocument> TrackDocument::initWithContentsOfFile(const std::filesystem::path& path)
{
    // Tested before the file is touched, so the user hears about the missing device and not about
    // a fault in the document.
    if (AppDeviceManager::availableDeviceCount() == 0) {
        RunAlert("The document could not be opened because there is no audio device.",
                 "Connect an audio device or start a JACK server, then open the document again.", "OK");
        return nullptr;
    }
    auto document = std::make_shared<TrackDocument>();
    if (!document->readFromFile(path))
        return nullptr;
    document->setFileName(path);
    document->registerBuses();
    korvo::app::NotificationCenter::defaultCenter().post(kDocumentLoadedNotification, document.get());
    // A document without inputs stays stopped; addInputBus starts the session when the first one
    // comes. Starting ahead of commonInit lets the status index there pick up the running state.
    if (document->inputBusCount() > 0)
        document->startSession();
    document->commonInit();
    // Comes after commonInit, so the restored windows find a document whose listeners are
    // attached.
    DocumentServices::current().restoreSecondaryWindows(document->itsData->userData().get(), *document);
    // The windows show the running state once they exist.
    korvo::app::performOnMainThread(document->mGuard, [raw = document.get()] { raw->handleEngineStateUpdate(); });
    return document;
}

// Walks the lists of itsData, so it has to follow a successful readFromFile; before that the lists
// still belong to the empty data of the constructor.
void TrackDocument::registerBuses()
{
    for (const auto& bus : itsData->masterBuses()) {
        bus->setDocument(this);
        colors().addObjectToColorManager(*bus);
    }
    for (const auto& bus : itsData->inputBuses()) {
        bus->setDocument(this);
        colors().addObjectToColorManager(*bus);
    }
    for (const auto& bus : itsData->sendBuses()) {
        bus->setDocument(this);
        colors().addObjectToColorManager(*bus);
    }
}

// Two kinds of failure are told apart: a file that cannot be read is reported here, while one that
// cannot be parsed gives a null root, which readDictionary reports as damaged.
bool TrackDocument::readFromFile(const std::filesystem::path& path)
{
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!core::readFile(path, bytes, core::kMaxPropertyListBytes, &error)) {
        // Nothing of it was read: not damaged, but not a document either.
        core::systemLog("Document refused: %s", error.c_str());
        RunAlert("The document could not be opened.", error, "OK");
        return false;
    }
    core::PropertyListFormat format = core::PropertyListFormat::Xml;
    const auto root = core::readPropertyList(bytes, &error, &format);
    return readDictionary(root.get(), error, format);
}

// Shared end of both loading paths. The caller keeps its hold on root, since typed either retains
// it or holds the retyped copy. False means that the document still has the data it had before.
bool TrackDocument::readDictionary(const core::Value* root, const std::string& error, core::PropertyListFormat format)
{
    // The text form keeps no types: its leaves are typed again first.
    const auto typed = format == core::PropertyListFormat::Text ? documentFromTextForm(root)
                                                                : core::Ref<core::Value>::retain(const_cast<core::Value*>(root));
    const core::Dictionary* dictionary = core::valueCast<core::Dictionary>(typed.get());
    if (!dictionary) {
        // A null root means that the parser failed and error says why. With a root that is some
        // other kind of value the parser was content and error has nothing to tell, so a fixed
        // text is used.
        const std::string reason = root ? "The file does not hold a document." : error;
        core::systemLog("Document refused: %s", reason.c_str());
        RunAlert("The document could not be opened because it is damaged.", reason, "OK");
        return false;
    }
    auto data = DocumentData::initFromDictionary(*dictionary, this);
    if (!data)
        return false;
    // Swapped in once the new data is complete, so a refused file does not cost the document its
    // present data.
    itsData = std::move(data);
    return true;
}

// The counterpart of loadDataRepresentation: the data's description with non-ASCII characters
// escaped. It walks the UTF-8 text one character at a time, taking the length of each from its
// lead byte.
std::vector<std::uint8_t> TrackDocument::dataRepresentation() const
{
    // Text outside ASCII only occurs in quoted strings: written as \Uxxxx
    // escapes there, so that the data is ASCII. Characters beyond 16 bits have
    // no such escape and stay UTF-8 (loading takes UTF-8 as well).
    const std::string text = itsData->dictionaryRepresentation()->description();
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = std::uint8_t(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // Copied unchanged are ASCII, four-byte characters and a sequence cut short by the end of
        // the text. For the last case n is clamped: a three-byte lead with two bytes left copies
        // 2, so the copy stays inside the text.
        if (length == 1 || length == 4 || i + length > text.size()) {
            const std::size_t n = std::min(length, text.size() - i);
            out.insert(out.end(), text.begin() + std::ptrdiff_t(i), text.begin() + std::ptrdiff_t(i + n));
            i += n;
            continue;
        }
        // Strips the length marker from the lead byte; each following byte then adds six bits. For
        // U+00E9, bytes C3 A9, the lead leaves 3, and (3 << 6) | 0x29 is 0xE9, written as \U00e9.
        std::uint32_t code = lead & (length == 2 ? 0x1F : 0x0F);
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (std::uint8_t(text[i + k]) & 0x3F);
        char escape[8];
        // Three bytes carry at most 16 bits, so four hex digits are enough. The escape is six
        // characters and its closing zero a seventh, which fits the eight bytes; the zero is not
        // copied to the output.
        std::snprintf(escape, sizeof escape, "\\U%04x", unsigned(code));
        out.insert(out.end(), escape, escape + 6);
        i += length;
    }
    return out;
}

// The format is given as Text, so that readDictionary restores the types of the leaves, which the
// text form does not keep.
bool TrackDocument::loadDataRepresentation(std::span<const std::uint8_t> data)
{
    std::string error;
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const auto root = core::readTextPropertyList(text, &error);
    return readDictionary(root.get(), error, core::PropertyListFormat::Text);
}

// The document's own windows are retitled before the services and the notification's observers
// hear of the change, so those find the titles up to date.
void TrackDocument::displayNameDidChange()
{
    const std::string name = displayName();
    for (DocumentWindowController* controller : mWindowControllers)
        controller->synchronizeWindowTitleWithDocumentName(name);
    DocumentServices::current().handleNameChanged(name, *this);
    korvo::app::NotificationCenter::defaultCenter().post(kDocumentNameChangedNotification, this);
}

void TrackDocument::documentEditedDidChange()
{
    for (DocumentWindowController* controller : mWindowControllers)
        controller->setDocumentEdited(isDocumentEdited());
}

// The reason goes to the log in any case. The error pointer may be null, and its target is written
// on failure alone.
bool TrackDocument::writeToFile(const std::filesystem::path& path, std::string* error)
{
    const auto dictionary = itsData->dictionaryRepresentation();
    std::string reason;
    if (!core::writePropertyListFile(path, *dictionary, &reason)) {
        core::systemLog("Document write failed");
        core::systemLogText("Document write failed: " + reason);
        if (error)
            *error = reason;
        return false;
    }
    return true;
}

// When the last controller leaves, the document shuts down its engine side but is not destroyed
// here. A controller that is not listed changes nothing.
void TrackDocument::removeWindowController(DocumentWindowController* controller)
{
    // Decided before the erase, so the session is stopped and the removal notification sent while
    // the controller is still listed.
    const bool last = mWindowControllers.size() == 1 && mWindowControllers.front() == controller;
    if (last) {
        stopSession();
        removeListener();
        korvo::app::NotificationCenter::defaultCenter().post(kDocumentWillBeRemovedNotification, this);
    }
    std::erase(mWindowControllers, controller);
}

bool TrackDocument::isCollapsed(const Bus* bus) const
{
    return bus && DocumentServices::current().isBusViewCollapsed(*this, *bus);
}

void TrackDocument::addInputBus(std::shared_ptr<InputBus> bus)
{
    if (!bus)
        return;
    // Read before the bus is added; afterwards the count would be at least 1 and the first input
    // could not be recognised.
    const bool first = inputBusCount() == 0;
    bus->setDocument(this);
    itsData->addInputBus(bus);
    colors().addObjectToColorManager(*bus);
    updateChangeCountDone();
    if (first && firstMasterBus())
        startSession();
}

// Handles input and send buses, each removed from its own list. The removal may destroy the bus,
// so the notifications that follow do not carry it.
void TrackDocument::deleteSelectedTrack(Bus* bus)
{
    if (!bus)
        return;
    if (auto* input = dynamic_cast<InputBus*>(bus)) {
        // With the last input about to go the session is stopped first, while the bus is still in
        // place.
        if (inputBusCount() == 1)
            stopSession();
        itsData->removeInputBus(*input);
    } else if (auto* send = dynamic_cast<SendBus*>(bus)) {
        itsData->removeSendBus(*send);
    }
    updateChangeCountDone();
    korvo::app::NotificationCenter::defaultCenter().post(kAudioViewTrackRemovalNotification, this);
    korvo::app::NotificationCenter::defaultCenter().post(modelnotification::kTrackNeedsUpdate, nullptr);
}

// Does nothing without a master bus. The master is initialised on the first start and just started
// on later ones, so the method can follow stopSession again and again.
void TrackDocument::startSession()
{
    MasterBus* master = firstMasterBus();
    if (!master)
        return;
    mRecorder->startMeterTimer();
    if (!master->isInitialized())
        master->initialize();
    master->start();
}

// The recording ends before the engine does, so the recorder can finish its take while the master
// bus still runs. The recorder may be null, as it is during destruction.
void TrackDocument::stopSession()
{
    if (mRecorder) {
        if (mRecorder->isRecording())
            mRecorder->stopRecording();
        mRecorder->stopMeterTimer();
    }
    if (MasterBus* master = firstMasterBus())
        master->stop();
}

bool TrackDocument::isSessionRunning() const
{
    MasterBus* master = firstMasterBus();
    return master && master->isRunning();
}

// The index counts within the list of the bus's own kind, so the first input and the first send
// both give 0. Side chain buses are counted among the inputs, because itsData keeps them there.
// Buses are compared by address, and one that is not listed gives kNotFound.
std::int64_t TrackDocument::indexOfBus(const Bus& bus) const
{
    auto find = [&](const auto& list) -> std::int64_t {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == &bus)
                return std::int64_t(i);
        return kNotFound;
    };
    if (dynamic_cast<const InputBus*>(&bus))
        return find(itsData->inputBuses());
    if (dynamic_cast<const SendBus*>(&bus))
        return find(itsData->sendBuses());
    return find(itsData->masterBuses());
}

void TrackDocument::removeSideChainBus(SideChainBus& bus)
{
    // Removing the bus from itsData may drop the last other reference, so this one keeps it alive
    // to the end of the method. It requires a bus owned by a shared_ptr.
    const auto hold = bus.shared_from_this();
    auto info = core::MutableDictionary::create();
    // Observers get the bus as a bare address that keeps nothing alive, so the notification goes
    // out before the removal.
    info->set(kNotificationBusKey, core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(&bus))));
    korvo::app::NotificationCenter::defaultCenter().post(kDocumentSidechainBusRemovalNotification, this, info);
    itsData->removeInputBus(bus);
    updateChangeCountDone();
}

// Gives the proposed name back when it is free, else "Bus n" with n counting up from the number of
// sends plus one. With sends "Bus 1" and "Bus 3" and the proposal "Bus 1", n starts at 3, which is
// taken, and the answer is "Bus 4".
std::string TrackDocument::uniqueSendNameBasedOnProposedName(const std::string& name) const
{
    auto taken = [&](const std::string& candidate) {
        for (const auto& bus : itsData->sendBuses())
            if (bus->name() == candidate)
                return true;
        return false;
    };
    std::string candidate = name;
    for (std::int64_t n = sendBusCount() + 1; taken(candidate); ++n)
        candidate = "Bus " + std::to_string(n);
    return candidate;
}

// Makes and lists a send bus without a sheet. The caller gets null unless the bus and its status
// are both good; status may be null.
std::shared_ptr<SendBus> TrackDocument::addSendBusWithNumChannels(std::int64_t channels, MasterBus* master,
                                                                  korvo::Status* status)
{
    korvo::Status made = korvo::status::generalFailure;
    auto bus = SendBus::initWithNumChannels(channels, master, &made);
    // Without a bus the caller is told generalFailure whatever the creation reported, so null does
    // not come with an ok status.
    if (status)
        *status = bus ? made : korvo::status::generalFailure;
    if (!bus)
        return nullptr;
    if (made != korvo::status::ok) {
        discardSendBus(*bus, false);
        return nullptr;
    }
    // Named before it is listed: once in the list, the bus would find its own name taken.
    bus->setName(uniqueSendNameBasedOnProposedName(bus->name()));
    itsData->addSendBus(bus);
    auto info = core::MutableDictionary::create();
    info->set(kNotificationBusKey, core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(bus.get()))));
    korvo::app::NotificationCenter::defaultCenter().post(kDocumentBusAddNotification, this, info);
    updateChangeCountDone();
    return bus;
}

// Gives the first side chain bus among the inputs that holds a track for this engine track, or
// null. The pointer is borrowed; itsData owns the bus.
SideChainBus* TrackDocument::sideChainBusForTrack(const CAETrack* track) const
{
    for (const auto& bus : itsData->inputBuses())
        if (auto* chain = dynamic_cast<SideChainBus*>(bus.get()); chain && chain->trackWithTrack(track))
            return chain;
    return nullptr;
}

void TrackDocument::removeSideChainBusForTrack(const CAETrack* track)
{
    SideChainBus* bus = sideChainBusForTrack(track);
    if (!bus) {
        updateChangeCountDone();
        return;
    }
    // A side chain bus does not outlive its tracks: with several, one track is taken out, and with
    // the last one the whole bus goes.
    if (bus->numTracks() > 1) {
        // Holds the model track while it is taken out, so its address in the notification and the
        // calls below stay valid.
        const auto gone = bus->trackWithTrack(track);
        auto info = core::MutableDictionary::create();
        info->set(kNotificationTrackKey, core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(gone.get()))));
        korvo::app::NotificationCenter::defaultCenter().post(kDocumentSidechainTrackRemovalNotification, this, info);
        // The track goes too, so that the model and the engine agree.
        itsData->forgetTrack(*gone);
        bus->removeTrackAtIndex(bus->columnOfTrack(gone.get()));
    } else {
        // This call raises the change count itself; the return keeps the same edit from being
        // counted twice.
        removeSideChainBus(*bus);
        return;
    }
    updateChangeCountDone();
}

// Adds a model track for one input element of the side chain's source. On failure the bus is left
// unchanged and no notification is sent.
bool TrackDocument::addSideChainTrackForElement(std::uint32_t element, SideChainBus& bus)
{
    korvo::Status status = 0;
    auto track = AUInputTrack::initWithSource(bus.auSource(), element, &bus, &status);
    if (!track) {
        core::systemLog("Error creating new track for sidechain: %ld", long(status));
        return false;
    }
    bus.addTrack(track);
    auto info = core::MutableDictionary::create();
    info->set(kNotificationTrackKey, core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(track.get()))));
    korvo::app::NotificationCenter::defaultCenter().post(kDocumentTrackAddNotification, this, info);
    updateChangeCountDone();
    return true;
}

// --- buses through the sheets ---------------------------------------------------------------

namespace {

void postTrackNeedsUpdate(const void* object)
{
    korvo::app::NotificationCenter::defaultCenter().post(modelnotification::kTrackNeedsUpdate, object);
}

// A sheet's end reaches the document only while it lives.
template <class F>
auto whileAlive(const korvo::app::LifetimeGuard& guard, F fn)
{
    // Captures the guard's state instead of the guard, which dies with the document, so the
    // callback may outlive it. The raw this inside fn is used after the state has been found
    // valid.
    return [state = guard.state(), fn = std::move(fn)](const auto&... args) {
        korvo::app::LifetimeGuard::runIfValid(state, [&] { fn(args...); });
    };
}

} // namespace

// Creates nothing itself: the bus is made in sheetDidEndShouldAddMidiTrack when the sheet ends
// with code 1, so a cancelled sheet leaves no instrument to clear away.
void TrackDocument::addMidiTrack()
{
    DocumentServices::current().beginAddSourceSheet(
        *this, SourceSheetKind::instrument, firstMasterBus(),
        whileAlive(
            mGuard, [this](int code, const SourceSheetResult& result) { sheetDidEndShouldAddMidiTrack(code, result); }));
}

void TrackDocument::addAUSource()
{
    DocumentServices::current().beginAddSourceSheet(
        *this, SourceSheetKind::generator, firstMasterBus(),
        whileAlive(
            mGuard, [this](int code, const SourceSheetResult& result) { sheetDidEndShouldAddAUTrack(code, result); }));
}

void TrackDocument::addAudioTrack()
{
    MasterBus* master = firstMasterBus();
    std::shared_ptr<AudioDeviceProfile> profile = master ? master->profile() : nullptr;
    if (!profile)
        return;
    // The sheet is given a profile that already holds an input track to edit. It is stereo where
    // the output allows: a limit of 8 channels gives 2, a limit of 1 gives 1.
    profile->addTrackWithNumChannels(std::min<std::int64_t>(master->getMaxOutputChannelCount(), 2), true);
    DocumentServices::current().beginAudioInputSheet(
        *this, master, profile,
        whileAlive(mGuard, [this](int code, const AudioInputSheetResult& result) {
            sheetDidEndShouldAddAudioBus(code, result);
        }));
}

// Clears up a send bus that did not make it into the document; inSession says whether its return
// strip has to be taken out of the session as well.
void TrackDocument::discardSendBus(SendBus& bus, bool inSession)
{
    if (inSession)
        bus.removeFromSession();
    ApplicationServices::current().sharedColorManager().removeObjectFromColorManager(bus);
    // The discarded bus was not listed, so a count of 0 means that no other send is left that
    // needs metering.
    if (MasterBus* master = bus.masterBus(); master && itsData->sendBusCount() == 0)
        master->enableSendMetering(false);
}

// Unlike the source sheets, this one works on a real bus made beforehand, so each way out has to
// either list it in itsData or discard it.
void TrackDocument::addSendTrack()
{
    MasterBus* master = firstMasterBus();
    if (!master)
        return;
    korvo::Status status = 0;
    auto bus = SendBus::initWithNumChannels(std::min<std::int64_t>(master->getMaxOutputChannelCount(), 2), master,
                                            &status);
    if (!bus)
        return;
    if (status != 0) {
        // No return strip: there is nothing the sheet could add.
        discardSendBus(*bus, true);
        return;
    }
    bus->setName(uniqueSendNameBasedOnProposedName(bus->name()));
    // The document owns the bus while the sheet is up. If the document goes first, the destructor
    // releases the bus ahead of the session.
    mSheetSendBus = bus;
    DocumentServices::current().beginSendBusSheet(
        *this, *bus, false, whileAlive(mGuard, [this](int code, const SendBusSheetResult& result) {
            // Taking the bus out of the member leaves the member empty, so the handler holds the
            // one reference kept here and decides what becomes of the bus.
            const auto shown = std::move(mSheetSendBus);
            sheetDidEndShouldAddSendTrack(code, result, shown);
        }));
}

void TrackDocument::sheetDidEndShouldAddMidiTrack(int returnCode, const SourceSheetResult& result)
{
    const bool hadNoInput = inputBusCount() == 0;
    MasterBus* master = firstMasterBus();
    if (returnCode == 1) {
        const auto profile = std::dynamic_pointer_cast<MusicDeviceProfile>(result.editedProfile);
        if (!profile || !result.data || !master)
            return;
        korvo::Status status = 0;
        auto bus = MidiInputBus::initWithDeviceProfile(*profile, *result.data, master, &status);
        if (!bus)
            return; // the user was told; nothing is left in the engine
        bus->setDocument(this);
        // Worked out before the bus is listed, so the current count is the new bus's index: with
        // two MIDI buses present it asks for index 2.
        const korvo::core::Color schemeColor =
            colors().currentColorScheme()->colorForMidiBusAtIndex(std::int32_t(itsData->midiBusCount()), 8);
        colors().addObjectToColorManager(*bus);
        // A colour equal to the scheme's own is not stored as custom, so the bus goes on following
        // the colour scheme.
        if (!result.color.sameRGB(schemeColor))
            colors().setCustomColor(result.color, *bus);
        itsData->addInputBus(bus);
        updateChangeCountDone();
    }
    if (master && hadNoInput && returnCode == 1)
        startSession();
    postTrackNeedsUpdate(nullptr);
}

void TrackDocument::sheetDidEndShouldAddAUTrack(int returnCode, const SourceSheetResult& result)
{
    MasterBus* master = firstMasterBus();
    if (returnCode == 1 && result.data && result.editedProfile && master) {
        // Read before addInputBus below, which would make the count nonzero and hide that this is
        // the first input.
        const bool hadNoInput = inputBusCount() == 0;
        korvo::Status status = 0;
        if (auto bus = AUInputBus::initWithProfile(*result.editedProfile, *result.data, master, &status)) {
            bus->setDocument(this);
            colors().addObjectToColorManager(*bus);
            bus->setColor(result.color.withAlpha(0.6));
            itsData->addInputBus(bus);
            if (hadNoInput)
                startSession();
            updateChangeCountDone();
        }
    }
    // Reached after a cancelled sheet or a failed creation too, so the views refresh whatever the
    // outcome.
    postTrackNeedsUpdate(nullptr);
}

void TrackDocument::sheetDidEndShouldAddAudioBus(int returnCode, const AudioInputSheetResult& result)
{
    MasterBus* master = firstMasterBus();
    // The edited profile needs at least one input track, because the bus is made from its track 0.
    if (returnCode != 1 || !result.editedProfile || result.editedProfile->numTracks(true) < 1 || !master)
        return;
    const bool hadNoInput = inputBusCount() == 0;
    korvo::Status status = 0;
    auto bus = AudioInputBus::initWithDeviceProfile(*result.editedProfile, 0, master, &status);
    if (!bus || status != 0) {
        // The engine refused the track: the bus would have no strip.
        core::systemLog("Error creating the audio input track: %ld", long(status));
        return;
    }
    bus->setDocument(this);
    if (const auto track = bus->trackAtIndex(0))
        track->setName(result.userString);
    bus->setColor(result.color.withAlpha(0.6));
    itsData->addInputBus(bus);
    colors().addObjectToColorManager(*bus);
    if (hadNoInput)
        startSession();
    updateChangeCountDone();
    postTrackNeedsUpdate(bus->trackAtIndex(0).get());
}

void TrackDocument::sheetDidEndShouldAddSendTrack(int returnCode, const SendBusSheetResult& result,
                                                  const std::shared_ptr<SendBus>& bus)
{
    // Empty when mSheetSendBus was already taken, as on a second end of the same sheet.
    if (!bus)
        return;
    if (returnCode != 1) {
        // The bus made for the sheet goes again with its return strip.
        discardSendBus(*bus, true);
        return;
    }
    // A colour chosen in the sheet stays the bus's own; the one the sheet
    // showed leaves the bus on the colour scheme.
    colors().setCustomColor(result.busColor, *bus);
    bus->setName(result.busName);
    if (result.numChannels != bus->numChannels())
        bus->setNumChannels(result.numChannels);
    // Listed after its name, colour and channel count are set, so observers of the notification
    // below see the finished bus.
    itsData->addSendBus(bus);
    auto info = core::MutableDictionary::create();
    info->set(kNotificationBusKey, core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(bus.get()))));
    korvo::app::NotificationCenter::defaultCenter().post(kDocumentBusAddNotification, this, info);
    updateChangeCountDone();
}

// Builds a bus with its tracks from a saved strip. The mixer makes the engine source, and the
// model objects are then wrapped around it. Returns 0, the mixer's status, or -1 when there is no
// mixer or the source has no tracks; after a failure nothing is added to the model.
korvo::Status TrackDocument::addStrip(const korvo::core::Value* strip)
{
    MasterBus* master = firstMasterBus();
    CAETrackMixer* mixer = master ? master->getTrackMixer() : nullptr;
    if (!mixer)
        return -1;
    const bool hadNoInput = inputBusCount() == 0;
    CAEAUSource* source = nullptr;
    const korvo::Status status = mixer->AddAUStrip(strip, &source);
    CAESession* session = master->getSession();
    // Null for a source that is not a synth, or for no source at all. The result picks the
    // manager, the bus class and the track class below.
    auto* synth = dynamic_cast<CAESynthSource*>(source);
    // Takes a source built before a later step failed out of the engine again,
    // with every track made for it.
    auto discard = [&] {
        // A source has to be removed by the manager of its own kind: the synth manager for synth
        // sources, the AU source manager for others.
        CAEAUManager* manager = synth ? static_cast<CAEAUManager*>(session->GetSynthManager())
                                      : session->GetAUSourceManager();
        if (source && manager)
            if (const korvo::Status s = manager->RemoveSource(&source); s != 0)
                core::systemLog("Error removing the source of a failed strip: %ld", long(s));
    };
    if (status != 0) {
        discard();
        return status;
    }
    // A source without tracks would give a bus with nothing in it, so it is treated as a failure
    // even though the mixer reported success.
    if (!source || source->GetNumberTracks() == 0) {
        discard();
        return -1;
    }
    std::shared_ptr<AUInputBus> bus =
        synth ? std::make_shared<MidiInputBus>(master) : std::make_shared<AUInputBus>(master);
    bus->setDocument(this);
    // Each engine track gets its own model track, in the engine's order, so the bus has as many
    // tracks as the source.
    for (std::uint32_t i = 0; i < source->GetNumberTracks(); ++i) {
        CAETrack* engineTrack = source->GetTrack(i);
        std::shared_ptr<InputTrack> track = synth ? std::make_shared<MidiInputTrack>(engineTrack)
                                                  : std::make_shared<AUInputTrack>(engineTrack);
        bus->addTrack(track);
        track->synchronizeSends();
    }
    const core::Dictionary* dictionary = core::valueCast<core::Dictionary>(strip);
    // A strip that is not a dictionary, or whose name is absent or not a string, gets the name
    // "Strip".
    const core::String* name = dictionary ? dictionary->get<core::String>("name") : nullptr;
    bus->setName(name ? std::string(name->utf8()) : std::string("Strip"));
    colors().addObjectToColorManager(*bus);
    itsData->addInputBus(bus);
    if (hadNoInput)
        startSession();
    updateChangeCountDone();
    return 0;
}

void TrackDocument::editSideChainsForTrack(Track& track, const CAAudioUnit& unit)
{
    DocumentServices::current().beginSideChainEditor(
        *this, unit, track, whileAlive(mGuard, [this](int code) { sheetDidEndShouldEditSideChain(code); }));
}

void TrackDocument::sheetDidEndShouldEditSideChain(int returnCode)
{
    // Other codes leave the change count alone, so closing the editor that way does not mark the
    // document as edited.
    if (returnCode == 1)
        updateChangeCountDone();
}

void TrackDocument::addSideChainSourceBus(std::shared_ptr<SideChainBus> bus)
{
    if (!bus)
        return;
    // Set before the next line, which moves the pointer away and leaves bus empty.
    bus->setDocument(this);
    itsData->addInputBus(std::move(bus));
    updateChangeCountDone();
}
