#pragma once
// The output bus of a document and the owner of its engine session. It makes
// the session from an audio device profile (or adopts one restored from a
// saved document) and disposes of it when it goes. Its tracks are OutputTrack
// objects, one per output of the session (a run of device output channels with
// its own volume, mute, meter and insert strip), in the session's order, which
// never changes. Every other bus reaches the engine through its master bus.
//
//   korvo::Status status = 0;
//   auto master = MasterBus::initWithDeviceProfile(*profile, &status);   // null on failure
//   master->start();                  // posts "sessionStartedNotification"
//   master->trackAtIndex(1)->setVolume(0.25f);
//   master->stop();                   // posts "sessionWillStopNotification" first
//
// Threads: main thread only. The CPU-load readings take what the render thread
// accumulates; reading them resets them.

#include "Sources/Model/DataObjects/Bus.h"
#include "Sources/Model/DataObjects/Track.h"
#include "platform/audiodevice/DeviceTypes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

class AudioDeviceProfile;
class CAEAUManager;
class CAEReturnMixer;
class CAESession;
class CAESessionOutput;
class CAESynthManager;
class CAETrackMixer;

class MasterBus : public Bus {
public:
    // The largest channel count a track or send bus may be given.
    static constexpr std::int64_t kMaxTrackChannels = 8;

    // A session with one output per output configuration of the profile, the
    // device channels of all outputs as its channel map, the layouts of the
    // outputs of more than two channels, and one output track per output
    // ("Output <n>"). When the session can't be made the user is told (the
    // message names the code), the status is stored and null answered. The
    // graph is neither initialised nor started.
    static std::shared_ptr<MasterBus> initWithDeviceProfile(const AudioDeviceProfile& profile,
                                                            korvo::Status* status = nullptr);
    // One output track per output of the session ("Output <n>"). The session is
    // not kept: the caller hands it over with _setSession right after.
    static std::shared_ptr<MasterBus> initWithSession(const CAESession& session, korvo::device::DeviceID device);
    // Takes ownership of the session.
    void _setSession(CAESession* session);
    // The output tracks go first, then the session.
    ~MasterBus() override;

    CAESession* getSession() const { return mSession; }
    CAETrackMixer* getTrackMixer() const;
    CAEReturnMixer* getReturnMixer() const;
    CAESynthManager* getSynthManager() const;
    CAEAUManager* getAUManager() const;
    CAESessionOutput* sessionOutput() const;
    MasterBus* masterBus() override { return this; }

    // --- device and format
    std::optional<std::string> deviceName() const;
    double sampleRate() const;
    std::uint32_t frameSize() const;
    float ioUsage() const;
    // Channels of all outputs together.
    std::int64_t numChannels() const;
    // The widest output's channel count, at most kMaxTrackChannels; 0 without session.
    std::int64_t getMaxOutputChannelCount() const;

    // --- running
    korvo::Status initialize();
    bool isInitialized() const;
    bool isRunning() const;
    // Running with its device present (the session's IsOutputRunning): what
    // the engine's status shows.
    bool isOutputRunning() const;
    // Initialises when needed and starts; "sessionStartedNotification" (the
    // document) once the session runs.
    korvo::Status start();
    // "sessionWillStopNotification" (the document) first, also when the session
    // is not running, then the session stops.
    korvo::Status stop();
    void print() const;
    float cpuLoad();
    float cpuMaxLoad();

    // One device channel per session channel; -50 for another count.
    korvo::Status updateDeviceChannels(std::span<const std::int32_t> deviceChannels);
    // Follows the number of output channels of the session's device: when the
    // device is present with another number than the one last seen (a JACK
    // server that came back with other ports), the output tracks name their
    // channels again (an output starting beyond the device reads "Unused")
    // and what shows the channel map is told, as after a re-channelling:
    // "KRV_TrackNeedsUpdateNotification" (this bus), then
    // "KRV_AudioTrackChannelAssignmentChangedNotification" for each output
    // track. A device that is away keeps the channels last seen. True when it
    // announced a change.
    bool followDeviceOutputChannels();
    void enableSendMetering(bool enabled);

    std::string typeKey() const override { return "Master"; }
    // The position among the document's output buses; the output bus count when
    // the document does not hold it; 0 without document.
    std::int64_t colorIndex() const override;

    // A new profile of the session's device whose outputs describe the
    // session's outputs in order, each with its device channels.
    std::shared_ptr<AudioDeviceProfile> profile() const;

private:
    // The device and its output channel count, when it is present.
    std::optional<std::pair<korvo::device::DeviceID, std::uint32_t>> presentDeviceOutputChannels() const;

    CAESession* mSession = nullptr; // owned
    // The session's device and its output channels when last seen present.
    std::optional<std::pair<korvo::device::DeviceID, std::uint32_t>> mSeenDeviceOutputChannels;
};

// One output of the output bus. It has no strip pointer of its own: it finds
// its session output by its column in the master bus.
class OutputTrack : public Track {
public:
    static std::shared_ptr<OutputTrack> initWithOwner(MasterBus* owner);
    explicit OutputTrack(MasterBus* owner) : Track(owner) {}
    ~OutputTrack() override;

    // The display name; renaming posts nothing.
    std::optional<std::string> name() const override { return trackName; }
    void setName(const std::string& name) override { trackName = name; }
    // Speaker configuration type of the output (10: constrained panning).
    std::int32_t configurationType() const { return configType; }
    void setSpeakerConfigurationType(std::int32_t type) { configType = type; }

    // The session output's strip of this output (it carries the output's inserts).
    CAEffectStripBase* effectStrip() const override;
    std::int64_t numChannels() const override;
    // The output's first session channel.
    std::int64_t channelOffset() const;
    // The device channel of the output's first session channel; -1 when unknown.
    std::int64_t startingChannel() const;

    // Linear gain of the output.
    float volume() const override;
    void setVolume(float gain) override;
    // Stores the flag, mutes the engine output (an inactive output stays
    // silent) and posts "TrackMutedNotification".
    void mute(bool muted) override;
    // The engine's mute while the session runs and the track is active; the
    // stored flag otherwise.
    bool isMuted() const override;
    // Takes the engine's mute, changed outside the model (a mapped MIDI
    // controller), as the track's own: an active output stores it (so that
    // the console and what is heard agree, running or not), an inactive one
    // stays silent. Posts "TrackMutedNotification" when the stored flag changes.
    void takeEngineMute();
    // An inactive output is silent; an active one follows the stored mute flag.
    void setActive(bool active) override;
    void _setActive(bool active) override;

    // Level and peak (dB) of one session channel at the output; false while the
    // session is not running.
    bool getMeterValuesForChannel(std::uint32_t channel, double* level, double* peak) const override;
    // One I/O buffer period plus the device's output safety offset, in host-time ticks.
    std::uint64_t trackLatency() const override;

    // "<device name> <channels from 1>", "Unused" for channels the device does not have.
    std::string sourceName();
    void updateSourceName();

private:
    MasterBus* master() const;
    CAESessionOutput* output() const;
    // The column as a session bus index; nothing when the track is not in its bus.
    std::optional<std::uint32_t> column() const;
    void applyEngineMute();

    std::string trackName;
    std::int32_t configType = 0;
    std::optional<std::string> mSourceName;
};
