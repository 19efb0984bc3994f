/*
 * Converts between fader positions and the text of level fields. Typed text goes through
 * scanLeadingNumber, which rebuilds the number in a plain form that std::from_chars accepts, and
 * the result can then be handed to typedLevelToFaderValue.
 */
#include "Sources/MixerView/Controls/KRVLevelText.h"

#include "Sources/Model/Document/QuilletUtilities.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>

std::string levelText(double faderValue) { return VolumeToDecibelString(false, faderValue); }

std::optional<double> scanLeadingNumber(std::string_view text)
{
    const QString separator = QLocale::system().decimalPoint();
    // A separator that is not a single ASCII character falls back to the point, since the text is
    // compared byte by byte.
    const char local = separator.size() == 1 && separator[0].unicode() < 0x80 ? char(separator[0].unicode()) : '.';
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    std::string number;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        // A plus sign is skipped but not copied, because std::from_chars rejects one in front.
        if (text[i] == '-')
            number += '-';
        ++i;
    }
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            number += c;
            digits = true;
        } else if ((c == '.' || c == local) && !point) {
            // Either separator becomes a point, as from_chars ignores the locale. A second one
            // ends the number: "1.2.3" reads as 1.2.
            number += '.';
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return std::nullopt;
    // An exponent only when digits follow it.
    if (i + 1 < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (text[j] == '-' || text[j] == '+')
            exponent += text[j++];
        const std::size_t first = j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9')
            exponent += text[j++];
        // "5e" and "5e+" read as 5, "2e3" as 2000.
        if (j > first)
            number += exponent;
    }
    double value = 0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
    // A number too large for a double, such as 1e999, gives nothing.
    if (result.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double typedLevelToFaderValue(double decibels)
{
    return std::clamp(DecibelsToVolume(decibels), 0.0, kMaxFaderValue);
}
