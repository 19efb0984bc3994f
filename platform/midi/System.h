#pragma once
// Internal: the process-wide MIDI system behind Midi.h, and the interface its
// backends implement. Not for use outside platform/midi.

#include "platform/app/MainThread.h"
#include "platform/midi/Midi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvo::midi::detail {

struct BackendPort {
    std::string key;         // unique in the backend and stable across runs
    std::string name;
    std::string displayName;
    bool isSource = true;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual std::string_view id() const = 0;
    // MIDI thread: the backend's endpoints present now.
    virtual std::vector<BackendPort> scan() = 0;
    // Start and stop receiving from one of the backend's sources. Called without
    // any lock of the system held, never on the render thread. Called again for
    // a source in use after every scan that finds it present (it may have left
    // and come back in between), so connecting twice must be harmless.
    virtual void connectSource(EndpointRef source, const std::string& key) = 0;
    virtual void disconnectSource(EndpointRef source, const std::string& key) = 0;
    // Makes a virtual destination of this process reachable through the backend.
    virtual void addVirtualDestination(EndpointRef destination, const std::string& name) = 0;
    virtual void removeVirtualDestination(EndpointRef destination) = 0;
    // MIDI thread: hands what arrived to System::deliver.
    virtual void drainInput() = 0;
    // Closes the backend (at process exit).
    virtual void shutdown() = 0;
    // MIDI thread, about once a second: a backend whose server went away tries
    // to reach it again.
    virtual void idle() {}
};

class System {
public:
    static System& get();

    // --- for backends ---
    // Schedules a scan of the backend on the MIDI thread (not from the render thread).
    void requestScan(Backend* backend);
    // Runs `task` on the MIDI thread once `delay` has passed (not from the render thread).
    void postDelayed(std::chrono::milliseconds delay, std::function<void()> task);
    // A sender connected to a virtual destination through a backend stopped
    // sending to it (disconnected, closed, killed, or its server went away):
    // counted on the destination (IntegerProperty::sendersGone) and told to the
    // clients as a set-up change. Any thread but the render thread.
    void senderGone(EndpointRef destination);
    // A port of the backend was renamed from `oldKey` to `newKey` (keys as the
    // backend's scan gives them): its endpoint takes the new key and keeps its
    // reference and unique ID, so that the next scan finds it under the new
    // name and whoever receives from it or sends to it goes on doing so.
    // Nothing when no endpoint has the old key, or when another one already
    // has the new key (it then counts as that one, as a port that returns).
    // Runs on the MIDI thread, in order with the scans requested after it; any
    // thread but the render thread.
    void renamed(Backend* backend, std::string oldKey, std::string newKey);
    // Wakes the MIDI thread; never blocks, so real-time threads may call it.
    void wake() noexcept;
    // MIDI thread: a packet list that a source sent, or that reached a virtual destination.
    void deliver(EndpointRef endpoint, const PacketList& list);

    // --- the public interface (Midi.h) ---
    Status createClient(std::string_view name, NotifyProc notify, ClientRef& client);
    Status disposeClient(ClientRef client);
    Status createInputPort(ClientRef client, std::string_view name, ReadProc read, PortRef& port);
    Status disposePort(PortRef port);
    Status connectSource(PortRef port, EndpointRef source, void* connectionRef);
    Status disconnectSource(PortRef port, EndpointRef source);
    Status createVirtual(ClientRef client, std::string_view name, ReadProc read, bool isSource, EndpointRef& out);
    Status disposeEndpoint(EndpointRef endpoint);
    Status post(EndpointRef endpoint, const PacketList& list, bool toDestination);
    std::size_t count(bool sources);
    EndpointRef at(bool sources, std::size_t index);
    Status getProperty(ObjectRef object, IntegerProperty property, std::int32_t& value);
    Status getProperty(ObjectRef object, StringProperty property, std::string& value);
    Status findByUniqueID(UniqueID id, ObjectRef& object, ObjectType& type);
    bool isMidiThread() const;
    void drain();

private:
    System();
    void start();
    void shutdown();
    void run();
    void postTask(std::function<void()> task);
    void drainBackends();
    void scan(Backend* backend);
    void notifySetupChanged();
    // Makes the backend receive from a source exactly while it is online and
    // in use: called after every change of either. The state is read again
    // under syncMutex_, so that of two calls that cross the later one decides
    // (a receiving port made for a source that went meanwhile is released).
    // A source in use is connected again even when it looks connected: it may
    // have left and come back between two scans.
    void syncSource(EndpointRef source);

    struct Connection {
        EndpointRef source;
        void* ref;
    };
    struct PortRec {
        ClientRef client;
        std::string name;
        std::shared_ptr<ReadProc> read;
        std::vector<Connection> connections;
    };
    struct EndpointRec {
        bool isSource = true;
        Backend* backend = nullptr; // null: a virtual endpoint of this process
        std::string key;            // backend id + kind + backend key
        std::string name;
        std::string displayName;
        UniqueID uniqueID = 0;
        bool online = true;
        ClientRef owner = 0;                  // virtual endpoints
        std::shared_ptr<ReadProc> read;       // virtual destinations
        std::int32_t sendersGone = 0;         // virtual destinations
        std::int32_t timesOffline = 0;        // times `online` became false
    };
    struct ClientRec {
        std::string name;
        NotifyProc notify;
        std::unique_ptr<app::LifetimeGuard> guard;
    };

    ObjectRef newRef() { return nextRef_++; }
    UniqueID makeUniqueID(const std::string& key);
    bool sourceInUse(EndpointRef source) const; // lock held
    void waitUntilNotRunning(std::unique_lock<std::mutex>& lock, ObjectRef receiver);
    EndpointRef addEndpoint(EndpointRec rec); // lock held

    // Registry, guarded by mutex_.
    std::mutex mutex_;
    std::condition_variable idle_;
    ObjectRef running_ = 0; // the receiver whose read procedure runs now
    ObjectRef nextRef_ = 0x1000;
    std::map<ClientRef, ClientRec> clients_;
    std::map<PortRef, PortRec> ports_;
    std::map<EndpointRef, EndpointRec> endpoints_;
    std::vector<EndpointRef> order_; // endpoints in the order first seen
    std::map<std::string, EndpointRef> byKey_;
    std::map<UniqueID, EndpointRef> byUniqueID_;

    // Held while a source's receiving state is brought in line (syncSource);
    // never while mutex_ is held.
    std::mutex syncMutex_;

    // The MIDI thread and its work.
    std::vector<std::unique_ptr<Backend>> backends_; // fixed after start()
    sem_t wake_;
    std::mutex tasksMutex_;
    std::deque<std::function<void()>> tasks_;
    // Tasks due later, by the time they are due; guarded by tasksMutex_.
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::thread::id> midiThreadId_{};
    std::thread thread_;
};

// Backend factories; null when the backend is not available on this machine.
std::unique_ptr<Backend> openJackBackend(System& system);
std::unique_ptr<Backend> openAlsaBackend(System& system);

} // namespace korvo::midi::detail
