#pragma once
// A side-chain bus: the tracks fed by the side-chain outputs of one insert
// (output elements beyond its main output 0). The engine turns the insert into
// a side-chain source and puts a track on the track mixer for each chosen
// output; the bus gathers them. It lives exactly as long as its insert and the
// track that holds the insert: it watches both and has its document remove it
// when either is about to go, while both still exist in the engine.
//
//   auto bus = SideChainBus::initWithAudioUnit(*insert, data, ownerTrack.get(), master.get(), &status);
//   bus->trackAtIndex(0)->marker();           // "1": the element itself
//   ownerTrack->removeInsertEffectAtIndex(0);  // the document removes the bus first
//
// The bus keeps itself alive while it asks for its removal from inside a
// notification, so the delivery to it finishes before it is destroyed.
//
// Threads: main thread only.

#include "Sources/Model/DataObjects/InputBus.h"
#include "platform/app/NotificationCenter.h"

#include <memory>
#include <string>

class AUConfigurationData;
class CAEAUSource;

class SideChainBus : public InputBus {
public:
    SideChainBus(const CAAudioUnit& unit, InputTrack* ownerTrack, MasterBus* master);
    // A side-chain source on the insert of the owner track and one track per
    // output element from 1 up that the data marks as a track source, named by
    // the data; registered with the colour manager; watching. When the engine
    // refuses (the status tells) the bus has no tracks, does not watch, and the
    // engine is as it was.
    static std::shared_ptr<SideChainBus> initWithAudioUnit(const CAAudioUnit& unit, const AUConfigurationData& data,
                                                           InputTrack* ownerTrack, MasterBus* master,
                                                           korvo::Status* status = nullptr);
    // Restoring: the bus only (the document adds the restored tracks), watching.
    static std::shared_ptr<SideChainBus> initWithAudioUnit(const CAAudioUnit& unit, InputTrack* ownerTrack,
                                                           MasterBus* master);
    ~SideChainBus() override;

    // Makes the tracks; the first engine failure ends it and is answered.
    korvo::Status configureSource(CAEAUSource* source, const AUConfigurationData& data);
    CAEAUSource* auSource() const;
    // The track's removal notice, then the engine takes the output's track off
    // the track mixer; on a refusal (logged, answered) the track stays.
    korvo::Status removeTrackAtIndex(std::int64_t index) override;
    // What the side-chain editor asks when the user drops one output: the
    // track goes, or, when it is the bus's last track, the whole bus (through
    // the document, as when its insert goes). A track the bus does not hold
    // is ignored.
    korvo::Status removeSideChainTrack(const Track& track);
    // "<owner track name>:<the insert's slot text>".
    std::string sourceName() const override;
    const CAAudioUnit& ownerAU() const { return mOwnerAU; }
    InputTrack* ownerTrack() const { return mOwnerTrack; }
    std::string typeString() const override { return "Sidechain"; }
    std::string typeKey() const override { return "Chain"; }
    std::int64_t labelElementOffset() const override { return 0; }
    bool isWatching() const { return mEffectWatch.active(); }

protected:
    CAETrackSource* _getSourceForRemoval() override;
    void _removeSource(CAETrackSource* source) override;

private:
    void startWatching();
    void stopWatching();
    // The insert or the owner track is about to go.
    void ownerWillGo();

    CAAudioUnit mOwnerAU;      // shares the insert's open instance
    InputTrack* mOwnerTrack;   // weak
    korvo::app::NotificationCenter::Observation mEffectWatch;
    korvo::app::NotificationCenter::Observation mTrackWatch;
};
