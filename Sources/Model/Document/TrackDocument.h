#pragma once
// One open mixer document: its data (buses, patches, user data), its engine
// session (owned by the output bus), and the file it is read from and written
// to (an XML property list, see DocumentData.h).
//
//   auto doc = TrackDocument::init(deviceManager);          // default content
//   doc->saveToFile("/tmp/a.trak", &error);                 // atomic; the file is the document's
//   auto again = TrackDocument::initWithContentsOfFile("/tmp/a.trak");   // null: refused, the user told why
//   again->startSession();
//   again->removeWindowController();                        // the last one: the session stops
//
// Windows reach the document through DocumentServices (the interface installs
// the real ones); a document without windows works all the same.
//
// Threads: main thread only.

#include "Sources/Model/Document/DocumentData.h"
#include "Sources/Model/Document/DocumentRecording.h"
#include "Sources/Model/Document/InputBusDocument.h"
#include "platform/app/Document.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/core/PropertyList.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>

class AppDeviceManager;
class CAAudioUnit;
class CAEffectStripBase;
class CAETrack;
class DocumentWindowController;
struct AudioInputSheetResult;
struct SendBusSheetResult;
struct SourceSheetResult;

namespace korvo::au {
class EventListener;
}

class TrackDocument : public korvo::app::Document, public InputBusDocument {
public:
    // A new document: an output bus named "Master Out" on the device manager's
    // output profile, one device-input bus per input track of its input profile,
    // and "Default Patch" holding input bus 0. Null when the session can't be made.
    static std::shared_ptr<TrackDocument> init(const AppDeviceManager& deviceManager);
    // Null when refused: there is no audio device, the file can't be read
    // (not a regular file, larger than a property list may be) or it holds no
    // document this program opens. The user was told why in an alert.
    static std::shared_ptr<TrackDocument> initWithContentsOfFile(const std::filesystem::path& path);
    TrackDocument();
    ~TrackDocument() override;

    // The file: read as a dictionary property list (XML or text form), written
    // as XML atomically. false when refused (the user was told) or failed
    // (the reason in *error; "Document write failed" in the log).
    bool readFromFile(const std::filesystem::path& path);
    using korvo::app::Document::writeToFile;
    bool writeToFile(const std::filesystem::path& path, std::string* error) override;
    std::string fileType() const override { return "trak"; }

    // The document in the older text form (ASCII), and back. Loading refuses
    // (the user is told why) what is not a document in that form.
    std::vector<std::uint8_t> dataRepresentation() const;
    bool loadDataRepresentation(std::span<const std::uint8_t> data);

    // The file it is saved in, the name its windows show and whether it is
    // edited are the platform document's (app::Document): its windows and the
    // shell's secondary windows hear when the name or the edited state change;
    // kDocumentNameChangedNotification is posted when the name changes.

    DocumentData& data() const { return *itsData; }

    // --- windows
    // Controllers are not owned; each is removed before it goes.
    void addWindowController(DocumentWindowController* controller);
    // The last one going stops the session, removes the engine-event listener
    // and announces the removal.
    void removeWindowController(DocumentWindowController* controller);
    const std::vector<DocumentWindowController*>& windowControllers() const { return mWindowControllers; }
    // Calls queued for this document are dropped once it is gone.
    const korvo::app::LifetimeGuard& lifetimeGuard() const { return mGuard; }

    // --- running state and status animation
    // The engine started or stopped playing (also: its device went away or
    // came back). The output bus first follows the device's output channels
    // (MasterBus::followDeviceOutputChannels), then the windows the state.
    void handleEngineStateUpdate();
    // The device side of the engine's output changed its format: the output
    // bus follows the device's output channels.
    void handleDeviceFormatUpdate();
    // The status timer's tick: the animation frame moves on while running.
    void updateStatus();
    std::int64_t waveIconIndex() const { return mWaveIconIndex; }

    // --- MIDI-mapped controls (main thread; the MIDI callback queues them here)
    void updateControlsMappedToMidiAction(std::uint32_t action, CAEffectStripBase* strip, std::uint32_t outputIndex);
    void hilightControlMappedToMidiAction(std::uint32_t action, CAEffectStripBase* strip, std::uint32_t outputIndex,
                                          bool highlight);
    bool isCollapsed(const Bus* bus) const;

    // --- buses
    MasterBus* firstMasterBus() const { return itsData->masterBusAtIndex(0); }
    std::int64_t inputBusCount() const { return itsData->inputBusCount(); }
    InputBus* inputBusAtIndex(std::int64_t index) const { return itsData->inputBusAtIndex(index); }
    SendBus* sendBusAtIndex(std::int64_t index) const { return itsData->sendBusAtIndex(index); }
    // Adds an input bus; the first one starts the session.
    void addInputBus(std::shared_ptr<InputBus> bus);
    // An input bus (the only one stops the session first) or a send bus.
    void deleteSelectedTrack(Bus* bus);
    // The name when no send bus has it; else "Bus <n>" from n = send bus count + 1 on.
    std::string uniqueSendNameBasedOnProposedName(const std::string& name) const;
    // A new send bus of that many channels, uniquely named, in the document.
    // Null, with nothing added, when the engine does not make its strip (the
    // engine's status in `status`).
    std::shared_ptr<SendBus> addSendBusWithNumChannels(std::int64_t channels, MasterBus* master,
                                                       korvo::Status* status = nullptr);

    // --- buses through the sheets (DocumentServices). Each action runs its
    // sheet; the sheet's end handler turns what the sheet holds into a bus.
    // A bus the engine refuses adds nothing and leaves nothing in the engine.
    void addMidiTrack();
    void addAUSource();
    void addAudioTrack();
    // Makes the send bus the sheet shows; Cancel takes it out of the engine again.
    void addSendTrack();
    void sheetDidEndShouldAddMidiTrack(int returnCode, const SourceSheetResult& result);
    void sheetDidEndShouldAddAUTrack(int returnCode, const SourceSheetResult& result);
    void sheetDidEndShouldAddAudioBus(int returnCode, const AudioInputSheetResult& result);
    void sheetDidEndShouldAddSendTrack(int returnCode, const SendBusSheetResult& result,
                                       const std::shared_ptr<SendBus>& bus);
    // A generator or instrument with its tracks from a saved strip property
    // list: 0, the engine's status when it can't build the strip, or -1 when
    // the bus can't be made (the engine is then as it was).
    korvo::Status addStrip(const korvo::core::Value* strip);

    // --- side chains
    // Runs the side-chain editor for an insert unit on the track.
    void editSideChainsForTrack(Track& track, const CAAudioUnit& unit);
    void sheetDidEndShouldEditSideChain(int returnCode);
    // A side-chain bus the side-chain editor made; the document holds it from here.
    void addSideChainSourceBus(std::shared_ptr<SideChainBus> bus);
    // The first side-chain bus with a track on the engine track; null when none.
    SideChainBus* sideChainBusForTrack(const CAETrack* track) const;
    // The side-chain track on the engine track goes (with its bus when it is
    // the bus's last track).
    void removeSideChainBusForTrack(const CAETrack* track);
    // A new track on the bus's source output element; false (logged) when the engine refuses.
    bool addSideChainTrackForElement(std::uint32_t element, SideChainBus& bus);

    // --- session
    // Starts the meter timer, then the session.
    void startSession();
    // Ends recording, the meter timer, then the session.
    void stopSession();
    // Recording of outputs and the meter timer.
    DocumentRecorder& recorder() { return *mRecorder; }
    bool isSessionRunning() const;

    // --- patches (DocumentData)
    KRVPatch* createPatch() { return itsData->createPatch(); }
    void deletePatch(KRVPatch* patch) { itsData->deletePatch(patch); }
    void setActivePatch(KRVPatch* patch) { itsData->setActivePatch(patch); }
    void setSource(const PatchSource& source, KRVPatch* patch, bool active)
    {
        itsData->setSource(source, patch, active);
    }

    // --- BusDocument / InputBusDocument
    std::int64_t indexOfBus(const Bus& bus) const override;
    std::int64_t masterBusCount() const override { return itsData->masterBusCount(); }
    void updateChangeCountDone() override { updateChangeCount(Change::done); }
    std::int64_t audioBusCount() const override { return itsData->audioBusCount(); }
    std::int64_t midiBusCount() const override { return itsData->midiBusCount(); }
    std::int64_t auBusCount() const override { return itsData->auBusCount(); }
    std::int64_t sendBusCount() const override { return itsData->sendBusCount(); }
    std::vector<std::shared_ptr<SendBus>> sendBuses() const override { return itsData->sendBuses(); }
    void removeSideChainBus(SideChainBus& bus) override;

protected:
    void documentEditedDidChange() override;
    void displayNameDidChange() override;

private:
    void registerBuses();
    // A send bus made here that does not join the document (the engine made
    // no strip for it, or its sheet was cancelled) goes from the engine and
    // the colour manager; the console's send meters go off when no other send
    // bus needs them.
    void discardSendBus(SendBus& bus, bool inSession);
    // Builds the document data from a dictionary read from a file or data.
    bool readDictionary(const korvo::core::Value* root, const std::string& error, korvo::core::PropertyListFormat format);

    // Observers, the engine-event listener and the MIDI-action callback.
    void commonInit();
    void removeListener();

    std::unique_ptr<DocumentData> itsData;
    std::vector<DocumentWindowController*> mWindowControllers;
    std::unique_ptr<korvo::au::EventListener> mListener;
    std::int64_t mWaveIconIndex = 8;
    korvo::app::NotificationCenter::Observation mEngineStateObservation;
    korvo::app::NotificationCenter::Observation mMeterRateObservation;
    std::unique_ptr<DocumentRecorder> mRecorder;
    // The send bus the send-bus sheet shows while it runs.
    std::shared_ptr<SendBus> mSheetSendBus;
    korvo::app::LifetimeGuard mGuard;
};
