#pragma once
// The processing graph: units as nodes, connections from a node's output
// element to another node's input element, rendered by pulling from the head
// output node.
//
//   Graph graph;
//   NodeID out = 0, mix = 0, fx = 0;
//   graph.addNode({componentType::output, fourcc("ahal"), builtInManufacturer}, &out);
//   graph.addNode({componentType::mixer, 0, 0}, &mix);
//   graph.addNode(std::move(myUnit), &fx);                 // a unit made by the caller
//   graph.connectNodeInput(mix, 0, out, 0);                // pending while the graph is initialised
//   graph.connectNodeInput(fx, 0, mix, 1);
//   graph.initialize();                                    // initialises every unit
//   graph.start();                                         // starts the head output unit
//   ... later, while it renders:
//   graph.disconnectNodeInput(mix, 1);
//   graph.update(false);                                   // lands at the next render cycle
//   graph.removeNode(fx);                                  // its unit is freed once no render can reach it
//   graph.update(true);                                    // waits until the change is in effect
//
// Nodes keep their creation order (node IDs count up from 1 and are never 0).
// The graph owns the units of its nodes. One input takes one connection.
//
// Edits and queries are main-thread operations. Queries (connections, nodes)
// answer the edited state, including edits not yet in effect. While the graph is
// not initialised every edit takes effect at once; while it is initialised,
// edits are pending until update(). An update builds a new render plan and
// publishes it with one atomic swap; a render cycle (one outermost render of a
// node of this graph on a thread) uses the plan it found at its start, so it never
// sees half an edit. update(true) returns once no cycle can use the old plan any
// more (at once when nothing renders); called from inside a render it cannot wait
// and answers -10863, the change then landing at the next cycle. update(false)
// never waits. Old plans and removed units are freed on a non-render thread once
// no render can reach them (at later graph calls, collectGarbage(), or at the
// latest when the graph is destroyed).

#include "platform/audiounit/Types.h"
#include "platform/audiounit/Unit.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvo::au {

struct NodeConnection {
    NodeID sourceNode = 0;
    Element sourceOutput = 0;
    NodeID destNode = 0;
    Element destInput = 0;
    bool operator==(const NodeConnection&) const = default;
};

class Graph {
public:
    Graph();
    ~Graph(); // stops, uninitialises, frees every unit
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    // -- Nodes -------------------------------------------------------------------
    // Opens the first registered component matching the description: -2003 when
    // none does; the factory's status when it fails.
    Status addNode(const ComponentDescription& description, NodeID* node);
    // Adds a unit the caller made (it must not belong to another graph: -50).
    Status addNode(std::unique_ptr<Unit> unit, NodeID* node);
    // Removes the node and every connection to or from it (-10860 unknown node).
    Status removeNode(NodeID node);
    std::uint32_t nodeCount() const;
    // The node at `index` in creation order (0 when out of range).
    NodeID nodeAt(std::uint32_t index) const;
    std::vector<NodeID> nodes() const;
    // The node's unit and description; -10860 for an unknown node.
    Status nodeInfo(NodeID node, Unit** unit, ComponentDescription* description = nullptr) const;
    Unit* unit(NodeID node) const;
    // The node of a unit of this graph, 0 when it is not one.
    NodeID nodeOf(const Unit* unit) const;

    // -- Connections --------------------------------------------------------------
    // -10860 unknown node; -10861 when the destination input already has a
    // connection or the connection joins a node to itself.
    Status connectNodeInput(NodeID source, Element sourceOutput, NodeID dest, Element destInput);
    // -10860 unknown node; -10861 when that input has no connection.
    Status disconnectNodeInput(NodeID dest, Element destInput);
    Status clearConnections();
    // Replaces every connection by `connections` (checked like connectNodeInput;
    // on a failure nothing changes).
    Status restoreConnections(std::span<const NodeConnection> connections);
    // Every connection, ordered by destination node (creation order) then input.
    std::vector<NodeConnection> connections() const;
    std::uint32_t connectionCount() const;
    // The connections that start or end at a node, in the same order.
    Status nodeConnections(NodeID node, std::vector<NodeConnection>& out) const;
    Status countNodeConnections(NodeID node, std::uint32_t* count) const;
    // The connection feeding an input, if any.
    bool inputConnection(NodeID dest, Element destInput, NodeConnection* out = nullptr) const;

    // -- Updates ------------------------------------------------------------------
    // Brings pending edits into effect (see above). 0 when there was nothing to do.
    Status update(bool synchronous);
    bool hasPendingEdits() const;
    // A batch of edits (batches nest): inside it, neither update(false) nor an
    // edit of a graph that is not initialised builds a render plan; the
    // outermost endEdits() publishes once what they asked for. update(true)
    // still publishes at once in an initialised graph (a render must see the
    // change when it returns); in one that is not, it waits for the batch's
    // end as well. A restore of many nodes costs one plan, not one per edit.
    // See also EditBatch.
    void beginEdits();
    void endEdits();
    class EditBatch {
    public:
        explicit EditBatch(Graph& graph) : graph_(graph) { graph_.beginEdits(); }
        ~EditBatch() { graph_.endEdits(); }
        EditBatch(const EditBatch&) = delete;
        EditBatch& operator=(const EditBatch&) = delete;

    private:
        Graph& graph_;
    };
    // Frees old plans and removed units that no render can reach any more.
    void collectGarbage();

    // -- Life cycle ------------------------------------------------------------------
    // Initialises every node's unit in node order (the first failure is returned,
    // the units already initialised stay so) and applies pending edits.
    Status initialize();
    Status uninitialize();
    bool isInitialized() const noexcept { return initialized_; }
    // The head output node: the first node whose unit is an output unit ('auou'),
    // or the one set with setHeadNode. -10862 when there is none.
    Status setHeadNode(NodeID node);
    NodeID headNode() const;
    // Applies pending edits and starts the head output unit (-10867 when the graph
    // is not initialised).
    Status start();
    Status stop();
    bool isRunning() const noexcept { return running_; }

    // A text description of nodes and connections, for debugging.
    std::string dump() const;
    void print(FILE* file) const;

    // -- Render side (used by Unit) ---------------------------------------------------
    // What a render cycle needs: for every node slot, the source of each input.
    // Immutable once published.
    struct PlanSource {
        Unit* unit = nullptr;
        Element output = 0;
        // The plan slot of `unit`, with sharedSource set when the unit feeds
        // more than one input.
        std::uint32_t slot = 0;
        static constexpr std::uint32_t sharedSource = 1u << 31;
    };
    // The sources of all slots in one array, a slot's inputs side by side, so
    // that a render finds its source in one or two neighbouring lines.
    struct RenderPlan {
        struct Span {
            std::uint32_t first = 0; // index of input 0 in `sources`
            std::uint32_t count = 0; // inputs with a place (up to the highest connected one)
        };
        std::vector<Span> spans; // per slot
        std::vector<PlanSource> sources;
        // Unique to this plan among every graph's plans, never 0: what a render
        // saw of the plan (such as the chains behind its inputs) holds while
        // the id stays the same.
        std::uint64_t id = 0;
        // The chain behind a source: the source and the units behind it
        // through first inputs, nearest first (what a pull of it renders
        // first), up to maxChain units and up to a unit that feeds several inputs.
        static constexpr std::uint32_t maxChain = 8;
    };

    // The source of `input` of the unit in plan slot `slot` for the cycle in
    // progress on this thread. Real-time safe.
    bool renderSource(std::uint32_t slot, Element input, Unit*& source, Element& sourceOutput) const noexcept
    {
        const RenderPlan* plan = cyclePlan_;
        if (cycleGraph_ != this || !plan || slot >= plan->spans.size())
            return false;
        const RenderPlan::Span places = plan->spans[slot];
        if (input >= places.count)
            return false;
        const PlanSource& s = plan->sources[places.first + input];
        if (!s.unit)
            return false;
        source = s.unit;
        sourceOutput = s.output;
        return true;
    }
    // The chain of units behind `input` of the unit in plan slot `slot` for the
    // cycle in progress on this thread, into `out` (at most maxChain); answers
    // how many. Real-time safe.
    std::uint32_t renderChain(std::uint32_t slot, Element input, Unit** out) const noexcept
    {
        Unit* feed = nullptr;
        Element feedOutput = 0;
        return renderChain(slot, input, out, nullptr, feed, feedOutput);
    }
    // The same, with the output element of each unit of the chain that its
    // consumer reads (into `outputs`, when not null), and the source of the
    // last unit's input 0, where the chain stopped: null when that input has
    // none, or when the chain is empty. Real-time safe.
    std::uint32_t renderChain(std::uint32_t slot, Element input, Unit** out, Element* outputs, Unit*& feed,
                              Element& feedOutput) const noexcept
    {
        feed = nullptr;
        feedOutput = 0;
        const RenderPlan* plan = cyclePlan_;
        if (cycleGraph_ != this || !plan || slot >= plan->spans.size())
            return 0;
        const RenderPlan::Span places = plan->spans[slot];
        if (input >= places.count)
            return 0;
        std::uint32_t at = places.first + input, n = 0;
        while (n < RenderPlan::maxChain) {
            const PlanSource& s = plan->sources[at];
            if (!s.unit || (s.slot & PlanSource::sharedSource))
                break;
            if (outputs)
                outputs[n] = s.output;
            out[n++] = s.unit;
            const RenderPlan::Span next = plan->spans[s.slot];
            if (next.count == 0)
                return n;
            at = next.first;
        }
        if (n > 0 && plan->sources[at].unit) {
            feed = plan->sources[at].unit;
            feedOutput = plan->sources[at].output;
        }
        return n;
    }
    // The units of the plan of the cycle in progress on this thread. Real-time safe.
    std::uint32_t renderUnitCount() const noexcept
    {
        const RenderPlan* plan = cyclePlan_;
        return cycleGraph_ == this && plan ? std::uint32_t(plan->spans.size()) : 0;
    }
    // The id of the plan of the cycle in progress on this thread (0 without
    // one). Real-time safe.
    std::uint64_t renderPlanId() const noexcept
    {
        const RenderPlan* plan = cyclePlan_;
        return cycleGraph_ == this && plan ? plan->id : 0;
    }
    // Bracket an outermost render of a node of `graph` on this thread: the plan
    // published at that moment is the one the whole cycle uses. Inner renders of
    // the same graph leave the thread's cycle as it is.
    struct CycleToken {
        const Graph* graph = nullptr;
        const RenderPlan* plan = nullptr;
        bool entered = false;
    };
    static CycleToken beginCycle(const Graph* graph) noexcept
    {
        CycleToken token{cycleGraph_, cyclePlan_, false};
        if (graph && cycleGraph_ != graph) {
            cycleGraph_ = graph;
            cyclePlan_ = graph->publishedPlan();
            token.entered = true;
        }
        return token;
    }
    static void endCycle(const CycleToken& token) noexcept
    {
        if (token.entered) {
            cycleGraph_ = token.graph;
            cyclePlan_ = token.plan;
        }
    }

    struct Impl;

private:
    const RenderPlan* publishedPlan() const noexcept;

    // The graph whose cycle is in progress on this thread, and the plan it uses.
    static inline thread_local const Graph* cycleGraph_ = nullptr;
    static inline thread_local const RenderPlan* cyclePlan_ = nullptr;

    std::unique_ptr<Impl> impl_;
    bool initialized_ = false;
    bool running_ = false;
};

inline bool Unit::graphSource(Element input, Unit*& source, Element& sourceOutput) const noexcept
{
    const Graph* g = graph_.load(std::memory_order_acquire);
    return g && g->renderSource(slot_.load(std::memory_order_acquire), input, source, sourceOutput);
}

inline std::uint32_t Unit::graphUnitCount() const noexcept
{
    const Graph* g = graph_.load(std::memory_order_acquire);
    return g ? g->renderUnitCount() : 0;
}

inline std::uint64_t Unit::graphPlanId() const noexcept
{
    const Graph* g = graph_.load(std::memory_order_acquire);
    return g ? g->renderPlanId() : 0;
}

inline std::uint32_t Unit::graphChain(Element input, Unit** out) const noexcept
{
    const Graph* g = graph_.load(std::memory_order_acquire);
    return g ? g->renderChain(slot_.load(std::memory_order_acquire), input, out) : 0;
}

inline std::uint32_t Unit::graphChain(Element input, Unit** out, Element* outputs, Unit*& feed,
                                      Element& feedOutput) const noexcept
{
    feed = nullptr;
    feedOutput = 0;
    const Graph* g = graph_.load(std::memory_order_acquire);
    return g ? g->renderChain(slot_.load(std::memory_order_acquire), input, out, outputs, feed, feedOutput) : 0;
}

} // namespace korvo::au
