#pragma once
// The colour manager: the one place that decides the colour of every bus. It
// keeps the list of colour schemes with the current one, stores schemes in the
// user defaults and restores them at start, and keeps a registry of colour
// clients (the buses), each told its colour whenever it changes:
//
//   class MyBus : public KRVColorClient { ... };
//   KRVColorManager& manager = KRVColorManager::shared();
//   manager.addObjectToColorManager(bus);          // bus.colorUpdated(its scheme colour)
//   manager.setCustomColor(someColor, bus);        // bus.colorUpdated(someColor): true
//   manager.setCurrentColorScheme("Pastels");      // every client following the scheme is recoloured
//   manager.removeObjectFromColorManager(bus);     // before the bus goes away
//
// A client follows the current scheme by the type key and index it had when it
// registered (8 shades per kind), or carries a custom colour once one is set.
// Clients are not owned: each must unregister before it is destroyed.
//
// User defaults:
//   "KRVColorSchemesPrefsKey"    dictionary: scheme name -> the scheme's stored form
//   "KRVCurrentColorSchemeKey"   integer: the current scheme's position at the last save
// Only schemes that pass through saveSchemeToPreferences (directly, or by a
// refresh or a change of the current scheme) are stored. Once any scheme is
// stored, the next start offers exactly the stored schemes (in the stored
// dictionary's key order); otherwise the five built-in schemes.
//
// Threads. Main thread only. Clients are told their colours on the calling
// thread, synchronously; a client may register or unregister clients from
// inside colorUpdated.

#include "Sources/Model/DataObjects/ColorScheme.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvo::app {
class UserDefaults;
}

// The type of a client's record once it carries a custom colour.
inline constexpr const char* kCustomColorTypeKey = "Custom";
// The number of shades a client's kind is divided into.
inline constexpr std::int32_t kColorManagerSteps = 8;

// An object the colour manager colours (in practice a bus).
class KRVColorClient {
public:
    virtual ~KRVColorClient() = default;
    // The client's scheme type key: "Input", "Audio", "Midi", "AU", "Chain", "Send" or "Master".
    virtual std::string typeKey() const = 0;
    // The client's position among the clients of its kind.
    virtual std::int64_t colorIndex() const = 0;
    // Receives the client's new colour.
    virtual void colorUpdated(const korvo::core::Color& color) = 0;
};

// The registry's record of one client.
class KRVColorInfo {
public:
    static KRVColorInfo initWithType(std::string typeKey, std::int64_t index)
    {
        return KRVColorInfo(std::move(typeKey), index);
    }

    // The type key read at registration, or "Custom" once a custom colour is set.
    const std::string& type() const { return typeKey; }
    // The index read at registration (never refreshed).
    std::int64_t index() const { return colorIndex; }
    const std::optional<korvo::core::Color>& customColor() const { return mCustomColor; }
    // Keeps the colour and makes the type "Custom".
    void setCustomColor(const korvo::core::Color& color);
    // "typeKey: <type> index: <index> customColor: <colour or (null)>".
    std::string description() const;

private:
    KRVColorInfo(std::string type, std::int64_t index) : typeKey(std::move(type)), colorIndex(index) {}

    std::string typeKey;
    std::int64_t colorIndex = 0;
    std::optional<korvo::core::Color> mCustomColor;
};

class KRVColorManager {
public:
    using SchemePtr = std::shared_ptr<ColorScheme>;

    // The process-wide manager, made on first request and never destroyed.
    static KRVColorManager& shared();

    // Restores the schemes from the standard user defaults (or the given
    // ones, which must outlive the manager).
    KRVColorManager();
    explicit KRVColorManager(korvo::app::UserDefaults& defaults);
    KRVColorManager(const KRVColorManager&) = delete;
    KRVColorManager& operator=(const KRVColorManager&) = delete;

    // --- schemes
    std::int32_t numberOfSchemes() const { return std::int32_t(colorSchemeList.size()); }
    // Null outside the list.
    SchemePtr schemeAtIndex(std::int32_t index) const;
    std::int32_t currentSchemeIndex() const { return currSchemeIndex; }
    SchemePtr currentColorScheme() const { return colorSchemeList[std::size_t(currSchemeIndex)]; }
    std::string currentColorSchemeName() const { return currentColorScheme()->name(); }
    // The first scheme of that name in list order; null when there is none.
    SchemePtr colorSchemeWithName(const std::string& name) const;
    // Appends; names need not be unique. A null scheme is ignored.
    void addColorScheme(SchemePtr scheme);
    // Removes the first scheme of that name. The default scheme (named with
    // the localised "Default Scheme") cannot be removed, nor the only scheme.
    // Removing the current scheme makes the default scheme current first (or,
    // without one, the scheme that takes the removed one's place).
    void removeSchemeWithName(const std::string& name);
    // Makes the first scheme of that name current, recolours every client and
    // saves it; nothing for an unknown name.
    void setCurrentColorScheme(const std::string& name);
    // When the scheme is the current one, recolours every client; in any case saves it.
    void refreshColorScheme(const SchemePtr& scheme);
    void refreshColorScheme() { refreshColorScheme(currentColorScheme()); }
    // Merges the scheme's stored form into the stored dictionary (under its
    // name) and stores the current index.
    void saveSchemeToPreferences(const ColorScheme& scheme);
    void saveCurrentSchemeToPreferences() { saveSchemeToPreferences(*currentColorScheme()); }

    // The built-in schemes: Default Scheme, "Pastels", "Bright Colors", "Grays", "Blues".
    static std::vector<SchemePtr> defaultColorSchemes();
    // One scheme per entry of a stored dictionary, named by the entry's key,
    // in key order; entries that are not dictionaries are skipped.
    static std::vector<SchemePtr> colorSchemeListFromSavedData(const korvo::core::Dictionary& saved);

    // --- clients
    // Registers the client with its present type key and index and tells it
    // its colour; nothing when it is registered already.
    void addObjectToColorManager(KRVColorClient& client);
    // The same with the index given rather than read from the client (a bus
    // read from a document takes the shade it had when it was saved).
    void addObjectToColorManager(KRVColorClient& client, std::int64_t index);
    // Forgets the client; nothing when it is not registered.
    void removeObjectFromColorManager(const KRVColorClient& client);
    bool isRegistered(const KRVColorClient& client) const { return find(client) != nullptr; }
    std::size_t numberOfClients() const { return managedObjectList.size(); }
    // The client's custom colour, else its colour in the current scheme; blue
    // for a client that is not registered.
    korvo::core::Color colorForObject(const KRVColorClient& client) const;
    // The colour the current scheme gives a client of that type key and index
    // (what colorForObject answers for such a client following the scheme).
    korvo::core::Color schemeColor(const std::string& typeKey, std::int64_t index) const;
    // True when the client is registered and follows the scheme (carries no custom colour).
    bool followsScheme(const KRVColorClient& client) const;
    // Gives the client a custom colour (registering it when needed) and tells
    // it; false, and nothing changed, when the colour's red, green and blue
    // equal those the client shows over the window background.
    bool setCustomColor(const korvo::core::Color& color, KRVColorClient& client);
    // The client's record; null when it is not registered.
    const KRVColorInfo* colorInfo(const KRVColorClient& client) const { return find(client); }

private:
    const KRVColorInfo* find(const KRVColorClient& client) const;
    KRVColorInfo* find(const KRVColorClient& client);
    std::int32_t indexOfScheme(const ColorScheme* scheme) const;

    korvo::app::UserDefaults& defaults_;
    std::int32_t currSchemeIndex = 0;
    std::vector<SchemePtr> colorSchemeList; // never empty
    // The registry in order of registration; clients by identity, not owned.
    std::vector<std::pair<const KRVColorClient*, KRVColorInfo>> managedObjectList;
};
