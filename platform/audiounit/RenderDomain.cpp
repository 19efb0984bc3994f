#include "platform/audiounit/RenderDomain.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Two reader counters and an index that says which one new readers use. A grace
// period flips the index, waits for the counter readers left behind to drain,
// flips back and waits for the other one: every section that was open when the
// period began has then ended. Waiting is done by polling, so the writer side
// never blocks a reader and readers never wait at all.

namespace korvo::au {
namespace {

struct alignas(64) Counter {
    std::atomic<std::int64_t> value{0};
};

struct Domain {
    std::atomic<unsigned> index{0};
    Counter counts[2];

    std::mutex mutex; // writer side
    std::vector<std::function<void()>> pending; // retired, waiting for a grace period to start
    std::vector<std::function<void()>> waiting; // retired before the grace period in progress
    int phase = 0;      // 0 idle, 1 draining counts[from], 2 draining counts[1 - from]
    unsigned from = 0;
    std::uint64_t retired = 0; // items retired so far
    std::uint64_t freed = 0;   // items whose grace period ended (in retire order)
    std::uint64_t waitingEnd = 0; // ticket of the last item in `waiting`
};

// Never destroyed: objects retired late in the process stay reachable, and a
// render thread that outlives static destruction still finds its counters.
Domain& domain()
{
    static Domain* d = new Domain;
    return *d;
}

// Advances the grace-period machine as far as it can without waiting. Under the
// mutex; moves the deleters that became safe into `out`.
void advance(Domain& d, std::vector<std::function<void()>>& out)
{
    for (;;) {
        if (d.phase == 0) {
            if (d.pending.empty())
                return;
            d.waiting = std::move(d.pending);
            d.pending.clear();
            d.waitingEnd = d.retired;
            d.from = d.index.load(std::memory_order_seq_cst);
            d.index.store(1 - d.from, std::memory_order_seq_cst);
            d.phase = 1;
        }
        if (d.phase == 1) {
            if (d.counts[d.from].value.load(std::memory_order_seq_cst) != 0)
                return;
            d.index.store(d.from, std::memory_order_seq_cst);
            d.phase = 2;
        }
        if (d.phase == 2) {
            if (d.counts[1 - d.from].value.load(std::memory_order_seq_cst) != 0)
                return;
            for (auto& f : d.waiting)
                out.push_back(std::move(f));
            d.waiting.clear();
            d.freed = d.waitingEnd;
            d.phase = 0;
        }
    }
}

std::uint64_t step(Domain& d)
{
    std::vector<std::function<void()>> ready;
    std::uint64_t freed;
    {
        std::lock_guard lock(d.mutex);
        advance(d, ready);
        freed = d.freed;
    }
    for (auto& f : ready)
        f(); // outside the mutex: a deleter may retire more
    return freed;
}

} // namespace

unsigned RenderDomain::enter() noexcept
{
    Domain& d = domain();
    const unsigned slot = d.index.load(std::memory_order_seq_cst);
    d.counts[slot].value.fetch_add(1, std::memory_order_seq_cst);
    return slot;
}

void RenderDomain::leave(unsigned slot) noexcept
{
    domain().counts[slot].value.fetch_sub(1, std::memory_order_seq_cst);
}

void RenderDomain::retire(std::function<void()> deleter)
{
    if (!deleter)
        return;
    Domain& d = domain();
    std::lock_guard lock(d.mutex);
    d.pending.push_back(std::move(deleter));
    ++d.retired;
}

bool RenderDomain::synchronize()
{
    Domain& d = domain();
    if (inSection()) {
        poll();
        return false;
    }
    std::uint64_t ticket;
    {
        std::lock_guard lock(d.mutex);
        d.pending.push_back([] {}); // forces a grace period even when nothing was retired
        ticket = ++d.retired;
    }
    for (int spins = 0; step(d) < ticket; ++spins) {
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

void RenderDomain::poll()
{
    // Never free on a render path: what is due waits for the next call from
    // another thread.
    if (inSection())
        return;
    step(domain());
}

} // namespace korvo::au
