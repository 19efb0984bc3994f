/*
 * Keeps the process-wide registry of MIDI clients, ports and endpoints, and runs the one thread on
 * which scans and read procedures run. Calls from other threads change the registry under mutex_
 * and hand slower work to that thread as tasks. Packet lists given to received() or send() are
 * copied, queued and then passed to the read procedures by deliver(). Backends are called to
 * connect or disconnect a source with mutex_ released, and the registry decides what they should
 * hold. The free functions at the end forward to a single System, created and started on first
 * use.
 */
#include "platform/midi/System.h"

#include "platform/core/HostTime.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <future>

namespace korvo::midi::detail {

namespace {

// Written once inside call_once, so get() can read it without a lock.
System* gSystem = nullptr;
std::once_flag gSystemOnce;

// 32-bit FNV-1a. Unique IDs are made from this hash, so any change to it changes the IDs that
// clients may have stored. The bytes are taken as unsigned so that characters above 0x7F hash
// alike whatever the signedness of char.
std::uint32_t fnv1a(std::string_view s)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// A copy of a packet list in memory of its own.
struct ListCopy {
    // 64-bit words give the copy the 8-byte alignment that Packet needs. A list with one 3-byte
    // message takes 8 + 24 = 32 bytes, so 4 words.
    std::vector<std::uint64_t> storage;
    explicit ListCopy(const PacketList& list)
    {
        const std::size_t size = list.byteSize();
        storage.resize((size + 7) / 8);
        std::memcpy(storage.data(), &list, size);
    }
    PacketList& list() { return *reinterpret_cast<PacketList*>(storage.data()); }
};

// The backend's own key of an endpoint ("jack:source:<key>" -> "<key>").
std::string backendKey(const std::string& key)
{
    // Cuts after the second colon only, because the backend's key may hold colons itself:
    // "jack:source:system:capture_1" gives "system:capture_1".
    const auto first = key.find(':');
    return key.substr(key.find(':', first + 1) + 1);
}

} // namespace

System& System::get()
{
    // Threads that arrive during the first call wait here until start() has returned. Since
    // start() itself waits for the MIDI thread, nothing that thread runs during the start may call
    // get(), or both would wait forever.
    std::call_once(gSystemOnce, [] {
        gSystem = new System; // lives until the process ends; stopped at exit
        gSystem->start();
        std::atexit([] { gSystem->shutdown(); });
    });
    return *gSystem;
}

System::System()
{
    // The count starts at zero, so run() sleeps until the first wake() or its deadline.
    sem_init(&wake_, 0, 0);
}

void System::start()
{
    // The list of backends is completed before the thread starts and doesn't change afterwards,
    // which is why the loops over it take no lock.
    if (auto jack = openJackBackend(*this))
        backends_.push_back(std::move(jack));
    if (auto alsa = openAlsaBackend(*this))
        backends_.push_back(std::move(alsa));
    thread_ = std::thread([this] { run(); });
    for (auto& backend : backends_)
        requestScan(backend.get());
    // The scans are already queued, and drain() waits for a task queued behind them. The ports
    // that exist at startup are therefore registered before the first caller gets its System.
    drain();
}

void System::shutdown()
{
    // The backends stay open: closing a JACK client from an exit handler can hang
    // inside the JACK library. The server drops the client when the process ends.
    stopping_.store(true);
    // The flag is set before the wake, so the thread sees it when it comes out of its sleep. Tasks
    // still in the queue are not run.
    wake();
    if (thread_.joinable())
        thread_.join();
}

// sem_post() doesn't block, so a real-time thread may call this. The semaphore counts, so a wake
// that comes while the thread is busy isn't lost: it causes one more round of run().
void System::wake() noexcept
{
    sem_post(&wake_);
}

// Tasks run on the MIDI thread in the order they were posted. The task is queued before the wake,
// so the round that the wake causes finds it.
void System::postTask(std::function<void()> task)
{
    {
        std::lock_guard lock(tasksMutex_);
        tasks_.push_back(std::move(task));
    }
    wake();
}

void System::postDelayed(std::chrono::milliseconds delay, std::function<void()> task)
{
    {
        std::lock_guard lock(tasksMutex_);
        delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
    }
    // The thread may be asleep until a later time, for example a whole second for the next idle
    // call when this task is due in 50 ms. Waking it makes it work out its deadline again.
    wake();
}

void System::run()
{
    // Stored before any task runs, so that drain() and waitUntilNotRunning() recognise calls made
    // from inside a task.
    midiThreadId_.store(std::this_thread::get_id());
    using Clock = std::chrono::steady_clock;
    auto nextIdle = Clock::now() + std::chrono::seconds(1);
    for (;;) {
        // Asleep until woken, the next delayed task or the next idle call.
        Clock::time_point until = nextIdle;
        {
            std::lock_guard lock(tasksMutex_);
            if (!delayed_.empty())
                until = std::min(until, delayed_.begin()->first);
        }
        // A delayed task that is already overdue would give a negative wait; it becomes zero, and
        // the round goes ahead at once.
        const auto wait = std::max(until - Clock::now(), Clock::duration::zero());
        // sem_timedwait() takes an absolute CLOCK_REALTIME time, so the wait measured on the
        // steady clock is added to the current real time. The nanoseconds must stay below one
        // billion: a wait of 300 ms at tv_nsec 900,000,000 makes 1,200,000,000, which carries one
        // second and leaves 200,000,000.
        timespec deadline{};
        clock_gettime(CLOCK_REALTIME, &deadline);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count() + deadline.tv_nsec;
        deadline.tv_sec += time_t(ns / 1'000'000'000);
        deadline.tv_nsec = long(ns % 1'000'000'000);
        // A signal handler may interrupt the wait. The deadline is absolute, so trying again
        // doesn't lengthen the sleep. A timeout leaves the loop just as a wake does.
        while (sem_timedwait(&wake_, &deadline) != 0 && errno == EINTR) {
        }
        if (stopping_.load())
            break;
        // Checked by time and not by the reason for waking, so the idle calls also come when
        // steady traffic keeps the thread from ever timing out.
        if (Clock::now() >= nextIdle) {
            for (auto& backend : backends_)
                backend->idle();
            nextIdle = Clock::now() + std::chrono::seconds(1);
        }
        drainBackends();
        // The tasks are moved out so that they run without tasksMutex_ and may post tasks
        // themselves. Those land in the emptied queue and run in the next round.
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(tasksMutex_);
            tasks.swap(tasks_);
            const auto now = Clock::now();
            // The earliest due time comes first, so the loop can stop at the first task that isn't
            // due yet. Due tasks run after the ordinary ones of this round.
            while (!delayed_.empty() && delayed_.begin()->first <= now) {
                tasks.push_back(std::move(delayed_.begin()->second));
                delayed_.erase(delayed_.begin());
            }
        }
        for (auto& task : tasks)
            task();
    }
}

void System::drainBackends()
{
    for (auto& backend : backends_)
        backend->drainInput();
}

// Tells a caller whether waiting for the MIDI thread would mean waiting for itself.
bool System::isMidiThread() const
{
    return midiThreadId_.load() == std::this_thread::get_id();
}

// Returns once the tasks posted before this call have run and the backends have been drained after
// them. On the MIDI thread it returns at once, because its own task could not run while it waited.
void System::drain()
{
    if (isMidiThread() || stopping_.load())
        return;
    std::promise<void> done;
    auto future = done.get_future();
    // Capturing done by reference works because this function doesn't return before the task has
    // set it.
    postTask([this, &done] {
        drainBackends();
        done.set_value();
    });
    future.wait();
}

// Scans run as tasks, so they happen one at a time and in order with renames, and the caller
// doesn't wait.
void System::requestScan(Backend* backend)
{
    postTask([this, backend] { scan(backend); });
}

// Moves an endpoint to its new key, so that a later scan finds it there instead of registering a
// new endpoint and taking the old one offline. It must be posted before that scan. The name that
// clients see is left for the scan to update.
void System::renamed(Backend* backend, std::string oldKey, std::string newKey)
{
    postTask([this, backend, oldKey = std::move(oldKey), newKey = std::move(newKey)] {
        std::lock_guard lock(mutex_);
        const std::string prefix = std::string(backend->id()) + ":";
        // One port key may be registered as a source, as a destination or as both, so both are
        // tried.
        for (const char* kind : {"source:", "destination:"}) {
            auto found = byKey_.find(prefix + kind + oldKey);
            const std::string to = prefix + kind + newKey;
            // An endpoint that already has the new key keeps it; replacing the entry would leave
            // that endpoint impossible to find by key.
            if (found == byKey_.end() || byKey_.count(to))
                continue;
            const EndpointRef ref = found->second;
            byKey_.erase(found);
            // The reference and the unique ID stay as they were: the ID still comes from the old
            // key for the rest of this run.
            byKey_[to] = ref;
            endpoints_.at(ref).key = to;
        }
    });
}

// ---------------------------------------------------------------------------
// Registry

UniqueID System::makeUniqueID(const std::string& key)
{
    // Needs mutex_ held, as it reads byUniqueID_. The step to the next ID is done unsigned, so it
    // wraps without signed overflow: after -1 comes 0, which is skipped, and then 1.
    auto id = UniqueID(fnv1a(key));
    // Another endpoint already has it (a rare collision): take the next free one.
    while (id == 0 || byUniqueID_.count(id))
        id = UniqueID(std::uint32_t(id) + 1);
    return id;
}

// Needs mutex_ held. Endpoints are not removed again, only marked offline, so a reference kept in
// a connection can be looked up with at(). The record is moved in last because its key and ID are
// still read before that.
EndpointRef System::addEndpoint(EndpointRec rec)
{
    const EndpointRef ref = newRef();
    rec.uniqueID = makeUniqueID(rec.key);
    byKey_[rec.key] = ref;
    byUniqueID_[rec.uniqueID] = ref;
    order_.push_back(ref);
    endpoints_.emplace(ref, std::move(rec));
    return ref;
}

// Needs mutex_ held. Connections to an offline source count too, so callers that care check online
// themselves.
bool System::sourceInUse(EndpointRef source) const
{
    for (const auto& [ref, port] : ports_)
        for (const Connection& c : port.connections)
            if (c.source == source)
                return true;
    return false;
}

// Blocks until the receiver's read procedure is no longer running, with the lock released
// meanwhile. Callers first take the receiver out of the registry, so that deliver() can't start it
// again, and use no iterators afterwards. A thread that holds a lock which the read procedure
// needs must not get here, or neither would go on.
void System::waitUntilNotRunning(std::unique_lock<std::mutex>& lock, ObjectRef receiver)
{
    if (isMidiThread())
        return; // from inside a read procedure: nothing to wait for, and waiting would never end
    idle_.wait(lock, [&] { return running_ != receiver; });
}

void System::scan(Backend* backend)
{
    // The backend is asked before mutex_ is taken, so that other threads can use the registry
    // while it lists its ports.
    std::vector<BackendPort> ports = backend->scan();
    const std::string prefix = std::string(backend->id()) + ":";
    bool changed = false;
    std::vector<EndpointRef> reconnect, release;
    {
        std::lock_guard lock(mutex_);
        std::vector<EndpointRef> seen;
        for (BackendPort& p : ports) {
            const std::string key = prefix + (p.isSource ? "source:" : "destination:") + p.key;
            auto found = byKey_.find(key);
            if (found == byKey_.end()) {
                EndpointRec rec;
                rec.isSource = p.isSource;
                rec.backend = backend;
                rec.key = key;
                rec.name = p.name;
                rec.displayName = p.displayName;
                seen.push_back(addEndpoint(std::move(rec)));
                changed = true;
                continue;
            }
            EndpointRec& rec = endpoints_.at(found->second);
            seen.push_back(found->second);
            if (rec.name != p.name || rec.displayName != p.displayName)
                changed = true; // renamed: the clients show the new name
            rec.name = p.name;
            rec.displayName = p.displayName;
            // Connections survive an absence, so a source that returns is received again without
            // its clients connecting anew.
            if (!rec.online) {
                rec.online = true;
                changed = true;
            }
            // Also when it never looked offline: it may have left and come back
            // between two scans, and the backend's connection with it is gone.
            if (rec.isSource && sourceInUse(found->second))
                reconnect.push_back(found->second);
        }
        // Whatever this backend had online but didn't list is gone. The test on backend leaves
        // virtual endpoints and those of other backends alone.
        for (auto& [ref, rec] : endpoints_) {
            if (rec.backend == backend && rec.online && std::find(seen.begin(), seen.end(), ref) == seen.end()) {
                rec.online = false;
                ++rec.timesOffline;
                changed = true;
                // What the backend holds to receive from it goes with it (made
                // again if it comes back), so that sources that come and go
                // leave nothing behind.
                if (rec.isSource && sourceInUse(ref))
                    release.push_back(ref);
            }
        }
    }
    // Done after the lock is released, because syncSource() takes mutex_ itself.
    for (EndpointRef ref : release)
        syncSource(ref);
    for (EndpointRef ref : reconnect)
        syncSource(ref);
    if (changed)
        notifySetupChanged();
}

// Brings the backend's connection in line with the registry: connected when the source is online
// and some port uses it, otherwise disconnected. It works this out afresh, so callers may call it
// on a mere suspicion.
void System::syncSource(EndpointRef source)
{
    // Held across both the decision and the backend call. Otherwise one thread could decide to
    // connect, a second could then decide to disconnect and do so, and the first would connect a
    // source that no port uses. This lock is taken before mutex_, so it must not be requested with
    // mutex_ held.
    std::lock_guard sync(syncMutex_);
    Backend* backend = nullptr;
    std::string key;
    bool wanted = false;
    {
        std::lock_guard lock(mutex_);
        auto e = endpoints_.find(source);
        if (e == endpoints_.end() || !e->second.backend)
            return;
        backend = e->second.backend;
        key = backendKey(e->second.key);
        wanted = e->second.online && sourceInUse(source);
    }
    if (wanted)
        backend->connectSource(source, key);
    else
        backend->disconnectSource(source, key);
}

void System::senderGone(EndpointRef destination)
{
    {
        std::lock_guard lock(mutex_);
        auto e = endpoints_.find(destination);
        if (e == endpoints_.end() || e->second.isSource)
            return;
        // The notification carries no details, so clients learn which destination lost a sender by
        // reading this counter.
        ++e->second.sendersGone;
    }
    notifySetupChanged();
}

void System::notifySetupChanged()
{
    // Callers must have released mutex_. Each task gets its own copy of the procedure and so
    // doesn't reach into clients_ when it runs.
    std::lock_guard lock(mutex_);
    for (auto& [ref, client] : clients_) {
        if (client.notify)
            app::performOnMainThread(*client.guard, [notify = client.notify] { notify(Notification{}); });
    }
}

// ---------------------------------------------------------------------------
// Delivery (MIDI thread)

void System::deliver(EndpointRef endpoint, const PacketList& list)
{
    struct Target {
        ObjectRef receiver;
        std::shared_ptr<ReadProc> read;
    };
    // Delivery takes two passes: the receivers are collected under the lock, then each is checked
    // again just before its call. A read procedure or another thread may have removed a later
    // receiver in between. The shared pointer keeps a procedure alive even if its port goes while
    // it runs.
    std::vector<Target> targets;
    {
        std::lock_guard lock(mutex_);
        auto e = endpoints_.find(endpoint);
        if (e == endpoints_.end() || !e->second.online)
            return;
        // A source feeds every port connected to it, while a virtual destination has a read
        // procedure of its own and is itself the receiver.
        if (e->second.isSource) {
            for (auto& [ref, port] : ports_)
                for (const Connection& c : port.connections)
                    if (c.source == endpoint)
                        targets.push_back({ref, port.read});
        } else if (e->second.read) {
            targets.push_back({endpoint, e->second.read});
        }
    }
    for (const Target& t : targets) {
        void* connectionRef = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (t.receiver == endpoint) {
                auto e = endpoints_.find(endpoint);
                if (e == endpoints_.end() || !e->second.read)
                    continue;
            } else {
                auto p = ports_.find(t.receiver);
                if (p == ports_.end())
                    continue;
                auto c = std::find_if(p->second.connections.begin(), p->second.connections.end(),
                                      [&](const Connection& x) { return x.source == endpoint; });
                if (c == p->second.connections.end())
                    continue;
                // Read now and not in the first pass, so a value replaced by connectSource() in
                // the meantime is the one passed on.
                connectionRef = c->ref;
            }
            // Set under the same lock as the check above. A thread that disposes of the receiver
            // therefore either removes it first, and it is skipped, or finds it running and waits.
            running_ = t.receiver;
        }
        (*t.read)(list, connectionRef);
        {
            // Cleared under the lock so that a waiter can't test the old value and then miss the
            // notification.
            std::lock_guard lock(mutex_);
            running_ = 0;
        }
        idle_.notify_all();
    }
}

// ---------------------------------------------------------------------------
// Clients and ports

Status System::createClient(std::string_view name, NotifyProc notify, ClientRef& client)
{
    // Names need not be unique, but a client's name becomes part of the keys of its virtual
    // endpoints, so the same name in a later run leads to the same unique IDs.
    std::lock_guard lock(mutex_);
    client = newRef();
    clients_.emplace(client, ClientRec{std::string(name), std::move(notify), std::make_unique<app::LifetimeGuard>()});
    return korvo::status::ok;
}

Status System::disposeClient(ClientRef client)
{
    // Only the references are collected under the lock: disposePort() and disposeEndpoint() lock
    // mutex_ themselves and may wait for a read procedure.
    std::vector<ObjectRef> ports, endpoints;
    {
        std::lock_guard lock(mutex_);
        if (!clients_.count(client))
            return status::invalidClient;
        for (const auto& [ref, port] : ports_)
            if (port.client == client)
                ports.push_back(ref);
        for (const auto& [ref, rec] : endpoints_)
            if (rec.owner == client && rec.online)
                endpoints.push_back(ref);
    }
    for (PortRef p : ports)
        disposePort(p);
    for (EndpointRef e : endpoints)
        disposeEndpoint(e);
    std::unique_ptr<app::LifetimeGuard> guard;
    {
        std::lock_guard lock(mutex_);
        auto it = clients_.find(client);
        guard = std::move(it->second.guard);
        clients_.erase(it);
    }
    guard->invalidate(); // outside the lock: a running notify procedure may call in
    return korvo::status::ok;
}

Status System::createInputPort(ClientRef client, std::string_view name, ReadProc read, PortRef& port)
{
    std::lock_guard lock(mutex_);
    if (!clients_.count(client))
        return status::invalidClient;
    // deliver() calls a port's procedure without testing it, so an empty one is refused here.
    if (!read)
        return korvo::status::badArgument;
    port = newRef();
    ports_.emplace(port, PortRec{client, std::string(name), std::make_shared<ReadProc>(std::move(read)), {}});
    return korvo::status::ok;
}

Status System::disposePort(PortRef port)
{
    std::vector<EndpointRef> release;
    {
        std::unique_lock lock(mutex_);
        auto it = ports_.find(port);
        if (it == ports_.end())
            return status::invalidPort;
        // The connections are taken out and the port erased before sourceInUse() is asked, so the
        // answer counts only the other ports.
        const std::vector<Connection> connections = std::move(it->second.connections);
        ports_.erase(it);
        for (const Connection& c : connections)
            if (endpoints_.at(c.source).backend && !sourceInUse(c.source))
                release.push_back(c.source);
        // After this the caller may destroy whatever its read procedure uses, unless it is itself
        // on the MIDI thread.
        waitUntilNotRunning(lock, port);
    }
    for (EndpointRef source : release)
        syncSource(source);
    return korvo::status::ok;
}

Status System::connectSource(PortRef port, EndpointRef source, void* connectionRef)
{
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        auto p = ports_.find(port);
        if (p == ports_.end())
            return status::invalidPort;
        auto e = endpoints_.find(source);
        if (e == endpoints_.end())
            return status::unknownEndpoint;
        if (!e->second.isSource)
            return status::wrongEndpointType;
        auto& connections = p->second.connections;
        auto c = std::find_if(connections.begin(), connections.end(),
                              [&](const Connection& x) { return x.source == source; });
        // A port has at most one connection per source; connecting again only replaces the value
        // passed to the read procedure.
        if (c != connections.end()) {
            c->ref = connectionRef;
            return korvo::status::ok;
        }
        // Must be worked out before the new connection is added, which would itself make the
        // source count as in use. For an offline source the connection is just recorded, and
        // scan() connects it on its return. A virtual source has no backend to tell.
        first = !sourceInUse(source) && e->second.backend && e->second.online;
        connections.push_back({source, connectionRef});
    }
    if (first)
        syncSource(source);
    return korvo::status::ok;
}

Status System::disconnectSource(PortRef port, EndpointRef source)
{
    bool last = false;
    {
        std::unique_lock lock(mutex_);
        auto p = ports_.find(port);
        if (p == ports_.end())
            return status::invalidPort;
        auto& connections = p->second.connections;
        auto c = std::find_if(connections.begin(), connections.end(),
                              [&](const Connection& x) { return x.source == source; });
        if (c == connections.end())
            return status::noConnection;
        connections.erase(c);
        // Worked out after the erase. The wait below releases the lock, so another port may
        // connect meanwhile; syncSource() looks again and then keeps the source connected.
        last = endpoints_.at(source).backend && !sourceInUse(source);
        // Waits for the port's procedure even if it is running for another of its sources, since
        // running_ names only the port.
        waitUntilNotRunning(lock, port);
    }
    if (last)
        syncSource(source);
    return korvo::status::ok;
}

// ---------------------------------------------------------------------------
// Virtual endpoints

Status System::createVirtual(ClientRef client, std::string_view name, ReadProc read, bool isSource,
                             EndpointRef& out)
{
    {
        std::lock_guard lock(mutex_);
        auto c = clients_.find(client);
        if (c == clients_.end())
            return status::invalidClient;
        // A destination can't work without a read procedure. A source needs none, as its lists go
        // to the connected ports.
        if (name.empty() || (!isSource && !read))
            return korvo::status::badArgument;
        // The same client name and endpoint name give the same endpoint back.
        const std::string base =
            std::string("virtual:") + (isSource ? "source:" : "destination:") + c->second.name + ":" + std::string(name);
        std::string key = base;
        // Stops at the first key that is unused or belongs to an offline endpoint. A client
        // "Synth" that creates the source "Out" twice gets "virtual:source:Synth:Out" and then the
        // same with "#2". Once the first is disposed of, the next creation takes it over again.
        for (int n = 2;; ++n) {
            auto found = byKey_.find(key);
            if (found == byKey_.end() || !endpoints_.at(found->second).online)
                break;
            key = base + "#" + std::to_string(n);
        }
        auto found = byKey_.find(key);
        if (found != byKey_.end()) {
            // The returning endpoint keeps its reference, its unique ID and the connections that
            // ports still have to it; only the owner and the procedure are new.
            EndpointRec& rec = endpoints_.at(found->second);
            rec.online = true;
            rec.owner = client;
            rec.read = read ? std::make_shared<ReadProc>(std::move(read)) : nullptr;
            out = found->second;
        } else {
            EndpointRec rec;
            rec.isSource = isSource;
            rec.key = key;
            rec.name = std::string(name);
            rec.displayName = std::string(name);
            rec.owner = client;
            if (read)
                rec.read = std::make_shared<ReadProc>(std::move(read));
            out = addEndpoint(std::move(rec));
        }
    }
    // Backends are told of destinations only, with mutex_ released. They get the plain name,
    // without any "#2" from the key.
    if (!isSource)
        for (auto& backend : backends_)
            backend->addVirtualDestination(out, std::string(name));
    notifySetupChanged();
    return korvo::status::ok;
}

Status System::disposeEndpoint(EndpointRef endpoint)
{
    bool destination = false;
    {
        std::unique_lock lock(mutex_);
        auto e = endpoints_.find(endpoint);
        if (e == endpoints_.end())
            return status::unknownEndpoint;
        EndpointRec& rec = e->second;
        if (rec.backend || !rec.online)
            return status::unknownEndpoint; // only this process's own endpoints, once
        // The record stays and only goes offline, so that createVirtual() can revive it. Dropping
        // the procedure is what makes deliver() skip a destination it has already collected.
        rec.online = false;
        ++rec.timesOffline;
        rec.owner = 0;
        rec.read.reset();
        destination = !rec.isSource;
        // This matters for destinations. When a source is delivered, running_ holds the receiving
        // port, so here there is nothing to wait for.
        waitUntilNotRunning(lock, endpoint);
    }
    if (destination)
        for (auto& backend : backends_)
            backend->removeVirtualDestination(endpoint);
    notifySetupChanged();
    return korvo::status::ok;
}

// Success means only that the list was queued: deliver() drops it if the endpoint is offline by
// then. Time stamps in the future don't hold it back.
Status System::post(EndpointRef endpoint, const PacketList& list, bool toDestination)
{
    {
        std::lock_guard lock(mutex_);
        auto e = endpoints_.find(endpoint);
        if (e == endpoints_.end())
            return status::unknownEndpoint;
        // Only virtual endpoints are accepted, and of the right kind: send() passes true and so
        // fails on a source, received() passes false and so fails on a destination.
        if (e->second.backend || e->second.isSource == toDestination)
            return status::wrongEndpointType;
        if (!e->second.online)
            return status::unknownEndpoint;
    }
    // The caller may reuse its list as soon as this returns. The copy is shared because
    // std::function needs a task that can be copied.
    auto copy = std::make_shared<ListCopy>(list);
    const TimeStamp now = core::hostTime();
    auto* packet = const_cast<Packet*>(copy->list().first());
    for (std::uint32_t i = 0; i < copy->list().numPackets; ++i) {
        // A zero stamp means "now". All such packets in a list get the same time, taken once
        // before the loop.
        if (packet->timeStamp == 0)
            packet->timeStamp = now;
        packet = const_cast<Packet*>(packet->next());
    }
    postTask([this, endpoint, copy] { deliver(endpoint, copy->list()); });
    return korvo::status::ok;
}

// ---------------------------------------------------------------------------
// Queries

std::size_t System::count(bool sources)
{
    std::lock_guard lock(mutex_);
    // Offline endpoints are left out, so the count, and the indexes at() accepts, can change
    // between two calls.
    return std::size_t(std::count_if(order_.begin(), order_.end(), [&](EndpointRef ref) {
        const EndpointRec& rec = endpoints_.at(ref);
        return rec.online && rec.isSource == sources;
    }));
}

EndpointRef System::at(bool sources, std::size_t index)
{
    std::lock_guard lock(mutex_);
    for (EndpointRef ref : order_) {
        const EndpointRec& rec = endpoints_.at(ref);
        // The index drops only for endpoints that match. With sources A online, B offline and C
        // online, index 1 passes A, skips B and returns C. An index past the end gives 0.
        if (rec.online && rec.isSource == sources && index-- == 0)
            return ref;
    }
    return 0;
}

Status System::getProperty(ObjectRef object, IntegerProperty property, std::int32_t& value)
{
    std::lock_guard lock(mutex_);
    auto e = endpoints_.find(object);
    // Clients and ports exist but have no integer properties, so they get a different status from
    // a reference that is unknown altogether.
    if (e == endpoints_.end())
        return clients_.count(object) || ports_.count(object) ? status::unknownProperty : status::unknownEndpoint;
    switch (property) {
    case IntegerProperty::uniqueID:
        value = e->second.uniqueID;
        return korvo::status::ok;
    case IntegerProperty::offline:
        value = e->second.online ? 0 : 1;
        return korvo::status::ok;
    case IntegerProperty::isVirtual:
        value = e->second.backend ? 0 : 1;
        return korvo::status::ok;
    case IntegerProperty::sendersGone:
        value = e->second.sendersGone;
        return korvo::status::ok;
    // This counter only grows. A client that compares it with the last value it saw notices an
    // absence even when the endpoint is already back online.
    case IntegerProperty::timesOffline:
        value = e->second.timesOffline;
        return korvo::status::ok;
    }
    return status::unknownProperty;
}

Status System::getProperty(ObjectRef object, StringProperty property, std::string& value)
{
    std::lock_guard lock(mutex_);
    if (auto e = endpoints_.find(object); e != endpoints_.end()) {
        // Any property other than the name yields the display name. Offline endpoints still
        // answer.
        value = property == StringProperty::name ? e->second.name : e->second.displayName;
        return korvo::status::ok;
    }
    if (auto c = clients_.find(object); c != clients_.end()) {
        value = c->second.name;
        return korvo::status::ok;
    }
    if (auto p = ports_.find(object); p != ports_.end()) {
        value = p->second.name;
        return korvo::status::ok;
    }
    return status::unknownEndpoint;
}

Status System::findByUniqueID(UniqueID id, ObjectRef& object, ObjectType& type)
{
    std::lock_guard lock(mutex_);
    // Offline endpoints keep their entry, so a stored ID is found while its device is away; the
    // caller has to ask for the offline property.
    auto it = byUniqueID_.find(id);
    if (id == 0 || it == byUniqueID_.end()) {
        object = 0;
        type = ObjectType::other;
        return status::objectNotFound;
    }
    object = it->second;
    type = endpoints_.at(object).isSource ? ObjectType::source : ObjectType::destination;
    return korvo::status::ok;
}

} // namespace korvo::midi::detail

// ---------------------------------------------------------------------------
// Public interface

namespace korvo::midi {

using detail::System;

// Like the functions below, this starts the System if it isn't running yet, so the first call into
// this interface takes as long as opening the backends and the first scans.
Status createClient(std::string_view name, NotifyProc notify, ClientRef& client)
{
    return System::get().createClient(name, std::move(notify), client);
}
Status disposeClient(ClientRef client) { return System::get().disposeClient(client); }
Status createInputPort(ClientRef client, std::string_view name, ReadProc read, PortRef& port)
{
    return System::get().createInputPort(client, name, std::move(read), port);
}
Status disposePort(PortRef port) { return System::get().disposePort(port); }
Status connectSource(PortRef port, EndpointRef source, void* connectionRef)
{
    return System::get().connectSource(port, source, connectionRef);
}
Status disconnectSource(PortRef port, EndpointRef source) { return System::get().disconnectSource(port, source); }
Status createDestination(ClientRef client, std::string_view name, ReadProc read, EndpointRef& destination)
{
    return System::get().createVirtual(client, name, std::move(read), false, destination);
}
Status createSource(ClientRef client, std::string_view name, EndpointRef& source)
{
    // No read procedure: the client feeds its source through received().
    return System::get().createVirtual(client, name, nullptr, true, source);
}
Status disposeEndpoint(EndpointRef endpoint) { return System::get().disposeEndpoint(endpoint); }
Status received(EndpointRef source, const PacketList& list) { return System::get().post(source, list, false); }
Status send(EndpointRef destination, const PacketList& list) { return System::get().post(destination, list, true); }
std::size_t sourceCount() { return System::get().count(true); }
EndpointRef sourceAt(std::size_t index) { return System::get().at(true, index); }
std::size_t destinationCount() { return System::get().count(false); }
EndpointRef destinationAt(std::size_t index) { return System::get().at(false, index); }
Status getProperty(ObjectRef object, IntegerProperty property, std::int32_t& value)
{
    return System::get().getProperty(object, property, value);
}
Status getProperty(ObjectRef object, StringProperty property, std::string& value)
{
    return System::get().getProperty(object, property, value);
}
Status findByUniqueID(UniqueID id, ObjectRef& object, ObjectType& type)
{
    return System::get().findByUniqueID(id, object, type);
}
bool isMidiThread() { return System::get().isMidiThread(); }
void drain() { System::get().drain(); }

} // namespace korvo::midi
