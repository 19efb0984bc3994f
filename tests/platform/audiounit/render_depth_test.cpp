// Nested renders are bounded by stack, not by the graph: a chain far deeper
// than any console, or a graph whose connections loop, renders an error on a
// thread with the least stack a render thread has, never a stack overflow.

#include "platform/audiounit/Graph.h"
#include "platform/core/Thread.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace korvo;
using namespace korvo::au;
namespace tu = korvo::testunits;

namespace {

// DC -> gain x length -> capture, every node mono; initialised and started.
struct Chain {
    Graph graph;
    NodeID source = 0, output = 0;
    std::vector<NodeID> gains;

    explicit Chain(std::size_t length)
    {
        Graph::EditBatch edits(graph);
        EXPECT_EQ(graph.addNode(tu::dc, &source), status::ok);
        NodeID previous = source;
        for (std::size_t i = 0; i < length; ++i) {
            NodeID n = 0;
            EXPECT_EQ(graph.addNode(tu::gain, &n), status::ok);
            EXPECT_EQ(graph.connectNodeInput(previous, 0, n, 0), status::ok);
            gains.push_back(n);
            previous = n;
        }
        EXPECT_EQ(graph.addNode(tu::capture, &output), status::ok);
        EXPECT_EQ(graph.connectNodeInput(previous, 0, output, 0), status::ok);
        for (NodeID n : graph.nodes()) {
            Unit* u = graph.unit(n);
            std::uint32_t inputs = 0;
            EXPECT_EQ(u->getElementCount(Scope::input, inputs), status::ok);
            if (inputs > 0) {
                EXPECT_EQ(u->setFormat(Scope::input, 0, canonicalFormat(48000, 1)), status::ok);
            }
            EXPECT_EQ(u->setFormat(Scope::output, 0, canonicalFormat(48000, 1)), status::ok);
        }
    }
    tu::CaptureUnit& capture() { return *static_cast<tu::CaptureUnit*>(graph.unit(output)); }
};

// Runs one cycle of the chain on a thread with the render threads' stack.
Status cycleOnRenderThread(Chain& chain)
{
    Status result = status::generalFailure;
    core::Thread thread(core::kRenderThreadStackSize, [&] { result = chain.capture().cycle(64); });
    thread.join();
    return result;
}

} // namespace

TEST(RenderDepth, ChainsOfEveryLengthRenderOrFailWithoutOverflowingTheStack)
{
    tu::registerTestUnits();
    struct Case {
        std::size_t length;
        bool renders;
    };
    // 62 is a strip at its insert limit with its source and mixer; 1000 is a
    // document nobody made by hand.
    for (const Case c : {Case{62, true}, Case{1000, false}}) {
        Chain chain(c.length);
        ASSERT_FALSE(::testing::Test::HasFailure());
        ASSERT_EQ(chain.graph.initialize(), status::ok);
        ASSERT_EQ(chain.graph.start(), status::ok);
        const Status s = cycleOnRenderThread(chain);
        if (c.renders) {
            EXPECT_EQ(s, status::ok) << c.length;
            EXPECT_FLOAT_EQ(chain.capture().channel(0)[0], 1.0f) << c.length;
        } else {
            EXPECT_EQ(s, status::cannotDoInCurrentContext) << c.length;
        }
        // The thread's render state is left clean: the main thread renders a
        // short chain afterwards as usual.
        EXPECT_EQ(chain.graph.stop(), status::ok);
    }
    Chain shortChain(4);
    ASSERT_EQ(shortChain.graph.initialize(), status::ok);
    EXPECT_EQ(shortChain.capture().cycle(64), status::ok);
}

TEST(RenderDepth, AGraphWhoseConnectionsLoopFailsToRender)
{
    tu::registerTestUnits();
    Chain chain(3);
    // gain 0 <- gain 2 closes a loop of three gains; the source is left out.
    ASSERT_EQ(chain.graph.disconnectNodeInput(chain.gains[0], 0), status::ok);
    ASSERT_EQ(chain.graph.connectNodeInput(chain.gains[2], 0, chain.gains[0], 0), status::ok);
    ASSERT_EQ(chain.graph.disconnectNodeInput(chain.output, 0), status::ok);
    ASSERT_EQ(chain.graph.connectNodeInput(chain.gains[1], 0, chain.output, 0), status::ok);
    ASSERT_EQ(chain.graph.initialize(), status::ok);
    EXPECT_EQ(cycleOnRenderThread(chain), status::cannotDoInCurrentContext);
    EXPECT_EQ(chain.capture().cycle(64), status::cannotDoInCurrentContext);
}
