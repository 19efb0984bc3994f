/*
 * Keeps a list of components, each a description with a factory, and turns a match into a new
 * unit. Entries are only ever appended: removal sets a flag that searches and open() check, so a
 * component pointer handed out keeps pointing at a live object as long as the registry exists.
 * Component::open() passes through Registry::open(), and one mutex guards the list, the flags and
 * the provider keys.
 */
#include "platform/audiounit/Registry.h"

#include "platform/audiounit/Unit.h"

namespace korvo::au {

// ---------------------------------------------------------------------------
// Component

std::string Component::manufacturerName() const
{
    const auto colon = name_.find(':');
    return colon == std::string::npos ? std::string() : name_.substr(0, colon);
}

// Only the first colon splits the name: "A: B: C" gives manufacturer "A" and unit "B: C".
std::string Component::unitName() const
{
    auto colon = name_.find(':');
    // Must come before the increment: npos + 1 wraps to 0, and the whole name would pass for the
    // unit's.
    if (colon == std::string::npos)
        return {};
    ++colon;
    while (colon < name_.size() && name_[colon] == ' ')
        ++colon;
    return name_.substr(colon);
}

Status Component::version(std::uint32_t& version) const
{
    if (!version_)
        return status::resourceNotFound;
    version = *version_;
    return status::ok;
}

Status Component::open(std::unique_ptr<Unit>& out) const
{
    // A component without a registry goes to the shared one, which answers componentNotFound
    // because registry_ is not its own address.
    const Registry& r = registry_ ? *registry_ : Registry::shared();
    return r.open(*this, out);
}

bool Component::removed() const noexcept
{
    if (!registry_)
        return removed_;
    std::lock_guard lock(registry_->mutex_);
    return removed_;
}

// ---------------------------------------------------------------------------
// Registry

Registry& Registry::shared()
{
    static Registry registry;
    return registry;
}

const Component* Registry::add(ComponentRegistration registration)
{
    const ComponentDescription& d = registration.description;
    if (d.type == 0 || d.subType == 0 || d.manufacturer == 0 || !registration.factory)
        return nullptr;
    std::lock_guard lock(mutex_);
    // Removed entries don't count as duplicates, so a triple can be registered again after its
    // removal and gets a new component at the end of the list.
    for (const auto& c : components_) {
        const ComponentDescription& e = c->description_;
        if (!c->removed_ && e.type == d.type && e.subType == d.subType && e.manufacturer == d.manufacturer)
            return nullptr;
    }
    auto component = std::unique_ptr<Component>(new Component());
    component->description_ = d;
    component->name_ = std::move(registration.name);
    component->info_ = std::move(registration.info);
    component->version_ = registration.version;
    component->factory_ = std::move(registration.factory);
    component->registry_ = this;
    components_.push_back(std::move(component));
    return components_.back().get();
}

const Component* Registry::add(const ComponentDescription& description, std::string name,
                               Component::Factory factory, std::optional<std::uint32_t> version, std::string info)
{
    return add(ComponentRegistration{description, std::move(name), std::move(info), version, std::move(factory)});
}

bool Registry::remove(const Component* component)
{
    std::lock_guard lock(mutex_);
    for (auto& c : components_) {
        // The argument is only compared, not dereferenced, so a null or foreign pointer, like a
        // second removal, gives false.
        if (c.get() == component && !c->removed_) {
            c->removed_ = true;
            return true;
        }
    }
    return false;
}

bool Registry::ensureRegistered(std::string_view providerKey, const RegistrationHook& hook)
{
    {
        std::lock_guard lock(mutex_);
        // The key is recorded before the hook runs, so a caller that gets false may return while
        // another thread's hook is still adding components.
        if (!providers_.emplace(providerKey).second)
            return false;
    }
    if (hook)
        hook(*this); // outside the lock: the hook calls add()
    return true;
}

const Component* Registry::findNext(const ComponentDescription& pattern, const Component* after) const
{
    std::lock_guard lock(mutex_);
    auto it = components_.begin();
    if (after) {
        // `after` may itself be removed: its entry still marks the place, so a caller can remove
        // components while walking the list.
        while (it != components_.end() && it->get() != after)
            ++it;
        if (it == components_.end())
            return nullptr; // not one of ours
        ++it;
    }
    for (; it != components_.end(); ++it)
        if (!(*it)->removed_ && pattern.matches((*it)->description_))
            return it->get();
    return nullptr;
}

std::vector<const Component*> Registry::findAll(const ComponentDescription& pattern) const
{
    std::vector<const Component*> out;
    std::lock_guard lock(mutex_);
    for (const auto& c : components_)
        if (!c->removed_ && pattern.matches(c->description_))
            out.push_back(c.get());
    return out;
}

std::uint32_t Registry::count(const ComponentDescription& pattern) const
{
    return std::uint32_t(findAll(pattern).size());
}

Status Registry::open(const Component& component, std::unique_ptr<Unit>& out) const
{
    Component::Factory factory;
    {
        std::lock_guard lock(mutex_);
        if (component.registry_ != this || component.removed_)
            return status::componentNotFound;
        // Copied so that the factory runs without the lock and may use the registry itself; a
        // removal from here on doesn't stop this open.
        factory = component.factory_;
    }
    std::unique_ptr<Unit> unit;
    try {
        unit = factory(component);
    } catch (Status s) {
        // A thrown ok would read as success although `out` was not set.
        return s != status::ok ? s : status::generalFailure;
    } catch (...) {
        return status::generalFailure;
    }
    if (!unit)
        return status::generalFailure;
    unit->component_ = &component;
    unit->description_ = component.description();
    // Assigned only on success; each failure above leaves the caller's unit as it was.
    out = std::move(unit);
    return status::ok;
}

Status Registry::open(const ComponentDescription& pattern, std::unique_ptr<Unit>& out) const
{
    const Component* c = find(pattern);
    if (!c)
        return status::componentNotFound;
    // The component may be removed between the search and this call, so open() checks the flag
    // again.
    return open(*c, out);
}

} // namespace korvo::au
