/*
 * Describes single audio unit parameters and collects those of one scope and element into groups.
 * Init asks the unit for a parameter's record once and derives the name, unit tag and value names
 * from it; later calls work from that cached copy and go back to the unit only for current values
 * and for text conversion. Text conversion in both directions prefers the unit's own strings and
 * falls back to plain decimal numbers. AUParamInfo reads the unit's parameter list in its
 * constructor, builds a CAAUParameter for each ID, filters by flags and files the rest by clump,
 * which the lookups then search.
 */
#include "engine/utility/CAAUParameter.h"

#include "platform/audiounit/ParameterListener.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

using korvo::core::Array;
using korvo::core::Ref;
using korvo::core::String;
namespace flags = korvo::au::parameterFlags;
namespace units = korvo::au::parameterUnit;
namespace property = korvo::au::property;
namespace status = korvo::status;

namespace {

// Null means the unit has no short label; Init then leaves the parameter without a tag.
const char* unitText(std::uint32_t unit)
{
    switch (unit) {
    case units::boolean:
        return "T/F";
    case units::percent:
    case units::equalPowerCrossfade:
        return "%";
    case units::seconds:
        return "Secs";
    case units::sampleFrames:
        return "Samps";
    case units::phase:
    case units::degrees:
        return "Degr.";
    case units::hertz:
        return "Hz";
    case units::cents:
    case units::absoluteCents:
        return "Cents";
    case units::relativeSemiTones:
        return "S-T";
    case units::midiNoteNumber:
    case units::midiController:
        return "MIDI";
    case units::decibels:
        return "dB";
    case units::linearGain:
    case units::mixerFaderCurve1:
        return "Gain";
    case units::pan:
        return "L/R";
    case units::meters:
        return "Mtrs";
    case units::octaves:
        return "8ve";
    case units::bpm:
        return "BPM";
    case units::beats:
        return "Beats";
    case units::milliseconds:
        return "msecs";
    case units::ratio:
        return "Ratio";
    default:
        return nullptr;
    }
}

// Counts the whole numbers from minimum to maximum, both included, after cutting off fractions: 0
// to 127 gives 128, and -1.5 to 2.9 gives 1 + 2 + 1 = 4. The sum is done in double so that wide
// ranges cannot overflow before the cap to the 16-bit maximum.
std::int16_t valueCount(float minimum, float maximum)
{
    const double n = 1.0 + std::trunc(double(maximum)) - std::trunc(double(minimum));
    // Written as a negated comparison so that a NaN bound also ends here with 0.
    if (!(n > 0))
        return 0;
    return static_cast<std::int16_t>(std::min(n, 32767.0));
}

// The longest prefix of at most `limit` bytes that ends on a whole UTF-8 character.
std::string_view utf8Prefix(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit)
        return text;
    // text[end] is the first byte to be cut off. If it is a continuation byte, the cut would split
    // a character, so the end moves back to that character's lead byte. With limit 255 and a
    // two-byte character at 254 and 255, 254 bytes remain.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Sets the value and tells the parameter's listeners but the sender.
void SetParameterAndNotify(const void* sender, void* senderObject, const AudioUnitParameter& p, float value,
                           std::uint32_t bufferOffset)
{
    // The sender is only compared with the registered listeners, never used.
    korvo::au::setParameterAndNotify(static_cast<const korvo::au::ParameterListener*>(sender), senderObject,
                                     {p.mAudioUnit, p.mParameterID, p.mScope, p.mElement}, value, bufferOffset);
}

} // namespace

// ---------------------------------------------------------------------------

CAAUParameter::CAAUParameter() { mParamInfo.maxValue = 0; }

CAAUParameter::CAAUParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element)
{
    Init(unit, id, scope, element);
}

CAAUParameter::CAAUParameter(const AudioUnitParameter& address)
{
    Init(address.mAudioUnit, address.mParameterID, address.mScope, address.mElement);
}

// Sets the address first, so the object still names its parameter when the unit cannot be asked or
// refuses. The parameter ID goes in the element argument of the property calls; mElement matters
// only for reading and setting values.
void CAAUParameter::Init(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element)
{
    mAudioUnit = unit;
    mParameterID = id;
    mScope = scope;
    mElement = element;

    korvo::au::ParameterInfo info{};
    std::uint32_t size = sizeof info;
    if (!unit || unit->getProperty(property::parameterInfo, scope, id, &info, &size) != status::ok) {
        // A failed call may have written part of the record, so it starts again from defaults,
        // with a maximum of 0.
        info = korvo::au::ParameterInfo{};
        info.maxValue = 0;
    }
    // With the release flag the strings of the record are ours to release.
    const bool handedOver = (info.flags & flags::cfNameRelease) != 0;
    // Adopting takes over the reference the unit handed out, while retaining adds one of our own.
    // Swapping the two would leak the string or release it once too often.
    Ref<String> cfName = handedOver ? Ref<String>::adopt(const_cast<String*>(info.cfName))
                                    : Ref<String>::retain(const_cast<String*>(info.cfName));
    Ref<String> unitName = handedOver ? Ref<String>::adopt(const_cast<String*>(info.unitName))
                                      : Ref<String>::retain(const_cast<String*>(info.unitName));
    // The record keeps no pointers that may outlive these references.
    info.cfName = nullptr;
    info.unitName = nullptr;
    mParamInfo = info;

    // The string object counts only when the flag vouches for it. Otherwise the name comes from
    // the fixed character array, measured with strnlen because a full array need not end in a zero
    // byte.
    if ((info.flags & flags::hasCFNameString) && cfName)
        mParamName = cfName;
    else
        mParamName = String::create(std::string_view(info.name, strnlen(info.name, sizeof info.name)));
    if (!mParamName)
        mParamName = String::create("");

    // Cleared up front because the cases below each set only some of these three.
    mParamTag = nullptr;
    mNumIndexedParams = 0;
    mValueStrings = nullptr;
    switch (info.unit) {
    case units::indexed: {
        const Array* strings = nullptr;
        std::uint32_t stringsSize = sizeof strings;
        if (unit && unit->getProperty(property::parameterValueStrings, scope, id, &strings, &stringsSize) ==
                        status::ok &&
            strings) {
            // The array from this property belongs to the caller, so it is adopted, not retained.
            // Its count is capped to fit the 16-bit field.
            mValueStrings = Ref<Array>::adopt(const_cast<Array*>(strings));
            mNumIndexedParams = static_cast<std::int16_t>(std::min<std::size_t>(mValueStrings->count(), 32767));
        } else {
            // Without names the steps are still counted from the range, and mValueStrings stays
            // null.
            mNumIndexedParams = valueCount(info.minValue, info.maxValue);
        }
        break;
    }
    case units::midiNoteNumber:
    case units::midiController:
        mParamTag = String::create(unitText(info.unit));
        mNumIndexedParams = valueCount(info.minValue, info.maxValue);
        break;
    // Uses the local reference to the unit name, as the pointer in the record has already been
    // cleared.
    case units::customUnit:
        if (unitName)
            mParamTag = String::create(utf8Prefix(unitName->utf8(), 255));
        break;
    default:
        if (const char* text = unitText(info.unit))
            mParamTag = String::create(text);
        break;
    }
}

// Parameters without a clump share ID 0, which is also the key AUParamInfo files them under.
std::uint32_t CAAUParameter::GetClumpID() const { return HasClump() ? mParamInfo.clumpID : 0; }

// Returns 0 when there is no unit or the read fails, so a caller cannot tell that from a real
// value of 0.
float CAAUParameter::GetValue() const
{
    float value = 0;
    if (!mAudioUnit || mAudioUnit->getParameter(mParameterID, mScope, mElement, value) != status::ok)
        return 0;
    return value;
}

// The minimum is applied last, so it wins if the range is reversed. The method is const because
// the new value goes to the unit; nothing is cached here.
void CAAUParameter::SetValue(const void* sender, void* senderObject, float value) const
{
    if (value > mParamInfo.maxValue)
        value = mParamInfo.maxValue;
    if (value < mParamInfo.minValue)
        value = mParamInfo.minValue;
    SetParameterAndNotify(sender, senderObject, *this, value, 0);
}

// Tries the listed names, or else the unit's own conversion, and ends with a formatted number. A
// named parameter whose value falls outside its list goes straight to the number. A null `value`
// stands for the current one. The result is null when the number is needed and there is no unit.
CAAUParameter::StringRef CAAUParameter::CopyValueString(const float* value) const
{
    if (HasNamedParams()) {
        // With a minimum of 1, a value of 3.7 gives 3 - 1 = 2, the third name. The lookup relies
        // on HasNamedParams() being true only while mValueStrings is set.
        const float v = value ? *value : GetValue();
        // The names are listed from the minimum on.
        const long index = static_cast<long>(v) - static_cast<long>(mParamInfo.minValue);
        if (index >= 0 && index < mNumIndexedParams) {
            if (String* name = mValueStrings->get<String>(static_cast<std::size_t>(index)))
                return Ref<String>::retain(name);
        }
    } else if ((mParamInfo.flags & flags::valuesHaveStrings) && mAudioUnit) {
        // The caller's pointer is passed on as it is, null included, so the unit sees whether a
        // value was given.
        korvo::au::ParameterStringFromValue request;
        request.parameter = mParameterID;
        request.value = value;
        std::uint32_t size = sizeof request;
        if (mAudioUnit->getProperty(property::parameterStringFromValue, mScope, mParameterID, &request, &size) ==
                status::ok &&
            request.string)
            return Ref<String>::adopt(const_cast<String*>(request.string));
    }
    const float v = value ? *value : GetValue();
    const bool cents = mParamInfo.unit == units::cents || mParamInfo.unit == units::absoluteCents;
    // Asks for four significant digits, with at least one decimal except for cents, which may show
    // as whole numbers.
    return FormatNumber(4, cents ? 0 : 1, v);
}

// The unit's own conversion comes first; if it is absent or fails, the text must be a plain
// number, or the parameter's default is returned.
float CAAUParameter::GetValueFromString(const String& text) const
{
    if ((mParamInfo.flags & flags::valuesHaveStrings) && mAudioUnit) {
        korvo::au::ParameterValueFromString request;
        request.parameter = mParameterID;
        request.string = &text;
        std::uint32_t size = sizeof request;
        if (mAudioUnit->getProperty(property::parameterValueFromString, mScope, mParameterID, &request, &size) ==
            status::ok)
            return request.value;
    }
    return ParseNumber(text);
}

// Chooses the decimals so that about maxDigits digits show in total. Hertz goes by the value
// itself, other units by the width of the range, so that a control keeps its precision as it
// moves. For four digits, a range of 100 gives 4 - 2 - 1 = 1 decimal and a range of 1 gives 3;
// 12000 Hz gives -1, raised to 0. The small floor keeps log10 away from zero and negative input.
CAAUParameter::StringRef CAAUParameter::FormatNumber(std::uint32_t maxDigits, std::uint32_t minFractionDigits,
                                                     double value) const
{
    if (!mAudioUnit)
        return nullptr;
    const double x = mParamInfo.unit == units::hertz ? value : double(mParamInfo.maxValue) - mParamInfo.minValue;
    long fraction = static_cast<long>(maxDigits) - static_cast<long>(std::trunc(std::log10(std::max(x, 0.000001)))) - 1;
    if (fraction < 0)
        fraction = 0;
    // Overrides the computed figure in both directions, so it has to come after it.
    if (mParamInfo.flags & flags::isHighResolution)
        fraction = 4;
    const std::uint32_t maxFraction = static_cast<std::uint32_t>(fraction);
    const std::uint32_t minFraction = fraction < 1 ? maxFraction : minFractionDigits;
    return String::create(FormatDecimal(value, maxFraction, minFraction));
}

// Prints with the full number of decimals, then strips trailing zeros down to the minimum. With at
// most 3 and at least 1, 2.5 goes from "2.500" to "2.5", and 2 becomes "2.0".
std::string CAAUParameter::FormatDecimal(double value, std::uint32_t maxFractionDigits, std::uint32_t minFractionDigits)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-\u221E" : "\u221E";
    maxFractionDigits = std::min(maxFractionDigits, 20u);
    minFractionDigits = std::min(minFractionDigits, maxFractionDigits);
    // The largest double has 309 digits before the point; with a sign, the point and at most 20
    // decimals that makes 331 characters. The conversion therefore always fits, and its error code
    // needs no test.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                      static_cast<int>(maxFractionDigits));
    std::string text(buffer, result.ptr);
    // Trimming only happens behind a point; without this test, "100" printed with no decimals
    // would lose its zeros.
    if (const auto dot = text.find('.'); dot != std::string::npos) {
        std::size_t keep = text.size();
        while (keep > dot + 1 + minFractionDigits && text[keep - 1] == '0')
            --keep;
        // Nothing is left behind the point, so the point goes too.
        if (keep == dot + 1)
            keep = dot;
        text.resize(keep);
    }
    if (text == "-0")
        text.erase(0, 1); // no negative zero
    return text;
}

// The whole text apart from surrounding spaces and tabs has to be a number: "12 dB" and "1e3" both
// give the default value, since parsing stops before the end.
float CAAUParameter::ParseNumber(const String& text) const
{
    std::string_view s = text.utf8();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    // from_chars accepts a minus sign but no plus sign, so a leading plus is removed here.
    if (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    double value = 0;
    if (s.empty())
        return mParamInfo.defaultValue;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != s.data() + s.size())
        return mParamInfo.defaultValue;
    return static_cast<float>(value);
}

// ---------------------------------------------------------------------------

AUParamInfo::AUParamInfo(AudioUnit unit, bool includeExpert, bool includeReadOnly, AudioUnitScope scope,
                         AudioUnitElement element)
    : mAU(unit), mScope(scope), mElement(element)
{
    if (!unit)
        return;
    std::uint32_t size = 0;
    if (unit->getPropertyInfo(property::parameterList, scope, element, &size, nullptr) != status::ok || size == 0)
        return;
    // The size is a byte count; dividing and multiplying back drops any partial ID, so the call
    // below is never told of more room than the vector has.
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    size = static_cast<std::uint32_t>(ids.size() * sizeof(AudioUnitParameterID));
    if (ids.empty() || unit->getProperty(property::parameterList, scope, element, ids.data(), &size) != status::ok)
        return;
    // Keeps only the IDs the unit reports having written, which may be fewer than it announced.
    ids.resize(size / sizeof(AudioUnitParameterID));

    // One slot for each listed ID. Accepted IDs fill it from the front, so the entries from
    // mNumParams on keep the filler and are not parameters.
    mParamListID.assign(ids.size(), 0xFFFFFFFFu);
    for (AudioUnitParameterID id : ids) {
        CAAUParameter parameter(unit, id, scope, element);
        const std::uint32_t f = parameter.ParamInfo().flags;
        const bool readable = (f & flags::isReadable) != 0;
        const bool writable = (f & flags::isWritable) != 0;
        // Parameters that can be neither read nor written are dropped whatever the options say.
        // Write-only ones pass this test and the read-only test below.
        if (!readable && !writable)
            continue;
        if ((f & flags::expertMode) && !includeExpert)
            continue;
        if (!writable && !includeReadOnly)
            continue;
        // This list keeps the unit's order across clumps, while the map keeps it only within each
        // clump.
        mParamListID[mNumParams++] = id;
        mParams[parameter.GetClumpID()].push_back(parameter);
    }
}

// The ID alone is enough, since the parameters here share one unit, scope and element. The pointer
// leads into this object's storage and is valid only as long as that is; null means the ID was not
// listed or was filtered out.
const CAAUParameter* AUParamInfo::FindParameter(AudioUnitParameterID id) const
{
    for (const auto& [clump, parameters] : mParams)
        for (const CAAUParameter& p : parameters)
            if (p.mParameterID == id)
                return &p;
    return nullptr;
}

std::uint32_t AUParamInfo::CountInClump(std::uint32_t clumpID) const
{
    // Uses find because indexing the map would need a non-const map and would add an empty clump.
    const auto it = mParams.find(clumpID);
    return it == mParams.end() ? 0 : static_cast<std::uint32_t>(it->second.size());
}
