/*
 * Catalogues the audio units of a registry by channel pair or channel count, then by manufacturer,
 * with sorted entries. The constructor reads the cache file, scans the insert units at once and
 * saves the cache; instruments and generators are scanned on first request, instruments on a
 * worker thread when the preference asks for it. Every scan goes through probeData(), which opens
 * a unit only when the cache has no data for its present version. The cache is shared between the
 * main thread and the worker under mCacheLock, while the finished instrument list reaches the main
 * thread through a guarded call.
 */
#include "Sources/Model/Document/InsertEffectManager.h"

#include "Sources/Model/Document/QuilletUtilities.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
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

constexpr const char* kCacheVersion = "2.0";
const std::vector<std::uint32_t> kChannelCounts{1, 2, 3, 4, 5, 6, 7, 8};
constexpr std::uint32_t kMaxCount = 8;

std::mutex gApplicationCatalogueMutex;
std::shared_ptr<InsertEffectManager> gApplicationCatalogue;

// Takes any numbers, so a lookup for 12 channels makes the key "12-12" and simply finds nothing,
// where pairKeyText() would throw.
std::string pairKey(long in, long out) { return std::to_string(in) + "-" + std::to_string(out); }

// The keys a scan reads and writes for every unit, made once: the channel
// pairs in-out (1 to 8 each) and the channel counts "1" to "8".
const std::string& pairKeyText(std::uint32_t in, std::uint32_t out)
{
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
    // The name getters are asked only after LoadNames(). An empty unit name counts as none and
    // gives way to the component name; without either the result is empty.
    component.LoadNames();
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
    return korvo::app::localizedString("Unknown Manufacturer");
}

std::uint32_t resourceVersion(const CAComponent& component)
{
    // A unit whose version cannot be read is cached under 0, so it still matches its entry as long
    // as the version stays unreadable.
    std::uint32_t version = 0;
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

// The boolean keys of a unit's data the catalogue reads, by index: the three
// named ones, the channel pairs of insert units (in-out) and the channel
// counts of instruments and generators ("1" to "8"); 32 in all.
constexpr int kHasCustomView = 0, kInputSidechains = 1, kOutputSidechains = 2;

const std::vector<std::string>& dataKeys()
{
    // The order fixes the bit of each key: 0 to 2 are the named ones and must agree with the
    // constants above, 3 is "1-1", 4 and 5 are "1-2" and "2-2", 6 to 8 are "1-3", "2-3" and "3-3",
    // and so on to 23 for "8-8"; the counts take 24 to 31. The file stores names, not bits, so the
    // order matters in memory only.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k{"HasCustomView", "SupportsInputSidechains", "SupportsOutputSidechains"};
        for (std::uint32_t n = 1; n <= kMaxCount; ++n) {
            k.push_back(pairKeyText(1, n));
            if (n > 1)
                k.push_back(pairKeyText(2, n));
            if (n > 2)
                k.push_back(pairKeyText(n, n));
        }
        for (std::uint32_t n = 1; n <= kMaxCount; ++n)
            k.push_back(countKeyText(n));
        return k;
    }();
    return keys;
}
// The 21 pairs are one for n = 1, two for n = 2 and three for each n from 3 to 8. A 33rd key would
// need a shift by 32, which is undefined for a 32-bit word.
static_assert(3 + 21 + kMaxCount == 32, "the data keys fit the bits of a 32-bit word");

// The index of a data key; -1 for any other key. Parsed rather than looked
// up, since it runs for every key of every unit the cache holds.
int dataKeyIndex(std::string_view key)
{
    static constexpr auto digit = [](char c) {
        return c >= '1' && c <= char('0' + kMaxCount) ? std::uint32_t(c - '0') : 0u;
    };
    struct Table {
        std::array<std::array<int, kMaxCount + 1>, kMaxCount + 1> pairs;
        std::array<int, kMaxCount + 1> counts;
    };
    // Built from dataKeys(), so both agree on the indices. Cells no key fills stay -1: "3-2" has
    // the form of a pair but is not one the catalogue keeps.
    static const Table table = [] {
        Table t;
        for (auto& row : t.pairs)
            row.fill(-1);
        t.counts.fill(-1);
        for (std::size_t i = 0; i < dataKeys().size(); ++i) {
            const std::string& k = dataKeys()[i];
            if (k.size() == 1)
                t.counts[digit(k[0])] = int(i);
            else if (k.size() == 3)
                t.pairs[digit(k[0])][digit(k[2])] = int(i);
        }
        return t;
    }();
    if (key.size() == 1 && digit(key[0]))
        return table.counts[digit(key[0])];
    if (key.size() == 3 && key[1] == '-' && digit(key[0]) && digit(key[2]))
        return table.pairs[digit(key[0])][digit(key[2])];
    for (int i : {kHasCustomView, kInputSidechains, kOutputSidechains})
        if (key == dataKeys()[std::size_t(i)])
            return i;
    return -1;
}

// Neither number may exceed 8. A pair not kept, such as 3-2, gives -1, which UnitData::flag()
// reads as false.
int pairIndex(std::uint32_t in, std::uint32_t out) { return dataKeyIndex(pairKeyText(in, out)); }
int countIndex(std::uint32_t n) { return dataKeyIndex(countKeyText(n)); }

// A "Version" the catalogue can compare: a whole number from 0 to 2^32 - 1.
bool isValidVersion(const Value* v)
{
    const Number* version = valueCast<Number>(v);
    return version && !version->isReal() && version->sint64() >= 0 &&
           version->sint64() <= std::int64_t(std::numeric_limits<std::uint32_t>::max());
}

template <class Entry>
void sortEntries(std::vector<std::shared_ptr<Entry>>& entries)
{
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
}

} // namespace

// ---------------------------------------------------------------------------
// The cache in memory

// A unit's data: its "Version" and, bit by bit (dataKeys() order), which of
// the boolean keys the catalogue reads it holds and which of those are true.
// `dict` is the data as a dictionary where one was made (a probe) or had to
// be kept (data read with keys of other names, which a save writes back);
// otherwise the dictionary is made when the cache is written.
struct InsertEffectManager::UnitData {
    // versionNumber() relies on a whole number here; read() and the file reader both test it with
    // isValidVersion() before they store it.
    Ref<Value> version;
    std::uint32_t present = 0;
    // Holds no bit that `present` lacks, so a key that is false and a key that is absent can be
    // told apart when the data is written.
    std::uint32_t truth = 0;
    Ref<Dictionary> dict;

    bool flag(int key) const { return key >= 0 && ((truth >> key) & 1u); }
    std::uint32_t versionNumber() const { return valueCast<Number>(version.get())->uint32(); }
    Ref<Dictionary> data() const
    {
        if (dict)
            return dict;
        Ref<MutableDictionary> made = MutableDictionary::create();
        made->set("Version", version);
        for (std::size_t k = 0; k < dataKeys().size(); ++k)
            if ((present >> k) & 1u)
                made->set(dataKeys()[k], Boolean::create((truth >> k) & 1u));
        return made;
    }
    // The data of a dictionary; false when the catalogue cannot use it.
    bool read(const Ref<Dictionary>& data)
    {
        if (!isValidVersion(data->get("Version")))
            return false;
        version = Ref<Value>::retain(data->get("Version"));
        for (const auto& [key, value] : data->entries()) {
            const int k = dataKeyIndex(key);
            if (k < 0)
                continue;
            const Boolean* b = valueCast<Boolean>(value.get());
            // One known key with a value that is not a boolean spoils the whole unit. The object
            // may be half filled by then, so it is of no use after a false.
            if (!b)
                return false;
            present |= 1u << k;
            if (b->value())
                truth |= 1u << k;
        }
        dict = data;
        return true;
    }
};

struct InsertEffectManager::ComponentCache {
    std::map<std::string, std::map<std::string, UnitData, std::less<>>, std::less<>> types;

    // The property-list form, as the file holds it.
    Ref<MutableDictionary> tree() const
    {
        Ref<MutableDictionary> root = MutableDictionary::create();
        // readComponentCache() accepts only a file with this same text, so changing kCacheVersion
        // makes every unit be probed afresh.
        root->set("Version", String::create(kCacheVersion));
        for (const auto& [type, units] : types) {
            Ref<MutableDictionary> unitsDict = MutableDictionary::create();
            for (const auto& [unit, data] : units) {
                Ref<MutableDictionary> unitDict = MutableDictionary::create();
                unitDict->set("Data", data.data());
                unitsDict->set(unit, std::move(unitDict));
            }
            root->set(type, std::move(unitsDict));
        }
        return root;
    }
};

// Reads the cache file into the compact form as it goes, without a tree of
// values for the many booleans: root -> type dictionaries -> unit dictionaries
// -> "Data". What has the wrong shape is remembered as left out (an empty
// optional), so that it can be counted once the last of repeated keys is known.
class InsertEffectManager::CacheFileReader final : public korvo::core::PropertyListEvents {
public:
    using Units = std::map<std::string, std::optional<UnitData>, std::less<>>;
    using Types = std::map<std::string, std::optional<Units>, std::less<>>;

    bool rootIsDictionary = false;
    Ref<Value> version; // the root's "Version"
    Types types;

    // Clears everything read so far, units_ included, which would otherwise point into the
    // discarded map.
    void restart() override { *this = CacheFileReader(); }
    // Counts its way down by level_ instead of building a tree. True enters the dictionary and
    // raises the level, false declines it and leaves the level alone, so endDictionary() must
    // follow only for those entered. Dictionaries are declined where none belongs: as the root's
    // "Version", as a unit member other than "Data", and inside the data itself.
    bool beginDictionary() override
    {
        switch (level_) {
        case 0:
            rootIsDictionary = true;
            break;
        case 1:
            if (typeKey_ == "Version")
                return false;
            // emplace() starts the type afresh, so a repeated type key keeps only its last
            // contents. The pointer stays good while other types are added, since a std::map does
            // not move its elements.
            units_ = &types[typeKey_].emplace();
            break;
        case 2:
            // Forgets the previous unit, so that one without "Data" ends up empty and is counted
            // as malformed.
            unit_.reset();
            break;
        case 3:
            if (member_ != "Data")
                return false;
            dataVersion_ = nullptr;
            present_ = truth_ = wrong_ = 0;
            others_.clear();
            break;
        default:
            return false;
        }
        ++level_;
        return true;
    }
    bool beginArray() override { return false; }
    void key(std::string_view key) override
    {
        // Indexed by level: each depth remembers its own latest key, so the outer ones are still
        // known when an inner dictionary closes. The root has no key.
        std::string* keys[] = {nullptr, &typeKey_, &unitKey_, &member_, &dataKey_};
        if (level_ >= 1 && level_ <= 4)
            keys[level_]->assign(key);
    }
    void value(Ref<Value> v) override
    {
        // Where a type, a unit or "Data" should have been a dictionary, the entry is emptied
        // rather than erased, which keeps it countable and overrides an earlier good one of the
        // same key. A root that is no dictionary changes nothing here; rootIsDictionary stays
        // false and the file is refused.
        switch (level_) {
        case 1:
            if (typeKey_ == "Version")
                version = std::move(v);
            else
                types[typeKey_].reset();
            break;
        case 2:
            (*units_)[unitKey_].reset();
            break;
        case 3:
            if (member_ == "Data")
                unit_.reset();
            break;
        case 4:
            dataEntry(std::move(v));
            break;
        default:
            break;
        }
    }
    void endDictionary() override
    {
        // Looks at the level being left: closing the data judges its flags, closing the unit
        // stores the outcome, even an empty one, under unitKey_.
        if (level_ == 4)
            unit_ = dataRead();
        else if (level_ == 3)
            (*units_)[unitKey_] = unit_;
        --level_;
    }
    void endArray() override {}

private:
    void dataEntry(Ref<Value> v)
    {
        if (dataKey_ == "Version") {
            dataVersion_ = std::move(v);
            return;
        }
        const int k = dataKeyIndex(dataKey_);
        if (k < 0) {
            others_.insert_or_assign(dataKey_, std::move(v));
            return;
        }
        const std::uint32_t bit = 1u << k;
        const Boolean* b = valueCast<Boolean>(v.get());
        present_ |= bit;
        // The last of repeated keys decides. With "HasCustomView" (bit 0) first a string and then
        // true, wrong_ goes from 1 to 0 while present_ and truth_ end at 1.
        wrong_ = b ? wrong_ & ~bit : wrong_ | bit;
        truth_ = b && b->value() ? truth_ | bit : truth_ & ~bit;
    }
    std::optional<UnitData> dataRead()
    {
        // A unit that fails here does not get into the cache, so the next scan that meets it opens
        // and probes it again.
        if (wrong_ || !isValidVersion(dataVersion_.get()))
            return std::nullopt;
        UnitData data;
        data.version = dataVersion_;
        data.present = present_;
        data.truth = truth_;
        if (!others_.empty()) { // kept whole, to be written back as read
            Dictionary::Entries all = others_;
            // UnitData::data() returns `dict` in place of the bits, so it must hold the version
            // and the known flags as well as the other keys.
            all.insert_or_assign("Version", dataVersion_);
            for (std::size_t k = 0; k < dataKeys().size(); ++k)
                if ((present_ >> k) & 1u)
                    all.insert_or_assign(dataKeys()[k], Boolean::create((truth_ >> k) & 1u));
            data.dict = Dictionary::create(std::move(all));
        }
        return data;
    }

    int level_ = 0; // dictionaries entered: root, type, unit, data
    std::string typeKey_, unitKey_, member_, dataKey_;
    Units* units_ = nullptr;
    std::optional<UnitData> unit_;
    Ref<Value> dataVersion_;
    std::uint32_t present_ = 0, truth_ = 0, wrong_ = 0;
    Dictionary::Entries others_;
};

// ---------------------------------------------------------------------------
// Construction

std::shared_ptr<InsertEffectManager> InsertEffectManager::insertEffectManager(QuilletAppStatus* application)
{
    // Both registrations come before the catalogue is made, because the constructor scans the
    // registry at once and would miss units added later.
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
    // Makes the four entries up front, since list() uses at(), which throws for a kind not in the
    // map.
    for (const char* kind : {kEffects, kConverters, kPanners, kSidechains})
        mAUList[kind];
    // Must come before the scans, which otherwise would probe every unit. A file with malformed
    // entries sets mCacheChanged, so the save below rewrites it even when no unit needs probing.
    mComponentCache = readComponentCache(&mCacheChanged);
    // Observed before the scans start, so their progress reaches the application. It is captured
    // as a plain pointer and must outlive the observation.
    if (application) {
        mApplicationObservation = korvo::app::NotificationCenter::defaultCenter().observe(
            kAudioUnitScannedNotification, nullptr,
            [application](const korvo::app::Notification& n) { application->updateStatusForScannedAU(n); });
    }
    // Converters and side chains scan the same component type, so the latter scan finds in the
    // cache what the former probed. One save at the end covers all four.
    updateEffectsListForNumChannels(kChannelCounts);
    updateConverterListForNumChannels(kChannelCounts);
    updatePannerListForNumChannels(kChannelCounts);
    updateSidechainListForNumChannels(kChannelCounts);
    saveComponentCache();
}

InsertEffectManager::~InsertEffectManager()
{
    // The worker tests the flag between units, so the join does not wait for the rest of the scan.
    // The guard is invalidated last, when the worker can queue no more calls under it.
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
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the old catalogue's destructor, which may wait for its worker, runs with the mutex released.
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
    // Narrows down by pair, then manufacturer, then name, and gives null at the first step that
    // finds nothing. The manufacturer must be the text the scan used, the localised placeholder
    // included.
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
    // Shares its component type with the converters and differs by the two subtypes it lets
    // through.
    updateListForNumChannels(kSidechains, counts, {componentType::formatConverter},
                             {korvo::fourcc("splt"), korvo::fourcc("merg")}, false);
}

void InsertEffectManager::updateListForNumChannels(const char* kind, const std::vector<std::uint32_t>& counts,
                                                   const std::vector<OSType>& types,
                                                   const std::vector<OSType>& subtypes, bool skipWithoutView)
{
    // The key n-n stands for the whole count n. With "1-1" present and counts 1 and 2, only 2 is
    // scanned, which can yield "1-2" and "2-2". A count for which no unit fills n-n is looked at
    // again on the next call.
    InsertCatalogue& catalogue = mAUList[kind];
    std::vector<std::uint32_t> missing;
    for (std::uint32_t n : counts) {
        if (!catalogue.contains(pairKey(n, n)))
            missing.push_back(n);
    }
    if (missing.empty())
        return;
    InsertCatalogue found = auHeirarchicalListForTypes(types, subtypes, missing, skipWithoutView);
    // Assigned, not appended, so scanning a count again cannot list a unit twice.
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
    // Filtered before any unit is probed, so this scan does not open units of other subtypes; an
    // empty list lets every subtype through.
    std::vector<const korvo::au::Component*> kept;
    for (OSType type : types) {
        for (const korvo::au::Component* c : components(type)) {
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

        UnitData data;
        if (!probeData(component, false, data))
            continue;
        const bool hasView = data.flag(kHasCustomView);
        if (skipWithoutView && !hasView) {
            updateStatusWithString(
                korvo::app::fillFormat(korvo::app::localizedString("Skipping AudioUnit %@ because it does not have a custom view"),
                           {name}),
                false);
            continue;
        }
        const bool inSideChains = data.flag(kInputSidechains);
        const bool outSideChains = data.flag(kOutputSidechains);
        auto file = [&](const std::string& key) {
            _addEffect(std::make_shared<InsertEffect>(component, inSideChains, outSideChains, hasView), result, key,
                       manufacturer);
        };
        // The tests on p keep a pair from being filed twice: 1 gives only "1-1", 2 gives "1-2" and
        // "2-2", where 2-2 is p-p, and 3 gives "1-3", "2-3" and "3-3". They match the pairs
        // dataKeys() holds.
        for (std::uint32_t p : counts) {
            if (p > 1 && data.flag(pairIndex(1, p)))
                file(pairKeyText(1, p));
            if (p > 2 && data.flag(pairIndex(2, p)))
                file(pairKeyText(2, p));
            if (data.flag(pairIndex(p, p)))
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

bool InsertEffectManager::probeData(const CAComponent& component, bool instrument, UnitData& result)
{
    // Answers from the cache or opens the unit and records what it finds. `instrument` decides
    // which keys a probe writes, channel counts or channel pairs with side chains; a cached entry
    // is returned as it is.
    const CAComponentDescription& desc = component.Desc();
    const std::string type = typeKey(desc);
    const std::string unit = unitKey(desc);
    const std::uint32_t version = resourceVersion(component);

    {
        // Held for the lookup only. Opening a unit can take long, and the other thread should not
        // wait for it.
        std::lock_guard lock(mCacheLock);
        // There is none after a first run, an unusable file or clearInfoCache(); the new one is
        // due for saving from the start.
        if (!mComponentCache) {
            mComponentCache = std::make_unique<ComponentCache>();
            mCacheChanged = true;
        }
        // Only valid entries are ever in memory (see readComponentCache).
        if (const auto units = mComponentCache->types.find(type); units != mComponentCache->types.end()) {
            if (const auto cached = units->second.find(unit);
                cached != units->second.end() && cached->second.versionNumber() == version) {
                result = cached->second;
                return true;
            }
        }
    }

    CAAudioUnit au;
    if (const korvo::Status s = CAAudioUnit::Open(component, au); s != korvo::status::ok) {
        CAComponent named(component);
        named.LoadNames();
        const auto* full = named.GetCompName();
        updateStatusWithString(korvo::app::fillFormat(korvo::app::localizedString("Error opening component %@: %ld"),
                                          {full ? full->utf8() : std::string(), std::to_string(long(s))}),
                               true);
        return false;
    }

    Ref<MutableDictionary> data = MutableDictionary::create();
    data->set("Version", Number::fromUInt32(version));
    data->set("HasCustomView", Boolean::create(au.HasCustomView()));
    if (instrument) {
        // A unit that publishes its channel counts is asked for each n, with as many inputs or
        // with none. Otherwise only its present output count holds: with 2 outputs, "2" is true
        // and the other seven are false.
        const bool publishes = au.SupportsChannelCounts();
        const std::uint32_t present = publishes ? 0 : GetAudioUnitOutputChannelCount(au);
        for (std::uint32_t n = 1; n <= kMaxCount; ++n) {
            const int c = int(n);
            const bool can = publishes ? (au.CanDo(c, c) || au.CanDo(0, c)) : n == present;
            data->set(countKeyText(n), Boolean::create(can));
        }
    } else {
        // A second element marks a side chain; a dynamic scope counts as well, because elements
        // can be added to it.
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

    // read() accepts the dictionary, which was built above with a whole 32-bit version and boolean
    // flags. It keeps the dictionary too, so a save need not build it again.
    UnitData probed;
    probed.read(data);
    std::lock_guard lock(mCacheLock);
    if (!mComponentCache) // cleared meanwhile
        mComponentCache = std::make_unique<ComponentCache>();
    mComponentCache->types[type].insert_or_assign(unit, probed);
    mCacheChanged = true;
    result = std::move(probed);
    return true;
}

// ---------------------------------------------------------------------------
// Instruments and generators

template <class Entry>
void InsertEffectManager::priv_audioUnitScannerForType(OSType type, ChannelCountList<Entry>& list,
                                                       bool requireCustomView)
{
    // One scan for both lists, adding entries only to the list passed in, so it can run on the
    // worker. Instruments and generators are probed for channel counts, not pairs.
    const bool instrument = type == componentType::musicDevice;
    const bool generator = type == componentType::generator;
    for (const korvo::au::Component* c : components(type)) {
        if (mStopping.load())
            break;
        CAComponent component(c);
        const std::string manufacturer = manufacturerName(component);
        UnitData data;
        if (!probeData(component, true, data))
            continue;
        const bool hasView = data.flag(kHasCustomView);
        if (requireCustomView && !hasView) {
            updateStatusWithString(
                korvo::app::fillFormat(korvo::app::localizedString("Skipping AudioUnit %@ because it does not have a custom view"),
                           {unitDisplayName(component)}),
                false);
            continue;
        }
        if (!instrument && !generator)
            continue;
        // A unit gets an entry under every count it can do, so one with "1" and "2" set appears
        // twice, once in each map.
        for (std::uint32_t n = 1; n <= kMaxCount; ++n) {
            if (!data.flag(countIndex(n)))
                continue;
            std::shared_ptr<Entry> entry;
            // The constexpr test keeps the AUSource branch out of the MusicDevice version, whose
            // entries are instruments only.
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

// Null means that a scan is running on the worker; kMusicDeviceScanCompleteNotification tells when
// to ask again. With threaded loading off, the first call scans before it returns. The list is
// made once and kept.
const MusicDeviceList* InsertEffectManager::musicDeviceHeirarchicalList()
{
    if (mMusicDevices)
        return mMusicDevices.get();
    // Keeps a second thread from being started: assigning to mWorker while it is joinable would
    // end the program.
    if (searchingForMusicDevices)
        return nullptr;
    if (korvo::app::UserDefaults::standard().boolForKey(korvo::prefkey::kUseThreadedLoadingOfAudioUnits)) {
        searchingForMusicDevices = true;
        // The worker fills a list of its own and does not touch mMusicDevices; the main thread
        // takes the list over in handleMusicDeviceScanCompletion().
        mWorker = std::thread([this] {
            auto list = std::make_shared<MusicDeviceList>();
            priv_threadedMusicDeviceSearch(*list);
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
    if (!mStopping.load())
        saveComponentCache();
}

void InsertEffectManager::handleMusicDeviceScanCompletion(std::shared_ptr<MusicDeviceList> list)
{
    if (mWorker.joinable())
        mWorker.join(); // it has nothing left to do but return
    // The list is stored and the flag cleared before the notification goes out, so an observer
    // that asks for the list at once gets it.
    mMusicDevices = std::make_unique<MusicDeviceList>(std::move(*list));
    searchingForMusicDevices = false;
    korvo::app::NotificationCenter::defaultCenter().post(kMusicDeviceScanCompleteNotification, nullptr);
}

const AUSourceList& InsertEffectManager::auSourceHeirarchicalList()
{
    if (!mAUSources) {
        mAUSources = std::make_unique<AUSourceList>();
        priv_audioUnitScannerForType(componentType::generator, *mAUSources, true);
        saveComponentCache();
    }
    return *mAUSources;
}

// ---------------------------------------------------------------------------
// Component cache

Ref<Dictionary> InsertEffectManager::componentCache() const
{
    // The tree is built under the lock, so a probe on the worker cannot change the maps while they
    // are walked.
    std::lock_guard lock(mCacheLock);
    if (!mComponentCache)
        return nullptr;
    return mComponentCache->tree();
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
    const std::unique_ptr<ComponentCache> cache = readComponentCache(needsRewrite);
    return cache ? cache->tree() : nullptr;
}

// Null covers every case without a usable cache: no folder, no file, a file that cannot be read or
// one of another version. Scans then start with an empty cache. `needsRewrite` is set only when
// entries were dropped from a file otherwise accepted.
std::unique_ptr<InsertEffectManager::ComponentCache> InsertEffectManager::readComponentCache(bool* needsRewrite) const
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
    // An error from exists() itself is not taken for a missing file; the read below is tried, and
    // a failure there is logged.
    if (!std::filesystem::exists(path, missing) && !missing)
        return nullptr;
    CacheFileReader file;
    std::string error;
    // A "Version" that is no string counts as a damaged file and is logged, while a missing or
    // different one is passed over silently below.
    if (!korvo::core::readPropertyListFile(path, file, &error) || !file.rootIsDictionary ||
        (file.version && file.version->type() != korvo::core::ValueType::String)) {
        korvo::core::systemLogText("cache file could not be read from: " + path.string());
        return nullptr;
    }
    if (!file.version || static_cast<const String*>(file.version.get())->utf8() != kCacheVersion)
        return nullptr;
    // The usable part; entries of the wrong shape are counted and left out.
    auto cache = std::make_unique<ComponentCache>();
    std::size_t dropped = 0;
    for (auto& [type, units] : file.types) {
        if (!units) {
            ++dropped;
            continue;
        }
        auto& kept = cache->types[type];
        for (auto& [unit, data] : *units) {
            // The units come in key order and both maps sort alike, so each belongs at the end and
            // the hint saves the search.
            if (data)
                kept.emplace_hint(kept.end(), unit, std::move(*data));
            else
                ++dropped;
        }
    }
    if (dropped > 0 && needsRewrite)
        *needsRewrite = true;
    if (dropped > 0)
        korvo::core::systemLogText("cache file " + path.string() + ": " + std::to_string(dropped) +
                                   " malformed entries ignored");
    return cache;
}

// Writes the cache when it differs from the file. Each failure is logged and leaves mCacheChanged
// set, so a later save tries again.
void InsertEffectManager::saveComponentCache()
{
    const std::optional<std::filesystem::path> folder = priv_applicationSupportFolder();
    const std::filesystem::path path = folder ? *folder / cacheFileName() : std::filesystem::path(cacheFileName());
    // Held until the file is written, so what is saved is one consistent state and two saves
    // cannot overlap.
    std::lock_guard lock(mCacheLock);
    // Nothing to do when the file already holds what is in memory.
    if (!mComponentCache || !mCacheChanged)
        return;
    const std::string xml = korvo::core::writeXmlPropertyList(*mComponentCache->tree());
    if (xml.empty()) {
        korvo::core::systemLogText("cache file could not be written to: " + path.string());
        return;
    }
    std::error_code ec;
    if (folder)
        std::filesystem::create_directories(*folder, ec);
    if (!folder || !korvo::core::writeFileAtomically(path, xml))
        korvo::core::systemLogText("Failed to write cache file to: " + path.string());
    else
        mCacheChanged = false;
}

// Empties the cache in memory and on disk under one lock, so no save comes between. Lists already
// built stay. mCacheChanged needs no change, since probeData() sets it when it makes the next
// cache.
void InsertEffectManager::clearInfoCache()
{
    std::lock_guard lock(mCacheLock);
    mComponentCache.reset();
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
    // Captures a copy of the text, because off the main thread the call may run after this method
    // has returned.
    auto post = [text] {
        Ref<MutableDictionary> info = MutableDictionary::create();
        info->set("string", String::create(text));
        korvo::app::NotificationCenter::defaultCenter().post(kAudioUnitScannedNotification, nullptr, std::move(info));
    };
    // On the main thread the post is immediate, so it is made before the scan goes on; the
    // worker's messages are queued under the guard instead.
    if (korvo::app::isMainThread())
        post();
    else
        korvo::app::performOnMainThread(mGuard, post);
}
