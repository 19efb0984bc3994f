/*
 * Joins a group's type code with a fill and three optional colours, and stores them as a
 * dictionary with the fill's own dictionary nested inside. The fill is never null: it starts as
 * single red and is only replaced by another ColorData. The fill setters change the present object
 * when its kind fits and otherwise swap in a new one, so a holder of an earlier colorData()
 * pointer sees the first sort of change but not the second.
 */
#include "Sources/MixerView/Skin/GroupColorProperty.h"

using korvo::core::Color;
using korvo::core::Data;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Number;
using korvo::core::Ref;

std::shared_ptr<GroupColorProperty> GroupColorProperty::initGroupColorPropertyType(std::uint32_t groupType)
{
    std::shared_ptr<GroupColorProperty> p(new GroupColorProperty);
    p->mGroupType = groupType;
    return p;
}

std::shared_ptr<GroupColorProperty> GroupColorProperty::defaultColorGroupProperty()
{
    // The fill is not touched here, so it remains the single red every new property starts with.
    auto p = initGroupColorPropertyType(0);
    p->mBorderColor = korvo::core::colors::black();
    p->mTitleAreaColor = korvo::core::colors::white().withAlpha(0.3);
    p->mTitleColor = korvo::core::colors::black();
    return p;
}

namespace {

std::optional<Color> unarchive(const Dictionary& d, std::string_view key)
{
    const auto* data = d.get<Data>(key);
    return data ? Color::fromArchive(data->bytes()) : std::nullopt;
}

} // namespace

std::shared_ptr<GroupColorProperty> GroupColorProperty::initFromDictionary(const Dictionary& dictionary)
{
    std::shared_ptr<GroupColorProperty> p(new GroupColorProperty);
    if (const auto* type = dictionary.get<Number>("Group Type"))
        p->mGroupType = type->uint32();
    // Without this entry the initial red fill stays, so the accessors that go through mColorData
    // still have an object to ask.
    if (const auto* fill = dictionary.get<Dictionary>("Color Data"))
        p->mColorData = ColorData::initFromDictionary(*fill);
    p->mBorderColor = unarchive(dictionary, "Border Color");
    p->mTitleAreaColor = unarchive(dictionary, "Title Area Color");
    p->mTitleColor = unarchive(dictionary, "Title Color");
    return p;
}

Ref<Dictionary> GroupColorProperty::dictionaryRepresentation() const
{
    auto dict = MutableDictionary::create();
    dict->set("Group Type", Number::fromUInt32(mGroupType));
    dict->set("Color Data", mColorData->dictionaryRepresentation());
    // Colours that are not set write no key, and unarchive reads a missing key as unset, so they
    // come back the same.
    if (mBorderColor)
        dict->set("Border Color", Data::create(mBorderColor->archived()));
    if (mTitleAreaColor)
        dict->set("Title Area Color", Data::create(mTitleAreaColor->archived()));
    if (mTitleColor)
        dict->set("Title Color", Data::create(mTitleColor->archived()));
    return dict;
}

void GroupColorProperty::setSingleColor(const Color& color)
{
    if (mColorData->colorType() == ColorData::singleColor)
        mColorData->setColor(color);
    else
        mColorData = ColorData::initWithSingleColor(color);
}

void GroupColorProperty::setColorRange(const Color& start, const Color& end)
{
    // Changing the range in place keeps its step count: one loaded with 4 steps stays at 4, while
    // a new one gets 8.
    if (mColorData->colorType() == ColorData::colorRange) {
        mColorData->setColor(start);
        mColorData->setEndColor(end);
    } else {
        mColorData = ColorData::colorDataWithColorRange(start, end);
    }
}

void GroupColorProperty::setColorRangeStart(const Color& color)
{
    // Another kind of fill becomes a range with this colour at both ends. setColorRangeEnd does
    // the same, so setting start and end one after the other gives the full range in either order.
    if (mColorData->colorType() == ColorData::colorRange)
        mColorData->setColor(color);
    else
        mColorData = ColorData::colorDataWithColorRange(color, color);
}

void GroupColorProperty::setColorRangeEnd(const Color& color)
{
    if (mColorData->colorType() == ColorData::colorRange)
        mColorData->setEndColor(color);
    else
        mColorData = ColorData::colorDataWithColorRange(color, color);
}

void GroupColorProperty::setPattern(const korvo::ui::Image& image)
{
    // An existing pattern keeps its tint when the image changes; a newly made one starts untinted.
    if (mColorData->colorType() == ColorData::pattern)
        mColorData->setPattern(image);
    else
        mColorData = ColorData::initWithPattern(image, std::nullopt);
}

void GroupColorProperty::setUseColorTint(bool use) { mColorData->setUseColorTint(use); }

void GroupColorProperty::setColorTint(const Color& tint) { mColorData->setColorTint(tint); }

std::string GroupColorProperty::description() const
{
    return "type: " + std::to_string(mGroupType) + " color data: " + mColorData->description();
}
