// Rows of the parameter MIDI-map view: the texts a unit's mapping record
// gives, the record the editor's choices give, and the row comparisons.

#include "Sources/AUInspector/HostedEditors/MIDIViewClasses/MIDIMapObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

namespace {

namespace flags = korvo::au::midiMappingFlags;
using Mapping = korvo::au::ParameterMIDIMapping;
using Choice = MIDIMapChoice;

// The braces zero the fields not set here, so a record without the sub-range flag has both limits
// at 0.
Mapping Record(std::uint8_t status, std::uint8_t data1, std::uint32_t flagBits = 0)
{
    Mapping m{};
    m.status = status;
    m.data1 = data1;
    m.flags = flagBits;
    return m;
}

TEST(MIDIMapRows, ANewRowIsEmptyWithAbsentLimits)
{
    const auto row = MIDIMapObject::create();
    EXPECT_TRUE(row->parameter().empty());
    EXPECT_TRUE(row->range().empty());
    // An absent limit differs from an empty one: a new row has no min, while a row read from a
    // record without a sub-range has the text "".
    EXPECT_FALSE(row->min());
    EXPECT_FALSE(row->max());
    EXPECT_FALSE(row->hasMapping());
    EXPECT_EQ(row->parameterComparison(*MIDIMapObject::create()), 0);
}

TEST(MIDIMapRows, RecordsGiveTheirTexts)
{
    struct Case {
        const char* what;
        Mapping record;
        const char* eventType;
        const char* controllerID;
        const char* signal;
        const char* channel;
    };
    // The high half of the status picks the event and the low half plus one is the channel: 0x85
    // is a note off on 5 + 1 = 6. The any-note and any-channel flags override the number and the
    // channel. For a controller, bit 0x20 gives "On Value" with or without 0x10, and 0x10 alone
    // gives "Off Value".
    const Case cases[] = {
        {"note off, any note", Record(0x85, 60, flags::anyNote), "Note", "Any", "Off", "6"},
        {"note on", Record(0x90, 64), "Note", "64", "On", "1"},
        {"key pressure, any channel", Record(0xA3, 12, flags::anyChannel), "Note", "12", "Pressure", "Any"},
        {"controller on and off bits", Record(0xB0, 7, 0x30), "Controller", "7", "On Value", "1"},
        {"controller off bit alone", Record(0xB1, 7, 0x10), "Controller", "7", "Off Value", "2"},
        {"controller on bit alone", Record(0xB2, 7, 0x20), "Controller", "7", "On Value", "3"},
        {"controller without bits", Record(0xBF, 74), "Controller", "74", "Any Value", "16"},
        {"patch change", Record(0xC4, 9), "Patch Change", "9", "Any", "5"},
        {"aftertouch keeps the number", Record(0xD0, 0), "Aftertouch", "kept", "Any", "1"},
        {"pitch bend keeps the number", Record(0xE0, 0), "Pitch Bend", "kept", "Any", "1"},
        {"a system status changes no event text", Record(0xF8, 0), "kept", "kept", "kept", "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto row = MIDIMapObject::create();
        // The marker text tells a field that extraction leaves alone from one it clears. Pitch
        // bend and aftertouch carry no number of their own, so the marker must survive there.
        row->setEventType("kept");
        row->setControllerID("kept");
        row->setSignal("kept");
        MIDIMapRules::extractHotMap(*row, c.record);
        EXPECT_EQ(row->eventType(), c.eventType);
        EXPECT_EQ(row->controllerID(), c.controllerID);
        EXPECT_EQ(row->signal(), c.signal);
        // The channel is set even where the event texts are not: the system status 0xF8 still
        // gives 8 + 1 = 9.
        EXPECT_EQ(row->channel(), c.channel);
        EXPECT_EQ(row->range(), "Entire Range");
        EXPECT_EQ(row->min(), "");
    }

    // A status of 0 carries no mapping: nothing changes.
    const auto row = MIDIMapObject::create();
    MIDIMapRules::extractHotMap(*row, Record(0, 0));
    EXPECT_FALSE(row->hasMapping());
    EXPECT_TRUE(row->channel().empty());
}

TEST(MIDIMapRows, ASubRangeShowsItsLimitsWithTheUnits)
{
    const auto row = MIDIMapObject::create();
    // The units go in before the extraction because the range text is put together there; the min
    // and max texts stay bare numbers.
    row->setUnits("dB");
    Mapping m = Record(0xB0, 1, flags::subRange);
    // -12.5 is exact in binary and prints short, while 0.1f is not, so the pair covers both a
    // clean and a long text.
    m.subRangeMin = -12.5f;
    m.subRangeMax = 0.1f;
    MIDIMapRules::extractHotMap(*row, m);
    EXPECT_EQ(row->min(), "-12.5");
    // The limit widened to a double, in its shortest form.
    EXPECT_EQ(row->max(), "0.10000000149011612");
    EXPECT_EQ(row->range(), "-12.5 to 0.10000000149011612 dB");
}

TEST(MIDIMapRows, AChannelTextAbove16IsAny)
{
    const auto row = MIDIMapObject::create();
    // 16 is the last channel and keeps its number; 17 is the first text past the limit.
    row->setChannel("16");
    EXPECT_EQ(row->channel(), "16");
    row->setChannel("17");
    EXPECT_EQ(row->channel(), "Any");
    row->setChannel("200");
    EXPECT_EQ(row->channel(), "Any");
}

TEST(MIDIMapRows, SortingComparesTextsIgnoringCase)
{
    std::vector<std::shared_ptr<MIDIMapObject>> rows;
    // The ids mix numbers with two spellings of the same word, so the order shows whether values
    // or texts are compared. As texts, "10" comes before "2" because "1" sorts before "2".
    for (const char* id : {"9", "Any", "10", "any", "2"}) {
        rows.push_back(MIDIMapObject::create());
        rows.back()->setControllerID(id);
    }
    const auto* column = MIDIMapObject::columnForKey("controllerID");
    ASSERT_TRUE(column);
    // The column holds a pointer to a comparison member that returns a negative, zero or positive
    // number; less than zero makes it the strict ordering the sort needs.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const auto& a, const auto& b) { return ((*a).*(column->comparison))(*b) < 0; });
    std::vector<std::string> order;
    for (const auto& r : rows)
        order.push_back(r->controllerID());
    EXPECT_EQ(order, (std::vector<std::string>{"10", "2", "9", "Any", "any"}));
    // "Any" and "any" compare as equal, so their order above comes from the stable sort keeping
    // the insertion order, not from their case.
    EXPECT_EQ(rows[3]->controllerIDComparison(*rows[4]), 0);

    // Every column key has its comparison and text.
    for (const char* key : {"parameter", "element", "currentValue", "eventType", "channel", "controllerID", "signal",
                            "range"})
        EXPECT_TRUE(MIDIMapObject::columnForKey(key)) << key;
    // A limit is no column of the table, so its key gives a null column instead of a fallback.
    EXPECT_FALSE(MIDIMapObject::columnForKey("min"));
    rows[0]->setSignal("On");
    EXPECT_EQ(rows[0]->valueForKey("signal"), "On");
}

TEST(MIDIMapRows, EditorChoicesGiveTheRecordAndTheRow)
{
    struct Case {
        const char* what;
        Choice choice;
        std::uint8_t status, data1;
        std::uint32_t flagBits;
        const char* eventType;
        const char* signal;
        const char* controllerID;
        const char* channel;
    };
    // Channel 0 stands for any channel in these choices; 1 to 16 are the real ones.
    auto note = [](int channel, Choice::NoteSignal s, bool any, const char* text) {
        Choice c;
        c.channel = channel;
        c.kind = Choice::Kind::note;
        c.noteSignal = s;
        c.anyNote = any;
        c.noteText = text;
        return c;
    };
    auto controller = [](int channel, Choice::ControllerSignal s, const char* number) {
        Choice c;
        c.channel = channel;
        c.kind = Choice::Kind::controller;
        c.controllerSignal = s;
        c.controllerText = number;
        return c;
    };
    auto simple = [](int channel, Choice::Kind kind, const char* patch = "") {
        Choice c;
        c.channel = channel;
        c.kind = kind;
        c.patchText = patch;
        return c;
    };
    // The status is the event's high half plus the channel less one: key pressure on channel 16 is
    // 0xA0 + 15 = 0xAF. Channel 0 leaves the low half at 0 and sets the any-channel flag instead.
    // An any-note choice stores 0 as its number, whatever the text field says. "On Value" sets
    // both bits, 0x30, and "Off Value" just 0x10, matching what the extraction reads back.
    const Case cases[] = {
        {"note on, channel 3, note 60", note(3, Choice::NoteSignal::on, false, "60"), 0x92, 60, 0, "Note", "On", "60",
         "3"},
        {"note off, any note, any channel", note(0, Choice::NoteSignal::off, true, "Any"), 0x80, 0,
         flags::anyChannel | flags::anyNote, "Note", "Off", "Any", "Any"},
        {"key pressure", note(16, Choice::NoteSignal::pressure, false, "12"), 0xAF, 12, 0, "Note", "Pressure", "12",
         "16"},
        {"controller, any value", controller(1, Choice::ControllerSignal::anyValue, "7"), 0xB0, 7, 0, "Controller",
         "Any Value", "7", "1"},
        {"controller, on value", controller(2, Choice::ControllerSignal::onValue, "64"), 0xB1, 64, 0x30,
         "Controller", "On Value", "64", "2"},
        {"controller, off value", controller(2, Choice::ControllerSignal::offValue, "64"), 0xB1, 64, 0x10,
         "Controller", "Off Value", "64", "2"},
        {"pitch bend", simple(5, Choice::Kind::pitchBend), 0xE4, 0, 0, "Pitch Bend", "", "", "5"},
        {"aftertouch, any channel", simple(0, Choice::Kind::aftertouch), 0xD0, 0, flags::anyChannel, "Aftertouch", "",
         "", "Any"},
        {"patch change", simple(10, Choice::Kind::patchChange, "33"), 0xC9, 33, 0, "Patch Change", "", "33", "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto row = MIDIMapObject::create();
        // Scope, element and parameter come from the row and not from the choice, so three
        // different numbers are used to show up a swap.
        row->setParamID(4);
        row->setScope(1);
        row->setElem(2);
        // The call does two things: it returns the record for the unit and writes the chosen texts
        // into the row, and both are checked below.
        const Mapping m = MIDIMapRules::mappingFromChoice(*row, c.choice);
        EXPECT_EQ(m.scope, 1u);
        EXPECT_EQ(m.element, 2u);
        EXPECT_EQ(m.parameterID, 4u);
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(m.data1, c.data1);
        EXPECT_EQ(m.flags, c.flagBits);
        EXPECT_EQ(row->eventType(), c.eventType);
        EXPECT_EQ(row->signal(), c.signal);
        EXPECT_EQ(row->controllerID(), c.controllerID);
        EXPECT_EQ(row->channel(), c.channel);
        EXPECT_EQ(row->range(), "Entire Range");

        // The record reads back as the row it was made from (the editor's empty
        // signals aside, which a record read from the unit shows as "Any").
        const auto back = MIDIMapObject::create();
        // The second row starts empty, so its texts can come from the record alone.
        MIDIMapRules::extractHotMap(*back, m);
        EXPECT_EQ(back->eventType(), row->eventType());
        EXPECT_EQ(back->channel(), row->channel());
        if (!row->signal().empty()) {
            EXPECT_EQ(back->signal(), row->signal());
        }
    }
}

// The range fields show their ends with a point; under a desktop whose
// numbers have a decimal comma the C library read "0.5" as 0 and "2.25" as 2,
// so a mapping added or learned again changed its range. The ends read the
// same under every locale the machine has of both kinds.
TEST(MIDIMapRows, RangeEndsWithAPointReadTheSameUnderADecimalCommaLocale)
{
    // Passing null asks for the current locale without changing it. The text is copied because
    // later calls may overwrite the string the library returns.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    // The locale belongs to the whole process; restoring it in a destructor also covers a failed
    // ASSERT that leaves the test early, so other tests do not run under a comma locale.
    struct Restore {
        std::string locale;
        ~Restore() { std::setlocale(LC_NUMERIC, locale.c_str()); }
    } restore{before};
    // "C" exists everywhere. The first comma locale the machine accepts is added; with none
    // installed the test still runs under "C".
    std::vector<const char*> locales{"C"};
    for (const char* comma : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8", "de_DE", "fr_FR"})
        if (std::setlocale(LC_NUMERIC, comma)) {
            locales.push_back(comma);
            break;
        }
    for (const char* locale : locales) {
        SCOPED_TRACE(locale);
        // Probing above already switched the locale, so each round sets its own before converting.
        ASSERT_TRUE(std::setlocale(LC_NUMERIC, locale));
        const auto row = MIDIMapObject::create();
        Choice c;
        c.rangeEnabled = true;
        // The text is made under the same locale it is read in, so writing 0.5 and reading it back
        // are both covered; the other end is a fixed text with a point.
        c.minText = MIDIMapRules::numberText(0.5);
        c.maxText = "2.25";
        Mapping m = Record(0xB0, 7, 0x30);
        MIDIMapRules::applyChoiceRange(*row, m, c);
        EXPECT_FLOAT_EQ(m.subRangeMin, 0.5f);
        EXPECT_FLOAT_EQ(m.subRangeMax, 2.25f);
        // Reading stops at the unit behind the number, and a text without a number counts as 0.
        EXPECT_FLOAT_EQ(MIDIMapRules::rangeValue("-12.5 dB"), -12.5f);
        EXPECT_FLOAT_EQ(MIDIMapRules::rangeValue("none"), 0.0f);
    }
}

TEST(MIDIMapRows, ARangeChoiceSetsTheFlagAfterTheEventAndANoteWithoutSignalChangesNothing)
{
    const auto row = MIDIMapObject::create();
    row->setUnits("Hz");
    Choice c;
    c.channel = 1;
    c.kind = Choice::Kind::controller;
    c.controllerSignal = Choice::ControllerSignal::onValue;
    c.controllerText = "300"; // fields are kept within 0-127
    c.rangeEnabled = true;
    c.minText = "20";
    c.maxText = "2000";
    const Mapping m = MIDIMapRules::mappingFromChoice(*row, c);
    // Both parts have to be present: the range is applied after the event, and setting the event
    // flags afterwards would risk dropping the sub-range flag.
    EXPECT_EQ(m.flags, flags::subRange | 0x30u);
    EXPECT_EQ(m.data1, 127);
    EXPECT_FLOAT_EQ(m.subRangeMin, 20.0f);
    EXPECT_FLOAT_EQ(m.subRangeMax, 2000.0f);
    EXPECT_EQ(row->range(), "20 to 2000 Hz");
    EXPECT_EQ(row->min(), "20");

    // The record starts with a complete controller mapping, so a partial write by the note choice
    // would show in its status, number or flags.
    Mapping kept = Record(0xB3, 5, 0x30);
    Choice noSignal;
    noSignal.kind = Choice::Kind::note;
    MIDIMapRules::applyChoiceEvent(*row, kept, noSignal);
    EXPECT_EQ(kept.status, 0xB3);
    EXPECT_EQ(kept.data1, 5);
    EXPECT_EQ(kept.flags, 0x30u);
}

TEST(MIDIMapRows, ElementTextsByScope)
{
    // The global scope drops the element, so the 3 does not appear. A scope without a name of its
    // own, such as 9, falls back to its number.
    EXPECT_EQ(MIDIMapRules::elementText(0, 3), "Global");
    EXPECT_EQ(MIDIMapRules::elementText(1, 1), "Input:1");
    EXPECT_EQ(MIDIMapRules::elementText(2, 0), "Output:0");
    EXPECT_EQ(MIDIMapRules::elementText(3, 2), "Group:2");
    EXPECT_EQ(MIDIMapRules::elementText(4, 5), "Part:5");
    EXPECT_EQ(MIDIMapRules::elementText(9, 1), "9:1");
}

} // namespace
