/*
 * Holds the console's colours by bus kind, each a single colour or a range, and works out readable
 * label colours. Lookups go from a kind's method through colorForKey to colorFromStorage, which
 * blends a range by position. Edits go through store and then postChanged; the audio, MIDI, AU and
 * chain setters pass through setInputKind, which also fills a missing input entry. The meter
 * colour stands apart from the schemes: one value for the process, behind a mutex.
 */
#include "Sources/Model/DataObjects/ColorScheme.h"

#include "platform/app/Localization.h"
#include "platform/app/NotificationCenter.h"
#include "platform/app/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <mutex>

using korvo::core::Array;
using korvo::core::Color;
using korvo::core::Data;
using korvo::core::Dictionary;
using korvo::core::MutableDictionary;
using korvo::core::Ref;

namespace {

Ref<Data> archive(const Color& color)
{
    return Data::create(color.archived());
}

std::optional<Color> unarchive(const korvo::core::Value* value)
{
    const auto* data = korvo::core::valueCast<Data>(value);
    if (!data)
        return std::nullopt;
    return Color::fromArchive(data->bytes());
}

// The stored value as an entry: an array of exactly two colours is a range,
// data holding one colour a single colour; anything else is nothing.
std::optional<ColorEntry> entryFromStorage(const korvo::core::Value& value)
{
    if (const auto* array = korvo::core::valueCast<Array>(&value)) {
        if (array->count() != 2)
            return std::nullopt;
        auto start = unarchive(array->at(0));
        auto end = unarchive(array->at(1));
        // One unreadable end drops the whole range; no half of it is kept as a single colour.
        if (!start || !end)
            return std::nullopt;
        return ColorEntry(ColorRange{*start, *end});
    }
    if (auto color = unarchive(&value))
        return ColorEntry(*color);
    return std::nullopt;
}

Color rgb(double r, double g, double b)
{
    return Color::deviceRGB(r, g, b, 0.8);
}

// The meter colour held for the process; empty until first asked for.
std::mutex meterMutex;
std::optional<Color> meterColor;

} // namespace

// --- construction

std::shared_ptr<ColorScheme> ColorScheme::init()
{
    return std::make_shared<ColorScheme>();
}

std::shared_ptr<ColorScheme> ColorScheme::initWithName(std::string name)
{
    auto scheme = init();
    scheme->setName(std::move(name));
    return scheme;
}

std::shared_ptr<ColorScheme> ColorScheme::initWithDictionary(const Dictionary& dictionary, std::string name)
{
    auto scheme = initWithName(std::move(name));
    // Entries that can't be read are skipped one by one, and colorForKey covers the gaps. The list
    // is filled directly and not through the setters, so loading posts nothing and does not derive
    // an input entry from another kind.
    for (const auto& [key, value] : dictionary.entries())
        if (value)
            if (auto e = entryFromStorage(*value))
                scheme->itsColorList.insert_or_assign(key, std::move(*e));
    return scheme;
}

std::shared_ptr<ColorScheme> ColorScheme::defaultColorScheme()
{
    auto scheme = initWithName(korvo::app::localizedString(kDefaultSchemeNameKey));
    // Input goes in first, so setInputKind finds it in the calls below. Set later, it would first
    // be filled with the MIDI range, at the price of an extra notification.
    scheme->setInputBusColorRange(rgb(0.702, 0.345, 0.345), rgb(0.678, 0.345, 0.702));
    scheme->setMidiBusColorRange(rgb(0.333, 0.522, 0.706), rgb(0.647, 0.537, 0.78));
    scheme->setAudioBusColorRange(rgb(0.843, 0.478, 0.486), rgb(0.663, 0.561, 0.337));
    scheme->setAUBusColorRange(rgb(0.686, 0.439, 0.792), rgb(0.702, 0.416, 0.702));
    scheme->setChainBusColorRange(rgb(0.922, 0.878, 0.427), rgb(0.753, 0.678, 0.365));
    scheme->setMasterBusColor(rgb(0.298, 0.361, 0.435));
    scheme->setSendBusColorRange(rgb(0.57, 0.67, 0.51), rgb(0.784, 0.95, 0.686));
    return scheme;
}

std::string ColorScheme::description() const
{
    std::string list = "{";
    for (const auto& [key, e] : itsColorList) {
        list += key + " = ";
        if (const auto* c = std::get_if<Color>(&e))
            list += c->description();
        else {
            const auto& r = std::get<ColorRange>(e);
            list += "(" + r.start.description() + ", " + r.end.description() + ")";
        }
        list += "; ";
    }
    list += "}";
    return "Name: " + itsName + " Colors: " + list;
}

// --- lookup

const ColorEntry* ColorScheme::entry(std::string_view key) const
{
    const auto it = itsColorList.find(key);
    return it == itsColorList.end() ? nullptr : &it->second;
}

Color ColorScheme::colorForKey(std::string_view key, std::int32_t index, std::int32_t steps) const
{
    // Two fallbacks: a kind without an entry takes the audio entry, with the same index and steps,
    // and a scheme without that one too answers blue.
    const ColorEntry* e = entry(key);
    if (!e)
        e = entry(colorkey::kAudio);
    if (!e)
        return korvo::core::colors::blue();
    return colorFromStorage(*e, index, steps);
}

Color ColorScheme::colorFromStorage(const ColorEntry& entry, std::int32_t index, std::int32_t steps)
{
    if (const auto* c = std::get_if<Color>(&entry))
        return *c;
    const auto& range = std::get<ColorRange>(entry);
    // Index 0 gives the start and an index equal to steps the end; 1 of 4 lies a quarter of the
    // way. Without steps the division is avoided and the end colour is taken.
    const double fraction = steps > 0 ? double(index) / double(steps) : 1.0;
    return range.start.blended(fraction, range.end);
}

Color ColorScheme::colorForInputBusAtIndex(std::int32_t index, std::int32_t steps) const
{
    return colorForKey(colorkey::kInput, index, steps);
}
Color ColorScheme::colorForAudioBusAtIndex(std::int32_t index, std::int32_t steps) const
{
    return colorForKey(colorkey::kAudio, index, steps);
}
Color ColorScheme::colorForMidiBusAtIndex(std::int32_t index, std::int32_t steps) const
{
    return colorForKey(colorkey::kMidi, index, steps);
}
Color ColorScheme::colorForAUBusAtIndex(std::int32_t index, std::int32_t steps) const
{
    return colorForKey(colorkey::kAU, index, steps);
}
Color ColorScheme::colorForChainBusAtIndex(std::int32_t index, std::int32_t steps) const
{
    return colorForKey(colorkey::kChain, index, steps);
}
Color ColorScheme::colorForSendBusAtIndex(std::int32_t index, std::int32_t steps) const
{
    return colorForKey(colorkey::kSend, index, steps);
}
Color ColorScheme::colorForMasterBusAtIndex(std::int32_t index, std::int32_t steps) const
{
    return colorForKey(colorkey::kMaster, index, steps);
}

// --- editing

void ColorScheme::store(std::string_view key, ColorEntry e)
{
    // Posts nothing itself; the setters do that once the entry is in place.
    itsColorList.insert_or_assign(std::string(key), std::move(e));
}

void ColorScheme::postChanged()
{
    korvo::app::NotificationCenter::defaultCenter().post(kColorSchemeChangedNotification, this);
}

void ColorScheme::setInputKind(std::string_view key, ColorEntry e)
{
    // Passed as a copy, since e is needed again to fill the input entry. It is in the list before
    // the input setter posts, so observers of that first notification already find it.
    store(key, e);
    // In an empty scheme a first audio colour ends up under both keys and posts twice; a second
    // one changes audio alone and posts once.
    if (!entry(colorkey::kInput)) {
        // Through the "Input" setter, which posts its own notification first.
        if (const auto* c = std::get_if<Color>(&e))
            setInputBusColor(*c);
        else
            setInputBusColorRange(std::get<ColorRange>(e).start, std::get<ColorRange>(e).end);
    }
    postChanged();
}

void ColorScheme::setInputBusColor(const Color& color)
{
    store(colorkey::kInput, color);
    postChanged();
}
void ColorScheme::setInputBusColorRange(const Color& start, const Color& end)
{
    store(colorkey::kInput, ColorRange{start, end});
    postChanged();
}
void ColorScheme::setAudioBusColor(const Color& color)
{
    setInputKind(colorkey::kAudio, color);
}
void ColorScheme::setAudioBusColorRange(const Color& start, const Color& end)
{
    setInputKind(colorkey::kAudio, ColorRange{start, end});
}
void ColorScheme::setMidiBusColor(const Color& color)
{
    setInputKind(colorkey::kMidi, color);
}
void ColorScheme::setMidiBusColorRange(const Color& start, const Color& end)
{
    setInputKind(colorkey::kMidi, ColorRange{start, end});
}
void ColorScheme::setAUBusColor(const Color& color)
{
    setInputKind(colorkey::kAU, color);
}
void ColorScheme::setAUBusColorRange(const Color& start, const Color& end)
{
    setInputKind(colorkey::kAU, ColorRange{start, end});
}
void ColorScheme::setChainBusColor(const Color& color)
{
    setInputKind(colorkey::kChain, color);
}
void ColorScheme::setChainBusColorRange(const Color& start, const Color& end)
{
    setInputKind(colorkey::kChain, ColorRange{start, end});
}
void ColorScheme::setSendBusColor(const Color& color)
{
    // Send and master entries are stored directly, without setInputKind, so they never become the
    // input colour.
    store(colorkey::kSend, color);
    postChanged();
}
void ColorScheme::setSendBusColorRange(const Color& start, const Color& end)
{
    store(colorkey::kSend, ColorRange{start, end});
    postChanged();
}
void ColorScheme::setMasterBusColor(const Color& color)
{
    store(colorkey::kMaster, color);
    postChanged();
}
void ColorScheme::setMasterBusColorRange(const Color& start, const Color& end)
{
    store(colorkey::kMaster, ColorRange{start, end});
    postChanged();
}

// --- queries

bool ColorScheme::isRange(std::string_view key) const
{
    const ColorEntry* e = entry(key);
    // A kind without an entry answers true, so a caller that must know whether one exists has to
    // ask separately, as hasAudioBusColor does.
    return !e || !std::holds_alternative<Color>(*e);
}

bool ColorScheme::hasAudioBusColor() const
{
    return entry(colorkey::kAudio) != nullptr;
}
bool ColorScheme::hasMidiBusColor() const
{
    return entry(colorkey::kMidi) != nullptr;
}
bool ColorScheme::inputBusColorIsRange() const
{
    return isRange(colorkey::kInput);
}
bool ColorScheme::audioBusColorIsRange() const
{
    return isRange(colorkey::kAudio);
}
bool ColorScheme::midiBusColorIsRange() const
{
    return isRange(colorkey::kMidi);
}
bool ColorScheme::auBusColorIsRange() const
{
    return isRange(colorkey::kAU);
}
bool ColorScheme::sidechainColorIsRange() const
{
    return isRange(colorkey::kChain);
}
bool ColorScheme::sendBusColorIsRange() const
{
    return isRange(colorkey::kSend);
}
bool ColorScheme::masterBusColorIsRange() const
{
    return isRange(colorkey::kMaster);
}

// --- stored form

Ref<MutableDictionary> ColorScheme::dictionaryRepresentation() const
{
    // Written in the form that entryFromStorage reads. Start must come before end, since the array
    // carries no labels. The scheme's name is not included; initWithDictionary takes it
    // separately.
    auto dictionary = MutableDictionary::create();
    for (const auto& [key, e] : itsColorList) {
        if (const auto* c = std::get_if<Color>(&e))
            dictionary->set(key, archive(*c));
        else {
            const auto& range = std::get<ColorRange>(e);
            dictionary->set(key, Array::create({archive(range.start), archive(range.end)}));
        }
    }
    return dictionary;
}

// --- palette

#define KRV_GREY(fn, level)                                                                                            \
    const Color& ColorScheme::fn()                                                                                     \
    {                                                                                                                  \
        static const Color grey = Color::calibratedWhite(level, 1.0);                                                 \
        return grey;                                                                                                   \
    }

// Each function builds its grey on the first call and keeps it for the whole run, so the returned
// reference stays valid; the language makes that construction happen once even with several
// threads.
KRV_GREY(quilletGrayTenColor, 0.1)
KRV_GREY(quilletGrayTwentyColor, 0.2)
KRV_GREY(quilletGrayTwentyFiveColor, 0.25)
KRV_GREY(quilletGrayThirtyColor, 0.3)
KRV_GREY(quilletGrayThirtyThreeColor, 0.33)
KRV_GREY(quilletGrayThirtyFiveColor, 0.35)
KRV_GREY(quilletGrayThirtySevenColor, 0.37)
KRV_GREY(quilletGrayFortyColor, 0.4)
KRV_GREY(quilletGrayFortyThreeColor, 0.43)
KRV_GREY(quilletGrayFortySevenColor, 0.47)
KRV_GREY(quilletGrayFiftyColor, 0.5)
KRV_GREY(quilletGrayFiftyThreeColor, 0.53)
KRV_GREY(quilletGrayFiftyEightColor, 0.58)
KRV_GREY(quilletGraySixtyColor, 0.6)
KRV_GREY(quilletGraySixtyFiveColor, 0.65)
KRV_GREY(quilletGraySixtyEightColor, 0.68)
KRV_GREY(quilletGraySeventyColor, 0.7)
KRV_GREY(quilletGraySeventyThreeColor, 0.73)
KRV_GREY(quilletGraySeventyFiveColor, 0.75)
KRV_GREY(quilletGrayEightyColor, 0.8)
KRV_GREY(quilletGrayEightyFiveColor, 0.85)

#undef KRV_GREY

const Color& ColorScheme::quilletGrayLabelColor()
{
    return quilletGrayTwentyColor();
}
const Color& ColorScheme::quilletLightGrayLabelColor()
{
    return quilletGraySeventyColor();
}
const Color& ColorScheme::quilletWindowBackgroundColor()
{
    return quilletGrayEightyFiveColor();
}

Color ColorScheme::quilletAudioTrackColor()
{
    return Color::deviceRGB(0.702, 0.345, 0.345, 0.6);
}
Color ColorScheme::quilletYellowHighlightColor()
{
    return Color::calibratedRGB(0.89, 0.89, 0.63, 1.0);
}
Color ColorScheme::quilletMIDIMapHighlightColor()
{
    return Color::calibratedRGB(0.0, 0.9, 0.78, 1.0);
}
Color ColorScheme::quilletGreenMeterColor()
{
    return korvo::core::colors::green();
}
Color ColorScheme::quilletBlueGreenMeterColor()
{
    return Color::calibratedRGB(0.0, 1.0, 0.75, 1.0);
}
Color ColorScheme::quilletBlueMeterColor()
{
    return Color::calibratedRGB(0.6, 0.8, 1.0, 1.0);
}
Color ColorScheme::quilletYellowMeterColor()
{
    return korvo::core::colors::yellow();
}
Color ColorScheme::quilletWhiteMeterColor()
{
    return korvo::core::colors::white();
}
Color ColorScheme::quilletOrangeMeterColor()
{
    return korvo::core::colors::orange();
}

Color ColorScheme::quilletMeterColor()
{
    std::lock_guard lock(meterMutex);
    if (!meterColor) {
        // The preferences are read on the first request only. Nothing stored, or bytes that don't
        // decode, gives the green meter colour, which is then kept as well.
        std::optional<Color> stored;
        if (auto data = korvo::app::UserDefaults::standard().dataForKey(korvo::prefkey::kMeterColor))
            stored = Color::fromArchive(data->bytes());
        meterColor = stored ? *stored : quilletGreenMeterColor();
    }
    return *meterColor;
}

void ColorScheme::setQuilletMeterColor(const Color& color)
{
    std::lock_guard lock(meterMutex);
    // Changes the process's value only and writes no preference. Set before the first read, it
    // also keeps quilletMeterColor from looking at the stored one.
    meterColor = color;
}

Color ColorScheme::createBlendedColorForTranslucentTrackColor(const Color& color)
{
    // The colour is made opaque and mixed at 60 percent into the window background, which gives a
    // translucent look without alpha: a channel of 0 over the background's 0.85 comes to about
    // 0.34.
    return quilletWindowBackgroundColor().blended(0.6, color.withAlpha(1.0));
}

namespace {

// The WCAG minimum contrast for normal text, 4.5 to 1.
constexpr double kReadableContrast = 4.5;

double relativeLuminance(const Color& c)
{
    // Undoes the sRGB curve before weighting, as luminance adds up only in linear light: 0.2
    // becomes about 0.033 and 0.5 about 0.214. Alpha plays no part.
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

} // namespace

double ColorScheme::contrastRatio(const Color& a, const Color& b)
{
    // The order of the arguments does not matter, as the lighter one goes on top. Results run from
    // 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color ColorScheme::labelColorOn(const Color& background)
{
    // Dark grey is tried first, then white, then black. The window background of 0.85 gives dark
    // grey about 8.9 and keeps it. On mid grey 0.5 dark grey reaches about 3.2 and white about
    // 4.0, so black is taken with about 5.3; where white fails, black clears the limit.
    if (contrastRatio(quilletGrayLabelColor(), background) >= kReadableContrast)
        return quilletGrayLabelColor();
    const Color white = korvo::core::colors::white();
    if (contrastRatio(white, background) >= kReadableContrast)
        return white;
    return korvo::core::colors::black();
}

Color ColorScheme::dimmedLabelColorOn(const Color& background)
{
    // Half way towards the background at most (the dimmed look), no further
    // than keeps the label readable.
    const Color label = labelColorOn(background);
    const Color opaque = background.withAlpha(1.0);
    // Each turn brings the label closer to full strength until it passes with 0.1 to spare. Black
    // on mid grey 0.5 still fails at 0.2 with about 4.4 and passes at 0.15 with about 4.7.
    double fraction = 0.5;
    for (; fraction > 0; fraction -= 0.05)
        if (contrastRatio(label.blended(fraction, opaque), opaque) >= kReadableContrast + 0.1)
            break;
    // If no fraction passes, the loop leaves a value at or just below zero, and the clamp turns
    // that into the plain label colour.
    return label.blended(std::max(fraction, 0.0), opaque).withAlpha(1.0);
}
