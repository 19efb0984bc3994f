// The output bus: a session made from a device profile (channel counts,
// channel map, layouts, names), the outputs' engine state (active, mute,
// source names), the profile rebuilt from the session, starting and stopping,
// and what happens when the engine can't be made.

#include "support/BusTestSupport.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/DeviceProfile.h"
#include "Sources/Model/DataObjects/TrackConfiguration.h"
#include "engine/CAESession.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAEffectStrip.h"
#include "platform/core/Log.h"

namespace {

namespace mn = modelnotification;
using bustest::NotificationLog;

class MasterBusTest : public bustest::ModelSession {
protected:
    std::shared_ptr<OutputTrack> Out(std::int64_t column) const
    {
        return std::dynamic_pointer_cast<OutputTrack>(mMaster->trackAtIndex(column));
    }
    std::string DeviceName() const { return *GetDeviceName(mDevice->id()); }
    // The bus's tracks feed the first output only.
    void ToFirstOutputOnly(const Bus& bus) const
    {
        for (const auto& track : bus.tracks())
            for (std::uint32_t j = 1; j < std::uint32_t(mMaster->numTracks()); ++j)
                ASSERT_EQ(track->trackObject()->SetOutputAssignment(j, false), 0);
    }
    // The device channels that carried sound in the last cycle.
    std::vector<std::uint32_t> Sounding() const
    {
        std::vector<std::uint32_t> out;
        for (std::uint32_t c = 0; c < 12; ++c)
            if (Output(c) != 0.0f)
                out.push_back(c);
        return out;
    }
};

TEST_F(MasterBusTest, OutputsOfTwoSixAndTwoChannels)
{
    MakeMaster({{9, 8}, {0, 1, 2, 3, 4, 5}, {7, 6}});
    const CAESession* session = mMaster->getSession();
    const CAESessionOutput* output = mMaster->sessionOutput();
    EXPECT_EQ(mMaster->numChannels(), 10);
    EXPECT_EQ(session->GetOutputChannelMap(), (std::vector<std::int32_t>{9, 8, 0, 1, 2, 3, 4, 5, 7, 6}));
    EXPECT_EQ(mMaster->getMaxOutputChannelCount(), 6);
    EXPECT_EQ(mMaster->typeKey(), "Master");
    EXPECT_FALSE(mMaster->isInitialized());

    struct Expected {
        const char* name;
        std::int64_t channels, offset, deviceStart;
        std::int32_t type;
        std::string source;
    };
    const Expected expected[] = {
        {"Output 1", 2, 0, 9, speakerConfiguration::stereo, DeviceName() + " 9-10"},
        {"Output 2", 6, 2, 0, speakerConfiguration::surround51, DeviceName() + " 1-6"},
        {"Output 3", 2, 8, 7, speakerConfiguration::stereo, DeviceName() + " 7-8"},
    };
    ASSERT_EQ(mMaster->numTracks(), 3);
    for (std::int64_t j = 0; j < 3; ++j) {
        SCOPED_TRACE(j);
        const auto out = Out(j);
        ASSERT_TRUE(out);
        const Expected& e = expected[j];
        EXPECT_EQ(out->name(), e.name);
        EXPECT_EQ(out->numChannels(), e.channels);
        EXPECT_EQ(out->channelOffset(), e.offset);
        EXPECT_EQ(out->startingChannel(), e.deviceStart);
        EXPECT_EQ(out->configurationType(), e.type);
        EXPECT_EQ(out->sourceName(), e.source);
        EXPECT_EQ(out->effectStrip(), output->GetBusStrip(std::uint32_t(j)));
        EXPECT_EQ(mMaster->numChannelsOfOutputBusAtIndex(j), e.channels);
    }

    // Only the six-channel output takes its configuration's layout.
    const auto surround = MultichannelTrackConfiguration::initWithConfigType(speakerConfiguration::surround51);
    EXPECT_EQ(output->GetAULayoutTag(1), surround->layoutTag());
    EXPECT_EQ(output->GetLayout(1)->GetNumberChannels(), 6u);
    EXPECT_NE(output->GetAULayoutTag(1), 0u);
    EXPECT_EQ(output->GetAULayoutTag(0), 0u);
    EXPECT_EQ(output->GetAULayoutTag(2), 0u);

    // The first output's signal reaches its two device channels only.
    ToFirstOutputOnly(*MakeSourceBus(1, 2, 0.5f));
    Start();
    Cycle();
    EXPECT_EQ(Sounding(), (std::vector<std::uint32_t>{8, 9}));
}

TEST_F(MasterBusTest, TheProfileDescribesTheOutputsAgain)
{
    MakeMaster({{9, 8}, {0, 1, 2, 3, 4, 5}, {10}, {7, 6, 11}});
    const auto profile = mMaster->profile();
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->audioUnitID(), mDevice->id());
    ASSERT_EQ(profile->numTracks(false), 4);

    const auto stereo = profile->trackConfigAtIndex(0, false);
    EXPECT_EQ(stereo->getStartChannel(), 8);
    EXPECT_EQ(stereo->numChannels(), 2);
    EXPECT_EQ(stereo->channels(), (std::vector<std::int64_t>{9, 8}));

    const auto surround = std::dynamic_pointer_cast<MultichannelTrackConfiguration>(profile->trackConfigAtIndex(1, false));
    ASSERT_TRUE(surround);
    EXPECT_EQ(surround->configType(), speakerConfiguration::surround51);
    EXPECT_EQ(surround->channels(), (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(surround->labels(),
              MultichannelTrackConfiguration::initWithConfigType(speakerConfiguration::surround51)->labels());

    const auto mono = profile->trackConfigAtIndex(2, false);
    EXPECT_EQ(mono->channels(), std::vector<std::int64_t>{10});

    const auto arc =
        std::dynamic_pointer_cast<ConstrainedPanningTrackConfiguration>(profile->trackConfigAtIndex(3, false));
    ASSERT_TRUE(arc);
    EXPECT_EQ(arc->channels(), (std::vector<std::int64_t>{7, 6, 11}));
    EXPECT_NEAR(arc->spanningAngle(), 120, 1e-3);

    // Made from that profile, the output bus is the same again.
    mBuses.clear();
    korvo::Status status = -1;
    auto again = MasterBus::initWithDeviceProfile(*profile, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(again->getSession()->GetOutputChannelMap(), mMaster->getSession()->GetOutputChannelMap());
}

TEST_F(MasterBusTest, AnInactiveOutputIsSilentAndAMutedOneStaysMuted)
{
    MakeMaster({{0, 1}, {2, 3}});
    ToFirstOutputOnly(*MakeSourceBus(1, 2, 0.5f));
    Start();
    const auto out = Out(0);
    const auto other = Out(1);
    Cycle();
    const std::vector<std::uint32_t> sounding{0, 1};
    ASSERT_EQ(Sounding(), sounding);

    out->setActive(false);
    Cycle();
    EXPECT_TRUE(Sounding().empty());
    EXPECT_FALSE(out->isMuted()); // an inactive output answers its stored flag
    out->setActive(true);
    Cycle();
    EXPECT_EQ(Sounding(), sounding);

    // Muted, it stays muted through deactivation and reactivation.
    out->mute(true);
    out->setActive(false);
    out->setActive(true);
    EXPECT_TRUE(out->isMuted());
    Cycle();
    EXPECT_TRUE(Sounding().empty());

    // Unmuting an inactive output leaves it silent until it is active again.
    out->setActive(false);
    out->mute(false);
    Cycle();
    EXPECT_TRUE(Sounding().empty());
    out->setActive(true);
    Cycle();
    EXPECT_EQ(Sounding(), sounding);
    EXPECT_FALSE(other->isMuted());
}

TEST_F(MasterBusTest, StartAndStopAreAnnounced)
{
    MakeMaster({{0, 1}});
    NotificationLog log({mn::kSessionStarted, mn::kSessionWillStop});
    // Stopping a session that does not run is announced all the same.
    EXPECT_EQ(mMaster->stop(), 0);
    Start();
    EXPECT_TRUE(mMaster->isInitialized());
    EXPECT_EQ(mMaster->stop(), 0);
    EXPECT_FALSE(mMaster->isRunning());
    EXPECT_EQ(log.names(), (std::vector<std::string>{mn::kSessionWillStop, mn::kSessionStarted,
                                                     mn::kSessionWillStop}));
    for (const auto& e : log.entries())
        EXPECT_EQ(e.object, static_cast<BusDocument*>(&mDocument));
}

TEST_F(MasterBusTest, WidestOutputColourIndexAndDocumentEdits)
{
    korvo::core::LogCapture logged;
    MakeMaster({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}});
    // A plain configuration has no layout to give the output.
    EXPECT_TRUE(logged.contains("Error Setting Layout: "));
    EXPECT_EQ(mMaster->numChannels(), 10);
    EXPECT_EQ(mMaster->getMaxOutputChannelCount(), 8);

    EXPECT_EQ(mMaster->colorIndex(), 0);
    mDocument.positions[mMaster.get()] = 2;
    EXPECT_EQ(mMaster->colorIndex(), 2);
    mDocument.positions.clear();
    mDocument.masterBuses = 3;
    EXPECT_EQ(mMaster->colorIndex(), 3); // not known: after the known ones
    mMaster->dirtyDocument();
    EXPECT_EQ(mDocument.changes, 1);
    mMaster->setDocument(nullptr);
    EXPECT_EQ(mMaster->colorIndex(), 0);
    mMaster->dirtyDocument(); // no document to tell
    EXPECT_EQ(mDocument.changes, 1);
}

TEST_F(MasterBusTest, DeviceChannelsOfTheOutputsCanBeChanged)
{
    MakeMaster({{0, 1}, {2, 3}});
    const std::int32_t tooFew[] = {4, 5, 6};
    EXPECT_EQ(mMaster->updateDeviceChannels(tooFew), korvo::status::badArgument);
    const std::int32_t moved[] = {4, 5, 11, 10};
    ASSERT_EQ(mMaster->updateDeviceChannels(moved), 0);
    EXPECT_EQ(Out(1)->startingChannel(), 11);
    Out(1)->updateSourceName();
    EXPECT_EQ(Out(1)->sourceName(), DeviceName() + " 11-12");

    // An output whose first channel the device does not have.
    const std::int32_t beyond[] = {0, 1, 12, 13};
    ASSERT_EQ(mMaster->updateDeviceChannels(beyond), 0);
    Out(1)->updateSourceName();
    EXPECT_EQ(Out(1)->sourceName(), "Unused");
}

// The device comes back (a JACK server started again) with another number of
// output channels: the outputs name their channels by the device as it is now
// and say so once, as after a re-channelling; a device away, or back as it
// was, changes nothing.
TEST_F(MasterBusTest, OutputsFollowTheDeviceBackWithAnotherNumberOfOutputs)
{
    MakeMaster({{0, 1}, {2, 3}});
    const std::string device = DeviceName();
    ASSERT_EQ(mDevice->device().setStreams(korvo::device::Direction::output, {2}), 0);
    ASSERT_TRUE(mMaster->followDeviceOutputChannels());
    ASSERT_EQ(Out(1)->sourceName(), "Unused");
    NotificationLog log({mn::kTrackNeedsUpdate, kAudioTrackChannelAssignmentChangedNotification});

    const struct {
        bool present;
        std::uint32_t outputs;
        bool announced;
        std::string second;
    } cases[] = {
        {true, 4, true, device + " 3-4"},
        {true, 4, false, device + " 3-4"},
        {false, 2, false, device + " 3-4"}, // away: as last seen
        {true, 2, true, "Unused"},
        {true, 12, true, device + " 3-4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputs);
        log.clear();
        mDevice->device().setPresent(false);
        ASSERT_EQ(mDevice->device().setStreams(korvo::device::Direction::output, {c.outputs}), 0);
        mDevice->device().setPresent(c.present);
        EXPECT_EQ(mMaster->followDeviceOutputChannels(), c.announced);
        EXPECT_EQ(Out(0)->sourceName(), device + " 1-2");
        EXPECT_EQ(Out(1)->sourceName(), c.second);
        if (!c.announced) {
            EXPECT_TRUE(log.entries().empty());
            continue;
        }
        ASSERT_EQ(log.entries().size(), 3u);
        EXPECT_EQ(log.entries()[0].name, mn::kTrackNeedsUpdate);
        EXPECT_EQ(log.entries()[0].object, mMaster.get());
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(log.entries()[i + 1].name, kAudioTrackChannelAssignmentChangedNotification);
            EXPECT_EQ(log.entries()[i + 1].object, Out(std::int64_t(i)).get());
        }
    }
}

TEST_F(MasterBusTest, AdoptingARestoredSession)
{
    const std::uint32_t counts[] = {2, 1};
    CAESession* session = nullptr;
    ASSERT_EQ(CAESession::Create(2, counts, mDevice->id(), &session), 0);
    auto master = MasterBus::initWithSession(*session, mDevice->id());
    EXPECT_FALSE(master->getSession());
    master->_setSession(session);
    EXPECT_EQ(master->getSession(), session);
    ASSERT_EQ(master->numTracks(), 2);
    EXPECT_EQ(master->trackAtIndex(0)->name(), "Output 1");
    EXPECT_EQ(master->trackAtIndex(1)->name(), "Output 2");
    EXPECT_EQ(master->trackAtIndex(1)->numChannels(), 1);
    EXPECT_EQ(master->numChannels(), 3);
}

TEST_F(MasterBusTest, AnEngineThatCannotBeMadeIsThisDocumentsErrorOnly)
{
    bustest::RecordedAlerts alerts;
    // An output of no channels.
    auto profile = Profile({{0, 1}});
    profile->trackConfigAtIndex(0, false)->setChannelRangeFrom(0, 0);
    korvo::Status status = 0;
    EXPECT_FALSE(MasterBus::initWithDeviceProfile(*profile, &status));
    EXPECT_NE(status, 0);
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].message, "Korvo failed to initialize the audio engine");
    EXPECT_EQ(alerts.alerts[0].informativeText, "Error Code: " + std::to_string(status));
    EXPECT_EQ(alerts.alerts[0].defaultButton, "OK");

    // The program goes on: another document gets its engine.
    MakeMaster({{0, 1}});
}

} // namespace
