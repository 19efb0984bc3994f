#include "platform/audiounit/Graph.h"

#include "platform/audiounit/Registry.h"
#include "platform/audiounit/RenderDomain.h"
#include "platform/audiounit/Unit.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <sstream>

namespace korvo::au {

namespace {

using Source = Graph::PlanSource;
using Plan = Graph::RenderPlan;

// Plans built so far, by every graph: the next plan's id.
std::atomic<std::uint64_t> planCount{0};

// Plan slots of nodes; a slot comes back only after the unit that had it is gone.
struct SlotPool {
    std::mutex mutex;
    std::vector<std::uint32_t> free;
    std::uint32_t next = 0;

    std::uint32_t take()
    {
        std::lock_guard lock(mutex);
        if (!free.empty()) {
            const std::uint32_t s = free.back();
            free.pop_back();
            return s;
        }
        return next++;
    }
    void give(std::uint32_t slot)
    {
        std::lock_guard lock(mutex);
        free.push_back(slot);
    }
};

// Plans no render can reach any more, kept for the next ones: a plan is a copy
// of the last one, and reusing the memory of an old one spares the allocator
// a large allocation and release at every edit.
struct PlanPool {
    static constexpr std::size_t kept = 4;
    std::mutex mutex;
    std::vector<std::unique_ptr<Plan>> spare;

    std::unique_ptr<Plan> take()
    {
        std::lock_guard lock(mutex);
        if (spare.empty())
            return std::make_unique<Plan>();
        std::unique_ptr<Plan> plan = std::move(spare.back());
        spare.pop_back();
        return plan;
    }
    void give(Plan* plan)
    {
        std::unique_ptr<Plan> owned(plan);
        std::lock_guard lock(mutex);
        if (spare.size() < kept)
            spare.push_back(std::move(owned));
    }
};

std::string code(FourCC c)
{
    std::string s = fourccString(c);
    for (char ch : s)
        if (ch < 0x20 || ch > 0x7E) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%08X", c);
            return buf;
        }
    return "'" + s + "'";
}

} // namespace

struct Graph::Impl {
    struct Node {
        NodeID id = 0;
        std::unique_ptr<Unit> unit;
        std::uint32_t slot = 0;
    };

    std::vector<Node> nodes;            // creation order (IDs increase)
    std::vector<NodeConnection> conns;  // edited state
    std::vector<Node> removed;          // removed, still reachable by the published plan
    NodeID nextID = 1;
    NodeID head = 0;                    // set explicitly; 0: the first output unit
    bool pending = false;
    std::atomic<const Plan*> published{nullptr};
    std::shared_ptr<SlotPool> slots = std::make_shared<SlotPool>();
    std::shared_ptr<PlanPool> plans = std::make_shared<PlanPool>();

    // What the next plan is built from, kept up to date edit by edit so that
    // a plan costs a copy of the last one and what the edits since changed.
    std::vector<NodeID> slotNode;       // the node of each slot (0: none)
    std::vector<std::uint32_t> feeds;   // per slot: the inputs its unit feeds
    std::vector<std::uint32_t> dirtySlots; // slots whose sources changed
    std::vector<char> slotDirty;        // per slot: listed in dirtySlots
    bool rebuildAll = true;             // every slot (connections replaced wholesale)
    std::size_t holes = 0;              // places in the published plan's sources no slot uses

    int editBatches = 0;                // beginEdits() depth
    bool publishWanted = false;         // an update (or an uninitialised edit) waits for the batch's end

    // Nodes stay sorted by ID (creation order), connections by destination and input.
    Node* find(NodeID id)
    {
        auto it = std::lower_bound(nodes.begin(), nodes.end(), id, [](const Node& n, NodeID v) { return n.id < v; });
        return it != nodes.end() && it->id == id ? &*it : nullptr;
    }
    const Node* find(NodeID id) const { return const_cast<Impl*>(this)->find(id); }

    std::vector<NodeConnection>::iterator findInput(NodeID dest, Element input)
    {
        const NodeConnection key{0, 0, dest, input};
        auto it = std::lower_bound(conns.begin(), conns.end(), key, [](const NodeConnection& a, const NodeConnection& b) {
            return a.destNode != b.destNode ? a.destNode < b.destNode : a.destInput < b.destInput;
        });
        return it != conns.end() && it->destNode == dest && it->destInput == input ? it : conns.end();
    }
    // The connections into a node: a range of `conns`.
    std::pair<std::size_t, std::size_t> inputsOf(NodeID dest) const
    {
        const auto lower = std::lower_bound(conns.begin(), conns.end(), dest,
                                            [](const NodeConnection& c, NodeID v) { return c.destNode < v; });
        const auto upper = std::upper_bound(lower, conns.end(), dest,
                                            [](NodeID v, const NodeConnection& c) { return v < c.destNode; });
        return {std::size_t(lower - conns.begin()), std::size_t(upper - conns.begin())};
    }

    // -- What changed since the last plan --------------------------------------------

    void markSlot(std::uint32_t slot)
    {
        if (slot >= slotDirty.size())
            slotDirty.resize(slot + 1, 0);
        if (!slotDirty[slot]) {
            slotDirty[slot] = 1;
            dirtySlots.push_back(slot);
        }
    }
    void nodeAdded(const Node& n)
    {
        if (n.slot >= slotNode.size())
            slotNode.resize(n.slot + 1, 0);
        if (n.slot >= feeds.size())
            feeds.resize(n.slot + 1, 0);
        slotNode[n.slot] = n.id;
        markSlot(n.slot);
    }
    // Every input `source` feeds is marked when whether it feeds several changed.
    void sourceMayHaveChangedSharing(NodeID source, std::uint32_t slot, std::uint32_t before)
    {
        if ((before > 1) == (feeds[slot] > 1))
            return;
        for (const NodeConnection& c : conns)
            if (c.sourceNode == source)
                if (const Node* dst = find(c.destNode))
                    markSlot(dst->slot);
    }
    void connected(const NodeConnection& c)
    {
        if (rebuildAll)
            return;
        const Node* src = find(c.sourceNode);
        const Node* dst = find(c.destNode);
        markSlot(dst->slot);
        const std::uint32_t before = feeds[src->slot]++;
        sourceMayHaveChangedSharing(c.sourceNode, src->slot, before);
    }
    void disconnected(const NodeConnection& c)
    {
        if (rebuildAll)
            return;
        const Node* src = find(c.sourceNode);
        const Node* dst = find(c.destNode);
        if (dst)
            markSlot(dst->slot);
        if (src) {
            const std::uint32_t before = feeds[src->slot]--;
            sourceMayHaveChangedSharing(c.sourceNode, src->slot, before);
        }
    }

    // An edit takes effect at once while the graph is not initialised; inside a
    // batch of edits, at the batch's end.
    void editedUninitialised()
    {
        if (editBatches > 0)
            publishWanted = true;
        else
            publish();
    }

    // The sources of one slot from the edited state, written at `at`.
    void writeSources(const std::pair<std::size_t, std::size_t>& range, std::uint32_t count, Source* at) const
    {
        std::fill_n(at, count, Source{});
        for (std::size_t k = range.first; k < range.second; ++k) {
            const NodeConnection& c = conns[k];
            const Node* src = find(c.sourceNode);
            if (!src || c.destInput >= count)
                continue;
            const std::uint32_t shared = feeds[src->slot] > 1 ? Source::sharedSource : 0;
            at[c.destInput] = Source{src->unit.get(), c.sourceOutput, src->slot | shared};
        }
    }
    // Places up to the highest connected input (an element number at the top
    // of the range has no place).
    std::uint32_t placesOf(const std::pair<std::size_t, std::size_t>& range) const
    {
        std::uint32_t count = 0;
        for (std::size_t k = range.first; k < range.second; ++k)
            count = std::max(count, conns[k].destInput + 1);
        return count;
    }
    std::pair<std::size_t, std::size_t> rangeOf(std::uint32_t slot) const
    {
        const NodeID node = slot < slotNode.size() ? slotNode[slot] : 0;
        return node ? inputsOf(node) : std::pair<std::size_t, std::size_t>{0, 0};
    }

    // Every slot's sources side by side, in slot order.
    void buildWhole(Plan& plan, std::uint32_t slotCount)
    {
        plan.spans.assign(slotCount, {});
        std::uint32_t total = 0;
        for (std::uint32_t slot = 0; slot < slotCount; ++slot) {
            const std::uint32_t count = placesOf(rangeOf(slot));
            plan.spans[slot] = {total, count};
            total += count;
        }
        plan.sources.assign(total, Source{});
        for (std::uint32_t slot = 0; slot < slotCount; ++slot)
            writeSources(rangeOf(slot), plan.spans[slot].count, plan.sources.data() + plan.spans[slot].first);
        holes = 0;
    }

    // Builds a plan from the edited state, publishes it and hands the old plan and
    // the removed units to the render domain. A plan is the last one copied,
    // with the slots an edit changed written again: in their old places when
    // they fit there, else at the end (the places left behind are reused only
    // when the plan is next built whole, once they are as many as those in use).
    void publish()
    {
        while (!slotNode.empty() && slotNode.back() == 0)
            slotNode.pop_back();
        const auto slotCount = std::uint32_t(slotNode.size());
        std::unique_ptr<Plan> plan = plans->take();
        plan->id = ++planCount;
        const Plan* old = published.load(std::memory_order_relaxed);
        if (rebuildAll) {
            std::fill(feeds.begin(), feeds.end(), 0);
            for (const NodeConnection& c : conns)
                if (const Node* src = find(c.sourceNode))
                    ++feeds[src->slot];
        }
        if (rebuildAll || !old || holes > old->sources.size() / 2 + 64) {
            buildWhole(*plan, slotCount);
        } else {
            plan->spans.assign(old->spans.begin(), old->spans.begin() + std::min<std::size_t>(old->spans.size(), slotCount));
            plan->spans.resize(slotCount);
            plan->sources.assign(old->sources.begin(), old->sources.end());
            for (std::uint32_t slot : dirtySlots) {
                if (slot >= slotCount)
                    continue;
                const auto range = rangeOf(slot);
                const std::uint32_t count = placesOf(range);
                Plan::Span& places = plan->spans[slot];
                if (count > places.count) {
                    holes += places.count;
                    places.first = std::uint32_t(plan->sources.size());
                    plan->sources.resize(plan->sources.size() + count);
                } else {
                    holes += places.count - count;
                }
                places.count = count;
                writeSources(range, count, plan->sources.data() + places.first);
            }
        }
        for (std::uint32_t slot : dirtySlots)
            slotDirty[slot] = 0;
        dirtySlots.clear();
        rebuildAll = false;
        old = published.exchange(plan.release(), std::memory_order_acq_rel);
        if (old)
            RenderDomain::retire([old, pool = plans] { pool->give(const_cast<Plan*>(old)); });
        for (auto& n : removed) {
            Unit* unit = n.unit.release();
            RenderDomain::retire([unit, slot = n.slot, pool = slots] {
                delete unit;
                pool->give(slot);
            });
        }
        removed.clear();
        pending = false;
        publishWanted = false;
    }
};

Graph::Graph() : impl_(std::make_unique<Impl>()) { impl_->publish(); }

Graph::~Graph()
{
    if (running_)
        stop();
    if (initialized_)
        uninitialize();
    for (auto& n : impl_->nodes)
        impl_->removed.push_back(std::move(n));
    impl_->nodes.clear();
    impl_->conns.clear();
    impl_->slotNode.clear();
    impl_->rebuildAll = true;
    impl_->publish();
    const Plan* last = impl_->published.exchange(nullptr, std::memory_order_acq_rel);
    RenderDomain::retire(const_cast<Plan*>(last));
    RenderDomain::synchronize();
}

// ---------------------------------------------------------------------------
// Nodes

Status Graph::addNode(const ComponentDescription& description, NodeID* node)
{
    std::unique_ptr<Unit> unit;
    if (Status s = Registry::shared().open(description, unit); s != status::ok)
        return s;
    return addNode(std::move(unit), node);
}

Status Graph::addNode(std::unique_ptr<Unit> unit, NodeID* node)
{
    if (!unit || unit->graph())
        return status::badArgument;
    Impl::Node n;
    n.id = impl_->nextID++;
    n.slot = impl_->slots->take();
    unit->slot_.store(n.slot, std::memory_order_relaxed);
    unit->node_.store(n.id, std::memory_order_relaxed);
    unit->graph_.store(this, std::memory_order_release);
    n.unit = std::move(unit);
    impl_->nodes.push_back(std::move(n));
    impl_->nodeAdded(impl_->nodes.back());
    if (node)
        *node = impl_->nodes.back().id;
    // A node without connections changes no plan; it is in the next one.
    RenderDomain::poll();
    return status::ok;
}

Status Graph::removeNode(NodeID node)
{
    auto it = std::find_if(impl_->nodes.begin(), impl_->nodes.end(), [&](const Impl::Node& n) { return n.id == node; });
    if (it == impl_->nodes.end())
        return status::graphNodeNotFound;
    if (!impl_->rebuildAll) {
        // What the node fed and what fed it: their inputs change, and a
        // source that fed the node may no longer feed several inputs.
        std::vector<std::pair<NodeID, std::uint32_t>> sources; // each once, with what it fed before
        for (const NodeConnection& c : impl_->conns) {
            if (c.sourceNode == node) {
                if (const Impl::Node* dst = impl_->find(c.destNode))
                    impl_->markSlot(dst->slot);
            } else if (c.destNode == node) {
                const Impl::Node* src = impl_->find(c.sourceNode);
                if (std::none_of(sources.begin(), sources.end(), [&](const auto& e) { return e.first == c.sourceNode; }))
                    sources.emplace_back(c.sourceNode, impl_->feeds[src->slot]);
                --impl_->feeds[src->slot];
            }
        }
        impl_->feeds[it->slot] = 0;
        std::erase_if(impl_->conns,
                      [&](const NodeConnection& c) { return c.sourceNode == node || c.destNode == node; });
        for (const auto& [source, before] : sources)
            impl_->sourceMayHaveChangedSharing(source, impl_->find(source)->slot, before);
    } else {
        std::erase_if(impl_->conns,
                      [&](const NodeConnection& c) { return c.sourceNode == node || c.destNode == node; });
    }
    impl_->slotNode[it->slot] = 0;
    impl_->markSlot(it->slot);
    impl_->removed.push_back(std::move(*it));
    impl_->nodes.erase(it);
    if (impl_->head == node)
        impl_->head = 0;
    impl_->pending = true;
    if (!initialized_)
        impl_->editedUninitialised();
    RenderDomain::poll();
    return status::ok;
}

std::uint32_t Graph::nodeCount() const { return std::uint32_t(impl_->nodes.size()); }

NodeID Graph::nodeAt(std::uint32_t index) const
{
    return index < impl_->nodes.size() ? impl_->nodes[index].id : 0;
}

std::vector<NodeID> Graph::nodes() const
{
    std::vector<NodeID> out;
    for (const auto& n : impl_->nodes)
        out.push_back(n.id);
    return out;
}

Status Graph::nodeInfo(NodeID node, Unit** unit, ComponentDescription* description) const
{
    const Impl::Node* n = impl_->find(node);
    if (!n)
        return status::graphNodeNotFound;
    if (unit)
        *unit = n->unit.get();
    if (description)
        *description = n->unit->description();
    return status::ok;
}

Unit* Graph::unit(NodeID node) const
{
    const Impl::Node* n = impl_->find(node);
    return n ? n->unit.get() : nullptr;
}

NodeID Graph::nodeOf(const Unit* unit) const
{
    if (!unit || unit->graph() != this)
        return 0;
    const Impl::Node* n = impl_->find(unit->node_.load(std::memory_order_relaxed));
    return n && n->unit.get() == unit ? n->id : 0;
}

// ---------------------------------------------------------------------------
// Connections

namespace {
bool connectionOrder(const NodeConnection& a, const NodeConnection& b)
{
    return a.destNode != b.destNode ? a.destNode < b.destNode : a.destInput < b.destInput;
}
} // namespace

Status Graph::connectNodeInput(NodeID source, Element sourceOutput, NodeID dest, Element destInput)
{
    if (!impl_->find(source) || !impl_->find(dest))
        return status::graphNodeNotFound;
    if (source == dest || impl_->findInput(dest, destInput) != impl_->conns.end())
        return status::graphInvalidConnection;
    NodeConnection c{source, sourceOutput, dest, destInput};
    impl_->conns.insert(std::upper_bound(impl_->conns.begin(), impl_->conns.end(), c, connectionOrder), c);
    impl_->connected(c);
    impl_->pending = true;
    if (!initialized_)
        impl_->editedUninitialised();
    return status::ok;
}

Status Graph::disconnectNodeInput(NodeID dest, Element destInput)
{
    if (!impl_->find(dest))
        return status::graphNodeNotFound;
    const auto it = impl_->findInput(dest, destInput);
    if (it == impl_->conns.end())
        return status::graphInvalidConnection;
    const NodeConnection gone = *it;
    impl_->conns.erase(it);
    impl_->disconnected(gone);
    impl_->pending = true;
    if (!initialized_)
        impl_->editedUninitialised();
    return status::ok;
}

Status Graph::clearConnections()
{
    impl_->conns.clear();
    impl_->rebuildAll = true;
    impl_->pending = true;
    if (!initialized_)
        impl_->editedUninitialised();
    return status::ok;
}

Status Graph::restoreConnections(std::span<const NodeConnection> connections)
{
    std::vector<NodeConnection> fresh;
    fresh.reserve(connections.size());
    for (const auto& c : connections) {
        if (!impl_->find(c.sourceNode) || !impl_->find(c.destNode))
            return status::graphNodeNotFound;
        if (c.sourceNode == c.destNode)
            return status::graphInvalidConnection;
        fresh.push_back(c);
    }
    std::stable_sort(fresh.begin(), fresh.end(), connectionOrder);
    for (std::size_t i = 1; i < fresh.size(); ++i)
        if (fresh[i].destNode == fresh[i - 1].destNode && fresh[i].destInput == fresh[i - 1].destInput)
            return status::graphInvalidConnection;
    impl_->conns = std::move(fresh);
    impl_->rebuildAll = true;
    impl_->pending = true;
    if (!initialized_)
        impl_->editedUninitialised();
    return status::ok;
}

std::vector<NodeConnection> Graph::connections() const { return impl_->conns; }

std::uint32_t Graph::connectionCount() const { return std::uint32_t(impl_->conns.size()); }

Status Graph::nodeConnections(NodeID node, std::vector<NodeConnection>& out) const
{
    if (!impl_->find(node))
        return status::graphNodeNotFound;
    out.clear();
    for (const auto& c : impl_->conns)
        if (c.sourceNode == node || c.destNode == node)
            out.push_back(c);
    return status::ok;
}

Status Graph::countNodeConnections(NodeID node, std::uint32_t* count) const
{
    std::vector<NodeConnection> list;
    if (Status s = nodeConnections(node, list); s != status::ok)
        return s;
    if (count)
        *count = std::uint32_t(list.size());
    return status::ok;
}

bool Graph::inputConnection(NodeID dest, Element destInput, NodeConnection* out) const
{
    const auto it = impl_->findInput(dest, destInput);
    if (it == impl_->conns.end())
        return false;
    if (out)
        *out = *it;
    return true;
}

// ---------------------------------------------------------------------------
// Updates

Status Graph::update(bool synchronous)
{
    // Inside a batch the plan is built once, at its end: also for a waiting
    // update of a graph that is not initialised (nothing can render it before then).
    if (impl_->editBatches > 0 && (!synchronous || !initialized_)) {
        impl_->publishWanted = true;
        return status::ok;
    }
    if (impl_->pending)
        impl_->publish();
    if (!synchronous || !running_) {
        RenderDomain::poll();
        return status::ok;
    }
    if (RenderDomain::inSection())
        return status::cannotDoInCurrentContext; // lands at the next cycle all the same
    RenderDomain::synchronize();
    return status::ok;
}

bool Graph::hasPendingEdits() const { return impl_->pending; }

void Graph::beginEdits() { ++impl_->editBatches; }

void Graph::endEdits()
{
    if (impl_->editBatches == 0 || --impl_->editBatches > 0)
        return;
    if (impl_->pending && (impl_->publishWanted || !initialized_))
        impl_->publish();
    impl_->publishWanted = false;
    RenderDomain::poll();
}

void Graph::collectGarbage() { RenderDomain::poll(); }

// ---------------------------------------------------------------------------
// Life cycle

Status Graph::initialize()
{
    if (initialized_)
        return status::ok;
    for (auto& n : impl_->nodes)
        if (Status s = n.unit->initialize(); s != status::ok)
            return s;
    initialized_ = true;
    if (impl_->pending)
        impl_->publish();
    return status::ok;
}

Status Graph::uninitialize()
{
    if (running_)
        stop();
    Status first = status::ok;
    for (auto& n : impl_->nodes)
        if (Status s = n.unit->uninitialize(); s != status::ok && first == status::ok)
            first = s;
    initialized_ = false;
    if (impl_->pending)
        impl_->publish();
    return first;
}

Status Graph::setHeadNode(NodeID node)
{
    if (!impl_->find(node))
        return status::graphNodeNotFound;
    impl_->head = node;
    return status::ok;
}

NodeID Graph::headNode() const
{
    if (impl_->head)
        return impl_->head;
    for (const auto& n : impl_->nodes)
        if (n.unit->description().type == componentType::output)
            return n.id;
    return 0;
}

Status Graph::start()
{
    if (running_)
        return status::ok;
    if (!initialized_)
        return status::uninitialized;
    const Impl::Node* head = impl_->find(headNode());
    if (!head)
        return status::graphOutputNodeErr;
    if (impl_->pending)
        impl_->publish();
    if (Status s = head->unit->start(); s != status::ok)
        return s;
    running_ = true;
    return status::ok;
}

Status Graph::stop()
{
    if (!running_)
        return status::ok;
    running_ = false;
    const Impl::Node* head = impl_->find(headNode());
    Status s = head ? head->unit->stop() : status::ok;
    RenderDomain::poll();
    return s;
}

// ---------------------------------------------------------------------------
// Dump

std::string Graph::dump() const
{
    std::ostringstream out;
    out << "Graph: " << impl_->nodes.size() << " nodes, " << impl_->conns.size() << " connections"
        << (initialized_ ? ", initialised" : ", not initialised") << (running_ ? ", running" : "")
        << (impl_->pending ? ", edits pending" : "") << "\n";
    const NodeID head = headNode();
    for (const auto& n : impl_->nodes) {
        const ComponentDescription& d = n.unit->description();
        out << "  Node " << n.id << ": " << code(d.type) << " " << code(d.subType) << " " << code(d.manufacturer);
        if (n.id == head)
            out << " (head)";
        out << "\n";
    }
    for (const auto& c : impl_->conns)
        out << "  [" << c.sourceNode << ":" << c.sourceOutput << "] -> [" << c.destNode << ":" << c.destInput
            << "]\n";
    return out.str();
}

void Graph::print(FILE* file) const
{
    const std::string text = dump();
    std::fwrite(text.data(), 1, text.size(), file ? file : stdout);
}

// ---------------------------------------------------------------------------
// Render side

const Graph::RenderPlan* Graph::publishedPlan() const noexcept
{
    return impl_->published.load(std::memory_order_acquire);
}

} // namespace korvo::au
