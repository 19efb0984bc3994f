#pragma once
// What a bus asks of the document that owns it. The document (TrackDocument)
// implements it; tests use a recording fake. A bus holds its document weakly:
// the document outlives its buses.
//
// Threads: main thread only.

#include <cstdint>

class Bus;

class BusDocument {
public:
    // What indexOfBus answers for a bus the document does not hold.
    static constexpr std::int64_t kNotFound = INT64_MAX;

    virtual ~BusDocument() = default;

    // The bus's position in the document's list of buses of its kind (output,
    // input or send buses); kNotFound when the document does not hold it.
    virtual std::int64_t indexOfBus(const Bus& bus) const = 0;
    // The number of output buses.
    virtual std::int64_t masterBusCount() const = 0;
    // The document was edited (one change recorded).
    virtual void updateChangeCountDone() = 0;
};
