#pragma once
// Colour schemes: the colours the console gives its buses. For each bus kind,
// named by a type key, a scheme holds either one colour or a range [start, end]
// from which the buses of that kind take successive shades:
//
//   auto scheme = ColorScheme::defaultColorScheme();
//   Color third = scheme->colorForAudioBusAtIndex(2, 8);     // 2/8 of the way from start to end
//   scheme->setSendBusColor(Color::deviceRGB(0.5, 0.6, 0.7, 0.8));   // posts the change
//   auto stored = scheme->dictionaryRepresentation();        // for the user defaults
//   auto back = ColorScheme::initWithDictionary(*stored, "Mine");
//
// A key without an entry falls back to "Audio", then to blue: a lookup never
// fails. The setters of the four input kinds ("Audio", "Midi", "AU", "Chain")
// also fill "Input" when the scheme has no "Input" entry yet. Every setter
// posts ColorSchemeChangedNotification (object: the scheme) after storing.
//
// The class also hands out the fixed palette of interface colours (greys,
// highlights, meter colours) and the look of a translucent bus colour over the
// window background.
//
// Stored form: a dictionary from type key to the colour's archive (data), or to
// an array of two archives [start, end]. Entries that do not read back as one
// of these are left out when a scheme is restored.
//
// Threads. Main thread only: schemes, the palette's meter colour and the
// notifications they post belong to the interface's thread.

#include "Sources/Model/Document/ModelNotifications.h"
#include "Sources/Model/Document/UserDefaultsKeys.h"
#include "platform/core/Color.h"
#include "platform/core/Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

// The name of the default scheme, before localisation.
inline constexpr const char* kDefaultSchemeNameKey = "Default Scheme";

// Type keys of the bus kinds.
namespace colorkey {
inline constexpr const char* kInput = "Input";
inline constexpr const char* kAudio = "Audio";
inline constexpr const char* kMidi = "Midi";
inline constexpr const char* kAU = "AU";
inline constexpr const char* kChain = "Chain";
inline constexpr const char* kSend = "Send";
inline constexpr const char* kMaster = "Master";
} // namespace colorkey

// A two-colour range.
struct ColorRange {
    korvo::core::Color start;
    korvo::core::Color end;
    friend bool operator==(const ColorRange&, const ColorRange&) = default;
};

// What a scheme stores under a type key: one colour or a range.
using ColorEntry = std::variant<korvo::core::Color, ColorRange>;

class ColorScheme {
public:
    using Color = korvo::core::Color;
    using ColorList = std::map<std::string, ColorEntry, std::less<>>;

    // An empty scheme without a name.
    static std::shared_ptr<ColorScheme> init();
    static std::shared_ptr<ColorScheme> initWithName(std::string name);
    // Restores a scheme from its stored form.
    static std::shared_ptr<ColorScheme> initWithDictionary(const korvo::core::Dictionary& dictionary, std::string name);
    // A new scheme with the default colours, named with the localised "Default Scheme".
    static std::shared_ptr<ColorScheme> defaultColorScheme();

    ColorScheme() = default;
    ColorScheme(const ColorScheme&) = delete;
    ColorScheme& operator=(const ColorScheme&) = delete;

    const std::string& name() const { return itsName; }
    void setName(std::string name) { itsName = std::move(name); }
    // "Name: <name> Colors: <the colour list>".
    std::string description() const;

    // The entries by type key.
    const ColorList& colorList() const { return itsColorList; }

    // --- lookup
    // The colour for the bus at `index` among `steps` shades of the key's entry.
    Color colorForKey(std::string_view key, std::int32_t index, std::int32_t steps) const;
    // A single colour whatever the index; a range blended from start towards
    // end by index / steps (1 when steps is not positive).
    static Color colorFromStorage(const ColorEntry& entry, std::int32_t index, std::int32_t steps);

    Color colorForInputBusAtIndex(std::int32_t index, std::int32_t steps) const;
    Color colorForAudioBusAtIndex(std::int32_t index, std::int32_t steps) const;
    Color colorForMidiBusAtIndex(std::int32_t index, std::int32_t steps) const;
    Color colorForAUBusAtIndex(std::int32_t index, std::int32_t steps) const;
    Color colorForChainBusAtIndex(std::int32_t index, std::int32_t steps) const;
    Color colorForSendBusAtIndex(std::int32_t index, std::int32_t steps) const;
    Color colorForMasterBusAtIndex(std::int32_t index, std::int32_t steps) const;

    // --- editing (each posts kColorSchemeChangedNotification)
    void setInputBusColor(const Color& color);
    void setInputBusColorRange(const Color& start, const Color& end);
    void setAudioBusColor(const Color& color);
    void setAudioBusColorRange(const Color& start, const Color& end);
    void setMidiBusColor(const Color& color);
    void setMidiBusColorRange(const Color& start, const Color& end);
    void setAUBusColor(const Color& color);
    void setAUBusColorRange(const Color& start, const Color& end);
    void setChainBusColor(const Color& color);
    void setChainBusColorRange(const Color& start, const Color& end);
    void setSendBusColor(const Color& color);
    void setSendBusColorRange(const Color& start, const Color& end);
    void setMasterBusColor(const Color& color);
    void setMasterBusColorRange(const Color& start, const Color& end);

    // --- queries
    bool hasAudioBusColor() const;
    bool hasMidiBusColor() const;
    // False only when the key holds a single colour (true for a missing key).
    bool inputBusColorIsRange() const;
    bool audioBusColorIsRange() const;
    bool midiBusColorIsRange() const;
    bool auBusColorIsRange() const;
    bool sidechainColorIsRange() const;
    bool sendBusColorIsRange() const;
    bool masterBusColorIsRange() const;

    // --- stored form
    korvo::core::Ref<korvo::core::MutableDictionary> dictionaryRepresentation() const;

    // --- the interface's palette. Greys are calibrated grey, alpha 1, and each
    // is one process-wide object.
    static const Color& quilletGrayTenColor();
    static const Color& quilletGrayTwentyColor();
    static const Color& quilletGrayTwentyFiveColor();
    static const Color& quilletGrayThirtyColor();
    static const Color& quilletGrayThirtyThreeColor();
    static const Color& quilletGrayThirtyFiveColor();
    static const Color& quilletGrayThirtySevenColor();
    static const Color& quilletGrayFortyColor();
    static const Color& quilletGrayFortyThreeColor();
    static const Color& quilletGrayFortySevenColor();
    static const Color& quilletGrayFiftyColor();
    static const Color& quilletGrayFiftyThreeColor();
    static const Color& quilletGrayFiftyEightColor();
    static const Color& quilletGraySixtyColor();
    static const Color& quilletGraySixtyFiveColor();
    static const Color& quilletGraySixtyEightColor();
    static const Color& quilletGraySeventyColor();
    static const Color& quilletGraySeventyThreeColor();
    static const Color& quilletGraySeventyFiveColor();
    static const Color& quilletGrayEightyColor();
    static const Color& quilletGrayEightyFiveColor();
    static const Color& quilletGrayLabelColor();        // the grey 0.2
    static const Color& quilletLightGrayLabelColor();   // the grey 0.7
    static const Color& quilletWindowBackgroundColor(); // the grey 0.85

    static Color quilletAudioTrackColor();
    static Color quilletYellowHighlightColor();
    static Color quilletMIDIMapHighlightColor(); // tint of a control whose MIDI learn is pending
    static Color quilletGreenMeterColor();
    static Color quilletBlueGreenMeterColor();
    static Color quilletBlueMeterColor();
    static Color quilletYellowMeterColor();
    static Color quilletWhiteMeterColor();
    static Color quilletOrangeMeterColor();

    // The colour of lit meter segments: on first request the colour archived in
    // the user defaults under korvo::prefkey::kMeterColor, else green; then the held colour.
    static Color quilletMeterColor();
    // Replaces the held meter colour (the user defaults are not written).
    static void setQuilletMeterColor(const Color& color);

    // What a translucent bus colour looks like over the window background: the
    // colour made opaque, blended from the background by 0.6.
    static Color createBlendedColorForTranslucentTrackColor(const Color& color);

    // Labels that read on a background (an opaque colour): the label grey
    // where it reads at 4.5:1 or better, else white where that does, else
    // black (one of the two always does).
    static Color labelColorOn(const Color& background);
    // A dimmed label (an inactive track's) that still reads at 4.5:1: the
    // label blended towards the background only as far as that allows.
    static Color dimmedLabelColorOn(const Color& background);
    // WCAG's contrast ratio of two opaque colours (1 to 21).
    static double contrastRatio(const Color& a, const Color& b);

private:
    const ColorEntry* entry(std::string_view key) const;
    bool isRange(std::string_view key) const;
    void store(std::string_view key, ColorEntry entry);
    void postChanged();
    // The setters of the input kinds: store, fill "Input" when absent, post.
    void setInputKind(std::string_view key, ColorEntry entry);

    std::string itsName;
    ColorList itsColorList;
};
