/*
 * Gathers the conversions and small services that the document model and its editors share: codes
 * and text, unit elements and channels, fader levels, MIDI routing, alerts and window frames. Most
 * functions stand alone and report trouble through a fallback value, an empty optional or a
 * returned status. State kept between calls consists of the alert runner, guarded by a mutex, and
 * a constant ellipsis string. Window positions pass through a form measured from the top of the
 * screen, which WindowFrameWithTopOffset makes and ConstrainSavedFrameToScreens turns back into a
 * frame.
 */
#include "Sources/Model/Document/QuilletUtilities.h"

#include "Sources/Model/DataObjects/Track.h"
#include "engine/CAEMIDIController.h"
#include "engine/CAEMIDIControllerList.h"
#include "engine/FaderLaw.h"
#include "platform/app/Localization.h"
#include "platform/core/Log.h"
#include "platform/core/Value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

using korvo::core::Rect;

namespace {

// Mac OS Roman 0x80..0xFF as Unicode code points.
constexpr char32_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

void appendUtf8(std::string& out, char32_t c)
{
    // The size of the code point picks one to four bytes, and each continuation byte carries six
    // bits. U+2026 takes the three-byte branch and becomes E2 80 A6.
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Decodes one UTF-8 character at text[i]; false for malformed text.
bool nextUtf8(std::string_view text, std::size_t& i, char32_t& c)
{
    // The caller must make sure that i is inside the text. On failure i stays where it was, while
    // c may already hold part of a character.
    const auto b = std::uint8_t(text[i]);
    int extra = 0;
    if (b < 0x80) {
        c = b;
    } else if ((b & 0xE0) == 0xC0) {
        c = b & 0x1F;
        extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
        c = b & 0x0F;
        extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
        c = b & 0x07;
        extra = 3;
    } else {
        // A continuation byte in first position, or a byte from 0xF8 up, cannot start a character.
        return false;
    }
    // The last continuation byte sits at i + extra, so that index has to exist before the loop
    // reads it.
    if (extra && i + extra >= text.size())
        return false;
    for (int k = 1; k <= extra; ++k) {
        const auto cb = std::uint8_t(text[i + k]);
        if ((cb & 0xC0) != 0x80)
            return false;
        // Each round makes room for six more bits. For E2 84 A2 the value goes from 0x2 to 0x84
        // and then to 0x2122.
        c = (c << 6) | (cb & 0x3F);
    }
    i += 1 + extra;
    return true;
}

bool macRomanByte(char32_t c, std::uint8_t& byte)
{
    if (c < 0x80) {
        byte = std::uint8_t(c);
        return true;
    }
    // This searches the decoding table backwards: U+00C4 is entry 0 and so gives byte 0x80. A
    // character found nowhere leaves byte untouched.
    for (int k = 0; k < 128; ++k) {
        if (kMacRomanHigh[k] == c) {
            byte = std::uint8_t(0x80 + k);
            return true;
        }
    }
    return false;
}

korvo::au::Scope scopeFor(bool isInput)
{
    return isInput ? korvo::au::Scope::input : korvo::au::Scope::output;
}

std::string format(const char* fmt, auto... args)
{
    char buffer[256];
    // snprintf returns the full length even when the text was cut off, which tells whether the
    // stack buffer was enough and how much to allocate if not. The arguments must match the
    // format, as in any printf call.
    const int n = std::snprintf(buffer, sizeof buffer, fmt, args...);
    if (n < 0)
        return {};
    if (std::size_t(n) < sizeof buffer)
        return std::string(buffer, std::size_t(n));
    // The second pass needs room for the terminating zero, which the resize then removes.
    std::string out(std::size_t(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, args...);
    out.resize(std::size_t(n));
    return out;
}

// Guards the runner returned by alertRunner, so hold it for every read or replacement of that
// variable.
std::mutex gAlertMutex;
AlertRunner& alertRunner()
{
    static AlertRunner runner;
    return runner;
}

// Overlap with a positive area; empty rectangles meet nothing.
bool intersects(const Rect& a, const Rect& b)
{
    if (a.size.width <= 0 || a.size.height <= 0 || b.size.width <= 0 || b.size.height <= 0)
        return false;
    // The comparisons are strict, so rectangles that only share an edge do not meet: spans 0-100
    // and 100-200 have no overlap.
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

double maxX(const Rect& r) { return r.origin.x + r.size.width; }
// The y axis points up in these frames, so this is the top edge.
double maxY(const Rect& r) { return r.origin.y + r.size.height; }

} // namespace

// --- Four-character codes ------------------------------------------------------

std::string OSTypeToString(OSType code)
{
    // The lowest byte becomes the first character, so 0x64636261 reads "abcd". Bytes from 0x80 up
    // take several UTF-8 bytes, and a zero byte stays in the string as a NUL, so the length in
    // bytes can exceed four and the text should not be treated as a C string.
    std::string out;
    for (int k = 0; k < 4; ++k) {
        const auto b = std::uint8_t((code >> (8 * k)) & 0xFF); // memory order of a little-endian word
        appendUtf8(out, b < 0x80 ? char32_t(b) : kMacRomanHigh[b - 0x80]);
    }
    return out;
}

OSType StringToOSType(std::string_view text)
{
    OSType code = 0;
    std::size_t i = 0;
    // Reads characters rather than bytes, which makes it the inverse of OSTypeToString. Text after
    // the fourth character is ignored. Short text, or a character without a Mac OS Roman byte,
    // leaves the remaining high bytes zero: "ab" gives 0x6261.
    for (int k = 0; k < 4 && i < text.size(); ++k) {
        char32_t c = 0;
        std::uint8_t byte = 0;
        if (!nextUtf8(text, i, c) || !macRomanByte(c, byte))
            break;
        code |= OSType(byte) << (8 * k);
    }
    return code;
}

// --- Elements and channels ---------------------------------------------------------

std::uint32_t QuilletUtilities::numberOfElementsForAudioUnit(const CAAudioUnit& unit, bool isInput)
{
    std::uint32_t count = 0;
    const korvo::Status s = unit.GetElementCount(scopeFor(isInput), &count);
    if (s != korvo::status::ok) {
        korvo::core::systemLog("Error getting elementCount: %ld", long(s));
        // A failed query looks the same to the caller as a unit without elements; only the log
        // tells them apart.
        return 0;
    }
    return count;
}

std::optional<std::string> QuilletUtilities::nameOfElementForAudioUnit(const CAAudioUnit& unit,
                                                                       std::uint32_t element, bool isInput)
{
    const korvo::core::Value* value = nullptr;
    // The property value is a pointer to an object, so this is the size of the pointer and not of
    // the text.
    std::uint32_t size = sizeof value;
    if (unit.GetProperty(korvo::au::property::elementName, scopeFor(isInput), element, &value, &size) !=
            korvo::status::ok ||
        !value)
        return std::nullopt;
    // The reference received from the unit is taken over here and released on every way out, also
    // when the value turns out not to be a string.
    const auto owned = korvo::core::Ref<korvo::core::Value>::adopt(const_cast<korvo::core::Value*>(value));
    if (const auto* s = korvo::core::valueCast<korvo::core::String>(owned.get()))
        return s->utf8();
    return std::nullopt;
}

std::uint32_t GetAudioUnitInputElementCount(const CAAudioUnit& unit)
{
    return QuilletUtilities::numberOfElementsForAudioUnit(unit, true);
}

std::uint32_t GetAudioUnitOutputElementCount(const CAAudioUnit& unit)
{
    return QuilletUtilities::numberOfElementsForAudioUnit(unit, false);
}

std::optional<std::string> GetAudioUnitInputElementName(const CAAudioUnit& unit, std::uint32_t element)
{
    return QuilletUtilities::nameOfElementForAudioUnit(unit, element, true);
}

std::optional<std::string> GetAudioUnitOutputElementName(const CAAudioUnit& unit, std::uint32_t element)
{
    return QuilletUtilities::nameOfElementForAudioUnit(unit, element, false);
}

std::uint32_t GetAudioUnitInputChannelCount(const CAAudioUnit& unit)
{
    std::uint32_t channels = 0;
    // Only element 0 is asked, and a failed query is answered with stereo.
    return unit.GetNumberChannels(korvo::au::Scope::input, 0, &channels) == korvo::status::ok ? channels : 2;
}

std::uint32_t GetAudioUnitOutputChannelCount(const CAAudioUnit& unit)
{
    std::uint32_t channels = 0;
    return unit.GetNumberChannels(korvo::au::Scope::output, 0, &channels) == korvo::status::ok ? channels : 2;
}

korvo::Status SetAudioUnitElementChannelCount(CAAudioUnit& unit, std::uint32_t element, std::uint32_t channels,
                                              bool isInput)
{
    CAStreamBasicDescription format;
    // The present format is read first so that its other fields go back unchanged. If the read
    // fails, its status is returned and nothing is set.
    if (const korvo::Status s = unit.GetFormat(scopeFor(isInput), element, format))
        return s;
    format.mChannelsPerFrame = channels;
    return unit.SetFormat(scopeFor(isInput), element, format);
}

std::uint32_t FitElementChannelCount(const CAAudioUnit& unit, std::uint32_t element, bool isInput,
                                     std::uint32_t wanted)
{
    // Stays 0 if the query fails, and then 0 is also what the fallbacks to the present count
    // return.
    std::uint32_t present = 0;
    unit.GetNumberChannels(scopeFor(isInput), element, &present);
    if (!unit.SupportsChannelCounts())
        return present;
    // Only the side in question is tested; the other is passed as 0.
    const auto canDo = [&](std::uint32_t n) {
        return isInput ? unit.CanDo(int(n), 0) : unit.CanDo(0, int(n));
    };
    bool ok = canDo(wanted);
    // The order of preference is the wanted count, then stereo, then mono, then what the element
    // has now. A request for 6 gives 2 if the unit can do 2, gives 1 if it can do only 1, and
    // otherwise leaves the present count.
    if (wanted > 2 && !ok && canDo(2)) {
        wanted = 2;
        ok = true;
    }
    if (wanted > 1 && !ok && canDo(1))
        return 1;
    return ok ? wanted : present;
}

// --- Levels and angles ----------------------------------------------------------------

double VolumeToDecibels(double volume)
{
    // Positive infinity is the mark for silence here, and VolumeToDecibelString and
    // DecibelsToVolume both recognise it. The negated comparison also catches NaN, which fails
    // every ordering test.
    if (!(volume >= 0.001)) // 0, below 0.001, negative or NaN
        return std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(FaderValueToGain(volume));
}

double DecibelsToVolume(double decibels)
{
    // Both infinities end as 0: the positive one is the silence mark of VolumeToDecibels, the
    // negative one is below -96.
    if (std::isnan(decibels) || decibels > std::numeric_limits<double>::max() || decibels < -96.0)
        return 0.0;
    // Decibels become a linear gain first, and the fader law then turns that into a position. For
    // -20 dB the gain is 0.1.
    return GainToFaderValue(std::pow(10.0, decibels / 20.0));
}

std::string VolumeToDecibelString(bool withUnit, double volume)
{
    const double level = VolumeToDecibels(volume);
    // No finite level exceeds the largest double, so this singles out the silence mark.
    if (level > std::numeric_limits<double>::max()) {
        std::string text = korvo::app::localizedString("-\u221E");
        if (withUnit)
            text += " " + korvo::app::localizedString("db");
        return text;
    }
    // The width of 4 pads short numbers on the left, so 0 dB gives " 0.0" while -12.5 needs no
    // padding. DecibelStringToValue skips such leading spaces.
    std::string text = format("%4.1f", level);
    if (withUnit)
        text += " " + korvo::app::localizedString("db");
    return text;
}

std::string VolumeToDecibelStringWithUnit(double volume)
{
    return VolumeToDecibelString(true, volume);
}

double DecibelStringToValue(std::string_view text)
{
    const std::string unit = korvo::app::localizedString("db");
    // The unit is removed only when it ends the text exactly, in the current language and the same
    // letter case.
    if (!unit.empty() && text.size() >= unit.size() && text.substr(text.size() - unit.size()) == unit)
        text.remove_suffix(unit.size());
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    // The number is parsed from its minus sign, while i moves past the sign so that the next test
    // sees the first digit or point.
    std::size_t start = i;
    if (i < text.size() && text[i] == '-')
        ++i;
    // Only plain decimal numbers: no "inf", "nan" or hexadecimal forms.
    if (i >= text.size() || !((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
        return 0.0;
    double value = 0;
    const char* first = text.data() + start;
    const auto result = std::from_chars(first, text.data() + text.size(), value, std::chars_format::general);
    // Parsing stops at the first character that does not belong to the number, so "3.5 x" gives
    // 3.5. A lone point or a number out of range gives 0.
    return result.ec == std::errc() ? value : 0.0;
}

double DegreesToRadians(double degrees)
{
    return degrees * 3.141592653589793 / 180.0;
}

double RadiansToDegrees(double radians)
{
    // The factor is 180 / pi, which makes this the inverse of DegreesToRadians up to rounding.
    return radians * 57.29577951308232;
}

// --- MIDI ---------------------------------------------------------------------------------

std::string MIDIControllerName(long controller)
{
    // Only the low 16 bits select the controller, so 0x10007 is treated as 7. Numbers without a
    // name are returned as decimal text.
    const auto number = std::uint16_t(controller & 0xFFFF);
    switch (number) {
    case 1: return "Mod Wheel";
    case 2: return "Breath Controller";
    case 4: return "Foot Controller";
    case 5: return "Portamento Time";
    case 7: return "Volume";
    case 8: return "Balance";
    case 10: return "Pan";
    case 12: return "Expression Controller";
    case 16: return "General Purpose 1";
    case 17: return "General Purpose 2";
    case 18: return "General Purpose 3";
    case 19: return "General Purpose 4";
    case 64: return "Sustain";
    case 65: return "Portamento";
    case 66: return "Sustenuto";
    case 67: return "Soft Pedal";
    case 69: return "Hold 2";
    case 80: return "General Purpose 5";
    case 81: return "General Purpose 6";
    case 82: return "General Purpose 7";
    case 83: return "General Purpose 8";
    default: return format("%ld", long(number));
    }
}

std::int32_t SwapMIDIEventToggleMode(std::int32_t eventType)
{
    using namespace CAEMIDIAction;
    // The plain and toggle events form two blocks in the same order, so one distance converts
    // between them. Mute and solo are paired one by one in the switch instead.
    constexpr auto toggleOffset = std::int32_t(kStripToggleOutputAssign - kStripOutputAssign);
    switch (eventType) {
    case kStripMute: return kStripToggleMute;
    case kStripToggleMute: return kStripMute;
    case kStripSolo: return kStripToggleSolo;
    case kStripToggleSolo: return kStripSolo;
    default: break;
    }
    // The toggle block lies above the plain one and would pass the next test too, so it has to be
    // tested first. An event n places after kStripOutputAssign maps to the one n places after
    // kStripToggleOutputAssign.
    if (eventType >= std::int32_t(kStripToggleOutputAssign))
        return eventType - toggleOffset;
    if (eventType >= std::int32_t(kStripOutputAssign))
        return eventType + toggleOffset;
    return eventType;
}

korvo::Status SetMIDIEffectSource(const CAAudioUnit& unit, const Track& track, CAEMIDIController* source,
                                  bool toAny)
{
    CAEMIDIControllerList& list = CAEMIDIControllerList::Get();
    CAEffectStripBase* strip = track.effectStrip();
    const AudioUnit au = unit.GetAudioUnit();

    bool fromAny = false, fromNone = false;
    CAEMIDIController* from = list.FindSourceOfUnit(au, &fromAny, &fromNone);
    // A unit found on no particular source and not on "any" counts as being on none.
    if (!fromAny && !from)
        fromNone = true;
    // Such a unit is entered in the no-source list first, so that the moves below start from a
    // registered unit. This happens even when the choice turns out to change nothing.
    if (fromNone && !list.IsUnitOnNoSource(au))
        list.AddUnitToNoSource(strip, au, 0);

    // A request for any source takes precedence over the source argument.
    const bool toNone = !toAny && !source;
    // Nothing is moved when the unit is already where it should go, and that counts as success.
    if ((fromAny && toAny) || (fromNone && toNone) || (from && from == source && !toAny))
        return korvo::status::ok;

    korvo::Status status = korvo::status::ok;
    // From here the old and the new place differ, so a unit on "any" can only go to one source or
    // to none. In the other branches a null from stands for none.
    if (fromAny) {
        status = list.MoveUnitFromAnyToSource(strip, au, toNone ? nullptr : source);
        if (status != korvo::status::ok)
            korvo::core::systemLog("MusicEffectEditor iaSourceSelected- Error in setting any -> %s: %ld",
                                   toNone ? "none" : "source", long(status));
    } else if (toAny) {
        status = list.MoveUnitToAnySource(strip, au, from);
        if (status != korvo::status::ok)
            korvo::core::systemLog("MusicEffectEditor iaSourceSelected- Error in setting %s -> any: %ld",
                                   from ? "source" : "none", long(status));
    } else {
        status = list.MoveUnitMappings(strip, au, from, source);
        if (status != korvo::status::ok)
            korvo::core::systemLog("MusicEffectEditor iaSourceSelected- Error in setting %s -> source: %ld",
                                   from ? "source" : "none", long(status));
    }
    // A failed move is logged and its status handed back, so the caller can tell that the choice
    // did not take effect.
    return status;
}

// --- Alerts ------------------------------------------------------------------------------

AlertRunner SetAlertRunner(AlertRunner runner)
{
    std::lock_guard lock(gAlertMutex);
    // The previous runner is returned, so a caller can put it back later.
    return std::exchange(alertRunner(), std::move(runner));
}

int RunAlert(const std::string& message, const std::string& informativeText, const std::string& defaultButton,
             const std::optional<std::string>& alternateButton)
{
    AlertRunner runner;
    {
        // The runner is copied under the lock and called after its release. An alert may stay open
        // for long, and a runner that called SetAlertRunner or RunAlert itself would otherwise
        // block on a mutex its own thread holds.
        std::lock_guard lock(gAlertMutex);
        runner = alertRunner();
    }
    const AlertRequest request{message, informativeText, defaultButton, alternateButton};
    if (runner)
        return runner(request);
    // No interface to show it: the texts go to the log (as text, never as a format).
    korvo::core::systemLogText("Alert: " + message + " " + informativeText);
    return kAlertDefaultReturn;
}

// --- Texts ---------------------------------------------------------------------------------

std::string AudioFileErrorString(korvo::Status status)
{
    // The status is read as a four-character code; any value not listed gets the general text.
    switch (korvo::FourCC(status)) {
    case korvo::fourcc("optm"): return "File Not Optimized Error";
    case korvo::fourcc("chk?"): return "Invalid Chunk Error";
    case korvo::fourcc("!siz"): return "Bad Property Size Error";
    case korvo::fourcc("dta?"): return "Invalid File Error";
    case korvo::fourcc("off?"): return "64 Bit Data Size Not Allowed in File Error";
    case korvo::fourcc("prm?"): return "File Permissions Error";
    case korvo::fourcc("pck?"): return "Invalid Packet Offest Error";
    case korvo::fourcc("pty?"): return "Unsupported Property Error";
    case korvo::fourcc("typ?"): return "Unsupported File Type Error";
    default: return "Unspecified Error";
    }
}

const std::string& EllipsisString()
{
    // Built once on first use, so the returned reference stays valid between calls.
    static const std::string ellipsis = "\u2026";
    return ellipsis;
}

std::optional<std::string> ChannelListText(std::span<const std::int64_t> channels)
{
    if (channels.empty())
        return std::nullopt;
    std::vector<std::int64_t> sorted(channels.begin(), channels.end());
    // Sorting lets a run grow upwards one channel at a time, whatever order the caller used.
    std::sort(sorted.begin(), sorted.end());

    struct Group {
        std::int64_t first;
        std::int64_t last;
        // Tells a range from a single channel when the text is written.
        bool run;
    };
    std::vector<Group> groups;
    // A channel joins the first group it borders on, or else starts its own. For 0, 1, 2 and 5 the
    // first group grows from 0 to 0-1 and then 0-2, and 5 stays alone.
    for (const std::int64_t x : sorted) {
        bool placed = false;
        for (Group& g : groups) {
            if (!g.run) {
                if (x - g.first == 1 || g.first - x == 1) {
                    g = {std::min(g.first, x), std::max(g.first, x), true};
                    placed = true;
                }
            } else if (x - g.first == 1 || g.first - x == 1 || x == g.last + 1) {
                g.first = std::min(g.first, x);
                g.last = std::max(g.last, x);
                placed = true;
            }
            if (placed)
                break;
        }
        if (!placed)
            groups.push_back({x, x, false});
    }

    std::string text;
    for (const Group& g : groups) {
        if (!text.empty())
            text += ",";
        // Channels are counted from 0 inside and from 1 in the text, so the groups 0-2 and 5 read
        // "1-3,6".
        text += g.run ? format("%ld-%ld", long(g.first + 1), long(g.last + 1)) : format("%ld", long(g.first + 1));
    }
    return text;
}

// --- Window frames --------------------------------------------------------------------------

Rect WindowFrameWithTopOffset(const Rect& windowFrame, const Rect& screenFrame)
{
    Rect saved = windowFrame;
    // The y value becomes the gap between the top edges of screen and window, which keeps its
    // meaning on a screen of another height. On a screen 900 high at origin 0, a window at y 500
    // with height 300 is stored with y 100.
    saved.origin.y = maxY(screenFrame) - maxY(windowFrame);
    return saved;
}

Rect ConstrainSavedFrameToScreens(const Rect& savedFrame, std::span<const ScreenGeometry> screens)
{
    // Without a screen the frame is returned as saved, with y still measured from the top.
    if (screens.empty())
        return savedFrame;
    const double top = savedFrame.origin.y; // distance from the screen's top edge
    Rect frame = savedFrame;
    // If the window meets no screen, the last one is used, and frame then already holds the
    // position computed for it.
    const ScreenGeometry* chosen = &screens.back();
    for (const ScreenGeometry& screen : screens) {
        frame = savedFrame;
        // Reverses WindowFrameWithTopOffset for this screen: 900 - (100 + 300) gives 500 again.
        // The x value is used as it is.
        frame.origin.y = maxY(screen.frame) - (top + savedFrame.size.height);
        if (intersects(frame, screen.frame)) {
            chosen = &screen;
            break;
        }
    }

    // Saved on a larger screen: a side longer than the visible area is
    // fitted to it, so that no edge of the window is out of reach.
    const Rect& room = chosen->visibleFrame;
    auto fitted = [&room](Rect f) {
        if (room.size.width > 0 && f.size.width > room.size.width) {
            f.size.width = room.size.width;
            f.origin.x = room.origin.x;
        }
        if (room.size.height > 0 && f.size.height > room.size.height) {
            f.size.height = room.size.height;
            f.origin.y = room.origin.y;
        }
        return f;
    };

    constexpr double inset = 22;
    Rect area = chosen->frame;
    area.origin.x += inset;
    area.origin.y += inset;
    area.size.width -= 2 * inset;
    area.size.height -= 2 * inset;
    // The window keeps its place if some of it reaches inside the screen by more than the inset. A
    // bare sliver at the border does not count, as it would be hard to grab.
    if (intersects(frame, area))
        return fitted(frame);

    // On a screen 1440 wide at origin 0, the area ends at 1418, so a window 400 wide lying beyond
    // it moves to x 1018. The left edge is checked afterwards and wins when the window is wider
    // than the area.
    if (maxX(frame) > maxX(area))
        frame.origin.x = maxX(area) - frame.size.width;
    if (frame.origin.x < area.origin.x)
        frame.origin.x = area.origin.x;

    if (maxY(frame) < area.origin.y)
        frame.origin.y = area.origin.y - frame.size.height;
    else if (maxY(frame) > maxY(area))
        frame.origin.y = maxY(chosen->visibleFrame) - frame.size.height;
    return fitted(frame);
}

Rect ConstrainFrameToScreens(const Rect& frame, std::span<const ScreenGeometry> screens)
{
    // The call below reads the first screen, which must exist.
    if (screens.empty())
        return frame;
    // The offset is taken from the first screen, which is also the first one tried, so a window
    // that fits there comes back in the same place. On another screen it keeps its distance from
    // the top edge.
    return ConstrainSavedFrameToScreens(WindowFrameWithTopOffset(frame, screens.front().frame), screens);
}
