#pragma once
// One row of the parameter MIDI-map view: a parameter of a unit on one element,
// with the texts the table shows for it and for the MIDI message the unit maps
// to it, and the rules that turn a unit's mapping record into those texts and
// the editor's choices into a record.
//
// The record is the unit's own (korvo::au::ParameterMIDIMapping, 32 bytes,
// properties 41-44); a status byte of 0 means "no mapping". Record to texts:
//
//   status       eventType       controllerID                  signalType
//   0x80-0xAF    "Note"          "Any" (any-note flag) or data1 0x9n "On", 0x8n "Off", 0xAn "Pressure"
//   0xB0-0xBF    "Controller"    data1                          "On Value" (0x20), "Off Value" (0x10), "Any Value"
//   0xC0-0xCF    "Patch Change"  data1                          "Any"
//   0xD0-0xDF    "Aftertouch"    unchanged                      "Any"
//   0xE0-0xEF    "Pitch Bend"    unchanged                      "Any"
//   other        unchanged
//
// channel: "Any" with the any-channel flag, else the low nibble + 1; range:
// "Entire Range", or "<min> to <max> <units>" with the sub-range flag (the
// limits in the shortest decimal form that reads back as the same value).
//
//   auto row = MIDIMapObject::create();
//   row->setParamInfo(&inputParams); row->setParamID(1); row->setElem(1);
//   MIDIMapRules::fillRowFromParameter(*row, unit);    // "Input:1", name, value text
//   MIDIMapRules::extractHotMap(*row, record);          // the mapping's texts
//
// Threads. Main thread.

#include "engine/utility/CAAUParameter.h"
#include "platform/audiounit/Types.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class MIDIMapObject {
public:
    // A new row: every text empty except min and max, which are absent.
    static std::shared_ptr<MIDIMapObject> create() { return std::make_shared<MIDIMapObject>(); }

    const AUParamInfo* paramInfo() const { return mParamInfo; }
    void setParamInfo(const AUParamInfo* info) { mParamInfo = info; }
    std::uint32_t paramID() const { return mParamID; }
    void setParamID(std::uint32_t id) { mParamID = id; }
    std::uint32_t scope() const { return mScope; }
    void setScope(std::uint32_t scope) { mScope = scope; }
    std::uint32_t elem() const { return mElem; }
    void setElem(std::uint32_t elem) { mElem = elem; }

    const std::string& parameter() const { return mParameter; }
    void setParameter(std::string text) { mParameter = std::move(text); }
    const std::string& element() const { return mElement; }
    void setElement(std::string text) { mElement = std::move(text); }
    const std::string& currentValue() const { return mCurrentValue; }
    void setCurrentValue(std::string text) { mCurrentValue = std::move(text); }
    const std::string& units() const { return mUnits; }
    void setUnits(std::string text) { mUnits = std::move(text); }
    const std::string& range() const { return mRange; }
    void setRange(std::string text) { mRange = std::move(text); }
    const std::optional<std::string>& min() const { return mMin; }
    void setMin(std::optional<std::string> text) { mMin = std::move(text); }
    const std::optional<std::string>& max() const { return mMax; }
    void setMax(std::optional<std::string> text) { mMax = std::move(text); }
    const std::string& eventType() const { return mEventType; }
    void setEventType(std::string text) { mEventType = std::move(text); }
    const std::string& channel() const { return mChannel; }
    // A text whose integer value is above 16 is stored as "Any".
    void setChannel(std::string text);
    const std::string& controllerID() const { return mControllerID; }
    void setControllerID(std::string text) { mControllerID = std::move(text); }
    const std::string& signal() const { return mSignalType; }
    void setSignal(std::string text) { mSignalType = std::move(text); }

    // Whether the row shows a mapping (its event type is not empty).
    bool hasMapping() const { return !mEventType.empty(); }

    // Case-insensitive comparisons of one text with another row's (plain text
    // order: "10" sorts before "9"); <0, 0, >0.
    int parameterComparison(const MIDIMapObject& other) const;
    int controllerIDComparison(const MIDIMapObject& other) const;
    int currentValueComparison(const MIDIMapObject& other) const;
    int rangeComparison(const MIDIMapObject& other) const;
    int elementComparison(const MIDIMapObject& other) const;
    int channelComparison(const MIDIMapObject& other) const;
    int eventTypeComparison(const MIDIMapObject& other) const;
    int signalComparison(const MIDIMapObject& other) const;

    // The table's columns, by key: "parameter", "element", "currentValue",
    // "eventType", "channel", "controllerID", "signal", "range".
    using Comparison = int (MIDIMapObject::*)(const MIDIMapObject&) const;
    struct Column {
        std::string_view key;
        const std::string& (MIDIMapObject::*text)() const;
        Comparison comparison;
    };
    // The column of a key; null for an unknown key.
    static const Column* columnForKey(std::string_view key);
    static std::span<const Column> columns();
    // The row's text for a column key (empty for an unknown key).
    std::string valueForKey(std::string_view key) const;

private:
    const AUParamInfo* mParamInfo = nullptr; // not owned
    std::uint32_t mParamID = 0;
    std::uint32_t mScope = 0;
    std::uint32_t mElem = 0;
    std::string mParameter;
    std::string mElement;
    std::string mCurrentValue;
    std::string mUnits;
    std::string mRange;
    std::optional<std::string> mMin;
    std::optional<std::string> mMax;
    std::string mEventType;
    std::string mChannel;
    std::string mControllerID;
    std::string mSignalType;
};

// What the map view's editor holds for a new mapping.
struct MIDIMapChoice {
    // The event kinds in the order of the editor's event pop-up.
    enum class Kind { none = -1, note = 0, controller = 1, pitchBend = 2, aftertouch = 3, patchChange = 4 };
    enum class NoteSignal { none = -1, on = 0, off = 1, pressure = 2 };
    enum class ControllerSignal { none = -1, anyValue = 0, onValue = 1, offValue = 2 };

    int channel = 0; // 1-16; 0 (or above 16) for any channel
    Kind kind = Kind::none;
    NoteSignal noteSignal = NoteSignal::none;
    bool anyNote = true;
    std::string noteText;       // the note field (used when not anyNote)
    ControllerSignal controllerSignal = ControllerSignal::none;
    std::string controllerText; // the controller field
    std::string patchText;      // the patch field
    bool rangeEnabled = false;
    std::string minText, maxText; // the range fields
};

namespace MIDIMapRules {

using Mapping = korvo::au::ParameterMIDIMapping;

// "Global", "Input:1", "Output:0", "Group:2", "Part:3", or "<scope>:<element>".
std::string elementText(std::uint32_t scope, std::uint32_t element);
// The value text of a parameter by its unit type (see the .cpp), with its unit
// text after a blank when it has one; `units` gets the unit text.
std::string valueText(const CAAUParameter& parameter, std::string* units = nullptr);
// The row's element, scope, name, unit text and current value from its
// description in paramInfo; the value is read on the row's own element.
// Nothing when the list has no such parameter.
void fillRowFromParameter(MIDIMapObject& row, AudioUnit unit);
// Re-reads only the current value text (after the parameter moved).
void refreshValue(MIDIMapObject& row, AudioUnit unit);

// Record to row texts.
std::string channelText(const Mapping& record);
void applyChannel(MIDIMapObject& row, const Mapping& record);
void applySubRange(MIDIMapObject& row, const Mapping& record);
void applyEvent(MIDIMapObject& row, const Mapping& record);
// Channel, range and event, for a record whose status is not 0.
void extractHotMap(MIDIMapObject& row, const Mapping& record);
// Empties range, channel, event type, signal and controller texts.
void clearMapInfo(MIDIMapObject& row);
// The shortest decimal text that reads back as the same value.
std::string numberText(double value);
// The number a range field's text starts with, written with a point (as
// numberText writes it) or the user's decimal separator, whatever the C
// library's locale; 0 when it starts with none.
float rangeValue(const std::string& text);

// Editor choices to record and row: the record is zeroed and addressed to the
// row's parameter, then channel, event and range are written.
Mapping recordForRow(const MIDIMapObject& row);
void applyChoiceChannel(MIDIMapObject& row, Mapping& record, const MIDIMapChoice& choice);
void applyChoiceEvent(MIDIMapObject& row, Mapping& record, const MIDIMapChoice& choice);
void applyChoiceRange(MIDIMapObject& row, Mapping& record, const MIDIMapChoice& choice);
Mapping mappingFromChoice(MIDIMapObject& row, const MIDIMapChoice& choice);

// The integer value of a text as the fields read it (leading blanks, a sign and
// digits; 0 when there are none).
int intValue(std::string_view text);
// A number field's value kept within 0-127.
int clampMIDIValue(int value);

} // namespace MIDIMapRules
