#pragma once
// Interface files: each name the program loads ("TransportUI", "Preferences",
// ...) is made by a C++ builder registered under it; no file is read at run
// time. A builder makes the widgets (the layout is its own), sets the owner's
// outlets, tags, identifiers and actions, and creates the file's non-view
// objects. When it returns, every object it registered receives
// awakeFromInterfaceFile() in the order registered, and the owner last, so
// that every outlet is set before the first hook runs.
//
//   ui::InterfaceRegistry::shared().add("TransportUI", [](ui::InterfaceLoader& file) {
//       auto& owner = file.owner<TransportWindowController>();
//       auto* window = file.makeWindow();
//       owner.setWindow(window);
//       owner.bpmTextField = new QLineEdit(window->contentView());
//       auto* helper = file.make<TapTempoHelper>();   // non-view object: owned by the file
//       file.awakes(*window->contentView());           // a view that wants the hook
//   });
//
// Threads. Main thread.

#include "platform/ui/Responder.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::ui {

class Window;

// What one loading of a file made: owns its non-view objects and its windows
// (until a window controller takes its window).
class LoadedInterface {
public:
    LoadedInterface() = default;
    ~LoadedInterface();
    LoadedInterface(const LoadedInterface&) = delete;
    LoadedInterface& operator=(const LoadedInterface&) = delete;

    const std::string& name() const { return name_; }
    const std::vector<std::unique_ptr<Responder>>& objects() const { return objects_; }
    const std::vector<Window*>& windows() const { return windows_; }
    // Gives up ownership of a window (its controller keeps it from now on).
    void releaseWindow(Window* window);

private:
    friend class InterfaceLoader;
    friend class InterfaceRegistry;
    std::string name_;
    std::vector<std::unique_ptr<Responder>> objects_;
    std::vector<Window*> windows_; // owned
};

class InterfaceLoader {
public:
    InterfaceLoader(LoadedInterface& into, Responder& owner) : into_(into), owner_(owner) {}

    Responder& owner() { return owner_; }
    template <class T>
    T& owner()
    {
        return dynamic_cast<T&>(owner_);
    }

    // A non-view object of the file: owned by the loaded interface, and sent
    // the hook after loading.
    template <class T, class... Args>
    T* make(Args&&... args)
    {
        auto object = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = object.get();
        into_.objects_.push_back(std::move(object));
        awake_.push_back(raw);
        return raw;
    }
    // A window of the file, owned by the loaded interface until released.
    Window* addWindow(Window* window);
    // An object (a view, usually) that is sent the hook after loading.
    void awakes(Responder& object) { awake_.push_back(&object); }

private:
    friend class InterfaceRegistry;
    LoadedInterface& into_;
    Responder& owner_;
    std::vector<Responder*> awake_;
};

class InterfaceRegistry {
public:
    using Builder = std::function<void(InterfaceLoader&)>;

    static InterfaceRegistry& shared();

    // Registers (or replaces) the builder of a name.
    void add(std::string name, Builder builder);
    bool contains(std::string_view name) const;

    // Builds the file for an owner; null (and a log line) for an unknown name.
    std::unique_ptr<LoadedInterface> load(std::string_view name, Responder& owner) const;

private:
    std::map<std::string, Builder, std::less<>> builders_;
};

} // namespace korvo::ui
