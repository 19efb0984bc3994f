// A plug-in's own editor reporting a control grabbed and released (the touch
// feature): the gestures of that control's parameter reach their listeners;
// a port that is no control input announces nothing.
#include "platform/lv2/PluginUI.h"

#include "platform/app/RunLoop.h"
#include "platform/audiounit/EventListener.h"
#include "tests/platform/lv2/Lv2TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace korvo::lv2 {
namespace {

using namespace std::chrono_literals;

// Drives a test editor library through its exported touch function and records the events that
// reach a listener. The editor passes a grab or release on to the unit's parameter, and the run
// loop must turn before the listener hears of it. The recorded sequence is then compared with the
// expected begin and end gestures.
struct Heard {
    std::vector<au::UnitEvent> events;
    static void proc(void* refCon, void*, const au::UnitEvent& e, std::uint64_t, au::Float32)
    {
        static_cast<Heard*>(refCon)->events.push_back(e);
    }
};

TEST(LV2PluginUI, AControlTheEditorReportsHeldAnnouncesItsParameterGestures)
{
    auto amp = test::openPlugin(test::swhAmp);
    ASSERT_TRUE(amp);
    std::optional<std::uint32_t> control, other;
    for (const PortDescription& port : amp->plugin().ports) {
        // The second branch repeats the port test so that a further control input, met once
        // control is set, is not taken for the other port.
        if (port.kind == PortKind::control && port.input && !control)
            control = port.index;
        else if (!(port.kind == PortKind::control && port.input) && !other)
            other = port.index;
    }
    ASSERT_TRUE(control && other);

    const std::string library = KORVO_TEST_TOUCH_UI;
    const UIDescription description{"urn:korvo:test:touch-ui", library,
                                    std::filesystem::path(library).parent_path().string() + "/"};
    std::string error;
    auto editor = PluginUI::create(*amp, description, 0, {}, &error);
    ASSERT_TRUE(editor) << error;
    // RTLD_NOLOAD succeeds only if the editor has already loaded the library. The extra reference
    // also keeps the code mapped, so touch can still be called after the editor is destroyed.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_TRUE(handle);
    auto touch = reinterpret_cast<bool (*)(std::uint32_t, bool)>(dlsym(handle, "korvo_test_touch"));
    ASSERT_TRUE(touch);

    Heard heard;
    std::unique_ptr<au::EventListener> listener;
    ASSERT_EQ(au::EventListener::create(&Heard::proc, &heard, 0, 0, listener), status::ok);
    const auto begin = au::UnitEvent::beginGesture(amp.get(), *control, au::Scope::global, 0);
    const auto end = au::UnitEvent::endGesture(amp.get(), *control, au::Scope::global, 0);
    const auto otherBegin = au::UnitEvent::beginGesture(amp.get(), *other, au::Scope::global, 0);
    // The other port's gesture is subscribed too; otherwise a wrong announcement would go unheard.
    for (const au::UnitEvent& e : {begin, end, otherBegin})
        ASSERT_EQ(listener->addEventType(nullptr, e), status::ok);

    ASSERT_TRUE(touch(*other, true)); // an audio port: nothing
    ASSERT_TRUE(touch(*control, true));
    EXPECT_TRUE(app::runUntil([&] { return !heard.events.empty(); }, 5s));
    ASSERT_TRUE(touch(*control, false));
    EXPECT_TRUE(app::runUntil([&] { return heard.events.size() >= 2; }, 5s));
    // Gives a surplus event time to arrive before the exact comparison.
    app::runFor(50ms);
    EXPECT_EQ(heard.events, (std::vector<au::UnitEvent>{begin, end}));

    // The listener holds a pointer to heard, so it goes first.
    listener.reset();
    editor.reset();
    EXPECT_FALSE(touch(*control, true)); // the editor has gone with its feature
    dlclose(handle);
}

} // namespace
} // namespace korvo::lv2
