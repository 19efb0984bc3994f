/*
 * Runs a plug-in's X11 UI against its unit and carries float control values both ways between
 * them. create() loads the library, picks the descriptor, instantiates the UI, sends it the
 * starting values and then subscribes to changes. From then on the UI calls in through static
 * functions that get the PluginUI back from an opaque pointer, while listener callbacks and idle()
 * call out through portEvent(). A parameter ID is the port index throughout, except that the
 * enabled port goes through the unit's bypass. The unit must outlive the object, whose destructor
 * still refers to it.
 */
#include "platform/lv2/PluginUI.h"

#include "platform/core/Log.h"
#include "platform/lv2/LV2Unit.h"
#include "platform/lv2/URIDMap.h"

#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <set>

namespace korvo::lv2 {

namespace {

void fail(std::string* error, std::string text)
{
    // Callers may pass no error string; the reason is then dropped and only the null result tells
    // of the failure.
    if (error)
        *error = std::move(text);
}

// Loads a UI library once for the process.
void* loadLibrary(const std::string& path, std::string* error)
{
    // The mutex guards the set and keeps each dlopen and its matching dlclose together.
    static std::mutex mutex;
    static std::set<std::string> loaded;
    std::lock_guard lock(mutex);
    // RTLD_NOW makes unresolved symbols fail here, where they can be reported, and not at a first
    // call inside the UI. RTLD_LOCAL keeps one UI's symbols from resolving another's.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        fail(error, "cannot load " + path + (why ? std::string(": ") + why : std::string()));
        return nullptr;
    }
    // dlopen counts references, so a second open of the same path raises the count to 2 and this
    // close brings it back to 1. The first reference is never given back, so the returned handle
    // stays valid after the close. A failed load isn't recorded and can be tried again.
    if (!loaded.insert(path).second)
        dlclose(library); // already held open by the first load
    return library;
}

} // namespace

PluginUI::PluginUI(LV2Unit& unit, au::UnitEditorCallbacks callbacks) : unit_(unit), callbacks_(std::move(callbacks)) {}

std::unique_ptr<PluginUI> PluginUI::create(LV2Unit& unit, const UIDescription& ui, std::uintptr_t parentWindow,
                                           au::UnitEditorCallbacks callbacks, std::string* error)
{
    void* library = loadLibrary(ui.binary, error);
    if (!library)
        return nullptr;
    using DescriptorFunction = const LV2UI_Descriptor* (*)(std::uint32_t);
    auto describe = reinterpret_cast<DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
    if (!describe) {
        fail(error, ui.binary + " has no UI descriptors");
        return nullptr;
    }
    const LV2UI_Descriptor* descriptor = nullptr;
    // One library may describe several UIs: indices are asked for from 0 until the function
    // answers null.
    for (std::uint32_t i = 0; const LV2UI_Descriptor* d = describe(i); ++i)
        if (d->URI && ui.uri == d->URI) {
            descriptor = d;
            break;
        }
    if (!descriptor || !descriptor->instantiate) {
        fail(error, ui.binary + " does not describe " + ui.uri);
        return nullptr;
    }

    // On the heap before instantiation, because the UI is given this object's address and those of
    // its members as callback handles. They must not move while the UI lives.
    std::unique_ptr<PluginUI> self(new PluginUI(unit, std::move(callbacks)));
    self->descriptor_ = descriptor;
    self->resize_ = {self.get(), &PluginUI::resize};
    self->portMap_ = {self.get(), &PluginUI::portIndex};
    self->touch_ = {self.get(), &PluginUI::touch};
    self->options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}); // no options

    URIDMap& map = URIDMap::shared();
    LV2_Feature mapFeature{LV2_URID__map, map.mapFeature()};
    LV2_Feature unmapFeature{LV2_URID__unmap, map.unmapFeature()};
    LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parentWindow)};
    LV2_Feature resizeFeature{LV2_UI__resize, &self->resize_};
    LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
    LV2_Feature portMapFeature{LV2_UI__portMap, &self->portMap_};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, self->options_.data()};
    LV2_Feature touchFeature{LV2_UI__touch, &self->touch_};
    const LV2_Feature* features[] = {&mapFeature,     &unmapFeature,   &parentFeature, &resizeFeature, &idleFeature,
                                     &portMapFeature, &optionsFeature, &touchFeature,  nullptr};

    LV2UI_Widget widget = nullptr;
    // The UI may call write() or resize() from inside this call, when handle_, widget_ and the
    // listeners aren't set yet.
    self->handle_ = descriptor->instantiate(descriptor, unit.plugin().uri.c_str(), ui.bundle.c_str(),
                                            &PluginUI::write, self.get(), &widget, features);
    // Returning here destroys self with a null handle_, so the destructor skips cleanup for a UI
    // that never started.
    if (!self->handle_) {
        fail(error, ui.uri + " did not start");
        return nullptr;
    }
    self->widget_ = reinterpret_cast<std::uintptr_t>(widget);
    if (descriptor->extension_data)
        self->idle_ = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));

    // The UI starts from the unit's values and hears of every later change.
    au::ParameterListener::create(&PluginUI::parameterChanged, self.get(), au::ParameterListener::Dispatch::mainRunLoop,
                                  0.0, self->listener_);
    const std::optional<std::uint32_t> enabled = unit.plugin().enabledPort;
    for (const PortDescription& port : unit.plugin().ports) {
        if (port.kind != PortKind::control || !port.input)
            continue;
        if (const std::optional<float> value = unit.controlInputValue(port.index))
            self->portEvent(port.index, *value);
        // The enabled port gets its starting value above like the others but isn't watched as a
        // parameter; the bypass listener below follows it.
        if (self->listener_ && port.index != enabled)
            self->listener_->addParameter(nullptr, {&unit, port.index, au::Scope::global, 0});
    }
    if (enabled && au::EventListener::create(&PluginUI::bypassChanged, self.get(), 0.0, 0.0, self->bypassListener_)
                       == status::ok)
        self->bypassListener_->addEventType(
            self.get(), au::UnitEvent::propertyChange(&unit, au::property::bypassEffect, au::Scope::global, 0));
    return self;
}

PluginUI::~PluginUI()
{
    if (bypassListener_)
        bypassListener_->removeEventType(
            this, au::UnitEvent::propertyChange(&unit_, au::property::bypassEffect, au::Scope::global, 0));
    // Both listeners go before cleanup(), so that no change is delivered to a handle already
    // freed. The UI itself goes before the members it holds pointers to.
    bypassListener_.reset();
    listener_.reset();
    if (descriptor_ && handle_ && descriptor_->cleanup)
        descriptor_->cleanup(handle_);
}

bool PluginUI::idle()
{
    const std::vector<std::uint32_t>& outputs = unit_.controlOutputPorts();
    // New entries are empty and compare unequal to any value, so the first value of each output is
    // sent even when it is 0.
    outputsSent_.resize(outputs.size());
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const std::optional<float> value = unit_.controlOutputValue(outputs[i]);
        // Comparing bits lets an unchanged NaN count as unchanged, where a float comparison would
        // resend it at every call. Outputs of 0.5, 0.5 and 0.25 at three calls send the first and
        // the third.
        if (value && outputsSent_[i] != std::bit_cast<std::uint32_t>(*value)) {
            outputsSent_[i] = std::bit_cast<std::uint32_t>(*value);
            portEvent(outputs[i], *value);
        }
    }
    // A nonzero answer from the UI's idle function means it has closed, and gives false here. A UI
    // without the idle interface gives true.
    return !(idle_ && idle_->idle && idle_->idle(handle_) != 0);
}

void PluginUI::portEvent(std::uint32_t port, float value)
{
    // Protocol 0 is the plain float protocol, with a size of 4 bytes. The pointer is to a local,
    // valid only during the call.
    if (descriptor_->port_event)
        descriptor_->port_event(handle_, port, sizeof value, 0, &value);
}

void PluginUI::write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size, std::uint32_t protocol,
                     const void* buffer)
{
    auto* self = static_cast<PluginUI*>(controller);
    if (protocol != 0 || size != sizeof(float) || !buffer)
        return; // only control values reach the unit
    float value;
    // Copied because the untyped buffer need not be aligned for a float.
    std::memcpy(&value, buffer, sizeof value);
    if (self->unit_.plugin().enabledPort == port) {
        self->unit_.setEnabledPort(port, value);
        return;
    }
    // Naming our own listener as the sender keeps the change from coming back to this UI as a port
    // event.
    au::setParameterAndNotify(self->listener_.get(), nullptr, {&self->unit_, port, au::Scope::global, 0}, value);
}

int PluginUI::resize(LV2UI_Feature_Handle handle, int width, int height)
{
    auto* self = static_cast<PluginUI*>(handle);
    // Nonzero refuses the request, leaving the stored size as it was and the host uninformed.
    if (width <= 0 || height <= 0)
        return 1;
    self->width_ = width;
    self->height_ = height;
    if (self->callbacks_.resized)
        self->callbacks_.resized(width, height);
    return 0;
}

std::uint32_t PluginUI::portIndex(LV2UI_Feature_Handle handle, const char* symbol)
{
    auto* self = static_cast<PluginUI*>(handle);
    for (const PortDescription& port : self->unit_.plugin().ports)
        if (symbol && port.symbol == symbol)
            return port.index;
    return LV2UI_INVALID_PORT_INDEX;
}

void PluginUI::touch(LV2UI_Feature_Handle handle, std::uint32_t port, bool grabbed)
{
    auto* self = static_cast<PluginUI*>(handle);
    // A control input's parameter; the bypass port has none.
    const std::vector<PortDescription>& ports = self->unit_.plugin().ports;
    // The port number comes from the UI, so it is checked against the plug-in's ports before a
    // gesture is announced for it.
    const bool control = std::any_of(ports.begin(), ports.end(), [port](const PortDescription& p) {
        return p.index == port && p.kind == PortKind::control && p.input;
    });
    if (!control || self->unit_.plugin().enabledPort == port)
        return;
    au::notifyParameterGesture(grabbed ? au::UnitEvent::beginGesture(&self->unit_, port, au::Scope::global, 0)
                                       : au::UnitEvent::endGesture(&self->unit_, port, au::Scope::global, 0));
}

void PluginUI::parameterChanged(void* refCon, void*, const au::ParameterAddress& parameter, au::Float32 value)
{
    static_cast<PluginUI*>(refCon)->portEvent(parameter.id, value);
}

void PluginUI::bypassChanged(void* refCon, void*, const au::UnitEvent&, std::uint64_t, au::Float32)
{
    auto* self = static_cast<PluginUI*>(refCon);
    const std::optional<std::uint32_t> enabled = self->unit_.plugin().enabledPort;
    // The port is read back from the unit because its sense is the reverse of the property's:
    // bypass switched on sends 0, switched off sends 1.
    if (enabled)
        if (const std::optional<float> value = self->unit_.controlInputValue(*enabled))
            self->portEvent(*enabled, *value);
}

} // namespace korvo::lv2
