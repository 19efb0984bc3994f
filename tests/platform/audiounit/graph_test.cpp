/*
 * Drives a graph of audio units through its calls on the test's own thread and checks the rendered
 * samples, the queries and the statuses. A test adds units as nodes, sets their formats, connects
 * them and initialises the graph; a call of cycle() on the capture unit then pulls one block
 * through the chain and keeps it for comparison. Once the graph is initialised, edits show in its
 * queries at once but reach rendering through update(), so the order of edit, update and cycle
 * matters throughout. Small units defined here note the pointers, chains and plan IDs they meet
 * while rendering, which lets tests check where samples lie as well as their values. The last test
 * compares the graph's plans with a plain model worked out from the connection list.
 */
#include "platform/audiounit/Graph.h"
#include "platform/audiounit/RenderDomain.h"
#include "platform/audiounit/UnitBase.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

using namespace korvo;
using namespace korvo::au;
namespace tu = korvo::testunits;

namespace {

class GraphTest : public ::testing::Test {
protected:
    // Runs before each test body, because add() finds components by description and so needs them
    // registered first.
    void SetUp() override { tu::registerTestUnits(); }

    // Returns the new node's ID. It uses EXPECT because gtest's ASSERT macros need a function
    // returning void, so after a failed add the test goes on with whatever ID is left in n, which
    // starts as 0.
    NodeID add(const ComponentDescription& d)
    {
        NodeID n = 0;
        EXPECT_EQ(graph.addNode(d, &n), status::ok);
        return n;
    }
    template <class U>
    U* unitOf(NodeID n)
    {
        // The cast is unchecked: the caller must name the type the node's unit was really built
        // as.
        return static_cast<U*>(graph.unit(n));
    }
    // Sets the canonical format with `channels` on every element of a node.
    void setChannels(NodeID n, std::uint32_t channels, double rate = 48000)
    {
        // A failed ASSERT in this helper ends the helper, not the test that called it. The element
        // counts are asked of the unit, so the same call serves sources without inputs and units
        // with several.
        Unit* u = graph.unit(n);
        for (Scope s : {Scope::input, Scope::output}) {
            std::uint32_t count = 0;
            ASSERT_EQ(u->getElementCount(s, count), status::ok);
            for (Element e = 0; e < count; ++e)
                ASSERT_EQ(u->setFormat(s, e, canonicalFormat(rate, channels)), status::ok);
        }
    }

    // gtest builds a new fixture object for each test, so every test starts with an empty graph
    // and numbering starts over; the dump test relies on that for its IDs 1 and 2.
    Graph graph;
};

TEST_F(GraphTest, SineThroughGainIntoCaptureRendersBlockByBlock)
{
    const NodeID sine = add(tu::sine);
    const NodeID gain = add(tu::gain);
    const NodeID out = add(tu::capture);
    for (NodeID n : {sine, gain, out})
        setChannels(n, 2);
    // The expected peak is 0.8 * 0.5 = 0.4, a product that neither unit gives alone, so a bypassed
    // gain or an ignored amplitude would show.
    graph.unit(sine)->setParameter(tu::param::frequency, Scope::global, 0, 1000);
    graph.unit(sine)->setParameter(tu::param::amplitude, Scope::global, 0, 0.8f);
    graph.unit(gain)->setParameter(tu::param::gain, Scope::global, 0, 0.5f);
    ASSERT_EQ(graph.connectNodeInput(sine, 0, gain, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(gain, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    // Nothing set a head: the graph picked the output unit by itself.
    ASSERT_EQ(graph.headNode(), out);
    ASSERT_EQ(graph.start(), status::ok);
    EXPECT_TRUE(graph.unit(out)->isRunning());

    auto* capture = unitOf<tu::CaptureUnit>(out);
    // Absolute index of the block's first frame: 0, 64, 128, then 145. The sine must run on across
    // blocks rather than restart in each.
    std::uint64_t n = 0;
    // At 48000 Hz a 1000 Hz sine repeats every 48 frames. The later blocks start 16, 32 and 1
    // frames into a period, so a phase reset at a block edge cannot go unnoticed; the 17 also
    // covers a block size that is not a power of two.
    for (std::uint32_t frames : {64u, 64u, 17u, 128u}) {
        ASSERT_EQ(capture->cycle(frames), status::ok);
        for (std::uint32_t c = 0; c < 2; ++c) {
            auto samples = capture->channel(c);
            ASSERT_EQ(samples.size(), frames);
            for (std::uint32_t i = 0; i < frames; ++i)
                ASSERT_FLOAT_EQ(samples[i], 0.5f * tu::SineUnit::sample(n + i, 1000, 0.8, 48000)) << "frame " << n + i;
        }
        n += frames;
    }

    // A parameter change lands in the next block.
    graph.unit(gain)->setParameter(tu::param::gain, Scope::global, 0, 0);
    ASSERT_EQ(capture->cycle(32), status::ok);
    // A negative sample times 0 gives -0.0f, which compares equal to 0.0f, so the exact comparison
    // holds for the whole wave.
    for (float v : capture->channel(1))
        EXPECT_EQ(v, 0.0f);

    EXPECT_EQ(graph.stop(), status::ok);
    EXPECT_FALSE(graph.unit(out)->isRunning());
}

TEST_F(GraphTest, NodesKeepCreationOrderAndIDsAreNeverZero)
{
    const NodeID a = add(tu::dc);
    const NodeID b = add(tu::gain);
    const NodeID c = add(tu::capture);
    EXPECT_NE(a, 0u);
    EXPECT_EQ(graph.nodes(), (std::vector<NodeID>{a, b, c}));
    ASSERT_EQ(graph.removeNode(b), status::ok);
    const NodeID d = add(tu::gain);
    // A removed node's ID is not given to the next node. Otherwise the stale b would quietly name
    // the new gain, and the nodeInfo(b) lookup below would succeed.
    EXPECT_NE(d, b);
    EXPECT_EQ(graph.nodes(), (std::vector<NodeID>{a, c, d}));
    EXPECT_EQ(graph.nodeCount(), 3u);
    EXPECT_EQ(graph.nodeAt(2), d);
    // Past the end the answer is 0, which can stand for "no node" because no node has that ID.
    EXPECT_EQ(graph.nodeAt(3), 0u);

    Unit* unit = nullptr;
    ComponentDescription desc;
    ASSERT_EQ(graph.nodeInfo(c, &unit, &desc), status::ok);
    EXPECT_EQ(desc, tu::capture);
    // The link is kept in both directions: the unit knows its node's ID, and the graph finds the
    // node from the unit's pointer.
    EXPECT_EQ(unit->graphNode(), c);
    EXPECT_EQ(graph.nodeOf(unit), c);
    EXPECT_EQ(graph.nodeInfo(b, &unit), status::graphNodeNotFound);

    NodeID none = 0;
    EXPECT_EQ(graph.addNode(ComponentDescription{fourcc("none"), 0, 0}, &none), status::componentNotFound);
}

TEST_F(GraphTest, ConnectionQueriesAndErrors)
{
    const NodeID dc = add(tu::dc);
    const NodeID side = add(tu::sideChain);
    const NodeID gain = add(tu::gain);
    const NodeID out = add(tu::capture);

    // One connection attempt and the status it must give.
    struct Case {
        NodeID src;
        Element srcEl;
        NodeID dst;
        Element dstEl;
        Status expected;
    };
    // The rows run in order on one graph, and each depends on those before it: the fifth is
    // refused because the fourth has just taken the input. ID 99 belongs to no node, since the
    // graph holds four.
    const Case cases[] = {
        {gain, 0, out, 0, status::ok},
        {side, 0, gain, 0, status::ok},
        {dc, 0, side, 1, status::ok},
        {dc, 0, side, 0, status::ok},                       // one source may feed several inputs
        {dc, 0, side, 0, status::graphInvalidConnection},   // that input is taken
        {gain, 0, gain, 1, status::graphInvalidConnection}, // a node to itself
        {99, 0, out, 1, status::graphNodeNotFound},
        {dc, 0, 99, 0, status::graphNodeNotFound},
    };
    for (const Case& c : cases)
        EXPECT_EQ(graph.connectNodeInput(c.src, c.srcEl, c.dst, c.dstEl), c.expected)
            << c.src << ":" << c.srcEl << " -> " << c.dst << ":" << c.dstEl;

    // Ordered by destination node, then input.
    const std::vector<NodeConnection> all{{dc, 0, side, 0}, {dc, 0, side, 1}, {side, 0, gain, 0}, {gain, 0, out, 0}};
    // The four accepted rows were made in exactly the reverse of this order, so the list cannot
    // simply be in order of creation.
    EXPECT_EQ(graph.connections(), all);
    EXPECT_EQ(graph.connectionCount(), 4u);

    std::vector<NodeConnection> ofSide;
    ASSERT_EQ(graph.nodeConnections(side, ofSide), status::ok);
    // Both directions count as the node's own: two connections into side and the one leaving it.
    EXPECT_EQ(ofSide, (std::vector<NodeConnection>{{dc, 0, side, 0}, {dc, 0, side, 1}, {side, 0, gain, 0}}));
    std::uint32_t count = 0;
    ASSERT_EQ(graph.countNodeConnections(dc, &count), status::ok);
    // Connections are counted, not neighbours: dc feeds a single node, but through two of its
    // inputs.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(graph.countNodeConnections(99, &count), status::graphNodeNotFound);

    NodeConnection feeding;
    EXPECT_TRUE(graph.inputConnection(side, 1, &feeding));
    EXPECT_EQ(feeding, (NodeConnection{dc, 0, side, 1}));
    // The last argument may be left out when the caller asks just whether the input is fed.
    EXPECT_FALSE(graph.inputConnection(side, 2));

    EXPECT_EQ(graph.disconnectNodeInput(side, 1), status::ok);
    // The first call emptied the input, so repeating it is an error rather than a silent success.
    EXPECT_EQ(graph.disconnectNodeInput(side, 1), status::graphInvalidConnection);
    EXPECT_EQ(graph.disconnectNodeInput(99, 0), status::graphNodeNotFound);

    // Clear, then restore the saved list; a faulty list changes nothing.
    const auto saved = graph.connections();
    ASSERT_EQ(graph.clearConnections(), status::ok);
    EXPECT_TRUE(graph.connections().empty());
    // Each entry would be valid alone, but both claim input 0 of gain. The list has to be refused
    // as a whole, so the first entry must not stay behind.
    const NodeConnection twice[] = {{dc, 0, gain, 0}, {side, 0, gain, 0}};
    EXPECT_EQ(graph.restoreConnections(twice), status::graphInvalidConnection);
    EXPECT_TRUE(graph.connections().empty());
    ASSERT_EQ(graph.restoreConnections(saved), status::ok);
    EXPECT_EQ(graph.connections(), saved);

    // Removing a node takes its connections with it.
    ASSERT_EQ(graph.removeNode(side), status::ok);
    // The saved list held dc to side, side to gain and gain to out. The two that touch side go,
    // whether side was source or destination.
    EXPECT_EQ(graph.connections(), (std::vector<NodeConnection>{{gain, 0, out, 0}}));
    EXPECT_EQ(graph.removeNode(side), status::graphNodeNotFound);
}

TEST_F(GraphTest, EditsWaitForAnUpdateOnlyWhileInitialised)
{
    const NodeID a = add(tu::dc);
    const NodeID b = add(tu::dc);
    const NodeID out = add(tu::capture);
    // Different levels, 1 and 2, make the first sample tell which source was rendered.
    graph.unit(a)->setParameter(tu::param::level, Scope::global, 0, 1);
    graph.unit(b)->setParameter(tu::param::level, Scope::global, 0, 2);
    for (NodeID n : {a, b, out})
        setChannels(n, 1);

    // Not initialised: the edit is in effect at once.
    ASSERT_EQ(graph.connectNodeInput(a, 0, out, 0), status::ok);
    EXPECT_FALSE(graph.hasPendingEdits());
    ASSERT_EQ(graph.initialize(), status::ok);
    auto* capture = unitOf<tu::CaptureUnit>(out);
    ASSERT_EQ(capture->cycle(8), status::ok);
    EXPECT_EQ(capture->channel(0)[0], 1.0f);

    // Initialised: pending until the update, and queries show the edit at once.
    ASSERT_EQ(graph.disconnectNodeInput(out, 0), status::ok);
    // The input has to be freed first, since connecting to a taken input is refused even while the
    // edits are pending.
    ASSERT_EQ(graph.connectNodeInput(b, 0, out, 0), status::ok);
    EXPECT_TRUE(graph.hasPendingEdits());
    EXPECT_EQ(graph.connections(), (std::vector<NodeConnection>{{b, 0, out, 0}}));
    // Rendering still follows the last published plan, so source a is heard although the queries
    // already name b.
    ASSERT_EQ(capture->cycle(8), status::ok);
    EXPECT_EQ(capture->channel(0)[0], 1.0f);
    ASSERT_EQ(graph.update(false), status::ok);
    EXPECT_FALSE(graph.hasPendingEdits());
    ASSERT_EQ(capture->cycle(8), status::ok);
    EXPECT_EQ(capture->channel(0)[0], 2.0f);

    // Running: a synchronous update with nothing rendering returns at once.
    ASSERT_EQ(graph.start(), status::ok);
    ASSERT_EQ(graph.disconnectNodeInput(out, 0), status::ok);
    // The cycles here are driven by hand on this thread, so none is in progress when the update
    // asks to wait, and the call can return.
    ASSERT_EQ(graph.update(true), status::ok);
    // An unfed input makes the cycle fail with a status; it yields neither silence nor the old
    // source's samples.
    EXPECT_EQ(capture->cycle(8), status::noConnection);
}

// A render notification on the head that asks for a synchronous update from
// inside the render cycle: it cannot wait for itself.
Status updateFromRender(void* refCon, RenderFlags* flags, const TimeStamp*, Element, std::uint32_t, BufferList*)
{
    // refCon carries the graph to update and the place to leave the result, so it must outlive the
    // registration.
    auto* g = static_cast<std::pair<Graph*, Status>*>(refCon);
    // The flags tell the calls of one render apart; acting after the render means that the block's
    // samples have already been made with the old plan.
    if (*flags & renderFlags::postRender)
        g->second = g->first->update(true);
    // The refused update is passed on through the pair and is kept out of the render's own status,
    // so the cycle can still succeed.
    return status::ok;
}

TEST_F(GraphTest, SynchronousUpdateInsideARenderIsBusyAndLandsNextCycle)
{
    const NodeID a = add(tu::dc);
    const NodeID b = add(tu::dc);
    const NodeID out = add(tu::capture);
    for (NodeID n : {a, b, out})
        setChannels(n, 1);
    // Source a keeps its default level, which the check below expects to be 1; with b at 5 the two
    // cannot be confused.
    graph.unit(b)->setParameter(tu::param::level, Scope::global, 0, 5);
    ASSERT_EQ(graph.connectNodeInput(a, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    ASSERT_EQ(graph.start(), status::ok);

    // The status starts as ok, so finding cannotDoInCurrentContext later also proves that the
    // notification ran.
    std::pair<Graph*, Status> ctx{&graph, status::ok};
    ASSERT_EQ(graph.unit(out)->addRenderNotify(&updateFromRender, &ctx), status::ok);
    // These two edits are left pending on purpose: the test itself calls no update, so the
    // notification's call is the one that publishes them.
    ASSERT_EQ(graph.disconnectNodeInput(out, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(b, 0, out, 0), status::ok);
    auto* capture = unitOf<tu::CaptureUnit>(out);
    ASSERT_EQ(capture->cycle(4), status::ok);
    EXPECT_EQ(ctx.second, status::cannotDoInCurrentContext);
    EXPECT_EQ(capture->channel(0)[0], 1.0f); // the cycle that asked still used its plan
    // Being refused the wait does not lose the edits: the update asked for inside the first cycle
    // is in effect for this one.
    ASSERT_EQ(capture->cycle(4), status::ok);
    EXPECT_EQ(capture->channel(0)[0], 5.0f);
    // ctx is a local, while the graph belongs to the fixture and outlives it, so the registration
    // is removed before ctx goes.
    ASSERT_EQ(graph.unit(out)->removeRenderNotify(&updateFromRender, &ctx), status::ok);
}

TEST_F(GraphTest, LifeCycleErrors)
{
    const NodeID fail = add(tu::failing);
    EXPECT_EQ(graph.start(), status::uninitialized);
    graph.unit(fail)->setParameter(tu::param::failInitialize, Scope::global, 0, 1);
    EXPECT_EQ(graph.initialize(), status::failedInitialization);
    // A unit that fails leaves the graph uninitialised, so the same graph can be initialised again
    // once the cause is gone, as happens next.
    EXPECT_FALSE(graph.isInitialized());
    graph.unit(fail)->setParameter(tu::param::failInitialize, Scope::global, 0, 0);
    ASSERT_EQ(graph.initialize(), status::ok);
    EXPECT_EQ(graph.start(), status::graphOutputNodeErr); // no output unit to drive

    // A failing render reaches the head's caller.
    const NodeID out = add(tu::capture);
    // graph.initialize() ran before this node was added, so its unit is initialised on its own
    // here.
    ASSERT_EQ(graph.unit(out)->initialize(), status::ok);
    ASSERT_EQ(graph.connectNodeInput(fail, 0, out, 0), status::ok);
    // The graph is already initialised, so the new connection would not reach rendering without
    // this update.
    ASSERT_EQ(graph.update(true), status::ok);
    graph.unit(fail)->setParameter(tu::param::failRender, Scope::global, 0, 1);
    EXPECT_EQ(unitOf<tu::CaptureUnit>(out)->cycle(16), status::generalFailure);
    EXPECT_EQ(graph.setHeadNode(99), status::graphNodeNotFound);
}

TEST_F(GraphTest, DumpListsNodesAndConnections)
{
    const NodeID dc = add(tu::dc);
    const NodeID out = add(tu::capture);
    ASSERT_EQ(graph.connectNodeInput(dc, 0, out, 0), status::ok);
    const std::string text = graph.dump();
    // Searching for fragments leaves the rest of the text free to change; the whole dump is
    // printed when one is absent.
    EXPECT_NE(text.find("2 nodes, 1 connections"), std::string::npos) << text;
    // Codes are written at their full four characters, so 'dc  ' keeps its two trailing spaces.
    EXPECT_NE(text.find("'augn' 'dc  ' 'test'"), std::string::npos) << text;
    EXPECT_NE(text.find("'auou' 'capt' 'test' (head)"), std::string::npos) << text;
    // Each end is written as node ID, then element; 1 and 2 are the first IDs of a new graph.
    EXPECT_NE(text.find("[1:0] -> [2:0]"), std::string::npos) << text;
}

} // namespace

TEST_F(GraphTest, ABatchOfEditsPublishesOnePlanAtItsEnd)
{
    const NodeID dc = add(tu::dc);
    const NodeID gain = add(tu::gain);
    const NodeID out = add(tu::capture);
    for (NodeID n : {dc, gain, out})
        setChannels(n, 1);
    ASSERT_EQ(graph.connectNodeInput(gain, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    auto* capture = unitOf<tu::CaptureUnit>(out);
    // Renders one block and returns its first sample. It expects the cycle to succeed, so cycles
    // that must fail call cycle() directly.
    const auto firstSample = [&] {
        EXPECT_EQ(capture->cycle(16), status::ok);
        return capture->channel(0)[0];
    };
    {
        // The extra scope sets the moment of publishing: inner is destroyed before outer, and the
        // requested update takes effect once the outermost batch has ended.
        Graph::EditBatch outer(graph);
        Graph::EditBatch inner(graph); // batches nest
        ASSERT_EQ(graph.connectNodeInput(dc, 0, gain, 0), status::ok);
        // The ok means that the request was accepted, not that a plan was published.
        ASSERT_EQ(graph.update(false), status::ok);
        EXPECT_TRUE(graph.hasPendingEdits()); // the update waits for the batch
        // The current plan still has nothing feeding gain, and its noConnection status comes
        // through gain to the capture unit.
        EXPECT_EQ(capture->cycle(16), status::noConnection);
    }
    EXPECT_FALSE(graph.hasPendingEdits());
    EXPECT_FLOAT_EQ(firstSample(), 1.0f);

    // Without an update inside it, a batch leaves an initialised graph's edits pending.
    {
        Graph::EditBatch edits(graph);
        ASSERT_EQ(graph.disconnectNodeInput(gain, 0), status::ok);
    }
    EXPECT_TRUE(graph.hasPendingEdits());
    // The disconnect is recorded but unpublished, so dc is still heard; closing a batch is no
    // substitute for an update.
    EXPECT_FLOAT_EQ(firstSample(), 1.0f);
    ASSERT_EQ(graph.update(true), status::ok);
    EXPECT_FALSE(graph.hasPendingEdits());
}

// A restore edits a graph that is not initialised: even its waiting updates
// build no plan before the batch ends (one plan for the whole restore).
TEST_F(GraphTest, AWaitingUpdateOfAGraphNotInitialisedWaitsForTheBatch)
{
    const NodeID dc = add(tu::dc);
    const NodeID out = add(tu::capture);
    {
        Graph::EditBatch edits(graph);
        ASSERT_EQ(graph.connectNodeInput(dc, 0, out, 0), status::ok);
        ASSERT_EQ(graph.update(true), status::ok);
        // Without the batch, an edit of an uninitialised graph takes effect at once and nothing is
        // left pending.
        EXPECT_TRUE(graph.hasPendingEdits());
    }
    EXPECT_FALSE(graph.hasPendingEdits());
}

namespace {

// A generator holding its samples: hands them on where the caller leaves the
// buffers to it, copies them otherwise.
class HeldSource final : public UnitBase {
public:
    // Each channel is a ramp with its own start: sample i of channel c is (c + 1) + 0.01 * i, so
    // sample 31 is 1.31 in channel 0 and 2.31 in channel 1. Swapped channels or shifted frames
    // would therefore change the values.
    explicit HeldSource(std::uint32_t frames) : UnitBase({componentType::generator, fourcc("held"), 0}, 0, 1)
    {
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t i = 0; i < frames; ++i)
                held[c].push_back(float(c + 1) + 0.01f * float(i));
    }
    // Filled once in the constructor and not resized afterwards, so data() stays the same address
    // and tests can compare pointers with it. Renders must ask for no more frames than it holds.
    std::vector<float> held[2];

protected:
    Status process(RenderContext& ctx) override
    {
        // The choice is made for each channel: where handOn accepts the pointer nothing is copied,
        // and where it returns false the samples go into the output buffer supplied.
        for (std::uint32_t c = 0; c < ctx.output.count; ++c)
            if (!ctx.handOn(c, held[c].data()))
                std::memcpy(ctx.output.channel(c), held[c].data(), ctx.frames * sizeof(float));
        return status::ok;
    }
};

// Doubles what it reads, noting where its input's samples were.
class Reader final : public UnitBase {
public:
    Reader() : UnitBase({componentType::effect, fourcc("read"), 0}, 1, 1) {}
    // Addresses from the latest successful read; a read that fails leaves the earlier ones in
    // place.
    const float* seen[2] = {nullptr, nullptr};

protected:
    Status process(RenderContext& ctx) override
    {
        const BufferList* in = nullptr;
        // Passing the status straight back, before touching the input, is how a source's failure
        // gets to the caller at the end of the chain.
        if (Status s = ctx.readInput(0, in); s != status::ok)
            return s;
        for (std::uint32_t c = 0; c < ctx.output.count; ++c) {
            seen[c] = in->channel(c);
            for (std::uint32_t i = 0; i < ctx.frames; ++i)
                ctx.output.channel(c)[i] = 2 * in->channel(c)[i];
        }
        return status::ok;
    }
};

// Doubles its input where pullInputInPlace puts it, noting where it read and
// wrote, the chain behind its input, and the times what its render reads was listed.
class InPlaceDoubler final : public UnitBase {
public:
    InPlaceDoubler() : UnitBase({componentType::effect, fourcc("inpl"), 0}, 1, 1) {}
    const float* in[2] = {nullptr, nullptr};
    const float* out[2] = {nullptr, nullptr};
    std::vector<const Unit*> chain;
    std::uint64_t plan = 0;
    // mutable because renderMemory() is const and still has to count its calls.
    mutable int prefetched = 0;

    // Counts the request and leaves the answer to the base class, so counting does not change what
    // gets prefetched.
    std::uint32_t renderMemory(const void** regions) const noexcept override
    {
        ++prefetched;
        return UnitBase::renderMemory(regions);
    }
    std::vector<const Unit*> chainOf(Element input) const
    {
        // maxChain is the room graphChain may need, and n says how many entries it filled; just
        // those are copied out.
        Unit* units[Graph::RenderPlan::maxChain];
        const std::uint32_t n = graphChain(input, units);
        return {units, units + n};
    }

protected:
    Status process(RenderContext& ctx) override
    {
        // Read while rendering, when the plan of the cycle in progress is the one that answers.
        chain = chainOf(0);
        plan = ctx.planId();
        Unit* units[RenderContext::maxInputChain];
        const std::span<Unit* const> behind(units, ctx.inputChain(0, units));
        // One slot beyond the largest possible total leaves room for the padding entry added
        // below.
        const void* regions[RenderContext::maxInputChain * Unit::maxRenderRegions + 1];
        std::uint32_t n = 0;
        // Each unit writes its regions after those already gathered and returns how many it added.
        for (const Unit* u : behind)
            n += u->renderMemory(regions + n);
        // Makes the count even by repeating the first region: 3 entries become 4. An odd count is
        // at least 1, so regions[0] has been filled.
        if (n % 2 != 0)
            regions[n++] = regions[0];
        // Has to come before the pull, which renders the units behind the input and so uses the
        // memory being fetched.
        RenderContext::prefetchChain(behind, {regions, n});
        const BufferList* x = nullptr;
        if (Status s = ctx.pullInputInPlace(0, x); s != status::ok)
            return s;
        for (std::uint32_t c = 0; c < ctx.output.count; ++c) {
            in[c] = x->channel(c);
            out[c] = ctx.output.channel(c);
            // Input and output may be the same buffer. That works because each sample is read
            // before its own place is overwritten, and no later step needs the old value.
            for (std::uint32_t i = 0; i < ctx.frames; ++i)
                ctx.output.channel(c)[i] = 2 * x->channel(c)[i];
        }
        return status::ok;
    }
};

// Render callback that stands in for a source unit: it fills every channel it is given with 1, so
// a doubled result is exactly 2.
Status ones(void*, RenderFlags*, const TimeStamp*, Element, std::uint32_t frames, BufferList* data)
{
    for (std::uint32_t c = 0; c < data->count; ++c)
        std::fill_n(data->channel(c), frames, 1.0f);
    return status::ok;
}

} // namespace

TEST_F(GraphTest, AReaderTakesTheSamplesItsSourceHandsOnWithoutACopy)
{
    constexpr std::uint32_t frames = 32;
    auto source = std::make_unique<HeldSource>(frames);
    auto reader = std::make_unique<Reader>();
    // Taken before the moves below empty the unique_ptrs. The graph owns the units from then on,
    // and these pointers hold as long as the nodes stay in it.
    HeldSource* held = source.get();
    Reader* read = reader.get();
    NodeID src = 0, rd = 0;
    ASSERT_EQ(graph.addNode(std::move(source), &src), status::ok);
    ASSERT_EQ(graph.addNode(std::move(reader), &rd), status::ok);
    const NodeID out = add(tu::capture);
    const NodeID failing = add(tu::failing);
    for (NodeID n : {src, rd, out, failing})
        setChannels(n, 2);
    ASSERT_EQ(graph.connectNodeInput(src, 0, rd, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(rd, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    auto* capture = unitOf<tu::CaptureUnit>(out);

    ASSERT_EQ(capture->cycle(frames), status::ok);
    for (std::uint32_t c = 0; c < 2; ++c) {
        // Compares addresses, not values: equal samples at another address would mean that a copy
        // was made.
        EXPECT_EQ(read->seen[c], held->held[c].data()) << "channel " << c;
        EXPECT_FLOAT_EQ(capture->channel(c)[frames - 1], 2 * held->held[c][frames - 1]);
    }

    // A caller's own buffers get a copy and keep their memory.
    std::vector<float> left(frames, -1), right(frames, -1);
    // The size is in bytes: 32 frames * 4 bytes per float = 128 for each channel.
    AudioBuffer buffers[2] = {{1, frames * 4, left.data()}, {1, frames * 4, right.data()}};
    BufferList list{2, buffers};
    ASSERT_EQ(graph.unit(src)->render(nullptr, TimeStamp{}, 0, frames, list), status::ok);
    EXPECT_EQ(buffers[1].data, right.data());
    // The vector was filled with -1, which the ramp does not contain, so equality shows that all
    // 32 frames were written.
    EXPECT_EQ(right, held->held[1]);

    // A failing source's status reaches the reader's caller; the reader's
    // input buffers still hold memory for the next cycle.
    graph.unit(failing)->setParameter(tu::param::failRender, Scope::global, 0, 1);
    ASSERT_EQ(graph.disconnectNodeInput(rd, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(failing, 0, rd, 0), status::ok);
    ASSERT_EQ(graph.update(true), status::ok);
    EXPECT_EQ(capture->cycle(frames), status::generalFailure);
    graph.unit(failing)->setParameter(tu::param::failRender, Scope::global, 0, 0);
    ASSERT_EQ(graph.disconnectNodeInput(rd, 0), status::ok);
    ASSERT_EQ(graph.update(true), status::ok);
    // Rendering again after the failure, now with the input unfed, must give a clean status and
    // not trip over what the failed cycle left.
    EXPECT_EQ(capture->cycle(frames), status::noConnection);
}

TEST_F(GraphTest, AChainOfInPlaceUnitsWorksInTheBufferItsLastUnitWasGiven)
{
    constexpr std::uint32_t frames = 32;
    HeldSource* held = nullptr;
    InPlaceDoubler* first = nullptr;
    InPlaceDoubler* second = nullptr;
    NodeID src = 0, a = 0, b = 0;
    {
        auto s = std::make_unique<HeldSource>(frames);
        auto x = std::make_unique<InPlaceDoubler>();
        auto y = std::make_unique<InPlaceDoubler>();
        held = s.get();
        first = x.get();
        second = y.get();
        ASSERT_EQ(graph.addNode(std::move(s), &src), status::ok);
        ASSERT_EQ(graph.addNode(std::move(x), &a), status::ok);
        ASSERT_EQ(graph.addNode(std::move(y), &b), status::ok);
    }
    const NodeID out = add(tu::capture);
    for (NodeID n : {src, a, b, out})
        setChannels(n, 2);
    ASSERT_EQ(graph.connectNodeInput(src, 0, a, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(a, 0, b, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(b, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    auto* capture = unitOf<tu::CaptureUnit>(out);

    ASSERT_EQ(capture->cycle(frames), status::ok);
    for (std::uint32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(first->in[c], held->held[c].data()); // the source's samples, handed on
        EXPECT_EQ(first->out[c], second->out[c]);       // the first wrote where the second writes
        EXPECT_EQ(second->in[c], second->out[c]);       // which works in place
        // Two doublings: the last frame of channel 0 is 4 * 1.31 = 5.24, and of channel 1 it is 4
        // * 2.31 = 9.24. A unit run twice or skipped would miss by a factor of 2.
        EXPECT_FLOAT_EQ(capture->channel(c)[frames - 1], 4 * held->held[c][frames - 1]);
    }
    // The chain behind each input, nearest first; every unit was asked for its render's memory.
    EXPECT_EQ(second->chain, (std::vector<const Unit*>{first, held}));
    EXPECT_EQ(first->chain, (std::vector<const Unit*>{held}));
    // second has first and the source behind it, while first has just the source, so one cycle
    // asks first exactly once.
    EXPECT_EQ(first->prefetched, 1);
    // The plan the chains were read from: the same from cycle to cycle until an edit.
    const std::uint64_t plan = second->plan;
    EXPECT_NE(plan, 0u);
    ASSERT_EQ(capture->cycle(frames), status::ok);
    EXPECT_EQ(second->plan, plan);

    // A caller's own buffers: the whole chain works in them.
    std::vector<float> left(frames, -1), right(frames, -1);
    AudioBuffer buffers[2] = {{1, frames * 4, left.data()}, {1, frames * 4, right.data()}};
    BufferList list{2, buffers};
    // Renders b directly, without the capture unit, so the memory supplied here is what the last
    // unit of the chain writes to.
    ASSERT_EQ(graph.unit(b)->render(nullptr, TimeStamp{}, 0, frames, list), status::ok);
    EXPECT_EQ(buffers[1].data, right.data());
    EXPECT_EQ(first->out[1], right.data());
    EXPECT_FLOAT_EQ(right[frames - 1], 4 * held->held[1][frames - 1]);

    // A source feeding two inputs ends the chains: what it renders is at hand anyway.
    const NodeID other = add(tu::capture);
    setChannels(other, 2);
    ASSERT_EQ(graph.connectNodeInput(a, 0, other, 0), status::ok);
    ASSERT_EQ(graph.update(true), status::ok);
    ASSERT_EQ(capture->cycle(frames), status::ok);
    // Unit a now feeds both b and other, so the chain behind b stops before its nearest unit and
    // is empty. The source still feeds a alone, which keeps the chain behind a whole.
    EXPECT_EQ(second->chain, (std::vector<const Unit*>{}));
    EXPECT_EQ(first->chain, (std::vector<const Unit*>{held}));
    EXPECT_NE(second->plan, plan);
}

TEST(UnitReadInput, AnInputFedByACallbackIsReadFromTheUnitsOwnBuffers)
{
    // Used without a graph, so the input has no source unit that could hand on its samples.
    Reader reader;
    for (Scope s : {Scope::input, Scope::output})
        ASSERT_EQ(reader.setFormat(s, 0, canonicalFormat(48000, 2)), status::ok);
    ASSERT_EQ(reader.setRenderCallback(0, {&ones, nullptr}), status::ok);
    ASSERT_EQ(reader.initialize(), status::ok);
    std::vector<std::vector<float>> out;
    ASSERT_EQ(tu::renderToVectors(reader, 0, 2, 16, 0, out), status::ok);
    EXPECT_NE(reader.seen[0], nullptr);
    EXPECT_EQ(out[1], std::vector<float>(16, 2.0f));
}

namespace {

// Reports what the plan of the cycle in progress says about its inputs.
class PlanProbe final : public UnitBase {
public:
    PlanProbe() : UnitBase({componentType::mixer, fourcc("prob"), 0}, 3, 2) {}
    // Gives the unit feeding the input, or null when there is none; the source's output number is
    // dropped. It has to be asked within a cycle, as the test does between beginCycle and
    // endCycle.
    const Unit* sourceOf(Element input) const
    {
        Unit* source = nullptr;
        Element output = 0;
        return graphSource(input, source, output) ? source : nullptr;
    }
    std::vector<const Unit*> chainOf(Element input) const
    {
        Unit* units[Graph::RenderPlan::maxChain];
        const std::uint32_t n = graphChain(input, units);
        return {units, units + n};
    }

protected:
    // Nothing is rendered: the probe exists to be asked about its plan.
    Status process(RenderContext&) override { return status::ok; }
};

} // namespace

// Plans are built edit by edit from what changed; every plan must read as one
// built afresh from the connections: each input's source, and the chain behind
// it ending before a unit that feeds several inputs. A few hundred pseudo-random
// edits of a graph spanning several blocks of slots, checked after each update.
TEST_F(GraphTest, PlansBuiltEditByEditReadAsPlansBuiltAfresh)
{
    std::vector<NodeID> live;
    auto addProbe = [&] {
        NodeID n = 0;
        ASSERT_EQ(graph.addNode(std::make_unique<PlanProbe>(), &n), status::ok);
        live.push_back(n);
    };
    for (int i = 0; i < 90; ++i)
        addProbe();
    // Initialised before the random edits, so each step's edits wait for update() and go through a
    // published plan.
    ASSERT_EQ(graph.initialize(), status::ok);

    // Works out every expected source and chain directly from the connection list and compares
    // them with what the probes read from the plan.
    auto check = [&](int step) {
        SCOPED_TRACE(step);
        const std::vector<NodeConnection> connections = graph.connections();
        auto sourceOf = [&](NodeID node, Element input) -> NodeID {
            for (const NodeConnection& c : connections)
                if (c.destNode == node && c.destInput == input)
                    return c.sourceNode;
            // 0 serves as "unfed", since no node has that ID; it also ends the chain walk below.
            return 0;
        };
        auto feeds = [&](NodeID node) {
            return std::count_if(connections.begin(), connections.end(),
                                 [&](const NodeConnection& c) { return c.sourceNode == node; });
        };
        // Opens a cycle without rendering, so that the probes can read the current plan; endCycle
        // must get the same token back.
        const Graph::CycleToken token = Graph::beginCycle(&graph);
        for (NodeID node : live) {
            const auto* probe = static_cast<const PlanProbe*>(graph.unit(node));
            for (Element input = 0; input < 3; ++input) {
                const NodeID source = sourceOf(node, input);
                ASSERT_EQ(probe->sourceOf(input), source ? graph.unit(source) : nullptr) << node << ":" << input;
                std::vector<const Unit*> chain;
                // Starts at the input's source and goes on through input 0 of each unit. If P
                // feeds just Q:0 and Q just R:1, the chain behind R:1 is {Q, P}; once P feeds
                // another input as well, it is {Q}. The length limit also ends the walk should
                // connections form a ring.
                for (NodeID s = source; s && feeds(s) == 1 && chain.size() < Graph::RenderPlan::maxChain;
                     s = sourceOf(s, 0))
                    chain.push_back(graph.unit(s));
                ASSERT_EQ(probe->chainOf(input), chain) << node << ":" << input;
            }
        }
        Graph::endCycle(token);
    };

    // A fixed seed repeats the same edits on each run of a build, so the step shown in a failure
    // can be reached again.
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        // Drops the low 8 bits, which repeat after short periods in a generator that wraps at a
        // power of two. n must not be 0.
        return (seed >> 8) % n;
    };
    for (int step = 0; step < 400; ++step) {
        // Of ten equally likely values, 0 to 5 connect, 6 and 7 disconnect, 8 removes a node and 9
        // adds one. With 40 nodes or fewer, 8 adds as well, so live never runs empty.
        const std::uint32_t what = next(10);
        const NodeID a = live[next(std::uint32_t(live.size()))];
        const NodeID b = live[next(std::uint32_t(live.size()))];
        if (what < 6) {
            // Sources feeding several inputs come often: a few nodes are picked as sources.
            const NodeID source = what < 2 ? live[next(4)] : a;
            graph.connectNodeInput(source, next(2), b, next(3)); // refused when taken or a loop onto itself
        } else if (what < 8) {
            // The status is ignored, since the chosen input may well be unfed.
            graph.disconnectNodeInput(b, next(3));
        } else if (what == 8 && live.size() > 40) {
            ASSERT_EQ(graph.removeNode(a), status::ok);
            // live must match the graph's nodes: check() asks for the unit of every ID in it.
            std::erase(live, a);
        } else {
            addProbe();
        }
        // The connection list shows an edit at once but the plan does not, so the two can be
        // compared after this update and not before.
        ASSERT_EQ(graph.update(false), status::ok);
        check(step);
        if (step == 200) { // wholesale, then edit by edit again
            const std::vector<NodeConnection> all = graph.connections();
            // Putting back the same list leaves the connections as they were but replaces them all
            // in one go; the remaining steps then build on the plan that results.
            ASSERT_EQ(graph.restoreConnections(all), status::ok);
            ASSERT_EQ(graph.update(false), status::ok);
            check(step);
        }
    }
}
