// The unit catalogue over a registry of shaped units: what a scan files where,
// which units it opens, and how the component cache file is written, reused,
// refused and rebuilt.
#include "Sources/Model/Document/InsertEffectManager.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "engine/utility/CAAudioUnit.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/RunLoop.h"
#include "platform/app/UserDefaults.h"
#include "platform/core/Log.h"
#include "platform/core/PropertyList.h"
#include "support/CatalogueTestSupport.h"
#include "support/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace cataloguetest;
using korvo::fourcc;
using korvo::au::ComponentDescription;
using korvo::core::Dictionary;
namespace ct = korvo::au::componentType;

namespace {

// Drives the unit catalogue over a fixture registry whose units differ in kind, channel pairs,
// views and ability to open. Creating a catalogue scans the insert units, files them by channel
// pair and maker and writes the component cache; instruments and generators are scanned when their
// lists are first asked for. Tests create one catalogue after another over the same cache folder,
// as successive launches would, and count how often units are opened to see what the cache spared.
// Between launches they change unit versions or edit the cache file. The open counts must be reset
// before the launch being measured.
const ComponentDescription kBeta{ct::effect, fourcc("abcd"), fourcc("wxyz")};       // 1-1, 1-2, 2-2
const ComponentDescription kAlpha{ct::effect, fourcc("alph"), fourcc("wxyz")};      // N-N
const ComponentDescription kWild{ct::effect, fourcc("wild"), fourcc("wxyz")};       // any pair
const ComponentDescription kBroken{ct::effect, fourcc("fail"), fourcc("wxyz")};     // cannot be opened
const ComponentDescription kNameless{ct::effect, fourcc("nmls"), fourcc("wxyz")};   // no names
const ComponentDescription kMusicEffect{ct::musicEffect, fourcc("mfx1"), fourcc("wxyz")};
const ComponentDescription kPlainConverter{ct::formatConverter, fourcc("conv"), fourcc("wxyz")};
const ComponentDescription kViewedConverter{ct::formatConverter, fourcc("cnvv"), fourcc("wxyz")};
const ComponentDescription kSplitter{ct::formatConverter, fourcc("splt"), fourcc("wxyz")};
const ComponentDescription kMerger{ct::formatConverter, fourcc("merg"), fourcc("wxyz")};
const ComponentDescription kPanner{ct::panner, fourcc("pan1"), fourcc("wxyz")};
const ComponentDescription kSynth{ct::musicDevice, fourcc("syn2"), fourcc("wxyz")};     // publishes (0, 2)
const ComponentDescription kSixSynth{ct::musicDevice, fourcc("syn6"), fourcc("wxyz")};  // 6 outputs, no configs
const ComponentDescription kGenerator{ct::generator, fourcc("gen1"), fourcc("wxyz")};   // custom view, 1 or 2
const ComponentDescription kBareGenerator{ct::generator, fourcc("gen0"), fourcc("wxyz")}; // no custom view

// The units that creating a catalogue probes, in the order in which the fixture registers them.
// Instruments and generators are absent because their scans wait for the first request.
const std::vector<ComponentDescription> kInsertUnits{kBeta,           kAlpha,           kWild,     kBroken,
                                                     kNameless,       kMusicEffect,     kPlainConverter,
                                                     kViewedConverter, kSplitter,       kMerger,   kPanner};

// The channel pairs the catalogue knows, as "in-out": mono to n, stereo to n and n to n, for n up
// to 8. The conditions leave out "2-1" and keep "1-1" and "2-2" from appearing twice, so n = 1
// gives one key, n = 2 gives two and the other six give three each: 1 + 2 + 18 = 21.
std::vector<std::string> twentyOneKeys()
{
    std::vector<std::string> keys;
    for (int n = 1; n <= 8; ++n) {
        keys.push_back("1-" + std::to_string(n));
        if (n > 1)
            keys.push_back("2-" + std::to_string(n));
        if (n > 2)
            keys.push_back(std::to_string(n) + "-" + std::to_string(n));
    }
    return keys;
}

// Keeps the iteration order of the container. Callers compare the result with sorted lists, so it
// also checks that the keys come out in order.
template <class Map>
std::vector<std::string> keysOf(const Map& m)
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : m)
        keys.push_back(k);
    return keys;
}

// The entry names filed under key / maker of a catalogue ("" when the key is absent).
std::vector<std::string> names(const InsertCatalogue& catalogue, const std::string& key, const std::string& maker)
{
    // An unknown maker gives an empty list just as an unknown key does, so an empty result does
    // not tell which of the two was missing.
    std::vector<std::string> out;
    const auto k = catalogue.find(key);
    if (k == catalogue.end())
        return out;
    const auto m = k->second.find(maker);
    if (m == k->second.end())
        return out;
    for (const auto& e : m->second)
        out.push_back(e->effectName());
    return out;
}

// Every key under which an entry of that name is filed.
std::vector<std::string> keysFiling(const InsertCatalogue& catalogue, const std::string& name)
{
    // A key is added once per matching entry. A unit filed twice under one pair would therefore
    // show up as a repeated key and fail the comparison.
    std::vector<std::string> keys;
    for (const auto& [key, makers] : catalogue)
        for (const auto& [maker, entries] : makers)
            for (const auto& e : entries)
                if (e->effectName() == name)
                    keys.push_back(key);
    return keys;
}

// Follows nested dictionaries key by key. A null start, a missing key or a value that is no
// dictionary ends in null, so tests can ask for an entry that should not exist. The result points
// into the tree it was given and must not outlive it.
const Dictionary* path(const Dictionary* d, std::initializer_list<const char*> keys)
{
    for (const char* k : keys) {
        if (!d)
            return nullptr;
        d = d->get<Dictionary>(k);
    }
    return d;
}

korvo::core::Ref<Dictionary> parse(const std::string& xml)
{
    auto v = korvo::core::readXmlPropertyList(xml);
    // Takes a reference of its own, since v releases the parsed tree on return.
    return korvo::core::Ref<Dictionary>::retain(korvo::core::valueCast<Dictionary>(v.get()));
}

// False also stands for a null dictionary, an absent key and a value that is not a boolean. A
// false result alone does not prove that the flag was written; the entry counts checked in the
// tests do that.
bool boolAt(const Dictionary* d, const char* key)
{
    const auto* b = d ? d->get<korvo::core::Boolean>(key) : nullptr;
    return b && b->value();
}

// Stands in for the application and keeps the progress texts in order of arrival, along with
// whether they all came on the main thread.
class RecordingApp final : public QuilletAppStatus {
public:
    void updateStatusForScannedAU(const korvo::app::Notification& n) override
    {
        const auto* s = n.userInfo ? n.userInfo->get<korvo::core::String>("string") : nullptr;
        // A notification without text leaves a mark too, so that an unexpected one changes the
        // number of texts.
        texts.push_back(s ? s->utf8() : std::string("<none>"));
        onMainThread = onMainThread && korvo::app::isMainThread();
    }
    std::vector<std::string> texts;
    bool onMainThread = true;
};

class CatalogueTest : public ::testing::Test {
protected:
    // The order of the add calls matters: it is the registry order, which the expected progress
    // texts follow within each kind of unit.
    void SetUp() override
    {
        // Only the channel pairs differ for most units; whatever else a unit needs is set on the
        // returned shape.
        auto shape = [](std::vector<korvo::au::ChannelInfo> configs) {
            Shape s;
            s.configs = std::move(configs);
            return s;
        };
        mUnits.add(kBeta, "Wxyz: Beta", shape({{1, 1}, {1, 2}, {2, 2}}));
        mUnits.add(kAlpha, "Wxyz: alpha", shape({{-1, -1}}));
        mUnits.add(kWild, "Wxyz: Wild", shape({{-1, -2}}));
        Shape broken = shape({{-1, -1}});
        // Its channel pairs would suit the list, so failing to open is the one reason for its
        // absence.
        broken.failOpen = true;
        mUnits.add(kBroken, "Wxyz: Broken", broken);
        mUnits.add(kNameless, "", shape({{2, 2}}));
        mUnits.add(kMusicEffect, "Wxyz: Music Effect", shape({{2, 2}}));
        mUnits.add(kPlainConverter, "Wxyz: Plain Converter", shape({{-1, -1}}));
        Shape viewed = shape({{-1, -1}});
        viewed.customView = true;
        mUnits.add(kViewedConverter, "Wxyz: Viewed Converter", viewed);
        Shape splitter = shape({{-1, -1}});
        // The second output makes this a side-chain unit; the merger below gets a second input for
        // the same purpose.
        splitter.outputs = 2;
        mUnits.add(kSplitter, "Wxyz: Splitter", splitter);
        Shape merger = shape({{1, 2}, {2, 4}});
        merger.inputs = 2;
        mUnits.add(kMerger, "Wxyz: Merger", merger);
        mUnits.add(kPanner, "Wxyz: Panner", shape({{1, 2}}));
        Shape synth = shape({{0, 2}});
        synth.inputs = 0;
        mUnits.add(kSynth, "Wxyz: Synth", synth);
        // Publishes no channel pairs, so the 6 channels have to be found from the unit itself. It
        // is expected under 6 alone.
        Shape six;
        six.inputs = 0;
        six.publishConfigs = false;
        six.channels = 6;
        mUnits.add(kSixSynth, "Wxyz: Six", six);
        Shape generator = shape({{0, 1}, {0, 2}});
        generator.inputs = 0;
        generator.customView = true;
        mUnits.add(kGenerator, "Wxyz: Generator", generator);
        Shape bare = shape({{0, 2}});
        bare.inputs = 0;
        mUnits.add(kBareGenerator, "Wxyz: Bare Generator", bare);
    }

    // Each call builds a new catalogue, which scans the insert units against whatever cache file
    // is there. With no app given, the progress texts have no application to go to.
    std::shared_ptr<InsertEffectManager> make(QuilletAppStatus* app = nullptr)
    {
        return InsertEffectManager::insertEffectManager(mUnits.registry(), app);
    }

    // Reads the file afresh on each call, so it shows what is on disk rather than what a catalogue
    // holds in memory.
    korvo::core::Ref<Dictionary> fileCache() const { return parse(mFolder.readCache()); }

    FixtureRegistry mUnits;
    ScopedAppSupportFolder mFolder;
    modeltest::ScopedDefaults mDefaults{korvo::prefkey::kUseThreadedLoadingOfAudioUnits};
};

} // namespace

TEST_F(CatalogueTest, FirstRunProbesEachInsertUnitOnceAndWritesTheCache)
{
    // Has to exist before the catalogue, whose creation does the scanning and logging checked
    // here.
    korvo::core::LogCapture log;
    auto catalogue = make();

    // A cache about to be made for the first time is nothing to report.
    EXPECT_FALSE(log.contains("cache file could not be read from"));
    EXPECT_TRUE(log.contains("Error opening component Wxyz: Broken: -3000"));
    // The side-chain scan finds the splitter and merger already probed by the converter scan.
    for (const auto& d : kInsertUnits)
        EXPECT_EQ(mUnits.opens(d), 1) << korvo::fourccString(d.subType);
    for (const auto& d : {kSynth, kSixSynth, kGenerator, kBareGenerator})
        EXPECT_EQ(mUnits.opens(d), 0);

    auto cache = fileCache();
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->get<korvo::core::String>("Version"));
    EXPECT_EQ(cache->get<korvo::core::String>("Version")->utf8(), "2.0");
    // Only the four insert kinds are there. Instruments and generators add their own types after
    // their scans.
    EXPECT_EQ(keysOf(cache->entries()), (std::vector<std::string>{"Version", "cfua", "fmua", "npua", "xfua"}));
    // Codes in memory order: 'aufx' 'abcd' 'wxyz' -> "xfua" / "dcba-zyxw".
    const Dictionary* beta = path(cache.get(), {"xfua", "dcba-zyxw", "Data"});
    ASSERT_TRUE(beta);
    // Four general keys, namely the version and three flags, and one key per channel pair. The
    // total shows that pairs the unit cannot do are stored as false rather than left out.
    EXPECT_EQ(beta->count(), 4u + 21u);
    EXPECT_EQ(beta->get<korvo::core::Number>("Version")->sint64(), 1);
    for (const std::string& key : twentyOneKeys())
        EXPECT_EQ(boolAt(beta, key.c_str()), key == "1-1" || key == "1-2" || key == "2-2") << key;
    EXPECT_FALSE(boolAt(beta, "HasCustomView"));
    EXPECT_FALSE(boolAt(beta, "SupportsInputSidechains"));
    EXPECT_TRUE(boolAt(path(cache.get(), {"cfua", "tlps-zyxw", "Data"}), "SupportsOutputSidechains"));
    EXPECT_TRUE(boolAt(path(cache.get(), {"cfua", "grem-zyxw", "Data"}), "SupportsInputSidechains"));
    EXPECT_TRUE(boolAt(path(cache.get(), {"cfua", "vvnc-zyxw", "Data"}), "HasCustomView"));
    // A unit that cannot be opened is not cached: it is tried again next time.
    EXPECT_FALSE(path(cache.get(), {"xfua", "liaf-zyxw"}));
    // What the catalogue holds in memory is the same as what it wrote.
    EXPECT_TRUE(korvo::core::equal(catalogue->componentCache().get(), cache.get()));

    // The next launch opens nothing it has cached, files the same lists and
    // leaves the file as it is.
    mUnits.resetOpens();
    // Identifies the file on disk, or gives 0 when there is none. The same number before and after
    // the second launch shows that the file was not replaced.
    const auto inode = [&] {
        struct stat st {};
        return ::stat(mFolder.cacheFile().c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto written = inode();
    auto again = make();
    EXPECT_EQ(inode(), written);
    // Zero opens mean that the cache answered. The broken unit has no entry, so it costs one
    // attempt at each launch.
    for (const auto& d : kInsertUnits)
        EXPECT_EQ(mUnits.opens(d), d == kBroken ? 1 : 0) << korvo::fourccString(d.subType);
    // Goes through the four list getters by member pointer, so the same comparison serves them
    // all.
    for (auto list : {&InsertEffectManager::effectsHeirarchicalList, &InsertEffectManager::converterHeirarchicalList,
                      &InsertEffectManager::pannerHeirarchicalList, &InsertEffectManager::sidechainHeirarchicalList}) {
        const InsertCatalogue& a = ((*catalogue).*list)();
        const InsertCatalogue& b = ((*again).*list)();
        // Compared first because the loop below walks only the keys of the first catalogue and
        // would not notice extra ones in the second.
        ASSERT_EQ(keysOf(a), keysOf(b));
        for (const auto& [key, makers] : a)
            for (const auto& [maker, entries] : makers)
                EXPECT_EQ(names(a, key, maker), names(b, key, maker)) << key;
    }
}

TEST_F(CatalogueTest, ListsFileEachUnitUnderEveryChannelPairItCanDo)
{
    auto catalogue = make();
    const InsertCatalogue& effects = catalogue->effectsHeirarchicalList();

    // A unit that can do any pair is filed under each of the 21 keys, once per key.
    EXPECT_EQ(keysOf(effects), [] {
        // The helper groups its keys by n, whereas the catalogue keeps them in string order.
        auto k = twentyOneKeys();
        std::sort(k.begin(), k.end());
        return k;
    }());
    auto sortedKeys = [](std::vector<std::string> k) {
        std::sort(k.begin(), k.end());
        return k;
    };
    // Equal lists mean one filing per key: a missing or repeated one would change the length.
    EXPECT_EQ(sortedKeys(keysFiling(effects, "Wild")), keysOf(effects));
    // Mono-in/stereo-out and stereo-in/stereo-out: one entry under each key.
    EXPECT_EQ(keysFiling(effects, "Beta"), (std::vector<std::string>{"1-1", "1-2", "2-2"}));
    // The pair -1, -1 asks for equal counts in and out, so "1-2" and the like are missing here,
    // unlike for Wild.
    EXPECT_EQ(keysFiling(effects, "alpha"),
              (std::vector<std::string>{"1-1", "2-2", "3-3", "4-4", "5-5", "6-6", "7-7", "8-8"}));
    EXPECT_EQ(keysFiling(effects, "Music Effect"), (std::vector<std::string>{"2-2"}));
    EXPECT_TRUE(keysFiling(effects, "Broken").empty());
    // Each filing is an entry of its own.
    const auto& m12 = effects.at("1-2").at("Wxyz");
    const auto& m22 = effects.at("2-2").at("Wxyz");
    // The name must be in the list, as the result of the search is dereferenced without a look at
    // the end.
    auto find = [](const InsertEffectList& l, const std::string& n) {
        return *std::find_if(l.begin(), l.end(), [&](const auto& e) { return e->effectName() == n; });
    };
    // Compares the pointers: the same unit under two keys has two separate entries.
    EXPECT_NE(find(m12, "Beta"), find(m22, "Beta"));
    // Sorted without regard to case: alpha before Beta.
    EXPECT_EQ(names(effects, "2-2", "Wxyz"), (std::vector<std::string>{"alpha", "Beta", "Music Effect", "Wild"}));
    // No names: "Unnamed Audio Unit" from the "Unknown Manufacturer".
    EXPECT_EQ(names(effects, "2-2", "Unknown Manufacturer"), (std::vector<std::string>{"Unnamed Audio Unit"}));

    // Converters need a custom view; splitters and mergers are side-chain units all the same.
    const InsertCatalogue& converters = catalogue->converterHeirarchicalList();
    // The plain converter, the splitter and the merger fit this pair or were probed in the same
    // scan, but have no custom view.
    EXPECT_EQ(names(converters, "2-2", "Wxyz"), (std::vector<std::string>{"Viewed Converter"}));
    const InsertCatalogue& sidechains = catalogue->sidechainHeirarchicalList();
    // The merger publishes 1-2 and 2-4 only. "2-4" is one of the 21 keys although input and output
    // differ.
    EXPECT_EQ(keysFiling(sidechains, "Merger"), (std::vector<std::string>{"1-2", "2-4"}));
    EXPECT_EQ(sortedKeys(keysFiling(sidechains, "Splitter")),
              (std::vector<std::string>{"1-1", "2-2", "3-3", "4-4", "5-5", "6-6", "7-7", "8-8"}));
    const auto splitter = catalogue->sidechainWithName("Splitter", "Wxyz", 2, 2);
    ASSERT_TRUE(splitter);
    EXPECT_TRUE(splitter->supportsOutputSideChains());
    EXPECT_FALSE(splitter->supportsInputSideChains());
    EXPECT_TRUE(catalogue->sidechainWithName("Merger", "Wxyz", 1, 2)->supportsInputSideChains());
    EXPECT_EQ(keysFiling(catalogue->pannerHeirarchicalList(), "Panner"), (std::vector<std::string>{"1-2"}));

    // Lookups by name are exact.
    EXPECT_TRUE(catalogue->effectWithName("Beta", "Wxyz", 1, 2));
    EXPECT_FALSE(catalogue->effectWithName("beta", "Wxyz", 1, 2));
    EXPECT_FALSE(catalogue->effectWithName("Beta", "wxyz", 1, 2));
    // Beta does 1-2 but not the reverse; the order of the counts matters.
    EXPECT_FALSE(catalogue->effectWithName("Beta", "Wxyz", 2, 1));
    EXPECT_FALSE(catalogue->converterWithName("Plain Converter", "Wxyz", 2, 2));
    // Compares addresses, so the getter must hand out the catalogue's own list and not a copy. A
    // pair without a list gives null.
    EXPECT_EQ(catalogue->effectsHeirarchicalListWithInChannels(1, 2), &effects.at("1-2"));
    EXPECT_EQ(catalogue->effectsHeirarchicalListWithInChannels(2, 1), nullptr);

    // The entry of a running unit, by kind, name, maker and the counts of its elements 0.
    for (const auto& [d, expected] : {std::pair{kBeta, catalogue->effectWithName("Beta", "Wxyz", 2, 2)},
                                      std::pair{kSplitter, splitter},
                                      std::pair{kViewedConverter,
                                                catalogue->converterWithName("Viewed Converter", "Wxyz", 2, 2)},
                                      std::pair{kPlainConverter, std::shared_ptr<InsertEffect>()}}) {
        CAAudioUnit unit;
        ASSERT_EQ(CAAudioUnit::Open(CAComponent(mUnits.registry().find(d)), unit), 0);
        // Equality here is that of shared pointers: the lookup must return the very entry in the
        // catalogue, not one that looks the same.
        EXPECT_EQ(InsertEffect::insertEffectFromAudioUnit(unit, catalogue.get()), expected)
            << korvo::fourccString(d.subType);
    }
}

TEST_F(CatalogueTest, ProgressTextsReachTheApplicationOnTheMainThread)
{
    // Declared outside the block so that it outlives the catalogue that reports to it.
    RecordingApp app;
    {
        // The texts all arrive while the catalogue is being created; no run loop turns before they
        // are compared.
        auto catalogue = make(&app);
    }
    // A unit without names is announced as "Unknown Manufacturer: " with nothing after the colon.
    // The splitter and merger are named twice, once by the converter scan that skips them and once
    // by the side-chain scan that takes them.
    const std::vector<std::string> expected{
        // effects, then converters, panners and side-chain units, each in registry order
        "Wxyz: Beta", "Wxyz: alpha", "Wxyz: Wild", "Wxyz: Broken", "Error opening component Wxyz: Broken: -3000", "Unknown Manufacturer: ",
        "Wxyz: Music Effect", "Wxyz: Plain Converter",
        "Skipping AudioUnit Plain Converter because it does not have a custom view", "Wxyz: Viewed Converter",
        "Wxyz: Splitter", "Skipping AudioUnit Splitter because it does not have a custom view", "Wxyz: Merger",
        "Skipping AudioUnit Merger because it does not have a custom view", "Wxyz: Panner", "Wxyz: Splitter",
        "Wxyz: Merger"};
    EXPECT_EQ(app.texts, expected);
    EXPECT_TRUE(app.onMainThread);
    // The observation ends with the catalogue.
    korvo::app::NotificationCenter::defaultCenter().post(kAudioUnitScannedNotification);
    EXPECT_EQ(app.texts.size(), expected.size());
}

TEST_F(CatalogueTest, StaleCacheVersionsAreIgnoredAndRewritten)
{
    make();
    const std::string current = mFolder.readCache();

    // A file of format "1.0" is ignored whole (no log line) and rewritten.
    std::string old = current;
    // 20 is the length of the text being replaced: 8 for the opening tag, 3 for the number and 9
    // for the closing tag.
    old.replace(old.find("<string>2.0</string>"), 20, "<string>1.0</string>");
    mFolder.writeCache(old);
    mUnits.resetOpens();
    {
        korvo::core::LogCapture log;
        make();
        EXPECT_FALSE(log.contains("cache file"));
    }
    // None of the old entries is used, although only the version at the root was changed.
    for (const auto& d : kInsertUnits)
        EXPECT_EQ(mUnits.opens(d), 1) << korvo::fourccString(d.subType);
    EXPECT_EQ(fileCache()->get<korvo::core::String>("Version")->utf8(), "2.0");

    // A unit whose version changed is opened again, and only that one.
    mUnits.changeVersion(kBeta, 7);
    mUnits.resetOpens();
    make();
    for (const auto& d : kInsertUnits)
        EXPECT_EQ(mUnits.opens(d), d == kBeta || d == kBroken ? 1 : 0) << korvo::fourccString(d.subType);
    // The dictionary returned by fileCache lives until the end of the full expression, which is
    // long enough for the pointer that path returns.
    EXPECT_EQ(path(fileCache().get(), {"xfua", "dcba-zyxw", "Data"})->get<korvo::core::Number>("Version")->sint64(),
              7);

    // A unit without version is cached under 0.
    mUnits.changeVersion(kAlpha, std::nullopt);
    make();
    EXPECT_EQ(path(fileCache().get(), {"xfua", "hpla-zyxw", "Data"})->get<korvo::core::Number>("Version")->sint64(),
              0);
}

TEST_F(CatalogueTest, CorruptCacheFilesAreIgnoredWithALogLineAndRebuilt)
{
    make();
    const std::string good = mFolder.readCache();
    // Edits a copy of the good file at the first place where the text occurs. If the writer's
    // layout ever changes, the missing text fails the test instead of quietly leaving a valid file
    // in the case.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    // The "Data" of Beta, as the writer puts it (keys sorted, tabs).
    const std::string betaVersion = "<key>Version</key>\n\t\t\t\t<integer>1</integer>";
    ASSERT_NE(good.find("<key>dcba-zyxw</key>"), std::string::npos);
    const auto betaAt = good.find("<key>dcba-zyxw</key>");
    // The search starts at Beta's own key because other units hold the same version text.
    const auto betaVersionAt = good.find(betaVersion, betaAt);
    ASSERT_NE(betaVersionAt, std::string::npos);
    // Works on a fresh copy every time, so the position found in the good file stays valid for
    // each case.
    auto betaWith = [&](const std::string& text) {
        std::string s = good;
        return s.replace(betaVersionAt, betaVersion.size(), text);
    };

    const std::vector<ComponentDescription> all = kInsertUnits;
    const std::vector<ComponentDescription> effects{kBeta, kAlpha, kWild, kNameless, kBroken};
    struct Case {
        const char* what;
        std::string file;
        const char* logged;
        std::vector<ComponentDescription> reopened; // the broken unit is always tried again
    };
    // Damage falls into two classes. A file that cannot be parsed or whose root is wrong is
    // dropped whole and all units are opened again. A bad value inside costs only the entries it
    // spoils. The last two cases move the original dictionary under another key ("Junk",
    // "fmua-old") so that the XML stays well-formed and only the type of the value is wrong.
    const std::vector<Case> cases{
        {"truncated XML", good.substr(0, good.size() / 2), "could not be read from", all},
        {"not a property list", "garbage", "could not be read from", all},
        {"root is an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>", "could not be read from",
         all},
        {"root version is a number", replaced("<string>2.0</string>", "<real>2</real>"), "could not be read from", all},
        {"unit version is text", betaWith("<key>Version</key><string>1</string>"), "malformed entries ignored",
         {kBeta, kBroken}},
        {"unit version is negative", betaWith("<key>Version</key><integer>-1</integer>"), "malformed entries ignored",
         {kBeta, kBroken}},
        {"unit version is a real", betaWith("<key>Version</key><real>1.5</real>"), "malformed entries ignored",
         {kBeta, kBroken}},
        {"a flag is text", betaWith(betaVersion + "<key>HasCustomView</key><string>YES</string>"),
         "malformed entries ignored", {kBeta, kBroken}},
        {"data is an array",
         replaced("<key>dcba-zyxw</key>\n\t\t<dict>\n\t\t\t<key>Data</key>\n\t\t\t<dict>",
                  "<key>dcba-zyxw</key>\n\t\t<dict>\n\t\t\t<key>Data</key><array/><key>Junk</key>\n\t\t\t<dict>"),
         "malformed entries ignored", {kBeta, kBroken}},
        {"a type is text", replaced("<key>fmua</key>", "<key>fmua</key><string>junk</string><key>fmua-old</key>"),
         "malformed entries ignored", {kMusicEffect, kBroken}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mFolder.writeCache(c.file);
        mUnits.resetOpens();
        // Made anew in each round, so a line logged for an earlier case cannot satisfy this one.
        korvo::core::LogCapture log;
        auto catalogue = make();
        EXPECT_TRUE(log.contains(c.logged));
        // Checks the units that should stay closed as well, which shows that the damage did not
        // spread to the other entries.
        for (const auto& d : all) {
            const bool expected = std::find(c.reopened.begin(), c.reopened.end(), d) != c.reopened.end();
            EXPECT_EQ(mUnits.opens(d), expected ? 1 : 0) << korvo::fourccString(d.subType);
        }
        // Rebuilt: Beta's entry is whole again and the lists are as before.
        const auto rebuilt = fileCache();
        const Dictionary* beta = path(rebuilt.get(), {"xfua", "dcba-zyxw", "Data"});
        ASSERT_TRUE(beta);
        ASSERT_TRUE(beta->get<korvo::core::Number>("Version"));
        EXPECT_EQ(beta->get<korvo::core::Number>("Version")->sint64(), 1);
        EXPECT_TRUE(boolAt(beta, "1-2"));
        EXPECT_EQ(keysFiling(catalogue->effectsHeirarchicalList(), "Beta"),
                  (std::vector<std::string>{"1-1", "1-2", "2-2"}));
    }
}

TEST_F(CatalogueTest, CacheFilesOfAnyFormTheReaderTakesAreUsedAsTheyAre)
{
    make();
    const std::string good = mFolder.readCache();
    const std::string betaVersion = "<key>Version</key>\n\t\t\t\t<integer>1</integer>";
    const auto betaVersionAt = good.find(betaVersion, good.find("<key>dcba-zyxw</key>"));
    ASSERT_NE(betaVersionAt, std::string::npos);
    auto betaWith = [&](const std::string& text) {
        std::string s = good;
        return s.replace(betaVersionAt, betaVersion.size(), text);
    };
    // Keys before Beta's own flags (which the writer puts first, in order).
    const auto betaDataAt = good.find("<dict>", good.find("<key>Data</key>", good.find("<key>dcba-zyxw</key>")));
    ASSERT_NE(betaDataAt, std::string::npos);
    auto betaFirst = [&](const std::string& text) {
        std::string s = good;
        // 6 is the length of "<dict>", so the text lands just inside Beta's data, ahead of the
        // keys already there.
        return s.insert(betaDataAt + 6, text);
    };
    struct Case {
        const char* what;
        std::string file;
        bool keepsNote; // Beta's data holds a key of another name, written back
    };
    // In the case with repeated flags, the inserted values come first and are wrong in type or
    // meaning: text for "1-2", false for "2-2", 1.5 as the version. The writer's own values follow
    // and must win; if the first ones counted, Beta would be rejected or lose a pair.
    const std::vector<Case> cases{
        {"a comment (read through the general reader)",
         betaWith("<!-- edited by hand -->" + betaVersion), false},
        {"carriage returns", [&] {
             std::string s;
             // Turns each line feed into a carriage return and line feed and copies the other
             // characters as they are.
             for (const char c : good)
                 s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }(), false},
        {"a flag given twice, the last one counting",
         betaFirst("<key>1-2</key><string>junk</string><key>2-2</key><false/><key>Version</key><real>1.5</real>"),
         false},
        {"a key of another name", betaWith(betaVersion + "<key>Note</key><array><string>mine</string></array>"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mFolder.writeCache(c.file);
        mUnits.resetOpens();
        korvo::core::LogCapture log;
        auto catalogue = make();
        // Neither the unreadable-file line nor another message about the cache file may appear:
        // these forms are accepted, not repaired.
        EXPECT_FALSE(log.contains("cache file"));
        for (const auto& d : kInsertUnits)
            EXPECT_EQ(mUnits.opens(d), d == kBroken ? 1 : 0) << korvo::fourccString(d.subType);
        EXPECT_EQ(keysFiling(catalogue->effectsHeirarchicalList(), "Beta"),
                  (std::vector<std::string>{"1-1", "1-2", "2-2"}));

        // Written again when another unit changes: Beta's data as it was read.
        mUnits.changeVersion(kAlpha, 9);
        make();
        // Back to the version recorded in the good file, or the next case would open alpha as
        // well.
        mUnits.changeVersion(kAlpha, 1);
        const auto rewritten = fileCache();
        const Dictionary* beta = path(rewritten.get(), {"xfua", "dcba-zyxw", "Data"});
        ASSERT_TRUE(beta);
        EXPECT_TRUE(boolAt(beta, "1-2"));
        EXPECT_EQ(beta->get<korvo::core::Number>("Version")->sint64(), 1);
        // The foreign key survives in the one case that has it, and the rewriting adds it to no
        // other.
        EXPECT_EQ(beta->contains("Note"), c.keepsNote);
        if (c.keepsNote) {
            const auto* note = beta->get<korvo::core::Array>("Note");
            ASSERT_TRUE(note);
            EXPECT_EQ(korvo::core::valueCast<korvo::core::String>(note->values()[0].get())->utf8(), "mine");
        }
    }
}

TEST_F(CatalogueTest, InstrumentsOnTheCallingThreadAndGeneratorsWithCustomViews)
{
    // With the preference off, the instrument scan runs inside the call that asks for the list, so
    // the list comes back at once.
    korvo::app::UserDefaults::standard().setBool(korvo::prefkey::kUseThreadedLoadingOfAudioUnits, false);
    auto catalogue = make();
    // Starts listening after the catalogue was made, so the texts of the insert scan are not among
    // those compared below.
    RecordingApp app;
    auto observation = korvo::app::NotificationCenter::defaultCenter().observe(
        kAudioUnitScannedNotification, nullptr, [&](const auto& n) { app.updateStatusForScannedAU(n); });
    int completions = 0;
    auto completion = korvo::app::NotificationCenter::defaultCenter().observe(
        kMusicDeviceScanCompleteNotification, nullptr, [&](const auto&) { ++completions; });

    const MusicDeviceList* instruments = catalogue->musicDeviceHeirarchicalList();
    ASSERT_TRUE(instruments);
    EXPECT_FALSE(catalogue->isSearchingForMusicDevices());
    EXPECT_EQ(app.texts, std::vector<std::string>{"Looking for Music Devices\u2026"});
    // Instruments are filed by their number of output channels: one synth has 2 and the other 6.
    ASSERT_EQ(instruments->size(), 2u);
    EXPECT_EQ(instruments->at(2).at("Wxyz").size(), 1u);
    EXPECT_EQ(instruments->at(2).at("Wxyz")[0]->deviceName(), "Synth");
    EXPECT_EQ(instruments->at(6).at("Wxyz")[0]->deviceName(), "Six");
    EXPECT_EQ(catalogue->musicDeviceHeirarchicalList(), instruments); // ready is final
    EXPECT_EQ(mUnits.opens(kSynth), 1);
    // Delivers whatever may have been queued, so the zero below means that no completion was
    // posted and not that it was still waiting. The caller already has its list.
    korvo::app::processPendingEvents();
    EXPECT_EQ(completions, 0);

    app.texts.clear();
    const AUSourceList& generators = catalogue->auSourceHeirarchicalList();
    // The generator offers 1 or 2 outputs and is filed under both. The bare one would fit under 2
    // but has no custom view, hence the single entry there.
    EXPECT_EQ(keysOf(generators.at(1)), std::vector<std::string>{"Wxyz"});
    EXPECT_EQ(generators.at(1).at("Wxyz")[0]->deviceName(), "Generator");
    EXPECT_EQ(generators.at(2).at("Wxyz").size(), 1u);
    EXPECT_FALSE(dynamic_cast<MusicDevice*>(generators.at(2).at("Wxyz")[0].get()));
    EXPECT_EQ(app.texts,
              std::vector<std::string>{"Skipping AudioUnit Bare Generator because it does not have a custom view"});

    // The skipped generator stays cached; both scans were saved.
    auto cache = fileCache();
    const Dictionary* six = path(cache.get(), {"umua", "6nys-zyxw", "Data"});
    ASSERT_TRUE(six);
    // Eight channel counts and two further keys.
    EXPECT_EQ(six->count(), 2u + 8u);
    // The channel count found from the unit itself is cached like a published one: only "6" is
    // true.
    for (int n = 1; n <= 8; ++n)
        EXPECT_EQ(boolAt(six, std::to_string(n).c_str()), n == 6) << n;
    EXPECT_FALSE(boolAt(path(cache.get(), {"ngua", "0neg-zyxw", "Data"}), "HasCustomView"));
    // Being skipped does not cost the unit its entry. Its channels are on record together with the
    // missing view, so later launches can skip it without opening it.
    EXPECT_TRUE(boolAt(path(cache.get(), {"ngua", "0neg-zyxw", "Data"}), "2"));

    // Cached instruments and generators are not opened again.
    mUnits.resetOpens();
    auto again = make();
    ASSERT_TRUE(again->musicDeviceHeirarchicalList());
    again->auSourceHeirarchicalList();
    // Counts the whole registry: the instruments, the generators and the other insert units were
    // all answered from the file.
    EXPECT_EQ(mUnits.totalOpens(), 1); // the broken effect
}

TEST_F(CatalogueTest, ClearingTheCacheDeletesTheFileAndNoLaterSaveBringsItBack)
{
    korvo::app::UserDefaults::standard().setBool(korvo::prefkey::kUseThreadedLoadingOfAudioUnits, false);
    auto catalogue = make();
    ASSERT_TRUE(std::filesystem::exists(mFolder.cacheFile()));
    // Copied before clearing, for comparison with the lists afterwards.
    const auto effectKeys = keysOf(catalogue->effectsHeirarchicalList());

    catalogue->clearInfoCache();
    EXPECT_FALSE(std::filesystem::exists(mFolder.cacheFile()));
    // The copy in memory goes together with the file; otherwise the next save would write the old
    // entries back.
    EXPECT_FALSE(catalogue->componentCache());
    // Clearing touches only the cache. The lists already built stay usable.
    EXPECT_EQ(keysOf(catalogue->effectsHeirarchicalList()), effectKeys);

    // The generator scan saves what it probed, and only that.
    catalogue->auSourceHeirarchicalList();
    // The effect types are missing although the catalogue still lists effects, because the cache
    // started again from nothing.
    EXPECT_EQ(keysOf(fileCache()->entries()), (std::vector<std::string>{"Version", "ngua"}));

    mUnits.resetOpens();
    make();
    // The file exists again but holds only generators, so the next launch has to probe Beta.
    EXPECT_EQ(mUnits.opens(kBeta), 1);
}
