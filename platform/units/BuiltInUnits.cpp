/*
 * Fills a component registry with the built-in units. A template turns the static description and
 * name of a unit class into a registry entry with a factory, and the registry runs the whole table
 * under one fixed key.
 */
#include "platform/units/BuiltInUnits.h"

#include "platform/audiounit/Registry.h"
#include "platform/units/DeviceOutputUnit.h"
#include "platform/units/GMInstrument.h"
#include "platform/units/MatrixMixer.h"
#include "platform/units/Panner.h"
#include "platform/units/SideChainUnits.h"

#include <memory>

namespace korvo::units {

namespace {

template <class U>
au::ComponentRegistration entryFor()
{
    au::ComponentRegistration r;
    r.description = U::componentDescription;
    r.name = U::componentName;
    // The lambda captures nothing: the unit's type comes from the template, and its description
    // from the component being instantiated.
    r.factory = [](const au::Component& c) -> std::unique_ptr<au::Unit> {
        return std::make_unique<U>(c.description());
    };
    return r;
}

void addAll(au::Registry& registry)
{
    // One line per built-in unit, in the order searches find them.
    registry.add(entryFor<MatrixMixer>());
    registry.add(entryFor<Splitter>());
    registry.add(entryFor<Merger>());
    registry.add(entryFor<DeviceOutputUnit>());
    registry.add(entryFor<GMInstrument>());
    registry.add(entryFor<Panner>());
}

} // namespace

void registerBuiltIns(au::Registry& registry)
{
    // The key identifies this table, so changing it would make the table count as a new one.
    registry.ensureRegistered("korvo.built-in-units", addAll);
}

void registerBuiltIns()
{
    registerBuiltIns(au::Registry::shared());
}

} // namespace korvo::units
