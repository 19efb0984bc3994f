#pragma once
// A snapshot of the graph's connections into or out of one unit: for each
// connection the unit's own element and the unit and element at the other end.
//
//   NodeConnectionList inputs(session, unit, korvo::au::Scope::input);
//   std::uint32_t element = 0, otherElement = 0;
//   CAAudioUnit other;
//   for (std::uint32_t i = 0; inputs.GetEntry(i, element, other, otherElement); ++i)
//       ...
//
// Main thread only.

#include "engine/utility/CAAudioUnit.h"
#include "platform/audiounit/Types.h"
#include "platform/core/Status.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAESession;

namespace korvo::au {
class Graph;
}

class NodeConnectionList {
public:
    struct Entry {
        std::uint32_t mElement = 0;      // output element (output list) or input element (input list)
        CAAudioUnit mOther;              // handle on the node at the other end
        std::uint32_t mOtherElement = 0; // its input (output list) or its output (input list)
    };

    NodeConnectionList() = default;
    // Builds the list on the session's graph; GetStatus() tells how that went.
    NodeConnectionList(const CAESession* session, const CAAudioUnit& unit, korvo::au::Scope scope);

    // scope input: the connections that end at the unit; scope output: those
    // that leave it. -1 when the handle is not a node of this graph (or the
    // graph's status when the query failed); graph failures are passed on.
    korvo::Status Build(const korvo::au::Graph& graph, const CAAudioUnit& unit, korvo::au::Scope scope);
    korvo::Status GetStatus() const { return mStatus; }

    // False at or beyond the end.
    bool GetEntry(std::uint32_t index, std::uint32_t& element, CAAudioUnit& other, std::uint32_t& otherElement) const;
    const Entry* GetEntry(std::uint32_t index) const { return index < mEntries.size() ? &mEntries[index] : nullptr; }
    std::uint32_t GetCount() const { return std::uint32_t(mEntries.size()); }
    bool HasConnections() const { return !mEntries.empty(); }

    void Print(FILE* file) const;

private:
    std::vector<Entry> mEntries;
    korvo::Status mStatus = korvo::status::ok;
};
