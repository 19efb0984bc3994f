#pragma once
// The colours of one bus group: its background fill (a ColorData) and the
// colours of its outline, its title area and its title text.
//
//   auto audio = GroupColorProperty::initGroupColorPropertyType(1); // single red fill
//   audio->setColorRange(start, end);                                // now a range of 8 steps
//
// Setters that need another kind of fill replace the fill; those that only
// make sense for a pattern do nothing for other fills. Colours never set read
// as nothing.
//
// Threads. Main thread only.

#include "Sources/MixerView/Skin/ColorData.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class GroupColorProperty {
public:
    using Color = korvo::core::Color;

    static std::shared_ptr<GroupColorProperty> initGroupColorPropertyType(std::uint32_t groupType);
    // Group 0: outline black, title area white at alpha 0.3, title text black.
    static std::shared_ptr<GroupColorProperty> defaultColorGroupProperty();
    static std::shared_ptr<GroupColorProperty> initFromDictionary(const korvo::core::Dictionary& dictionary);
    korvo::core::Ref<korvo::core::Dictionary> dictionaryRepresentation() const;

    std::uint32_t groupType() const { return mGroupType; }
    const std::shared_ptr<ColorData>& colorData() const { return mColorData; }

    void setBorderColor(std::optional<Color> c) { mBorderColor = c; }
    void setTitleAreaColor(std::optional<Color> c) { mTitleAreaColor = c; }
    void setTitleColor(std::optional<Color> c) { mTitleColor = c; }
    std::optional<Color> borderColor() const { return mBorderColor; }
    std::optional<Color> titleAreaColor() const { return mTitleAreaColor; }
    std::optional<Color> titleTextColor() const { return mTitleColor; }

    void setSingleColor(const Color& color);
    void setColorRange(const Color& start, const Color& end);
    void setColorRangeStart(const Color& color);
    void setColorRangeEnd(const Color& color);
    void setPattern(const korvo::ui::Image& image);
    void setUseColorTint(bool use);
    void setColorTint(const Color& tint);

    // The fill's values.
    std::int64_t colorType() const { return mColorData->colorType(); }
    std::optional<Color> color() const { return mColorData->color(); }
    std::optional<Color> startColor() const { return mColorData->color(); }
    std::optional<Color> endColor() const { return mColorData->endColor(); }
    std::optional<Color> colorWithOffset(std::int64_t offset) const { return mColorData->colorWithOffset(offset); }
    const korvo::ui::Image& pattern() const { return mColorData->patternImage(); }
    bool hasTint() const { return mColorData->hasTint(); }
    std::optional<Color> colorTint() const { return mColorData->colorTint(); }

    // "type: <group code> color data: <the fill's description>".
    std::string description() const;

private:
    GroupColorProperty() = default;
    std::uint32_t mGroupType = 0;
    std::shared_ptr<ColorData> mColorData = ColorData::colorDataWithDefaultColor();
    std::optional<Color> mBorderColor;
    std::optional<Color> mTitleAreaColor;
    std::optional<Color> mTitleColor;
};
