#pragma once
// Input buses: the sources of sound on the left of the console. Each input
// track wraps one engine track on the session's track mixer; the track's
// source decides the kind of bus:
//
//   AudioInputBus   tracks fed by device input channels (one device source each)
//   AUInputBus      a generator unit, one track per output element chosen
//   MidiInputBus    an instrument played by MIDI (its MIDI source and thru settings)
//   SideChainBus    the side-chain outputs of an insert (SideChainBus.h)
//
//   auto bus = AudioInputBus::initWithDeviceProfile(*profile, 0, master.get());  // "Audio Input 1"
//   bus->trackAtIndex(0)->setVolume(0.5f);
//   auto synth = MidiInputBus::initWithDeviceProfile(*instrumentProfile, master.get(), true, &status);
//   bus->writeUserInfoForIndex(3);          // "Audio 3 0" in the first strip before a save
//   bus->removeFromSession();               // tracks last to first, then the source
//
// A generator or instrument bus keeps its engine source through its tracks:
// the source is track 0's. When its last track goes (a configuration that
// feeds no track) the source stays in the engine, and the bus keeps it
// (sourceWithoutTracks), so that removing the bus removes the source and a
// save can name it. Creating a bus with its source is all or
// nothing: when a step fails after the engine source was made, the source goes
// again with every engine track made for it, the user is told once, and no bus
// is answered (the session is as it was).
//
// Input tracks carry the track's sends to send buses (TrackSend, SendBus.h);
// they let them go before their engine track is deleted.
//
// Strip identifier: before a save every input bus writes "<type> <bus index>
// <track position>" under "Track Identifier" into each strip's user data, so
// that the reader can group the engine's saved strips into buses again.
//
// Threads: main thread only. Notifications are posted synchronously.

#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/audiodevice/DeviceTypes.h"
#include "platform/core/Status.h"
#include "platform/midi/MidiTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AUConfigurationData;
class AUSourceProfile;
class AudioDeviceProfile;
class CAEAUManager;
class CAEAUSource;
class CAEAudioSource;
class CAEMIDIController;
class CAESynthSource;
class CAETrack;
class CAETrackSource;
class InputBusDocument;
class InputTrack;
class MusicDeviceProfile;
class SendBus;
class TrackConfiguration;
class TrackSend;

namespace korvo::midi {
struct ThruParams;
}

// The kinds of input bus and track, as the type words of the strip identifier name them.
enum class InputBusClass { input, audio, midi, au, sideChain };
enum class InputTrackClass { audio, midi, au };

// The text of a name with the first letter of every word in upper case and the
// others in lower case.
std::string CapitalizedString(std::string_view text);

class InputBus : public Bus {
public:
    // The key of the strip identifier in each strip's user data.
    static constexpr const char* kTrackIdentifierKey = "Track Identifier";

    // No tracks; the master bus's document.
    explicit InputBus(MasterBus* master);
    static std::shared_ptr<InputBus> initWithDeviceProfile(MasterBus* master);

    MasterBus* masterBus() override { return mMaster; }
    virtual bool deviceIsAudio() const { return false; }
    // Track 0's strip can take n channels.
    bool canSetNumChannels(std::int64_t n) const;
    // Replaces every strip's user data by {"Track Identifier": "<type> <busIndex> <position>"}.
    void writeUserInfoForIndex(std::int64_t busIndex);
    // The name of the unit behind track 0 (its unit name, else its component's
    // name); the localised "None" without one.
    std::string auName() const;
    // "Audio", "MIDI", "AU", "Sidechain"; "Unknown" for a plain input bus.
    virtual std::string typeString() const { return "Unknown"; }
    static InputBusClass classForType(std::string_view word);
    // The first track whose engine track is that one.
    std::shared_ptr<InputTrack> trackWithTrack(const CAETrack* track) const;
    // The track at the index as an input track.
    std::shared_ptr<InputTrack> inputTrackAtIndex(std::int64_t index) const;
    // What feeds the bus's unit tracks, as their strips show it; nothing here.
    virtual std::string sourceName() const { return std::string(); }
    // Added to a unit track's element in its marker.
    virtual std::int64_t labelElementOffset() const { return 1; }

protected:
    InputBusDocument* inputDocument() const;

    MasterBus* mMaster; // weak
};

class InputTrack : public Track {
public:
    // The engine track's strip, active as it is; no owner yet.
    explicit InputTrack(CAETrack* track);
    static std::shared_ptr<InputTrack> initWithTrack(CAETrack* track);
    // The same, then routed to the master bus's output 0 only at volume 1.
    static std::shared_ptr<InputTrack> initWithTrack(CAETrack* track, Bus* owner);
    // Lets its sends go without touching the engine when the engine track is gone.
    ~InputTrack() override;

    CAETrack* itsTrack() const;
    CAETrackSource* source() const;
    // The source's unit; null without source.
    const CAAudioUnit* getAURef() const;

    std::int64_t numChannels() const override;
    // Linear gain of the strip (applied with its post-fader sends).
    float volume() const override;
    void setVolume(float gain) override;
    // Mutes the strip, stores the flag, posts "TrackMutedNotification".
    void mute(bool muted) override;
    // The strip's mute while it exists and the track is active; else the stored flag.
    bool isMuted() const override;
    void solo(bool soloed) override;
    bool isSolo() const override;
    // Switches the strip (and its source) when the flag changes.
    void _setActive(bool active) override;

    // --- sends
    // Nothing when a send to the bus exists; else the bus lists the track and a
    // new send (level 1, pre-fader, unmuted) joins the track.
    void addSend(SendBus& bus);
    // An existing send joins the track; its bus lists the track.
    void addTrackSend(std::shared_ptr<TrackSend> send);
    // The send to the bus goes (with its engine send), then the bus forgets the track.
    void removeSend(SendBus& bus);
    std::int64_t numSends() const { return std::int64_t(mTrackSends.size()); }
    std::shared_ptr<TrackSend> sendAtIndex(std::int64_t index) const;
    std::shared_ptr<TrackSend> trackSendForBus(const SendBus& bus) const;
    // After the engine restored the track with its sends: the model's sends are
    // cleared (the engine keeps them) and rebuilt from the engine track's sends
    // whose bus is one of the document's send buses.
    void synchronizeSends();

    // What feeds the track, as the strip shows it; nothing here.
    virtual std::optional<std::string> sourceName() const { return std::nullopt; }
    std::string description() const;
    // The engine deleted the track itself (with its source): its sends are
    // cleared and the strip forgotten, without touching the engine.
    void _forgetEngineTrack();
    // Lets the sends go now (their engine sends with them), as removal does.
    void _dropSends() { _removeSends(); }

protected:
    void _removeSends() override;

    std::vector<std::shared_ptr<TrackSend>> mTrackSends;
};

// --- device input -------------------------------------------------------------------

class AudioInputTrack : public InputTrack {
public:
    using InputTrack::InputTrack;
    // A track on a new device source of those input channels, routed to output
    // 0; a track without strip (logged) when the engine refuses.
    static std::shared_ptr<AudioInputTrack> initWithStartChannel(std::int64_t startChannel, std::int64_t numChannels,
                                                                 Bus* owner, korvo::Status* status = nullptr);
    // Feeds the track from other device channels; false (logged) on failure.
    bool moveTrackToChannel(std::int64_t startChannel, std::int64_t numChannels);
    CAEAudioSource* audioSource() const;
    std::int64_t numChannels() const override;
    std::shared_ptr<TrackConfiguration> _trackConfiguration() const;
    // Device-input level of a channel of the source; false while the session is not running.
    bool getMeterValuesForInput(std::uint32_t channel, double* level, double* peak) const;
    // "<device> <first>" or "<device> <first>-<last>" counted from 1; "<device> (Unused)"
    // when the device does not have them all (the track then gets none of them).
    std::optional<std::string> sourceName() const override;
};

class AudioInputBus : public InputBus {
public:
    using InputBus::InputBus;
    // "Audio Input <n>" (n: the document's device-input bus count + 1); with a
    // track for the profile's input configuration at the index ("Audio <index + 1>")
    // when the profile has inputs. When the engine refuses the track (the
    // status tells) the bus holds a track without strip and the engine is
    // unchanged.
    static std::shared_ptr<AudioInputBus> initWithDeviceProfile(const AudioDeviceProfile& profile,
                                                                std::int64_t configIndex, MasterBus* master,
                                                                korvo::Status* status = nullptr);
    // A new track of the configuration's channels, "Audio <number of tracks>";
    // null (nothing added) when the engine refuses. Posts
    // "AudioTrackAddedNotification" (the document; userInfo {"Track": the track}).
    std::shared_ptr<AudioInputTrack> addAudioTrackWithTrackConfig(const TrackConfiguration& config,
                                                                  korvo::Status* status = nullptr);
    bool deviceIsAudio() const override { return true; }
    std::string typeString() const override { return "Audio"; }
    std::string typeKey() const override { return "Audio"; }
    // The session's device (one device for input and output).
    korvo::device::DeviceID deviceID() const;
    std::int64_t numActiveInputChannels() const;
    std::shared_ptr<AudioDeviceProfile> profile() const;
};

// --- generators and instruments ---------------------------------------------------------

class AUInputTrack : public InputTrack {
public:
    using InputTrack::InputTrack;
    // A track on the source's output element, routed to output 0; null (and the
    // status) when the engine refuses.
    static std::shared_ptr<AUInputTrack> initWithSource(CAETrackSource* source, std::uint32_t element, Bus* owner,
                                                        korvo::Status* status);
    std::uint32_t element() const;
    // Posts "KRV_TrackNeedsUpdateNotification" when the engine took it.
    korvo::Status setElement(std::uint32_t element);
    std::optional<std::string> sourceName() const override;
    // The element plus the bus's offset (generators and instruments count from 1).
    std::optional<std::string> marker() const override;
};

class MidiInputTrack : public AUInputTrack {
public:
    using AUInputTrack::AUInputTrack;
    static std::shared_ptr<MidiInputTrack> initWithSource(CAETrackSource* source, std::uint32_t element, Bus* owner,
                                                          korvo::Status* status);
};

class AUInputBus : public InputBus {
public:
    using InputBus::InputBus;
    // A generator source for the profile's unit with its tracks (the data the
    // add-generator sheet would start from). Null, after one alert, when the
    // engine refuses; nothing is left in the engine then. With createSource
    // false only the bus (restoring: the document adds the tracks).
    static std::shared_ptr<AUInputBus> initWithDeviceProfile(const AUSourceProfile& profile, MasterBus* master,
                                                             bool createSource, korvo::Status* status = nullptr);
    // The same with the sheet's data.
    static std::shared_ptr<AUInputBus> initWithProfile(const AUSourceProfile& profile,
                                                       const AUConfigurationData& data, MasterBus* master,
                                                       korvo::Status* status = nullptr);
    // Makes the tracks of a new source from the profile's output configuration
    // and the data; renames the bus "AU Source". The first failure is answered
    // (tracks made until then stay: the creator removes the source with them).
    virtual korvo::Status configureSource(CAETrackSource* source, const AUSourceProfile& profile,
                                          const AUConfigurationData& data);
    CAEAUSource* auSource() const;
    // Track 0's source, else the one kept without tracks.
    CAEAUSource* ownSource() const;
    // The source of a bus whose last track went; null while it has tracks.
    CAEAUSource* sourceWithoutTracks() const { return numTracks() == 0 ? mSourceWithoutTracks : nullptr; }
    // Restoring a bus without tracks: the engine source it keeps.
    void setSourceWithoutTracks(CAEAUSource* source) { mSourceWithoutTracks = source; }
    korvo::Status removeTrackAtIndex(std::int64_t index) override;
    // A profile of the source's unit and its present output configuration;
    // null without source.
    std::shared_ptr<AUSourceProfile> profile() const;
    // The source's name; "None" without source.
    std::string sourceDisplayName() const;
    void setName(const std::string& name) override;
    std::string sourceName() const override;
    std::string typeString() const override { return "AU"; }
    std::string typeKey() const override { return "AU"; }
    std::int64_t colorIndex() const override;

protected:
    CAETrackSource* _getSourceForRemoval() override;
    void _removeSource(CAETrackSource* source) override;
    // The engine manager of the bus's sources.
    virtual CAEAUManager* sourceManager() const;
    // "Generator" or "Instrument" and the number of the bus among its kind.
    virtual std::string generatedNameWord() const { return "Generator"; }
    virtual std::int64_t generatedNameNumber() const;
    // Makes and names a track; the track class of the bus.
    virtual std::shared_ptr<AUInputTrack> makeTrack(CAETrackSource* source, std::uint32_t element,
                                                    korvo::Status* status);
    std::shared_ptr<AUInputTrack> adoptTrack(CAETrack* track);
    // Creation: the source, its configuration, and the undo of both on failure.
    // `configuring` tells which step failed: making the source or configuring it.
    static korvo::Status createWithSource(AUInputBus& bus, const AUSourceProfile& profile,
                                          const AUConfigurationData* data, bool* configuring);
    // Takes the source and every engine track made for it out of the engine
    // again, and forgets the model tracks.
    void discardSource(CAEAUSource* source);

private:
    static std::shared_ptr<AUInputBus> create(const AUSourceProfile& profile, const AUConfigurationData* data,
                                              MasterBus* master, korvo::Status* status);
    CAEAUSource* mSourceWithoutTracks = nullptr; // owned by the engine's source manager
};

class MidiInputBus : public AUInputBus {
public:
    using AUInputBus::AUInputBus;
    // An instrument source for the profile's unit with its tracks and MIDI
    // input. Null, after one alert, when the engine refuses; nothing is left in
    // the engine then. With createTracks false only the bus (restoring). The
    // bus is registered with the colour manager.
    static std::shared_ptr<MidiInputBus> initWithDeviceProfile(const MusicDeviceProfile& profile, MasterBus* master,
                                                               bool createTracks, korvo::Status* status = nullptr);
    // The same with the sheet's data; the caller registers the bus.
    static std::shared_ptr<MidiInputBus> initWithDeviceProfile(const MusicDeviceProfile& profile,
                                                               const AUConfigurationData& data, MasterBus* master,
                                                               korvo::Status* status = nullptr);
    korvo::Status configureSource(CAETrackSource* source, const AUSourceProfile& profile,
                                  const AUConfigurationData& data) override;
    CAESynthSource* synthSource() const;
    // A profile of the instrument: its MIDI source (any in any-source mode),
    // its thru settings and its present output and input configurations; null
    // without source.
    std::shared_ptr<MusicDeviceProfile> profile() const;
    std::string typeString() const override { return "MIDI"; }
    std::string typeKey() const override { return "Midi"; }
    std::int64_t colorIndex() const override;
    std::string sourceName() const override;

    // --- MIDI source of the instrument
    bool endpointIsAny() const;
    korvo::midi::EndpointRef endpoint() const;
    bool endpointIsNone() const;
    void changeMIDISourceToAny();
    void changeMIDISource(CAEMIDIController* controller);
    const korvo::midi::ThruParams* thruParams() const;
    void setThruParams(const korvo::midi::ThruParams* params);

protected:
    void _removeSource(CAETrackSource* source) override;
    CAEAUManager* sourceManager() const override;
    std::string generatedNameWord() const override { return "Instrument"; }
    std::int64_t generatedNameNumber() const override;
    std::shared_ptr<AUInputTrack> makeTrack(CAETrackSource* source, std::uint32_t element,
                                            korvo::Status* status) override;

private:
    static std::shared_ptr<MidiInputBus> create(const MusicDeviceProfile& profile, const AUConfigurationData* data,
                                                MasterBus* master, korvo::Status* status);
};
