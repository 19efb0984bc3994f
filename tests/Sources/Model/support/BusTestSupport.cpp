/*
 * Gives bus tests a virtual device, real engine objects and recorders for what the model does.
 * ModelSession creates the device in SetUp; MakeMaster then turns channel lists into a profile and
 * a master bus, and MakeSourceBus adds a generator to that master's engine, so it has to come
 * second. After Start, Cycle renders once and Output reads what that cycle captured.
 * RecordedAlerts and PrivateColorManager replace a shared hook when constructed and put the former
 * one back when destroyed, so nested instances must end in reverse order.
 */
#include "support/BusTestSupport.h"

#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "engine/CAEAUManager.h"
#include "engine/CAEAUSource.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "platform/units/BuiltInUnits.h"
#include "tests/support/units/TestUnits.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace bustest {

namespace testunits = korvo::testunits;

NotificationLog::NotificationLog(std::vector<std::string> names)
{
    // Each observer captures this, so the log must stay at one address for as long as its
    // observations live.
    auto& center = korvo::app::NotificationCenter::defaultCenter();
    for (const auto& name : names)
        observations_.push_back(center.observe(name, nullptr, [this](const korvo::app::Notification& n) {
            // The entry is stored before the hook runs, so a hook that reads entries() already
            // finds the notification it was called for.
            entries_.push_back({n.name, n.object});
            if (hook_)
                hook_(n);
        }));
}

std::vector<std::string> NotificationLog::names() const
{
    std::vector<std::string> out;
    for (const auto& e : entries_)
        out.push_back(e.name);
    return out;
}

std::size_t NotificationLog::count(const std::string& name) const
{
    return std::size_t(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; }));
}

std::int64_t FakeDocument::indexOfBus(const Bus& bus) const
{
    const auto it = positions.find(&bus);
    return it == positions.end() ? kNotFound : it->second;
}

RecordedAlerts::RecordedAlerts()
    : previous_(SetAlertRunner([this](const AlertRequest& request) {
          alerts.push_back(request);
          return kAlertDefaultReturn;
      }))
{
}

RecordedAlerts::~RecordedAlerts()
{
    // The installed runner points into this object, so it has to be replaced before the alerts
    // vector is gone.
    SetAlertRunner(previous_);
}

PrivateColorManager::PrivateColorManager()
{
    static std::atomic<int> counter{0};
    const char* root = std::getenv("KORVO_TEST_TMPDIR");
    // The counter is raised before use: the first instance gets colors-1.plist, the next
    // colors-2.plist, so no two in one process share a file.
    const std::string file = std::string(root ? root : "/tmp") + "/colors-" + std::to_string(++counter) + ".plist";
    defaults_ = std::make_unique<korvo::app::UserDefaults>(file);
    manager_ = std::make_unique<KRVColorManager>(*defaults_);
    // Installed last, because sharedColorManager() dereferences manager_ and may be called as soon
    // as the services are in place.
    previous_ = ApplicationServices::install(this);
}

PrivateColorManager::~PrivateColorManager()
{
    ApplicationServices::install(previous_);
}

CAETrackSource* SourceBus::_getSourceForRemoval()
{
    // mSource stays set here; it is cleared in _removeSource, once the engine has reported
    // success.
    sourceEvents.push_back("take");
    return mSource;
}

void SourceBus::_removeSource(CAETrackSource* source)
{
    sourceEvents.push_back("remove");
    if (onRemoveSource)
        onRemoveSource();
    // RemoveSource gets the address of a local copy, so mSource changes only on success. A null
    // source skips the engine call but is still recorded as "remove".
    auto* au = static_cast<CAEAUSource*>(source);
    if (au && mMaster->getAUManager()->RemoveSource(&au) == korvo::status::ok)
        mSource = nullptr;
}

void ModelSession::SetUpTestSuite()
{
    modeltest::deviceSystem();
    korvo::units::registerBuiltIns();
    testunits::registerTestUnits();
}

void ModelSession::SetUp()
{
    static std::atomic<int> counter{0};
    auto config = modeltest::deviceConfig("bus-test-" + std::to_string(++counter), {2}, {12});
    config.sampleRate = 44100;
    config.bufferFrameSize = 256;
    mDevice = std::make_unique<modeltest::ScopedVirtualDevice>(config);
}

void ModelSession::TearDown()
{
    // Source buses hold a raw pointer to the master bus, so they are released first, then the
    // master, and the device it plays on last.
    mBuses.clear();
    mMaster.reset();
    mDevice.reset();
}

std::shared_ptr<AudioDeviceProfile> ModelSession::Profile(const std::vector<std::vector<std::int64_t>>& outputs) const
{
    auto profile = AudioDeviceProfile::initWithAudioUnitID(mDevice->id());
    profile->removeTracksForInput(false);
    for (const auto& channels : outputs) {
        std::shared_ptr<TrackConfiguration> config;
        if (channels.size() == 6) {
            // This first configuration serves only to supply the 5.1 labels, which the second
            // pairs with the requested channels.
            auto surround = MultichannelTrackConfiguration::initWithConfigType(speakerConfiguration::surround51);
            config = MultichannelTrackConfiguration::initWithConfigType(speakerConfiguration::surround51,
                                                                        surround->labels(), channels);
        } else if (channels.size() > 6) {
            // Free panning without a layout of its own.
            config = TrackConfiguration::initWithRangeFrom(channels.front(),
                                                           channels.front() + std::int64_t(channels.size()));
            config->setChannels(channels);
        } else if (channels.size() > 2) {
            // Three to five channels end up here, as longer lists were taken above. The
            // initializer learns only their number, so the channels themselves are set afterwards.
            config = ConstrainedPanningTrackConfiguration::initWithNumChannels(std::int64_t(channels.size()), 120);
            config->setChannels(channels);
        } else {
            // A list needs at least one channel, since the minimum is dereferenced. For {5, 4} low
            // is 4 and the range runs from 4 to 6; setChannels then puts back the order 5, 4.
            const std::int64_t low = *std::min_element(channels.begin(), channels.end());
            config = TrackConfiguration::initWithRangeFrom(low, low + std::int64_t(channels.size()));
            config->setChannels(channels);
        }
        profile->addTrack(config, false);
    }
    return profile;
}

void ModelSession::MakeMaster(const std::vector<std::vector<std::int64_t>>& outputs)
{
    korvo::Status status = -1;
    mMaster = MasterBus::initWithDeviceProfile(*Profile(outputs), &status);
    // A failed ASSERT leaves only this function, so the calling test carries on, possibly with a
    // null mMaster.
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(mMaster);
    mMaster->setDocument(&mDocument);
    mDocument.positions[mMaster.get()] = 0;
    mDocument.masterBuses = 1;
}

std::shared_ptr<SourceBus> ModelSession::MakeSourceBus(std::uint32_t tracks, std::uint32_t channels, float level)
{
    CAEAUSource* source = nullptr;
    const CAComponent dc(testunits::dc.type, testunits::dc.subType, testunits::dc.manufacturer);
    EXPECT_EQ(mMaster->getAUManager()->AddSource(dc, &source), 0);
    if (!source)
        return nullptr;
    CAAudioUnit unit = source->GetUnit();
    EXPECT_EQ(unit.SetParameter(testunits::param::level, korvo::au::Scope::global, 0, level), 0);
    // One count per track: 3 tracks of 2 channels give {2, 2, 2}. The engine fills engineTracks in
    // parallel, and each strip is wrapped in a StripTrack below.
    std::vector<std::uint32_t> counts(tracks, channels);
    std::vector<CAETrack*> engineTracks(tracks, nullptr);
    EXPECT_EQ(mMaster->getTrackMixer()->AddTracksForSource(source, tracks, counts.data(), engineTracks.data()), 0);

    auto bus = std::make_shared<SourceBus>(mMaster.get(), source);
    bus->setDocument(&mDocument);
    for (CAETrack* engineTrack : engineTracks)
        bus->addTrack(std::make_shared<StripTrack>(bus.get(), engineTrack));
    // Taken before push_back, so the first source bus is at 0. The master bus is at 0 too: the two
    // kinds are numbered separately.
    mDocument.positions[bus.get()] = std::int64_t(mBuses.size());
    mBuses.push_back(bus);
    return bus;
}

void ModelSession::Start()
{
    ASSERT_EQ(mMaster->start(), 0);
    ASSERT_TRUE(mMaster->isRunning());
}

void ModelSession::Cycle()
{
    mDevice->device().clearCapturedOutput();
    ASSERT_EQ(mDevice->device().cycle(), 0);
}

float ModelSession::Output(std::uint32_t deviceChannel) const
{
    const auto samples = mDevice->device().capturedOutput(deviceChannel);
    // A channel with no captured samples reads as 0.0, the same as silence.
    return samples.empty() ? 0.0f : samples.back();
}

std::shared_ptr<KRVComponentWrapper> Entry(const korvo::au::ComponentDescription& d)
{
    return std::make_shared<KRVComponentWrapper>(CAComponent(d.type, d.subType, d.manufacturer));
}

} // namespace bustest
