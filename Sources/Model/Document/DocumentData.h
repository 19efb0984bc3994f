#pragma once
// The model of one document: its output, input and send buses, the counts of
// input buses by kind, its patches and the sources they may hold, and its user
// data; and the document dictionary, which written as an XML property list is
// the document file (extension "trak").
//
//   auto data = DocumentData::initFromDictionary(dictionary, document, &reason);  // null: refused
//   auto saved = data->dictionaryRepresentation();                                 // the file's content
//
// The document file, top level: "Session Data" (the engine session's
// dictionary), "DocumentVersionCompatibilityKey" (1.0), "DocumentMaxChannelsKey",
// "Output Bus Info", "Input Bus Info", "Send Bus Info", "Patches" (from patch 1
// on; the default patch is rebuilt at every open), "Active Patch", "User Data".
// Input strips carry "Track Identifier" ("<type> <bus position> <track
// position>") in their user data, by which the input buses are rebuilt.
// Each bus entry holds "Bus Name", "Color" (the colour the bus had: its custom
// colour, or its translucent shade in the scheme then current) and
// "isCollapsed". An input or send bus whose "Color" is exactly a shade that
// the current scheme gives its kind follows the scheme (an input bus in that
// shade); any other "Color" becomes the bus's custom colour.
//
// A document file is outside input: every key is type-checked, identifiers and
// bus positions must be complete, and a refused file leaves nothing behind (no
// session, no source, no MIDI mapping). Patch entries that do not match the
// document are reported in the log and skipped.
//
// Threads: main thread only.

#include "Sources/Model/Document/KRVPatch.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AudioDeviceProfile;
class AUInputBus;
class AudioInputBus;
class Bus;
class InputBus;
class MasterBus;
class SendBus;
class SideChainBus;
class Track;
class TrackDocument;

class DocumentData {
public:
    DocumentData() = default;
    ~DocumentData();
    DocumentData(const DocumentData&) = delete;
    DocumentData& operator=(const DocumentData&) = delete;

    // Opening: checks, device, units, MIDI sources, the engine session and the
    // model. Null when refused; the user was told why (an alert), except for a
    // cancelled dialog.
    static std::unique_ptr<DocumentData> initFromDictionary(const korvo::core::Dictionary& dictionary,
                                                            TrackDocument* owner);
    void setOwner(TrackDocument* owner) { mOwner = owner; }
    TrackDocument* owner() const { return mOwner; }

    // Saving: the document dictionary.
    korvo::core::Ref<korvo::core::MutableDictionary> dictionaryRepresentation();

    // --- buses
    const std::vector<std::shared_ptr<InputBus>>& inputBuses() const { return mInputBuses; }
    const std::vector<std::shared_ptr<MasterBus>>& masterBuses() const { return mMasterBuses; }
    const std::vector<std::shared_ptr<SendBus>>& sendBuses() const { return mSendBuses; }
    std::int64_t inputBusCount() const { return std::int64_t(mInputBuses.size()); }
    std::int64_t masterBusCount() const { return std::int64_t(mMasterBuses.size()); }
    std::int64_t sendBusCount() const { return std::int64_t(mSendBuses.size()); }
    InputBus* inputBusAtIndex(std::int64_t index) const;
    MasterBus* masterBusAtIndex(std::int64_t index) const;
    SendBus* sendBusAtIndex(std::int64_t index) const;
    std::int64_t audioBusCount() const { return mAudioBusCount; }
    std::int64_t midiBusCount() const { return mMidiBusCount; }
    std::int64_t auBusCount() const { return mAUBusCount; }
    std::int64_t sideChainBusCount() const { return mSideChainBusCount; }

    AudioInputBus* audioInputBusAtIndex(std::int64_t n) const;
    AUInputBus* auInputBusAtIndex(std::int64_t n) const;
    SideChainBus* sidechainBusAtIndex(std::int64_t n) const;
    Track* generatorTrackAtIndex(std::int64_t n) const;

    // --- editing
    // A new output bus on the profile (which makes the engine session); null
    // when the session can't be made.
    MasterBus* addOutputDeviceFromProfile(const AudioDeviceProfile& profile);
    void addInputBus(std::shared_ptr<InputBus> bus);
    void removeInputBus(InputBus& bus);
    void addSendBus(std::shared_ptr<SendBus> bus);
    void removeSendBus(SendBus& bus);
    // A track leaves the document: it leaves the patches and the patch sources.
    void forgetTrack(Track& track);

    const korvo::core::Ref<korvo::core::MutableDictionary>& userData() const { return mUserData; }

    // Which rows of the studio drawer's MIDI outline are open, by key ("None",
    // "Any" or a source's unique ID as text). Kept for the run, never saved;
    // null until a row is first opened.
    using ExpandedItems = std::vector<std::string>;
    ExpandedItems* expandedItems() const { return mExpandedItems.get(); }
    void setExpandedItems(std::unique_ptr<ExpandedItems> items) { mExpandedItems = std::move(items); }

    // --- patches
    std::int64_t numPatches() const { return std::int64_t(mPatches.size()); }
    KRVPatch* patchAtIndex(std::int64_t index) const;
    KRVPatch* activePatch() const { return patchAtIndex(mActivePatch); }
    std::int64_t activePatchIndex() const { return mActivePatch; }
    // "Patch <count + 1>", appended.
    KRVPatch* createPatch();
    void deletePatch(KRVPatch* patch);
    void setActivePatch(KRVPatch* patch);
    void updatePatchesWithNewSource(const PatchSource& source);
    void setSource(const PatchSource& source, KRVPatch* patch, bool active);
    bool isSourceActive(const PatchSource& source, const KRVPatch* patch) const;
    std::int64_t numPatchSources() const { return std::int64_t(mPatchSources.size()); }
    const PatchSource& patchSourceAtIndex(std::int64_t index) const { return mPatchSources[std::size_t(index)]; }
    const std::vector<PatchSource>& patchSources() const { return mPatchSources; }

private:
    std::int64_t positionOf(const Bus* bus) const;
    void forgetSource(const PatchSource& source);
    void createPatchesFromDataArray(const korvo::core::Array* patches);

    std::vector<std::shared_ptr<InputBus>> mInputBuses;
    std::vector<std::shared_ptr<MasterBus>> mMasterBuses;
    std::vector<std::shared_ptr<SendBus>> mSendBuses;
    korvo::core::Ref<korvo::core::MutableDictionary> mUserData;
    TrackDocument* mOwner = nullptr; // weak
    std::int64_t mAudioBusCount = 0;
    std::int64_t mMidiBusCount = 0;
    std::int64_t mAUBusCount = 0;
    std::int64_t mSideChainBusCount = 0;
    std::vector<PatchSource> mPatchSources;
    std::vector<std::unique_ptr<KRVPatch>> mPatches;
    std::int64_t mActivePatch = 0;
    std::unique_ptr<ExpandedItems> mExpandedItems;

    friend class DocumentReader;
};
