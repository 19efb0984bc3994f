#include "platform/audiounit/Graph.h"

#include "platform/audiounit/Unit.h"

namespace korvo::au {

struct Graph::Impl {};

Graph::Graph() : impl_(std::make_unique<Impl>()) {}
Graph::~Graph() = default;
Status Graph::addNode(const ComponentDescription&, NodeID*) { return status::generalFailure; }
Status Graph::addNode(std::unique_ptr<Unit>, NodeID*) { return status::generalFailure; }
Status Graph::removeNode(NodeID) { return status::generalFailure; }
std::uint32_t Graph::nodeCount() const { return 0; }
NodeID Graph::nodeAt(std::uint32_t) const { return 0; }
std::vector<NodeID> Graph::nodes() const { return {}; }
Status Graph::nodeInfo(NodeID, Unit**, ComponentDescription*) const { return status::graphNodeNotFound; }
Unit* Graph::unit(NodeID) const { return nullptr; }
NodeID Graph::nodeOf(const Unit*) const { return 0; }
Status Graph::connectNodeInput(NodeID, Element, NodeID, Element) { return status::generalFailure; }
Status Graph::disconnectNodeInput(NodeID, Element) { return status::generalFailure; }
Status Graph::clearConnections() { return status::generalFailure; }
Status Graph::restoreConnections(std::span<const NodeConnection>) { return status::generalFailure; }
std::vector<NodeConnection> Graph::connections() const { return {}; }
std::uint32_t Graph::connectionCount() const { return 0; }
Status Graph::nodeConnections(NodeID, std::vector<NodeConnection>&) const { return status::generalFailure; }
Status Graph::countNodeConnections(NodeID, std::uint32_t*) const { return status::generalFailure; }
bool Graph::inputConnection(NodeID, Element, NodeConnection*) const { return false; }
Status Graph::update(bool) { return status::generalFailure; }
bool Graph::hasPendingEdits() const { return false; }
void Graph::collectGarbage() {}
Status Graph::initialize() { return status::generalFailure; }
Status Graph::uninitialize() { return status::generalFailure; }
Status Graph::setHeadNode(NodeID) { return status::generalFailure; }
NodeID Graph::headNode() const { return 0; }
Status Graph::start() { return status::generalFailure; }
Status Graph::stop() { return status::generalFailure; }
std::string Graph::dump() const { return {}; }
void Graph::print(FILE*) const {}
bool Graph::renderSource(std::uint32_t, Element, Unit*&, Element&) const noexcept { return false; }
Graph::CycleToken Graph::beginCycle(const Graph*) noexcept { return {}; }
void Graph::endCycle(const CycleToken&) noexcept {}

} // namespace korvo::au
