/*
 * Translates between a table row of texts and the binary MIDI mapping record of a parameter.
 * extractHotMap reads a record into a row, and mappingFromChoice goes the other way, filling a row
 * and a new record from the editor's choice. fillRowFromParameter supplies the row's scope and
 * units, which later steps use: recordForRow copies the scope, and the range texts end with the
 * units. So it should run before either direction. The column table gives sorting and display one
 * shared way to reach each text.
 */
#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIMapObject.h"

#include "Sources/MixerView/Controls/KRVLevelText.h"

#include <QString>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace flags = korvo::au::midiMappingFlags;
namespace units = korvo::au::parameterUnit;

namespace {

// All columns compare as text, numbers too: "10" sorts before "2". Case is ignored.
int compareTexts(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
}

} // namespace

// Any number above 16 means all channels, so "17" is stored as "Any". Text without a leading
// number, such as "Any" or an empty string, reads as 0 and is kept as it is.
void MIDIMapObject::setChannel(std::string text)
{
    mChannel = MIDIMapRules::intValue(text) > 16 ? std::string("Any") : std::move(text);
}

int MIDIMapObject::parameterComparison(const MIDIMapObject& o) const { return compareTexts(mParameter, o.mParameter); }
int MIDIMapObject::controllerIDComparison(const MIDIMapObject& o) const
{
    return compareTexts(mControllerID, o.mControllerID);
}
int MIDIMapObject::currentValueComparison(const MIDIMapObject& o) const
{
    return compareTexts(mCurrentValue, o.mCurrentValue);
}
int MIDIMapObject::rangeComparison(const MIDIMapObject& o) const { return compareTexts(mRange, o.mRange); }
int MIDIMapObject::elementComparison(const MIDIMapObject& o) const { return compareTexts(mElement, o.mElement); }
int MIDIMapObject::channelComparison(const MIDIMapObject& o) const { return compareTexts(mChannel, o.mChannel); }
int MIDIMapObject::eventTypeComparison(const MIDIMapObject& o) const { return compareTexts(mEventType, o.mEventType); }
int MIDIMapObject::signalComparison(const MIDIMapObject& o) const { return compareTexts(mSignalType, o.mSignalType); }

std::span<const MIDIMapObject::Column> MIDIMapObject::columns()
{
    // Static, so the span and the pointers that columnForKey returns stay valid after the call. A
    // key, its text and its comparison must stay together in one entry.
    static const std::array<Column, 8> table = {{
        {"parameter", &MIDIMapObject::parameter, &MIDIMapObject::parameterComparison},
        {"element", &MIDIMapObject::element, &MIDIMapObject::elementComparison},
        {"currentValue", &MIDIMapObject::currentValue, &MIDIMapObject::currentValueComparison},
        {"eventType", &MIDIMapObject::eventType, &MIDIMapObject::eventTypeComparison},
        {"channel", &MIDIMapObject::channel, &MIDIMapObject::channelComparison},
        {"controllerID", &MIDIMapObject::controllerID, &MIDIMapObject::controllerIDComparison},
        {"signal", &MIDIMapObject::signal, &MIDIMapObject::signalComparison},
        {"range", &MIDIMapObject::range, &MIDIMapObject::rangeComparison},
    }};
    return table;
}

const MIDIMapObject::Column* MIDIMapObject::columnForKey(std::string_view key)
{
    for (const Column& c : columns())
        if (c.key == key)
            return &c;
    return nullptr;
}

std::string MIDIMapObject::valueForKey(std::string_view key) const
{
    const Column* c = columnForKey(key);
    return c ? (this->*(c->text))() : std::string();
}

// ===========================================================================

namespace MIDIMapRules {

std::string elementText(std::uint32_t scope, std::uint32_t element)
{
    const std::string n = std::to_string(element);
    switch (scope) {
    case 0:
        return "Global";
    case 1:
        return "Input:" + n;
    case 2:
        return "Output:" + n;
    case 3:
        return "Group:" + n;
    case 4:
        return "Part:" + n;
    default:
        return std::to_string(scope) + ":" + n;
    }
}

// The unit decides the format. The first group uses the parameter's own value string and stays
// empty if there is none; the second shows a whole number, cut towards zero, so 2.7 gives "2" and
// -2.7 gives "-2". Other units give no number at all.
std::string valueText(const CAAUParameter& parameter, std::string* unitsOut)
{
    const float value = parameter.GetValue();
    std::string text;
    switch (parameter.ParamInfo().unit) {
    case units::generic:
    case units::percent:
    case units::seconds:
    case units::phase:
    case units::rate:
    case units::hertz:
    case units::decibels:
    case units::linearGain:
    case units::degrees:
    case units::pan:
    case units::meters:
    case units::bpm:
    case units::milliseconds:
    case units::ratio:
    case units::customUnit:
        if (const auto s = parameter.CopyValueString(&value))
            text = s->utf8();
        break;
    case units::indexed:
    case units::boolean:
    case units::sampleFrames:
    case units::cents:
    case units::relativeSemiTones:
    case units::midiNoteNumber:
    case units::midiController:
    case units::equalPowerCrossfade:
    case units::mixerFaderCurve1:
    case units::absoluteCents:
    case units::octaves:
    case units::beats:
        text = std::to_string(static_cast<long long>(std::trunc(double(value))));
        break;
    default:
        break;
    }
    // unitsOut is written only when there is a tag, so the caller's earlier text survives
    // otherwise. fillRowFromParameter depends on this and passes in the row's present units.
    if (const korvo::core::String* tag = parameter.GetParamTag()) {
        text += " " + tag->utf8();
        if (unitsOut)
            *unitsOut = tag->utf8();
    }
    return text;
}

namespace {

// The row's description, addressed to the row's own element.
const CAAUParameter* description(const MIDIMapObject& row)
{
    return row.paramInfo() ? row.paramInfo()->FindParameter(row.paramID()) : nullptr;
}

// Works on a copy, so the description that the row looked up keeps its own element and unit. A
// null unit leaves the description's audio unit in place.
CAAUParameter onRowElement(const CAAUParameter& d, const MIDIMapObject& row, AudioUnit unit)
{
    CAAUParameter p = d;
    p.mElement = row.elem();
    if (unit)
        p.mAudioUnit = unit;
    return p;
}

} // namespace

// A row without a known parameter is left unchanged. The value is read for the row's own element,
// not for the one in the description.
void fillRowFromParameter(MIDIMapObject& row, AudioUnit unit)
{
    const CAAUParameter* d = description(row);
    if (!d)
        return;
    const auto scope = static_cast<std::uint32_t>(d->mScope);
    row.setElement(elementText(scope, row.elem()));
    row.setScope(scope);
    row.setParameter(d->GetName() ? d->GetName()->utf8() : std::string(d->ParamInfo().name));
    std::string unitText = row.units();
    row.setCurrentValue(valueText(onRowElement(*d, row, unit), &unitText));
    row.setUnits(unitText);
}

void refreshValue(MIDIMapObject& row, AudioUnit unit)
{
    if (const CAAUParameter* d = description(row))
        row.setCurrentValue(valueText(onRowElement(*d, row, unit)));
}

std::string channelText(const Mapping& record)
{
    // The flag is tested first, because the channel bits of the status say nothing when it is set.
    // Otherwise they count from 0: status 0x93 gives "4".
    if (record.flags & flags::anyChannel)
        return "Any";
    return std::to_string((record.status & 0x0F) + 1);
}

void applyChannel(MIDIMapObject& row, const Mapping& record) { row.setChannel(channelText(record)); }

// Writes the shortest text that reads back as the same double, with a point in every locale.
// to_chars adds no terminating zero, so the end comes from result.ptr.
std::string numberText(double value)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

float rangeValue(const std::string& text) { return float(scanLeadingNumber(text).value_or(0.0)); }

namespace {

std::string rangeText(const std::string& minimum, const std::string& maximum, const std::string& unitText)
{
    return minimum + " to " + maximum + " " + unitText;
}

const char* entireRange = "Entire Range";

} // namespace

// Minimum and maximum are set before the range text is built, since that text reads them back from
// the row. Without a sub-range both become empty strings.
void applySubRange(MIDIMapObject& row, const Mapping& record)
{
    if (record.flags & flags::subRange) {
        row.setMin(numberText(double(record.subRangeMin)));
        row.setMax(numberText(double(record.subRangeMax)));
        row.setRange(rangeText(*row.min(), *row.max(), row.units()));
    } else {
        row.setMin(std::string());
        row.setMax(std::string());
        row.setRange(entireRange);
    }
}

// The upper four bits of the status choose the event; the lower four are the channel, which
// applyChannel handles. Status 0x95 is 0x90 here, a "Note" with signal "On".
void applyEvent(MIDIMapObject& row, const Mapping& record)
{
    const std::uint8_t status = record.status;
    const std::uint8_t kind = status & 0xF0;
    switch (kind) {
    case 0x80:
    case 0x90:
    case 0xA0:
        row.setEventType("Note");
        row.setControllerID((record.flags & flags::anyNote) ? std::string("Any") : std::to_string(record.data1));
        row.setSignal(kind == 0x90 ? "On" : kind == 0x80 ? "Off" : "Pressure");
        break;
    case 0xB0:
        row.setEventType("Controller");
        row.setControllerID(std::to_string(record.data1));
        // bipolarOn has to be tested first: an "On Value" record made by applyChoiceEvent carries
        // both flags, and testing bipolar first would show it as "Off Value".
        row.setSignal((record.flags & flags::bipolarOn)  ? "On Value"
                      : (record.flags & flags::bipolar) ? "Off Value"
                                                         : "Any Value");
        break;
    case 0xC0:
        row.setEventType("Patch Change");
        row.setControllerID(std::to_string(record.data1));
        row.setSignal("Any");
        break;
    // Aftertouch and pitch bend set no controller ID, so the row keeps the text it had.
    // clearMapInfo empties it.
    case 0xD0:
        row.setEventType("Aftertouch");
        row.setSignal("Any");
        break;
    case 0xE0:
        row.setEventType("Pitch Bend");
        row.setSignal("Any");
        break;
    default:
        break;
    }
}

// Status 0 marks a record without an event, as recordForRow makes it, and the row then stays
// untouched.
void extractHotMap(MIDIMapObject& row, const Mapping& record)
{
    if (record.status == 0)
        return;
    applyChannel(row, record);
    applySubRange(row, record);
    applyEvent(row, record);
}

void clearMapInfo(MIDIMapObject& row)
{
    row.setRange(std::string());
    row.setChannel(std::string());
    row.setEventType(std::string());
    row.setSignal(std::string());
    row.setControllerID(std::string());
}

// The record starts zeroed, so flags, status and data stay 0 until a choice fills them in.
Mapping recordForRow(const MIDIMapObject& row)
{
    Mapping record{};
    record.scope = row.scope();
    record.element = row.elem();
    record.parameterID = row.paramID();
    return record;
}

namespace {

// Channels outside 1 to 16 mean any channel. The status then gets channel bits 0 and the flag
// carries the meaning, so channelNibble and channelFlags must be used together.
bool anyChannel(const MIDIMapChoice& choice) { return choice.channel < 1 || choice.channel > 16; }

std::uint8_t channelNibble(const MIDIMapChoice& choice)
{
    return anyChannel(choice) ? 0 : static_cast<std::uint8_t>(choice.channel - 1);
}

std::uint32_t channelFlags(const MIDIMapChoice& choice) { return anyChannel(choice) ? flags::anyChannel : 0; }

// "200" becomes 127, and text without a leading number becomes 0.
std::uint8_t dataByte(const std::string& text) { return static_cast<std::uint8_t>(clampMIDIValue(intValue(text))); }

} // namespace

// Changes the row only; the record gets its channel from applyChoiceEvent, inside the status byte.
// "17" passes through setChannel and is stored as "Any".
void applyChoiceChannel(MIDIMapObject& row, Mapping&, const MIDIMapChoice& choice)
{
    row.setChannel(anyChannel(choice) ? std::string("17") : std::to_string(choice.channel));
}

// Assigns the flags afresh, which drops a sub-range flag set earlier, so it must run before
// applyChoiceRange. A controller choice with "7" on channel 10 and "On Value" gives status 0xB0 +
// 9 = 0xB9, data1 7 and both bipolar flags. Kind none, or a note without a signal, changes neither
// row nor record.
void applyChoiceEvent(MIDIMapObject& row, Mapping& record, const MIDIMapChoice& choice)
{
    const std::uint8_t ch = channelNibble(choice);
    using Kind = MIDIMapChoice::Kind;
    switch (choice.kind) {
    case Kind::note: {
        if (choice.noteSignal == MIDIMapChoice::NoteSignal::none)
            return;
        // Both arrays are indexed by the integer value of noteSignal, so their order must follow
        // that enum.
        static constexpr std::uint8_t statusOf[] = {0x90, 0x80, 0xA0};
        static constexpr const char* signalOf[] = {"On", "Off", "Pressure"};
        const int s = static_cast<int>(choice.noteSignal);
        record.flags = channelFlags(choice) | (choice.anyNote ? flags::anyNote : 0);
        record.status = static_cast<std::uint8_t>(statusOf[s] + ch);
        record.data1 = choice.anyNote ? 0 : dataByte(choice.noteText);
        row.setEventType("Note");
        row.setSignal(signalOf[s]);
        row.setControllerID(choice.anyNote ? std::string("Any") : choice.noteText);
        break;
    }
    case Kind::controller: {
        using Signal = MIDIMapChoice::ControllerSignal;
        record.flags = channelFlags(choice);
        if (choice.controllerSignal == Signal::onValue)
            record.flags |= flags::bipolar | flags::bipolarOn;
        else if (choice.controllerSignal == Signal::offValue)
            record.flags |= flags::bipolar;
        record.status = static_cast<std::uint8_t>(0xB0 + ch);
        record.data1 = dataByte(choice.controllerText);
        row.setEventType("Controller");
        row.setSignal(choice.controllerSignal == Signal::onValue    ? "On Value"
                      : choice.controllerSignal == Signal::offValue ? "Off Value"
                                                                    : "Any Value");
        row.setControllerID(std::to_string(record.data1));
        break;
    }
    case Kind::pitchBend:
    case Kind::aftertouch:
        record.flags = channelFlags(choice);
        record.status = static_cast<std::uint8_t>((choice.kind == Kind::pitchBend ? 0xE0 : 0xD0) + ch);
        record.data1 = 0;
        row.setEventType(choice.kind == Kind::pitchBend ? "Pitch Bend" : "Aftertouch");
        row.setSignal(std::string());
        row.setControllerID(std::string());
        break;
    case Kind::patchChange:
        record.flags = channelFlags(choice);
        record.status = static_cast<std::uint8_t>(0xC0 + ch);
        record.data1 = dataByte(choice.patchText);
        row.setEventType("Patch Change");
        row.setSignal(std::string());
        row.setControllerID(std::to_string(record.data1));
        break;
    case Kind::none:
        break;
    }
}

// The row keeps the texts as typed, while the record gets the numbers parsed from them, 0 where
// there is none. The flag is added with |=, so those of the event remain.
void applyChoiceRange(MIDIMapObject& row, Mapping& record, const MIDIMapChoice& choice)
{
    if (choice.rangeEnabled) {
        row.setMin(choice.minText);
        row.setMax(choice.maxText);
        row.setRange(rangeText(choice.minText, choice.maxText, row.units()));
        record.flags |= flags::subRange;
        record.subRangeMin = rangeValue(choice.minText);
        record.subRangeMax = rangeValue(choice.maxText);
    } else {
        row.setMin(std::string());
        row.setMax(std::string());
        row.setRange(entireRange);
    }
}

// Updates the row as well as returning the record. The event step comes before the range step
// because it overwrites the flags.
Mapping mappingFromChoice(MIDIMapObject& row, const MIDIMapChoice& choice)
{
    Mapping record = recordForRow(row);
    applyChoiceChannel(row, record, choice);
    applyChoiceEvent(row, record, choice);
    applyChoiceRange(row, record, choice);
    return record;
}

// Skips spaces and tabs, takes one sign, and stops at the first character that is not a digit: "
// 12ab" gives 12, and "" gives 0. It never fails, so callers cannot tell "0" from text without a
// number.
int intValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so value cannot overflow however long the text is. Large input
        // stops at 2147483647, or at -2147483647 with a minus sign.
        if (value > 0x7fffffff) {
            value = 0x7fffffff;
            break;
        }
    }
    return static_cast<int>(negative ? -value : value);
}

int clampMIDIValue(int value) { return value < 0 ? 0 : value > 127 ? 127 : value; }

} // namespace MIDIMapRules
