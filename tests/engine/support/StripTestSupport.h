#pragma once
// Strip suites: a session whose track mixer is fed with DC (session channel k
// carries 0.1 x (k + 1)) and passes it straight on, so that the output strip
// of every bus carries the DC of its channels to the device; helpers that read
// a strip's chain back from the graph.

#include "engine/CAEffectStripBase.h"
#include "tests/engine/support/SessionTestSupport.h"

#include <cstdint>
#include <vector>

namespace striptest {

class StripSession : public sessiontest::SessionOnVirtualDevice {
protected:
    // Creates the session with the DC feed (graph not initialised yet).
    void CreateFedSession(std::vector<std::uint32_t> buses);
    CAEffectStripBase* BusStrip(std::uint32_t bus) const;

    // The nodes met from the strip's head to its tail, following the graph's
    // connections through element 0 of each insert: the inserts, then the tail.
    // Stops early (the last entry is then not the tail) where the chain is broken.
    std::vector<korvo::au::NodeID> Chain(const CAEffectStripBase& strip) const;
    // What Chain should read: the strip's inserts in order, then its tail.
    std::vector<korvo::au::NodeID> ExpectedChain(const CAEffectStripBase& strip) const;

    std::uint32_t Channels(const CAAudioUnit& unit, korvo::au::Scope scope, std::uint32_t element) const;
    // Input and output channels of element 0 of every insert, in order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> InsertChannels(const CAEffectStripBase& strip) const;
    // Channels entering the strip's tail.
    std::uint32_t TailChannels(const CAEffectStripBase& strip) const;
    std::uint32_t NodeCount() const;
    // Every sample of the last cycle of the device channel equals the value.
    void ExpectDeviceChannel(std::uint32_t channel, float value) const;

    static CAComponent Component(const korvo::au::ComponentDescription& description);

    CAAudioUnit mDC;
};

} // namespace striptest
