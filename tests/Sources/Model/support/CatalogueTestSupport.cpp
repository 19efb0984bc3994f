/*
 * Lets catalogue tests register units of a chosen shape and keep the cache file in a temporary
 * folder. FixtureRegistry remembers each description's name and shape, so a unit can be registered
 * again under another version, and its factory counts every open before building a ShapedUnit.
 * Opens may come from several threads, so the counters are behind a mutex, while the entries are
 * for one thread only. ScopedAppSupportFolder redirects the folder through an environment variable
 * until it is destroyed.
 */
#include "support/CatalogueTestSupport.h"

#include "Sources/Model/Document/InsertEffectManager.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace cataloguetest {

using namespace korvo::au;

namespace {

std::uint64_t keyOf(const ComponentDescription& d)
{
    // Type 1, subtype 2 and manufacturer 3 give 0x100020003. Entries and open counts are both
    // looked up by this key.
    return (std::uint64_t(d.type) << 32) ^ (std::uint64_t(d.subType) << 16) ^ d.manufacturer;
}

class ShapedUnit final : public UnitBase {
public:
    ShapedUnit(const ComponentDescription& d, const Shape& shape) : UnitBase(d, shape.inputs, shape.outputs)
    {
        setDefaultFormat(korvo::canonicalFormat(44100, shape.channels));
        // Without publishConfigs the list is ignored, so a test can tell a unit that publishes
        // nothing from one that publishes an empty list.
        if (shape.publishConfigs)
            setSupportedNumChannels(shape.configs);
        if (shape.dynamicInputs)
            setScopeDynamic(Scope::input, 8);
        if (shape.dynamicOutputs)
            setScopeDynamic(Scope::output, 8);
        setHasCustomView(shape.customView);
    }

protected:
    korvo::Status process(RenderContext&) override { return korvo::status::ok; }
};

} // namespace

std::unique_ptr<Unit> makeShapedUnit(const ComponentDescription& d, const Shape& shape)
{
    return std::make_unique<ShapedUnit>(d, shape);
}

const Component* FixtureRegistry::add(const ComponentDescription& d, const std::string& name, Shape shape,
                                      std::optional<std::uint32_t> version)
{
    Entry& entry = entries_[keyOf(d)];
    entry.name = name;
    entry.shape = std::move(shape);
    return registerEntry(d, entry, version);
}

const Component* FixtureRegistry::changeVersion(const ComponentDescription& d, std::optional<std::uint32_t> version)
{
    // Throws std::out_of_range if the description was never added. The old component is removed
    // before the same codes are registered again.
    Entry& entry = entries_.at(keyOf(d));
    registry_.remove(entry.component);
    return registerEntry(d, entry, version);
}

const Component* FixtureRegistry::registerEntry(const ComponentDescription& d, Entry& entry,
                                                std::optional<std::uint32_t> version)
{
    // The factory keeps its own copy of the shape, so a later add() for the same codes does not
    // alter units opened through this registration.
    const Shape shape = entry.shape;
    const std::uint64_t key = keyOf(d);
    entry.component = registry_.add(
        d, entry.name,
        [this, shape, key](const Component& c) -> std::unique_ptr<Unit> {
            {
                // The lock covers only the count, so a slow open does not hold up others. Counting
                // comes first, so failed opens are included.
                std::lock_guard lock(mutex_);
                ++opens_[key];
            }
            if (shape.openDelay.count() > 0)
                std::this_thread::sleep_for(shape.openDelay);
            // A bare Status is thrown, not a std::exception, so a handler has to catch that type.
            if (shape.failOpen)
                throw korvo::Status(kOpenFailure);
            return std::make_unique<ShapedUnit>(c.description(), shape);
        },
        version);
    if (!entry.component)
        throw std::runtime_error("fixture unit refused: " + entry.name);
    return entry.component;
}

int FixtureRegistry::opens(const ComponentDescription& d) const
{
    std::lock_guard lock(mutex_);
    const auto it = opens_.find(keyOf(d));
    return it == opens_.end() ? 0 : it->second;
}

int FixtureRegistry::totalOpens() const
{
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [key, n] : opens_)
        total += n;
    return total;
}

void FixtureRegistry::resetOpens()
{
    std::lock_guard lock(mutex_);
    opens_.clear();
}

ScopedAppSupportFolder::ScopedAppSupportFolder()
{
    // Copied into a string at once, because setenv below may invalidate the pointer getenv
    // returned.
    if (const char* v = std::getenv("KORVO_APP_SUPPORT_DIR"))
        previous_ = v;
    // The folder itself does not exist yet: the first save creates it.
    setenv("KORVO_APP_SUPPORT_DIR", folder().c_str(), 1);
}

ScopedAppSupportFolder::~ScopedAppSupportFolder()
{
    // An unset variable is kept apart from an empty one: the first is unset again, the second
    // restored as empty.
    if (previous_)
        setenv("KORVO_APP_SUPPORT_DIR", previous_->c_str(), 1);
    else
        unsetenv("KORVO_APP_SUPPORT_DIR");
}

std::filesystem::path ScopedAppSupportFolder::folder() const
{
    return std::filesystem::path(dir_.path().toStdString()) / "Korvo";
}

std::filesystem::path ScopedAppSupportFolder::cacheFile() const
{
    return folder() / InsertEffectManager::cacheFileName();
}

std::string ScopedAppSupportFolder::readCache() const
{
    // If the file does not exist, the stream yields no characters and the result is an empty
    // string.
    std::ifstream in(cacheFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void ScopedAppSupportFolder::writeCache(const std::string& text) const
{
    // An ofstream does not create directories, so the folder has to exist before the file is
    // opened.
    std::filesystem::create_directories(folder());
    std::ofstream out(cacheFile(), std::ios::binary | std::ios::trunc);
    out << text;
}

} // namespace cataloguetest
