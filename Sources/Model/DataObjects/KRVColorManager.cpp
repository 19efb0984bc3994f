/*
 * Picks the colour a bus shows, either its own custom colour or a shade of the current scheme, and
 * pushes it to the bus through colorUpdated. The scheme list comes from the user defaults or the
 * built-in set, and a clamped index into it says which scheme is current. Switching, refreshing or
 * removing schemes leads to refreshColorScheme, which recolours the registered clients and then
 * writes the scheme back. Clients are matched by address in the registry, so a client must be
 * added before it gets scheme colours and removed before it is destroyed.
 */
#include "Sources/Model/DataObjects/KRVColorManager.h"

#include "platform/app/Localization.h"
#include "platform/app/UserDefaults.h"

#include <algorithm>
#include <charconv>

using korvo::core::Color;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Ref;

namespace {

// Fixes alpha at 0.8 for the built-in palette, so these colours are translucent and look different
// once blended over a background.
Color rgb(double r, double g, double b)
{
    return Color::deviceRGB(r, g, b, 0.8);
}

std::string defaultSchemeName()
{
    // The name depends on the localisation, so the default scheme is recognised by comparing with
    // this result and not with a literal.
    return korvo::app::localizedString(kDefaultSchemeNameKey);
}

} // namespace

// --- KRVColorInfo

void KRVColorInfo::setCustomColor(const Color& color)
{
    mCustomColor = color;
    // The original type key is overwritten here, so the record can no longer say which kind of bus
    // it was; the index stays as it was.
    typeKey = kCustomColorTypeKey;
}

std::string KRVColorInfo::description() const
{
    // The longest 64-bit value, the minimum with its sign, takes 20 characters, so 24 suffice and
    // to_chars cannot run out of room.
    char index[24];
    const auto r = std::to_chars(index, index + sizeof index, colorIndex);
    return "typeKey: " + typeKey + " index: " + std::string(index, r.ptr) +
           " customColor: " + (mCustomColor ? mCustomColor->description() : std::string("(null)"));
}

// --- KRVColorManager

KRVColorManager& KRVColorManager::shared()
{
    // Held through a pointer that is never deleted, so no destructor runs at exit while other
    // static objects may still use the manager.
    static KRVColorManager* manager = new KRVColorManager();
    return *manager;
}

KRVColorManager::KRVColorManager() : KRVColorManager(korvo::app::UserDefaults::standard()) {}

KRVColorManager::KRVColorManager(korvo::app::UserDefaults& defaults) : defaults_(defaults)
{
    if (auto saved = defaults_.dictionaryForKey(korvo::prefkey::kColorSchemesPrefs))
        colorSchemeList = colorSchemeListFromSavedData(*saved);
    // This test must come before the clamp below: with an empty list the upper bound would be -1,
    // and currentColorScheme() would have nothing to index.
    if (colorSchemeList.empty()) {
        // Nothing stored (or nothing usable): the built-in schemes.
        colorSchemeList = defaultColorSchemes();
        currSchemeIndex = 0;
        return;
    }
    // The stored index was taken in the list as it stood then, which need not
    // be the order (or the length) of the restored list: keep it inside.
    const std::int64_t stored = defaults_.integerForKey(korvo::prefkey::kCurrentColorScheme);
    // With three schemes a stored 7 becomes 2 and a stored -1 becomes 0. The size is made signed
    // before 1 is subtracted, and the clamp runs in 64 bits so that narrowing cannot wrap.
    currSchemeIndex = std::int32_t(std::clamp<std::int64_t>(stored, 0, std::int64_t(colorSchemeList.size()) - 1));
}

KRVColorManager::SchemePtr KRVColorManager::schemeAtIndex(std::int32_t index) const
{
    // The negative test comes first because the cast to an unsigned type would turn -1 into a huge
    // value.
    if (index < 0 || std::size_t(index) >= colorSchemeList.size())
        return nullptr;
    return colorSchemeList[std::size_t(index)];
}

KRVColorManager::SchemePtr KRVColorManager::colorSchemeWithName(const std::string& name) const
{
    for (const auto& scheme : colorSchemeList)
        if (scheme->name() == name)
            return scheme;
    return nullptr;
}

std::int32_t KRVColorManager::indexOfScheme(const ColorScheme* scheme) const
{
    // Compares addresses and not names, so it finds the exact object even when several schemes
    // share a name.
    for (std::size_t i = 0; i < colorSchemeList.size(); ++i)
        if (colorSchemeList[i].get() == scheme)
            return std::int32_t(i);
    return -1;
}

void KRVColorManager::addColorScheme(SchemePtr scheme)
{
    if (scheme)
        colorSchemeList.push_back(std::move(scheme));
}

// Steps off the scheme before erasing it where possible, then repairs the index so that it still
// points at the scheme that is current.
void KRVColorManager::removeSchemeWithName(const std::string& name)
{
    if (name == defaultSchemeName())
        return;
    // This shared pointer keeps the scheme alive after it is erased from the list.
    const SchemePtr scheme = colorSchemeWithName(name);
    if (!scheme || colorSchemeList.size() < 2)
        return; // the list never runs empty
    // Does nothing when the list holds no scheme with the default name, which is why the current
    // scheme is tested again on the next line.
    if (scheme == currentColorScheme())
        setCurrentColorScheme(defaultSchemeName());
    const bool wasCurrent = scheme == currentColorScheme(); // no default scheme to move to
    const std::int32_t at = indexOfScheme(scheme.get());
    colorSchemeList.erase(colorSchemeList.begin() + at);
    // Removing the current last of three schemes gives min(2, 1) = 1, so the index never points
    // past the end.
    if (wasCurrent) {
        // The scheme that takes its place becomes current, and the clients follow it.
        currSchemeIndex = std::min(at, numberOfSchemes() - 1);
        refreshColorScheme();
    } else if (at < currSchemeIndex) {
        // Everything behind the erased entry moved down by one: with index 2 current, removing
        // entry 0 leaves the same scheme current at index 1.
        --currSchemeIndex;
    }
}

void KRVColorManager::setCurrentColorScheme(const std::string& name)
{
    const SchemePtr scheme = colorSchemeWithName(name);
    if (!scheme)
        return;
    // The index must change before the refresh, which recolours clients only when the given scheme
    // is already the current one.
    currSchemeIndex = indexOfScheme(scheme.get());
    refreshColorScheme();
}

void KRVColorManager::refreshColorScheme(const SchemePtr& scheme)
{
    if (!scheme)
        return;
    const SchemePtr keep = scheme; // a client's callback may change the list
    if (keep == currentColorScheme()) {
        // A client may register or unregister clients while it is told its
        // colour: work on a snapshot and skip those that have left meanwhile.
        std::vector<const KRVColorClient*> clients;
        clients.reserve(managedObjectList.size());
        for (const auto& entry : managedObjectList)
            clients.push_back(entry.first);
        // isRegistered compares addresses without touching the client, so a pointer whose client
        // unregistered during an earlier callback is skipped and not dereferenced. A client added
        // during the loop is absent from the snapshot but got its colour on registration.
        for (const KRVColorClient* client : clients)
            if (isRegistered(*client))
                const_cast<KRVColorClient*>(client)->colorUpdated(colorForObject(*client));
    }
    saveSchemeToPreferences(*keep);
}

// Reads, changes and writes back the whole dictionary, so entries of other schemes survive and an
// entry with the same name is replaced.
void KRVColorManager::saveSchemeToPreferences(const ColorScheme& scheme)
{
    Ref<MutableDictionary> stored;
    if (auto saved = defaults_.dictionaryForKey(korvo::prefkey::kColorSchemesPrefs))
        stored = saved->mutableCopy();
    else
        stored = MutableDictionary::create();
    stored->set(scheme.name(), scheme.dictionaryRepresentation());
    defaults_.set(korvo::prefkey::kColorSchemesPrefs, stored);
    // The index stored is that of the current scheme, even when the scheme being saved is a
    // different one.
    defaults_.setInteger(korvo::prefkey::kCurrentColorScheme, currSchemeIndex);
}

std::vector<KRVColorManager::SchemePtr> KRVColorManager::defaultColorSchemes()
{
    std::vector<SchemePtr> schemes;
    // The default scheme must stay first, because the constructor selects index 0 when nothing
    // usable was stored.
    schemes.push_back(ColorScheme::defaultColorScheme());

    auto pastels = ColorScheme::initWithName("Pastels");
    pastels->setAudioBusColorRange(rgb(1, 0.714, 0.761), rgb(1, 0.763, 0.759));
    pastels->setMidiBusColorRange(rgb(0.741, 0.75, 0.969), rgb(0.659, 0.969, 0.886));
    pastels->setAUBusColorRange(rgb(0.969, 0.71, 0.855), rgb(0.82, 0.737, 0.969));
    pastels->setChainBusColorRange(rgb(1, 0.836, 0.416), rgb(0.914, 0.71, 0.73));
    pastels->setMasterBusColor(rgb(0.631, 0.72, 0.831));
    pastels->setSendBusColorRange(rgb(0.655, 0.969, 0.71), rgb(0.957, 0.969, 0.682));
    schemes.push_back(pastels);

    auto bright = ColorScheme::initWithName("Bright Colors");
    bright->setAudioBusColorRange(rgb(1, 0.235, 0.247), rgb(1, 0.435, 0.196));
    bright->setMidiBusColorRange(rgb(0.306, 0.184, 1), rgb(0.137, 0.953, 1));
    bright->setAUBusColorRange(rgb(0.609, 0.341, 1), rgb(1, 0.341, 0.627));
    bright->setChainBusColorRange(rgb(1, 0.933, 0.33), rgb(1, 0.502, 0.318));
    bright->setMasterBusColor(rgb(0.624, 0.761, 0.914));
    bright->setSendBusColorRange(rgb(0.231, 0.741, 0.169), rgb(0.718, 1, 0.404));
    schemes.push_back(bright);

    auto grays = ColorScheme::initWithName("Grays");
    grays->setAudioBusColor(rgb(0.843, 0.792, 0.792));
    grays->setMidiBusColorRange(rgb(0.694, 0.737, 0.773), rgb(0.553, 0.553, 0.62));
    grays->setAUBusColorRange(rgb(0.769, 0.714, 0.796), rgb(0.627, 0.561, 0.612));
    grays->setChainBusColorRange(rgb(0.933, 0.918, 0.812), rgb(0.725, 0.71, 0.627));
    grays->setMasterBusColor(rgb(0.389, 0.408, 0.435));
    grays->setSendBusColorRange(rgb(0.631, 0.671, 0.608), rgb(0.502, 0.553, 0.506));
    schemes.push_back(grays);

    auto blues = ColorScheme::initWithName("Blues");
    blues->setAudioBusColor(rgb(0.478, 0.592, 0.843));
    blues->setMidiBusColor(rgb(0.361, 0.722, 1));
    blues->setAUBusColor(rgb(0.478, 0.843, 0.796));
    blues->setChainBusColor(rgb(0.541, 0.478, 0.843));
    blues->setMasterBusColor(rgb(0.353, 0.384, 0.624));
    blues->setSendBusColorRange(rgb(0.675, 0.902, 1), rgb(0.502, 0.671, 0.745));
    schemes.push_back(blues);

    return schemes;
}

std::vector<KRVColorManager::SchemePtr> KRVColorManager::colorSchemeListFromSavedData(const Dictionary& saved)
{
    std::vector<SchemePtr> schemes;
    // A value of another type makes the cast yield null and is skipped; if nothing remains, the
    // empty result sends the constructor to the built-in schemes.
    for (const auto& [name, value] : saved.entries())
        if (const auto* stored = korvo::core::valueCast<Dictionary>(value.get()))
            schemes.push_back(ColorScheme::initWithDictionary(*stored, name));
    return schemes;
}

// --- clients

const KRVColorInfo* KRVColorManager::find(const KRVColorClient& client) const
{
    for (const auto& [c, info] : managedObjectList)
        if (c == &client)
            return &info;
    return nullptr;
}

KRVColorInfo* KRVColorManager::find(const KRVColorClient& client)
{
    // as_const selects the const overload; without it this function would call itself forever.
    return const_cast<KRVColorInfo*>(std::as_const(*this).find(client));
}

void KRVColorManager::addObjectToColorManager(KRVColorClient& client)
{
    if (!isRegistered(client))
        addObjectToColorManager(client, client.colorIndex());
}

void KRVColorManager::addObjectToColorManager(KRVColorClient& client, std::int64_t index)
{
    // A second registration leaves the first record alone, including its index and custom colour.
    if (isRegistered(client))
        return;
    // The record must exist before colorForObject runs, or the client would be told blue.
    managedObjectList.emplace_back(&client, KRVColorInfo::initWithType(client.typeKey(), index));
    client.colorUpdated(colorForObject(client));
}

void KRVColorManager::removeObjectFromColorManager(const KRVColorClient& client)
{
    std::erase_if(managedObjectList, [&](const auto& entry) { return entry.first == &client; });
}

Color KRVColorManager::colorForObject(const KRVColorClient& client) const
{
    const KRVColorInfo* info = find(client);
    if (!info)
        return korvo::core::colors::blue();
    // Both tests are needed: a client whose own typeKey() returns "Custom" has no colour stored,
    // and reading the empty optional would be undefined behaviour.
    if (info->type() == kCustomColorTypeKey && info->customColor())
        return *info->customColor();
    return schemeColor(info->type(), info->index());
}

Color KRVColorManager::schemeColor(const std::string& typeKey, std::int64_t index) const
{
    // The index is a position among buses: far beyond the 32-bit range it
    // means nothing more than "past the end of the range".
    const auto clamped = std::int32_t(std::clamp<std::int64_t>(index, INT32_MIN, INT32_MAX));
    return currentColorScheme()->colorForKey(typeKey, clamped, kColorManagerSteps);
}

bool KRVColorManager::followsScheme(const KRVColorClient& client) const
{
    const KRVColorInfo* info = find(client);
    return info && !(info->type() == kCustomColorTypeKey && info->customColor());
}

bool KRVColorManager::setCustomColor(const Color& color, KRVColorClient& client)
{
    // The comparison uses the blended, visible colour. Choosing what is already on screen changes
    // nothing, so a client following the scheme keeps following it.
    const Color shown = ColorScheme::createBlendedColorForTranslucentTrackColor(colorForObject(client));
    if (color.sameRGB(shown))
        return false;
    // A client not yet registered is told its scheme colour here and the custom colour afterwards,
    // so it receives two updates.
    addObjectToColorManager(client);
    // The record is looked up only now because registration may append it, and the callback may
    // already have removed it again.
    if (KRVColorInfo* info = find(client))
        info->setCustomColor(color);
    client.colorUpdated(color);
    return true;
}
