/*
 * Takes the connections on one side of a unit from an audio graph and keeps them as a list read by
 * index. The constructor gets the graph from the session and calls Build, which checks that graph
 * and handle agree on the unit, filters the node's connections by scope and records each as seen
 * from that unit. Later changes to the graph do not show until Build runs again.
 */
#include "engine/NodeConnectionList.h"

#include "engine/CAESession.h"
#include "platform/audiounit/Graph.h"

using korvo::Status;
namespace status = korvo::status;
namespace au = korvo::au;

NodeConnectionList::NodeConnectionList(const CAESession* session, const CAAudioUnit& unit, au::Scope scope)
{
    const au::Graph* graph = session ? session->GetGraph() : nullptr;
    mStatus = graph ? Build(*graph, unit, scope) : status::generalFailure;
}

Status NodeConnectionList::Build(const au::Graph& graph, const CAAudioUnit& unit, au::Scope scope)
{
    mEntries.clear();
    const AUNode node = unit.GetAUNode();
    au::Unit* nodeUnit = nullptr;
    if (Status s = graph.nodeInfo(node, &nodeUnit); s != status::ok)
        return mStatus = s;
    if (!unit.IsValid() || nodeUnit != unit.GetAudioUnit())
        return mStatus = status::generalFailure; // the handle is not a node of this graph

    std::vector<au::NodeConnection> connections;
    if (Status s = graph.nodeConnections(node, connections); s != status::ok)
        return mStatus = s;
    for (const au::NodeConnection& c : connections) {
        // A scope other than input or output matches nothing and gives an empty list with status
        // ok.
        const bool outgoing = scope == au::Scope::output && c.sourceNode == node;
        const bool incoming = scope == au::Scope::input && c.destNode == node;
        if (!outgoing && !incoming)
            continue;
        const AUNode otherNode = outgoing ? c.destNode : c.sourceNode;
        au::Unit* otherUnit = nullptr;
        if (Status s = graph.nodeInfo(otherNode, &otherUnit); s != status::ok) {
            // A failure part way drops the entries already collected, so a failed Build leaves an
            // empty list and not a partial one.
            mEntries.clear();
            return mStatus = s;
        }
        Entry entry;
        entry.mElement = outgoing ? c.sourceOutput : c.destInput;
        entry.mOther = CAAudioUnit(otherNode, otherUnit);
        entry.mOtherElement = outgoing ? c.destInput : c.sourceOutput;
        mEntries.push_back(std::move(entry));
    }
    return mStatus = status::ok;
}

bool NodeConnectionList::GetEntry(std::uint32_t index, std::uint32_t& element, CAAudioUnit& other,
                                  std::uint32_t& otherElement) const
{
    // At or past the end the caller's variables stay unchanged.
    if (index >= mEntries.size())
        return false;
    const Entry& entry = mEntries[index];
    element = entry.mElement;
    other = entry.mOther;
    otherElement = entry.mOtherElement;
    return true;
}

void NodeConnectionList::Print(FILE* file) const
{
    for (const Entry& entry : mEntries) {
        std::fprintf(file, "El: %d, To:", int(entry.mElement));
        entry.mOther.Print(file);
        std::fprintf(file, ", Other El: %d\n", int(entry.mOtherElement));
    }
}
