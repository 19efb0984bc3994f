#pragma once
// A plug-in's own X11 UI as a unit editor (UnitEditor.h): the UI library is
// loaded, its descriptor found by the UI's URI and instantiated as a child of
// the parent window the host gives, with the features the host offers
// (World::supportedUIFeatures: URID map, the parent, resize requests, the idle
// interface, port symbols, touch).
//
//   auto ui = PluginUI::create(unit, unit.plugin().x11UIs[0], parentWindow, callbacks, &error);
//   ... ui->idle() about thirty times a second ...
//
// Control ports. What the UI writes to a control input (float protocol) is
// set on the unit's parameter of that port and announced to the parameter's
// other listeners; a control the UI reports grabbed and released (the touch
// feature) announces the begin and end of a change gesture of that parameter
// (EventListener.h); a change of a parameter made elsewhere (another editor, a
// preset, a MIDI controller's mapping) reaches the UI as a port event, from
// the main run loop. The port designated lv2:enabled is the unit's bypass:
// the UI is told 1 while the unit plays and 0 while it is bypassed, follows
// the bypass however it is switched, and switches it when it writes there.
// What the plug-in writes to its control outputs (meters, gain reductions,
// detected pitches) reaches the UI as port events at its idle calls, each
// value once when it changed since. Messages in other protocols (atom
// transfers) are passed on in neither direction.
//
// A UI library, once loaded, stays loaded until the process ends (a UI may
// leave threads or handlers behind that unloading would break).
//
// Threads. Main thread.

#include "platform/audiounit/EventListener.h"
#include "platform/audiounit/ParameterListener.h"
#include "platform/audiounit/UnitEditor.h"
#include "platform/lv2/World.h"

#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvo::lv2 {

class LV2Unit;

class PluginUI final : public au::UnitEditor {
public:
    // Null (and the reason in *error) when the library or its descriptor
    // cannot be found or the UI does not instantiate.
    static std::unique_ptr<PluginUI> create(LV2Unit& unit, const UIDescription& ui, std::uintptr_t parentWindow,
                                            au::UnitEditorCallbacks callbacks, std::string* error = nullptr);
    ~PluginUI() override;
    PluginUI(const PluginUI&) = delete;
    PluginUI& operator=(const PluginUI&) = delete;

    std::uintptr_t nativeWindow() const override { return widget_; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool idle() override;

private:
    PluginUI(LV2Unit& unit, au::UnitEditorCallbacks callbacks);
    void portEvent(std::uint32_t port, float value);

    static void write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                      const void* buffer);
    static int resize(LV2UI_Feature_Handle handle, int width, int height);
    static std::uint32_t portIndex(LV2UI_Feature_Handle handle, const char* symbol);
    static void touch(LV2UI_Feature_Handle handle, std::uint32_t port, bool grabbed);
    static void parameterChanged(void* refCon, void* object, const au::ParameterAddress& parameter, au::Float32 value);
    static void bypassChanged(void* refCon, void* object, const au::UnitEvent& event, std::uint64_t hostTime,
                              au::Float32 value);

    LV2Unit& unit_;
    au::UnitEditorCallbacks callbacks_;
    const LV2UI_Descriptor* descriptor_ = nullptr;
    LV2UI_Handle handle_ = nullptr;
    const LV2UI_Idle_Interface* idle_ = nullptr;
    std::uintptr_t widget_ = 0;
    int width_ = 0;
    int height_ = 0;
    // The control outputs' values last sent, as bits (by LV2Unit::controlOutputPorts).
    std::vector<std::optional<std::uint32_t>> outputsSent_;
    LV2UI_Resize resize_{};
    LV2UI_Port_Map portMap_{};
    LV2UI_Touch touch_{};
    std::vector<LV2_Options_Option> options_;
    std::unique_ptr<au::ParameterListener> listener_;
    std::unique_ptr<au::EventListener> bypassListener_; // while the plug-in has an lv2:enabled port
};

} // namespace korvo::lv2
