// The insert chain of a strip: insertion with channel checks, propagation of
// channel counts and layouts, removal, replacement, moves, re-channelling.
// Strips under test are the output strips of the buses (head: return mixer,
// tail: output mixer) of a running session fed with DC.

#include "engine/CAEffectStripBase.h"

#include "engine/CAESessionOutput.h"
#include "engine/CAETrackMixer.h"
#include "tests/engine/support/StripTestSupport.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace au = korvo::au;
namespace testunits = korvo::testunits;
using au::Scope;
using korvo::Status;

namespace {

using Counts = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Fixture for tests that edit a strip's inserts while the session runs and then check the result
// twice: in the graph, by comparing nodes and connections, and by ear, by rendering a cycle and
// reading the device channels. The DC feed gives each channel its own level, 0.1 for channel 0,
// 0.2 for channel 1 and so on, so a lost, swapped or shifted channel shows up as a wrong number.
class CAEffectStripBaseTest : public striptest::StripSession {
protected:
    // Google Test runs this once before the first test of the suite, so the process is prepared
    // before SetUp makes anything.
    static void SetUpTestSuite() { sessiontest::PrepareProcess(); }

    // A fresh running session with the DC feed.
    void Fresh(std::vector<std::uint32_t> buses)
    {
        // Google Test pairs SetUp and TearDown once per test, but a test may call Fresh in a loop.
        // From the second call on, the pair is run here by hand. mDC is cleared in between because
        // it still refers to a unit of the session just torn down.
        if (mSession) {
            TearDown();
            mDC = CAAudioUnit();
            SetUp();
        }
        CreateFedSession(std::move(buses));
        StartSession();
    }
    Status Insert(CAEffectStripBase* strip, std::uint32_t index, const au::ComponentDescription& unit,
                  std::uint32_t in, std::uint32_t out)
    {
        // The status is handed back unchecked because many callers expect a refusal and compare
        // its exact code.
        return strip->InsertEffect(index, Component(unit), in, out);
    }
    void ExpectChainIntact(const CAEffectStripBase& strip)
    {
        // The expected chain is worked out from the strip's present inserts, so this check fits
        // after any edit. The two lines below it catch an edit that leaves the output suspended or
        // the session stopped.
        EXPECT_EQ(Chain(strip), ExpectedChain(strip));
        EXPECT_EQ(mSession->GetOutputSuspendCount(), 0);
        EXPECT_TRUE(mSession->IsRunning());
    }
};

TEST_F(CAEffectStripBaseTest, InsertsUnitsThatFitTheStripAndRefusesTheRest)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> buses; // the strip is bus 0's
        au::ComponentDescription unit;
        std::uint32_t in, out;
        Status expected;
        std::uint32_t tailChannels; // after a successful insertion
    };
    // All refusals share one code, so the case name is what tells them apart. The closing 0 of a
    // refused case is a filler: the loop continues before tailChannels is compared.
    const Case cases[] = {
        {"mono any-to-same 1-1", {1, 2}, testunits::anyToSame, 1, 1, 0, 1},
        {"mono mono-or-stereo 1-1", {1, 2}, testunits::monoOrStereo, 1, 1, 0, 1},
        {"mono widened by 1-2", {1, 2}, testunits::oneToTwo, 1, 2, 0, 2},
        {"stereo any-to-same 2-2", {2, 2}, testunits::anyToSame, 2, 2, 0, 2},
        {"stereo mono-or-stereo 2-2", {2, 2}, testunits::monoOrStereo, 2, 2, 0, 2},
        {"2-1 narrows", {2, 2}, testunits::anyToSame, 2, 1, -10868, 0},
        {"2-1 unit into mono", {1, 2}, testunits::oneToTwo, 2, 1, -10868, 0},
        {"upstream gives 1, not 2", {1, 2}, testunits::anyToSame, 2, 2, -10868, 0},
        {"unit cannot do 1-1", {1, 2}, testunits::oneToTwo, 1, 1, -10868, 0},
        {"above the session maximum", {1, 2}, testunits::anyToSame, 1, 3, -10868, 0},
        {"below the head's count", {2, 2}, testunits::oneToTwo, 1, 2, -10868, 0},
        {"mono-or-stereo below the head", {2, 2}, testunits::monoOrStereo, 1, 1, -10868, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new session, so an insert or a widened tail from one case cannot
        // influence the next.
        Fresh(c.buses);
        CAEffectStripBase* strip = BusStrip(0);
        // Taken before the insertion, so that a refusal can be held against the exact earlier
        // graph: the same number of nodes and the same connections.
        const std::uint32_t nodes = NodeCount();
        const auto connections = mSession->GetGraph()->connections();
        ASSERT_EQ(Insert(strip, 0, c.unit, c.in, c.out), c.expected);
        if (c.expected != 0) {
            EXPECT_EQ(strip->GetNumberInserts(), 0u);
            EXPECT_EQ(NodeCount(), nodes); // the node made for it is gone again
            EXPECT_EQ(mSession->GetGraph()->connections(), connections);
            EXPECT_EQ(mSession->GetOutputSuspendCount(), 0);
            continue;
        }
        ASSERT_EQ(strip->GetNumberInserts(), 1u);
        EXPECT_EQ(NodeCount(), nodes + 1);
        EXPECT_EQ(InsertChannels(*strip), (Counts{{c.in, c.out}}));
        // The tail follows the last insert's output and not the head: for the 1-2 unit on a mono
        // strip the head stays at 1 while the tail goes to 2.
        EXPECT_EQ(TailChannels(*strip), c.tailChannels);
        ExpectChainIntact(*strip);
        Cycle();
        ExpectDeviceChannel(0, 0.1f); // every unit passes channel 0 through
    }
}

TEST_F(CAEffectStripBaseTest, PlacesInsertsAtTheIndexOrAppendsBeyondTheEnd)
{
    Fresh({2, 2});
    CAEffectStripBase* strip = BusStrip(0);
    std::vector<au::NodeID> order;
    auto node = [&](std::uint32_t i) { return strip->GetInsert(i)->GetAUNode(); };
    struct Step {
        std::uint32_t index;
        std::uint32_t landsAt;
    };
    // With the inserts called A to E in the order they are made, the chain grows as A; A B; C A B;
    // C A B D; C A E B D. Index 99 lands at 3 because three inserts are there at that moment.
    for (const Step step : {Step{0, 0}, Step{1, 1}, Step{0, 0}, Step{99, 3}, Step{2, 2}}) {
        SCOPED_TRACE(step.index);
        ASSERT_EQ(Insert(strip, step.index, testunits::gain, 2, 2), 0);
        // The model takes whatever node sits at the expected place. Had the strip put the new
        // insert elsewhere, an older node would be recorded twice and the comparison of the whole
        // order below would fail.
        order.insert(order.begin() + step.landsAt, node(step.landsAt));
        ExpectChainIntact(*strip);
    }
    for (std::uint32_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(node(i), order[i]);
    // Five inserts occupy 0 to 4, so 5 is the first index beyond the end. FindInsert is the
    // inverse of GetInsert, with -1 for a unit that is not in this chain, such as the feed itself.
    EXPECT_EQ(strip->GetInsert(5), nullptr);
    EXPECT_EQ(strip->FindInsert(*strip->GetInsert(3)), 3);
    EXPECT_EQ(strip->FindInsert(mDC), -1);

    // Every insert is heard: five gains of 0.5 on bus 0, bus 1 untouched.
    for (std::uint32_t i = 0; i < 5; ++i)
        ASSERT_EQ(strip->GetInsert(i)->SetParameter(testunits::param::gain, Scope::global, 0, 0.5f), 0);
    Cycle();
    // Five halvings make 1/32, so 0.1 falls to 0.003125. One insert left out of the signal path
    // would give twice that.
    ExpectDeviceChannel(0, 0.1f / 32);
    ExpectDeviceChannel(1, 0.2f / 32);
    ExpectDeviceChannel(2, 0.3f);
    ExpectDeviceChannel(3, 0.4f);
}

TEST_F(CAEffectStripBaseTest, CarriesAWiderCountDownTheChainAndBackWhenTheWideningInsertGoes)
{
    Fresh({1, 2});
    CAEffectStripBase* strip = BusStrip(0);
    ASSERT_EQ(Insert(strip, 0, testunits::monoOrStereo, 1, 1), 0);
    ASSERT_EQ(Insert(strip, 1, testunits::anyToSame, 1, 1), 0);

    // 1 -> 2 in front: both followers become stereo, and so does the mixer input.
    ASSERT_EQ(Insert(strip, 0, testunits::oneToTwo, 1, 2), 0);
    EXPECT_EQ(InsertChannels(*strip), (Counts{{1, 2}, {2, 2}, {2, 2}}));
    EXPECT_EQ(TailChannels(*strip), 2u);
    ExpectChainIntact(*strip);
    Cycle();
    ExpectDeviceChannel(0, 0.1f);
    // Device channel 1 tells the two states apart: it carries the strip's silent second channel
    // while the strip is widened, and 0.2 once the strip is mono again.
    ExpectDeviceChannel(1, 0.0f); // the widening unit fills its second channel with silence

    // Its removal brings them back to mono.
    EXPECT_EQ(strip->CanRemoveInsert(0), 0);
    ASSERT_EQ(strip->RemoveInsert(0), 0);
    EXPECT_EQ(InsertChannels(*strip), (Counts{{1, 1}, {1, 1}}));
    EXPECT_EQ(TailChannels(*strip), 1u);
    ExpectChainIntact(*strip);
    Cycle();
    ExpectDeviceChannel(0, 0.1f);
    ExpectDeviceChannel(1, 0.2f);
    ExpectDeviceChannel(2, 0.3f);

    // An insert that cannot follow refuses with 10000 + its index; nothing changes.
    ASSERT_EQ(strip->RemoveInsert(1), 0);
    // The chain is now a 1-1 unit followed by a 1-2 unit that accepts a single input channel,
    // which is the follower the next insertion needs in order to fail.
    ASSERT_EQ(Insert(strip, 1, testunits::oneToTwo, 1, 2), 0);
    const std::uint32_t nodes = NodeCount();
    const auto connections = mSession->GetGraph()->connections();
    // The new unit would pass two channels on. Insert 0 could take them, but insert 1 has a fixed
    // mono input, hence 10000 + 1. The index counts the chain as it was before the insertion; with
    // the new unit in front, the same insert would be number 2.
    EXPECT_EQ(Insert(strip, 0, testunits::oneToTwo, 1, 2), 10001);
    EXPECT_EQ(NodeCount(), nodes);
    EXPECT_EQ(mSession->GetGraph()->connections(), connections);
    EXPECT_EQ(InsertChannels(*strip), (Counts{{1, 1}, {1, 2}}));
    ExpectChainIntact(*strip);
}

TEST_F(CAEffectStripBaseTest, CarriesTheSurroundLayoutThroughTheChain)
{
    Fresh({2, 4});
    CAESessionOutput* output = mSession->GetSessionOutput();
    ASSERT_EQ(output->SetBusLayout(1, CAAudioChannelLayout(korvo::layoutTag::quadraphonic), false,
                                   korvo::layoutTag::quadraphonic),
              0);
    // Reads a layout back as a bare channel count. The status is ignored, so a unit that reports
    // no layout shows up only through the count of the layout built here from a null pointer; the
    // cast selects the constructor that takes such a pointer.
    auto layoutChannels = [](const CAAudioUnit& unit, Scope scope) {
        CAAudioChannelLayout layout(static_cast<const korvo::ChannelLayout*>(nullptr));
        unit.GetChannelLayout(scope, 0, layout);
        return layout.GetNumberChannels();
    };

    // The quad bus: its layout leaves every four-channel insert and the strip.
    CAEffectStripBase* quad = BusStrip(1);
    ASSERT_EQ(Insert(quad, 0, testunits::anyToSame, 4, 4), 0);
    ASSERT_EQ(Insert(quad, 1, testunits::anyToSame, 4, 4), 0);
    EXPECT_EQ(layoutChannels(*quad->GetInsert(0), Scope::output), 4u);
    EXPECT_EQ(layoutChannels(*quad->GetInsert(1), Scope::input), 4u);
    EXPECT_EQ(layoutChannels(*quad->GetInsert(1), Scope::output), 4u);
    EXPECT_EQ(quad->GetLayout().GetNumberChannels(), 4u);

    // A stereo strip widened to four channels takes the layout after the widening
    // insert and loses it when that insert goes.
    CAEffectStripBase* stereo = BusStrip(0);
    EXPECT_FALSE(stereo->UpdateLayouts());
    ASSERT_EQ(Insert(stereo, 0, testunits::twoToDynamic, 2, 4), 0);
    ASSERT_EQ(Insert(stereo, 1, testunits::anyToSame, 4, 4), 0);
    EXPECT_EQ(layoutChannels(*stereo->GetInsert(1), Scope::output), 4u);
    EXPECT_EQ(stereo->GetLayout().GetNumberChannels(), 4u);
    ASSERT_EQ(stereo->RemoveInsert(0), 0);
    EXPECT_EQ(InsertChannels(*stereo), (Counts{{2, 2}}));
    // Only the absence of the four-channel layout is required, since the test does not fix what a
    // stereo strip reports instead. A layout left over from the widened state would no longer
    // match the two channels that now flow.
    EXPECT_NE(stereo->GetLayout().GetNumberChannels(), 4u);
    EXPECT_NE(layoutChannels(*stereo->GetInsert(0), Scope::output), 4u);
    ExpectChainIntact(*stereo);
    // The quad strip is checked again because the edits since then were all made on the other
    // strip and must not have disturbed it.
    ExpectChainIntact(*quad);
}

TEST_F(CAEffectStripBaseTest, RemovesMovesAndReplacesInsertsWithTheirCodes)
{
    Fresh({2, 2});
    CAEffectStripBase* strip = BusStrip(0);
    // The baseline for the node counts below: an insert adds one node, so the graph should hold
    // this number plus the inserts in the chain. A higher count means a replaced or failed unit
    // was left behind.
    const std::uint32_t emptyNodes = NodeCount();
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(Insert(strip, i, testunits::gain, 2, 2), 0);
    const au::NodeID g0 = strip->GetInsert(0)->GetAUNode();
    const au::NodeID g1 = strip->GetInsert(1)->GetAUNode();
    const au::NodeID g2 = strip->GetInsert(2)->GetAUNode();
    // Reads the chain anew at every call, so each comparison sees the strip's present order and
    // not a stored one.
    auto nodes = [&] {
        std::vector<au::NodeID> n;
        for (std::uint32_t i = 0; i < strip->GetNumberInserts(); ++i)
            n.push_back(strip->GetInsert(i)->GetAUNode());
        return n;
    };

    struct Refusal {
        const char* name;
        std::function<Status()> call;
        Status expected;
    };
    // An index beyond the end gives -1 from the removal calls but -50 from replacing and moving.
    // The last entry succeeds and still belongs here, because CanRemoveInsert only asks and must
    // leave the chain as it is.
    const Refusal refusals[] = {
        {"remove beyond the end", [&] { return strip->RemoveInsert(3); }, -1},
        {"can-remove beyond the end", [&] { return strip->CanRemoveInsert(3); }, -1},
        {"replace beyond the end", [&] { return strip->ReplaceInsert(3, Component(testunits::gain)); }, -50},
        {"move from beyond the end", [&] { return strip->MoveInsert(3, 0); }, -50},
        {"move onto itself", [&] { return strip->MoveInsert(1, 1); }, -50},
        {"can-remove an insert of equal counts", [&] { return strip->CanRemoveInsert(1); }, 0},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.call(), r.expected);
        EXPECT_EQ(nodes(), (std::vector<au::NodeID>{g0, g1, g2}));
        ExpectChainIntact(*strip);
    }

    // Moves, one beyond the end (appends).
    ASSERT_EQ(strip->MoveInsert(0, 99), 0);
    EXPECT_EQ(nodes(), (std::vector<au::NodeID>{g1, g2, g0}));
    ExpectChainIntact(*strip);
    // Undoes the first move, so the steps below can again rely on g0, g1 and g2 sitting at 0, 1
    // and 2.
    ASSERT_EQ(strip->MoveInsert(2, 0), 0);
    EXPECT_EQ(nodes(), (std::vector<au::NodeID>{g0, g1, g2}));
    ExpectChainIntact(*strip);

    // A replacement takes the old one's place and its channel counts.
    ASSERT_EQ(strip->ReplaceInsert(1, Component(testunits::biquad)), 0);
    const au::NodeID b1 = strip->GetInsert(1)->GetAUNode();
    EXPECT_NE(b1, g1);
    EXPECT_EQ(strip->GetInsert(1)->Desc().componentSubType, testunits::biquad.subType);
    // Still three inserts' worth of nodes: the new unit has its own node and the old one has left
    // the graph.
    EXPECT_EQ(NodeCount(), emptyNodes + 3);
    EXPECT_EQ(InsertChannels(*strip), (Counts{{2, 2}, {2, 2}, {2, 2}}));
    ExpectChainIntact(*strip);

    // A replacement that fails leaves the old chain playing and no node behind:
    // a unit that cannot take the slot's counts ...
    EXPECT_NE(strip->ReplaceInsert(1, Component(testunits::oneToTwo)), 0);
    EXPECT_EQ(nodes(), (std::vector<au::NodeID>{g0, b1, g2}));
    EXPECT_EQ(NodeCount(), emptyNodes + 3);
    ExpectChainIntact(*strip);
    // ... and a graph that refuses the splice.
    CAESession::GraphHooks hooks;
    bool refuse = true;
    hooks.update = [&](au::Graph& graph, bool synchronous) -> Status {
        // Fails only the first asynchronous update, which is the splice. The flag is cleared at
        // once, so the updates needed to restore the old chain go through.
        if (!synchronous && refuse) {
            refuse = false;
            return -10864;
        }
        return graph.update(synchronous);
    };
    mSession->SetGraphHooks(hooks);
    EXPECT_EQ(strip->ReplaceInsert(2, Component(testunits::gain)), -10864);
    // The hook holds a reference to the local flag, so it must be taken out before the test body
    // ends; the update below should also run without it.
    mSession->SetGraphHooks({});
    // A synchronous update brings the graph up to date before its nodes and connections are
    // counted.
    ASSERT_EQ(mSession->UpdateGraph(true), 0);
    EXPECT_EQ(nodes(), (std::vector<au::NodeID>{g0, b1, g2}));
    EXPECT_EQ(NodeCount(), emptyNodes + 3);
    ExpectChainIntact(*strip);
    ASSERT_EQ(strip->GetInsert(2)->SetParameter(testunits::param::gain, Scope::global, 0, 0.5f), 0);
    Cycle();
    Cycle();
    // With the biquad in the chain, the level is read at the last sample of the second cycle and
    // with a wider tolerance. The gain of 0.5 turns 0.1 into 0.05. After the biquad is removed
    // below, the ordinary check is enough.
    EXPECT_NEAR(LastCycle(0).back(), 0.05f, 1e-4);
    ExpectDeviceChannel(2, 0.3f);

    // Removal closes the chain around the insert.
    ASSERT_EQ(strip->RemoveInsert(1), 0);
    EXPECT_EQ(nodes(), (std::vector<au::NodeID>{g0, g2}));
    EXPECT_EQ(NodeCount(), emptyNodes + 2);
    ExpectChainIntact(*strip);
    Cycle();
    ExpectDeviceChannel(0, 0.05f);

    // All at once, re-channelled to the head: head -> tail again.
    ASSERT_EQ(strip->RemoveAllInserts(true), 0);
    EXPECT_EQ(strip->GetNumberInserts(), 0u);
    EXPECT_EQ(NodeCount(), emptyNodes);
    ExpectChainIntact(*strip);
    Cycle();
    // Back at the full 0.1: the insert that halved the level has gone with the others.
    ExpectDeviceChannel(0, 0.1f);
    ExpectDeviceChannel(1, 0.2f);
    EXPECT_EQ(strip->RemoveAllInserts(false), 0); // nothing to remove
}

TEST_F(CAEffectStripBaseTest, RefusesMovesAndRemovalsThatWouldChangeChannelCounts)
{
    Fresh({1, 2});
    CAEffectStripBase* strip = BusStrip(0);
    // mono -> [1-2] -> [2-2, accepts two inputs only] -> stereo
    ASSERT_EQ(Insert(strip, 0, testunits::oneToTwo, 1, 2), 0);
    ASSERT_EQ(Insert(strip, 1, testunits::twoToDynamic, 2, 2), 0);
    ASSERT_EQ(Insert(strip, 2, testunits::anyToSame, 2, 2), 0);
    const std::uint32_t nodes = NodeCount();
    const auto connections = mSession->GetGraph()->connections();
    struct Case {
        const char* name;
        std::function<Status()> call;
        Status expected;
    };
    // Moving the 1-2 unit to the end would feed mono to the unit that needs two inputs, and moving
    // the last unit to the front would give it one channel where it had two. Removing the 1-2 unit
    // fails at insert 1, hence 10001. Setting two channels fails at insert 0, which takes only
    // one, hence 10000. One channel is what the strip already has, so that query succeeds.
    const Case cases[] = {
        {"move the widening unit", [&] { return strip->MoveInsert(0, 2); }, -2},
        {"move a stereo unit in front of the widening one", [&] { return strip->MoveInsert(2, 0); }, -2},
        {"can-remove the widening unit", [&] { return strip->CanRemoveInsert(0); }, 10001},
        {"remove the widening unit", [&] { return strip->RemoveInsert(0); }, 10001},
        {"set one channel", [&] { return strip->CanSetNumberChannels(1); }, 0},
        {"set three channels", [&] { return strip->CanSetNumberChannels(3); }, -50},
        {"set two channels", [&] { return strip->SetNumberChannels(2, false); }, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        // All cases are held against the same snapshot, the successful query included, so none may
        // leave a trace for the next.
        EXPECT_EQ(NodeCount(), nodes);
        EXPECT_EQ(mSession->GetGraph()->connections(), connections);
        EXPECT_EQ(InsertChannels(*strip), (Counts{{1, 2}, {2, 2}, {2, 2}}));
    }
    // The stereo pair swaps places freely.
    ASSERT_EQ(strip->MoveInsert(2, 1), 0);
    // Both units run 2-2, so exchanging them changes no count anywhere in the chain.
    ExpectChainIntact(*strip);
    Cycle();
    ExpectDeviceChannel(0, 0.1f);
}

TEST_F(CAEffectStripBaseTest, ReChannelsTheWholeStrip)
{
    // A strip of its own: a stereo DC source into track-mixer input 1.
    CreateFedSession({2, 2});
    CAAudioUnit source;
    ASSERT_EQ(mSession->AddNode(testunits::dc, source), 0);
    // The source's output and the mixer input it feeds get the same stereo format before they are
    // connected.
    ASSERT_EQ(source.SetFormat(Scope::output, 0, korvo::canonicalFormat(44100, 2)), 0);
    CAAudioUnit track = mSession->GetTrackMixer()->GetMixerUnit();
    // Input 1 must exist before it can be given a format or a connection.
    ASSERT_EQ(track.SetElementCount(Scope::input, 2), 0);
    ASSERT_EQ(track.SetFormat(Scope::input, 1, korvo::canonicalFormat(44100, 2)), 0);
    ASSERT_EQ(mSession->ConnectNodeInput(source, 0, track, 1), 0);
    StartSession();
    CAEffectStripBase strip(mSession, source, 0);
    // The strip needs to know where its chain ends before the first insert can be spliced between
    // head and tail.
    strip.SetTail(track, 1);
    ASSERT_EQ(Insert(&strip, 0, testunits::monoOrStereo, 2, 2), 0);
    ASSERT_EQ(Insert(&strip, 1, testunits::gain, 2, 2), 0);

    struct Step {
        std::uint32_t channels;
        Counts inserts;
    };
    // Down to mono and back to stereo: both inserts accept either count, so the strip must end
    // with the counts it started with.
    for (const Step& step : {Step{1, {{1, 1}, {1, 1}}}, Step{2, {{2, 2}, {2, 2}}}}) {
        SCOPED_TRACE(step.channels);
        ASSERT_EQ(strip.SetNumberChannels(step.channels, false), 0);
        // Starts at 0, which no step expects, so a call that reports success without writing the
        // count is noticed.
        std::uint32_t channels = 0;
        ASSERT_EQ(strip.GetSourceNumberChannels(&channels), 0);
        EXPECT_EQ(channels, step.channels);
        EXPECT_EQ(InsertChannels(strip), step.inserts);
        EXPECT_EQ(TailChannels(strip), step.channels);
        ExpectChainIntact(strip);
        Cycle();
        ExpectDeviceChannel(0, 0.1f); // the other strips play on
        ExpectDeviceChannel(3, 0.4f);
    }
    // This strip is a local and is destroyed before TearDown runs, so its inserts are taken out
    // while the session still exists.
    ASSERT_EQ(strip.RemoveAllInserts(false), 0);
}

} // namespace
