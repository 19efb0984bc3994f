#pragma once
// Named notifications, delivered synchronously to their observers.
//
// An observation is (name, sender object or any, callback). Posting a name
// with a sender calls, on the posting thread and before post() returns, every
// observation of that name whose object is that sender or "any" (nullptr), in
// the order they were added. Objects are compared by identity only; the
// centre never touches them.
//
// During a delivery observers may add and remove observations (their own or
// others'): an observation removed during a delivery is not called afterwards
// in it, one added is not called until the next post. The userInfo dictionary
// is handed to every observer as it is; when the poster passes a mutable
// dictionary, observers may change it (a poster can collect answers that way).
//
// Registration, removal and posting are safe from any thread. Once a removal
// has returned, the removed callbacks do not run again, and none of them is
// still running on another thread (a callback running on the removing thread
// itself, such as an observer removing itself, is of course not waited for).
// So an observer called on another thread must not wait, inside its callback,
// for the thread that removes it (queue work with performOnMainThread instead).

#include "platform/core/Value.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korvo::app {

struct Notification {
    std::string name;
    const void* object = nullptr;            // the sender, or nullptr
    core::Ref<core::Dictionary> userInfo;    // may be null
};

class NotificationCenter {
public:
    using Callback = std::function<void(const Notification&)>;
    using ObservationId = std::uint64_t; // never 0

    class Observation;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre. It is never destroyed.
    static NotificationCenter& defaultCenter();

    // Adds an observation of `name` from `object` (nullptr: from any sender).
    // `observer` is the identity under which removeObserver(observer) finds it
    // again; it may be nullptr (then only the returned id removes it).
    ObservationId addObserver(const void* observer, std::string_view name, const void* object, Callback callback);

    // The same, owned by the returned handle: destroying the handle removes it.
    [[nodiscard]] Observation observe(std::string_view name, const void* object, Callback callback);

    // Removes one observation; nothing for an unknown id.
    void removeObservation(ObservationId id);
    // Removes every observation added under this observer identity.
    void removeObserver(const void* observer);

    // Delivers a notification to the matching observations (see above).
    void post(std::string_view name, const void* object = nullptr, core::Ref<core::Dictionary> userInfo = nullptr);
    void post(const Notification& notification);

private:
    struct Entry;
    void removeEntries(std::vector<std::shared_ptr<Entry>> entries, std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable idle_; // an observation's callback has returned
    ObservationId nextId_ = 1;
    // By name in the order added (ids count up), and the ids of each observer
    // identity: a removal costs what it removes, not what else is observed.
    std::unordered_map<std::string, std::map<ObservationId, std::shared_ptr<Entry>>> byName_;
    std::unordered_map<ObservationId, std::shared_ptr<Entry>> byId_;
    std::unordered_map<const void*, std::set<ObservationId>> byObserver_;
};

// Move-only owner of one observation.
class NotificationCenter::Observation {
public:
    Observation() = default;
    Observation(NotificationCenter& center, ObservationId id) : center_(&center), id_(id) {}
    Observation(Observation&& other) noexcept : center_(other.center_), id_(other.id_) { other.center_ = nullptr; }
    Observation& operator=(Observation&& other) noexcept
    {
        if (this != &other) {
            reset();
            center_ = other.center_;
            id_ = other.id_;
            other.center_ = nullptr;
        }
        return *this;
    }
    ~Observation() { reset(); }

    void reset()
    {
        if (center_)
            center_->removeObservation(id_);
        center_ = nullptr;
    }
    bool active() const { return center_ != nullptr; }
    ObservationId id() const { return center_ ? id_ : 0; }

private:
    NotificationCenter* center_ = nullptr;
    ObservationId id_ = 0;
};

} // namespace korvo::app
