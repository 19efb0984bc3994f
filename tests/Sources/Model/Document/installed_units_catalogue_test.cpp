// The catalogue of this machine: the built-in units and every installed LV2
// plug-in, filed under their makers by the channel pairs their ports give.
#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "platform/app/UserDefaults.h"
#include "platform/lv2/World.h"
#include "support/CatalogueTestSupport.h"
#include "support/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

namespace ct = korvo::au::componentType;

// A null map or an unknown maker counts as not filed, so callers can pass a lookup result straight
// in and at() is reached only for a key that exists. The name must match exactly.
bool filed(const ManufacturerMap* makers, const std::string& maker, const std::string& name)
{
    if (!makers || !makers->contains(maker))
        return false;
    const auto& entries = makers->at(maker);
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e->effectName() == name; });
}

// Whether the catalogue keeps a list for the pair.
bool isCatalogueKey(std::size_t in, std::size_t out)
{
    if (out < 1 || out > 8)
        return false;
    // With 1 to 8 outputs, a pair is kept when the counts match, when there is one input, or when
    // two inputs feed two or more outputs. So 3-3, 1-6 and 2-4 have a list, while 2-1, 4-2 and 0-2
    // do not.
    return in == out || in == 1 || (in == 2 && out >= 2);
}

TEST(InstalledUnitsCatalogue, PluginsAppearUnderTheirMakers)
{
    cataloguetest::ScopedAppSupportFolder folder;
    modeltest::ScopedDefaults defaults{korvo::prefkey::kUseThreadedLoadingOfAudioUnits};
    // Set before the manager is fetched, because the checks below read its lists at once and never
    // wait for loading.
    korvo::app::UserDefaults::standard().setBool(korvo::prefkey::kUseThreadedLoadingOfAudioUnits, false);

    auto catalogue = InsertEffectManager::insertEffectManager();
    const auto world = korvo::lv2::World::installed();
    // Stops the test here, since with no plug-ins the loops below would have nothing to check.
    ASSERT_FALSE(world->plugins().empty()) << "no LV2 plug-ins installed";

    std::set<std::string> effectMakers;
    std::size_t effects = 0;
    for (const auto& p : world->plugins()) {
        const auto type = p.description.type;
        if (type != ct::effect && type != ct::musicEffect)
            continue;
        const std::size_t in = p.audioInputs.size();
        const std::size_t out = p.audioOutputs.size();
        // Filed under its maker by the name it shows (without the maker again).
        const std::string name = korvo::lv2::nameWithoutMaker(p.maker, p.name);
        const ManufacturerMap* list = catalogue->effectsHeirarchicalListWithInChannels(long(in), long(out));
        // A pair without a list must not show the plug-in. A null list passes too, as filed() then
        // returns false. Skipped plug-ins add nothing to the maker set or the count.
        if (!isCatalogueKey(in, out)) {
            EXPECT_FALSE(filed(list, p.maker, name)) << p.uri;
            continue;
        }
        EXPECT_TRUE(filed(list, p.maker, name)) << p.uri << " " << in << "-" << out;
        const auto entry = catalogue->effectWithName(name, p.maker, long(in), long(out));
        // A null entry skips only the side-chain comparison; the filing itself was already checked
        // above.
        if (entry) {
            EXPECT_EQ(entry->supportsInputSideChains(), !p.sideChainInputs.empty()) << p.uri;
        }
        effectMakers.insert(p.maker);
        ++effects;
    }
    // Guards against a run where every plug-in was skipped, which would leave the maker check
    // below with an empty set.
    EXPECT_GT(effects, 0u);
    // Each maker of an offered effect is a manufacturer heading of the catalogue.
    std::set<std::string> headings;
    // Headings are pooled over all channel pairs, so a maker passes if it appears under at least
    // one of them.
    for (const auto& [key, makers] : catalogue->effectsHeirarchicalList())
        for (const auto& [maker, entries] : makers)
            headings.insert(maker);
    for (const std::string& maker : effectMakers)
        EXPECT_TRUE(headings.contains(maker)) << maker;

    // The built-in side-chain units; the instruments, the General MIDI one included.
    EXPECT_TRUE(catalogue->sidechainWithName("Splitter", "Norva", 2, 2));
    EXPECT_TRUE(catalogue->sidechainWithName("Merger", "Norva", 1, 2));
    const MusicDeviceList* instruments = catalogue->musicDeviceHeirarchicalList();
    // Must stop on null, because the lambda below dereferences this pointer.
    ASSERT_TRUE(instruments);
    // Looks up by output count, then maker, then exact name, testing each key before at().
    auto hasInstrument = [&](std::uint32_t count, const std::string& maker, const std::string& name) {
        if (!instruments->contains(count) || !instruments->at(count).contains(maker))
            return false;
        const auto& entries = instruments->at(count).at(maker);
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e->deviceName() == name; });
    };
    EXPECT_TRUE(hasInstrument(2, "Norva", "DLSMusicDevice"));
    for (const auto& p : world->plugins()) {
        // Only the output count matters here. Instruments with none or more than eight are not
        // checked either way.
        if (p.description.type == ct::musicDevice && p.audioOutputs.size() >= 1 && p.audioOutputs.size() <= 8) {
            EXPECT_TRUE(hasInstrument(std::uint32_t(p.audioOutputs.size()), p.maker,
                                      korvo::lv2::nameWithoutMaker(p.maker, p.name)))
                << p.uri;
        }
    }
    // Generators are offered only with an editor of their own.
    const AUSourceList& generators = catalogue->auSourceHeirarchicalList();
    for (const auto& p : world->plugins()) {
        if (p.description.type != ct::generator || p.audioOutputs.empty() || p.audioOutputs.size() > 8)
            continue;
        const std::uint32_t n = std::uint32_t(p.audioOutputs.size());
        // Stays false when the output count or the maker has no list, which is the expected result
        // for a generator without a custom view.
        bool found = false;
        if (generators.contains(n) && generators.at(n).contains(p.maker))
            for (const auto& e : generators.at(n).at(p.maker))
                found = found || e->deviceName() == korvo::lv2::nameWithoutMaker(p.maker, p.name);
        // Checks both directions: a generator with a view must be listed, and one without must be
        // absent.
        EXPECT_EQ(found, p.hasCustomView) << p.uri;
    }
    // Checked while the scoped folder object is still alive, after the catalogue has been built
    // and queried.
    EXPECT_TRUE(std::filesystem::exists(folder.cacheFile()));
}

} // namespace
