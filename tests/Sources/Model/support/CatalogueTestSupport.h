#pragma once
// Catalogue suites: a private unit registry whose units have the shapes a test
// chooses (channel configurations, elements, custom view) and count how often
// they are opened, and a private application-support folder for the cache.

#include "platform/audiounit/Registry.h"
#include "platform/audiounit/UnitBase.h"

#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cataloguetest {

struct Shape {
    std::uint32_t inputs = 1;
    std::uint32_t outputs = 1;
    std::vector<korvo::au::ChannelInfo> configs; // property 13
    bool publishConfigs = true;
    bool customView = false;
    bool dynamicInputs = false;
    bool dynamicOutputs = false;
    std::uint32_t channels = 2; // every element's channel count
    bool failOpen = false;      // opening fails with kOpenFailure
    std::chrono::milliseconds openDelay{0};
};

inline constexpr korvo::Status kOpenFailure = -3000;

// A unit of that shape (opening never fails here).
std::unique_ptr<korvo::au::Unit> makeShapedUnit(const korvo::au::ComponentDescription& d, const Shape& shape);

class FixtureRegistry {
public:
    korvo::au::Registry& registry() { return registry_; }

    // Registers "name" ("Maker: Unit") with that version.
    const korvo::au::Component* add(const korvo::au::ComponentDescription& d, const std::string& name, Shape shape,
                                    std::optional<std::uint32_t> version = 1);
    // The unit updated: the same codes, name and shape under another version.
    const korvo::au::Component* changeVersion(const korvo::au::ComponentDescription& d,
                                              std::optional<std::uint32_t> version);

    // Opens since the last reset (any thread).
    int opens(const korvo::au::ComponentDescription& d) const;
    int totalOpens() const;
    void resetOpens();

private:
    struct Entry {
        std::string name;
        Shape shape;
        const korvo::au::Component* component = nullptr;
    };
    const korvo::au::Component* registerEntry(const korvo::au::ComponentDescription& d, Entry& entry,
                                              std::optional<std::uint32_t> version);

    korvo::au::Registry registry_;
    std::map<std::uint64_t, Entry> entries_; // main thread
    mutable std::mutex mutex_;
    std::map<std::uint64_t, int> opens_;
};

// Points the application-support folder at a fresh temporary folder while it lives.
class ScopedAppSupportFolder {
public:
    ScopedAppSupportFolder();
    ~ScopedAppSupportFolder();
    ScopedAppSupportFolder(const ScopedAppSupportFolder&) = delete;
    ScopedAppSupportFolder& operator=(const ScopedAppSupportFolder&) = delete;

    std::filesystem::path folder() const;
    std::filesystem::path cacheFile() const;
    std::string readCache() const;
    void writeCache(const std::string& text) const;

private:
    QTemporaryDir dir_;
    std::optional<std::string> previous_;
};

} // namespace cataloguetest
