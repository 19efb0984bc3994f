/*
 * Sets up a master bus on a virtual device and lets tests hang source buses on it. SetUp makes the
 * device, MakeOutput then creates the master and gives it the fake document, and only after that
 * can MakeDCBus or Snapshot run, since both use the master. The document mSources is shared state:
 * MakeDCBus enters its buses there and indexOfBus answers from it.
 */
#include "support/InputBusTestSupport.h"

#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "engine/CAEAUSource.h"
#include "engine/CAESession.h"
#include "platform/audiounit/UnitBase.h"
#include "platform/core/PropertyList.h"
#include "support/ModelTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <algorithm>
#include <atomic>

namespace sourcetest {

using namespace korvo::au;

namespace {

class FourOutputsUnit final : public UnitBase {
public:
    explicit FourOutputsUnit(const ComponentDescription& d) : UnitBase(d, 0, 4)
    {
        // The pair counts channels per element: no input and two on each of the four outputs, so
        // eight in all.
        setSupportedNumChannels({{0, 2}});
    }

protected:
    korvo::Status process(RenderContext& ctx) override
    {
        for (std::uint32_t c = 0; c < ctx.output.count; ++c)
            std::fill_n(ctx.output.channel(c), ctx.frames, 1.0f);
        return korvo::status::ok;
    }
};

} // namespace

void registerSourceTestUnits()
{
    modeltest::registerModelTestUnits();
    Registry::shared().ensureRegistered("korvo-source-test-units", [](Registry& r) {
        r.add(fourOutputs, "Korvo Source Test: Four Outputs",
              [](const Component& c) { return std::make_unique<FourOutputsUnit>(c.description()); });
    });
}

std::int64_t FakeSourceDocument::indexOfBus(const Bus& bus) const
{
    // Buses are matched by address, so one that was never entered in positions gives kNotFound.
    const auto it = positions.find(&bus);
    return it == positions.end() ? kNotFound : it->second;
}

void FakeSourceDocument::removeSideChainBus(SideChainBus& bus)
{
    ++removedSideChainBuses;
    // The hook runs while the bus is still in the session and in sideChains, so a test can look at
    // the state before the removal.
    if (onRemoveSideChainBus)
        onRemoveSideChainBus(bus);
    // This has to precede the erase, which may destroy the bus and leave the reference dangling.
    bus.removeFromSession();
    std::erase_if(sideChains, [&](const std::shared_ptr<SideChainBus>& b) { return b.get() == &bus; });
}

void SourceSession::SetUpTestSuite()
{
    // A static function hides the base's instead of overriding it, so the base setup must be
    // called by hand.
    bustest::ModelSession::SetUpTestSuite();
    registerSourceTestUnits();
}

void SourceSession::SetUp()
{
    // The counter outlives the fixtures, so tests without a UID of their own get source-test-1,
    // source-test-2 and so on within one process.
    static std::atomic<int> counter{0};
    const std::string uid = mDeviceUID.empty() ? "source-test-" + std::to_string(++counter) : mDeviceUID;
    auto config = modeltest::deviceConfig(uid, {4}, {2});
    config.sampleRate = 44100;
    config.bufferFrameSize = 256;
    mDevice = std::make_unique<modeltest::ScopedVirtualDevice>(config);
}

void SourceSession::TearDown()
{
    // mSources is destroyed only with the fixture, after TearDown, so its references are dropped
    // here, before the base tears down the session.
    mSources.sideChains.clear();
    mSources.sends.clear();
    bustest::ModelSession::TearDown();
}

void SourceSession::MakeOutput()
{
    MakeMaster({{0, 1}});
    mMaster->setDocument(&mSources);
}

EngineSnapshot SourceSession::Snapshot() const
{
    EngineSnapshot snapshot;
    CAESession* session = mMaster->getSession();
    snapshot.nodes = session->GetGraph()->nodeCount();
    korvo::core::Ref<korvo::core::MutableDictionary> saved;
    EXPECT_EQ(session->Save(saved), 0);
    // A failed save is recorded but does not stop the test; without a dictionary the session text
    // stays empty.
    if (saved)
        snapshot.session = korvo::core::writeXmlPropertyList(*saved);
    return snapshot;
}

std::shared_ptr<AUSourceProfile> SourceSession::GeneratorProfile(const ComponentDescription& unit,
                                                                 std::vector<std::int64_t> elements) const
{
    const CAComponent component(unit.type, unit.subType, unit.manufacturer);
    auto profile = AUSourceProfile::initWithAUSource(AUSource::AUSourceWithComponent(component, false));
    // With no counts the unit is opened to read its own configuration; {2, 2} instead describes
    // two stereo elements without opening it.
    if (elements.empty()) {
        profile->setOutputConfiguration(AUChannelConfigurationProfile::initWithAudioUnit(modeltest::openUnit(unit), false));
    } else {
        auto config = std::make_shared<AUChannelConfigurationProfile>();
        for (const auto channels : elements)
            config->addElementWithNumChannels(channels);
        profile->setOutputConfiguration(config);
    }
    return profile;
}

std::shared_ptr<MusicDeviceProfile> SourceSession::InstrumentProfile(const ComponentDescription& unit,
                                                                     std::vector<std::int64_t> elements) const
{
    const CAComponent component(unit.type, unit.subType, unit.manufacturer);
    auto profile = MusicDeviceProfile::initWithEndpointProfile(MidiEndpointProfile::initWithAny());
    profile->setDevice(MusicDevice::musicDeviceWithComponent(component, false));
    auto config = std::make_shared<AUChannelConfigurationProfile>();
    // Unlike GeneratorProfile, an empty list is not replaced by the unit's own outputs: the
    // configuration gets no elements.
    for (const auto channels : elements)
        config->addElementWithNumChannels(channels);
    profile->setOutputConfiguration(config);
    return profile;
}

std::shared_ptr<AUInputBus> SourceSession::MakeDCBus(float level)
{
    // Starts as an error, so a creation that never writes the status fails the check below.
    korvo::Status status = -1;
    auto bus = AUInputBus::initWithDeviceProfile(*GeneratorProfile(korvo::testunits::dc, {2}), mMaster.get(), true,
                                                 &status);
    EXPECT_EQ(status, 0);
    if (!bus)
        return nullptr;
    CAAudioUnit unit = bus->auSource()->GetUnit();
    EXPECT_EQ(unit.SetParameter(korvo::testunits::param::level, Scope::global, 0, level), 0);
    // The old count becomes the position: the first bus gets 0 and auBuses becomes 1. Only the
    // address is stored, which does not keep the bus alive.
    mSources.positions[bus.get()] = mSources.auBuses++;
    mBuses.push_back(bus);
    return bus;
}

void SourceSession::Run(int cycles)
{
    for (int i = 0; i < cycles; ++i)
        Cycle();
}

} // namespace sourcetest
