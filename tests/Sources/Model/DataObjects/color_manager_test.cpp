/*
 * Exercises the colour manager from outside: which schemes it offers, which colours it pushes to
 * clients, and what it stores in and restores from the user defaults. In the fixture tests a
 * manager is built on a UserDefaults object with its own file, fake clients are registered, and
 * the colours they recorded are compared with what the schemes compute. The number of recorded
 * colours matters as much as their values, since it shows when the manager pushes and when it
 * stays quiet. Stored state is written before a manager is constructed, because the constructor is
 * where restoring is expected to happen.
 */
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "platform/app/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using korvo::app::UserDefaults;
using korvo::core::Color;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Number;

namespace {

// Stands in for a coloured bus and records what it is told. Key and index stay public and
// changeable, so a test can alter them after registration and see whether the manager asks again
// or relies on its own record.
class FakeClient : public KRVColorClient {
public:
    FakeClient(std::string k, std::int64_t i) : key(std::move(k)), index(i) {}

    std::string typeKey() const override { return key; }
    std::int64_t colorIndex() const override { return index; }
    void colorUpdated(const Color& color) override
    {
        // The colour is recorded before the hook runs, so a hook that calls back into the manager
        // already finds this update in the list.
        received.push_back(color);
        // An empty std::function throws when called, and most tests leave the hook unset.
        if (onUpdate)
            onUpdate();
    }

    std::string key;
    std::int64_t index;
    std::vector<Color> received;
    // Lets a test re-enter the manager from the middle of a recolouring, for instance to
    // unregister another client.
    std::function<void()> onUpdate;
};

// Each test keeps its user defaults in a file of its own.
class ColorManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The directory can be chosen through the environment and falls back to /tmp. With the
        // test name added, RemovingSchemes uses colors-RemovingSchemes.plist, so tests of this
        // fixture don't read each other's schemes.
        const char* tmp = std::getenv("KORVO_TEST_TMPDIR");
        file_ = std::filesystem::path(tmp ? tmp : "/tmp") /
                (std::string("colors-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".plist");
        // A run that ended before TearDown may have left its file here, and its schemes would then
        // be restored in place of the built-in ones. Removing a file that does not exist is not an
        // error.
        std::filesystem::remove(file_);
        defaults = std::make_unique<UserDefaults>(file_);
    }
    void TearDown() override
    {
        // The object goes before its file, so whatever its destruction may still write cannot
        // outlive the test.
        defaults.reset();
        std::filesystem::remove(file_);
    }

    // Writes the defaults, then reads them back from their file, as a new start would.
    void restart()
    {
        // A failed ASSERT returns from this helper only, not from the calling test, which then
        // carries on with the old defaults object.
        ASSERT_TRUE(defaults->synchronize());
        // Destroys the old object first. Plain assignment would construct the new one, and read
        // the file, while the old one still existed. A manager built on the old object has to be
        // gone before this point.
        defaults.reset();
        defaults = std::make_unique<UserDefaults>(file_);
    }

    // Collects the names in index order, so comparing the result checks the order of the schemes
    // as well as which ones are there.
    std::vector<std::string> names(const KRVColorManager& manager) const
    {
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < manager.numberOfSchemes(); ++i)
            out.push_back(manager.schemeAtIndex(i)->name());
        return out;
    }

    // Held through a pointer because restart() swaps the object; a reference taken from it earlier
    // does not survive that call.
    std::unique_ptr<UserDefaults> defaults;

private:
    std::filesystem::path file_;
};

// Takes an array of exactly three components, so a wrong length fails to compile. Alpha is not a
// parameter: the ramps checked here are all expected at 0.8. The tolerance absorbs rounding from
// the interpolation.
void expectRGB(const Color& c, const double (&rgb)[3])
{
    EXPECT_NEAR(c.red(), rgb[0], 1e-6) << c.description();
    EXPECT_NEAR(c.green(), rgb[1], 1e-6) << c.description();
    EXPECT_NEAR(c.blue(), rgb[2], 1e-6) << c.description();
    EXPECT_NEAR(c.alpha(), 0.8, 1e-6) << c.description();
}

} // namespace

// With an empty file there is nothing to restore, so the manager falls back to its built-in list
// and makes index 0 current.
TEST_F(ColorManager, FirstStartOffersTheBuiltInSchemesInOrder)
{
    KRVColorManager manager(*defaults);
    EXPECT_EQ(names(manager), (std::vector<std::string>{"Default Scheme", "Pastels", "Bright Colors", "Grays", "Blues"}));
    EXPECT_EQ(manager.currentSchemeIndex(), 0);
    EXPECT_EQ(manager.currentColorSchemeName(), "Default Scheme");
    EXPECT_EQ(manager.currentColorScheme(), manager.schemeAtIndex(0));
    // With five schemes the valid indexes are 0 to 4. The first one past the end and a negative
    // one both give an empty result that can be tested.
    EXPECT_FALSE(manager.schemeAtIndex(5));
    EXPECT_FALSE(manager.schemeAtIndex(-1));
    EXPECT_FALSE(defaults->contains(korvo::prefkey::kColorSchemesPrefs)); // nothing written at start
    EXPECT_FALSE(defaults->contains(korvo::prefkey::kCurrentColorScheme));

    // The named schemes' ramps: start at index 0, end at index 8 of 8; a single
    // colour has no end (it is the same at both).
    struct Ramp {
        const char* scheme;
        const char* key;
        double start[3];
        double end[3];
        // True when the scheme stores one colour instead of a range; the row then repeats the
        // start values as its end.
        bool single;
    };
    const std::vector<Ramp> ramps{
        {"Pastels", "Audio", {1, 0.714, 0.761}, {1, 0.763, 0.759}, false},
        {"Pastels", "Midi", {0.741, 0.75, 0.969}, {0.659, 0.969, 0.886}, false},
        {"Pastels", "AU", {0.969, 0.71, 0.855}, {0.82, 0.737, 0.969}, false},
        {"Pastels", "Chain", {1, 0.836, 0.416}, {0.914, 0.71, 0.73}, false},
        {"Pastels", "Master", {0.631, 0.72, 0.831}, {0.631, 0.72, 0.831}, true},
        {"Pastels", "Send", {0.655, 0.969, 0.71}, {0.957, 0.969, 0.682}, false},
        {"Bright Colors", "Audio", {1, 0.235, 0.247}, {1, 0.435, 0.196}, false},
        {"Bright Colors", "Midi", {0.306, 0.184, 1}, {0.137, 0.953, 1}, false},
        {"Bright Colors", "AU", {0.609, 0.341, 1}, {1, 0.341, 0.627}, false},
        {"Bright Colors", "Chain", {1, 0.933, 0.33}, {1, 0.502, 0.318}, false},
        {"Bright Colors", "Master", {0.624, 0.761, 0.914}, {0.624, 0.761, 0.914}, true},
        {"Bright Colors", "Send", {0.231, 0.741, 0.169}, {0.718, 1, 0.404}, false},
        {"Grays", "Audio", {0.843, 0.792, 0.792}, {0.843, 0.792, 0.792}, true},
        {"Grays", "Midi", {0.694, 0.737, 0.773}, {0.553, 0.553, 0.62}, false},
        {"Grays", "AU", {0.769, 0.714, 0.796}, {0.627, 0.561, 0.612}, false},
        {"Grays", "Chain", {0.933, 0.918, 0.812}, {0.725, 0.71, 0.627}, false},
        {"Grays", "Master", {0.389, 0.408, 0.435}, {0.389, 0.408, 0.435}, true},
        {"Grays", "Send", {0.631, 0.671, 0.608}, {0.502, 0.553, 0.506}, false},
        {"Blues", "Audio", {0.478, 0.592, 0.843}, {0.478, 0.592, 0.843}, true},
        {"Blues", "Midi", {0.361, 0.722, 1}, {0.361, 0.722, 1}, true},
        {"Blues", "AU", {0.478, 0.843, 0.796}, {0.478, 0.843, 0.796}, true},
        {"Blues", "Chain", {0.541, 0.478, 0.843}, {0.541, 0.478, 0.843}, true},
        {"Blues", "Master", {0.353, 0.384, 0.624}, {0.353, 0.384, 0.624}, true},
        {"Blues", "Send", {0.675, 0.902, 1}, {0.502, 0.671, 0.745}, false},
    };
    for (const Ramp& r : ramps) {
        SCOPED_TRACE(std::string(r.scheme) + " " + r.key);
        const auto scheme = manager.colorSchemeWithName(r.scheme);
        ASSERT_TRUE(scheme);
        // Index 0 has to give the exact start and index 8 of 8 the exact end, so the two calls pin
        // both ends of the ramp.
        expectRGB(scheme->colorForKey(r.key, 0, 8), r.start);
        expectRGB(scheme->colorForKey(r.key, 8, 8), r.end);
        // A list entry is a variant of one colour or a range. Equal colours at both ends would not
        // tell the two apart, so the stored alternative is checked itself.
        EXPECT_EQ(std::holds_alternative<Color>(scheme->colorList().at(r.key)), r.single);
        // Half way, for the ranges.
        const double mid[3] = {(r.start[0] + r.end[0]) / 2, (r.start[1] + r.end[1]) / 2, (r.start[2] + r.end[2]) / 2};
        // Step 4 of 8 is the mean of both ends: green of the "Pastels" audio ramp is (0.714 +
        // 0.763) / 2 = 0.7385. For a single colour the mean is that colour again, so the rows need
        // no special case.
        expectRGB(scheme->colorForKey(r.key, 4, 8), mid);
    }
    // "Audio" was set first in each, so "Input" is a copy of it.
    for (const char* name : {"Pastels", "Bright Colors", "Grays", "Blues"}) {
        const auto scheme = manager.colorSchemeWithName(name);
        // Seven entries are the six keys of the table plus "Input", which no row of the table
        // sets.
        EXPECT_EQ(scheme->colorList().size(), 7u) << name;
        EXPECT_EQ(scheme->colorList().at("Input"), scheme->colorList().at("Audio")) << name;
    }
}

// Registration reads a client's kind and index once, keeps them in a record and pushes one colour.
// Later pushes work from that record and not from the client.
TEST_F(ColorManager, ClientsAreColouredByTheirKindAndIndexAtRegistration)
{
    KRVColorManager manager(*defaults);
    FakeClient midi("Midi", 3);
    FakeClient master("Master", 0);
    // Deliberately not registered: asking for its colour gives the blue fallback, and asking
    // neither registers it nor pushes anything to it.
    FakeClient stranger("Send", 1);

    manager.addObjectToColorManager(midi);
    manager.addObjectToColorManager(master);
    const auto scheme = manager.currentColorScheme();
    ASSERT_EQ(midi.received.size(), 1u);
    // The manager spreads indexes over 8 steps, so index 3 lies three eighths along the "Midi"
    // ramp. The expected value must use the same step count.
    EXPECT_EQ(midi.received[0], scheme->colorForMidiBusAtIndex(3, 8));
    EXPECT_EQ(manager.colorForObject(master), scheme->colorForMasterBusAtIndex(0, 8));
    EXPECT_EQ(manager.colorForObject(stranger), korvo::core::colors::blue());
    EXPECT_TRUE(stranger.received.empty());

    // A second registration changes nothing, even when the client has moved;
    // the record keeps what was read the first time.
    midi.index = 5;
    midi.key = "AU";
    manager.addObjectToColorManager(midi);
    EXPECT_EQ(midi.received.size(), 1u);
    // The client now answers "AU" and 5, yet the record still says "Midi" and 3.
    EXPECT_EQ(manager.colorInfo(midi)->type(), "Midi");
    EXPECT_EQ(manager.colorInfo(midi)->index(), 3);
    EXPECT_EQ(manager.colorInfo(midi)->description(), "typeKey: Midi index: 3 customColor: (null)");

    // A new current scheme recolours every client, with the recorded kind and index.
    manager.setCurrentColorScheme("Bright Colors");
    const auto bright = manager.colorSchemeWithName("Bright Colors");
    EXPECT_EQ(manager.currentColorScheme(), bright);
    EXPECT_EQ(manager.currentSchemeIndex(), 2);
    ASSERT_EQ(midi.received.size(), 2u);
    // Were the client asked again, this would be the "AU" colour at index 5. The "Midi" colour at
    // 3 shows that the record decides.
    EXPECT_EQ(midi.received[1], bright->colorForMidiBusAtIndex(3, 8));
    ASSERT_EQ(master.received.size(), 2u);
    EXPECT_EQ(master.received[1], bright->colorForMasterBusAtIndex(0, 8));

    // An unknown name changes nothing.
    manager.setCurrentColorScheme("No Such Scheme");
    EXPECT_EQ(manager.currentSchemeIndex(), 2);
    EXPECT_EQ(midi.received.size(), 2u);

    // Unregistered clients are told nothing more and get blue.
    manager.removeObjectFromColorManager(midi);
    manager.removeObjectFromColorManager(stranger); // never registered: nothing
    manager.setCurrentColorScheme("Grays");
    EXPECT_EQ(midi.received.size(), 2u);
    // One push each for the registration, "Bright Colors" and "Grays"; the failed switch to an
    // unknown name added none.
    EXPECT_EQ(master.received.size(), 3u);
    EXPECT_EQ(manager.colorForObject(midi), korvo::core::colors::blue());
}

// setCustomColor returns whether the colour was taken. A colour equal to what the bus already
// shows is refused, so the client stays tied to its scheme; another one turns its record into a
// "Custom" one.
TEST_F(ColorManager, CustomColours)
{
    KRVColorManager manager(*defaults);
    FakeClient audio("Audio", 2);
    manager.addObjectToColorManager(audio);

    // The colour the bus shows over the window background: kept, so nothing changes.
    const Color shown = ColorScheme::createBlendedColorForTranslucentTrackColor(manager.colorForObject(audio));
    // The value passed is the opaque blend over the background, not the translucent scheme colour,
    // and it still counts as the colour already shown.
    EXPECT_FALSE(manager.setCustomColor(shown, audio));
    EXPECT_FALSE(manager.setCustomColor(shown.withAlpha(0.2), audio)); // alpha is not compared
    EXPECT_EQ(audio.received.size(), 1u);
    EXPECT_EQ(manager.colorInfo(audio)->type(), "Audio");

    // Any other colour is taken and told.
    const Color mine = Color::deviceRGB(0.1, 0.9, 0.3, 0.8);
    EXPECT_TRUE(manager.setCustomColor(mine, audio));
    ASSERT_EQ(audio.received.size(), 2u);
    EXPECT_EQ(audio.received[1], mine);
    EXPECT_EQ(manager.colorForObject(audio), mine);
    // Only the kind changes to "Custom". The record keeps index 2, as the description below shows.
    EXPECT_EQ(manager.colorInfo(audio)->type(), "Custom");
    EXPECT_EQ(manager.colorInfo(audio)->description(),
              "typeKey: Custom index: 2 customColor: DeviceRGB 0.1 0.9 0.3 0.8");

    // Later scheme changes no longer recolour it.
    manager.setCurrentColorScheme("Pastels");
    // The switch still pushes to a client with a custom colour, so the count rises from 2 to 3,
    // but the value pushed is the custom colour again.
    ASSERT_EQ(audio.received.size(), 3u);
    EXPECT_EQ(audio.received[2], mine);

    // A client that was not registered is registered first: scheme colour, then the custom one.
    FakeClient chain("Chain", 0);
    EXPECT_TRUE(manager.setCustomColor(mine, chain));
    ASSERT_EQ(chain.received.size(), 2u);
    // "Pastels" is current by now, and index 0 gives the start of its "Chain" ramp.
    EXPECT_EQ(chain.received[0], manager.currentColorScheme()->colorForChainBusAtIndex(0, 8));
    EXPECT_EQ(chain.received[1], mine);
    EXPECT_TRUE(manager.isRegistered(chain));
    // Both clients are declared after the manager and are therefore destroyed before it.
    // Unregistering them here leaves it no reference to a client that is gone.
    manager.removeObjectFromColorManager(chain);
    manager.removeObjectFromColorManager(audio);
}

// Editing a scheme object tells the clients nothing by itself. refreshColorScheme makes the edit
// count: it stores the scheme, and recolours the clients if that scheme is the current one.
TEST_F(ColorManager, RefreshRecoloursOnlyForTheCurrentSchemeAndAlwaysSaves)
{
    KRVColorManager manager(*defaults);
    FakeClient send("Send", 1);
    manager.addObjectToColorManager(send);

    const auto blues = manager.colorSchemeWithName("Blues");
    // The lookup hands out the manager's own scheme object and not a copy, so this edit is what
    // the refresh below works with.
    blues->setSendBusColor(Color::deviceRGB(0.5, 0.5, 0.5, 0.8));
    manager.refreshColorScheme(blues);
    EXPECT_EQ(send.received.size(), 1u); // not current: nobody recoloured
    auto stored = defaults->dictionaryForKey(korvo::prefkey::kColorSchemesPrefs);
    ASSERT_TRUE(stored);
    // Just the refreshed scheme is stored; the other four built-in ones stay out until they are
    // saved themselves.
    EXPECT_EQ(stored->keys(), std::vector<std::string>{"Blues"});
    EXPECT_EQ(defaults->integerForKey(korvo::prefkey::kCurrentColorScheme), 0);

    // An edit of the current scheme shows once it is refreshed.
    const Color grey = Color::deviceRGB(0.3, 0.3, 0.3, 0.8);
    manager.currentColorScheme()->setSendBusColor(grey);
    // Without an argument the current scheme is refreshed, which both recolours the client and
    // saves.
    manager.refreshColorScheme();
    ASSERT_EQ(send.received.size(), 2u);
    EXPECT_EQ(send.received[1], grey);
    stored = defaults->dictionaryForKey(korvo::prefkey::kColorSchemesPrefs);
    // The second save adds its scheme beside "Blues" instead of replacing what was stored before.
    EXPECT_EQ(stored->keys(), (std::vector<std::string>{"Blues", "Default Scheme"}));
    manager.removeObjectFromColorManager(send);
}

TEST_F(ColorManager, SchemesAreSavedAndReloadedThroughTheUserDefaults)
{
    // Outlives the managers below, so lists noted before a restart can be compared with what a
    // later manager restores.
    std::map<std::string, ColorScheme::ColorList> saved;
    {
        // The inner block ends the manager's life before restart() destroys the defaults object it
        // was built on.
        KRVColorManager manager(*defaults);
        manager.saveCurrentSchemeToPreferences();
        saved["Default Scheme"] = manager.currentColorScheme()->colorList();
    }
    restart();
    {
        // Only saved schemes come back.
        KRVColorManager manager(*defaults);
        // The first manager offered five schemes but saved one, so one is what the next start
        // finds.
        ASSERT_EQ(manager.numberOfSchemes(), 1);
        EXPECT_EQ(manager.currentColorSchemeName(), "Default Scheme");
        EXPECT_EQ(manager.currentColorScheme()->colorList(), saved["Default Scheme"]);

        auto mine = ColorScheme::initWithName("Mine");
        // The range mixes a device RGB colour with a calibrated grey, and the master colour is
        // calibrated RGB. The comparison after the restart therefore covers several colour spaces
        // and alphas, not just the usual device RGB at 0.8.
        mine->setMidiBusColorRange(Color::deviceRGB(0.1, 0.2, 0.3, 0.8), Color::calibratedWhite(0.9, 0.5));
        mine->setMasterBusColor(Color::calibratedRGB(0.25, 0.5, 0.75, 1));
        manager.addColorScheme(mine);
        manager.setCurrentColorScheme("Mine"); // saves "Mine" and the index 1
        // Noted after the last edit, so it matches what the switch just saved, including the
        // "Input" entry that the "Midi" setter fills in.
        saved["Mine"] = mine->colorList();
    }
    restart();
    {
        KRVColorManager manager(*defaults);
        ASSERT_EQ(names(manager), (std::vector<std::string>{"Default Scheme", "Mine"}));
        EXPECT_EQ(manager.currentColorSchemeName(), "Mine");
        for (const auto& [name, list] : saved)
            EXPECT_EQ(manager.colorSchemeWithName(name)->colorList(), list) << name;
    }
}

// Each case stores a dictionary and an index and then builds a manager on them. An index outside
// the restored list is moved to the nearest end: 7 with two schemes becomes 1, and -3 becomes 0.
TEST_F(ColorManager, DamagedStoredSchemesKeepTheCurrentIndexInsideTheList)
{
    // Ignores its argument and gives the same content for any name, since only names and indexes
    // are compared here. The argument merely makes the table readable.
    const auto entry = [](const char*) { return ColorScheme::defaultColorScheme()->dictionaryRepresentation(); };
    struct Case {
        const char* what;
        std::function<void(MutableDictionary&)> fill;
        std::int64_t storedIndex;
        std::vector<std::string> names;
        std::int32_t current;
    };
    const std::vector<Case> cases{
        {"index past the end", [&](MutableDictionary& d) { d.set("A", entry("A")); d.set("B", entry("B")); }, 7,
         {"A", "B"}, 1},
        {"negative index", [&](MutableDictionary& d) { d.set("A", entry("A")); }, -3, {"A"}, 0},
        {"entries that are not schemes are skipped",
         [&](MutableDictionary& d) {
             // A number cannot describe a scheme, so "A" is dropped and "B" moves up to index 0.
             d.set("A", Number::fromSInt32(1));
             d.set("B", entry("B"));
         },
         0, {"B"}, 0},
        {"nothing usable: the built-in schemes", [&](MutableDictionary& d) { d.set("A", Number::fromSInt32(1)); },
         3, {"Default Scheme", "Pastels", "Bright Colors", "Grays", "Blues"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stored = MutableDictionary::create();
        c.fill(*stored);
        // Overwrites what the previous case stored, so the cases can share one defaults object.
        // The manager of each pass is gone before the next one writes.
        defaults->set(korvo::prefkey::kColorSchemesPrefs, stored);
        defaults->setInteger(korvo::prefkey::kCurrentColorScheme, c.storedIndex);
        KRVColorManager manager(*defaults);
        EXPECT_EQ(names(manager), c.names);
        // In the last case the stored 3 would fit the five built-in schemes, yet 0 is expected:
        // once the built-in list is used, the stored index no longer counts.
        EXPECT_EQ(manager.currentSchemeIndex(), c.current);
    }
    // A stored value of the wrong kind counts as nothing stored.
    defaults->setString(korvo::prefkey::kColorSchemesPrefs, "junk");
    EXPECT_EQ(KRVColorManager(*defaults).numberOfSchemes(), 5);
}

// The current scheme is tracked as an index, so removals must keep it on the right scheme; each
// step checks the list, the current scheme or the pushes.
TEST_F(ColorManager, RemovingSchemes)
{
    KRVColorManager manager(*defaults);
    FakeClient au("AU", 1);
    manager.addObjectToColorManager(au);

    // The default scheme stays; unknown names are ignored.
    manager.removeSchemeWithName("Default Scheme");
    manager.removeSchemeWithName("No Such Scheme");
    EXPECT_EQ(manager.numberOfSchemes(), 5);

    // Removing a scheme before the current one keeps the same scheme current.
    manager.setCurrentColorScheme("Grays");
    const auto grays = manager.currentColorScheme();
    // "Pastels" sits at 1 and "Grays" at 3, so the current index has to drop to 2 to stay on the
    // same object.
    manager.removeSchemeWithName("Pastels");
    EXPECT_EQ(manager.currentColorScheme(), grays);
    EXPECT_EQ(manager.currentSchemeIndex(), 2);

    // Removing the current scheme makes the default scheme current first.
    const auto before = au.received.size();
    manager.removeSchemeWithName("Grays");
    EXPECT_EQ(names(manager), (std::vector<std::string>{"Default Scheme", "Bright Colors", "Blues"}));
    EXPECT_EQ(manager.currentColorSchemeName(), "Default Scheme");
    // Exactly one more push: clients move to the default scheme once and are not recoloured again
    // when "Grays" leaves the list.
    ASSERT_EQ(au.received.size(), before + 1);
    EXPECT_EQ(au.received.back(), manager.currentColorScheme()->colorForAUBusAtIndex(1, 8));
    // The new index is stored as well, so a later start would not point at the removed scheme's
    // old place.
    EXPECT_EQ(defaults->integerForKey(korvo::prefkey::kCurrentColorScheme), 0);
    manager.removeObjectFromColorManager(au);
}

TEST_F(ColorManager, RemovingTheCurrentSchemeWithoutADefaultScheme)
{
    // A restored list need not hold the default scheme.
    auto stored = MutableDictionary::create();
    // Both entries get the content of the first built-in scheme, so "Blues" and "Grays" differ
    // here in name alone.
    for (const char* name : {"Blues", "Grays"})
        stored->set(name, KRVColorManager::defaultColorSchemes()[0]->dictionaryRepresentation());
    defaults->set(korvo::prefkey::kColorSchemesPrefs, stored);
    defaults->setInteger(korvo::prefkey::kCurrentColorScheme, 1);
    KRVColorManager manager(*defaults);
    // Gives "Blues" an AU colour of its own. With equal contents the last push could not show
    // which scheme it came from.
    manager.colorSchemeWithName("Blues")->setAUBusColor(Color::deviceRGB(0.2, 0.2, 0.9, 0.8));
    FakeClient au("AU", 0);
    manager.addObjectToColorManager(au);
    // Index 1 of "Blues", "Grays". The removal below only tests the intended path if "Grays"
    // really is current.
    ASSERT_EQ(manager.currentColorSchemeName(), "Grays");

    // The scheme that takes its place becomes current, and the clients follow it.
    manager.removeSchemeWithName("Grays");
    EXPECT_EQ(names(manager), std::vector<std::string>{"Blues"});
    EXPECT_EQ(manager.currentColorSchemeName(), "Blues");
    // A new current name is not enough; the client must have been pushed the colour that goes with
    // it.
    EXPECT_EQ(au.received.back(), Color::deviceRGB(0.2, 0.2, 0.9, 0.8));

    // The only scheme left stays.
    manager.removeSchemeWithName("Blues");
    EXPECT_EQ(manager.numberOfSchemes(), 1);
    manager.removeObjectFromColorManager(au);
}

// Clients run their own code while the manager walks over them, so the set of clients can change
// in mid-walk. A removed client must not be called any more, and the remaining ones must still be
// reached.
TEST_F(ColorManager, AClientMayUnregisterAnotherWhileBeingRecoloured)
{
    KRVColorManager manager(*defaults);
    FakeClient first("Audio", 0);
    // Lives on the heap so that it can be destroyed in the middle of the recolouring; a push to it
    // after that would touch freed memory.
    auto second = std::make_unique<FakeClient>("Audio", 1);
    FakeClient third("Audio", 2);
    manager.addObjectToColorManager(first);
    manager.addObjectToColorManager(*second);
    manager.addObjectToColorManager(third);

    // The first client's update tears down the second (as a bus removed by a
    // view's reaction would), and registers a fourth.
    FakeClient fourth("Send", 0);
    first.onUpdate = [&] {
        // The hook may run more than once, and only the first run finds a client to remove.
        // Unregistering comes before the destruction, so the manager never holds a destroyed
        // client. Registering the fourth again would change nothing.
        if (second) {
            manager.removeObjectFromColorManager(*second);
            second.reset();
        }
        manager.addObjectToColorManager(fourth);
    };
    manager.setCurrentColorScheme("Pastels");
    EXPECT_EQ(first.received.size(), 2u);
    // The third client comes after the removed one in registration order, so its second colour
    // shows that the walk went on past the gap.
    EXPECT_EQ(third.received.size(), 2u);
    EXPECT_EQ(fourth.received.size(), 1u); // registered during the refresh: told once, at registration
    for (auto* c : {&first, &third, &fourth})
        manager.removeObjectFromColorManager(*c);
}

// Uses no fixture and compares only addresses, so the result does not depend on which schemes the
// shared manager has loaded.
TEST(ColorManagerShared, OneManagerForTheProcess)
{
    EXPECT_EQ(&KRVColorManager::shared(), &KRVColorManager::shared());
}
