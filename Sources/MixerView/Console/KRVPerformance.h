#pragma once
// A named selection of a document's buses for a performance: which output
// columns, send buses and input buses take part. It records membership only
// and announces additions and removals:
//
//   "KRV_BusAddedToPerformance" / "KRV_BusRemovedFromPerformance"
//   object: the performance; userInfo {"Bus": the bus's identity (its address
//   as a number)}
//
//   auto live = KRVPerformance::initWithDocument(document, "Live");
//   live->addBus(reverbReturn.get());                // a send bus: stored, announced
//   live->addOutputTrack(outputs->trackAtIndex(1).get());
//   live->outputAtIndex(0);                          // the output bus's track in that column now
//
// Output tracks are kept by column, so a member survives the output bus
// rebuilding its tracks; buses are kept by identity without owning them, and
// a member bus that has gone away answers null instead of a stale pointer.
//
// Threads. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Bus;
class InputBus;
class SendBus;
class Track;
class TrackDocument;

inline constexpr const char* kBusAddedToPerformanceNotification = "KRV_BusAddedToPerformance";
inline constexpr const char* kBusRemovedFromPerformanceNotification = "KRV_BusRemovedFromPerformance";

class KRVPerformance {
public:
    // The document's first output bus is the output bus.
    static std::shared_ptr<KRVPerformance> initWithDocument(TrackDocument* document, std::string name);
    // Where the output bus comes from (a console or a test).
    KRVPerformance(std::function<Bus*()> outputBus, std::string name);

    void setName(std::string name) { mName = std::move(name); }
    const std::string& name() const { return mName; }

    void addOutputTrack(const Track* track);
    void removeOutputTrack(const Track* track);
    std::int64_t numOutputTracks() const { return std::int64_t(mActiveOutputs.size()); }
    // The output bus's track at the stored column (null when there is none).
    std::shared_ptr<Track> outputAtIndex(std::int64_t index) const;
    bool isOutputTrackInPerformance(const Track* track) const;

    void addSendBus(SendBus* bus);
    void removeSendBus(SendBus* bus);
    std::int64_t numSendBuses() const { return std::int64_t(mActiveSends.size()); }
    std::shared_ptr<SendBus> sendBusAtIndex(std::int64_t index) const;
    bool isSendBusInPerformance(const SendBus* bus) const;

    void addInputBus(InputBus* bus);
    void removeInputBus(InputBus* bus);
    std::int64_t numInputBuses() const { return mActiveInputs ? std::int64_t(mActiveInputs->size()) : 0; }
    std::shared_ptr<InputBus> inputBusAtIndex(std::int64_t index) const;
    bool isInputBusInPerformance(const InputBus* bus) const;

    // Input buses to the input list, send buses to the send list, others not
    // stored; every non-null bus is announced, member already or not.
    void addBus(Bus* bus);
    void removeBus(Bus* bus);
    bool isBusInPerformance(const Bus* bus) const;

private:
    struct Member {
        const Bus* identity;
        std::weak_ptr<Bus> bus;
    };
    static bool holds(const std::vector<Member>& list, const Bus* bus);
    static void add(std::vector<Member>& list, Bus* bus);
    static void remove(std::vector<Member>& list, const Bus* bus);
    void post(const char* name, const Bus* bus) const;

    std::string mName;
    std::vector<std::int64_t> mActiveOutputs;
    std::vector<Member> mActiveSends;
    std::unique_ptr<std::vector<Member>> mActiveInputs;
    std::function<Bus*()> mOutputBus;
};
