/*
 * Delivers change notices to registered callbacks on one background thread, so that whoever posts
 * a notice does not run the listeners itself. A post sets a bit in its set and wakes the thread,
 * which then makes a round over the sets still alive and calls the listeners of the keys whose
 * bits were set. Sets are attached weakly and drop out once their owners release them. Rounds are
 * counted, which lets flush() wait for one that began after it was called.
 */
#include "platform/audiodevice/Notifier.h"

#include <algorithm>
#include <condition_variable>

namespace korvo::device::detail {

// Shared by the Notifier and its thread, each holding a reference, so a detached thread can still
// finish its loop after the Notifier is gone.
struct Notifier::State {
    std::atomic<std::uint32_t> generation{0};
    std::atomic<bool> stop{false};
    std::atomic<std::thread::id> threadId{};

    std::mutex setsMutex;
    std::vector<std::weak_ptr<ListenerSet>> sets;

    std::mutex roundMutex;
    std::condition_variable roundDone;
    std::uint64_t startedRounds = 0;
    std::uint64_t completedRounds = 0;
};

Notifier::Notifier() : state_(std::make_shared<State>())
{
    thread_ = std::thread(&Notifier::run, state_);
}

Notifier::~Notifier()
{
    // stop must be set before the wake: a thread roused by the new generation then finds it and
    // leaves the loop.
    state_->stop.store(true, std::memory_order_release);
    wake();
    if (onNotifierThread())
        thread_.detach(); // the last owner let go from inside a listener; the thread ends by itself
    else
        thread_.join();
}

bool Notifier::onNotifierThread() const
{
    return state_->threadId.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void Notifier::wake() noexcept
{
    state_->generation.fetch_add(1, std::memory_order_acq_rel);
    state_->generation.notify_one();
}

void Notifier::attach(const std::shared_ptr<ListenerSet>& set)
{
    std::lock_guard lock(state_->setsMutex);
    state_->sets.push_back(set);
}

void Notifier::flush()
{
    // A listener that waited here would wait for the round it is itself part of.
    if (onNotifierThread())
        return;
    std::unique_lock lock(state_->roundMutex);
    // A round already under way may have passed the set in question, so only the next one counts:
    // with round 5 running, startedRounds is 5 and the wait is for 6.
    const std::uint64_t target = state_->startedRounds + 1;
    lock.unlock();
    wake();
    lock.lock();
    state_->roundDone.wait(lock, [&] {
        return state_->completedRounds >= target || state_->stop.load(std::memory_order_acquire);
    });
}

void Notifier::run(std::shared_ptr<State> state)
{
    state->threadId.store(std::this_thread::get_id(), std::memory_order_release);
    std::vector<std::shared_ptr<ListenerSet>> live;
    for (;;) {
        // Read before any work, so that a wake during the round is not lost: if seen is 7 and a
        // post makes it 8, the wait at the end returns at once.
        const std::uint32_t seen = state->generation.load(std::memory_order_acquire);
        if (state->stop.load(std::memory_order_acquire))
            break;
        std::uint64_t round;
        {
            std::lock_guard lock(state->roundMutex);
            round = ++state->startedRounds;
        }
        {
            std::lock_guard lock(state->setsMutex);
            live.clear();
            // The strong references taken here keep the sets alive through delivery, which runs
            // without setsMutex, so a listener may attach a new set.
            std::erase_if(state->sets, [&](const std::weak_ptr<ListenerSet>& weak) {
                auto set = weak.lock();
                if (!set)
                    return true;
                live.push_back(std::move(set));
                return false;
            });
        }
        for (auto& set : live)
            set->deliverPending();
        live.clear(); // a set may die here, on this thread
        {
            std::lock_guard lock(state->roundMutex);
            state->completedRounds = round;
        }
        state->roundDone.notify_all();
        state->generation.wait(seen, std::memory_order_acquire);
    }
    {
        std::lock_guard lock(state->roundMutex);
        state->completedRounds = state->startedRounds;
    }
    state->roundDone.notify_all();
}

// ---------------------------------------------------------------------------

ListenerSet::ListenerSet(std::shared_ptr<Notifier> notifier, std::vector<std::uint32_t> keys)
    : notifier_(std::move(notifier)), keys_(std::move(keys))
{
    // pending_ has one bit per key, 64 in all; later keys are dropped, and add() then refuses them
    // with 0.
    if (keys_.size() > 64)
        keys_.resize(64);
}

ListenerSet::~ListenerSet() = default;

bool ListenerSet::knows(std::uint32_t key) const
{
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

std::uint64_t ListenerSet::add(std::uint32_t key, Callback callback)
{
    if (!knows(key) || !callback)
        return 0;
    auto entry = std::make_shared<Entry>();
    entry->key = key;
    entry->callback = std::move(callback);
    std::lock_guard lock(listMutex_);
    entry->id = nextId_++;
    entries_.push_back(entry);
    return entry->id;
}

bool ListenerSet::remove(std::uint64_t id)
{
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(listMutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->id == id; });
        if (it == entries_.end())
            return false;
        entry = std::move(*it);
        entries_.erase(it);
    }
    // A round may already have copied this entry to its targets, and the flag makes it skip the
    // call. Off the notifier thread, the callback is neither running nor able to start once
    // remove() returns, so the caller must not hold a lock that a running listener needs.
    entry->removed.store(true, std::memory_order_release);
    if (!notifier_->onNotifierThread()) {
        // Wait out a call of this set's listeners that may be running now.
        std::lock_guard wait(callMutex_);
    }
    return true;
}

void ListenerSet::clear()
{
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard lock(listMutex_);
        entries.swap(entries_);
    }
    for (auto& e : entries)
        e->removed.store(true, std::memory_order_release);
    pending_.store(0, std::memory_order_release);
    if (!notifier_->onNotifierThread()) {
        std::lock_guard wait(callMutex_);
    }
}

void ListenerSet::post(std::uint32_t key) noexcept
{
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            // Posts of the same key before delivery merge into one call: index 3 sets bit value 8,
            // and a second post leaves it at 8.
            pending_.fetch_or(std::uint64_t(1) << i, std::memory_order_acq_rel);
            notifier_->wake();
            return;
        }
    }
}

void ListenerSet::deliverPending()
{
    const std::uint64_t bits = pending_.exchange(0, std::memory_order_acq_rel);
    if (!bits)
        return;
    std::vector<std::shared_ptr<Entry>> targets;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (!(bits & (std::uint64_t(1) << i)))
            continue;
        targets.clear();
        {
            // Copied under the lock and called after it is released, so listeners may add or
            // remove entries.
            std::lock_guard lock(listMutex_);
            for (const auto& e : entries_)
                if (e->key == keys_[i])
                    targets.push_back(e);
        }
        for (const auto& e : targets) {
            std::lock_guard call(callMutex_);
            if (e->removed.load(std::memory_order_acquire))
                continue;
            try {
                e->callback(keys_[i]);
            } catch (...) {
                // A failing listener must not end delivery for the others.
            }
        }
    }
}

std::shared_ptr<ListenerSet> makeListenerSet(const std::shared_ptr<Notifier>& notifier,
                                             std::vector<std::uint32_t> keys)
{
    auto set = std::make_shared<ListenerSet>(notifier, std::move(keys));
    notifier->attach(set);
    return set;
}

} // namespace korvo::device::detail
