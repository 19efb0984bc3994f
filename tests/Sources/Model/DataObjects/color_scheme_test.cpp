/*
 * Checks a colour scheme as a map from bus keys to single colours or ranges: picking a colour by
 * index, setting entries and announcing the change, and converting to and from the stored
 * dictionary. Those tests make a fresh scheme through a factory function and compare either the
 * computed colours or the entry list itself. The rest covers colours shared by the whole process.
 * The meter colour among them is held after its first request, so that test has to fill the
 * defaults before anything asks for it and makes the first request in a child process.
 */
#include "Sources/Model/DataObjects/ColorScheme.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"
#include "platform/core/PropertyList.h"
#include "support/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

using korvo::core::Array;
using korvo::core::Color;
using korvo::core::Data;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Number;
using korvo::core::Ref;

namespace {

// The keys that the fallback and round-trip tests walk through; a key absent from this list is not
// covered by those loops.
const char* const kAllKeys[] = {"Input", "Audio", "Midi", "AU", "Chain", "Send", "Master"};

// Compares components within a small tolerance and says nothing about the colour space, which has
// to be checked separately where it matters.
void expectRGBA(const Color& c, double r, double g, double b, double a)
{
    EXPECT_NEAR(c.red(), r, 1e-6) << c.description();
    EXPECT_NEAR(c.green(), g, 1e-6) << c.description();
    EXPECT_NEAR(c.blue(), b, 1e-6) << c.description();
    EXPECT_NEAR(c.alpha(), a, 1e-6) << c.description();
}

// Counts the scheme's change notifications while it exists.
class ChangeCounter {
public:
    // Passes the scheme's address as the sender to watch and captures this in the callback. The
    // counter must therefore stay where it was built; a copy would not receive the counts.
    explicit ChangeCounter(const ColorScheme& scheme)
        : observation_(korvo::app::NotificationCenter::defaultCenter().observe(
              kColorSchemeChangedNotification, &scheme, [this](const korvo::app::Notification&) { ++count; }))
    {
    }
    // Declared before the observation, so it is initialised before a notification can arrive and
    // is destroyed after the observation has ended.
    int count = 0;

private:
    korvo::app::NotificationCenter::Observation observation_;
};

} // namespace

// A range is interpolated linearly: start + (end - start) * index / steps, with the ends used when
// the index or the step count leaves nothing to interpolate.
TEST(ColorScheme, DefaultSchemeRampsAtTheirValues)
{
    const auto scheme = ColorScheme::defaultColorScheme();
    EXPECT_EQ(scheme->name(), "Default Scheme");

    struct Case {
        const char* key;
        std::int32_t index, steps;
        double r, g, b;
    };
    // For "Audio" at 1 of 8, red is 0.843 + (0.663 - 0.843) / 8 = 0.8205 and green 0.478 + 0.083 /
    // 8 = 0.488375. With 0 steps there is nothing to divide by, and index 12 of 8 would overshoot;
    // both give the end colour.
    for (const Case& c : std::vector<Case>{
             // Explicit "Input" range, not replaced by the input kinds set after it.
             {"Input", 0, 8, 0.702, 0.345, 0.345},
             {"Input", 8, 8, 0.678, 0.345, 0.702},
             {"Midi", 0, 8, 0.333, 0.522, 0.706},
             {"Midi", 8, 8, 0.647, 0.537, 0.78},
             {"Audio", 0, 8, 0.843, 0.478, 0.486},
             {"Audio", 4, 8, 0.753, 0.5195, 0.4115}, // half way
             {"Audio", 1, 8, 0.8205, 0.488375, 0.467375},
             {"Audio", 7, 8, 0.685500, 0.550625, 0.355625},
             {"Audio", 8, 8, 0.663, 0.561, 0.337},
             {"Audio", 3, 0, 0.663, 0.561, 0.337},  // no steps: the end colour
             {"Audio", 0, 3, 0.843, 0.478, 0.486},  // index 0: the start colour
             {"Audio", 12, 8, 0.663, 0.561, 0.337}, // past the end: the end colour
             {"AU", 0, 8, 0.686, 0.439, 0.792},
             {"AU", 8, 8, 0.702, 0.416, 0.702},
             {"Chain", 0, 8, 0.922, 0.878, 0.427},
             {"Chain", 8, 8, 0.753, 0.678, 0.365},
             {"Master", 0, 8, 0.298, 0.361, 0.435},
             {"Master", 5, 8, 0.298, 0.361, 0.435}, // a single colour whatever the index
             {"Send", 0, 8, 0.57, 0.67, 0.51},
             {"Send", 8, 8, 0.784, 0.95, 0.686},
         }) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.index) + "/" + std::to_string(c.steps));
        const Color color = scheme->colorForKey(c.key, c.index, c.steps);
        expectRGBA(color, c.r, c.g, c.b, 0.8);
        // Interpolated colours have to stay in device RGB like the ends they come from; the
        // component check above would not notice another space.
        EXPECT_EQ(color.space(), korvo::core::ColorSpace::DeviceRGB);
    }
    // Explains the two equal "Master" rows of the table: its entry is one colour, so the index has
    // no effect.
    EXPECT_FALSE(scheme->masterBusColorIsRange());
    EXPECT_TRUE(scheme->sendBusColorIsRange());

    // The shorthands ask their keys.
    EXPECT_EQ(scheme->colorForMidiBusAtIndex(3, 8), scheme->colorForKey("Midi", 3, 8));
    EXPECT_EQ(scheme->colorForChainBusAtIndex(2, 8), scheme->colorForKey("Chain", 2, 8));
    EXPECT_EQ(scheme->colorForMasterBusAtIndex(0, 8), scheme->colorForKey("Master", 0, 8));
}

// A lookup tries the key's own entry, then "Audio", and ends at blue, so it gives a colour even
// for an empty scheme.
TEST(ColorScheme, MissingKeysFallBackToAudioThenBlue)
{
    const auto empty = ColorScheme::init();
    // "Audio" is among these keys: when it is missing too, there is nothing further to fall back
    // to but blue.
    for (const char* key : kAllKeys)
        EXPECT_EQ(empty->colorForKey(key, 2, 8), korvo::core::colors::blue()) << key;
    EXPECT_TRUE(empty->masterBusColorIsRange()); // a missing entry counts as a range
    EXPECT_FALSE(empty->hasAudioBusColor());

    // (A setter would fill "Input" too: restore a stored form instead.)
    auto stored = MutableDictionary::create();
    // An array of two archived colours is the stored form of a range, here from black to (1, 0.5,
    // 0).
    stored->set("Audio", Array::create({Data::create(Color::deviceRGB(0, 0, 0, 0.8).archived()),
                                        Data::create(Color::deviceRGB(1, 0.5, 0, 0.8).archived())}));
    const auto onlyAudio = ColorScheme::initWithDictionary(*stored, "Audio only");
    // Restoring does not fill in "Input" as the setters do. One entry is what the fallback check
    // below needs, since an "Input" copy would hide the fallback for that key.
    ASSERT_EQ(onlyAudio->colorList().size(), 1u);
    // Index 2 of 8 is a quarter of the way: red 0.25 * 1 = 0.25 and green 0.25 * 0.5 = 0.125.
    expectRGBA(onlyAudio->colorForAudioBusAtIndex(2, 8), 0.25, 0.125, 0, 0.8);
    // The fallback keeps index and steps, so a missing key gets the same point along the audio
    // range and not merely its start.
    for (const char* key : kAllKeys)
        EXPECT_EQ(onlyAudio->colorForKey(key, 2, 8), onlyAudio->colorForAudioBusAtIndex(2, 8)) << key;
}

// Runs each setter twice, on an empty scheme and on one with an "Input" entry. The notification
// count tells the two apart: filling "Input" posts one more change.
TEST(ColorScheme, SettersStoreFillInputWhenAbsentAndPost)
{
    const Color a = Color::deviceRGB(0.1, 0.2, 0.3, 0.8);
    const Color b = Color::deviceRGB(0.4, 0.5, 0.6, 0.8);
    using Setter = std::function<void(ColorScheme&)>;
    struct Case {
        const char* key;
        bool range;
        // True for "Audio", "Midi", "AU" and "Chain", whose setters copy their entry to "Input"
        // when it is absent. "Send" and "Master" leave it absent, and for "Input" itself there is
        // nothing to fill.
        bool fillsInput;
        Setter set;
    };
    const std::vector<Case> cases{
        {"Input", false, false, [&](ColorScheme& s) { s.setInputBusColor(a); }},
        {"Input", true, false, [&](ColorScheme& s) { s.setInputBusColorRange(a, b); }},
        {"Audio", false, true, [&](ColorScheme& s) { s.setAudioBusColor(a); }},
        {"Audio", true, true, [&](ColorScheme& s) { s.setAudioBusColorRange(a, b); }},
        {"Midi", false, true, [&](ColorScheme& s) { s.setMidiBusColor(a); }},
        {"Midi", true, true, [&](ColorScheme& s) { s.setMidiBusColorRange(a, b); }},
        {"AU", false, true, [&](ColorScheme& s) { s.setAUBusColor(a); }},
        {"AU", true, true, [&](ColorScheme& s) { s.setAUBusColorRange(a, b); }},
        {"Chain", false, true, [&](ColorScheme& s) { s.setChainBusColor(a); }},
        {"Chain", true, true, [&](ColorScheme& s) { s.setChainBusColorRange(a, b); }},
        {"Send", false, false, [&](ColorScheme& s) { s.setSendBusColor(a); }},
        {"Send", true, false, [&](ColorScheme& s) { s.setSendBusColorRange(a, b); }},
        {"Master", false, false, [&](ColorScheme& s) { s.setMasterBusColor(a); }},
        {"Master", true, false, [&](ColorScheme& s) { s.setMasterBusColorRange(a, b); }},
    };
    // The values are member function pointers wrapped in std::function, so each is called with the
    // scheme as its argument. The function for "Chain" goes by a different name,
    // sidechainColorIsRange.
    const std::map<std::string, std::function<bool(const ColorScheme&)>> isRange{
        {"Input", &ColorScheme::inputBusColorIsRange}, {"Audio", &ColorScheme::audioBusColorIsRange},
        {"Midi", &ColorScheme::midiBusColorIsRange},   {"AU", &ColorScheme::auBusColorIsRange},
        {"Chain", &ColorScheme::sidechainColorIsRange}, {"Send", &ColorScheme::sendBusColorIsRange},
        {"Master", &ColorScheme::masterBusColorIsRange},
    };
    const ColorEntry expected = ColorRange{a, b};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.range ? " range" : " single"));
        // On an empty scheme.
        {
            const auto scheme = ColorScheme::init();
            ChangeCounter changes(*scheme);
            c.set(*scheme);
            // The explicit ColorEntry gives both branches the same variant type, so the comparison
            // checks the kind of entry along with its colours.
            const ColorEntry entry = c.range ? expected : ColorEntry(a);
            ASSERT_TRUE(scheme->colorList().contains(c.key));
            EXPECT_EQ(scheme->colorList().at(c.key), entry);
            EXPECT_EQ(isRange.at(c.key)(*scheme), c.range);
            const bool hasInput = scheme->colorList().contains("Input");
            // "Input" may be present for two reasons: the setter filled it in, or it was the key
            // being set.
            EXPECT_EQ(hasInput, c.fillsInput || std::string(c.key) == "Input");
            if (hasInput) {
                EXPECT_EQ(scheme->colorList().at("Input"), entry);
            }
            // setMidiBusColor on an empty scheme changes "Midi" and "Input" and so posts twice,
            // while setSendBusColor changes one entry and posts once.
            EXPECT_EQ(changes.count, c.fillsInput ? 2 : 1);
        }
        // On a scheme that has an "Input" entry already: it stays.
        {
            const auto scheme = ColorScheme::init();
            // Differs from both colours the setters use, so an overwritten "Input" entry would
            // show in the comparison.
            const Color input = Color::deviceRGB(0.9, 0.9, 0.9, 0.8);
            scheme->setInputBusColor(input);
            // Created after the "Input" colour is set, so the notification from that preparation
            // is not counted.
            ChangeCounter changes(*scheme);
            c.set(*scheme);
            // The two "Input" setters are meant to replace this entry, so the check that it stays
            // applies to the other keys only.
            if (std::string(c.key) != "Input") {
                EXPECT_EQ(scheme->colorList().at("Input"), ColorEntry(input));
            }
            // One post even for the setters that fill "Input", because with the entry present they
            // have a single change to announce.
            EXPECT_EQ(changes.count, 1);
        }
    }
    const auto scheme = ColorScheme::init();
    scheme->setMidiBusColor(a);
    EXPECT_TRUE(scheme->hasMidiBusColor());
    // The has-functions report stored entries and ignore the fallback: "Midi" and its copy in
    // "Input" do not make an "Audio" entry.
    EXPECT_FALSE(scheme->hasAudioBusColor());
}

TEST(ColorScheme, StoredFormRoundTripsThroughAPropertyList)
{
    const auto scheme = ColorScheme::defaultColorScheme();
    // Replaces a device RGB colour with a calibrated grey whose alpha is 0.9, so the archive has
    // to carry the colour space and alpha and not assume the usual ones.
    scheme->setMasterBusColor(Color::calibratedWhite(0.3, 0.9)); // a grey survives too
    const auto stored = scheme->dictionaryRepresentation();

    // Shape: a single colour is data, a range an array of two data items.
    ASSERT_EQ(stored->count(), 7u);
    EXPECT_TRUE(stored->get<Data>("Master"));
    const auto* send = stored->get<Array>("Send");
    ASSERT_TRUE(send);
    // Stops the test before the two items are read, since an array of another length would not be
    // a range.
    ASSERT_EQ(send->count(), 2u);
    EXPECT_TRUE(send->get<Data>(0) && send->get<Data>(1));

    // Through the XML property-list form, as the user defaults keep it.
    std::string error;
    // Goes through the text form and back, so the result shares nothing with the dictionary it
    // came from. The cast also requires the top-level value to be a dictionary; on failure the
    // assertion prints the reader's message.
    const auto back = korvo::core::valueCast<Dictionary>(
        korvo::core::readXmlPropertyList(korvo::core::writeXmlPropertyList(*stored), &error));
    ASSERT_TRUE(back) << error;
    const auto restored = ColorScheme::initWithDictionary(*back, "Copy");
    // The name is not part of the stored form. The caller supplies it, so the copy need not be
    // called "Default Scheme".
    EXPECT_EQ(restored->name(), "Copy");
    EXPECT_EQ(restored->colorList(), scheme->colorList());
    // Covers both ends and every step between, 7 keys with 9 indexes each. Equality is exact here,
    // so components must come back without rounding.
    for (const char* key : kAllKeys)
        for (std::int32_t i = 0; i <= 8; ++i)
            EXPECT_EQ(restored->colorForKey(key, i, 8), scheme->colorForKey(key, i, 8)) << key << " " << i;
}

// Each entry is judged on its own: a damaged one is dropped and does not make the whole scheme
// fail.
TEST(ColorScheme, RestoringSkipsEntriesThatAreNotColours)
{
    const Color good = Color::deviceRGB(0.2, 0.4, 0.6, 0.8);
    auto junk = good.archived();
    // Keeps the length of a valid archive and spoils its first byte, so the data looks plausible
    // but no longer reads as a colour.
    junk[0] = 'X';
    auto stored = MutableDictionary::create();
    stored->set("Audio", Data::create(good.archived()));
    stored->set("Midi", Number::fromSInt32(3));
    stored->set("AU", Data::create(junk));
    // One colour in an array is not taken for a single colour, and the three of the next entry are
    // not cut down to two: a range needs exactly two items.
    stored->set("Chain", Array::create({Data::create(good.archived())}));
    stored->set("Send", Array::create({Data::create(good.archived()), Data::create(good.archived()),
                                       Data::create(good.archived())}));
    // A pair with one good and one damaged half is dropped altogether; the good half is not kept
    // as a single colour. The "Input" pair below fails the same way, with a number instead of bad
    // data.
    stored->set("Master", Array::create({Data::create(good.archived()), Data::create(junk)}));
    stored->set("Input", Array::create({Data::create(good.archived()), Number::fromSInt32(1)}));

    const auto scheme = ColorScheme::initWithDictionary(*stored, "Damaged");
    // "Audio" alone is left. The dropped "Input" is not filled from it either, so restoring
    // differs from setting here.
    ASSERT_EQ(scheme->colorList().size(), 1u);
    EXPECT_EQ(scheme->colorList().at("Audio"), ColorEntry(good));
    // The dropped keys fall back to "Audio".
    EXPECT_EQ(scheme->colorForMidiBusAtIndex(1, 8), good);
    EXPECT_EQ(scheme->colorForMasterBusAtIndex(1, 8), good);
}

TEST(ColorScheme, PaletteAndTranslucentBusColours)
{
    struct Grey {
        // The functions return references, which allows the test to compare addresses and so tell
        // a shared object from an equal copy.
        const Color& (*get)();
        double level;
    };
    for (const Grey& g : std::vector<Grey>{
             {&ColorScheme::quilletGrayTenColor, 0.1},          {&ColorScheme::quilletGrayTwentyColor, 0.2},
             {&ColorScheme::quilletGrayTwentyFiveColor, 0.25},  {&ColorScheme::quilletGrayThirtyColor, 0.3},
             {&ColorScheme::quilletGrayThirtyThreeColor, 0.33}, {&ColorScheme::quilletGrayThirtyFiveColor, 0.35},
             {&ColorScheme::quilletGrayThirtySevenColor, 0.37}, {&ColorScheme::quilletGrayFortyColor, 0.4},
             {&ColorScheme::quilletGrayFortyThreeColor, 0.43},  {&ColorScheme::quilletGrayFortySevenColor, 0.47},
             {&ColorScheme::quilletGrayFiftyColor, 0.5},        {&ColorScheme::quilletGrayFiftyThreeColor, 0.53},
             {&ColorScheme::quilletGrayFiftyEightColor, 0.58},  {&ColorScheme::quilletGraySixtyColor, 0.6},
             {&ColorScheme::quilletGraySixtyFiveColor, 0.65},   {&ColorScheme::quilletGraySixtyEightColor, 0.68},
             {&ColorScheme::quilletGraySeventyColor, 0.7},      {&ColorScheme::quilletGraySeventyThreeColor, 0.73},
             {&ColorScheme::quilletGraySeventyFiveColor, 0.75}, {&ColorScheme::quilletGrayEightyColor, 0.8},
             {&ColorScheme::quilletGrayEightyFiveColor, 0.85},  {&ColorScheme::quilletGrayLabelColor, 0.2},
             {&ColorScheme::quilletLightGrayLabelColor, 0.7},   {&ColorScheme::quilletWindowBackgroundColor, 0.85},
         }) {
        EXPECT_EQ(g.get(), Color::calibratedWhite(g.level, 1.0)) << g.level;
        // Two calls must give the same address; a function that built its colour anew each time
        // would pass the value check above but not this one.
        EXPECT_EQ(&g.get(), &g.get()) << g.level; // one object for the process
    }
    // The label greys are the same objects as the plain greys.
    EXPECT_EQ(&ColorScheme::quilletGrayLabelColor(), &ColorScheme::quilletGrayTwentyColor());
    EXPECT_EQ(&ColorScheme::quilletWindowBackgroundColor(), &ColorScheme::quilletGrayEightyFiveColor());

    // The same red, green and blue as the start of the default scheme's "Input" range, but with
    // alpha 0.6 instead of 0.8.
    EXPECT_EQ(ColorScheme::quilletAudioTrackColor(), Color::deviceRGB(0.702, 0.345, 0.345, 0.6));
    EXPECT_EQ(ColorScheme::quilletYellowHighlightColor(), Color::calibratedRGB(0.89, 0.89, 0.63, 1));
    EXPECT_EQ(ColorScheme::quilletMIDIMapHighlightColor(), Color::calibratedRGB(0, 0.9, 0.78, 1));
    EXPECT_EQ(ColorScheme::quilletGreenMeterColor(), Color::calibratedRGB(0, 1, 0, 1));
    EXPECT_EQ(ColorScheme::quilletBlueGreenMeterColor(), Color::calibratedRGB(0, 1, 0.75, 1));
    EXPECT_EQ(ColorScheme::quilletBlueMeterColor(), Color::calibratedRGB(0.6, 0.8, 1, 1));
    EXPECT_EQ(ColorScheme::quilletYellowMeterColor(), Color::calibratedRGB(1, 1, 0, 1));
    EXPECT_EQ(ColorScheme::quilletWhiteMeterColor(), Color::calibratedWhite(1, 1));
    EXPECT_EQ(ColorScheme::quilletOrangeMeterColor(), Color::calibratedRGB(1, 0.5, 0, 1));

    // A translucent colour over the window background: 0.4 x grey 0.85 + 0.6 x the opaque colour.
    const Color shown = ColorScheme::createBlendedColorForTranslucentTrackColor(Color::deviceRGB(0.5, 0.2, 1.0, 0.3));
    // The grey part is 0.4 * 0.85 = 0.34 for each component, which gives 0.64, 0.46 and 0.94. The
    // alpha of 0.3 passed in plays no part, and the result is opaque.
    expectRGBA(shown, 0.34 + 0.3, 0.34 + 0.12, 0.34 + 0.6, 1.0);
}

// The order matters throughout: the defaults are filled first, the first request runs in a child
// process, and only then does this process replace and read the held colour.
TEST(ColorScheme, MeterColourIsReadOnceFromTheUserDefaults)
{
    // Declared before the first write to the key, so its lifetime spans all the changes made to it
    // in this test.
    modeltest::ScopedDefaults clean({korvo::prefkey::kMeterColor});
    auto& defaults = korvo::app::UserDefaults::standard();
    defaults.set(korvo::prefkey::kMeterColor, Data::create(ColorScheme::quilletBlueMeterColor().archived()));

    // The colour is held for the whole process, so its first request is
    // checked in a new process of its own (started afresh, not forked).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child starts the program again and runs this test up to this
    // statement, so it stores the blue colour itself before asking. Its exit code is its only
    // answer: 0 when the first request gave blue and a later change of the defaults to orange did
    // not show. std::_Exit ends it without running static destructors.
    EXPECT_EXIT(
        {
            const bool first = ColorScheme::quilletMeterColor() == ColorScheme::quilletBlueMeterColor();
            // Held from then on: a later change of the defaults does not show.
            defaults.set(korvo::prefkey::kMeterColor, Data::create(ColorScheme::quilletOrangeMeterColor().archived()));
            const bool held = ColorScheme::quilletMeterColor() == ColorScheme::quilletBlueMeterColor();
            std::_Exit(first && held ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");

    // Setting it replaces the held colour and leaves the defaults alone.
    ColorScheme::setQuilletMeterColor(ColorScheme::quilletWhiteMeterColor());
    // Holds whether or not this process requested the colour earlier, since the setter replaces
    // the held value either way.
    EXPECT_EQ(ColorScheme::quilletMeterColor(), ColorScheme::quilletWhiteMeterColor());
    const auto data = defaults.dataForKey(korvo::prefkey::kMeterColor);
    ASSERT_TRUE(data);
    // Blue is what this process stored at the beginning. Neither the white set just now nor the
    // orange written in the child may show up here.
    EXPECT_EQ(Color::fromArchive(data->bytes()), ColorScheme::quilletBlueMeterColor());
}
