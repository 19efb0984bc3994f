#pragma once
// Delivery of property-change notifications on a thread of their own.
//
// A ListenerSet holds the listeners of one object (a device or the device list)
// and a word of pending change bits. post() may be called from any thread,
// including an I/O thread: it sets a bit with one atomic operation and wakes the
// notifier thread through an atomic wait word (no lock, no allocation). The
// notifier thread collects the pending bits of every registered set and calls the
// listeners, one at a time. Changes posted again before delivery are delivered once.
//
// Removing a listener from any thread but the notifier thread returns only once the
// listener can no longer run; a listener may remove itself or others while it runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvo::device::detail {

class Notifier;

class ListenerSet {
public:
    using Callback = std::function<void(std::uint32_t key)>;

    // `keys` are the property codes this set can deliver (at most 64).
    ListenerSet(std::shared_ptr<Notifier> notifier, std::vector<std::uint32_t> keys);
    ~ListenerSet();
    ListenerSet(const ListenerSet&) = delete;
    ListenerSet& operator=(const ListenerSet&) = delete;

    // Registers a listener for one key; 0 when the key is not one of this set's.
    std::uint64_t add(std::uint32_t key, Callback callback);
    // False when the id is unknown (already removed).
    bool remove(std::uint64_t id);
    // Removes every listener and drops what is pending (as remove, for all of them).
    void clear();

    // Marks a key as changed and wakes the notifier thread. Real-time safe.
    void post(std::uint32_t key) noexcept;

    bool knows(std::uint32_t key) const;

private:
    friend class Notifier;
    struct Entry {
        std::uint64_t id;
        std::uint32_t key;
        Callback callback;
        std::atomic<bool> removed{false};
    };
    // Runs on the notifier thread.
    void deliverPending();

    std::shared_ptr<Notifier> notifier_;
    std::vector<std::uint32_t> keys_;
    std::atomic<std::uint64_t> pending_{0};
    std::mutex listMutex_;                       // guards entries_ and nextId_
    std::vector<std::shared_ptr<Entry>> entries_;
    std::uint64_t nextId_ = 1;
    std::mutex callMutex_;                       // held while a listener runs
};

class Notifier : public std::enable_shared_from_this<Notifier> {
public:
    Notifier();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    bool onNotifierThread() const;
    // Registers a set for delivery (makeListenerSet does this).
    void attach(const std::shared_ptr<ListenerSet>& set);
    // Blocks until everything posted before the call has been delivered. Must not be
    // called on the notifier thread.
    void flush();

private:
    friend class ListenerSet;
    struct State;
    void wake() noexcept;
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

// Creates a listener set registered with the notifier.
std::shared_ptr<ListenerSet> makeListenerSet(const std::shared_ptr<Notifier>& notifier,
                                             std::vector<std::uint32_t> keys);

} // namespace korvo::device::detail
