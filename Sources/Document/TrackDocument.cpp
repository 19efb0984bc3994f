/*
 * Ties a model of buses and patches, held in itsData, to the audio session and to the open
 * windows. A document comes from init, which builds it from device profiles, or from
 * initWithContentsOfFile, which loads it, and both finish in commonInit, which subscribes to
 * notifications and hooks into the session of the first master bus. Edits go through itsData, mark
 * the document as changed and in many cases post a notification. Starting and stopping act on the
 * first master bus and on the recorder's meter timer together. Teardown needs the model to be
 * present still, because the session is reached through it.
 */
#include "Sources/Document/TrackDocument.h"

#include "Sources/Document/AppDeviceManager.h"
#include "Sources/Document/ApplicationServices.h"
#include "Sources/Document/AudioDeviceFunctions.h"
#include "Sources/Document/DocumentCallbacks.h"
#include "Sources/Document/DocumentServices.h"
#include "Sources/Document/DocumentWindowController.h"
#include "Sources/Document/QuilletUtilities.h"
#include "Sources/MixerView/DataObjects/InputBus.h"
#include "Sources/MixerView/DataObjects/KRVColorManager.h"
#include "Sources/MixerView/DataObjects/MasterBus.h"
#include "Sources/MixerView/DataObjects/SendBus.h"
#include "Sources/MixerView/DataObjects/SideChainBus.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/audiounit/EventListener.h"
#include "engine/CAEAUSource.h"
#include "engine/CAESession.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"

namespace core = korvo::core;

namespace {
KRVColorManager& colors()
{
    return ApplicationServices::current().sharedColorManager();
}
} // namespace

TrackDocument::TrackDocument() : itsData(std::make_unique<DocumentData>()), mRecorder(std::make_unique<DocumentRecorder>(*this))
{
    itsData->setOwner(this);
}

TrackDocument::~TrackDocument()
{
    // The block queued by initWithContentsOfFile holds a raw pointer to this document and is tied
    // to this guard, so the guard goes first. The two observations follow because their lambdas
    // capture this as well.
    mGuard.invalidate();
    mEngineStateObservation = {};
    mMeterRateObservation = {};
    // removeListener and stopSession both find the master bus through itsData, and stopSession
    // also uses the recorder, so both members must outlive these calls.
    removeListener();
    stopSession();
    mRecorder.reset();
    itsData.reset();
}

// Expects the model to be filled already, because the listeners are attached to the session of the
// first master bus. Without a master bus or a session it returns early and leaves just the two
// notification observers in place.
void TrackDocument::commonInit()
{
    // Index 8 is the stopped image, and 0 to 7 are the steps that updateStatus cycles through
    // while the engine runs.
    mWaveIconIndex = isSessionRunning() ? 0 : 8;
    mEngineStateObservation = korvo::app::NotificationCenter::defaultCenter().observe(
        kEngineStateChangeNotification, nullptr, [this](const korvo::app::Notification&) { handleEngineStateUpdate(); });
    mMeterRateObservation = korvo::app::NotificationCenter::defaultCenter().observe(
        kMeterRefreshRateChangedNotification, nullptr,
        [this](const korvo::app::Notification&) { mRecorder->handleMeterRefreshRateUpdate(); });
    MasterBus* master = firstMasterBus();
    if (!master || !master->getSession())
        return;
    if (const korvo::Status status =
            korvo::au::EventListener::create(&DocumentAUEventListenerProc, this, 0.1, 0.1, mListener);
        status != 0) {
        // The document stays usable after this failure, but the session then gets neither the
        // document listener nor the MIDI callback from it.
        core::systemLog("Unable to create overload listener- Error: %ld", long(status));
        return;
    }
    CAESession* session = master->getSession();
    session->SetDocumentListener(mListener.get(), this);
    // The MIDI callback is installed just when the slot is free, so a document does not take it
    // from another owner.
    if (!session->GetMIDIActionCallback())
        session->SetMIDIActionCallback(&DocumentMIDIActionCallback, this);
}

// Undoes the session part of commonInit. It is called when the last window goes and again from the
// destructor, so it has to cope with a listener that has been dropped already.
void TrackDocument::removeListener()
{
    MasterBus* master = firstMasterBus();
    if (master && master->getSession()) {
        master->getSession()->RemoveDocumentListener();
        // The callback is cleared just when its context is this document, since commonInit may
        // have found the slot taken and left it alone.
        if (master->getSession()->GetMIDIActionRefCon() == this)
            master->getSession()->SetMIDIActionCallback(nullptr, nullptr);
    }
    // The session was given a raw pointer to this listener, so the listener may be destroyed only
    // after the session has let go of it above.
    mListener.reset();
}

// Controllers are kept as raw pointers and are not owned here. A controller has to be taken out
// with removeWindowController before it is destroyed, or the loops over the windows would call
// into freed memory.
void TrackDocument::addWindowController(DocumentWindowController* controller)
{
    if (controller)
        mWindowControllers.push_back(controller);
}

// Resets the animation to its first step or to the stopped image, then informs the windows in two
// passes, so all controllers have handled the start or stop before the first status image is set.
void TrackDocument::handleEngineStateUpdate()
{
    const bool running = isSessionRunning();
    mWaveIconIndex = running ? 0 : 8;
    for (DocumentWindowController* controller : mWindowControllers) {
        if (running)
            controller->handleEngineStarted();
        else
            controller->handleEngineStopped();
    }
    for (DocumentWindowController* controller : mWindowControllers)
        controller->updateStatusWithImage(mWaveIconIndex);
}

void TrackDocument::updateStatus()
{
    // Without this test a stopped document would begin to animate, because (8 + 1) % 8 gives 1.
    // While running, step 7 wraps round to 0.
    if (mWaveIconIndex == 8)
        return;
    mWaveIconIndex = (mWaveIconIndex + 1) % 8;
    for (DocumentWindowController* controller : mWindowControllers)
        controller->updateStatusWithImage(mWaveIconIndex);
}

void TrackDocument::updateControlsMappedToMidiAction(std::uint32_t action, CAEffectStripBase* strip,
                                                     std::uint32_t outputIndex)
{
    // The action is folded once, ahead of the loop, so all windows look for the control under the
    // same value.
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

// Builds a new document from the current output and input profiles. Returns null when there is no
// output profile or no master bus can be made from it; the session is not started here.
std::shared_ptr<TrackDocument> TrackDocument::init(const AppDeviceManager& deviceManager)
{
    auto document = std::make_shared<TrackDocument>();
    // The saved settings are applied before the output device is added and the buses are built.
    ApplySavedBufferFrameSizes();
    ApplySavedIOCycleUsage();
    const auto& outputProfile = deviceManager.outputProfile();
    MasterBus* master = outputProfile ? document->itsData->addOutputDeviceFromProfile(*outputProfile) : nullptr;
    if (!master)
        return nullptr;
    master->setDocument(document.get());
    colors().addObjectToColorManager(*master);
    master->setName(korvo::app::localizedString("Master Out"));
    if (const auto& inputProfile = deviceManager.inputProfile()) {
        for (std::int64_t i = 0; i < inputProfile->numTracks(true); ++i) {
            korvo::Status status = 0;
            auto bus = AudioInputBus::initWithDeviceProfile(*inputProfile, i, master, &status);
            // An input that cannot be opened is skipped rather than failing the whole document:
            // with eight tracks and one failure, seven buses are added.
            if (!bus || status != 0)
                continue;
            document->itsData->addInputBus(bus);
            colors().addObjectToColorManager(*bus);
        }
    }
    KRVPatch* patch = document->itsData->createPatch();
    patch->setName("Default Patch");
    // Just the first input bus joins the default patch, and with no inputs the patch stays empty
    // but still becomes the active one.
    if (InputBus* first = document->itsData->inputBusAtIndex(0))
        patch->addBusToPatch(first);
    document->itsData->setActivePatch(patch);
    document->commonInit();
    return document;
}

std::shared_ptr<TrackDocument> TrackDocument::initWithContentsOfFile(const std::filesystem::path& path)
{
    // Gives up before reading the file when there are no audio devices at all.
    if (AppDeviceManager::availableDeviceCount() == 0)
        return nullptr;
    auto document = std::make_shared<TrackDocument>();
    if (!document->readFromFile(path))
        return nullptr;
    // The buses get their document and colour entry before the loaded notification goes out, so
    // its observers find them complete.
    document->registerBuses();
    korvo::app::NotificationCenter::defaultCenter().post(kDocumentLoadedNotification, document.get());
    if (document->inputBusCount() > 0)
        document->startSession();
    // The engine was started before commonInit subscribed, so a state change posted during that
    // start is missed by this document. The update queued below makes up for it.
    document->commonInit();
    // The windows show the running state once they exist.
    korvo::app::performOnMainThread(document->mGuard, [raw = document.get()] { raw->handleEngineStateUpdate(); });
    return document;
}

// Does for loaded buses what addInputBus does for a new one: sets the back pointer to the document
// and registers the bus with the shared colour manager.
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

bool TrackDocument::readFromFile(const std::filesystem::path& path)
{
    std::string error;
    const auto root = core::readPropertyListFile(path, &error);
    const core::Dictionary* dictionary = core::valueCast<core::Dictionary>(root.get());
    if (!dictionary) {
        // The reader supplies a reason just when nothing could be read. A readable file whose root
        // is, say, an array gives a root but no dictionary, so the reason is worded here.
        const std::string reason = root ? "The file does not hold a document." : error;
        core::systemLog("Document refused: %s", reason.c_str());
        RunAlert("The document could not be opened because it is damaged.", reason, "OK");
        return false;
    }
    auto data = DocumentData::initFromDictionary(*dictionary, this);
    if (!data)
        return false;
    // The new model replaces the old one as the last step, so a failed read leaves the document as
    // it was.
    itsData = std::move(data);
    return true;
}

bool TrackDocument::writeToFile(const std::filesystem::path& path)
{
    const auto dictionary = itsData->dictionaryRepresentation();
    std::string error;
    if (!core::writePropertyListFile(path, *dictionary, &error)) {
        core::systemLog("Document write failed");
        return false;
    }
    return true;
}

void TrackDocument::removeWindowController(DocumentWindowController* controller)
{
    // The shutdown runs just when this is the sole registered controller. Passing a controller
    // that was never added stops nothing.
    const bool last = mWindowControllers.size() == 1 && mWindowControllers.front() == controller;
    if (last) {
        stopSession();
        removeListener();
        korvo::app::NotificationCenter::defaultCenter().post(kDocumentWillBeRemovedNotification, this);
    }
    // The controller leaves the list after the shutdown, so it is still told if the engine reports
    // its stop in the meantime.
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
    // This has to be read before the bus is added, since the count is at least 1 afterwards. Just
    // the first input starts the session; later ones are added without touching it.
    const bool first = inputBusCount() == 0;
    bus->setDocument(this);
    itsData->addInputBus(bus);
    colors().addObjectToColorManager(*bus);
    updateChangeCountDone();
    if (first && firstMasterBus())
        startSession();
}

void TrackDocument::deleteSelectedTrack(Bus* bus)
{
    if (!bus)
        return;
    if (auto* input = dynamic_cast<InputBus*>(bus)) {
        // When the last input is about to go, the session is stopped while that bus is still in
        // the model.
        if (inputBusCount() == 1)
            stopSession();
        itsData->removeInputBus(*input);
    } else if (auto* send = dynamic_cast<SendBus*>(bus)) {
        itsData->removeSendBus(*send);
    }
    // The model may have held the last reference to the bus, so the pointer is not used from here
    // on and the notifications do not carry it.
    updateChangeCountDone();
    korvo::app::NotificationCenter::defaultCenter().post(kAudioViewTrackRemovalNotification, this);
    korvo::app::NotificationCenter::defaultCenter().post("KRV_TrackNeedsUpdateNotification", nullptr);
}

void TrackDocument::startSession()
{
    MasterBus* master = firstMasterBus();
    if (!master)
        return;
    mRecorder->startMeterTimer();
    // Initialization is done once, so a restart after stopSession goes straight to start if the
    // bus is still initialized.
    if (!master->isInitialized())
        master->initialize();
    master->start();
}

void TrackDocument::stopSession()
{
    if (mRecorder) {
        // A running recording is closed before the master bus stops.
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

// The result is a position within the list of the bus's own kind, so the first input and the first
// send both give 0. Buses are matched by address, and one that is in no list gives kNotFound.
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
    // Removal below may drop the model's last reference, so this one keeps the bus alive until the
    // function ends.
    const auto hold = bus.shared_from_this();
    auto info = core::MutableDictionary::create();
    info->set("Bus", core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(&bus))));
    // Posted before the removal so that observers can still find the bus in the model. The address
    // in the dictionary carries no ownership and must not be kept.
    korvo::app::NotificationCenter::defaultCenter().post("KRV_DocumentSidechainBusRemovalNotificaiton", this, info);
    itsData->removeInputBus(bus);
    updateChangeCountDone();
}

std::string TrackDocument::uniqueSendNameBasedOnProposedName(const std::string& name) const
{
    auto taken = [&](const std::string& candidate) {
        for (const auto& bus : itsData->sendBuses())
            if (bus->name() == candidate)
                return true;
        return false;
    };
    std::string candidate = name;
    // A free name is returned unchanged. Otherwise numbering starts one past the number of sends
    // and climbs until a name is free: with sends named Bus 1 and Bus 3, proposing Bus 1 tries Bus
    // 3, which is taken, and returns Bus 4.
    for (std::int64_t n = sendBusCount() + 1; taken(candidate); ++n)
        candidate = "Bus " + std::to_string(n);
    return candidate;
}

std::shared_ptr<SendBus> TrackDocument::addSendBusWithNumChannels(std::int64_t channels, MasterBus* master)
{
    auto bus = SendBus::initWithNumChannels(channels, master);
    if (!bus)
        return nullptr;
    // The name is settled before the bus joins the model, otherwise the bus would find its own
    // name taken and be renumbered.
    bus->setName(uniqueSendNameBasedOnProposedName(bus->name()));
    itsData->addSendBus(bus);
    auto info = core::MutableDictionary::create();
    info->set("Bus", core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(bus.get()))));
    korvo::app::NotificationCenter::defaultCenter().post(kDocumentBusAddNotification, this, info);
    updateChangeCountDone();
    return bus;
}

SideChainBus* TrackDocument::sideChainBusForTrack(const CAETrack* track) const
{
    // Side chain buses are stored among the input buses, so they are picked out by type and then
    // asked whether they hold the track.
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
    if (bus->numTracks() > 1) {
        // This pointer keeps the track usable for the column lookup after the model has forgotten
        // it.
        const auto gone = bus->trackWithTrack(track);
        auto info = core::MutableDictionary::create();
        info->set("Track", core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(gone.get()))));
        korvo::app::NotificationCenter::defaultCenter().post("KRV_DocumentSidechainTrackRemovalNotificaiton", this,
                                                             info);
        // The track goes too, so that the model and the engine agree.
        itsData->forgetTrack(*gone);
        bus->removeTrackAtIndex(bus->columnOfTrack(gone.get()));
    } else {
        // A side chain bus is not kept without tracks, so removing its last track removes the bus.
        // That call marks the document as changed itself, hence the early return.
        removeSideChainBus(*bus);
        return;
    }
    updateChangeCountDone();
}

bool TrackDocument::addSideChainTrackForElement(std::uint32_t element, SideChainBus& bus)
{
    korvo::Status status = 0;
    auto track = AUInputTrack::initWithSource(bus.auSource(), element, &bus, &status);
    // On failure the bus has not been touched, so there is nothing to undo.
    if (!track) {
        core::systemLog("Error creating new track for sidechain: %ld", long(status));
        return false;
    }
    // The track is in the bus before the notification goes out, so observers can look it up there.
    bus.addTrack(track);
    auto info = core::MutableDictionary::create();
    info->set("Track", core::Number::fromUInt64(std::uint64_t(reinterpret_cast<std::uintptr_t>(track.get()))));
    korvo::app::NotificationCenter::defaultCenter().post("KRV_DocumentTrackAddNotification", this, info);
    updateChangeCountDone();
    return true;
}
