#pragma once
// What the input, send and side-chain buses ask of their document beyond
// BusDocument: the number of buses of each kind (new buses and tracks are named
// and coloured from them), the send buses in order (sends are found again by
// their bus), and the removal of a side-chain bus whose insert or owner track
// goes. The document (TrackDocument) implements it; tests use a fake.
//
// A bus reaches it by a type test on its BusDocument; a document that is not
// one answers 0 for every count, holds no send buses and removes nothing.
//
// Threads: main thread only.

#include "Sources/Model/Document/BusDocument.h"

#include <cstdint>
#include <memory>
#include <vector>

class SendBus;
class SideChainBus;

class InputBusDocument : public BusDocument {
public:
    // Input buses fed by device input, by an instrument, by a generator.
    virtual std::int64_t audioBusCount() const = 0;
    virtual std::int64_t midiBusCount() const = 0;
    virtual std::int64_t auBusCount() const = 0;
    virtual std::int64_t sendBusCount() const = 0;
    // The send buses in the document's order.
    virtual std::vector<std::shared_ptr<SendBus>> sendBuses() const = 0;
    // Announces the removal, takes the bus out of the engine (its tracks, then
    // its source) and forgets it. Called from inside a notification delivery:
    // the bus keeps itself alive until the delivery to it has returned.
    virtual void removeSideChainBus(SideChainBus& bus) = 0;

    // The document as this interface, or null.
    static InputBusDocument* of(BusDocument* document) { return dynamic_cast<InputBusDocument*>(document); }
    static const InputBusDocument* of(const BusDocument* document)
    {
        return dynamic_cast<const InputBusDocument*>(document);
    }
};
