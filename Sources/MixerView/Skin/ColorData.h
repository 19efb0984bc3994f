#pragma once
// How an area is filled: one colour, a range between two colours taken in
// steps, or a pattern image with an optional tint.
//
//   auto range = ColorData::colorDataWithColorRange(red, blue); // 8 steps
//   Color mid = *range->colorWithOffset(4);                     // half way
//   auto back = ColorData::initFromDictionary(*range->dictionaryRepresentation());
//
// Colours of a kind that does not have them answer nothing (the end colour of
// a single colour, the colour of an untinted pattern, whose fill is its image).
// A tinted pattern's colour is its tint.
//
// Threads. Main thread only.

#include "platform/core/Color.h"
#include "platform/core/Value.h"
#include "platform/ui/Image.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class ColorData {
public:
    using Color = korvo::core::Color;
    static constexpr std::int64_t none = 0, singleColor = 1, colorRange = 2, pattern = 3;

    static std::shared_ptr<ColorData> colorDataWithSingleColor(const Color& color);
    static std::shared_ptr<ColorData> colorDataWithColorRange(const Color& start, const Color& end); // 8 steps
    static std::shared_ptr<ColorData> colorDataWithDefaultColor(); // single red
    static std::shared_ptr<ColorData> colorDataWithDefaultRange(); // red to blue, 8 steps

    static std::shared_ptr<ColorData> initWithSingleColor(const Color& color);
    static std::shared_ptr<ColorData> initWithColorRange(const Color& start, const Color& end, std::int64_t steps);
    static std::shared_ptr<ColorData> initWithPattern(const korvo::ui::Image& image, std::optional<Color> tint);
    // The dictionary form read back; parts that do not read back are left out.
    static std::shared_ptr<ColorData> initFromDictionary(const korvo::core::Dictionary& dictionary);
    korvo::core::Ref<korvo::core::Dictionary> dictionaryRepresentation() const;

    std::int64_t colorType() const { return mColorType; }
    // Single: the colour; range: the start; tinted pattern: the tint.
    std::optional<Color> color() const;
    std::optional<Color> endColor() const;
    // A range's start blended toward its end by offset / steps (the end past
    // the last step); other kinds: color().
    std::optional<Color> colorWithOffset(std::int64_t offset) const;
    std::int64_t steps() const { return mSteps; }
    // The pattern image (null for other kinds).
    const korvo::ui::Image& patternImage() const { return mPattern; }

    void setColor(const Color& color);    // single: the colour; range: the start
    void setEndColor(const Color& color); // range only
    void setPattern(const korvo::ui::Image& image); // pattern only
    void setUseColorTint(bool use);       // pattern only
    void setColorTint(const Color& tint); // pattern only; turns the tint on
    bool hasTint() const { return mApplyTint; }
    std::optional<Color> colorTint() const { return mTint; }

    // "type: <type> data: <the values>".
    std::string description() const;

    // Red, the default fill of a bus group.
    static Color red();

private:
    ColorData() = default;
    std::int64_t mColorType = none;
    std::optional<Color> mColor; // single colour, or a range's start
    std::optional<Color> mEnd;
    std::int64_t mSteps = 0;
    korvo::ui::Image mPattern;
    bool mApplyTint = false;
    std::optional<Color> mTint;
};
