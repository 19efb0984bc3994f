/*
 * Feeds a session with a different DC level on each channel and compares the strips' wiring in the
 * graph with what the strips report. CreateFedSession leaves the graph uninitialised, so a test
 * can still change strips before StartSession. Chain walks the real connections, while
 * ExpectedChain asks the strip itself; comparing the two shows whether an edit reached the graph.
 * Distinct levels let ExpectDeviceChannel tell a swapped channel from a right one.
 */
#include "tests/engine/support/StripTestSupport.h"

#include "engine/CAEMixer.h"
#include "engine/CAESessionOutput.h"
#include "engine/CAETrackMixer.h"
#include "tests/support/units/TestUnits.h"

namespace au = korvo::au;
using au::Scope;

namespace striptest {

void StripSession::CreateFedSession(std::vector<std::uint32_t> buses)
{
    ASSERT_EQ(CreateSession(std::move(buses)), 0);
    // This is the channel count of the whole session, not of one bus, so buses {2, 2} would be fed
    // as one run of channels.
    const std::uint32_t n = mSession->GetFormat().mChannelsPerFrame;
    ASSERT_EQ(mSession->AddNode(korvo::testunits::dc, mDC), 0);
    ASSERT_EQ(mDC.SetFormat(Scope::output, 0, korvo::canonicalFormat(mSession->GetFormat().mSampleRate, n)), 0);
    ASSERT_EQ(mDC.SetParameter(korvo::testunits::param::level, Scope::global, 0, 0.1f), 0);
    ASSERT_EQ(mDC.SetParameter(korvo::testunits::param::channelStep, Scope::global, 0, 0.1f), 0);
    CAAudioUnit track = mSession->GetTrackMixer()->GetMixerUnit();
    ASSERT_EQ(track.SetFormat(Scope::input, 0, mSession->GetFormat()), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(mDC, 0, track, 0), 0);
    // Each channel is sent to the output of the same number: channel 3 uses element (3 << 16) | 3,
    // which is 0x30003. Other crosspoints are not touched here.
    for (std::uint32_t k = 0; k < n; ++k)
        ASSERT_EQ(track.SetParameter(0, Scope::global, (k << 16) | k, 1.0f), 0);
}

CAEffectStripBase* StripSession::BusStrip(std::uint32_t bus) const
{
    return mSession->GetSessionOutput()->GetBusStrip(bus);
}

std::vector<au::NodeID> StripSession::Chain(const CAEffectStripBase& strip) const
{
    CAAudioUnit head, tail;
    std::uint32_t headElement = 0, tailElement = 0;
    std::vector<au::NodeID> chain;
    // A strip without a readable head or tail gives an empty chain, which never equals
    // ExpectedChain, since that has at least the tail.
    if (strip.GetHead(&head, &headElement) != 0 || strip.GetTail(&tail, &tailElement) != 0)
        return chain;
    const std::vector<au::NodeConnection> connections = mSession->GetGraph()->connections();
    au::NodeID node = head.GetAUNode();
    std::uint32_t element = headElement;
    // The chain may hold every insert plus the tail, so two inserts allow three entries. The bound
    // also ends the walk if the connections form a loop.
    while (chain.size() <= strip.GetNumberInserts()) {
        const au::NodeConnection* next = nullptr;
        for (const au::NodeConnection& c : connections)
            if (c.sourceNode == node && c.sourceOutput == element &&
                (c.destNode == tail.GetAUNode() ? c.destInput == tailElement : c.destInput == 0))
                next = &c;
        if (!next)
            break;
        chain.push_back(next->destNode);
        if (next->destNode == tail.GetAUNode())
            break;
        // Only the head may be left from an element other than 0; from the first insert on, the
        // signal leaves at output 0.
        node = next->destNode;
        element = 0;
    }
    return chain;
}

std::vector<au::NodeID> StripSession::ExpectedChain(const CAEffectStripBase& strip) const
{
    std::vector<au::NodeID> chain;
    for (std::uint32_t i = 0; i < strip.GetNumberInserts(); ++i)
        chain.push_back(strip.GetInsert(i)->GetAUNode());
    CAAudioUnit tail;
    strip.GetTail(&tail, nullptr);
    chain.push_back(tail.GetAUNode());
    return chain;
}

std::uint32_t StripSession::Channels(const CAAudioUnit& unit, Scope scope, std::uint32_t element) const
{
    std::uint32_t n = 0;
    EXPECT_EQ(unit.GetNumberChannels(scope, element, &n), 0);
    return n;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> StripSession::InsertChannels(const CAEffectStripBase& strip) const
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;
    for (std::uint32_t i = 0; i < strip.GetNumberInserts(); ++i)
        counts.emplace_back(Channels(*strip.GetInsert(i), Scope::input, 0),
                            Channels(*strip.GetInsert(i), Scope::output, 0));
    return counts;
}

std::uint32_t StripSession::TailChannels(const CAEffectStripBase& strip) const
{
    CAAudioUnit tail;
    std::uint32_t element = 0;
    EXPECT_EQ(strip.GetTail(&tail, &element), 0);
    return Channels(tail, Scope::input, element);
}

std::uint32_t StripSession::NodeCount() const { return mSession->GetGraph()->nodeCount(); }

void StripSession::ExpectDeviceChannel(std::uint32_t channel, float value) const
{
    const std::vector<float> samples = LastCycle(channel);
    ASSERT_FALSE(samples.empty()) << "channel " << channel;
    // ASSERT_NEAR leaves the function at the first wrong sample, so one bad channel does not
    // report every frame.
    for (float s : samples)
        ASSERT_NEAR(s, value, 1e-6) << "channel " << channel;
}

CAComponent StripSession::Component(const au::ComponentDescription& description)
{
    return CAComponent(CAComponentDescription(description), nullptr);
}

} // namespace striptest
