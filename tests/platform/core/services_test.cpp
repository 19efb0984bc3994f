/*
 * Exercises the clock, the log and the assertion handler, which later tests build on in that
 * order. Clock ticks are checked against the system clock, log messages are read back through a
 * capture or from stderr, and failed assertions must reach both the log and the installed handler.
 * The log sink and the assertion handler are shared by the whole process, so each replacement here
 * is scoped or put back by hand.
 */
#include "platform/core/Assert.h"
#include "platform/core/HostTime.h"
#include "platform/core/Log.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace korvo::core;

TEST(HostTime, MonotonicNanosecondTicks)
{
    // A timebase of 1/1 makes one tick one nanosecond, so both conversions return their input
    // unchanged.
    static_assert(hostTimebase().numerator == 1 && hostTimebase().denominator == 1);
    static_assert(hostTimeToNanos(123) == 123 && nanosToHostTime(456) == 456);
    static_assert(secondsToHostTime(1.5) == 1'500'000'000);
    // Out-of-range seconds clamp instead of wrapping: negatives give 0, and 1e30 s would need 1e39
    // ticks, far above the 64-bit limit of about 1.8e19.
    static_assert(secondsToHostTime(-1) == 0);
    static_assert(secondsToHostTime(1e30) == UINT64_MAX);
    EXPECT_EQ(hostTimeToSeconds(2'500'000'000), 2.5);

    // Ticks follow CLOCK_MONOTONIC and never go back.
    timespec before{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    std::uint64_t last = hostTime();
    for (int i = 0; i < 10000; ++i) {
        const std::uint64_t now = hostTime();
        ASSERT_GE(now, last);
        last = now;
    }
    timespec after{};
    clock_gettime(CLOCK_MONOTONIC, &after);
    const auto ns = [](const timespec& t) { return std::uint64_t(t.tv_sec) * 1'000'000'000 + std::uint64_t(t.tv_nsec); };
    // The last tick must lie between the two direct readings, which a clock with another starting
    // point would fail.
    EXPECT_GE(last, ns(before));
    EXPECT_LE(last, ns(after));
    EXPECT_GE(hostTimeInNanos(), last);
}

TEST(SystemLog, WritesTheCallersExactText)
{
    LogCapture capture;
    systemLog("Error adding Send: %ld", -10851L);
    systemLog("%s", std::string(2000, 'x').c_str()); // longer than any inline buffer
    // This call does no formatting, so the %d and the trailing newline must come back untouched.
    systemLogText("verbatim %d\n");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Error adding Send: -10851");
    EXPECT_EQ(lines[1], std::string(2000, 'x'));
    EXPECT_EQ(lines[2], "verbatim %d\n");
    EXPECT_TRUE(capture.contains("-10851"));
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());

    // Sinks nest: the inner capture takes the messages while it lives.
    {
        LogCapture inner;
        systemLog("inner");
        EXPECT_TRUE(inner.contains("inner"));
    }
    systemLog("outer");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"outer"});
    EXPECT_FALSE(capture.contains("inner"));
}

TEST(SystemLog, StderrByDefault)
{
    // The call hands back the sink it replaces, which must be set again below or later tests would
    // log to stderr.
    LogSink previous = setLogSink({}); // back to stderr for this test
    testing::internal::CaptureStderr();
    systemLog("Error reading session from file: %ld", 7L);
    // The first message gains a newline on stderr, while this one already ends in one and must not
    // get a second.
    systemLog("with newline\n");
    const std::string err = testing::internal::GetCapturedStderr();
    setLogSink(std::move(previous));
    EXPECT_EQ(err, "Error reading session from file: 7\nwith newline\n");
}

TEST(AssertionHandler, ReportsThroughTheLogAndTheHandler)
{
    LogCapture capture;
    struct Report {
        std::string message, file;
        int line;
    };
    std::vector<Report> reports;
    {
        ScopedAssertionHandler scoped([&](std::string_view m, std::string_view f, int l) {
            reports.push_back({std::string(m), std::string(f), l});
        });
        assertionFailed("Label and channel arrays must have same number of elements", "Sources/Document/DocumentData",
                        42);
        KORVO_ASSERT(1 + 1 == 2, "never reported");
        // The macro reports its own line, so the assertion has to stay directly below this one.
        const int line = __LINE__ + 1;
        // The direct call above already filled the vector, so this condition fails and adds the
        // second report.
        KORVO_ASSERT(reports.empty(), "reports pending");
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0].message, "Label and channel arrays must have same number of elements");
        EXPECT_EQ(reports[0].file, "Sources/Document/DocumentData");
        EXPECT_EQ(reports[0].line, 42);
        EXPECT_EQ(reports[1].message, "reports pending");
        EXPECT_NE(reports[1].file.find("services_test.cpp"), std::string::npos);
        EXPECT_EQ(reports[1].line, line);
    }
    EXPECT_EQ(capture.lines().at(0),
              "Assertion failed: Label and channel arrays must have same number of elements "
              "(Sources/Document/DocumentData:42)");

    // The default handler reports and goes on in release builds, and stops in debug builds.
#ifdef NDEBUG
    assertionFailed("release check", "file.cpp", 7);
    EXPECT_TRUE(capture.contains("Assertion failed: release check (file.cpp:7)"));
#else
    // The death check runs the call in a child process, and the empty pattern accepts whatever it
    // prints.
    EXPECT_DEATH(assertionFailed("debug check", "file.cpp", 7), "");
#endif
}
