/*
 * Keeps builders by name and runs one to produce a LoadedInterface for an owner. During load the
 * builder fills that object through an InterfaceLoader, which also gathers the list of objects to
 * wake; the hooks run only after the builder has returned.
 */
#include "platform/ui/InterfaceBuilder.h"

#include "platform/core/Log.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace korvo::ui {

LoadedInterface::~LoadedInterface()
{
    // The windows go first, while the file's non-view objects still exist; those are destroyed
    // with the members afterwards.
    for (Window* w : windows_)
        delete w;
}

void LoadedInterface::releaseWindow(Window* window)
{
    // Only the pointer is dropped, so from here on the caller must delete the window.
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

Window* InterfaceLoader::addWindow(Window* window)
{
    // A window listed twice would be deleted twice.
    if (window && std::find(into_.windows_.begin(), into_.windows_.end(), window) == into_.windows_.end())
        into_.windows_.push_back(window);
    return window;
}

InterfaceRegistry& InterfaceRegistry::shared()
{
    static InterfaceRegistry registry;
    return registry;
}

void InterfaceRegistry::add(std::string name, Builder builder) { builders_.insert_or_assign(std::move(name), std::move(builder)); }

bool InterfaceRegistry::contains(std::string_view name) const { return builders_.find(name) != builders_.end(); }

std::unique_ptr<LoadedInterface> InterfaceRegistry::load(std::string_view name, Responder& owner) const
{
    auto it = builders_.find(name);
    if (it == builders_.end()) {
        core::systemLogText("Could not load the interface file \"" + std::string(name) + "\"");
        return nullptr;
    }
    auto loaded = std::make_unique<LoadedInterface>();
    loaded->name_ = std::string(name);
    InterfaceLoader loader(*loaded, owner);
    it->second(loader);
    // Every outlet is set now; wake the objects in the order they were made,
    // the owner last.
    for (Responder* r : loader.awake_)
        if (r != &owner)
            r->awakeFromInterfaceFile();
    // The loop passes over the owner, so it is woken once even if the builder registered it.
    owner.awakeFromInterfaceFile();
    return loaded;
}

} // namespace korvo::ui
