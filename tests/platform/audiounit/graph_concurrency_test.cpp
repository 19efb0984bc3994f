// Edits and removals made on the main thread while another thread renders
// continuously. Run under the thread sanitizer as well.
#include "platform/audiounit/Graph.h"
#include "platform/audiounit/RenderDomain.h"
#include "tests/support/units/TestUnits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

using namespace korvo;
using namespace korvo::au;
namespace tu = korvo::testunits;
using namespace std::chrono_literals;

namespace {

// Renders `capture` block after block until stopped, checking every block with
// `check`; the first failure is kept.
class RenderThread {
public:
    template <class Check>
    RenderThread(tu::CaptureUnit& capture, std::uint32_t frames, Check check)
        : thread_([this, &capture, frames, check] {
              while (!stop_.load()) {
                  const Status s = capture.cycle(frames);
                  std::string problem = check(s, capture);
                  if (!problem.empty() && failure_.empty())
                      failure_ = problem;
                  cycles_.fetch_add(1);
              }
          })
    {
    }
    ~RenderThread() { join(); }
    void join()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::uint64_t cycles() const { return cycles_.load(); }
    // Waits until `n` more cycles have completed.
    void waitCycles(std::uint64_t n) const
    {
        const std::uint64_t target = cycles() + n;
        while (cycles() < target)
            std::this_thread::sleep_for(50us);
    }
    const std::string& failure() const { return failure_; } // after join()

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> cycles_{0};
    std::string failure_;
    std::thread thread_;
};

void setMono(Unit& unit)
{
    for (Scope s : {Scope::input, Scope::output}) {
        std::uint32_t count = 0;
        unit.getElementCount(s, count);
        for (Element e = 0; e < count; ++e)
            ASSERT_EQ(unit.setFormat(s, e, canonicalFormat(48000, 1)), status::ok);
    }
}

class ConcurrencyTest : public ::testing::Test {
protected:
    void SetUp() override { tu::registerTestUnits(); }
};

// A summing unit is fed by a pair of DC generators (i, 1000 i); every edit
// replaces the pair (two disconnections, two connections, two removals) and
// sometimes splices a unity gain in or out before the head. A render that saw
// half an edit would produce a sum that is not a multiple of 1001, or fail.
TEST_F(ConcurrencyTest, GraphEditedWhileRenderingNeverRendersAHalfAppliedEdit)
{
    Graph graph;
    NodeID sum = 0, out = 0;
    ASSERT_EQ(graph.addNode(tu::sideChain, &sum), status::ok);
    ASSERT_EQ(graph.addNode(tu::capture, &out), status::ok);
    setMono(*graph.unit(sum));
    setMono(*graph.unit(out));

    auto addDC = [&](float level) {
        NodeID n = 0;
        EXPECT_EQ(graph.addNode(tu::dc, &n), status::ok);
        Unit* u = graph.unit(n);
        setMono(*u);
        u->setParameter(tu::param::level, Scope::global, 0, level);
        EXPECT_EQ(u->initialize(), status::ok);
        return n;
    };

    NodeID a = addDC(1), b = addDC(1000);
    ASSERT_EQ(graph.connectNodeInput(a, 0, sum, 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(b, 0, sum, 1), status::ok);
    ASSERT_EQ(graph.connectNodeInput(sum, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    ASSERT_EQ(graph.start(), status::ok);

    std::atomic<int> highest{1};
    RenderThread renderer(*static_cast<tu::CaptureUnit*>(graph.unit(out)), 32,
                          [&](Status s, tu::CaptureUnit& c) -> std::string {
                              if (s != status::ok)
                                  return "render failed: " + std::to_string(s);
                              const float v = c.channel(0)[0];
                              for (float x : c.channel(0))
                                  if (x != v)
                                      return "a block mixes plans";
                              const float pair = v / 1001.0f;
                              if (pair != std::floor(pair) || pair < 1 || pair > float(highest.load()))
                                  return "half-applied edit: " + std::to_string(v);
                              return {};
                          });

    NodeID gain = 0; // spliced between the sum and the head when not 0
    const int iterations = 3000;
    for (int i = 2; i <= iterations; ++i) {
        highest = i;
        const NodeID na = addDC(float(i)), nb = addDC(1000.0f * float(i));
        ASSERT_EQ(graph.disconnectNodeInput(sum, 0), status::ok);
        ASSERT_EQ(graph.disconnectNodeInput(sum, 1), status::ok);
        ASSERT_EQ(graph.connectNodeInput(na, 0, sum, 0), status::ok);
        ASSERT_EQ(graph.connectNodeInput(nb, 0, sum, 1), status::ok);
        if (i % 3 == 0) {
            if (gain) {
                ASSERT_EQ(graph.removeNode(gain), status::ok); // takes both of its connections
                gain = 0;
                ASSERT_EQ(graph.connectNodeInput(sum, 0, out, 0), status::ok);
            } else {
                ASSERT_EQ(graph.addNode(tu::gain, &gain), status::ok);
                setMono(*graph.unit(gain));
                ASSERT_EQ(graph.unit(gain)->initialize(), status::ok);
                ASSERT_EQ(graph.disconnectNodeInput(out, 0), status::ok);
                ASSERT_EQ(graph.connectNodeInput(sum, 0, gain, 0), status::ok);
                ASSERT_EQ(graph.connectNodeInput(gain, 0, out, 0), status::ok);
            }
        }
        if (i % 2 == 0) {
            ASSERT_EQ(graph.removeNode(a), status::ok);
            ASSERT_EQ(graph.removeNode(b), status::ok);
            ASSERT_EQ(graph.update(i % 4 == 0), status::ok);
        } else {
            ASSERT_EQ(graph.update(false), status::ok);
            ASSERT_EQ(graph.removeNode(a), status::ok);
            ASSERT_EQ(graph.removeNode(b), status::ok);
            ASSERT_EQ(graph.update(true), status::ok);
        }
        a = na;
        b = nb;
        if (i % 500 == 0)
            renderer.waitCycles(2); // make sure the renderer keeps up
    }
    renderer.waitCycles(3);
    renderer.join();
    EXPECT_EQ(renderer.failure(), "");
    EXPECT_GT(renderer.cycles(), 100u);
    EXPECT_EQ(graph.nodeCount(), gain ? 5u : 4u);
    auto* capture = static_cast<tu::CaptureUnit*>(graph.unit(out));
    ASSERT_EQ(capture->cycle(8), status::ok);
    EXPECT_EQ(capture->channel(0)[0], 1001.0f * iterations);
}

struct NotifyProbe {
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
};

Status slowNotify(void* refCon, RenderFlags* flags, const TimeStamp*, Element, std::uint32_t, BufferList*)
{
    auto* p = static_cast<NotifyProbe*>(refCon);
    if (*flags & renderFlags::postRender) {
        p->inside = true;
        std::this_thread::sleep_for(2ms);
        p->calls.fetch_add(1);
        p->inside = false;
    }
    return status::ok;
}

TEST_F(ConcurrencyTest, RemovingARenderNotificationWaitsUntilItCanNoLongerRun)
{
    Graph graph;
    NodeID dc = 0, out = 0;
    ASSERT_EQ(graph.addNode(tu::dc, &dc), status::ok);
    ASSERT_EQ(graph.addNode(tu::capture, &out), status::ok);
    ASSERT_EQ(graph.connectNodeInput(dc, 0, out, 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    Unit* head = graph.unit(out);

    for (int round = 0; round < 5; ++round) {
        auto probe = std::make_unique<NotifyProbe>();
        ASSERT_EQ(head->addRenderNotify(&slowNotify, probe.get()), status::ok);
        RenderThread renderer(*static_cast<tu::CaptureUnit*>(head), 16,
                              [](Status s, tu::CaptureUnit&) { return s == status::ok ? "" : "render failed"; });
        while (!probe->inside.load())
            std::this_thread::sleep_for(100us);
        ASSERT_EQ(head->removeRenderNotify(&slowNotify, probe.get()), status::ok);
        EXPECT_FALSE(probe->inside.load());
        const int calls = probe->calls.load();
        renderer.waitCycles(3);
        EXPECT_EQ(probe->calls.load(), calls);
        renderer.join();
        EXPECT_EQ(renderer.failure(), "");
        probe.reset(); // what the notification used can go now
    }
    EXPECT_EQ(head->removeRenderNotify(&slowNotify, nullptr), status::badArgument);
}

struct CallbackProbe {
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
};

Status slowSource(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t frames, BufferList* data)
{
    auto* p = static_cast<CallbackProbe*>(refCon);
    p->inside = true;
    for (std::uint32_t c = 0; c < data->count; ++c)
        std::fill_n(data->channel(c), frames, 0.25f);
    std::this_thread::sleep_for(1ms);
    p->calls.fetch_add(1);
    p->inside = false;
    return status::ok;
}

TEST_F(ConcurrencyTest, RemovingARenderCallbackWaitsUntilItCanNoLongerRun)
{
    std::unique_ptr<Unit> unit;
    ASSERT_EQ(Registry::shared().open(tu::capture, unit), status::ok);
    auto* capture = static_cast<tu::CaptureUnit*>(unit.get());
    ASSERT_EQ(capture->initialize(), status::ok);
    CallbackProbe probe;
    ASSERT_EQ(capture->setRenderCallback(0, {&slowSource, &probe}), status::ok);

    // The renderer notes whether the removal had returned before each cycle began:
    // such a cycle must find no callback.
    std::atomic<bool> removed{false}, stop{false};
    std::atomic<int> cyclesAfter{0};
    std::string failure;
    std::thread renderer([&] {
        while (!stop.load()) {
            const bool after = removed.load();
            const Status s = capture->cycle(16);
            if (after) {
                cyclesAfter.fetch_add(1);
                if (s != status::noConnection && failure.empty())
                    failure = "the removed callback still ran";
            } else if (s == status::ok ? capture->channel(0)[0] != 0.25f : s != status::noConnection) {
                if (failure.empty())
                    failure = "wrong output";
            }
        }
    });
    while (probe.calls.load() < 3)
        std::this_thread::sleep_for(100us);
    ASSERT_EQ(capture->setRenderCallback(0, {}), status::ok);
    EXPECT_FALSE(probe.inside.load());
    removed = true;
    const int calls = probe.calls.load();
    while (cyclesAfter.load() < 3)
        std::this_thread::sleep_for(100us);
    stop = true;
    renderer.join();
    EXPECT_EQ(probe.calls.load(), calls);
    EXPECT_EQ(failure, "");
}

TEST_F(ConcurrencyTest, MIDIFromSeveralThreadsArrivesWholeAndInOrderPerSender)
{
    std::unique_ptr<Unit> unit;
    ASSERT_EQ(Registry::shared().open(tu::instrument, unit), status::ok);
    auto* inst = static_cast<tu::InstrumentUnit*>(unit.get());
    ASSERT_EQ(inst->initialize(), status::ok);

    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        std::vector<std::vector<float>> out;
        double t = 0;
        while (!stop.load()) {
            tu::renderToVectors(*inst, 0, 2, 32, t, out);
            t += 32;
        }
    });
    constexpr int senders = 3, perSender = 60;
    std::vector<std::thread> threads;
    for (int s = 0; s < senders; ++s)
        threads.emplace_back([&, s] {
            for (int k = 0; k < perSender; ++k) {
                while (inst->midiEvent(0xB0 | std::uint32_t(s), std::uint32_t(k), 1, 0) != status::ok)
                    std::this_thread::yield();
                if (k % 20 == 0) {
                    const std::vector<std::uint8_t> sysex{0xF0, 0x7E, 0x7F, 0xF7};
                    while (inst->sysEx(sysex) != status::ok) // a full queue refuses; try again
                        std::this_thread::yield();
                }
            }
        });
    for (auto& t : threads)
        t.join();
    const std::uint32_t cycles = inst->cycles();
    while (inst->cycles() < cycles + 3)
        std::this_thread::sleep_for(100us);
    stop = true;
    renderer.join();

    const auto log = inst->delivered();
    ASSERT_EQ(log.size(), std::size_t(senders * perSender));
    int next[senders] = {};
    for (const auto& e : log) {
        const int s = e.status & 0x0F;
        EXPECT_EQ(e.data1, next[s]++) << "sender " << s;
    }
    EXPECT_EQ(inst->sysExCount(), std::uint32_t(senders * perSender / 20));
}

} // namespace
