#pragma once
// The application's catalogue of the units it can host: the effects (music
// effects included), converters, panners and side-chain units an insert slot
// can take, the instruments an instrument track can play and the generators a
// generator track can play. Each unit is probed once for the channel counts it
// can do (1 to 8) and filed as catalogue entries (KRVComponentWrapper.h); what a
// probe learned is kept in the component cache file so that later launches
// open only new or changed units.
//
//   auto catalogue = InsertEffectManager::insertEffectManager();   // scans the inserts, saves the cache
//   InsertEffectManager::setApplicationCatalogue(catalogue);
//   const ManufacturerMap* stereo = catalogue->effectsHeirarchicalListWithInChannels(2, 2);
//   catalogue->musicDeviceHeirarchicalList();   // null while the instrument scan runs on its thread;
//                                               // "KRV_MusicDeviceScanCompleteNotification" follows
//
// Insert catalogues: channel-pair key "in-out" -> manufacturer -> entries. For
// every channel count N a unit is filed under N-N, 1-N (N > 1) and 2-N (N > 2)
// where it can do that pair: 21 keys for 1 to 8. Instrument and generator
// lists: output channel count -> manufacturer -> entries. Entries are sorted by
// name without regard to case.
//
// Component cache: <application support>/com.norva.audio.korvo_componentcache.plist,
// an XML property list written atomically:
//   {"Version": "2.0", <type>: {<subtype>-<manufacturer>: {"Data": {...}}}}
// with the codes written in memory order ('aufx' -> "xfua"). Insert data:
// "Version" (the component's version, 0 when it has none), "HasCustomView",
// "SupportsInputSidechains", "SupportsOutputSidechains" and a boolean per
// channel pair; instrument and generator data: "Version", "HasCustomView" and
// "1" to "8". A unit whose cached "Version" equals its present version is not
// opened. The file is the user's to change: a file that cannot be read, whose
// root is not a dictionary or whose "Version" is not a text is ignored with a
// log line; one whose "Version" is not "2.0" is ignored; an entry of the wrong
// type or shape is left out (one log line) and counts as a miss.
//
// Progress: "KRV_AudioUnitScannedNotification" (object nil, userInfo
// {"string": text}) on the main thread, one per scanned insert unit ("Maker:
// Name"), per unit that cannot be opened ("Error opening component %@: %ld",
// also logged) and per unit left out for want of a custom view.
//
// Threads. The catalogue is a main-thread object. With the user default
// "UseThreadedLoadingOfAudioUnits" the instrument scan runs on a worker thread
// the catalogue owns; it touches only the component cache (under the
// catalogue's lock, which also covers every save) and its own list, and hands
// its texts and its result to the main thread. The completion (the list
// stored, isSearchingForMusicDevices() false,
// "KRV_MusicDeviceScanCompleteNotification" posted) runs on the main thread.
// Destroying the catalogue stops a running scan at the next unit and waits for
// its thread.

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/DataObjects/KRVComponentWrapper.h"
#include "platform/app/MainThread.h"
#include "platform/app/NotificationCenter.h"
#include "platform/core/Value.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvo::au {
class Registry;
}

// Output channel count (1 to 8) -> manufacturer -> entries.
template <class Entry>
using ChannelCountList = std::map<std::uint32_t, std::map<std::string, std::vector<std::shared_ptr<Entry>>>>;
using MusicDeviceList = ChannelCountList<MusicDevice>;
using AUSourceList = ChannelCountList<AUSource>;

// What the catalogue asks of the application object: showing each progress
// text of the scan in the launch panel.
class QuilletAppStatus {
public:
    virtual ~QuilletAppStatus() = default;
    virtual void updateStatusForScannedAU(const korvo::app::Notification& notification) = 0;
};

class InsertEffectManager {
public:
    // A new catalogue of the units of the shared registry (the built-in units
    // and the installed LV2 plug-ins are registered first); its construction
    // scans every insert unit and saves the cache. The application object, when
    // given, observes the progress texts while the catalogue lives.
    static std::shared_ptr<InsertEffectManager> insertEffectManager(QuilletAppStatus* application = nullptr);
    // The same over the units of another registry (tools and tests).
    static std::shared_ptr<InsertEffectManager> insertEffectManager(korvo::au::Registry& registry,
                                                                    QuilletAppStatus* application = nullptr);
    ~InsertEffectManager();
    InsertEffectManager(const InsertEffectManager&) = delete;
    InsertEffectManager& operator=(const InsertEffectManager&) = delete;

    // The application's catalogue, which the application shell sets at launch
    // and clears when it terminates; null before.
    static std::shared_ptr<InsertEffectManager> applicationCatalogue();
    static void setApplicationCatalogue(std::shared_ptr<InsertEffectManager> catalogue);

    // --- Insert catalogues (complete after construction; read only)
    const InsertCatalogue& effectsHeirarchicalList() const { return list(kEffects); }
    const InsertCatalogue& converterHeirarchicalList() const { return list(kConverters); }
    const InsertCatalogue& pannerHeirarchicalList() const { return list(kPanners); }
    const InsertCatalogue& sidechainHeirarchicalList() const { return list(kSidechains); }
    // The manufacturers under the key in-out, or null.
    const ManufacturerMap* effectsHeirarchicalListWithInChannels(long in, long out) const;
    const ManufacturerMap* converterHeirarchicalListWithInChannels(long in, long out) const;
    const ManufacturerMap* pannerHeirarchicalListWithInChannels(long in, long out) const;
    const ManufacturerMap* sidechainHeirarchicalListWithInChannels(long in, long out) const;

    // The entry of that exact (case-sensitive) name in list [in-out][manufacturer]; null when none.
    std::shared_ptr<InsertEffect> effectWithName(const std::string& name, const std::string& manufacturer, long in,
                                                 long out) const;
    std::shared_ptr<InsertEffect> converterWithName(const std::string& name, const std::string& manufacturer, long in,
                                                    long out) const;
    std::shared_ptr<InsertEffect> sidechainWithName(const std::string& name, const std::string& manufacturer, long in,
                                                    long out) const;
    std::shared_ptr<InsertEffect> pannerWithName(const std::string& name, const std::string& manufacturer, long in,
                                                 long out) const;

    // --- Instruments and generators
    // The instrument list; on the first call the scan starts: on a worker
    // thread when "UseThreadedLoadingOfAudioUnits" is set (null is answered
    // until the completion), else at once on the calling thread.
    const MusicDeviceList* musicDeviceHeirarchicalList();
    bool isSearchingForMusicDevices() const { return searchingForMusicDevices; }
    // The generator list (generators with a custom view); the first call scans.
    const AUSourceList& auSourceHeirarchicalList();

    // --- Component cache
    // A copy of the cache as it is in memory now; null before any was loaded or made.
    korvo::core::Ref<korvo::core::Dictionary> componentCache() const;
    // Reads the file: a mutable cache, or null (see the header comment).
    // `needsRewrite` tells whether entries were left out.
    korvo::core::Ref<korvo::core::MutableDictionary> loadComponentCache(bool* needsRewrite = nullptr) const;
    // Writes the cache in memory to the file; nothing when there is none, or
    // when the file already holds it (nothing was probed or left out since it
    // was read or written).
    void saveComponentCache();
    // Deletes the file and forgets the cache in memory, so that no later save
    // brings the old entries back; the lists are kept.
    void clearInfoCache();
    static const char* cacheFileName() { return "com.norva.audio.korvo_componentcache.plist"; }
    static std::optional<std::filesystem::path> priv_applicationSupportFolder();

    // Posts "KRV_AudioUnitScannedNotification" {"string": text} on the main
    // thread (now when called there, else queued); the text also goes to the
    // log when `log` is set. Any thread.
    void updateStatusWithString(const std::string& text, bool log);

    // Kinds of insert catalogue.
    static constexpr const char* kEffects = "effects";
    static constexpr const char* kConverters = "converters";
    static constexpr const char* kPanners = "panners";
    static constexpr const char* kSidechains = "sidechains";

private:
    InsertEffectManager(korvo::au::Registry& registry, QuilletAppStatus* application);

    const InsertCatalogue& list(const char* kind) const;
    std::shared_ptr<InsertEffect> auWithName(const std::string& name, const char* kind,
                                             const std::string& manufacturer, long in, long out) const;
    static std::shared_ptr<InsertEffect> effectWithName(const std::string& name, long in, long out,
                                                        const InsertEffectList& list);

    void updateEffectsListForNumChannels(const std::vector<std::uint32_t>& counts);
    void updateConverterListForNumChannels(const std::vector<std::uint32_t>& counts);
    void updatePannerListForNumChannels(const std::vector<std::uint32_t>& counts);
    void updateSidechainListForNumChannels(const std::vector<std::uint32_t>& counts);
    void updateListForNumChannels(const char* kind, const std::vector<std::uint32_t>& counts,
                                  const std::vector<OSType>& types, const std::vector<OSType>& subtypes,
                                  bool skipWithoutView);

    InsertCatalogue auHeirarchicalListForTypes(const std::vector<OSType>& types, const std::vector<OSType>& subtypes,
                                               const std::vector<std::uint32_t>& counts, bool skipWithoutView);
    InsertCatalogue auHeirarchicalListForTypes(const std::vector<OSType>& types,
                                               const std::vector<std::uint32_t>& counts, bool skipWithoutView);
    InsertCatalogue auHeirarchicalListForTypes(const std::vector<OSType>& types,
                                               const std::vector<std::uint32_t>& counts);
    static void _addEffect(std::shared_ptr<InsertEffect> entry, InsertCatalogue& result, const std::string& key,
                           const std::string& manufacturer);

    // Instruments ('aumu') and generators ('augn'); any other type files nothing.
    template <class Entry>
    void priv_audioUnitScannerForType(OSType type, ChannelCountList<Entry>& list, bool requireCustomView);
    // Worker thread (or the calling thread): scans the instruments, saves the cache.
    void priv_threadedMusicDeviceSearch(MusicDeviceList& list);
    void handleMusicDeviceScanCompletion(std::shared_ptr<MusicDeviceList> list);

    // The cache in memory: type key -> unit key -> the unit's data, kept in
    // a compact form (see the .cpp) and made a dictionary only for writing.
    struct UnitData;
    struct ComponentCache;
    class CacheFileReader;
    // The cache read from the file, or null (see loadComponentCache).
    std::unique_ptr<ComponentCache> readComponentCache(bool* needsRewrite) const;

    // What the cache holds for a unit, or a new probe of it; false when it
    // cannot be opened (reported, nothing cached).
    bool probeData(const CAComponent& component, bool instrument, UnitData& data);
    std::vector<const korvo::au::Component*> components(OSType type) const;

    korvo::au::Registry& mRegistry;
    std::unique_ptr<ComponentCache> mComponentCache;                  // guarded by mCacheLock
    bool mCacheChanged = false;                                       // since read or written; mCacheLock
    std::unique_ptr<MusicDeviceList> mMusicDevices;                   // main thread
    std::unique_ptr<AUSourceList> mAUSources;                         // main thread
    std::map<std::string, InsertCatalogue> mAUList;                   // complete after construction
    bool searchingForMusicDevices = false;                            // main thread

    mutable std::mutex mCacheLock; // the cache in memory and every save of it
    std::thread mWorker;
    std::atomic<bool> mStopping{false};
    korvo::app::NotificationCenter::Observation mApplicationObservation;
    korvo::app::LifetimeGuard mGuard; // queued main-thread calls die with the catalogue
};
