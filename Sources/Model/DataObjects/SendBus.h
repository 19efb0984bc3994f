#pragma once
// Send buses: effects returns. Input tracks feed part of their signal into a
// send bus (a TrackSend, wrapping the engine's send record); the bus's one
// track, its SendTrack, is the return strip on the engine's return mixer,
// which carries inserts and goes to the outputs like any other strip. The bus
// also lists the input tracks that send to it, so that its views can show them.
//
//   auto bus = SendBus::initWithNumChannels(2, master.get());   // "Bus <n>"
//   inputTrack->addSend(*bus);                                 // level 1, pre-fader
//   inputTrack->trackSendForBus(*bus)->setVolume(0.5f);
//   bus->removeFromSession();            // the senders' sends go, then the return strip
//
// No engine send outlives its return strip, and no model send outlives its
// engine send: the sends to a bus are deleted before its strip goes, and a bus
// that is destroyed first has every listed input track drop its send.
//
// Threads: main thread only. Notifications are posted synchronously.

#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "platform/app/NotificationCenter.h"
#include "platform/core/Status.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAEffectStrip;
class InputTrack;
class SendTrack;
class TrackSendInfo;

class SendBus : public Bus {
public:
    explicit SendBus(MasterBus* master);
    // A new return strip of n channels ("Bus <send bus count + 1>"), routed to
    // output 0; send metering on; registered with the colour manager. When the
    // engine refuses the strip the bus holds a track without strip (logged).
    static std::shared_ptr<SendBus> initWithNumChannels(std::int64_t channels, MasterBus* master,
                                                        korvo::Status* status = nullptr);
    // A bus over an existing return strip (restoring), named as the strip is.
    static std::shared_ptr<SendBus> initWithEffectStrip(CAEffectStrip* strip, MasterBus* master);
    // Every listed input track drops its send to the bus.
    ~SendBus() override;

    MasterBus* masterBus() override { return mMaster; }
    // Track 0's strip, the return strip; null without it.
    CAEffectStripBase* effectStrip() const;
    std::shared_ptr<SendTrack> sendTrack() const;
    // The return strip's name (the bus keeps no other).
    std::optional<std::string> stripName() const;
    // Renames the return strip (no notification: the send-bus editor announces it).
    void setName(const std::string& name) override;

    // --- inputs (the tracks that send here)
    // Lists the track once, watches its removal, posts
    // "KRV_SourceViewNeedsUpdateNotification" (the send track) and
    // "KRV_TrackNeedsUpdateNotification" (the bus).
    void addInput(std::shared_ptr<InputTrack> track);
    void removeInput(const InputTrack* track);
    // Lists the track without check, watch or notification (restoring).
    void _connectInput(std::shared_ptr<InputTrack> track);
    std::int64_t numInputs() const { return std::int64_t(mInputTracks.size()); }
    std::shared_ptr<InputTrack> inputAtIndex(std::int64_t index) const;

    // --- channels
    std::int64_t numChannels() const;
    // Posts "sendBusCountChangeNotification" also after an engine error.
    void setNumChannels(std::int64_t channels);
    bool canSetNumChannels(std::int64_t channels) const;
    std::int64_t maxChannels() const;

    std::string typeKey() const override { return "Send"; }
    std::int64_t colorIndex() const override;

    // The senders' sends go first (their engine sends with them), then the
    // return strip.
    korvo::Status removeFromSession() override;

private:
    void dropAllSends();

    MasterBus* mMaster; // weak
    std::vector<std::shared_ptr<InputTrack>> mInputTracks;
    std::map<const InputTrack*, korvo::app::NotificationCenter::Observation> mWatches;
};

// The return strip of a send bus.
class SendTrack : public Track {
public:
    // The strip, active; the owner is set when the bus adds the track.
    explicit SendTrack(CAEffectStrip* strip);
    static std::shared_ptr<SendTrack> initWithInserts(CAEffectStrip* strip);
    // With its owner, routed to output 0 only.
    static std::shared_ptr<SendTrack> initWithOwner(SendBus* owner, CAEffectStrip* strip);

    float volume() const override;
    void setVolume(float gain) override;
    void mute(bool muted) override;
    bool isMuted() const override;
    // An inactive return is silent; an active one follows the stored mute flag.
    void setActive(bool active) override;
    void _setActive(bool active) override;
    std::int64_t numChannels() const override;
    // The Track form plus "effect index" (the strip's position in the return mixer).
    korvo::core::Ref<korvo::core::MutableDictionary> dictionaryRepresentation() const;
    void initFromDictionary(const korvo::core::Dictionary& dictionary);

private:
    void applyEngineMute();
};

// One send from an input track to a send bus.
class TrackSend {
public:
    // A new engine send from the track to the bus at level 1; a send without
    // record (logged) when the engine refuses.
    static std::shared_ptr<TrackSend> initWithTrack(InputTrack& track, SendBus& bus);
    // Wraps an existing engine send (restoring).
    static std::shared_ptr<TrackSend> initWithTrack(InputTrack& track, TrackSendInfo* info, SendBus& bus);
    TrackSend(InputTrack* track, TrackSendInfo* info, SendBus* bus) : mInfo(info), mOwningTrack(track), mSendBus(bus)
    {
    }
    // Deletes the engine send while it is backed.
    ~TrackSend();
    TrackSend(const TrackSend&) = delete;
    TrackSend& operator=(const TrackSend&) = delete;

    bool isValid() const;
    float volume() const;
    void setVolume(float level);
    bool isMuted() const;
    void setMuted(bool muted);
    bool isPostFader() const;
    void setPostFader(bool postFader);
    SendBus* sendBus() const { return mSendBus; }
    InputTrack* track() const { return mOwningTrack; }
    TrackSendInfo* info() const { return mInfo; }
    // Forgets the engine send (which stays) and takes the track out of the bus's inputs.
    void clear();
    // Deletes the engine send now (the track drops the send); the object, if
    // still held elsewhere, is no longer backed.
    void deleteEngineSend();

    // {"send bus number", "track send info index" (when found)}.
    korvo::core::Ref<korvo::core::MutableDictionary> dictionaryRepresentation() const;
    // Reads that form for the owning track with the document's send buses.
    static std::shared_ptr<TrackSend> initFromDictionary(const korvo::core::Dictionary& dictionary,
                                                         InputTrack& owner,
                                                         const std::vector<std::shared_ptr<SendBus>>& sendBuses);

private:
    std::optional<std::int64_t> infoIndex() const;

    TrackSendInfo* mInfo;      // owned by the engine track
    InputTrack* mOwningTrack;  // weak
    SendBus* mSendBus;         // weak
};
