/*
 * Builds area fills and converts them to dictionaries and back. The mColorType tag, set once when
 * a fill is made, decides which of the optional values count. Accessors, setters and both
 * dictionary functions branch on it, so a new kind has to be handled in each of them. A setter
 * meant for another kind leaves the fill unchanged. Colours are stored as archived bytes and
 * images as PNG bytes.
 */
#include "Sources/MixerView/Skin/ColorData.h"

#include <QBuffer>

using korvo::core::Array;
using korvo::core::Boolean;
using korvo::core::Color;
using korvo::core::Data;
using korvo::core::Dictionary;
using korvo::core::MutableArray;
using korvo::core::MutableDictionary;
using korvo::core::Number;
using korvo::core::Ref;

namespace {

Ref<Data> archive(const Color& c) { return Data::create(c.archived()); }

// A value that is not Data gives an unset colour instead of an error, so one unreadable entry does
// not stop the rest of a fill from loading.
std::optional<Color> unarchive(const korvo::core::Value* v)
{
    const auto* data = korvo::core::valueCast<Data>(v);
    return data ? Color::fromArchive(data->bytes()) : std::nullopt;
}

// Images are kept as PNG: lossless, and read back by the same reader.
Ref<Data> archive(const korvo::ui::Image& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.qimage().save(&buffer, "PNG");
    return Data::create(bytes.constData(), std::size_t(bytes.size()));
}

korvo::ui::Image unarchiveImage(const korvo::core::Value* v)
{
    const auto* data = korvo::core::valueCast<Data>(v);
    if (!data)
        return {};
    QImage image;
    // Naming the format limits the reader to what archive writes; bytes that do not load as PNG
    // give an empty image.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(data->bytes().data()), int(data->bytes().size()), "PNG"))
        return {};
    return korvo::ui::Image(std::move(image));
}

} // namespace

Color ColorData::red() { return Color::calibratedRGB(1, 0, 0); }

std::shared_ptr<ColorData> ColorData::colorDataWithSingleColor(const Color& color) { return initWithSingleColor(color); }

std::shared_ptr<ColorData> ColorData::colorDataWithColorRange(const Color& start, const Color& end)
{
    return initWithColorRange(start, end, 8);
}

std::shared_ptr<ColorData> ColorData::colorDataWithDefaultColor() { return initWithSingleColor(red()); }

std::shared_ptr<ColorData> ColorData::colorDataWithDefaultRange()
{
    return initWithColorRange(red(), korvo::core::colors::blue(), 8);
}

std::shared_ptr<ColorData> ColorData::initWithSingleColor(const Color& color)
{
    std::shared_ptr<ColorData> d(new ColorData);
    d->mColorType = singleColor;
    d->mColor = color;
    return d;
}

std::shared_ptr<ColorData> ColorData::initWithColorRange(const Color& start, const Color& end, std::int64_t steps)
{
    std::shared_ptr<ColorData> d(new ColorData);
    d->mColorType = colorRange;
    d->mColor = start;
    d->mEnd = end;
    d->mSteps = steps;
    return d;
}

std::shared_ptr<ColorData> ColorData::initWithPattern(const korvo::ui::Image& image, std::optional<Color> tint)
{
    std::shared_ptr<ColorData> d(new ColorData);
    d->mColorType = pattern;
    d->mPattern = image;
    // The presence of a tint switches it on, so passing nullopt gives a plain pattern.
    d->mApplyTint = tint.has_value();
    d->mTint = tint;
    return d;
}

std::shared_ptr<ColorData> ColorData::initFromDictionary(const Dictionary& dictionary)
{
    std::shared_ptr<ColorData> d(new ColorData);
    const auto* type = dictionary.get<Number>("Color Type");
    // A missing type reads as none. An unknown number is kept as it is, but the switch then reads
    // no values and color() answers nothing.
    d->mColorType = type ? type->sint64() : none;
    switch (d->mColorType) {
    case singleColor:
        d->mColor = unarchive(dictionary.get("Color"));
        break;
    case colorRange:
        // The first and last entries are the two ends, so entries between them are ignored and a
        // single entry serves as both.
        if (const auto* range = dictionary.get<Array>("Color Range"); range && range->count() > 0) {
            d->mColor = unarchive(range->at(0));
            d->mEnd = unarchive(range->at(range->count() - 1));
        }
        // Without this entry mSteps stays 0, and colorWithOffset then knows only the start (offset
        // 0) and the end (offset 1 and up).
        if (const auto* steps = dictionary.get<Number>("Steps"))
            d->mSteps = steps->sint64();
        break;
    case pattern: {
        d->mPattern = unarchiveImage(dictionary.get("Pattern Image"));
        const auto* apply = dictionary.get<Boolean>("Apply Tint");
        d->mApplyTint = apply && apply->value();
        if (d->mApplyTint)
            d->mTint = unarchive(dictionary.get("Tint Color"));
        break;
    }
    default:
        break;
    }
    return d;
}

Ref<Dictionary> ColorData::dictionaryRepresentation() const
{
    auto dict = MutableDictionary::create();
    dict->set("Color Type", Number::fromSInt64(mColorType));
    // A single colour that was never set fails this test and the ones after it, so only its type
    // is written.
    if (mColorType == singleColor && mColor) {
        dict->set("Color", archive(*mColor));
    } else if (mColorType == colorRange) {
        auto range = MutableArray::create();
        if (mColor)
            range->append(archive(*mColor));
        if (mEnd)
            range->append(archive(*mEnd));
        dict->set("Color Range", range);
        dict->set("Steps", Number::fromSInt64(mSteps));
    } else if (mColorType == pattern) {
        dict->set("Pattern Image", archive(mPattern));
        // Both tint keys are written together or not at all; initFromDictionary reads their
        // absence as no tint.
        if (mApplyTint && mTint) {
            dict->set("Apply Tint", Boolean::create(true));
            dict->set("Tint Color", archive(*mTint));
        }
    }
    return dict;
}

std::optional<Color> ColorData::color() const
{
    switch (mColorType) {
    case singleColor:
    case colorRange: return mColor;
    case pattern: return mApplyTint ? mTint : std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<Color> ColorData::endColor() const { return mColorType == colorRange ? mEnd : std::nullopt; }

std::optional<Color> ColorData::colorWithOffset(std::int64_t offset) const
{
    if (mColorType != colorRange)
        return color();
    // With one end missing there is nothing to blend, so the start is the answer, which may itself
    // be unset.
    if (!mColor || !mEnd)
        return mColor;
    // A range without steps has no fraction: its start, or its end past it.
    const double fraction = offset > mSteps ? 1.0 : mSteps > 0 ? double(offset) / double(mSteps) : 0.0;
    // With 8 steps, offset 2 gives 0.25 and offset 8 gives 1.0; offset 9 and beyond are held at
    // 1.0.
    return mColor->blended(fraction, *mEnd);
}

void ColorData::setColor(const Color& color)
{
    if (mColorType == singleColor || mColorType == colorRange)
        mColor = color;
}

void ColorData::setEndColor(const Color& color)
{
    if (mColorType == colorRange)
        mEnd = color;
}

void ColorData::setPattern(const korvo::ui::Image& image)
{
    if (mColorType == pattern)
        mPattern = image;
}

// Switching off keeps mTint, so switching on again brings the same tint back. Switched on before a
// tint was set, color() still answers nothing.
void ColorData::setUseColorTint(bool use)
{
    if (mColorType == pattern)
        mApplyTint = use;
}

void ColorData::setColorTint(const Color& tint)
{
    if (mColorType != pattern)
        return;
    mTint = tint;
    mApplyTint = true;
}

std::string ColorData::description() const
{
    return "type: " + std::to_string(mColorType) + " data: " + dictionaryRepresentation()->description();
}
