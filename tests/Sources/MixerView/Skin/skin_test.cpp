// The console skin: fallbacks, the built-in strips and the colours it takes
// from the default colour scheme in the user defaults.
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "Sources/Model/DataObjects/KRVColorManager.h"
#include "Sources/MixerView/Skin/KRVSkin.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>

using korvo::core::Color;
using korvo::core::Rect;
namespace core = korvo::core;

namespace {

const Color kRed = ColorData::red();
const Color kBlue = core::colors::blue();
const Color kGreen = core::colors::green();

// Wraps a colour's archived bytes in a Data object, the form in which a scheme stores a single
// colour.
core::Ref<core::Data> archived(const Color& c) { return core::Data::create(c.archived()); }

// User defaults in a file of their own, holding a "Default Scheme".
struct SchemeDefaults {
    // KORVO_TEST_TMPDIR must be set, since getenv returns null otherwise and a path can't be built
    // from null. The counter gives each instance in the process its own file, so one test's scheme
    // isn't seen by the next.
    explicit SchemeDefaults(core::Ref<core::Dictionary> scheme)
        : defaults(std::filesystem::path(std::getenv("KORVO_TEST_TMPDIR")) /
                   ("skin-" + std::to_string(++counter) + ".plist"))
    {
        // With a null scheme the preference isn't written at all, which is how the tests get a
        // skin without scheme colours.
        if (scheme) {
            auto schemes = core::MutableDictionary::create();
            schemes->set(kDefaultSchemeNameKey, scheme);
            // The scheme sits one level down, under the default scheme's name inside the
            // dictionary of schemes.
            defaults.set(korvo::prefkey::kColorSchemesPrefs, schemes);
        }
    }
    static inline int counter = 0;
    korvo::app::UserDefaults defaults;
};

TEST(Skin, WithoutASchemeEveryGroupTakesGroupZerosRed)
{
    SchemeDefaults prefs(nullptr);
    const auto skin = KRVSkin::defaultSkin(prefs.defaults);
    // The list mixes groups that have a built-in strip with 0 and 42, which have none. They must
    // answer alike, because without a scheme the values come from group 0.
    for (std::int64_t group : {0, 1, 2, 3, 4, 7, 9, 42}) {
        EXPECT_EQ(skin->colorForGroup(group), kRed) << group;
        EXPECT_EQ(skin->colorTypeForGroup(group), ColorData::singleColor) << group;
        EXPECT_EQ(skin->titleTextColorForGroup(group), core::colors::black());
        // Group 0 of the built-in skin has a title area of half-clear white and no border, unlike
        // defaultColorGroupProperty(), which has 0.3 and black.
        EXPECT_EQ(skin->titleAreaColorForGroup(group), core::colors::white().withAlpha(0.5));
        EXPECT_EQ(skin->borderColorForGroup(group), std::nullopt);
    }
}

TEST(Skin, SchemeKeysColourTheirGroupsAndOtherKeysGroupZero)
{
    auto scheme = core::MutableDictionary::create();
    // An array of colours makes a range: the first is the start and the last the end. A lone Data
    // object, as for "Send" below, makes a single colour.
    auto audio = core::MutableArray::create();
    audio->append(archived(kGreen));
    audio->append(archived(kBlue));
    scheme->set("Audio", audio);
    scheme->set("Send", archived(kBlue));
    scheme->set("Input", archived(kGreen));
    scheme->set("Master", core::Data::create(std::vector<std::uint8_t>{1, 2, 3})); // unreadable: skipped
    scheme->set("Midi", core::MutableArray::create());                           // empty range: skipped
    SchemeDefaults prefs(scheme);
    const auto skin = KRVSkin::defaultSkin(prefs.defaults);

    EXPECT_EQ(skin->colorTypeForGroup(1), ColorData::colorRange);
    EXPECT_EQ(skin->startColorForGroup(1), kGreen);
    EXPECT_EQ(skin->endColorForGroup(1), kBlue);
    // The arguments are the offset and then the group: offset 8 in group 1 has reached the end of
    // the range.
    EXPECT_EQ(skin->colorWithOffset(8, 1), kBlue);
    EXPECT_EQ(skin->colorForGroup(7), kBlue);
    // "Input" is no group's key: it colours group 0 and so every group without colours.
    EXPECT_EQ(skin->colorForGroup(0), kGreen);
    // Group 2 had the empty "Midi" array and group 9 the unreadable "Master" bytes. Both entries
    // were skipped, so both groups show group 0's green.
    EXPECT_EQ(skin->colorForGroup(2), kGreen);
    EXPECT_EQ(skin->colorForGroup(9), kGreen);
    // The null properties show that the green above came from the fallback at lookup and wasn't
    // copied into these groups.
    EXPECT_EQ(skin->groupColorPropertyWithType(2), nullptr);
    EXPECT_EQ(skin->groupColorPropertyWithType(9), nullptr);
    // A range group falls back to group 0 only for values it lacks.
    EXPECT_EQ(skin->endColorForGroup(7), std::nullopt);
}

TEST(Skin, BuiltInStripsPerGroupWithSharedEntries)
{
    SchemeDefaults prefs(nullptr);
    const auto skin = KRVSkin::defaultSkin(prefs.defaults);
    // Audio and output strips begin with a numbered title, the others with "Source". Sends have no
    // "Sends" section, and the output has neither sends nor panner.
    const struct {
        std::int64_t group;
        std::vector<std::string> titles;
    } strips[] = {
        {1, {"Audio 1", "Effects", "Sends", "Panner", "Volume"}},
        {2, {"Source", "Effects", "Sends", "Panner", "Volume"}},
        {3, {"Source", "Effects", "Sends", "Panner", "Volume"}},
        {4, {"Source", "Effects", "Sends", "Panner", "Volume"}},
        {7, {"Source", "Effects", "Panner", "Volume"}},
        {9, {"Output 1", "Effects", "Volume"}},
    };
    for (const auto& s : strips) {
        const auto list = skin->sectionInfoListForGroup(s.group);
        // The list is checked for null and then for its size before it is indexed, so a missing
        // strip ends the test instead of crashing it.
        ASSERT_TRUE(list) << s.group;
        ASSERT_EQ(list->size(), s.titles.size()) << s.group;
        for (std::size_t i = 0; i < list->size(); ++i)
            EXPECT_EQ((*list)[i]->title(), s.titles[i]) << s.group << " " << i;
    }
    // Group 0 lends its colours to others but has no strip of its own, so its list is null, as for
    // the unused group 5.
    EXPECT_EQ(skin->sectionInfoListForGroup(0), nullptr);
    EXPECT_EQ(skin->sectionInfoListForGroup(5), nullptr);

    const auto audio = skin->sectionInfoListForGroup(1);
    const auto midi = skin->sectionInfoListForGroup(2);
    const auto send = skin->sectionInfoListForGroup(7);
    const auto out = skin->sectionInfoListForGroup(9);
    // These compare the entries themselves, not their contents: a height changed through one
    // group's list shows in the other groups that hold the same entry.
    EXPECT_EQ((*audio)[1], (*midi)[1]);  // one inserts entry for groups 1 to 4
    EXPECT_EQ((*audio)[3], (*send)[2]);  // and one panner for them and sends
    EXPECT_EQ((*audio)[4], (*send)[3]);  // and one volume
    EXPECT_NE((*out)[2], (*audio)[4]);   // the output's volume is its own
    EXPECT_EQ((*midi)[0], (*send)[0]);   // "Source" shared by 2, 3, 4 and 7
    EXPECT_EQ((*send)[1]->height(), 113);
    EXPECT_EQ((*out)[0]->height(), 156);
    EXPECT_EQ((*out)[1]->sizingOption(), SectionInfo::shrinkable);
    EXPECT_EQ((*audio)[2]->alternateTitle(), "Snd");
    EXPECT_EQ((*audio)[2]->minHeight(), 16);
    EXPECT_EQ((*audio)[3]->minHeight(), 72);

    // Lists are separate, entries are shared.
    skin->removeSectionInfoAtIndex(2, 2);
    // The index comes first and the group second, so "Sends" was removed from group 2. The list
    // held in midi is the skin's own and drops from five entries to four, while groups 1 and 3
    // keep theirs.
    EXPECT_EQ(midi->size(), 4u);
    EXPECT_EQ((*audio)[2]->title(), "Sends");
    EXPECT_EQ((*skin->sectionInfoListForGroup(3))[2]->title(), "Sends");
    skin->removeSectionInfoAtIndex(0, 5); // no list: nothing
}

TEST(Skin, BuiltInAndEmptySkinAnswers)
{
    SchemeDefaults prefs(nullptr);
    const auto skin = KRVSkin::defaultSkin(prefs.defaults);
    EXPECT_EQ(skin->defaultGroupFrame(), (Rect{{2, 2}, {71, 400}}));
    EXPECT_EQ(skin->groupGap(), 4);
    EXPECT_EQ(skin->groupTitleJustification(), 2);
    EXPECT_EQ(skin->borderThickness(), 1);
    // The built-in skin has a border thickness of 1 but no border colour, so the two must be read
    // separately.
    EXPECT_EQ(skin->borderColor(), std::nullopt);
    EXPECT_TRUE(skin->roundTopEdges());
    EXPECT_FALSE(skin->hasShadow());
    EXPECT_EQ(skin->groupTitleFontName(), "Helvetica");
    EXPECT_EQ(skin->groupTitleFontSize(), 11);
    EXPECT_EQ(skin->groupTitleRect(), (Rect{{2, 2}, {78, 14}}));
    EXPECT_EQ(skin->sectionDividerTint(), core::colors::black().withAlpha(0.4));
    // The console background is the pattern from the program's images.
    ASSERT_EQ(skin->backgroundWindowColorData()->colorType(), ColorData::pattern);
    // The size shows that the picture was really found and loaded.
    EXPECT_EQ(skin->backgroundWindowColorData()->patternImage().size(), (core::Size{24, 24}));

    // A skin read from an empty dictionary answers from its fallbacks, which differ from the
    // built-in skin: a black border instead of none and a gap of 2 instead of 4. It has no colours
    // and no strips.
    const auto empty = KRVSkin::initFromDictionary(*core::Dictionary::create());
    EXPECT_EQ(empty->borderColor(), core::colors::black());
    EXPECT_EQ(empty->borderThickness(), 1);
    EXPECT_EQ(empty->groupGap(), 2);
    EXPECT_EQ(empty->groupTitleJustification(), 2);
    EXPECT_FALSE(empty->hasGroupData());
    EXPECT_EQ(empty->colorForGroup(1), std::nullopt);
    EXPECT_EQ(empty->colorTypeForGroup(1), ColorData::none);
    for (std::int64_t group : {0, 1, 2, 3, 4, 7, 9})
        EXPECT_EQ(empty->sectionInfoListForGroup(group), nullptr);
    // Default group properties present but unset read 0, not the fallbacks.
    empty->setGroupTitleFontSize(9);
    // Setting the font size alone brings the default group properties into being. From then on the
    // gap and justification are read from them and go from 2 to 0, while the frame still comes
    // from its fallback.
    EXPECT_EQ(empty->groupGap(), 0);
    EXPECT_EQ(empty->groupTitleJustification(), 0);
    EXPECT_EQ(empty->defaultGroupFrame(), (Rect{{2, 2}, {71, 400}}));
}

TEST(Skin, BackgroundChangesKeepTheirKindAndAreAnnounced)
{
    const auto skin = KRVSkin::init();
    int posts = 0;
    auto& centre = korvo::app::NotificationCenter::defaultCenter();
    // The address of the counter identifies the observer, and naming the skin as sender keeps
    // posts from other skins out of the count.
    centre.addObserver(&posts, kWindowBackgroundColorChangedNotification, skin.get(),
                                       [&](const korvo::app::Notification&) { ++posts; });
    // Held on to so that the test can tell a fill changed in place from one that was replaced.
    const auto first = skin->backgroundWindowColorData();
    EXPECT_EQ(first->colorType(), ColorData::singleColor);
    skin->setBackgroundWindowColor(kBlue);
    EXPECT_EQ(skin->backgroundWindowColorData(), first); // changed in place
    EXPECT_EQ(first->color(), kBlue);
    // A gradient is another kind of fill than the single colour before it, so the background
    // becomes a range, here with 2 steps.
    skin->setBackgroundWindowGradientStartColor(kRed, kGreen);
    EXPECT_EQ(skin->backgroundWindowColorData()->colorType(), ColorData::colorRange);
    EXPECT_EQ(skin->backgroundWindowColorData()->steps(), 2);
    // One post for each of the two setter calls, whether the fill was changed in place or switched
    // kind.
    EXPECT_EQ(posts, 2);
    // The callback refers to a local variable, and the default centre outlives this test, so the
    // observer has to go before the function returns.
    centre.removeObserver(&posts);
}

} // namespace
