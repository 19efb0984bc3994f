// Send buses, their return tracks and the sends of input tracks on a session of
// the virtual device: names, one send per bus, the send level heard on the
// return, sends rebuilt from the engine, and no engine send outliving its bus
// or its track.

#include "support/InputBusTestSupport.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "engine/CAEReturnMixer.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"

namespace {

namespace mn = modelnotification;
using bustest::NotificationLog;
using sourcetest::EngineSnapshot;

class SendBusTest : public sourcetest::SourceSession {
protected:
    std::shared_ptr<SendBus> AddSendBus(std::int64_t channels = 2)
    {
        korvo::Status status = -1;
        auto bus = SendBus::initWithNumChannels(channels, mMaster.get(), &status);
        EXPECT_EQ(status, 0);
        mSources.positions[bus.get()] = mSources.sendBusCount();
        mSources.sends.push_back(bus);
        return bus;
    }
    static std::shared_ptr<InputTrack> TrackOf(const std::shared_ptr<AUInputBus>& bus)
    {
        return bus->inputTrackAtIndex(0);
    }
};

TEST_F(SendBusTest, NewBusesAreNamedInOrderAndReturnToTheFirstOutput)
{
    MakeOutput();
    const auto first = AddSendBus();
    const auto second = AddSendBus(1);
    const auto third = AddSendBus();
    EXPECT_EQ(first->name(), "Bus 1");
    EXPECT_EQ(second->name(), "Bus 2");
    EXPECT_EQ(third->name(), "Bus 3");
    EXPECT_EQ(third->stripName(), "Bus 3");
    EXPECT_EQ(second->numChannels(), 1);
    EXPECT_EQ(third->sendTrack()->numChannels(), 2);
    EXPECT_EQ(third->colorIndex(), 2);
    EXPECT_EQ(third->typeKey(), "Send");
    EXPECT_EQ(third->maxChannels(), 2);
    EXPECT_EQ(mMaster->getReturnMixer()->GetNumberStrips(), 3u);

    // Renaming the return posts nothing; a restored bus takes the strip's name.
    NotificationLog log({mn::kSourceNameChanged});
    first->setName("Reverb");
    EXPECT_TRUE(log.entries().empty());
    auto restored = SendBus::initWithEffectStrip(static_cast<CAEffectStrip*>(first->effectStrip()), mMaster.get());
    EXPECT_EQ(restored->name(), "Reverb");
    EXPECT_EQ(restored->effectStrip(), first->effectStrip());
}

TEST_F(SendBusTest, AddingASendTwiceKeepsOne)
{
    MakeOutput();
    auto source = MakeDCBus(0.5f);
    auto bus = AddSendBus();
    auto track = TrackOf(source);
    NotificationLog log({mn::kSourceViewNeedsUpdate, mn::kTrackNeedsUpdate});

    track->addSend(*bus);
    track->addSend(*bus);
    EXPECT_EQ(track->numSends(), 1);
    EXPECT_EQ(track->itsTrack()->GetNumberSends(), 1u);
    ASSERT_EQ(bus->numInputs(), 1);
    EXPECT_EQ(bus->inputAtIndex(0), track);
    EXPECT_EQ(log.count(mn::kSourceViewNeedsUpdate), 1u);
    EXPECT_EQ(log.count(mn::kTrackNeedsUpdate), 1u);
    const auto send = track->trackSendForBus(*bus);
    ASSERT_TRUE(send);
    EXPECT_TRUE(send->isValid());
    EXPECT_EQ(send->volume(), 1.0f);
    EXPECT_FALSE(send->isPostFader());
    EXPECT_FALSE(send->isMuted());

    track->removeSend(*bus);
    EXPECT_EQ(track->numSends(), 0);
    EXPECT_EQ(track->itsTrack()->GetNumberSends(), 0u);
    EXPECT_EQ(bus->numInputs(), 0);
}

// The track's own fader closed, the pre-fader send alone reaches the output
// through the return strip.
TEST_F(SendBusTest, SendLevelIsHeardOnTheReturn)
{
    MakeOutput();
    auto source = MakeDCBus(0.5f);
    auto bus = AddSendBus();
    auto track = TrackOf(source);
    track->setVolume(0.0f);
    track->addSend(*bus);
    Start();
    Run();
    EXPECT_NEAR(Output(0), 0.5f, 1e-6);
    EXPECT_NEAR(Output(1), 0.5f, 1e-6);

    track->trackSendForBus(*bus)->setVolume(0.5f);
    Run();
    EXPECT_NEAR(Output(0), 0.25f, 1e-6);

    const auto ret = bus->sendTrack();
    ret->setActive(false);
    Run();
    EXPECT_EQ(Output(0), 0.0f);
    ret->setActive(true);
    Run();
    EXPECT_NEAR(Output(0), 0.25f, 1e-6);

    track->trackSendForBus(*bus)->setMuted(true);
    Run();
    EXPECT_EQ(Output(0), 0.0f);
}

// A bus destroyed while three tracks send to it leaves none of them with a
// send to it, in the model or the engine; taking a bus out of the session
// also takes its senders' sends and its return, so the session is as before.
TEST_F(SendBusTest, BusesTakeTheirSendsWithThem)
{
    MakeOutput();
    std::vector<std::shared_ptr<InputTrack>> senders;
    for (int i = 0; i < 3; ++i)
        senders.push_back(TrackOf(MakeDCBus(0.1f * float(i + 1))));
    const EngineSnapshot before = Snapshot();

    auto bus = SendBus::initWithNumChannels(2, mMaster.get());
    for (const auto& track : senders)
        track->addSend(*bus);
    for (const auto& track : senders)
        ASSERT_EQ(track->itsTrack()->GetNumberSends(), 1u);
    ASSERT_EQ(bus->removeFromSession(), 0);
    for (const auto& track : senders) {
        EXPECT_EQ(track->numSends(), 0);
        EXPECT_EQ(track->itsTrack()->GetNumberSends(), 0u);
    }
    EXPECT_EQ(bus->numInputs(), 0);
    EXPECT_EQ(Snapshot(), before);

    auto second = SendBus::initWithNumChannels(2, mMaster.get());
    for (const auto& track : senders)
        track->addSend(*second);
    second.reset();
    for (const auto& track : senders) {
        EXPECT_EQ(track->numSends(), 0);
        EXPECT_EQ(track->itsTrack()->GetNumberSends(), 0u);
    }
}

TEST_F(SendBusTest, SendsAreRebuiltFromTheEngine)
{
    MakeOutput();
    auto source = MakeDCBus(0.5f);
    auto track = TrackOf(source);
    std::vector<std::shared_ptr<SendBus>> buses;
    for (int i = 0; i < 3; ++i) {
        buses.push_back(AddSendBus());
        track->addSend(*buses.back());
    }
    std::vector<TrackSendInfo*> records;
    for (std::int64_t i = 0; i < 3; ++i)
        records.push_back(track->sendAtIndex(i)->info());

    // The model's sends are cleared (not deleted) and made again on the same records.
    NotificationLog log({mn::kSourceViewNeedsUpdate});
    track->synchronizeSends();
    EXPECT_EQ(log.count(mn::kSourceViewNeedsUpdate), 6u);
    ASSERT_EQ(track->numSends(), 3);
    for (std::int64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(track->sendAtIndex(i)->info(), records[std::size_t(i)]);
        EXPECT_EQ(track->sendAtIndex(i)->sendBus(), buses[std::size_t(i)].get());
        EXPECT_EQ(buses[std::size_t(i)]->numInputs(), 1);
    }
    EXPECT_EQ(track->itsTrack()->GetNumberSends(), 3u);

    // The dictionary form names the bus and the engine record.
    const auto saved = track->sendAtIndex(1)->dictionaryRepresentation();
    const auto restored = TrackSend::initFromDictionary(*saved, *track, mSources.sends);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->sendBus(), buses[1].get());
    EXPECT_EQ(restored->info(), records[1]);
    restored->clear();

    // A cleared send leaves the engine send in place.
    auto first = track->sendAtIndex(0);
    first->clear();
    EXPECT_EQ(buses[0]->numInputs(), 0);
    first.reset();
    EXPECT_EQ(track->itsTrack()->GetNumberSends(), 3u);
}

// A sending track that goes is forgotten by the bus, and its engine sends go
// before its engine track.
TEST_F(SendBusTest, RemovedTracksLeaveTheirBuses)
{
    MakeOutput();
    auto source = MakeDCBus(0.5f);
    auto bus = AddSendBus();
    TrackOf(source)->addSend(*bus);
    ASSERT_EQ(bus->numInputs(), 1);
    ASSERT_EQ(source->removeFromSession(), 0);
    EXPECT_EQ(bus->numInputs(), 0);
    EXPECT_EQ(mMaster->getTrackMixer()->GetNumberStrips(), 0u);
}

} // namespace
