/*
 * Turns the descriptions held by a World into component registrations whose factories build an
 * LV2Unit, and finds the way back from a component to its description. The info string of a
 * component carries the plug-in URI, which is the key for that way back.
 */
#include "platform/lv2/Plugins.h"

#include "platform/audiounit/Registry.h"
#include "platform/lv2/LV2Unit.h"

#include <mutex>

namespace korvo::lv2 {

std::size_t registerPlugins(au::Registry& registry, const std::shared_ptr<World>& world)
{
    std::size_t count = 0;
    for (const PluginDescription& plugin : world->plugins()) {
        au::ComponentRegistration r;
        r.description = plugin.description;
        r.name = plugin.componentName();
        r.info = plugin.uri;
        r.version = plugin.version;
        // The lambda shares ownership of the World because p points into its plug-in list and
        // would dangle if the World went first.
        r.factory = [world, p = &plugin](const au::Component& c) -> std::unique_ptr<au::Unit> {
            return std::make_unique<LV2Unit>(c.description(), world, *p);
        };
        if (registry.add(std::move(r)))
            ++count;
    }
    return count;
}

std::size_t registerInstalledPlugins()
{
    // call_once rather than the registry's own guard alone: a second caller
    // waits until the first has finished, so it never sees half a list.
    static std::once_flag once;
    std::size_t count = 0;
    std::call_once(once, [&] {
        au::Registry::shared().ensureRegistered("lv2", [&](au::Registry& registry) {
            count = registerPlugins(registry, World::installed());
        });
    });
    return count;
}

const PluginDescription* pluginOf(const au::Component& component, const World& world)
{
    const PluginDescription* p = world.find(component.info());
    // The info text alone could match by chance, so the component codes must agree as well.
    return p && p->description == component.description() ? p : nullptr;
}

} // namespace korvo::lv2
