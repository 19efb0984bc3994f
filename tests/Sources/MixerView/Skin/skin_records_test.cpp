// Fills, group colours and section entries of the skin.
#include "Sources/MixerView/Skin/ColorData.h"
#include "Sources/MixerView/Skin/GroupColorProperty.h"
#include "Sources/MixerView/Skin/SectionInfo.h"

#include <gtest/gtest.h>

using korvo::core::Color;

namespace {

// The fill class's own red, which a new GroupColorProperty also starts with; the group tests below
// rely on that.
const Color kRed = ColorData::red();
const Color kBlue = korvo::core::colors::blue();

// A 4 by 4 picture with a single odd pixel at column 1, row 2. The place is off both axes and off
// the diagonal, so an image that came back mirrored or transposed would not compare equal after
// the dictionary round trip.
korvo::ui::Image tile()
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30));
    image.setPixelColor(1, 2, QColor(200, 100, 50));
    return korvo::ui::Image(image);
}

TEST(ColorData, RangeOffsetsBlendByStepsAndStopAtTheEnd)
{
    // No step count is passed, so the default of 8 applies. That makes offset 4 the halfway blend
    // and offset 8 the end colour; 20 lies past the end and is held there instead of wrapping or
    // extrapolating.
    const auto range = ColorData::colorDataWithColorRange(kRed, kBlue);
    EXPECT_EQ(range->steps(), 8);
    const struct {
        std::int64_t offset;
        Color expected;
    } cases[] = {{0, kRed}, {4, kRed.blended(0.5, kBlue)}, {8, kBlue}, {20, kBlue}};
    for (const auto& c : cases)
        EXPECT_EQ(*range->colorWithOffset(c.offset), c.expected) << c.offset;
    // The same offset against plain numbers: half of red and half of blue give 0.5, 0, 0.5. The
    // table compares with blended(), so an error in that function would sit on both sides there
    // and go unnoticed.
    EXPECT_EQ(*range->colorWithOffset(4), Color::calibratedRGB(0.5, 0, 0.5));
}

TEST(ColorData, SettersOnlyChangeWhatTheKindHas)
{
    // A single colour has neither an end nor a tint, so both setters must be ignored without
    // turning the fill into another kind.
    const auto single = ColorData::colorDataWithSingleColor(kRed);
    single->setEndColor(kBlue);
    single->setColorTint(kBlue);
    EXPECT_EQ(single->endColor(), std::nullopt);
    EXPECT_FALSE(single->hasTint());
    EXPECT_EQ(single->color(), kRed);
    // With nothing to blend towards, the offset has no effect.
    EXPECT_EQ(single->colorWithOffset(3), kRed);

    const auto range = ColorData::colorDataWithDefaultRange();
    // On a range, setColor has to leave both ends reading the new colour, not just the start that
    // color() returns.
    range->setColor(kBlue);
    EXPECT_EQ(range->color(), kBlue);
    EXPECT_EQ(range->endColor(), kBlue);
}

TEST(ColorData, APatternHasNoColourUntilTintedThenItsTint)
{
    // A picture has no one colour to report, so color() is empty until a tint is in use. Callers
    // must be ready for nullopt from a pattern.
    const auto pattern = ColorData::initWithPattern(tile(), std::nullopt);
    EXPECT_EQ(pattern->colorType(), ColorData::pattern);
    EXPECT_FALSE(pattern->hasTint());
    EXPECT_EQ(pattern->color(), std::nullopt);
    pattern->setColorTint(kBlue);
    EXPECT_TRUE(pattern->hasTint());
    EXPECT_EQ(pattern->colorTint(), kBlue);
    EXPECT_EQ(pattern->color(), kBlue);
    // Turning the tint off is enough to empty color() again; the tint needn't be replaced first.
    pattern->setUseColorTint(false);
    EXPECT_EQ(pattern->color(), std::nullopt);
}

TEST(ColorData, DictionaryFormReadsBackEveryKind)
{
    // The range has 5 steps, not the default 8, so a count lost in the dictionary would show. The
    // pattern appears with and without a tint, because a missing tint must come back as missing.
    const std::shared_ptr<ColorData> kinds[] = {
        ColorData::colorDataWithSingleColor(Color::deviceRGB(0.25, 0.5, 0.75, 0.8)),
        ColorData::initWithColorRange(kRed, kBlue, 5),
        ColorData::initWithPattern(tile(), Color::calibratedWhite(0.3, 0.6)),
        ColorData::initWithPattern(tile(), std::nullopt),
    };
    for (const auto& d : kinds) {
        const auto back = ColorData::initFromDictionary(*d->dictionaryRepresentation());
        EXPECT_EQ(back->colorType(), d->colorType()) << d->description();
        EXPECT_EQ(back->color(), d->color());
        EXPECT_EQ(back->endColor(), d->endColor());
        EXPECT_EQ(back->steps(), d->steps());
        EXPECT_EQ(back->hasTint(), d->hasTint());
        EXPECT_EQ(back->colorTint(), d->colorTint());
        // QImage equality also requires equal pixel formats. Converting both sides to ARGB32
        // leaves size and pixels as the things compared.
        EXPECT_EQ(back->patternImage().qimage().convertToFormat(QImage::Format_ARGB32),
                  d->patternImage().qimage().convertToFormat(QImage::Format_ARGB32));
    }
}

TEST(GroupColorProperty, FillSettersReplaceTheFillWhenItIsOfAnotherKind)
{
    // The 3 is a group type, not a kind of fill: the property starts as a single red without a
    // border.
    const auto p = GroupColorProperty::initGroupColorPropertyType(3);
    EXPECT_EQ(p->colorType(), ColorData::singleColor);
    EXPECT_EQ(p->color(), kRed);
    EXPECT_EQ(p->borderColor(), std::nullopt);

    p->setColorRangeEnd(kBlue); // single -> a range from and to the colour
    EXPECT_EQ(p->colorType(), ColorData::colorRange);
    EXPECT_EQ(p->startColor(), kBlue);
    EXPECT_EQ(p->endColor(), kBlue);
    p->setColorRangeStart(kRed); // a range keeps its end
    EXPECT_EQ(p->startColor(), kRed);
    EXPECT_EQ(p->endColor(), kBlue);

    p->setColorTint(kBlue); // not a pattern: nothing
    EXPECT_FALSE(p->hasTint());
    // The range is dropped for a pattern, and the tint refused a moment ago has left nothing
    // behind that would now appear.
    p->setPattern(tile());
    EXPECT_EQ(p->colorType(), ColorData::pattern);
    EXPECT_FALSE(p->hasTint());
    p->setSingleColor(kBlue);
    EXPECT_EQ(p->colorType(), ColorData::singleColor);
    EXPECT_EQ(p->color(), kBlue);
}

TEST(GroupColorProperty, DefaultGroupAndDictionaryForm)
{
    // The shared default belongs to group 0 and has a border and title colours set, whereas a
    // property made for a type starts without a border.
    const auto d = GroupColorProperty::defaultColorGroupProperty();
    EXPECT_EQ(d->groupType(), 0u);
    EXPECT_EQ(d->borderColor(), korvo::core::colors::black());
    EXPECT_EQ(d->titleAreaColor(), korvo::core::colors::white().withAlpha(0.3));
    EXPECT_EQ(d->titleTextColor(), korvo::core::colors::black());

    // Type 7 and a blue title differ from the defaults, so a field missing from the dictionary
    // can't pass by falling back.
    const auto p = GroupColorProperty::initGroupColorPropertyType(7);
    p->setColorRange(kRed, kBlue);
    p->setTitleColor(kBlue);
    const auto back = GroupColorProperty::initFromDictionary(*p->dictionaryRepresentation());
    EXPECT_EQ(back->groupType(), 7u);
    EXPECT_EQ(back->colorType(), ColorData::colorRange);
    EXPECT_EQ(back->endColor(), kBlue);
    EXPECT_EQ(back->titleTextColor(), kBlue);
    // An unset border must stay unset on reading back, not turn into the default group's black.
    EXPECT_EQ(back->borderColor(), std::nullopt);
}

TEST(SectionInfo, LimitsFollowTheSizingAndEverySetterKeepsThemOrdered)
{
    // The height passed in becomes the maximum, and a flexible section may shrink from it down to
    // 16.
    const auto flexible = SectionInfo::initWithTitle("Effects", SectionInfo::inserts, 80, SectionInfo::flexible);
    EXPECT_EQ(flexible->minHeight(), 16);
    EXPECT_EQ(flexible->maxHeight(), 80);
    EXPECT_EQ(flexible->height(), 80);
    EXPECT_EQ(flexible->alternateTitle(), std::nullopt);

    // A fixed section has both limits at its height, which leaves no room to resize.
    const auto fixed = SectionInfo::initWithTitle("Panner", SectionInfo::panner, 72, SectionInfo::fixed);
    EXPECT_EQ(fixed->minHeight(), 72);
    EXPECT_EQ(fixed->maxHeight(), 72);

    // The value just set wins and drags the other two along, so that minimum <= height <= maximum
    // holds. Maximum 10 pulls the height down from 50 to 10; minimum 30 pushes height and maximum
    // up to 30; height 5 lowers the minimum to 5; height 90 raises the maximum to 90.
    const auto s = SectionInfo::initWithTitle("Sends", SectionInfo::sends, 50, SectionInfo::shrinkable);
    s->setMaxHeight(10);
    EXPECT_EQ(s->height(), 10);
    EXPECT_EQ(s->minHeight(), 10);
    EXPECT_EQ(s->maxHeight(), 10);
    s->setMinHeight(30);
    EXPECT_EQ(s->height(), 30);
    EXPECT_EQ(s->maxHeight(), 30);
    s->setHeight(5);
    EXPECT_EQ(s->minHeight(), 5);
    s->setHeight(90);
    EXPECT_EQ(s->maxHeight(), 90);
}

TEST(SectionInfo, ACopyIsEqualAndSeparate)
{
    const auto original = SectionInfo::initWithTitle("Volume", SectionInfo::volume, 240, SectionInfo::flexible);
    // Both fields are changed after construction, and 20 is not the usual 16, so the copy has to
    // carry the current values and not build fresh ones.
    original->setAlternateTitle(std::string("Vol"));
    original->setMinHeight(20);
    const auto copy = SectionInfo::sectionInfoWithInfo(*original);
    EXPECT_EQ(copy->title(), "Volume");
    EXPECT_EQ(copy->alternateTitle(), "Vol");
    EXPECT_EQ(copy->type(), SectionInfo::volume);
    EXPECT_EQ(copy->sizingOption(), SectionInfo::flexible);
    EXPECT_EQ(copy->minHeight(), 20);
    EXPECT_EQ(copy->maxHeight(), 240);
    // Resizing the copy must not reach the original, or strips made from one entry would resize
    // together.
    copy->setHeight(100);
    EXPECT_EQ(original->height(), 240);
}

TEST(SectionInfo, NamesOfTypesAndSizings)
{
    // The position in each array is the numeric value of the type or sizing, so reordering the
    // enumerators breaks this test.
    const char* types[] = {"Source", "Inserts", "Sends", "Panner", "Volume"};
    for (std::int64_t t = 0; t < 5; ++t)
        EXPECT_EQ(SectionInfo::initWithTitle("x", t, 10, 0)->typeString(), types[t]);
    // One past the last type: an unknown number gives no name and isn't read out of range.
    EXPECT_EQ(SectionInfo::initWithTitle("x", 5, 10, 0)->typeString(), std::nullopt);
    const char* sizings[] = {"Fixed", "Content", "Flexible"};
    for (std::int64_t o = 0; o < 3; ++o)
        EXPECT_EQ(SectionInfo::initWithTitle("x", 0, 10, o)->sizingOptionString(), sizings[o]);
    // Shrinkable is a valid sizing that has no name, so code that shows the string must handle
    // nullopt.
    EXPECT_EQ(SectionInfo::initWithTitle("x", 0, 10, SectionInfo::shrinkable)->sizingOptionString(), std::nullopt);
    EXPECT_EQ(SectionInfo::color(), korvo::core::colors::black().withAlpha(0.2));
}

} // namespace
