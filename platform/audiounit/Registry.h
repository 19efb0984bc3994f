#pragma once
// The component registry: every kind of unit the process can open, found by
// (type, subtype, manufacturer) with 0 as a wildcard.
//
//   Registry& r = Registry::shared();
//   // a provider (built-in units, LV2 plug-ins, test units) registers once:
//   r.ensureRegistered("test-units", [](Registry& reg) {
//       reg.add({componentType::effect, fourcc("gain"), fourcc("test")}, "Test: Gain",
//               [](const Component& c) { return std::make_unique<GainUnit>(c.description()); });
//   });
//   // callers search in a stable order (registration order) and open instances:
//   for (const Component* c = r.findNext({componentType::effect, 0, 0}); c; c = r.findNext({...}, c))
//       std::cout << c->name() << "\n";
//   std::unique_ptr<Unit> unit;
//   Status s = r.open(*r.find({componentType::effect, fourcc("gain"), 0}), unit);
//   unit->component() == that component                  // an instance knows its component
//
// Components live until the process ends (a removed component is only hidden from
// searches), so a Component pointer stays valid. The registry is thread-safe but
// not for the render thread.

#include "platform/audiounit/Types.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::au {

class Unit;
class Registry;

class Component {
public:
    using Factory = std::function<std::unique_ptr<Unit>(const Component&)>;

    const ComponentDescription& description() const noexcept { return description_; }
    // "Maker: Name".
    const std::string& name() const noexcept { return name_; }
    // The part before the first ':' and the part after it (spaces skipped); both
    // empty when the name has no ':'.
    std::string manufacturerName() const;
    std::string unitName() const;
    const std::string& info() const noexcept { return info_; }

    // The component's version: 0 and the version when it has one, -192
    // (resource not found) when it has none.
    Status version(std::uint32_t& version) const;

    // Opens a new instance (see Registry::open).
    Status open(std::unique_ptr<Unit>& out) const;

    bool removed() const noexcept;

private:
    friend class Registry;
    Component() = default;
    ComponentDescription description_;
    std::string name_;
    std::string info_;
    std::optional<std::uint32_t> version_;
    Factory factory_;
    bool removed_ = false; // guarded by the registry's mutex
    const Registry* registry_ = nullptr;
};

struct ComponentRegistration {
    ComponentDescription description;
    std::string name; // "Maker: Name"
    std::string info;
    std::optional<std::uint32_t> version;
    Component::Factory factory;
};

class Registry {
public:
    // The process-wide registry.
    static Registry& shared();

    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Registers a component. A description with a 0 field, no factory, or one
    // equal to a registered (not removed) component is refused with null.
    const Component* add(ComponentRegistration registration);
    const Component* add(const ComponentDescription& description, std::string name, Component::Factory factory,
                         std::optional<std::uint32_t> version = std::nullopt, std::string info = {});
    // Hides a component from searches; open instances keep working.
    bool remove(const Component* component);

    // Runs `hook` the first time a provider key is seen; later calls with the same
    // key do nothing. Answers whether the hook ran now.
    using RegistrationHook = std::function<void(Registry&)>;
    bool ensureRegistered(std::string_view providerKey, const RegistrationHook& hook);

    // The first component after `after` (null: from the start) that matches the
    // pattern, in registration order; null when none does.
    const Component* findNext(const ComponentDescription& pattern, const Component* after = nullptr) const;
    const Component* find(const ComponentDescription& pattern) const { return findNext(pattern, nullptr); }
    std::vector<const Component*> findAll(const ComponentDescription& pattern) const;
    std::uint32_t count(const ComponentDescription& pattern) const;

    // Opens an instance of the component: 0 and the unit, which knows its
    // component; -2003 when the component is unknown or removed, or the status of
    // a factory that fails (-1 when it gives nothing).
    Status open(const Component& component, std::unique_ptr<Unit>& out) const;
    // Opens the first component matching the pattern.
    Status open(const ComponentDescription& pattern, std::unique_ptr<Unit>& out) const;

private:
    friend class Component;
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<Component>> components_;
    std::set<std::string, std::less<>> providers_;
};

} // namespace korvo::au
