#pragma once
// Threads that keep every processor busy while they live, for the tests that
// show behaviour on a loaded machine (the machine a live set runs on is seldom
// idle). They run at the test's own priority and stop when the object goes.
//
// Threads. Made and destroyed on one thread.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace korvo::test {

class ProcessorLoad {
public:
    ProcessorLoad()
    {
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            mThreads.emplace_back([this] {
                volatile std::uint64_t x = 0;
                while (!mStop.load(std::memory_order_relaxed))
                    x = x + 1;
            });
    }
    ~ProcessorLoad()
    {
        mStop.store(true);
        for (auto& t : mThreads)
            t.join();
    }
    ProcessorLoad(const ProcessorLoad&) = delete;
    ProcessorLoad& operator=(const ProcessorLoad&) = delete;

private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

} // namespace korvo::test
