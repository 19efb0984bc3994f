/*
 * Builds one dictionary, then lets four threads retain, read and round-trip it through XML at
 * once. Workers log their failures, and the main thread judges the captured lines after joining
 * them.
 */
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace korvo::core;

// Immutable values are shared between threads: reference counts stay exact under
// concurrent retain and release, and reads need no lock.
TEST(ValueConcurrency, SharedValuesAcrossThreads)
{
    Ref<MutableDictionary> built = MutableDictionary::create();
    built->set("name", String::create("shared"));
    built->set("gain", Number::fromFloat32(0.5f));
    Ref<Dictionary> shared = built->copy();
    // Dropping the mutable original also drops its references to the values, without which the
    // final count of the name would be 2.
    built = nullptr;

    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 2000; ++i) {
                Ref<Dictionary> mine = shared;
                Ref<String> name = Ref<String>::retain(mine->get<String>("name"));
                if (name->utf8() != "shared" || mine->get<Number>("gain")->float32() != 0.5f)
                    systemLog("bad read in thread %d", t);
            }
            const std::string xml = writeXmlPropertyList(*shared);
            if (!readXmlPropertyList(xml))
                systemLog("bad round trip in thread %d", t);
            systemLog("done %d", t);
        });
    }
    for (auto& th : threads)
        th.join();
    // Back at one means that no retain or release was lost across the 8000 loop passes.
    EXPECT_EQ(shared->retainCount(), 1u);
    EXPECT_EQ(shared->get("name")->retainCount(), 1u);
    // Four lines are the four "done" messages; a failure would add more.
    EXPECT_EQ(capture.lines().size(), 4u);
    EXPECT_FALSE(capture.contains("bad"));
}
