#pragma once
// Input, send and side-chain buses on a session of a virtual device with a
// manual clock (4 input channels, 2 outputs): a document that knows its buses
// by kind and removes side-chain buses as the real one does, a snapshot of the
// engine (node count and saved session) to show that a failure changed
// nothing, and units with the shapes these tests need.

#include "Sources/Model/Document/InputBusDocument.h"
#include "Sources/Model/DataObjects/InputBus.h"
#include "Sources/Model/DataObjects/SendBus.h"
#include "Sources/Model/DataObjects/SideChainBus.h"
#include "Sources/Model/DataObjects/SourceProfiles.h"
#include "support/BusTestSupport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sourcetest {

// A generator with four stereo output elements (not dynamic) that gives its
// elements no names; every channel carries 1.
inline constexpr korvo::au::ComponentDescription fourOutputs{korvo::au::componentType::generator,
                                                             korvo::fourcc("gen4"), korvo::fourcc("krvs")};
void registerSourceTestUnits();

class FakeSourceDocument : public InputBusDocument {
public:
    std::int64_t indexOfBus(const Bus& bus) const override;
    std::int64_t masterBusCount() const override { return 1; }
    void updateChangeCountDone() override { ++changes; }
    std::int64_t audioBusCount() const override { return audioBuses; }
    std::int64_t midiBusCount() const override { return midiBuses; }
    std::int64_t auBusCount() const override { return auBuses; }
    std::int64_t sendBusCount() const override { return std::int64_t(sends.size()); }
    std::vector<std::shared_ptr<SendBus>> sendBuses() const override { return sends; }
    // Calls the hook, takes the bus out of the engine and drops the document's
    // reference to it (often the last one).
    void removeSideChainBus(SideChainBus& bus) override;

    std::map<const Bus*, std::int64_t> positions;
    std::int64_t audioBuses = 0, midiBuses = 0, auBuses = 0;
    std::vector<std::shared_ptr<SendBus>> sends;
    std::vector<std::shared_ptr<SideChainBus>> sideChains;
    std::function<void(SideChainBus&)> onRemoveSideChainBus;
    int removedSideChainBuses = 0;
    int changes = 0;
};

// What a failure must leave as it was.
struct EngineSnapshot {
    std::uint32_t nodes = 0;
    std::string session; // the saved session, as XML
    bool operator==(const EngineSnapshot&) const = default;
};

class SourceSession : public bustest::ModelSession {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The output bus on device outputs 0-1, the document installed.
    void MakeOutput();
    EngineSnapshot Snapshot() const;
    // A generator profile of the unit: its own output configuration, or the
    // given element channel counts (not dynamic).
    std::shared_ptr<AUSourceProfile> GeneratorProfile(const korvo::au::ComponentDescription& unit,
                                                      std::vector<std::int64_t> elements = {}) const;
    // An instrument profile played by any source, with those output elements.
    std::shared_ptr<MusicDeviceProfile> InstrumentProfile(const korvo::au::ComponentDescription& unit,
                                                          std::vector<std::int64_t> elements) const;
    // A DC generator bus of one stereo track at that level, in the document.
    std::shared_ptr<AUInputBus> MakeDCBus(float level);
    // Several cycles; the last sample of each output channel.
    void Run(int cycles = 4);

    bustest::PrivateColorManager mColors;
    FakeSourceDocument mSources;
    // The device's UID; empty: one of its own per test. Set before SetUp.
    std::string mDeviceUID;
};

} // namespace sourcetest
