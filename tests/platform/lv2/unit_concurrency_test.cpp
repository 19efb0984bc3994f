// Hosted plug-ins rendering on one thread while other threads change
// parameters, send MIDI, save and restore state, load presets and reset.
#include "Lv2TestSupport.h"

#include "platform/audiounit/Graph.h"
#include "platform/core/Value.h"

#include <atomic>
#include <thread>

namespace korvo::lv2::test {
namespace {

// Renders `cycles` blocks on a thread of its own; counts failures and
// non-finite samples.
class RenderThread {
public:
    // The feed holds 1 << 20 frames, while 1500 cycles of 128 use 192000. The thread starts in the
    // body and not in the initializer list, because done_, rendered_ and bad_ are declared after
    // thread_ and would not be initialized yet.
    RenderThread(Unit& unit, std::uint32_t cycles)
        : feed_(Signal(2, std::vector<float>(1 << 20, 0.1f)))
    {
        std::uint32_t inputs = 0;
        unit.getElementCount(Scope::input, inputs);
        // Instruments without an audio input get no feed.
        if (inputs > 0)
            feed_.attach(unit, 0);
        thread_ = std::thread([this, &unit, cycles] {
            // Lives across the cycles, so that successive blocks share one running time.
            double time = 0;
            for (std::uint32_t i = 0; i < cycles; ++i) {
                const Signal out = render(unit, 128, 128, {}, &time);
                for (const auto& channel : out)
                    for (float s : channel)
                        if (!std::isfinite(s))
                            ++bad_;
                // Counted after the block is complete, so a reader that sees the number change
                // knows that a whole render call has ended.
                rendered_.fetch_add(1, std::memory_order_release);
            }
            done_.store(true, std::memory_order_release);
        });
    }
    // Destroying a joinable std::thread ends the program, so a test left early by a failed ASSERT
    // still waits here for the remaining cycles.
    ~RenderThread() { join(); }
    void join()
    {
        // Lets the destructor call this again after a test has already joined.
        if (thread_.joinable())
            thread_.join();
    }
    bool done() const { return done_.load(std::memory_order_acquire); }
    std::uint32_t rendered() const { return rendered_.load(std::memory_order_acquire); }
    int bad() const { return bad_; }

private:
    Feed feed_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<std::uint32_t> rendered_{0};
    // A plain int, written by the render thread alone; read it through bad() only after join().
    int bad_ = 0;
};

TEST(LV2UnitConcurrency, EffectKeepsRenderingWhileItIsEdited)
{
    auto delay = openPlugin(mdaDelay);
    ASSERT_EQ(delay->initialize(), status::ok);
    // Declared after the unit, so it is destroyed, and its thread joined, before the unit goes
    // away.
    RenderThread renderer(*delay, 1500);
    // Edits run for as long as the rendering does, so their number varies from run to run.
    for (int i = 0; !renderer.done(); ++i) {
        // Goes through parameters 0 to 5 with values from 0.0 to 0.9.
        delay->setParameter(ParameterID(i % 6), Scope::global, 0, float(i % 10) / 10.0f);
        core::Ref<core::Value> info;
        ASSERT_EQ(delay->getClassInfo(info), status::ok);
        // Puts back the state just read: the point is the restore itself happening beside a
        // render.
        ASSERT_EQ(delay->setClassInfo(*info), status::ok);
        if (i % 7 == 0) {
            ASSERT_EQ(delay->reset(), status::ok);
        }
        // Off on even rounds and on on odd ones.
        ASSERT_EQ(delay->set(property::bypassEffect, Scope::global, 0, std::uint32_t(i % 2)), status::ok);
    }
    renderer.join();
    EXPECT_EQ(renderer.bad(), 0);
}

// Pulls its one input as a mixer does, running the chain behind it flat where
// it can.
class FlatPuller final : public UnitBase {
public:
    FlatPuller() : UnitBase({componentType::mixer, fourcc("flpl"), 0}, 1, 1) {}

protected:
    Status process(RenderContext& ctx) override
    {
        // The chain and the feed are looked up again only when one of the two ids has changed;
        // otherwise the cached ones are used.
        if (ctx.planId() != plan_ || ctx.stateId() != state_) {
            ctx.inputChain(0, chain_);
            if (!ctx.inputFeed(0, feed_))
                return status::invalidElement;
            // Stored only once the feed has been found, so after a failure the next cycle looks it
            // up again.
            plan_ = ctx.planId();
            state_ = ctx.stateId();
        }
        const BufferList* in = nullptr;
        bool stable = false;
        if (Status s = ctx.pullInputFlat(feed_, chain_, in, stable); s != status::ok)
            return s;
        // The pulled samples lie in buffers reached through in, so they are copied to this unit's
        // own output.
        for (std::uint32_t c = 0; c < ctx.output.count; ++c)
            std::copy_n(in->channel(c), ctx.frames, ctx.output.channel(c));
        return status::ok;
    }

private:
    RenderContext::InputChain chain_;
    RenderContext::InputFeed feed_;
    std::uint64_t plan_ = 0;
    std::uint64_t state_ = 0;
};

Status countCall(void* refCon, RenderFlags*, const TimeStamp*, Element, std::uint32_t, BufferList*)
{
    // Relaxed is enough for a bare count that orders no other data.
    static_cast<std::atomic<int>*>(refCon)->fetch_add(1, std::memory_order_relaxed);
    return status::ok;
}

// A chain of plug-ins run flat behind a mixer while another thread edits them:
// values, state restored (the plug-in taken away for the moment), reset,
// bypass, render notifications added and removed.
TEST(LV2UnitConcurrency, AChainRunFlatKeepsRenderingWhileItsUnitsAreEdited)
{
    // The delay is fed by a render callback.
    Feed feed(Signal(2, std::vector<float>(1 << 20, 0.1f)));
    // Declared after feed, so the graph and its units are destroyed before the samples they may
    // read.
    au::Graph graph;
    NodeID nodes[3] = {};
    ASSERT_EQ(graph.addNode(openPlugin(mdaDelay), &nodes[0]), status::ok);
    ASSERT_EQ(graph.addNode(openPlugin("http://drobilla.net/plugins/mda/Overdrive"), &nodes[1]), status::ok);
    ASSERT_EQ(graph.addNode(std::make_unique<FlatPuller>(), &nodes[2]), status::ok);
    ASSERT_EQ(graph.connectNodeInput(nodes[0], 0, nodes[1], 0), status::ok);
    ASSERT_EQ(graph.connectNodeInput(nodes[1], 0, nodes[2], 0), status::ok);
    ASSERT_EQ(graph.initialize(), status::ok);
    feed.attach(*graph.unit(nodes[0]), 0);
    Unit* overdrive = graph.unit(nodes[1]);
    // Outlives the render thread, which may still be inside countCall with this address.
    std::atomic<int> notified{0};
    {
        RenderThread renderer(*graph.unit(nodes[2]), 1500);
        // One edit a cycle, and cycles between with only a value changed: the
        // render finds the chain as it can run flat, or in the middle of an edit.
        for (int i = 0; !renderer.done(); ++i) {
            const std::uint32_t seen = renderer.rendered();
            // Waits for at least one more finished block. The done() test is needed because the
            // count stops changing after the last cycle, and the loop would then never end.
            while (!renderer.done() && renderer.rendered() == seen)
                std::this_thread::yield();
            overdrive->setParameter(ParameterID(i % 3), Scope::global, 0, float(i % 10) / 10.0f);
            // Rounds 0, 2 and 4 of each eight change only the value above. Bypass goes on in round
            // 5 and off in 6, so the blocks between the two see it on.
            switch (i % 8) {
            case 1: {
                core::Ref<core::Value> info;
                ASSERT_EQ(overdrive->getClassInfo(info), status::ok);
                ASSERT_EQ(overdrive->setClassInfo(*info), status::ok);
                break;
            }
            case 3: ASSERT_EQ(overdrive->reset(), status::ok); break;
            case 5: ASSERT_EQ(overdrive->set(property::bypassEffect, Scope::global, 0, 1u), status::ok); break;
            case 6: ASSERT_EQ(overdrive->set(property::bypassEffect, Scope::global, 0, 0u), status::ok); break;
            case 7:
                ASSERT_EQ(overdrive->addRenderNotify(&countCall, &notified), status::ok);
                // Removed with the same function and pointer that it was added with.
                ASSERT_EQ(overdrive->removeRenderNotify(&countCall, &notified), status::ok);
                break;
            default: break;
            }
        }
        renderer.join();
        EXPECT_EQ(renderer.bad(), 0);
    }
}

TEST(LV2UnitConcurrency, InstrumentTakesMIDIPresetsAndStateWhileRendering)
{
    for (const char* uri : {mdaJX10, egSampler}) {
        SCOPED_TRACE(uri);
        auto synth = openPlugin(uri);
        ASSERT_EQ(synth->initialize(), status::ok);
        RenderThread renderer(*synth, 1500);
        std::thread midi([&] {
            for (std::uint32_t i = 0; !renderer.done(); ++i) {
                // Notes run from 48 to 71, and each is released twelve rounds after it starts:
                // note 48 begins at round 0 and ends at round 12, where (12 + 12) % 24 is 0.
                // Offsets stay from 0 to 127, inside the 128-frame block.
                synth->midiEvent(0x90, 48 + i % 24, 100, i % 128);
                synth->midiEvent(0x80, 48 + (i + 12) % 24, 0, i % 128);
                std::this_thread::yield();
            }
        });
        for (int i = 0; !renderer.done(); ++i) {
            // Compared as a string, by content and not by address. The remainder keeps the number
            // within the synth's 52 presets, 0 to 51.
            if (std::string(uri) == mdaJX10) {
                ASSERT_EQ(synth->set(property::presentPreset, Scope::global, 0, Preset{i % 52, nullptr}), status::ok);
            }
            core::Ref<core::Value> info;
            ASSERT_EQ(synth->getClassInfo(info), status::ok);
            ASSERT_EQ(synth->setClassInfo(*info), status::ok); // the sampler reloads its sample
            if (i % 5 == 0) {
                ASSERT_EQ(synth->reset(), status::ok);
            }
        }
        // This thread uses both the synth and the renderer, so it has to end before either leaves
        // scope.
        midi.join();
        renderer.join();
        EXPECT_EQ(renderer.bad(), 0);
    }
}

} // namespace
} // namespace korvo::lv2::test
