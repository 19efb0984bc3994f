/*
 * Keeps one shared entry per observation, indexed by name, by id and by observer identity, and
 * calls the matching entries on the posting thread. One mutex guards the indexes and the changing
 * state of the entries, but it is not held while a callback runs, so a callback may itself post,
 * add or remove. A post works on a snapshot of entries; the removed flag and the list of running
 * threads tie a post in progress to a removal on another thread.
 */
#include "platform/app/NotificationCenter.h"

#include <algorithm>
#include <utility>

namespace korvo::app {

// Held by the indexes and by posts in progress, so a callback stays alive while it runs even when
// its entry is removed meanwhile.
struct NotificationCenter::Entry {
    ObservationId id = 0;
    const void* observer = nullptr;
    std::string name;
    const void* object = nullptr;
    Callback callback;
    bool removed = false;
    // A thread is listed once per call in progress: a callback that posts its own name again has
    // the same id in here twice.
    std::vector<std::thread::id> running; // threads inside the callback now

    bool runningElsewhere(std::thread::id self) const
    {
        return std::any_of(running.begin(), running.end(), [&](std::thread::id t) { return t != self; });
    }
};

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::ObservationId NotificationCenter::addObserver(const void* observer, std::string_view name,
                                                                  const void* object, Callback callback)
{
    auto entry = std::make_shared<Entry>();
    entry->observer = observer;
    entry->name = std::string(name);
    entry->object = object;
    entry->callback = std::move(callback);
    std::lock_guard lock(mutex_);
    entry->id = nextId_++;
    byName_[entry->name].emplace(entry->id, entry);
    byId_.emplace(entry->id, entry);
    if (observer)
        byObserver_[observer].insert(entry->id);
    return entry->id;
}

NotificationCenter::Observation NotificationCenter::observe(std::string_view name, const void* object,
                                                            Callback callback)
{
    return Observation(*this, addObserver(nullptr, name, object, std::move(callback)));
}

void NotificationCenter::removeObservation(ObservationId id)
{
    std::unique_lock lock(mutex_);
    auto it = byId_.find(id);
    if (it == byId_.end())
        return;
    // The braces copy the pointer first, since removeEntries() erases the map element that the
    // iterator refers to.
    removeEntries({it->second}, lock);
}

void NotificationCenter::removeObserver(const void* observer)
{
    // addObserver() does not index a null observer, so those entries can only be removed by id.
    if (!observer)
        return;
    std::unique_lock lock(mutex_);
    std::vector<std::shared_ptr<Entry>> entries;
    if (const auto ids = byObserver_.find(observer); ids != byObserver_.end())
        for (const ObservationId id : ids->second)
            if (const auto it = byId_.find(id); it != byId_.end())
                entries.push_back(it->second);
    removeEntries(std::move(entries), lock);
}

// Expects the mutex to be held through lock and returns with it released. With no entries the wait
// condition holds at once.
void NotificationCenter::removeEntries(std::vector<std::shared_ptr<Entry>> entries, std::unique_lock<std::mutex>& lock)
{
    for (const auto& entry : entries) {
        // A post that has already taken its snapshot no longer looks at the indexes; this flag is
        // what makes it skip the entry.
        entry->removed = true;
        byId_.erase(entry->id);
        auto list = byName_.find(entry->name);
        if (list != byName_.end()) {
            list->second.erase(entry->id);
            if (list->second.empty())
                byName_.erase(list);
        }
        if (entry->observer)
            if (auto ids = byObserver_.find(entry->observer); ids != byObserver_.end()) {
                ids->second.erase(entry->id);
                if (ids->second.empty())
                    byObserver_.erase(ids);
            }
    }
    // Wait until no removed callback is still running on another thread.
    const auto self = std::this_thread::get_id();
    // Waiting gives up the mutex, which a finishing callback needs to take its thread off the
    // running list.
    idle_.wait(lock, [&] {
        return std::none_of(entries.begin(), entries.end(),
                            [&](const std::shared_ptr<Entry>& e) { return e->runningElsewhere(self); });
    });
    // The callbacks (and what they captured) are released outside the lock,
    // by whoever drops the last reference to the entry.
    lock.unlock();
}

void NotificationCenter::post(std::string_view name, const void* object, core::Ref<core::Dictionary> userInfo)
{
    post(Notification{std::string(name), object, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        auto list = byName_.find(notification.name);
        if (list == byName_.end())
            return;
        // An entry for sender A is picked only by a post from A; a post with a null sender reaches
        // only the entries for any sender.
        for (const auto& [id, entry] : list->second)
            if (!entry->object || entry->object == notification.object)
                targets.push_back(entry);
    }
    const auto self = std::this_thread::get_id();
    for (const auto& entry : targets) {
        {
            std::lock_guard lock(mutex_);
            if (entry->removed)
                continue;
            // Done under the same lock as the check above: a removal either comes first and the
            // call is skipped, or finds this thread listed and waits for it.
            entry->running.push_back(self);
        }
        // A destructor does this so that the thread is also taken off the list when the callback
        // throws. It erases one occurrence, leaving those of outer calls on the same thread.
        struct Leave {
            NotificationCenter& center;
            Entry& entry;
            std::thread::id self;
            ~Leave()
            {
                std::lock_guard lock(center.mutex_);
                entry.running.erase(std::find(entry.running.begin(), entry.running.end(), self));
                center.idle_.notify_all();
            }
        } leave{*this, *entry, self};
        entry->callback(notification);
    }
}

} // namespace korvo::app
