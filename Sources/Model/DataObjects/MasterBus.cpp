/*
 * Ties a document's master bus to one engine session and lets the bus's output tracks steer that
 * session's output buses. Building from a device profile turns its output tracks into channel
 * counts, a flat device channel map and one track per engine bus; profile() walks the same map
 * back into a device profile. Tracks hold no engine pointer: they go through their owner bus to
 * the session output and use their column there as the engine bus index, so track order has to
 * match engine bus order. Calls without a session fall back to neutral values or a failure status.
 */
#include "Sources/Model/DataObjects/MasterBus.h"

#include "Sources/Model/Document/AudioDeviceFunctions.h"
#include "Sources/Model/Document/BusDocument.h"
#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAEffectStripBase.h"
#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/audiodevice/DeviceSystem.h"
#include "platform/core/Log.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace mn = modelnotification;
using korvo::Status;

namespace {

void post(const char* name, const void* object)
{
    korvo::app::NotificationCenter::defaultCenter().post(name, object);
}

// "Output %ld" with the number, the format coming from the localisation table
// only as far as its one placeholder.
std::string numberedOutputName(std::size_t number)
{
    // The text is edited rather than used as a printf format, so a translation can't make the
    // program read arguments that aren't there. Number 3 turns "Output %ld" into "Output 3"; a
    // translation without the placeholder gets a space and the number at its end.
    std::string text = korvo::app::localizedString("Output %ld");
    const std::size_t at = text.find("%ld");
    if (at == std::string::npos)
        return text + " " + std::to_string(number);
    return text.replace(at, 3, std::to_string(number));
}

} // namespace

// ===========================================================================
// MasterBus

std::shared_ptr<MasterBus> MasterBus::initWithDeviceProfile(const AudioDeviceProfile& profile, Status* statusOut)
{
    // The false argument selects the output side of the profile. The loop flattens it: a stereo
    // track on channels 0 and 1 followed by a mono track on channel 4 gives counts {2, 1} and
    // channelMap {0, 1, 4}. A missing configuration adds a count of 0 and nothing to the map.
    const std::int64_t outputs = profile.numTracks(false);
    std::vector<std::uint32_t> counts;
    std::vector<std::int32_t> channelMap;
    for (std::int64_t j = 0; j < outputs; ++j) {
        const auto config = profile.trackConfigAtIndex(j, false);
        const std::vector<std::int64_t> channels = config ? config->channels() : std::vector<std::int64_t>{};
        counts.push_back(std::uint32_t(channels.size()));
        for (const std::int64_t c : channels)
            channelMap.push_back(std::int32_t(c));
    }

    CAESession* session = nullptr;
    Status status = CAESession::Create(std::uint32_t(counts.size()), counts.data(), profile.audioUnitID(), &session);
    // Success without a session counts as a failure too, because the code below uses the pointer
    // unchecked.
    if (status == korvo::status::ok && !session)
        status = korvo::status::generalFailure;
    // Stored before the alert and the early return, so the caller gets the status on both paths.
    if (statusOut)
        *statusOut = status;
    if (status != korvo::status::ok) {
        // This document can't have its engine; the program and its other documents go on.
        RunAlert(korvo::app::localizedString("Korvo failed to initialize the audio engine"),
                 "Error Code: " + std::to_string(status), korvo::app::localizedString("OK"));
        return nullptr;
    }

    auto bus = std::make_shared<MasterBus>();
    // From here the bus owns the session: its destructor or _setSession() disposes of it.
    bus->mSession = session;
    bus->mSeenDeviceOutputChannels = bus->presentDeviceOutputChannels();
    // A refused channel map is only logged; the bus is still built and returned.
    if (const Status s = session->SetOutputChannelMap(channelMap.data()); s != korvo::status::ok)
        korvo::core::systemLog("Error SettingDeviceChannels(): %ld\n", long(s));

    CAESessionOutput* output = session->GetSessionOutput();
    for (std::int64_t j = 0; j < outputs; ++j) {
        const auto config = profile.trackConfigAtIndex(j, false);
        // Only tracks wider than stereo carry a speaker layout to the engine. If the engine
        // refuses it, the track is added all the same, which keeps the later tracks in the column
        // of their engine bus.
        if (config->numChannels() > 2) {
            const Status s =
                output->SetBusLayout(std::uint32_t(j), config->createLayout(),
                                     config->configType() == speakerConfiguration::constrained, config->layoutTag());
            if (s != korvo::status::ok)
                korvo::core::systemLog("Error Setting Layout: %ld\n", long(s));
        }
        // The track gets a plain pointer to its owner, not a share in it, so bus and tracks don't
        // keep each other alive. The destructor clears that pointer again.
        auto track = OutputTrack::initWithOwner(bus.get());
        track->setName(numberedOutputName(std::size_t(j) + 1));
        track->setSpeakerConfigurationType(config->configType());
        bus->addTrack(std::move(track));
    }
    return bus;
}

// Builds one named track per output bus of an existing session. The session is only read for its
// bus count and isn't stored, so the new bus takes no ownership of it. The device argument is
// ignored.
std::shared_ptr<MasterBus> MasterBus::initWithSession(const CAESession& session, korvo::device::DeviceID)
{
    auto bus = std::make_shared<MasterBus>();
    const CAESessionOutput* output = session.GetSessionOutput();
    const std::uint32_t outputs = output ? output->GetNumberBuses() : 0;
    for (std::uint32_t j = 0; j < outputs; ++j) {
        auto track = OutputTrack::initWithOwner(bus.get());
        track->setName(numberedOutputName(std::size_t(j) + 1));
        bus->addTrack(std::move(track));
    }
    return bus;
}

// Takes ownership of the new session and disposes of the old one; passing the session already held
// keeps it alive. The remembered device state is taken afresh, so the next
// followDeviceOutputChannels() compares against the new session's device. The track list isn't
// touched.
void MasterBus::_setSession(CAESession* session)
{
    if (session != mSession)
        CAESession::Dispose(mSession);
    mSession = session;
    mSeenDeviceOutputChannels = presentDeviceOutputChannels();
}

// The output device and its channel count as one value, so that a change of either shows in a
// single comparison. Empty without a session, or when the device is gone or no longer alive.
std::optional<std::pair<korvo::device::DeviceID, std::uint32_t>> MasterBus::presentDeviceOutputChannels() const
{
    if (!mSession)
        return std::nullopt;
    const korvo::device::DeviceID id = mSession->GetOutputDevice();
    const auto device = korvo::device::DeviceSystem::shared().device(id);
    if (!device || !device->isAlive())
        return std::nullopt;
    return std::pair{id, GetDeviceOutputChannelCount(id)};
}

bool MasterBus::followDeviceOutputChannels()
{
    // An absent device leaves the remembered value alone: if it comes back with the same id and
    // count, nothing is reported. Going from {device 7, 2 channels} to {device 7, 8 channels} does
    // count as a change.
    const auto present = presentDeviceOutputChannels();
    if (!present || present == mSeenDeviceOutputChannels)
        return false;
    mSeenDeviceOutputChannels = present;
    // The cached names are renewed before anything is posted, so observers that ask for them
    // during the notifications get the new text.
    for (const auto& track : tracks())
        if (auto* output = dynamic_cast<OutputTrack*>(track.get()))
            output->updateSourceName();
    post(mn::kTrackNeedsUpdate, this);
    // A copy: an observer may rebuild what it shows of this bus.
    const auto outputs = tracks();
    for (const auto& track : outputs)
        post(kAudioTrackChannelAssignmentChangedNotification, track.get());
    return true;
}

// The order matters. Tracks are shared and may outlive the bus, so each first loses its owner
// pointer, after which master() answers null and the track's engine getters return their defaults.
// The session goes last, once the bus has let go of its tracks.
MasterBus::~MasterBus()
{
    for (const auto& track : tracks())
        track->setOwnerBus(nullptr);
    setTracks({});
    CAESession::Dispose(mSession);
    mSession = nullptr;
}

CAETrackMixer* MasterBus::getTrackMixer() const
{
    return mSession ? mSession->GetTrackMixer() : nullptr;
}

CAEReturnMixer* MasterBus::getReturnMixer() const
{
    return mSession ? mSession->GetReturnMixer() : nullptr;
}

CAESynthManager* MasterBus::getSynthManager() const
{
    return mSession ? mSession->GetSynthManager() : nullptr;
}

CAEAUManager* MasterBus::getAUManager() const
{
    return mSession ? mSession->GetAUSourceManager() : nullptr;
}

CAESessionOutput* MasterBus::sessionOutput() const
{
    return mSession ? mSession->GetSessionOutput() : nullptr;
}

std::optional<std::string> MasterBus::deviceName() const
{
    return mSession ? GetDeviceName(mSession->GetOutputDevice()) : std::nullopt;
}

double MasterBus::sampleRate() const
{
    return mSession ? mSession->GetFormat().mSampleRate : 0.0;
}

std::uint32_t MasterBus::frameSize() const
{
    return mSession ? mSession->GetFrameSize() : 0;
}

float MasterBus::ioUsage() const
{
    return mSession ? GetDeviceIOCycleUsage(mSession->GetOutputDevice()) : 0.0f;
}

std::int64_t MasterBus::numChannels() const
{
    return mSession ? std::int64_t(mSession->GetFormat().mChannelsPerFrame) : 0;
}

// The session's limit, capped at kMaxTrackChannels, or 0 without a session.
std::int64_t MasterBus::getMaxOutputChannelCount() const
{
    if (!mSession)
        return 0;
    return std::min<std::int64_t>(mSession->GetMaxChannels(), kMaxTrackChannels);
}

// May be called repeatedly: an initialized session answers ok without building its graph again.
Status MasterBus::initialize()
{
    if (!mSession)
        return korvo::status::generalFailure;
    if (isInitialized())
        return korvo::status::ok;
    return mSession->InitializeGraph();
}

bool MasterBus::isInitialized() const
{
    return mSession && mSession->IsInitialized();
}

bool MasterBus::isRunning() const
{
    return mSession && mSession->IsRunning();
}

bool MasterBus::isOutputRunning() const
{
    return mSession && mSession->IsOutputRunning();
}

// Initializes the graph first if needed. Without a session initialize() already fails, so the
// Start() call is never reached with a null pointer. The started notification goes out only after
// the engine has really started.
Status MasterBus::start()
{
    Status status = initialize();
    if (status == korvo::status::ok)
        status = mSession->Start();
    if (status != korvo::status::ok)
        return status;
    post(mn::kSessionStarted, notificationDocument());
    return korvo::status::ok;
}

// Observers are told before the engine stops, while the session may still be running. The
// notification is posted even without a session, and the call then answers ok.
Status MasterBus::stop()
{
    post(mn::kSessionWillStop, notificationDocument());
    return mSession ? mSession->Stop() : korvo::status::ok;
}

void MasterBus::print() const
{
    if (mSession)
        mSession->Print(stdout);
}

float MasterBus::cpuLoad()
{
    return mSession ? mSession->GetCPULoad().GetAverageLoad() : 0.0f;
}

float MasterBus::cpuMaxLoad()
{
    return mSession ? mSession->GetCPULoad().GetMaxLoad() : 0.0f;
}

// SetOutputChannelMap() gets a bare pointer without a length, so the size has to be checked here;
// a shorter span would be read past its end.
Status MasterBus::updateDeviceChannels(std::span<const std::int32_t> deviceChannels)
{
    if (!mSession)
        return korvo::status::generalFailure;
    // The engine reads one entry per session channel.
    if (std::int64_t(deviceChannels.size()) != numChannels())
        return korvo::status::badArgument;
    return mSession->SetOutputChannelMap(deviceChannels.data());
}

void MasterBus::enableSendMetering(bool enabled)
{
    if (CAEReturnMixer* mixer = getReturnMixer())
        mixer->SetInputMetering(enabled);
}

// A bus its document doesn't list gets the master bus count as its index: with three master buses
// that is 3. Without a document the index is 0.
std::int64_t MasterBus::colorIndex() const
{
    const BusDocument* doc = document();
    if (!doc)
        return 0;
    const std::int64_t index = doc->indexOfBus(*this);
    return index == BusDocument::kNotFound ? doc->masterBusCount() : index;
}

// The reverse of initWithDeviceProfile(): starts from the output device's own profile, drops its
// output tracks and adds one per engine bus, with channels from the current map. Null without a
// session.
std::shared_ptr<AudioDeviceProfile> MasterBus::profile() const
{
    if (!mSession)
        return nullptr;
    auto result = AudioDeviceProfile::initWithAudioUnitID(mSession->GetOutputDevice());
    result->removeTracksForInput(false);
    const CAESessionOutput* output = mSession->GetSessionOutput();
    const std::vector<std::int32_t>& map = mSession->GetOutputChannelMap();
    // Position in the flat channel map, moved on by each bus's width: buses of 2, 1 and 6 channels
    // start at 0, 2 and 3. A bus without channels, or one reaching past the end of the map, ends
    // the walk, and the profile keeps the tracks added so far.
    std::size_t p = 0;
    for (std::uint32_t j = 0; output && j < output->GetNumberBuses(); ++j) {
        const std::size_t n = output->GetNumberChannels(j);
        if (n == 0 || p + n > map.size())
            break;
        if (n == 1) {
            result->addTrack(TrackConfiguration::trackConfigurationWithRangeFrom(map[p], map[p] + 1), false);
        } else if (n == 2) {
            // The range only creates a two-channel configuration; setChannels() then puts in the
            // real pair. Map entries {5, 4} give the range from 4 to 6 and then channels 5, 4, so
            // a swapped or non-adjacent pair keeps its order.
            const std::int64_t low = std::min(map[p], map[p + 1]);
            auto config = TrackConfiguration::trackConfigurationWithRangeFrom(low, low + 2);
            config->setChannels(std::vector<std::int64_t>{map[p], map[p + 1]});
            result->addTrack(std::move(config), false);
        } else {
            const auto track = std::dynamic_pointer_cast<OutputTrack>(trackAtIndex(j));
            const std::int32_t type = track ? track->configurationType() : speakerConfiguration::other;
            const CAAudioChannelLayout* layout = output->GetLayout(j);
            const korvo::ChannelLayout* data = layout ? layout->GetLayout() : nullptr;
            std::vector<std::int64_t> channels(map.begin() + std::ptrdiff_t(p), map.begin() + std::ptrdiff_t(p + n));
            std::shared_ptr<TrackConfiguration> config;
            if (type == speakerConfiguration::constrained) {
                config = ConstrainedPanningTrackConfiguration::initWithAudioChannelLayout(data);
                config->setChannels(channels);
            } else {
                // A first configuration is made just to obtain the labels for the layout. They are
                // cut or padded with 0 to n entries, so the final configuration gets as many
                // labels as channels.
                auto labelled = MultichannelTrackConfiguration::initWithConfigType(type, data);
                std::vector<korvo::ChannelLabel> labels = labelled->labels();
                labels.resize(n, 0);
                config = MultichannelTrackConfiguration::initWithConfigType(type, std::move(labels), channels);
            }
            result->addTrackWithConfig(std::move(config), false);
        }
        p += n;
    }
    return result;
}

// ===========================================================================
// OutputTrack

std::shared_ptr<OutputTrack> OutputTrack::initWithOwner(MasterBus* owner)
{
    return std::make_shared<OutputTrack>(owner);
}

OutputTrack::~OutputTrack() = default;

MasterBus* OutputTrack::master() const
{
    return mOwnerBus ? mOwnerBus->masterBus() : nullptr;
}

CAESessionOutput* OutputTrack::output() const
{
    const MasterBus* bus = master();
    return bus ? bus->sessionOutput() : nullptr;
}

// The track's position in its owner bus, used as the engine's bus index. Empty when the track has
// no owner or the owner doesn't list it.
std::optional<std::uint32_t> OutputTrack::column() const
{
    if (!mOwnerBus)
        return std::nullopt;
    const std::int64_t c = mOwnerBus->columnOfTrack(this);
    if (c == Bus::kNotFound)
        return std::nullopt;
    return std::uint32_t(c);
}

CAEffectStripBase* OutputTrack::effectStrip() const
{
    const CAESessionOutput* out = output();
    const auto c = column();
    return out && c ? out->GetBusStrip(*c) : nullptr;
}

std::int64_t OutputTrack::numChannels() const
{
    const CAESessionOutput* out = output();
    const auto c = column();
    return out && c ? out->GetNumberChannels(*c) : 0;
}

// Where the track's channels begin among the session's output channels, and thus in the channel
// map. The engine's marker for a bad start becomes 0, as does a missing bus or column.
std::int64_t OutputTrack::channelOffset() const
{
    const CAESessionOutput* out = output();
    const auto c = column();
    if (!out || !c)
        return 0;
    const std::uint32_t start = out->GetStartChannel(*c);
    return start == CAEOutputBusChannels::kBadStartChannel ? 0 : std::int64_t(start);
}

// The device channel the track's first channel is sent to. With the map {0, 1, 4} and a stereo
// track before it, a mono track has offset 2 and starts on device channel 4. Answers -1 when the
// session or column is missing or the offset lies past the map.
std::int64_t OutputTrack::startingChannel() const
{
    const MasterBus* bus = master();
    const CAESession* session = bus ? bus->getSession() : nullptr;
    if (!session || !output() || !column())
        return -1;
    const auto& map = session->GetOutputChannelMap();
    const std::int64_t offset = channelOffset();
    return offset < std::int64_t(map.size()) ? map[std::size_t(offset)] : -1;
}

float OutputTrack::volume() const
{
    const CAESessionOutput* out = output();
    const auto c = column();
    return out && c ? out->GetVolume(*c) : 0.0f;
}

void OutputTrack::setVolume(float gain)
{
    CAESessionOutput* out = output();
    if (const auto c = column(); out && c)
        out->SetVolume(*c, gain);
}

// The engine has one mute per bus, the track two reasons for it: being inactive and being muted by
// the user. Keeping mIsMuted apart lets a track that becomes active again return to the user's own
// setting.
void OutputTrack::applyEngineMute()
{
    CAESessionOutput* out = output();
    if (const auto c = column(); out && c)
        out->SetMute(*c, !mIsActive || mIsMuted);
}

void OutputTrack::mute(bool muted)
{
    mIsMuted = muted;
    applyEngineMute();
    post(mn::kTrackMuted, this);
}

// The engine is asked only while it runs and the track is active. An inactive track is silenced in
// the engine whatever the user chose, so the stored flag answers then.
bool OutputTrack::isMuted() const
{
    const MasterBus* bus = master();
    const CAESessionOutput* out = output();
    const auto c = column();
    if (bus && bus->isRunning() && isActive() && out && c)
        return out->IsMuted(*c);
    return mIsMuted;
}

void OutputTrack::takeEngineMute()
{
    const CAESessionOutput* out = output();
    const auto c = column();
    if (!out || !c)
        return;
    const bool was = mIsMuted;
    // For an inactive track the engine's mute says nothing about the user's choice, so the stored
    // flag stays. The combined state is then written back, and a notification follows only if the
    // flag changed.
    if (mIsActive)
        mIsMuted = out->IsMuted(*c);
    applyEngineMute();
    if (mIsMuted != was)
        post(mn::kTrackMuted, this);
}

// Sets the flag and pushes the mute to the engine even when the value is the same, unlike
// _setActive(), which returns early and otherwise goes through the base class.
void OutputTrack::setActive(bool active)
{
    mIsActive = active;
    applyEngineMute();
}

void OutputTrack::_setActive(bool active)
{
    if (mIsActive == active)
        return;
    Track::_setActive(active);
    applyEngineMute();
}

// The channel is passed to the session output as given; channelOffset() isn't added here. Either
// result pointer may be null, and when the answer is false neither value is written.
bool OutputTrack::getMeterValuesForChannel(std::uint32_t channel, double* level, double* peak) const
{
    const MasterBus* bus = master();
    const CAESessionOutput* out = output();
    if (!bus || !bus->isRunning() || !out)
        return false;
    float average = 0, maximum = 0;
    if (out->GetChannelLevels(channel, &average, &maximum) != korvo::status::ok)
        return false;
    if (level)
        *level = average;
    if (peak)
        *peak = maximum;
    return true;
}

std::uint64_t OutputTrack::trackLatency() const
{
    const MasterBus* bus = master();
    return bus && bus->getSession() ? bus->getSession()->GetOutputLatencyHostTime() : 0;
}

// Works the name out on first use and keeps it until updateSourceName() runs again. Without a
// session nothing is stored, so the text is empty and the next call tries again.
std::string OutputTrack::sourceName()
{
    if (!mSourceName)
        updateSourceName();
    return mSourceName.value_or(std::string());
}

void OutputTrack::updateSourceName()
{
    mSourceName.reset();
    const MasterBus* bus = master();
    const CAESession* session = bus ? bus->getSession() : nullptr;
    if (!session)
        return;
    const std::int64_t n = numChannels();
    const std::int64_t s = startingChannel();
    const auto& map = session->GetOutputChannelMap();
    const auto at = std::find(map.begin(), map.end(), std::int32_t(s));
    // "Unused" covers a track with no starting channel (-1) and one that starts beyond the device:
    // start channel 4 on a device with 2 channels.
    if (s < 0 || at == map.end() || s >= std::int64_t(GetDeviceOutputChannelCount(session->GetOutputDevice()))) {
        mSourceName = "Unused";
        return;
    }
    // Takes the track's n map entries, stopping at the end of the map if fewer are left. They are
    // sorted for display only, so channels {5, 4} read the same as {4, 5}; the routing itself
    // isn't changed.
    const auto end = map.end() - at < n ? map.end() : at + n;
    std::vector<std::int64_t> channels(at, end);
    std::sort(channels.begin(), channels.end());
    mSourceName = bus->deviceName().value_or(std::string()) + " " + ChannelListText(channels).value_or(std::string());
}
