#pragma once
// LV2 plug-ins as components of the unit registry.
//
//   korvo::lv2::registerInstalledPlugins();      // once, by whoever builds the component list
//   // every usable installed plug-in is now a component:
//   const Component* c = Registry::shared().find({componentType::effect, 0, 0});
//   c->name();   // "Maker: Name"
//   c->info();   // the plug-in URI
//
// Later calls do nothing (and return at once), so any number of callers may
// make sure the plug-ins are there. See World.h for which plug-ins are offered,
// under which codes and names, and LV2Unit.h for how they behave as units.

#include "platform/lv2/World.h"

#include <cstddef>
#include <memory>

namespace korvo::au {
class Registry;
class Component;
} // namespace korvo::au

namespace korvo::lv2 {

// Registers the installed plug-ins (World::installed()) with the shared
// registry, the first time only. Returns how many this call registered.
std::size_t registerInstalledPlugins();

// Registers every plug-in of `world` with `registry` (for tests and tools; no
// once-only guard). A plug-in whose codes a registered component already uses
// is left out. Returns how many were registered.
std::size_t registerPlugins(au::Registry& registry, const std::shared_ptr<World>& world);

// The description of the plug-in a component hosts; null for a component that
// is not an LV2 plug-in of `world`.
const PluginDescription* pluginOf(const au::Component& component, const World& world);

} // namespace korvo::lv2
