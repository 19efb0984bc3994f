#pragma once
// Safe reclamation of data the render path reads without a lock.
//
// Render-path code brackets its reads with a RenderDomain::Section. Other threads
// replace a shared object by publishing a new one with an atomic store and
// handing the old one to retire(); the old one is destroyed on a non-render
// thread once every render section that might still see it has ended.
//
//   // render thread
//   RenderDomain::Section section;                 // cheap: two atomic adds
//   const State* s = state_.load(std::memory_order_acquire);
//   ... use *s until the section ends ...
//
//   // main thread
//   auto* old = state_.exchange(fresh, std::memory_order_acq_rel);
//   RenderDomain::retire(old);                      // deleted later
//   RenderDomain::synchronize();                    // optional: wait until it is gone
//
// Unit::render opens a section around every render, so data a unit reads during
// its render may be replaced this way. Sections nest. synchronize() waits for
// sections already open when it is called (a render in progress: at most one
// cycle) and then destroys everything retired before it; called from inside a
// section (a render notification, a render callback) it cannot wait for itself,
// answers false and leaves the objects for a later call. poll() makes the same
// progress without waiting.

#include <functional>
#include <memory>

namespace korvo::au {

class RenderDomain {
public:
    // Inline: a render opens one per unit it renders, and only the outermost
    // touches the shared counters.
    class Section {
    public:
        Section() noexcept : outer_(depth_++ == 0)
        {
            if (outer_)
                slot_ = enter();
        }
        ~Section()
        {
            --depth_;
            if (outer_)
                leave(slot_);
        }
        Section(const Section&) = delete;
        Section& operator=(const Section&) = delete;

    private:
        unsigned slot_ = 0;
        bool outer_;
    };

    // True when the calling thread is inside a section.
    static bool inSection() noexcept { return depth_ > 0; }

    // Destroys `deleter`'s object later, on a non-render thread, once no render
    // section that began before this call is still open.
    static void retire(std::function<void()> deleter);
    template <class T>
    static void retire(T* object)
    {
        if (object)
            retire(std::function<void()>([object] { delete object; }));
    }

    // Waits until every section open at the time of the call has ended, then
    // destroys what was retired before the call. False (and nothing waited for)
    // when called from inside a section.
    static bool synchronize();

    // Non-blocking progress: destroys what is already safe to destroy.
    static void poll();

private:
    static unsigned enter() noexcept;
    static void leave(unsigned slot) noexcept;
    static inline thread_local unsigned depth_ = 0; // sections open on this thread
};

} // namespace korvo::au
