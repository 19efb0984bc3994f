// Side-chain buses on a session of the virtual device: tracks for exactly the
// marked outputs of an insert, the identifiers and names, and the bus's
// removal before its insert or its owner track goes (the bus is released from
// inside the notification that announced it).

#include "support/InputBusTestSupport.h"

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "Sources/Model/SourceEditors/AUConfigurationData.h"
#include "engine/CAEAUManager.h"
#include "engine/CAESession.h"
#include "engine/CAETrack.h"
#include "engine/CAETrackMixer.h"
#include "tests/support/units/TestUnits.h"

namespace {

namespace testunits = korvo::testunits;
using korvo::au::Scope;
using sourcetest::EngineSnapshot;

class SideChainBusTest : public sourcetest::SourceSession {
protected:
    // The owner: a DC track named "Vox" with an insert in slot `slot` (a gain
    // before it when slot is 1) whose outputs have those channel counts.
    void MakeOwner(std::uint32_t slot = 0, std::vector<std::uint32_t> outputs = {2, 2, 2, 2})
    {
        MakeOutput();
        mOwnerBus = MakeDCBus(0.5f);
        mOwner = mOwnerBus->inputTrackAtIndex(0);
        mOwner->setName("Vox");
        if (slot == 1) {
            ASSERT_EQ(mOwner->insertEffect(*bustest::Entry(testunits::gain), 0, 2, 2), 0);
        }
        ASSERT_EQ(mOwner->insertEffect(*bustest::Entry(testunits::twoToDynamic), slot, 2, 2), 0);
        CAETrack* track = mOwner->itsTrack();
        mInsert = *track->GetInsert(slot);
        ASSERT_EQ(track->BeginSideChainEdit(mInsert), 0);
        ASSERT_EQ(mInsert.Uninitialize(), 0);
        ASSERT_EQ(mInsert.SetElementCount(Scope::output, std::uint32_t(outputs.size())), 0);
        for (std::uint32_t e = 1; e < outputs.size(); ++e)
            ASSERT_EQ(mInsert.SetNumberChannels(Scope::output, e, outputs[e]), 0);
        ASSERT_EQ(mInsert.Initialize(), 0);
        ASSERT_EQ(track->EndSideChainEdit(mInsert, nullptr, nullptr), 0);
    }
    // Marks the elements as track sources (0 never becomes a track).
    AUConfigurationData Data(std::vector<std::int64_t> marked = {0, 1, 3}) const
    {
        AUConfigurationData data;
        data.setProfile(AUChannelConfigurationProfile::initWithAudioUnit(mInsert, false));
        for (const std::int64_t e : marked) {
            data.setTypeOfDataObject(AUConfigurationData::kTrackSource, e, false);
            data.setDataObjectName("Side " + std::to_string(e), e, false);
        }
        return data;
    }
    std::shared_ptr<SideChainBus> MakeSideChain()
    {
        korvo::Status status = -1;
        auto bus = SideChainBus::initWithAudioUnit(mInsert, Data(), mOwner.get(), mMaster.get(), &status);
        EXPECT_EQ(status, 0);
        mSources.sideChains.push_back(bus);
        return bus;
    }
    CAEAUManager* SideChains() const { return mMaster->getSession()->GetSideChainManager(); }

    std::shared_ptr<AUInputBus> mOwnerBus;
    std::shared_ptr<InputTrack> mOwner;
    CAAudioUnit mInsert;
};

TEST_F(SideChainBusTest, TracksForExactlyTheMarkedOutputs)
{
    MakeOwner();
    std::weak_ptr<SideChainBus> bus = MakeSideChain();
    auto held = bus.lock();
    ASSERT_EQ(held->numTracks(), 2);
    const std::uint32_t elements[] = {1, 3};
    for (int i = 0; i < 2; ++i) {
        auto track = std::dynamic_pointer_cast<AUInputTrack>(held->trackAtIndex(i));
        ASSERT_TRUE(track);
        EXPECT_EQ(track->element(), elements[i]);
        EXPECT_EQ(track->marker(), std::to_string(elements[i]));
        EXPECT_EQ(track->name(), "Side " + std::to_string(elements[i]));
        EXPECT_EQ(track->sourceName(), held->sourceName());
    }
    EXPECT_EQ(held->sourceName(), "Vox:" + *mOwner->insertEffectNameAtIndex(0));
    EXPECT_EQ(held->typeKey(), "Chain");
    EXPECT_TRUE(held->isWatching());
    EXPECT_EQ(mMaster->getTrackMixer()->GetNumberStrips(), 3u);

    held->writeUserInfoForIndex(0);
    const auto* identifier =
        held->trackAtIndex(0)->effectStrip()->GetUserData()->get<korvo::core::String>(InputBus::kTrackIdentifierKey);
    ASSERT_TRUE(identifier);
    EXPECT_EQ(identifier->utf8(), "Sidechain 0 0");

    // One track goes through the owner's strip; the other stays.
    ASSERT_EQ(held->removeTrackAtIndex(0), 0);
    ASSERT_EQ(held->numTracks(), 1);
    EXPECT_EQ(std::dynamic_pointer_cast<AUInputTrack>(held->trackAtIndex(0))->element(), 3u);
    EXPECT_EQ(mMaster->getTrackMixer()->GetNumberStrips(), 2u);
}

// Dropping outputs one by one: the track goes while others are left, the
// last one takes the bus with it.
TEST_F(SideChainBusTest, DroppingTheLastOutputRemovesTheBus)
{
    MakeOwner();
    std::weak_ptr<SideChainBus> bus = MakeSideChain();
    auto first = bus.lock()->trackAtIndex(0);
    ASSERT_EQ(bus.lock()->removeSideChainTrack(*first), 0);
    EXPECT_EQ(bus.lock()->numTracks(), 1);
    EXPECT_EQ(mSources.removedSideChainBuses, 0);
    EXPECT_EQ(bus.lock()->removeSideChainTrack(*first), 0); // no longer the bus's
    ASSERT_EQ(bus.lock()->removeSideChainTrack(*bus.lock()->trackAtIndex(0)), 0);
    EXPECT_EQ(mSources.removedSideChainBuses, 1);
    EXPECT_TRUE(bus.expired());
    EXPECT_EQ(SideChains()->GetNumberSources(), 0u);
    EXPECT_EQ(mMaster->getTrackMixer()->GetNumberStrips(), 1u);
}

// Replacing the insert (or removing it) removes the bus while the old unit is
// still in its slot; the bus's last reference goes inside that delivery.
TEST_F(SideChainBusTest, ReplacingTheInsertRemovesTheBusFirst)
{
    MakeOwner(1);
    std::weak_ptr<SideChainBus> bus = MakeSideChain();
    bool insertStillThere = false;
    mSources.onRemoveSideChainBus = [&](SideChainBus&) {
        const CAAudioUnit* slot = mOwner->insertEffectAtIndex(1);
        insertStillThere = slot && *slot == mInsert && SideChains()->GetNumberSources() == 1;
    };

    // Another insert of the track is no concern of the bus.
    ASSERT_EQ(mOwner->addInsertEffect(*bustest::Entry(testunits::gain), 0, 2, 2), 0);
    EXPECT_EQ(mSources.removedSideChainBuses, 0);
    EXPECT_FALSE(bus.expired());

    ASSERT_EQ(mOwner->addInsertEffect(*bustest::Entry(testunits::gain), 1, 2, 2), 0);
    EXPECT_EQ(mSources.removedSideChainBuses, 1);
    EXPECT_TRUE(insertStillThere);
    EXPECT_TRUE(bus.expired());
    EXPECT_EQ(SideChains()->GetNumberSources(), 0u);
    EXPECT_EQ(mMaster->getTrackMixer()->GetNumberStrips(), 1u);

    // The owner goes on sounding through its new chain.
    Start();
    Run();
    EXPECT_NEAR(Output(0), 0.5f, 1e-6);
}

TEST_F(SideChainBusTest, RemovingTheOwnerTrackRemovesTheBusFirst)
{
    MakeOwner();
    std::weak_ptr<SideChainBus> bus = MakeSideChain();
    bool ownerStillThere = false;
    mSources.onRemoveSideChainBus = [&](SideChainBus&) {
        ownerStillThere = mMaster->getTrackMixer()->ContainsStrip(mOwner->itsTrack());
    };
    ASSERT_EQ(mOwnerBus->removeFromSession(), 0);
    EXPECT_EQ(mSources.removedSideChainBuses, 1);
    EXPECT_TRUE(ownerStillThere);
    EXPECT_TRUE(bus.expired());
    EXPECT_EQ(mMaster->getTrackMixer()->GetNumberStrips(), 0u);
    EXPECT_EQ(SideChains()->GetNumberSources(), 0u);
}

// Without a document the bus takes itself out of the engine all the same.
TEST_F(SideChainBusTest, WithoutDocumentTheBusRemovesItself)
{
    MakeOwner();
    auto bus = MakeSideChain();
    bus->setDocument(nullptr);
    ASSERT_TRUE(mOwner->removeInsertEffectAtIndex(0));
    EXPECT_EQ(bus->numTracks(), 0);
    EXPECT_FALSE(bus->isWatching());
    EXPECT_EQ(mMaster->getTrackMixer()->GetNumberStrips(), 1u);
}

// An insert the track does not hold makes no source: a bus without tracks that
// does not watch, and the session as it was.
TEST_F(SideChainBusTest, RefusedSourceLeavesTheSessionAsItWas)
{
    MakeOwner();
    const EngineSnapshot before = Snapshot();
    const CAAudioUnit stranger = modeltest::openUnit(testunits::twoToDynamic);
    korvo::Status status = 0;
    auto bus = SideChainBus::initWithAudioUnit(stranger, Data(), mOwner.get(), mMaster.get(), &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(bus->numTracks(), 0);
    EXPECT_FALSE(bus->isWatching());
    EXPECT_EQ(Snapshot(), before);
    ASSERT_EQ(bus->removeFromSession(), 0);
    EXPECT_EQ(Snapshot(), before);
}

// An output too wide for the session refuses its track after the one before it
// was made: that track and the source go again.
TEST_F(SideChainBusTest, RefusedTrackLeavesTheSessionAsItWas)
{
    MakeOwner(0, {2, 2, 4});
    const EngineSnapshot before = Snapshot();
    korvo::Status status = 0;
    auto bus = SideChainBus::initWithAudioUnit(mInsert, Data({1, 2}), mOwner.get(), mMaster.get(), &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(bus->numTracks(), 0);
    EXPECT_FALSE(bus->isWatching());
    EXPECT_EQ(SideChains()->GetNumberSources(), 0u);
    EXPECT_EQ(Snapshot(), before);
}

} // namespace
