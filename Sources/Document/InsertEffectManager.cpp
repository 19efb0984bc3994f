/*
 * Builds catalogues of the registered audio units, keyed by channel layout and then by
 * manufacturer, and looks units up in them. The constructor loads the cache file, scans the four
 * insert kinds for 1 to 8 channels and saves what changed. Instruments and generators wait for the
 * first request, and instruments may then be scanned on a worker thread. Every scan asks probeData
 * what a unit can do, which opens the unit only when the cache holds no entry for its version.
 * Threads share the cache under mCacheLock, and a list made by the worker is handed over on the
 * main thread.
 */
#include "Sources/Document/InsertEffectManager.h"

#include "Sources/Document/QuilletUtilities.h"
#include "Sources/Document/UserDefaultsKeys.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/app/Folders.h"
#include "platform/app/Localization.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"
#include "platform/audiounit/Registry.h"
#include "platform/core/File.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"
#include "platform/lv2/Plugins.h"
#include "platform/units/BuiltInUnits.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <utility>

using korvo::core::Boolean;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Number;
using korvo::core::Ref;
using korvo::core::String;
using korvo::core::Value;
using korvo::core::valueCast;

namespace {

// Stored as text under the root's "Version". A file with another value is ignored whole, so
// raising this after a change to the keys or their meaning makes the units be probed again.
constexpr const char* kCacheVersion = "2.0";
const std::vector<std::uint32_t> kChannelCounts{1, 2, 3, 4, 5, 6, 7, 8};
// kChannelCounts and the '1' to '8' loop in isBooleanKey repeat this limit and have to change with
// it. A larger count passed to a scan would make at() throw in the key tables.
constexpr std::uint32_t kMaxCount = 8;

// Guards only the shared pointer below, not the catalogue it points to.
std::mutex gApplicationCatalogueMutex;
std::shared_ptr<InsertEffectManager> gApplicationCatalogue;

std::string pairKey(long in, long out) { return std::to_string(in) + "-" + std::to_string(out); }

// The keys a scan reads and writes for every unit, made once: the channel
// pairs in-out (1 to 8 each) and the channel counts "1" to "8".
const std::string& pairKeyText(std::uint32_t in, std::uint32_t out)
{
    // Row and column 0 stay unused so that a channel count is its own index. at() throws for a
    // count above 8 instead of reading past the table.
    static const auto keys = [] {
        std::array<std::array<std::string, kMaxCount + 1>, kMaxCount + 1> k;
        for (std::uint32_t i = 1; i <= kMaxCount; ++i)
            for (std::uint32_t o = 1; o <= kMaxCount; ++o)
                k[i][o] = pairKey(long(i), long(o));
        return k;
    }();
    return keys.at(in).at(out);
}

const std::string& countKeyText(std::uint32_t n)
{
    static const auto keys = [] {
        std::array<std::string, kMaxCount + 1> k;
        for (std::uint32_t i = 1; i <= kMaxCount; ++i)
            k[i] = std::to_string(i);
        return k;
    }();
    return keys.at(n);
}

std::string unitDisplayName(CAComponent& component)
{
    component.LoadNames();
    // An empty unit name counts as none and falls back to the component name. When that is absent
    // too, the result is an empty string.
    if (const auto* s = component.GetAUName(); s && !s->empty())
        return s->utf8();
    if (const auto* s = component.GetCompName())
        return s->utf8();
    return {};
}

std::string manufacturerName(CAComponent& component)
{
    component.LoadNames();
    if (const auto* s = component.GetManufacturerName(); s && !s->empty())
        return s->utf8();
    // The result is a key in the catalogues, so units without a manufacturer name are filed
    // together under this localized text.
    return korvo::app::localizedString("Unknown Manufacturer");
}

std::uint32_t resourceVersion(const CAComponent& component)
{
    std::uint32_t version = 0;
    // An unreadable version counts as 0. probeData compares versions for equality, so such a unit
    // still matches its cache entry and is not opened on every scan.
    if (component.GetResourceVersion(&version) != korvo::status::ok)
        version = 0;
    return version;
}

// The cache's keys: codes in memory order.
std::string typeKey(const CAComponentDescription& d) { return OSTypeToString(d.componentType); }
std::string unitKey(const CAComponentDescription& d)
{
    return OSTypeToString(d.componentSubType) + "-" + OSTypeToString(d.componentManufacturer);
}

bool flag(const Dictionary& data, std::string_view key)
{
    const Boolean* b = data.get<Boolean>(key);
    // A missing key and a value of another type both read as false.
    return b && b->value();
}

// The boolean keys of the data of an insert unit and of an instrument or generator.
const std::vector<std::string>& insertPairKeys()
{
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        // 1 gives only 1-1, 2 gives 1-2 and 2-2, 3 gives 1-3, 2-3 and 3-3. The tests on n keep out
        // 2-1 and a second 2-2, which leaves 21 keys. probeData writes the same pattern for insert
        // units, so the two loops must stay alike.
        for (long n = 1; n <= long(kMaxCount); ++n) {
            k.push_back(pairKey(1, n));
            if (n > 1)
                k.push_back(pairKey(2, n));
            if (n > 2)
                k.push_back(pairKey(n, n));
        }
        return k;
    }();
    return keys;
}

bool isBooleanKey(const std::string& key)
{
    // Holds the 21 pair keys, the three named flags and the counts "1" to "8", 32 in all. One set
    // serves both kinds of data, so insert data is also checked under the count keys.
    static const std::unordered_set<std::string> keys = [] {
        std::unordered_set<std::string> k(insertPairKeys().begin(), insertPairKeys().end());
        for (const char* name : {"HasCustomView", "SupportsInputSidechains", "SupportsOutputSidechains"})
            k.insert(name);
        for (char n = '1'; n <= '8'; ++n)
            k.insert(std::string(1, n));
        return k;
    }();
    return keys.contains(key);
}

// A data dictionary the catalogue can use: a whole, non-negative 32-bit
// "Version" and booleans under the keys it reads.
bool isValidData(const Dictionary& data)
{
    const Number* version = data.get<Number>("Version");
    // Turns away -1, a real such as 2.0 and 4294967296, one past the largest 32-bit value.
    // probeData relies on this when it reads the version with uint32() and compares it.
    if (!version || version->isReal() || version->sint64() < 0 ||
        version->sint64() > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        return false;
    // Only keys the scans read are checked. Unknown keys may hold anything, and a missing flag is
    // accepted because flag() reads it as false.
    for (const auto& [key, value] : data.entries()) {
        if (isBooleanKey(key) && value->type() != korvo::core::ValueType::Boolean)
            return false;
    }
    return true;
}

// The usable part of a cache read from the file, as mutable containers (the
// scans update them in place). Entries of the wrong shape are counted and left out.
Ref<MutableDictionary> sanitizedCache(const Dictionary& root, std::size_t& dropped)
{
    // The containers are built anew because probeData casts a type's dictionary to
    // MutableDictionary to add units. If that cast failed it would put a fresh dictionary in
    // place, and the type's other units would be lost from the cache.
    Ref<MutableDictionary> cache = MutableDictionary::create();
    cache->set("Version", String::create(kCacheVersion));
    for (const auto& [type, typeValue] : root.entries()) {
        if (type == "Version")
            continue;
        const Dictionary* units = valueCast<Dictionary>(typeValue.get());
        if (!units) {
            // A malformed type counts as one entry, however many units it may have held. Any count
            // above zero makes the constructor write the file again.
            ++dropped;
            continue;
        }
        Ref<MutableDictionary> kept = MutableDictionary::create();
        for (const auto& [unit, unitValue] : units->entries()) {
            const Dictionary* unitDict = valueCast<Dictionary>(unitValue.get());
            const Dictionary* data = unitDict ? unitDict->get<Dictionary>("Data") : nullptr;
            if (!data || !isValidData(*data)) {
                ++dropped;
                continue;
            }
            // Unit and data dictionaries are replaced, never changed in place,
            // so the ones read are kept as they are.
            if (unitDict->count() == 1) {
                kept->set(unit, unitValue);
            } else {
                // Keys beside "Data" are shed by making a dictionary that holds only the data.
                // This is not counted as dropped, so on its own it does not cause the file to be
                // rewritten.
                Ref<MutableDictionary> only = MutableDictionary::create();
                only->set("Data", Ref<Value>::retain(unitDict->get("Data")));
                kept->set(unit, std::move(only));
            }
        }
        cache->set(type, kept);
    }
    return cache;
}

template <class Entry>
void sortEntries(std::vector<std::shared_ptr<Entry>>& entries)
{
    // The sort is stable, so entries that compare as equal keep the order in which the scan found
    // them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

std::shared_ptr<InsertEffectManager> InsertEffectManager::insertEffectManager(QuilletAppStatus* application)
{
    // The built-in units and the LV2 plugins must be in the registry first, because the
    // constructor scans it at once. A unit registered afterwards would be missing from the insert
    // lists.
    korvo::units::registerBuiltIns();
    korvo::lv2::registerInstalledPlugins();
    return insertEffectManager(korvo::au::Registry::shared(), application);
}

std::shared_ptr<InsertEffectManager> InsertEffectManager::insertEffectManager(korvo::au::Registry& registry,
                                                                              QuilletAppStatus* application)
{
    return std::shared_ptr<InsertEffectManager>(new InsertEffectManager(registry, application));
}

InsertEffectManager::InsertEffectManager(korvo::au::Registry& registry, QuilletAppStatus* application)
    : mRegistry(registry)
{
    // Makes an entry for each of the four kinds up front, because list() uses at(), which throws
    // for a kind that is not there.
    for (const char* kind : {kEffects, kConverters, kPanners, kSidechains})
        mAUList[kind];
    mComponentCache = loadComponentCache(&mCacheChanged);
    if (application) {
        // Set up before the scans below, so that the application hears of their progress. The
        // pointer is captured raw, so the application object has to outlive this observation.
        mApplicationObservation = korvo::app::NotificationCenter::defaultCenter().observe(
            kAudioUnitScannedNotification, nullptr,
            [application](const korvo::app::Notification& n) { application->updateStatusForScannedAU(n); });
    }
    updateEffectsListForNumChannels(kChannelCounts);
    updateConverterListForNumChannels(kChannelCounts);
    updatePannerListForNumChannels(kChannelCounts);
    updateSidechainListForNumChannels(kChannelCounts);
    // One write covers all four scans. Nothing is written when the cache answered for each unit
    // and loading dropped no entry.
    saveComponentCache();
}

InsertEffectManager::~InsertEffectManager()
{
    // The order matters. The flag makes a running scan end after its current unit, and the join
    // waits for that because the worker uses this object's members, the guard among them.
    // Invalidating the guard last then drops calls still queued for the main thread.
    mStopping.store(true);
    if (mWorker.joinable())
        mWorker.join();
    mGuard.invalidate();
}

std::shared_ptr<InsertEffectManager> InsertEffectManager::applicationCatalogue()
{
    std::lock_guard lock(gApplicationCatalogueMutex);
    return gApplicationCatalogue;
}

void InsertEffectManager::setApplicationCatalogue(std::shared_ptr<InsertEffectManager> catalogue)
{
    // Declared before the lock so that it is destroyed after the lock is released. The old
    // catalogue may die here, and its destructor can wait for a scan; that must not happen while
    // others need the mutex.
    std::shared_ptr<InsertEffectManager> previous;
    std::lock_guard lock(gApplicationCatalogueMutex);
    previous = std::exchange(gApplicationCatalogue, std::move(catalogue));
}

// ---------------------------------------------------------------------------
// Lists

const InsertCatalogue& InsertEffectManager::list(const char* kind) const { return mAUList.at(kind); }

namespace {
const ManufacturerMap* listWithChannels(const InsertCatalogue& catalogue, long in, long out)
{
    // A layout under which nothing was filed gives null, not an empty map, so callers have to test
    // the result before using it.
    const auto it = catalogue.find(pairKey(in, out));
    return it == catalogue.end() ? nullptr : &it->second;
}
} // namespace

const ManufacturerMap* InsertEffectManager::effectsHeirarchicalListWithInChannels(long in, long out) const
{
    return listWithChannels(list(kEffects), in, out);
}

const ManufacturerMap* InsertEffectManager::converterHeirarchicalListWithInChannels(long in, long out) const
{
    return listWithChannels(list(kConverters), in, out);
}

const ManufacturerMap* InsertEffectManager::pannerHeirarchicalListWithInChannels(long in, long out) const
{
    return listWithChannels(list(kPanners), in, out);
}

const ManufacturerMap* InsertEffectManager::sidechainHeirarchicalListWithInChannels(long in, long out) const
{
    return listWithChannels(list(kSidechains), in, out);
}

std::shared_ptr<InsertEffect> InsertEffectManager::effectWithName(const std::string& name,
                                                                  const std::string& manufacturer, long in,
                                                                  long out) const
{
    return auWithName(name, kEffects, manufacturer, in, out);
}

std::shared_ptr<InsertEffect> InsertEffectManager::converterWithName(const std::string& name,
                                                                     const std::string& manufacturer, long in,
                                                                     long out) const
{
    return auWithName(name, kConverters, manufacturer, in, out);
}

std::shared_ptr<InsertEffect> InsertEffectManager::sidechainWithName(const std::string& name,
                                                                     const std::string& manufacturer, long in,
                                                                     long out) const
{
    return auWithName(name, kSidechains, manufacturer, in, out);
}

std::shared_ptr<InsertEffect> InsertEffectManager::pannerWithName(const std::string& name,
                                                                  const std::string& manufacturer, long in,
                                                                  long out) const
{
    return auWithName(name, kPanners, manufacturer, in, out);
}

std::shared_ptr<InsertEffect> InsertEffectManager::auWithName(const std::string& name, const char* kind,
                                                              const std::string& manufacturer, long in,
                                                              long out) const
{
    const ManufacturerMap* makers = listWithChannels(list(kind), in, out);
    if (!makers)
        return nullptr;
    const auto it = makers->find(manufacturer);
    if (it == makers->end())
        return nullptr;
    return effectWithName(name, in, out, it->second);
}

std::shared_ptr<InsertEffect> InsertEffectManager::effectWithName(const std::string& name, long, long,
                                                                  const InsertEffectList& list)
{
    // The channel arguments are ignored because the caller's list already belongs to one layout.
    // If two entries have the same name, the first in sort order is returned.
    for (const auto& entry : list) {
        if (entry->effectName() == name)
            return entry;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Insert scans

void InsertEffectManager::updateEffectsListForNumChannels(const std::vector<std::uint32_t>& counts)
{
    updateListForNumChannels(kEffects, counts, {componentType::effect, componentType::musicEffect}, {}, false);
}

void InsertEffectManager::updateConverterListForNumChannels(const std::vector<std::uint32_t>& counts)
{
    updateListForNumChannels(kConverters, counts, {componentType::formatConverter}, {}, true);
}

void InsertEffectManager::updatePannerListForNumChannels(const std::vector<std::uint32_t>& counts)
{
    updateListForNumChannels(kPanners, counts, {componentType::panner}, {}, false);
}

void InsertEffectManager::updateSidechainListForNumChannels(const std::vector<std::uint32_t>& counts)
{
    // Reads the same component type as the converter scan, but limited to two subtypes and without
    // asking for a custom view. A unit of these subtypes that has a view can thus be in both
    // lists. The converter scan runs first in the constructor, so the data is normally in the
    // cache by now.
    updateListForNumChannels(kSidechains, counts, {componentType::formatConverter},
                             {korvo::fourcc("splt"), korvo::fourcc("merg")}, false);
}

void InsertEffectManager::updateListForNumChannels(const char* kind, const std::vector<std::uint32_t>& counts,
                                                   const std::vector<OSType>& types,
                                                   const std::vector<OSType>& subtypes, bool skipWithoutView)
{
    InsertCatalogue& catalogue = mAUList[kind];
    std::vector<std::uint32_t> missing;
    for (std::uint32_t n : counts) {
        // The n-n key stands for the whole count: once it exists, 1-n and 2-n are taken as scanned
        // too. With only 2-2 present, a request for 1 and 2 scans just 1.
        if (!catalogue.contains(pairKey(n, n)))
            missing.push_back(n);
    }
    if (missing.empty())
        return;
    InsertCatalogue found = auHeirarchicalListForTypes(types, subtypes, missing, skipWithoutView);
    // Replaces the layout's map instead of adding to it. If units filed 1-6 but none filed 6-6,
    // then 6 is scanned again on the next call, and adding would list the 1-6 units twice.
    for (auto& [key, makers] : found)
        catalogue[key] = std::move(makers);
}

InsertCatalogue InsertEffectManager::auHeirarchicalListForTypes(const std::vector<OSType>& types,
                                                                const std::vector<std::uint32_t>& counts)
{
    return auHeirarchicalListForTypes(types, {}, counts, false);
}

InsertCatalogue InsertEffectManager::auHeirarchicalListForTypes(const std::vector<OSType>& types,
                                                                const std::vector<std::uint32_t>& counts,
                                                                bool skipWithoutView)
{
    return auHeirarchicalListForTypes(types, {}, counts, skipWithoutView);
}

std::vector<const korvo::au::Component*> InsertEffectManager::components(OSType type) const
{
    std::vector<const korvo::au::Component*> found;
    // The zeros leave subtype and manufacturer open. Passing the last component found continues
    // the search after it, until null ends the loop.
    const korvo::au::ComponentDescription pattern{type, 0, 0};
    for (const korvo::au::Component* c = mRegistry.findNext(pattern); c; c = mRegistry.findNext(pattern, c))
        found.push_back(c);
    return found;
}

InsertCatalogue InsertEffectManager::auHeirarchicalListForTypes(const std::vector<OSType>& types,
                                                                const std::vector<OSType>& subtypes,
                                                                const std::vector<std::uint32_t>& counts,
                                                                bool skipWithoutView)
{
    std::vector<const korvo::au::Component*> kept;
    for (OSType type : types) {
        for (const korvo::au::Component* c : components(type)) {
            // An empty subtype list lets each unit of the type through. The units stay grouped in
            // the order of the types given, which decides the order of entries that later compare
            // as equal.
            if (subtypes.empty() ||
                std::find(subtypes.begin(), subtypes.end(), c->description().subType) != subtypes.end())
                kept.push_back(c);
        }
    }

    InsertCatalogue result;
    for (const korvo::au::Component* c : kept) {
        CAComponent component(c);
        const std::string manufacturer = manufacturerName(component);
        const std::string name = unitDisplayName(component);
        updateStatusWithString(korvo::app::fillFormat("%@: %@", {manufacturer, name}), false);

        // Null means the unit could not be opened; it is left out of the result and the scan goes
        // on with the next.
        const Ref<Dictionary> data = probeData(component, false);
        if (!data)
            continue;
        const bool hasView = flag(*data, "HasCustomView");
        // Tested after the probe, so the data of a skipped unit is cached as well and the next
        // scan can skip it without opening it.
        if (skipWithoutView && !hasView) {
            updateStatusWithString(
                korvo::app::fillFormat(korvo::app::localizedString("Skipping AudioUnit %@ because it does not have a custom view"),
                           {name}),
                false);
            continue;
        }
        const bool inSideChains = flag(*data, "SupportsInputSidechains");
        const bool outSideChains = flag(*data, "SupportsOutputSidechains");
        // Makes a separate InsertEffect for each layout, so a unit that can do 1-2 and 2-2 has two
        // entries that share nothing through this catalogue.
        auto file = [&](const std::string& key) {
            _addEffect(std::make_shared<InsertEffect>(component, inSideChains, outSideChains, hasView), result, key,
                       manufacturer);
        };
        // p is the output count. 1 tries only 1-1, 2 tries 1-2 and 2-2, 6 tries 1-6, 2-6 and 6-6.
        // These are the pairs probeData stores, so another pair would read as false until it is
        // probed there too.
        for (std::uint32_t p : counts) {
            if (p > 1 && flag(*data, pairKeyText(1, p)))
                file(pairKeyText(1, p));
            if (p > 2 && flag(*data, pairKeyText(2, p)))
                file(pairKeyText(2, p));
            if (flag(*data, pairKeyText(p, p)))
                file(pairKeyText(p, p));
        }
    }
    for (auto& [key, makers] : result) {
        for (auto& [maker, entries] : makers)
            sortEntries(entries);
    }
    return result;
}

void InsertEffectManager::_addEffect(std::shared_ptr<InsertEffect> entry, InsertCatalogue& result,
                                     const std::string& key, const std::string& manufacturer)
{
    result[key][manufacturer].push_back(std::move(entry));
}

// ---------------------------------------------------------------------------
// Probing through the cache

Ref<Dictionary> InsertEffectManager::probeData(const CAComponent& component, bool instrument)
{
    // Works in three steps: look in the cache under the lock, open and question the unit without
    // it, then take the lock again to store the answer. Returns null only if the unit cannot be
    // opened.
    const CAComponentDescription& desc = component.Desc();
    const std::string type = typeKey(desc);
    const std::string unit = unitKey(desc);
    const std::uint32_t version = resourceVersion(component);

    {
        std::lock_guard lock(mCacheLock);
        if (!mComponentCache) {
            mComponentCache = MutableDictionary::create();
            mComponentCache->set("Version", String::create(kCacheVersion));
            mCacheChanged = true;
        }
        const Dictionary* units = mComponentCache->get<Dictionary>(type);
        const Dictionary* unitDict = units ? units->get<Dictionary>(unit) : nullptr;
        // Only valid entries are ever in memory (see sanitizedCache).
        Dictionary* data = unitDict ? unitDict->get<Dictionary>("Data") : nullptr;
        const Number* cached = data ? data->get<Number>("Version") : nullptr;
        // Any difference in version, older or newer, leads to a new probe. The data is retained
        // while the lock is held, so it stays valid for the caller even if the cache is cleared
        // right afterwards.
        if (cached && cached->uint32() == version)
            return Ref<Dictionary>::retain(data);
    }

    // Opened without the lock, because a slow unit would otherwise hold up the other thread. The
    // cache may change in the meantime, which is why the store step below looks everything up
    // again.
    CAAudioUnit au;
    if (const korvo::Status s = CAAudioUnit::Open(component, au); s != korvo::status::ok) {
        CAComponent named(component);
        named.LoadNames();
        const auto* full = named.GetCompName();
        updateStatusWithString(korvo::app::fillFormat(korvo::app::localizedString("Error opening component %@: %ld"),
                                          {full ? full->utf8() : std::string(), std::to_string(long(s))}),
                               true);
        // Nothing is cached for a failure, so the next scan tries to open the unit again.
        return nullptr;
    }

    Ref<MutableDictionary> data = MutableDictionary::create();
    data->set("Version", Number::fromUInt32(version));
    data->set("HasCustomView", Boolean::create(au.HasCustomView()));
    if (instrument) {
        // A unit that publishes its channel counts is asked for both n-n and 0-n, since an
        // instrument may take no audio input. Otherwise only its present output count is set: 2
        // outputs make "2" true and the other seven false, and more than 8 make all eight false.
        const bool publishes = au.SupportsChannelCounts();
        const std::uint32_t present = publishes ? 0 : GetAudioUnitOutputChannelCount(au);
        for (std::uint32_t n = 1; n <= kMaxCount; ++n) {
            const int c = int(n);
            const bool can = publishes ? (au.CanDo(c, c) || au.CanDo(0, c)) : n == present;
            data->set(countKeyText(n), Boolean::create(can));
        }
    } else {
        // More than one element, or a scope whose element count can change, counts as sidechain
        // support. The output side below follows the same rule.
        data->set("SupportsInputSidechains", Boolean::create(GetAudioUnitInputElementCount(au) > 1 ||
                                                             au.IsScopeDynamic(korvo::au::Scope::input)));
        data->set("SupportsOutputSidechains", Boolean::create(GetAudioUnitOutputElementCount(au) > 1 ||
                                                              au.IsScopeDynamic(korvo::au::Scope::output)));
        for (int n = 1; n <= int(kMaxCount); ++n) {
            data->set(pairKey(1, n), Boolean::create(au.CanDo(1, n)));
            if (n > 1)
                data->set(pairKey(2, n), Boolean::create(au.CanDo(2, n)));
            if (n > 2)
                data->set(pairKey(n, n), Boolean::create(au.CanDo(n, n)));
        }
    }
    au.Close();

    std::lock_guard lock(mCacheLock);
    if (!mComponentCache) { // cleared meanwhile
        mComponentCache = MutableDictionary::create();
        mComponentCache->set("Version", String::create(kCacheVersion));
    }
    // The type's dictionary is changed in place, which is allowed only under the lock;
    // componentCache() copies it for that reason.
    MutableDictionary* units = valueCast<MutableDictionary>(mComponentCache->get(type));
    if (!units) {
        Ref<MutableDictionary> fresh = MutableDictionary::create();
        units = fresh.get();
        mComponentCache->set(type, std::move(fresh));
    }
    // A new dictionary takes the place of the unit's old one. Scans and copies that still hold the
    // old data keep it unchanged and can read it without the lock.
    Ref<MutableDictionary> unitDict = MutableDictionary::create();
    unitDict->set("Data", data);
    units->set(unit, std::move(unitDict));
    mCacheChanged = true;
    return data;
}

// ---------------------------------------------------------------------------
// Instruments and generators

template <class Entry>
void InsertEffectManager::priv_audioUnitScannerForType(OSType type, ChannelCountList<Entry>& list,
                                                       bool requireCustomView)
{
    const bool instrument = type == componentType::musicDevice;
    const bool generator = type == componentType::generator;
    for (const korvo::au::Component* c : components(type)) {
        // Checked once per unit, so a stop request waits for the probe in progress. The list then
        // stays incomplete, but what it holds is still sorted below.
        if (mStopping.load())
            break;
        CAComponent component(c);
        const std::string manufacturer = manufacturerName(component);
        const Ref<Dictionary> data = probeData(component, true);
        if (!data)
            continue;
        const bool hasView = flag(*data, "HasCustomView");
        if (requireCustomView && !hasView) {
            updateStatusWithString(
                korvo::app::fillFormat(korvo::app::localizedString("Skipping AudioUnit %@ because it does not have a custom view"),
                           {unitDisplayName(component)}),
                false);
            continue;
        }
        if (!instrument && !generator)
            continue;
        // A unit gets one entry for each count it can do: with "1" and "2" true it is filed under
        // list[1] and list[2].
        for (std::uint32_t n = 1; n <= kMaxCount; ++n) {
            if (!flag(*data, countKeyText(n)))
                continue;
            // The constexpr test removes the AUSource assignment where the list holds MusicDevice
            // entries, which could not take its result. An entry left null is not filed.
            std::shared_ptr<Entry> entry;
            if (instrument)
                entry = MusicDevice::musicDeviceWithComponent(component, hasView);
            else if constexpr (!std::is_same_v<Entry, MusicDevice>)
                entry = AUSource::AUSourceWithComponent(component, hasView);
            if (entry)
                list[n][manufacturer].push_back(std::move(entry));
        }
    }
    for (auto& [count, makers] : list) {
        for (auto& [maker, entries] : makers)
            sortEntries(entries);
    }
}

const MusicDeviceList* InsertEffectManager::musicDeviceHeirarchicalList()
{
    // The list is in one of three states: finished, being searched for by the worker, or not
    // started. Null means that the worker is searching; a caller should ask again after
    // kMusicDeviceScanCompleteNotification. A finished list is never scanned again here.
    if (mMusicDevices)
        return mMusicDevices.get();
    if (searchingForMusicDevices)
        return nullptr;
    if (korvo::app::UserDefaults::standard().boolForKey(korvo::prefkey::kUseThreadedLoadingOfAudioUnits)) {
        // Set before the thread starts, so later calls return above and do not assign to mWorker
        // again. Assigning to a std::thread that is still joinable ends the program.
        searchingForMusicDevices = true;
        mWorker = std::thread([this] {
            auto list = std::make_shared<MusicDeviceList>();
            priv_threadedMusicDeviceSearch(*list);
            // The worker fills a list of its own and passes it on through this call, so
            // mMusicDevices is touched only on the main thread and needs no lock. The guard drops
            // the call if the manager has gone by then.
            korvo::app::performOnMainThread(mGuard, [this, list] { handleMusicDeviceScanCompletion(list); });
        });
        return nullptr;
    }
    updateStatusWithString(korvo::app::fillFormat(korvo::app::localizedString("Looking for Music Devices%@"), {EllipsisString()}),
                           false);
    auto list = std::make_unique<MusicDeviceList>();
    priv_threadedMusicDeviceSearch(*list);
    mMusicDevices = std::move(list);
    return mMusicDevices.get();
}

void InsertEffectManager::priv_threadedMusicDeviceSearch(MusicDeviceList& list)
{
    priv_audioUnitScannerForType(componentType::musicDevice, list, false);
    // A stopped scan does not write the file, so the destructor is not kept waiting for it. Units
    // probed in that scan may be probed again next time.
    if (!mStopping.load())
        saveComponentCache();
}

void InsertEffectManager::handleMusicDeviceScanCompletion(std::shared_ptr<MusicDeviceList> list)
{
    // The join also leaves mWorker no longer joinable, as the destructor expects when no scan is
    // running.
    if (mWorker.joinable())
        mWorker.join(); // it has nothing left to do but return
    // The list is in place and the flag cleared before the notification goes out, so an observer
    // that asks for the list at once gets it, not null.
    mMusicDevices = std::make_unique<MusicDeviceList>(std::move(*list));
    searchingForMusicDevices = false;
    korvo::app::NotificationCenter::defaultCenter().post(kMusicDeviceScanCompleteNotification, nullptr);
}

const AUSourceList& InsertEffectManager::auSourceHeirarchicalList()
{
    if (!mAUSources) {
        mAUSources = std::make_unique<AUSourceList>();
        // Runs on the calling thread whatever the threading preference says. The last argument
        // leaves out generators without a custom view, while the instrument scan passes false and
        // keeps such units.
        priv_audioUnitScannerForType(componentType::generator, *mAUSources, true);
        saveComponentCache();
    }
    return *mAUSources;
}

// ---------------------------------------------------------------------------
// Component cache

Ref<Dictionary> InsertEffectManager::componentCache() const
{
    std::lock_guard lock(mCacheLock);
    if (!mComponentCache)
        return nullptr;
    // The root and the type dictionaries change under the lock; unit and data
    // dictionaries are replaced, never changed, so they may be shared.
    Ref<MutableDictionary> copy = MutableDictionary::create();
    // Copies one level below the root: each type's dictionary is duplicated, while unit
    // dictionaries and the version string are shared. Later probes therefore do not show up in the
    // result.
    for (const auto& [key, value] : mComponentCache->entries()) {
        if (const Dictionary* units = valueCast<Dictionary>(value.get()))
            copy->set(key, units->copy());
        else
            copy->set(key, value);
    }
    return copy;
}

std::optional<std::filesystem::path> InsertEffectManager::priv_applicationSupportFolder()
{
    std::filesystem::path folder = korvo::app::applicationSupportFolder();
    if (folder.empty())
        return std::nullopt;
    return folder;
}

Ref<MutableDictionary> InsertEffectManager::loadComponentCache(bool* needsRewrite) const
{
    if (needsRewrite)
        *needsRewrite = false;
    const std::optional<std::filesystem::path> folder = priv_applicationSupportFolder();
    if (!folder)
        return nullptr;
    const std::filesystem::path path = *folder / cacheFileName();
    // No cache yet (a first run, or one cleared): it is about to be made, which
    // is nothing to report.
    std::error_code missing;
    // Quiet only when the file is known to be absent. If the check itself fails, for example for
    // lack of access, the read below is tried and its failure is logged.
    if (!std::filesystem::exists(path, missing) && !missing)
        return nullptr;
    std::string error;
    const Ref<Value> root = korvo::core::readPropertyListFile(path, &error);
    const Dictionary* dict = valueCast<Dictionary>(root.get());
    if (!dict) {
        korvo::core::systemLogText("cache file could not be read from: " + path.string());
        return nullptr;
    }
    const Value* version = dict->get("Version");
    if (version && version->type() != korvo::core::ValueType::String) {
        korvo::core::systemLogText("cache file could not be read from: " + path.string());
        return nullptr;
    }
    // A missing or different version is an expected case and returns null without a log line,
    // unlike a version that is not a string. The first probe then starts a new cache and marks it
    // as changed.
    if (!version || static_cast<const String*>(version)->utf8() != kCacheVersion)
        return nullptr;
    std::size_t dropped = 0;
    Ref<MutableDictionary> cache = sanitizedCache(*dict, dropped);
    if (dropped > 0 && needsRewrite)
        *needsRewrite = true;
    if (dropped > 0)
        korvo::core::systemLogText("cache file " + path.string() + ": " + std::to_string(dropped) +
                                   " malformed entries ignored");
    return cache;
}

void InsertEffectManager::saveComponentCache()
{
    const std::optional<std::filesystem::path> folder = priv_applicationSupportFolder();
    // Without a support folder the bare file name serves only the messages; the test of folder
    // further down keeps it from being written to the current directory.
    const std::filesystem::path path = folder ? *folder / cacheFileName() : std::filesystem::path(cacheFileName());
    // Held from the test of mCacheChanged until it is cleared. Otherwise a probe could store a
    // unit after the text was made, and clearing the flag would hide that the file lacks it.
    std::lock_guard lock(mCacheLock);
    // Nothing to do when the file already holds what is in memory.
    if (!mComponentCache || !mCacheChanged)
        return;
    const std::string xml = korvo::core::writeXmlPropertyList(*mComponentCache);
    if (xml.empty()) {
        korvo::core::systemLogText("cache file could not be written to: " + path.string());
        return;
    }
    std::error_code ec;
    // The error code is not looked at here, because a folder that could not be made shows up as a
    // failed write below.
    if (folder)
        std::filesystem::create_directories(*folder, ec);
    // After a failure mCacheChanged stays true, so the next save tries again.
    if (!folder || !korvo::core::writeFileAtomically(path, xml))
        korvo::core::systemLogText("Failed to write cache file to: " + path.string());
    else
        mCacheChanged = false;
}

void InsertEffectManager::clearInfoCache()
{
    // The lock also covers the removal, so a save on the worker cannot write the file between the
    // two steps. Lists already built are kept; only later probes have to open the units again.
    std::lock_guard lock(mCacheLock);
    mComponentCache = nullptr;
    const std::optional<std::filesystem::path> folder = priv_applicationSupportFolder();
    if (!folder)
        return;
    std::error_code ec;
    std::filesystem::remove(*folder / cacheFileName(), ec);
}

// ---------------------------------------------------------------------------
// Progress

void InsertEffectManager::updateStatusWithString(const std::string& text, bool log)
{
    if (log)
        korvo::core::systemLogText(text);
    // Holds its own copy of the text, because on the worker thread it runs after this method has
    // returned. On the main thread observers are called before the scan goes on.
    auto post = [text] {
        Ref<MutableDictionary> info = MutableDictionary::create();
        info->set("string", String::create(text));
        korvo::app::NotificationCenter::defaultCenter().post(kAudioUnitScannedNotification, nullptr, std::move(info));
    };
    if (korvo::app::isMainThread())
        post();
    else
        korvo::app::performOnMainThread(mGuard, post);
}
